/*
 * Checks how a clip's stored root curve becomes a motion delta between two times, and how stored
 * yaws are unwrapped beforehand. A small Curve is turned into a one-second clip with two samples,
 * so each expected delta can be worked out by hand from linear blending. Looping is given twice,
 * in the clip and as an argument to ClipRootMotion, and the tests keep the two equal. Yaws are in
 * radians.
 */
#include "Foundation/Animation/RootMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace foundation::animation;
using namespace foundation::core;

namespace {

constexpr float kHalfTurn = std::numbers::pi_v<float>;

// Z and yaw at the two samples, then which parts of the motion are extracted. A part whose flag is
// off must come out as zero even though the curve moves.
struct Curve
{
    float positionsZ[2];
    float yaws[2];
    bool horizontal, vertical, yaw;
};

// A 1 s clip whose root curve has samples at 0 and 1 s.
AnimationClip CurveClip(const Curve& c, bool looping, Float3 end = {0, 0, 0})
{
    AnimationClip clip(u8"walk", 1.0f, looping);
    RootMotionCurve& m = clip.rootMotion;
    m.times.PushBack(0.0f);
    m.times.PushBack(1.0f);
    m.positions.PushBack({0, 0, c.positionsZ[0]});
    // Only the second sample is shifted by end, and its Z adds to positionsZ[1]: Z values {0, 2}
    // with end {3, 1, 0} put the last sample at (3, 1, 2).
    m.positions.PushBack({end.x, end.y, c.positionsZ[1] + end.z});
    m.yaws.PushBack(c.yaws[0]);
    m.yaws.PushBack(c.yaws[1]);
    m.extractHorizontal = c.horizontal;
    m.extractVertical = c.vertical;
    m.extractYaw = c.yaw;
    return clip;
}

} // namespace

TEST(RootMotion, DeltasBetweenTimesAcrossWrapsAndClamps)
{
    // Covers 2 units along Z per pass. From 0.75 to 1.25 that is 0.5 up to the wrap and 0.5 after
    // it; without looping, 3.0 clamps to 1.0, so starting at 0.5 leaves 2 - 1 = 1.
    const Curve forward{{0, 2}, {0, 0}, true, false, false};
    // Each pass moves 1 along Z and turns a quarter. The first pass gives (0, 0, 1); the second is
    // rotated by the quarter turn already made and gives (1, 0, 0), hence (1, 0, 1) and a half
    // turn in total.
    const Curve turning{{0, 1}, {0, kHalfTurn / 2}, true, true, true};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        Curve curve;
        bool looping;
        float from, to;
        Float3 translation;
        float yaw;
    } cases[] = {
        {"inside one pass", forward, false, 0.25f, 0.75f, {0, 0, 1}, 0},
        {"horizontal not extracted", {{0, 2}, {0, 0}, false, false, false}, false, 0.25f, 0.75f, {0, 0, 0}, 0},
        {"across one wrap", forward, true, 0.75f, 1.25f, {0, 0, 1}, 0},
        {"a whole pass between", forward, true, 0.5f, 2.5f, {0, 0, 4}, 0},
        {"later passes turn by the heading so far", turning, true, 0.0f, 2.0f, {1, 0, 1}, kHalfTurn},
        {"backwards across a wrap", forward, true, 0.25f, -0.25f, {0, 0, -1}, 0},
        {"not looping clamps at the end", forward, false, 0.5f, 3.0f, {0, 0, 1}, 0},
        {"equal times", forward, true, 0.5f, 0.5f, {0, 0, 0}, 0},
        {"a time that is not a number", forward, true, 0.0f, nan, {0, 0, 0}, 0},
        {"an infinite time", forward, true, 0.0f, std::numeric_limits<float>::infinity(), {0, 0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        const RootMotionDelta d = ClipRootMotion(CurveClip(c.curve, c.looping), c.from, c.to, c.looping);
        EXPECT_NEAR(d.translation.x, c.translation.x, 1e-5f) << c.what;
        EXPECT_NEAR(d.translation.y, c.translation.y, 1e-5f) << c.what;
        EXPECT_NEAR(d.translation.z, c.translation.z, 1e-5f) << c.what;
        EXPECT_NEAR(d.yaw, c.yaw, 1e-5f) << c.what;
    }
}

TEST(RootMotion, EmptyShortOrDegenerateCurvesGiveNoMotion)
{
    AnimationClip none(u8"still", 1.0f, true);
    EXPECT_EQ(ClipRootMotion(none, 0.0f, 0.5f, true).translation.z, 0.0f) << "no sample times";

    AnimationClip zero = CurveClip({{0, 2}, {0, 0}, true, false, false}, true);
    // The curve still moves 2 along Z, so a zero result can come only from the missing length.
    zero.duration = 0.0f;
    EXPECT_EQ(ClipRootMotion(zero, 0.0f, 0.5f, true).translation.z, 0.0f) << "zero duration";

    AnimationClip noYaws = CurveClip({{0, 2}, {0, 0}, true, false, false}, false);
    noYaws.rootMotion.yaws.Clear();
    EXPECT_EQ(ClipRootMotion(noYaws, 0.0f, 1.0f, false).translation.z, 0.0f) << "the shortest array governs";

    // Vertical only: X and Z drop out.
    AnimationClip lift = CurveClip({{0, 2}, {0, 0}, false, true, false}, false, {3, 1, 0});
    // The raw difference between the samples is (3, 1, 2); only the Y part survives.
    const RootMotionDelta d = ClipRootMotion(lift, 0.0f, 1.0f, false);
    EXPECT_EQ(d.translation.x, 0.0f);
    EXPECT_EQ(d.translation.y, 1.0f);
    EXPECT_EQ(d.translation.z, 0.0f);
}

TEST(RootMotion, StoredYawsBlendWithoutWrapUnlessUnwrapped)
{
    // The blend is plain arithmetic: halfway between 3 and -3 is 0, and the full delta is -6.
    // After unwrapping, the second yaw is about 3.283, so the same clip turns by about 0.283.
    AnimationClip clip = CurveClip({{0, 0}, {3.0f, -3.0f}, false, false, true}, false);
    EXPECT_NEAR(root_motion_detail::At(clip.rootMotion, 0.5f).yaw, 0.0f, 1e-6f);
    EXPECT_NEAR(ClipRootMotion(clip, 0.0f, 1.0f, false).yaw, -6.0f, 1e-5f);

    UnwrapYaws(clip.rootMotion.yaws);
    EXPECT_EQ(clip.rootMotion.yaws[0], 3.0f);
    EXPECT_NEAR(clip.rootMotion.yaws[1], -3.0f + 2.0f * kHalfTurn, 1e-5f);
    EXPECT_NEAR(ClipRootMotion(clip, 0.0f, 1.0f, false).yaw, 2.0f * kHalfTurn - 6.0f, 1e-5f);

    // The last value needs more than one turn: 9.5 becomes about 3.217, and -9.5 then needs two
    // whole turns added to reach about 3.066.
    Array<float> yaws;
    for (float y : {0.0f, 3.0f, -3.0f, 3.1f, 9.5f, -9.5f})
        yaws.PushBack(y);
    UnwrapYaws(yaws);
    for (uint64_t i = 1; i < yaws.Size(); ++i)
        EXPECT_LE(std::fabs(yaws[i] - yaws[i - 1]), kHalfTurn + 1e-5f) << "sample " << i;
}

TEST(RootMotion, AHugeLoopingStepReturnsAtOnceWithTheCappedPasses)
{
    AnimationClip clip = CurveClip({{0, 1}, {0, 0}, true, false, false}, true);
    // One pass moves 1 along Z, so the distance reads directly as the number of passes counted.
    // The second step, 1e30, is also beyond the range of int and uint64_t, and must give the same
    // capped distance.
    const RootMotionDelta d = ClipRootMotion(clip, 0.0f, 1e9f, true);
    EXPECT_NEAR(d.translation.z, float(kMaxRootMotionPasses), 1e-2f);
    const RootMotionDelta beyondInt = ClipRootMotion(clip, 0.0f, 1e30f, true);
    EXPECT_NEAR(beyondInt.translation.z, float(kMaxRootMotionPasses), 1e-2f);
}

TEST(RootMotion, SettingsSayWhetherAnythingIsExtracted)
{
    RootMotionSettings s;
    EXPECT_FALSE(s.Any());
    s.vertical = true;
    EXPECT_TRUE(s.Any());
}
