/*
 * Checks the geometry that image, nine-slice and box-shadow drawing put into a context's batch,
 * without rasterising anything. Each case draws into a VGContext, then reads vertices, texture
 * slots and commands back through GetBatch. Vertices are addressed by index, so the expectations
 * depend on the order in which quads and their corners are emitted. Fresh contexts keep one case's
 * vertices from shifting the indices of another.
 */
#include "Foundation/Vg/VGContext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

// Fills every byte with the same value, since the tests look at sizes and texture coordinates and
// not at texels.
image::OwnedImageData Image(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0x80);
    return image::OwnedImageData(w, h, image::PixelFormat::RGBA8, core::Span<const uint8_t>(pixels.data(), pixels.size()));
}

TEST(VgImage, QuadsTexturesAndSourceRectangles)
{
    const image::OwnedImageData image = Image(16, 8);
    VGContext ctx;
    // A null image draws nothing, and asking for its texture gives slot 0, the white one.
    ctx.DrawImage(nullptr, core::Float2{5, 5});
    EXPECT_EQ(ctx.GetBatch().VertexCount(), 0u);
    EXPECT_EQ(ctx.GetOrAddTexture(nullptr), 0);

    ctx.DrawImage(&image, core::Float2{5, 5});
    ctx.DrawImage(&image, core::Rectangle{40, 5, 32, 16});
    const VGBatch& batch = ctx.GetBatch();
    EXPECT_EQ(batch.textures.Size(), 2u); // white and the image, once
    ASSERT_EQ(batch.CommandCount(), 1u);  // both draws share the image's command
    EXPECT_EQ(batch.GetCommand(0).textureIndex, 1);
    // Without a target size the image keeps its own 16 x 8, so vertex 2, the corner opposite
    // vertex 0, lies at (5 + 16, 5 + 8) = (21, 13).
    EXPECT_EQ(batch.vertices[0].position.x, 5.0f);
    EXPECT_EQ(batch.vertices[2].position.x, 21.0f);
    EXPECT_EQ(batch.vertices[2].position.y, 13.0f);
    EXPECT_EQ(batch.vertices[2].uv.x, 1.0f);
    EXPECT_EQ(batch.vertices[0].color.r, 1.0f); // untinted

    VGContext source;
    // The source rectangle is the right half of the 16-pixel-wide image, so u runs from 8 / 16 =
    // 0.5 to 1.
    source.DrawImage(&image, {0, 0, 8, 8}, {8, 0, 8, 8}, core::Color::Red);
    EXPECT_EQ(source.GetBatch().vertices[0].uv.x, 0.5f);
    EXPECT_EQ(source.GetBatch().vertices[1].uv.x, 1.0f);
    EXPECT_EQ(source.GetBatch().vertices[0].color.g, 0.0f);

    // Rounded with radii 0 is DrawImage; snapped maps to whole device pixels.
    VGContext rounded, plain;
    rounded.DrawImageRounded(&image, {3, 4, 20, 10}, {0, 0, 16, 8}, CornerRadii(0), core::Color::White);
    plain.DrawImage(&image, {3, 4, 20, 10}, {0, 0, 16, 8}, core::Color::White);
    ASSERT_EQ(rounded.GetBatch().VertexCount(), plain.GetBatch().VertexCount());
    for (uint64_t i = 0; i < plain.GetBatch().VertexCount(); ++i)
        EXPECT_EQ(rounded.GetBatch().vertices[i].position.x, plain.GetBatch().vertices[i].position.x);
    VGContext roundedCorners;
    roundedCorners.DrawImageRounded(&image, {0, 0, 20, 10}, {0, 0, 16, 8}, CornerRadii(4), core::Color::White);
    for (const VGVertex& v : roundedCorners.GetBatch().vertices)
    {
        EXPECT_GE(v.uv.x, 0.0f);
        EXPECT_LE(v.uv.x, 1.0f); // the fringe samples clamped edge texels
    }

    VGContext snapped;
    // The expected corners are the rounded edges: left 10.4 to 10, top 10.6 to 11, right 30.9 to
    // 31 and bottom 30.6 to 31.
    snapped.DrawImageSnapped(&image, {10.4f, 10.6f, 20.5f, 20}, {0, 0, 16, 8}, core::Color::White);
    const VGBatch& s = snapped.GetBatch();
    EXPECT_EQ(s.vertices[0].position.x, 10.0f);
    EXPECT_EQ(s.vertices[0].position.y, 11.0f);
    EXPECT_EQ(s.vertices[2].position.x, 31.0f);
    EXPECT_EQ(s.vertices[2].position.y, 31.0f);
}

TEST(VgImage, NineSlices)
{
    const image::OwnedImageData image = Image(24, 24);
    VGContext ctx;
    ctx.DrawNineSlice(&image, {0, 0, 100, 50}, {0, 0, 24, 24}, image::NineSlice{8, 8, 8, 8}, core::Color::White);
    // Nine quads of four vertices each.
    EXPECT_EQ(ctx.GetBatch().VertexCount(), 36u);
    const VGBatch& batch = ctx.GetBatch();
    // Quads go row by row, so vertices 4 to 7 are the middle of the top row. It spans 8 to 100 - 8
    // = 92 on screen and ends at 24 - 8 = 16 in the image.
    EXPECT_EQ(batch.vertices[4].position.x, 8.0f); // the top edge starts after the corner
    EXPECT_EQ(batch.vertices[5].position.x, 92.0f);
    EXPECT_FLOAT_EQ(batch.vertices[5].uv.x, 16.0f / 24.0f);

    // Insets larger than the rectangle: the quads of negative size are skipped.
    VGContext small;
    small.DrawNineSlice(&image, {0, 0, 10, 50}, {0, 0, 24, 24}, image::NineSlice{8, 8, 8, 8}, core::Color::White);
    // That width is 10 - 8 - 8. Its three quads drop out and the other six leave 6 x 4 = 24
    // vertices.
    EXPECT_EQ(small.GetBatch().VertexCount(), 24u); // the middle column has width -6
}

TEST(VgImage, BoxShadows)
{
    VGContext flat, rounded;
    // Without blur an outer shadow is just the filled rounded rectangle, vertex for vertex, while
    // an inset one draws nothing.
    flat.FillBoxShadow({10, 10, 40, 20}, CornerRadii(4), 0, core::Color::Black, false);
    rounded.FillRoundedRect({10, 10, 40, 20}, CornerRadii(4), core::Color::Black);
    ASSERT_EQ(flat.GetBatch().VertexCount(), rounded.GetBatch().VertexCount());
    for (uint64_t i = 0; i < flat.GetBatch().VertexCount(); ++i)
        EXPECT_EQ(flat.GetBatch().vertices[i].position.y, rounded.GetBatch().vertices[i].position.y);
    VGContext insetFlat;
    insetFlat.FillBoxShadow({10, 10, 40, 20}, CornerRadii(4), 0, core::Color::Black, true);
    EXPECT_EQ(insetFlat.GetBatch().VertexCount(), 0u);

    VGContext ctx;
    ctx.FillBoxShadow({0, 0, 40, 20}, CornerRadii(50), 10, {0, 0, 0, 0.5f}, false);
    const VGBatch& batch = ctx.GetBatch();
    ASSERT_EQ(batch.VertexCount(), 16u);
    ASSERT_EQ(batch.CommandCount(), 1u);
    EXPECT_EQ(batch.GetCommand(0).drawMode, VGDrawMode::Shadow);
    // The blur of 10 gives sigma 5, so the quads reach 15 units past the box on each side.
    EXPECT_EQ(batch.vertices[2].position.x, -15.0f); // 3 sigma (sigma 5) beyond the box
    EXPECT_EQ(batch.vertices[2].position.y, -15.0f);
    // The shadow vertices carry the corner radius in units of sigma in their coverage field, here
    // 10 / 5 = 2.
    EXPECT_EQ(batch.vertices[0].coverage, 10.0f / 5.0f); // the radius is half the shorter side: 10
    // Drawing a shadow must leave the context in its standard mode with the white texture, or
    // later fills would be drawn as shadows.
    EXPECT_EQ(ctx.DrawMode(), VGDrawMode::Standard);
    EXPECT_EQ(ctx.TextureIndex(), 0);

    VGContext inset;
    inset.FillBoxShadow({0, 0, 40, 20}, CornerRadii(4), 10, core::Color::Black, true);
    EXPECT_EQ(inset.GetBatch().vertices[2].position.x, 0.0f); // covers the box itself
    // An inset shadow stores the same ratio negated, which is what sets it apart from an outer one
    // in the vertex data.
    EXPECT_EQ(inset.GetBatch().vertices[0].coverage, -4.0f / 5.0f);
    VGContext none;
    // A fully transparent colour adds no vertices at all.
    none.FillBoxShadow({0, 0, 40, 20}, CornerRadii(4), 10, {0, 0, 0, 0}, false);
    EXPECT_EQ(none.GetBatch().VertexCount(), 0u);
}

} // namespace
