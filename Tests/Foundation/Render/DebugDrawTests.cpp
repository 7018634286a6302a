/*
 * CPU-only tests of the debug draw recorder: they call its draw methods and read back the lists
 * those calls append to. Lines and triangles land in depth-tested or overlay vertex lists, while
 * text and rectangles become commands, with text bytes in one shared store. Most checks compare a
 * whole list in order, so the sequence in which a shape emits its vertices is part of what is
 * pinned here, not just the set of points. Lists accumulate until Clear, so most cases use a fresh
 * recorder, and a reused one must account for what earlier calls left behind.
 */
#include "Foundation/Render/DebugDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using foundation::core::Array;
using foundation::core::Color;
using foundation::core::Float3;
using foundation::core::Float4x4;
using foundation::core::StringView;
using foundation::render::debug::DebugDraw;
using foundation::render::debug::DebugVertex;
using foundation::render::debug::PackColor;

using Points = std::vector<Float3>;

const Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// Every vertex position within 1e-6 of the expected list, in order.
void ExpectPoints(const Array<DebugVertex>& actual, const Points& expected, const char* what)
{
    // A fatal assertion in a helper returns from the helper only, so the calling test carries on.
    // It has to come before the loop, which indexes the actual list by the expected size.
    ASSERT_EQ(actual.Size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR(actual[i].position.x, expected[i].x, 1e-6f) << what << " vertex " << i;
        EXPECT_NEAR(actual[i].position.y, expected[i].y, 1e-6f) << what << " vertex " << i;
        EXPECT_NEAR(actual[i].position.z, expected[i].z, 1e-6f) << what << " vertex " << i;
    }
}

// An empty list passes, so a caller that needs vertices to exist must check that separately.
bool AllFinite(const Array<DebugVertex>& vertices)
{
    for (const DebugVertex& v : vertices)
        if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y) || !std::isfinite(v.position.z))
            return false;
    return true;
}

// Drops the colours, so comparing two recorders through this covers geometry and order only.
Points PositionsOf(const Array<DebugVertex>& vertices)
{
    Points p;
    for (const DebugVertex& v : vertices)
        p.push_back(v.position);
    return p;
}

StringView View(const std::u8string& text) { return StringView(text.data(), text.size()); }

TEST(DebugDrawTest, ColourPacksRedIntoTheLowByteAndClampsEachChannel)
{
    DebugDraw draw;
    draw.DrawLine({0, 0, 0}, {1, 2, 3}, Color{1.0f, 0.5f, 0.25f, 1.0f}, true);
    ASSERT_EQ(draw.OverlayLineVertices().Size(), 2u);
    EXPECT_TRUE(draw.LineVertices().IsEmpty());
    // Layout is alpha, blue, green, red from the high byte down. Channels round to nearest: 0.5 *
    // 255 = 127.5 becomes 0x80 and 0.25 * 255 = 63.75 becomes 0x40, where truncation would give
    // 0x7F and 0x3F.
    EXPECT_EQ(draw.OverlayLineVertices()[0].color, 0xFF4080FFu);
    EXPECT_EQ(draw.OverlayLineVertices()[1].color, 0xFF4080FFu);

    struct Case
    {
        Color color;
        uint32_t packed;
    };
    // Between them the rows push every channel below 0, and red and green above 1. The last row
    // pins NaN to 0; a clamp built on plain comparisons can let NaN through, and converting that
    // to an integer is undefined.
    const Case cases[] = {
        {{-0.3f, 7.0f, 0.0f, 1.0f}, 0xFF00FF00u},
        {{7.0f, -0.3f, -0.3f, -0.3f}, 0x000000FFu},
        {{NAN, 1.0f, 0.5f, 0.0f}, 0x0080FF00u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackColor(c.color), c.packed);
    // Three floats followed directly by the packed colour. Padding the position to 16 bytes, or
    // reordering the fields, stops the build here.
    static_assert(sizeof(DebugVertex) == 16 && offsetof(DebugVertex, color) == 12);
}

TEST(DebugDrawTest, LinesRaysAndTrianglesGoToTheListTheFlagSelects)
{
    // Each of the four lists receives exactly one primitive, so a call routed to the wrong list
    // breaks the size check of two of them. The ray's end is origin plus direction, unnormalised:
    // (1,1,1) + (0,2,0) = (1,3,1). The quad splits along its 0-2 diagonal.
    DebugDraw draw;
    draw.DrawLineOverlay({0, 0, 0}, {1, 0, 0}, kWhite);
    draw.DrawRay({1, 1, 1}, {0, 2, 0}, kWhite);
    draw.DrawQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, kWhite, true);
    draw.DrawTriangle({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, kWhite);
    ExpectPoints(draw.OverlayLineVertices(), {{0, 0, 0}, {1, 0, 0}}, "overlay line");
    ExpectPoints(draw.LineVertices(), {{1, 1, 1}, {1, 3, 1}}, "ray");
    ExpectPoints(draw.OverlayTriVertices(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                 "quad");
    ExpectPoints(draw.TriVertices(), {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, "triangle");
}

TEST(DebugDrawTest, BoxesAppendTheirFacesAndEdgesInOrder)
{
    DebugDraw draw;
    // The expected 24 vertices are the ring at y 0, the ring at y 2, then the four uprights.
    draw.DrawWireBox({0, 0, 0}, {1, 2, 3}, kWhite);
    ExpectPoints(draw.LineVertices(),
                 {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 3}, {1, 0, 3}, {0, 0, 3}, {0, 0, 3}, {0, 0, 0},
                  {0, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 3}, {1, 2, 3}, {0, 2, 3}, {0, 2, 3}, {0, 2, 0},
                  {0, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 2, 0}, {1, 0, 3}, {1, 2, 3}, {0, 0, 3}, {0, 2, 3}},
                 "wire box");

    DebugDraw centred;
    // The second argument is the half extent, not the size: 0.5 ± 0.5, 1 ± 1 and 1.5 ± 1.5 give
    // back the box from (0,0,0) to (1,2,3).
    centred.DrawWireBoxCenter({0.5f, 1, 1.5f}, {0.5f, 1, 1.5f}, kWhite);
    ExpectPoints(centred.LineVertices(), PositionsOf(draw.LineVertices()), "centred wire box");

    DebugDraw filled;
    filled.DrawFilledBoxCenter({0, 0, 0}, {1, 1, 1}, kWhite);
    ASSERT_EQ(filled.TriVertices().Size(), 36u);
    // First quad is the bottom (y0), the second the top (y1) wound the other way.
    ExpectPoints(filled.TriVertices(),
                 [&] {
                     Points p;
                     // After bottom and top come the -Z, +Z, -X and +X faces. Every face is wound
                     // so that the right-handed cross product of its first two edges points out of
                     // the box; swapping two corners in a row would flip that face.
                     const Float3 quads[6][4] = {
                         {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
                         {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
                         {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
                         {{1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}},
                         {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
                         {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},
                     };
                     // Each quad becomes triangles 0-1-2 and 0-2-3, which share a diagonal and
                     // keep the same winding.
                     for (const auto& q : quads)
                         for (int i : {0, 1, 2, 0, 2, 3})
                             p.push_back(q[i]);
                     return p;
                 }(),
                 "filled box");
}

TEST(DebugDrawTest, TransformedBoxDividesByWOnlyWhenItIsNotZero)
{
    DebugDraw expectedHalf;
    expectedHalf.DrawWireBox({0, 0, 0}, {1, 2, 3}, kWhite);
    DebugDraw expectedWhole;
    expectedWhole.DrawWireBox({0, 0, 0}, {2, 4, 6}, kWhite);

    Float4x4 halving = Float4x4::Identity();
    // With only this element changed, every corner gets w = 2, so the far corner (2,4,6) lands on
    // (1,2,3).
    halving.m[3][3] = 2.0f;
    DebugDraw half;
    half.DrawTransformedBox({0, 0, 0}, {2, 4, 6}, halving, kWhite);
    ExpectPoints(half.LineVertices(), PositionsOf(expectedHalf.LineVertices()), "w 2");

    Float4x4 flat = Float4x4::Identity();
    // Now w is 0 at every corner. The division is skipped and the corners keep their undivided
    // values, instead of turning into infinities or NaN.
    flat.m[3][3] = 0.0f;
    DebugDraw whole;
    whole.DrawTransformedBox({0, 0, 0}, {2, 4, 6}, flat, kWhite);
    ExpectPoints(whole.LineVertices(), PositionsOf(expectedWhole.LineVertices()), "w 0");
}

TEST(DebugDrawTest, IdentityFrustumIsTheUnitDepthBox)
{
    DebugDraw draw;
    // Identity leaves the clip-space corners as they are: x and y from -1 to 1, depth from 0 to 1.
    // The near ring comes first, then the far ring, then the connecting edges. Those run row by
    // row, (-1,1) before (1,1), unlike the rings, which go round. Identity is its own inverse, so
    // this says nothing about which direction of matrix the method expects.
    draw.DrawFrustum(Float4x4::Identity(), kWhite, true);
    ExpectPoints(draw.OverlayLineVertices(),
                 {{-1, -1, 0}, {1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, 1, 0}, {-1, -1, 0},
                  {-1, -1, 1}, {1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, 1, 1}, {-1, -1, 1},
                  {-1, -1, 0}, {-1, -1, 1}, {1, -1, 0}, {1, -1, 1}, {-1, 1, 0}, {-1, 1, 1}, {1, 1, 0}, {1, 1, 1}},
                 "frustum");
}

TEST(DebugDrawTest, CirclesFollowTheirAxes)
{
    struct Case
    {
        const char* name;
        Float3 u, v;
        Points expected;
    };
    // Axes are normalised before use: a V of length 5 with radius 2 still reaches y = 2. A zero
    // axis stays zero rather than becoming NaN, so the circle flattens to a line or collapses to
    // its centre, yet still emits 4 segments * 2 = 8 vertices.
    const Case cases[] = {
        {"axes X and Y",
         {1, 0, 0},
         {0, 5, 0},
         {{2, 0, 0}, {0, 2, 0}, {0, 2, 0}, {-2, 0, 0}, {-2, 0, 0}, {0, -2, 0}, {0, -2, 0}, {2, 0, 0}}},
        {"zero axisU flattens",
         {0, 0, 0},
         {0, 1, 0},
         {{0, 0, 0}, {0, 2, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 0}, {0, -2, 0}, {0, -2, 0}, {0, 0, 0}}},
        {"both zero collapse", {0, 0, 0}, {0, 0, 0}, Points(8, Float3{0, 0, 0})},
    };
    for (const Case& c : cases)
    {
        DebugDraw draw;
        draw.DrawCircle({0, 0, 0}, c.u, c.v, 2.0f, kWhite, 4);
        ExpectPoints(draw.LineVertices(), c.expected, c.name);
    }

    // Zero or negative segment counts add nothing at all, for every round shape. One recorder
    // serves all five calls, since any stray vertex would show in the final check.
    DebugDraw none;
    none.DrawCircle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1.0f, kWhite, 0);
    none.DrawWireSphere({0, 0, 0}, 1.0f, kWhite, -3);
    none.DrawCylinder({0, 0, 0}, 1.0f, 2.0f, kWhite, 0);
    none.DrawCapsule({0, 0, 0}, 1.0f, 2.0f, kWhite, 0);
    none.DrawCone({0, 0, 0}, {0, 1, 0}, 1.0f, 0.5f, kWhite, 0);
    EXPECT_FALSE(none.HasAnyDraws());
}

TEST(DebugDrawTest, CircleByNormalAndWireSphere)
{
    DebugDraw collapsed;
    // The reference direction is Y, so this normal gives a zero cross product and both circle axes
    // vanish. The 6 segments still emit their 12 vertices, all at the centre and finite.
    collapsed.DrawCircleNormal({1, 2, 3}, 1.0f, {0, 0.5f, 0}, kWhite, 6);
    ExpectPoints(collapsed.LineVertices(), Points(12, Float3{1, 2, 3}), "normal parallel to the reference");

    // Normal +Z: u = normalise(Y x Z) = X, v = Z x X = Y.
    DebugDraw facing;
    facing.DrawCircleNormal({0, 0, 0}, 1.0f, {0, 0, 1}, kWhite, 4, true);
    ExpectPoints(facing.OverlayLineVertices(),
                 {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, -1, 0}, {1, 0, 0}},
                 "normal +Z");

    DebugDraw sphere;
    sphere.DrawWireSphere(foundation::core::BoundingSphere{{0, 0, 0}, 1.0f}, kWhite, 12);
    // Three circles of 12 segments with 2 vertices each.
    EXPECT_EQ(sphere.LineVertices().Size(), 72u);
    // Four segments make 8 vertices per circle, so the second circle starts at index 8 and the
    // third at 16. Indices 9 and 17 are the ends of their first segments, a quarter turn in.
    DebugDraw four;
    four.DrawWireSphereOverlay({0, 0, 0}, 1.0f, kWhite, 4);
    // Third circle lies in XZ: its second point is +Z.
    EXPECT_NEAR(four.OverlayLineVertices()[17].position.z, 1.0f, 1e-6f);
    EXPECT_NEAR(four.OverlayLineVertices()[9].position.z, 1.0f, 1e-6f);
}

TEST(DebugDrawTest, CapsuleBodyAndArcs)
{
    // radius 1, height 4: h = 1, top at y 1, bottom at y -1.
    Points expected;
    // The first point is repeated at the end so that ring[i + 1] closes the loop at i = 3.
    const Float3 ring[5] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};
    const Float3 top{0, 1, 0}, bottom{0, -1, 0};
    for (int i = 0; i < 4; ++i)
    {
        // Each segment emits its upright, then its top edge, then its bottom edge: 6 vertices, 24
        // for the whole body.
        for (const Float3& p : {top + ring[i], bottom + ring[i], top + ring[i], top + ring[i + 1], bottom + ring[i],
                                bottom + ring[i + 1]})
            expected.push_back(p);
    }
    // Four arcs follow, top in X and Z, then bottom in X and Z, each in two steps. The first steps
    // of all four precede the second steps. A top arc runs from (0,2,0) through the rim at y 1 to
    // (0,0,0), the point where the two end spheres touch.
    for (const Float3& p : {Float3{0, 2, 0}, Float3{1, 1, 0}, Float3{0, 2, 0}, Float3{0, 1, 1}, Float3{0, -2, 0},
                            Float3{1, -1, 0}, Float3{0, -2, 0}, Float3{0, -1, 1}, Float3{1, 1, 0}, Float3{0, 0, 0},
                            Float3{0, 1, 1}, Float3{0, 0, 0}, Float3{1, -1, 0}, Float3{0, 0, 0}, Float3{0, -1, 1},
                            Float3{0, 0, 0}})
        expected.push_back(p);
    DebugDraw draw;
    draw.DrawCapsule({0, 0, 0}, 1.0f, 4.0f, kWhite, 4);
    ExpectPoints(draw.LineVertices(), expected, "capsule");

    // A single segment starts and ends at angle 0, so both rim edges have zero length, and no arc
    // lines are added.
    DebugDraw one;
    one.DrawCapsule({0, 0, 0}, 1.0f, 4.0f, kWhite, 1);
    ExpectPoints(one.LineVertices(), {{1, 1, 0}, {1, -1, 0}, {1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {1, -1, 0}},
                 "one segment: body only");

    // Height below twice the radius puts "top" under "bottom".
    DebugDraw squat;
    // The offset is height / 2 - radius = 0.5 - 1 = -0.5 and is not clamped to zero, so the signs
    // of the two ends swap.
    squat.DrawCapsule({0, 0, 0}, 1.0f, 1.0f, kWhite, 1);
    EXPECT_NEAR(squat.LineVertices()[0].position.y, -0.5f, 1e-6f);
    EXPECT_NEAR(squat.LineVertices()[1].position.y, 0.5f, 1e-6f);

    DebugDraw cylinder;
    // Height 2 puts the ends at y 1 and -1, the same as the capsule's body, so its first 24 points
    // serve as the expected list.
    cylinder.DrawCylinder({0, 0, 0}, 1.0f, 2.0f, kWhite, 4);
    ExpectPoints(cylinder.LineVertices(), Points(expected.begin(), expected.begin() + 24), "cylinder");
}

TEST(DebugDrawTest, ConeOpensFromItsApex)
{
    DebugDraw draw;
    // The direction is normalised, so its length of 3 does not stretch the cone. The angle is
    // measured from the axis in radians: length 1 * tan(atan(0.5)) gives a base radius of 0.5.
    // Each segment emits its base edge, then a line from the apex.
    draw.DrawCone({0, 0, 0}, {0, 3, 0}, 1.0f, std::atan(0.5f), kWhite, 4);
    const Float3 p[5] = {{0, 1, 0.5f}, {0.5f, 1, 0}, {0, 1, -0.5f}, {-0.5f, 1, 0}, {0, 1, 0.5f}};
    Points expected;
    for (int i = 0; i < 4; ++i)
        for (const Float3& q : {p[i], p[i + 1], Float3{0, 0, 0}, p[i]})
            expected.push_back(q);
    ExpectPoints(draw.LineVertices(), expected, "cone");
}

TEST(DebugDrawTest, ArrowAxisAndCross)
{
    DebugDraw arrow;
    // The head lines go back by the head size, 10 - 1 = 9, and out by half of it, first along Z
    // and then along Y.
    arrow.DrawArrow({0, 0, 0}, {10, 0, 0}, kWhite, 1.0f);
    ExpectPoints(arrow.LineVertices(),
                 {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {9, 0, 0.5f}, {10, 0, 0}, {9, 0, -0.5f}, {10, 0, 0},
                  {9, -0.5f, 0}, {10, 0, 0}, {9, 0.5f, 0}},
                 "arrow");

    DebugDraw stub;
    // Without a direction all five lines shrink to the point itself, but they are still emitted
    // and must not hold NaN.
    stub.DrawArrow({1, 2, 3}, {1, 2, 3}, kWhite, 1.0f);
    ExpectPoints(stub.LineVertices(), Points(10, Float3{1, 2, 3}), "zero-length arrow");

    // Translation sits in the fourth row, and the axes keep the matrix's scale: X reaches 1 + 2 *
    // 0.5 = 2, while unscaled Y and Z move by 0.5. The colours are red, green and blue for X, Y
    // and Z.
    Float4x4 t = Float4x4::Identity();
    t.m[0][0] = 2.0f;
    t.m[3][0] = 1.0f;
    t.m[3][1] = 2.0f;
    t.m[3][2] = 3.0f;
    DebugDraw axis;
    axis.DrawAxis(t, 0.5f, true);
    ExpectPoints(axis.OverlayLineVertices(), {{1, 2, 3}, {2, 2, 3}, {1, 2, 3}, {1, 2.5f, 3}, {1, 2, 3}, {1, 2, 3.5f}},
                 "axis");
    EXPECT_EQ(axis.OverlayLineVertices()[0].color, 0xFF0000FFu);
    EXPECT_EQ(axis.OverlayLineVertices()[2].color, 0xFF00FF00u);
    EXPECT_EQ(axis.OverlayLineVertices()[4].color, 0xFFFF0000u);

    DebugDraw cross;
    // The size is the full length of each line, so the arms reach 1 either side of the centre.
    cross.DrawCross({1, 1, 1}, 2.0f, kWhite);
    ExpectPoints(cross.LineVertices(), {{0, 1, 1}, {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 1, 2}}, "cross");
}

TEST(DebugDrawTest, GridDivisions)
{
    DebugDraw two;
    // Two divisions need three lines each way, at -2, 0 and 2. Every step emits the line along X
    // and then the one along Z, so the directions alternate.
    two.DrawGrid({0, 1, 0}, 4.0f, 2, kWhite);
    ExpectPoints(two.LineVertices(),
                 {{-2, 1, -2}, {2, 1, -2}, {-2, 1, -2}, {-2, 1, 2}, {-2, 1, 0}, {2, 1, 0}, {0, 1, -2}, {0, 1, 2},
                  {-2, 1, 2}, {2, 1, 2}, {2, 1, -2}, {2, 1, 2}},
                 "two divisions");

    // Zero divisions draw as one: the outline's four lines, all finite.
    DebugDraw zero;
    zero.DrawGrid({0, 0, 0}, 4.0f, 0, kWhite);
    EXPECT_TRUE(AllFinite(zero.LineVertices()));
    ExpectPoints(zero.LineVertices(),
                 {{-2, 0, -2}, {2, 0, -2}, {-2, 0, -2}, {-2, 0, 2}, {-2, 0, 2}, {2, 0, 2}, {2, 0, -2}, {2, 0, 2}},
                 "zero divisions");

    // Unlike zero, a negative count is not raised to one and draws nothing.
    DebugDraw negative;
    negative.DrawGrid({0, 0, 0}, 4.0f, -1, kWhite);
    EXPECT_FALSE(negative.HasAnyDraws());
}

TEST(DebugDrawTest, TextCommandsPointIntoTheByteStore)
{
    DebugDraw draw;
    // Empty text leaves neither bytes nor a command, so no command with a zero count comes from
    // these calls.
    draw.DrawText3D({0, 0, 0}, u8"", kWhite);
    draw.DrawScreenText(1, 1, u8"", kWhite, 1.0f);
    draw.DrawScreenTextRight(1, 1, u8"", kWhite, 1.0f);
    EXPECT_TRUE(draw.TextChars().IsEmpty());
    EXPECT_TRUE(draw.Commands2D().IsEmpty());
    EXPECT_TRUE(draw.TextCommands3D().IsEmpty());

    // Bytes on their own do not count as a draw. They also shift what follows: the label starts at
    // 2 and, being 5 bytes long, puts "fps" at 7.
    draw.AppendChars(u8"ab");
    EXPECT_FALSE(draw.HasAnyDraws());
    EXPECT_EQ(draw.TextChars().Size(), 2u);

    draw.DrawText3D({1, 2, 3}, u8"label", kWhite);
    draw.DrawScreenTextRight(5, 7, u8"fps", kWhite, 2.0f);
    draw.DrawScreenRect(1, 2, 3, 4, kWhite);
    EXPECT_TRUE(draw.HasAnyDraws());
    ASSERT_EQ(draw.TextCommands3D().Size(), 1u);
    EXPECT_EQ(draw.TextCommands3D()[0].firstChar, 2u);
    EXPECT_EQ(draw.TextCommands3D()[0].charCount, 5u);
    ASSERT_EQ(draw.Commands2D().Size(), 2u);
    const auto& text = draw.Commands2D()[0];
    EXPECT_EQ(text.kind, foundation::render::debug::Debug2DKind::Text);
    // Right-aligned text is stored with a negative x, -6 for an argument of 5, while y passes
    // through unchanged. Code reading the command must not take this x as a plain left position.
    EXPECT_EQ(text.x, -6.0f);
    EXPECT_EQ(text.y, 7.0f);
    EXPECT_EQ(text.firstChar, 7u);
    EXPECT_EQ(text.charCount, 3u);
    EXPECT_EQ(text.scale, 2.0f);
    const auto& rect = draw.Commands2D()[1];
    EXPECT_EQ(rect.kind, foundation::render::debug::Debug2DKind::Rect);
    EXPECT_EQ(rect.width, 3.0f);
    EXPECT_EQ(rect.height, 4.0f);
    EXPECT_EQ(rect.charCount, 0u);
    EXPECT_EQ(rect.scale, 1.0f);
    // The labels sit back to back with no separator or terminator, so a command's offset and count
    // are the only way to find its text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(draw.TextChars().Data()), draw.TextChars().Size()), "ablabelfps");
}

TEST(DebugDrawTest, LongLabelsStayInsideTheByteStore)
{
    // 70000 exceeds what 16 bits can hold, for the counts as well as the offsets 70000 and 140000.
    // The repeating alphabet exposes a wrong offset: 140000 cut to 16 bits is 8928, where the text
    // would begin with 'k' instead of 'a'.
    std::u8string label(70000, u8'x');
    for (size_t i = 0; i < label.size(); ++i)
        label[i] = static_cast<char8_t>(u8'a' + i % 26);
    DebugDraw draw;
    draw.DrawText3D({0, 0, 0}, View(label), kWhite);
    draw.DrawScreenText(0, 0, View(label), kWhite, 1.0f);
    draw.DrawScreenTextRight(0, 0, View(label), kWhite, 1.0f);
    const uint64_t stored = draw.TextChars().Size();
    for (const auto& c : draw.TextCommands3D())
        EXPECT_LE(uint64_t(c.firstChar) + c.charCount, stored);
    for (const auto& c : draw.Commands2D())
        EXPECT_LE(uint64_t(c.firstChar) + c.charCount, stored);
    EXPECT_EQ(draw.Commands2D()[1].charCount, 70000u);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 70000
    // characters.
    EXPECT_TRUE(std::u8string(draw.TextChars().Data() + draw.Commands2D()[1].firstChar, 70000) == label);

    // Ranges past 32 bits are cut, never wrapped.
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    struct Case
    {
        uint64_t stored, requested, kept;
    };
    // Calling the helper directly covers the limit without filling a 4 GiB store. With 5 bytes of
    // room a request for 10 keeps 5. A store already past the limit must give 0, where a plain
    // unsigned subtraction would wrap to a huge count.
    const Case cases[] = {{0, 70000, 70000}, {kMax - 5, 10, 5}, {kMax, 1, 0}, {kMax + 10, 1, 0}, {0, kMax + 1, kMax}};
    for (const Case& c : cases)
        EXPECT_EQ(foundation::render::debug::TextBytesThatFit(c.stored, c.requested), c.kept) << c.stored;
}

TEST(DebugDrawTest, ClearEmptiesEveryListAndKeepsCapacities)
{
    DebugDraw draw;
    // These calls put something in each of the seven arrays, which the capacity comparison below
    // relies on.
    draw.DrawLine({0, 0, 0}, {1, 1, 1}, kWhite);
    draw.DrawLineOverlay({0, 0, 0}, {1, 1, 1}, kWhite);
    draw.DrawTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kWhite);
    draw.DrawTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kWhite, true);
    draw.DrawScreenText(0, 0, u8"a", kWhite, 1.0f);
    draw.DrawText3D({0, 0, 0}, u8"b", kWhite);
    const uint64_t capacities[7] = {draw.LineVertices().Capacity(),   draw.OverlayLineVertices().Capacity(),
                                    draw.TriVertices().Capacity(),    draw.OverlayTriVertices().Capacity(),
                                    draw.Commands2D().Capacity(),     draw.TextCommands3D().Capacity(),
                                    draw.TextChars().Capacity()};
    draw.Clear();
    EXPECT_FALSE(draw.HasAnyDraws());
    EXPECT_TRUE(draw.TextChars().IsEmpty());
    const uint64_t after[7] = {draw.LineVertices().Capacity(),   draw.OverlayLineVertices().Capacity(),
                               draw.TriVertices().Capacity(),    draw.OverlayTriVertices().Capacity(),
                               draw.Commands2D().Capacity(),     draw.TextCommands3D().Capacity(),
                               draw.TextChars().Capacity()};
    for (int i = 0; i < 7; ++i)
    {
        // Without this check, an array that was never filled would pass the comparison below as 0
        // equal to 0.
        EXPECT_GT(capacities[i], 0u) << i;
        EXPECT_EQ(after[i], capacities[i]) << i;
    }

    // Moving hands the arrays over and leaves the source empty.
    DebugDraw target;
    draw.DrawLine({0, 0, 0}, {1, 1, 1}, kWhite);
    // The target starts with text of its own, so the move assignment has to discard it rather than
    // merge the two recorders.
    target.DrawText3D({0, 0, 0}, u8"old", kWhite);
    target = std::move(draw);
    EXPECT_EQ(target.LineVertices().Size(), 2u);
    EXPECT_TRUE(target.TextCommands3D().IsEmpty());
    EXPECT_FALSE(draw.HasAnyDraws()); // NOLINT(bugprone-use-after-move): the moved-from state is specified
}

} // namespace
