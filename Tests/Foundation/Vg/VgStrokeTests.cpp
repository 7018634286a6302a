/*
 * Checks the triangle meshes StrokeTessellator builds from polylines: the band and its
 * anti-aliasing fringe, join offsets, caps and dashes. A point list and a style go through one
 * helper that returns fresh vertex and index arrays, so no state carries over between cases.
 * Triangle counts are the main measure, since a segment, cap or dash adds a known number of them;
 * positions are compared where the outline itself matters. Join offsets are also checked by direct
 * calls, because a mesh shows their length only indirectly.
 */
#include "Foundation/Vg/Stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

struct Out
{
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    uint64_t Triangles() const { return indices.Size() / 3; }
};

Out Stroke(std::vector<core::Float2> points, bool closed, StrokeStyle style, bool antiAlias = false,
           std::vector<float> dashes = {})
{
    Out out;
    // The last argument is the fringe width. Half of it lies on each side of an edge, so a
    // half-width of 1 puts the rings at 1.375 and 0.625. The by-value vectors keep the spans valid
    // until the call returns.
    StrokeTessellator::Tessellate({points.data(), points.size()}, closed, style, {dashes.data(), dashes.size()},
                                  antiAlias, core::Color::White, out.vertices, out.indices, 0.75f);
    return out;
}

StrokeStyle Width(float width, VGLineCap cap = VGLineCap::Butt, VGLineJoin join = VGLineJoin::Miter)
{
    StrokeStyle s;
    s.width = width;
    s.cap = cap;
    s.join = join;
    return s;
}

TEST(VgStroke, BandAndFringe)
{
    const Out plain = Stroke({{0, 0}, {10, 0}}, false, Width(2));
    ASSERT_EQ(plain.vertices.Size(), 4u);
    // Vertices come in pairs across the line, the start pair first, one half-width (1) either side
    // of it.
    const float expected[4][2] = {{0, 1}, {0, -1}, {10, 1}, {10, -1}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(plain.vertices[uint64_t(i)].position.x, expected[i][0]);
        EXPECT_FLOAT_EQ(plain.vertices[uint64_t(i)].position.y, expected[i][1]);
        EXPECT_EQ(plain.vertices[uint64_t(i)].uv.x, 0.5f);
    }
    EXPECT_EQ(plain.Triangles(), 2u);

    const Out fringe = Stroke({{0, 0}, {10, 0}}, false, Width(2), true);
    ASSERT_EQ(fringe.vertices.Size(), 8u);
    // Four rings of two points leave three strips between them, each one quad: 3 x 2 triangles.
    EXPECT_EQ(fringe.Triangles(), 6u);
    // The fringe straddles the band's edges, so the ink across the line is the width; it fades by
    // coverage alone.
    const float ringY[4] = {1.375f, 0.625f, -0.625f, -1.375f};
    const float ringCoverage[4] = {0, 1, 1, 0};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 2; ++i)
        {
            const VGVertex& v = fringe.vertices[uint64_t(r * 2 + i)];
            EXPECT_FLOAT_EQ(v.position.y, ringY[r]);
            EXPECT_EQ(v.coverage, ringCoverage[r]);
            EXPECT_EQ(v.color.a, 1.0f);
        }
}

TEST(VgStroke, MiterRatios)
{
    core::Float2 offset, unit;
    // A right angle: the offset is sqrt 2 along the bisector.
    StrokeTessellator::ComputeJoinNormal({0, 1}, {-1, 0}, Width(2), 1, 10, offset, unit);
    // Half the 90-degree turn is 45 degrees, and 1 / cos 45 is sqrt 2.
    EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), std::sqrt(2.0f), 1e-5f);
    // A 10-degree corner: the ratio (about 11.5) is over the limit 4, so the unit bisector.
    const float a = 170.0f * 3.14159265f / 180.0f;
    // The first normal {0, 1} turned by 170 degrees. Half of that is 85 degrees, and 1 / cos 85 is
    // about 11.47.
    const core::Float2 next{-std::sin(a), std::cos(a)};
    StrokeTessellator::ComputeJoinNormal({0, 1}, next, Width(2), 1, 100, offset, unit);
    EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 1.0f, 1e-5f);
    // Round joins are bounded only by 600 and the shorter segment.
    StrokeTessellator::ComputeJoinNormal({0, 1}, next, Width(2, VGLineCap::Butt, VGLineJoin::Round), 1, 100, offset,
                                         unit);
    EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 1.0f / std::cos(85.0f * 3.14159265f / 180.0f),
                1e-2f);
    StrokeTessellator::ComputeJoinNormal({0, 1}, next, Width(2, VGLineCap::Butt, VGLineJoin::Round), 1, 3, offset,
                                         unit);
    // The same 11.47 offset, now cut to the shorter segment's length of 3.
    EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 3.0f, 1e-4f);

    // The 10-degree corner stroked with round joins gets a fan of at least 3 triangles.
    const core::Float2 tip{10, 0};
    // A point 10 units from the tip, 10 degrees off the way back, so the path turns by 170
    // degrees.
    const core::Float2 back{10 - 10 * std::cos(10.0f * 3.14159265f / 180.0f), 10 * std::sin(10.0f * 3.14159265f / 180.0f)};
    const Out miter = Stroke({{0, 0}, tip, back}, false, Width(2));
    const Out round = Stroke({{0, 0}, tip, back}, false, Width(2, VGLineCap::Butt, VGLineJoin::Round));
    // Two segments of two triangles each: the miter past its limit adds none.
    EXPECT_EQ(miter.Triangles(), 4u);
    EXPECT_GE(round.Triangles(), 4u + 3u);
}

TEST(VgStroke, Caps)
{
    const Out square = Stroke({{0, 0}, {10, 0}}, false, Width(2, VGLineCap::Square));
    // Each square cap is a quad of its own, with 4 vertices and 2 triangles, reaching half the
    // width past its end: x runs from -1 to 11.
    EXPECT_EQ(square.vertices.Size(), 4u + 8u);
    EXPECT_EQ(square.Triangles(), 2u + 4u);
    float minX = 1e9f, maxX = -1e9f;
    for (const VGVertex& v : square.vertices)
    {
        minX = std::min(minX, v.position.x);
        maxX = std::max(maxX, v.position.x);
    }
    EXPECT_FLOAT_EQ(minX, -1.0f);
    EXPECT_FLOAT_EQ(maxX, 11.0f);

    struct Row
    {
        float width;
        uint64_t segments;
    };
    for (const Row row : {Row{10, 4}, Row{40, 10}, Row{1e6f, 64}})
    {
        const Out round = Stroke({{0, 0}, {10, 0}}, false, Width(row.width, VGLineCap::Round));
        // The band's 2 triangles plus one per segment in each cap: width 10 gives 2 + 2 x 4 = 10.
        // At width 1e6 a cap still has just 64 segments.
        EXPECT_EQ(round.Triangles(), 2u + 2 * row.segments) << row.width;
        // Both ends bulge outwards.
        float lo = 0, hi = 0;
        for (const VGVertex& v : round.vertices)
        {
            lo = std::min(lo, v.position.x);
            hi = std::max(hi, v.position.x);
        }
        EXPECT_NEAR(lo, -row.width / 2, row.width * 1e-4f);
        EXPECT_NEAR(hi, 10 + row.width / 2, row.width * 1e-4f);
    }
    // A wide round join is bounded too.
    const Out wideJoin = Stroke({{0, 0}, {10, 0}, {10, 10}}, false, Width(1e6f, VGLineCap::Butt, VGLineJoin::Round));
    EXPECT_LE(wideJoin.Triangles(), 4u + 64u);

    const Out closed = Stroke({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, Width(2, VGLineCap::Round));
    EXPECT_EQ(closed.Triangles(), 8u); // four band quads, no caps
}

TEST(VgStroke, Dashes)
{
    // One dash length with no gap after it draws a solid line: one band and two caps.
    const Out solid = Stroke({{0, 0}, {30, 0}}, false, Width(2, VGLineCap::Square), false, {5});
    EXPECT_EQ(solid.Triangles(), 2u + 4u);
    // The pattern repeats every 10 units, so dashes cover 0 to 5, 10 to 15 and 20 to 25.
    const Out dashed = Stroke({{0, 0}, {30, 0}}, false, Width(2, VGLineCap::Square), false, {5, 5});
    EXPECT_EQ(dashed.Triangles(), 3u * (2u + 4u)); // three dashes, each with its caps
    const Out negative = Stroke({{0, 0}, {30, 0}}, false, Width(2), false, {-1, 5});
    EXPECT_EQ(negative.Triangles(), 2u); // dashing off: the solid stroke
    // A single point has no segment to stroke.
    EXPECT_EQ(Stroke({{0, 0}}, false, Width(2)).Triangles(), 0u);
}

} // namespace
