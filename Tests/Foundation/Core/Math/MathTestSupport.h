// Readable failure output and float-precision comparisons for the math value types.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>

namespace foundation::core {

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types they print. Moved elsewhere, failures would fall back to a generic
// printout.
inline void PrintTo(Float2 v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }
inline void PrintTo(Float3 v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
inline void PrintTo(Float4 v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")"; }
inline void PrintTo(Quaternion q, std::ostream* os) { *os << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")"; }
inline void PrintTo(Color c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")"; }

} // namespace foundation::core

namespace test {

// Float precision: a few ulps of the larger magnitude, with an absolute floor for values near 0.
inline bool FloatNear(float a, float b, float relative, float absolute)
{
    const float scale = std::max(std::fabs(a), std::fabs(b));
    // The larger allowance wins: for 1000 against 1000.0005 it is 0.001, so they match. A NaN on
    // either side makes the comparison false and counts as a mismatch.
    return std::fabs(a - b) <= std::max(absolute, relative * scale);
}

// Walks the actual list only, so expected must hold at least as many values. Stops at the first
// mismatch and reports its index.
inline ::testing::AssertionResult ComponentsNear(std::initializer_list<float> actual,
                                                 std::initializer_list<float> expected, float absolute)
{
    auto e = expected.begin();
    int index = 0;
    for (float a : actual)
    {
        // The relative part stays at 1e-6 whatever the caller passes. An absolute tolerance of 0
        // therefore still allows rounding on larger values, but a component expected to be 0 must
        // be exactly 0.
        if (!FloatNear(a, *e, 1e-6f, absolute))
            return ::testing::AssertionFailure() << "component " << index << " is " << a << ", expected " << *e;
        ++e;
        ++index;
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Near(foundation::core::Float2 a, foundation::core::Float2 e, float abs = 1e-6f)
{
    return ComponentsNear({a.x, a.y}, {e.x, e.y}, abs);
}
inline ::testing::AssertionResult Near(foundation::core::Float3 a, foundation::core::Float3 e, float abs = 1e-6f)
{
    return ComponentsNear({a.x, a.y, a.z}, {e.x, e.y, e.z}, abs);
}
// Signs are compared as they are: q and -q count as different here although they describe the same
// rotation.
inline ::testing::AssertionResult Near(foundation::core::Quaternion a, foundation::core::Quaternion e,
                                       float abs = 1e-6f)
{
    return ComponentsNear({a.x, a.y, a.z, a.w}, {e.x, e.y, e.z, e.w}, abs);
}

} // namespace test
