/*
 * Inserts keys in time order and evaluates by finding the two keys around a time and blending
 * them. Evaluate depends on that order both for clamping at the ends and for its search.
 */
#include "Foundation/Core/Math/Curve.h"

namespace foundation::core {

CurveKey& Curve::AddKey(const CurveKey& key)
{
    uint64_t index = m_keys.Size();
    while (index > 0 && m_keys[index - 1].time > key.time)
        --index;
    return m_keys.Insert(index, key);
}

float Curve::Evaluate(float time) const noexcept
{
    const uint64_t count = m_keys.Size();
    if (count == 0)
        return 0.0f;
    const CurveKey* keys = m_keys.Data();
    if (count == 1 || time <= keys[0].time)
        return keys[0].value;
    if (time >= keys[count - 1].time)
        return keys[count - 1].value;

    uint64_t next = 1;
    // Equality moves on to the next segment, so at a key's own time u is 0 and that key starts the
    // segment.
    while (next < count - 1 && !(time < keys[next].time))
        ++next;
    const CurveKey& a = keys[next - 1];
    const CurveKey& b = keys[next];
    const float gap = b.time - a.time;
    if (gap <= 1e-6f)
        return b.value;
    const float u = (time - a.time) / gap;
    switch (a.interpolation)
    {
    case CurveInterpolation::Hermite:
        // Tangents are slopes per time unit but u runs from 0 to 1, so a slope of 3 over a gap of
        // 2 becomes 6.
        return Hermite(a.value, a.tangentOut * gap, b.value, b.tangentIn * gap, u);
    case CurveInterpolation::Linear:
        return a.value + (b.value - a.value) * u;
    default:
        return a.value;
    }
}

} // namespace foundation::core
