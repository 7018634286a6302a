/*
 * The tests here drive a VGContext through its state calls and draws, then compare the batch it
 * recorded, mostly as the text lines of VgBatchDump. SolidQuad appends vertices and indices by
 * hand, which lets a test see when a state change ends the open command and when it leaves it
 * growing. Push and pop pairs for clips, opacity and state are checked at each level, including
 * one pop too many. The remaining tests cover limits and lifetimes: the vertex cap, the flattening
 * budget, gradient ramps that outlive their eviction by one Clear, and storage reused from frame
 * to frame.
 */
#include "Foundation/Core/Log.h"
#include "Foundation/Vg/VGContext.h"

#include "Support/VgReferenceRaster.h"
#include "VgBatchDump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::vg;
using Lines = std::vector<std::string>;

namespace {

// A solid quad appended the way drawing operations do: the open command stays open.
void SolidQuad(VGContext& ctx, float x, float y, float w, float h)
{
    ctx.SetupForSolidDraw();
    VGBatch& batch = ctx.Batch();
    // Indices count from the start of the batch, so the vertex count is read before the corners
    // are pushed. A second quad gets first = 4 and the indices 4, 5, 6, 4, 6, 7.
    const auto first = static_cast<uint32_t>(batch.vertices.Size());
    const core::Float2 corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    for (const core::Float2& c : corners)
        batch.vertices.PushBack(VGVertex{c, {0.5f, 0.5f}, ctx.ApplyOpacity(core::Color::White), 1.0f});
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        batch.indices.PushBack(first + i);
    // The corners were pushed in local coordinates, so the transform comes last, starting at the
    // first new vertex. Starting at 0 would transform the earlier quads again.
    ctx.TransformVertices(first);
}

// The bounds run from 10 to 40 on both axes, and the clip path test further down reads those
// numbers back from the batch. Being a single triangle, it also accounts for the three indices of
// the Accumulate command there.
Path Triangle()
{
    PathBuilder b;
    b.MoveTo(10, 10);
    b.LineTo(40, 10);
    b.LineTo(25, 40);
    b.Close();
    return b.ToPath();
}

TEST(VgBatch, LayoutAndDefaults)
{
    // The 36 bytes are two Float2 (8 + 8), a colour of four floats (16) and one float of coverage
    // (4), which leaves no room for padding.
    static_assert(sizeof(VGVertex) == 36);
    EXPECT_EQ(offsetof(VGVertex, position), 0u);
    EXPECT_EQ(offsetof(VGVertex, uv), 8u);
    EXPECT_EQ(offsetof(VGVertex, color), 16u);
    EXPECT_EQ(offsetof(VGVertex, coverage), 32u);
    // Only the order of the command's fields is pinned: each offset must be greater than the one
    // before it, so padding or a wider field between them does not fail the test.
    const size_t order[] = {offsetof(VGCommand, indexStart), offsetof(VGCommand, indexCount),
                            offsetof(VGCommand, textureIndex), offsetof(VGCommand, clipRect),
                            offsetof(VGCommand, clipMode),   offsetof(VGCommand, blendMode),
                            offsetof(VGCommand, stencilRef), offsetof(VGCommand, drawMode),
                            offsetof(VGCommand, fillPhase),  offsetof(VGCommand, fillRule),
                            offsetof(VGCommand, spread)};
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(order[i - 1], order[i]) << i;

    VGBatch batch;
    EXPECT_TRUE(batch.IsEmpty());
    EXPECT_EQ(batch.distanceFieldRange, 4.0f);
    EXPECT_EQ(batch.distanceFieldAtlasWidth, 512.0f);
    EXPECT_EQ(batch.distanceFieldAtlasHeight, 512.0f);
    batch.vertices.PushBack(VGVertex{});
    batch.indices.PushBack(0);
    EXPECT_TRUE(batch.IsEmpty()); // no command
    // Three commands probe the texture lookup with one texture present: index -1 and index 1 both
    // lie outside the valid range and give null, while a default command resolves to texture 0.
    VGCommand none;
    none.textureIndex = -1;
    batch.commands.PushBack(none);
    EXPECT_FALSE(batch.IsEmpty());
    const image::OwnedImageData pixel(1, 1, image::PixelFormat::R8, core::Span<const uint8_t>());
    batch.textures.PushBack(&pixel);
    VGCommand past;
    past.textureIndex = 1; // the texture count
    batch.commands.PushBack(past);
    batch.commands.PushBack(VGCommand{});
    EXPECT_EQ(batch.GetTextureForCommand(0), nullptr);
    EXPECT_EQ(batch.GetTextureForCommand(1), nullptr);
    EXPECT_EQ(batch.GetTextureForCommand(2), &pixel);
    // The range is moved off its default of 4 so that the check after Clear means something: Clear
    // empties commands and textures but keeps this setting and the vertex capacity.
    batch.distanceFieldRange = 8;
    // Reserve is called on a batch that already has content, and the index pushed earlier has to
    // survive it.
    batch.Reserve(100, 200, 5);
    EXPECT_EQ(batch.vertices.Capacity(), 100u);
    EXPECT_EQ(batch.indices.Size(), 1u);
    batch.Clear();
    EXPECT_EQ(batch.CommandCount(), 0u);
    EXPECT_EQ(batch.textures.Size(), 0u);
    EXPECT_EQ(batch.distanceFieldRange, 8.0f);
    EXPECT_EQ(batch.vertices.Capacity(), 100u);
}

TEST(VgContext, DefaultsAndCommandMerging)
{
    VGContext ctx;
    // A new context already owns one texture, a single pixel of four bytes, and it sits at index
    // 0, where the solid draws below point. Clear leaves it in place, so the count is still 1 at
    // the end.
    EXPECT_EQ(ctx.GetBatch().textures.Size(), 1u);
    EXPECT_EQ(ctx.GetBatch().textures[0]->PixelData().Size(), 4u);
    EXPECT_EQ(ctx.GetBatch().textures[0]->PixelData()[0], 0xFF);
    EXPECT_EQ(ctx.GetBatch().CommandCount(), 0u);
    EXPECT_EQ(ctx.Tolerance(), 0.05f);
    EXPECT_TRUE(ctx.PixelSnapEnabled());
    EXPECT_FALSE(ctx.StencilFills());
    EXPECT_FALSE(ctx.PerPixelGradients());

    ctx.Clear();
    EXPECT_EQ(ctx.GetBatch().CommandCount(), 0u);
    SolidQuad(ctx, 0, 0, 10, 10);
    SolidQuad(ctx, 20, 0, 10, 10);
    ctx.SetBlendMode(VGBlendMode::Normal); // unchanged: stays open
    SolidQuad(ctx, 40, 0, 10, 10);
    // A real change of blend mode ends the open command. The three quads before it share one
    // command of 3 * 6 = 18 indices, so the next one starts at i18.
    ctx.SetBlendMode(VGBlendMode::Additive);
    SolidQuad(ctx, 60, 0, 10, 10);
    // Two changes in a row with no draw between them must not leave an empty command behind: the
    // dump goes straight from i18+6 to i24+6.
    ctx.SetGradientSpread(VGGradientSpread::Reflect);
    ctx.SetDrawMode(VGDrawMode::Shadow);
    SolidQuad(ctx, 80, 0, 10, 10);
    EXPECT_EQ(vgtest::VgBatchDump(ctx.GetBatch()),
              (Lines{"i0+18 tex0 NoClip blend0 draw0 None rule1 spread0",
                     "i18+6 tex0 NoClip blend1 draw0 None rule1 spread0",
                     "i24+6 tex0 NoClip blend1 draw4 None rule1 spread2"}));
    // Clear resets drawing state as well as the batch, so the additive blend mode set above is
    // back to Normal.
    ctx.Clear();
    EXPECT_EQ(ctx.BlendMode(), VGBlendMode::Normal);
    EXPECT_EQ(ctx.GetBatch().CommandCount(), 0u);
    EXPECT_EQ(ctx.GetBatch().textures.Size(), 1u);
}

namespace {

// Collects warnings for as long as it lives. The logger is given this object's address, so copying
// is disabled and the destructor has to unregister it. The tests declare it before the context, so
// it is still listening while the context is destroyed.
class VgWarnings final : public core::ILogSink
{
public:
    VgWarnings() { core::GlobalLogger().AddSink(this); }
    ~VgWarnings() override { core::GlobalLogger().RemoveSink(this); }
    VgWarnings(const VgWarnings&) = delete;
    VgWarnings& operator=(const VgWarnings&) = delete;
    void Write(core::LogLevel level, core::StringView, core::StringView message) override
    {
        // The text is copied with its explicit size, so the stored lines do not depend on the
        // logger's view after the call and need no terminating zero.
        if (level == core::LogLevel::Warning)
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

// A star of `points` tips, non-convex so the fill is clipped by ears.
Path Star(uint32_t points)
{
    PathBuilder b;
    for (uint32_t i = 0; i < 2 * points; ++i)
    {
        // Corners are pi / points apart and alternate between radius 1000 and 900, so a star has
        // two corners per tip: Star(1000) is a path of 2000 vertices.
        const float a = float(i) * std::numbers::pi_v<float> / float(points);
        const float r = i % 2 ? 900.0f : 1000.0f;
        if (i == 0)
            b.MoveTo(r * std::cos(a), r * std::sin(a));
        else
            b.LineTo(r * std::cos(a), r * std::sin(a));
    }
    b.Close();
    Path path;
    b.ToPath(path);
    return path;
}

} // namespace

// A fill of more flattened vertices than the cap is refused whole, with one Warning naming the
// count; one within the cap is drawn. A flattening budget refuses silently and counts.
TEST(VgContext, FillsPastTheVertexCapAreRefused)
{
    {
        VgWarnings warnings;
        VGContext ctx;
        // Two corners per tip make this 200 vertices more than the cap when the cap is even. The
        // final false leaves out the edge fringe, so an accepted fill adds exactly one vertex per
        // corner.
        ctx.FillPath(Star(VGContext::kMaxFillVertices / 2 + 100), core::Color::Black, FillRule::NonZero, false);
        EXPECT_EQ(ctx.Batch().vertices.Size(), 0u);
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find("262144"), std::string::npos) << warnings.lines[0];
    }
    {
        VgWarnings warnings;
        VGContext ctx;
        ctx.FillPath(Star(1000), core::Color::Black, FillRule::NonZero, false);
        EXPECT_EQ(ctx.Batch().vertices.Size(), 2000u);
        EXPECT_TRUE(warnings.lines.empty());
        // The budget is spent by each fill: 3000 - 2000 leaves 1000. The next star needs 2000, so
        // it is refused, the vertices stay at 4000 and the refusal counter goes to 1 without a
        // warning.
        ctx.SetFlattenBudget(3000);
        ctx.FillPath(Star(1000), core::Color::Black, FillRule::NonZero, false);
        EXPECT_EQ(ctx.Batch().vertices.Size(), 4000u);
        EXPECT_EQ(ctx.FlattenBudget(), 1000u);
        ctx.FillPath(Star(1000), core::Color::Black, FillRule::NonZero, false);
        EXPECT_EQ(ctx.Batch().vertices.Size(), 4000u);
        EXPECT_EQ(ctx.BudgetRefusals(), 1u);
        EXPECT_TRUE(warnings.lines.empty());
    }
}

TEST(VgContext, TransformsToleranceAndFringe)
{
    VGContext ctx;
    // Tolerance and fringe are fixed in device pixels and divided by the scale to get local units:
    // at scale 2, 0.05 becomes 0.025 and 0.75 becomes 0.375.
    EXPECT_EQ(ctx.GetScaledTolerance(), 0.05f);
    EXPECT_EQ(ctx.GetScaledFringe(), 0.75f);
    ctx.Scale(2, 2);
    EXPECT_FLOAT_EQ(ctx.GetScaledTolerance(), 0.025f);
    EXPECT_FLOAT_EQ(ctx.GetScaledFringe(), 0.375f);
    ctx.Translate(10, 0); // in the scaled system: 20 device pixels
    // The translation is applied before the scale: x = (1 + 10) * 2 = 22 and y = 1 * 2 = 2. The
    // other order would give x = 12.
    const core::Float2 p = ctx.TransformPoint({1, 1});
    EXPECT_FLOAT_EQ(p.x, 22.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_TRUE(ctx.TransformIsAxisAligned());
    EXPECT_EQ(ctx.DeviceScale().x, 2.0f);

    // A transform that collapses everything is reported, and its tolerance spans any path (kept in
    // device pixels, a huge local path was flattened as if it were that many pixels across).
    EXPECT_FALSE(ctx.TransformCollapses());
    ctx.ResetTransform();
    ctx.Scale(0.00001f, 0.00001f);
    EXPECT_TRUE(ctx.TransformCollapses());
    EXPECT_GE(ctx.GetScaledTolerance(), 1e30f);
    // A scale of 0.001 is small but still usable, so the ordinary division holds: 0.05 / 0.001 =
    // 50. The limit for a collapse lies somewhere between this scale and 0.00001.
    ctx.ResetTransform();
    ctx.Scale(0.001f, 0.001f);
    EXPECT_FALSE(ctx.TransformCollapses());
    EXPECT_FLOAT_EQ(ctx.GetScaledTolerance(), 50.0f);

    ctx.ResetTransform();
    // A quarter turn maps axes onto axes, yet it does not count as axis aligned. The absolute
    // value leaves the direction of rotation open.
    ctx.Rotate(std::numbers::pi_v<float> / 2);
    EXPECT_FALSE(ctx.TransformIsAxisAligned());
    const core::Float2 r = ctx.TransformPoint({1, 0});
    EXPECT_NEAR(std::fabs(r.y), 1.0f, 1e-6f);
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
}

TEST(VgContext, ScissorClips)
{
    VGContext ctx;
    EXPECT_TRUE(ctx.IsRectVisible({1000, 1000, 1, 1}));
    // The clip rectangle is transformed when it is pushed, so its x becomes 0 + 5 and stays there
    // after ResetTransform.
    ctx.Translate(5, 5);
    ctx.PushClipRect({0, 0, 100, 100});
    EXPECT_EQ(ctx.State().clipMode, VGClipMode::Scissor);
    EXPECT_EQ(ctx.State().clipRect.x, 5.0f);
    ctx.ResetTransform();
    // Nested clips intersect in device space: 50..150 against the parent's 5..105 leaves 50..105,
    // a width of 55.
    ctx.PushClipRect({50, 50, 100, 100});
    EXPECT_EQ(ctx.State().clipRect.x, 50.0f);
    EXPECT_EQ(ctx.State().clipRect.width, 55.0f);
    EXPECT_TRUE(ctx.IsRectVisible({60, 60, 1, 1}));
    EXPECT_FALSE(ctx.IsRectVisible({0, 0, 10, 10}));
    ctx.PopClip();
    EXPECT_EQ(ctx.State().clipRect.width, 100.0f);
    ctx.PopClip();
    EXPECT_EQ(ctx.State().clipMode, VGClipMode::None);
    ctx.PopClip(); // unbalanced: no clipping
    EXPECT_EQ(ctx.State().clipMode, VGClipMode::None);

    // A clip nested in a fully clipped parent stays invisible, and popping it keeps the parent.
    ctx.PushClipRect({0, 0, 0, 0});
    EXPECT_FALSE(ctx.IsRectVisible({0, 0, 1000, 1000}));
    ctx.PushClipRect({0, 0, 10, 10});
    EXPECT_FALSE(ctx.IsRectVisible({0, 0, 1000, 1000}));
    // This rectangle lies inside the inner clip, so it would be visible if that clip replaced its
    // empty parent instead of intersecting with it.
    EXPECT_FALSE(ctx.IsRectVisible({2, 2, 1, 1}));
    ctx.PopClip();
    EXPECT_FALSE(ctx.IsRectVisible({0, 0, 1000, 1000}));
    ctx.PopClip();
    EXPECT_TRUE(ctx.IsRectVisible({0, 0, 1, 1}));
}

TEST(VgContext, VisibilityUnderMirrorAndRotation)
{
    VGContext ctx;
    ctx.PushClipRect({-100, -100, 200, 200});
    ctx.Scale(-1, 1);
    // Mirroring turns the width negative, so a visibility test has to order the edges first. Here
    // the rectangle really covers x from -30 to -10, well inside the clip.
    EXPECT_LT(ctx.TransformRect({10, 10, 20, 20}).width, 0.0f); // the rule of TransformRect itself
    EXPECT_TRUE(ctx.IsRectVisible({10, 10, 20, 20}));
    ctx.ResetTransform();
    // Whichever way the quarter turn goes, the first rectangle stays within 30 units of the origin
    // on each axis and the second stays at least 500 away, so the results do not depend on the
    // direction.
    ctx.Rotate(std::numbers::pi_v<float> / 2);
    EXPECT_TRUE(ctx.IsRectVisible({10, 10, 20, 20}));
    EXPECT_FALSE(ctx.IsRectVisible({500, 500, 20, 20}));
}

TEST(VgContext, OpacityStack)
{
    VGContext ctx;
    // Opacity is clamped to 0..1 as it is pushed: 2 counts as 1, and the -1 below counts as 0.
    ctx.PushOpacity(2);
    EXPECT_EQ(ctx.Opacity(), 1.0f);
    ctx.PushOpacity(0.5f);
    EXPECT_EQ(ctx.Opacity(), 0.5f);
    EXPECT_EQ(ctx.ApplyOpacity({1, 1, 1, 0.8f}).a, 0.4f);
    EXPECT_EQ(ctx.ApplyOpacity({0.2f, 1, 1, 0.8f}).r, 0.2f); // colour channels stay
    ctx.PushOpacity(-1);
    EXPECT_EQ(ctx.Opacity(), 0.0f);
    ctx.PopOpacity();
    EXPECT_EQ(ctx.Opacity(), 0.5f);
    // Three values were pushed, so together with the pop above these empty the stack, and the last
    // call must leave opacity at 1.
    ctx.PopOpacity();
    ctx.PopOpacity();
    ctx.PopOpacity(); // nothing saved
    EXPECT_EQ(ctx.Opacity(), 1.0f);
}

TEST(VgContext, PopStateClosesACommandItsRestoredClipWouldChange)
{
    VGContext ctx;
    ctx.PushState();
    ctx.PushClipRect({0, 0, 50, 50});
    SolidQuad(ctx, 0, 0, 10, 10);
    // Restoring the state takes the scissor away while a command recorded under it is still open.
    // If that command stayed open, the second quad would be cut to the 50 by 50 rectangle.
    ctx.PopState();
    SolidQuad(ctx, 0, 0, 10, 10);
    EXPECT_EQ(vgtest::VgBatchDump(ctx.GetBatch()), (Lines{"i0+6 tex0 Scissor(0,0,50,50) blend0 draw0 None rule1 spread0",
                                                          "i6+6 tex0 NoClip blend0 draw0 None rule1 spread0"}));
    // A state pair that changes no per-command value keeps the command open.
    ctx.Clear();
    SolidQuad(ctx, 0, 0, 10, 10);
    ctx.PushState();
    // Vertices are transformed as they are appended, so the transform is not part of a command and
    // both quads can share one.
    ctx.Translate(5, 5);
    ctx.PopState();
    ctx.PopState(); // empty stack: nothing
    SolidQuad(ctx, 0, 0, 10, 10);
    EXPECT_EQ(ctx.GetBatch().CommandCount(), 1u);
}

TEST(VgContext, ClipPathsRestoreTheEnclosingScissor)
{
    for (bool stencil : {false, true})
    {
        VGContext ctx;
        ctx.SetStencilFills(stencil);
        ctx.PushClipRect({0, 0, 50, 50});
        // With stencil fills on, pushing records two commands: the path's 3 indices and a quad of
        // 6 that sets the clip. With them off, nothing is recorded and the mode stays Scissor.
        ctx.PushClipPath(Triangle());
        EXPECT_EQ(ctx.State().clipMode, stencil ? VGClipMode::Stencil : VGClipMode::Scissor);
        ctx.PopClipPath();
        ctx.EmitDeviceQuad({0, 0, 100, 100}, VGFillPhase::None);
        const Lines lines = vgtest::VgBatchDump(ctx.GetBatch());
        // Popping records a third quad that clears the clip, so the drawn quad starts at 3 + 6 + 6
        // = 15. All four commands carry the enclosing scissor, which confines the stencil work as
        // well.
        if (stencil)
            EXPECT_EQ(lines, (Lines{"i0+3 tex0 Scissor(0,0,50,50) blend0 draw0 Accumulate rule1 spread0",
                                    "i3+6 tex0 Scissor(0,0,50,50) blend0 draw0 ClipSet rule1 spread0",
                                    "i9+6 tex0 Scissor(0,0,50,50) blend0 draw0 ClipClear rule1 spread0",
                                    "i15+6 tex0 Scissor(0,0,50,50) blend0 draw0 None rule1 spread0"}));
        else
            EXPECT_EQ(lines, (Lines{"i0+6 tex0 Scissor(0,0,50,50) blend0 draw0 None rule1 spread0"}));
        EXPECT_FALSE(ctx.StencilClipActive());
    }

    // Without an enclosing clip, the stencil clip draws through no scissor and popping ends clipping.
    VGContext ctx;
    ctx.SetStencilFills(true);
    // Only the quad drawn between push and pop has the clip mode Stencil. The commands that set
    // and clear the clip run outside it, and the last quad starts at 3 + 6 + 6 + 6 = 21.
    ctx.PushClipPath(Triangle());
    SolidQuad(ctx, 0, 0, 5, 5);
    ctx.PopClipPath();
    SolidQuad(ctx, 0, 0, 5, 5);
    EXPECT_EQ(vgtest::VgBatchDump(ctx.GetBatch()), (Lines{"i0+3 tex0 NoClip blend0 draw0 Accumulate rule1 spread0",
                                                          "i3+6 tex0 NoClip blend0 draw0 ClipSet rule1 spread0",
                                                          "i9+6 tex0 Stencil blend0 draw0 None rule1 spread0",
                                                          "i15+6 tex0 NoClip blend0 draw0 ClipClear rule1 spread0",
                                                          "i21+6 tex0 NoClip blend0 draw0 None rule1 spread0"}));
    const VGBatch& batch = ctx.GetBatch();
    // Vertices 0 to 2 belong to the triangle and 3 to 6 to the clip-set quad, so 3 and 5 are
    // opposite corners of that quad.
    EXPECT_EQ(batch.vertices[3].position.x, 10.0f); // the clip-set quad covers the path's bounds
    EXPECT_EQ(batch.vertices[5].position.y, 40.0f);
}

// A clip path inside an empty clip rectangle hides everything, with stencil fills on or off: the
// empty clip wins, as for nested clip rectangles.
TEST(VgContext, AClipPathInsideAnEmptyClipRectangleShowsNothing)
{
    for (bool stencil : {false, true})
    {
        VGContext ctx;
        ctx.SetStencilFills(stencil);
        // The empty rectangle sits at (20, 20), inside the triangle, so a clip that wrongly fell
        // back to the path alone would let pixels through.
        ctx.PushClipRect({20, 20, 0, 0});
        ctx.PushClipPath(Triangle());
        EXPECT_FALSE(ctx.IsRectVisible({0, 0, 100, 100})) << stencil;
        SolidQuad(ctx, 0, 0, 100, 100);
        ctx.PopClipPath();
        ctx.PopClip();
        vgtest::VgReferenceRaster raster(64, 64);
        raster.Clear(core::Color::Transparent);
        // The batch is rasterized and its pixels are counted, so the context is free to hide the
        // quad in any way it likes. The quad covers the whole 64 by 64 target, so a leak anywhere
        // shows up.
        raster.Draw(ctx.GetBatch());
        int shown = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                shown += raster.At(x, y)[3] != 0;
        EXPECT_EQ(shown, 0) << "stencil " << stencil;
    }
}

TEST(VgContext, AClipPathOfEqualPointsChangesNothing)
{
    PathBuilder b;
    b.MoveTo(5, 5);
    b.LineTo(5, 5);
    b.LineTo(5, 5);
    b.Close();
    // The path has no area. Unlike an empty clip rectangle it does not hide everything: pushing it
    // keeps the parent's scissor and records no stencil command.
    const Path dot = b.ToPath();
    for (bool stencil : {false, true})
    {
        VGContext ctx;
        ctx.SetStencilFills(stencil);
        ctx.PushClipRect({0, 0, 20, 20});
        ctx.PushClipPath(dot);
        EXPECT_EQ(ctx.State().clipMode, VGClipMode::Scissor);
        EXPECT_EQ(ctx.State().clipRect.width, 20.0f);
        EXPECT_EQ(ctx.GetBatch().CommandCount(), 0u);
        EXPECT_FALSE(ctx.StencilClipActive());
    }
}

TEST(VgContext, RampEvictionBeyond256)
{
    // The image comes from the default allocator, so the pointer is given that same allocator to
    // release it with.
    auto ramp = [] {
        const uint8_t pixels[4] = {1, 2, 3, 4};
        return core::UniquePtr<image::OwnedImageData>(
            core::DefaultAllocator().New<image::OwnedImageData>(1u, 1u, image::PixelFormat::RGBA8,
                                                                core::Span<const uint8_t>(pixels, 4)),
            &core::DefaultAllocator());
    };
    VGContext ctx;
    // Keys 0 to 255 fill the cache exactly to 256 ramps, which a Clear still keeps.
    for (uint64_t i = 0; i < 256; ++i)
        ctx.AddGradientRamp(i, ramp());
    ctx.Clear();
    EXPECT_EQ(ctx.GetBatch().evictedTextures.Size(), 0u);
    EXPECT_EQ(ctx.GradientRampCount(), 256u);
    // One ramp more is accepted during the frame. The next Clear then evicts all 257 together, not
    // just the oldest, and leaves only the context's own texture in the batch.
    const image::ImageData* last = ctx.AddGradientRamp(256, ramp());
    ctx.Clear();
    EXPECT_EQ(ctx.GetBatch().evictedTextures.Size(), 257u);
    EXPECT_EQ(ctx.GradientRampCount(), 0u);
    EXPECT_EQ(ctx.RetiredRampCount(), 257u); // alive until the next Clear
    EXPECT_EQ(ctx.FindGradientRamp(256), nullptr);
    // The pointer may still be read here because an evicted ramp is only retired at first. The
    // Clear below drops it, so no read may follow that.
    EXPECT_EQ(last->Width(), 1u);
    EXPECT_EQ(ctx.GetBatch().textures.Size(), 1u);
    ctx.Clear();
    EXPECT_EQ(ctx.RetiredRampCount(), 0u);
    EXPECT_EQ(ctx.GetBatch().evictedTextures.Size(), 0u);
}

TEST(VgContext, ASteadyFrameReusesItsStorage)
{
    VGContext ctx;
    const void* data[3] = {};
    uint64_t capacity[3] = {};
    for (int frame = 0; frame < 4; ++frame)
    {
        ctx.Clear();
        // The quads lie 40 to a row in 25 rows. Each call opens its own command even though
        // nothing changes between them, so the command array is put under load as well: 1000
        // commands and 4000 vertices.
        for (int i = 0; i < 1000; ++i)
            ctx.EmitDeviceQuad({float(i % 40) * 10, float(i / 40) * 10, 8, 8}, VGFillPhase::None);
        const VGBatch& batch = ctx.GetBatch();
        EXPECT_EQ(batch.CommandCount(), 1000u);
        EXPECT_EQ(batch.VertexCount(), 4000u);
        const void* now[3] = {batch.vertices.Data(), batch.indices.Data(), batch.commands.Data()};
        const uint64_t caps[3] = {batch.vertices.Capacity(), batch.indices.Capacity(), batch.commands.Capacity()};
        for (int k = 0; k < 3; ++k)
        {
            // The first frame grows the arrays and has nothing to be compared with. Later frames
            // must keep both address and capacity, which rules out a reallocation that ends at the
            // same size.
            if (frame > 0)
            {
                EXPECT_EQ(now[k], data[k]) << frame;
                EXPECT_EQ(caps[k], capacity[k]) << frame;
            }
            data[k] = now[k];
            capacity[k] = caps[k];
        }
    }
}

} // namespace
