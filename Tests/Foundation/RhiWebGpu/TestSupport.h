// What the WebGPU tests share: an allocator that counts the bytes it has handed out and not got
// back, and empty temporary folders.
#pragma once

#include "Support/LiveBytesAllocator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace foundation::rhi::webgpu {

using CountingAllocator = test::LiveBytesAllocator;

// A new empty folder under the suite's temporary folder.
inline std::filesystem::path EmptyFolder()
{
    const char* tmp = std::getenv("ENGINE_TEST_TMP");
    const std::filesystem::path base = tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string pattern = (base / "webgpu-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

} // namespace foundation::rhi::webgpu
