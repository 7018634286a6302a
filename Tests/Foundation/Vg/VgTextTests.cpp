// Text drawn by the vector context: glyph quads from an atlas, alignment in rectangles, shaped and
// wrapped paragraphs, measuring, and the draw mode of distance-field atlases.
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/FontsTrueType/TrueTypeTestSupport.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/Vg/VGContext.h"

#include "Support/VgTextSheet.h"
#include "VgGolden.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

std::vector<uint8_t> ReadRoboto() { return truetype_test::ReadWholeFile(truetype_test::kRobotoRegular); }

using TextFixture = vgtest::VgTextFonts;
using DistanceFieldAtlas = vgtest::DistanceFieldAtlasView;

// Flattens the batch to x, y, x, y and so on, so that the output of two contexts can be compared
// with one equality. A glyph quad gives 8 values. Colours, texture coordinates and indices are
// left out, so equal lists mean equal placement and nothing more.
std::vector<float> Positions(VGContext& ctx)
{
    std::vector<float> out;
    const VGBatch& batch = ctx.GetBatch();
    for (uint64_t i = 0; i < batch.vertices.Size(); ++i)
    {
        out.push_back(batch.vertices[i].position.x);
        out.push_back(batch.vertices[i].position.y);
    }
    return out;
}

TEST(VgText, BaselinesInRectangles)
{
    const fonts::FontMetrics metrics(10.0f, -3.0f, 1.0f, 14.0f, 1.0f); // line height 14
    const core::Rectangle rect{0, 0, 100, 20};
    const struct
    {
        fonts::VerticalAlignment valign;
        float baseline;
    } cases[] = {
        {fonts::VerticalAlignment::Top, 10.0f},
        {fonts::VerticalAlignment::Middle, 13.0f},
        {fonts::VerticalAlignment::Bottom, 17.0f}, // descenders stay inside the rectangle
        {fonts::VerticalAlignment(7), 0.0f},
    };
    // Top puts the baseline 10 below the rectangle's top. Middle splits the slack, (20 - 14) / 2 =
    // 3, and adds the same 10 to give 13. Bottom rises from 20 by the descent of 3 to 17. A value
    // outside the enumeration gives 0 here.
    for (const auto& c : cases)
        EXPECT_EQ(VGContext::BaselineInRect(metrics, rect, c.valign), c.baseline) << int(c.valign);
}

TEST(VgText, LinesAlignedInRectanglesDrawLikeThePlacedLine)
{
    TextFixture f;
    ASSERT_TRUE(f.loaded);
    VGContext ctx(&f.service);
    const float width = VGContext::MeasureTextWidth(vgtest::TextUtf8("Hello"), f.font->font);
    ASSERT_GT(width, 0.0f);
    // The rectangle is exactly 60 wider than the text, so the expected pen positions don't depend
    // on the face's real advances: left stays at 10, centre moves by 30 to 40, right by 60 to 70.
    const core::Rectangle rect{10, 0, width + 60, 20};
    const float baseline = VGContext::BaselineInRect(f.font->font->Metrics(), rect, fonts::VerticalAlignment::Middle);
    const struct
    {
        fonts::TextAlignment align;
        float x;
    } cases[] = {{fonts::TextAlignment::Left, 10}, {fonts::TextAlignment::Right, 70}, {fonts::TextAlignment::Center, 40}};
    for (const auto& c : cases)
    {
        // Fresh contexts for each case, because a batch accumulates what is drawn and would
        // otherwise still hold the previous line.
        VGContext aligned(&f.service), placed(&f.service);
        aligned.DrawText(vgtest::TextUtf8("Hello"), f.font, rect, c.align, fonts::VerticalAlignment::Middle, core::Color::White);
        placed.DrawText(vgtest::TextUtf8("Hello"), f.font->atlas, f.image, core::Float2{c.x, baseline}, core::Color::White);
        const std::vector<float> got = Positions(aligned);
        // Five glyphs, four corners, two coordinates. Checking the size first keeps the equality
        // below from passing on two empty lists.
        EXPECT_EQ(got.size(), 5u * 4u * 2u) << int(c.align);
        EXPECT_EQ(got, Positions(placed)) << int(c.align);
    }
    // The face form without a vertical alignment centres the line.
    VGContext middle(&f.service), centred(&f.service);
    middle.DrawText(vgtest::TextUtf8("Hello"), f.font->font, f.font->atlas, f.image, rect, fonts::TextAlignment::Left,
                    core::Color::White);
    centred.DrawText(vgtest::TextUtf8("Hello"), f.font, rect, fonts::TextAlignment::Left, fonts::VerticalAlignment::Middle,
                     core::Color::White);
    EXPECT_EQ(Positions(middle), Positions(centred));
}

// Measuring and drawing use the same kerned advances on every path: a right-aligned line of
// kerned pairs draws exactly where the shaper puts its glyphs, so it ends at the rectangle's edge.
TEST(VgText, OneLineTextIsDrawnWithTheKerningItIsPlacedWith)
{
    TextFixture f;
    ASSERT_TRUE(f.loaded);
    fonts::CachedFont* large = f.service.GetFont(u8"Roboto", 32.0f);
    ASSERT_NE(large, nullptr);
    const core::StringView text = vgtest::TextUtf8("AVAVAVAV To Ty");
    core::Array<fonts::GlyphPosition> glyphs;
    // The shaper fills the glyph positions and returns the kerned width of the whole line. Both
    // serve as the reference for the drawing calls below.
    const float width = large->shaper->ShapeText(*large->font, text, glyphs).Value();
    float unkerned = 0.0f;
    // Kerning is not part of the stored advances, so their sum is the width the line would have
    // without it.
    for (const fonts::GlyphPosition& g : glyphs)
        unkerned += g.advance;
    // Precondition for the rest of the test: if the two widths were nearly equal, text drawn
    // without kerning would pass as well.
    ASSERT_LT(width, unkerned - 4.0f) << "the face kerns these pairs";
    EXPECT_FLOAT_EQ(VGContext::MeasureTextWidth(text, large->font), width);

    const core::Rectangle rect{20, 10, 400, 40};
    const float baseline = VGContext::BaselineInRect(large->font->Metrics(), rect, fonts::VerticalAlignment::Middle);
    const struct
    {
        const char* what;
        // Each row wraps one DrawText overload, with the pen origin it is expected to use in x and
        // y. The lambdas capture locals by reference, so they must run before this test returns.
        std::function<void(VGContext&)> draw;
        float x;
        float y;
    } cases[] = {
        {"right in a rectangle",
         [&](VGContext& c) { c.DrawText(text, large, rect, fonts::TextAlignment::Right, fonts::VerticalAlignment::Middle,
                                        core::Color::White); },
         rect.x + rect.width - width, baseline},
        {"at a position", [&](VGContext& c) { c.DrawText(text, large, core::Float2{33, 44}, core::Color::White); }, 33,
         44},
    };
    for (const auto& c : cases)
    {
        VGContext drawn(&f.service), shaped(&f.service);
        c.draw(drawn);
        // The reference output: the glyphs shaped above, drawn from the expected origin without
        // being laid out again.
        shaped.DrawPositionedGlyphs({glyphs.Data(), glyphs.Size()}, large, c.x, c.y, core::Color::White);
        const std::vector<float> got = Positions(drawn);
        const std::vector<float> want = Positions(shaped);
        // This has to stop the test on a mismatch, since the loop indexes both lists by the length
        // of the first.
        ASSERT_EQ(got.size(), want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-3f) << c.what << " value " << i;
    }

    // Right-aligned, the line ends at the rectangle's edge: the last glyph's pen (its quad's left
    // less the glyph's offset from the pen) plus its advance.
    VGContext right(&f.service);
    right.DrawText(text, large, rect, fonts::TextAlignment::Right, fonts::VerticalAlignment::Middle, core::Color::White);
    const VGBatch& batch = right.GetBatch();
    ASSERT_GE(batch.vertices.Size(), 4u);
    fonts::AtlasRegion last;
    ASSERT_TRUE(large->atlas->TryGetRegion('y', last));
    // With four vertices per glyph, Size() - 4 is the first corner of the last quad, and its x is
    // the quad's left edge. The region looked up is that of 'y', so the text must keep ending in
    // that letter.
    const float pen = batch.vertices[batch.vertices.Size() - 4].position.x - last.offsetX;
    EXPECT_NEAR(pen + large->font->GetGlyphInfo('y').advanceWidth, rect.x + rect.width, 0.5f);
}

TEST(VgText, MissingInputsDrawNothing)
{
    TextFixture f;
    ASSERT_TRUE(f.loaded);
    VGContext ctx(&f.service);
    // Each of these calls lacks one input: text, atlas, image, cached font or glyphs. They share a
    // context, so the counts at the end cover all of them together.
    ctx.DrawText(vgtest::TextUtf8(""), f.font->atlas, f.image, core::Float2{0, 20}, core::Color::White);
    ctx.DrawText(vgtest::TextUtf8("A"), nullptr, f.image, core::Float2{0, 20}, core::Color::White);
    ctx.DrawText(vgtest::TextUtf8("A"), f.font->atlas, nullptr, core::Float2{0, 20}, core::Color::White);
    ctx.DrawText(vgtest::TextUtf8("A"), static_cast<fonts::CachedFont*>(nullptr), core::Float2{0, 20}, core::Color::White);
    ctx.DrawTextWrapped(vgtest::TextUtf8(""), f.font, core::Float2{0, 0}, 100.0f, core::Color::White);
    ctx.DrawPositionedGlyphs({}, f.font, 0, 0, core::Color::White);
    // Without a font service nothing is drawn, even when the call is handed a loaded font.
    VGContext noService;
    noService.DrawText(vgtest::TextUtf8("A"), 16.0f, core::Float2{0, 20}, core::Color::White);
    noService.DrawText(vgtest::TextUtf8("A"), f.font, core::Float2{0, 20}, core::Color::White);
    noService.DrawTextWrapped(vgtest::TextUtf8("A"), f.font, core::Float2{0, 0}, 100.0f, core::Color::White);
    for (VGContext* c : {&ctx, &noService})
    {
        EXPECT_EQ(c->GetBatch().VertexCount(), 0u);
        EXPECT_EQ(c->GetBatch().textures.Size(), 1u); // the white texture alone
    }
    // Measuring without a font gives zero rather than failing. With a face, the height of a single
    // line is the face's line height, whatever the glyphs in it.
    EXPECT_EQ(VGContext::MeasureText(vgtest::TextUtf8("A"), nullptr).x, 0.0f);
    EXPECT_EQ(VGContext::MeasureText(vgtest::TextUtf8("A"), nullptr).y, 0.0f);
    EXPECT_EQ(VGContext::MeasureTextWidth(vgtest::TextUtf8("A"), nullptr), 0.0f);
    EXPECT_EQ(VGContext::MeasureTextWrapped(vgtest::TextUtf8(""), f.font, 100.0f), 0.0f);
    EXPECT_EQ(VGContext::MeasureText(vgtest::TextUtf8("A"), f.font->font).y, f.font->font->Metrics().lineHeight);
}

TEST(VgText, InvalidUtf8DrawsTheReplacementGlyph)
{
    TextFixture f;
    ASSERT_TRUE(f.loaded);
    fonts::FontLoadOptions options = fonts::FontLoadOptions::Small();
    // Limits the face to the replacement character, the one glyph both strings below have to end
    // up with.
    options.firstCodepoint = options.lastCodepoint = fonts::kReplacementCodepoint;
    const std::vector<uint8_t> bytes = ReadRoboto();
    ASSERT_TRUE(f.service.LoadFontFromMemory(u8"Replacement", {bytes.data(), bytes.size()}, options).IsOk());
    fonts::CachedFont* replacement = f.service.GetFont(u8"Replacement", 16.0f);
    ASSERT_NE(replacement, nullptr);
    // Makes sure the lookup found the newly loaded face and did not hand back the fixture's font.
    ASSERT_NE(replacement, f.font);
    VGContext bad(&f.service), good(&f.service);
    // The byte FF can't occur in valid UTF-8, while EF BF BD is the proper encoding of U+FFFD.
    // Both must come out as one quad in the same place.
    bad.DrawText(vgtest::TextUtf8("\xFF"), replacement, core::Float2{0, 20}, core::Color::White);
    good.DrawText(vgtest::TextUtf8("\xEF\xBF\xBD"), replacement, core::Float2{0, 20}, core::Color::White);
    EXPECT_EQ(bad.GetBatch().VertexCount(), 4u);
    EXPECT_EQ(Positions(bad), Positions(good));
}

TEST(VgText, CoverageAndDistanceFieldDrawModes)
{
    TextFixture f;
    ASSERT_TRUE(f.loaded);
    VGContext coverage(&f.service);
    coverage.DrawText(vgtest::TextUtf8("AB"), f.font->atlas, f.image, core::Float2{0, 20}, core::Color::White);
    coverage.DrawText(vgtest::TextUtf8("CD"), f.font->atlas, f.image, core::Float2{0, 40}, core::Color::White);
    EXPECT_EQ(coverage.DrawMode(), VGDrawMode::Standard);
    const VGBatch& batch = coverage.GetBatch();
    ASSERT_EQ(batch.CommandCount(), 1u); // both calls share the atlas's command
    EXPECT_EQ(batch.GetCommand(0).drawMode, VGDrawMode::Standard);
    // Slot 0 holds the white texture that a batch has from the start, so the first atlas drawn
    // takes slot 1.
    EXPECT_EQ(batch.GetCommand(0).textureIndex, 1);
    // Two calls of two glyphs, six indices for each quad: 24.
    EXPECT_EQ(batch.GetCommand(0).indexCount, 4u * 6u);

    // Built over the fixture's own atlas, so the width and height expected at the end are that
    // atlas's.
    const DistanceFieldAtlas distance(*f.font->atlas);
    VGContext ctx(&f.service);
    // A plain shape first, so that the text has to open a second command instead of changing the
    // mode of this one.
    ctx.FillRect(core::Rectangle{0, 0, 4, 4}, core::Color::Red);
    ctx.DrawText(vgtest::TextUtf8("AB"), &distance, f.image, core::Float2{0, 20}, core::Color::White);
    // The distance-field mode lasts for the text alone: the context is back to standard
    // afterwards, and shapes drawn later are not affected.
    EXPECT_EQ(ctx.DrawMode(), VGDrawMode::Standard);
    const VGBatch& df = ctx.GetBatch();
    ASSERT_EQ(df.CommandCount(), 2u);
    EXPECT_EQ(df.GetCommand(1).drawMode, VGDrawMode::DistanceField);
    EXPECT_EQ(df.GetCommand(1).indexCount, 2u * 6u);
    // The range and atlas size are stored once on the batch, not on each command.
    EXPECT_EQ(df.distanceFieldRange, 6.0f);
    EXPECT_EQ(df.distanceFieldAtlasWidth, float(f.font->atlas->Width()));
    EXPECT_EQ(df.distanceFieldAtlasHeight, float(f.font->atlas->Height()));
}

// Builds a glyph for the alignment test, where position and advance are what count; the codepoint
// is a filler.
fonts::GlyphPosition At(float x, float y, float advance)
{
    fonts::GlyphPosition g;
    g.codepoint = 'a';
    g.x = x;
    g.y = y;
    g.advance = advance;
    return g;
}

TEST(VgText, LineAlignmentShiftsEachLineBySlack)
{
    // Line one ends at 60, line two at 30, in a width of 100.
    const struct
    {
        fonts::TextAlignment align;
        float shiftOne, shiftTwo;
    } cases[] = {{fonts::TextAlignment::Left, 0, 0}, {fonts::TextAlignment::Right, 40, 70},
                 {fonts::TextAlignment::Center, 20, 35}};
    for (const auto& c : cases)
    {
        core::Array<fonts::GlyphPosition> glyphs;
        // Glyphs with the same y form a line, which ends at its last glyph's x plus advance: 30 +
        // 30 = 60 and 10 + 20 = 30. The slack in 100 is therefore 40 and 70; right alignment
        // shifts by all of it, centring by half.
        for (const fonts::GlyphPosition& g : {At(0, 0, 30), At(30, 0, 30), At(0, 20, 10), At(10, 20, 20)})
            glyphs.PushBack(g);
        // Moves the glyphs in place. Both glyphs of a line get the same shift, so the spacing
        // inside the line is kept.
        VGContext::ApplyLineAlignment(glyphs, 100.0f, c.align);
        EXPECT_EQ(glyphs[0].x, c.shiftOne) << int(c.align);
        EXPECT_EQ(glyphs[1].x, 30 + c.shiftOne) << int(c.align);
        EXPECT_EQ(glyphs[2].x, c.shiftTwo) << int(c.align);
        EXPECT_EQ(glyphs[3].x, 10 + c.shiftTwo) << int(c.align);
    }
}

TEST(VgText, WrappedTextIgnoresTheRectangleHeight)
{
    TextFixture f;
    ASSERT_TRUE(f.loaded);
    const char* paragraph = "The quick brown fox jumps over the lazy dog again and again";
    const float height = VGContext::MeasureTextWrapped(vgtest::TextUtf8(paragraph), f.font, 80.0f);
    // The paragraph must run to more than two lines at width 80, or the comparisons below would
    // say nothing about wrapping.
    EXPECT_GT(height, 2.0f * f.font->font->Metrics().lineHeight);
    VGContext shallow(&f.service), deep(&f.service), atPoint(&f.service);
    // The same origin and width three times: a rectangle 1 high, one 1000 high, and a bare point
    // with a width. All three must place every glyph alike, with none dropped or clipped for lack
    // of height.
    shallow.DrawTextWrapped(vgtest::TextUtf8(paragraph), f.font, core::Rectangle{5, 5, 80, 1}, core::Color::White);
    deep.DrawTextWrapped(vgtest::TextUtf8(paragraph), f.font, core::Rectangle{5, 5, 80, 1000}, core::Color::White);
    atPoint.DrawTextWrapped(vgtest::TextUtf8(paragraph), f.font, core::Float2{5, 5}, 80.0f, core::Color::White);
    const std::vector<float> got = Positions(shallow);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, Positions(deep));
    EXPECT_EQ(got, Positions(atPoint));
    float lowest = 0.0f;
    // Odd entries are the y values, and y grows downwards, so the largest is the lowest corner
    // drawn.
    for (size_t i = 1; i < got.size(); i += 2)
        lowest = got[i] > lowest ? got[i] : lowest;
    // The shallow rectangle ends at 5 + 1 = 6.
    EXPECT_GT(lowest, 6.0f + 2.0f * f.font->font->Metrics().lineHeight); // well below the rectangle

    // Centred lines each move by their own slack.
    VGContext centred(&f.service);
    centred.DrawTextWrapped(vgtest::TextUtf8(paragraph), f.font, core::Float2{5, 5}, 80.0f, core::Color::White,
                            fonts::TextAlignment::Center);
    // Alignment must not change which glyphs are drawn, just where they go: the same number of
    // values, but different ones.
    EXPECT_EQ(Positions(centred).size(), got.size());
    EXPECT_NE(Positions(centred), got);
}

} // namespace

namespace {

// Roboto at 16 and 32 px: "Hello" left, centred and right in three rows, a wrapped paragraph and a
// line truncated with an ellipsis, on a 320 x 160 target, by the reference rasteriser.
TEST(VgGolden, TextSheet)
{
    TextFixture f;
    ASSERT_TRUE(f.loaded);
    fonts::CachedFont* small = f.font;
    fonts::CachedFont* large = f.service.GetFont(u8"Roboto", 32.0f);
    ASSERT_NE(large, nullptr);
    // The sheet is meant for 32 px, so a font of another size stops the test here instead of
    // showing up as an image difference.
    ASSERT_FLOAT_EQ(large->font->PixelHeight(), 32.0f);

    VGContext ctx(&f.service);
    // This fills the context's batch and draws no pixels; the rasteriser reads the batch below.
    vgtest::DrawTextSheet(ctx, small, large);

    vgtest::VgReferenceRaster raster(320, 160);
    // The background goes in first, because the text is drawn over it.
    raster.Clear(vgtest::kTextSheetBackground);
    raster.Draw(ctx.GetBatch());
    // A command the rasteriser skipped would leave a gap in the picture, so this names the cause
    // before the image comparison reports it.
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    vgtest::ExpectGolden("text", raster);
}

} // namespace
