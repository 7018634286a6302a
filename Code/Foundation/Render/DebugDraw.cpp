/*
 * Breaks debug shapes and text down into plain lists that grow until Clear empties them. Lines are
 * stored as vertex pairs and triangles as vertex triples, each vertex a position with a packed
 * colour, and the overlay flag chooses between two lists of each kind. Wire shapes compute their
 * points on the CPU and append pairs; filled shapes go through DrawTriangle. Text bytes share one
 * buffer, filled by StoreText, and the 2D and 3D commands refer to it by offset and count.
 */
#include "Foundation/Render/DebugDraw.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace foundation::render::debug {

namespace {

// Written as f32 literals so every angle is the same on every build.
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

using core::Float3;

// (r cos a, 0, r sin a): a point of a ring around +Y.
Float3 Ring(float a, float r) noexcept { return {r * std::cos(a), 0.0f, r * std::sin(a)}; }

// Shapes that have no preferred roll pick their side axis from whichever world axis is not almost
// parallel to their own.
Float3 ReferenceFor(Float3 axis) noexcept
{
    // The 0.99 test reads y as the cosine of the angle to +Y, so the axis is taken to have unit
    // length. An axis of (0, 1, 0) gets +X, since its cross product with +Y would be zero and give
    // no side direction.
    return std::fabs(axis.y) < 0.99f ? Float3{0.0f, 1.0f, 0.0f} : Float3{1.0f, 0.0f, 0.0f};
}

// Row vector (p, 1) times m; the divide is skipped at w = 0 so a degenerate matrix still draws.
Float3 TransformPoint(Float3 p, const core::Float4x4& m) noexcept
{
    const float x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
    const float y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
    const float z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2];
    // Column 3 holds the perspective terms. For an affine matrix w is 1 and the divide changes
    // nothing; for an inverse projection it is what brings the point back to its true position.
    const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
    if (w != 0.0f)
        return {x / w, y / w, z / w};
    return {x, y, z};
}

// Bottom loop then top loop, each in the x/z order (x0,z0) (x1,z0) (x1,z1) (x0,z1).
void BoxCorners(Float3 lo, Float3 hi, Float3 (&out)[8]) noexcept
{
    // Corner i + 4 lies straight above corner i, which lets LoopEdges find the upper end of an
    // upright by adding 4.
    const float ys[2] = {lo.y, hi.y};
    for (int level = 0; level < 2; ++level)
    {
        const float y = ys[level];
        out[level * 4 + 0] = {lo.x, y, lo.z};
        out[level * 4 + 1] = {hi.x, y, lo.z};
        out[level * 4 + 2] = {hi.x, y, hi.z};
        out[level * 4 + 3] = {lo.x, y, hi.z};
    }
}

constexpr uint8_t kBoxVerticals[4] = {0, 1, 2, 3};

} // namespace

// Swaps the bytes so that red ends up in the low byte and alpha in the high one. Opaque green is
// 0x00FF00FF from ToRGBA8 and 0xFF00FF00 here, the same layout as the constants in DrawAxis.
uint32_t PackColor(const core::Color& color) noexcept
{
    // The core packing rounds each channel the same way, but puts red in the high byte.
    return __builtin_bswap32(color.ToRGBA8());
}

// Offsets and counts in the text commands are 32-bit, so the shared buffer stops at 4294967295
// bytes. With 4294967290 stored, a request for 10 gets 5, and a full buffer gives 0. The early
// return also keeps the subtraction from wrapping.
uint64_t TextBytesThatFit(uint64_t stored, uint64_t requested) noexcept
{
    constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
    if (stored >= kLimit)
        return 0;
    const uint64_t room = kLimit - stored;
    return requested < room ? requested : room;
}

bool DebugDraw::HasAnyDraws() const noexcept
{
    // m_textChars is not tested, because bytes without a command, as AppendChars leaves them, draw
    // nothing.
    return !m_lineVertices.IsEmpty() || !m_overlayLineVertices.IsEmpty() || !m_triVertices.IsEmpty() ||
           !m_overlayTriVertices.IsEmpty() || !m_commands2D.IsEmpty() || !m_textCommands3D.IsEmpty();
}

// The character buffer must be emptied together with both text-carrying command lists: a command
// left behind would have its offset point at whatever text is stored next.
void DebugDraw::Clear() noexcept
{
    m_lineVertices.Clear();
    m_overlayLineVertices.Clear();
    m_triVertices.Clear();
    m_overlayTriVertices.Clear();
    m_commands2D.Clear();
    m_textCommands3D.Clear();
    m_textChars.Clear();
}

void DebugDraw::AppendChars(core::StringView text)
{
    // StoreText needs somewhere to put the offset; it is dropped, as no command will refer to
    // these bytes.
    uint32_t first = 0;
    (void)StoreText(text, first);
}

// Vertices go in as pairs. A single extra vertex in a line list would shift the pairing of every
// line after it.
void DebugDraw::Segment(core::Array<DebugVertex>& list, Float3 a, Float3 b, uint32_t color)
{
    list.PushBack(DebugVertex{a, color});
    list.PushBack(DebugVertex{b, color});
}

void DebugDraw::DrawLine(Float3 from, Float3 to, const core::Color& color, bool overlay)
{
    Segment(Lines(overlay), from, to, PackColor(color));
}

void DebugDraw::DrawLineOverlay(Float3 from, Float3 to, const core::Color& color)
{
    DrawLine(from, to, color, true);
}

void DebugDraw::DrawRay(Float3 origin, Float3 direction, const core::Color& color, bool overlay)
{
    DrawLine(origin, origin + direction, color, overlay);
}

void DebugDraw::DrawTriangle(Float3 a, Float3 b, Float3 c, const core::Color& color, bool overlay)
{
    const uint32_t packed = PackColor(color);
    core::Array<DebugVertex>& list = Tris(overlay);
    // The caller's vertex order is kept, and with it the winding.
    list.PushBack(DebugVertex{a, packed});
    list.PushBack(DebugVertex{b, packed});
    list.PushBack(DebugVertex{c, packed});
}

// Splits along the a-c diagonal, so the corners must follow the outline in order. Both triangles
// then keep the same winding.
void DebugDraw::DrawQuad(Float3 a, Float3 b, Float3 c, Float3 d, const core::Color& color, bool overlay)
{
    DrawTriangle(a, b, c, color, overlay);
    DrawTriangle(a, c, d, color, overlay);
}

// Every face lists its corners so that (b - a) x (c - a) points out of the box, provided min is
// below max on each axis. For the bottom of a unit box that is (1, 0, 0) x (1, 0, 1) = (0, -1, 0).
// Changing the order within one face can turn it inward. The six quads come to 36 vertices.
void DebugDraw::DrawFilledBox(Float3 min, Float3 max, const core::Color& color, bool overlay)
{
    const float x0 = min.x, y0 = min.y, z0 = min.z;
    const float x1 = max.x, y1 = max.y, z1 = max.z;
    DrawQuad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, color, overlay); // bottom
    DrawQuad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, color, overlay); // top
    DrawQuad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, color, overlay); // back
    DrawQuad({x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}, color, overlay); // front
    DrawQuad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, color, overlay); // left
    DrawQuad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, color, overlay); // right
}

void DebugDraw::DrawFilledBoxCenter(Float3 center, Float3 halfExtents, const core::Color& color, bool overlay)
{
    DrawFilledBox(center - halfExtents, center + halfExtents, color, overlay);
}

// Expects corners 0 to 3 and 4 to 7 to be two loops with matching corners 4 apart. It emits eight
// loop edges and then four connecting ones, 24 vertices in total. The verticals must name 0 to 3
// once each; their order affects only the order of the lines.
void DebugDraw::LoopEdges(const Float3 (&corners)[8], const uint8_t (&verticals)[4], uint32_t color, bool overlay)
{
    core::Array<DebugVertex>& list = Lines(overlay);
    // The remainder closes each loop: after corner 3 comes corner 0 again.
    for (int loop = 0; loop < 2; ++loop)
        for (int i = 0; i < 4; ++i)
            Segment(list, corners[loop * 4 + i], corners[loop * 4 + (i + 1) % 4], color);
    for (uint8_t i : verticals)
        Segment(list, corners[i], corners[i + 4], color);
}

void DebugDraw::DrawWireBox(Float3 min, Float3 max, const core::Color& color, bool overlay)
{
    Float3 corners[8];
    BoxCorners(min, max, corners);
    LoopEdges(corners, kBoxVerticals, PackColor(color), overlay);
}

void DebugDraw::DrawWireBoxCenter(Float3 center, Float3 halfExtents, const core::Color& color, bool overlay)
{
    DrawWireBox(center - halfExtents, center + halfExtents, color, overlay);
}

void DebugDraw::DrawTransformedBox(Float3 min, Float3 max, const core::Float4x4& transform, const core::Color& color,
                                   bool overlay)
{
    Float3 corners[8];
    BoxCorners(min, max, corners);
    // The corners are moved before the edges are formed, so a rotated box stays rotated instead of
    // growing into a larger axis-aligned one.
    for (Float3& corner : corners)
        corner = TransformPoint(corner, transform);
    LoopEdges(corners, kBoxVerticals, PackColor(color), overlay);
}

// Takes the corners of the clip volume, x and y from -1 to 1 and z from 0 to 1, back through the
// matrix. The caller must pass the inverse, for a projection with that depth range.
void DebugDraw::DrawFrustum(const core::Float4x4& inverseViewProjection, const core::Color& color, bool overlay)
{
    // Per depth: (-1,-1) (+1,-1) (+1,+1) (-1,+1); the connecting edges go in the order
    // (-1,-1) (+1,-1) (-1,+1) (+1,+1).
    constexpr uint8_t kFrustumVerticals[4] = {0, 1, 3, 2};
    Float3 corners[8];
    for (int level = 0; level < 2; ++level)
    {
        const float z = static_cast<float>(level);
        corners[level * 4 + 0] = TransformPoint({-1.0f, -1.0f, z}, inverseViewProjection);
        corners[level * 4 + 1] = TransformPoint({1.0f, -1.0f, z}, inverseViewProjection);
        corners[level * 4 + 2] = TransformPoint({1.0f, 1.0f, z}, inverseViewProjection);
        corners[level * 4 + 3] = TransformPoint({-1.0f, 1.0f, z}, inverseViewProjection);
    }
    LoopEdges(corners, kFrustumVerticals, PackColor(color), overlay);
}

void DebugDraw::DrawCircle(Float3 center, Float3 axisU, Float3 axisV, float radius, const core::Color& color,
                           int32_t segments, bool overlay)
{
    // Normalising leaves the size to radius alone. The axes are not made perpendicular to each
    // other, so a skewed pair draws an ellipse.
    const Float3 u = core::Normalized(axisU);
    const Float3 v = core::Normalized(axisV);
    if (segments <= 0)
        return;
    const uint32_t packed = PackColor(color);
    core::Array<DebugVertex>& list = Lines(overlay);
    Float3 prev = center + u * radius;
    for (int32_t i = 1; i <= segments; ++i)
    {
        // The last step, i = segments, is a full turn and closes the ring at the starting point.
        // Four segments stop at a quarter, a half, three quarters and a whole turn, which makes
        // four lines.
        const float a = (static_cast<float>(i) / static_cast<float>(segments) * kPi) * 2.0f;
        const Float3 p = center + u * (std::cos(a) * radius) + v * (std::sin(a) * radius);
        Segment(list, prev, p, packed);
        prev = p;
    }
}

void DebugDraw::DrawCircleOverlay(Float3 center, Float3 axisU, Float3 axisV, float radius, const core::Color& color,
                                  int32_t segments)
{
    DrawCircle(center, axisU, axisV, radius, color, segments, true);
}

void DebugDraw::DrawCircleNormal(Float3 center, float radius, Float3 normal, const core::Color& color,
                                 int32_t segments, bool overlay)
{
    // u and v span the plane across the normal. For normal (0, 0, 1) the reference is +Y, giving u
    // = (1, 0, 0) and v = (0, 1, 0).
    const Float3 u = core::Normalized(core::Cross(ReferenceFor(normal), normal));
    const Float3 v = core::Cross(normal, u);
    DrawCircle(center, u, v, radius, color, segments, overlay);
}

// Draws one ring in each of the XY, YZ and XZ planes, so 16 segments cost 48 lines.
void DebugDraw::DrawWireSphere(Float3 center, float radius, const core::Color& color, int32_t segments, bool overlay)
{
    DrawCircle(center, Float3::UnitX, Float3::UnitY, radius, color, segments, overlay);
    DrawCircle(center, Float3::UnitY, Float3::UnitZ, radius, color, segments, overlay);
    DrawCircle(center, Float3::UnitX, Float3::UnitZ, radius, color, segments, overlay);
}

void DebugDraw::DrawWireSphere(const core::BoundingSphere& sphere, const core::Color& color, int32_t segments,
                               bool overlay)
{
    DrawWireSphere(sphere.center, sphere.radius, color, segments, overlay);
}

void DebugDraw::DrawWireSphereOverlay(Float3 center, float radius, const core::Color& color, int32_t segments)
{
    DrawWireSphere(center, radius, color, segments, true);
}

namespace {

// One vertical line per segment and the rings at both ends; no cap spokes.
void RingedBody(core::Array<DebugVertex>& list, Float3 top, Float3 bottom, float radius, int32_t segments,
                uint32_t color)
{
    // Both callers return early when segments is below 1, so the divisor is at least 1.
    const float step = kTwoPi / static_cast<float>(segments);
    for (int32_t i = 0; i < segments; ++i)
    {
        const float a0 = static_cast<float>(i) * step;
        const float a1 = static_cast<float>(i + 1) * step;
        const Float3 p0 = Ring(a0, radius);
        const Float3 p1 = Ring(a1, radius);
        // Each step adds three lines: an upright, a top chord and a bottom chord. Twelve segments
        // give 36 lines.
        list.PushBack(DebugVertex{top + p0, color});
        list.PushBack(DebugVertex{bottom + p0, color});
        list.PushBack(DebugVertex{top + p0, color});
        list.PushBack(DebugVertex{top + p1, color});
        list.PushBack(DebugVertex{bottom + p0, color});
        list.PushBack(DebugVertex{bottom + p1, color});
    }
}

} // namespace

void DebugDraw::DrawCylinder(Float3 center, float radius, float height, const core::Color& color, int32_t segments,
                             bool overlay)
{
    if (segments <= 0)
        return;
    // The height is the whole length, split evenly about center along Y.
    const float h = height * 0.5f;
    RingedBody(Lines(overlay), center + Float3{0.0f, h, 0.0f}, center - Float3{0.0f, h, 0.0f}, radius, segments,
               PackColor(color));
}

void DebugDraw::DrawCapsule(Float3 center, float radius, float height, const core::Color& color, int32_t segments,
                            bool overlay)
{
    if (segments <= 0)
        return;
    const uint32_t packed = PackColor(color);
    core::Array<DebugVertex>& list = Lines(overlay);
    // The height includes both caps. Height 4 with radius 1 puts the cap centres 1 above and below
    // center and the poles 2 away. It should be at least twice the radius, or h turns negative.
    const float h = height * 0.5f - radius;
    const Float3 top = center + Float3{0.0f, h, 0.0f};
    const Float3 bottom = center - Float3{0.0f, h, 0.0f};
    RingedBody(list, top, bottom, radius, segments, packed);
    // One segment would make n zero and the step below a division by zero. The body has already
    // been drawn by now.
    if (segments == 1)
        return;
    // Each arc runs from its cap's pole through the +X or +Z side to the opposite point.
    const int32_t n = segments / 2;
    // n is rounded down, so 5 segments give 2 steps of a quarter turn per arc.
    const float s = kPi / static_cast<float>(n);
    for (int32_t j = 0; j < n; ++j)
    {
        const float b0 = static_cast<float>(j) * s;
        const float b1 = static_cast<float>(j + 1) * s;
        const float s0 = radius * std::sin(b0), c0 = radius * std::cos(b0);
        const float s1 = radius * std::sin(b1), c1 = radius * std::cos(b1);
        // Sine gives the sideways offset and cosine the height; the bottom cap uses the same
        // values with the height negated.
        Segment(list, top + Float3{s0, c0, 0.0f}, top + Float3{s1, c1, 0.0f}, packed);
        Segment(list, top + Float3{0.0f, c0, s0}, top + Float3{0.0f, c1, s1}, packed);
        Segment(list, bottom + Float3{s0, -c0, 0.0f}, bottom + Float3{s1, -c1, 0.0f}, packed);
        Segment(list, bottom + Float3{0.0f, -c0, s0}, bottom + Float3{0.0f, -c1, s1}, packed);
    }
}

void DebugDraw::DrawCone(Float3 apex, Float3 direction, float length, float angle, const core::Color& color,
                         int32_t segments, bool overlay)
{
    const Float3 d = core::Normalized(direction);
    const Float3 base = apex + d * length;
    // The angle is measured from the axis to the side, not across the whole opening. The radius is
    // tan(angle) * length: a 45 degree angle, in radians, with length 2 gives 2. It has to stay
    // below a quarter turn.
    const float r = std::sin(angle) / std::cos(angle) * length;
    const Float3 u = core::Normalized(core::Cross(ReferenceFor(d), d));
    // d and u are perpendicular unit vectors, so v has unit length without normalising.
    const Float3 v = core::Cross(d, u);
    if (segments < 1)
        return;
    const uint32_t packed = PackColor(color);
    core::Array<DebugVertex>& list = Lines(overlay);
    const float step = kTwoPi / static_cast<float>(segments);
    for (int32_t i = 0; i < segments; ++i)
    {
        const float a0 = static_cast<float>(i) * step;
        const float a1 = static_cast<float>(i + 1) * step;
        const Float3 p0 = base + (u * std::cos(a0) + v * std::sin(a0)) * r;
        const Float3 p1 = base + (u * std::cos(a1) + v * std::sin(a1)) * r;
        // Each step adds a base chord and a line from the apex, so 12 segments give 24 lines.
        Segment(list, p0, p1, packed);
        Segment(list, apex, p0, packed);
    }
}

void DebugDraw::DrawAxis(const core::Float4x4& transform, float length, bool overlay)
{
    // In the row-vector layout row 3 is the translation and rows 0 to 2 are the axes.
    const Float3 origin{transform.m[3][0], transform.m[3][1], transform.m[3][2]};
    // These are already in PackColor's byte order and go into the vertices as they are.
    constexpr uint32_t kColors[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}; // red, green, blue as stored
    core::Array<DebugVertex>& list = Lines(overlay);
    for (int row = 0; row < 3; ++row)
    {
        // The rows are not normalised, so scale shows: a row of length 3 with length 2 draws an
        // axis 6 units long.
        const Float3 axis{transform.m[row][0], transform.m[row][1], transform.m[row][2]};
        Segment(list, origin, origin + axis * length, kColors[row]);
    }
}

void DebugDraw::DrawCross(Float3 center, float size, const core::Color& color, bool overlay)
{
    // The size is the full span of each line, not the reach from the centre.
    const float half = size * 0.5f;
    const uint32_t packed = PackColor(color);
    core::Array<DebugVertex>& list = Lines(overlay);
    Segment(list, center - Float3{half, 0.0f, 0.0f}, center + Float3{half, 0.0f, 0.0f}, packed);
    Segment(list, center - Float3{0.0f, half, 0.0f}, center + Float3{0.0f, half, 0.0f}, packed);
    Segment(list, center - Float3{0.0f, 0.0f, half}, center + Float3{0.0f, 0.0f, half}, packed);
}

void DebugDraw::DrawArrow(Float3 start, Float3 end, const core::Color& color, float headSize, bool overlay)
{
    const uint32_t packed = PackColor(color);
    core::Array<DebugVertex>& list = Lines(overlay);
    Segment(list, start, end, packed);
    const Float3 d = core::Normalized(end - start);
    const Float3 right = core::Normalized(core::Cross(d, ReferenceFor(d)));
    const Float3 up = core::Cross(d, right);
    // The head is four lines from the tip to points headSize back along the shaft and half of that
    // to the side: 1 back and 0.5 out for a headSize of 1. It is not shortened for a short shaft.
    const Float3 base = end - d * headSize;
    const float h = headSize * 0.5f;
    Segment(list, end, base + right * h, packed);
    Segment(list, end, base - right * h, packed);
    Segment(list, end, base + up * h, packed);
    Segment(list, end, base - up * h, packed);
}

void DebugDraw::DrawGrid(Float3 center, float size, int32_t divisions, const core::Color& color, bool overlay)
{
    if (divisions < 0)
        return;
    // size / 0 would put NaN into both lines of the only iteration; one division draws the
    // outline and the centre lines instead.
    if (divisions == 0)
        divisions = 1;
    const float step = size / static_cast<float>(divisions);
    const float half = size * 0.5f;
    const uint32_t packed = PackColor(color);
    core::Array<DebugVertex>& list = Lines(overlay);
    // Both ends are included, so there are divisions + 1 lines each way. Size 10 with 4 divisions
    // steps by 2.5 through offsets -5, -2.5, 0, 2.5 and 5, ten lines in all. One division gives
    // only -half and +half, the four sides.
    for (int32_t i = 0; i <= divisions; ++i)
    {
        const float o = static_cast<float>(i) * step - half;
        Segment(list, {center.x - half, center.y, center.z + o}, {center.x + half, center.y, center.z + o}, packed);
        Segment(list, {center.x + o, center.y, center.z - half}, {center.x + o, center.y, center.z + half}, packed);
    }
}

// Returns how many bytes were kept, which is fewer than the text has when the buffer nears its
// limit. Callers must use this count and not text.Size().
uint32_t DebugDraw::StoreText(core::StringView text, uint32_t& firstChar)
{
    const uint64_t stored = m_textChars.Size();
    const uint64_t count = TextBytesThatFit(stored, text.Size());
    // A non-zero count means stored is below the 32-bit limit, so the cast loses nothing.
    firstChar = static_cast<uint32_t>(count == 0 ? 0 : stored);
    if (count == 0)
        return 0;
    m_textChars.ReserveForGrowth(stored + count);
    m_textChars.ResizeForOverwrite(stored + count);
    // stored was read before the resize, so it is still the offset of the first new byte.
    std::memcpy(m_textChars.Data() + stored, text.Data(), count);
    return static_cast<uint32_t>(count);
}

void DebugDraw::DrawText3D(Float3 position, core::StringView text, const core::Color& color)
{
    uint32_t first = 0;
    const uint32_t count = StoreText(text, first);
    if (count == 0)
        return;
    // The command keeps an offset, not a pointer, because the buffer may move as later texts make
    // it grow.
    m_textCommands3D.PushBack(Debug3DTextCommand{position, color, first, count});
}

void DebugDraw::DrawScreenText(float x, float y, core::StringView text, const core::Color& color, float scale)
{
    uint32_t first = 0;
    const uint32_t count = StoreText(text, first);
    // Empty text or a full buffer adds no command.
    if (count == 0)
        return;
    // The two zeros are the width and height, which only rectangles fill in.
    m_commands2D.PushBack(Debug2DCommand{Debug2DKind::Text, x, y, 0.0f, 0.0f, color, first, count, scale});
}

void DebugDraw::DrawScreenTextRight(float x, float y, core::StringView text, const core::Color& color, float scale)
{
    // Maps any x from 0 up to a negative value, so it stays distinct from a plain left position
    // even at 0: 0 becomes -1 and 10 becomes -11.
    DrawScreenText(-(x + 1.0f), y, text, color, scale);
}

void DebugDraw::DrawScreenRect(float x, float y, float width, float height, const core::Color& color)
{
    // The offset and count are 0 because a rectangle has no text. Rectangles and screen texts
    // share one list, which keeps the order of the calls.
    m_commands2D.PushBack(Debug2DCommand{Debug2DKind::Rect, x, y, width, height, color, 0, 0, 1.0f});
}

} // namespace foundation::render::debug
