// 10,000 sprites of 16 x 16 pixels sharing one texture, moved every frame, drawn into an 800 x 600
// window's swap chain (Xvfb and lavapipe in CI) and presented every frame, 300 frames per case.
// Positions come from a 31-bit LCG seeded with 12345: sprite i sits at ((bx + f) mod 784,
// (by + f) mod 584) in frame f, tinted ((i mod 7)/6, (i mod 11)/10, (i mod 13)/12).
//
// Engine/Sprites10kFullRoad: the sprites as sprite components of a scene drawn by the render
// subsystem through its whole frame road (extraction, sort, sprite renderer, HDR target, tonemap)
// into the swap chain image, under an orthographic camera. Engine/Sprites10kFullRoad2D: the same
// scene with a 2D game's post settings (clamped at exposure 1, no bloom), which the frame road
// draws without the HDR chain, straight into the 8-bit swap chain image.
// SPRITES_GPU_PROFILE=1 prints the render graph's per-pass GPU and CPU times after each of the two.
// Engine/Sprites10k: the sprites as sprite components of a scene, moved and tinted in C++, their
// entities' transforms updated and the components extracted into sprite records, then as below.
// SpriteRenderer/Sprites10k: the sprite records rewritten in C++, their sort keys and the sorted
// draw list, the renderer's frame (instance ring, runs, resolved draws) recorded through the RHI
// with a colour and a depth attachment, submitted and presented. RawVulkan/Sprites10k, the floor:
// the same 10,000 instance records written straight into a mapped buffer and drawn with one
// instanced draw recorded through the device-level entry points, with the same pipeline, bind
// groups, attachments, submission and presentation. The NoDepth pair draws the same frame into a
// pass without a depth attachment, as a 2D game would: lavapipe bins screen-aligned quads as
// rectangles only then. Both sides wait for their frame's fence before the next, so a case's time
// per iteration is the frame time.
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSettings.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/CommandFunctions.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "RawVulkanRecorder.h"
#include "BenchWindow.h"
#include "VulkanBenchDevice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace foundation;
using namespace foundation::rhi;
using namespace foundation::rhi::vulkan;

constexpr uint32_t kSprites = 10000;
constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
constexpr uint32_t kSide = 16;
constexpr int kFrames = 300;

// The window, device, swap chain, depth buffer, shader system, sprite renderer and texture shared
// by both cases, with the workload's base positions.
struct SpriteScene
{
    core::UniquePtr<shell::IShell> appShell;
    Backend* backend = nullptr;
    VkDeviceImpl* device = nullptr;
    Queue* queue = nullptr;
    Surface* surface = nullptr;
    SwapChain* swapChain = nullptr;
    Texture* depth = nullptr;
    TextureView* depthView = nullptr;
    Texture* texture = nullptr;
    TextureView* textureView = nullptr;
    CommandPool* pool = nullptr;
    Fence* fence = nullptr;
    uint64_t fenceValue = 0;
    std::unique_ptr<vfs::NativeFileSystem> files;
    std::unique_ptr<shaders::ShaderSystemHost> host;
    std::unique_ptr<render::SpriteRenderer> renderer;
    std::vector<uint32_t> baseX, baseY;
    core::Float4x4 viewProj;
    bool ok = false;

    SpriteScene()
    {
        if (!OpenBenchWindow(u8"sprites", kWidth, kHeight, {appShell, backend, device, queue, surface, swapChain}))
            return;
        device->CreateTexture(TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kWidth, kHeight), depth);
        TextureViewDesc depthViewDesc;
        depthViewDesc.aspect = TextureAspect::DepthOnly;
        if (!depth || device->CreateTextureView(depth, depthViewDesc, depthView) != 0)
            return;
        if (!MakeTexture() || device->CreateCommandPool(QueueType::Graphics, pool) != 0 ||
            device->CreateFence(0, fence) != 0)
            return;

        files = std::make_unique<vfs::NativeFileSystem>(core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator());
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        if (!host->Initialize(*device, *files, shaders::ShaderPackPolicy::CompileOnly))
            return;
        renderer = std::make_unique<render::SpriteRenderer>(*device, *host->System(), 1);
        if (renderer->Initialize() != 0 || !renderer->EnsurePipeline(swapChain->Format(), false))
            return;

        uint32_t state = 12345;
        auto next = [&state] {
            state = (1103515245u * state + 12345u) & 0x7FFFFFFFu;
            return state;
        };
        for (uint32_t i = 0; i < kSprites; ++i)
        {
            baseX.push_back(next() % 784);
            baseY.push_back(next() % 584);
        }
        // Pixels to clip space (row vectors), at depth 0.5 in front of the cleared far plane.
        viewProj = core::Float4x4::Identity();
        viewProj.m[0][0] = 2.0f / kWidth;
        viewProj.m[1][1] = 2.0f / kHeight;
        viewProj.m[2][2] = 0.0f;
        viewProj.m[3][0] = -1.0f;
        viewProj.m[3][1] = -1.0f;
        viewProj.m[3][2] = 0.5f;
        ok = true;
    }

    ~SpriteScene()
    {
        if (device)
        {
            device->WaitIdle();
            renderer.reset();
            host.reset();
            if (fence)
                device->DestroyFence(fence);
            if (pool)
                device->DestroyCommandPool(pool);
            if (textureView)
                device->DestroyTextureView(textureView);
            if (texture)
                device->DestroyTexture(texture);
            if (depthView)
                device->DestroyTextureView(depthView);
            if (depth)
                device->DestroyTexture(depth);
            if (swapChain)
                device->DestroySwapChain(swapChain);
            if (surface)
                device->DestroySurface(surface);
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
    }

    // A soft white disc.
    bool MakeTexture()
    {
        TextureDesc desc;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = desc.height = kSide;
        desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
        if (device->CreateTexture(desc, texture) != 0 || device->CreateTextureView(texture, {}, textureView) != 0)
            return false;
        std::vector<uint8_t> texels(kSide * kSide * 4, 255);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
            {
                const float dx = x + 0.5f - kSide / 2.0f;
                const float dy = y + 0.5f - kSide / 2.0f;
                const float edge = 1.0f - (dx * dx + dy * dy) / (kSide * kSide / 4.0f);
                texels[(y * kSide + x) * 4 + 3] = static_cast<uint8_t>(std::clamp(edge, 0.0f, 1.0f) * 255.0f);
            }
        TransferBatch* batch = nullptr;
        if (queue->CreateTransferBatch(batch) != 0)
            return false;
        TextureDataLayout layout;
        layout.bytesPerRow = kSide * 4;
        layout.rowsPerImage = kSide;
        batch->WriteTexture(texture, core::Span<const uint8_t>(texels.data(), texels.size()), layout,
                            {kSide, kSide, 1}, 0, 0);
        const bool uploaded = batch->Submit() == 0;
        queue->DestroyTransferBatch(batch);
        return uploaded;
    }

    // Ends the frame recorded into `encoder` over the swap chain's `image`: submits it, presents
    // the image and waits for the frame's fence.
    void PresentFrame(CommandEncoder* encoder, Texture* image)
    {
        encoder->TransitionTexture(image, ResourceState::RenderTarget, ResourceState::Present);
        CommandBuffer* commands = encoder->Finish();
        queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++fenceValue);
        swapChain->Present(queue);
        fence->Wait(fenceValue, kNoTimeout);
        pool->DestroyEncoder(encoder);
    }

    // Sprite i's centre in frame f, in pixels.
    core::Float3 Position(uint32_t i, uint32_t frame) const
    {
        return {float((baseX[i] + frame) % 784) + kSide / 2.0f, float((baseY[i] + frame) % 584) + kSide / 2.0f, 0.0f};
    }
    static core::Float4 Tint(uint32_t i)
    {
        return {(i % 7) / 6.0f, (i % 11) / 10.0f, (i % 13) / 12.0f, 1.0f};
    }
};

// CPU time of the calling thread, in milliseconds.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

SpriteScene& TheSpriteScene()
{
    static SpriteScene scene;
    return scene;
}

// The 10,000 sprites as sprite components of a scene, drawn with the bench's texture.
struct SpriteComponents
{
    explicit SpriteComponents(TextureView* texture)
    {
        engine::render::AddRenderSceneManagers(scene);
        auto* manager = scene.GetSystem<engine::render::SpriteComponentManager>();
        for (uint32_t i = 0; i < kSprites; ++i)
        {
            entities.push_back(scene.CreateEntity());
            engine::render::SpriteComponent* sprite = manager->Add(entities.back());
            sprite->overrideView = texture;
            sprite->size = {float(kSide), float(kSide)};
            sprite->orientation = engine::render::SpriteOrientation::WorldAligned;
        }
        // Taken once all are added: adding moves the dense storage.
        components = manager->Components();
    }
    scene::Scene scene{core::DefaultAllocator(), u8"sprites"};
    render::ExtractedScene extracted{core::DefaultAllocator()};
    std::vector<scene::EntityHandle> entities;
    core::Span<engine::render::SpriteComponent> components; // parallel to `entities`
};

// `throughScene`: the sprites are components of a scene, moved and tinted there and extracted into
// records each frame; otherwise the records themselves are rewritten. Without `withDepth` the pass
// has no depth attachment (a 2D frame), which lets the software rasteriser bin screen-aligned
// quads as rectangles.
void DrawSprites10k(benchmark::State& state, bool throughScene, bool withDepth)
{
    SpriteScene& s = TheSpriteScene();
    if (!s.ok)
        return state.SkipWithError("no X display or Vulkan device");
    std::unique_ptr<SpriteComponents> world = throughScene ? std::make_unique<SpriteComponents>(s.textureView) : nullptr;
    render::RendererRegistry registry;
    registry.Register(s.renderer.get());
    std::vector<render::SpriteRenderData> sprites(kSprites);
    for (uint32_t i = 0; i < kSprites; ++i)
    {
        sprites[i].rendererId = s.renderer->RendererId();
        sprites[i].texture = s.textureView;
        sprites[i].size = {float(kSide), float(kSide)};
        sprites[i].orientation = static_cast<uint32_t>(render::SpriteOrientation::WorldAligned);
    }
    std::vector<render::DrawItem> items(kSprites);
    render::RenderRecordContext context;
    context.viewProj = s.viewProj;
    context.colorFormat = s.swapChain->Format();
    context.depthFormat = withDepth ? TextureFormat::Depth32Float : TextureFormat::Undefined;
    core::Array<render::ResolvedDraw> draws;
    const float scale = render::DepthScale(100.0f);
    uint32_t frame = 0;
    for (auto _ : state)
    {
        if (world)
        {
            for (uint32_t i = 0; i < kSprites; ++i)
            {
                world->scene.SetLocalPosition(world->entities[i], s.Position(i, frame));
                const core::Float4 tint = SpriteScene::Tint(i);
                world->components[i].tint = core::Color(tint.x, tint.y, tint.z, tint.w);
            }
            world->scene.UpdateTransforms();
            world->extracted.Reset();
            engine::render::ExtractSpritesInto(world->scene, world->extracted, uint16_t(s.renderer->RendererId()));
            const core::Span<render::RenderData* const> records = world->extracted.Items();
            items.resize(records.Size());
            for (uint64_t i = 0; i < records.Size(); ++i)
            {
                const uint32_t depth = render::DepthCode(context.cameraView, records[i]->boundsCenter, scale,
                                                         render::SortMode::BackToFront);
                items[i] = {render::SortKey(*records[i], render::SortMode::BackToFront, depth), records[i]};
            }
        }
        else
            for (uint32_t i = 0; i < kSprites; ++i)
            {
                sprites[i].boundsCenter = s.Position(i, frame);
                sprites[i].tint = SpriteScene::Tint(i);
                const uint32_t depth = render::DepthCode(context.cameraView, sprites[i].boundsCenter, scale,
                                                         render::SortMode::BackToFront);
                items[i] = {render::SortKey(sprites[i], render::SortMode::BackToFront, depth), &sprites[i]};
            }
        std::stable_sort(items.begin(), items.end(),
                         [](const render::DrawItem& a, const render::DrawItem& b) { return a.key < b.key; });
        if (s.swapChain->AcquireNextImage() != 0)
            return state.SkipWithError("no swap chain image");
        s.renderer->PrepareFrame(kSprites, 0);
        draws.Clear();
        render::ResolveRuns(registry, context, core::Span<const render::DrawItem>(items.data(), items.size()),
                            render::ResolveKind::Draw, true, [](const render::RenderData&) { return true; }, draws);
        s.renderer->FinishFrame();

        s.pool->Reset();
        CommandEncoder* encoder = nullptr;
        s.pool->CreateEncoder(encoder);
        Texture* image = s.swapChain->CurrentTexture();
        encoder->TransitionTexture(image, ResourceState::Undefined, ResourceState::RenderTarget);
        if (withDepth)
            encoder->TransitionTexture(s.depth, ResourceState::Undefined, ResourceState::DepthWrite);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = s.swapChain->CurrentTextureView();
        pass.colorAttachments[0].clearColor = {0.1f, 0.1f, 0.15f, 1.0f};
        pass.hasDepthStencil = withDepth;
        pass.depthStencilAttachment.view = s.depthView;
        pass.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
        pass.depthStencilAttachment.clearDepth = 0.0f;
        RenderPassEncoder* p = encoder->BeginRenderPass(pass);
        p->SetViewport(0, 0, kWidth, kHeight, 0, 1);
        p->SetScissor(0, 0, kWidth, kHeight);
        for (const render::ResolvedDraw& draw : draws)
            render::EmitDraw(*p, draw);
        p->End();
        s.PresentFrame(encoder, image);
        ++frame;
    }
    state.counters["draws"] = double(draws.Size());
}

void RawVulkanSprites10k(benchmark::State& state, bool withDepth)
{
    SpriteScene& s = TheSpriteScene();
    if (!s.ok)
        return state.SkipWithError("no X display or Vulkan device");
    auto* queue = static_cast<VkQueueImpl*>(s.queue);
    RawVulkanRecorder recorder(*s.device, *queue);
    const VkDevice vkDevice = recorder.device;
    const VkCommandFunctions& vk = recorder.vk;
    const VkCommandBuffer cb = recorder.cb;
    const VkFence fence = recorder.fence;

    // The instance buffer, the view block and its group, made once.
    BufferDesc instanceDesc;
    instanceDesc.size = uint64_t(kSprites) * sizeof(render::SpriteInstance);
    instanceDesc.usage = BufferUsage::Vertex;
    instanceDesc.memory = MemoryLocation::CpuToGpu;
    Buffer* instances = nullptr;
    s.device->CreateBuffer(instanceDesc, instances);
    BufferDesc viewDesc;
    viewDesc.size = 256;
    viewDesc.usage = BufferUsage::Uniform;
    viewDesc.memory = MemoryLocation::CpuToGpu;
    Buffer* view = nullptr;
    s.device->CreateBuffer(viewDesc, view);
    BindGroup* viewGroup = nullptr;
    if (view)
    {
        std::memcpy(view->Map(), s.viewProj.Data(), 64);
        const core::Float4x4 identity = core::Float4x4::Identity();
        std::memcpy(static_cast<uint8_t*>(view->Map()) + 64, identity.Data(), 64);
        const BindGroupEntry entry = BindGroupEntry::BufferEntry(view, 0, 256);
        BindGroupDesc groupDesc;
        groupDesc.layout = s.renderer->ViewLayout();
        groupDesc.entries = {&entry, 1};
        s.device->CreateBindGroup(groupDesc, viewGroup);
    }
    // The renderer makes its pipelines for the depth format of the last record context.
    render::RenderRecordContext formats;
    formats.depthFormat = withDepth ? TextureFormat::Depth32Float : TextureFormat::Undefined;
    core::Array<render::ResolvedDraw> none;
    s.renderer->PrepareFrame(1, 0);
    s.renderer->Resolve(formats, {}, none);
    s.renderer->FinishFrame();
    auto* pipeline = static_cast<VkRenderPipelineImpl*>(s.renderer->EnsurePipeline(s.swapChain->Format(), false));
    auto* textureGroup = static_cast<VkBindGroupImpl*>(s.renderer->EnsureTextureBindGroup(s.textureView));
    auto* mapped = instances ? static_cast<render::SpriteInstance*>(instances->Map()) : nullptr;
    if (!mapped || !viewGroup || !pipeline || !textureGroup)
        state.SkipWithError("the floor's objects could not be made");
    const VkDescriptorSet sets[] = {static_cast<VkBindGroupImpl*>(viewGroup)->handle(), textureGroup->handle()};
    const VkBuffer instanceBuffer = static_cast<VkBufferImpl*>(instances)->handle();
    const VkBuffer indexBuffer = static_cast<VkBufferImpl*>(s.renderer->IndexBuffer())->handle();
    const VkImageView depthView = static_cast<VkTextureViewImpl*>(s.depthView)->handle();
    const VkImage depthImage = static_cast<VkTextureImpl*>(s.depth)->handle();

    uint32_t frame = 0;
    for (auto _ : state)
    {
        if (!mapped)
            break;
        for (uint32_t i = 0; i < kSprites; ++i)
        {
            render::SpriteInstance& record = mapped[i];
            const core::Float3 position = s.Position(i, frame);
            const core::Float4 tint = SpriteScene::Tint(i);
            record = {};
            record.position[0] = position.x;
            record.position[1] = position.y;
            record.position[2] = position.z;
            record.size[0] = record.size[1] = float(kSide);
            record.orientation = 2.0f;
            std::memcpy(record.tint, &tint.x, 16);
            record.uvRect[2] = record.uvRect[3] = 1.0f;
        }
        if (s.swapChain->AcquireNextImage() != 0)
            return state.SkipWithError("no swap chain image");
        const VkImage image = static_cast<VkTextureImpl*>(s.swapChain->CurrentTexture())->handle();
        const VkImageView imageView = static_cast<VkTextureViewImpl*>(s.swapChain->CurrentTextureView())->handle();

        recorder.Begin();
        const RawDepthTarget depth =
            withDepth ? RawDepthTarget{depthImage, depthView, false, true} : RawDepthTarget{};
        recorder.BeginColourDepthRendering(image, imageView, depth, kWidth, kHeight, {{0.1f, 0.1f, 0.15f, 1.0f}});
        vk.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->handle());
        const uint32_t dynamicOffset = 0;
        vk.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->vkLayout(), 0, 2, sets, 1,
                                 &dynamicOffset);
        const VkDeviceSize offset = 0;
        vk.CmdBindVertexBuffers(cb, 0, 1, &instanceBuffer, &offset);
        vk.CmdBindIndexBuffer(cb, indexBuffer, 0, VK_INDEX_TYPE_UINT16);
        vk.CmdDrawIndexed(cb, 6, kSprites, 0, 0, 0);
        vk.CmdEndRendering(cb);
        recorder.TransitionForPresent(image);
        vk.EndCommandBuffer(cb);

        // Wait on the acquired image and signal its presentation, as the backend's submission does.
        VkSemaphore acquire = VK_NULL_HANDLE;
        VkSemaphore present = VK_NULL_HANDLE;
        const bool sync = s.device->consumePendingSwapChainSync(acquire, present);
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.waitSemaphoreCount = sync ? 1 : 0;
        submit.pWaitSemaphores = &acquire;
        submit.pWaitDstStageMask = &waitStage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        submit.signalSemaphoreCount = sync ? 1 : 0;
        submit.pSignalSemaphores = &present;
        vkQueueSubmit(queue->handle(), 1, &submit, fence);
        s.swapChain->Present(s.queue);
        vkWaitForFences(vkDevice, 1, &fence, VK_TRUE, ~uint64_t(0));
        vkResetFences(vkDevice, 1, &fence);
        ++frame;
    }
    s.device->WaitIdle();
    if (viewGroup)
        s.device->DestroyBindGroup(viewGroup);
    if (view)
        s.device->DestroyBuffer(view);
    if (instances)
        s.device->DestroyBuffer(instances);
}

// The sprites as components of a scene drawn by the render subsystem through its whole frame road
// (extraction, sort, sprite renderer, HDR target, tonemap) into the swap chain image, presented.
// The camera is orthographic over the window's 800 x 600 pixels.
void EngineSprites10kFullRoad(benchmark::State& state, bool twoD)
{
    SpriteScene& s = TheSpriteScene();
    if (!s.ok)
        return state.SkipWithError("no X display or Vulkan device");
    engine::render::RenderSubsystem subsystem(core::DefaultAllocator(), *s.device, 1, *s.files);
    subsystem.Init();
    if (!subsystem.IsReady())
        return state.SkipWithError("the render subsystem did not start");
    SpriteComponents world(s.textureView);
    if (twoD)
    {
        // A 2D game's post settings: the sprites' colours are what is displayed.
        engine::render::PostProcessSettings& post = world.scene.GetSystem<engine::render::PostProcessSystem>()->Post();
        post.tonemapOperator = engine::render::TonemapOperator::Clamp;
        post.bloomEnabled = false;
    }
    render::CameraOverride camera;
    const core::Float3 eye{kWidth / 2.0f, kHeight / 2.0f, 10.0f};
    camera.camera.view = core::Float4x4::LookAtRH(eye, {eye.x, eye.y, 0.0f}, {0.0f, 1.0f, 0.0f});
    camera.camera.projection = core::Float4x4::OrthographicRH(float(kWidth), float(kHeight), 0.1f, 100.0f);
    camera.camera.position = eye;
    camera.camera.far = 100.0f;
    camera.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
    render::TargetState target; // a swap-chain image, in RenderTarget before and after the road
    uint32_t frame = 0;
    // The engine's share of the main thread (the frame road, submission and presentation; not the
    // game's moving of its sprites) and its allocations (operator new and the default allocator, on any thread),
    // over the frames after the first 30, which make the pipelines, rings, pools and the views of
    // every swap-chain image that the later ones reuse (on lavapipe the last of them in frame 20).
    constexpr uint32_t kWarmFrames = 30;
    double engineMs = 0.0;
    uint64_t engineAllocations = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kSprites; ++i)
        {
            world.scene.SetLocalPosition(world.entities[i], s.Position(i, frame));
            const core::Float4 tint = SpriteScene::Tint(i);
            world.components[i].tint = core::Color(tint.x, tint.y, tint.z, tint.w);
        }
        world.scene.UpdateTransforms();
        const double cpuStart = ThreadCpuMs();
        const uint64_t allocationsStart = bench::g_news.load(std::memory_order_relaxed);
        if (s.swapChain->AcquireNextImage() != 0)
            return state.SkipWithError("no swap chain image");
        s.pool->Reset();
        CommandEncoder* encoder = nullptr;
        s.pool->CreateEncoder(encoder);
        Texture* image = s.swapChain->CurrentTexture();
        encoder->TransitionTexture(image, ResourceState::Undefined, ResourceState::RenderTarget);
        subsystem.BeginRendering(*encoder, 0);
        subsystem.RenderScene(world.scene, s.swapChain->CurrentTextureView(), s.swapChain->Format(), kWidth, kHeight,
                              {}, &camera, target, nullptr, nullptr, nullptr, {});
        subsystem.EndRendering();
        s.PresentFrame(encoder, image);
        if (frame >= kWarmFrames)
        {
            engineMs += ThreadCpuMs() - cpuStart;
            engineAllocations += bench::g_news.load(std::memory_order_relaxed) - allocationsStart;
        }
        ++frame;
    }
    const double steadyFrames = frame > kWarmFrames ? double(frame - kWarmFrames) : 1.0;
    state.counters["engine_cpu_ms"] = engineMs / steadyFrames;
    state.counters["allocs_per_frame"] = double(engineAllocations) / steadyFrames;
    uint32_t culled = 0, total = 0;
    subsystem.ViewCullStats(culled, total);
    state.counters["drawn"] = double(total - culled);
    if (std::getenv("SPRITES_GPU_PROFILE"))
    {
        core::String report;
        subsystem.BuildGpuProfileReport(report);
        std::fwrite(report.Data(), 1, report.Size(), stderr);
    }
    s.device->WaitIdle();
    subsystem.Shutdown();
}

void EngineSprites10k(benchmark::State& state) { DrawSprites10k(state, true, true); }
void EngineSprites10kFullRoad3D(benchmark::State& state) { EngineSprites10kFullRoad(state, false); }
void EngineSprites10kFullRoad2D(benchmark::State& state) { EngineSprites10kFullRoad(state, true); }
void SpriteRendererSprites10k(benchmark::State& state) { DrawSprites10k(state, false, true); }
void SpriteRendererSprites10kNoDepth(benchmark::State& state) { DrawSprites10k(state, false, false); }
void RawVulkanSprites10kDepth(benchmark::State& state) { RawVulkanSprites10k(state, true); }
void RawVulkanSprites10kNoDepth(benchmark::State& state) { RawVulkanSprites10k(state, false); }

BENCHMARK(SpriteRendererSprites10k)->Name("SpriteRenderer/Sprites10k")->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanSprites10kDepth)->Name("RawVulkan/Sprites10k")->Iterations(kFrames)->Unit(benchmark::kMillisecond);
// The same frame into a pass without a depth attachment, both sides.
BENCHMARK(SpriteRendererSprites10kNoDepth)
    ->Name("SpriteRenderer/Sprites10kNoDepth")
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanSprites10kNoDepth)->Name("RawVulkan/Sprites10kNoDepth")->Iterations(kFrames)->Unit(benchmark::kMillisecond);
// Last, so that it does not pay for the device's first frames.
BENCHMARK(EngineSprites10k)->Name("Engine/Sprites10k")->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineSprites10kFullRoad3D)
    ->Name("Engine/Sprites10kFullRoad")
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EngineSprites10kFullRoad2D)
    ->Name("Engine/Sprites10kFullRoad2D")
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
