/*
 * Builds the triangles of a stroke from a flattened polyline, dashing it first where asked. Each
 * segment gets a length and a unit normal, each point then gets an offset made from the normals
 * beside it, and the band is stitched between consecutive points, as pairs of vertices or, with
 * anti-aliasing, as four rings. Join and cap pieces are appended after the band. Indices count
 * from the size of the vertex array on entry, so successive strokes can share the same arrays.
 */
#include "Foundation/Vg/Stroke.h"

#include "Foundation/Vg/Scratch.h"
#include "Foundation/Vg/Shapes.h"
#include "Foundation/Vg/VgMath.h"

#include <algorithm>
#include <cmath>

namespace foundation::vg {

namespace {

float Length(core::Float2 v) noexcept { return std::sqrt(v.x * v.x + v.y * v.y); }
float Dot(core::Float2 a, core::Float2 b) noexcept { return a.x * b.x + a.y * b.y; }
float Cross(core::Float2 a, core::Float2 b) noexcept { return a.x * b.y - a.y * b.x; }

VGVertex Vertex(core::Float2 p, core::Color color, float coverage) noexcept
{
    return VGVertex{p, {0.5f, 0.5f}, color, coverage};
}

void Triangle(core::Array<uint32_t>& indices, uint32_t a, uint32_t b, uint32_t c)
{
    indices.PushBack(a);
    indices.PushBack(b);
    indices.PushBack(c);
}

// A fan around `centre` through k + 1 rim points at angles start + j * step.
void Fan(core::Float2 centre, float radius, float start, float step, int k, core::Color color,
         core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices)
{
    // Makes k + 2 vertices and k triangles: the centre first, then the rim, so rim point j is
    // vertex c + 1 + j.
    const auto c = static_cast<uint32_t>(vertices.Size());
    vertices.PushBack(Vertex(centre, color, 1.0f));
    for (int j = 0; j <= k; ++j)
    {
        const float a = start + float(j) * step;
        vertices.PushBack(Vertex({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)}, color, 1.0f));
    }
    for (int j = 1; j <= k; ++j)
        Triangle(indices, c, c + uint32_t(j), c + uint32_t(j) + 1);
}

// A count from the stroke's width, bounded so that a huge width cannot make a huge fan.
int RoundPieces(float raw, int floorBelow, int raisedTo) noexcept
{
    // The comparison is negated so that NaN and huge values stop here, before a conversion to int
    // that could not hold them.
    if (!(raw < float(StrokeTessellator::kMaxRoundSegments)))
        return StrokeTessellator::kMaxRoundSegments;
    const int k = int(raw);
    return k < floorBelow ? raisedTo : k;
}

} // namespace

// Averages the two unit normals to get the bisector, then lengthens it by 1 / cos of half the turn
// so that both band edges stay half a width from the line. A right-angle turn from (0, 1) to (-1,
// 0) gives unit (-0.707, 0.707), c = 0.707, ratio 1.414 and offset (-1, 1).
void StrokeTessellator::ComputeJoinNormal(core::Float2 a, core::Float2 b, StrokeStyle style, float hw,
                                          float minSegmentLength, core::Float2& offset, core::Float2& unit)
{
    const core::Float2 m{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    const float length = Length(m);
    // The normals cancel when the line doubles back on itself; there is no bisector then, so the
    // incoming segment's normal serves.
    if (length < 1e-4f)
    {
        offset = unit = a;
        return;
    }
    unit = m * (1.0f / length);
    const float c = Dot(a, unit);
    if (c <= 1e-4f)
    {
        offset = unit = a;
        return;
    }
    float ratio = std::min(600.0f, 1.0f / c);
    // A long miter would reach past a short neighbouring segment, so the ratio is held to that
    // segment's length over the half width: half width 5 beside a segment of 6 gives at most 1.2.
    if (minSegmentLength > 1e-4f)
        ratio = std::min(ratio, std::max(1.01f, minSegmentLength / hw));
    // Past the limit a miter join drops to the plain unit bisector. Round and bevel joins ignore
    // the limit.
    offset = style.join == VGLineJoin::Miter && ratio > style.miterLimit ? unit : unit * ratio;
}

void StrokeTessellator::AddJoin(core::Float2 point, core::Float2 a, core::Float2 b, float hw, VGLineJoin join,
                                core::Color color, core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices)
{
    const float t = Cross(a, b);
    // Nearly straight corners add nothing; TessellateSegment flags corners by the same threshold.
    if (std::fabs(t) < 0.001f)
        return;
    if (join == VGLineJoin::Round)
    {
        const float a0 = std::atan2(a.y, a.x);
        float a1 = std::atan2(b.y, b.x);
        // atan2 wraps at a half turn, so the end angle is moved by a full turn to sweep the way
        // the normals turn: 170 to -170 degrees becomes 170 to 190, a sweep of 20 and not -340.
        if (t > 0.0f && a1 < a0)
            a1 += detail::kTwoPi;
        if (t <= 0.0f && a1 > a0)
            a1 -= detail::kTwoPi;
        const float delta = a1 - a0;
        // About one piece per two units of arc, and at least three: a quarter turn at half width
        // 20 gives int(15.7) = 15.
        const int k = RoundPieces(std::fabs(delta) * hw * 0.5f, 4, 3);
        Fan(point, hw, a0, delta / float(k), k, color, vertices, indices);
        return;
    }
    if (join == VGLineJoin::Bevel)
    {
        const auto c = static_cast<uint32_t>(vertices.Size());
        const float side = t > 0.0f ? hw : -hw;
        vertices.PushBack(Vertex(point, color, 1.0f));
        vertices.PushBack(Vertex(point + a * side, color, 1.0f));
        vertices.PushBack(Vertex(point + b * side, color, 1.0f));
        Triangle(indices, c, c + 1, c + 2);
    }
}

void StrokeTessellator::AddCap(core::Float2 point, core::Float2 dir, core::Float2 normal, float hw, VGLineCap cap,
                               core::Color color, core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices)
{
    if (cap == VGLineCap::Round)
    {
        const int k = RoundPieces(0.5f * hw, 5, 4);
        // The sign picks the half circle that passes through dir on its way from normal to
        // -normal.
        const float step = (Cross(normal, dir) > 0.0f ? detail::kPi : -detail::kPi) / float(k);
        Fan(point, hw, std::atan2(normal.y, normal.x), step, k, color, vertices, indices);
        return;
    }
    if (cap == VGLineCap::Square)
    {
        const auto c = static_cast<uint32_t>(vertices.Size());
        vertices.PushBack(Vertex(point - normal * hw, color, 1.0f));
        vertices.PushBack(Vertex(point + normal * hw, color, 1.0f));
        vertices.PushBack(Vertex(point + dir * hw + normal * hw, color, 1.0f));
        vertices.PushBack(Vertex(point + dir * hw - normal * hw, color, 1.0f));
        Triangle(indices, c, c + 1, c + 2);
        Triangle(indices, c, c + 2, c + 3);
    }
}

void StrokeTessellator::TessellateSegment(core::Span<const core::Float2> points, bool closed, StrokeStyle style,
                                          bool antiAlias, core::Color color, core::Array<VGVertex>& vertices,
                                          core::Array<uint32_t>& indices, float fringeWidth, VgScratch* scratch)
{
    const uint64_t n = points.Size();
    if (n <= 1)
        return;
    const uint64_t s = closed ? n : n - 1;
    const float hw = style.width * 0.5f;
    const float fw = antiAlias ? fringeWidth : 0.0f;

    VgScratch own;
    VgScratch& work = scratch ? *scratch : own;
    core::Array<float>& lengths = work.segmentLengths;
    core::Array<core::Float2>& normals = work.segmentNormals;
    // The points may lie in the scratch's flattened sub-paths; the arrays emptied in this function
    // are separate ones.
    lengths.Clear();
    normals.Clear();
    lengths.Reserve(s);
    normals.Reserve(s);
    for (uint64_t k = 0; k < s; ++k)
    {
        const core::Float2 v = points[(k + 1) % n] - points[k];
        const float length = Length(v);
        lengths.PushBack(length);
        // A zero-length segment has no direction; the fixed (0, 1) avoids the division and keeps
        // one normal per segment.
        normals.PushBack(length > 1e-4f ? core::Float2{-v.y / length, v.x / length} : core::Float2{0.0f, 1.0f});
    }

    core::Array<core::Float2>& offsets = work.offsets;
    core::Array<core::Float2>& units = work.units;
    core::Array<uint8_t>& corners = work.corners;
    offsets.Clear();
    units.Clear();
    corners.Clear();
    offsets.Resize(n);
    units.Resize(n);
    corners.Resize(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        corners[i] = 0;
        if (!closed && (i == 0 || i == n - 1))
        {
            offsets[i] = units[i] = normals[i == 0 ? 0 : n - 2];
            continue;
        }
        // Segment k runs from point k to k + 1, so point i lies between segments i - 1 and i; on a
        // closed line point 0 follows segment n - 1.
        const uint64_t kp = closed ? (i + n - 1) % n : i - 1;
        const uint64_t kn = i;
        ComputeJoinNormal(normals[kp], normals[kn], style, hw, std::min(lengths[kp], lengths[kn]), offsets[i],
                          units[i]);
        if (style.join != VGLineJoin::Miter)
            corners[i] = std::fabs(Cross(normals[kp], normals[kn])) >= 0.001f ? 1 : 0;
    }

    const auto base = static_cast<uint32_t>(vertices.Size());
    if (!antiAlias)
    {
        for (uint64_t i = 0; i < n; ++i)
        {
            vertices.PushBack(Vertex(points[i] + offsets[i] * hw, color, 1.0f));
            vertices.PushBack(Vertex(points[i] - offsets[i] * hw, color, 1.0f));
        }
        // Point i owns vertices 2i and 2i + 1, and each segment is a quad between two such pairs;
        // k % n takes a closed line's last segment back to the first pair.
        for (uint64_t k = 1; k <= s; ++k)
        {
            const auto a = base + uint32_t(2 * (k - 1));
            const auto b = base + uint32_t(2 * (k % n));
            Triangle(indices, a, b, a + 1);
            Triangle(indices, a + 1, b, b + 1);
        }
    }
    else
    {
        // The fringe straddles the band's edges (half inside, half outside), so a stroke puts its
        // width of ink across its line; one thinner than the fringe is the fringe's width at the
        // matching fraction of its colour. The fringe fades by coverage alone.
        float core = hw - fw * 0.5f;
        // Width 4 with fringe 1 gives core 1.5: full coverage up to 1.5 from the line, none at
        // 2.5, half at 2. Width 0.5 gives -0.25, so core becomes 0 and alpha is halved; that alpha
        // also reaches the joins and caps below.
        if (core < 0.0f)
        {
            core = 0.0f;
            if (fw > 0.0f)
                color.a *= style.width / fw;
        }
        const auto ring = static_cast<uint32_t>(n);
        // Four rings of n vertices run from one outer edge across to the other, with coverage 0,
        // 1, 1, 0. The fringe steps along units, not offsets, so a miter does not stretch it.
        for (uint64_t i = 0; i < n; ++i)
            vertices.PushBack(Vertex(points[i] + offsets[i] * core + units[i] * fw, color, 0.0f));
        for (uint64_t i = 0; i < n; ++i)
            vertices.PushBack(Vertex(points[i] + offsets[i] * core, color, 1.0f));
        for (uint64_t i = 0; i < n; ++i)
            vertices.PushBack(Vertex(points[i] - offsets[i] * core, color, 1.0f));
        for (uint64_t i = 0; i < n; ++i)
            vertices.PushBack(Vertex(points[i] - offsets[i] * core - units[i] * fw, color, 0.0f));
        for (uint64_t k = 1; k <= s; ++k)
        {
            const auto p = uint32_t(k - 1);
            const auto j = uint32_t(k % n);
            for (uint32_t r = 0; r < 3; ++r)
            {
                const uint32_t outer = base + r * ring;
                const uint32_t inner = outer + ring;
                Triangle(indices, outer + p, outer + j, inner + j);
                Triangle(indices, outer + p, inner + j, inner + p);
            }
        }
    }

    if (style.join != VGLineJoin::Miter)
        for (uint64_t i = 0; i < n; ++i)
            if (corners[i])
            {
                const uint64_t kp = closed ? (i + n - 1) % n : i - 1;
                AddJoin(points[i], normals[kp], normals[i], hw, style.join, color, vertices, indices);
            }

    if (!closed && style.cap != VGLineCap::Butt)
    {
        const core::Float2 first = points[1] - points[0];
        // A cap needs a direction, so an end segment of no length gets none. At the start the
        // direction is negated to point away from the line.
        if (Length(first) > 1e-4f)
            AddCap(points[0], first * (-1.0f / Length(first)), normals[0], hw, style.cap, color, vertices, indices);
        const core::Float2 last = points[n - 1] - points[n - 2];
        if (Length(last) > 1e-4f)
            AddCap(points[n - 1], last * (1.0f / Length(last)), normals[s - 1], hw, style.cap, color, vertices,
                   indices);
    }
}

void StrokeTessellator::Tessellate(core::Span<const core::Float2> points, bool closed, StrokeStyle style,
                                   core::Span<const float> dashes, bool antiAlias, core::Color color,
                                   core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices, float fringeWidth,
                                   VgScratch* scratch)
{
    if (points.Size() < 2)
        return;
    core::Array<core::Array<core::Float2>> dashList;
    if (dashes.Size() < 2 || !DashGenerator::GenerateDashes(points, closed, dashes, style.dashOffset, dashList))
    {
        // One entry, a negative entry or too many dashes: the solid stroke.
        TessellateSegment(points, closed, style, antiAlias, color, vertices, indices, fringeWidth, scratch);
        return;
    }
    // The dashes can share one scratch because TessellateSegment empties its arrays on entry. A
    // dash can hold fewer than two points when the pattern starts in ink but no segment is long
    // enough to be walked.
    for (const core::Array<core::Float2>& dash : dashList)
        if (dash.Size() >= 2)
            TessellateSegment({dash.Data(), dash.Size()}, false, style, antiAlias, color, vertices, indices,
                              fringeWidth, scratch);
}

} // namespace foundation::vg
