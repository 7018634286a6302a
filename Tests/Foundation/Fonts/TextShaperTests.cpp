/*
 * Checks how the TrueType shaper lays text out and how hit tests, carets and selections read that
 * layout back. A test shapes a string with a fake font of round advances into an array of glyph
 * positions, then passes the same font and array to the query methods, so expected values can be
 * worked out by hand. A glyph's index is its code point's ordinal in the source text, and the
 * queries speak in those ordinals rather than in array slots. The two differ once wrapping drops
 * line breaks from the array.
 */
#include "FakeFont.h"

#include "Foundation/Fonts/TextShaper.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fonts = foundation::fonts;
namespace core = foundation::core;
using fonts_test::FakeFont;

// Letters advance 10, the space 5, A V kerns -2, lines are 20 high.
struct ShaperFixture : ::testing::Test
{
    // A failed shape is recorded but does not stop the test, so the caller goes on with whatever
    // the array holds.
    core::Array<fonts::GlyphPosition> Wrap(const char8_t* text, float width, float& height)
    {
        core::Array<fonts::GlyphPosition> glyphs;
        EXPECT_TRUE(shaper.ShapeTextWrapped(font, text, width, glyphs, height).IsOk());
        return glyphs;
    }
    core::Array<fonts::GlyphPosition> Wrap(const char8_t* text, float width)
    {
        float height = 0.0f;
        return Wrap(text, width, height);
    }

    FakeFont font;
    fonts::TrueTypeTextShaper shaper;
};

// The expected glyph. The index is the ordinal in the text, not the slot in the array: in the
// wrapped "a\nb", 'b' sits in slot 1 with index 2, because the line feed leaves no glyph.
struct Placed
{
    int32_t index;
    char32_t codepoint;
    float x, y;
};

// The size assertion must come first, since the loop indexes both arrays by the expected count. It
// returns from this helper only, so the calling test carries on with its next check or table row.
void ExpectPlaced(const core::Array<fonts::GlyphPosition>& glyphs, const std::vector<Placed>& expected, const char* what)
{
    ASSERT_EQ(glyphs.Size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(glyphs[i].index, expected[i].index) << what << " glyph " << i;
        EXPECT_EQ(glyphs[i].codepoint, int32_t(expected[i].codepoint)) << what << " glyph " << i;
        EXPECT_FLOAT_EQ(glyphs[i].x, expected[i].x) << what << " glyph " << i;
        EXPECT_FLOAT_EQ(glyphs[i].y, expected[i].y) << what << " glyph " << i;
    }
}

TEST_F(ShaperFixture, OneLineKernsAndKeepsLineFeedsAsGlyphs)
{
    core::Array<fonts::GlyphPosition> glyphs;
    // The kerning moves V left and shortens the line by the same amount: 10 - 2 puts V at 8, and 8
    // + 10 gives the width 18.
    auto width = shaper.ShapeText(font, u8"AV", glyphs);
    ASSERT_TRUE(width.HasValue());
    EXPECT_FLOAT_EQ(width.Value(), 18.0f);
    ExpectPlaced(glyphs, {{0, 'A', 0, 0}, {1, 'V', 8, 0}}, "AV");

    // The width leaves out the start offset: three glyphs of 10 give 30, although the line begins
    // at x 3 and ends at 33. Unlike the wrapped layout, the line feed here takes a full advance
    // and does not change y.
    width = shaper.ShapeText(font, u8"a\nb", 3.0f, 7.0f, glyphs);
    EXPECT_FLOAT_EQ(width.Value(), 30.0f);
    ExpectPlaced(glyphs, {{0, 'a', 3, 7}, {1, '\n', 13, 7}, {2, 'b', 23, 7}}, "line feed");
    EXPECT_FLOAT_EQ(glyphs[2].advance, 10.0f);

    // The array still holds three glyphs from the call above, so the emptiness check also shows
    // that shaping clears its output.
    EXPECT_FLOAT_EQ(shaper.ShapeText(font, u8"", glyphs).Value(), 0.0f);
    EXPECT_TRUE(glyphs.IsEmpty());
}

TEST_F(ShaperFixture, WrappedLayoutRules)
{
    // At width 40, "ab   cd" breaks because 'c' would end at 45, and all three spaces collapse
    // onto x 20, where 'b' ends. A word with no space before it breaks at the letter that
    // overflows: at 35, 'd' would end at 40. Each line takes at least one glyph, which is why
    // width 0 still finishes, with one letter per line.
    const struct
    {
        const char* what;
        const char8_t* text;
        float width;
        std::vector<Placed> glyphs;
        float height;
    } cases[] = {
        {"empty", u8"", 100, {}, 20},
        {"line feed", u8"a\nb", 100, {{0, 'a', 0, 0}, {2, 'b', 0, 20}}, 40},
        {"carriage return", u8"a\r\nb", 100, {{0, 'a', 0, 0}, {3, 'b', 0, 20}}, 40},
        {"empty line", u8"a\n\nb", 100, {{0, 'a', 0, 0}, {3, 'b', 0, 40}}, 60},
        {"kerning", u8"AV", 100, {{0, 'A', 0, 0}, {1, 'V', 8, 0}}, 20},
        {"word after the space wraps",
         u8"hello world",
         60,
         {{0, 'h', 0, 0},
          {1, 'e', 10, 0},
          {2, 'l', 20, 0},
          {3, 'l', 30, 0},
          {4, 'o', 40, 0},
          {5, ' ', 50, 0},
          {6, 'w', 0, 20},
          {7, 'o', 10, 20},
          {8, 'r', 20, 20},
          {9, 'l', 30, 20},
          {10, 'd', 40, 20}},
         40},
        {"placed word moves down",
         u8"ab cdef",
         50,
         {{0, 'a', 0, 0}, {1, 'b', 10, 0}, {2, ' ', 20, 0}, {3, 'c', 0, 20}, {4, 'd', 10, 20}, {5, 'e', 20, 20},
          {6, 'f', 30, 20}},
         40},
        {"break after line feeds uses this line's space",
         u8"x y\nab cdef",
         50,
         {{0, 'x', 0, 0}, {1, ' ', 10, 0}, {2, 'y', 15, 0}, {4, 'a', 0, 20}, {5, 'b', 10, 20}, {6, ' ', 20, 20},
          {7, 'c', 0, 40}, {8, 'd', 10, 40}, {9, 'e', 20, 40}, {10, 'f', 30, 40}},
         60},
        {"long word splits where it overflows",
         u8"abcdefgh",
         35,
         {{0, 'a', 0, 0}, {1, 'b', 10, 0}, {2, 'c', 20, 0}, {3, 'd', 0, 20}, {4, 'e', 10, 20}, {5, 'f', 20, 20},
          {6, 'g', 0, 40}, {7, 'h', 10, 40}},
         60},
        {"zero width: a glyph per line", u8"abc", 0, {{0, 'a', 0, 0}, {1, 'b', 0, 20}, {2, 'c', 0, 40}}, 60},
        {"overflowing space ends the line it overflows",
         u8"abcd efg",
         40,
         {{0, 'a', 0, 0}, {1, 'b', 10, 0}, {2, 'c', 20, 0}, {3, 'd', 30, 0}, {4, ' ', 40, 0}, {5, 'e', 0, 20},
          {6, 'f', 10, 20}, {7, 'g', 20, 20}},
         40},
        {"spaces at a break are consumed",
         u8"ab   cd",
         40,
         {{0, 'a', 0, 0}, {1, 'b', 10, 0}, {2, ' ', 20, 0}, {3, ' ', 20, 0}, {4, ' ', 20, 0}, {5, 'c', 0, 20},
          {6, 'd', 10, 20}},
         40},
        {"an overflowing space at the end adds no line", u8"abcd ", 40,
         {{0, 'a', 0, 0}, {1, 'b', 10, 0}, {2, 'c', 20, 0}, {3, 'd', 30, 0}, {4, ' ', 40, 0}}, 20},
        {"spaces after a line feed are kept", u8"a\n  b", 100, {{0, 'a', 0, 0}, {2, ' ', 0, 20}, {3, ' ', 5, 20},
         {4, 'b', 10, 20}}, 40},
    };
    for (const auto& c : cases)
    {
        // Starts at a value no layout can have, so a height that was left unwritten fails the
        // comparison.
        float height = -1.0f;
        ExpectPlaced(Wrap(c.text, c.width, height), c.glyphs, c.what);
        EXPECT_FLOAT_EQ(height, c.height) << c.what;
    }
}

// The glyphs cover 0 to 10, 10 to 20 and 20 to 30. A hit turns trailing at the glyph's midpoint,
// so 14.9 is the leading half of 'b' and 15 the trailing half. Left of the text gives the first
// glyph's leading edge, right of it the last glyph's trailing edge, both marked as not inside.
TEST_F(ShaperFixture, OneLineHitTests)
{
    core::Array<fonts::GlyphPosition> glyphs;
    shaper.ShapeText(font, u8"abc", glyphs);
    const struct
    {
        float x;
        int32_t index;
        bool trailing, inside;
    } cases[] = {
        {-1, 0, false, false}, {0, 0, false, true},  {14.9f, 1, false, true},
        {15, 1, true, true},   {29, 2, true, true},  {35, 2, true, false},
    };
    for (const auto& c : cases)
    {
        const fonts::HitTestResult hit = shaper.HitTest(font, glyphs, c.x, 0.0f);
        EXPECT_EQ(hit.index, c.index) << c.x;
        EXPECT_EQ(hit.isTrailing, c.trailing) << c.x;
        EXPECT_EQ(hit.isInside, c.inside) << c.x;
        EXPECT_EQ(hit.line, 0);
    }
    // A trailing hit inserts after its glyph: index 2 becomes 3, the end of the text.
    EXPECT_EQ(shaper.HitTest(font, glyphs, 35, 0).InsertionIndex(), 3);
    EXPECT_EQ(shaper.HitTest(font, {}, 5, 0).InsertionIndex(), 0);
}

TEST_F(ShaperFixture, WrappedHitTests)
{
    // Line 0: a b space; line 1: c d e f.
    const auto glyphs = Wrap(u8"ab cdef", 50);
    const struct
    {
        float x, y;
        int32_t index;
        bool trailing, inside;
        int32_t line;
    } cases[] = {
        {4, 5, 0, false, true, 0},     {40, 5, 2, true, false, 0},   {4, 25, 3, false, true, 1},
        {-3, 25, 3, false, false, 1},  {39, 39, 6, true, true, 1},   {5, 100, 6, true, false, 5},
        {5, -30, 0, true, true, 0},
    };
    for (const auto& c : cases)
    {
        const fonts::HitTestResult hit = shaper.HitTestWrapped(font, glyphs, c.x, c.y, 20.0f);
        EXPECT_EQ(hit.index, c.index) << c.x << "," << c.y;
        EXPECT_EQ(hit.isTrailing, c.trailing) << c.x << "," << c.y;
        EXPECT_EQ(hit.isInside, c.inside) << c.x << "," << c.y;
        EXPECT_EQ(hit.line, c.line) << c.x << "," << c.y;
    }
    EXPECT_EQ(shaper.HitTestWrapped(font, {}, 5, 5, 20).InsertionIndex(), 0);
}

// The array holds two glyphs, with indices 0 and 3, because "\r\n" leaves none. Passing an array
// slot where an ordinal is expected would be off by two for 'b'.
TEST_F(ShaperFixture, HitsAndCaretsSpeakCodePointOrdinalsAcrossLineBreaks)
{
    const auto glyphs = Wrap(u8"a\r\nb", 100);
    const fonts::HitTestResult hit = shaper.HitTestWrapped(font, glyphs, 1.0f, 25.0f, 20.0f);
    EXPECT_EQ(hit.index, 3);
    EXPECT_EQ(hit.InsertionIndex(), 3);
    EXPECT_FLOAT_EQ(shaper.GetCursorPosition(font, glyphs, 3), glyphs[1].x);
    EXPECT_FLOAT_EQ(shaper.GetCursorPosition(font, glyphs, 1), 10.0f); // the break's caret ends line 0
    EXPECT_FLOAT_EQ(shaper.GetCursorPosition(font, glyphs, 4), 10.0f); // the end of the text
    EXPECT_EQ(shaper.HitTestWrapped(font, glyphs, 30.0f, 25.0f, 20.0f).InsertionIndex(), 4);
}

TEST_F(ShaperFixture, CaretPositions)
{
    core::Array<fonts::GlyphPosition> glyphs;
    shaper.ShapeText(font, u8"abc", 4.0f, 0.0f, glyphs);
    // Carets start from the shaped origin of 4, not from 0. Indices outside the text are held to
    // its ends: -1 gives 4, and 9 gives 34, where 'c' ends.
    const struct
    {
        int32_t index;
        float x;
    } cases[] = {{-1, 4}, {0, 4}, {1, 14}, {2, 24}, {3, 34}, {9, 34}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(shaper.GetCursorPosition(font, glyphs, c.index), c.x) << c.index;
    EXPECT_FLOAT_EQ(shaper.GetCursorPosition(font, {}, 2), 0.0f);
}

// Across a sweep of widths, no wrapped line begins or ends with a space that takes room, and
// right-aligned lines therefore end at their last visible glyph.
TEST_F(ShaperFixture, WrapSweepLeavesNoSpaceAtALineEdge)
{
    // The double and triple spaces make some breaks fall on a run of spaces rather than a single
    // one.
    const char8_t* text = u8"The quick  brown fox jumps over   the lazy dog; pack my box with five dozen jugs.";
    int lines = 0;
    for (float width = 10.0f; width <= 200.0f; width += 5.0f)
    {
        const auto glyphs = Wrap(text, width);
        // Each pass handles one line: the run of glyphs that share the y of the glyph at start.
        // The next pass begins where that run ended.
        for (uint64_t start = 0; start < glyphs.Size();)
        {
            uint64_t end = start;
            while (end < glyphs.Size() && glyphs[end].y == glyphs[start].y)
                ++end;
            ++lines;
            // Glyphs without an advance are spaces consumed at a break, so both ends are trimmed
            // to the first and last glyph that take room.
            uint64_t first = start;
            while (first < end && glyphs[first].advance == 0.0f)
                ++first;
            uint64_t last = end;
            while (last > first && glyphs[last - 1].advance == 0.0f)
                --last;
            // This has to be fatal: with nothing visible, the lookups below would read a glyph
            // outside this line, or past the end of the array.
            ASSERT_LT(first, last) << "width " << width << ": a line of nothing visible";
            EXPECT_NE(glyphs[first].codepoint, 32) << "width " << width << " line at y " << glyphs[start].y;
            EXPECT_NE(glyphs[last - 1].codepoint, 32) << "width " << width << " line at y " << glyphs[start].y;
            // A consumed space sits at its line's end, so the line's extent is its last glyph's.
            EXPECT_FLOAT_EQ(glyphs[end - 1].x + glyphs[end - 1].advance, glyphs[last - 1].x + glyphs[last - 1].advance)
                << "width " << width;
            start = end;
        }
    }
    // An empty layout would skip the inner loop and pass, so the count shows that lines were
    // really examined.
    EXPECT_GT(lines, 100);
}

TEST_F(ShaperFixture, SelectionRectanglesPerLine)
{
    const auto glyphs = Wrap(u8"ab cdef", 50);
    // Ranges are half open over ordinals: 1 to 5 takes 'b', the space, 'c' and 'd', giving one
    // rectangle per line, 10 and 20 wide. Bounds beyond the text are cut to it, and a range that
    // is empty or wholly past the end gives no rectangles.
    const struct
    {
        fonts::SelectionRange range;
        std::vector<fonts::Rectangle> rects;
    } cases[] = {
        // The space at the break is consumed: it adds nothing to its line's rectangle.
        {{1, 5}, {{10, 0, 10, 20}, {0, 20, 20, 20}}},
        {{0, 100}, {{0, 0, 20, 20}, {0, 20, 40, 20}}},
        {{-4, 2}, {{0, 0, 20, 20}}},
        {{4, 5}, {{10, 20, 10, 20}}},
        {{2, 2}, {}},
        {{50, 60}, {}},
    };
    for (const auto& c : cases)
    {
        core::Array<fonts::Rectangle> rects;
        // A leftover entry, so the size check fails unless the call clears its output.
        rects.PushBack({});
        shaper.GetSelectionRects(font, glyphs, c.range, 20.0f, rects);
        ASSERT_EQ(rects.Size(), c.rects.size()) << c.range.start << ".." << c.range.end;
        for (size_t i = 0; i < c.rects.size(); ++i)
        {
            EXPECT_FLOAT_EQ(rects[i].x, c.rects[i].x);
            EXPECT_FLOAT_EQ(rects[i].y, c.rects[i].y);
            EXPECT_FLOAT_EQ(rects[i].width, c.rects[i].width);
            EXPECT_FLOAT_EQ(rects[i].height, c.rects[i].height);
        }
    }
}

} // namespace
