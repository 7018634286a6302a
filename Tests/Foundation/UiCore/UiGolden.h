// Where the UI core goldens live and how a reference-raster image is held against one: exactly,
// within 1/255 per channel. ENGINE_WRITE_UI_GOLDENS (set by update-goldens.sh) rewrites them;
// other UI modules keep theirs beside their own tests with the same helpers.
#pragma once

#include "Support/GoldenImage.h"
#include "Support/VgReferenceRaster.h"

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

} // namespace uitest
