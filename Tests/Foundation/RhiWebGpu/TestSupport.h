// What the WebGPU tests share: an allocator that counts the bytes it has handed out and not got
// back, and empty temporary folders.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace foundation::rhi::webgpu {

class CountingAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        void* block = core::DefaultAllocator().Allocate(size + 16, alignment < 16 ? 16 : alignment);
        if (block == nullptr)
            return nullptr;
        std::memcpy(block, &size, sizeof size);
        live += size;
        return static_cast<char*>(block) + 16;
    }
    void Free(void* ptr) override
    {
        if (ptr == nullptr)
            return;
        char* block = static_cast<char*>(ptr) - 16;
        uint64_t size = 0;
        std::memcpy(&size, block, sizeof size);
        live -= size;
        core::DefaultAllocator().Free(block);
    }
    uint64_t live = 0;
};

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
