/*
 * Checks SolveFootIk, which moves the feet of a biped onto given ground, lowers the pelvis when a
 * foot must go down and smooths both offsets over frames. Stage holds the rig, the animated foot
 * positions, the ground under each foot and the solver's state; a test changes settings or ground,
 * then Solve runs one frame and compares the cache with a full build. The state outlives a Solve
 * call, so the first call on a Stage jumps to the wanted offsets and later ones ease toward them.
 */
#include "Foundation/Animation/IkFoot.h"

#include "IkFixture.h"

#include <cmath>
#include <limits>
#include <numbers>

// Named, not anonymous: the suite is built as one unity source with its neighbours.
namespace ikfoot {

using namespace iktest;

constexpr float kDt = 1.0f / 60.0f;
constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;

// A pelvis with two legs whose knees bend forward by 1 rad, the feet hanging about 0.76 below the
// thighs.
enum Biped
{
    // The values are indices into the bone list in MakeBiped, where they also serve as parents, so
    // both orders must change together. The left leg's three bones must stay adjacent for the
    // block compare in UnreadableGroundLeavesItsLegAsAnimated.
    Pelvis,
    LeftThigh,
    LeftShin,
    LeftFoot,
    RightThigh,
    RightShin,
    RightFoot,
    BipedBones
};

IkRig MakeBiped()
{
    // Thigh at -0.5 rad and shin at -0.5 + 1 = 0.5 rad lean equally to either side of vertical, so
    // a foot hangs (0.45 + 0.42) * cos 0.5 = 0.76 below its thigh. The bent knee leaves about 0.1
    // of reach for feet that must go lower.
    const Quaternion hip = Quaternion::FromAxisAngle(Float3::UnitX, -0.5f);
    const Quaternion knee = Quaternion::FromAxisAngle(Float3::UnitX, 1.0f);
    return IkRig({{-1, {0, 1, 0}, {}},
                  {Pelvis, {0.1f, 0, 0}, hip},
                  {LeftThigh, {0, -0.45f, 0}, knee},
                  {LeftShin, {0, -0.42f, 0}, {}},
                  {Pelvis, {-0.1f, 0, 0}, hip},
                  {RightThigh, {0, -0.45f, 0}, knee},
                  {RightShin, {0, -0.42f, 0}, {}}});
}

const FootIkLeg kLegs[] = {{LeftThigh, LeftShin, LeftFoot, {1, 0, 0}}, {RightThigh, RightShin, RightFoot, {1, 0, 0}}};

// Both feet stand at the animation's ground.
struct Stage
{
    IkRig rig = MakeBiped();
    FootIkSettings settings;
    FootIkState state;
    FootGround grounds[2];
    Float3 feet[2];
    Quaternion footRotations[2];
    float pelvisHeight;

    Stage()
    {
        feet[0] = rig.At(LeftFoot);
        feet[1] = rig.At(RightFoot);
        footRotations[0] = rig.RotationAt(LeftFoot);
        footRotations[1] = rig.RotationAt(RightFoot);
        pelvisHeight = rig.At(Pelvis).y;
        // Ground reads feet and settings.groundHeight, so both are set before the two calls below.
        settings.groundHeight = feet[0].y;
        Ground(0, 0);
        Ground(1, 0);
    }

    // Ground `height` above the animation's ground under a foot, sloped `slope` radians toward +X.
    void Ground(int leg, float height, float slope = 0)
    {
        // The point lies right under the foot, so a slope alone does not change the height wanted
        // there. The normal has unit length by construction: slope 0 gives (0, 1, 0) and 45
        // degrees about (0.71, 0.71, 0).
        grounds[leg] = {1, {feet[leg].x, settings.groundHeight + height, feet[leg].z}, {std::sin(slope), std::cos(slope), 0}};
    }

    FootIkResult Solve(float dt = kDt, int pelvis = Pelvis)
    {
        const FootIkResult r = SolveFootIk(rig.skeleton, rig.pose, rig.cache, pelvis, View(kLegs), View(grounds), settings, state, dt);
        ExpectCacheCurrent(rig, "foot solve");
        return r;
    }
};

TEST(IkFoot, FlatGroundLeavesTheLegsAsAnimated)
{
    Stage s;
    const FootIkResult result = s.Solve();
    EXPECT_EQ(result.solved, 1);
    EXPECT_EQ(result.pelvisOffset, 0.0f);
    EXPECT_EQ(s.rig.At(Pelvis).y, s.pelvisHeight);
    for (int leg = 0; leg < 2; ++leg)
    {
        EXPECT_EQ(s.state.footOffsets[leg], 0.0f);
        EXPECT_EQ(s.state.plants[leg], 1.0f);
        EXPECT_LT(result.legErrors[leg], 1e-4f);
        ExpectNear(s.rig.At(kLegs[leg].foot), s.feet[leg], 1e-4f, "foot");
        ExpectSameRotation(s.rig.RotationAt(kLegs[leg].foot), s.footRotations[leg], 1e-5f, "foot rotation");
    }
}

TEST(IkFoot, LowerGroundDropsThePelvisAtTheLowerRate)
{
    // Foot offset and pelvis offset after each frame: both fall at lowerRate 8, the pelvis one frame
    // of smoothing behind the foot.
    const float expected[10][2] = {
        {-0.0249653f, -0.0031163f}, {-0.0468143f, -0.0085710f}, {-0.0659360f, -0.0157317f},
        {-0.0826708f, -0.0240875f}, {-0.0973166f, -0.0332284f}, {-0.1101342f, -0.0428283f},
        {-0.1213519f, -0.0526301f}, {-0.1311692f, -0.0624339f}, {-0.1397612f, -0.0720864f},
        {-0.1472806f, -0.0814727f},
    };
    Stage s;
    // Kept above the 0.2 drop so the limit does not cut into the curve.
    s.settings.pelvisDropMax = 0.3f;
    // Spends the first-frame jump on flat ground, so that the lower ground set next is approached
    // by smoothing.
    s.Solve();
    s.Ground(0, -0.2f);
    for (int frame = 0; frame < 10; ++frame)
    {
        // A solve writes its result into the pose, so each frame goes back to the animated pose;
        // otherwise offsets would pile up. Only s.state carries over.
        s.rig.pose = MakeBiped().pose;
        s.rig.Rebuild();
        const FootIkResult result = s.Solve();
        EXPECT_NEAR(s.state.footOffsets[0], expected[frame][0], 1e-5f) << frame;
        EXPECT_NEAR(result.pelvisOffset, expected[frame][1], 1e-5f) << frame;
        EXPECT_NEAR(s.rig.At(Pelvis).y, s.pelvisHeight + expected[frame][1], 1e-5f) << frame;
        // The lower foot reaches down; the other stays and its knee bends further.
        EXPECT_NEAR(s.rig.At(LeftFoot).y, s.feet[0].y + expected[frame][0], 1e-4f) << frame;
        ExpectNear(s.rig.At(RightFoot), s.feet[1], 1e-4f, "other foot");
        EXPECT_GT(TurnAngle(MakeBiped().pose[RightShin].rotation, s.rig.pose[RightShin].rotation), 0.0f) << frame;
    }
}

TEST(IkFoot, HigherGroundRaisesTheFeetNotThePelvis)
{
    Stage s;
    s.Ground(0, 0.1f);
    s.Ground(1, 0.1f);
    const FootIkResult result = s.Solve();
    EXPECT_EQ(result.pelvisOffset, 0.0f);
    EXPECT_EQ(s.rig.At(Pelvis).y, s.pelvisHeight);
    for (int leg = 0; leg < 2; ++leg)
        ExpectNear(s.rig.At(kLegs[leg].foot), s.feet[leg] + Float3{0, 0.1f, 0}, 1e-4f, "raised foot");
}

TEST(IkFoot, LiftedFeetPlantLessAndSwingFree)
{
    struct Case
    {
        float heightInLifts; // the feet's animated height above the animation's ground
        float plant;
    } cases[] = {{0.5f, 1.0f}, {1.5f, 0.5f}, {2.0f, 0.0f}, {3.0f, 0.0f}};
    for (const Case& c : cases)
    {
        Stage s;
        // Lowering the animation's ground puts the feet higher above it without touching the pose.
        // Plant is 1 up to one lift height, then falls to 0 at two: 1.5 lifts give 0.5. The Ground
        // calls must come after this line because they build their points from groundHeight.
        s.settings.groundHeight = s.feet[0].y - c.heightInLifts * s.settings.liftHeight;
        s.Ground(0, 0.05f);
        s.Ground(1, 0.05f);
        const Snapshot before(s.rig);
        const FootIkResult result = s.Solve();
        EXPECT_NEAR(s.state.plants[0], c.plant, 1e-5f) << c.heightInLifts;
        if (c.plant == 0.0f)
        {
            EXPECT_EQ(result.legErrors[0], 0.0f);
            EXPECT_TRUE(Snapshot(s.rig) == before) << c.heightInLifts;
        }
        else
        {
            // Half planted: the leg goes half of the way toward the raised ground.
            EXPECT_NEAR(s.rig.At(LeftFoot).y, s.feet[0].y + 0.05f * c.plant, 2e-3f) << c.heightInLifts;
        }
    }
}

TEST(IkFoot, FeetTiltTowardTheSlopeUpToMaxTilt)
{
    // The tilt is the slope cut at maxTilt: 45 degrees stop at 30, 10 stay 10, and a negative
    // limit counts as 0.
    struct Case
    {
        float slope, maxTilt, tilt;
    } cases[] = {{45 * kDegree, 30 * kDegree, 30 * kDegree}, {10 * kDegree, 30 * kDegree, 10 * kDegree},
                 {20 * kDegree, -1.0f, 0.0f}};
    for (const Case& c : cases)
    {
        Stage s;
        s.settings.maxTilt = c.maxTilt;
        s.Ground(0, 0, c.slope);
        s.Solve();
        EXPECT_NEAR(TurnAngle(s.footRotations[0], s.rig.RotationAt(LeftFoot)), c.tilt, 1e-4f) << c.slope;
        ExpectNear(s.rig.At(LeftFoot), s.feet[0], 1e-4f, "tilted foot stays");
        EXPECT_NEAR(TurnAngle(s.footRotations[1], s.rig.RotationAt(RightFoot)), 0.0f, 1e-3f);
    }
}

TEST(IkFoot, FirstFrameJumpsLaterFramesSmoothZeroWeightOnlyAdvances)
{
    Stage s;
    s.Ground(0, -0.2f);
    s.settings.weight = 0;
    const Snapshot before(s.rig);
    const FootIkResult result = s.Solve();
    EXPECT_EQ(result.solved, 1);
    EXPECT_EQ(s.state.initialized, 1);
    // At weight 0 the pose keeps its bytes while the state takes the full -0.2 jump, so a later
    // rise in weight starts from current offsets. The result reports the state's pelvis offset,
    // not a movement of the bone.
    EXPECT_NEAR(s.state.footOffsets[0], -0.2f, 1e-6f);
    EXPECT_NEAR(s.state.pelvisOffset, -0.2f, 1e-6f);
    EXPECT_NEAR(result.pelvisOffset, -0.2f, 1e-6f);
    EXPECT_EQ(result.legErrors[0], 0.0f);
    EXPECT_TRUE(Snapshot(s.rig) == before);
}

TEST(IkFoot, NegativeStepsOrRatesMakeNoProgress)
{
    struct Case
    {
        const char* what;
        float dt, raise, lower;
    } cases[] = {{"negative dt", -1.0f, 20, 8}, {"negative rates", kDt, -20, -8}};
    for (const Case& c : cases)
    {
        Stage s;
        // Without this flat first frame the next solve would jump and the rates would not be
        // tested.
        s.Solve();
        s.settings.raiseRate = c.raise;
        s.settings.lowerRate = c.lower;
        // One foot is asked down and the other up, so both lowerRate and raiseRate come into play.
        // A negative step or rate must count as zero, since it would otherwise push the offsets
        // away from the ground.
        s.Ground(0, -0.2f);
        s.Ground(1, 0.2f);
        const FootIkResult result = s.Solve(c.dt);
        EXPECT_EQ(s.state.footOffsets[0], 0.0f) << c.what;
        EXPECT_EQ(s.state.footOffsets[1], 0.0f) << c.what;
        EXPECT_EQ(result.pelvisOffset, 0.0f) << c.what;
    }
}

TEST(IkFoot, RefusedRequestsChangeNothing)
{
    const FootIkLeg five[] = {kLegs[0], kLegs[1], kLegs[0], kLegs[1], kLegs[0]};
    const FootGround fiveGrounds[5] = {};
    struct Case
    {
        const char* what;
        Span<const FootIkLeg> legs;
        FootIkLeg bad; // used as the second leg when its thigh is set
        Float3 up;
        uint64_t groundCount;
    } cases[] = {
        {"five legs", View(five), {}, {0, 1, 0}, 5},
        {"no legs", {}, {}, {0, 1, 0}, 0},
        {"grounds not one per leg", View(kLegs), {}, {0, 1, 0}, 1},
        {"zero up", View(kLegs), {}, {0, 0, 0}, 2},
        {"NaN up", View(kLegs), {}, {0, std::numeric_limits<float>::quiet_NaN(), 0}, 2},
        {"shin not below the thigh", {}, {RightShin, RightThigh, RightFoot, {}}, {0, 1, 0}, 2},
        {"foot is the shin", {}, {RightThigh, RightShin, RightShin, {}}, {0, 1, 0}, 2},
        {"foot above the thigh", {}, {RightThigh, RightShin, Pelvis, {}}, {0, 1, 0}, 2},
        {"detached foot below the thigh", {}, {Pelvis, LeftThigh, RightFoot, {}}, {0, 1, 0}, 2},
        {"invalid bone", {}, {RightThigh, RightShin, 99, {}}, {0, 1, 0}, 2},
    };
    for (const Case& c : cases)
    {
        Stage s;
        s.Ground(0, -0.2f);
        const FootIkLeg withBad[] = {kLegs[0], c.bad};
        const Span<const FootIkLeg> legs = c.bad.thigh >= 0 ? View(withBad) : c.legs;
        s.settings.up = c.up;
        const Snapshot before(s.rig);
        // Stage has two grounds, so the five-leg case needs its own array to keep the span in
        // bounds.
        const Span<const FootGround> grounds = c.groundCount > 2 ? Span<const FootGround>(fiveGrounds, c.groundCount)
                                                                  : Span<const FootGround>(s.grounds, c.groundCount);
        const FootIkResult result = SolveFootIk(s.rig.skeleton, s.rig.pose, s.rig.cache, Pelvis, legs, grounds,
                                                s.settings, s.state, kDt);
        EXPECT_EQ(result.solved, 0) << c.what;
        EXPECT_EQ(result.pelvisOffset, 0.0f) << c.what;
        EXPECT_EQ(result.legErrors[0], 0.0f) << c.what;
        // A refusal must not use up the first frame, or the next good request would smooth instead
        // of jumping.
        EXPECT_EQ(s.state.initialized, 0) << c.what;
        EXPECT_TRUE(Snapshot(s.rig) == before) << c.what;
    }
}

TEST(IkFoot, InvalidPelvisSolvesTheLegsWithoutADrop)
{
    for (int pelvis : {-1, 99})
    {
        Stage s;
        s.Ground(0, -0.05f);
        s.Ground(1, 0.1f);
        const FootIkResult result = s.Solve(kDt, pelvis);
        EXPECT_EQ(result.solved, 1);
        // The drop is still worked out and reported as -0.05; with no pelvis bone to carry it, the
        // rig's pelvis stays where it was.
        EXPECT_NEAR(result.pelvisOffset, -0.05f, 1e-6f);
        EXPECT_EQ(s.rig.At(Pelvis).y, s.pelvisHeight);
        ExpectNear(s.rig.At(RightFoot), s.feet[1] + Float3{0, 0.1f, 0}, 1e-4f, "raised foot");
    }
}

TEST(IkFoot, UnreadableGroundLeavesItsLegAsAnimated)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (bool badNormal : {false, true})
    {
        Stage s;
        // A readable ground here would lower the pelvis, so the zero pelvis offset below shows
        // that the bad leg is left out of that too.
        s.Ground(0, -0.1f);
        if (badNormal)
            s.grounds[0].normal = {nan, 1, 0};
        else
            s.grounds[0].point = {0, nan, 0};
        s.Ground(1, 0.1f);
        const Transform left[3] = {s.rig.pose[LeftThigh], s.rig.pose[LeftShin], s.rig.pose[LeftFoot]};
        const FootIkResult result = s.Solve();
        EXPECT_EQ(result.solved, 1);
        EXPECT_EQ(result.legErrors[0], 0.0f);
        EXPECT_EQ(result.pelvisOffset, 0.0f);
        EXPECT_EQ(s.state.plants[0], 0.0f);
        EXPECT_EQ(std::memcmp(left, &s.rig.pose[LeftThigh], sizeof(left)), 0);
        ExpectNear(s.rig.At(RightFoot), s.feet[1] + Float3{0, 0.1f, 0}, 1e-4f, "other leg solved");
    }
}

TEST(IkFoot, AFootApartFromItsLegMovesAndTheLegFollows)
{
    // The left foot hangs from the pelvis where the shin would carry it.
    IkRig animated = MakeBiped();
    // The pelvis has no rotation, so this model-space difference can serve as the foot's local
    // position under it.
    const Float3 footAt = animated.At(LeftFoot) - animated.At(Pelvis);
    const Quaternion hip = Quaternion::FromAxisAngle(Float3::UnitX, -0.5f);
    const Quaternion knee = Quaternion::FromAxisAngle(Float3::UnitX, 1.0f);
    IkRig rig({{-1, {0, 1, 0}, {}},
               {Pelvis, {0.1f, 0, 0}, hip},
               {LeftThigh, {0, -0.45f, 0}, knee},
               {Pelvis, footAt, {}}});
    const FootIkLeg leg[] = {{LeftThigh, LeftShin, 3, {1, 0, 0}}};
    const Float3 foot = rig.At(3);
    // Fixes the foot point in the shin's space before the solve. Carried back through the solved
    // shin it tells where the limb ends, which the foot's own position cannot show, as this foot
    // does not hang from the shin.
    const Float3 carried = ik::TransformPoint(foot, Inverse(rig.cache.At(LeftShin)));
    FootIkSettings settings;
    settings.groundHeight = foot.y;
    const FootGround ground[] = {{1, {foot.x, foot.y + 0.05f, foot.z}, {0, 1, 0}}};
    FootIkState state;
    const FootIkResult result =
        SolveFootIk(rig.skeleton, rig.pose, rig.cache, Pelvis, View(leg), View(ground), settings, state, kDt);
    EXPECT_EQ(result.solved, 1);
    ExpectNear(rig.At(3), foot + Float3{0, 0.05f, 0}, 1e-4f, "foot on the ground");
    ExpectNear(ik::TransformPoint(carried, rig.cache.At(LeftShin)), rig.At(3), 1e-3f, "the shin reaches it");
    EXPECT_LT(result.legErrors[0], 1e-3f);
    ExpectCacheCurrent(rig, "apart");
}

} // namespace ikfoot
