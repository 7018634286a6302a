/*
 * Checks SolveAim, which turns a list of bones so that the last one points its +Z at a target.
 * Each case poses a fresh chain through MakeChain, solves it in place, then compares the turns,
 * the reported error and the model cache with hand-worked values. Because a solve writes the rig's
 * pose and cache, a rig is not reused between cases, and the animated state is copied beforehand
 * where a test needs it.
 */
#include "Foundation/Animation/IkAim.h"

#include "IkFixture.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

// Named, not anonymous: the suite is built as one unity source with its neighbours.
namespace ikaim {

using namespace iktest;

constexpr float kPi = std::numbers::pi_v<float>;
// Bones 0 to 16 form the chain and the extra bone gets index 17. The count must stay above what
// SolveAim takes in one request, since the refusal test passes the whole chain and expects no
// solve.
constexpr int kChainBones = 17;
// A bone beside the chain, under its root.
constexpr int kBeside = kChainBones;
const Float3 kEye{0, 1, 0};

// A chain of 17 bones at one point (so every bone turns about the same spot and the shares of a
// turn add up exactly), aiming along +Z with +Y up, and one bone beside the chain.
IkRig MakeChain()
{
    std::vector<BoneDef> bones;
    bones.push_back({-1, kEye, {}});
    for (int i = 1; i < kChainBones; ++i)
        bones.push_back({i - 1, {0, 0, 0}, {}});
    bones.push_back({0, {0.1f, 0, 0}, {}});
    return IkRig(bones);
}

// Two metres from the eye, `yaw` radians from +Z toward +X.
Float3 Ahead(float yaw) { return kEye + Float3{std::sin(yaw), 0, std::cos(yaw)} * 2.0f; }

// The default limit of 60 degrees, about 1.047 rad, leaves the 0.5, 0.6 and 0.8 rad turns of the
// other tests uncut.
AimIkSettings AimAt(Float3 target, float maxAngle = kPi / 3)
{
    AimIkSettings s;
    s.target = target;
    s.maxAngle = maxAngle;
    return s;
}

Float3 AimOf(const IkRig& rig, int bone) { return RotateVector(rig.RotationAt(bone), Float3::UnitZ); }

TEST(IkAim, SharesTakeTheirPartOfTheTurnStillMissing)
{
    // A share is a part of what the earlier bones left over, not of the whole: 0.3, 0.5, 1 gives
    // 0.3, then 0.5 * 0.7 = 0.35, then the last 0.35. Shares of 2 and -1 count as 1 and 0, and
    // with no shares the last bone takes the whole turn.
    const float turn = 0.8f;
    struct Case
    {
        const char* what;
        std::vector<int> bones;
        std::vector<float> shares;
        std::vector<float> turns; // each bone's own turn, as a fraction of the whole
    } cases[] = {
        {"one bone, no shares", {2}, {}, {1}},
        {"several bones, no shares: only the last", {0, 1, 2}, {}, {0, 0, 1}},
        {"0.3, 0.5, 1", {0, 1, 2}, {0.3f, 0.5f, 1}, {0.3f, 0.35f, 0.35f}},
        {"0 and 2", {0, 1, 2}, {0, 0.5f, 2}, {0, 0.5f, 0.5f}},
        {"below 0", {0, 1, 2}, {-1, 0, 1}, {0, 0, 1}},
        {"halves leave an eighth", {0, 1, 2}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.25f, 0.125f}},
        {"bones not direct children", {0, 3, 9}, {0.3f, 0.5f, 1}, {0.3f, 0.35f, 0.35f}},
    };
    for (const Case& c : cases)
    {
        IkRig rig = MakeChain();
        const Array<Transform> animated = rig.pose;
        const IkResult result = SolveAim(rig.skeleton, rig.pose, rig.cache, View(c.bones), View(c.shares), AimAt(Ahead(turn)));
        float remaining = turn;
        for (uint64_t i = 0; i < c.bones.size(); ++i)
        {
            const int bone = c.bones[i];
            // Bones start unrotated and turn about one axis, so the change of a local rotation is
            // that bone's own turn, without its parents' part.
            EXPECT_NEAR(TurnAngle(animated[uint64_t(bone)].rotation, rig.pose[uint64_t(bone)].rotation), c.turns[i] * turn,
                        1e-4f)
                << c.what << ", bone " << bone;
            remaining -= c.turns[i] * turn;
        }
        EXPECT_EQ(result.solved, 1) << c.what;
        EXPECT_NEAR(result.error, remaining, 1e-4f) << c.what;
        // The three halves leave 0.125 * 0.8 = 0.1 rad, so that case must not report a reach; the
        // 1e-3 margin only absorbs rounding in the subtraction.
        EXPECT_EQ(result.reached, remaining < 1e-3f ? 1 : 0) << c.what;
        EXPECT_NEAR(AngleBetween(AimOf(rig, c.bones.back()), Ahead(turn) - kEye), remaining, 1e-4f) << c.what;
        ExpectCacheCurrent(rig, c.what);
    }
}

TEST(IkAim, AimStaysWithinMaxAngle)
{
    const int bones[] = {0, 1, 2};
    // The aim leaves +Z by at most maxAngle and the error is the rest: 90 degrees away with 60
    // allowed leaves 30. Straight behind, the two directions give no turning axis, so X is used,
    // and 60 degrees about X bring +Z to (0, -sin 60, cos 60), 120 short of the target. A limit of
    // 4 rad must act as a half turn, not swing past it.
    struct Case
    {
        const char* what;
        Float3 target;
        float maxAngle;
        Float3 aim;
        float error;
    } cases[] = {
        {"90 degrees away, 60 allowed", Ahead(kPi / 2), kPi / 3, {std::sin(kPi / 3), 0, std::cos(kPi / 3)}, kPi / 6},
        {"behind, 60 allowed: about the least-aligned axis", Ahead(kPi), kPi / 3,
         {0, -std::sin(kPi / 3), std::cos(kPi / 3)}, 2 * kPi / 3},
        {"behind, a half turn allowed", Ahead(kPi), kPi, {0, 0, -1}, 0},
        {"behind, more than a half turn allowed", Ahead(kPi), 4.0f, {0, 0, -1}, 0},
        {"a negative limit holds the animated aim", Ahead(0.8f), -0.5f, {0, 0, 1}, 0.8f},
        {"a target at the bone keeps the animated aim", kEye, kPi / 3, {0, 0, 1}, 0},
    };
    for (const Case& c : cases)
    {
        IkRig rig = MakeChain();
        const Array<Transform> animated = rig.pose;
        const IkResult result = SolveAim(rig.skeleton, rig.pose, rig.cache, View(bones), {}, AimAt(c.target, c.maxAngle));
        EXPECT_EQ(result.solved, 1) << c.what;
        ExpectNear(AimOf(rig, 2), c.aim, 1e-4f, c.what);
        EXPECT_NEAR(result.error, c.error, 1e-4f) << c.what;
        EXPECT_EQ(result.reached, c.error < 1e-3f ? 1 : 0) << c.what;
        // With a negative limit the local rotations are compared too, as opposite turns along the
        // chain could cancel out and leave the aim of bone 2 unchanged.
        if (c.maxAngle < 0)
        {
            for (int b : bones)
                ExpectSameRotation(rig.pose[uint64_t(b)].rotation, animated[uint64_t(b)].rotation, 1e-6f, c.what);
        }
        ExpectCacheCurrent(rig, c.what);
    }
}

TEST(IkAim, UpAxisTwistsTowardTheWantedUp)
{
    const int bones[] = {1, 2};
    const Float3 target = kEye + Normalized(Float3{0.5f, 0.5f, 1}) * 2.0f;
    struct Case
    {
        const char* what;
        uint8_t hasUp;
        Float3 up;
        Float3 wanted; // the direction the up axis should lean to, across the aim
    } cases[] = {
        {"no up: back to the animated up", 0, {0, 0, 0}, {0, 1, 0}},
        {"a given up", 1, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        IkRig rig = MakeChain();
        // The animated head is rolled, so its up is not +Y.
        rig.pose[2].rotation = Quaternion::FromAxisAngle(Float3::UnitZ, 0.4f);
        // The pose was edited directly, so the cache must be rebuilt before the animated up is
        // read and the solve starts.
        rig.Rebuild();
        const Float3 animatedUp = RotateVector(rig.RotationAt(2), Float3::UnitY);
        AimIkSettings settings = AimAt(target);
        settings.hasUp = c.hasUp;
        settings.up = c.up;
        const IkResult result = SolveAim(rig.skeleton, rig.pose, rig.cache, View(bones), {}, settings);
        EXPECT_EQ(result.reached, 1) << c.what;
        const Float3 aim = AimOf(rig, 2);
        const Float3 wanted = c.hasUp ? c.wanted : animatedUp;
        const Float3 up = RotateVector(rig.RotationAt(2), Float3::UnitY);
        // An up axis at right angles to the aim cannot meet a wanted direction that is not, so
        // both are flattened across the aim and compared by direction alone.
        ExpectNear(Normalized(ik::Across(up, aim)), Normalized(ik::Across(wanted, aim)), 1e-4f, c.what);
        ExpectCacheCurrent(rig, c.what);
    }
}

TEST(IkAim, RefusedRequestsChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These indices run down the chain in order, so their number is the only ground for refusal.
    std::vector<int> seventeen;
    for (int i = 0; i < kChainBones; ++i)
        seventeen.push_back(i);
    struct Case
    {
        const char* what;
        std::vector<int> bones;
        std::vector<float> shares;
        AimIkSettings settings;
    } cases[] = {
        {"17 bones", seventeen, {}, AimAt(Ahead(0.5f))},
        {"3 bones, 2 shares", {0, 1, 2}, {0.5f, 1}, AimAt(Ahead(0.5f))},
        {"no bones", {}, {}, AimAt(Ahead(0.5f))},
        {"zero aim axis", {0, 1, 2}, {}, [] { AimIkSettings s = AimAt(Ahead(0.5f)); s.aimAxis = {0, 0, 0}; return s; }()},
        {"not a chain", {0, kBeside, 1}, {}, AimAt(Ahead(0.5f))},
        {"root last", {1, 0}, {}, AimAt(Ahead(0.5f))},
        {"invalid bone", {0, 99}, {}, AimAt(Ahead(0.5f))},
        {"NaN target", {0, 1, 2}, {}, AimAt({nan, 0, 1})},
        {"infinite up in use", {0, 1, 2}, {},
         [] { AimIkSettings s = AimAt(Ahead(0.5f)); s.hasUp = 1; s.up = {0, std::numeric_limits<float>::infinity(), 0}; return s; }()},
    };
    for (const Case& c : cases)
    {
        IkRig rig = MakeChain();
        const Snapshot before(rig);
        const IkResult result = SolveAim(rig.skeleton, rig.pose, rig.cache, View(c.bones), View(c.shares), c.settings);
        EXPECT_EQ(result.solved, 0) << c.what;
        EXPECT_EQ(result.reached, 0) << c.what;
        EXPECT_EQ(result.error, 0.0f) << c.what;
        EXPECT_TRUE(Snapshot(rig) == before) << c.what;
    }
}

TEST(IkAim, ZeroWeightMovesNothingButReportsTheAngle)
{
    const int bones[] = {0, 1, 2};
    IkRig rig = MakeChain();
    const Snapshot before(rig);
    AimIkSettings settings = AimAt(Ahead(0.6f));
    settings.weight = 0;
    const IkResult result = SolveAim(rig.skeleton, rig.pose, rig.cache, View(bones), {}, settings);
    EXPECT_EQ(result.solved, 1);
    EXPECT_EQ(result.reached, 0);
    // The full angle is still measured and reported although no byte of pose or cache changes.
    EXPECT_NEAR(result.error, 0.6f, 1e-5f);
    EXPECT_TRUE(Snapshot(rig) == before);
}

TEST(IkAim, HalfWeightTurnsHalfway)
{
    const int bones[] = {2};
    IkRig rig = MakeChain();
    AimIkSettings settings = AimAt(Ahead(0.8f));
    settings.weight = 0.5f;
    const IkResult result = SolveAim(rig.skeleton, rig.pose, rig.cache, View(bones), {}, settings);
    EXPECT_NEAR(result.error, 0.4f, 1e-4f);
    ExpectNear(AimOf(rig, 2), {std::sin(0.4f), 0, std::cos(0.4f)}, 1e-4f, "halfway");
    ExpectCacheCurrent(rig, "half weight");
}

} // namespace ikaim
