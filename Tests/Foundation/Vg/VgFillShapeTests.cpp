/*
 * Pins how fills turn a point into a colour, which path commands and points the shape builders
 * emit, and how a dash pattern cuts a polyline. For gradients the raw parameter, the spread that
 * folds it into the ramp and the stop interpolation are checked both apart and together through
 * GetColorAt. Shape tests fill a PathBuilder, take a Path from it and read points by index, so
 * they clear the builder between shapes. Dash tests go through Cut, which turns the generator's
 * output into plain vectors that compare exactly.
 */
#include "Foundation/Vg/Curves.h"
#include "Foundation/Vg/Fills.h"
#include "Foundation/Vg/Shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

const core::Color kRed{1, 0, 0, 1};
const core::Color kBlue{0, 0, 1, 1};

// Compares channel by channel within 1e-5, because blended colours carry float rounding. The label
// is printed on failure to tell apart several checks in one test.
void ExpectColor(core::Color c, float r, float g, float b, float a, const char* what = "")
{
    EXPECT_NEAR(c.r, r, 1e-5f) << what;
    EXPECT_NEAR(c.g, g, 1e-5f) << what;
    EXPECT_NEAR(c.b, b, 1e-5f) << what;
    EXPECT_NEAR(c.a, a, 1e-5f) << what;
}

TEST(VgFill, GradientParametersAndSpreads)
{
    const core::Rectangle noBounds;
    const core::Rectangle otherBounds{-50, 7, 3, 900}; // never changes a result

    // The axis runs along x for 10 units, so the raw parameter is x / 10 and the y of 3 used below
    // has no effect.
    VGLinearGradientFill linear({0, 0}, {10, 0});
    linear.AddStop(0, kRed);
    linear.AddStop(1, kBlue);
    struct Row
    {
        uint8_t spread;
        float x;
        float blue; // the blue channel = sampled ramp position
    };
    // Spread 0 clamps, so -5 gives 0 and 15 gives 1. Spread 1 repeats: 12.5 is parameter 1.25,
    // which wraps to 0.25. Spread 2 mirrors: 1.25 folds back to 0.75 and -0.25 to 0.25. The
    // unlisted value 7 behaves like clamping.
    const Row rows[] = {{0, -5, 0}, {0, 15, 1}, {0, 2.5f, 0.25f}, {1, 12.5f, 0.25f},
                        {2, 12.5f, 0.75f}, {2, -2.5f, 0.25f}, {7, 15, 1}};
    for (const Row& row : rows)
    {
        // Changed in place on the same fill, so the last row leaves 7 behind, which the Spread
        // check after the loop relies on.
        linear.m_spread = row.spread;
        EXPECT_NEAR(linear.GetColorAt({row.x, 3}, noBounds).b, row.blue, 1e-5f) << int(row.spread) << " " << row.x;
        EXPECT_NEAR(linear.GetColorAt({row.x, 3}, otherBounds).b, row.blue, 1e-5f);
    }
    EXPECT_FLOAT_EQ(linear.GetParameterAt({15, 0}, noBounds).x, 1.5f); // raw: no spread
    EXPECT_EQ(linear.GradientKind(), 1);
    EXPECT_EQ(linear.Spread(), 7);
    EXPECT_TRUE(linear.RequiresInterpolation());
    // A linear fill gives 0 here even for a point halfway along its axis; its position comes from
    // GetParameterAt instead.
    EXPECT_EQ(linear.GradientCoord({5, 5}, noBounds).x, 0.0f);

    // Near-zero lengths and radii: every point at parameter 0.
    VGLinearGradientFill shortLine({0, 0}, {0.005f, 0});
    shortLine.AddStop(0, kRed);
    shortLine.AddStop(1, kBlue);
    EXPECT_EQ(shortLine.GetParameterAt({100, 0}, noBounds).x, 0.0f);
    ExpectColor(shortLine.GetColorAt({100, 0}, noBounds), 1, 0, 0, 1);
    VGRadialGradientFill dot({1, 1}, 0.00005f);
    dot.AddStop(0, kRed);
    dot.AddStop(1, kBlue);
    EXPECT_EQ(dot.GetParameterAt({9, 9}, noBounds).x, 0.0f);
    // The offset from the centre is (4 - 1, 5 - 1) = (3, 4); dividing by the tiny radius would
    // blow it up.
    EXPECT_EQ(dot.GradientCoord({4, 5}, noBounds).x, 3.0f); // divided by 1
    EXPECT_EQ(dot.GradientCoord({4, 5}, noBounds).y, 4.0f);

    VGRadialGradientFill radial({0, 0}, 10);
    radial.AddStop(0, kRed);
    radial.AddStop(1, kBlue);
    // The point (6, 8) lies 10 from the centre, exactly one radius. GradientCoord instead keeps
    // the direction and gives the offset over the radius, 6 / 10 = 0.6.
    EXPECT_FLOAT_EQ(radial.GetParameterAt({6, 8}, noBounds).x, 1.0f);
    EXPECT_FLOAT_EQ(radial.GradientCoord({6, 8}, noBounds).x, 0.6f);
    radial.m_spread = 1;
    // Distance 12.5 over radius 10 is 1.25, which the repeating spread turns into 0.25.
    EXPECT_NEAR(radial.GetColorAt({0, 12.5f}, otherBounds).b, 0.25f, 1e-5f);
    EXPECT_EQ(radial.GradientKind(), 2);

    // Conic from pi/2: straight below the centre is 0, to the left a quarter turn.
    VGConicGradientFill conic({0, 0}, std::numbers::pi_v<float> / 2);
    conic.AddStop(0, kRed);
    conic.AddStop(1, kBlue);
    EXPECT_NEAR(conic.GetParameterAt({0, 5}, noBounds).x, 0.0f, 1e-6f);
    EXPECT_NEAR(conic.GetParameterAt({-5, 0}, noBounds).x, 0.25f, 1e-6f);
    EXPECT_NEAR(conic.GetParameterAt({0, -5}, otherBounds).x, 0.5f, 1e-6f);
    // The coordinate is turned back by the start angle: (-5, 0) lies at angle pi, less pi/2 leaves
    // pi/2, the same quarter turn that GetParameterAt reports as 0.25.
    const core::Float2 coord = conic.GradientCoord({-5, 0}, noBounds);
    EXPECT_NEAR(std::atan2(coord.y, coord.x), std::numbers::pi_v<float> / 2, 1e-5f);
    EXPECT_EQ(conic.Spread(), 0);
    EXPECT_EQ(conic.GradientKind(), 3);
}

TEST(VgFill, StopsAndSolids)
{
    // Two stops at one offset make a hard edge with no width to divide by. Exactly at 0.5 the
    // first stop still wins; the second takes over only above it.
    const GradientStop hardEdge[] = {{0.5f, kRed}, {0.5f, kBlue}};
    const core::Span<const GradientStop> edge(hardEdge, 2);
    ExpectColor(ColorUtils::InterpolateStops(edge, 0.4999f), 1, 0, 0, 1, "below");
    ExpectColor(ColorUtils::InterpolateStops(edge, 0.5f), 1, 0, 0, 1, "at");
    ExpectColor(ColorUtils::InterpolateStops(edge, 0.5001f), 0, 0, 1, 1, "above");
    ExpectColor(ColorUtils::InterpolateStops({}, 0.3f), 1, 1, 1, 1, "none");
    // A single stop colours the whole ramp, even at 0, which is before its offset of 0.7.
    const GradientStop one[] = {{0.7f, kBlue}};
    ExpectColor(ColorUtils::InterpolateStops({one, 1}, 0.0f), 0, 0, 1, 1, "one");
    // For 0.9 the pairs 0 to 0.8 and 0.8 to 0.2 do not bracket it, but 0.2 to 1.0 does. The blend
    // is (0.9 - 0.2) / 0.8 = 0.875 from green to yellow, hence red 0.875.
    const GradientStop unsorted[] = {{0.0f, kRed}, {0.8f, kBlue}, {0.2f, {0, 1, 0, 1}}, {1.0f, {1, 1, 0, 1}}};
    // Unsorted offsets: the first adjacent pair that brackets t blends.
    ExpectColor(ColorUtils::InterpolateStops({unsorted, 4}, 0.9f), 0.875f, 1, 0, 1, "unsorted");
    // A factor of 2 is clamped to 1 and gives the end colour rather than overshooting.
    ExpectColor(ColorUtils::LerpColor({0, 0, 0, 0}, {1, 1, 1, 1}, 2), 1, 1, 1, 1);
    ExpectColor(ColorUtils::LerpColor({0, 0, 0, 0}, {1, 0.5f, 1, 1}, 0.5f), 0.5f, 0.25f, 0.5f, 0.5f);

    // Without stops the fill is opaque white by every route, not transparent.
    VGLinearGradientFill empty({0, 0}, {1, 0});
    ExpectColor(empty.BaseColor(), 1, 1, 1, 1);
    ExpectColor(empty.GetColorAt({0.5f, 0}, {}), 1, 1, 1, 1);
    ExpectColor(empty.SampleRamp(0.5f), 1, 1, 1, 1);

    const VGSolidFill red = VGSolidFill::Red();
    ExpectColor(red.GetColorAt({3, 3}, {}), 1, 0, 0, 1);
    ExpectColor(red.SampleRamp(0.9f), 1, 0, 0, 1);
    EXPECT_FALSE(red.RequiresInterpolation());
    EXPECT_EQ(red.GradientKind(), 0);
    ExpectColor(VGSolidFill::Transparent().BaseColor(), 0, 0, 0, 0);
}

// Copies the commands into a vector that owns them, so the result stays valid when the path passed
// in is a temporary, and EXPECT_EQ can compare whole sequences.
std::vector<PathCommand> CommandsOf(const Path& p)
{
    return std::vector<PathCommand>(p.Commands().begin(), p.Commands().end());
}

TEST(VgShapes, RoundedRectangles)
{
    using C = PathCommand;
    PathBuilder b;
    // The requested radius of 50 is limited to half the shorter side, 20 / 2 = 10.
    ShapeBuilder::BuildRoundedRect({0, 0, 100, 20}, CornerRadii(50), b);
    const Path clamped = b.ToPath();
    EXPECT_EQ(CommandsOf(clamped), (std::vector<C>{C::MoveTo, C::LineTo, C::CubicTo, C::LineTo, C::CubicTo,
                                                   C::LineTo, C::CubicTo, C::LineTo, C::CubicTo, C::Close}));
    EXPECT_EQ(clamped.Points()[0].x, 10.0f); // radius 10
    EXPECT_EQ(clamped.Points()[1].x, 90.0f);
    // Point 0 is the MoveTo, 1 ends the top side, 2 and 3 are the first cubic's controls and 4 is
    // its end.
    EXPECT_NEAR(clamped.Points()[4].x, 100.0f, 1e-5f); // the first arc ends on the right side
    EXPECT_NEAR(clamped.Points()[4].y, 10.0f, 1e-5f);
    // With radius 10 at both ends of a height of 20 nothing is left of the right side, yet its
    // LineTo is still emitted, so the command sequence keeps its shape.
    EXPECT_NEAR(clamped.Points()[5].y, 10.0f, 1e-5f); // a zero-length side
    // The quarter arc's control distance is (sqrt 7 - 1) / 3 of the radius.
    EXPECT_NEAR(clamped.Points()[2].x, 90.0f + 0.54858375f * 10.0f, 1e-4f);

    b.Clear();
    ShapeBuilder::BuildRoundedRect({0, 0, 10, 10}, CornerRadii(0), b);
    EXPECT_EQ(CommandsOf(b.ToPath()), (std::vector<C>{C::MoveTo, C::LineTo, C::LineTo, C::LineTo, C::LineTo, C::Close}));

    b.Clear();
    // Only the first corner is negative. It moves the outline's start to x = 0 + (-2) and the end
    // of the left side to y = -2, while the six commands match those of a sharp rectangle.
    ShapeBuilder::BuildRoundedRect({0, 0, 10, 10}, CornerRadii(-2, 0, 0, 0), b);
    const Path negative = b.ToPath();
    EXPECT_EQ(negative.Points()[0].x, -2.0f); // outside the rectangle, and no arc
    EXPECT_EQ(negative.Points()[4].y, -2.0f);
    EXPECT_EQ(CommandsOf(negative).size(), 6u);
    EXPECT_EQ(CornerRadii(1, 2, 3, 4) == CornerRadii(1, 2, 3, 4), true);
    EXPECT_EQ(CornerRadii(1, 2, 3, 4) == CornerRadii(1, 2, 3, 5), false);
}

TEST(VgShapes, CirclesPolygonsAndStars)
{
    PathBuilder b;
    ShapeBuilder::BuildCircle({0, 0}, 10, b);
    const Path circle = b.ToPath();
    // The circle starts at its rightmost point. Each quarter is one cubic, so point 3 ends the
    // first quarter, and a MoveTo, four cubics and a Close make six commands.
    EXPECT_EQ(circle.Points()[0].x, 10.0f);
    EXPECT_EQ(circle.Points()[3].x, 0.0f);
    EXPECT_EQ(circle.Points()[3].y, 10.0f);
    EXPECT_EQ(circle.Points()[1].y, 0.5522848f * 10.0f);
    EXPECT_EQ(circle.CommandCount(), 6u);

    b.Clear();
    ShapeBuilder::BuildEllipse({0, 0}, 10, 5, b);
    EXPECT_EQ(b.ToPath().Points()[3].y, 5.0f);

    b.Clear();
    // Two sides make no polygon, so nothing is appended and the next call can use the builder
    // without a Clear.
    ShapeBuilder::BuildRegularPolygon({0, 0}, 1, 2, b);
    EXPECT_EQ(b.CommandCount(), 0u);
    ShapeBuilder::BuildRegularPolygon({0, 0}, 1, 4, b);
    const Path square = b.ToPath();
    // Vertices start straight above the centre, where y is negative, and advance a quarter turn
    // each, going right next.
    const float expected[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    ASSERT_EQ(square.PointCount(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(square.Points()[uint64_t(i)].x, expected[i][0], 1e-6f);
        EXPECT_NEAR(square.Points()[uint64_t(i)].y, expected[i][1], 1e-6f);
    }

    b.Clear();
    ShapeBuilder::BuildStar({0, 0}, 10, 4, 5, b);
    const Path star = b.ToPath();
    // Five tips and five inner corners alternate, starting with a tip at the top. Even indices
    // therefore lie at radius 10 and odd ones at radius 4.
    EXPECT_EQ(star.PointCount(), 10u);
    EXPECT_NEAR(star.Points()[0].y, -10.0f, 1e-5f);
    const core::Float2 inner = star.Points()[1];
    EXPECT_NEAR(std::sqrt(inner.x * inner.x + inner.y * inner.y), 4.0f, 1e-5f);
    b.Clear();
    ShapeBuilder::BuildStar({0, 0}, 10, 4, 2, b);
    EXPECT_EQ(b.CommandCount(), 0u);
}

using Dashes = std::vector<std::vector<std::pair<float, float>>>;

// Runs the generator and returns each dash as a list of coordinate pairs. An empty result is
// ambiguous, so callers that care pass solid, which is set when the generator declines to dash and
// the line is to be stroked whole.
Dashes Cut(std::vector<core::Float2> points, bool closed, std::vector<float> pattern, float offset, bool* solid = nullptr)
{
    core::Array<core::Array<core::Float2>> out;
    const bool dashed = DashGenerator::GenerateDashes({points.data(), points.size()}, closed,
                                                      {pattern.data(), pattern.size()}, offset, out);
    if (solid)
        *solid = !dashed;
    Dashes dashes;
    for (const core::Array<core::Float2>& dash : out)
    {
        dashes.emplace_back();
        for (const core::Float2& p : dash)
            dashes.back().emplace_back(p.x, p.y);
    }
    return dashes;
}

TEST(VgDashes, PatternTable)
{
    const std::vector<core::Float2> line{{0, 0}, {10, 0}};
    // Offset 1 starts one unit into the first dash of 4, leaving 0 to 3. The gap of 2 reaches 5,
    // the next dash runs to 9, and the line ends inside the following gap.
    EXPECT_EQ(Cut(line, false, {4, 2}, 1), (Dashes{{{0, 0}, {3, 0}}, {{5, 0}, {9, 0}}}));
    // Odd arrays are read twice.
    EXPECT_EQ(Cut(line, false, {3}, 0), Cut(line, false, {3, 3}, 0));
    // Three entries show why the doubling matters: on the second reading the roles swap, so 2, 1,
    // 3 are gap, dash, gap.
    EXPECT_EQ(Cut({{0, 0}, {30, 0}}, false, {2, 1, 3}, 0), Cut({{0, 0}, {30, 0}}, false, {2, 1, 3, 2, 1, 3}, 0));
    EXPECT_EQ(Cut(line, false, {3}, 0), (Dashes{{{0, 0}, {3, 0}}, {{6, 0}, {9, 0}}}));
    // A negative offset wraps by the pattern total.
    EXPECT_EQ(Cut(line, false, {4, 2}, -1), Cut(line, false, {4, 2}, 5));
    // A pattern with no length, a polyline with one point and an empty pattern each yield no
    // dashes.
    EXPECT_TRUE(Cut(line, false, {0, 0}, 0).empty());
    EXPECT_TRUE(Cut({{0, 0}}, false, {1, 1}, 0).empty());
    EXPECT_TRUE(Cut(line, false, {}, 0).empty());
    // A dash runs on through a vertex in the same polyline.
    EXPECT_EQ(Cut({{0, 0}, {2, 0}, {2, 2}}, false, {3, 10}, 0), (Dashes{{{0, 0}, {2, 0}, {2, 1}}}));
    // A closed square of side 10: the first half of each side, the closing side included.
    const Dashes square = Cut({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, {5, 5}, 0);
    // The pattern total equals the side length, so a fresh dash begins exactly at each corner.
    EXPECT_EQ(square, (Dashes{{{0, 0}, {5, 0}}, {{10, 0}, {10, 5}}, {{10, 10}, {5, 10}}, {{0, 10}, {0, 5}}}));
}

TEST(VgDashes, HostilePatternsEndAtOnce)
{
    const std::vector<core::Float2> line{{0, 0}, {1000, 0}};
    bool solid = false;
    // At this magnitude a float cannot hold single units, so the phase after wrapping is
    // arbitrary. Only the count is pinned: 1000 / 6 is about 166.7 periods.
    for (float offset : {1e30f, -1e30f})
    {
        const Dashes dashes = Cut(line, false, {4, 2}, offset, &solid);
        EXPECT_FALSE(solid);
        EXPECT_LE(dashes.size(), 168u);
        EXPECT_GE(dashes.size(), 166u);
    }
    // This pattern would ask for about 1000 / 2e-9 = 5e11 dashes.
    EXPECT_TRUE(Cut(line, false, {1e-9f, 1e-9f}, 0, &solid).empty());
    EXPECT_TRUE(solid); // too many dashes: stroked solid
    EXPECT_TRUE(Cut(line, false, {-1, 2}, 0, &solid).empty());
    EXPECT_TRUE(solid); // a negative entry switches dashing off
    // Zero-length dashes stay, for round caps.
    const Dashes dots = Cut({{0, 0}, {10, 0}}, false, {0, 2}, 0, &solid);
    EXPECT_FALSE(solid);
    // The positions 0 and 10, the two ends of the line, get no dot.
    ASSERT_EQ(dots.size(), 4u); // at 2, 4, 6 and 8
    // A dot is kept as two equal points, not one, so it is still a segment.
    EXPECT_EQ(dots[0], (std::vector<std::pair<float, float>>{{2, 0}, {2, 0}}));
}

} // namespace
