// The three attribute parsers: colours, transform lists and path data replayed into a builder.
#include "Foundation/VgSvg/SVGParsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace foundation::vg::svg {
namespace {

// Tables pair attribute texts with the result each parser should give, and failing rows must
// report InvalidArgument. Colours and transforms come back as a value or an error. The path parser
// instead writes into a builder owned by the caller and returns a code, so a failed parse can
// leave segments behind. Apply maps a point through a matrix and Dump prints a builder as text,
// which keeps the expected values readable. Text needs a terminated string, as it passes no
// length.
core::StringView Text(const char* text) { return core::StringView(reinterpret_cast<const char8_t*>(text)); }

TEST(SvgColorParser, HexRgbAndNamedColoursParseOrFailAsTheGrammarSays)
{
    struct Case
    {
        const char* text;
        bool ok;
        int r, g, b, a;
    };
    // Three-digit hex doubles each digit, so a becomes aa, which is 170. Three, six and eight
    // digits are accepted, but not four or five. The rgb prefix is case-sensitive while colour
    // names are not, and its closing bracket may be left out. Both transparent and none succeed
    // with zero alpha, so callers can't tell them from a failure by the colour alone. The channel
    // values in failing rows are unused.
    const Case cases[] = {
        {"#abc", true, 170, 187, 204, 255},
        {"#ABCDEF", true, 0xab, 0xcd, 0xef, 255},
        {"#11223380", true, 0x11, 0x22, 0x33, 128},
        {"#abcd", false, 0, 0, 0, 0},
        {"#12345", false, 0, 0, 0, 0},
        {"#ggg", false, 0, 0, 0, 0},
        {"#", false, 0, 0, 0, 0},
        {"rgb(255, 0, 0)", true, 255, 0, 0, 255},
        {"rgb(255 0 0)", true, 255, 0, 0, 255},
        // Out-of-range channels clamp rather than wrap into another colour.
        {"rgb(300,0,0)", true, 255, 0, 0, 255},
        {"rgb(-5,256,99999999999)", true, 0, 255, 255, 255},
        {"rgb(1,2,3", true, 1, 2, 3, 255},
        {"rgba(0,0,0,0.5)", false, 0, 0, 0, 0},
        {"RGB(1,2,3)", false, 0, 0, 0, 0},
        {"rgb(10%,0,0)", false, 0, 0, 0, 0},
        {"rgb(1,2)", false, 0, 0, 0, 0},
        {"  ReD  ", true, 255, 0, 0, 255},
        {"\tlavender", true, 230, 230, 250, 255},
        {"Transparent", true, 0, 0, 0, 0},
        {"none", true, 0, 0, 0, 0},
        {"reds", false, 0, 0, 0, 0},
        {"currentColor", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"   ", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const core::Result<core::Color> result = SVGColorParser::Parse(Text(c.text));
        ASSERT_EQ(result.HasValue(), c.ok) << c.text;
        if (!c.ok)
        {
            EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument) << c.text;
            // A failed result holds no colour, so the channel checks must be skipped.
            continue;
        }
        const core::Color colour = result.Value();
        EXPECT_FLOAT_EQ(colour.r, c.r / 255.0f) << c.text;
        EXPECT_FLOAT_EQ(colour.g, c.g / 255.0f) << c.text;
        EXPECT_FLOAT_EQ(colour.b, c.b / 255.0f) << c.text;
        EXPECT_FLOAT_EQ(colour.a, c.a / 255.0f) << c.text;
    }
    // The packed form puts red in the lowest byte.
    EXPECT_EQ(*SVGColorParser::ParseBytes(u8"#01020304"), 0x04030201u);
}

core::Float2 Apply(const core::Float4x4& m, core::Float2 p)
{
    // The point is a row vector with z taken as 0 and w as 1, so row 3 is added as the
    // translation. The columns for z and w are ignored, which is enough for flat transforms.
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + m.m[3][0], p.x * m.m[0][1] + p.y * m.m[1][1] + m.m[3][1]};
}

TEST(SvgTransformParser, ListsMapPointsLastFunctionFirst)
{
    struct Case
    {
        const char* text;
        core::Float2 in, out;
    };
    // The rightmost function acts first: (1, 1) is scaled to (2, 2) and then moved to (12, 22);
    // the other order would give (22, 42). With a centre, (11, 10) becomes (1, 0) relative to (10,
    // 10), turns to (0, 1) and lands on (10, 11). A single scale argument applies to both axes,
    // and blank text gives the identity.
    const Case cases[] = {
        {"translate(10)", {1, 1}, {11, 1}},
        {"scale(2)", {1, 3}, {2, 6}},
        {"scale(2, 3)", {1, 1}, {2, 3}},
        {"translate(10,20) scale(2)", {1, 1}, {12, 22}},
        // Comma-whitespace also separates functions.
        {"translate(10),scale(2)", {1, 1}, {12, 2}},
        {"translate(10,20),scale(2)", {1, 1}, {12, 22}},
        {"translate(10, 20) , scale(2)", {1, 1}, {12, 22}},
        {"rotate(90)", {1, 0}, {0, 1}},
        {"rotate(90, 10, 10)", {10, 10}, {10, 10}},
        {"rotate(90 10 10)", {11, 10}, {10, 11}},
        {"skewX(45)", {0, 1}, {1, 1}},
        {"skewY(45)", {1, 0}, {1, 1}},
        {"matrix(1 0 0 1 5 6)", {1, 1}, {6, 7}},
        {"matrix(2,0,0,2,0,0) translate(1e1)", {0, 0}, {20, 0}},
        {"", {3, 4}, {3, 4}},
        {" \t\n ", {3, 4}, {3, 4}},
    };
    for (const Case& c : cases)
    {
        const core::Result<core::Float4x4> result = SVGTransformParser::Parse(Text(c.text));
        ASSERT_TRUE(result.HasValue()) << c.text;
        const core::Float2 p = Apply(result.Value(), c.in);
        // Sines and cosines of 90 degrees are not exact in floating point, so a small tolerance is
        // needed.
        EXPECT_NEAR(p.x, c.out.x, 1e-5f) << c.text;
        EXPECT_NEAR(p.y, c.out.y, 1e-5f) << c.text;
    }
    // The whole list fails if one function does. Unlike rgb colours, a transform needs its closing
    // bracket. A rotation takes one or three numbers, not two, and 1e99 is beyond the range of a
    // float.
    for (const char* bad : {"translate(10) ,, scale(2)", ",scale(2)", "spin(3)", "translate 10", "translate(10",
                            "scale()", "rotate(90, 10)", "Scale(2)", "matrix(1 2 3 4 5)", "translate(1e99)"})
    {
        const core::Result<core::Float4x4> result = SVGTransformParser::Parse(Text(bad));
        ASSERT_FALSE(result.HasValue()) << bad;
        EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument) << bad;
    }
}

// The builder's commands as text: "M x y", "L x y", "Q ...", "C ...", "Z".
std::string Dump(const PathBuilder& builder)
{
    const Path path = builder.ToPath();
    std::string out;
    PathIterator it = path.GetIterator();
    PathSegment segment;
    // Indexed by the numeric value of the segment type, so the letters must stay in the order of
    // that enum.
    const char* names = "MLQCZ";
    while (it.GetNext(segment))
    {
        if (!out.empty())
            out += ' ';
        out += names[int(segment.type)];
        // Holds only the points the segment adds, not the one it starts from, so a line prints one
        // point and a close prints none.
        for (const core::Float2& p : segment.points)
        {
            char buffer[48];
            // %g drops trailing zeros, so 10 prints as "10" and matches the tables. Two floats in
            // this form fit well within the 48 bytes.
            std::snprintf(buffer, sizeof(buffer), " %g %g", double(p.x), double(p.y));
            out += buffer;
        }
    }
    return out;
}

TEST(SvgPathParser, PathDataReplaysIntoTheBuilder)
{
    struct Case
    {
        const char* text;
        const char* commands;
    };
    // Extra pairs after a move become lines. S and T mirror the previous control point about the
    // current point: (10, 10) about (10, 0) gives (10, -10), and (5, 5) about (10, 0) gives (15,
    // -5). After a line there is nothing to mirror, so the current point itself is used. A
    // relative move after z counts from the subpath's start, so 1 + 2 = 3.
    const Case cases[] = {
        {"M0 0 10 0 10 10z", "M 0 0 L 10 0 L 10 10 Z"},
        {"m10 10 5 0", "M 10 10 L 15 10"},
        {"M0,0L10-5", "M 0 0 L 10 -5"},
        {"M1e1 0", "M 10 0"},
        {"M0 0L.5.5", "M 0 0 L 0.5 0.5"},
        {"M1 2 h3 v4 H0 V0", "M 1 2 L 4 2 L 4 6 L 0 6 L 0 0"},
        {"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0", "M 0 0 C 0 10 10 10 10 0 C 10 -10 20 -10 20 0"},
        {"M0 0 L 10 0 S 20 -10 20 0", "M 0 0 L 10 0 C 10 0 20 -10 20 0"},
        {"M0 0 c0 10 10 10 10 0 s10 -10 10 0", "M 0 0 C 0 10 10 10 10 0 C 10 -10 20 -10 20 0"},
        {"M0 0 Q5 5 10 0 T20 0", "M 0 0 Q 5 5 10 0 Q 15 -5 20 0"},
        {"M0 0 L1 1 T5 0", "M 0 0 L 1 1 Q 1 1 5 0"},
        {"m1 1 z m2 2", "M 1 1 Z M 3 3"},
        {"", ""},
        {" , ", ""},
    };
    for (const Case& c : cases)
    {
        PathBuilder builder;
        EXPECT_EQ(SVGPathParser::Parse(Text(c.text), builder), core::ErrorCode::Ok) << c.text;
        EXPECT_EQ(Dump(builder), c.commands) << c.text;
    }
}

TEST(SvgPathParser, ArcFlagsAreSingleCharactersAndRadiiStayAbsolute)
{
    PathBuilder joined;
    // In 1150 the first two characters are the two flags and the rest is the x coordinate 50. Read
    // as an ordinary number, it would swallow the flags.
    ASSERT_EQ(SVGPathParser::Parse(u8"M0 0 a25 25 0 1150 -25", joined), core::ErrorCode::Ok);
    PathBuilder spaced;
    ASSERT_EQ(SVGPathParser::Parse(u8"M0 0 A 25 25 0 1 1 50 -25", spaced), core::ErrorCode::Ok);
    // The first path is relative and the second absolute, but both arcs start at the origin, so
    // their output must match.
    EXPECT_EQ(Dump(joined), Dump(spaced));
    EXPECT_FLOAT_EQ(joined.CurrentPoint().x, 50.0f);
    EXPECT_FLOAT_EQ(joined.CurrentPoint().y, -25.0f);
    PathBuilder bad;
    // A flag can only be 0 or 1.
    EXPECT_EQ(SVGPathParser::Parse(u8"M0 0 A 25 25 0 2 1 50 -25", bad), core::ErrorCode::InvalidArgument);
}

TEST(SvgPathParser, FailingTextsKeepTheSegmentsBeforeTheError)
{
    struct Case
    {
        const char* text;
        const char* kept;
    };
    // A segment is added only once all its numbers have been read, so the lone M0 and the short C
    // leave no trace. Close takes no numbers, so the 5 after it is an error. 1e40 is larger than a
    // float can hold.
    const Case cases[] = {
        {"10 10", ""},
        {"M0 0 X", "M 0 0"},
        {"M0 0 Z 5", "M 0 0 Z"},
        {"M0", ""},
        {"M0 0 L5 5 C1 2 3", "M 0 0 L 5 5"},
        {"M0 0 L1e40 0", "M 0 0"},
    };
    for (const Case& c : cases)
    {
        PathBuilder builder;
        EXPECT_EQ(SVGPathParser::Parse(Text(c.text), builder), core::ErrorCode::InvalidArgument) << c.text;
        // The builder is not rolled back on error, so a caller that wants all or nothing must
        // discard it. The loader does so: "M0 0 X" leaves its element without a path.
        EXPECT_EQ(Dump(builder), c.kept) << c.text;
    }
}

} // namespace
} // namespace foundation::vg::svg
