/*
 * Checks a bone hierarchy from its parent indices up to the matrices used for skinning. Load fills
 * bones and then builds the lookups, after which the tests examine the traversal order, roots,
 * child lists and name search. The pose tests feed local transforms to ComputeWorldPoses or
 * ComputeSkinningMatrices and read the results, with translation in row 3 of each matrix. Marker
 * values in output arrays show which entries a call leaves alone.
 */
#include "Foundation/Animation/Skeleton.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace foundation::animation;
using namespace foundation::core;

namespace {

// A skeleton loaded the way the loader fills one: parents (and names) per bone, then the lookups
// and the hierarchical order.
Skeleton Load(const std::vector<int>& parents, const std::vector<const char*>& names = {})
{
    Skeleton s(int(parents.size()));
    for (size_t i = 0; i < parents.size(); ++i)
    {
        s.Bones()[i].parent = parents[i];
        // A short name list leaves the remaining bones with their default name. The cast works
        // because the names used here are ASCII, whose bytes are also valid UTF-8.
        if (i < names.size())
            s.Bones()[i].name = String(reinterpret_cast<const char8_t*>(names[i]));
    }
    // The lookups are derived from the fields set above, so they are built after the loop;
    // changing a parent or a name later would leave them out of date.
    s.BuildNameMap();
    s.FindRootBones();
    s.BuildChildIndices();
    return s;
}

// Copies the order into a vector so that it can be compared and printed as a whole. The braces
// pick the iterator-range constructor, since pointers do not convert to int.
std::vector<int> Order(const Skeleton& s)
{
    auto order = s.HierarchicalOrder();
    return {order.Data(), order.Data() + order.Size()};
}

// Rotation and scale keep their defaults, so offsets chained from parent to child simply add up.
Transform Offset(float x, float y, float z)
{
    Transform t;
    t.position = {x, y, z};
    return t;
}

void ExpectNear(const Float4x4& a, const Float4x4& b, float tolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "element " << r << "," << c;
}

} // namespace

// Roots come first in index order, then the children of each placed bone in turn. With parents
// {-1, 3, 0, -1} the roots are 0 and 3; bone 2 hangs off 0 and bone 1 off 3, so 2 precedes 1.
TEST(Skeleton, HierarchicalOrderIsBreadthFirstWithUnreachableBonesLast)
{
    struct Case
    {
        const char* what;
        std::vector<int> parents;
        std::vector<int> order;
        std::vector<int> roots;
    } cases[] = {
        {"one root, two generations", {-1, 0, 0, 1, 2}, {0, 1, 2, 3, 4}, {0}},
        {"two roots, children after both", {-1, 3, 0, -1}, {0, 3, 2, 1}, {0, 3}},
        // Bone 3's parent 99 is out of range: not a root, no child list, placed after the rest.
        {"parent out of range", {-1, 0, 0, 99, 0, 1, 1, 2, 2, 2}, {0, 1, 2, 4, 5, 6, 7, 8, 9, 3}, {0}},
        // 3 and 4 name each other: neither is reachable, both follow in index order.
        {"parent cycle", {-1, 0, 1, 4, 3}, {0, 1, 2, 3, 4}, {0}},
        {"cycle before reachable bones", {1, 0, -1, 2}, {2, 3, 0, 1}, {2}},
        {"no bones", {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        Skeleton s = Load(c.parents);
        EXPECT_EQ(Order(s), c.order) << c.what;
        auto roots = s.RootBones();
        EXPECT_EQ(std::vector<int>(roots.Data(), roots.Data() + roots.Size()), c.roots) << c.what;
    }
}

TEST(Skeleton, OutOfRangeParentsBelongToNoChildListAndAreNotRoots)
{
    Skeleton s = Load({-1, 0, 0, 99, 0, 1, 1, 2, 2, 2});
    for (const Bone& bone : s.Bones())
        for (int child : bone.children)
            EXPECT_NE(child, 3);
    // Bones 1, 2 and 4 name bone 0 as their parent, and the list keeps them in index order.
    EXPECT_EQ(s.Bones()[0].children.Size(), 3u);
    EXPECT_EQ(s.Bones()[0].children[0], 1);
    EXPECT_EQ(s.Bones()[0].children[2], 4);

    // Its model matrix is its own local matrix.
    Array<Transform> local;
    local.Resize(10, Offset(1, 2, 3));
    Array<Float4x4> model;
    model.Resize(10);
    s.ComputeWorldPoses(local, model);
    EXPECT_EQ(model[3], Offset(1, 2, 3).ToMatrix());
    EXPECT_EQ(model[9].m[3][0], 3.0f); // root, child of 0, child of 2: three offsets
}

TEST(Skeleton, CountsNamesAndBounds)
{
    // A negative count gives an empty skeleton.
    EXPECT_EQ(Skeleton(-3).BoneCount(), 0);
    Skeleton s = Load({-1, 0, 0, 1}, {"hip", "knee", "", "knee"});
    EXPECT_EQ(s.BoneCount(), 4);
    EXPECT_EQ(s.FindBone(u8"hip"), 0);
    EXPECT_EQ(s.FindBone(u8"knee"), 3) << "a repeated name maps to the last bone";
    EXPECT_EQ(s.FindBone(u8""), -1) << "even though bone 2 has the empty name";
    EXPECT_EQ(s.FindBone(u8"ankle"), -1);
    EXPECT_EQ(s.GetBone(4), nullptr);
    EXPECT_EQ(s.GetBone(-1), nullptr);
    ASSERT_NE(s.GetBone(3), nullptr);
    // Load never sets index; the skeleton numbers its bones itself.
    EXPECT_EQ(s.GetBone(3)->index, 3);

    s.Name() = u8"figure";
    // Clearing must drop everything derived from the old bones as well: the name, the name map,
    // the order and the roots. A stale map would still find "hip" in a skeleton without bones.
    s.ClearForReload(0);
    EXPECT_EQ(s.BoneCount(), 0);
    EXPECT_TRUE(s.Name().IsEmpty());
    EXPECT_EQ(s.FindBone(u8"hip"), -1);
    EXPECT_TRUE(s.HierarchicalOrder().IsEmpty());
    EXPECT_TRUE(s.RootBones().IsEmpty());
    Float4x4 untouched;
    // A value that neither a zero nor an identity matrix has at this place, so any write to the
    // output would show.
    untouched.m[0][1] = 7.0f;
    Array<Float4x4> skinning;
    skinning.Resize(2, untouched);
    s.ComputeSkinningMatrices({}, skinning);
    EXPECT_EQ(skinning[0], untouched);

    // Reloading with a count gives fresh bones, numbered again and without parents, ready to be
    // filled.
    s.ClearForReload(3);
    EXPECT_EQ(s.BoneCount(), 3);
    EXPECT_EQ(s.Bones()[2].index, 2);
    EXPECT_EQ(s.Bones()[2].parent, -1);
}

TEST(Skeleton, ShortSpansFallBackToBindPoseAndRootParent)
{
    Skeleton s = Load({-1, 0, 1});
    for (Bone& bone : s.Bones())
        bone.bindPose = Offset(0, 1, 0);

    // Local span covers bone 0 only: bones 1 and 2 use their bind pose.
    Array<Transform> local;
    local.PushBack(Offset(5, 0, 0));
    Array<Float4x4> model;
    model.Resize(3);
    s.ComputeWorldPoses(local, model);
    // X comes from bone 0's local pose alone; Y is 1 from each of the bind poses of bones 1 and 2.
    EXPECT_EQ(model[2].m[3][0], 5.0f);
    EXPECT_EQ(model[2].m[3][1], 2.0f);

    // A model span of two: bone 2 is not written.
    Float4x4 marker;
    marker.m[3][2] = 42.0f;
    Array<Float4x4> shortModel;
    shortModel.Resize(3, marker);
    // The span covers two of the three matrices, so the third is valid memory that shows whether
    // the call wrote past the span.
    s.ComputeWorldPoses(local, Span<Float4x4>(shortModel.Data(), 2));
    EXPECT_EQ(shortModel[2], marker);
    EXPECT_EQ(shortModel[1].m[3][1], 1.0f);

    // Filled without BuildChildIndices: index order, right when parents come first.
    Skeleton unordered(3);
    for (int i = 0; i < 3; ++i)
    {
        unordered.Bones()[uint64_t(i)].parent = i - 1;
        unordered.Bones()[uint64_t(i)].bindPose = Offset(1, 0, 0);
    }
    ASSERT_TRUE(unordered.HierarchicalOrder().IsEmpty());
    Array<Float4x4> chain;
    chain.Resize(3);
    // With no local poses at all, each bone uses its bind pose, and three steps of 1 along X give
    // 3 at the end of the chain.
    unordered.ComputeWorldPoses({}, chain);
    EXPECT_EQ(chain[2].m[3][0], 3.0f);
}

TEST(Skeleton, InverseBindPosesGiveIdentitySkinningInTheBindPose)
{
    Skeleton s = Load({-1, 0, 1, 1, 0});
    const float angles[] = {0.3f, -0.7f, 1.1f, 0.2f, 2.5f};
    for (int i = 0; i < s.BoneCount(); ++i)
    {
        Bone& bone = s.Bones()[uint64_t(i)];
        bone.bindPose.position = {0.5f * float(i), 1.0f, -0.25f};
        bone.bindPose.rotation = Quaternion::FromAxisAngle({0.2f, 1.0f, 0.4f}, angles[i]);
        bone.bindPose.scale = {1.0f, 1.0f + 0.1f * float(i), 1.0f};
    }
    // Must follow the loop, because the inverses are computed from the bind poses as they stand at
    // this moment. The rotations and uneven scales make sure that more than translation has to
    // cancel.
    s.ComputeInverseBindPoses();

    Array<Transform> bind;
    for (const Bone& bone : s.Bones())
        bind.PushBack(bone.bindPose);
    Array<Float4x4> skinning;
    skinning.Resize(6);
    skinning[5].m[0][0] = 9.0f;
    s.ComputeSkinningMatrices(bind, skinning);
    for (int i = 0; i < 5; ++i)
        ExpectNear(skinning[uint64_t(i)], Float4x4::Identity(), 1e-5f);
    EXPECT_EQ(skinning[5].m[0][0], 9.0f) << "entries beyond the bone count stay";

    // Moving the root moves every skinning matrix by the same translation.
    bind[0].position.x += 2.0f;
    // The inverse bind poses are not recomputed. The root's shift is the last factor in every
    // bone's product, so what was the identity becomes a pure translation of 2 along X.
    s.ComputeSkinningMatrices(bind, skinning);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(skinning[uint64_t(i)].m[3][0], 2.0f, 1e-5f);
}

// The per-bone refresh is written out for speed; it must stay the general product bit for bit
// (goldens and solvers compare exact floats), including scaled, unnormalised and mirrored poses
// under parents with a translation row and negative entries.
TEST(Skeleton, BoneWorldPoseIsExactlyLocalMatrixTimesParent)
{
    Skeleton s = Load({-1, 0});
    const Transform locals[] = {
        {{0.1f, -2.5f, 3.0f}, {0.2f, -0.3f, 0.4f, 0.85f}, {1.0f, 1.0f, 1.0f}},
        {{-7.0f, 0.0f, 1e-7f}, {0.9f, 0.1f, -0.7f, 0.2f}, {2.0f, 0.5f, -1.5f}},
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
        {{1e4f, -3e-3f, 0.25f}, {-0.5f, 0.5f, 0.5f, -0.5f}, {3.0f, 3.0f, 3.0f}},
    };
    Float4x4 parent;
    // Fills all sixteen elements with values from -1.3 to 2.4, so a shortcut that assumed an
    // ordinary affine parent, with a constant last column, would give different results.
    for (int i = 0; i < 16; ++i)
        parent.Data()[i] = float((i * 7) % 11) * 0.37f - 1.3f;
    s.Bones()[0].rootParentMatrix = parent;
    for (const Transform& local : locals)
    {
        Array<Transform> pose;
        pose.PushBack(local);
        // The child always takes the mirrored, unnormalised pose, so that pose is tested under
        // each of the four root results.
        pose.PushBack(locals[1]);
        Array<Float4x4> model;
        model.Resize(2);
        s.ComputeWorldPoses(pose, model);
        // The expected child builds on the finished root product, in the same grouping as the
        // hierarchy. Float multiplication is not associative, so another grouping could differ in
        // the last bits.
        const Float4x4 root = local.ToMatrix() * parent;
        const Float4x4 child = locals[1].ToMatrix() * root;
        for (int e = 0; e < 16; ++e)
        {
            // Comparing bytes is stricter than ==, which would accept -0.0 for 0.0.
            EXPECT_EQ(std::memcmp(&model[0].Data()[e], &root.Data()[e], sizeof(float)), 0) << "root element " << e;
            EXPECT_EQ(std::memcmp(&model[1].Data()[e], &child.Data()[e], sizeof(float)), 0) << "child element " << e;
        }
    }
}
