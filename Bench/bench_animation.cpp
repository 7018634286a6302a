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
//
// Engine/Skinned100x60 runs the same players through the animation scene systems on 100 skinned
// mesh entities drawn by the render subsystem into an 800 x 600 window, presented every frame;
// RawVulkan/Skinned100x60, its floor, updates the same players, copies their matrices into a mapped
// storage buffer and draws the same mesh 100 times with a minimal skinning shader
// (Shaders/skinned.vert), through the device-level entry points. Both report a steady frame's
// allocations on the calling thread (allocs_per_frame) and over the whole process
// (process_allocs_per_frame), where the software device's recording and raster threads show.
#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Animation/GraphPlayer.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "BenchShaders/skinned.frag.h"
#include "BenchShaders/skinned.vert.h"
#include "BenchWindow.h"
#include "RawVulkanRecorder.h"
#include "VulkanBenchDevice.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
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
    explicit GraphScene(bool withPlayers = true)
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
        for (int i = 0; withPlayers && i < kCharacters; ++i)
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

    // Held by reference count, so that scene components can share them too.
    core::RefPtr<Skeleton> skeletonRef = core::MakeRef<Skeleton>(core::DefaultAllocator(), kBones);
    core::RefPtr<AnimationGraph> graphRef = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
    Skeleton& skeleton = *skeletonRef;
    std::unique_ptr<AnimationClip> clips[2];
    AnimationGraph& graph = *graphRef;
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

// The skinned frame's window, device and swap chain, 800 x 600, presented every frame.
constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
constexpr int kSkinnedFrames = 300;
constexpr uint32_t kVerticesPerBone = 100; // a 10 x 10 patch: 6,000 vertices over 60 bones

struct SkinnedWindow
{
    core::UniquePtr<shell::IShell> appShell;
    rhi::Backend* backend = nullptr;
    rhi::vulkan::VkDeviceImpl* device = nullptr;
    rhi::Queue* queue = nullptr;
    rhi::Surface* surface = nullptr;
    rhi::SwapChain* swapChain = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::Fence* fence = nullptr;
    uint64_t fenceValue = 0;
    std::unique_ptr<vfs::NativeFileSystem> files;
    bool ok = false;

    SkinnedWindow()
    {
        using namespace foundation::rhi;
        if (!OpenBenchWindow(u8"skinned", kWidth, kHeight, {appShell, backend, device, queue, surface, swapChain}) ||
            device->CreateCommandPool(QueueType::Graphics, pool) != 0 || device->CreateFence(0, fence) != 0)
            return;
        files = std::make_unique<vfs::NativeFileSystem>(core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator());
        ok = true;
    }
    ~SkinnedWindow()
    {
        if (device)
        {
            device->WaitIdle();
            if (fence)
                device->DestroyFence(fence);
            if (pool)
                device->DestroyCommandPool(pool);
            if (swapChain)
                device->DestroySwapChain(swapChain);
            if (surface)
                device->DestroySurface(surface);
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
    }
};

SkinnedWindow& TheSkinnedWindow()
{
    static SkinnedWindow window;
    return window;
}

// 60 patches of 10 x 10 vertices, patch b bound to bone b and, in its lower half, half to b's
// parent, laid out at the bones' bind positions.
core::RefPtr<geometry::SkinnedMesh> BuildSkinnedMesh(const Skeleton& skeleton)
{
    core::RefPtr<geometry::SkinnedMesh> mesh = core::MakeRef<geometry::SkinnedMesh>(core::DefaultAllocator());
    std::vector<uint32_t> indices;
    for (int b = 0; b < kBones; ++b)
    {
        // The bone's bind origin: the inverse bind pose's inverse carries the origin there.
        const Float4x4 bind = core::Inverse(skeleton.GetBone(b)->inverseBindPose);
        const Float3 origin{bind.m[3][0], bind.m[3][1], bind.m[3][2]};
        const uint32_t base = mesh->VertexCount();
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 10; ++x)
            {
                geometry::StaticMeshVertex vertex;
                vertex.position = {origin.x + 0.03f * float(x) - 0.135f, origin.y + 0.025f * float(y), origin.z};
                vertex.normal = {0.0f, 0.0f, 1.0f};
                mesh->vertices.PushBack(vertex);
                geometry::VertexSkinning skin;
                skin.joints[0] = uint16_t(b);
                if (y < 5 && b > 0)
                {
                    skin.joints[1] = uint16_t(ParentOf(b));
                    skin.weights[0] = skin.weights[1] = 0.5f;
                }
                mesh->skinning.PushBack(skin);
                if (x < 9 && y < 9)
                {
                    const uint32_t i = base + y * 10 + x;
                    indices.insert(indices.end(), {i, i + 1, i + 11, i, i + 11, i + 10});
                }
            }
    }
    mesh->indices.Assign(core::Span<const uint32_t>(indices.data(), indices.size()));
    geometry::SubMesh all;
    all.count = int32_t(indices.size());
    mesh->subMeshes.PushBack(all);
    mesh->name = u8"skinned patches";
    mesh->CalculateBounds();
    mesh->RecordHighestJoint();
    return mesh;
}

// The case: 100 entities each with a graph component (the blend tree above at its own blend
// position) feeding its own 6,000-vertex skinned mesh component, all sharing one mesh, skeleton and
// graph; each frame one scene update and the render subsystem's full frame into the swap chain
// image, presented, waiting for the frame's fence. Reports a steady frame's allocations too.
void EngineSkinned100x60(benchmark::State& state)
{
    SkinnedWindow& w = TheSkinnedWindow();
    if (!w.ok)
        return state.SkipWithError("no X display or Vulkan device");
    GraphScene assets(false);
    core::RefPtr<geometry::SkinnedMesh> mesh = BuildSkinnedMesh(assets.skeleton);
    engine::render::RenderSubsystem subsystem(core::DefaultAllocator(), *w.device, 1, *w.files);
    subsystem.Init();
    if (!subsystem.IsReady())
        return state.SkipWithError("the render subsystem did not start");

    scene::Scene world(core::DefaultAllocator(), u8"skinned");
    engine::render::AddRenderSceneManagers(world);
    engine::animation::AddAnimationSceneManagers(world);
    auto* meshes = world.GetSystem<engine::render::MeshComponentManager>();
    auto* graphs = world.GetSystem<engine::animation::AnimationGraphComponentManager>();
    std::vector<scene::EntityHandle> entities;
    for (int i = 0; i < kCharacters; ++i)
    {
        const scene::EntityHandle e = world.CreateEntity();
        entities.push_back(e);
        world.SetLocalPosition(e, {1.2f * float(i % 10) - 5.4f, 2.0f * float(i / 10) - 9.0f, 0.0f});
        meshes->Add(e)->mesh.SetDirect(core::RefPtr<geometry::StaticMesh>(mesh.Get()));
        engine::animation::AnimationGraphComponent* c = graphs->Add(e);
        c->skeleton.SetDirect(assets.skeletonRef);
        c->graph.SetDirect(assets.graphRef);
    }
    render::CameraOverride camera;
    const Float3 eye{0.0f, 0.0f, 14.0f};
    camera.camera.view = Float4x4::LookAtRH(eye, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    camera.camera.projection = Float4x4::PerspectiveFovRH(1.2f, float(kWidth) / float(kHeight), 0.1f, 100.0f);
    camera.camera.position = eye;
    camera.camera.far = 100.0f;
    camera.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
    render::TargetState target; // a swap-chain image, in RenderTarget before and after the road

    auto frame = [&]() -> bool {
        world.Update(kStep);
        if (w.swapChain->AcquireNextImage() != 0)
            return false;
        w.pool->Reset();
        rhi::CommandEncoder* encoder = nullptr;
        w.pool->CreateEncoder(encoder);
        rhi::Texture* image = w.swapChain->CurrentTexture();
        encoder->TransitionTexture(image, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
        subsystem.BeginRendering(*encoder, 0);
        subsystem.RenderScene(world, w.swapChain->CurrentTextureView(), w.swapChain->Format(), kWidth, kHeight, {},
                              &camera, target, nullptr, nullptr, nullptr, {});
        subsystem.EndRendering();
        encoder->TransitionTexture(image, rhi::ResourceState::RenderTarget, rhi::ResourceState::Present);
        rhi::CommandBuffer* commands = encoder->Finish();
        w.queue->Submit(rhi::Span<rhi::CommandBuffer* const>(&commands, 1), w.fence, ++w.fenceValue);
        w.swapChain->Present(w.queue);
        w.fence->Wait(w.fenceValue, rhi::kNoTimeout);
        w.pool->DestroyEncoder(encoder);
        return true;
    };
    // The first update builds the players; each then gets its blend position. The warm frames
    // upload the mesh, grow the renderer's rings and outlast the image-based lighting's first
    // bakes (20 frames), so that the measured frames are steady ones.
    if (!frame())
        return state.SkipWithError("no swap chain image");
    for (int i = 0; i < kCharacters; ++i)
        if (auto* c = graphs->Get(entities[uint64_t(i)]); c && c->player)
            c->player->SetFloat(0, GraphScene::BlendOf(i));
    for (int f = 0; f < 30; ++f)
        frame();

    uint64_t allocations = 0;
    uint64_t processAllocations = 0;
    uint64_t frames = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        const uint64_t processBefore = test::ProcessAllocations();
        if (!frame())
            return state.SkipWithError("no swap chain image");
        allocations += test::ThreadAllocations() - before;
        processAllocations += test::ProcessAllocations() - processBefore;
        ++frames;
    }
    uint32_t culled = 0, total = 0;
    subsystem.ViewCullStats(culled, total);
    state.counters["drawn"] = double(total - culled);
    state.counters["allocs_per_frame"] = double(allocations) / double(frames ? frames : 1);
    // Every thread's, the graphics driver's workers included.
    state.counters["process_allocs_per_frame"] = double(processAllocations) / double(frames ? frames : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    w.device->WaitIdle();
    subsystem.Shutdown();
}

// The floor: the same 100 graph players (the blend tree at the same blend positions) updated by
// the same step, their 100 x 60 skinning matrices copied into one mapped storage buffer, and the
// same 6,000-vertex mesh drawn 100 times (one instanced draw, a character per instance) with a
// minimal skinning vertex shader into the swap chain image with a depth buffer, recorded through
// the device-level entry points, submitted, presented and waited for, as the case is.
void RawVulkanSkinned100x60(benchmark::State& state)
{
    using namespace foundation::rhi;
    using namespace foundation::rhi::vulkan;
    SkinnedWindow& w = TheSkinnedWindow();
    if (!w.ok)
        return state.SkipWithError("no X display or Vulkan device");
    GraphScene scene;
    core::RefPtr<geometry::SkinnedMesh> mesh = BuildSkinnedMesh(scene.skeleton);
    VkDeviceImpl& device = *w.device;

    auto makeBuffer = [&](uint64_t size, BufferUsage usage) {
        BufferDesc desc;
        desc.size = size;
        desc.usage = usage;
        desc.memory = MemoryLocation::CpuToGpu;
        Buffer* buffer = nullptr;
        device.CreateBuffer(desc, buffer);
        return buffer;
    };
    const uint32_t vertexCount = mesh->VertexCount();
    const uint32_t indexCount = mesh->indices.Count();
    Buffer* positions = makeBuffer(uint64_t(vertexCount) * 12, BufferUsage::Vertex);
    Buffer* skinning = makeBuffer(uint64_t(vertexCount) * sizeof(geometry::VertexSkinning), BufferUsage::Vertex);
    Buffer* indices = makeBuffer(mesh->indices.DataSize(), BufferUsage::Index);
    constexpr uint64_t kViewBytes = 64 + 16 * kCharacters;
    Buffer* view = makeBuffer(kViewBytes, BufferUsage::Uniform);
    constexpr uint64_t kBoneBytes = uint64_t(kCharacters) * kBones * sizeof(Float4x4);
    Buffer* bones = makeBuffer(kBoneBytes, BufferUsage::Storage);
    Texture* depth = nullptr;
    TextureView* depthView = nullptr;
    device.CreateTexture(TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kWidth, kHeight), depth);
    TextureViewDesc depthViewDesc;
    depthViewDesc.aspect = TextureAspect::DepthOnly;
    if (depth)
        device.CreateTextureView(depth, depthViewDesc, depthView);
    if (positions && skinning && indices && view)
    {
        auto* position = static_cast<float*>(positions->Map());
        for (uint32_t v = 0; v < vertexCount; ++v)
            std::memcpy(position + 3 * v, &mesh->vertices[v].position, 12);
        std::memcpy(skinning->Map(), mesh->skinning.Data(), uint64_t(vertexCount) * sizeof(geometry::VertexSkinning));
        std::memcpy(indices->Map(), mesh->indices.RawData(), mesh->indices.DataSize());
        // The case's camera and the entities' places.
        const Float3 eye{0.0f, 0.0f, 14.0f};
        const Float4x4 viewProjection =
            Float4x4::LookAtRH(eye, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}) *
            Float4x4::PerspectiveFovRH(1.2f, float(kWidth) / float(kHeight), 0.1f, 100.0f);
        auto* block = static_cast<float*>(view->Map());
        std::memcpy(block, viewProjection.Data(), 64);
        for (int i = 0; i < kCharacters; ++i)
        {
            const float place[4] = {1.2f * float(i % 10) - 5.4f, 2.0f * float(i / 10) - 9.0f, 0.0f, 0.0f};
            std::memcpy(block + 16 + 4 * i, place, 16);
        }
    }

    ShaderModule* vertexShader = nullptr;
    ShaderModule* fragmentShader = nullptr;
    device.CreateShaderModule(ShaderModuleDesc{k_skinned_vert, sizeof(k_skinned_vert)}, vertexShader);
    device.CreateShaderModule(ShaderModuleDesc{k_skinned_frag, sizeof(k_skinned_frag)}, fragmentShader);
    const BindGroupLayoutEntry layoutEntries[2] = {BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex),
                                                   BindGroupLayoutEntry::StorageBuffer(1, ShaderStage::Vertex, true, 64)};
    BindGroupLayout* groupLayout = nullptr;
    device.CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(layoutEntries, 2)}, groupLayout);
    PipelineLayout* pipelineLayout = nullptr;
    if (groupLayout)
        device.CreatePipelineLayout({Span<BindGroupLayout* const>(&groupLayout, 1)}, pipelineLayout);
    BindGroup* group = nullptr;
    if (groupLayout && view && bones)
    {
        const BindGroupEntry entries[2] = {BindGroupEntry::BufferEntry(view, 0, kViewBytes),
                                           BindGroupEntry::BufferEntry(bones, 0, kBoneBytes)};
        device.CreateBindGroup({groupLayout, Span<const BindGroupEntry>(entries, 2)}, group);
    }
    const VertexAttribute positionAttribute{VertexFormat::Float32x3, 0, 0};
    const VertexAttribute skinAttributes[2] = {{VertexFormat::Uint16x4, 0, 1}, {VertexFormat::Float32x4, 8, 2}};
    VertexBufferLayout vertexLayouts[2];
    vertexLayouts[0].arrayStride = 12;
    vertexLayouts[0].attributes = {&positionAttribute, 1};
    vertexLayouts[1].arrayStride = sizeof(geometry::VertexSkinning);
    vertexLayouts[1].attributes = {skinAttributes, 2};
    ColorTargetState colourTarget;
    colourTarget.format = w.swapChain->Format();
    RenderPipelineDesc pipelineDesc;
    pipelineDesc.layout = pipelineLayout;
    pipelineDesc.vertex = {vertexShader, u8"main", ShaderStage::Vertex};
    pipelineDesc.vertexBuffers = {vertexLayouts, 2};
    pipelineDesc.hasFragment = true;
    pipelineDesc.fragment = {fragmentShader, u8"main", ShaderStage::Fragment};
    pipelineDesc.colorTargets = {&colourTarget, 1};
    pipelineDesc.topology = PrimitiveTopology::TriangleList;
    pipelineDesc.hasDepthStencil = true;
    pipelineDesc.depthStencil.format = TextureFormat::Depth32Float;
    pipelineDesc.depthStencil.depthTest = true;
    pipelineDesc.depthStencil.depthWrite = true;
    pipelineDesc.depthStencil.depthCompare = CompareFunction::Greater; // reversed depth
    pipelineDesc.multisample = {1, 0xFFFFFFFFu, false};
    RenderPipeline* pipeline = nullptr;
    if (pipelineLayout && vertexShader && fragmentShader)
        device.CreateRenderPipeline(pipelineDesc, pipeline);
    auto* mappedBones = bones ? static_cast<uint8_t*>(bones->Map()) : nullptr;
    const bool ready = pipeline && group && mappedBones && positions && skinning && indices && depthView;

    auto* queue = static_cast<VkQueueImpl*>(w.queue);
    RawVulkanRecorder recorder(device, *queue);
    const VkCommandFunctions& vk = recorder.vk;
    const VkCommandBuffer cb = recorder.cb;
    auto frame = [&]() -> bool {
        for (int i = 0; i < kCharacters; ++i)
        {
            AnimationGraphPlayer& player = *scene.players[uint64_t(i)];
            player.Update(kStep);
            const core::Span<Float4x4> matrices = player.GetSkinningMatrices();
            std::memcpy(mappedBones + uint64_t(i) * kBones * sizeof(Float4x4), matrices.Data(),
                        kBones * sizeof(Float4x4));
        }
        if (w.swapChain->AcquireNextImage() != 0)
            return false;
        const VkImage image = static_cast<VkTextureImpl*>(w.swapChain->CurrentTexture())->handle();
        const VkImageView imageView = static_cast<VkTextureViewImpl*>(w.swapChain->CurrentTextureView())->handle();
        recorder.Begin();
        recorder.BeginColourDepthRendering(image, imageView,
                                           {static_cast<VkTextureImpl*>(depth)->handle(),
                                            static_cast<VkTextureViewImpl*>(depthView)->handle()},
                                           kWidth, kHeight, {{0.1f, 0.1f, 0.15f, 1.0f}});
        auto* vkPipeline = static_cast<VkRenderPipelineImpl*>(pipeline);
        vk.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, vkPipeline->handle());
        const VkDescriptorSet set = static_cast<VkBindGroupImpl*>(group)->handle();
        vk.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, vkPipeline->vkLayout(), 0, 1, &set, 0, nullptr);
        const VkBuffer streams[2] = {static_cast<VkBufferImpl*>(positions)->handle(),
                                     static_cast<VkBufferImpl*>(skinning)->handle()};
        const VkDeviceSize offsets[2] = {0, 0};
        vk.CmdBindVertexBuffers(cb, 0, 2, streams, offsets);
        vk.CmdBindIndexBuffer(cb, static_cast<VkBufferImpl*>(indices)->handle(), 0,
                             mesh->indices.IndexSize() == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
        vk.CmdDrawIndexed(cb, indexCount, uint32_t(kCharacters), 0, 0, 0);
        vk.CmdEndRendering(cb);
        recorder.TransitionForPresent(image);
        recorder.SubmitAndWait();
        w.swapChain->Present(w.queue);
        return true;
    };
    if (!ready)
        state.SkipWithError("the floor's objects could not be made");
    else if (!frame())
        state.SkipWithError("no swap chain image");
    else
    {
        for (int f = 0; f < 3; ++f)
            frame();
        // What the driver itself allocates on the recording thread, beside the case's figure.
        uint64_t allocations = 0;
        uint64_t processAllocations = 0;
        for (auto _ : state)
        {
            const uint64_t before = test::ThreadAllocations();
            const uint64_t processBefore = test::ProcessAllocations();
            if (!frame())
                return state.SkipWithError("no swap chain image");
            allocations += test::ThreadAllocations() - before;
            processAllocations += test::ProcessAllocations() - processBefore;
        }
        state.counters["allocs_per_frame"] = double(allocations) / double(state.iterations());
        state.counters["process_allocs_per_frame"] = double(processAllocations) / double(state.iterations());
    }
    device.WaitIdle();
    device.DestroyRenderPipeline(pipeline);
    device.DestroyBindGroup(group);
    device.DestroyPipelineLayout(pipelineLayout);
    device.DestroyBindGroupLayout(groupLayout);
    device.DestroyShaderModule(fragmentShader);
    device.DestroyShaderModule(vertexShader);
    device.DestroyTextureView(depthView);
    device.DestroyTexture(depth);
    for (Buffer* buffer : {positions, skinning, indices, view, bones})
        if (buffer)
            device.DestroyBuffer(buffer);
}

} // namespace

BENCHMARK(GraphBlend100x60)->Name("Animation/GraphBlend100x60")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatBlend100x60)->Name("Flat/Blend100x60")->Unit(benchmark::kMicrosecond);
BENCHMARK(EngineSkinned100x60)->Name("Engine/Skinned100x60")->Iterations(kSkinnedFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanSkinned100x60)->Name("RawVulkan/Skinned100x60")->Iterations(kSkinnedFrames)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
