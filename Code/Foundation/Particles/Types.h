// The tunable values of the particle modules: ranges, sampled once per new particle, and curves,
// short key-framed functions evaluated every step at a particle's life ratio (0 at birth, 1 at
// death). All are plain fixed-size values held by value, with their keys inline: no heap memory,
// copied as plain data.
//
// Every curve holds 8 key slots and a `keyCount`; keys 0 to keyCount - 1 are live, in ascending
// time (equal times keep the order they were added in). A count outside 0 to 8 can only come from
// code that writes the member directly: the reflected setter and the reader store it clamped, and
// every user clamps it again before touching a slot.
//
// Serialized forms are flat: no object of their own, so the holder's key is superseded by the
// first entry ("min" or "keyCount") and entries sharing a name are read back in written order.
// The reflection records live in "rtti::particles".
// Threads: plain values; the registration functions are safe to call from any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Random.h"

#include <cstdint>

namespace foundation::core {
class ISerializer;
}

namespace foundation::particles {

inline constexpr int32_t kMaxCurveKeys = 8;

// The live key count of a stored count: clamped to 0 to kMaxCurveKeys.
constexpr int32_t ClampKeyCount(int32_t count) noexcept
{
    return count < 0 ? 0 : (count > kMaxCurveKeys ? kMaxCurveKeys : count);
}

// Ranges need no ordering of their bounds. Sample takes one draw u in [0, 1) and returns
// min + (max - min) x u, the same u for every component, so a vector range yields points on the
// segment from min to max (every colour channel moves by the same fraction).
struct RangeFloat
{
    float min = 0.0f;
    float max = 0.0f;

    float Sample(core::Random& rng) const noexcept;
};

struct RangeFloat2
{
    core::Float2 min;
    core::Float2 max;

    core::Float2 Sample(core::Random& rng) const noexcept;
};

struct RangeColor
{
    core::Float4 min; // RGBA in x, y, z, w
    core::Float4 max;

    core::Float4 Sample(core::Random& rng) const noexcept;
};

// Tangents are slopes: change of value per unit of the curve parameter.
struct CurveKeyFloat
{
    float time = 0.0f;
    float value = 0.0f;
    float tangentIn = 0.0f;  // slope arriving at the key
    float tangentOut = 0.0f; // slope leaving the key
};

struct CurveKeyColor
{
    float time = 0.0f;
    core::Float4 color{1.0f, 1.0f, 1.0f, 1.0f};
};

// Cubic Hermite between keys, tangents scaled by the segment length; flat outside the keys; 0 when
// empty.
struct ParticleCurveFloat
{
    CurveKeyFloat keys[kMaxCurveKeys];
    int32_t keyCount = 0;

    float Evaluate(float t) const noexcept;
    // Inserts after every key whose time is equal or smaller; false (and no change) when full.
    bool AddKey(float time, float value, float tangentIn, float tangentOut) noexcept;

    static ParticleCurveFloat Constant(float v) noexcept;
    static ParticleCurveFloat Linear(float a, float b) noexcept;  // a straight line
    static ParticleCurveFloat EaseIn(float a, float b) noexcept;  // a + (b - a) u^2
    static ParticleCurveFloat EaseOut(float a, float b) noexcept; // a + (b - a)(2u - u^2)
    static ParticleCurveFloat FadeOut(float v, float s) noexcept; // v until s, then S-shaped to 0
    static ParticleCurveFloat PeakAt(float v, float p) noexcept;  // S-shaped 0 -> v at p -> 0
};

// Parallel arrays of keys sharing keyCount; evaluated like ParticleCurveFloat per component.
struct ParticleCurveFloat2
{
    float times[kMaxCurveKeys] = {};
    core::Float2 values[kMaxCurveKeys];
    core::Float2 tangentsIn[kMaxCurveKeys];
    core::Float2 tangentsOut[kMaxCurveKeys];
    int32_t keyCount = 0;

    core::Float2 Evaluate(float t) const noexcept;
    bool AddKey(float time, core::Float2 value, core::Float2 tangentIn, core::Float2 tangentOut) noexcept;

    static ParticleCurveFloat2 Constant(core::Float2 v) noexcept;
    // Zero tangents: eases in and out, unlike the straight line of ParticleCurveFloat::Linear.
    static ParticleCurveFloat2 Linear(core::Float2 a, core::Float2 b) noexcept;
};

// Linear per channel between keys; flat outside; (1, 1, 1, 1) when empty.
struct ParticleCurveColor
{
    CurveKeyColor keys[kMaxCurveKeys];
    int32_t keyCount = 0;

    core::Float4 Evaluate(float t) const noexcept;
    bool AddKey(float time, core::Float4 color) noexcept;

    static ParticleCurveColor Constant(core::Float4 v) noexcept;
    static ParticleCurveColor Linear(core::Float4 a, core::Float4 b) noexcept;
    // v until s, then the alpha falls linearly to 0 at 1 while red, green and blue stay.
    static ParticleCurveColor FadeAlpha(core::Float4 v, float s) noexcept;
};

// Both directions. Ranges: "min" then "max" (vectors as objects {"x", "y", ...}). Curves:
// "keyCount" i32, then one "key" object per live key. Reading stores the count clamped to 0 to 8,
// reads that many keys and leaves the slots above as they were; a key read with a value that is
// not finite fails the payload (InvalidArgument).
void Serialize(core::ISerializer& s, RangeFloat& range);
void Serialize(core::ISerializer& s, RangeFloat2& range);
void Serialize(core::ISerializer& s, RangeColor& range);
void Serialize(core::ISerializer& s, ParticleCurveFloat& curve);
void Serialize(core::ISerializer& s, ParticleCurveFloat2& curve);
void Serialize(core::ISerializer& s, ParticleCurveColor& curve);

// Each builds its record once and registers it with the global type registry; later calls do
// nothing. A curve's reflected "keyCount" stores what it is given clamped to 0 to 8.
void RttiRegisterValue_RangeFloat();
void RttiRegisterValue_RangeFloat2();
void RttiRegisterValue_RangeColor();
void RttiRegisterValue_CurveKeyFloat();
void RttiRegisterValue_CurveKeyColor();
void RttiRegisterValue_ParticleCurveFloat();
void RttiRegisterValue_ParticleCurveColor();
void RttiRegisterValue_ParticleCurveFloat2();

} // namespace foundation::particles
