/*
 * Checks SolveTwoBone, which bends a limb at its middle joint so that its end reaches a target,
 * and several ik math helpers. MakeLeg builds a rig whose bind pose and current pose may bend the
 * knee differently, Aim and AimAndTurn fill settings, and ExpectedKnee gives a knee position
 * worked out apart from the solver. A test usually solves in place, reads bone positions from the
 * cache and then compares that cache with a full build. Further cases cover weights, an end bone
 * outside the limb, refused requests, cache rebuilds and allocations.
 */
#include "Foundation/Animation/IkTwoBone.h"

#include "IkFixture.h"
#include "Support/AllocationCount.h"

#include <cmath>
#include <limits>
#include <numbers>

// Named, not anonymous: the suite is built as one unity source with its neighbours.
namespace iktwobone {

using namespace iktest;

// The end can be between |kL1 - kL2| = 0.03 and kL = 0.87 from the start; the cases below take
// their limits from these lengths.
constexpr float kL1 = 0.45f, kL2 = 0.42f, kL = kL1 + kL2;
constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;

// A hip with one leg (thigh, shin, foot, toe), a twist bone beside the shin under the thigh and a
// hand parented to the hip. The leg hangs along -Y from the thigh at (0.1, 1, 0); the knee turns
// about X, a positive angle swinging the foot backward (-Z) so the knee points forward.
enum Leg
{
    // The values are indices into the bone list in MakeLeg, so both orders must match. LegBones,
    // 7, is also the full pose size passed in the refusal cases.
    Hips,
    Thigh,
    Shin,
    Foot,
    Toe,
    ThighTwist,
    Hand,
    LegBones
};

const Float3 kStart{0.1f, 1.0f, 0.0f};

Quaternion Knee(float angle) { return Quaternion::FromAxisAngle(Float3::UnitX, angle); }

// The bind pose bends the knee by `bindKnee`; the pose starts from it with the knee at `poseKnee`.
IkRig MakeLeg(float bindKnee, float poseKnee)
{
    IkRig rig({{-1, {0, 1, 0}, {}},
             {Hips, {0.1f, 0, 0}, {}},
             {Thigh, {0, -kL1, 0}, Knee(bindKnee)},
             {Shin, {0, -kL2, 0}, {}},
             {Foot, {0, -0.05f, 0.1f}, {}},
             {Thigh, {0, -0.1f, 0}, {}},
             {Hips, {0.3f, 0.2f, 0.1f}, {}}});
    // Set after the rig is built, so the skeleton keeps bindKnee while the pose gets poseKnee. The
    // bend side test needs the two to differ; Rebuild then brings the cache in line with the
    // edited pose.
    rig.pose[Shin].rotation = Knee(poseKnee);
    rig.Rebuild();
    return rig;
}

TwoBoneIkSettings Aim(Float3 target)
{
    TwoBoneIkSettings s;
    s.target = target;
    return s;
}

// A target the end bone also takes a rotation at.
TwoBoneIkSettings AimAndTurn(Float3 target, float angle)
{
    TwoBoneIkSettings s = Aim(target);
    s.matchRotation = 1;
    s.targetRotation = Quaternion::FromAxisAngle({0.3f, 1, 0.2f}, angle);
    return s;
}

const TwoBoneIkChain kLeg{Thigh, Shin, Foot};

// Where the knee of a leg in the X = 0.1 plane ends for an end placed `reach` from the start toward
// `target`: the law of cosines at the start, bending forward of the start-to-target line.
Float3 ExpectedKnee(Float3 target, float reach)
{
    const Float3 t = Normalized(target - kStart);
    const Float3 forward = Cross(-Float3::UnitX, t);
    // In double: near the fold the cosine sits next to 1, where single precision would blur it.
    const double l1 = kL1, l2 = kL2, d = reach;
    // Rounding could lift the cosine above 1 and make the root below NaN: at reach 0.03 it is
    // 0.027 / 0.027. At reach 0.6 it is 0.3861 / 0.54 = 0.715, which puts the knee 0.322 along the
    // line and 0.315 forward of it.
    const double cosine = std::min(1.0, (l1 * l1 + d * d - l2 * l2) / (2 * l1 * d));
    const double sine = std::sqrt(1 - cosine * cosine);
    return kStart + t * float(l1 * cosine) + forward * float(l1 * sine);
}

Float3 Sagittal(float distance, float forwardAngle)
{
    // Angle 0 is straight down and positive angles swing toward +Z; 1.6 rad is just above level. X
    // stays at the start's, the plane ExpectedKnee assumes.
    return kStart + Float3{0, -std::cos(forwardAngle), std::sin(forwardAngle)} * distance;
}

void ExpectUnchanged(const IkRig& rig, const Snapshot& before, const char* what)
{
    EXPECT_TRUE(Snapshot(rig) == before) << what;
}

TEST(IkTwoBone, SagittalTargetsPlaceEndAndKnee)
{
    // With the knee at 0.4 rad the limb spans about 0.853, less than 0.995 * 0.87 = 0.866, so it
    // may open to 0.866. At 0.05 rad it spans 0.8697 already and keeps that. Targets nearer than
    // 0.03 leave the end 0.03 out, still in the target's direction.
    struct Case
    {
        const char* what;
        float poseKnee;
        Float3 target;
        float reach; // distance from the start at which the end must stop
        bool reached;
    } cases[] = {
        {"near, straight down", 0.4f, Sagittal(0.3f, 0), 0.3f, true},
        {"near, forward", 0.4f, Sagittal(0.4f, 0.8f), 0.4f, true},
        {"middle, backward", 0.4f, Sagittal(0.6f, -0.6f), 0.6f, true},
        {"far, slightly forward", 0.4f, Sagittal(0.85f, 0.3f), 0.85f, true},
        {"middle, raised far forward", 0.4f, Sagittal(0.7f, 1.6f), 0.7f, true},
        // Beyond the limb: a bent limb opens to 99.5 % of its length at most.
        {"beyond, bent limb", 0.4f, Sagittal(1.5f, 0.2f), 0.995f * kL, false},
        {"beyond, along the limb", 0.4f, Sagittal(2.0f, -0.2f), 0.995f * kL, false},
        // ... and one already straighter keeps its extension.
        {"beyond, nearly straight limb", 0.05f,
         Sagittal(1.5f, 0.1f),
         std::sqrt(kL1 * kL1 + kL2 * kL2 + 2 * kL1 * kL2 * std::cos(0.05f)), false},
        // Inside |L1 - L2| or nearly at the start: folded to the minimum reach.
        {"inside the fold", 0.4f, Sagittal(0.01f, 0.5f), std::fabs(kL1 - kL2), false},
        {"closer than 1e-4 of the length", 0.4f, Sagittal(5e-5f, 0), std::fabs(kL1 - kL2), false},
    };
    for (const Case& c : cases)
    {
        IkRig rig = MakeLeg(0.4f, c.poseKnee);
        const IkResult result = SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, Aim(c.target));
        const Float3 t = Normalized(c.target - kStart);
        EXPECT_EQ(result.solved, 1) << c.what;
        EXPECT_EQ(result.reached, c.reached ? 1 : 0) << c.what;
        ExpectNear(rig.At(Foot), kStart + t * c.reach, 1e-4f, c.what);
        ExpectNear(rig.At(Shin), ExpectedKnee(c.target, c.reach), 1e-4f, c.what);
        EXPECT_NEAR(Length(rig.At(Shin) - kStart), kL1, 1e-5f) << c.what;
        EXPECT_NEAR(result.error, Length(c.target - (kStart + t * c.reach)), 1e-4f) << c.what;
        ExpectCacheCurrent(rig, c.what);
    }
}

TEST(IkTwoBone, ReachableGridEndsOnTarget)
{
    for (float x : {-0.3f, 0.0f, 0.25f})
    {
        for (float y : {-0.6f, -0.3f, 0.1f})
        {
            for (float z : {-0.4f, 0.0f, 0.35f})
            {
                const Float3 target = kStart + Float3{x, y, z};
                const float distance = Length(target - kStart);
                // Keeps out targets at full stretch or in the fold, where reached would be 0. The
                // present values lie between 0.1 and about 0.78 from the start.
                if (distance > 0.99f * kL || distance < 0.05f)
                    continue;
                IkRig rig = MakeLeg(0.4f, 0.4f);
                const IkResult result = SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, Aim(target));
                EXPECT_EQ(result.solved, 1);
                EXPECT_EQ(result.reached, 1) << x << ", " << y << ", " << z;
                EXPECT_LE(Length(rig.At(Foot) - target), 0.001f * kL) << x << ", " << y << ", " << z;
                EXPECT_NEAR(result.error, Length(rig.At(Foot) - target), 1e-6f);
                EXPECT_NEAR(Length(rig.At(Shin) - kStart), kL1, 1e-5f);
                ExpectCacheCurrent(rig, "grid");
            }
        }
    }
}

TEST(IkTwoBone, TargetAtTheStartFoldsWithoutTurningTheStart)
{
    IkRig rig = MakeLeg(0.4f, 0.4f);
    const Quaternion startRotation = rig.RotationAt(Thigh);
    // A target on the start gives no direction to turn toward, so only the knee folds. The end
    // stops 0.03 away, and that same 0.03 is the error.
    const IkResult result = SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, Aim(kStart));
    EXPECT_EQ(result.solved, 1);
    EXPECT_NEAR(Length(rig.At(Foot) - kStart), std::fabs(kL1 - kL2), 1e-4f);
    EXPECT_NEAR(result.error, std::fabs(kL1 - kL2), 1e-4f);
    ExpectSameRotation(rig.RotationAt(Thigh), startRotation, 1e-6f, "start bone");
    ExpectCacheCurrent(rig, "at the start");
}

TEST(IkTwoBone, StraightLimbBendSide)
{
    // The thigh is yawed a quarter turn and the limb hangs straight, so the bind pose's bend and
    // the hinge axis are both seen through the start bone's current rotation.
    struct Case
    {
        const char* what;
        float bindKnee;
        Float3 hinge;
        // The yaw takes local +Z to model +X and local +X to model -Z. A bind knee of -0.5 points
        // to local -Z, hence model -X. The hinge (0, 0, 3) becomes model +X, and Cross(+X, -Y) is
        // -Z; its length of 3 does not matter. A hinge along the limb has no part across it, so
        // the least-aligned axis, X, decides.
        Float3 expected;
    } cases[] = {
        {"bind pose bends the knee backward", -0.5f, {0, 0, 0}, {-1, 0, 0}},
        {"bind pose wins over the hinge", -0.5f, {0, 0, 3}, {-1, 0, 0}},
        {"hinge axis in the start bone's space", 0.0f, {0, 0, 3}, {0, 0, -1}},
        {"least-aligned axis", 0.0f, {0, 0, 0}, {1, 0, 0}},
        {"hinge along the limb falls through", 0.0f, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // A pose knee of 0 leaves the limb straight, so the current pose offers no bend side and
        // the fallbacks are tried.
        IkRig rig = MakeLeg(c.bindKnee, 0.0f);
        rig.pose[Thigh].rotation = Quaternion::FromAxisAngle(Float3::UnitY, kQuarterTurn);
        rig.Rebuild();
        TwoBoneIkSettings settings = Aim(kStart);
        settings.hingeAxis = c.hinge;
        const Float3 side = ik::BendSide(rig.skeleton, rig.cache, kLeg, settings, {0, -1, 0}, kL1);
        ExpectNear(side, c.expected, 1e-5f, c.what);

        // The solve bends the knee that way.
        settings.target = kStart + Float3{0, -0.6f, 0};
        SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, settings);
        // Takes the knee's offset from the start, removes the part along the limb and compares
        // only the direction; 0.9999 allows about 0.8 degrees.
        EXPECT_GT(Dot(Normalized(rig.At(Shin) - kStart - Float3{0, -1, 0} * Dot(Float3{0, -1, 0}, rig.At(Shin) - kStart)),
                      c.expected),
                  0.9999f)
            << c.what;
        ExpectCacheCurrent(rig, c.what);
    }
}

TEST(IkTwoBone, PoleOffTheLineSetsTheKneeSideOnTheLineIsIgnored)
{
    const Float3 target = Sagittal(0.7f, 0);
    IkRig plain = MakeLeg(0.4f, 0.4f);
    SolveTwoBone(plain.skeleton, plain.pose, plain.cache, kLeg, Aim(target));

    IkRig onLine = MakeLeg(0.4f, 0.4f);
    TwoBoneIkSettings settings = Aim(target);
    settings.hasPole = 1;
    // This pole is on the line from start to target and so names no side; the result must match
    // the solve without a pole byte for byte.
    settings.pole = kStart + Float3{0, -2, 0};
    SolveTwoBone(onLine.skeleton, onLine.pose, onLine.cache, kLeg, settings);
    EXPECT_TRUE(Snapshot(onLine) == Snapshot(plain));

    IkRig sideways = MakeLeg(0.4f, 0.4f);
    settings.pole = kStart + Float3{1, -0.3f, 0};
    const IkResult result = SolveTwoBone(sideways.skeleton, sideways.pose, sideways.cache, kLeg, settings);
    EXPECT_EQ(result.reached, 1);
    // 0.49 is 0.7 squared, so the cosine is 0.5161 / 0.63 = 0.819: the knee sits 0.369 down and
    // 0.258 toward +X. The pole's -0.3 along the line has no effect on the side.
    const float cosine = (kL1 * kL1 + 0.49f - kL2 * kL2) / (2 * kL1 * 0.7f);
    const Float3 knee = kStart + Float3{0, -1, 0} * (kL1 * cosine) + Float3{1, 0, 0} * (kL1 * std::sqrt(1 - cosine * cosine));
    ExpectNear(sideways.At(Shin), knee, 1e-4f, "knee toward the pole");
    ExpectNear(sideways.At(Foot), target, 1e-4f, "end");
    ExpectCacheCurrent(sideways, "pole");
}

TEST(IkTwoBone, HalfWeightBlendsEachLocalRotationHalfway)
{
    TwoBoneIkSettings settings = AimAndTurn(Sagittal(0.6f, 0.7f), 0.9f);
    IkRig full = MakeLeg(0.4f, 0.4f);
    SolveTwoBone(full.skeleton, full.pose, full.cache, kLeg, settings);

    IkRig half = MakeLeg(0.4f, 0.4f);
    const Array<Transform> animated = half.pose;
    settings.weight = 0.5f;
    const IkResult result = SolveTwoBone(half.skeleton, half.pose, half.cache, kLeg, settings);
    EXPECT_EQ(result.solved, 1);
    EXPECT_NEAR(result.error, Length(half.At(Foot) - settings.target), 1e-6f);
    for (int bone : {Thigh, Shin, Foot})
    {
        const Quaternion o = animated[uint64_t(bone)].rotation;
        const Quaternion n = full.pose[uint64_t(bone)].rotation;
        ExpectSameRotation(half.pose[uint64_t(bone)].rotation, Slerp(o, n, 0.5f), 1e-6f, "halfway");
        // Halfway means halfway in angle, not a positional lerp.
        EXPECT_NEAR(TurnAngle(o, half.pose[uint64_t(bone)].rotation), TurnAngle(o, n) / 2, 1e-4f) << bone;
    }
    for (int bone = 0; bone < LegBones; ++bone)
        EXPECT_TRUE(half.pose[uint64_t(bone)].position == animated[uint64_t(bone)].position) << bone;
    ExpectCacheCurrent(half, "half weight");
}

TEST(IkTwoBone, MatchRotationSetsTheEndBoneOnlyWhenThereIsOne)
{
    TwoBoneIkSettings settings = AimAndTurn(Sagittal(0.6f, 0.3f), 0.7f);
    IkRig rig = MakeLeg(0.4f, 0.4f);
    SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, settings);
    ExpectSameRotation(rig.RotationAt(Foot), settings.targetRotation, 1e-5f, "end bone");
    ExpectCacheCurrent(rig, "match rotation");

    // The mid bone carries the end point; the foot below it is not the chain's end.
    IkRig offset = MakeLeg(0.4f, 0.4f);
    const Quaternion footLocal = offset.pose[Foot].rotation;
    // Without an end bone the offset, given in the shin's space, marks the end. It equals the
    // foot's local position, so the foot lands on the target although it is not part of the chain.
    // matchRotation is still set but finds no end bone, so the foot's local rotation stays exact.
    settings.hasEndOffset = 1;
    settings.endOffset = {0, -kL2, 0};
    const IkResult result = SolveTwoBone(offset.skeleton, offset.pose, offset.cache, {Thigh, Shin, -1}, settings);
    EXPECT_EQ(result.reached, 1);
    EXPECT_TRUE(offset.pose[Foot].rotation.x == footLocal.x && offset.pose[Foot].rotation.y == footLocal.y &&
                offset.pose[Foot].rotation.z == footLocal.z && offset.pose[Foot].rotation.w == footLocal.w);
    ExpectNear(offset.At(Foot), settings.target, 1e-4f, "offset end");
    ExpectCacheCurrent(offset, "offset end");
}

TEST(IkTwoBone, DetachedEndMovesByTheWeightAndTheChainFollows)
{
    struct Case
    {
        const char* what;
        Float3 target;
        float weight;
        bool limbReaches;
    } cases[] = {
        {"half way to a reachable target", {0.3f, 0.6f, 0.3f}, 0.5f, true},
        {"all the way to an unreachable target", {0.1f, -1.5f, 0.2f}, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        IkRig rig = MakeLeg(0.4f, 0.4f);
        const Float3 hand = rig.At(Hand);
        // The hand's point in the shin's space before the solve. Taken back through the solved
        // shin, it shows where the limb would hold the hand.
        const Float3 carried = ik::TransformPoint(hand, Inverse(rig.cache.At(Shin)));
        TwoBoneIkSettings settings = Aim(c.target);
        settings.weight = c.weight;
        const IkResult result = SolveTwoBone(rig.skeleton, rig.pose, rig.cache, {Thigh, Shin, Hand}, settings);
        EXPECT_EQ(result.solved, 1) << c.what;
        // Half way from (0.3, 1.2, 0.1) to (0.3, 0.6, 0.3) is (0.3, 0.9, 0.2), 0.3 from the start
        // and in reach. A detached end moves by itself even when the limb cannot follow, as in the
        // second case, where the target is about 2.5 from the start.
        const Float3 moved = hand + (c.target - hand) * c.weight;
        ExpectNear(rig.At(Hand), moved, 1e-4f, c.what);
        const float limbError = Length(ik::TransformPoint(carried, rig.cache.At(Shin)) - moved);
        if (c.limbReaches)
            EXPECT_LE(limbError, 1e-3f) << c.what;
        else
            EXPECT_GT(limbError, 0.1f) << c.what;
        // The larger of two gaps counts: in the first case the hand is about 0.32 short of the
        // target, in the second the hand is on it but the limb is not. Either one keeps reached at
        // 0.
        EXPECT_NEAR(result.error, std::max(limbError, Length(c.target - moved)), 1e-4f) << c.what;
        EXPECT_EQ(result.reached, 0) << c.what;
        ExpectCacheCurrent(rig, c.what);
    }
}

TEST(IkTwoBone, RefusedRequestsChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        TwoBoneIkChain chain;
        // Two entries cover only Hips and Thigh, leaving Shin at index 2 outside; three leave Foot
        // at index 3 outside. The chain is valid for the skeleton in both cases, so the pose span
        // must be checked on its own.
        uint64_t poseSize;
        TwoBoneIkSettings settings;
    } cases[] = {
        {"start not above mid", {Shin, Thigh, Foot}, LegBones, Aim({0, 0.5f, 0})},
        {"start beside mid", {ThighTwist, Shin, Foot}, LegBones, Aim({0, 0.5f, 0})},
        {"no end bone and no offset", {Thigh, Shin, -1}, LegBones, Aim({0, 0.5f, 0})},
        {"end is the start", {Thigh, Shin, Thigh}, LegBones, Aim({0, 0.5f, 0})},
        {"end is the mid", {Thigh, Shin, Shin}, LegBones, Aim({0, 0.5f, 0})},
        {"end above the start", {Thigh, Shin, Hips}, LegBones, Aim({0, 0.5f, 0})},
        {"end below the start beside the mid", {Thigh, Shin, ThighTwist}, LegBones, Aim({0, 0.5f, 0})},
        {"mid past the skeleton", {Thigh, 99, Foot}, LegBones, Aim({0, 0.5f, 0})},
        {"negative start", {-1, Shin, Foot}, LegBones, Aim({0, 0.5f, 0})},
        {"mid past the pose span", {Thigh, Shin, Foot}, 2, Aim({0, 0.5f, 0})},
        {"end past the pose span", {Thigh, Shin, Foot}, 3, Aim({0, 0.5f, 0})},
        {"NaN target", kLeg, LegBones, Aim({nan, 0.5f, 0})},
        {"infinite target", kLeg, LegBones, Aim({0, -inf, 0})},
        {"NaN weight", kLeg, LegBones, [&] { TwoBoneIkSettings s = Aim({0, 0.5f, 0}); s.weight = nan; return s; }()},
        {"NaN pole", kLeg, LegBones,
         [&] { TwoBoneIkSettings s = Aim({0, 0.5f, 0}); s.hasPole = 1; s.pole = {0, nan, 0}; return s; }()},
        {"infinite end offset", {Thigh, Shin, -1}, LegBones,
         [&] { TwoBoneIkSettings s = Aim({0, 0.5f, 0}); s.hasEndOffset = 1; s.endOffset = {inf, 0, 0}; return s; }()},
    };
    for (const Case& c : cases)
    {
        IkRig rig = MakeLeg(0.4f, 0.4f);
        const Snapshot before(rig);
        const IkResult result = SolveTwoBone(rig.skeleton, Span<Transform>(rig.pose.Data(), c.poseSize), rig.cache,
                                             c.chain, c.settings);
        EXPECT_EQ(result.solved, 0) << c.what;
        EXPECT_EQ(result.reached, 0) << c.what;
        EXPECT_EQ(result.error, 0.0f) << c.what;
        ExpectUnchanged(rig, before, c.what);
    }
    // A NaN pole that is not in use is no reason to refuse.
    IkRig rig = MakeLeg(0.4f, 0.4f);
    TwoBoneIkSettings unused = Aim(Sagittal(0.6f, 0));
    unused.pole = {nan, nan, nan};
    EXPECT_EQ(SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, unused).reached, 1);
}

TEST(IkTwoBone, DegenerateBonesAndZeroWeightReportTheCurrentError)
{
    struct Case
    {
        const char* what;
        // A bone's length is held in its child's offset, so zeroing Shin removes the upper bone
        // and zeroing Foot the lower.
        int flattened; // bone whose local offset is zeroed, or -1
        float weight;
    } cases[] = {
        {"zero upper bone", Shin, 1.0f},
        {"zero lower bone", Foot, 1.0f},
        {"zero weight", -1, 0.0f},
        {"negative weight", -1, -2.0f},
    };
    const Float3 target = Sagittal(0.5f, 0.4f);
    for (const Case& c : cases)
    {
        IkRig rig = MakeLeg(0.4f, 0.4f);
        if (c.flattened >= 0)
        {
            rig.pose[uint64_t(c.flattened)].position = {0, 0, 0};
            rig.Rebuild();
        }
        const Snapshot before(rig);
        TwoBoneIkSettings settings = Aim(target);
        settings.weight = c.weight;
        const IkResult result = SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, settings);
        // These count as solved, not refused: the error is the real distance from end to target
        // although nothing moves. A weight of -2 behaves as 0 instead of turning the limb the
        // other way.
        EXPECT_EQ(result.solved, 1) << c.what;
        EXPECT_EQ(result.reached, 0) << c.what;
        EXPECT_FLOAT_EQ(result.error, Length(rig.At(Foot) - target)) << c.what;
        ExpectUnchanged(rig, before, c.what);
    }
}

TEST(IkTwoBone, SolveBuildsACacheThatDoesNotMatchTheSkeleton)
{
    IkRig rig = MakeLeg(0.4f, 0.4f);
    ModelPoseCache empty;
    // A cache that does not fit the skeleton is built once in full by the solve. A matching one is
    // updated without a full build, so the counter must stay put in the second half; a caller that
    // edits the pose itself has to rebuild first, as MakeLeg does.
    const IkResult result = SolveTwoBone(rig.skeleton, rig.pose, empty, kLeg, Aim(Sagittal(0.6f, 0)));
    EXPECT_EQ(result.reached, 1);
    EXPECT_EQ(empty.FullBuilds(), 1u);
    const uint32_t builds = rig.cache.FullBuilds();
    SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, Aim(Sagittal(0.5f, 0.2f)));
    EXPECT_EQ(rig.cache.FullBuilds(), builds);
    ExpectCacheCurrent(rig, "kept cache");
}

TEST(IkTwoBone, SolvesAllocateNothingOnceTheCacheHasRoom)
{
    if (!ENGINE_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    IkRig rig = MakeLeg(0.4f, 0.4f);
    // Room is reserved and the rig built before the count is read, so only the solves are
    // measured. The two chains cover an end under the shin and a detached one, and the partial
    // weight and target rotation bring the blending in.
    rig.cache.Reserve(LegBones);
    TwoBoneIkSettings settings = AimAndTurn(Sagittal(0.6f, 0.3f), 0.4f);
    settings.weight = 0.7f;
    const uint64_t before = test::ThreadAllocations();
    SolveTwoBone(rig.skeleton, rig.pose, rig.cache, kLeg, settings);
    SolveTwoBone(rig.skeleton, rig.pose, rig.cache, {Thigh, Shin, Hand}, settings);
    EXPECT_EQ(test::ThreadAllocations() - before, 0u);
}

TEST(IkMath, FromToTurnsOneDirectionOntoAnother)
{
    struct Case
    {
        Float3 from, to;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}},
        {Normalized({1, 2, 3}), Normalized({-2, 0.5f, 1})},
        {{0, 0, 1}, Normalized({0.001f, 0, 1})},
        // Opposite: a half turn about the least-aligned axis across `from`.
        {{1, 0, 0}, {-1, 0, 0}},
        {{0, 1, 0}, {0, -1, 0}},
        {{0, 0, 1}, {0, 0, -1}},
        {Normalized({1, 2, 3}), -Normalized({1, 2, 3})},
    };
    for (const Case& c : cases)
    {
        const Quaternion q = ik::FromTo(c.from, c.to);
        ExpectNear(RotateVector(q, c.from), c.to, 1e-5f, "turned");
        if (Dot(c.from, c.to) < -0.999f)
        {
            // A half turn has w = cos 90 degrees = 0, so x, y, z are the axis itself. Opposite
            // directions leave the axis open, and fixing it keeps the result repeatable.
            EXPECT_NEAR(q.w, 0.0f, 1e-6f);
            ExpectNear(Float3{q.x, q.y, q.z}, ik::LeastAlignedAcross(c.from), 1e-6f, "half-turn axis");
        }
    }
    // With two components equally small the earlier one wins: for X, y and z are both 0 and Y is
    // taken.
    ExpectNear(ik::LeastAlignedAcross({1, 0, 0}), {0, 1, 0}, 0, "x");
    ExpectNear(ik::LeastAlignedAcross({0, 1, 0}), {1, 0, 0}, 0, "y");
    ExpectNear(ik::LeastAlignedAcross({0.6f, 0.8f, 0}), {0, 0, 1}, 0, "xy");
    for (Float3 v : {Float3{1, 0, 0}, Normalized(Float3{1, 2, 3})})
    {
        const Quaternion same = ik::FromTo(v, v);
        EXPECT_TRUE(same.x == 0 && same.y == 0 && same.z == 0 && same.w == 1);
    }
}

TEST(IkMath, AncestorWalkIsBoundedAndTurnsAreInModelSpace)
{
    IkRig rig = MakeLeg(0.4f, 0.4f);
    EXPECT_TRUE(ik::IsBelow(rig.skeleton, Toe, Hips));
    EXPECT_TRUE(ik::IsBelow(rig.skeleton, Foot, Shin));
    EXPECT_FALSE(ik::IsBelow(rig.skeleton, Shin, Shin));
    EXPECT_FALSE(ik::IsBelow(rig.skeleton, Hand, Thigh));
    EXPECT_FALSE(ik::IsBelow(rig.skeleton, 99, Hips));

    // Bones 0 and 1 are each other's parent and 2 hangs from 1, so a walk up from 2 goes 1, 0, 1,
    // 0 without end. Looking for 2 must stop and give false, while 0 is found on the second step.
    Skeleton cycle(3);
    cycle.Bones()[0].parent = 1;
    cycle.Bones()[1].parent = 0;
    cycle.Bones()[2].parent = 1;
    EXPECT_FALSE(ik::IsBelow(cycle, 2, 2));
    EXPECT_TRUE(ik::IsBelow(cycle, 2, 0));

    // A model-space turn of the shin turns its model rotation by exactly that.
    const Quaternion turn = Quaternion::FromAxisAngle({0.2f, 1, 0.4f}, 0.8f);
    const Quaternion before = rig.RotationAt(Shin);
    ik::TurnInModel(rig.skeleton, rig.pose, rig.cache, Shin, turn);
    // The turn is made through the pose's local rotation, so the cache from the shin down is
    // rebuilt before the model rotation is read.
    rig.cache.RebuildFrom(rig.skeleton, rig.pose, Shin);
    ExpectSameRotation(rig.RotationAt(Shin), turn * before, 1e-6f, "model turn");
    ExpectSameRotation(ik::ParentModelRotation(rig.skeleton, rig.cache, Shin), rig.RotationAt(Thigh), 0, "parent");
    ExpectSameRotation(ik::ParentModelRotation(rig.skeleton, rig.cache, 99), Quaternion::Identity, 0, "no bone");
}

} // namespace iktwobone
