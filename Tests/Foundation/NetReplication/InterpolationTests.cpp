/*
 * Checks how recorded states turn into one state at a render time. States go into an
 * InterpolationBuffer under a network id and a key, each with a time in milliseconds; Sample then
 * finds the samples around the render time and writes the blended fields into the caller's object.
 * The buffer tests cover the choice of pair, the trimming of old samples, refused times and
 * forgotten ids. The blend tests call LerpFieldValue directly with Variants. RegisterTypes runs
 * before a Mover is recorded or sampled, and times for one id and key have to be recorded in
 * rising order.
 */
#include "Foundation/NetReplication/Interpolation.h"
#include "Foundation/NetReplication/ReplicationTestTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace foundation;
using replication_test::Mover;

namespace {

constexpr net::NetworkId kId = 42;
constexpr uint32_t kKey = 0x1234u;

// Sets the four fields that the tests compare. Rotation and the read-only locked field keep the
// defaults of Mover.
Mover MoverAt(core::Float3 position, bool visible, int32_t frame, double clock)
{
    Mover mover;
    mover.position = position;
    mover.visible = visible;
    mover.frame = frame;
    mover.clock = clock;
    return mover;
}

// Takes the state by value, so the Instance points at a local copy that is gone when this returns.
// The buffer therefore has to take the field values during Record and cannot keep the pointer.
void RecordState(net::InterpolationBuffer& buffer, double timeMs, Mover state, net::NetworkId id = kId,
                 uint32_t key = kKey)
{
    buffer.Record(id, key, timeMs, core::Instance::From(&state));
}

// Lists the sample times from oldest to newest. An id and key without a timeline give an empty
// list, not a failure.
std::vector<double> Times(const net::InterpolationBuffer& buffer, net::NetworkId id = kId, uint32_t key = kKey)
{
    std::vector<double> times;
    if (const net::Timeline* timeline = buffer.FindTimeline(id, key))
        for (const net::StateSample& sample : *timeline)
            times.push_back(sample.time);
    return times;
}

// Reads a Variant as T. A wrong type marks the test as failed but returns T{}, so the storage is
// never read as a type it does not hold.
template <typename T>
T As(const core::Variant& value)
{
    EXPECT_TRUE(value.Is<T>());
    return value.Is<T>() ? *static_cast<const T*>(value.Data()) : T{};
}

} // namespace

// Two samples 100 ms apart give simple fractions: at 1075, t = 75 / 100 = 0.75, so clock = 10 +
// 0.75 * 10 = 17.5 and z = 0.75 * -30 = -22.5. Bool and integer fields do not blend; they switch
// to the newer value once the render time is past the newer sample.
TEST(InterpolationSampling, PicksThePairAroundTheRenderTime)
{
    replication_test::RegisterTypes();
    net::InterpolationBuffer buffer;
    RecordState(buffer, 1000.0, MoverAt({0.0f, 0.0f, 0.0f}, false, 1, 10.0));
    RecordState(buffer, 1100.0, MoverAt({10.0f, 20.0f, -30.0f}, true, 2, 20.0));

    struct Case
    {
        double renderTime;
        core::Float3 position;
        bool visible;
        int32_t frame;
        double clock;
    };
    const Case cases[] = {
        {900.0, {0.0f, 0.0f, 0.0f}, false, 1, 10.0},      // before the oldest: the oldest state
        {1000.0, {0.0f, 0.0f, 0.0f}, false, 1, 10.0},     // at the oldest
        {1050.0, {5.0f, 10.0f, -15.0f}, false, 1, 15.0},  // t = 0.5: halfway; steps keep the older value
        {1075.0, {7.5f, 15.0f, -22.5f}, false, 1, 17.5},  // t = 0.75
        {1100.0, {10.0f, 20.0f, -30.0f}, false, 1, 20.0}, // at the newer time: steps have not passed it yet
        {1100.5, {10.0f, 20.0f, -30.0f}, true, 2, 20.0},  // past it: the newest, stepped fields too
        {1200.0, {10.0f, 20.0f, -30.0f}, true, 2, 20.0},  // after the newest: held
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.renderTime);
        // The -1 values differ from the expected positions, frames and clocks, so a field that
        // Sample leaves unwritten shows up as a mismatch.
        Mover out = MoverAt({-1.0f, -1.0f, -1.0f}, false, -1, -1.0);
        // Neither recorded state sets locked, so 99 can survive only if Sample skips the field.
        out.locked = 99.0f;
        ASSERT_TRUE(buffer.Sample(kId, kKey, c.renderTime, core::Instance::From(&out)));
        EXPECT_FLOAT_EQ(out.position.x, c.position.x);
        EXPECT_FLOAT_EQ(out.position.y, c.position.y);
        EXPECT_FLOAT_EQ(out.position.z, c.position.z);
        EXPECT_EQ(out.visible, c.visible);
        EXPECT_EQ(out.frame, c.frame);
        EXPECT_DOUBLE_EQ(out.clock, c.clock);
        EXPECT_EQ(out.locked, 99.0f); // read-only: never written
    }
}

// Covers the two situations with nothing to blend: a single sample, which answers for a render
// time before, at or after it, and two samples so close that their span is treated as zero.
TEST(InterpolationSampling, OneSampleOrAnAlmostEmptySpanWritesOneState)
{
    replication_test::RegisterTypes();
    {
        net::InterpolationBuffer buffer;
        RecordState(buffer, 500.0, MoverAt({1.0f, 2.0f, 3.0f}, true, 4, 5.0));
        for (double renderTime : {0.0, 500.0, 10000.0})
        {
            Mover out;
            ASSERT_TRUE(buffer.Sample(kId, kKey, renderTime, core::Instance::From(&out)));
            EXPECT_EQ(out.position.y, 2.0f);
            EXPECT_EQ(out.frame, 4);
        }
    }
    {
        // At most 1e-9 ms apart, bracketing the render time: t = 0, the older state.
        net::InterpolationBuffer buffer;
        RecordState(buffer, 0.0, MoverAt({0.0f, 0.0f, 0.0f}, false, 1, 0.0));
        RecordState(buffer, 1e-9, MoverAt({8.0f, 8.0f, 8.0f}, true, 2, 8.0));
        Mover out;
        // The render time is the midpoint of the span. A plain division would give t = 0.5 and x =
        // 4, so the expected 0 shows that such a tiny span is not divided by.
        ASSERT_TRUE(buffer.Sample(kId, kKey, 5e-10, core::Instance::From(&out)));
        EXPECT_EQ(out.position.x, 0.0f);
        EXPECT_EQ(out.clock, 0.0);
        EXPECT_EQ(out.frame, 1);
    }
}

// Sample returns false and leaves the target alone if the buffer is empty, if the id or the key
// does not match, or if the Instance has no type.
TEST(InterpolationSampling, RefusesWithoutATypeOrASample)
{
    replication_test::RegisterTypes();
    net::InterpolationBuffer buffer;
    Mover out;
    EXPECT_FALSE(buffer.Sample(kId, kKey, 0.0, core::Instance::From(&out)));
    RecordState(buffer, 0.0, MoverAt({1.0f, 1.0f, 1.0f}, true, 1, 1.0));
    // Id and key both take part in the lookup: a state stored under kId and kKey is not found when
    // either one is off by one.
    EXPECT_FALSE(buffer.Sample(kId, kKey + 1, 0.0, core::Instance::From(&out)));
    EXPECT_FALSE(buffer.Sample(kId + 1, kKey, 0.0, core::Instance::From(&out)));
    EXPECT_FALSE(buffer.Sample(kId, kKey, 0.0, core::Instance(&out, nullptr)));
    // The one stored state has frame 1, so 0 shows that none of the refused calls wrote to out.
    EXPECT_EQ(out.frame, 0);
    // Recording without a type makes no entry.
    buffer.Record(7, kKey, 0.0, core::Instance(&out, nullptr));
    // The one entry is kId. Id 7 would have made it two.
    EXPECT_EQ(buffer.TrackedEntities(), 1u);
}

// Recording sets a cutoff at the new time minus the history and drops samples below it, but a
// timeline with two or more samples keeps at least the two newest, so there is still a pair to
// blend between.
TEST(InterpolationHistory, TrimsToTheHistoryButKeepsTheTwoNewest)
{
    replication_test::RegisterTypes();
    net::InterpolationBuffer buffer;
    EXPECT_EQ(buffer.HistoryMs(), 1000.0);
    // The record at 2000 puts the cutoff at 2000 - 1000 = 1000, which removes 0 and 500.
    for (double time : {0.0, 500.0, 1000.0, 1500.0, 2000.0})
        RecordState(buffer, time, MoverAt({float(time), 0.0f, 0.0f}, false, 0, time));
    // The cutoff 1000 is not below the sample at 1000.
    EXPECT_EQ(Times(buffer), (std::vector<double>{1000.0, 1500.0, 2000.0}));

    net::InterpolationBuffer sparse;
    RecordState(sparse, 0.0, Mover());
    // The cutoff is now 99000 and the sample at 0 is far below it, yet it stays as one of the two
    // newest.
    RecordState(sparse, 100000.0, Mover());
    EXPECT_EQ(Times(sparse), (std::vector<double>{0.0, 100000.0}));
    // With a history of 10 the next record has its cutoff at 100005 - 10 = 99995. The sample at 0
    // is now the third newest and goes, while 100000 lies above the cutoff.
    sparse.SetHistoryMs(10.0);
    RecordState(sparse, 100005.0, Mover());
    EXPECT_EQ(Times(sparse), (std::vector<double>{100000.0, 100005.0}));
}

// Keeps the times of a timeline finite and non-decreasing, which the search for a pair relies on.
// A refused record leaves the existing samples as they were.
TEST(InterpolationHistory, DropsTimesThatGoBackOrAreNotFinite)
{
    replication_test::RegisterTypes();
    net::InterpolationBuffer buffer;
    RecordState(buffer, 1000.0, MoverAt({1.0f, 0.0f, 0.0f}, true, 1, 1.0));
    RecordState(buffer, 900.0, MoverAt({2.0f, 0.0f, 0.0f}, false, 2, 2.0));
    // NaN compares false with everything and positive infinity is not below 1000, so a check for
    // times that go back would not stop either of them. They need a test for finiteness.
    RecordState(buffer, std::numeric_limits<double>::quiet_NaN(), Mover());
    RecordState(buffer, std::numeric_limits<double>::infinity(), Mover());
    EXPECT_EQ(Times(buffer), (std::vector<double>{1000.0}));
    Mover out;
    // 950 is before the only sample, so the state from 1000 is written. Had the record at 900 been
    // kept, x would be the blend 1.5.
    ASSERT_TRUE(buffer.Sample(kId, kKey, 950.0, core::Instance::From(&out)));
    EXPECT_EQ(out.position.x, 1.0f);
    EXPECT_EQ(out.frame, 1);

    // A time never seen before that is not finite makes no entry either.
    RecordState(buffer, -std::numeric_limits<double>::infinity(), Mover(), 9);
    EXPECT_EQ(buffer.TrackedEntities(), 1u);

    // An equal time is kept.
    RecordState(buffer, 1000.0, MoverAt({3.0f, 0.0f, 0.0f}, false, 3, 3.0));
    EXPECT_EQ(Times(buffer), (std::vector<double>{1000.0, 1000.0}));
}

// Samples at one time never fall below the history cutoff, so trimming by age cannot limit them. A
// cap of 128 samples per timeline does.
TEST(InterpolationHistory, ManySamplesAtOneTimeStayBounded)
{
    replication_test::RegisterTypes();
    net::InterpolationBuffer buffer;
    for (int i = 0; i < 1000; ++i)
        RecordState(buffer, 5.0, MoverAt({float(i), 0.0f, 0.0f}, false, i, 0.0));
    const net::Timeline* timeline = buffer.FindTimeline(kId, kKey);
    ASSERT_NE(timeline, nullptr);
    ASSERT_EQ(timeline->Size(), 128u);
    // The oldest went first.
    EXPECT_EQ(As<int32_t>((*timeline)[0].values[3]), 1000 - 128);
    EXPECT_EQ(As<int32_t>(timeline->Back().values[3]), 999);
}

// Counts ids, not pairs of id and key: three records under two ids give 2. Forget takes an id
// alone, so it removes the id with its keys, and an unknown id changes nothing.
TEST(InterpolationHistory, ForgetDropsAnIdAndTrackedEntitiesCountsIds)
{
    replication_test::RegisterTypes();
    net::InterpolationBuffer buffer;
    RecordState(buffer, 0.0, Mover(), 1, 10);
    RecordState(buffer, 0.0, Mover(), 1, 11);
    RecordState(buffer, 0.0, Mover(), 2, 10);
    EXPECT_EQ(buffer.TrackedEntities(), 2u);
    buffer.Forget(99);
    EXPECT_EQ(buffer.TrackedEntities(), 2u);
    buffer.Forget(1);
    EXPECT_EQ(buffer.TrackedEntities(), 1u);
    Mover out;
    EXPECT_FALSE(buffer.Sample(1, 10, 0.0, core::Instance::From(&out)));
    EXPECT_TRUE(buffer.Sample(2, 10, 0.0, core::Instance::From(&out)));
}

// The result takes its type from a. Floating-point scalars, vectors and quaternions blend, for
// example 2 + (4 - 2) * 0.25 = 2.5, and other types return a whatever the fraction is.
TEST(InterpolationBlend, BlendsByTypeAndCopiesWhatDoesNotBlend)
{
    EXPECT_FLOAT_EQ(As<float>(net::LerpFieldValue(core::Variant::From(2.0f), core::Variant::From(4.0f), 0.25f)),
                    2.5f);
    EXPECT_DOUBLE_EQ(As<double>(net::LerpFieldValue(core::Variant::From(1.0), core::Variant::From(3.0), 0.5f)), 2.0);
    const core::Float2 f2 = As<core::Float2>(
        net::LerpFieldValue(core::Variant::From(core::Float2(0.0f, 10.0f)), core::Variant::From(core::Float2(4.0f, 0.0f)), 0.5f));
    EXPECT_EQ(f2.x, 2.0f);
    EXPECT_EQ(f2.y, 5.0f);
    const core::Float4 f4 = As<core::Float4>(net::LerpFieldValue(
        core::Variant::From(core::Float4(0.0f, 0.0f, 0.0f, 0.0f)), core::Variant::From(core::Float4(1.0f, 2.0f, 3.0f, 4.0f)), 0.5f));
    EXPECT_EQ(f4.w, 2.0f);
    // b of another type counts as a; other types give a copy of a.
    EXPECT_EQ(As<float>(net::LerpFieldValue(core::Variant::From(2.0f), core::Variant::From(8.0), 0.5f)), 2.0f);
    // Even at 0.9 the integer stays 1. It is neither blended to 8.2 nor rounded to the nearer end.
    EXPECT_EQ(As<int32_t>(net::LerpFieldValue(core::Variant::From(int32_t(1)), core::Variant::From(int32_t(9)), 0.9f)), 1);
    // An empty a stays empty although b holds a float, since a decides the type.
    EXPECT_TRUE(net::LerpFieldValue(core::Variant(), core::Variant::From(1.0f), 0.5f).IsEmpty());

    const core::TypeInfo* blended[] = {&core::TypeOf<float>(), &core::TypeOf<double>(), &core::TypeOf<core::Float2>(),
                                       &core::TypeOf<core::Float3>(), &core::TypeOf<core::Float4>(),
                                       &core::TypeOf<core::Quaternion>()};
    for (const core::TypeInfo* type : blended)
        EXPECT_TRUE(net::IsInterpolatableType(type));
    // A null type counts as one that does not blend, so callers may pass it.
    const core::TypeInfo* stepped[] = {nullptr, &core::TypeOf<bool>(), &core::TypeOf<int8_t>(), &core::TypeOf<uint64_t>(),
                                       &core::TypeOf<core::String>()};
    for (const core::TypeInfo* type : stepped)
        EXPECT_FALSE(net::IsInterpolatableType(type));
}

// q and -q are the same rotation, so the blend has to flip the sign of one end when their dot
// product is negative. Without the flip the midpoint of q and -q would be all zeros, which cannot
// be scaled back to unit length.
TEST(InterpolationBlend, QuaternionsBlendAlongTheShorterArcAndStayUnit)
{
    const core::Quaternion q(0.0f, 0.38268343f, 0.0f, 0.92387953f);
    const core::Quaternion negated(-q.x, -q.y, -q.z, -q.w);
    const core::Quaternion same = As<core::Quaternion>(
        net::LerpFieldValue(core::Variant::From(q), core::Variant::From(negated), 0.5f));
    EXPECT_FLOAT_EQ(same.x, q.x);
    EXPECT_FLOAT_EQ(same.y, q.y);
    EXPECT_FLOAT_EQ(same.z, q.z);
    EXPECT_FLOAT_EQ(same.w, q.w);

    const core::Quaternion identity;
    // From identity to a half turn about y the dot product is 0. The midpoint (0, 0.5, 0, 0.5) has
    // length 0.7071, and scaling it to unit length gives 0.7071 for both y and w, a quarter turn.
    const core::Quaternion half = As<core::Quaternion>(
        net::LerpFieldValue(core::Variant::From(identity), core::Variant::From(core::Quaternion(0.0f, 1.0f, 0.0f, 0.0f)), 0.5f));
    EXPECT_FLOAT_EQ(half.y, 0.70710677f);
    EXPECT_FLOAT_EQ(half.w, 0.70710677f);
    EXPECT_NEAR(half.x * half.x + half.y * half.y + half.z * half.z + half.w * half.w, 1.0f, 1e-6f);
}

// Here b - a overflows: 3e38 - (-3e38) = 6e38 is above the float maximum of about 3.4e38. The form
// a + (b - a) * t would then give infinity, or NaN at t = 0, so the blend has to weight the two
// ends separately.
TEST(InterpolationBlend, FiniteValuesNearTheLimitsBlendToFiniteValues)
{
    const float big = 3.0e38f;
    const double huge = 1.7e308;
    EXPECT_EQ(As<float>(net::LerpFieldValue(core::Variant::From(-big), core::Variant::From(big), 0.5f)), 0.0f);
    EXPECT_EQ(As<float>(net::LerpFieldValue(core::Variant::From(-big), core::Variant::From(big), 0.0f)), -big);
    EXPECT_EQ(As<double>(net::LerpFieldValue(core::Variant::From(huge), core::Variant::From(-huge), 0.5f)), 0.0);
    const core::Float3 v = As<core::Float3>(net::LerpFieldValue(
        core::Variant::From(core::Float3(-big, 1.0f, big)), core::Variant::From(core::Float3(big, 3.0f, -big)), 0.25f));
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.z));
    EXPECT_EQ(v.y, 1.5f);
    // Products of components near 3e38 overflow a float as well, so the dot product and the length
    // need a wider type or scaling before the result is normalized.
    const core::Quaternion q = As<core::Quaternion>(net::LerpFieldValue(
        core::Variant::From(core::Quaternion(big, 0.0f, 0.0f, 1.0f)),
        core::Variant::From(core::Quaternion(-big, 0.0f, 0.0f, 1.0f)), 0.5f));
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));

    // Sample times whose difference overflows a double still give a usable fraction.
    replication_test::RegisterTypes();
    net::InterpolationBuffer buffer;
    RecordState(buffer, -huge, MoverAt({1.0f, 1.0f, 1.0f}, false, 1, 1.0));
    RecordState(buffer, huge, MoverAt({2.0f, 2.0f, 2.0f}, true, 2, 2.0));
    Mover out;
    // The span is 3.4e308, beyond the double maximum of about 1.8e308. Dividing infinity by
    // infinity would make the fraction NaN and spread it into the blended fields.
    ASSERT_TRUE(buffer.Sample(kId, kKey, huge, core::Instance::From(&out)));
    EXPECT_TRUE(std::isfinite(out.position.x) && std::isfinite(out.clock));
    EXPECT_TRUE(std::isfinite(out.rotation.w));
}
