// Float2, Float3 and Float4: the plain float vectors every subsystem passes by value (positions,
// directions, sizes, UI points). Single precision, right-handed (see Cross), components only:
// they never allocate, never fail and hold no hidden padding lanes (Float3 is exactly three
// floats, Float4 four floats aligned like a float), so arrays of them are packed runs of floats.
//
// Arithmetic is plain IEEE: division by zero yields infinities or NaN without a check, and
// equality is exact (no tolerance; NaN is unequal to itself, 0 equals -0).
// Pure values: any thread may use them.
#pragma once

#include <cmath>

namespace foundation::core {

struct Float2
{
    float x = 0.0f;
    float y = 0.0f;

    constexpr Float2() noexcept = default;
    constexpr Float2(float x_, float y_) noexcept : x(x_), y(y_) {}

    static const Float2 Zero;
    static const Float2 One;
    static const Float2 UnitX;
    static const Float2 UnitY;
};

inline constexpr Float2 Float2::Zero{0.0f, 0.0f};
inline constexpr Float2 Float2::One{1.0f, 1.0f};
inline constexpr Float2 Float2::UnitX{1.0f, 0.0f};
inline constexpr Float2 Float2::UnitY{0.0f, 1.0f};

constexpr Float2 operator+(Float2 a, Float2 b) noexcept { return {a.x + b.x, a.y + b.y}; }
constexpr Float2 operator-(Float2 a, Float2 b) noexcept { return {a.x - b.x, a.y - b.y}; }
constexpr Float2 operator*(Float2 a, Float2 b) noexcept { return {a.x * b.x, a.y * b.y}; }
constexpr Float2 operator/(Float2 a, Float2 b) noexcept { return {a.x / b.x, a.y / b.y}; }
constexpr Float2 operator*(Float2 v, float s) noexcept { return {v.x * s, v.y * s}; }
constexpr Float2 operator/(Float2 v, float s) noexcept { return {v.x / s, v.y / s}; }
constexpr Float2 operator-(Float2 v) noexcept { return {-v.x, -v.y}; }
constexpr bool operator==(Float2 a, Float2 b) noexcept { return a.x == b.x && a.y == b.y; }

struct Float3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Float3() noexcept = default;
    constexpr Float3(float x_, float y_, float z_) noexcept : x(x_), y(y_), z(z_) {}

    static const Float3 Zero;
    static const Float3 One;
    static const Float3 UnitX;
    static const Float3 UnitY;
    static const Float3 UnitZ;
};

inline constexpr Float3 Float3::Zero{0.0f, 0.0f, 0.0f};
inline constexpr Float3 Float3::One{1.0f, 1.0f, 1.0f};
inline constexpr Float3 Float3::UnitX{1.0f, 0.0f, 0.0f};
inline constexpr Float3 Float3::UnitY{0.0f, 1.0f, 0.0f};
inline constexpr Float3 Float3::UnitZ{0.0f, 0.0f, 1.0f};

constexpr Float3 operator+(Float3 a, Float3 b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Float3 operator-(Float3 a, Float3 b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Float3 operator*(Float3 a, Float3 b) noexcept { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr Float3 operator/(Float3 a, Float3 b) noexcept { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
constexpr Float3 operator*(Float3 v, float s) noexcept { return {v.x * s, v.y * s, v.z * s}; }
constexpr Float3 operator/(Float3 v, float s) noexcept { return {v.x / s, v.y / s, v.z / s}; }
constexpr Float3 operator-(Float3 v) noexcept { return {-v.x, -v.y, -v.z}; }
constexpr bool operator==(Float3 a, Float3 b) noexcept { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Summed in component order so results are reproducible bit for bit.
constexpr float Dot(Float3 a, Float3 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Right-handed: Cross(UnitX, UnitY) == UnitZ.
constexpr Float3 Cross(Float3 a, Float3 b) noexcept
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

constexpr float LengthSquared(Float3 v) noexcept { return Dot(v, v); }
inline float Length(Float3 v) noexcept { return std::sqrt(LengthSquared(v)); }
inline float Distance(Float3 a, Float3 b) noexcept { return Length(b - a); }

// Unit vector along v; the zero vector when the squared length is at most 1e-12, so callers
// never see NaN from a degenerate input.
inline Float3 Normalized(Float3 v) noexcept
{
    const float s = LengthSquared(v);
    if (s <= 1e-12f)
        return Float3::Zero;
    const float length = std::sqrt(s);
    return {v.x / length, v.y / length, v.z / length};
}

// t is not clamped: values outside 0..1 extrapolate.
constexpr Float3 Lerp(Float3 a, Float3 b, float t) noexcept { return a + (b - a) * t; }

struct Float4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Float4() noexcept = default;
    constexpr Float4(float x_, float y_, float z_, float w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}

    constexpr Float3 XYZ() const noexcept { return {x, y, z}; }

    static const Float4 Zero;
    static const Float4 One;
};

inline constexpr Float4 Float4::Zero{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Float4 Float4::One{1.0f, 1.0f, 1.0f, 1.0f};

constexpr Float4 operator+(Float4 a, Float4 b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr Float4 operator-(Float4 a, Float4 b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
constexpr Float4 operator*(Float4 v, float s) noexcept { return {v.x * s, v.y * s, v.z * s, v.w * s}; }
constexpr Float4 operator-(Float4 v) noexcept { return {-v.x, -v.y, -v.z, -v.w}; }
constexpr bool operator==(Float4 a, Float4 b) noexcept
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

} // namespace foundation::core
