/*
 * Checks how pose modifiers run over a skeleton's local pose, how the cache of model-space
 * matrices they share is built and partly refreshed, and how two poses are blended. A stack's
 * Apply builds the cache once from skeleton and pose, then passes both to its modifiers by
 * ascending order value. The cache tests build a cache, keep a copy of its matrices, call
 * RebuildFrom and compare exactly, so a bone refreshed without need shows up as surely as one left
 * stale. A small biped supplies the branching hierarchy these checks need.
 */
#include "Foundation/Animation/Modifier.h"
#include "Foundation/Animation/Pose.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation::animation;
using namespace foundation::core;

namespace {

// Records its name into a shared log each time it runs.
class LoggingModifier final : public IPoseModifier
{
public:
    // Keeps a pointer to the caller's log, not a copy, so the string must outlive the modifier.
    // Several modifiers append to the same log, and its text is then the order they ran in.
    LoggingModifier(std::string name, std::string& log) : m_name(std::move(name)), m_log(&log) {}
    void Apply(const Skeleton&, Span<Transform>, ModelPoseCache&) override { *m_log += m_name; }

private:
    std::string m_name;
    std::string* m_log;
};

// Clears the log first, so the result covers a single Apply and the helper can be called again
// after the stack changes. One bone is enough, since the logging modifiers never look at the pose.
std::string RunOrder(PoseModifierStack& stack, std::string& log)
{
    log.clear();
    Skeleton skeleton(1);
    Transform pose[1];
    stack.Apply(skeleton, Span<Transform>(pose, 1));
    return log;
}

// Hips, spine, chest, neck, head; each arm upper arm, forearm, hand, fingers (the left hand also a
// thumb); each leg thigh, shin, foot.
enum Biped
{
    Hips,
    Spine,
    Chest,
    Neck,
    Head,
    LeftUpperArm,
    LeftForearm,
    LeftHand,
    LeftFingers,
    RightUpperArm,
    RightForearm,
    RightHand,
    RightFingers,
    LeftThigh,
    LeftShin,
    LeftFoot,
    RightThigh,
    RightShin,
    RightFoot,
    // Last in the list although its parent is bone 7: the left arm's subtree is therefore bones 5
    // to 8 and 19, which a refresh of one contiguous index range would miss. Its index is still
    // above its parent's, as for the other bones.
    LeftThumb,
    // The number of bones, 20, and so also the first index out of range.
    BipedBones
};

Skeleton MakeBiped()
{
    const int parents[BipedBones] = {-1, Hips, Spine, Chest, Neck, Chest, LeftUpperArm, LeftForearm, LeftHand, Chest,
                                     RightUpperArm, RightForearm, RightHand, Hips, LeftThigh, LeftShin, Hips,
                                     RightThigh, RightShin, LeftHand};
    Skeleton s(BipedBones);
    for (int i = 0; i < BipedBones; ++i)
    {
        s.Bones()[uint64_t(i)].parent = parents[i];
        s.Bones()[uint64_t(i)].bindPose.position = {0.1f * float(i), 0.3f, 0.0f};
    }
    // Both calls derive their data from the parent links, so they have to follow the loop that
    // sets them.
    s.FindRootBones();
    s.BuildChildIndices();
    return s;
}

// Every bone's position and rotation depend on the angle, so poses made from two angles differ in
// each bone's local transform. The small step per bone also keeps neighbours from sharing a
// rotation, which would hide a mix-up of indices.
Array<Transform> TurnedPose(float angle)
{
    Array<Transform> pose;
    for (int i = 0; i < BipedBones; ++i)
    {
        Transform t;
        t.position = {0.1f * float(i), 0.3f, 0.05f * angle};
        t.rotation = Quaternion::FromAxisAngle({0.3f, 1.0f, 0.1f}, angle + 0.01f * float(i));
        pose.PushBack(t);
    }
    return pose;
}

} // namespace

TEST(PoseModifierStack, RunsByOrderThenByAddingAndIgnoresRepeats)
{
    std::string log;
    LoggingModifier m1("1", log), m2("2", log), m3("3", log), m4("4", log);
    PoseModifierStack stack;
    stack.Add(&m1, 0);
    stack.Add(&m2, -5);
    stack.Add(&m3, 0);
    stack.Add(&m4, 10);
    stack.Add(nullptr, 3);
    // Order -5 runs first, then the two at 0 in the order they were added, then 10. The null added
    // at order 3 is dropped, which is why the count below is 4 and not 5.
    EXPECT_EQ(RunOrder(stack, log), "2134");
    stack.Add(&m1, 99);
    EXPECT_EQ(RunOrder(stack, log), "2134") << "a modifier already present keeps its place";
    EXPECT_EQ(stack.Count(), 4u);

    stack.Remove(&m1);
    EXPECT_EQ(RunOrder(stack, log), "234");
    // Removing a modifier that is no longer present changes nothing: the count stays at 3.
    stack.Remove(&m1);
    EXPECT_EQ(stack.Count(), 3u);
    EXPECT_FALSE(stack.Contains(&m1));
    EXPECT_TRUE(stack.Contains(&m4));
}

TEST(PoseModifierStack, BuildsTheCacheOncePerApplyAndNeverWhenEmpty)
{
    Skeleton skeleton = MakeBiped();
    Array<Transform> pose = TurnedPose(0.4f);
    PoseModifierStack stack;
    // With no modifiers there is nobody to read the matrices, so Apply skips the build and the
    // cache stays empty.
    stack.Apply(skeleton, pose);
    EXPECT_EQ(stack.Model().FullBuilds(), 0u);
    EXPECT_TRUE(stack.Model().Model().IsEmpty());

    std::string log;
    LoggingModifier a("a", log), b("b", log), c("c", log);
    stack.Add(&a, 0);
    stack.Add(&b, 1);
    stack.Add(&c, 2);
    stack.Apply(skeleton, pose);
    EXPECT_EQ(stack.Model().FullBuilds(), 1u);
    ASSERT_EQ(stack.Model().Model().Size(), uint64_t(BipedBones));
    Array<Float4x4> expected;
    expected.Resize(BipedBones);
    // The logging modifiers leave the pose alone, so the cache must equal a plain computation from
    // that same pose. The output array is sized beforehand because the call fills it.
    skeleton.ComputeWorldPoses(pose, expected);
    EXPECT_EQ(stack.Model().At(LeftHand), expected[LeftHand]);
}

TEST(ModelPoseCache, RebuildRefreshesExactlyTheSubtreeBelowTheBone)
{
    Skeleton skeleton = MakeBiped();
    const Array<Transform> before = TurnedPose(0.2f);
    // Differs from the old pose in all bones, so a matrix outside the arm that was recomputed by
    // mistake would no longer match its old value.
    const Array<Transform> after = TurnedPose(1.3f);
    ModelPoseCache cache;
    cache.Build(skeleton, before);
    Array<Float4x4> old;
    for (const Float4x4& m : cache.Model())
        old.PushBack(m);

    cache.RebuildFrom(skeleton, after, LeftUpperArm);
    // What the arm must hold: a full build of the old pose with only the arm's bones new.
    Array<Transform> mixed = before;
    for (int bone : {LeftUpperArm, LeftForearm, LeftHand, LeftFingers, LeftThumb})
        mixed[uint64_t(bone)] = after[uint64_t(bone)];
    ModelPoseCache fresh;
    fresh.Build(skeleton, mixed);
    std::vector<int> changed;
    for (int i = 0; i < BipedBones; ++i)
    {
        // The comparison is exact on purpose: a bone outside the subtree must not be touched at
        // all, not merely come out close.
        if (!(cache.At(i) == old[uint64_t(i)]))
        {
            changed.push_back(i);
            EXPECT_EQ(cache.At(i), fresh.At(i)) << "bone " << i << " recomputed from the new pose below the old chest";
        }
    }
    EXPECT_EQ(changed, (std::vector<int>{LeftUpperArm, LeftForearm, LeftHand, LeftFingers, LeftThumb}));
    // A partial rebuild doesn't count as a full build, so the counter still shows the one Build
    // above.
    EXPECT_EQ(cache.FullBuilds(), 1u);
}

TEST(ModelPoseCache, RebuildIgnoresBadBonesAndCachesOfAnotherSkeleton)
{
    Skeleton skeleton = MakeBiped();
    const Array<Transform> after = TurnedPose(1.3f);
    struct Case
    {
        const char* what;
        int builtFor; // bones of the skeleton the cache was built for; 0: never built
        int bone;
    } cases[] = {
        {"bone -1", BipedBones, -1},
        {"bone equal to the count", BipedBones, BipedBones},
        {"never built", 0, LeftUpperArm},
        {"built for another bone count", 5, LeftUpperArm},
    };
    for (const Case& c : cases)
    {
        ModelPoseCache cache;
        if (c.builtFor > 0)
        {
            // A cache of 5 matrices has indices 0 to 4, while LeftUpperArm is bone 5: valid in the
            // biped, but past the end of this cache. Checking the bone against the skeleton alone
            // would not catch it.
            Skeleton other(c.builtFor);
            if (c.builtFor == BipedBones)
                cache.Build(skeleton, TurnedPose(0.2f));
            else
                cache.Build(other, {});
        }
        Array<Float4x4> old;
        for (const Float4x4& m : cache.Model())
            old.PushBack(m);
        cache.RebuildFrom(skeleton, after, c.bone);
        // Asserted rather than expected, because the loop below indexes both arrays by the old
        // size. For the cache that was never built, this is the whole check: it must still be
        // empty.
        ASSERT_EQ(cache.Model().Size(), old.Size()) << c.what;
        for (uint64_t i = 0; i < old.Size(); ++i)
            EXPECT_EQ(cache.Model()[i], old[i]) << c.what;
    }
}

// A skeleton read from a file may name its parents in a loop: a rebuild below a bone of the loop
// ends, refreshing each bone of it once, each after the bone it hangs from (the one rebuilt first
// reads its parent's matrix as it stood).
TEST(ModelPoseCache, RebuildBelowAParentLoopEndsAndRefreshesEachBoneOnce)
{
    Skeleton skeleton(3);
    // Bones 1 and 2 name each other as parent, so a walk from either one through the child links
    // comes back to where it began.
    skeleton.Bones()[1].parent = 2;
    skeleton.Bones()[2].parent = 1;
    skeleton.FindRootBones();
    skeleton.BuildChildIndices();
    Array<Transform> pose;
    for (float x : {1.0f, 2.0f, 3.0f})
    {
        Transform t;
        t.position = {x, 0.0f, 0.0f};
        pose.PushBack(t);
    }
    ModelPoseCache cache;
    cache.Build(skeleton, pose);
    // Saved before the rebuild, since bone 1 is computed from this matrix and bone 2 is then
    // overwritten.
    const Float4x4 oldTwo = cache.At(2);
    pose[1].position = {10.0f, 0.0f, 0.0f};
    pose[2].position = {20.0f, 0.0f, 0.0f};
    cache.RebuildFrom(skeleton, pose, 1);
    // The local matrix stands on the left and the parent's on the right; swapping them would apply
    // the parent first.
    const Float4x4 one = pose[1].ToMatrix() * oldTwo;
    EXPECT_EQ(cache.At(1), one);
    EXPECT_EQ(cache.At(2), pose[2].ToMatrix() * one);
}

TEST(BlendPoses, WritesTheShortestSpanAndMeetsItsEnds)
{
    Array<Transform> a, b, out;
    for (int i = 0; i < 10; ++i)
    {
        Transform t;
        t.position = {float(i), 0, 0};
        a.PushBack(t);
    }
    for (int i = 0; i < 12; ++i)
    {
        Transform t;
        t.position = {0, float(i), 0};
        t.rotation = Quaternion::FromAxisAngle({0, 1, 0}, 0.5f);
        b.PushBack(t);
    }
    Transform marker;
    marker.scale = {7, 7, 7};
    out.Resize(12, marker);
    // The inputs hold 10 and 12 transforms and the output span 8, so indices 0 to 7 are written.
    // Index 8 keeps the marker's scale of 7, which neither input has been given.
    BlendPoses(a, b, 0.0f, Span<Transform>(out.Data(), 8));
    EXPECT_EQ(out[7].position.x, 7.0f);
    EXPECT_EQ(out[8].scale.x, 7.0f) << "beyond the shortest span nothing is written";
    BlendPoses(a, b, 1.0f, Span<Transform>(out.Data(), 8));
    EXPECT_EQ(out[7].position.y, 7.0f);
    EXPECT_NEAR(out[7].rotation.y, b[7].rotation.y, 1e-6f);
    BlendPoses(a, b, 0.5f, Span<Transform>(out.Data(), 8));
    // Halfway between {4, 0, 0} and {0, 4, 0} is {2, 2, 0}.
    EXPECT_EQ(out[4].position.x, 2.0f);
    EXPECT_EQ(out[4].position.y, 2.0f);

    AnimationPose pose(out, {});
    EXPECT_FALSE(pose.HasMorphWeights());
    EXPECT_EQ(pose.BoneCount(), 12u);
    // Both weights are zero, yet the pose reports having morph weights: what counts is that a span
    // was given, not the values in it.
    float weights[2] = {};
    EXPECT_TRUE(AnimationPose(out, Span<float>(weights, 2)).HasMorphWeights());
}
