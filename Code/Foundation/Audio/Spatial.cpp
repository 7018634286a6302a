/*
 * Computes per-voice gains and pitch ratios from positions, directions and distances. The
 * functions share no state and can be called in any order. They replace non-finite settings with
 * fallbacks and return a neutral value where the geometry gives no direction, such as a source on
 * top of the listener, so that no division by zero reaches the mix.
 */
#include "Foundation/Audio/Spatial.h"

#include <cmath>

namespace foundation::audio {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Finite(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

} // namespace

float DistanceAttenuation(AttenuationModel model, float d, float minDistance, float maxDistance, float rolloff)
{
    // Kept above 0 because it is the divisor of the exponential model and the numerator of the
    // inverse one.
    const float lo = Finite(minDistance, 1.0f) > 0.0f ? Finite(minDistance, 1.0f) : 1e-6f;
    const float hi = Finite(maxDistance, lo) > lo ? Finite(maxDistance, lo) : lo;
    // A distance that is not finite counts as the farthest one.
    float distance = Finite(d, hi);
    distance = distance < lo ? lo : (distance > hi ? hi : distance);
    const float r = Finite(rolloff, 1.0f);
    switch (model)
    {
    case AttenuationModel::None:
        return 1.0f;
    case AttenuationModel::Linear:
    {
        if (hi <= lo)
            return 1.0f;
        // With range 1 to 11 and rolloff 1, distance 6 gives 1 - 5 / 10 = 0.5. A rolloff above 1
        // reaches silence before the maximum distance.
        const float gain = 1.0f - r * (distance - lo) / (hi - lo);
        return gain > 0.0f ? gain : 0.0f;
    }
    case AttenuationModel::Exponential:
        return std::pow(distance / lo, -r);
    case AttenuationModel::Inverse:
    default:
    {
        // With minimum 1 and rolloff 1, distance 4 gives 1 / 4. A negative rolloff can push the
        // denominator to 0 or below, which yields full gain.
        const float denominator = lo + r * (distance - lo);
        return denominator > 0.0f ? lo / denominator : 1.0f;
    }
    }
}

float SpatialPan(core::Float3 source, core::Float3 listener, core::Float3 forward, core::Float3 up)
{
    const core::Float3 toSource = source - listener;
    if (core::Length(toSource) < 1e-4f)
        return 0.0f;
    const core::Float3 right = core::Cross(forward, up);
    // Forward and up are parallel or zero, so there is no right axis to pan along.
    if (core::Length(right) < 1e-12f)
        return 0.0f;
    const float p = core::Dot(core::Normalized(toSource), core::Normalized(right));
    return std::isfinite(p) ? (p < -1.0f ? -1.0f : (p > 1.0f ? 1.0f : p)) : 0.0f;
}

float ConeGain(core::Float3 source, core::Float3 listener, float innerRadians, float outerRadians, float outerGain)
{
    const float inner = Finite(innerRadians, 2.0f * kPi);
    // Outer is never less than inner, so past the two early returns below halfOuter exceeds
    // halfInner and the division is defined.
    const float outer = Finite(outerRadians, 2.0f * kPi) < inner ? inner : Finite(outerRadians, 2.0f * kPi);
    if (inner >= 2.0f * kPi)
        return 1.0f;
    const core::Float3 toListener = listener - source;
    if (core::Length(toListener) < 1e-4f)
        return 1.0f;
    const float cosine = core::Dot(core::Normalized(toListener), core::Float3{0.0f, 0.0f, -1.0f});
    // Rounding can push the dot product just past 1, where acos would return NaN.
    const float angle = std::acos(cosine < -1.0f ? -1.0f : (cosine > 1.0f ? 1.0f : cosine));
    const float halfInner = inner * 0.5f;
    const float halfOuter = outer * 0.5f;
    if (angle <= halfInner)
        return 1.0f;
    if (angle >= halfOuter)
        return Finite(outerGain, 0.0f);
    // Inner 90 and outer 180 degrees with outerGain 0.2: at 67.5 degrees t is 0.5 and the gain
    // 0.6.
    const float t = (angle - halfInner) / (halfOuter - halfInner);
    return 1.0f + (Finite(outerGain, 0.0f) - 1.0f) * t;
}

float DopplerFactor(core::Float3 source, core::Float3 sourceVelocity, core::Float3 listener,
                    core::Float3 listenerVelocity, float dopplerFactor)
{
    const core::Float3 toListener = listener - source;
    const float f = Finite(dopplerFactor, 0.0f);
    if (f == 0.0f || core::Length(toListener) < 1e-4f)
        return 1.0f;
    const core::Float3 u = core::Normalized(toListener);
    // Holding both terms below the speed of sound keeps the divisor positive. A source closing in
    // at 34.33 gives 343.3 / 308.97, about 1.11.
    const float limit = 0.99f * kSpeedOfSound;
    auto clamp = [limit](float v) { return !std::isfinite(v) ? 0.0f : (v < -limit ? -limit : (v > limit ? limit : v)); };
    const float listenerTerm = clamp(f * core::Dot(listenerVelocity, u));
    const float sourceTerm = clamp(f * core::Dot(sourceVelocity, u));
    return (kSpeedOfSound - listenerTerm) / (kSpeedOfSound - sourceTerm);
}

void MonoPanGains(float pan, float& left, float& right)
{
    // NaN fails pan == pan and is treated as centre, where both gains are about 0.707. The squares
    // of the two gains add up to 1, so power stays the same across the pan range.
    const float p = pan < -1.0f ? -1.0f : (pan > 1.0f ? 1.0f : (pan == pan ? pan : 0.0f));
    left = std::cos((p + 1.0f) * kPi / 4.0f);
    right = std::sin((p + 1.0f) * kPi / 4.0f);
}

} // namespace foundation::audio
