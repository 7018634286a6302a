#include "Foundation/Spline/SplineCurve.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace sp = foundation::spline;
using core::Float3;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

sp::SplinePoint Point(Float3 position, uint8_t mode = 0)
{
    sp::SplinePoint p;
    p.position = position;
    p.mode = mode;
    return p;
}

// A curve of `positions` with automatic handles and a fresh table.
sp::SplineCurve Curve(std::vector<Float3> positions, bool closed)
{
    sp::SplineCurve curve;
    for (const Float3& p : positions)
        curve.points.PushBack(Point(p));
    curve.closed = closed;
    curve.UpdateAutoHandles();
    curve.RebuildArcLength();
    return curve;
}

void ExpectNear(Float3 a, Float3 b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

std::string Written(bool binary, const std::function<void(core::ISerializer&)>& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Write);
    EXPECT_TRUE(context && context->GetSerializer());
    if (!context || !context->GetSerializer())
        return {};
    visit(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    EXPECT_TRUE(context->Flush(stream).IsOk());
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

core::ErrorCode ReadBack(const std::string& bytes, bool binary, const std::function<void(core::ISerializer&)>& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Read);
    if (!context || !context->GetSerializer())
        return core::ErrorCode::Internal;
    visit(*context->GetSerializer());
    return context->GetSerializer()->GetStatus();
}

} // namespace

TEST(SplineCurve, SinglePointHasNoSegmentsAndAnswersThePoint)
{
    sp::SplineCurve curve = Curve({{3, -2, 5}}, false);
    EXPECT_EQ(curve.SegmentCount(), 0u);
    EXPECT_EQ(curve.MaxT(), 0.0f);
    EXPECT_TRUE(curve.arcLengths.IsEmpty());
    EXPECT_EQ(curve.Length(), 0.0f);
    for (float t : {-3.0f, 0.0f, 0.5f, 7.0f, kNaN})
    {
        EXPECT_EQ(curve.Evaluate(t), (Float3{3, -2, 5})) << t;
        EXPECT_EQ(curve.Tangent(t), Float3{}) << t;
        EXPECT_EQ(curve.DistanceToT(t), 0.0f) << t;
        EXPECT_EQ(curve.TToDistance(t), 0.0f) << t;
    }
    const sp::SplineClosestPoint closest = curve.ClosestPoint({10, 10, 10});
    EXPECT_EQ(closest.point, (Float3{3, -2, 5}));
    EXPECT_EQ(closest.t, 0.0f);

    // Without points everything is zero.
    sp::SplineCurve empty;
    empty.RebuildArcLength();
    EXPECT_EQ(empty.Evaluate(1.0f), Float3{});
    EXPECT_EQ(empty.ClosestPoint({1, 2, 3}).point, Float3{});
}

TEST(SplineCurve, SegmentsAndTableSizesFollowPointsAndClosure)
{
    struct Case
    {
        uint32_t points;
        bool closed;
        uint32_t segments;
        uint64_t entries;
    };
    const Case cases[] = {
        {0, false, 0, 0}, {1, true, 0, 0}, {2, false, 1, 17}, {2, true, 2, 33}, {3, false, 2, 33}, {3, true, 3, 49},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.points) + (c.closed ? " closed" : " open"));
        std::vector<Float3> positions;
        for (uint32_t i = 0; i < c.points; ++i)
            positions.push_back({float(i), float(i * i), 0});
        const sp::SplineCurve curve = Curve(positions, c.closed);
        EXPECT_EQ(curve.SegmentCount(), c.segments);
        EXPECT_EQ(curve.MaxT(), float(c.segments));
        EXPECT_EQ(curve.arcLengths.Size(), c.entries);
        if (c.entries != 0)
        {
            EXPECT_EQ(curve.arcLengths[0], 0.0f);
            EXPECT_EQ(curve.arcLengths.Back(), curve.Length());
        }
    }
}

TEST(SplineCurve, ClosedCurvesWrapAndOpenCurvesClampTheParameter)
{
    const sp::SplineCurve closed = Curve({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, true);
    const float s = closed.MaxT();
    ExpectNear(closed.Evaluate(s + 0.25f), closed.Evaluate(0.25f));
    ExpectNear(closed.Evaluate(-0.75f), closed.Evaluate(s - 0.75f));
    ExpectNear(closed.Tangent(s + 1.5f), closed.Tangent(1.5f));
    ExpectNear(closed.Evaluate(s), closed.Evaluate(0.0f));
    EXPECT_FLOAT_EQ(closed.TToDistance(s + 1.0f), closed.Length());

    const sp::SplineCurve open = Curve({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, false);
    for (float t : {2.0f, 2.5f, 100.0f})
        EXPECT_EQ(open.Evaluate(t), (Float3{4, 3, 0})) << t;
    for (float t : {0.0f, -0.5f, -100.0f})
        EXPECT_EQ(open.Evaluate(t), (Float3{0, 0, 0})) << t;
    EXPECT_FLOAT_EQ(open.TToDistance(3.0f), open.Length());
    EXPECT_EQ(open.TToDistance(-1.0f), 0.0f);
}

TEST(SplineCurve, DistanceLookupsClampAndInvertEachOther)
{
    const sp::SplineCurve curve = Curve({{0, 0, 0}, {2, 1, 0}, {5, 0, 1}}, false);
    EXPECT_EQ(curve.DistanceToT(-1.0f), 0.0f);
    EXPECT_EQ(curve.DistanceToT(curve.Length() + 10.0f), curve.MaxT());
    EXPECT_EQ(curve.DistanceToT(kInf), curve.MaxT());
    EXPECT_EQ(curve.DistanceToT(-kInf), 0.0f);
    for (float t : {0.0f, 0.3f, 1.0f, 1.61f, 2.0f})
        EXPECT_NEAR(curve.DistanceToT(curve.TToDistance(t)), t, 1e-4f) << t;
    ExpectNear(curve.EvaluateAtDistance(curve.TToDistance(1.25f)), curve.Evaluate(1.25f), 1e-4f);
}

TEST(SplineCurve, NonFiniteParametersCountAsTheStart)
{
    const sp::SplineCurve open = Curve({{0, 0, 0}, {2, 1, 0}, {5, 0, 1}}, false);
    const sp::SplineCurve closed = Curve({{0, 0, 0}, {2, 1, 0}, {5, 0, 1}}, true);
    for (const sp::SplineCurve* curve : {&open, &closed})
        for (float t : {kNaN, kInf, -kInf})
        {
            EXPECT_EQ(curve->Evaluate(t), curve->Evaluate(0.0f)) << t;
            EXPECT_EQ(curve->Tangent(t), curve->Tangent(0.0f)) << t;
        }
    EXPECT_EQ(open.DistanceToT(kNaN), 0.0f);
    EXPECT_EQ(open.TToDistance(kNaN), 0.0f);
    EXPECT_EQ(closed.DistanceToT(kNaN), 0.0f);
    ExpectNear(open.EvaluateAtDistance(kNaN), open.Evaluate(0.0f), 0.0f);
}

TEST(SplineCurve, AZeroLengthTailAnswersTheLastEntryBeforeIt)
{
    // The last segment joins two equal points with zero handles: its sixteen entries are equal.
    sp::SplineCurve curve;
    curve.points.PushBack(Point({0, 0, 0}, 1));
    curve.points.PushBack(Point({3, 0, 0}, 1));
    curve.points.PushBack(Point({3, 0, 0}, 1));
    curve.points[0].out = {1, 0, 0};
    curve.points[1].in = {-1, 0, 0};
    curve.RebuildArcLength();
    ASSERT_EQ(curve.SegmentCount(), 2u);
    EXPECT_FLOAT_EQ(curve.Length(), 3.0f);
    EXPECT_EQ(curve.DistanceToT(curve.Length()), (16.0f * 2.0f - 1.0f) / 16.0f);
}

TEST(SplineCurve, AutomaticHandlesFollowNeighboursAndSpareAuthoredPoints)
{
    sp::SplineCurve open = Curve({{1, 2, 3}, {7, -1, 3}}, false);
    const Float3 sixth = (Float3{7, -1, 3} - Float3{1, 2, 3}) * (1.0f / 6.0f);
    EXPECT_EQ(open.points[0].out, sixth);
    EXPECT_EQ(open.points[1].in, -sixth);
    EXPECT_EQ(open.points[0].in, Float3{});
    EXPECT_EQ(open.points[1].out, Float3{});
    // A straight segment: the midpoint lies halfway.
    ExpectNear(open.Evaluate(0.5f), {4, 0.5f, 3});

    sp::SplineCurve closed = Curve({{1, 2, 3}, {7, -1, 3}}, true);
    for (const sp::SplinePoint& p : closed.points)
    {
        EXPECT_EQ(p.in, Float3{});
        EXPECT_EQ(p.out, Float3{});
    }
    ExpectNear(closed.Evaluate(1.5f), {4, 0.5f, 3});

    // Inner points of a longer curve use both neighbours; authored points keep their handles.
    sp::SplineCurve mixed;
    mixed.points.PushBack(Point({0, 0, 0}));
    mixed.points.PushBack(Point({3, 3, 0}));
    mixed.points.PushBack(Point({6, 0, 0}, 2));
    mixed.points[2].in = {0, 9, 0};
    mixed.points[2].out = {0, 0, 9};
    mixed.UpdateAutoHandles();
    EXPECT_EQ(mixed.points[1].out, (Float3{1, 0, 0}));
    EXPECT_EQ(mixed.points[1].in, (Float3{-1, 0, 0}));
    EXPECT_EQ(mixed.points[0].out, (Float3{0.5f, 0.5f, 0}));
    EXPECT_EQ(mixed.points[2].in, (Float3{0, 9, 0}));
    EXPECT_EQ(mixed.points[2].out, (Float3{0, 0, 9}));
}

TEST(SplineCurve, TangentsAreUnitOrZero)
{
    const sp::SplineCurve line = Curve({{0, 0, 0}, {0, 0, 5}}, false);
    ExpectNear(line.Tangent(0.0f), {0, 0, 1});
    ExpectNear(line.Tangent(0.5f), {0, 0, 1});
    ExpectNear(line.Tangent(1.0f), {0, 0, 1});

    // Zero handles stop the curve at its ends: the tangent is taken a little further along, which
    // helps at the start; at the very end there is no further, so no direction.
    sp::SplineCurve stopped;
    stopped.points.PushBack(Point({0, 0, 0}, 1));
    stopped.points.PushBack(Point({2, 0, 0}, 1));
    ExpectNear(stopped.Tangent(0.0f), {1, 0, 0});
    ExpectNear(stopped.Tangent(0.5f), {1, 0, 0});
    EXPECT_EQ(stopped.Tangent(1.0f), Float3{});

    // Two equal points: no direction anywhere.
    sp::SplineCurve collapsed;
    collapsed.points.PushBack(Point({1, 1, 1}, 1));
    collapsed.points.PushBack(Point({1, 1, 1}, 1));
    EXPECT_EQ(collapsed.Tangent(0.5f), Float3{});
}

TEST(SplineCurve, ClosestPointFindsTheNearestAndPrefersTheSeamStart)
{
    const sp::SplineCurve line = Curve({{0, 0, 0}, {10, 0, 0}}, false);
    const sp::SplineClosestPoint mid = line.ClosestPoint({3, 4, 0});
    ExpectNear(mid.point, {3, 0, 0}, 1e-3f);
    ExpectNear(line.Evaluate(mid.t), mid.point, 0.0f);
    EXPECT_EQ(line.ClosestPoint({-5, 0, 0}).t, line.ClosestPoint({-5, 0, 0}).t); // deterministic
    EXPECT_LT(line.ClosestPoint({-5, 0, 0}).t, 1e-3f);

    // A closed square-ish loop whose start is nearest: t just above 0, never near S.
    const sp::SplineCurve loop = Curve({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
    const sp::SplineClosestPoint seam = loop.ClosestPoint({-1, -1, 0});
    EXPECT_GE(seam.t, 0.0f);
    EXPECT_LT(seam.t, 0.1f);
    ExpectNear(seam.point, loop.Evaluate(0.0f), 0.05f);
}

TEST(SplineCurve, ArcLengthTableMatchesADoublePrecisionReference)
{
    const sp::SplineCurve curve = Curve({{0, 0, 0}, {3, 2, -1}, {6, -1, 2}}, false);
    // The same control points, sampled and summed in double precision.
    std::vector<double> reference{0.0};
    double px = 0, py = 0, pz = 0, total = 0;
    for (uint32_t i = 0; i < curve.SegmentCount(); ++i)
    {
        Float3 c[4];
        curve.SegmentControls(i, c[0], c[1], c[2], c[3]);
        for (int j = 1; j <= 16; ++j)
        {
            const double u = j / 16.0, v = 1.0 - u;
            const double w[4] = {v * v * v, 3 * u * v * v, 3 * u * u * v, u * u * u};
            double x = 0, y = 0, z = 0;
            for (int k = 0; k < 4; ++k)
            {
                x += w[k] * c[k].x;
                y += w[k] * c[k].y;
                z += w[k] * c[k].z;
            }
            total += std::sqrt((x - px) * (x - px) + (y - py) * (y - py) + (z - pz) * (z - pz));
            reference.push_back(total);
            px = x;
            py = y;
            pz = z;
        }
    }
    ASSERT_EQ(curve.arcLengths.Size(), reference.size());
    for (uint64_t k = 0; k < reference.size(); ++k)
        EXPECT_NEAR(curve.arcLengths[k], reference[k], 1e-5) << k;
    EXPECT_NEAR(curve.Length(), total, 1e-5);
}

TEST(SplineCurve, PointArraysRoundTripThroughBothEncodings)
{
    core::Array<sp::SplinePoint> points;
    points.PushBack(Point({1.5f, -2, 3}, 0));
    points.PushBack(Point({-0.25f, 8, 1e6f}, 3));
    points[0].in = {0.1f, 0.2f, 0.3f};
    points[1].out = {-4, 5, -6};
    for (bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = Written(binary, [&](core::ISerializer& s) { core::KeyedArray(s, "points", points); });
        core::Array<sp::SplinePoint> read;
        read.PushBack(Point({9, 9, 9}, 9));
        ASSERT_EQ(ReadBack(bytes, binary, [&](core::ISerializer& s) { core::KeyedArray(s, "points", read); }),
                  core::ErrorCode::Ok);
        ASSERT_EQ(read.Size(), points.Size());
        for (uint64_t i = 0; i < read.Size(); ++i)
        {
            EXPECT_EQ(read[i].position, points[i].position);
            EXPECT_EQ(read[i].in, points[i].in);
            EXPECT_EQ(read[i].out, points[i].out);
            EXPECT_EQ(read[i].mode, points[i].mode);
        }
        if (!binary)
        {
            EXPECT_NE(bytes.find("name=\"position\""), std::string::npos);
            EXPECT_NE(bytes.find("name=\"mode\""), std::string::npos);
        }
    }
}
