// Quaternion: an orientation as (x, y, z) vector part and w scalar part, scalar last. Values need
// not have unit length; each operation says what it does with one that has not. Rotations follow
// the right-handed conventions of Vector.h; angles are radians. A pure value: any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <cmath>

namespace foundation::core {

struct Quaternion
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f; // default is the identity

    constexpr Quaternion() noexcept = default;
    // The raw components, not an axis and angle.
    constexpr Quaternion(float x_, float y_, float z_, float w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}

    // Turn by `radians` about `axis` (normalised here; a near-zero axis gives a zero vector part).
    static Quaternion FromAxisAngle(Float3 axis, float radians) noexcept
    {
        const float half = radians * 0.5f;
        const float s = std::sin(half);
        const Float3 n = Normalized(axis);
        return {n.x * s, n.y * s, n.z * s, std::cos(half)};
    }

    // Yaw about +Y, pitch about +X, roll about +Z; a vector is rolled first, then pitched,
    // then yawed (the product Qy * Qx * Qz).
    static Quaternion FromYawPitchRoll(float yaw, float pitch, float roll) noexcept;

    static const Quaternion Identity;
};

inline constexpr Quaternion Quaternion::Identity{0.0f, 0.0f, 0.0f, 1.0f};

// Hamilton product: rotating by a * b rotates by b first, then by a.
constexpr Quaternion operator*(Quaternion a, Quaternion b) noexcept
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// q v q^-1 for a unit q. q is used as stored, so a non-unit q also scales v by |q|^2.
constexpr Float3 RotateVector(Quaternion q, Float3 v) noexcept
{
    const Float3 u{q.x, q.y, q.z};
    return v * (q.w * q.w - Dot(u, u)) + u * (2.0f * Dot(u, v)) + Cross(u, v) * (2.0f * q.w);
}

namespace detail {
// Four-component dot product in component order.
constexpr float QuaternionDot(Quaternion a, Quaternion b) noexcept
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
} // namespace detail

// The identity (not zero) when the squared length is at most 1e-12.
inline Quaternion Normalized(Quaternion q) noexcept
{
    const float s = detail::QuaternionDot(q, q);
    if (s <= 1e-12f)
        return Quaternion::Identity;
    const float k = 1.0f / std::sqrt(s);
    return {q.x * k, q.y * k, q.z * k, q.w * k};
}

constexpr Quaternion Conjugate(Quaternion q) noexcept { return {-q.x, -q.y, -q.z, q.w}; }

// The conjugate over the squared length; the identity when that is at most 1e-12.
constexpr Quaternion Inverse(Quaternion q) noexcept
{
    const float s = detail::QuaternionDot(q, q);
    if (s <= 1e-12f)
        return Quaternion::Identity;
    const float k = 1.0f / s;
    return {-q.x * k, -q.y * k, -q.z * k, q.w * k};
}

// Spherical interpolation along the shorter arc (b may come back negated at t = 1, the same
// rotation). Nearly parallel inputs (dot > 0.9995) are lerped and renormalised; the spherical
// branch does not renormalise. t is not clamped.
Quaternion Slerp(Quaternion a, Quaternion b, float t) noexcept;

} // namespace foundation::core
