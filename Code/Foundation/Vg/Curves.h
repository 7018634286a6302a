// Curves: evaluation, tangents, lengths and adaptive flattening of quadratic and cubic Bézier
// curves, SVG arc conversion, and the flattening of whole paths into polylines at a tolerance.
// Stateless; any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Vg/Path.h"

namespace foundation::vg {

struct CurveUtils
{
    static core::Float2 QuadraticPointAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, float t) noexcept;
    static core::Float2 CubicPointAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3,
                                     float t) noexcept;
    // Unit tangents; (1, 0) where the derivative vanishes.
    static core::Float2 QuadraticTangentAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, float t) noexcept;
    static core::Float2 CubicTangentAt(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3,
                                       float t) noexcept;
    // Sums of n chords.
    static float QuadraticLength(core::Float2 p0, core::Float2 p1, core::Float2 p2, int n) noexcept;
    static float CubicLength(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3, int n) noexcept;
    // Append p0, the interior points and the end point; at most 2^17 leaves.
    static void FlattenQuadratic(core::Float2 p0, core::Float2 p1, core::Float2 p2, float tolerance,
                                 core::Array<core::Float2>& out);
    static void FlattenCubic(core::Float2 p0, core::Float2 p1, core::Float2 p2, core::Float2 p3, float tolerance,
                             core::Array<core::Float2>& out);
    // Appends (first control, second control, end) triples.
    static void ArcToCubics(core::Float2 from, float rx, float ry, float rotation, bool largeArc, bool sweep,
                            core::Float2 to, core::Array<core::Float2>& out);
    static void ArcSegmentToCubic(float cx, float cy, float rx, float ry, float rotation, float theta1, float theta2,
                                  core::Array<core::Float2>& out);
    static float VectorAngle(float ux, float uy, float vx, float vy) noexcept;
    static float PointToLineDistanceSq(core::Float2 p, core::Float2 a, core::Float2 b) noexcept;
};

struct FlattenedSubPath
{
    explicit FlattenedSubPath(bool closed_) noexcept : closed(closed_) {}
    core::Array<core::Float2> points;
    bool closed;
};

struct PathFlattener
{
    // Appends the path's sub-paths as polylines; `out` is never cleared. A new sub-path takes its
    // point storage from the back of `spare` when one is given and not empty.
    // Returns the number of points written; it stops (the output then incomplete) once that is
    // past `maxPoints`, so a hostile path costs no more memory than the cap allows.
    static uint64_t Flatten(const Path& path, float tolerance, core::Array<FlattenedSubPath>& out,
                            core::Array<core::Array<core::Float2>>* spare = nullptr,
                            uint64_t maxPoints = UINT64_MAX);
    // Appends p unless it lies within 0.01 of the last point.
    static void AddPoint(core::Array<core::Float2>& points, core::Float2 p);
    // Drops points within 0.01 of their predecessor, from `start` on.
    static void DeduplicateFrom(core::Array<core::Float2>& points, uint64_t start);
    static bool PointsEqual(core::Float2 a, core::Float2 b) noexcept;
};

} // namespace foundation::vg
