// The forgiving loader: the root and its size rules, shapes to paths, paints, gradients and their
// stops, text content, what it skips, and hostile nesting.
#include "Foundation/Vg/Shapes.h"
#include "Foundation/VgSvg/SVGLoader.h"

#include "Support/SmallStack.h"
#include "Support/SvgFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace foundation::vg::svg {
namespace {

// Each test hands SVG text to the loader and compares the resulting document with values written
// in the test. Text and Sv wrap strings as views without copying, so the string must outlive the
// call it is passed to. LoadOk turns text that should load into a document, and PointsOf and
// LastCommand reduce a path to values that can be compared. Elements are checked by index in
// source order, so adding a shape to a fixture shifts the indices after it. The later tests leave
// whole documents and call the two tag scanning functions directly, cut the input short, and run
// on small stacks.
core::StringView Text(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// The length comes from strlen, so the view excludes the terminator and the argument must not be
// null. The scanner tests compare positions with this size.
core::StringView Sv(const char* text) { return {reinterpret_cast<const char8_t*>(text), std::strlen(text)}; }

SVGDocument LoadOk(const std::string& text)
{
    // A literal argument becomes a temporary string that ends with the caller's declaration, so
    // checks made afterwards must not depend on the input text still existing.
    core::Result<SVGDocument> result = SVGLoader::Load(Text(text));
    EXPECT_TRUE(result.HasValue()) << text;
    // ASSERT macros need a void function, so a failed load is recorded above and an empty document
    // is returned. The size assertions in the callers then stop the test before they index into
    // it.
    return result.HasValue() ? std::move(result).Value() : SVGDocument();
}

// Copies the points into a vector that owns them, so a temporary path such as the result of
// ToPath() can be passed and the result still compared afterwards.
std::vector<core::Float2> PointsOf(const Path& path)
{
    return {path.Points().begin(), path.Points().end()};
}

// The path needs at least one command, because the index is the count minus one and there is no
// check for zero.
PathCommand LastCommand(const Path& path) { return path.Commands()[path.CommandCount() - 1]; }

TEST(SvgLoader, RootSizeComesFromWidthHeightOrTheViewBox)
{
    struct Case
    {
        const char* text;
        float width, height;
    };
    // The viewBox supplies the size only when neither width nor height is given: width 10 with a
    // 16 by 16 viewBox yields 10 by 0, not 10 by 16. Units and percent signs are dropped, so 50%
    // reads as 50. A viewBox cut to three numbers still gives its width, with height 0. In the
    // last row the root inside the comment is passed over, so the width is 5 and not 3.
    const Case cases[] = {
        {"<svg viewBox=\"0 0 16 16\"></svg>", 16, 16},
        {"<svg width=\"24\" height=\"24\" viewBox=\"0 0 16 16\"/>", 24, 24},
        {"<svg width=\"10\" viewBox=\"0 0 16 16\"/>", 10, 0},
        {"<svg width=\"24px\" height=\"50%\"/>", 24, 50},
        {"<svg width=\"1e2\" height=\"2.5E1\"/>", 100, 25},
        {"<svg viewBox=\"0,0,\r\n8,4e1\"/>", 8, 40},
        {"<svg viewBox=\"0 0 7\"/>", 7, 0},
        // Any whitespace ends the root's name, as exported icons break the line after it.
        {"<svg\n width=\"16\"\theight=\"16\">", 16, 16},
        {"<?xml version=\"1.0\"?><!-- <svg width=\"3\"> --><!DOCTYPE svg><SVG width=\"5\"/>", 5, 0},
    };
    for (const Case& c : cases)
    {
        const SVGDocument document = LoadOk(c.text);
        EXPECT_EQ(document.width, c.width) << c.text;
        EXPECT_EQ(document.height, c.height) << c.text;
    }
    // The root's name must match in full: a longer name, a name cut short and text without tags
    // are all refused. This is the one kind of input in these tests that fails to load; damage
    // after the root name is tolerated.
    for (const char* bad : {"", "<html><body/></html>", "<svgx/>", "<sv", "plain text"})
    {
        const core::Result<SVGDocument> result = SVGLoader::Load(Text(bad));
        ASSERT_FALSE(result.HasValue()) << bad;
        EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument);
    }
}

TEST(SvgLoader, ShapesBecomePaths)
{
    const SVGDocument document = LoadOk(R"svg(<svg>
        <rect x="1" y="1" width="6" height="6"/>
        <rect x="1" y="1" width="6" height="6" rx="2"/>
        <rect x="1" y="1" width="6" height="6" ry="3"/>
        <polygon points="0,0 10,0 10"/>
        <polyline points="0,0 5,5 10,0"/>
        <line x1="1" y1="2" x2="3" y2="4"/>
        <circle cx="5" cy="5" r="2"/>
        <ellipse cx="5" cy="5" rx="2" ry="1"/>
        <path d="M0 0 L1e1 0"/>
        <path d="M0 0 X"/>
        <polygon/>
        <rect x="50%" y="1e1" width="2" height="2"/>
    </svg>)svg");
    ASSERT_EQ(document.elements.Size(), 12u);
    const auto& e = document.elements;

    EXPECT_EQ(e[0].type, SVGElementType::Rect);
    ASSERT_TRUE(e[0].path);
    // The corners run from (x, y) along the top edge first, with the far side at 1 + 6 = 7. The
    // start corner is not repeated at the end; the Close command checked next joins it up.
    EXPECT_EQ(PointsOf(*e[0].path), (std::vector<core::Float2>{{1, 1}, {7, 1}, {7, 7}, {1, 7}}));
    EXPECT_EQ(LastCommand(*e[0].path), PathCommand::Close);
    // Giving only rx or only ry uses that radius for both axes. The expected outline comes from
    // ShapeBuilder, so the test holds whatever curve points that builder chooses. A radius of 3 is
    // the limit for a side of 6.
    for (const auto& [index, radius] : {std::pair{1, 2.0f}, std::pair{2, 3.0f}})
    {
        PathBuilder expected;
        ShapeBuilder::BuildRoundedRect({1, 1, 6, 6}, CornerRadii(radius), expected);
        ASSERT_TRUE(e[index].path);
        EXPECT_EQ(PointsOf(*e[index].path), PointsOf(expected.ToPath())) << index;
    }

    EXPECT_EQ(e[3].type, SVGElementType::Polygon);
    // The third number pair is incomplete, so the lone 10 is dropped and two points remain.
    EXPECT_EQ(PointsOf(*e[3].path), (std::vector<core::Float2>{{0, 0}, {10, 0}}));
    EXPECT_EQ(LastCommand(*e[3].path), PathCommand::Close);
    EXPECT_EQ(e[4].type, SVGElementType::Polyline);
    // A polyline stays open, which is the difference from the polygon above: its last command is
    // the line to its last point.
    EXPECT_EQ(LastCommand(*e[4].path), PathCommand::LineTo);
    EXPECT_EQ(PointsOf(*e[5].path), (std::vector<core::Float2>{{1, 2}, {3, 4}}));

    PathBuilder circle, ellipse;
    ShapeBuilder::BuildCircle({5, 5}, 2, circle);
    ShapeBuilder::BuildEllipse({5, 5}, 2, 1, ellipse);
    EXPECT_EQ(PointsOf(*e[6].path), PointsOf(circle.ToPath()));
    EXPECT_EQ(PointsOf(*e[7].path), PointsOf(ellipse.ToPath()));

    // The exponent in L1e1 is read as part of the number, giving 10, and the e is not taken for a
    // command.
    EXPECT_EQ(PointsOf(*e[8].path), (std::vector<core::Float2>{{0, 0}, {10, 0}}));
    // Failed path data and a polygon without points keep no geometry but stay in the tree.
    EXPECT_EQ(e[9].type, SVGElementType::Path);
    EXPECT_FALSE(e[9].path);
    EXPECT_FALSE(e[10].path);
    // A shape coordinate of 50% is 50; exponents read.
    EXPECT_EQ(PointsOf(*e[11].path)[0], (core::Float2{50, 10}));
}

TEST(SvgLoader, PaintsTransformsAndFillRules)
{
    const SVGDocument document = LoadOk(R"svg(<svg>
        <rect/>
        <rect fill="none" stroke="#f00" stroke-width="3" opacity="0.5"/>
        <rect fill="url(#nowhere)" stroke="none"/>
        <rect fill="url( #g1)" stroke="bogus" transform="translate(10 20)"/>
        <rect fill="nonsense" transform="spin(3)"/>
        <rect fill="NONE"/>
        <rect fill-rule="evenodd"/>
        <rect fill-rule="evenodd" style="fill: blue; fill-rule : nonzero"/>
        <rect style="fill-rule:evenodd"/>
    </svg>)svg");
    ASSERT_EQ(document.elements.Size(), 9u);
    const auto& e = document.elements;
    // A bare shape gets opaque black fill, no stroke, a stroke width of 1 and the non-zero rule.
    ASSERT_TRUE(e[0].fill);
    EXPECT_EQ(e[0].fill->ToRGBA8(), 0x000000FFu);
    EXPECT_FALSE(e[0].stroke);
    EXPECT_EQ(e[0].strokeWidth, 1.0f);
    EXPECT_EQ(e[0].fillRule, FillRule::NonZero);

    EXPECT_FALSE(e[1].fill);
    ASSERT_TRUE(e[1].stroke);
    // ToRGBA8 puts red in the highest byte and alpha in the lowest, so opaque red is 0xFF0000FF.
    EXPECT_EQ(e[1].stroke->ToRGBA8(), 0xFF0000FFu);
    EXPECT_EQ(e[1].strokeWidth, 3.0f);
    EXPECT_EQ(e[1].opacity, 0.5f);

    // A gradient reference records the id, with black to fall back on.
    EXPECT_EQ(e[2].fillGradientId, core::StringView(u8"nowhere"));
    ASSERT_TRUE(e[2].fill);
    EXPECT_EQ(e[2].fill->ToRGBA8(), 0x000000FFu);
    // The space between the bracket and the # is not part of the recorded id.
    EXPECT_EQ(e[3].fillGradientId, core::StringView(u8"g1"));
    EXPECT_FALSE(e[3].stroke);
    // Translation sits in row 3 of the matrix, x in column 0 and y in column 1.
    EXPECT_EQ(e[3].transform.m[3][0], 10.0f);
    EXPECT_EQ(e[3].transform.m[3][1], 20.0f);

    // A colour that can't be read leaves no paint at all. Only an absent fill attribute or a
    // gradient reference gives black. The unknown transform function on the same element leaves no
    // translation and does not drop the element.
    EXPECT_FALSE(e[4].fill);
    EXPECT_EQ(e[4].transform.m[3][0], 0.0f);
    // The none keyword is matched without regard to case.
    EXPECT_FALSE(e[5].fill);

    EXPECT_EQ(e[6].fillRule, FillRule::EvenOdd);
    EXPECT_EQ(e[7].fillRule, FillRule::NonZero); // the style wins
    EXPECT_EQ(e[8].fillRule, FillRule::EvenOdd);
}

TEST(SvgLoader, GradientsAndStops)
{
    const SVGDocument document = LoadOk(R"svg(<svg>
        <rect fill="url(#late)"/>
        <defs>
            <rect width="5" height="5"/>
            <linearGradient id="a" x1="10%" x2="0.5" gradientUnits="USERSPACEONUSE" spreadMethod="reflect">
                <stop offset="50%" stop-color="red" stop-opacity="0.5" style="stop-opacity: 0.25"/>
                <stop offset="0.5" style="stop-color:#00ff00;stop-opacity:oops"/>
                <stop/>
            </linearGradient>
            <radialGradient id="closed" spreadMethod="repeat">
                <stop offset="0" stop-color="red"></stop>
                <stop offset="0.5" stop-color="lime"></stop>
                <stop offset="1" stop-color="blue"></stop>
            </radialGradient>
        </defs>
        <rect width="1" height="1"/>
        <g><linearGradient id="late"><stop offset="1"/></linearGradient></g>
        <linearGradient><stop/></linearGradient>
        <linearGradient id="a2"/>
    </svg>)svg");
    // Shapes inside defs are dropped; the rect after the defs survives the closed stops.
    ASSERT_EQ(document.elements.Size(), 3u);
    EXPECT_EQ(document.elements[1].type, SVGElementType::Rect);
    EXPECT_EQ(document.elements[2].type, SVGElementType::Group);
    // Four gradients have an id and are stored under it, wherever they stand in the tree. The
    // fifth has no id, so nothing could refer to it and it is not kept.
    EXPECT_EQ(document.gradients.Size(), 4u);

    const SVGGradient* a = document.gradients.Find(core::String(u8"a"));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->radial);
    // In a gradient a percentage is a fraction, so 10% becomes 0.1. This differs from shape
    // coordinates, where 50% stays 50.
    EXPECT_FLOAT_EQ(a->x1, 0.1f);
    EXPECT_FLOAT_EQ(a->x2, 0.5f);
    EXPECT_EQ(a->y2, 0.0f);
    EXPECT_TRUE(a->userSpaceOnUse);
    // The spread is stored as a number: 2 for reflect here and 1 for repeat in the radial gradient
    // below.
    EXPECT_EQ(a->spread, 2);
    ASSERT_EQ(a->stops.Size(), 3u);
    EXPECT_FLOAT_EQ(a->stops[0].offset, 0.5f);
    EXPECT_FLOAT_EQ(a->stops[1].offset, 0.5f);
    EXPECT_EQ(a->stops[0].color.r, 1.0f);
    // The stop has an opacity of 0.5 as an attribute and 0.25 in its style, and the style value is
    // used.
    EXPECT_FLOAT_EQ(a->stops[0].color.a, 0.25f);
    // The unreadable opacity leaves the stop fully opaque, while the colour from the same style
    // still applies.
    EXPECT_EQ(a->stops[1].color.ToRGBA8(), 0x00FF00FFu);
    EXPECT_EQ(a->stops[2].color.ToRGBA8(), 0x000000FFu);

    const SVGGradient* closed = document.gradients.Find(core::String(u8"closed"));
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(closed->radial);
    // Centre and radius were not given, so they take the default of one half.
    EXPECT_EQ(closed->cx, 0.5f);
    EXPECT_EQ(closed->r, 0.5f);
    EXPECT_FALSE(closed->userSpaceOnUse);
    EXPECT_EQ(closed->spread, 1);
    // Stops written with their own closing tags must not end the gradient early. All three have to
    // be present, and the last must be blue.
    ASSERT_EQ(closed->stops.Size(), 3u);
    EXPECT_EQ(closed->stops[2].color.ToRGBA8(), 0x0000FFFFu);

    const SVGGradient* late = document.gradients.Find(core::String(u8"late"));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->stops.Size(), 1u);
    const SVGGradient* empty = document.gradients.Find(core::String(u8"a2"));
    ASSERT_NE(empty, nullptr);
    // A gradient without stops is still stored, so code that paints with one has to cope with an
    // empty stop list.
    EXPECT_TRUE(empty->stops.IsEmpty());
}

TEST(SvgLoader, GroupsTextAndWhatIsSkipped)
{
    const SVGDocument document = LoadOk("<svg><g/><rect/>"
                                        "<g opacity=\"0.5\"><circle r=\"1\"/><unknown><rect/></unknown></g>"
                                        "<!-- <rect/> --><![CDATA[ <rect/> ]]><?pi <rect/> ?>stray text"
                                        "<text x=\"3\" y=\"4\" font-size=\"12px\" text-anchor=\"END\" "
                                        "font-weight=\"Bold\">  Hello\n   World  </text>"
                                        "<text text-anchor=\"middle\" font-size=\"big\">a &amp; <tspan>b</tspan></text>"
                                        "<text/>"
                                        "<g><rect/></wrong></g><rect/>"
                                        "</svg><rect/>");
    const auto& e = document.elements;
    // The eight are the top-level elements before the closing svg tag. The rects inside the
    // comment, the CDATA section and the processing instruction add nothing, nor does the stray
    // text or the rect after the root.
    ASSERT_EQ(e.Size(), 8u);
    // A self-closing group is a leaf; the shape after it is its sibling.
    EXPECT_EQ(e[0].type, SVGElementType::Group);
    EXPECT_FALSE(e[0].IsGroup());
    EXPECT_EQ(e[1].type, SVGElementType::Rect);
    ASSERT_TRUE(e[2].IsGroup());
    // The unknown element is dropped together with the rect inside it, so only the circle remains.
    ASSERT_EQ(e[2].children.Size(), 1u);
    EXPECT_EQ(e[2].children[0].type, SVGElementType::Circle);
    EXPECT_EQ(e[2].opacity, 0.5f);

    EXPECT_EQ(e[3].type, SVGElementType::Text);
    // Outer whitespace is trimmed, but inner runs are not collapsed: the line break turns into a
    // space and joins the three that follow, which makes four.
    EXPECT_EQ(e[3].text, core::StringView(u8"Hello    World"));
    EXPECT_EQ(e[3].textPosition, (core::Float2{3, 4}));
    EXPECT_EQ(e[3].fontSize, 12.0f);
    // The anchor is stored as 1 for middle and 2 for end, and the keyword is matched without
    // regard to case.
    EXPECT_EQ(e[3].textAnchor, 2u);
    EXPECT_TRUE(e[3].bold);
    // Entities and nested markup before the first closing tag stay as written.
    EXPECT_EQ(e[4].text, core::StringView(u8"a &amp; <tspan>b"));
    // A font size that can't be read falls back to 16.
    EXPECT_EQ(e[4].fontSize, 16.0f);
    EXPECT_EQ(e[4].textAnchor, 1u);
    EXPECT_TRUE(e[5].text.IsEmpty());
    // A stray closing tag is skipped; the group still closes at its own.
    ASSERT_EQ(e[6].children.Size(), 1u);
    EXPECT_EQ(e[7].type, SVGElementType::Rect);
}

TEST(SvgLoader, FindTagAndSkipOneTag)
{
    const struct
    {
        const char* text;
        const char* name;
        int64_t found; // position of the "<", -1 when none
    } finds[] = {
        {"<?xml?><!-- x --><svg width='1'>", "svg", 17},
        {"<SVG/>", "svg", 0},
        {"<svgx><svg>", "svg", 6},
        {"</svg><svg >", "svg", 6},
        {"<svg\n>", "svg", -1}, // only a space, "/" or ">" ends the name
        {"<g><rect/></g>", "rect", 3},
        {"<rec", "rect", -1},
        {"", "svg", -1},
    };
    for (const auto& f : finds)
    {
        const core::StringView text = Sv(f.text);
        uint64_t pos = 0;
        EXPECT_EQ(SVGLoader::FindTag(text, pos, Sv(f.name)), f.found >= 0) << f.text;
        // A miss moves the position to the end of the text, so a caller that searches again from
        // there finds nothing more.
        EXPECT_EQ(pos, f.found >= 0 ? uint64_t(f.found) : text.Size()) << f.text;
    }
    uint64_t from = 1;
    EXPECT_TRUE(SVGLoader::FindTag(Sv("<svg><svg>"), from, Sv("svg")));
    EXPECT_EQ(from, 5u) << "the search starts at pos";

    const struct
    {
        const char* text;
        bool selfClosing;
        uint64_t after;
    } skips[] = {
        {"<rect x='1'/>tail", true, 13},
        {"<rect x='1' / >", false, 15}, // the "/" must come right before the ">"
        {"<g>", false, 3},
        {"<path d=\"M0 0 L1>2\" fill='a/>b'/><x>", true, 33},
        {"<text a='>'>T</text>", false, 12},
        {"<g a=\"unterminated>", false, 19},
        {"<g", false, 2},
    };
    for (const auto& k : skips)
    {
        const core::StringView text = Sv(k.text);
        uint64_t pos = 1;
        EXPECT_EQ(SVGLoader::SkipOneTag(text, pos), k.selfClosing) << k.text;
        EXPECT_EQ(pos, k.after) << k.text;
    }
}

TEST(SvgLoader, UnterminatedInputEndsAtTheEndOfTheText)
{
    // Every text has a complete root name and then breaks off at a different point: in an
    // attribute, a comment, text, a gradient stop or an unknown element. Only success is checked,
    // not what was kept.
    for (const char* text : {"<svg><rect x=\"1", "<svg><g><g><rect", "<svg><!-- ", "<svg><text>abc",
                             "<svg><linearGradient id=\"x\"><stop", "<svg><foo><bar>", "<svg><", "<svg"})
    {
        const core::Result<SVGDocument> result = SVGLoader::Load(core::StringView(reinterpret_cast<const char8_t*>(text)));
        EXPECT_TRUE(result.HasValue()) << text;
    }
}

TEST(SvgLoader, DeepNestingIsCutAtTheDepthLimitAndDestroyedWithoutRecursion)
{
    const std::string text = svgtest::NestedGroups(100000);
    // Small stacks: a walk that recursed once per level would overflow them.
    test::RunOnSmallStack(256 * 1024, [&] {
        const SVGDocument document = LoadOk(text);
        ASSERT_EQ(document.elements.Size(), 2u);
        EXPECT_EQ(document.elements[1].type, SVGElementType::Circle);
        uint32_t depth = 0;
        // Follows the first child at each level and counts the top element too, so the depth is a
        // number of elements, not of steps between them.
        for (const SVGElement* e = &document.elements[0]; e; e = e->children.IsEmpty() ? nullptr : &e->children[0])
            ++depth;
        EXPECT_EQ(depth, kMaxDepth);
    });
    // A tree built by hand deeper than the loader makes still dies without a stack per level.
    test::RunOnSmallStack(64 * 1024, [] {
        SVGElement root(SVGElementType::Group);
        SVGElement* at = &root;
        for (int i = 0; i < 5000; ++i)
        {
            at->children.Reserve(1);
            // Moves down to the child just added. A parent's list is not touched again after its
            // single insertion, so the pointer into it stays valid.
            at = &at->children.PushBack(SVGElement(SVGElementType::Group));
        }
    });
}

} // namespace
} // namespace foundation::vg::svg
