// Comparisons the spline tests share.
#pragma once

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace splinetest {

inline void ExpectNear(foundation::core::Float3 actual, foundation::core::Float3 expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The Warning lines of the "Spline" category written while it lives.
class SplineWarnings final : public foundation::core::ILogSink
{
public:
    SplineWarnings() { foundation::core::GlobalLogger().AddSink(this); }
    ~SplineWarnings() override { foundation::core::GlobalLogger().RemoveSink(this); }
    void Write(foundation::core::LogLevel level, foundation::core::StringView category,
               foundation::core::StringView message) override
    {
        if (level == foundation::core::LogLevel::Warning && category == foundation::core::StringView(u8"Spline"))
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

} // namespace splinetest
