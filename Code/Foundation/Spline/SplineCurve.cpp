/*
 * Places points on a chain of cubic Bézier segments and converts between the curve parameter and
 * distance travelled. Evaluate and Tangent share one path: SegmentCount settles the case without
 * segments, Locate splits t into a segment and u, SegmentControls turns the handle offsets into
 * control points, and a polynomial gives the result. RebuildArcLength samples Evaluate into the
 * table that DistanceToT and TToDistance read, while ClosestPoint searches the curve itself. After
 * an edit, UpdateAutoHandles has to run before RebuildArcLength, because the table measures the
 * curve that the handles shape.
 */
#include "Foundation/Spline/SplineCurve.h"

#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Core/Serialization/Serializer.h"

#include <cmath>

namespace foundation::spline {

using core::Float3;

namespace {

// 1/16 is exact in binary floating point, so sixteen steps make exactly one segment.
constexpr float kSampleStep = 1.0f / float(SplineCurve::kSamplesPerSegment);
constexpr float kMinTangentLength = 1e-6f;
constexpr float kMinTableGap = 1e-6f;
constexpr int kRefinementSteps = 24;

Float3 Bezier(const Float3& p0, const Float3& p1, const Float3& p2, const Float3& p3, float u) noexcept
{
    const float v = 1.0f - u;
    return p0 * (v * v * v) + p1 * (3.0f * u * v * v) + p2 * (3.0f * u * u * v) + p3 * (u * u * u);
}

// At u = 0 only 3 (p1 - p0) is left, so a zero `out` handle gives a zero derivative there; Tangent
// has to cope with that.
Float3 BezierDerivative(const Float3& p0, const Float3& p1, const Float3& p2, const Float3& p3, float u) noexcept
{
    const float v = 1.0f - u;
    return (p1 - p0) * (3.0f * v * v) + (p2 - p1) * (6.0f * u * v) + (p3 - p2) * (3.0f * u * u);
}

} // namespace

void Serialize(core::ISerializer& s, SplinePoint& point)
{
    core::KeyedFloat3(s, "position", point.position);
    core::KeyedFloat3(s, "in", point.in);
    core::KeyedFloat3(s, "out", point.out);
    core::KeyedScalar(s, "mode", point.mode);
}

uint32_t SplineCurve::SegmentCount() const noexcept
{
    const uint64_t n = points.Size();
    if (n < 2)
        return 0;
    const uint64_t segments = closed ? n : n - 1;
    return segments > UINT32_MAX ? UINT32_MAX : uint32_t(segments);
}

void SplineCurve::SegmentControls(uint32_t segment, Float3& p0, Float3& p1, Float3& p2, Float3& p3) const noexcept
{
    const uint64_t n = points.Size();
    const SplinePoint& from = points[segment];
    // The modulo matters only for the closing segment: with 4 points on a closed curve, segment 3
    // runs from point 3 back to point 0.
    const SplinePoint& to = points[(uint64_t(segment) + 1) % n];
    p0 = from.position;
    p1 = from.position + from.out;
    p2 = to.position + to.in;
    p3 = to.position;
}

void SplineCurve::Locate(float t, uint32_t segments, uint32_t& segment, float& u) const noexcept
{
    // A parameter computed from a script-written speed may be NaN or infinite; converting such a
    // value to an integer is undefined, so it counts as the start.
    if (!std::isfinite(t))
        t = 0.0f;
    const float maxT = float(segments);
    // Floor rounds down, so negative values wrap too: with 4 segments t = -0.5 becomes 3.5, and t
    // = 4 becomes 0.
    if (closed)
        t = t - std::floor(t / maxT) * maxT;
    if (!(t > 0.0f))
        t = 0.0f;
    if (t > maxT)
        t = maxT;
    const uint64_t whole = uint64_t(t);
    // The end belongs to the last segment: on an open curve of 3 segments t = 3 gives segment 2
    // with u = 1. With zero segments the subtraction would wrap, hence the callers' early returns.
    segment = whole < segments - 1u ? uint32_t(whole) : segments - 1u;
    u = t - float(segment);
}

Float3 SplineCurve::Evaluate(float t) const noexcept
{
    const uint32_t segments = SegmentCount();
    if (segments == 0)
        return points.IsEmpty() ? Float3{} : points[0].position;
    uint32_t segment = 0;
    float u = 0.0f;
    Locate(t, segments, segment, u);
    Float3 p0, p1, p2, p3;
    SegmentControls(segment, p0, p1, p2, p3);
    return Bezier(p0, p1, p2, p3, u);
}

Float3 SplineCurve::Tangent(float t) const noexcept
{
    const uint32_t segments = SegmentCount();
    if (segments == 0)
        return {};
    uint32_t segment = 0;
    float u = 0.0f;
    Locate(t, segments, segment, u);
    Float3 p0, p1, p2, p3;
    SegmentControls(segment, p0, p1, p2, p3);
    Float3 d = BezierDerivative(p0, p1, p2, p3, u);
    float size = core::Length(d);
    if (size >= kMinTangentLength)
        return d / size;
    // Coincident handles stop the curve for an instant: look a little further along instead.
    float ahead = u + 0.001f;
    // The look-ahead stays inside this segment, since p0 to p3 describe no other; past 1 it would
    // extrapolate.
    ahead = ahead > 1.0f ? 1.0f : ahead;
    d = BezierDerivative(p0, p1, p2, p3, ahead);
    size = core::Length(d);
    return size >= kMinTangentLength ? d / size : Float3{};
}

void SplineCurve::UpdateAutoHandles() noexcept
{
    const uint64_t n = points.Size();
    if (n < 2)
        return;
    for (uint64_t k = 0; k < n; ++k)
    {
        SplinePoint& point = points[k];
        if (point.mode != 0)
            continue;
        const bool first = k == 0;
        const bool last = k == n - 1;
        const Float3 previous = first ? (closed ? points[n - 1].position : point.position) : points[k - 1].position;
        const Float3 next = last ? (closed ? points[0].position : point.position) : points[k + 1].position;
        // A Catmull-Rom tangent is (next - previous) / 2 and a Bézier handle is a third of the
        // tangent, hence the sixth: neighbours at x = 0 and x = 6 give `out` x = 1 and `in` x =
        // -1. Only positions are read, so the order in which points are updated does not matter.
        const Float3 v = (next - previous) * (1.0f / 6.0f);
        point.out = v;
        point.in = -v;
        if (!closed && first)
            point.in = Float3{};
        if (!closed && last)
            point.out = Float3{};
    }
}

void SplineCurve::RebuildArcLength()
{
    arcLengths.Clear();
    length = 0.0f;
    const uint32_t segments = SegmentCount();
    if (segments == 0)
        return;
    arcLengths.Reserve(uint64_t(segments) * kSamplesPerSegment + 1);
    arcLengths.PushBack(0.0f);
    Float3 previous = Evaluate(0.0f);
    for (uint32_t i = 0; i < segments; ++i)
        for (uint32_t j = 1; j <= kSamplesPerSegment; ++j)
        {
            // At j = 16 this is the whole number i + 1, which Evaluate places at the start of the
            // next segment: the same point as the end of this one, so no chord is lost or counted
            // twice.
            const Float3 p = Evaluate(float(i) + float(j) * kSampleStep);
            length += core::Length(p - previous);
            arcLengths.PushBack(length);
            previous = p;
        }
}

float SplineCurve::DistanceToT(float distance) const noexcept
{
    if (SegmentCount() == 0 || arcLengths.Size() < 2 || !(length > 0.0f) || std::isnan(distance))
        return 0.0f;
    if (distance < 0.0f)
        distance = 0.0f;
    if (distance > length)
        distance = length;
    // The search moves lo past equal entries, so a zero-length stretch answers its far end.
    uint64_t lo = 0;
    uint64_t hi = arcLengths.Size() - 1;
    // Throughout the search arcLengths[lo] <= distance, and it ends with hi = lo + 1. With entries
    // 0, 2, 4 and distance 3, lo is 1 and hi is 2, so the answer is (1 + 0.5) / 16 = 0.09375.
    while (lo + 1 < hi)
    {
        const uint64_t mid = (lo + hi) / 2;
        if (distance >= arcLengths[mid])
            lo = mid;
        else
            hi = mid;
    }
    const float gap = arcLengths[hi] - arcLengths[lo];
    // Dividing by a gap near zero would blow up rounding errors, so such an interval answers its
    // lower entry.
    if (gap > kMinTableGap)
        return (float(lo) + (distance - arcLengths[lo]) / gap) * kSampleStep;
    return float(lo) * kSampleStep;
}

float SplineCurve::TToDistance(float t) const noexcept
{
    const uint32_t segments = SegmentCount();
    if (segments == 0 || arcLengths.Size() < 2 || !(length > 0.0f) || std::isnan(t))
        return 0.0f;
    const float maxT = float(segments);
    // x counts in table entries: t = 0.1 gives x = 1.6, which lies 0.6 of the way from entry 1 to
    // entry 2.
    const float x = t < 0.0f ? 0.0f : (t < maxT ? t : maxT) * float(kSamplesPerSegment);
    const uint64_t k = uint64_t(x);
    const uint64_t lastIndex = arcLengths.Size() - 1;
    // Covers t at the very end, where entry k + 1 does not exist, and a table built when the curve
    // had fewer segments.
    if (k >= lastIndex)
        return length;
    return arcLengths[k] + (arcLengths[k + 1] - arcLengths[k]) * (x - float(k));
}

SplineClosestPoint SplineCurve::ClosestPoint(Float3 point) const noexcept
{
    const uint32_t segments = SegmentCount();
    if (segments == 0)
        return {points.IsEmpty() ? Float3{} : points[0].position, 0.0f};
    const float maxT = MaxT();
    const uint64_t samples = uint64_t(segments) * kSamplesPerSegment;
    const float step = maxT / float(samples);
    float bestT = 0.0f;
    float bestDistance = core::LengthSquared(Evaluate(0.0f) - point);
    for (uint64_t k = 1; k <= samples; ++k)
    {
        const float t = float(k) * maxT / float(samples);
        const float d = core::LengthSquared(Evaluate(t) - point);
        // Only a strictly closer sample replaces: the seam's end sample never beats its start.
        if (d < bestDistance)
        {
            bestDistance = d;
            bestT = t;
        }
    }
    // The minimum is sought within one sample step on either side of the best sample. The bracket
    // is cut at 0 and maxT, so it does not reach across the seam of a closed curve.
    float lo = bestT - step > 0.0f ? bestT - step : 0.0f;
    float hi = bestT + step < maxT ? bestT + step : maxT;
    for (int i = 0; i < kRefinementSteps; ++i)
    {
        const float third = (hi - lo) / 3.0f;
        const float m1 = lo + third;
        const float m2 = hi - third;
        const float d1 = core::LengthSquared(Evaluate(m1) - point);
        const float d2 = core::LengthSquared(Evaluate(m2) - point);
        // Each step drops the outer third beside the farther probe. After 24 steps a bracket of
        // 1/8 has shrunk to about 0.0000074.
        if (d1 < d2)
            hi = m2;
        else
            lo = m1;
    }
    const float t = (lo + hi) / 2.0f;
    return {Evaluate(t), t};
}

} // namespace foundation::spline
