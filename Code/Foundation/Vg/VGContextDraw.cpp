// The drawing operations of the vector context: paths with colours and fills (tessellated, or
// filled with the stencil when tessellation could be wrong), gradient ramps, the current path,
// and rectangles, rounded rectangles, borders, ellipses, polygons, stars and lines.
#include "Foundation/Vg/VGContext.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Vg/VgMath.h"

#include <algorithm>
#include <cmath>

namespace foundation::vg {

namespace {

float Round(float v) noexcept { return std::round(v); } // half away from zero

// The corners run top-left, top-right, bottom-right, bottom-left, and the close draws the last
// side. FillRect and StrokeRect take this route when the context is not snapping to pixels.
void AddRectangle(const core::Rectangle& r, PathBuilder& b)
{
    b.MoveTo(r.x, r.y);
    b.LineTo(r.x + r.width, r.y);
    b.LineTo(r.x + r.width, r.y + r.height);
    b.LineTo(r.x, r.y + r.height);
    b.Close();
}

// Whether the open or closed segments (a, b) and (c, d) cross or touch away from shared ends.
bool SegmentsCross(core::Float2 a, core::Float2 b, core::Float2 c, core::Float2 d) noexcept
{
    auto orient = [](core::Float2 p, core::Float2 q, core::Float2 r) {
        // The sign of the cross product of q - p and r - p tells on which side of the line p-q the
        // point r lies. With p (0,0), q (1,0) and r (0,1) it is 1; a point on the line gives 0.
        const float v = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        return v > 0 ? 1 : (v < 0 ? -1 : 0);
    };
    const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    // Each segment must have its ends strictly on opposite sides of the other. An end lying on the
    // other line makes a product 0 and the answer false, which is what lets FillNestedContours
    // compare neighbouring edges that share a point.
    return o1 * o2 < 0 && o3 * o4 < 0;
}

// Sums the signed ray crossings of every edge, the modulo closing the loop from the last point to
// the first. Either winding direction counts as inside, and an empty polygon contains nothing.
bool PointInPolygon(core::Float2 p, core::Span<const core::Float2> poly) noexcept
{
    int winding = 0;
    for (uint64_t i = 0; i < poly.Size(); ++i)
        winding += Path::RayCrossing(p, poly[i], poly[(i + 1) % poly.Size()]);
    return winding != 0;
}

// The winding number of p over every contour of a flattened path.
int WindingAt(core::Float2 p, const core::Array<FlattenedSubPath>& subPaths) noexcept
{
    int winding = 0;
    for (const FlattenedSubPath& sub : subPaths)
    {
        const uint64_t n = sub.points.Size();
        // Fewer than three points enclose no area. AppendEdgeFringes skips the same contours, so
        // its edges and this count always describe the same set.
        if (n < 3)
            continue;
        for (uint64_t i = 0; i < n; ++i)
            winding += Path::RayCrossing(p, sub.points[i], sub.points[(i + 1) % n]);
    }
    return winding;
}

bool FilledBy(int winding, FillRule rule) noexcept
{
    // A region wound twice is a gap under EvenOdd and filled under the other rule. The bit test
    // also holds for negative windings, since -1 & 1 is 1.
    return rule == FillRule::EvenOdd ? (winding & 1) != 0 : winding != 0;
}

// Anti-aliasing for fills drawn exactly to their contours (holes bridged into the outline, stencil
// fills): a strip on the outer side of every edge that bounds the filled region, from half coverage
// at the edge to none half a `fringe` beyond it, the outer half of the ramp a convex fill gets. Edges with
// the region on both sides or neither get none. Quadratic in the edges (cubic where many edges
// cross), so outlines past a bound go without.
template <typename MakeVertex>
void AppendEdgeFringes(const core::Array<FlattenedSubPath>& subPaths, FillRule rule, float fringe,
                       MakeVertex&& makeVertex, core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices)
{
    constexpr uint64_t kMaxEdges = 1024;
    uint64_t edges = 0;
    for (const FlattenedSubPath& sub : subPaths)
        edges += sub.points.Size() >= 3 ? sub.points.Size() : 0;
    // The negated comparison turns away a fringe that is not a number as well as the 0 that
    // callers pass when anti-aliasing is off.
    if (edges > kMaxEdges || !(fringe > 0.0f))
        return;
    // The side tests sample a hundredth of the fringe away from the edge, so near that they see
    // the region directly beside it and not one across a thin gap.
    const float probe = fringe * 0.01f;
    // A convex fill's ramp runs from full coverage half a fringe inside its edge to none half a
    // fringe outside; these strips are its outer half, so the two kinds of fill agree at every edge.
    const float halfFringe = fringe * 0.5f;
    core::Array<float> cuts;
    for (const FlattenedSubPath& sub : subPaths)
    {
        const uint64_t n = sub.points.Size();
        if (n < 3)
            continue;
        for (uint64_t i = 0; i < n; ++i)
        {
            const core::Float2 a = sub.points[i];
            const core::Float2 b = sub.points[(i + 1) % n];
            const core::Float2 d = b - a;
            const float length = std::sqrt(d.x * d.x + d.y * d.y);
            // A repeated closing point yields an edge of no length, which has no direction to
            // divide by.
            if (length <= 1e-4f)
                continue;
            // The edge direction turned by a quarter: an edge along (1,0) gets the normal (0,1).
            // Which side is filled is not assumed from the contour's direction but tested for each
            // piece below.
            const core::Float2 normal{-d.y / length, d.x / length};
            // Where other edges cross this one it may bound the region only in part (the points
            // of a star), so each piece between crossings is tested on its own.
            cuts.Clear();
            cuts.PushBack(0.0f);
            cuts.PushBack(1.0f);
            for (const FlattenedSubPath& other : subPaths)
            {
                const uint64_t m = other.points.Size();
                if (m < 3)
                    continue;
                for (uint64_t k = 0; k < m; ++k)
                {
                    const core::Float2 c = other.points[k];
                    const core::Float2 e = other.points[(k + 1) % m] - c;
                    // Solves a + d*t = c + e*u by cross products. With a (0,0), d (10,0), c (4,-5)
                    // and e (0,10) the denominator is 100, t is 0.4 and u is 0.5, so the edge is
                    // cut at 0.4. Parallel edges, the edge itself among them, have a denominator
                    // near zero and are passed over.
                    const float denominator = d.x * e.y - d.y * e.x;
                    if (std::fabs(denominator) < 1e-12f)
                        continue;
                    const core::Float2 ac = c - a;
                    const float t = (ac.x * e.y - ac.y * e.x) / denominator;
                    const float u = (ac.x * d.y - ac.y * d.x) / denominator;
                    // Cuts at the edge's own ends are left out because 0 and 1 are already in the
                    // list. The other edge's ends do count, so a crossing through a vertex is
                    // found, perhaps by both edges meeting there; the length test below drops the
                    // empty piece that makes.
                    if (t > 1e-4f && t < 1.0f - 1e-4f && u >= 0.0f && u <= 1.0f)
                        cuts.PushBack(t);
                }
            }
            // Crossings arrive in contour order. Only after sorting are neighbouring entries the
            // two ends of one piece.
            std::sort(cuts.begin(), cuts.end());
            for (uint64_t c = 0; c + 1 < cuts.Size(); ++c)
            {
                if (cuts[c + 1] - cuts[c] < 1e-4f)
                    continue;
                const core::Float2 p0 = a + d * cuts[c];
                const core::Float2 p1 = a + d * cuts[c + 1];
                const core::Float2 mid{(p0.x + p1.x) * 0.5f, (p0.y + p1.y) * 0.5f};
                // No edge crosses a piece between two cuts, so its midpoint stands for the whole
                // of it. One sample on each side tells whether the region lies on one side only.
                const bool left = FilledBy(WindingAt(mid + normal * probe, subPaths), rule);
                const bool right = FilledBy(WindingAt(mid - normal * probe, subPaths), rule);
                if (left == right)
                    continue;
                // Points to the empty side. If the normal's side is filled the strip goes against
                // the normal, otherwise along it.
                const core::Float2 out = left ? normal * -halfFringe : normal * halfFringe;
                // Taken before the four pushes so that the six indices refer to this strip.
                // Positions stay in the space of the contours; the caller transforms them together
                // with its other vertices.
                const auto base = static_cast<uint32_t>(vertices.Size());
                vertices.PushBack(makeVertex(p0, 0.5f));
                vertices.PushBack(makeVertex(p1, 0.5f));
                vertices.PushBack(makeVertex(p1 + out, 0.0f));
                vertices.PushBack(makeVertex(p0 + out, 0.0f));
                for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
                    indices.PushBack(base + k);
            }
        }
    }
}

// --- rounded rectangles without a path ---

// Outline points of one rounded rectangle: four corners of at most this many pieces each.
constexpr int kMaxCornerSegments = 32;
// Each corner stores its start, the points between its pieces and its end, so at most 33 points,
// and the outline begins with one more: 4 * 33 + 1 = 133. RoundedOutline relies on this bound for
// the buffer it writes into, so the limit on the pieces and this size must change together.
constexpr uint64_t kMaxOutlinePoints = 4 * (kMaxCornerSegments + 1) + 1;

// How far a corner's chords may stray from its arc, in device pixels: the context's tolerance, but
// no finer than a quarter of the anti-aliasing fringe (0.75 pixels), whose ramp takes in what a
// chord cuts off. A UI's small radii then take two or three pieces a corner, as a hand-written
// emitter's do, where a path's curves are flattened at the tolerance itself.
float CornerTolerance(float tolerance) noexcept { return std::max(tolerance, 0.1875f); }

// Pieces of a quarter arc of `radius` device pixels whose chords stray at most `tolerance` from it.
int CornerSegments(float radius, float tolerance) noexcept
{
    // Written as negated comparisons so that a value that is not a number also ends here. An arc
    // no larger than the tolerance is covered by a single chord.
    if (!(radius > tolerance) || !(tolerance > 0.0f))
        return 1;
    // A chord spanning an angle a strays radius * (1 - cos(a / 2)) from its arc; this solves for
    // the angle at which that equals the tolerance. Radius 8 and tolerance 0.25 give about 0.501
    // radians, and a quarter turn of 1.571 then needs 3.13 pieces, rounded up to 4.
    const float step = 2.0f * std::acos(1.0f - tolerance / radius);
    const float pieces = std::ceil(detail::kPi * 0.5f / step);
    // For a huge radius the cosine rounds to 1, the step to 0 and the count to infinity. The test
    // catches that before the conversion to int, which is undefined for such values.
    if (!(pieces < float(kMaxCornerSegments)))
        return kMaxCornerSegments;
    return pieces < 1.0f ? 1 : int(pieces);
}

// The pieces of a corner and the rotation by one piece's angle.
struct CornerSteps
{
    // The -1 marks an unused entry. RoundedOutline asks only for radii above zero, so such an
    // entry never matches.
    float radius = -1.0f;
    float tolerance = -1.0f;
    int pieces = 1;
    float cosine = 1.0f;
    float sine = 0.0f;
};

// A UI draws a handful of radii over and over (a fill and its border differ by half the border):
// the last few are kept, per thread.
const CornerSteps& StepsFor(float radius, float tolerance) noexcept
{
    constexpr int kKept = 4;
    thread_local CornerSteps kept[kKept];
    thread_local int next = 0;
    // The match is exact, on both radius and tolerance, because the pieces depend on both.
    for (const CornerSteps& s : kept)
        if (s.radius == radius && s.tolerance == tolerance)
            return s;
    // On a miss the slots are overwritten in turn. The returned reference points into the slot, so
    // it holds its values only until later misses on the same thread come round to it;
    // RoundedOutline copies what it needs before asking for the next corner.
    CornerSteps& s = kept[next];
    next = (next + 1) % kKept;
    s.radius = radius;
    s.tolerance = tolerance;
    s.pieces = CornerSegments(radius, tolerance);
    // One rotation by this angle, repeated, walks the whole corner, so drawing an arc needs no
    // trigonometry once the entry is filled.
    const float delta = detail::kPi * 0.5f / float(s.pieces);
    s.cosine = std::cos(delta);
    s.sine = std::sin(delta);
    return s;
}

// The outline BuildRoundedRect makes, in device pixels (x0 < x1, y0 < y1, radii already clamped):
// clockwise on screen from the top-left corner's end, each corner's arc from its start, without
// the closing point or repeated points. Returns the count.
uint64_t RoundedOutline(float x0, float y0, float x1, float y1, const float radius[4], float tolerance,
                        core::Float2* out) noexcept
{
    // Corner centres and the unit vectors their arcs start and end at (top-right, bottom-right,
    // bottom-left, top-left), turning by increasing angle.
    const core::Float2 centre[4] = {{x1 - radius[1], y0 + radius[1]},
                                    {x1 - radius[2], y1 - radius[2]},
                                    {x0 + radius[3], y1 - radius[3]},
                                    {x0 + radius[0], y0 + radius[0]}};
    // The caller's radii start at the top-left corner, while the arcs are walked from the
    // top-right, hence the shift by one.
    const float r[4] = {radius[1], radius[2], radius[3], radius[0]};
    const core::Float2 start[4] = {{0.0f, -1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}};
    uint64_t n = 0;
    auto put = [&](core::Float2 p) {
        // Drops a point that falls on the one before it, as when two radii take up a whole side
        // and one arc ends where the next starts. The callers derive edge directions from
        // neighbouring points, and a zero-length edge has none.
        if (n > 0 && std::fabs(out[n - 1].x - p.x) < 1e-4f && std::fabs(out[n - 1].y - p.y) < 1e-4f)
            return;
        out[n++] = p;
    };
    put({x0 + radius[0], y0});
    for (int c = 0; c < 4; ++c)
    {
        const core::Float2 o = centre[c];
        const float rc = r[c];
        // With no radius the centre is the rectangle's corner itself, and that one point is the
        // whole corner.
        if (!(rc > 0.0f))
        {
            put(o);
            continue;
        }
        const CornerSteps& steps = StepsFor(rc, tolerance);
        const int k = steps.pieces;
        const float cd = steps.cosine, sd = steps.sine;
        core::Float2 u = start[c];
        put({o.x + rc * u.x, o.y + rc * u.y});
        for (int j = 1; j < k; ++j)
        {
            // Rotates the unit vector by one piece. With a single quarter turn, cosine 0 and sine
            // 1, the start (0,-1) becomes (1,0), which is the start of the next corner in the
            // table.
            u = {u.x * cd - u.y * sd, u.y * cd + u.x * sd};
            put({o.x + rc * u.x, o.y + rc * u.y});
        }
        // The arc's end comes from the table and not from the repeated rotation, so rounding that
        // builds up along the arc does not tilt the straight side that follows.
        const core::Float2 end = start[(c + 1) % 4];
        put({o.x + rc * end.x, o.y + rc * end.y});
    }
    // The top-left corner comes last and ends where the outline began. Both users wrap from the
    // last point to the first themselves, so the repeated point is taken off.
    if (n > 1 && std::fabs(out[n - 1].x - out[0].x) < 1e-4f && std::fabs(out[n - 1].y - out[0].y) < 1e-4f)
        --n;
    return n;
}

// Stack room for one outline's points (or per-point values) that is not cleared first: every slot
// used is written before it is read.
template <typename T>
union OutlineBuffer
{
    // A union does not construct its member, so the array stays uninitialised and costs nothing
    // beyond its stack space.
    OutlineBuffer() noexcept {}
    T at[kMaxOutlinePoints];
};

// Room for `v` vertices and `i` indices at the end of the batch; pointers to the first new ones.
struct BatchSpace
{
    // Both pointers lead into the batch's own arrays and hold only until those arrays grow again.
    // `base` is the first new vertex's position in the whole batch, which the indices must be
    // offset by.
    VGVertex* vertices;
    uint32_t* indices;
    uint32_t base;
};

// The new elements have no defined content, so a caller has to write exactly the `v` vertices and
// `i` indices it asked for.
BatchSpace Grow(VGBatch& batch, uint64_t v, uint64_t i)
{
    const uint64_t v0 = batch.vertices.Size();
    const uint64_t i0 = batch.indices.Size();
    batch.vertices.ReserveForGrowth(v0 + v);
    batch.indices.ReserveForGrowth(i0 + i);
    batch.vertices.ResizeForOverwrite(v0 + v);
    batch.indices.ResizeForOverwrite(i0 + i);
    return {batch.vertices.Data() + v0, batch.indices.Data() + i0, static_cast<uint32_t>(v0)};
}

// A vector too short to have a direction comes back unscaled, which avoids dividing by zero. The
// length is reported through `length` in either case.
core::Float2 UnitOrZero(core::Float2 d, float& length) noexcept
{
    length = std::sqrt(d.x * d.x + d.y * d.y);
    return length > 1e-4f ? core::Float2{d.x / length, d.y / length} : d;
}

StrokeStyle DefaultStroke(float width) noexcept
{
    StrokeStyle style;
    style.width = width;
    return style;
}

} // namespace

// --- paths ---------------------------------------------------------------------------------------

bool VGContext::IsConvexSimpleLoop(core::Span<const core::Float2> p) noexcept
{
    uint64_t n = p.Size();
    if (n < 2)
        return true;
    // A closing point that repeats the first would add an edge without direction to the corner
    // tests, so it is left out of the count.
    if (p[0].x == p[n - 1].x && p[0].y == p[n - 1].y)
        --n;
    if (n < 3)
        return true;
    int sign = 0;
    float turning = 0.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        const core::Float2 a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
        // The turn at corner b: its sign gives the direction, and a corner that is nearly straight
        // leaves the sign undecided. Two corners turning opposite ways mean a concave outline.
        const float cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (std::fabs(cross) > 0.000001f)
        {
            const int s = cross > 0 ? 1 : -1;
            if (sign == 0)
                sign = s;
            else if (s != sign)
                return false;
        }
        turning += std::atan2(cross, (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y));
    }
    // Corners that all turn the same way are not enough. A five-pointed star drawn in one stroke
    // turns 144 degrees at each point, 720 in all, and crosses itself; a simple convex loop turns
    // through 360 exactly once, in either direction.
    return std::fabs(std::fabs(turning) - detail::kTwoPi) < 0.1f;
}

// The decision rests on the contours alone: a fill goes without the stencil only if at most one
// contour has an area and that one is convex.
bool VGContext::NeedsStencilFill(const core::Array<FlattenedSubPath>& subPaths, FillRule) noexcept
{
    const FlattenedSubPath* only = nullptr;
    uint64_t counted = 0;
    for (const FlattenedSubPath& sub : subPaths)
        if (sub.points.Size() > 2)
        {
            only = &sub;
            ++counted;
        }
    if (counted == 0)
        return false;
    // Two contours may overlap or lie one inside the other, and then what is filled depends on
    // their windings together.
    if (counted >= 2)
        return true;
    return !IsConvexSimpleLoop({only->points.Data(), only->points.Size()});
}

// Counterpart of BindGradientLut, called once the gradient's geometry is in the batch and only
// when that returned something other than PerVertexColor.
void VGContext::ResetAfterGradient()
{
    SetDrawMode(VGDrawMode::Standard);
    SetupForSolidDraw();
}

// Prepares the batch for a fill and returns how its vertices must be coloured. A fill that needs
// no interpolation leaves plain drawing set up; any other is sampled into a 256-texel ramp, which
// becomes the current texture. Call it before appending the fill's vertices, since it can close
// the open command, and pass the result on to GradientTexCoord.
VGGradientTess VGContext::BindGradientLut(const IVGFill& fill)
{
    if (!fill.RequiresInterpolation())
    {
        SetDrawMode(VGDrawMode::Standard);
        SetGradientSpread(VGGradientSpread::Pad);
        SetupForSolidDraw();
        return VGGradientTess::PerVertexColor;
    }
    // The ramp image belongs to this context and may be dropped by a Clear.
    TaintRecording();
    uint8_t ramp[256 * 4];
    // Clamps to 0..1 and rounds to the nearest step: 0.5 becomes 128.
    auto channel = [](float v) -> uint8_t { return v < 0.0f ? 0 : uint8_t(std::min(v, 1.0f) * 255.0f + 0.5f); };
    for (int i = 0; i < 256; ++i)
    {
        // Dividing by 255 puts the first texel at position 0 and the last at exactly 1, so both
        // end colours are in the ramp.
        const core::Color c = fill.SampleRamp(float(i) / 255.0f);
        ramp[i * 4 + 0] = channel(c.r);
        ramp[i * 4 + 1] = channel(c.g);
        ramp[i * 4 + 2] = channel(c.b);
        ramp[i * 4 + 3] = channel(c.a);
    }
    // The ramp is looked up by the hash of its bytes, so fills whose colours come out the same
    // share one image, whichever fill object they came from.
    const uint64_t hash = core::Fnv1a64(ramp, sizeof(ramp));
    const image::ImageData* image = FindGradientRamp(hash);
    if (!image)
        image = AddGradientRamp(
            hash, core::UniquePtr<image::OwnedImageData>(
                      core::DefaultAllocator().New<image::OwnedImageData>(256u, 1u, image::PixelFormat::RGBA8,
                                                                          core::Span<const uint8_t>(ramp, sizeof(ramp)),
                                                                          image::ImageColorSpace::Srgb),
                      &core::DefaultAllocator()));
    const int kind = fill.GradientKind();
    VGGradientTess result = VGGradientTess::LinearLut;
    VGDrawMode mode = VGDrawMode::Standard;
    // Kinds 2 and 3 are cast straight to both enums, so the values of VGGradientTess and
    // VGDrawMode must stay in step with what GradientKind returns. Every other kind, and these two
    // when per-pixel gradients are off, keeps LinearLut with the standard draw mode.
    if (m_perPixelGradients && (kind == 2 || kind == 3))
    {
        result = static_cast<VGGradientTess>(kind);
        mode = static_cast<VGDrawMode>(kind);
    }
    SetDrawMode(mode);
    SetGradientSpread(static_cast<VGGradientSpread>(fill.Spread()));
    // A ramp already listed in this batch is reused, so each image appears once however many fills
    // draw with it.
    int32_t index = -1;
    for (uint64_t i = 0; i < m_batch.textures.Size(); ++i)
        if (m_batch.textures[i] == image)
            index = int32_t(i);
    if (index < 0)
    {
        index = int32_t(m_batch.textures.Size());
        m_batch.textures.PushBack(image);
    }
    // The open command is closed before the index changes, so that geometry appended earlier stays
    // with the texture it was drawn for.
    if (m_textureIndex != index)
    {
        FlushCurrentCommand();
        m_textureIndex = index;
    }
    return result;
}

// Draws in three steps whose order matters: the contours' winding fans, a quad over their bounds
// in the cover phase, then the edge fringes. `color` must already carry the opacity, while colours
// taken from `fill` get it here.
void VGContext::EmitStencilFill(const core::Array<FlattenedSubPath>& subPaths, FillRule rule, core::Color color,
                                const IVGFill* fill, bool antiAlias)
{
    // The box starts inside out, so the first point sets both corners.
    core::Float2 lo{3.4e38f, 3.4e38f};
    core::Float2 hi{-3.4e38f, -3.4e38f};
    uint64_t total = 0;
    for (const FlattenedSubPath& sub : subPaths)
        for (const core::Float2& p : sub.points)
        {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
            ++total;
        }
    // Too few points, or a box without width or height, cover nothing. Leaving here, before the
    // fans, means neither stencil work nor gradient state is left behind.
    if (total < 3 || !(hi.x > lo.x) || !(hi.y > lo.y))
        return;
    EmitWindingFans(subPaths, rule);
    const VGGradientTess t = fill ? BindGradientLut(*fill) : VGGradientTess::PerVertexColor;
    // Read after the fans and after BindGradientLut, both of which come before the quad, so that
    // the cover command begins at the quad's own first index.
    const auto start = static_cast<uint32_t>(m_batch.indices.Size());
    const auto first = static_cast<uint32_t>(m_batch.vertices.Size());
    const core::Rectangle box(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y);
    const core::Float2 corners[4] = {{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}};
    for (const core::Float2& corner : corners)
    {
        VGVertex v{corner, {0.5f, 0.5f}, color, 1.0f};
        if (fill && t != VGGradientTess::PerVertexColor)
        {
            // With a ramp the colour comes from the texture. The vertex is white so that it adds
            // only the opacity applied below.
            v.color = core::Color::White;
            v.uv = FillTessellator::GradientTexCoord(t, *fill, corner, box);
        }
        else if (fill)
            v.color = fill->GetColorAt(corner, box);
        if (fill)
            v.color = ApplyOpacity(v.color);
        m_batch.vertices.PushBack(v);
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        m_batch.indices.PushBack(first + i);
    // Must follow the gradient coordinates, which are worked out from untransformed corners, and
    // come before the fringes are appended, so that each group is transformed once.
    TransformVertices(first);
    AppendCommand(start, VGFillPhase::Cover, rule);
    // The edge fringes are ordinary triangles of the open command, drawn after the cover.
    const uint64_t fringeFirst = m_batch.vertices.Size();
    AppendEdgeFringes(
        subPaths, rule, antiAlias ? GetScaledFringe() : 0.0f,
        [&](core::Float2 p, float coverage) {
            VGVertex v{p, {0.5f, 0.5f}, color, coverage};
            if (fill && t != VGGradientTess::PerVertexColor)
            {
                v.color = core::Color::White;
                v.uv = FillTessellator::GradientTexCoord(t, *fill, p, box);
            }
            else if (fill)
                v.color = fill->GetColorAt(p, box);
            if (fill)
                v.color = ApplyOpacity(v.color);
            return v;
        },
        m_batch.vertices, m_batch.indices);
    TransformVertices(fringeFirst);
    if (t != VGGradientTess::PerVertexColor)
        ResetAfterGradient();
}

// Fills contours that lie inside one another by triangulating each filled one with its direct
// children as holes. All the reasons to return false are checked before anything is appended, so
// the caller can go on to the plain tessellation. Solid or gradient drawing must be set up
// beforehand, and `mode` must be what BindGradientLut returned.
bool VGContext::FillNestedContours(const core::Array<FlattenedSubPath>& subPaths, FillRule rule, core::Color color,
                                   const IVGFill* fill, VGGradientTess mode, const core::Rectangle& bounds,
                                   bool antiAlias)
{
    // The contours a fill triangulates, each without a repeated closing point.
    constexpr uint64_t kMaxEdges = 4096; // the crossing test is quadratic in them
    core::Array<core::Span<const core::Float2>> contours;
    uint64_t edges = 0;
    for (const FlattenedSubPath& sub : subPaths)
    {
        uint64_t n = sub.points.Size();
        if (n < 3)
            continue;
        // The triangulation and the crossing test both wrap round to the first point, so a
        // repeated one would only add an edge of no length.
        if (PathFlattener::PointsEqual(sub.points[n - 1], sub.points[0]))
            --n;
        if (n < 3)
            continue;
        contours.PushBack(core::Span<const core::Float2>(sub.points.Data(), n));
        edges += n;
    }
    // A single contour has no nesting to work out, so a lone concave outline is left to the plain
    // tessellation.
    if (contours.Size() < 2 || edges > kMaxEdges)
        return false;
    // Crossing contours (or a contour crossing itself) keep the plain tessellation.
    for (uint64_t i = 0; i < contours.Size(); ++i)
        for (uint64_t j = i; j < contours.Size(); ++j)
            for (uint64_t a = 0; a < contours[i].Size(); ++a)
                for (uint64_t b = i == j ? a + 1 : 0; b < contours[j].Size(); ++b)
                {
                    // The inner loop starts after `a` within one contour and `j` never falls below
                    // `i`, so each pair of edges is tested once: about 8.4 million pairs at the
                    // limit of 4096 edges.
                    const core::Span<const core::Float2> ci = contours[i], cj = contours[j];
                    if (SegmentsCross(ci[a], ci[(a + 1) % ci.Size()], cj[b], cj[(b + 1) % cj.Size()]))
                        return false;
                }

    // Nesting: who contains whom, and the winding of the region just inside each contour.
    const uint64_t count = contours.Size();
    core::Array<int32_t> parent;
    core::Array<int32_t> depth;
    core::Array<int32_t> winding;
    parent.Resize(count, -1);
    depth.Resize(count, 0);
    winding.Resize(count, 0);
    for (uint64_t j = 0; j < count; ++j)
    {
        // Starts with the contour's own direction, to which each contour around it adds its own. A
        // hole wound against its outline ends at 0 and one wound with it at 2 or -2.
        int32_t w = Triangulator::PolygonArea(contours[j]) > 0 ? 1 : -1;
        for (uint64_t i = 0; i < count; ++i)
        {
            // One point is enough to place a whole contour because crossing contours have been
            // turned away above.
            if (i == j || !PointInPolygon(contours[j][0], contours[i]))
                continue;
            ++depth[j];
            w += Triangulator::PolygonArea(contours[i]) > 0 ? 1 : -1;
        }
        winding[j] = w;
    }
    // The contours around a given one are nested in each other, so the one exactly a level
    // shallower is its direct parent. With three rings of depths 0, 1 and 2, the innermost lies in
    // both others and takes the one of depth 1. Outermost contours keep -1.
    for (uint64_t j = 0; j < count; ++j)
        for (uint64_t i = 0; i < count; ++i)
            if (i != j && depth[i] == depth[j] - 1 && PointInPolygon(contours[j][0], contours[i]))
                parent[j] = int32_t(i);

    // Everything appended from here on, fringes included, gets opacity and transform in a single
    // pass at the end.
    const uint64_t firstVertex = m_batch.vertices.Size();
    for (uint64_t j = 0; j < count; ++j)
    {
        // Each contour answers only for the area between itself and its children. Under EvenOdd
        // the depth decides; under the other rule a child wound the same way as its parent is cut
        // out as a hole here and then filled in its own turn, so the area still ends up covered
        // once.
        const bool filled = rule == FillRule::EvenOdd ? depth[j] % 2 == 0 : winding[j] != 0;
        if (!filled)
            continue;
        // The holes are the contours just inside, wound against the outer one.
        const bool outerPositive = Triangulator::PolygonArea(contours[j]) > 0;
        // Owns the copies of the holes' points. The spans over them are made only after the last
        // hole is added, because growing the outer array could move the ones inside it.
        core::Array<core::Array<core::Float2>> holePoints;
        for (uint64_t k = 0; k < count; ++k)
        {
            if (parent[k] != int32_t(j))
                continue;
            core::Array<core::Float2>& hole = holePoints.EmplaceBack();
            const core::Span<const core::Float2> c = contours[k];
            // A hole that runs the same way round as the outline is copied backwards, so the
            // triangulator gets them in opposite directions whatever the path's author drew.
            const bool same = (Triangulator::PolygonArea(c) > 0) == outerPositive;
            for (uint64_t q = 0; q < c.Size(); ++q)
                hole.PushBack(c[same ? c.Size() - 1 - q : q]);
        }
        core::Array<core::Span<const core::Float2>> holes;
        for (const core::Array<core::Float2>& h : holePoints)
            holes.PushBack(core::Span<const core::Float2>(h.Data(), h.Size()));
        core::Array<core::Float2> points;
        core::Array<uint32_t> local;
        Triangulator::TriangulateWithHoles(contours[j], {holes.Data(), holes.Size()}, rule, local, points);
        // The triangulator numbers its points from zero for each contour, so its indices are
        // shifted by the vertices already in the batch.
        const auto base = static_cast<uint32_t>(m_batch.vertices.Size());
        for (const core::Float2& p : points)
        {
            VGVertex v{p, {0.5f, 0.5f}, color, 1.0f};
            if (fill)
            {
                v.color = mode == VGGradientTess::PerVertexColor ? fill->GetColorAt(p, bounds) : core::Color::White;
                v.uv = FillTessellator::GradientTexCoord(mode, *fill, p, bounds);
            }
            m_batch.vertices.PushBack(v);
        }
        for (uint32_t index : local)
            m_batch.indices.PushBack(base + index);
    }
    AppendEdgeFringes(
        subPaths, rule, antiAlias ? GetScaledFringe() : 0.0f,
        [&](core::Float2 p, float coverage) {
            VGVertex v{p, {0.5f, 0.5f}, color, coverage};
            if (fill)
            {
                v.color = mode == VGGradientTess::PerVertexColor ? fill->GetColorAt(p, bounds) : core::Color::White;
                v.uv = FillTessellator::GradientTexCoord(mode, *fill, p, bounds);
            }
            return v;
        },
        m_batch.vertices, m_batch.indices);
    // A solid colour came in with its opacity applied; only colours written from the fill still
    // need it.
    if (fill)
        ApplyOpacityToVertices(firstVertex);
    // Comes last because the gradient coordinates and the fringe width are both in the path's own
    // units.
    TransformVertices(firstVertex);
    return true;
}

// Convex single contours go straight to the tessellator. Others use the stencil where it is
// enabled, otherwise the nested triangulation, and the plain tessellation if that declines. A path
// that FlattenWithinCaps gives no result for draws nothing.
void VGContext::FillPath(const Path& path, core::Color color, FillRule rule, bool antiAlias)
{
    const core::Array<FlattenedSubPath>* flattened = FlattenWithinCaps(path, true);
    if (!flattened)
        return;
    const core::Array<FlattenedSubPath>& subPaths = *flattened;
    if (NeedsStencilFill(subPaths, rule))
    {
        if (m_stencilFills)
        {
            EmitStencilFill(subPaths, rule, ApplyOpacity(color), nullptr, antiAlias);
            return;
        }
        SetupForSolidDraw();
        if (FillNestedContours(subPaths, rule, ApplyOpacity(color), nullptr, VGGradientTess::PerVertexColor, {},
                               antiAlias))
            return;
    }
    SetupForSolidDraw();
    const uint64_t first = m_batch.vertices.Size();
    FillTessellator::TessellateFlattened(subPaths, rule, ApplyOpacity(color), antiAlias, m_batch.vertices,
                                         m_batch.indices, GetScaledFringe(), &m_scratch);
    TransformVertices(first);
}

void VGContext::FillPath(const Path& path, const IVGFill& fill, FillRule rule, bool antiAlias)
{
    const core::Array<FlattenedSubPath>* flattened = FlattenWithinCaps(path, true);
    if (!flattened)
        return;
    const core::Array<FlattenedSubPath>& subPaths = *flattened;
    const bool stencil = NeedsStencilFill(subPaths, rule);
    // EmitStencilFill binds and resets the gradient itself, so this branch has to leave before the
    // binding below.
    if (stencil && m_stencilFills)
    {
        EmitStencilFill(subPaths, rule, core::Color::White, &fill, antiAlias);
        return;
    }
    const VGGradientTess t = BindGradientLut(fill);
    // When FillNestedContours succeeds it has already applied opacity and transform to its
    // vertices. The block below does the same for the tessellator's output, so only one of the two
    // may run.
    if (!stencil || !FillNestedContours(subPaths, rule, core::Color::White, &fill, t, path.GetBounds(), antiAlias))
    {
        const uint64_t first = m_batch.vertices.Size();
        FillTessellator::TessellateWithFill(path, rule, fill, antiAlias, m_batch.vertices, m_batch.indices,
                                            GetScaledTolerance(), GetScaledFringe(), t);
        ApplyOpacityToVertices(first);
        TransformVertices(first);
    }
    // The gradient's triangles are closed into their command before the state goes back to solid
    // drawing.
    if (t != VGGradientTess::PerVertexColor)
    {
        FlushCurrentCommand();
        ResetAfterGradient();
    }
}

void VGContext::StrokePath(const Path& path, core::Color color, StrokeStyle style, core::Span<const float> dashes,
                           bool antiAlias)
{
    const core::Array<FlattenedSubPath>* flattened = FlattenWithinCaps(path, false);
    if (!flattened)
        return;
    const core::Array<FlattenedSubPath>& subPaths = *flattened;
    SetupForSolidDraw();
    const core::Color c = ApplyOpacity(color);
    const uint64_t first = m_batch.vertices.Size();
    const float fringe = GetScaledFringe();
    // A contour of one point has no segment to stroke. All the others share one starting vertex,
    // so a single transform at the end covers them.
    for (const FlattenedSubPath& sub : subPaths)
        if (sub.points.Size() > 1)
            StrokeTessellator::Tessellate({sub.points.Data(), sub.points.Size()}, sub.closed, style, dashes, antiAlias,
                                          c, m_batch.vertices, m_batch.indices, fringe, &m_scratch);
    TransformVertices(first);
}

// Fills the path built so far and does nothing if it has no commands. The path is not cleared
// here, so a Stroke can follow on the same outline.
void VGContext::Fill(core::Color color, FillRule rule, bool antiAlias)
{
    if (m_path.CommandCount() > 0)
        FillPath(ShapePath(m_path), color, rule, antiAlias);
}

void VGContext::Fill(const IVGFill& fill, FillRule rule, bool antiAlias)
{
    if (m_path.CommandCount() > 0)
        FillPath(ShapePath(m_path), fill, rule, antiAlias);
}

void VGContext::Stroke(core::Color color, StrokeStyle style, core::Span<const float> dashes, bool antiAlias)
{
    if (m_path.CommandCount() > 0)
        StrokePath(ShapePath(m_path), color, style, dashes, antiAlias);
}

void VGContext::Stroke(core::Color color, float width) { Stroke(color, DefaultStroke(width)); }

// --- shapes --------------------------------------------------------------------------------------

void VGContext::EmitDeviceRect(float x0, float y0, float x1, float y1, core::Color color)
{
    // Corners are device pixels and are not transformed again; the caller has to set up solid
    // drawing and apply the opacity. An empty or inverted rectangle draws nothing, which
    // StrokeRect depends on when its side bars have no height left.
    if (x0 >= x1 || y0 >= y1)
        return;
    // Room for the whole quad first, then plain stores: the most common draw of a UI.
    const uint64_t v = m_batch.vertices.Size();
    const uint64_t i = m_batch.indices.Size();
    m_batch.vertices.ReserveForGrowth(v + 4);
    m_batch.indices.ReserveForGrowth(i + 6);
    m_batch.vertices.ResizeForOverwrite(v + 4);
    m_batch.indices.ResizeForOverwrite(i + 6);
    VGVertex* out = m_batch.vertices.Data() + v;
    out[0] = VGVertex{{x0, y0}, {0.5f, 0.5f}, color, 1.0f};
    out[1] = VGVertex{{x1, y0}, {0.5f, 0.5f}, color, 1.0f};
    out[2] = VGVertex{{x1, y1}, {0.5f, 0.5f}, color, 1.0f};
    out[3] = VGVertex{{x0, y1}, {0.5f, 0.5f}, color, 1.0f};
    const auto first = static_cast<uint32_t>(v);
    uint32_t* idx = m_batch.indices.Data() + i;
    detail::WriteQuadIndices(idx, first);
}

void VGContext::FillRect(const core::Rectangle& r, core::Color color)
{
    // Without snapping the rectangle goes through the path code, which gives its edges an
    // anti-aliased ramp.
    if (!Snapping())
    {
        PathBuilder& b = BeginShape();
        AddRectangle(r, b);
        FillPath(ShapePath(b), color, FillRule::EvenOdd, true);
        return;
    }
    // Two opposite corners describe the result only while the transform keeps the sides parallel
    // to the axes, so the snapped branch relies on Snapping() standing for that.
    const core::Float2 p0 = TransformPoint({r.x, r.y});
    const core::Float2 p1 = TransformPoint({r.x + r.width, r.y + r.height});
    SetupForSolidDraw();
    // The minimum and maximum put the corners in order under a mirroring transform. Each edge is
    // rounded on its own and not the width, so rectangles that share an edge still meet: one from
    // 10.4 to 20.6 covers 10 to 21, and its neighbour starts at 21. One from 10.1 to 10.4 rounds
    // to nothing and is not drawn.
    EmitDeviceRect(Round(std::min(p0.x, p1.x)), Round(std::min(p0.y, p1.y)), Round(std::max(p0.x, p1.x)),
                   Round(std::max(p0.y, p1.y)), ApplyOpacity(color));
}

void VGContext::StrokeRect(const core::Rectangle& r, core::Color color, float width)
{
    if (!Snapping())
    {
        PathBuilder& b = BeginShape();
        AddRectangle(r, b);
        StrokePath(ShapePath(b), color, DefaultStroke(width));
        return;
    }
    const core::Float2 p0 = TransformPoint({r.x, r.y});
    const core::Float2 p1 = TransformPoint({r.x + r.width, r.y + r.height});
    const float minX = std::min(p0.x, p1.x), maxX = std::max(p0.x, p1.x);
    const float minY = std::min(p0.y, p1.y), maxY = std::max(p0.y, p1.y);
    // The width is scaled separately for each axis, so under an uneven scale the upright and the
    // level bars may differ in thickness.
    const float wx = std::fabs(m_state.transform.m[0][0]) * width;
    const float wy = std::fabs(m_state.transform.m[1][1]) * width;
    // The thickness is a whole number of pixels and at least one, so a thin line does not vanish.
    const float tx = std::max(Round(wx), 1.0f);
    const float ty = std::max(Round(wy), 1.0f);
    // `l` and `rr` are the left edges of the two upright bars, not the outer bounds. For x from 10
    // to 50 at width 1, 9.5 rounds to 10 and 49.5 to 50, so the bars cover pixels 10 to 11 and 50
    // to 51.
    const float l = Round(minX - wx / 2), rr = Round(maxX - wx / 2);
    const float t = Round(minY - wy / 2), b = Round(maxY - wy / 2);
    const core::Color c = ApplyOpacity(color);
    SetupForSolidDraw();
    // The top and bottom bars take the corners and the side bars run only between them, so a
    // translucent colour is not blended twice there.
    EmitDeviceRect(l, t, rr + tx, t + ty, c);
    EmitDeviceRect(l, b, rr + tx, b + ty, c);
    EmitDeviceRect(l, t + ty, l + tx, b, c);
    EmitDeviceRect(rr, t + ty, rr + tx, b, c);
}

void VGContext::DrawBorderRect(const core::Rectangle& r, core::Color color, float width)
{
    // StrokeRect centres its line on the rectangle, so moving it in by half the width keeps the
    // border within `r`: from 0 to 100 at width 2, the line runs along 1 and 99 and covers 0 to
    // 100.
    StrokeRect({r.x + width / 2, r.y + width / 2, r.width - width, r.height - width}, color, width);
}

void VGContext::FillRoundedRect(const core::Rectangle& r, float radius, core::Color color)
{
    FillRoundedRect(r, CornerRadii(radius), color);
}

bool VGContext::TakeFlattenBudget(uint64_t points) noexcept
{
    // The largest value means no limit and is never counted down.
    if (m_flattenBudget == UINT64_MAX)
        return true;
    // A refusal takes nothing from the budget, so a smaller shape drawn later may still fit.
    if (points > m_flattenBudget)
    {
        ++m_budgetRefusals;
        return false;
    }
    m_flattenBudget -= points;
    return true;
}

namespace {

// The uniform scale s > 0 of a transform that is s times the identity plus a translation; 0 for any
// other transform.
float UniformScale(const core::Float4x4& t) noexcept
{
    const float(&m)[4][4] = t.m;
    const float s = m[0][0];
    // Rotation, skew, mirroring, uneven scale and scales near zero all give 0. So does an element
    // that is not a number, since its comparisons fail.
    return m[0][1] == 0.0f && m[1][0] == 0.0f && m[1][1] == s && s >= 0.0001f && std::isfinite(s) ? s : 0.0f;
}

bool Finite(const core::Rectangle& r) noexcept
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// BuildRoundedRect's clamp: each radius at most half the shorter side; false for a radius that is
// negative or not a number.
bool ClampedRadii(const core::Rectangle& r, CornerRadii radii, float out[4]) noexcept
{
    // Half the shorter side, so two corners along one side can meet but not overlap: in a
    // rectangle of 40 by 20 a radius of 15 becomes 10.
    const float m = std::min(r.width, r.height) * 0.5f;
    const float in[4] = {radii.topLeft, radii.topRight, radii.bottomRight, radii.bottomLeft};
    for (int i = 0; i < 4; ++i)
    {
        // The negated test also catches a radius that is not a number. An infinite one passes and
        // is cut down to the limit.
        if (!(in[i] >= 0.0f))
            return false;
        out[i] = std::min(in[i], m);
    }
    return true;
}

// A rounded rectangle's outline in device pixels under a uniform transform, into `p`; its point
// count, or -1 when the transform, rectangle or radii leave it to the path code. `s` is the scale.
int64_t DeviceRoundedOutline(const core::Float4x4& transform, float tolerance, const core::Rectangle& r,
                             CornerRadii radii, core::Float2* p, float& s) noexcept
{
    s = UniformScale(transform);
    float local[4];
    // Positive width and height are needed because RoundedOutline expects x0 < x1 and y0 < y1. `s`
    // is already written when this returns -1, so callers must look at the count first.
    if (!(s > 0.0f) || !Finite(r) || !(r.width > 0.0f) || !(r.height > 0.0f) || !ClampedRadii(r, radii, local))
        return -1;
    const float tx = transform.m[3][0], ty = transform.m[3][1];
    const float device[4] = {local[0] * s, local[1] * s, local[2] * s, local[3] * s};
    return int64_t(RoundedOutline(r.x * s + tx, r.y * s + ty, (r.x + r.width) * s + tx, (r.y + r.height) * s + ty,
                                  device, CornerTolerance(tolerance), p));
}

} // namespace

// Returns false only when the shape has to go through the path code. True means it is dealt with,
// even if nothing was drawn because the outline was too small or the budget was spent. The outline
// is already in device pixels, so TransformVertices must not run on these vertices.
bool VGContext::EmitRoundedRectFill(const core::Rectangle& r, CornerRadii radii, core::Color color)
{
    OutlineBuffer<core::Float2> points;
    core::Float2* p = points.at;
    float s = 0.0f;
    const int64_t outline = DeviceRoundedOutline(m_state.transform, m_tolerance, r, radii, p, s);
    if (outline < 0)
        return false;
    const auto n = uint64_t(outline);
    if (n < 3 || !TakeFlattenBudget(n))
        return true;
    SetupForSolidDraw();
    const core::Color c = ApplyOpacity(color);
    // The convex fill's fringe (FillTessellator::TessellateWithAA): an inner ring half a fringe in
    // at full coverage, fanned, and an outer ring half a fringe out at none. The outline turns
    // clockwise on screen, so (d.y, -d.x) points out of it.
    const float h = 0.375f; // half of GetScaledFringe() in device pixels
    // Two rings of n points, a fan of n - 2 triangles and n quads of six indices. For 12 points
    // that is 24 vertices and 30 + 72 = 102 indices, exactly what the loops below write.
    const BatchSpace out = Grow(m_batch, 2 * n, 3 * (n - 2) + 6 * n);
    float l0 = 0.0f, l1 = 0.0f;
    // The edge arriving at the first point. Each pass then hands its outgoing edge on to the next,
    // so the direction is worked out once per edge inside the loop.
    core::Float2 d0 = UnitOrZero(p[0] - p[n - 1], l0);
    for (uint64_t i = 0; i < n; ++i)
    {
        const core::Float2 d1 = UnitOrZero(p[i + 1 == n ? 0 : i + 1] - p[i], l1);
        const core::Float2 nA{d0.y, -d0.x}, nB{d1.y, -d1.x};
        core::Float2 m{(nA.x + nB.x) * 0.5f, (nA.y + nB.y) * 0.5f};
        const float length = std::sqrt(m.x * m.x + m.y * m.y);
        if (length > 1e-4f)
        {
            // Lengthens the averaged normal so that both neighbouring edges move by the full
            // distance. At a square corner with normals (0,-1) and (1,0) the cosine is 0.707, the
            // factor 1.414 and the offset (1,-1). The factor stops at 3, and a corner turned back
            // almost on itself is not lengthened.
            m = m * (1.0f / length);
            const float cosine = m.x * nA.x + m.y * nA.y;
            if (cosine > 0.1f)
                m = m * std::min(3.0f, 1.0f / cosine);
        }
        else
            m = nA;
        out.vertices[i] = VGVertex{p[i] - m * h, {0.5f, 0.5f}, c, 1.0f};
        out.vertices[n + i] = VGVertex{p[i] + m * h, {0.5f, 0.5f}, c, 0.0f};
        d0 = d1;
    }
    uint32_t* idx = out.indices;
    const uint32_t inner = out.base, outer = out.base + uint32_t(n);
    // A fan from the first inner point covers the inside because the outline is convex.
    for (uint32_t i = 1; i + 1 < uint32_t(n); ++i)
    {
        *idx++ = inner;
        *idx++ = inner + i;
        *idx++ = inner + i + 1;
    }
    for (uint32_t i = 0; i < uint32_t(n); ++i)
    {
        const uint32_t j = i + 1 == uint32_t(n) ? 0 : i + 1;
        *idx++ = inner + i;
        *idx++ = inner + j;
        *idx++ = outer + j;
        *idx++ = inner + i;
        *idx++ = outer + j;
        *idx++ = outer + i;
    }
    return true;
}

bool VGContext::EmitRoundedRectStroke(const core::Rectangle& r, CornerRadii radii, core::Color color, float width)
{
    // An infinite or undefined width would spoil every vertex position, so it is left to the path
    // code.
    if (!std::isfinite(width))
        return false;
    OutlineBuffer<core::Float2> points;
    core::Float2* p = points.at;
    float s = 0.0f;
    const int64_t outline = DeviceRoundedOutline(m_state.transform, m_tolerance, r, radii, p, s);
    if (outline < 0)
        return false;
    const auto n = uint64_t(outline);
    if (n < 2 || !TakeFlattenBudget(n))
        return true;
    SetupForSolidDraw();
    core::Color c = ApplyOpacity(color);
    // StrokeTessellator's closed anti-aliased band with miter joins, in device pixels: four rings
    // (outer fringe, outer core, inner core, inner fringe) joined by quads.
    StrokeStyle style = DefaultStroke(width * s);
    // The core ends half a fringe short of the true edge, so the ramp is centred on that edge. At
    // 2 pixels the half width is 1, the core reaches 0.625 and the ramp ends at 1.375.
    const float hw = style.width * 0.5f;
    const float fw = 0.75f; // GetScaledFringe() in device pixels
    float core = hw - fw * 0.5f;
    if (core < 0.0f)
    {
        // A line thinner than the fringe has no solid core left, so it keeps the ramp's width and
        // fades instead. At 0.3 pixels the alpha is multiplied by 0.3 / 0.75 = 0.4.
        core = 0.0f;
        c.a *= style.width / fw;
    }
    OutlineBuffer<core::Float2> normalBuffer;
    OutlineBuffer<float> lengthBuffer;
    core::Float2* normals = normalBuffer.at;
    float* lengths = lengthBuffer.at;
    for (uint64_t k = 0; k < n; ++k)
    {
        const core::Float2 v = p[k + 1 == n ? 0 : k + 1] - p[k];
        const float length = std::sqrt(v.x * v.x + v.y * v.y);
        lengths[k] = length;
        // `normals[k]` and `lengths[k]` belong to the edge that leaves point k. The fixed
        // direction for a very short edge avoids a division by zero.
        normals[k] = length > 1e-4f ? core::Float2{-v.y / length, v.x / length} : core::Float2{0.0f, 1.0f};
    }
    // Four rings of n points, and three bands of n quads between them at six indices each.
    const BatchSpace out = Grow(m_batch, 4 * n, 18 * n);
    for (uint64_t i = 0; i < n; ++i)
    {
        const uint64_t kp = i == 0 ? n - 1 : i - 1;
        // StrokeTessellator::ComputeJoinNormal for a miter join, kept in line.
        const core::Float2 a = normals[kp], b = normals[i];
        // If the two normals cancel out, the corner keeps the arriving edge's normal for both the
        // core and the fringe.
        core::Float2 offset = a, unit = a;
        const core::Float2 mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
        const float midLength = std::sqrt(mid.x * mid.x + mid.y * mid.y);
        if (midLength >= 1e-4f)
        {
            const core::Float2 u{mid.x / midLength, mid.y / midLength};
            const float cosine = a.x * u.x + a.y * u.y;
            if (cosine > 1e-4f)
            {
                unit = u;
                float ratio = std::min(600.0f, 1.0f / cosine);
                // Limits the miter where the edges at the corner are short against the line's
                // width, as on a tight arc under a wide line, so that the corner is not pushed far
                // past its neighbours. With a half width of 4 and an edge of 2 the ratio falls to
                // 1.01.
                const float shortest = std::min(lengths[kp], lengths[i]);
                if (shortest > 1e-4f)
                    ratio = std::min(ratio, std::max(1.01f, shortest / hw));
                // Beyond the miter limit the corner moves by a plain unit normal and is no longer
                // lengthened.
                offset = ratio > style.miterLimit ? u : u * ratio;
            }
        }
        // Only the core is mitred. The fringe is added along the unit direction, so the ramp keeps
        // its 0.75 pixels along that direction at every corner.
        out.vertices[i] = VGVertex{p[i] + offset * core + unit * fw, {0.5f, 0.5f}, c, 0.0f};
        out.vertices[n + i] = VGVertex{p[i] + offset * core, {0.5f, 0.5f}, c, 1.0f};
        out.vertices[2 * n + i] = VGVertex{p[i] - offset * core, {0.5f, 0.5f}, c, 1.0f};
        out.vertices[3 * n + i] = VGVertex{p[i] - offset * core - unit * fw, {0.5f, 0.5f}, c, 0.0f};
    }
    uint32_t* idx = out.indices;
    const auto ring = static_cast<uint32_t>(n);
    for (uint32_t k = 1; k <= ring; ++k)
    {
        // The last step joins the final point back to point 0, which closes all three bands.
        const uint32_t pk = k - 1, j = k == ring ? 0 : k;
        for (uint32_t band = 0; band < 3; ++band)
        {
            // Band 0 joins rings 0 and 1, band 1 rings 1 and 2, band 2 rings 2 and 3. The rings
            // lie one after another in the batch, so the next one is always n further on.
            const uint32_t o = out.base + band * ring, in = o + ring;
            *idx++ = o + pk;
            *idx++ = o + j;
            *idx++ = in + j;
            *idx++ = o + pk;
            *idx++ = in + j;
            *idx++ = in + pk;
        }
    }
    return true;
}

void VGContext::FillRoundedRect(const core::Rectangle& r, CornerRadii radii, core::Color color)
{
    // Without any rounding FillRect takes over, so a square-cornered box gets the same pixel
    // snapping as an ordinary rectangle.
    if (radii == CornerRadii(0.0f))
    {
        FillRect(r, color);
        return;
    }
    if (EmitRoundedRectFill(r, radii, color))
        return;
    PathBuilder& b = BeginShape();
    ShapeBuilder::BuildRoundedRect(r, radii, b);
    FillPath(ShapePath(b), color, FillRule::EvenOdd, true);
}

void VGContext::StrokeRoundedRect(const core::Rectangle& r, float radius, core::Color color, float width)
{
    StrokeRoundedRect(r, CornerRadii(radius), color, width);
}

void VGContext::StrokeRoundedRect(const core::Rectangle& r, CornerRadii radii, core::Color color, float width)
{
    PathBuilder& b = BeginShape();
    const core::Float2 p0 = TransformPoint({r.x, r.y});
    const core::Float2 p1 = TransformPoint({r.x + r.width, r.y + r.height});
    // Snapping is limited to transforms that leave the corners in order, as the offsets below
    // assume that p0 is the top-left one.
    if (Snapping() && p1.x > p0.x && p1.y > p0.y)
    {
        const core::Float2 s = DeviceScale();
        const float tx = std::max(Round(width * s.x), 1.0f);
        const float ty = std::max(Round(width * s.y), 1.0f);
        // Rounds the outer edges of the band as StrokeRect does, so borders with square and with
        // round corners land on the same pixels.
        const float l = Round(p0.x - tx / 2), rr = Round(p1.x - tx / 2);
        const float t = Round(p0.y - ty / 2), bt = Round(p1.y - ty / 2);
        const core::Float2 c0{l + tx / 2, t + ty / 2};
        const core::Float2 c1{rr + tx / 2, bt + ty / 2};
        // Moves the rectangle, in its own units, so that the rounded band lies on whole pixels. At
        // scale 1 with x = 10 and width 1 the left edge rounds to 10, the centre line is 10.5 and
        // the shift 0.5.
        const core::Float2 move{(c0.x - p0.x) / s.x, (c0.y - p0.y) / s.y};
        // The far corner's shift less the near one's. In that example a right side at 50 also
        // shifts by 0.5, so the width stays as it is.
        const core::Float2 grow{((c1.x - p1.x) - (c0.x - p0.x)) / s.x, ((c1.y - p1.y) - (c0.y - p0.y)) / s.y};
        const core::Rectangle adjusted{r.x + move.x, r.y + move.y, r.width + grow.x, r.height + grow.y};
        // Dividing by the scale turns the whole-pixel thickness back into the path's units, since
        // both stroke routes scale the width again.
        if (EmitRoundedRectStroke(adjusted, radii, color, tx / s.x))
            return;
        ShapeBuilder::BuildRoundedRect(adjusted, radii, b);
        StrokePath(ShapePath(b), color, DefaultStroke(tx / s.x));
        return;
    }
    if (EmitRoundedRectStroke(r, radii, color, width))
        return;
    ShapeBuilder::BuildRoundedRect(r, radii, b);
    StrokePath(ShapePath(b), color, DefaultStroke(width));
}

void VGContext::DrawBorderRoundedRect(const core::Rectangle& r, float radius, core::Color color, float width)
{
    DrawBorderRoundedRect(r, CornerRadii(radius), color, width);
}

void VGContext::DrawBorderRoundedRect(const core::Rectangle& r, CornerRadii radii, core::Color color, float width)
{
    const float h = width / 2;
    // The radii belong to the outer edge and the stroke runs half a width inside it: an outer
    // radius of 8 with width 2 is stroked along a radius of 7. Stopping at zero matters because
    // ClampedRadii refuses negative radii.
    const CornerRadii inner(std::max(radii.topLeft - h, 0.0f), std::max(radii.topRight - h, 0.0f),
                            std::max(radii.bottomRight - h, 0.0f), std::max(radii.bottomLeft - h, 0.0f));
    StrokeRoundedRect({r.x + h, r.y + h, r.width - width, r.height - width}, inner, color, width);
}

void VGContext::FillCircle(core::Float2 center, float radius, core::Color color)
{
    PathBuilder& b = BeginShape();
    ShapeBuilder::BuildCircle(center, radius, b);
    FillPath(ShapePath(b), color);
}

void VGContext::FillEllipse(core::Float2 center, float rx, float ry, core::Color color)
{
    PathBuilder& b = BeginShape();
    ShapeBuilder::BuildEllipse(center, rx, ry, b);
    FillPath(ShapePath(b), color);
}

void VGContext::FillRegularPolygon(core::Float2 center, float radius, int sides, core::Color color)
{
    PathBuilder& b = BeginShape();
    ShapeBuilder::BuildRegularPolygon(center, radius, sides, b);
    FillPath(ShapePath(b), color);
}

void VGContext::FillStar(core::Float2 center, float outerRadius, float innerRadius, int points, core::Color color)
{
    // A star with concave inner corners fails the convexity test in FillPath. It is then filled
    // with the stencil or, being a single contour that FillNestedContours declines, by the plain
    // tessellation.
    PathBuilder& b = BeginShape();
    ShapeBuilder::BuildStar(center, outerRadius, innerRadius, points, b);
    FillPath(ShapePath(b), color);
}

void VGContext::StrokeCircle(core::Float2 center, float radius, core::Color color, float width)
{
    PathBuilder& b = BeginShape();
    ShapeBuilder::BuildCircle(center, radius, b);
    StrokePath(ShapePath(b), color, DefaultStroke(width));
}

void VGContext::StrokeEllipse(core::Float2 center, float rx, float ry, core::Color color, float width)
{
    PathBuilder& b = BeginShape();
    ShapeBuilder::BuildEllipse(center, rx, ry, b);
    StrokePath(ShapePath(b), color, DefaultStroke(width));
}

void VGContext::DrawLine(core::Float2 from, core::Float2 to, core::Color color, float width)
{
    if (Snapping())
    {
        const core::Float2 a = TransformPoint(from);
        const core::Float2 b = TransformPoint(to);
        // Level and upright lines are drawn as pixel-aligned rectangles and come out sharp;
        // slanted ones fall through to the stroke below.
        if (std::fabs(a.y - b.y) < 0.001f)
        {
            // The thickness of a level line lies along y, so it takes the y scale; the upright
            // case uses the x scale.
            const float w = width * std::fabs(m_state.transform.m[1][1]);
            const float t = std::max(Round(w), 1.0f);
            // Centres the line before rounding: at y = 10 and width 1, 9.5 rounds to 10 and the
            // line fills the row from 10 to 11. If both ends round to the same x, EmitDeviceRect
            // draws nothing.
            const float top = Round(a.y - w / 2);
            SetupForSolidDraw();
            EmitDeviceRect(Round(std::min(a.x, b.x)), top, Round(std::max(a.x, b.x)), top + t, ApplyOpacity(color));
            return;
        }
        if (std::fabs(a.x - b.x) < 0.001f)
        {
            const float w = width * std::fabs(m_state.transform.m[0][0]);
            const float t = std::max(Round(w), 1.0f);
            const float left = Round(a.x - w / 2);
            SetupForSolidDraw();
            EmitDeviceRect(left, Round(std::min(a.y, b.y)), left + t, Round(std::max(a.y, b.y)), ApplyOpacity(color));
            return;
        }
    }
    PathBuilder& b = BeginShape();
    b.MoveTo(from);
    b.LineTo(to);
    StrokePath(ShapePath(b), color, DefaultStroke(width));
}

void VGContext::FillPolygon(core::Span<const core::Float2> points, core::Color color)
{
    if (points.Size() < 3)
        return;
    // The polygon is built in the context's current path, so whatever that held before is
    // replaced.
    m_path.Clear();
    m_path.MoveTo(points[0]);
    for (uint64_t i = 1; i < points.Size(); ++i)
        m_path.LineTo(points[i]);
    m_path.Close();
    FillPath(ShapePath(m_path), color, FillRule::EvenOdd, true);
}

} // namespace foundation::vg
