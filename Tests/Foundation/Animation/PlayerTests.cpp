/*
 * Drives an animation player over small hand-made clips and checks its time, state, events,
 * matrices and root motion. A test plays a clip, sets time or speed, calls Update and reads the
 * results; the skinning matrices are computed from the sampled local pose after the modifiers have
 * run on it. Clips, skeletons, modifiers and event recorders belong to the test, and the player
 * works on them through pointers or references. Several tests change such an object behind the
 * player's back, or copy its matrices between frames, to tell fresh results from kept ones.
 */
#include "Foundation/Animation/Player.h"

#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

using namespace foundation::animation;
using namespace foundation::core;

namespace {

// Root and one child; the child sits one unit above the root.
Skeleton TwoBones()
{
    // Two bones are the least that show a parent's motion reaching a child. The parent and bind
    // pose are set before the three calls that follow, which derive their data from them.
    Skeleton s(2);
    s.Bones()[1].parent = 0;
    s.Bones()[1].bindPose.position = {0, 1, 0};
    s.FindRootBones();
    s.BuildChildIndices();
    s.ComputeInverseBindPoses();
    return s;
}

// The root slides from x = 0 to x = 2 over the clip; events "a" at 0.25, "b" at 0.5, "c" at 0.8,
// "d" at the end.
AnimationClip EventClip(float duration, bool looping)
{
    // Times are fractions of the duration, so the same clip shape serves a one-second, a
    // two-second and a vanishingly short case. Bone 1 gets no track and so keeps its bind position
    // of y = 1.
    AnimationClip clip(u8"walk", duration, looping);
    auto* track = clip.GetOrCreatePositionTrack(0);
    track->keys.PushBack({0.0f, {0, 0, 0}, {}, {}});
    track->keys.PushBack({duration, {2, 0, 0}, {}, {}});
    clip.AddEvent(0.25f * duration, u8"a");
    clip.AddEvent(0.5f * duration, u8"b");
    clip.AddEvent(0.8f * duration, u8"c");
    clip.AddEvent(duration, u8"d");
    return clip;
}

struct Recorder
{
    std::string fired;
    ClipEventHandler Handler()
    {
        // Captures this, so the recorder must stay alive and in place for as long as the player
        // may fire events. The name is appended by pointer and size, without relying on a
        // terminator, and the event's second argument is ignored.
        return [this](StringView name, float) { fired.append(reinterpret_cast<const char*>(name.Data()), name.Size()); };
    }
};

// Compares exactly, without tolerance, because the tests ask whether the matrices are the same
// ones, not whether they are close. Spans of different length are unequal.
bool SameMatrices(Span<const Float4x4> a, Span<const Float4x4> b)
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// Takes the values out of the player's own storage, so that a later Update can't change what a
// test compares against.
Array<Float4x4> Copy(Span<const Float4x4> m)
{
    Array<Float4x4> out;
    for (const Float4x4& x : m)
        out.PushBack(x);
    return out;
}

// Turns bone 1 a little further every time it runs, as a limb solver chasing a moving target would.
class TurningModifier final : public IPoseModifier
{
public:
    void Apply(const Skeleton& skeleton, Span<Transform> poses, ModelPoseCache& model) override
    {
        m_angle += 0.1f;
        poses[1].rotation = Quaternion::FromAxisAngle({0, 0, 1}, m_angle);
        // The cache was built from the pose before this turn, so bone 1 and what hangs from it
        // must be recomputed. Without this call the skinning matrices would not follow the new
        // rotation.
        model.RebuildFrom(skeleton, poses, 1);
    }

private:
    // Kept between runs, so the pose changes on each Apply even while the clip's time stands
    // still.
    float m_angle = 0.0f;
};

} // namespace

TEST(AnimationPlayer, AdvancesWrapsClampsAndFiresEvents)
{
    Skeleton skeleton = TwoBones();
    struct Case
    {
        const char* what;
        float duration;
        bool looping;
        float speed;
        float start;
        float steps[2];
        float time;
        PlaybackState state;
        // Events fire after the step's start up to and including its end. In the first row 0 to
        // 0.75 gives "ab", then 0.75 to 1.5 passes "c" and "d", wraps and lands on 0.5, which
        // fires "a" and "b" again. In the seek row, "b" lies exactly on the starting time 0.5 and
        // stays silent.
        const char* fired;
    } cases[] = {
        {"looping: the second step fires to the end, then from the start", 1, true, 1, 0, {0.75f, 0.75f}, 0.5f,
         PlaybackState::Playing, "ab" "cdab"},
        {"not looping: clamps at the end and stops", 1, false, 1, 0.9f, {0.3f, 0.3f}, 1.0f, PlaybackState::Stopped,
         "d"},
        {"backwards on a loop wraps and fires nothing", 2, true, -1, 0.25f, {0.5f, 0}, 1.75f, PlaybackState::Playing,
         ""},
        {"backwards without a loop stops at 0", 2, false, -1, 0.25f, {0.5f, 0}, 0.0f, PlaybackState::Stopped, ""},
        {"speed 0 stands still and fires nothing", 1, true, 0, 0.5f, {0.3f, 0.3f}, 0.5f, PlaybackState::Playing, ""},
        {"a seek fires only what follows it", 1, false, 1, 0.5f, {0.1f, 0}, 0.6f, PlaybackState::Playing, ""},
        {"infinite speed is a zero step", 1, true, std::numeric_limits<float>::infinity(), 0.5f, {0.1f, 0}, 0.5f,
         PlaybackState::Playing, ""},
    };
    for (const Case& c : cases)
    {
        AnimationClip clip = EventClip(c.duration, c.looping);
        AnimationPlayer player(skeleton);
        Recorder events;
        player.SetEventHandler(events.Handler());
        player.Play(&clip, true);
        player.SetCurrentTime(c.start);
        player.speed = c.speed;
        // A row that needs a single step has 0 as its second. In the rows that stop, the second
        // Update must have no effect: "d" is recorded once, not twice.
        for (float dt : c.steps)
            player.Update(dt);
        EXPECT_NEAR(player.CurrentTime(), c.time, 1e-6f) << c.what;
        EXPECT_EQ(player.State(), c.state) << c.what;
        EXPECT_EQ(events.fired, c.fired) << c.what;
        EXPECT_EQ(player.CurrentClip(), &clip) << c.what << ": the clip stays current";
    }
}

TEST(AnimationPlayer, HugeTimesInfiniteSpeedsAndTinyLoopsReturnAtOnce)
{
    Skeleton skeleton = TwoBones();
    AnimationClip clip = EventClip(1.0f, true);
    // A step of 0.1 spans about 1e29 loops of this clip. Wrapping by repeated subtraction would
    // never end, as 0.1f - 1e-30f is still 0.1f.
    AnimationClip tiny = EventClip(1e-30f, true);
    struct Case
    {
        const char* what;
        AnimationClip* clip;
        float time;
        float speed;
    } cases[] = {
        {"a script's huge time", &clip, 1e30f, 1.0f},
        {"an infinite speed", &clip, 0.25f, std::numeric_limits<float>::infinity()},
        {"a tiny cooked duration", &tiny, 0.0f, 1.0f},
        {"a time that is not a number", &clip, std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const Case& c : cases)
    {
        AnimationPlayer player(skeleton);
        Recorder events;
        player.SetEventHandler(events.Handler());
        player.Play(c.clip, true);
        player.SetCurrentTime(c.time);
        player.speed = c.speed;
        player.Update(0.1f);
        player.Update(0.1f);
        const float t = player.CurrentTime();
        // For the time that is not a number no range is required of the result; the matrices and
        // the root motion must still come out finite. For the other rows the upper bound is
        // strict, so a looping clip never rests on its duration.
        if (std::isfinite(c.time))
        {
            EXPECT_GE(t, 0.0f) << c.what;
            EXPECT_LT(t, c.clip->duration) << c.what;
        }
        for (const Float4x4& m : player.GetSkinningMatrices())
            for (const auto& row : m.m)
                for (float v : row)
                    EXPECT_TRUE(std::isfinite(v)) << c.what;
        const RootMotionDelta motion = player.ConsumeRootMotion();
        EXPECT_TRUE(std::isfinite(motion.translation.x) && std::isfinite(motion.yaw)) << c.what;
    }
}

TEST(AnimationPlayer, StatesOnlyMoveAlongTheirTransitions)
{
    Skeleton skeleton = TwoBones();
    AnimationClip clip = EventClip(1.0f, true);
    AnimationPlayer player(skeleton);
    // Pausing a stopped player must not make it paused, or a later Resume would start playback
    // with no clip.
    player.Pause();
    EXPECT_EQ(player.State(), PlaybackState::Stopped);
    player.Play(&clip, true);
    player.Resume();
    EXPECT_EQ(player.State(), PlaybackState::Playing);
    player.Pause();
    player.Update(0.5f);
    // Time has not moved since Play, so the half second passed while paused is lost rather than
    // caught up after Resume.
    EXPECT_EQ(player.CurrentTime(), 0.0f) << "paused";
    player.Resume();
    player.Update(0.5f);
    EXPECT_EQ(player.CurrentTime(), 0.5f);
    // Stop differs from reaching the end of a clip that doesn't loop: it also lets go of the clip
    // and returns the local pose to the bind pose.
    player.Stop();
    EXPECT_EQ(player.CurrentClip(), nullptr);
    EXPECT_EQ(player.State(), PlaybackState::Stopped);
    EXPECT_EQ(player.GetLocalPoses()[1].position.y, 1.0f) << "bind pose";

    // Play(null) plays nothing and keeps the pose.
    player.Play(nullptr, true);
    player.Update(0.5f);
    EXPECT_EQ(player.CurrentTime(), 0.0f);
}

TEST(AnimationPlayer, EvaluatesOnlyWhenSomethingChanged)
{
    Skeleton skeleton = TwoBones();
    AnimationClip clip = EventClip(1.0f, true);
    AnimationPlayer player(skeleton);
    player.Play(&clip, true);
    player.Update(0.5f);
    const Array<Float4x4> first = Copy(player.GetSkinningMatrices());
    // Row 3 of a matrix holds the translation, so m[3][0] is the root's x: halfway from 0 to 2.
    EXPECT_NEAR(first[0].m[3][0], 1.0f, 1e-6f) << "the root slid halfway";

    // A changed inverse bind pose shows only if the player computes again.
    skeleton.Bones()[0].inverseBindPose.m[3][2] = 5.0f;
    EXPECT_TRUE(SameMatrices(player.GetSkinningMatrices(), first)) << "a second call does no work";
    player.speed = 0.0f;
    // The clip's time stays at 0.5, but Update still marks the pose as changed. The next read
    // therefore recomputes and picks up the edited inverse bind pose.
    player.Update(0.1f);
    EXPECT_EQ(player.GetSkinningMatrices()[0].m[3][2], 5.0f) << "even a zero step resamples";

    // Valid indices are 0 and 1, so both calls lie just outside the range and are ignored; bone 1
    // keeps y = 1.
    player.SetBonePose(-1, Transform{});
    player.SetBonePose(2, Transform{});
    EXPECT_EQ(player.GetLocalPoses()[1].position.y, 1.0f);

    // Overridden matrices stand until something changes.
    Float4x4 given;
    given.m[3][1] = 3.0f;
    Float4x4 overrides[3] = {given, given, given};
    // The spans deliberately don't match the skeleton's two bones: three current matrices and one
    // previous. The reads below stay with entries that were given, and reading must not recompute
    // over them.
    player.OverrideSkinningMatrices(Span<const Float4x4>(overrides, 3), Span<const Float4x4>(overrides, 1));
    EXPECT_EQ(player.GetSkinningMatrices()[1].m[3][1], 3.0f);
    EXPECT_EQ(player.GetPrevSkinningMatrices()[0].m[3][1], 3.0f);
}

TEST(AnimationPlayer, PreviousMatricesNeverShowAFalseVelocity)
{
    Skeleton skeleton = TwoBones();
    AnimationClip clip = EventClip(1.0f, true);

    // A new player: its first frame's previous matrices are its current ones.
    AnimationPlayer spawned(skeleton);
    spawned.Play(&clip, true);
    spawned.Update(0.1f);
    const Array<Float4x4> current = Copy(spawned.GetSkinningMatrices());
    // There is no earlier frame to compare with, and any other previous matrices would make the
    // model appear to have jumped into place.
    EXPECT_TRUE(SameMatrices(spawned.GetPrevSkinningMatrices(), current));
    spawned.Update(0.1f);
    EXPECT_TRUE(SameMatrices(spawned.GetPrevSkinningMatrices(), current)) << "then the frame before";
    EXPECT_FALSE(SameMatrices(spawned.GetSkinningMatrices(), current));

    // A paused player whose modifier still moves the pose: previous is always the frame before.
    AnimationPlayer paused(skeleton);
    TurningModifier turning;
    // Time alone would not change anything here, so a player that skipped evaluation while paused
    // would show identical frames.
    paused.Modifiers().Add(&turning, 0);
    paused.Play(&clip, true);
    paused.Pause();
    Array<Float4x4> before;
    for (int frame = 0; frame < 3; ++frame)
    {
        paused.Update(0.1f);
        const Array<Float4x4> now = Copy(paused.GetSkinningMatrices());
        // The first frame has no predecessor recorded, so the comparison starts with the second.
        if (frame > 0)
        {
            EXPECT_TRUE(SameMatrices(paused.GetPrevSkinningMatrices(), before)) << "frame " << frame;
            EXPECT_FALSE(SameMatrices(now, before)) << "frame " << frame << ": the modifier moved the bone";
        }
        before = now;
    }
    EXPECT_EQ(paused.CurrentTime(), 0.0f) << "time still moves only while playing";
    // Local poses hold the sampled clip, final poses the result after the modifiers. Keeping them
    // apart stops one frame's modifier output from becoming the next frame's input.
    EXPECT_NE(paused.GetFinalPoses()[1].rotation.z, paused.GetLocalPoses()[1].rotation.z);
    // The modifier is declared after the player and so destroyed before it; taking it out first
    // leaves no pointer to a dead object in the stack.
    paused.Modifiers().Remove(&turning);
}

TEST(AnimationPlayer, RootMotionIsExpressedInTheHeadingOfTheLastConsume)
{
    constexpr float kQuarter = std::numbers::pi_v<float> / 4;
    // Half a unit along z, seen from a heading turned by 45 degrees, splits into equal parts along
    // x and z: 0.5 * sin(45°), about 0.354. Sine and cosine agree at this angle, so one constant
    // serves both axes.
    const float h = 0.5f * std::sin(kQuarter);
    Skeleton skeleton = TwoBones();
    AnimationClip clip(u8"turn", 1.0f, true);
    RootMotionCurve& curve = clip.rootMotion;
    curve.times.PushBack(0.0f);
    curve.times.PushBack(1.0f);
    curve.positions.PushBack({0, 0, 0});
    curve.positions.PushBack({0, 0, 1});
    curve.yaws.PushBack(0.0f);
    // The curve turns 90 degrees in one second while moving one unit along z, so each half-second
    // step gives half a unit and 45 degrees.
    curve.yaws.PushBack(2 * kQuarter);
    curve.extractHorizontal = curve.extractVertical = curve.extractYaw = true;

    struct Row
    {
        const char* what;
        bool consumeBetween;
        Float3 translation;
        float yaw;
    } rows[] = {
        // The second half-step walks half a unit along the root's heading then (turned 45 degrees),
        // which the frame of the first consume sees as straight ahead again.
        {"both steps in one consume", false, {0, 0, 1}, 2 * kQuarter},
        {"a consume between: the second in its own heading", true, {-h, 0, h}, kQuarter},
    };
    for (const Row& r : rows)
    {
        AnimationPlayer player(skeleton);
        player.Play(&clip, true);
        player.Update(0.5f);
        if (r.consumeBetween)
        {
            const RootMotionDelta first = player.ConsumeRootMotion();
            EXPECT_NEAR(first.translation.z, 0.5f, 1e-5f) << r.what;
            EXPECT_NEAR(first.yaw, kQuarter, 1e-5f) << r.what;
        }
        // This step ends exactly on the loop's seam. The motion has to be measured to the end of
        // the curve: taking the difference to a time wrapped to 0 would give -0.5 along z instead
        // of 0.5.
        player.Update(0.5f);
        const RootMotionDelta d = player.ConsumeRootMotion();
        EXPECT_NEAR(d.translation.x, r.translation.x, 1e-5f) << r.what;
        EXPECT_NEAR(d.translation.y, r.translation.y, 1e-5f) << r.what;
        EXPECT_NEAR(d.translation.z, r.translation.z, 1e-5f) << r.what;
        EXPECT_NEAR(d.yaw, r.yaw, 1e-5f) << r.what;
        // Consuming empties what has been gathered, so a second call without an Update between
        // returns no motion.
        const RootMotionDelta again = player.ConsumeRootMotion();
        EXPECT_EQ(again.translation.z, 0.0f) << r.what;
        EXPECT_EQ(again.yaw, 0.0f) << r.what;
    }
}

TEST(AnimationPlayer, BlendAnimationMixesAnotherClipIntoTheLocalPose)
{
    Skeleton skeleton = TwoBones();
    AnimationClip other(u8"lift", 1.0f, false);
    other.GetOrCreatePositionTrack(1)->keys.PushBack({0.0f, {0, 3, 0}, {}, {}});
    AnimationPlayer player(skeleton);
    // No clip is playing, so the blend starts from the bind pose: halfway between y = 1 and y = 3
    // is 2. A weight of 0 and a null clip then leave that result as it is.
    player.BlendAnimation(&other, 0.0f, 0.5f);
    EXPECT_EQ(player.GetLocalPoses()[1].position.y, 2.0f);
    player.BlendAnimation(&other, 0.0f, 0.0f);
    player.BlendAnimation(nullptr, 0.0f, 1.0f);
    EXPECT_EQ(player.GetLocalPoses()[1].position.y, 2.0f);
    // No Update is needed: the blend itself makes the matrices out of date. Bone 1 is at y = 2,
    // and its inverse bind pose takes away 1.
    EXPECT_NEAR(player.GetSkinningMatrices()[1].m[3][1], 1.0f, 1e-6f) << "one unit above the bind pose";
    EXPECT_FALSE(player.GetPose().HasMorphWeights());
}

TEST(AnimationPlayer, UpdatesEvaluationsAndBlendsAllocateNothing)
{
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    Skeleton skeleton = TwoBones();
    AnimationClip clip = EventClip(1.0f, true);
    AnimationPlayer player(skeleton);
    TurningModifier turning;
    player.Modifiers().Add(&turning, 0);
    Recorder events;
    // Room for the recorder's text is set aside up front, so that its growth isn't counted against
    // the player. 200 steps of 0.05 are about ten loops of four one-letter events, far below 4096.
    events.fired.reserve(4096);
    player.SetEventHandler(events.Handler());
    player.Play(&clip, true);
    // Counted from here, after the set-up, so creating the player and starting the clip may
    // allocate. The first frame is already included: buffers must have their size before it, not
    // grow on first use.
    const uint64_t before = test::ThreadAllocations();
    for (int frame = 0; frame < 200; ++frame)
    {
        player.Update(0.05f);
        // Blending after Update changes the local pose again, so Evaluate has real work to do and
        // the modifier path is covered as well.
        player.BlendAnimation(&clip, 0.3f, 0.25f);
        player.Evaluate();
        (void)player.ConsumeRootMotion();
    }
    EXPECT_EQ(test::ThreadAllocations(), before);
    // Shows that events did fire during the loop; otherwise the count would say nothing about that
    // path.
    EXPECT_FALSE(events.fired.empty());
    player.Modifiers().Remove(&turning);
#else
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
}
