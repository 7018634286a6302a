// Curve: a one-dimensional keyframed function of time (step, linear or cubic Hermite segments),
// the float channel of property animation. Keys are kept sorted by time; equal times keep their
// insertion order. The curve owns its key array on the default allocator; copying copies keys.
// Evaluate is read-only and may run on several threads at once; AddKey and Clear need exclusive
// access.
#pragma once

#include "Foundation/Core/Containers/Array.h"

#include <cstdint>

namespace foundation::core {

// The shape of the segment from a key to the next; any other value behaves like Step.
enum class CurveInterpolation : uint8_t
{
    Step = 0,
    Linear = 1,
    Hermite = 2,
};

struct CurveKey
{
    float time = 0.0f;       // any unit the caller chooses (seconds for animation)
    float value = 0.0f;
    float tangentIn = 0.0f;  // slope per time unit arriving here; end tangent of the segment ending here
    float tangentOut = 0.0f; // slope per time unit leaving here; start tangent of the next segment
    CurveInterpolation interpolation = CurveInterpolation::Step;
};

class Curve
{
public:
    uint64_t KeyCount() const noexcept { return m_keys.Size(); }
    // Whoever writes keys through the non-const form must keep them sorted by time.
    Array<CurveKey>& Keys() noexcept { return m_keys; }
    const Array<CurveKey>& Keys() const noexcept { return m_keys; }
    bool IsEmpty() const noexcept { return m_keys.IsEmpty(); }
    // The last key's time (not the span from the first key); 0 without keys.
    float Duration() const noexcept { return m_keys.IsEmpty() ? 0.0f : m_keys.Back().time; }

    // Inserts after every key with a time not greater than key.time; appending in time order
    // moves nothing. The reference is valid until the array changes.
    CurveKey& AddKey(const CurveKey& key);
    // Removes all keys; the storage is kept.
    void Clear() noexcept { m_keys.Clear(); }

    // 0 without keys; clamps to the end keys outside their times; at a key's own time inside the
    // curve, exactly that key's value; keys closer than 1e-6 resolve to the later one.
    float Evaluate(float time) const noexcept;

    // The cubic Hermite basis over t (not clamped) from p0 with tangent m0 to p1 with tangent m1.
    static float Hermite(float p0, float m0, float p1, float m1, float t) noexcept
    {
        const float t2 = t * t, t3 = t2 * t;
        return p0 * (2.0f * t3 - 3.0f * t2 + 1.0f) + m0 * (t3 - 2.0f * t2 + t) + p1 * (3.0f * t2 - 2.0f * t3) +
               m1 * (t3 - t2);
    }

private:
    Array<CurveKey> m_keys;
};

} // namespace foundation::core
