// Two-bone inverse kinematics speed, linked into bench_animation beside its other cases.
//
// Ik/TwoBone60: SolveTwoBone on the thigh, shin and foot of a 60-bone biped whose feet carry two
// toe bones each, with one ModelPoseCache built once. The target walks a fixed circle of 64 points
// that passes through reachable, clamped (beyond the limb) and folded (inside |L1 - L2|) targets.
// Before each solve the animated local pose and its cache are restored from copies (plain copies
// into storage that is already there), so every solve starts from the same animated pose.
// It reports the allocations per solve.
//
// Flat/TwoBoneAnalytic: the floor, a plain analytic two-bone solver on the same three joint
// positions and rotations: the law of cosines, the bend plane from the current knee, and the two
// local rotations written, over the same target sequence.
#include "Foundation/Animation/IkTwoBone.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

using namespace foundation;
using namespace foundation::animation;
using core::Float3;
using core::Quaternion;
using core::Transform;

namespace {

constexpr int kIkBones = 60;
constexpr int kTargets = 64;
constexpr int kThigh = 5, kShin = 6, kFoot = 7;

// Hips, spine, chest, neck, head; per leg thigh, shin, foot and two toes; per arm clavicle, upper
// arm, forearm, hand and five fingers of three bones; seven face bones under the head.
Skeleton MakeIkBiped()
{
    Skeleton s(kIkBones);
    auto set = [&](int bone, int parent, Float3 position, Quaternion rotation = {}) {
        Bone& b = *s.GetBone(bone);
        b.parent = parent;
        b.bindPose.position = position;
        b.bindPose.rotation = rotation;
    };
    set(0, -1, {0, 1.0f, 0});
    for (int i = 1; i <= 4; ++i)
        set(i, i - 1, {0, 0.15f, 0});
    for (int side = 0; side < 2; ++side)
    {
        const int base = 5 + side * 5;
        const float x = side == 0 ? 0.1f : -0.1f;
        set(base, 0, {x, -0.05f, 0});
        set(base + 1, base, {0, -0.45f, 0}, Quaternion::FromAxisAngle({1, 0, 0}, 0.3f));
        set(base + 2, base + 1, {0, -0.42f, 0});
        set(base + 3, base + 2, {0, -0.05f, 0.1f});
        set(base + 4, base + 3, {0, 0, 0.04f});
    }
    for (int side = 0; side < 2; ++side)
    {
        const int base = 15 + side * 19;
        const float x = side == 0 ? 1.0f : -1.0f;
        set(base, 2, {0.08f * x, 0.1f, 0});
        set(base + 1, base, {0.1f * x, 0, 0});
        set(base + 2, base + 1, {0.28f * x, 0, 0});
        set(base + 3, base + 2, {0.25f * x, 0, 0});
        for (int finger = 0; finger < 5; ++finger)
        {
            const int f = base + 4 + finger * 3;
            set(f, base + 3, {0.08f * x, 0, 0.02f * float(finger - 2)});
            set(f + 1, f, {0.03f * x, 0, 0});
            set(f + 2, f + 1, {0.02f * x, 0, 0});
        }
    }
    for (int i = 53; i < kIkBones; ++i)
        set(i, 4, {0.02f * float(i - 56), 0.05f, 0.08f});
    s.FindRootBones();
    s.BuildChildIndices();
    s.ComputeInverseBindPoses();
    return s;
}

// A circle beside the leg: its top passes within 0.02 of the thigh (folded) and its bottom 0.9
// below it (beyond the 0.87 of the limb).
void IkTargets(Float3 start, Float3 (&targets)[kTargets])
{
    const Float3 centre = start + Float3{0, -0.44f, 0};
    const Float3 u{0, 1, 0};
    const Float3 v = core::Normalized(Float3{0.2f, 0, 1});
    for (int i = 0; i < kTargets; ++i)
    {
        const float a = 6.2831853f * float(i) / float(kTargets);
        targets[i] = centre + u * (0.46f * std::cos(a)) + v * (0.46f * std::sin(a));
    }
}

void IkTwoBone60(benchmark::State& state)
{
    const Skeleton skeleton = MakeIkBiped();
    core::Array<Transform> animated;
    for (const Bone& b : skeleton.Bones())
        animated.PushBack(b.bindPose);
    core::Array<Transform> pose = animated;
    ModelPoseCache animatedCache;
    animatedCache.Build(skeleton, animated);
    ModelPoseCache cache = animatedCache;
    // Copies keep the storage the target already has, so the marks of a partial rebuild are sized once.
    cache.Reserve(kIkBones);
    Float3 targets[kTargets];
    IkTargets(core::Float3{animatedCache.At(kThigh).m[3][0], animatedCache.At(kThigh).m[3][1],
                           animatedCache.At(kThigh).m[3][2]},
              targets);
    const TwoBoneIkChain chain{kThigh, kShin, kFoot};
    TwoBoneIkSettings settings;
    int next = 0;
    uint64_t solves = 0, allocations = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        pose = animated;
        cache = animatedCache;
        settings.target = targets[next];
        next = (next + 1) % kTargets;
        benchmark::DoNotOptimize(SolveTwoBone(skeleton, pose, cache, chain, settings));
        allocations += test::ThreadAllocations() - before;
        ++solves;
    }
    state.SetItemsProcessed(int64_t(solves));
    state.counters["allocs_per_solve"] = solves ? double(allocations) / double(solves) : 0.0;
}

// The floor's limb: model-space joints and the rotations it writes.
struct FlatLimb
{
    Float3 a, b, c;
    Quaternion parentOfStart, startModel, midModel;
    Quaternion startLocal, midLocal;
};

Quaternion FlatNormalized(Quaternion q)
{
    const float s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (s <= 1e-12f)
        return {};
    const float k = 1.0f / std::sqrt(s);
    return {q.x * k, q.y * k, q.z * k, q.w * k};
}

void FlatSolve(FlatLimb& limb, Float3 target)
{
    const float l1 = core::Length(limb.b - limb.a), l2 = core::Length(limb.c - limb.b);
    const Float3 d = core::Normalized(limb.c - limb.a);
    const Float3 knee = limb.b - limb.a;
    const Float3 bend = core::Normalized(knee - d * core::Dot(d, knee));
    const Float3 axis = core::Normalized(core::Cross(d, bend));
    const float reach = std::clamp(core::Length(target - limb.a), std::fabs(l1 - l2) + 1e-4f, 0.995f * (l1 + l2));
    const float wanted = std::acos(std::clamp((l1 * l1 + l2 * l2 - reach * reach) / (2 * l1 * l2), -1.0f, 1.0f));
    const Float3 u = core::Normalized(limb.a - limb.b), v = core::Normalized(limb.c - limb.b);
    const float current = std::atan2(core::Dot(axis, core::Cross(u, v)), core::Dot(u, v));
    const Quaternion midTurn = Quaternion::FromAxisAngle(axis, wanted - current);
    const Float3 end = limb.b + core::RotateVector(midTurn, limb.c - limb.b);
    const Float3 from = core::Normalized(end - limb.a), to = core::Normalized(target - limb.a);
    const Float3 c = core::Cross(from, to);
    const Quaternion startTurn = FlatNormalized({c.x, c.y, c.z, 1.0f + core::Dot(from, to)});
    const Quaternion startModel = startTurn * limb.startModel;
    limb.startLocal = FlatNormalized(core::Inverse(limb.parentOfStart) * startModel);
    limb.midLocal = FlatNormalized(core::Inverse(startModel) * (startTurn * midTurn * limb.midModel));
}

void FlatTwoBoneAnalytic(benchmark::State& state)
{
    const Skeleton skeleton = MakeIkBiped();
    core::Array<Transform> pose;
    for (const Bone& b : skeleton.Bones())
        pose.PushBack(b.bindPose);
    ModelPoseCache cache;
    cache.Build(skeleton, pose);
    auto position = [&](int bone) {
        return Float3{cache.At(bone).m[3][0], cache.At(bone).m[3][1], cache.At(bone).m[3][2]};
    };
    auto rotation = [&](int bone) { return core::Transform::FromMatrix(cache.At(bone)).rotation; };
    FlatLimb animated{position(kThigh), position(kShin), position(kFoot), rotation(0), rotation(kThigh),
                      rotation(kShin), pose[kThigh].rotation, pose[kShin].rotation};
    Float3 targets[kTargets];
    IkTargets(animated.a, targets);
    FlatLimb limb = animated;
    int next = 0;
    uint64_t solves = 0;
    for (auto _ : state)
    {
        limb = animated;
        FlatSolve(limb, targets[next]);
        next = (next + 1) % kTargets;
        benchmark::DoNotOptimize(limb);
        ++solves;
    }
    state.SetItemsProcessed(int64_t(solves));
}

} // namespace

BENCHMARK(IkTwoBone60)->Name("Ik/TwoBone60");
BENCHMARK(FlatTwoBoneAnalytic)->Name("Flat/TwoBoneAnalytic");
