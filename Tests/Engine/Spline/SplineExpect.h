// Comparisons the spline tests share.
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <gtest/gtest.h>

namespace splinetest {

// Compares component by component with non-fatal checks, so one call reports each of x, y and z
// that is off by more than the tolerance.
inline void ExpectNear(foundation::core::Float3 actual, foundation::core::Float3 expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace splinetest
