// Spline curves: piecewise cubic Bézier curves through control points, open or closed, with
// automatic handles for points that ask for them and an arc-length table for lookups by distance.
//
// The curve parameter t runs from 0 to the segment count S: its integer part names a segment,
// its fraction is the Bézier parameter inside it. A curve of n points has no segment below two
// points, n segments when closed and n - 1 when open. Everything works in the coordinates the
// points are given in; callers transform in and out.
//
// `points` and `closed` belong to the owner, who edits them directly. The handles of automatic
// points, the table and the length are derived: they change only in UpdateAutoHandles and
// RebuildArcLength, which the owner calls after edits; until then the lookups read the old table.
// Every other operation is const and total: any t, distance or point (NaN and infinities too)
// gives a finite answer for finite control points.
//
// Threads: none of its own; a curve is read and written by one thread at a time.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::core {
class ISerializer;
}

namespace foundation::spline {

// One control point. The handles are offsets from `position`: `in` to the inner control point of
// the segment that ends here, `out` to that of the segment that starts here.
struct SplinePoint
{
    core::Float3 position;
    core::Float3 in;
    core::Float3 out;
    // 0: automatic handles (UpdateAutoHandles sets `in` and `out`); any other value keeps them.
    uint8_t mode = 0;
};

// Both directions: "position", "in" and "out" as {"x", "y", "z"} objects, then "mode" (u8). An
// array of points travels through the core array form, each element without an object scope.
void Serialize(core::ISerializer& s, SplinePoint& point);

struct SplineClosestPoint
{
    core::Float3 point;
    float t = 0.0f;
};

class SplineCurve
{
public:
    // Arc-length table entries per segment: entry k is the length from t = 0 to t = k / 16.
    static constexpr uint32_t kSamplesPerSegment = 16;

    core::Array<SplinePoint> points;
    bool closed = false;
    core::Array<float> arcLengths;
    float length = 0.0f;

    uint32_t SegmentCount() const noexcept;
    float MaxT() const noexcept { return float(SegmentCount()); }
    float Length() const noexcept { return length; }

    // The four Bézier control points of a segment below SegmentCount().
    void SegmentControls(uint32_t segment, core::Float3& p0, core::Float3& p1, core::Float3& p2,
                         core::Float3& p3) const noexcept;

    // A closed curve wraps t by S, then t is clamped to [0, S]; a NaN or infinite t is taken as
    // 0. Without segments: the first point, or zero without points.
    core::Float3 Evaluate(float t) const noexcept;
    // Unit direction at t (located as in Evaluate), or zero where the curve has none.
    core::Float3 Tangent(float t) const noexcept;

    // Uniform Catmull-Rom handles for every point of mode 0: out = (next - previous) / 6 and
    // in = -out, with zero outer handles at the ends of an open curve. Nothing below two points.
    void UpdateAutoHandles() noexcept;
    // 16 S + 1 entries in one reservation (none without segments) and the total length.
    void RebuildArcLength();

    // The parameter at an arc length, clamped to [0, length]; 0 without a table and for NaN.
    float DistanceToT(float distance) const noexcept;
    // The arc length at a parameter, clamped to [0, S] (never wrapped); 0 without a table and for
    // NaN.
    float TToDistance(float t) const noexcept;
    core::Float3 EvaluateAtDistance(float distance) const noexcept { return Evaluate(DistanceToT(distance)); }

    // The nearest curve point found by 16 S + 1 samples and a 24-step ternary refinement around
    // the best (the first best sample wins ties, so the seam of a closed curve answers t near 0).
    SplineClosestPoint ClosestPoint(core::Float3 point) const noexcept;

private:
    // The segment and Bézier parameter of t, as Evaluate and Tangent locate it; S must be > 0.
    void Locate(float t, uint32_t segments, uint32_t& segment, float& u) const noexcept;
};

} // namespace foundation::spline
