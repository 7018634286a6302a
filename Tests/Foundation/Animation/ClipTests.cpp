/*
 * Tests how animation clips are sampled, how their events fire and how they are sorted and reset.
 * Small helpers build clips whose results can be worked out by hand, and table-driven cases carry
 * a label that is printed when a check fails. Sampling writes into a pose array owned by the test,
 * while fired events are gathered as one string of names, so a single comparison covers both which
 * events fired and their order. The last test runs sampling and events together and compares the
 * thread's allocation count before and after.
 */
#include "Foundation/Animation/Clip.h"

#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

using namespace foundation::animation;
using namespace foundation::core;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Position keys at 0 s (0,0,0) and 1 s (2,0,0) on bone 0 of a one-second clip.
AnimationClip TwoKeyClip(KeyInterpolation mode, bool looping)
{
    AnimationClip clip(u8"slide", 1.0f, looping);
    AnimationClip::PositionTrack* track = clip.GetOrCreatePositionTrack(0);
    track->interpolation = mode;
    // The two empty braces leave the tangents at zero, which the cubic cases rely on. The keys go
    // in by ascending time, as no sort follows.
    track->keys.PushBack({0.0f, {0, 0, 0}, {}, {}});
    track->keys.PushBack({1.0f, {2, 0, 0}, {}, {}});
    return clip;
}

Quaternion YawQuat(float radians) { return Quaternion::FromAxisAngle({0, 1, 0}, radians); }

// Compares rotations by the absolute dot product, since q and -q turn a body the same way but have
// dot product -1. Both inputs must be unit length. The dot product is the cosine of half the angle
// between them, so the 1e-5 tolerance accepts a difference of about 0.009 radians.
void ExpectSameRotation(Quaternion a, Quaternion b, const char* what)
{
    const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    EXPECT_NEAR(d, 1.0f, 1e-5f) << what;
}

// A looping 2 s clip with events A at 0, B at 1 and C at 2.
AnimationClip EventClip(bool looping)
{
    AnimationClip clip(u8"steps", 2.0f, looping);
    clip.AddEvent(0.0f, u8"A");
    clip.AddEvent(1.0f, u8"B");
    clip.AddEvent(2.0f, u8"C");
    return clip;
}

// Joins the names with no separator, so events C then A read "CA". The length is passed along with
// the pointer, so the name need not end in a null.
std::string Fired(const AnimationClip& clip, float from, float to)
{
    std::string names;
    clip.FireEvents(from, to, [&](StringView name, float) { names.append(reinterpret_cast<const char*>(name.Data()), name.Size()); });
    return names;
}

} // namespace

TEST(AnimationClip, SamplesPositionsByModeAndWrapsOrClampsTime)
{
    // With linear keys x is twice the time in the clip: 1.25 s wraps to 0.25 s and gives 0.5, and
    // -0.25 s wraps to 0.75 s and gives 1.5. The cubic case follows 3t² - 2t³, which at 0.25 is
    // 0.15625, times 2 is 0.3125.
    struct Case
    {
        const char* what;
        KeyInterpolation mode;
        bool looping;
        float time;
        float x;
    } cases[] = {
        {"linear inside", KeyInterpolation::Linear, false, 0.25f, 0.5f},
        {"linear past the end clamps", KeyInterpolation::Linear, false, 5.0f, 2.0f},
        {"linear before the start clamps", KeyInterpolation::Linear, false, -1.0f, 0.0f},
        {"looping wraps forward", KeyInterpolation::Linear, true, 1.25f, 0.5f},
        {"looping wraps a negative time", KeyInterpolation::Linear, true, -0.25f, 1.5f},
        {"cubic with zero tangents eases", KeyInterpolation::Cubic, false, 0.25f, 0.3125f},
        {"step holds the earlier key", KeyInterpolation::Step, false, 0.99f, 0.0f},
        {"an unknown mode steps", KeyInterpolation(7), false, 0.99f, 0.0f},
        {"a time that is not a number samples at 0", KeyInterpolation::Linear, true,
         std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"an infinite time samples at 0", KeyInterpolation::Linear, false, std::numeric_limits<float>::infinity(), 0.0f},
    };
    Skeleton skeleton(1);
    for (const Case& c : cases)
    {
        AnimationClip clip = TwoKeyClip(c.mode, c.looping);
        Transform pose[1];
        SampleClip(clip, skeleton, c.time, Span<Transform>(pose, 1));
        EXPECT_NEAR(pose[0].position.x, c.x, 1e-6f) << c.what;
        EXPECT_EQ(pose[0].position.y, 0.0f) << c.what;
    }
}

TEST(AnimationClip, SamplesRotationsAlongTheShorterArc)
{
    auto track = [](KeyInterpolation mode, Quaternion a, Quaternion b) {
        AnimationTrack<Quaternion> t;
        t.interpolation = mode;
        t.keys.PushBack({0.0f, a, {}, {}});
        t.keys.PushBack({1.0f, b, {}, {}});
        return t;
    };
    const Quaternion q = YawQuat(0.8f);
    const Quaternion negated{-q.x, -q.y, -q.z, -q.w};
    // Blending q and -q by component would cancel to zero halfway, so the sampler has to flip one
    // sign first.
    auto same = track(KeyInterpolation::Linear, q, negated);
    ExpectSameRotation(SampleQuat(&same, 0.5f, {}), q, "q and -q are one rotation, no full turn");

    auto quarter = track(KeyInterpolation::Linear, Quaternion::Identity, YawQuat(kPi / 2));
    ExpectSameRotation(SampleQuat(&quarter, 0.5f, {}), YawQuat(kPi / 4), "halfway between 0 and 90 degrees");
    // The eased fraction at 0.25 is 0.15625, the same as for positions, so the expected yaw is
    // about 14 degrees of the 90.
    auto eased = track(KeyInterpolation::Cubic, Quaternion::Identity, YawQuat(kPi / 2));
    ExpectSameRotation(SampleQuat(&eased, 0.25f, {}), YawQuat(kPi / 2 * 0.15625f), "cubic eases like positions");
    auto stepped = track(KeyInterpolation::Step, Quaternion::Identity, YawQuat(kPi / 2));
    ExpectSameRotation(SampleQuat(&stepped, 0.9f, {}), Quaternion::Identity, "step");

    AnimationTrack<Quaternion> one;
    one.keys.PushBack({0.5f, q, {}, {}});
    // The times lie before, on and after the only key, so there is never a pair of keys to blend.
    for (float t : {-3.0f, 0.5f, 9.0f})
        ExpectSameRotation(SampleQuat(&one, t, {}), q, "one key at every time");
    AnimationTrack<Quaternion> none;
    ExpectSameRotation(SampleQuat(&none, 0.5f, negated), negated, "no keys give the fallback");
    ExpectSameRotation(SampleQuat(nullptr, 0.5f, q), q, "no track gives the fallback");
}

TEST(AnimationClip, SampleClipStartsFromTheBindPoseAndSkipsBonesOutsideThePose)
{
    // Thirty bones against a pose of 32 leaves entries 30 and 31 without a bone. The tracks for
    // bones 40 and -1 index outside the pose, and writing them would touch memory beyond either
    // end of the array.
    Skeleton skeleton(30);
    skeleton.Bones()[3].bindPose.position = {0, 7, 0};
    skeleton.Bones()[3].bindPose.scale = {2, 2, 2};
    AnimationClip clip(u8"mixed", 1.0f, false);
    clip.GetOrCreatePositionTrack(40)->keys.PushBack({0.0f, {9, 9, 9}, {}, {}});
    clip.GetOrCreateRotationTrack(3)->keys.PushBack({0.0f, YawQuat(1.0f), {}, {}});
    clip.GetOrCreateRotationTrack(-1)->keys.PushBack({0.0f, YawQuat(1.0f), {}, {}});
    EXPECT_EQ(clip.GetOrCreateRotationTrack(3), clip.RotationTracks()[0].Get()) << "one track per bone and channel";

    Transform pose[32];
    pose[31].position = {5, 5, 5};
    SampleClip(clip, skeleton, 0.0f, Span<Transform>(pose, 32));
    EXPECT_EQ(pose[3].position.y, 7.0f) << "no position track: the bind pose";
    EXPECT_EQ(pose[3].scale.x, 2.0f);
    ExpectSameRotation(pose[3].rotation, YawQuat(1.0f), "rotation track applied");
    EXPECT_EQ(pose[31].position.x, 5.0f) << "entries beyond the bone count keep their contents";
}

TEST(AnimationClip, FiresEventsBetweenTimesWithOneWrap)
{
    // The range excludes from and includes to, so consecutive calls that share an end time fire an
    // event there once. The end time is given unwrapped: 1.5 to 2.5 on the 2 s loop passes C at 2,
    // then A at the start of the next pass.
    struct Case
    {
        const char* what;
        bool looping;
        float from, to;
        const char* fired;
    } cases[] = {
        {"across the loop end: C then A", true, 1.5f, 2.5f, "CA"},
        {"an event at exactly from does not fire", true, 0.0f, 1.0f, "B"},
        {"not looping: only to the end", false, 1.5f, 2.5f, "C"},
        {"backwards fires nothing", true, 1.5f, 0.5f, ""},
        {"a time that is not a number fires nothing", true, 0.0f, std::numeric_limits<float>::quiet_NaN(), ""},
        {"an infinite time fires nothing", true, 0.0f, std::numeric_limits<float>::infinity(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fired(EventClip(c.looping), c.from, c.to), c.fired) << c.what;

    std::string names;
    // Phases are fractions of the duration, so this runs from 1.8 s to 0.2 s. Here a smaller end
    // means a wrap, whereas FireEvents treats it as going backwards and fires nothing.
    FireClipEvents(EventClip(true), 0.9f, 0.1f, true,
                   [&](StringView name, float) { names.append(reinterpret_cast<const char*>(name.Data()), name.Size()); });
    EXPECT_EQ(names, "CA") << "phases 0.9 to 0.1 wrap";
    // An empty handler must be accepted even though B and C lie in the range; returning normally
    // is the whole check.
    FireClipEvents(EventClip(true), 0.0f, 1.0f, true, {});
}

TEST(AnimationClip, AHugeStepOnATinyLoopReturnsAtOnce)
{
    AnimationClip clip(u8"flicker", 1e-30f, true);
    clip.AddEvent(0.0f, u8"A");
    // Subtracting the duration until the time falls below it would take 1e60 steps.
    EXPECT_EQ(Fired(clip, 0.0f, 1e30f), "A");
    AnimationClip two = EventClip(true);
    EXPECT_EQ(Fired(two, 1.5f, 2.5f), "CA");
    // 1e9 is an exact multiple of 2, so the last pass ends at time 0 and reaches A but not B. The
    // full passes between are dropped.
    EXPECT_EQ(Fired(two, 1.5f, 1e9f), "CA") << "only the first partial pass and the last";
}

TEST(AnimationClip, SortsDurationAndReload)
{
    AnimationClip clip(u8"built", 0.0f, true);
    AnimationClip::PositionTrack* p = clip.GetOrCreatePositionTrack(0);
    p->keys.PushBack({1.5f, {1, 0, 0}, {}, {}});
    p->keys.PushBack({0.5f, {2, 0, 0}, {}, {}});
    p->keys.PushBack({0.5f, {3, 0, 0}, {}, {}});
    clip.GetOrCreateScaleTrack(1)->keys.PushBack({2.5f, {1, 1, 1}, {}, {}});
    // A track without keys has to survive both the sort and the duration scan.
    clip.GetOrCreateRotationTrack(2);
    clip.AddEvent(2.0f, u8"late");
    clip.AddEvent(1.0f, u8"first");
    clip.AddEvent(1.0f, u8"second");
    // The pointer p is read again below, so sorting must reorder keys within the track and not
    // replace it.
    clip.SortAllKeyframes();
    clip.SortEvents();
    EXPECT_EQ(p->keys[0].value.x, 2.0f) << "equal times keep their order";
    EXPECT_EQ(p->keys[1].value.x, 3.0f);
    EXPECT_EQ(p->keys[2].time, 1.5f);
    EXPECT_TRUE(StringView(clip.Events()[0].name) == StringView(u8"first"));
    EXPECT_TRUE(StringView(clip.Events()[1].name) == StringView(u8"second"));
    // The scale key at 2.5 is the latest across all channels, beyond the last position key at 1.5.
    clip.ComputeDuration();
    EXPECT_EQ(clip.duration, 2.5f);

    clip.rootMotion.times.PushBack(0.0f);
    clip.rootMotion.extractYaw = true;
    clip.ClearForReload();
    EXPECT_TRUE(clip.PositionTracks().IsEmpty());
    EXPECT_TRUE(clip.ScaleTracks().IsEmpty());
    EXPECT_TRUE(clip.Events().IsEmpty());
    EXPECT_TRUE(clip.rootMotion.IsEmpty());
    EXPECT_FALSE(clip.rootMotion.extractYaw);
    EXPECT_FALSE(clip.looping);
    EXPECT_TRUE(clip.Name().IsEmpty());
    clip.ComputeDuration();
    EXPECT_EQ(clip.duration, 0.0f) << "no keys";
}

TEST(AnimationClip, SamplingAllocatesNothing)
{
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    Skeleton skeleton(8);
    AnimationClip clip = TwoKeyClip(KeyInterpolation::Cubic, true);
    for (int bone = 0; bone < 8; ++bone)
    {
        auto* r = clip.GetOrCreateRotationTrack(bone);
        r->keys.PushBack({0.0f, Quaternion::Identity, {}, {}});
        r->keys.PushBack({1.0f, YawQuat(2.0f), {}, {}});
    }
    clip.AddEvent(0.5f, u8"mid");
    Transform pose[8];
    int fired = 0;
    // Built before counting starts, because wrapping a lambda in a handler may itself allocate.
    const ClipEventHandler handler = [&fired](StringView, float) { ++fired; };
    // Without this probe, a counter that never moves would let the final comparison pass for
    // nothing.
    const uint64_t probe = test::ThreadAllocations();
    Array<int> grown;
    grown.PushBack(1);
    ASSERT_GT(test::ThreadAllocations(), probe) << "the counter sees the default allocator";
    const uint64_t before = test::ThreadAllocations();
    // The steps cover 3.7 s of a one-second loop, so both wrapping and the event at 0.5 are
    // exercised. Each step starts at exactly the time where the previous one ended.
    for (int i = 0; i < 100; ++i)
    {
        SampleClip(clip, skeleton, float(i) * 0.037f, Span<Transform>(pose, 8));
        clip.FireEvents(float(i) * 0.037f, float(i + 1) * 0.037f, handler);
    }
    EXPECT_EQ(test::ThreadAllocations(), before);
    // Shows that the handler really ran, so the unchanged count includes event delivery.
    EXPECT_GT(fired, 0);
#else
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
}
