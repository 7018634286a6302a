// The particle renderer's frame against a hand-written Vulkan floor, on the machine's device
// (lavapipe in CI) without the validation layer, offscreen at 1280 x 720 into an RGBA16F colour
// target with a read-only D32 depth that the billboards also sample as scene depth (cleared once to
// the far plane). Every case submits one frame and waits for its fence before the next, so its time
// per iteration is the frame time.
//
// ParticleRenderer/Billboards100k: 100,000 additive soft billboards (soft distance 0.5) of about
// 3 x 3 pixels in 10 records of 10,000 sharing the soft dot, under a perspective camera; each frame
// the instances are rewritten (positions drift, colours cycle), then the renderer prepares, resolves
// (one draw: the records batch), the draws are recorded through the RHI and submitted.
// RawVulkan/Billboards100k, the floor: the same rewrite, the same 8,000,000 instance bytes copied
// into a persistently mapped buffer and drawn with one instanced 6-index draw recorded through the
// device-level entry points, with the renderer's own pipeline (same SPIR-V and state), its texture
// and depth bind groups and a view group of the same layout, the same attachments and submission.
// ParticleRenderer/Trails180k and RawVulkan/Trails180k: one trail record of 180,000 vertices (300
// ribbons of 100 segments, about 3 pixels wide) compared the same way, with the trail pipeline and
// the renderer's identity index buffer.
//
// Counters: draws per frame, and objects_made, the bind groups, pipelines and ring buffers the
// renderer made during the measured (steady) frames, which must be 0.
#include "Engine/Particles/ParticleRenderer.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "../RawVulkanRecorder.h"
#include "../VulkanBenchDevice.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace particle_render_bench {

using namespace foundation;
using namespace foundation::rhi;
using namespace foundation::rhi::vulkan;
using engine::particles::ParticleBillboardInstance;
using engine::particles::ParticleBlendMode;
using engine::particles::ParticleRenderData;
using engine::particles::ParticleRenderer;
using engine::particles::ParticleTrailRenderData;
using engine::particles::TrailVertex;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kRecords = 10;
constexpr uint32_t kPerRecord = 10000;
constexpr uint32_t kBillboards = kRecords * kPerRecord;
constexpr uint32_t kRibbons = 300;
constexpr uint32_t kSegments = 100;
// A segment is two triangles that share no vertices, so it takes six: 300 * 100 * 6 = 180,000.
constexpr uint32_t kTrailVertices = kRibbons * kSegments * 6;
// These frames run before the renderer's object count is read, which keeps what it makes on first
// use out of both the count and the timing.
constexpr int kWarmFrames = 4;

// Device, targets, shader system, renderer and camera shared by the four cases.
struct ParticleBench
{
    Backend* backend = nullptr;
    VkDeviceImpl* device = nullptr;
    Queue* queue = nullptr;
    Texture* colour = nullptr;
    TextureView* colourView = nullptr;
    Texture* depth = nullptr;
    TextureView* depthView = nullptr;
    CommandPool* pool = nullptr;
    Fence* fence = nullptr;
    // The last value `fence` was asked to signal. It grows by one per submission: the setup
    // commands signal 1, the next submission 2.
    uint64_t fenceValue = 0;
    // Declared before `host`, which is initialised with it, and not reset by the destructor's
    // body, so it is still there when the host goes.
    std::unique_ptr<vfs::NativeFileSystem> files;
    std::unique_ptr<shaders::ShaderSystemHost> host;
    std::unique_ptr<ParticleRenderer> renderer;
    render::ViewCamera camera;
    render::RenderView view;
    // Keeps the address of `view`, so the bench has to stay where it was built.
    render::RenderRecordContext context;
    // Set only once the whole setup has succeeded; the cases check it before they use anything
    // else here.
    bool ok = false;

    // A failing step returns with `ok` still false. The constructor has completed all the same, so
    // the destructor runs and releases what was made, going by which pointers are no longer null.
    ParticleBench()
    {
        device = CreateBenchDevice(backend);
        if (device == nullptr)
            return;
        queue = device->GetQueue(QueueType::Graphics, 0);
        TextureDesc colourDesc = TextureDesc::RenderTarget(TextureFormat::RGBA16Float, kWidth, kHeight);
        TextureDesc depthDesc = TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kWidth, kHeight);
        // Sampled is added because the billboards read this depth during the pass that has it
        // attached.
        depthDesc.usage = TextureUsage::DepthStencil | TextureUsage::Sampled;
        TextureViewDesc depthViewDesc;
        depthViewDesc.aspect = TextureAspect::DepthOnly;
        if (device->CreateTexture(colourDesc, colour) != 0 || device->CreateTextureView(colour, {}, colourView) != 0 ||
            device->CreateTexture(depthDesc, depth) != 0 ||
            device->CreateTextureView(depth, depthViewDesc, depthView) != 0 ||
            device->CreateCommandPool(QueueType::Graphics, pool) != 0 || device->CreateFence(0, fence) != 0)
            return;
        files = std::make_unique<vfs::NativeFileSystem>(core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator());
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        if (!host->Initialize(*device, *files, shaders::ShaderPackPolicy::CompileOnly))
            return;
        renderer = std::make_unique<ParticleRenderer>(*device, *host->System(), 1);
        if (renderer->Initialize() != 0)
            return;

        // The camera sits at the origin and looks down -Z, so a point at z = -15 is 15 units away.
        // Both workloads place their geometry by that.
        camera.view = core::Float4x4::LookAtRH({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f});
        // 1.0471976 is a vertical field of view of 60 degrees. The workloads take the tangent of
        // half of it (0.5235988) to fill the view and to size things in pixels, so the two numbers
        // must change together.
        camera.projection = core::Float4x4::PerspectiveFovRH(1.0471976f, float(kWidth) / kHeight, 0.1f, 100.0f);
        camera.far = 100.0f;
        view.Bind(nullptr, camera, render::ViewSettings{}, colourView, TextureFormat::RGBA16Float, kWidth, kHeight);
        context.view = &view;
        context.viewProj = camera.ViewProjection();
        context.cameraView = camera.view;
        context.colorFormat = TextureFormat::RGBA16Float;
        context.depthFormat = TextureFormat::Depth32Float;
        context.sceneDepth = depthView;

        // The depth is cleared once and stays read-only; the colour stays an attachment.
        CommandEncoder* encoder = nullptr;
        if (pool->CreateEncoder(encoder) != 0)
            return;
        // RecordAndSubmit and BeginRawPass make no transitions of their own, so the states these
        // commands leave behind are the ones every later pass starts from.
        encoder->TransitionTexture(colour, ResourceState::Undefined, ResourceState::RenderTarget);
        encoder->TransitionTexture(depth, ResourceState::Undefined, ResourceState::DepthWrite);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colourView;
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = depthView;
        pass.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
        // Depth runs reversed here: 0 is the far plane, not 1.
        pass.depthStencilAttachment.clearDepth = 0.0f;
        // The pass holds no draws; its load operation alone does the clear.
        encoder->BeginRenderPass(pass)->End();
        // Both read states at once, since later passes attach the depth and sample it.
        // BeginRawPass names the matching read-only layout.
        encoder->TransitionTexture(depth, ResourceState::DepthWrite, ResourceState::DepthRead | ResourceState::ShaderRead);
        Submit(encoder);
        ok = true;
    }
    // Tears down in reverse order of dependence. Without a device there can still be a backend to
    // destroy, but nothing else was made.
    ~ParticleBench()
    {
        if (device == nullptr)
        {
            if (backend)
                backend->Destroy();
            return;
        }
        device->WaitIdle();
        // The renderer was built on the device and on the host's shader system, so it goes first,
        // then the host, and the device only at the end.
        renderer.reset();
        host.reset();
        if (fence)
            device->DestroyFence(fence);
        if (pool)
            device->DestroyCommandPool(pool);
        // Views go before the textures they look into.
        for (TextureView* v : {colourView, depthView})
            if (v)
                device->DestroyTextureView(v);
        for (Texture* t : {colour, depth})
            if (t)
                device->DestroyTexture(t);
        device->Destroy();
        backend->Destroy();
    }

    // Ends the encoder, submits it and blocks until the GPU has signalled this submission's own
    // fence value. Only then is the encoder destroyed, and callers may reuse the pool on return.
    void Submit(CommandEncoder* encoder)
    {
        CommandBuffer* commands = encoder->Finish();
        queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++fenceValue);
        fence->Wait(fenceValue, kNoTimeout);
        pool->DestroyEncoder(encoder);
    }

    // One frame of resolved draws through the RHI: the colour cleared, the depth read-only.
    void RecordAndSubmit(const core::Array<render::ResolvedDraw>& draws)
    {
        // Resetting the pool requires that the GPU is done with its earlier commands, which the
        // wait in Submit ensures.
        pool->Reset();
        CommandEncoder* encoder = nullptr;
        pool->CreateEncoder(encoder);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colourView;
        // The blending is additive, so without the clear each frame would add to the one before.
        pass.colorAttachments[0].loadOp = LoadOp::Clear;
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = depthView;
        // Loading keeps the values cleared in the constructor; no later pass writes them.
        pass.depthStencilAttachment.depthLoadOp = LoadOp::Load;
        pass.depthStencilAttachment.depthReadOnly = true;
        RenderPassEncoder* p = encoder->BeginRenderPass(pass);
        p->SetViewport(0, 0, kWidth, kHeight, 0, 1);
        p->SetScissor(0, 0, kWidth, kHeight);
        for (const render::ResolvedDraw& draw : draws)
            render::EmitDraw(*p, draw);
        p->End();
        Submit(encoder);
    }

    // The same pass recorded by hand: colour cleared, depth read-only, as the backend begins it.
    void BeginRawPass(RawVulkanRecorder& recorder) const
    {
        // The braces zero the fields that are not named, so the clear colour is zero in every
        // channel.
        VkRenderingAttachmentInfo colourInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colourInfo.imageView = static_cast<VkTextureViewImpl*>(colourView)->handle();
        colourInfo.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colourInfo.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        colourInfo.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingAttachmentInfo depthInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        depthInfo.imageView = static_cast<VkTextureViewImpl*>(depthView)->handle();
        // Must match the layout the constructor's last depth transition left, because beginning
        // the pass changes no layouts by itself.
        depthInfo.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
        depthInfo.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depthInfo.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea.extent = {kWidth, kHeight};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &colourInfo;
        rendering.pDepthAttachment = &depthInfo;
        recorder.vk.CmdBeginRendering(recorder.cb, &rendering);
        recorder.SetViewportAndScissor(kWidth, kHeight);
    }
};

// Built on the first call and kept until the program ends, so the cases share one device and one
// set of compiled shaders. A setup that failed is not tried again: `ok` stays false for every
// case.
ParticleBench& TheBench()
{
    static ParticleBench bench;
    return bench;
}

// The billboards: 10 records of 10,000, spread through the view at 10 to 30 units, each about
// 3 pixels across, drifting with the frame.
struct Billboards
{
    std::vector<ParticleBillboardInstance> instances;
    std::vector<ParticleRenderData> records;
    std::vector<render::DrawItem> items;

    Billboards() : instances(kBillboards), records(kRecords)
    {
        // A fixed seed with a small linear congruential generator: the engine case and its floor
        // get identical billboards on every run. The product wraps in 32 bits, the mask keeps 31,
        // and the result lies in 0 to 1.
        uint32_t state = 12345;
        auto next = [&state] {
            state = (1103515245u * state + 12345u) & 0x7FFFFFFFu;
            return float(state) / float(0x7FFFFFFF);
        };
        // Half the view's height and width at distance 1: about 0.577 and 1.026. The product
        // starts as a float, so the division is not an integer one.
        const float tanY = std::tan(0.5235988f), tanX = tanY * kWidth / kHeight;
        for (ParticleBillboardInstance& b : instances)
        {
            // The distance is drawn first because x and y scale with it, which spreads the
            // billboards evenly over the screen at any depth.
            const float distance = 10.0f + 20.0f * next();
            b.position = {(next() * 2.0f - 1.0f) * tanX * distance, (next() * 2.0f - 1.0f) * tanY * distance, -distance};
            // The world size of one pixel at this distance. At 10 units it is 2 * 10 * 0.577 / 720
            // = 0.016, so the billboard is 0.048 across; at 30 units it is three times that, and
            // covers the same 3 pixels.
            const float pixel = 2.0f * distance * tanY / kHeight;
            b.size = {3.0f * pixel, 3.0f * pixel};
            b.softDistance = 0.5f;
            b.color = {1.0f, 0.6f, 0.3f, 0.5f};
            b.uvRect = {0.0f, 0.0f, 1.0f, 1.0f};
        }
        for (uint32_t r = 0; r < kRecords; ++r)
        {
            // Records point into `instances` and items into `records`. Neither vector may be
            // resized after this, and a copy of the struct would still point at the original's
            // storage.
            records[r].data = instances.data() + r * kPerRecord;
            records[r].count = kPerRecord;
            records[r].blendMode = ParticleBlendMode::Additive;
            items.push_back({0, &records[r]});
        }
    }
    // The ten records lie back to back, so the floor can copy them all in one go from here.
    const void* Bytes() const { return instances.data(); }
    // Positions accumulate from call to call, while the alpha depends on `frame` alone. Frame 7
    // subtracts 0.007 from x and sets alpha to 0.4 + 0.1 * 2 = 0.6.
    void Rewrite(uint32_t frame)
    {
        // Even frames add and odd ones subtract, so a pair such as 2 and 3 moves x by 0.002 -
        // 0.003 = -0.001, and 64 frames by -0.032.
        const float drift = 0.001f * float(frame % 64);
        const float glow = 0.4f + 0.1f * float(frame % 5);
        for (ParticleBillboardInstance& b : instances)
        {
            b.position.x += (frame % 2 == 0 ? drift : -drift);
            b.color.w = glow;
        }
    }
};

// One trail record: 300 horizontal ribbons of 100 segments, 3 pixels wide at distance 15.
struct Trails
{
    std::vector<TrailVertex> vertices;
    ParticleTrailRenderData record;
    // Points at the member above, so a Trails object must be neither copied nor moved.
    render::DrawItem item{0, &record};

    Trails() : vertices(kTrailVertices)
    {
        record.blendMode = ParticleBlendMode::Additive;
        record.data = vertices.data();
        record.count = kTrailVertices;
        // Fills the vertices at once, so that the record never refers to blank ones.
        Rewrite(0);
    }
    const void* Bytes() const { return vertices.data(); }
    // Computes every vertex afresh from `frame`, with nothing carried over. Raising `frame` by one
    // gives each segment the wave its right neighbour had, so the wave travels left.
    void Rewrite(uint32_t frame)
    {
        const float tanY = std::tan(0.5235988f), tanX = tanY * kWidth / kHeight;
        const float distance = 15.0f;
        // Half of 3 pixels in world units: 1.5 * 2 * 15 * 0.577 / 720 = 0.036.
        const float half = 1.5f * 2.0f * distance * tanY / kHeight;
        TrailVertex* out = vertices.data();
        for (uint32_t r = 0; r < kRibbons; ++r)
        {
            // Ribbon centres are 720 / 300 = 2.4 pixels apart and the ribbons 3 pixels wide, so
            // neighbours overlap slightly.
            const float y = ((float(r) + 0.5f) / kRibbons * 2.0f - 1.0f) * tanY * distance;
            for (uint32_t s = 0; s < kSegments; ++s)
            {
                // The right edge of segment s uses the same formulas as the left edge of segment s
                // + 1, for x and for the wave, so the ribbon has no gaps.
                const float x0 = (float(s) / kSegments * 2.0f - 1.0f) * tanX * distance;
                const float x1 = (float(s + 1) / kSegments * 2.0f - 1.0f) * tanX * distance;
                const float wave0 = 0.2f * std::sin(0.3f * float(s + frame));
                const float wave1 = 0.2f * std::sin(0.3f * float(s + 1 + frame));
                // One alpha for the whole segment: it rises in steps from 0 at the left to 0.99 in
                // segment 99.
                const float alpha = float(s) / kSegments;
                // a and b are the upper and lower left corners, c and d the right ones. The
                // triangles a b d and a d c share the diagonal a-d.
                const TrailVertex a{{x0, y + wave0 + half, -distance}, {0.5f, 0.0f}, {0.3f, 0.7f, 1.0f, alpha}};
                const TrailVertex b{{x0, y + wave0 - half, -distance}, {0.5f, 1.0f}, {0.3f, 0.7f, 1.0f, alpha}};
                const TrailVertex c{{x1, y + wave1 + half, -distance}, {0.5f, 0.0f}, {0.3f, 0.7f, 1.0f, alpha}};
                const TrailVertex d{{x1, y + wave1 - half, -distance}, {0.5f, 1.0f}, {0.3f, 0.7f, 1.0f, alpha}};
                *out++ = a;
                *out++ = b;
                *out++ = d;
                *out++ = a;
                *out++ = d;
                *out++ = c;
            }
        }
    }
};

// Prepare, resolve `items` as one run, finish.
void ResolveFrame(ParticleBench& b, core::Span<const render::DrawItem> items, uint32_t hint,
                  core::Array<render::ResolvedDraw>& draws)
{
    // Emptied each frame, so the list holds this frame's draws only and its size is the draws per
    // frame.
    draws.Clear();
    // Both engine cases pass their number of items as `hint`: 10 records or 1.
    b.renderer->PrepareFrame(hint, 0);
    b.renderer->Resolve(b.context, items, draws);
    b.renderer->FinishFrame();
}

// The timed engine path. `items` must refer to data inside `work`, since Rewrite changes that data
// in place and the same span is resolved again every frame. The frame number runs on from the
// warm-up into the timed loop.
template <typename Workload>
void EngineCase(benchmark::State& state, Workload& work, core::Span<const render::DrawItem> items, uint32_t hint)
{
    ParticleBench& b = TheBench();
    if (!b.ok)
        return state.SkipWithError("no Vulkan device");
    core::Array<render::ResolvedDraw> draws;
    uint32_t frame = 0;
    for (int i = 0; i < kWarmFrames; ++i)
    {
        work.Rewrite(frame++);
        ResolveFrame(b, items, hint, draws);
        b.RecordAndSubmit(draws);
    }
    // The renderer's count is a running total shared by all cases, so only the difference from
    // here belongs to the measured frames.
    const uint64_t before = b.renderer->FrameObjectsMade();
    for (auto _ : state)
    {
        work.Rewrite(frame++);
        ResolveFrame(b, items, hint, draws);
        b.RecordAndSubmit(draws);
    }
    // Taken from the last frame's list, not averaged over the run.
    state.counters["draws"] = double(draws.Size());
    state.counters["objects_made"] = double(b.renderer->FrameObjectsMade() - before);
}

void EngineBillboards100k(benchmark::State& state)
{
    Billboards work;
    EngineCase(state, work, core::Span<const render::DrawItem>(work.items.data(), work.items.size()), kRecords);
}

void EngineTrails180k(benchmark::State& state)
{
    Trails work;
    EngineCase(state, work, core::Span<const render::DrawItem>(&work.item, 1), 1);
}

// The floor: the renderer's pipeline and bind groups (made before timing), a mapped buffer written
// with the same bytes, one draw recorded by hand.
template <typename Workload>
void RawCase(benchmark::State& state, Workload& work, bool trail)
{
    ParticleBench& b = TheBench();
    if (!b.ok)
        return state.SkipWithError("no Vulkan device");
    // Pipelines are made for the depth format of the last resolved pass.
    {
        // This case can run first or alone under a benchmark filter, so it resolves one default
        // record itself to give the renderer that depth format. The draws are dropped and nothing
        // is submitted.
        core::Array<render::ResolvedDraw> none;
        const ParticleRenderData empty;
        const render::DrawItem item{0, &empty};
        ResolveFrame(b, core::Span<const render::DrawItem>(&item, 1), 1, none);
    }
    // The pipeline and the two groups below belong to the renderer. Only the buffers and the view
    // group made here are destroyed at the end.
    auto* pipeline = static_cast<VkRenderPipelineImpl*>(
        trail ? b.renderer->EnsureTrailPipeline(TextureFormat::RGBA16Float, ParticleBlendMode::Additive)
              : b.renderer->EnsurePipeline(TextureFormat::RGBA16Float, ParticleBlendMode::Additive));
    auto* textureGroup = static_cast<VkBindGroupImpl*>(b.renderer->EnsureTextureBindGroup(b.renderer->SoftDotView()));
    auto* depthGroup = static_cast<VkBindGroupImpl*>(b.renderer->AcquireDepthBindGroup(b.depthView));

    const uint64_t bytes = trail ? uint64_t(kTrailVertices) * sizeof(TrailVertex)
                                 : uint64_t(kBillboards) * sizeof(ParticleBillboardInstance);
    BufferDesc dataDesc;
    dataDesc.size = bytes;
    dataDesc.usage = BufferUsage::Vertex | BufferUsage::CopyDst;
    dataDesc.memory = MemoryLocation::CpuToGpu;
    // The results of the create calls are not read; a pointer that is still null is what marks a
    // failure further down.
    Buffer* data = nullptr;
    b.device->CreateBuffer(dataDesc, data);
    BufferDesc viewDesc;
    viewDesc.size = 256;
    viewDesc.usage = BufferUsage::Uniform | BufferUsage::CopyDst;
    viewDesc.memory = MemoryLocation::CpuToGpu;
    Buffer* viewBuffer = nullptr;
    b.device->CreateBuffer(viewDesc, viewBuffer);
    BindGroup* viewGroup = nullptr;
    if (viewBuffer)
    {
        // Filled once before timing, because the camera never moves.
        engine::particles::ParticleViewBlock block;
        std::memcpy(block.viewProj, b.context.viewProj.Data(), 64);
        std::memcpy(block.cameraView, b.context.cameraView.Data(), 64);
        // The projection's terms for clip-space z and w.
        block.proj22 = b.camera.projection.m[2][2];
        block.proj32 = b.camera.projection.m[3][2];
        block.proj23 = b.camera.projection.m[2][3];
        std::memcpy(viewBuffer->Map(), &block, sizeof(block));
        viewBuffer->FlushRange(0, sizeof(block));
        // Binds the whole 256-byte buffer; the block fills only its start.
        const BindGroupEntry entry = BindGroupEntry::BufferEntry(viewBuffer, 0, 256);
        BindGroupDesc groupDesc;
        groupDesc.layout = b.renderer->ViewLayout();
        groupDesc.entries = {&entry, 1};
        b.device->CreateBindGroup(groupDesc, viewGroup);
    }
    auto* mapped = data ? static_cast<uint8_t*>(data->Map()) : nullptr;
    // A failure does not return from here, because the buffers that were made still have to be
    // destroyed below. Clearing `mapped` is what stops the loop.
    if (!mapped || !viewGroup || !pipeline || !textureGroup || !depthGroup)
    {
        state.SkipWithError("the floor's objects could not be made");
        mapped = nullptr;
    }

    auto* queue = static_cast<VkQueueImpl*>(b.queue);
    RawVulkanRecorder recorder(*b.device, *queue);
    const VkCommandFunctions& vk = recorder.vk;
    const VkCommandBuffer cb = recorder.cb;
    // In set order: view, texture, scene depth. The null checks matter because this line is also
    // reached after a failure.
    const VkDescriptorSet sets[3] = {viewGroup ? static_cast<VkBindGroupImpl*>(viewGroup)->handle() : VK_NULL_HANDLE,
                                     textureGroup ? textureGroup->handle() : VK_NULL_HANDLE,
                                     depthGroup ? depthGroup->handle() : VK_NULL_HANDLE};
    const VkBuffer dataBuffer = data ? static_cast<VkBufferImpl*>(data)->handle() : VK_NULL_HANDLE;
    const VkBuffer indexBuffer =
        static_cast<VkBufferImpl*>(trail ? b.renderer->TrailIndices() : b.renderer->QuadIndices())->handle();
    uint32_t frame = 0;
    // One timed frame does what the engine case does: rewrite, upload, record, submit, wait.
    // Waiting each time is what lets a single buffer serve all frames, as the GPU has finished
    // reading it before the next copy.
    for (auto _ : state)
    {
        if (!mapped)
            break;
        work.Rewrite(frame++);
        std::memcpy(mapped, work.Bytes(), bytes);
        // Mapped memory need not be coherent, so the written range is flushed before the GPU reads
        // it.
        data->FlushRange(0, bytes);
        recorder.Begin();
        b.BeginRawPass(recorder);
        vk.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->handle());
        // Vulkan wants one offset for each dynamic descriptor in the bound sets; here that is the
        // view block, at the start of its buffer.
        const uint32_t dynamicOffset = 0;
        // The trail pipeline takes no scene depth, so only the first two sets are bound for it.
        vk.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->vkLayout(), 0, trail ? 2 : 3, sets, 1,
                                 &dynamicOffset);
        const VkDeviceSize offset = 0;
        vk.CmdBindVertexBuffers(cb, 0, 1, &dataBuffer, &offset);
        if (trail)
        {
            // 180,000 vertices are more than a 16-bit index can reach, so the trail indices are
            // 32-bit; a quad's six fit in 16.
            vk.CmdBindIndexBuffer(cb, indexBuffer, 0, VK_INDEX_TYPE_UINT32);
            vk.CmdDrawIndexed(cb, kTrailVertices, 1, 0, 0, 0);
        }
        else
        {
            vk.CmdBindIndexBuffer(cb, indexBuffer, 0, VK_INDEX_TYPE_UINT16);
            // Six indices for each of 100,000 instances. All ten records go in one draw because
            // their instances are contiguous in the buffer.
            vk.CmdDrawIndexed(cb, 6, kBillboards, 0, 0, 0);
        }
        vk.CmdEndRendering(cb);
        recorder.SubmitAndWait();
    }
    // Nothing may be destroyed while the GPU could still be using it. The view group then goes
    // before the buffer it refers to.
    b.device->WaitIdle();
    if (data)
    {
        data->Unmap();
        b.device->DestroyBuffer(data);
    }
    if (viewGroup)
        b.device->DestroyBindGroup(viewGroup);
    if (viewBuffer)
        b.device->DestroyBuffer(viewBuffer);
}

void RawBillboards100k(benchmark::State& state)
{
    Billboards work;
    RawCase(state, work, false);
}

void RawTrails180k(benchmark::State& state)
{
    Trails work;
    RawCase(state, work, true);
}

// Real time is measured because a frame includes the wait on its fence, and the calling thread's
// CPU time would leave most of that wait out.
BENCHMARK(EngineBillboards100k)->Name("ParticleRenderer/Billboards100k")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawBillboards100k)->Name("RawVulkan/Billboards100k")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EngineTrails180k)->Name("ParticleRenderer/Trails180k")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawTrails180k)->Name("RawVulkan/Trails180k")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace particle_render_bench
