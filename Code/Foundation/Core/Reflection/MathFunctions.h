#pragma once

// The single-precision scalar functions that scripts and tools see through the "Math" record, and
// the empty Math type that carries them. Each is the standard library function in its float form
// (or the one-line formula given), with no clamping or tolerance: NaN and infinities pass through.
// Pure; any thread.

#include <bit>
#include <cmath>

namespace foundation::core {

// No fields: only the anchor of the reflected "Math" record.
struct Math
{
    // Nearest floats to pi, 2 pi, pi/2 and pi/180; RadToDeg is the float of the decimal 57.295776,
    // one step below the float nearest 180/pi.
    static constexpr float Pi = std::bit_cast<float>(0x40490fdbu);
    static constexpr float TwoPi = std::bit_cast<float>(0x40c90fdbu);
    static constexpr float HalfPi = std::bit_cast<float>(0x3fc90fdbu);
    static constexpr float DegToRad = std::bit_cast<float>(0x3c8efa35u);
    static constexpr float RadToDeg = std::bit_cast<float>(0x42652ee0u);
};

inline float Abs(float x) { return -x > x ? -x : x; }
inline float Sqrt(float x) noexcept { return std::sqrt(x); }
inline float Sin(float x) noexcept { return std::sin(x); }
inline float Cos(float x) noexcept { return std::cos(x); }
inline float Tan(float x) noexcept { return std::tan(x); }
inline float Asin(float x) noexcept { return std::asin(x); }
inline float Acos(float x) noexcept { return std::acos(x); }
inline float Atan2(float y, float x) noexcept { return std::atan2(y, x); }
inline float Floor(float x) noexcept { return std::floor(x); }
inline float Ceil(float x) noexcept { return std::ceil(x); }
// Halves away from zero.
inline float Round(float x) noexcept { return std::round(x); }
inline float Pow(float base, float exp) noexcept { return std::pow(base, exp); }
inline float Log(float x) noexcept { return std::log(x); }
inline float Exp(float x) noexcept { return std::exp(x); }
inline float DegreesToRadians(float degrees) noexcept { return degrees * Math::DegToRad; }
inline float RadiansToDegrees(float radians) noexcept { return radians * Math::RadToDeg; }
// t is not clamped; Lerp(a, b, 1) may differ from b in the last bit.
inline float Lerp(float a, float b, float t) { return (b - a) * t + a; }

void RttiRegisterValue_Math();

} // namespace foundation::core
