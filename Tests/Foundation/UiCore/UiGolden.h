// Where the UI core goldens live and how a reference-raster image is held against one: exactly,
// within 1/255 per channel, with nothing skipped. ENGINE_WRITE_UI_GOLDENS (set by update-goldens.sh) rewrites them;
// other UI modules keep theirs beside their own tests with the same helpers.
#pragma once

#include "Support/GoldenImage.h"
#include "Support/VgReferenceRaster.h"

#include <cstdint>
#include <string>

namespace uitest {

inline const std::string kGoldenDir = std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/UiCore/Golden/";
inline constexpr const char* kWriteGoldens = "ENGINE_WRITE_UI_GOLDENS";
inline constexpr const char* kUpdateScript = "Tests/Foundation/UiCore/update-goldens.sh";

// Empty when the raster matches the golden at `path`, which `updateScript` rewrites.
inline std::string CompareExactlyAt(const std::string& path, const char* updateScript,
                                    const vgtest::VgReferenceRaster& raster)
{
    ::test::GoldenTolerance exact;
    exact.close = 1;
    exact.edge = 1;
    exact.edgePerMille = 0;
    return ::test::CompareWithGolden(path, raster.Pixels().data(), raster.Pixels().size(), raster.Width(),
                                     raster.Height(), kWriteGoldens, updateScript, exact);
}

// Empty when the raster matches Golden/<name>.
inline std::string CompareExactly(const std::string& name, const vgtest::VgReferenceRaster& raster)
{
    return CompareExactlyAt(kGoldenDir + name, kUpdateScript, raster);
}

// Draws `batch` over `clear` with the reference rasteriser into a w x h image and holds it
// against Golden/<name>. Empty when every command was drawn and the image matches.
inline std::string RasterMatchesGolden(const foundation::vg::VGBatch& batch, uint32_t w, uint32_t h,
                                       foundation::core::Color clear, const std::string& name)
{
    vgtest::VgReferenceRaster raster(w, h);
    raster.Clear(clear);
    raster.Draw(batch);
    std::string problem = CompareExactly(name, raster);
    if (raster.SkippedCommands() != 0)
        problem = std::to_string(raster.SkippedCommands()) + " commands skipped" + (problem.empty() ? "" : "; ") +
                  problem;
    return problem;
}

} // namespace uitest
