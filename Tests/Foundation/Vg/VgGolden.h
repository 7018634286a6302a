// Compares a reference-raster image with its golden in Golden/ (rewritten by update-goldens.sh).
#pragma once

#include "Support/GoldenImage.h"
#include "Support/VgReferenceRaster.h"

#include <gtest/gtest.h>

#include <string>

namespace vgtest {

// The name carries no folder or extension; both are added here. A mismatch is a non-fatal failure,
// so one test can go on to check further images.
inline void ExpectGolden(const char* name, const VgReferenceRaster& raster)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/Vg/Golden/" + name + ".png";
    ::test::GoldenTolerance within;
    within.close = 1;
    within.edge = 1;
    within.edgePerMille = 0;
    const std::string problem =
        ::test::CompareWithGolden(path, raster.Pixels().data(), raster.Pixels().size(), raster.Width(),
                                  raster.Height(), "ENGINE_WRITE_VG_GOLDENS", "Tests/Foundation/Vg/update-goldens.sh",
                                  within);
    // The comparison returns its complaint as text, and an empty string means the image matched.
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace vgtest
