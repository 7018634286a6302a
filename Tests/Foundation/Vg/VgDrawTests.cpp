/*
 * These tests call the context's drawing functions and check the geometry and commands that come
 * out. Snapped shapes are read back as device rectangles, while tessellated ones are recognised by
 * their vertex counts, where a fringe adds a second ring of vertices. Fills are followed along
 * their two routes, direct triangles or a stencil pass with a cover, and gradients through the
 * ramp they look up by content. The last test repeats a frame of rounded rectangles to show that
 * kept storage neither allocates again nor alters the result.
 */
#include "Foundation/Vg/VGContext.h"

#include "VgBatchDump.h"

#include "Support/AllocationCount.h"

#include "Foundation/Core/Containers/Hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

using Rects = std::vector<std::vector<float>>;

// The device rectangles (x0, y0, x1, y1) of the quads in a batch, four vertices each.
Rects QuadsOf(const VGBatch& batch)
{
    Rects out;
    // The bound is written as v + 3 < count because count - 3 would wrap around on an empty batch.
    // Vertices 0 and 2 of a quad are opposite corners, so the result only makes sense for
    // axis-aligned quads without a fringe.
    for (uint64_t v = 0; v + 3 < batch.VertexCount(); v += 4)
        out.push_back({batch.vertices[v].position.x, batch.vertices[v].position.y, batch.vertices[v + 2].position.x,
                       batch.vertices[v + 2].position.y});
    return out;
}

TEST(VgDraw, SnappedRectangles)
{
    VGContext ctx;
    // Each edge is rounded by itself: 10.4 to 10 and 30.4 to 30 across, 10.6 to 11 and 30.6 to 31
    // down.
    ctx.FillRect({10.4f, 10.6f, 20, 20}, core::Color::Red);
    const VGBatch& snapped = ctx.GetBatch();
    EXPECT_EQ(QuadsOf(snapped), (Rects{{10, 11, 30, 31}}));
    for (const VGVertex& v : snapped.vertices)
        EXPECT_EQ(v.coverage, 1.0f);

    ctx.Clear();
    ctx.SetPixelSnapEnabled(false);
    ctx.FillRect({10.4f, 10.6f, 20, 20}, core::Color::Red);
    EXPECT_EQ(ctx.GetBatch().VertexCount(), 8u); // tessellated, with a fringe
    ctx.SetPixelSnapEnabled(true);

    ctx.Clear();
    ctx.Rotate(std::numbers::pi_v<float> / 4);
    ctx.FillRect({0, 0, 10, 10}, core::Color::Red);
    EXPECT_EQ(ctx.GetBatch().VertexCount(), 8u); // a path under 45 degrees
    ctx.ResetTransform();

    ctx.Clear();
    // Both edges, 10.1 and 10.3, round to 10, so the width becomes zero and nothing is recorded.
    ctx.FillRect({10.1f, 0, 0.2f, 10}, core::Color::Red);
    EXPECT_EQ(ctx.GetBatch().VertexCount(), 0u); // empty snapped extent

    ctx.Clear();
    // The top and bottom strips take the full width with the corners, and the side strips fit
    // between them. No pixel is covered twice, which would show with a translucent colour.
    ctx.StrokeRect({0, 0, 10, 10}, core::Color::Red, 1);
    EXPECT_EQ(QuadsOf(ctx.GetBatch()), (Rects{{-1, -1, 11, 0}, {-1, 10, 11, 11}, {-1, 0, 0, 10}, {10, 0, 11, 10}}));
    ctx.Clear();
    ctx.StrokeRect({0, 0, 10, 10}, core::Color::Red, 0.3f);
    for (const std::vector<float>& q : QuadsOf(ctx.GetBatch()))
        EXPECT_TRUE(q[2] - q[0] == 1.0f || q[3] - q[1] == 1.0f); // still one pixel thick

    ctx.Clear();
    ctx.DrawLine({0, 5}, {10, 5.0005f}, core::Color::Red, 1);
    EXPECT_EQ(QuadsOf(ctx.GetBatch()), (Rects{{0, 5, 10, 6}})); // treated as horizontal
    ctx.Clear();
    ctx.DrawLine({0, 0}, {10, 1}, core::Color::Red, 1);
    EXPECT_GT(ctx.GetBatch().VertexCount(), 4u); // stroked
    ctx.Clear();
    // The width is centred on the line: 3 - 1 = 2 to 3 + 1 = 4.
    ctx.DrawLine({3, 0}, {3, 10}, core::Color::Red, 2);
    EXPECT_EQ(QuadsOf(ctx.GetBatch()), (Rects{{2, 0, 4, 10}}));
    EXPECT_EQ(ctx.GetBatch().CommandCount(), 1u);
}

// Each contour needs at least one point, since the first is read without a check. Every contour is
// closed, so callers need not repeat the first point.
Path PathOf(std::vector<std::vector<core::Float2>> contours)
{
    PathBuilder b;
    for (const auto& c : contours)
    {
        b.MoveTo(c[0]);
        for (size_t i = 1; i < c.size(); ++i)
            b.LineTo(c[i]);
        b.Close();
    }
    return b.ToPath();
}

TEST(VgDraw, StencilOrTessellation)
{
    struct Row
    {
        const char* name;
        Path path;
        bool stencil;
    };
    // Single convex loops are filled directly; loops that cross themselves and paths with a second
    // contour need the stencil. The five-point square repeats its first point at the end, and that
    // zero-length edge must not make it look non-convex.
    const Row rows[] = {
        {"triangle", PathOf({{{0, 0}, {10, 0}, {5, 8}}}), false},
        {"figure-eight", PathOf({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}), true},
        {"hole", PathOf({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 3}, {3, 7}, {7, 7}, {7, 3}}}), true},
        {"five-point square", PathOf({{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}), false},
        {"star", PathOf({{{5, 0}, {8, 10}, {0, 4}, {10, 4}, {2, 10}}}), true},
    };
    for (const Row& row : rows)
    {
        core::Array<FlattenedSubPath> flat;
        PathFlattener::Flatten(row.path, 0.05f, flat);
        EXPECT_EQ(VGContext::NeedsStencilFill(flat, FillRule::NonZero), row.stencil) << row.name;
        // A fresh context for each row keeps the exact command counts below free of earlier fills.
        VGContext ctx;
        ctx.SetStencilFills(true);
        ctx.FillPath(row.path, core::Color::Red);
        const std::vector<std::string> lines = vgtest::VgBatchDump(ctx.GetBatch());
        if (row.stencil)
        {
            // Accumulate, cover, then the edge fringes as ordinary triangles.
            ASSERT_EQ(lines.size(), 3u) << row.name;
            EXPECT_NE(lines[0].find("Accumulate"), std::string::npos);
            EXPECT_NE(lines[1].find("Cover"), std::string::npos);
            EXPECT_NE(lines[2].find("None"), std::string::npos);
        }
        else
        {
            ASSERT_EQ(lines.size(), 1u) << row.name;
            EXPECT_NE(lines[0].find("None"), std::string::npos);
        }
    }
    const core::Float2 fivePointSquare[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    EXPECT_TRUE(VGContext::IsConvexSimpleLoop({fivePointSquare, 5}));
}

TEST(VgDraw, GradientRamps)
{
    VGContext ctx;
    // Each call builds a new fill object, so a shared ramp can only come from equal stops, not
    // from the identity of the fill.
    auto fillOf = [](core::Color a, core::Color b) {
        VGLinearGradientFill f({0, 0}, {10, 0});
        f.AddStop(0, a);
        f.AddStop(1, b);
        return f;
    };
    const VGLinearGradientFill first = fillOf(core::Color::Red, core::Color::Blue);
    const VGLinearGradientFill same = fillOf(core::Color::Red, core::Color::Blue);
    const Path square = PathOf({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}});
    ctx.FillPath(square, first);
    ctx.FillPath(square, same);
    EXPECT_EQ(ctx.GradientRampCount(), 1u); // equal stops share one ramp
    EXPECT_EQ(ctx.GetBatch().textures.Size(), 2u);
    EXPECT_EQ(ctx.DrawMode(), VGDrawMode::Standard);
    EXPECT_EQ(ctx.TextureIndex(), 0); // reset after the gradient

    // Colours past 1 and below 0 are clamped per channel, so they share the ramp of their clamp.
    ctx.FillPath(square, fillOf({2, 0, -1, 1}, {0, 0, 1, 1}));
    ctx.FillPath(square, fillOf({1, 0, 0, 1}, {0, 0, 1, 1}));
    EXPECT_EQ(ctx.GradientRampCount(), 2u);

    // An all-white ramp's key is FNV-1a 64 of 1,024 bytes of 0xFF.
    VGLinearGradientFill white({0, 0}, {1, 0});
    white.AddStop(0, core::Color::White);
    white.AddStop(1, core::Color::White);
    // The 1,024 bytes are 256 texels of four channels. White gives the same byte everywhere, so
    // the key can be worked out here without building the ramp, and the multiplication is meant to
    // wrap at 64 bits.
    uint64_t expected = 0xcbf29ce484222325ull;
    for (int i = 0; i < 1024; ++i)
    {
        expected ^= 0xFFu;
        expected *= 0x100000001b3ull;
    }
    // The key must be absent first, so that finding it afterwards proves the white fill stored its
    // ramp under exactly this value.
    EXPECT_EQ(ctx.FindGradientRamp(expected), nullptr);
    ctx.FillPath(square, white);
    ASSERT_NE(ctx.FindGradientRamp(expected), nullptr);
    EXPECT_EQ(ctx.FindGradientRamp(expected)->Width(), 256u);

    // Radial: ramp coordinates per vertex (mode 0), or the radial shader (mode 2) when per-pixel.
    VGRadialGradientFill radial({5, 5}, 5);
    radial.AddStop(0, core::Color::Red);
    radial.AddStop(1, core::Color::Blue);
    for (bool perPixel : {false, true})
    {
        VGContext rc;
        rc.SetPerPixelGradients(perPixel);
        rc.FillPath(square, radial);
        const VGBatch& batch = rc.GetBatch();
        ASSERT_GE(batch.CommandCount(), 1u);
        EXPECT_EQ(batch.GetCommand(0).drawMode, perPixel ? VGDrawMode::RadialGradient : VGDrawMode::Standard);
        // Both modes sample the ramp at index 1, right after the context's own texture at 0; only
        // the draw mode differs.
        EXPECT_EQ(batch.GetCommand(0).textureIndex, 1);
    }
}

TEST(VgDraw, CurrentPathAndBorders)
{
    VGContext ctx;
    ctx.Fill(core::Color::Red);
    EXPECT_EQ(ctx.GetBatch().VertexCount(), 0u); // empty current path
    ctx.BeginPath();
    ctx.MoveTo(0, 0);
    ctx.LineTo(10, 0);
    ctx.LineTo(10, 10);
    ctx.ClosePath();
    ctx.Fill(core::Color::Red);
    // The count is remembered instead of written as a number, so the test does not depend on how
    // many vertices the fringe adds.
    const uint64_t once = ctx.GetBatch().VertexCount();
    ctx.Fill(core::Color::Red); // the path is kept
    EXPECT_EQ(ctx.GetBatch().VertexCount(), 2 * once);
    ctx.Stroke(core::Color::Blue, 2);
    EXPECT_GT(ctx.GetBatch().VertexCount(), 2 * once);

    // DrawBorderRoundedRect with radius 2 and width 6 strokes radii 0: no curves, just a band.
    VGContext border;
    border.DrawBorderRoundedRect({0, 0, 40, 20}, 2, core::Color::Red, 6);
    // Four corners times four rings make 16; a curve left at any corner would add points.
    EXPECT_EQ(border.GetBatch().VertexCount(), 16u); // four points, four rings

    VGContext poly;
    const core::Float2 two[] = {{0, 0}, {1, 1}};
    // Fewer than three points enclose no area, so the call records nothing. The triangle below
    // gives six vertices, two for each corner because of the fringe.
    poly.FillPolygon({two, 2}, core::Color::Red);
    EXPECT_EQ(poly.GetBatch().VertexCount(), 0u);
    const core::Float2 tri[] = {{0, 0}, {10, 0}, {0, 10}};
    poly.FillPolygon({tri, 3}, core::Color::Red);
    EXPECT_EQ(poly.GetBatch().VertexCount(), 6u);

    VGContext shapes;
    shapes.FillCircle({20, 20}, 10, core::Color::Red);
    shapes.FillStar({20, 20}, 10, 4, 5, core::Color::Red);
    shapes.FillRoundedRect({0, 0, 30, 20}, 0, core::Color::Red); // zero radii: a snapped rectangle
    shapes.StrokeCircle({20, 20}, 10, core::Color::Red, 2);
    EXPECT_EQ(shapes.GetBatch().CommandCount(), 1u); // solid draws share one command
}

} // namespace

namespace {

// One frame of a UI's usual shapes: rounded rectangles filled and stroked, snapped at a DPI scale
// and tessellated under a rotation, the largest first so later shapes reuse larger storage.
void DrawRoundedFrame(VGContext& ctx)
{
    ctx.Clear();
    // Resetting before scaling starts each frame at 1.5 whatever the context held before; scaling
    // on top of an earlier frame would give 2.25.
    ctx.ResetTransform();
    ctx.Scale(1.5f, 1.5f);
    for (int i = 0; i < 40; ++i)
    {
        // The size falls from 200 to 200 - 39 * 4.5 = 24.5, so it stays positive for all 40
        // shapes.
        const float size = 200.0f - float(i) * 4.5f;
        const core::Rectangle r{float(i % 8) * 3.3f, float(i / 8) * 7.1f, size, size * 0.6f};
        const CornerRadii radii(float(i % 5) * 2.0f + 0.5f, 1.0f, float(i % 3) * 4.0f, 0.0f);
        ctx.FillRoundedRect(r, radii, core::Color::Red);
        ctx.StrokeRoundedRect(r, radii, core::Color::Blue, 0.5f + float(i % 4));
        ctx.DrawBorderRoundedRect(r, float(i % 6), core::Color::Green, 1.0f);
    }
    ctx.PushState();
    ctx.Rotate(0.3f);
    ctx.FillRoundedRect({5, 5, 80, 30}, 6.0f, core::Color::Red);
    ctx.StrokeRoundedRect({5, 5, 80, 30}, 6.0f, core::Color::Blue, 2.0f);
    ctx.PopState();
}

bool SameGeometry(const VGBatch& a, const VGBatch& b)
{
    // Sizes are compared first so that memcmp cannot read past the shorter array. The comparison
    // is bit for bit, but of the commands only the number is checked.
    if (a.VertexCount() != b.VertexCount() || a.indices.Size() != b.indices.Size() ||
        a.commands.Size() != b.commands.Size())
        return false;
    return std::memcmp(a.vertices.Data(), b.vertices.Data(), a.VertexCount() * sizeof(VGVertex)) == 0 &&
           std::memcmp(a.indices.Data(), b.indices.Data(), a.indices.Size() * sizeof(uint32_t)) == 0;
}

} // namespace

TEST(VgDraw, SteadyRoundedRectFramesAllocateNothingAndDrawAsAFreshContext)
{
    VGContext fresh;
    DrawRoundedFrame(fresh);
    VGContext ctx;
    // This first frame warms the context up: storage may grow here, before the allocation count is
    // read.
    DrawRoundedFrame(ctx);
    ASSERT_GT(ctx.GetBatch().VertexCount(), 0u);
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    const uint64_t before = test::ThreadAllocations();
#endif
    // Nothing but drawing happens between the two readings of the counter, so allocations made by
    // the test itself cannot disturb the result.
    for (int frame = 0; frame < 5; ++frame)
        DrawRoundedFrame(ctx);
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    EXPECT_EQ(test::ThreadAllocations(), before);
#endif
    // The storage kept from earlier shapes changes nothing drawn.
    EXPECT_TRUE(SameGeometry(ctx.GetBatch(), fresh.GetBatch()));
    VGContext single;
    single.Scale(1.5f, 1.5f);
    single.FillRoundedRect({0, 0, 10, 6}, CornerRadii(0.5f, 1.0f, 0.0f, 0.0f), core::Color::Red);
    ctx.Clear();
    ctx.ResetTransform();
    ctx.Scale(1.5f, 1.5f);
    // A small shape drawn after much larger ones would show leftovers in reused storage. The scale
    // has to match the one set on the new context, or the vertices would differ for that reason
    // alone.
    ctx.FillRoundedRect({0, 0, 10, 6}, CornerRadii(0.5f, 1.0f, 0.0f, 0.0f), core::Color::Red);
    EXPECT_TRUE(SameGeometry(ctx.GetBatch(), single.GetBatch()));
}
