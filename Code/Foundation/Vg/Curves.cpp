/*
 * Turns curves and arcs into simpler geometry: Bezier curves into points, elliptical arcs into
 * cubics, and whole paths into one run of points per sub-path. PathFlattener walks a path's
 * segments, passes curves to CurveUtils and removes points that repeat their neighbour. VgScratch
 * wraps that walk and hands the point arrays of its previous result back for reuse. The curve and
 * arc helpers append to the caller's array and never clear it.
 */
#include "Foundation/Vg/Curves.h"

#include "Foundation/Vg/Scratch.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace foundation::vg {

namespace {

constexpr float kPointEpsilonSq = 1e-4f; // within 0.01
constexpr int kMaxDepth = 16;            // 17 levels

float LengthSq(core::Float2 v) noexcept { return v.x * v.x + v.y * v.y; }
core::Float2 Mid(core::Float2 a, core::Float2 b) noexcept { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

// A vector of length 1e-4 or less has no usable direction and gives (1, 0), so the division cannot
// blow up. A NaN length fails the comparison and takes the same way out.
core::Float2 Normalised(core::Float2 d) noexcept
{
    const float length = std::sqrt(LengthSq(d));
    return length > 1e-4f ? d * (1.0f / length) : core::Float2{1.0f, 0.0f};
}

// The first half recurses, the second is taken in the same frame, so the depth stays at 17.
void SubdivideQuadratic(core::Float2 q0, core::Float2 q1, core::Float2 q2, float tolSq, int depth,
                        core::Array<core::Float2>& out)
{
    for (;;)
    {
        // The curve's middle lies half as far from the chord's midpoint as this test measures, so
        // the real error is at most half the tolerance. Each split quarters the measured distance.
        // The depth limit ends the work when the test never passes, as with NaN coordinates, after
        // at most 2^17 = 131072 pieces.
        if (depth > kMaxDepth || LengthSq(q1 - Mid(q0, q2)) <= tolSq)
        {
            // A piece emits only its start. Its end is the start of the next piece, or the final
            // point the caller appends, so each joint appears once.
            out.PushBack(q0);
            return;
        }
        const core::Float2 m01 = Mid(q0, q1);
        const core::Float2 m12 = Mid(q1, q2);
        const core::Float2 mid = Mid(m01, m12);
        // The first half must be finished before the second is begun, since `out` receives the
        // points in curve order.
        SubdivideQuadratic(q0, m01, mid, tolSq, depth + 1, out);
        q0 = mid;
        q1 = m12;
        ++depth;
    }
}

// Flat when both control points lie within the tolerance of the line through the ends. The cross
// product divided by the chord's length is that distance; squaring both avoids a root. With chord
// (0,0)-(4,0) and q1 = (1,3), 12 * 12 / 16 = 9, the square of 3.
bool CubicIsFlat(core::Float2 q0, core::Float2 q1, core::Float2 q2, core::Float2 q3, float tolSq) noexcept
{
    const core::Float2 c = q3 - q0;
    const float chordSq = LengthSq(c);
    float d1 = 0.0f;
    float d2 = 0.0f;
    if (chordSq < kPointEpsilonSq)
    {
        // A chord shorter than 0.01 gives no reliable line, so the distance to q0 is used. A loop
        // that returns to its start is therefore still split.
        d1 = LengthSq(q1 - q0);
        d2 = LengthSq(q2 - q0);
    }
    else
    {
        const float c1 = Path::CrossProduct(q1 - q0, c);
        const float c2 = Path::CrossProduct(q2 - q0, c);
        d1 = c1 * c1 / chordSq;
        d2 = c2 * c2 / chordSq;
    }
    return d1 <= tolSq && d2 <= tolSq;
}

void SubdivideCubic(core::Float2 q0, core::Float2 q1, core::Float2 q2, core::Float2 q3, float tolSq, int depth,
                    core::Array<core::Float2>& out)
{
    for (;;)
    {
        if (depth > kMaxDepth || CubicIsFlat(q0, q1, q2, q3, tolSq))
        {
            out.PushBack(q0);
            return;
        }
        // Repeated midpoints split the cubic at t = 0.5 into q0, m01, m012, mid and mid, m123,
        // m23, q3. Both halves together trace the same curve; q3 stays the end of the second.
        const core::Float2 m01 = Mid(q0, q1);
        const core::Float2 m12 = Mid(q1, q2);
        const core::Float2 m23 = Mid(q2, q3);
        const core::Float2 m012 = Mid(m01, m12);
        const core::Float2 m123 = Mid(m12, m23);
        const core::Float2 mid = Mid(m012, m123);
        SubdivideCubic(q0, m01, m012, mid, tolSq, depth + 1, out);
        q0 = mid;
        q1 = m123;
        q2 = m23;
        ++depth;
    }
}

} // namespace

core::Float2 CurveUtils::QuadraticPointAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, float t) noexcept
{
    const float u = 1.0f - t;
    return p0 * (u * u) + p1 * (2.0f * u * t) + p2 * (t * t);
}

core::Float2 CurveUtils::CubicPointAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3,
                                      float t) noexcept
{
    const float u = 1.0f - t;
    return p0 * (u * u * u) + p1 * (3.0f * u * u * t) + p2 * (3.0f * u * t * t) + p3 * (t * t * t);
}

// Takes the direction of the derivative. Where that vanishes, as at t = 0 with p1 equal to p0, the
// result is Normalised's fallback (1, 0).
core::Float2 CurveUtils::QuadraticTangentAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, float t) noexcept
{
    const float u = 1.0f - t;
    return Normalised((p1 - p0) * (2.0f * u) + (p2 - p1) * (2.0f * t));
}

core::Float2 CurveUtils::CubicTangentAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3,
                                        float t) noexcept
{
    const float u = 1.0f - t;
    return Normalised((p1 - p0) * (3.0f * u * u) + (p2 - p1) * (6.0f * u * t) + (p3 - p2) * (3.0f * t * t));
}

// Sums n straight chords between points at equal steps of t, so the result approaches the true
// length from below as n grows. With n of 0 or less the loop does not run and the length is 0.
float CurveUtils::QuadraticLength(core::Float2 p0, core::Float2 p1, core::Float2 p2, int n) noexcept
{
    float length = 0.0f;
    core::Float2 previous = p0;
    for (int i = 1; i <= n; ++i)
    {
        const core::Float2 q = QuadraticPointAt(p0, p1, p2, float(i) / float(n));
        length += std::sqrt(LengthSq(q - previous));
        previous = q;
    }
    return length;
}

float CurveUtils::CubicLength(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3, int n) noexcept
{
    float length = 0.0f;
    core::Float2 previous = p0;
    for (int i = 1; i <= n; ++i)
    {
        const core::Float2 q = CubicPointAt(p0, p1, p2, p3, float(i) / float(n));
        length += std::sqrt(LengthSq(q - previous));
        previous = q;
    }
    return length;
}

// Appends both ends of the curve as well as the points between. For (0,0), (1,1), (2,0) and
// tolerance 0.25 the first test measures 1 and splits; both halves measure 0.25 and pass, giving
// (0,0), (1,0.5), (2,0).
void CurveUtils::FlattenQuadratic(core::Float2 p0, core::Float2 p1, core::Float2 p2, float tolerance,
                                  core::Array<core::Float2>& out)
{
    SubdivideQuadratic(p0, p1, p2, tolerance * tolerance, 0, out);
    out.PushBack(p2);
}

void CurveUtils::FlattenCubic(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3, float tolerance,
                              core::Array<core::Float2>& out)
{
    SubdivideCubic(p0, p1, p2, p3, tolerance * tolerance, 0, out);
    out.PushBack(p3);
}

// The signed angle from u to v in radians, between -pi and pi, positive when turning from +x
// towards +y. The vectors need not be unit length, because a common scale cancels in atan2.
float CurveUtils::VectorAngle(float ux, float uy, float vx, float vy) noexcept
{
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// Measures to the infinite line through a and b, not to the segment between them. When a and b are
// within 0.01 of each other, it is the squared distance to a.
float CurveUtils::PointToLineDistanceSq(core::Float2 p, core::Float2 a, core::Float2 b) noexcept
{
    const core::Float2 ab = b - a;
    const float lengthSq = LengthSq(ab);
    if (lengthSq < kPointEpsilonSq)
        return LengthSq(a - p);
    const float cross = Path::CrossProduct(p - a, ab);
    return cross * cross / lengthSq;
}

// Appends two control points and the end, but not the start, which the caller already has. Angles
// are ellipse parameters before `rotation` is applied.
void CurveUtils::ArcSegmentToCubic(float cx, float cy, float rx, float ry, float rotation, float theta1,
                                   float theta2, core::Array<core::Float2>& out)
{
    const float cosPhi = std::cos(rotation);
    const float sinPhi = std::sin(rotation);
    const float span = theta2 - theta1;
    const float tanHalf = std::tan(span * 0.5f);
    // How far the controls sit along the end tangents, as a factor of the derivative. A quarter
    // turn gives 1 * (sqrt(7) - 1) / 3, about 0.549. A negative span makes alpha negative, which
    // points the controls the right way for a reversed arc. The tangent grows without limit near a
    // half turn, so spans must stay well below that.
    const float alpha = std::sin(span) * (std::sqrt(4.0f + 3.0f * tanHalf * tanHalf) - 1.0f) / 3.0f;
    auto at = [&](float a) {
        return core::Float2{cx + rx * std::cos(a) * cosPhi - ry * std::sin(a) * sinPhi,
                            cy + rx * std::cos(a) * sinPhi + ry * std::sin(a) * cosPhi};
    };
    auto derivative = [&](float a) {
        return core::Float2{-rx * std::sin(a) * cosPhi - ry * std::cos(a) * sinPhi,
                            -rx * std::sin(a) * sinPhi + ry * std::cos(a) * cosPhi};
    };
    const core::Float2 e1 = at(theta1);
    const core::Float2 e2 = at(theta2);
    out.PushBack(e1 + derivative(theta1) * alpha);
    out.PushBack(e2 - derivative(theta2) * alpha);
    out.PushBack(e2);
}

// Finds the ellipse's centre and angles from the two end points, then cuts the arc into pieces.
// Output comes in groups of three points (control, control, end), and `from` is assumed to be the
// current point. Ends closer than 1e-4 add nothing.
void CurveUtils::ArcToCubics(core::Float2 from, float rx, float ry, float rotation, bool largeArc, bool sweep,
                             core::Float2 to, core::Array<core::Float2>& out)
{
    if (std::sqrt(LengthSq(to - from)) < 1e-4f)
        return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx < 1e-4f || ry < 1e-4f)
    {
        // Without a usable radius the arc becomes a straight line, still written as one cubic so
        // that the groups of three hold.
        out.PushBack(from);
        out.PushBack(to);
        out.PushBack(to);
        return;
    }
    const float cosPhi = std::cos(rotation);
    const float sinPhi = std::sin(rotation);
    const float dx = (from.x - to.x) * 0.5f;
    const float dy = (from.y - to.y) * 0.5f;
    // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin.
    // There the start is (x1, y1) and the end is (-x1, -y1).
    const float x1 = cosPhi * dx + sinPhi * dy;
    const float y1 = -sinPhi * dx + cosPhi * dy;
    const float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // Above 1 the radii are too small to reach both ends, so both grow by the same factor until
    // the ellipse just fits. For ends 4 apart and radii of 1, lambda is 4 and the radii become 2.
    if (lambda > 1.0f)
    {
        const float s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    const float rx2 = rx * rx;
    const float ry2 = ry * ry;
    const float denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
    // After the scaling above the numerator should be zero, but rounding can make it slightly
    // negative; fmax keeps the root from yielding NaN.
    float k = denominator > 0.0f ? std::sqrt(std::fmax(0.0f, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / denominator))
                                 : 0.0f;
    // Two ellipses pass through both ends, and the sign of k picks one. From (1,0) to (0,1) with
    // radii 1, k = 1 puts the centre at (0,0) and k = -1 at (1,1).
    if (largeArc == sweep)
        k = -k;
    const float cx1 = k * rx * y1 / ry;
    const float cy1 = -k * ry * x1 / rx;
    const float cx = cosPhi * cx1 - sinPhi * cy1 + (from.x + to.x) * 0.5f;
    const float cy = sinPhi * cx1 + cosPhi * cy1 + (from.y + to.y) * 0.5f;
    // Dividing by the radii maps the ellipse to a unit circle, where u points to the start and v
    // to the end.
    const float ux = (x1 - cx1) / rx;
    const float uy = (y1 - cy1) / ry;
    const float vx = (-x1 - cx1) / rx;
    const float vy = (-y1 - cy1) / ry;
    const float theta1 = VectorAngle(1.0f, 0.0f, ux, uy);
    float delta = VectorAngle(ux, uy, vx, vy);
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    // VectorAngle returns the shorter way round. When its sign disagrees with `sweep`, a full turn
    // is added or removed: a quarter turn of pi/2 without sweep becomes -3pi/2.
    if (!sweep && delta > 0.0f)
        delta -= kTwoPi;
    else if (sweep && delta < 0.0f)
        delta += kTwoPi;
    // At most a quarter turn and a thousandth per piece; a NaN from hostile input draws one piece.
    const float quarters = std::fabs(delta) / (std::numbers::pi_v<float> * 0.5f) + 0.999f;
    // The range is tested before the cast because converting NaN or an oversized float to int is
    // undefined. Three quarter turns give 3.999 and so 3 pieces.
    const int pieces = quarters >= 1.0f && quarters < 8.0f ? int(quarters) : 1;
    // Neighbouring pieces compute their shared angle from the same index formula, so no error
    // builds up from adding steps. The last end is computed from the centre and may differ from
    // `to` by rounding.
    const float step = delta / float(pieces);
    for (int i = 0; i < pieces; ++i)
        ArcSegmentToCubic(cx, cy, rx, ry, rotation, theta1 + float(i) * step, theta1 + float(i + 1) * step, out);
}

// The returned reference is to the member that the next call empties and refills, so use it before
// flattening again.
const core::Array<FlattenedSubPath>& VgScratch::Flatten(const Path& path, float tolerance, uint64_t maxPoints)
{
    // The arrays must be moved out before the Clear, which would otherwise destroy them along with
    // their capacity. Those not needed this time stay in spareRuns for a later call.
    for (FlattenedSubPath& sub : subPaths)
        spareRuns.PushBack(std::move(sub.points));
    subPaths.Clear();
    flattenedPoints = PathFlattener::Flatten(path, tolerance, subPaths, &spareRuns, maxPoints);
    return subPaths;
}

bool PathFlattener::PointsEqual(core::Float2 a, core::Float2 b) noexcept { return LengthSq(b - a) < kPointEpsilonSq; }

// Compares with the last kept point, not the last one offered, so a series of tiny steps still
// yields a point once they add up to 0.01.
void PathFlattener::AddPoint(core::Array<core::Float2>& points, core::Float2 p)
{
    if (!points.IsEmpty() && PointsEqual(points.Back(), p))
        return;
    points.PushBack(p);
}

// Points before `start` stay untouched, but the one just before it is the first comparison. That
// drops the curve's start when it repeats the end of the previous segment.
void PathFlattener::DeduplicateFrom(core::Array<core::Float2>& points, uint64_t start)
{
    // One pass that keeps a point unless it repeats the last kept one.
    uint64_t i = start > 1 ? start : 1;
    if (i >= points.Size())
        return;
    uint64_t kept = i;
    for (; i < points.Size(); ++i)
    {
        if (PointsEqual(points[kept - 1], points[i]))
            continue;
        points[kept++] = points[i];
    }
    while (points.Size() > kept)
        points.PopBack();
}

// Returns the number of points this call produced. A result above maxPoints means the limit was
// passed and `out` may hold only part of the path. The limit is tested before each segment, so one
// curve can overshoot it.
uint64_t PathFlattener::Flatten(const Path& path, float tolerance, core::Array<FlattenedSubPath>& out,
                                core::Array<core::Array<core::Float2>>* spare, uint64_t maxPoints)
{
    uint64_t done = 0; // the points of the sub-paths before the current one
    FlattenedSubPath* current = nullptr;
    uint64_t currentIndex = 0;
    PathIterator it = path.GetIterator();
    PathSegment s;
    while (it.GetNext(s))
    {
        const uint64_t total = done + (current ? out[currentIndex].points.Size() : 0);
        if (total > maxPoints)
            return total;
        // `out` may grow while it is walked, so the current sub-path is found by its index.
        current = current ? &out[currentIndex] : nullptr;
        switch (s.type)
        {
        case PathCommand::MoveTo:
            // Counted before EmplaceBack, which may move the elements and leave `current`
            // dangling.
            if (current)
                done += current->points.Size();
            out.EmplaceBack(false);
            currentIndex = out.Size() - 1;
            current = &out[currentIndex];
            if (spare && !spare->IsEmpty())
            {
                // The recycled array is taken for its capacity; it still holds the points of an
                // earlier path and must be cleared.
                current->points = std::move(spare->Back());
                spare->PopBack();
                current->points.Clear();
            }
            current->points.PushBack(s.points[0]);
            break;
        case PathCommand::LineTo:
            // Segments that come before the first MoveTo have no sub-path to join and are skipped.
            if (current)
                AddPoint(current->points, s.points[0]);
            break;
        case PathCommand::QuadTo:
            if (current)
            {
                // The flattener appends the curve's start again, so the old size is kept and the
                // clean-up begins there instead of rescanning the whole run.
                const uint64_t n = current->points.Size();
                CurveUtils::FlattenQuadratic(s.from, s.points[0], s.points[1], tolerance, current->points);
                DeduplicateFrom(current->points, n);
            }
            break;
        case PathCommand::CubicTo:
            if (current)
            {
                const uint64_t n = current->points.Size();
                CurveUtils::FlattenCubic(s.from, s.points[0], s.points[1], s.points[2], tolerance, current->points);
                DeduplicateFrom(current->points, n);
            }
            break;
        case PathCommand::Close:
            if (current)
            {
                current->closed = true;
                core::Array<core::Float2>& points = current->points;
                // The closed flag already implies the edge back to the first point, so repeats of
                // that point at the end are dropped. A square drawn back to its start goes from 5
                // points to 4; at least two points remain.
                while (points.Size() >= 3 && PointsEqual(points.Back(), points[0]))
                    points.PopBack();
            }
            break;
        }
    }
    return done + (current ? out[currentIndex].points.Size() : 0);
}

} // namespace foundation::vg
