// Test support of the lavapipe render tests: the mesh renderer with its shader system, material
// system and pipeline cache on a test's Vulkan device (MeshRig), and a hand-built scene of a lit
// cube on a plane, one directional and one point light and a PBR material, drawn through the
// frame renderer into an offscreen target that is read back (LitCubeScene). Also the instanced
// grid of 100 cubes. Any test of a pass that needs real mesh draws can reuse these.
#pragma once

#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/ShadowSystem.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace foundation::render::lit_cube {

// The mesh renderer and what it borrows, on one device; registered in `registry`.
struct MeshRig
{
    explicit MeshRig(rhi::Device& d) : device(d) {}
    ~MeshRig() { Shutdown(); }
    MeshRig(const MeshRig&) = delete;
    MeshRig& operator=(const MeshRig&) = delete;

    bool Initialize(uint32_t framesInFlight = 2)
    {
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        if (!host->Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly))
            return false;
        if (materialSystem.Initialize(device) != 0)
            return false;
        materialsReady = true;
        pipelineCache = std::make_unique<materials::PipelineStateCache>(*host->System(), device);
        retire.Initialize(&device, framesInFlight);
        renderer = std::make_unique<MeshRenderer>(core::DefaultAllocator(), device, *host->System(), *pipelineCache,
                                                  materialSystem, framesInFlight);
        renderer->SetRetireQueue(&retire);
        if (renderer->Initialize() != 0)
            return false;
        registry.Register(renderer.get());
        return true;
    }

    void Shutdown()
    {
        if (!host)
            return;
        device.WaitIdle();
        if (renderer)
            renderer->Shutdown();
        renderer.reset();
        retire.Flush();
        pipelineCache.reset();
        if (materialsReady)
            materialSystem.Shutdown();
        materialsReady = false;
        host.reset();
    }

    rhi::Device& device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    materials::MaterialSystem materialSystem;
    bool materialsReady = false;
    std::unique_ptr<materials::PipelineStateCache> pipelineCache;
    GpuRetireQueue retire;
    std::unique_ptr<MeshRenderer> renderer;
    RendererRegistry registry;
};

// One quad of a box face, counter-clockwise seen from outside; the index buffer grows by six.
inline void AddQuad(geometry::StaticMesh& mesh, core::Float3 a, core::Float3 b, core::Float3 c, core::Float3 d,
                    core::Float3 normal)
{
    const uint32_t base = mesh.VertexCount();
    std::vector<uint32_t> indices(mesh.IndexCount());
    for (uint32_t i = 0; i < mesh.IndexCount(); ++i)
        indices[i] = mesh.indices.Get(i);
    for (const uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u})
        indices.push_back(base + corner);
    mesh.indices.Assign(core::Span<const uint32_t>(indices.data(), indices.size()));
    for (const core::Float3& p : {a, b, c, d})
    {
        geometry::StaticMeshVertex vertex;
        vertex.position = p;
        vertex.normal = normal;
        mesh.vertices.PushBack(vertex);
    }
}

// A cube of edge 1 around the origin.
inline void BuildCube(geometry::StaticMesh& mesh)
{
    const float h = 0.5f;
    mesh.name = u8"cube";
    AddQuad(mesh, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}, {0, 0, 1});
    AddQuad(mesh, {h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {0, 0, -1});
    AddQuad(mesh, {h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}, {1, 0, 0});
    AddQuad(mesh, {-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}, {-1, 0, 0});
    AddQuad(mesh, {-h, h, h}, {h, h, h}, {h, h, -h}, {-h, h, -h}, {0, 1, 0});
    AddQuad(mesh, {-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}, {0, -1, 0});
    mesh.CalculateBounds();
}

// A square of edge `size` in the y = 0 plane facing up.
inline void BuildPlane(geometry::StaticMesh& mesh, float size)
{
    const float h = size * 0.5f;
    mesh.name = u8"plane";
    AddQuad(mesh, {-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}, {0, 1, 0});
    mesh.CalculateBounds();
}

inline core::Float4x4 Translation(core::Float3 t)
{
    core::Float4x4 m;
    m.m[3][0] = t.x;
    m.m[3][1] = t.y;
    m.m[3][2] = t.z;
    return m;
}

// The built-in material's properties (so the same layout) with another blend mode.
inline core::RefPtr<materials::Material> PbrWithBlend(const char8_t* name, materials::BlendMode blend)
{
    return materials::MaterialBuilder(name)
        .Shader(u8"forward")
        .Blend(blend)
        .Color(u8"BaseColor", core::Float4(1, 1, 1, 0.5f))
        .Float(u8"Metallic", 0.0f)
        .Float(u8"Roughness", 0.5f)
        .Float(u8"WindStrength", 0.0f)
        .Float(u8"WindSpeed", 0.0f)
        .ColorHdr(u8"EmissiveColor", core::Float4(0, 0, 0, 1))
        .Float(u8"OcclusionStrength", 1.0f)
        .Float(u8"NormalScale", 1.0f)
        .Float(u8"AlphaCutoff", 0.5f)
        .Float(u8"WindHeight", 1.0f)
        .Texture(u8"AlbedoMap", nullptr)
        .Texture(u8"NormalMap", nullptr)
        .Texture(u8"MetallicRoughnessMap", nullptr)
        .Texture(u8"OcclusionMap", nullptr)
        .Texture(u8"EmissiveMap", nullptr)
        .Sampler(u8"MainSampler", nullptr)
        .Build();
}

// The scene's meshes and materials, which must outlive every frame drawn from it.
struct LitCubeAssets
{
    LitCubeAssets()
    {
        BuildCube(cube);
        BuildPlane(plane, 8.0f);
        cubeMaterial = materials::CreatePBR(u8"cube", core::Float4(0.8f, 0.3f, 0.2f, 1.0f), 0.0f, 0.5f, u8"forward");
        planeMaterial = materials::CreatePBR(u8"floor", core::Float4(0.6f, 0.6f, 0.6f, 1.0f), 0.0f, 0.8f, u8"forward");
    }
    geometry::StaticMesh cube;
    geometry::StaticMesh plane;
    core::RefPtr<materials::Material> cubeMaterial;
    core::RefPtr<materials::Material> planeMaterial;
};

inline MeshRenderData* AddMeshRecord(ExtractedScene& scene, uint16_t rendererId, const geometry::StaticMesh& mesh,
                                     const materials::Material* material, const core::Float4x4& world,
                                     uint64_t entity)
{
    auto* data = scene.Arena().New<MeshRenderData>();
    data->category = category::kOpaque;
    data->rendererId = rendererId;
    data->mesh = &mesh;
    data->material = material;
    data->world = world;
    data->entity = entity;
    data->boundsCenter = {world.m[3][0], world.m[3][1], world.m[3][2]};
    data->boundsRadius = 0.9f;
    data->stateKey = static_cast<uint32_t>(mesh.Uid() * 31 + reinterpret_cast<uintptr_t>(material)) & 0xFFFFFFu;
    scene.AddExternal(data);
    return data;
}

inline void AddLights(ExtractedScene& scene)
{
    GpuLight sun;
    sun.type = 0.0f;
    sun.direction = {-0.4f, -0.8f, -0.45f};
    sun.color = {1.0f, 0.95f, 0.9f};
    sun.intensity = 3.0f;
    scene.AddLight(sun);
    GpuLight lamp;
    lamp.type = 1.0f;
    lamp.position = {1.5f, 1.5f, 1.5f};
    lamp.range = 6.0f;
    lamp.color = {0.3f, 0.5f, 1.0f};
    lamp.intensity = 4.0f;
    scene.AddLight(lamp);
    scene.SetAmbient({0.05f, 0.05f, 0.05f});
}

// The cube at the origin resting on the plane.
inline void FillLitCube(ExtractedScene& scene, uint16_t rendererId, const LitCubeAssets& assets)
{
    AddMeshRecord(scene, rendererId, assets.plane, assets.planeMaterial.Get(), Translation({0, -0.5f, 0}), 1);
    AddMeshRecord(scene, rendererId, assets.cube, assets.cubeMaterial.Get(), core::Float4x4::Identity(), 2);
    AddLights(scene);
}

// 10 x 10 cubes of edge 1 two units apart (all one mesh and material: one instanced draw).
inline void FillCubeGrid(ExtractedScene& scene, uint16_t rendererId, const LitCubeAssets& assets)
{
    for (int z = 0; z < 10; ++z)
        for (int x = 0; x < 10; ++x)
            AddMeshRecord(scene, rendererId, assets.cube, assets.cubeMaterial.Get(),
                          Translation({(x - 4.5f) * 2.0f, 0.0f, (z - 4.5f) * 2.0f}), uint64_t(100 + z * 10 + x));
    AddLights(scene);
}

inline ViewCamera CameraAt(core::Float3 eye, core::Float3 target, uint32_t width, uint32_t height)
{
    ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH(eye, target, {0, 1, 0});
    camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, float(width) / float(height), 0.1f, 100.0f);
    camera.position = eye;
    camera.far = 100.0f;
    return camera;
}

// A UV sphere of radius 0.5 with tangents along the parallels.
inline void BuildSphere(geometry::StaticMesh& mesh)
{
    constexpr uint32_t rings = 16;
    constexpr uint32_t segments = 24;
    mesh.name = u8"sphere";
    std::vector<uint32_t> indices;
    for (uint32_t r = 0; r <= rings; ++r)
        for (uint32_t s = 0; s <= segments; ++s)
        {
            const float theta = 3.14159265f * float(r) / float(rings);
            const float phi = 2.0f * 3.14159265f * float(s) / float(segments);
            geometry::StaticMeshVertex vertex;
            vertex.normal = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            vertex.position = {vertex.normal.x * 0.5f, vertex.normal.y * 0.5f, vertex.normal.z * 0.5f};
            vertex.tangent = {-std::sin(phi), 0.0f, std::cos(phi), 1.0f};
            vertex.uv = {float(s) / float(segments), float(r) / float(rings)};
            mesh.vertices.PushBack(vertex);
        }
    for (uint32_t r = 0; r < rings; ++r)
        for (uint32_t s = 0; s < segments; ++s)
        {
            const uint32_t a = r * (segments + 1) + s;
            const uint32_t b = a + segments + 1;
            for (const uint32_t i : {a, a + 1, b, a + 1, b + 1, b})
                indices.push_back(i);
        }
    mesh.indices.Assign(core::Span<const uint32_t>(indices.data(), indices.size()));
    mesh.CalculateBounds();
}

// An RGBA8 target of width x height that frames are drawn into and read back from, with the
// command pool and fence to submit them; every object is gone again with it.
struct ReadBackTarget
{
    ReadBackTarget(rhi::Device& d, uint32_t w, uint32_t h) : device(d), width(w), height(h)
    {
        rhi::TextureDesc targetDesc;
        targetDesc.format = rhi::TextureFormat::RGBA8Unorm;
        targetDesc.width = width;
        targetDesc.height = height;
        targetDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        rhi::BufferDesc readDesc;
        readDesc.size = uint64_t(width) * height * 4;
        readDesc.usage = rhi::BufferUsage::CopyDst;
        readDesc.memory = rhi::MemoryLocation::GpuToCpu;
        ready = device.CreateTexture(targetDesc, target) == rhi::kStatusOk &&
                device.CreateTextureView(target, {}, targetView) == rhi::kStatusOk &&
                device.CreateBuffer(readDesc, readBack) == rhi::kStatusOk &&
                device.CreateCommandPool(rhi::QueueType::Graphics, pool) == rhi::kStatusOk &&
                device.CreateFence(0, fence) == rhi::kStatusOk;
    }
    ~ReadBackTarget()
    {
        device.WaitIdle();
        device.DestroyCommandPool(pool);
        device.DestroyFence(fence);
        device.DestroyBuffer(readBack);
        device.DestroyTextureView(targetView);
        device.DestroyTexture(target);
    }
    ReadBackTarget(const ReadBackTarget&) = delete;
    ReadBackTarget& operator=(const ReadBackTarget&) = delete;

    // Draws one frame of `scene` through `frame` at `frameIndex`, waits for it (fence value
    // `submission`, counting from 1) and, when `keep`, reads the pixels back into `pixels`. `record`,
    // when given, records more after the read-back copy. False when no encoder could be made;
    // `recorded` and `completed` then tell whether the commands were finished and ran.
    bool Draw(RenderFrame& frame, const ExtractedScene& scene, const ViewCamera& camera, ViewSettings settings,
              uint32_t frameIndex, uint64_t submission, bool keep, std::vector<uint8_t>& pixels,
              const std::function<void(rhi::CommandEncoder&)>& record = {})
    {
        recorded = completed = false;
        rhi::CommandEncoder* encoder = nullptr;
        if (!ready || pool->CreateEncoder(encoder) != rhi::kStatusOk)
            return false;
        frame.Begin(*encoder, frameIndex);
        settings.target.texture = target;
        settings.target.initialState = rhi::ResourceState::Undefined;
        settings.target.finalState = rhi::ResourceState::CopySource;
        frame.AddView(scene, camera, settings, targetView, rhi::TextureFormat::RGBA8Unorm, width, height);
        frame.End();
        rhi::BufferTextureCopyRegion region;
        region.width = width;
        region.height = height;
        region.depth = 1;
        encoder->CopyTextureToBuffer(target, readBack, region);
        encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
        if (record)
            record(*encoder);
        rhi::CommandBuffer* commands = encoder->Finish();
        rhi::CommandBuffer* const list[] = {commands};
        recorded = commands != nullptr;
        completed = recorded &&
                    device.GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, submission) == rhi::kStatusOk &&
                    fence->Wait(submission, rhi::kNoTimeout);
        if (completed && keep)
        {
            const auto* mapped = static_cast<const uint8_t*>(readBack->Map());
            if (mapped != nullptr)
                pixels.assign(mapped, mapped + size_t(width) * height * 4);
        }
        device.WaitIdle();
        pool->DestroyEncoder(encoder);
        return true;
    }

    rhi::Device& device;
    uint32_t width;
    uint32_t height;
    bool ready = false;
    bool recorded = false;
    bool completed = false;
    rhi::Texture* target = nullptr;
    rhi::TextureView* targetView = nullptr;
    rhi::Buffer* readBack = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::Fence* fence = nullptr;
};

// Renders `frames` frames of `scene` from `camera` (frame index = frame number modulo
// `framesInFlight`), each waited for, into an RGBA8 target of width x height, and returns the last
// one's pixels (empty on a failure). `makeFrame` makes the frame renderer with its passes.
inline std::vector<uint8_t> RenderFrames(MeshRig& rig, const ExtractedScene& scene, const ViewCamera& camera,
                                         uint32_t width, uint32_t height, uint32_t frames, uint32_t framesInFlight,
                                         const std::function<RenderFrame*()>& makeFrame, ViewSettings settings)
{
    std::vector<uint8_t> pixels;
    ReadBackTarget target(rig.device, width, height);
    std::unique_ptr<RenderFrame> frame(target.ready ? makeFrame() : nullptr);
    for (uint32_t f = 0; frame && f < frames; ++f)
    {
        rig.retire.Tick();
        if (!target.Draw(*frame, scene, camera, settings, f % framesInFlight, f + 1, f + 1 == frames, pixels))
            break;
    }
    // The frame's own objects go before the target it drew into.
    frame.reset();
    return pixels;
}

// Draws `scene` from `camera` into an RGBA8 target of width x height through `frame` (one frame at
// `frameIndex`, with the settings' own clear colour) and returns the pixels (empty on a failure).
inline std::vector<uint8_t> RenderSceneThrough(MeshRig& rig, RenderFrame& frame, const ExtractedScene& scene,
                                               const ViewCamera& camera, uint32_t width, uint32_t height,
                                               ViewSettings settings, uint32_t frameIndex = 0)
{
    std::vector<uint8_t> pixels;
    ReadBackTarget target(rig.device, width, height);
    target.Draw(frame, scene, camera, settings, frameIndex, 1, true, pixels);
    return pixels;
}

// The same over a dark blue clear colour, through `persistentFrame` (which keeps frame state across
// calls) or a frame of its own with only the mesh renderer and `shadows` when given.
inline std::vector<uint8_t> RenderScene(MeshRig& rig, const ExtractedScene& scene, const ViewCamera& camera,
                                        uint32_t width, uint32_t height, ViewSettings settings = {},
                                        ShadowSystem* shadows = nullptr, RenderFrame* persistentFrame = nullptr,
                                        uint32_t frameIndex = 0)
{
    std::unique_ptr<RenderFrame> ownFrame;
    if (persistentFrame == nullptr)
        ownFrame = std::make_unique<RenderFrame>(core::DefaultAllocator(), rig.device, rig.registry, 2, nullptr,
                                                 nullptr, shadows);
    settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
    return RenderSceneThrough(rig, persistentFrame != nullptr ? *persistentFrame : *ownFrame, scene, camera, width,
                              height, settings, frameIndex);
}

} // namespace foundation::render::lit_cube
