// Where the UI core goldens live and how a reference-raster image is held against one: exactly,
// within 1/255 per channel. ENGINE_WRITE_UI_GOLDENS (set by update-goldens.sh) rewrites them.
#pragma once

#include "Support/GoldenImage.h"
#include "Support/VgReferenceRaster.h"

#include <string>

namespace uitest {

inline const std::string kGoldenDir = std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/UiCore/Golden/";
inline constexpr const char* kWriteGoldens = "ENGINE_WRITE_UI_GOLDENS";
inline constexpr const char* kUpdateScript = "Tests/Foundation/UiCore/update-goldens.sh";

// Empty when the raster matches Golden/<name>.
inline std::string CompareExactly(const std::string& name, const vgtest::VgReferenceRaster& raster)
{
    ::test::GoldenTolerance exact;
    exact.close = 1;
    exact.edge = 1;
    exact.edgePerMille = 0;
    return ::test::CompareWithGolden(kGoldenDir + name, raster.Pixels().data(), raster.Pixels().size(),
                                     raster.Width(), raster.Height(), kWriteGoldens, kUpdateScript, exact);
}

} // namespace uitest
