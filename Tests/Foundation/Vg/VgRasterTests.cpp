#include "Foundation/Vg/Curves.h"
#include "Foundation/Vg/Shapes.h"
#include "Foundation/Vg/Stroke.h"
#include "Foundation/Vg/Tessellation.h"
#include "Foundation/Vg/VGContext.h"

#include "Support/VgSheet.h"
#include "VgGolden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace foundation;
using namespace foundation::vg;

namespace {

using vgtest::ExpectGolden;

TEST(VgReferenceRaster, TopLeftRuleOnAHalfPixelOffsetQuad)
{
    VGContext ctx;
    ctx.EmitDeviceQuad({0.5f, 0.5f, 2, 2}, VGFillPhase::None);
    vgtest::VgReferenceRaster raster(4, 4);
    raster.Clear(core::Color::Transparent);
    raster.Draw(ctx.GetBatch());
    // Pixel centres on the top and left edges belong to the quad, those on the right and bottom not.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(raster.At(x, y)[3], x < 2 && y < 2 ? 255 : 0) << x << "," << y;
}

TEST(VgReferenceRaster, BlendModesOnAKnownBackground)
{
    struct Row
    {
        VGBlendMode mode;
        float r, a; // expected red and alpha over the background
    };
    // Background red 0.2 opaque (stored premultiplied); source red 0.6 at alpha 0.5, so 0.3 premultiplied.
    const Row rows[] = {
        {VGBlendMode::Normal, 0.3f + 0.2f * 0.5f, 1.0f},
        {VGBlendMode::Additive, 0.3f + 0.2f, 1.0f},
        {VGBlendMode::Multiply, 0.3f * 0.2f + 0.2f * 0.5f, 1.0f},
        {VGBlendMode::Screen, 0.3f + 0.2f * (1 - 0.3f), 1.0f},
    };
    for (const Row& row : rows)
    {
        VGContext ctx;
        ctx.SetBlendMode(row.mode);
        ctx.SetupForSolidDraw();
        VGBatch& batch = ctx.Batch();
        const core::Color colour{0.6f, 0.6f, 0.6f, 0.5f};
        for (core::Float2 p : {core::Float2{0, 0}, core::Float2{2, 0}, core::Float2{2, 2}, core::Float2{0, 2}})
            batch.vertices.PushBack(VGVertex{p, {0.5f, 0.5f}, colour, 1.0f});
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            batch.indices.PushBack(i);
        vgtest::VgReferenceRaster raster(2, 2);
        raster.Clear({0.2f, 0.2f, 0.2f, 1.0f});
        raster.Draw(ctx.GetBatch());
        EXPECT_NEAR(raster.At(1, 1)[0], row.r * 255.0f, 1.0f) << int(row.mode);
        EXPECT_NEAR(raster.At(1, 1)[3], row.a * 255.0f, 1.0f) << int(row.mode);
    }
}

TEST(VgReferenceRaster, StencilCoversOfTwoOverlappingSquares)
{
    for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd})
    {
        VGContext ctx;
        ctx.SetStencilFills(true);
        core::Array<FlattenedSubPath> squares;
        for (float o : {0.0f, 4.0f})
        {
            FlattenedSubPath& s = squares.EmplaceBack(true);
            s.points.PushBack({o, o});
            s.points.PushBack({o + 8, o});
            s.points.PushBack({o + 8, o + 8});
            s.points.PushBack({o, o + 8});
        }
        const core::Rectangle bounds = ctx.EmitWindingFans(squares, rule);
        ctx.EmitDeviceQuad(bounds, VGFillPhase::Cover);
        vgtest::VgReferenceRaster raster(12, 12);
        raster.Clear(core::Color::Transparent);
        raster.Draw(ctx.GetBatch());
        EXPECT_EQ(raster.At(1, 1)[3], 255);   // one square
        EXPECT_EQ(raster.At(10, 10)[3], 255); // the other
        EXPECT_EQ(raster.At(6, 6)[3], rule == FillRule::NonZero ? 255 : 0); // the overlap
        EXPECT_EQ(raster.At(10, 1)[3], 0);    // neither
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 12; ++x)
                EXPECT_EQ(raster.StencilAt(x, y), 0) << "the cover resets the winding";
    }
}

// The tessellators' output appended the way the context's draws append it.
template <typename Fn>
void Append(VGContext& ctx, Fn&& tessellate)
{
    ctx.SetupForSolidDraw();
    tessellate(ctx.Batch().vertices, ctx.Batch().indices);
}

TEST(VgGolden, AntiAliasedStarAndBridgedRing)
{
    VGContext ctx;
    PathBuilder star;
    ShapeBuilder::BuildStar({32, 33}, 28, 12, 5, star);
    Append(ctx, [&](core::Array<VGVertex>& v, core::Array<uint32_t>& i) {
        FillTessellator::Tessellate(star.ToPath(), FillRule::NonZero, {1.0f, 0.8f, 0.1f, 1.0f}, true, v, i, 0.05f, 0.75f);
    });
    vgtest::VgReferenceRaster raster(64, 64);
    raster.Clear({0.1f, 0.12f, 0.18f, 1.0f});
    raster.Draw(ctx.GetBatch());
    ExpectGolden("star-aa", raster);

    // A ring: a circle with a circular hole wound the other way, bridged into one contour.
    VGContext ringCtx;
    auto circle = [](float r, bool reverse) {
        PathBuilder b;
        ShapeBuilder::BuildCircle({32, 32}, r, b);
        core::Array<FlattenedSubPath> flat;
        PathFlattener::Flatten(b.ToPath(), 0.05f, flat);
        core::Array<core::Float2> points;
        const core::Array<core::Float2>& src = flat[0].points;
        for (uint64_t k = 0; k < src.Size(); ++k)
            points.PushBack(src[reverse ? src.Size() - 1 - k : k]);
        return points;
    };
    const core::Array<core::Float2> outer = circle(28, false);
    const core::Array<core::Float2> inner = circle(14, true);
    const core::Span<const core::Float2> holes[] = {{inner.Data(), inner.Size()}};
    core::Array<core::Float2> points;
    core::Array<uint32_t> indices;
    Triangulator::TriangulateWithHoles({outer.Data(), outer.Size()}, {holes, 1}, FillRule::NonZero, indices, points);
    Append(ringCtx, [&](core::Array<VGVertex>& v, core::Array<uint32_t>& i) {
        for (const core::Float2& p : points)
            v.PushBack(VGVertex{p, {0.5f, 0.5f}, {0.2f, 0.7f, 0.9f, 1.0f}, 1.0f});
        for (uint32_t k : indices)
            i.PushBack(k);
    });
    vgtest::VgReferenceRaster ring(64, 64);
    ring.Clear({0.1f, 0.12f, 0.18f, 1.0f});
    ring.Draw(ringCtx.GetBatch());
    EXPECT_EQ(ring.At(32, 32)[2], ring.At(1, 1)[2]); // the hole shows the background
    EXPECT_GT(ring.At(32, 10)[1], 150);              // the band is filled
    ExpectGolden("ring-with-hole", ring);
}

TEST(VgGolden, StrokeSheet)
{
    VGContext ctx;
    const VGLineJoin joins[] = {VGLineJoin::Miter, VGLineJoin::Round, VGLineJoin::Bevel};
    const VGLineCap caps[] = {VGLineCap::Butt, VGLineCap::Round, VGLineCap::Square};
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c)
        {
            const float x = 12.0f + float(c) * 40.0f;
            const float y = 12.0f + float(j) * 30.0f;
            const core::Float2 zigzag[] = {{x, y + 16}, {x + 10, y}, {x + 20, y + 16}};
            StrokeStyle style;
            style.width = 6;
            style.join = joins[j];
            style.cap = caps[c];
            Append(ctx, [&](core::Array<VGVertex>& v, core::Array<uint32_t>& i) {
                StrokeTessellator::Tessellate({zigzag, 3}, false, style, {}, true, {0.95f, 0.95f, 0.9f, 1.0f}, v, i,
                                              0.75f);
            });
        }
    PathBuilder circle;
    ShapeBuilder::BuildCircle({64, 120}, 22, circle);
    core::Array<FlattenedSubPath> flat;
    PathFlattener::Flatten(circle.ToPath(), 0.05f, flat);
    const float dashes[] = {8, 5};
    StrokeStyle dashed;
    dashed.width = 3;
    dashed.cap = VGLineCap::Round;
    Append(ctx, [&](core::Array<VGVertex>& v, core::Array<uint32_t>& i) {
        StrokeTessellator::Tessellate({flat[0].points.Data(), flat[0].points.Size()}, true, dashed, {dashes, 2}, true,
                                      {1.0f, 0.45f, 0.2f, 1.0f}, v, i, 0.75f);
    });
    vgtest::VgReferenceRaster raster(128, 150);
    raster.Clear({0.1f, 0.12f, 0.18f, 1.0f});
    raster.Draw(ctx.GetBatch());
    ExpectGolden("stroke-sheet", raster);
}

TEST(VgGolden, GradientsColouredPerVertex)
{
    VGContext ctx;
    const core::Color colours[] = {{0.9f, 0.2f, 0.2f, 1}, {0.2f, 0.9f, 0.3f, 1}, {0.2f, 0.4f, 1.0f, 1}};
    auto stops = [&](VGGradientFill& fill) {
        fill.AddStop(0.0f, colours[0]);
        fill.AddStop(0.5f, colours[1]);
        fill.AddStop(1.0f, colours[2]);
    };
    VGLinearGradientFill linear({6, 0}, {58, 0});
    stops(linear);
    PathBuilder rect;
    ShapeBuilder::BuildRoundedRect({6, 8, 52, 48}, CornerRadii(8), rect);
    VGRadialGradientFill radial({96, 32}, 28);
    stops(radial);
    PathBuilder star;
    ShapeBuilder::BuildStar({96, 32}, 28, 10, 8, star);
    VGConicGradientFill conic({160, 32}, 0);
    stops(conic);
    PathBuilder circle;
    ShapeBuilder::BuildCircle({160, 32}, 26, circle);
    const std::pair<const IVGFill*, const PathBuilder*> shapes[] = {{&linear, &rect}, {&radial, &star}, {&conic, &circle}};
    for (const auto& [fill, shape] : shapes)
        Append(ctx, [fill = fill, shape = shape](core::Array<VGVertex>& v, core::Array<uint32_t>& i) {
            FillTessellator::TessellateWithFill(shape->ToPath(), FillRule::NonZero, *fill, true, v, i, 0.05f, 0.75f,
                                                VGGradientTess::PerVertexColor);
        });
    vgtest::VgReferenceRaster raster(192, 64);
    raster.Clear({0.1f, 0.12f, 0.18f, 1.0f});
    raster.Draw(ctx.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    ExpectGolden("gradients-per-vertex", raster);
}

} // namespace

namespace {

// A path of two closed contours: an outer one and one nested in it (wound either way).
Path NestedPath(bool ellipse, bool sameDirection)
{
    PathBuilder b;
    if (ellipse)
    {
        ShapeBuilder::BuildEllipse({32, 32}, 24, 28, b);
        PathBuilder inner;
        ShapeBuilder::BuildEllipse({32, 32}, 12, 18, inner);
        const Path innerPath = inner.ToPath();
        // Appended in reverse (or not) as line segments of its flattening.
        core::Array<FlattenedSubPath> flat;
        PathFlattener::Flatten(innerPath, 0.05f, flat);
        const core::Array<core::Float2>& p = flat[0].points;
        for (uint64_t k = 0; k < p.Size(); ++k)
        {
            const core::Float2 q = p[sameDirection ? k : p.Size() - 1 - k];
            if (k == 0)
                b.MoveTo(q);
            else
                b.LineTo(q);
        }
        b.Close();
        return b.ToPath();
    }
    ShapeBuilder::BuildCircle({32, 32}, 26, b);
    ShapeBuilder::BuildCircle({32, 32}, 12, b); // the same direction
    return b.ToPath();
}

vgtest::VgReferenceRaster Render(const Path& path, bool stencil, FillRule rule)
{
    VGContext ctx;
    ctx.SetStencilFills(stencil);
    ctx.FillPath(path, {0.9f, 0.6f, 0.2f, 1.0f}, rule, true);
    vgtest::VgReferenceRaster raster(64, 64);
    raster.Clear({0.1f, 0.12f, 0.18f, 1.0f});
    raster.Draw(ctx.GetBatch());
    return raster;
}

} // namespace

TEST(VgReferenceRaster, HolesWithoutStencilFillsMatchTheStencilFill)
{
    struct Row
    {
        const char* name;
        bool ellipse;
        bool sameDirection;
        FillRule rule;
    };
    const Row rows[] = {{"ring even-odd", false, true, FillRule::EvenOdd},
                        {"O wound against", true, false, FillRule::NonZero},
                        {"O even-odd", true, true, FillRule::EvenOdd}};
    for (const Row& row : rows)
    {
        const Path path = NestedPath(row.ellipse, row.sameDirection);
        const vgtest::VgReferenceRaster stencil = Render(path, true, row.rule);
        const vgtest::VgReferenceRaster plain = Render(path, false, row.rule);
        EXPECT_EQ(plain.At(32, 32)[0], plain.At(0, 0)[0]) << row.name << ": the hole is empty";
        EXPECT_EQ(stencil.At(32, 32)[0], stencil.At(0, 0)[0]) << row.name;
        EXPECT_GT(plain.At(32, 8)[0], 200) << row.name << ": the band is filled";
        // Away from the outlines (where a pixel's neighbours differ) the two agree within 1/255.
        uint64_t off = 0;
        for (uint32_t y = 1; y + 1 < 64; ++y)
            for (uint32_t x = 1; x + 1 < 64; ++x)
            {
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        edge = edge || stencil.At(x + dx, y + dy)[0] != stencil.At(x, y)[0];
                if (!edge && std::abs(int(stencil.At(x, y)[0]) - int(plain.At(x, y)[0])) > 1)
                    ++off;
            }
        EXPECT_EQ(off, 0u) << row.name;
    }
    // Non-zero with the inner contour wound the same way fills the hole as well.
    const vgtest::VgReferenceRaster filled = Render(NestedPath(false, true), false, FillRule::NonZero);
    EXPECT_GT(filled.At(32, 32)[0], 200);
}

// Anti-aliased edges carry their coverage once: a straight edge through a row of pixel centres
// gives those pixels half the ink, outlines with holes (bridged or stencil-filled) get the same
// soft edges as simple ones, and a stroke puts its width of ink into each column it crosses.
TEST(VgReferenceRaster, AntiAliasedEdgesCoverageAndStrokeInk)
{
    const core::Color white = core::Color::White;
    const core::Color black{0, 0, 0, 1};
    auto draw = [&](const std::function<void(VGContext&)>& paint, bool stencil = false) {
        VGContext ctx;
        ctx.SetPixelSnapEnabled(false);
        ctx.SetStencilFills(stencil);
        paint(ctx);
        vgtest::VgReferenceRaster raster(64, 64);
        raster.Clear(black);
        raster.Draw(ctx.GetBatch());
        return raster;
    };

    // Edges through the centres of column 10 (left) and row 40 (bottom).
    const struct
    {
        const char* what;
        std::function<void(VGContext&)> paint;
    } edges[] = {
        {"unsnapped rectangle", [&](VGContext& c) { c.FillRect({10.5f, 8.3f, 30, 32.2f}, white); }},
        {"polygon",
         [&](VGContext& c) {
             const core::Float2 p[] = {{10.5f, 8.3f}, {40.5f, 8.3f}, {40.5f, 40.5f}, {10.5f, 40.5f}};
             c.FillPolygon({p, 4}, white);
         }},
    };
    for (const auto& e : edges)
    {
        const vgtest::VgReferenceRaster r = draw(e.paint);
        for (uint32_t y : {16u, 24u, 32u})
            EXPECT_NEAR(int(r.At(10, y)[0]), 128, 8) << e.what << " left edge row " << y;
        for (uint32_t x : {16u, 24u, 32u})
            EXPECT_NEAR(int(r.At(x, 40)[0]), 128, 8) << e.what << " bottom edge column " << x;
        EXPECT_EQ(r.At(20, 20)[0], 255) << e.what;
        EXPECT_EQ(r.At(8, 20)[0], 0) << e.what;
    }

    // A ring: every boundary crossed along the middle rows has partly inked pixels, bridged or
    // stencilled. Each quarter of the row holds one crossing; over rows 30-46 the crossings fall at
    // many sub-pixel offsets, so each quarter must show a partly inked pixel in some row (a single
    // row may cross the circles at whole pixels, where half-pixel ramps leave no pixel partly inked,
    // exactly as a convex fill's would).
    for (bool stencil : {false, true})
    {
        const Path ring = NestedPath(false, true);
        const vgtest::VgReferenceRaster r = draw([&](VGContext& c) { c.FillPath(ring, white, FillRule::EvenOdd, true); },
                                                 stencil);
        int transitions = 0;
        for (uint32_t x = 1; x < 64; ++x)
            transitions += (r.At(x - 1, 32)[0] > 127) != (r.At(x, 32)[0] > 127);
        EXPECT_EQ(transitions, 4) << "stencil " << stencil;
        for (uint32_t quarter = 0; quarter < 4; ++quarter)
        {
            int soft = 0;
            for (uint32_t y = 30; y <= 46; ++y)
                for (uint32_t x = quarter * 16; x < quarter * 16 + 16; ++x)
                {
                    const int v = r.At(x, y)[0];
                    soft += v > 24 && v < 232;
                }
            EXPECT_GT(soft, 0) << "stencil " << stencil << ": the edge in quarter " << quarter << " is anti-aliased";
        }
    }

    // Ink per column of horizontal strokes at a fractional height, as a fraction of full coverage.
    for (float width : {0.5f, 1.0f, 1.5f, 2.0f, 3.5f, 6.0f})
    {
        const vgtest::VgReferenceRaster r = draw([&](VGContext& c) {
            PathBuilder b;
            b.MoveTo(4, 30.3f);
            b.LineTo(60, 30.3f);
            StrokeStyle style;
            style.width = width;
            c.StrokePath(b.ToPath(), white, style, {}, true);
        });
        for (uint32_t x : {10u, 30u, 50u})
        {
            float ink = 0.0f;
            for (uint32_t y = 0; y < 64; ++y)
                ink += float(r.At(x, y)[0]) / 255.0f;
            EXPECT_NEAR(ink, width, 0.08f) << "width " << width << " column " << x;
        }
    }
}

TEST(VgReferenceRaster, ShadowAlpha)
{
    // A sharp corner blurred: the product of two normal distributions.
    EXPECT_NEAR(vgtest::ShadowAlpha(0, 0, 0), 0.25f, 1e-5f);
    EXPECT_NEAR(vgtest::ShadowAlpha(-10, -10, 0), 1.0f, 1e-5f); // deep inside
    EXPECT_NEAR(vgtest::ShadowAlpha(10, 10, 3), 0.0f, 1e-5f);   // far outside
    // Along a straight edge far from the corner: half at the edge itself.
    EXPECT_NEAR(vgtest::ShadowAlpha(-10, 2, 2), 0.5f, 1e-4f);
    // A rounded corner lets less through at its diagonal than a sharp one.
    EXPECT_LT(vgtest::ShadowAlpha(2, 2, 2), vgtest::ShadowAlpha(2, 2, 0) + 0.5f);
    EXPECT_LT(vgtest::ShadowAlpha(1.5f, 1.5f, 2), 0.5f);
    // Inset is one minus the blurred box.
    EXPECT_NEAR(vgtest::ShadowAlpha(0.5f, -3, -2) + vgtest::ShadowAlpha(0.5f, -3, 2), 1.0f, 1e-6f);

    VGContext ctx;
    ctx.FillBoxShadow({16, 16, 32, 32}, CornerRadii(6), 10, {0, 0, 0, 1}, false);
    vgtest::VgReferenceRaster raster(64, 64);
    raster.Clear(core::Color::White);
    raster.Draw(ctx.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    EXPECT_LT(raster.At(32, 32)[0], 30);  // dark under the box
    EXPECT_GT(raster.At(1, 32)[0], 220);  // faded 15 units out
    EXPECT_GT(raster.At(16, 32)[0], 90);  // about half at the edge
    EXPECT_LT(raster.At(16, 32)[0], 170);
}

TEST(VgGolden, VectorContextSheet)
{
    const vgtest::VgSheet sheet;
    VGContext ctx;
    sheet.Draw(ctx);
    vgtest::VgReferenceRaster raster(256, 256);
    raster.Clear({0.12f, 0.13f, 0.18f, 1.0f});
    raster.Draw(ctx.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    ExpectGolden("vg-sheet", raster);
}
