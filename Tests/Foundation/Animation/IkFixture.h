// Small skeletons and checks shared by the inverse kinematics suites: a posed skeleton with its
// local pose and model cache, snapshots that show a request changed nothing, and the check that a
// cache a solver kept up to date equals a full build of the pose it left.
#pragma once

#include "Foundation/Animation/IkMath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace iktest {

using namespace foundation::animation;
using namespace foundation::core;

struct BoneDef
{
    int parent;
    Float3 position;
    Quaternion rotation;
};

// A skeleton whose bind pose is `bones`, with the pose starting at the bind pose and the cache built.
struct IkRig
{
    Skeleton skeleton;
    Array<Transform> pose;
    ModelPoseCache cache;

    explicit IkRig(const std::vector<BoneDef>& bones) : skeleton(int(bones.size()))
    {
        for (uint64_t i = 0; i < bones.size(); ++i)
        {
            Bone& b = skeleton.Bones()[i];
            b.parent = bones[i].parent;
            b.bindPose.position = bones[i].position;
            b.bindPose.rotation = bones[i].rotation;
        }
        skeleton.FindRootBones();
        skeleton.BuildChildIndices();
        skeleton.ComputeInverseBindPoses();
        for (const Bone& b : skeleton.Bones())
            pose.PushBack(b.bindPose);
        Rebuild();
    }

    void Rebuild() { cache.Build(skeleton, pose); }
    Float3 At(int bone) const { return ik::Position(cache.At(bone)); }
    Quaternion RotationAt(int bone) const { return ik::Rotation(cache.At(bone)); }
};

// Every byte of the pose and the cache, for "changed nothing" checks.
struct Snapshot
{
    std::vector<unsigned char> pose, model;

    explicit Snapshot(const IkRig& rig)
    {
        const Span<const Transform> p = rig.pose;
        const Span<const Float4x4> m = rig.cache.Model();
        pose.resize(p.Size() * sizeof(Transform));
        model.resize(m.Size() * sizeof(Float4x4));
        if (!pose.empty())
            std::memcpy(pose.data(), p.Data(), pose.size());
        if (!model.empty())
            std::memcpy(model.data(), m.Data(), model.size());
    }
    bool operator==(const Snapshot&) const = default;
};

template <typename T, size_t N>
Span<const T> View(const T (&items)[N])
{
    return Span<const T>(items, N);
}

template <typename T>
Span<const T> View(const std::vector<T>& items)
{
    return Span<const T>(items.data(), items.size());
}

inline void ExpectNear(Float3 actual, Float3 expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Equal as rotations: q and -q are the same turn.
inline void ExpectSameRotation(Quaternion actual, Quaternion expected, float tolerance, const char* what)
{
    const float d = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    const float sign = d < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x, sign * expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, sign * expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, sign * expected.z, tolerance) << what;
    EXPECT_NEAR(actual.w, sign * expected.w, tolerance) << what;
}

// The cache a solver left equals a fresh full build of the pose it left.
inline void ExpectCacheCurrent(const IkRig& rig, const char* what)
{
    ModelPoseCache fresh;
    fresh.Build(rig.skeleton, rig.pose);
    ASSERT_EQ(rig.cache.Model().Size(), fresh.Model().Size()) << what;
    for (int b = 0; b < rig.skeleton.BoneCount(); ++b)
    {
        for (int r = 0; r < 4; ++r)
        {
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(rig.cache.At(b).m[r][c], fresh.At(b).m[r][c], 1e-6f) << what << ", bone " << b;
        }
    }
}

// The angle of the turn from unit rotation a to unit rotation b.
inline float TurnAngle(Quaternion a, Quaternion b)
{
    const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2 * std::acos(d > 1.0f ? 1.0f : d);
}

inline float AngleBetween(Float3 a, Float3 b)
{
    const float c = Dot(Normalized(a), Normalized(b));
    return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c));
}

} // namespace iktest
