// Animation graph speed and memory: 100 graph players sharing one graph on one 60-bone skeleton,
// each playing a one-dimensional blend tree of two 2 s looping clips (position, rotation and scale
// tracks of 30 linear keys on every bone) at its own blend position, updated by 1/60 s and asked
// for its skinning matrices; against the floor of the same math written as one flat loop over the
// same keys in plain arrays: a bisection per track, lerp and slerp of the bracketing keys, the
// transform blend of the two clips, local to model in hierarchical order and times the inverse
// bind pose.
//
// Animation/GraphBlend100x60 also reports what a steady frame allocates (every allocation of the
// thread, counted by the C heap's entry points) and what one one-layer, 60-bone player holds: its
// object and the heap blocks it makes up to its first evaluated frame, in use bytes of the C heap.
// Flat/Blend100x60 reports the largest difference between its matrices and the players' after the
// same frames, to show both sides compute the same thing.
#include "Foundation/Animation/GraphPlayer.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <malloc.h>
#include <memory>
#include <vector>

using namespace foundation;
using namespace foundation::animation;
using core::Float3;
using core::Float4x4;
using core::Quaternion;
using core::Transform;

namespace {

constexpr int kBones = 60;
constexpr int kKeys = 30;
constexpr int kCharacters = 100;
constexpr float kClipSeconds = 2.0f;
constexpr float kStep = 1.0f / 60.0f;

int ParentOf(int bone) { return bone == 0 ? -1 : (bone - 1) / 2; }

// Bone `bone` of clip `clip` at key `k`: every channel moves, and neighbouring keys turn far enough
// apart that the rotations take the spherical path.
Float3 KeyPosition(int clip, int bone, int k)
{
    const float phase = float(k) / float(kKeys - 1) * 6.2831853f;
    return {0.1f * std::sin(phase + float(bone)), 0.2f + 0.05f * std::cos(phase * float(1 + clip)), 0.01f * float(bone % 5)};
}
Quaternion KeyRotation(int clip, int bone, int k)
{
    const float phase = float(k) / float(kKeys - 1) * 6.2831853f;
    return Quaternion::FromYawPitchRoll(0.6f * std::sin(phase + 0.3f * float(bone)),
                                        0.4f * std::cos(phase * float(1 + clip) + float(bone)),
                                        0.2f * float(clip) + 0.1f * std::sin(phase));
}
Float3 KeyScale(int clip, int bone, int k)
{
    const float phase = float(k) / float(kKeys - 1) * 6.2831853f;
    const float s = 1.0f + 0.05f * std::sin(phase + float(bone + clip));
    return {s, 1.0f, 2.0f - s};
}
float KeyTime(int k) { return float(k) / float(kKeys - 1) * kClipSeconds; }

template <typename T, typename... Args>
core::UniquePtr<T> Owned(Args&&... args)
{
    core::IAllocator& allocator = core::DefaultAllocator();
    return core::UniquePtr<T>(allocator.New<T>(std::forward<Args>(args)...), &allocator);
}

// The engine's side: the skeleton, two clips, the graph and its players.
struct GraphScene
{
    GraphScene()
    {
        for (int b = 0; b < kBones; ++b)
        {
            Bone& bone = *skeleton.GetBone(b);
            bone.parent = ParentOf(b);
            bone.bindPose.position = {0.0f, 0.25f, 0.0f};
            bone.bindPose.rotation = Quaternion::FromAxisAngle({0.0f, 0.0f, 1.0f}, 0.05f * float(b % 7));
        }
        skeleton.FindRootBones();
        skeleton.BuildChildIndices();
        skeleton.ComputeInverseBindPoses();
        for (int c = 0; c < 2; ++c)
        {
            clips[c] = std::make_unique<AnimationClip>(c == 0 ? u8"walk" : u8"run", kClipSeconds, true);
            for (int b = 0; b < kBones; ++b)
            {
                auto* position = clips[c]->GetOrCreatePositionTrack(b);
                auto* rotation = clips[c]->GetOrCreateRotationTrack(b);
                auto* scale = clips[c]->GetOrCreateScaleTrack(b);
                for (int k = 0; k < kKeys; ++k)
                {
                    position->keys.PushBack({KeyTime(k), KeyPosition(c, b, k), {}, {}});
                    rotation->keys.PushBack({KeyTime(k), KeyRotation(c, b, k), {}, {}});
                    scale->keys.PushBack({KeyTime(k), KeyScale(c, b, k), {}, {}});
                }
            }
        }
        const int32_t blend = graph.AddParameter(u8"speed", AnimationParameterType::Float);
        auto tree = Owned<BlendTree1D>();
        tree->AddEntry(0.0f, clips[0].get());
        tree->AddEntry(1.0f, clips[1].get());
        tree->paramIndex = blend;
        auto layer = Owned<AnimationLayer>(u8"base");
        layer->AddState(Owned<AnimationGraphState>(u8"locomotion", core::UniquePtr<IAnimationStateNode>(std::move(tree))));
        graph.AddLayer(std::move(layer));
        for (int i = 0; i < kCharacters; ++i)
        {
            players.push_back(std::make_unique<AnimationGraphPlayer>(graph, skeleton));
            players.back()->SetFloat(blend, BlendOf(i));
        }
    }

    static float BlendOf(int character) { return (float(character) + 0.5f) / float(kCharacters); }

    void Frame()
    {
        for (auto& player : players)
        {
            player->Update(kStep);
            benchmark::DoNotOptimize(player->GetSkinningMatrices().Data());
        }
    }

    Skeleton skeleton{kBones};
    std::unique_ptr<AnimationClip> clips[2];
    AnimationGraph graph;
    std::vector<std::unique_ptr<AnimationGraphPlayer>> players;
};

// The floor's keys: one track's times and values side by side.
template <typename T>
struct FlatTrack
{
    float times[kKeys];
    T values[kKeys];

    // The bracketing keys and the blend between them, as the engine finds them.
    int Bracket(float time, float& alpha) const
    {
        alpha = 0.0f;
        if (time <= times[0])
            return -1;
        if (time >= times[kKeys - 1])
            return kKeys - 1;
        int lo = 0, hi = kKeys - 1;
        while (lo < hi - 1)
        {
            const int mid = (lo + hi) / 2;
            if (time >= times[mid])
                lo = mid;
            else
                hi = mid;
        }
        alpha = (time - times[lo]) / (times[hi] - times[lo]);
        return lo;
    }
};

Float3 LerpVec(Float3 a, Float3 b, float t) { return a + (b - a) * t; }

Quaternion SlerpQuat(Quaternion a, Quaternion b, float t)
{
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0.0f)
    {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    if (d > 0.9995f)
    {
        Quaternion r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
        const float s = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
        if (s <= 1e-12f)
            return Quaternion::Identity;
        const float k = 1.0f / std::sqrt(s);
        return {r.x * k, r.y * k, r.z * k, r.w * k};
    }
    const float theta = std::acos(d);
    const float sb = std::sin(t * theta) / std::sin(theta);
    const float sa = std::cos(t * theta) - d * sb;
    return {a.x * sa + b.x * sb, a.y * sa + b.y * sb, a.z * sa + b.z * sb, a.w * sa + b.w * sb};
}

template <typename T, typename Mix>
T SampleFlat(const FlatTrack<T>& track, float time, Mix mix)
{
    float alpha;
    const int lo = track.Bracket(time, alpha);
    if (lo < 0)
        return track.values[0];
    if (lo == kKeys - 1)
        return track.values[kKeys - 1];
    return mix(track.values[lo], track.values[lo + 1], alpha);
}

struct FlatBone
{
    FlatTrack<Float3> position;
    FlatTrack<Quaternion> rotation;
    FlatTrack<Float3> scale;
};

struct FlatCharacter
{
    float normalizedTime = 0.0f;
    float blend = 0.0f;
    Float4x4 model[kBones];
    Float4x4 skinning[kBones];
};

struct FlatScene
{
    explicit FlatScene(const Skeleton& skeleton)
    {
        for (int b = 0; b < kBones; ++b)
            inverseBind[b] = skeleton.GetBone(b)->inverseBindPose;
        for (int bone : skeleton.HierarchicalOrder())
        {
            order.push_back(bone);
            parents.push_back(skeleton.GetBone(bone)->parent);
        }
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < kBones; ++b)
            {
                FlatBone& bone = bones[c][b];
                for (int k = 0; k < kKeys; ++k)
                {
                    bone.position.times[k] = bone.rotation.times[k] = bone.scale.times[k] = KeyTime(k);
                    bone.position.values[k] = KeyPosition(c, b, k);
                    bone.rotation.values[k] = KeyRotation(c, b, k);
                    bone.scale.values[k] = KeyScale(c, b, k);
                }
            }
        characters.resize(kCharacters);
        for (int i = 0; i < kCharacters; ++i)
            characters[uint64_t(i)].blend = GraphScene::BlendOf(i);
    }

    Transform Sample(int clip, int bone, float time) const
    {
        const FlatBone& b = bones[clip][bone];
        Transform t;
        t.position = SampleFlat(b.position, time, LerpVec);
        t.rotation = SampleFlat(b.rotation, time, SlerpQuat);
        t.scale = SampleFlat(b.scale, time, LerpVec);
        return t;
    }

    void Frame()
    {
        for (FlatCharacter& c : characters)
        {
            c.normalizedTime += kStep / kClipSeconds;
            c.normalizedTime -= std::floor(c.normalizedTime);
            const float time = c.normalizedTime * kClipSeconds;
            for (uint64_t i = 0; i < order.size(); ++i)
            {
                const int bone = order[i];
                const int parent = parents[i];
                const Transform local = Transform::Lerp(Sample(0, bone, time), Sample(1, bone, time), c.blend);
                c.model[bone] = parent >= 0 ? local.ToMatrix() * c.model[parent] : local.ToMatrix();
                c.skinning[bone] = inverseBind[bone] * c.model[bone];
            }
            benchmark::DoNotOptimize(c.skinning);
        }
    }

    FlatBone bones[2][kBones];
    Float4x4 inverseBind[kBones];
    std::vector<int> order;
    std::vector<int> parents;
    std::vector<FlatCharacter> characters;
};

uint64_t HeapInUse() { return uint64_t(mallinfo2().uordblks); }

void GraphBlend100x60(benchmark::State& state)
{
    GraphScene scene;
    // Warm: the first frame grows the shared trees' scratch poses.
    scene.Frame();
    uint64_t allocations = 0;
    uint64_t frames = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        scene.Frame();
        allocations += test::ThreadAllocations() - before;
        ++frames;
    }

    const uint64_t heapBefore = HeapInUse();
    {
        AnimationGraphPlayer player(scene.graph, scene.skeleton);
        player.SetFloat(0, 0.5f);
        player.Update(kStep);
        benchmark::DoNotOptimize(player.GetSkinningMatrices().Data());
        state.counters["player_bytes"] = double(sizeof(AnimationGraphPlayer) + (HeapInUse() - heapBefore));
    }
    state.counters["allocs_per_frame"] = double(allocations) / double(frames ? frames : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    state.SetItemsProcessed(int64_t(state.iterations()) * kCharacters);
}

void FlatBlend100x60(benchmark::State& state)
{
    GraphScene check;
    FlatScene scene(check.skeleton);
    for (auto _ : state)
        scene.Frame();

    // The same frames on both sides from the start.
    FlatScene fresh(check.skeleton);
    for (int f = 0; f < 7; ++f)
    {
        check.Frame();
        fresh.Frame();
    }
    float largest = 0.0f;
    for (int i = 0; i < kCharacters; ++i)
    {
        const core::Span<Float4x4> engine = check.players[uint64_t(i)]->GetSkinningMatrices();
        for (int b = 0; b < kBones; ++b)
            for (int e = 0; e < 16; ++e)
                largest = std::fmax(largest, std::fabs(engine[uint64_t(b)].Data()[e] - fresh.characters[uint64_t(i)].skinning[b].Data()[e]));
    }
    state.counters["max_diff_vs_graph"] = double(largest);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCharacters);
}

} // namespace

BENCHMARK(GraphBlend100x60)->Name("Animation/GraphBlend100x60")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatBlend100x60)->Name("Flat/Blend100x60")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
