/*
 * Builds a quaternion from three angles and interpolates between two orientations, keeping no
 * state between calls.
 */
#include "Foundation/Core/Math/Quaternion.h"

namespace foundation::core {

Quaternion Quaternion::FromYawPitchRoll(float yaw, float pitch, float roll) noexcept
{
    const float cy = std::cos(yaw * 0.5f), sy = std::sin(yaw * 0.5f);
    const float cp = std::cos(pitch * 0.5f), sp = std::sin(pitch * 0.5f);
    const float cr = std::cos(roll * 0.5f), sr = std::sin(roll * 0.5f);
    // The product Qy * Qx * Qz multiplied out, with its zero terms dropped.
    return {cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
            cy * cp * cr + sy * sp * sr};
}

Quaternion Slerp(Quaternion a, Quaternion b, float t) noexcept
{
    float d = detail::QuaternionDot(a, b);
    if (d < 0.0f)
    {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    // Above this, sin(theta) nears zero as a divisor, and d beyond 1 would make acos return NaN.
    if (d > 0.9995f)
    {
        return Normalized(Quaternion{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                                     a.w + (b.w - a.w) * t});
    }
    const float theta = std::acos(d);
    const float sb = std::sin(t * theta) / std::sin(theta);
    // Equals sin((1 - t) * theta) / sin(theta), since d is cos(theta); perpendicular inputs at t =
    // 0.5 give sa = sb = 0.7071.
    const float sa = std::cos(t * theta) - d * sb;
    return {a.x * sa + b.x * sb, a.y * sa + b.y * sb, a.z * sa + b.z * sb, a.w * sa + b.w * sb};
}

} // namespace foundation::core
