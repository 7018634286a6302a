/*
 * Exercises a spline curve end to end: evaluation, tangents, the arc-length table and its lookups,
 * automatic handles, closest points and serialization. Inputs mostly come from a helper that sets
 * points and closure, derives the handles and then builds the length table, an order that matters
 * because each step reads what the previous one set. Tests that need handles of their own fill the
 * points directly and run just the steps their checks depend on. The round trip writes an array
 * into a memory stream and reads the bytes back through the same encoding.
 */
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

// The handles stay at zero here. With mode 0 UpdateAutoHandles fills them in later, while the mode
// 2 point further down keeps what the test assigns.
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
    // Closure has to be known before the handles are derived, because it decides which neighbours
    // an end point has. Two points get handles of a sixth of their distance when open and zero
    // handles when closed.
    curve.closed = closed;
    curve.UpdateAutoHandles();
    curve.RebuildArcLength();
    return curve;
}

// A tolerance of 0 asks for equal components. A NaN component fails at any tolerance, since no
// comparison with NaN holds.
void ExpectNear(Float3 a, Float3 b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

std::string Written(bool binary, const std::function<void(core::ISerializer&)>& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    // Declared after the stream so that it is destroyed first, while the stream it was created on
    // still exists.
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Write);
    EXPECT_TRUE(context && context->GetSerializer());
    // EXPECT_TRUE records the failure but carries on, so the null case has to leave by hand.
    // ASSERT_TRUE can't be used in a function that returns a value.
    if (!context || !context->GetSerializer())
        return {};
    visit(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    // Flush comes before the copy below, so that output a serializer holds back until then is part
    // of the result.
    EXPECT_TRUE(context->Flush(stream).IsOk());
    // The size is passed explicitly because binary data can contain zero bytes, where a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

core::ErrorCode ReadBack(const std::string& bytes, bool binary, const std::function<void(core::ISerializer&)>& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end of the data, so reading has to start from a rewind.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Read);
    // A failed setup is returned as an error code, so the caller's comparison with Ok catches it.
    if (!context || !context->GetSerializer())
        return core::ErrorCode::Internal;
    visit(*context->GetSerializer());
    return context->GetSerializer()->GetStatus();
}

} // namespace

TEST(SplineCurve, EdgeCasesOfTheCurve)
{
    struct Case
    {
        const char* name;
        std::function<sp::SplineCurve()> build;
        std::function<void(const sp::SplineCurve&)> check;
    };
    const Float3 a{1, 2, 3};
    const Float3 b{7, -1, 3};
    // The lambdas that use a and b hold references to them, which is fine because both outlive the
    // table.
    const std::vector<Case> cases = {
        {"one point: no segments, the point everywhere, empty table, zero lookups",
         [&] { return Curve({{3, -2, 5}}, false); },
         [](const sp::SplineCurve& c) {
             EXPECT_EQ(c.SegmentCount(), 0u);
             EXPECT_EQ(c.MaxT(), 0.0f);
             EXPECT_TRUE(c.arcLengths.IsEmpty());
             EXPECT_EQ(c.Length(), 0.0f);
             for (float t : {-3.0f, 0.0f, 0.5f, 7.0f})
             {
                 // The parentheses keep the preprocessor from splitting the braces at their commas
                 // into extra macro arguments.
                 EXPECT_EQ(c.Evaluate(t), (Float3{3, -2, 5})) << t;
                 EXPECT_EQ(c.Tangent(t), Float3{}) << t;
                 EXPECT_EQ(c.DistanceToT(t), 0.0f) << t;
                 EXPECT_EQ(c.TToDistance(t), 0.0f) << t;
             }
             const sp::SplineClosestPoint closest = c.ClosestPoint({10, 10, 10});
             EXPECT_EQ(closest.point, (Float3{3, -2, 5}));
             EXPECT_EQ(closest.t, 0.0f);
         }},
        {"no points: zero everywhere", [] { return Curve({}, true); },
         [](const sp::SplineCurve& c) {
             EXPECT_EQ(c.Evaluate(1.0f), Float3{});
             EXPECT_EQ(c.ClosestPoint({1, 2, 3}).point, Float3{});
             EXPECT_TRUE(c.arcLengths.IsEmpty());
         }},
        {"closed, two points: two segments, 33 entries", [&] { return Curve({a, b}, true); },
         [](const sp::SplineCurve& c) {
             EXPECT_EQ(c.SegmentCount(), 2u);
             EXPECT_EQ(c.arcLengths.Size(), 33u);
         }},
        {"closed: S + 0.25 wraps to 0.25, and TToDistance(S + 1) is the length",
         [] { return Curve({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, true); },
         [](const sp::SplineCurve& c) {
             const float s = c.MaxT();
             // S is 3 for three closed points, so 3.25 has to land on 0.25, and -0.75 on 2.25.
             ExpectNear(c.Evaluate(s + 0.25f), c.Evaluate(0.25f));
             ExpectNear(c.Evaluate(-0.75f), c.Evaluate(s - 0.75f));
             ExpectNear(c.Tangent(s + 1.5f), c.Tangent(1.5f));
             // Distance doesn't wrap as evaluation does: t = 4 is held at the end and gives the
             // full length, not the distance at t = 1.
             EXPECT_EQ(c.TToDistance(s + 1.0f), c.Length());
         }},
        {"open: clamps at both ends", [] { return Curve({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, false); },
         [](const sp::SplineCurve& c) {
             for (float t : {2.0f, 2.5f, 100.0f})
                 EXPECT_EQ(c.Evaluate(t), (Float3{4, 3, 0})) << t;
             for (float t : {0.0f, -0.5f, -100.0f})
                 EXPECT_EQ(c.Evaluate(t), (Float3{0, 0, 0})) << t;
             EXPECT_EQ(c.TToDistance(3.0f), c.Length());
             EXPECT_EQ(c.TToDistance(-1.0f), 0.0f);
         }},
        {"DistanceToT: negative gives 0, beyond the length gives S",
         [] { return Curve({{0, 0, 0}, {2, 1, 0}, {5, 0, 1}}, true); },
         [](const sp::SplineCurve& c) {
             EXPECT_EQ(c.DistanceToT(-1.0f), 0.0f);
             EXPECT_EQ(c.DistanceToT(-kInf), 0.0f);
             EXPECT_EQ(c.DistanceToT(c.Length() + 10.0f), c.MaxT());
             // An infinite distance lies beyond the length and gives S, whereas Evaluate takes an
             // infinite t as the start.
             EXPECT_EQ(c.DistanceToT(kInf), c.MaxT());
         }},
        {"a zero-length tail: DistanceToT(length) is (16 S - 1) / 16",
         [] {
             // The last segment joins two equal points with zero handles: its entries are equal.
             sp::SplineCurve c;
             c.points.PushBack(Point({0, 0, 0}, 1));
             c.points.PushBack(Point({3, 0, 0}, 1));
             c.points.PushBack(Point({3, 0, 0}, 1));
             // Handles are offsets from their point, so the first segment has controls at x = 0,
             // 1, 2 and 3: a straight line of length 3 at even speed.
             c.points[0].out = {1, 0, 0};
             c.points[1].in = {-1, 0, 0};
             c.RebuildArcLength();
             return c;
         },
         [](const sp::SplineCurve& c) {
             ASSERT_EQ(c.SegmentCount(), 2u);
             EXPECT_FLOAT_EQ(c.Length(), 3.0f);
             // Entries 16 to 32 all hold 3, so every t from 1 to 2 would fit this distance. The
             // expected answer is the start of the last step, entry 31, which is 31 / 16 = 1.9375
             // and not 2.
             EXPECT_EQ(c.DistanceToT(c.Length()), (16.0f * 2.0f - 1.0f) / 16.0f);
         }},
        {"automatic handles, open, two points: +-(P1 - P0) / 6, zero outer handles",
         [&] { return Curve({a, b}, false); },
         [&](const sp::SplineCurve& c) {
             const Float3 sixth = (b - a) * (1.0f / 6.0f);
             EXPECT_EQ(c.points[0].out, sixth);
             EXPECT_EQ(c.points[1].in, -sixth);
             EXPECT_EQ(c.points[0].in, Float3{});
             EXPECT_EQ(c.points[1].out, Float3{});
             ExpectNear(c.Evaluate(0.5f), {4, 0.5f, 3}); // a straight segment
         }},
        {"automatic handles, closed, two points: all zero", [&] { return Curve({a, b}, true); },
         [](const sp::SplineCurve& c) {
             // On a closed curve of two points, both neighbours of a point are the same other
             // point, so their difference, and with it the handle, is zero.
             for (const sp::SplinePoint& p : c.points)
             {
                 EXPECT_EQ(p.in, Float3{});
                 EXPECT_EQ(p.out, Float3{});
             }
             ExpectNear(c.Evaluate(1.5f), {4, 0.5f, 3});
         }},
        {"ClosestPoint at the seam: t just above 0, never near S",
         [] { return Curve({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true); },
         [](const sp::SplineCurve& c) {
             // The corner (0, 0, 0) is nearest, and both t = 0 and t = S = 4 describe it. The
             // answer has to come from the low end.
             const sp::SplineClosestPoint seam = c.ClosestPoint({-1, -1, 0});
             EXPECT_GE(seam.t, 0.0f);
             EXPECT_LT(seam.t, 0.1f);
             ExpectNear(seam.point, c.Evaluate(0.0f), 0.05f);
         }},
    };
    for (const Case& c : cases)
    {
        // The checks run inside lambdas shared by one loop, so this puts the row's name into a
        // failure message. An ASSERT in a check leaves just that lambda, and the next row still
        // runs.
        SCOPED_TRACE(c.name);
        c.check(c.build());
    }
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
    // Open curves have one segment fewer than points and closed ones as many, except that a single
    // point has none. Each segment adds 16 entries to a leading zero, so three closed points give
    // 3 * 16 + 1 = 49.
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
        // Without segments the table is empty, and neither the first nor the last entry may be
        // read.
        if (c.entries != 0)
        {
            EXPECT_EQ(curve.arcLengths[0], 0.0f);
            EXPECT_EQ(curve.arcLengths.Back(), curve.Length());
        }
    }
}

TEST(SplineCurve, DistanceLookupsInvertEachOther)
{
    const sp::SplineCurve curve = Curve({{0, 0, 0}, {2, 1, 0}, {5, 0, 1}}, false);
    // In steps of 1/16, the values 0, 1 and 2 fall on table entries, while 0.3 (step 4.8) and 1.61
    // (step 25.76) fall between them.
    for (float t : {0.0f, 0.3f, 1.0f, 1.61f, 2.0f})
        EXPECT_NEAR(curve.DistanceToT(curve.TToDistance(t)), t, 1e-4f) << t;
    ExpectNear(curve.EvaluateAtDistance(curve.TToDistance(1.25f)), curve.Evaluate(1.25f), 1e-4f);
}

TEST(SplineCurve, NonFiniteParametersCountAsTheStart)
{
    const sp::SplineCurve open = Curve({{0, 0, 0}, {2, 1, 0}, {5, 0, 1}}, false);
    const sp::SplineCurve closed = Curve({{0, 0, 0}, {2, 1, 0}, {5, 0, 1}}, true);
    // Clamping alone would send +infinity to the end of the open curve, and wrapping by remainder
    // would turn it into NaN on the closed one. Both curves have to answer with the start instead.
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

TEST(SplineCurve, AutomaticHandlesUseBothNeighboursAndSpareAuthoredPoints)
{
    // Inner points use both neighbours, open ends themselves; authored points keep their handles.
    sp::SplineCurve mixed;
    mixed.points.PushBack(Point({0, 0, 0}));
    mixed.points.PushBack(Point({3, 3, 0}));
    mixed.points.PushBack(Point({6, 0, 0}, 2));
    // Chosen to differ from the automatic values, which would be (-0.5, 0.5, 0) and zero here, so
    // an overwrite would show.
    mixed.points[2].in = {0, 9, 0};
    mixed.points[2].out = {0, 0, 9};
    mixed.UpdateAutoHandles();
    // The handle is (next - previous) / 6, here ((6, 0, 0) - (0, 0, 0)) / 6, and the in handle is
    // its negative. The authored point still counts as a neighbour.
    EXPECT_EQ(mixed.points[1].out, (Float3{1, 0, 0}));
    EXPECT_EQ(mixed.points[1].in, (Float3{-1, 0, 0}));
    // An open end stands in for its missing neighbour: ((3, 3, 0) - (0, 0, 0)) / 6.
    EXPECT_EQ(mixed.points[0].out, (Float3{0.5f, 0.5f, 0}));
    EXPECT_EQ(mixed.points[2].in, (Float3{0, 9, 0}));
    EXPECT_EQ(mixed.points[2].out, (Float3{0, 0, 9}));
}

TEST(SplineCurve, TangentsAreUnitOrZero)
{
    // The automatic handles are 5/6 long, so the curve still moves at both ends and even t = 1 has
    // a direction.
    const sp::SplineCurve line = Curve({{0, 0, 0}, {0, 0, 5}}, false);
    ExpectNear(line.Tangent(0.0f), {0, 0, 1});
    ExpectNear(line.Tangent(0.5f), {0, 0, 1});
    ExpectNear(line.Tangent(1.0f), {0, 0, 1});

    // Zero handles stop the curve at its ends: the tangent is taken a little further along, which
    // helps at the start; at the very end there is no further, so no direction.
    sp::SplineCurve stopped;
    // No length table is built for this curve: Tangent is expected to work from the points alone.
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

TEST(SplineCurve, ClosestPointFindsTheNearestPoint)
{
    const sp::SplineCurve line = Curve({{0, 0, 0}, {10, 0, 0}}, false);
    const sp::SplineClosestPoint mid = line.ClosestPoint({3, 4, 0});
    // The point is checked rather than t, because a sixth-length handle makes the speed uneven: t
    // = 0.3 lies at x = 2.58, not 3.
    ExpectNear(mid.point, {3, 0, 0}, 1e-3f);
    ExpectNear(line.Evaluate(mid.t), mid.point, 0.0f);
    // The bounds on t leave room for a search that stops just short of an end.
    EXPECT_LT(line.ClosestPoint({-5, 0, 0}).t, 1e-3f);
    const sp::SplineClosestPoint beyond = line.ClosestPoint({15, 2, 0});
    EXPECT_GT(beyond.t, 0.999f);
    ExpectNear(beyond.point, {10, 0, 0}, 1e-3f);
    // A NaN query still answers a point of the curve.
    const sp::SplineClosestPoint lost = line.ClosestPoint({kNaN, 0, 0});
    EXPECT_TRUE(std::isfinite(lost.t) && lost.t >= 0.0f && lost.t <= 1.0f);
    EXPECT_EQ(line.Evaluate(lost.t), lost.point);
}

TEST(SplineCurve, ArcLengthTableMatchesADoublePrecisionReference)
{
    const sp::SplineCurve curve = Curve({{0, 0, 0}, {3, 2, -1}, {6, -1, 2}}, false);
    // The same control points, sampled and summed in double precision.
    std::vector<double> reference{0.0};
    // The previous point starts at zero because the curve's first point is the origin. Moving that
    // point means changing these values too, or the first chord comes out wrong.
    double px = 0, py = 0, pz = 0, total = 0;
    for (uint32_t i = 0; i < curve.SegmentCount(); ++i)
    {
        Float3 c[4];
        curve.SegmentControls(i, c[0], c[1], c[2], c[3]);
        // Starts at 1 because u = 0 is the end of the previous segment, or the curve's start, and
        // is already in the reference. Two segments give 1 + 2 * 16 = 33 entries.
        for (int j = 1; j <= 16; ++j)
        {
            const double u = j / 16.0, v = 1.0 - u;
            // Cubic Bernstein weights, which sum to 1: at u = 0.5 they are 0.125, 0.375, 0.375 and
            // 0.125.
            const double w[4] = {v * v * v, 3 * u * v * v, 3 * u * u * v, u * u * u};
            double x = 0, y = 0, z = 0;
            for (int k = 0; k < 4; ++k)
            {
                x += w[k] * c[k].x;
                y += w[k] * c[k].y;
                z += w[k] * c[k].z;
            }
            // Adds the straight chord between samples, so the reference is the length of the
            // polyline and not the exact arc length.
            total += std::sqrt((x - px) * (x - px) + (y - py) * (y - py) + (z - pz) * (z - pz));
            reference.push_back(total);
            px = x;
            py = y;
            pz = z;
        }
    }
    // Has to stop the test on a mismatch, since the loop below indexes both arrays by the
    // reference size.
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
    // These decimals have no exact float form, so the exact comparison below also needs the XML
    // text to carry enough digits.
    points[0].in = {0.1f, 0.2f, 0.3f};
    points[1].out = {-4, 5, -6};
    for (bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = Written(binary, [&](core::ISerializer& s) { core::KeyedArray(s, "points", points); });
        core::Array<sp::SplinePoint> read;
        // A leftover element that reading has to replace: appending instead would give three
        // points and fail the size check.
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
        // Only the XML text is searched, which pins the field names as they are written out.
        if (!binary)
        {
            EXPECT_NE(bytes.find("name=\"position\""), std::string::npos);
            EXPECT_NE(bytes.find("name=\"mode\""), std::string::npos);
        }
    }
}
