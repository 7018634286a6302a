#include "Foundation/Vg/Curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

std::vector<std::pair<float, float>> PointsOf(const FlattenedSubPath& sub)
{
    std::vector<std::pair<float, float>> points;
    for (const core::Float2& p : sub.points)
        points.emplace_back(p.x, p.y);
    return points;
}

using Pts = std::vector<std::pair<float, float>>;

core::Array<FlattenedSubPath> Flat(const PathBuilder& b, float tolerance = 0.05f)
{
    core::Array<FlattenedSubPath> out;
    PathFlattener::Flatten(b.ToPath(), tolerance, out);
    return out;
}

TEST(VgPath, AnEmptyPathAnswersEverythingWithNothing)
{
    const Path empty;
    core::Array<FlattenedSubPath> out;
    PathFlattener::Flatten(empty, 0.05f, out);
    EXPECT_TRUE(out.IsEmpty());
    const core::Rectangle bounds = empty.GetBounds();
    EXPECT_EQ(bounds.width, 0.0f);
    EXPECT_EQ(bounds.x, 0.0f);
    EXPECT_FALSE(empty.Contains({0, 0}, FillRule::NonZero));
    EXPECT_EQ(empty.GetLength(), 0.0f);
    EXPECT_EQ(empty.GetPointAtDistance(5).x, 0.0f);
    EXPECT_EQ(empty.GetTangentAtDistance(5).x, 1.0f);
    EXPECT_EQ(empty.SubPathCount(), 0u);
}

TEST(VgPath, BuilderCommands)
{
    PathBuilder b;
    b.Close(); // nothing open: nothing appended
    EXPECT_EQ(b.CommandCount(), 0u);
    b.LineTo(10, 0);
    const Path p = b.ToPath();
    ASSERT_EQ(p.CommandCount(), 2u);
    EXPECT_EQ(p.Commands()[0], PathCommand::MoveTo);
    EXPECT_EQ(p.Commands()[1], PathCommand::LineTo);
    EXPECT_EQ(p.Points()[0].x, 0.0f);
    EXPECT_EQ(p.Points()[1].x, 10.0f);

    b.QuadTo(1, 1, 2, 2);
    b.CubicTo(3, 3, 4, 4, 5, 5);
    b.Close();
    EXPECT_EQ(b.CurrentPoint().x, 0.0f); // back at the start
    b.LineTo(7, 7);                       // continues the closed sub-path without a MoveTo
    const Path q = b.ToPath();
    EXPECT_EQ(q.CommandCount(), 6u);
    EXPECT_EQ(q.PointCount(), 8u);
    EXPECT_EQ(q.SubPathCount(), 1u);
    const core::Rectangle bounds = q.GetBounds();
    EXPECT_EQ(bounds.width, 10.0f);
    EXPECT_EQ(bounds.height, 7.0f);

    // The iterator gives each segment its points and the current point before it.
    PathIterator it = q.GetIterator();
    PathSegment s;
    std::vector<PathCommand> types;
    while (it.GetNext(s))
        types.push_back(s.type);
    EXPECT_EQ(types.size(), 6u);
    EXPECT_FALSE(it.GetNext(s));
    EXPECT_EQ(s.points.Size(), 0u);

    b.Clear();
    EXPECT_EQ(b.CommandCount(), 0u);
    b.Close();
    EXPECT_EQ(b.CommandCount(), 0u);
}

TEST(VgPath, FlatteningTable)
{
    {
        PathBuilder b; // closed, then drawn on: one closed sub-path
        b.MoveTo(0, 0);
        b.LineTo(10, 0);
        b.LineTo(10, 10);
        b.Close();
        b.LineTo(0, 10);
        const auto out = Flat(b);
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_TRUE(out[0].closed);
        EXPECT_EQ(PointsOf(out[0]), (Pts{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    }
    {
        PathBuilder b; // drawn back to its start before Close
        b.MoveTo(0, 0);
        b.LineTo(10, 0);
        b.LineTo(10, 10);
        b.LineTo(0, 10);
        b.LineTo(0, 0);
        b.Close();
        EXPECT_EQ(Flat(b)[0].points.Size(), 4u);
    }
    {
        PathBuilder b; // the closing trim stops at two points
        b.MoveTo(0, 0);
        b.LineTo(10, 0);
        b.LineTo(0.005f, 0);
        b.Close();
        EXPECT_EQ(PointsOf(Flat(b)[0]), (Pts{{0, 0}, {10, 0}}));
    }
    {
        PathBuilder b; // two MoveTo: a one-point sub-path, then the next
        b.MoveTo(1, 1);
        b.MoveTo(2, 2);
        b.LineTo(3, 3);
        const auto out = Flat(b);
        ASSERT_EQ(out.Size(), 2u);
        EXPECT_EQ(PointsOf(out[0]), (Pts{{1, 1}}));
        EXPECT_EQ(PointsOf(out[1]), (Pts{{2, 2}, {3, 3}}));
        EXPECT_FALSE(out[1].closed);
    }
    {
        PathBuilder b; // a quadratic whose control is the chord midpoint is flat
        b.MoveTo(0, 0);
        b.QuadTo(5, 0, 10, 0);
        EXPECT_EQ(PointsOf(Flat(b)[0]), (Pts{{0, 0}, {10, 0}}));
    }
    {
        PathBuilder b; // a curve flattens within tolerance, no repeated points
        b.MoveTo(0, 0);
        b.CubicTo(0, 100, 100, 100, 100, 0);
        const auto out = Flat(b, 0.05f);
        EXPECT_GT(out[0].points.Size(), 20u);
        for (uint64_t i = 1; i < out[0].points.Size(); ++i)
            EXPECT_FALSE(PathFlattener::PointsEqual(out[0].points[i - 1], out[0].points[i]));
        EXPECT_EQ(out[0].points.Back().x, 100.0f);
    }
    // Segments before any MoveTo (a hand-made path) are ignored.
    core::Array<PathCommand> commands;
    commands.PushBack(PathCommand::LineTo);
    commands.PushBack(PathCommand::Close);
    core::Array<core::Float2> points;
    points.PushBack({1, 1});
    core::Array<FlattenedSubPath> out;
    PathFlattener::Flatten(Path(std::move(commands), std::move(points)), 0.05f, out);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(VgPath, SubdivisionStopsAtSeventeenLevels)
{
    core::Array<core::Float2> out;
    // A control point that never tests flat (NaN, infinity) halves to the depth limit and no further.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CurveUtils::FlattenCubic({0, 0}, {0, nan}, {1, 1}, {1, 0}, 0.05f, out);
    EXPECT_EQ(out.Size(), (1u << 17) + 1);
    out.Clear();
    CurveUtils::FlattenQuadratic({0, 0}, {inf, 1}, {1, 0}, 0.05f, out);
    EXPECT_EQ(out.Size(), (1u << 17) + 1);
}

TEST(VgPath, Arcs)
{
    constexpr float pi = std::numbers::pi_v<float>;
    {
        PathBuilder b;
        b.MoveTo(3, 4);
        b.ArcTo(5, 5, 0, false, true, 3, 4); // ends where it starts
        EXPECT_EQ(b.CommandCount(), 1u);
        EXPECT_EQ(b.CurrentPoint().y, 4.0f);
        b.ArcTo(0, 5, 0, false, true, 13, 4); // no radius: a straight cubic
        const Path p = b.ToPath();
        ASSERT_EQ(p.CommandCount(), 2u);
        EXPECT_EQ(p.Points()[1].x, 3.0f);
        EXPECT_EQ(p.Points()[2].x, 13.0f);
        EXPECT_EQ(p.Points()[3].x, 13.0f);
    }
    {
        core::Array<core::Float2> out; // a half circle: two cubics
        CurveUtils::ArcToCubics({0, 0}, 5, 5, 0, false, true, {10, 0}, out);
        EXPECT_EQ(out.Size(), 6u);
        EXPECT_NEAR(out.Back().x, 10.0f, 1e-4f);
    }
    {
        // A full turn less a little: four cubics, ending back near the start.
        const float a = 2 * pi - 0.01f;
        const core::Float2 end{5 * std::cos(a) - 5 + 10, 5 * std::sin(a)};
        core::Array<core::Float2> out;
        CurveUtils::ArcToCubics({10, 0}, 5, 5, 0, true, true, end, out);
        EXPECT_EQ(out.Size(), 12u);
    }
    {
        // Radii too small to reach are scaled up: the arc passes through both ends, the centre
        // midway between them.
        PathBuilder b;
        b.MoveTo(0, 0);
        b.ArcTo(1, 1, 0, false, true, 10, 0);
        const Path p = b.ToPath();
        EXPECT_NEAR(p.Points().end()[-1].x, 10.0f, 1e-4f);
        const core::Float2 mid = p.GetPointAtDistance(p.GetLength() * 0.5f);
        EXPECT_NEAR(std::sqrt((mid.x - 5) * (mid.x - 5) + mid.y * mid.y), 5.0f, 0.05f);
    }
}

TEST(VgPath, ContainsByWindingRule)
{
    PathBuilder b;
    for (float s : {0.0f, 3.0f})
    {
        b.MoveTo(s, s);
        b.LineTo(10 - s, s);
        b.LineTo(10 - s, 10 - s);
        b.LineTo(s, 10 - s);
        b.Close();
    }
    const Path nested = b.ToPath();
    EXPECT_FALSE(nested.Contains({5, 5}, FillRule::EvenOdd)); // winding 2
    EXPECT_TRUE(nested.Contains({5, 5}, FillRule::NonZero));
    EXPECT_TRUE(nested.Contains({1, 5}, FillRule::EvenOdd));
    EXPECT_FALSE(nested.Contains({11, 5}, FillRule::NonZero));
    EXPECT_FALSE(nested.Contains({5, 5}, static_cast<FillRule>(7)));

    PathBuilder round;
    round.MoveTo(0, 0);
    round.QuadTo(5, 10, 10, 0);
    round.CubicTo(10, -5, 0, -5, 0, 0);
    round.Close();
    EXPECT_TRUE(round.ToPath().Contains({5, 1}, FillRule::NonZero));
    EXPECT_FALSE(round.ToPath().Contains({5, 8}, FillRule::NonZero));
}

TEST(VgPath, LengthsAndDistances)
{
    PathBuilder b;
    b.MoveTo(0, 0);
    b.LineTo(10, 0);
    b.LineTo(10, 10);
    b.Close(); // the closing edge adds no length
    const Path p = b.ToPath();
    EXPECT_FLOAT_EQ(p.GetLength(), 20.0f);
    EXPECT_FLOAT_EQ(p.GetPointAtDistance(5).x, 5.0f);
    EXPECT_FLOAT_EQ(p.GetPointAtDistance(15).y, 5.0f);
    EXPECT_FLOAT_EQ(p.GetPointAtDistance(100).y, 10.0f); // past the end: the last point
    EXPECT_FLOAT_EQ(p.GetTangentAtDistance(15).y, 1.0f);
    EXPECT_FLOAT_EQ(p.GetTangentAtDistance(100).x, 1.0f);

    // Repeated points and a degenerate cubic give finite answers at every distance.
    PathBuilder d;
    d.MoveTo(0, 0);
    d.LineTo(0, 0);
    d.CubicTo(0, 0, 0, 0, 0, 0);
    d.LineTo(4, 0);
    d.LineTo(4, 0);
    d.QuadTo(4, 0, 4, 0);
    d.LineTo(4, 3);
    const Path degenerate = d.ToPath();
    EXPECT_FLOAT_EQ(degenerate.GetLength(), 7.0f);
    for (float distance = -1.0f; distance <= 8.0f; distance += 0.25f)
    {
        const core::Float2 point = degenerate.GetPointAtDistance(distance);
        const core::Float2 tangent = degenerate.GetTangentAtDistance(distance);
        EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y)) << distance;
        EXPECT_TRUE(std::isfinite(tangent.x) && std::isfinite(tangent.y)) << distance;
    }
    EXPECT_FLOAT_EQ(degenerate.GetPointAtDistance(2).x, 2.0f);
    EXPECT_FLOAT_EQ(degenerate.GetTangentAtDistance(5).y, 1.0f);
}

TEST(VgPath, InstanceIds)
{
    PathBuilder b;
    b.LineTo(1, 1);
    Path a = b.ToPath();
    const uint64_t id = a.InstanceId();
    EXPECT_NE(id, 0u);
    const Path copy(a);
    EXPECT_NE(copy.InstanceId(), id);
    EXPECT_EQ(copy.PointCount(), 2u);
    Path moved(std::move(a));
    EXPECT_EQ(moved.InstanceId(), id);
    EXPECT_NE(a.InstanceId(), id);
    EXPECT_EQ(a.PointCount(), 0u);
    Path assigned;
    assigned = copy;
    EXPECT_NE(assigned.InstanceId(), copy.InstanceId());
    EXPECT_EQ(assigned.PointCount(), 2u);
    const uint64_t before = assigned.InstanceId();
    Path& self = assigned; // through a reference: the compiler would flag a plain x = x
    assigned = self; // self-assignment: nothing
    EXPECT_EQ(assigned.InstanceId(), before);
    Path target;
    target = std::move(moved);
    EXPECT_EQ(target.InstanceId(), id);
    EXPECT_NE(moved.InstanceId(), id);
}

} // namespace
