// Easing functions: pure maps from a normalised progress t to an eased progress, used as
// interchangeable function pointers by UI tweens and screen transitions. Each maps 0 to 0 and 1
// to 1; t is not clamped. Single precision; inline so each caller compiles its own copy.
#pragma once

#include <cmath>

namespace foundation::core {

inline float EaseInLinear(float t) noexcept { return t; }
inline float EaseInQuadratic(float t) noexcept { return t * t; }
inline float EaseOutQuadratic(float t) noexcept { return -t * (t - 2.0f); }

inline float EaseInOutQuadratic(float t) noexcept
{
    const float u = 2.0f * t;
    if (u < 1.0f)
        return 0.5f * (u * u);
    return -0.5f * ((u - 1.0f) * (u - 3.0f) - 1.0f);
}

inline float EaseInCubic(float t) noexcept { return t * t * t; }

inline float EaseOutCubic(float t) noexcept
{
    const float u = t - 1.0f;
    return u * u * u + 1.0f;
}

// Overshoots 1 (by about 10 %) before settling; the overshoot constant is 1.70158.
inline float EaseOutBack(float t) noexcept
{
    const float u = t - 1.0f;
    return (2.70158f * u + 1.70158f) * (u * u) + 1.0f;
}

// Four parabolic arcs, breaking at 4/11, 8/11 and 10/11.
inline float EaseOutBounce(float t) noexcept
{
    if (t < 0.36363637f)
        return 7.5625f * (t * t);
    if (t < 0.72727275f)
    {
        const float u = t - 0.54545456f;
        return 7.5625f * (u * u) + 0.75f;
    }
    if (t < 0.90909094f)
    {
        const float u = t - 0.8181818f;
        return 7.5625f * (u * u) + 0.9375f;
    }
    const float u = t - 0.95454544f;
    return 7.5625f * (u * u) + 0.984375f;
}

// Exactly 0 at t = 0 and exactly 1 at t = 1; a decaying oscillation around 1 between.
inline float EaseOutElastic(float t) noexcept
{
    if (t == 0.0f)
        return 0.0f;
    if (t == 1.0f)
        return 1.0f;
    return std::exp2(-10.0f * t) * std::sin((t - 0.075f) * 6.2831855f / 0.3f) + 1.0f;
}

} // namespace foundation::core
