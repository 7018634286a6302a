// Test support of the lavapipe render tests: an RGBA8 read-back compared with a golden PNG in
// Tests/Foundation/Render/Golden, within 2/255 per channel except for at most 0.2 % of the
// pixels (edges, where rasterisers may differ), which may be off by up to 16/255. The goldens are
// written only by update-goldens.sh, which sets ENGINE_WRITE_RENDER_GOLDENS for the test run.
#pragma once

#include "Support/GoldenImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace foundation::render::golden {

inline constexpr const char* kWriteGoldens = "ENGINE_WRITE_RENDER_GOLDENS";

inline std::string GoldenPath(const char* name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/Render/Golden/" + name + ".png";
}

inline bool WritingGoldens()
{
    return ::test::WritingGoldens(kWriteGoldens);
}

// Empty when the pixels match; otherwise what went wrong. Writes the golden instead when
// update-goldens.sh asks for it.
inline std::string CompareWithGolden(const char* name, const std::vector<uint8_t>& rgba, uint32_t width,
                                     uint32_t height)
{
    return ::test::CompareWithGolden(GoldenPath(name), rgba.data(), rgba.size(), width, height, kWriteGoldens,
                                     "Tests/Foundation/Render/update-goldens.sh");
}

} // namespace foundation::render::golden
