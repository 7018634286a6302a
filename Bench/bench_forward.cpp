// The mesh renderer's forward draws through the whole frame renderer against raw Vulkan doing the
// same draws, on the same device (lavapipe in CI), into an offscreen 256 x 256 target with a
// Depth32Float depth buffer, one frame in flight waited each iteration.
//
// Forward/MeshDraws10k: 10,000 records of 10,000 small meshes (uploaded once) over 16 materials,
// none mergeable, through RenderFrame: view bind, sort, the forward resolve, EmitDraw into a
// bundle, submit, wait. Forward/MeshDraws10kParallel: the same with the bundle fan-out on one job
// worker. Forward/Instanced100x100: 100 meshes x 100 equal records, so 100 instanced draws.
//
// The floor, RawVulkan/*: the draws the renderer resolved once for the same camera, recorded
// straight into a secondary command buffer under dynamic rendering through the device-level entry
// points (as Bench/bench_vulkan.cpp does): the pipeline and material sets bound when they change,
// the object set bound per draw with its dynamic uniform offset, a vkCmdDrawIndexed per draw, and
// the per-draw (or per-instance) records written into a mapped buffer each frame. Both sides
// report the "checksum" of their colour target after the timed frames: equal sums show that the
// floor shaded the same image. The forward side also reports "creates", the device objects its
// timed frames made per frame. Both report "thread_cpu_ms", the calling thread's CPU time per frame
// (the driver's own threads excluded), which is what the recording costs that thread.
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/CommandFunctions.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiWebGpu/Backend.h"
#include "Foundation/RhiWebGpu/Device.h"

#include "../Tests/Foundation/Render/LitCubeScene.h"
#include "RawVulkanRecorder.h"
#include "VulkanBenchDevice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace foundation;
using namespace foundation::render;
using namespace foundation::rhi;
using namespace foundation::rhi::vulkan;

// Compares the cost of a forward frame made by RenderFrame with that of the same draws recorded by
// hand in Vulkan. A ForwardScene owns the device, meshes, materials and two sets of records, one
// without repeats and one that can be instanced. RunForward renders a set through the engine;
// RunRaw has CaptureDraws resolve it once and then replays the resulting list each iteration. Both
// finish by summing the pixels of their colour target, and the layout named for that read-back
// must be the one the last frame left behind.
constexpr uint32_t kSide = 256;
// Material i gets a red value of 0.2 + 0.05 * i, so the last of the 16 has 0.95 and they all
// differ while staying below 1.
constexpr uint32_t kMaterials = 16;
// Number of meshes and also of records in either scene. The grid and the instancing groups are
// built with 100 as the row length, so they count on this being 100 x 100.
constexpr uint32_t kDistinct = 10000;

// Holds what the cases on one device share. On Vulkan it also carries the attachments and the
// mapped buffer of the raw side; on WebGPU those stay null. The flag ok turns true only at the end
// of a complete construction, and the cases test it before they draw.
struct ForwardScene
{
    Backend* backend = nullptr;
    // The device the forward side draws on: the Vulkan device, or WebGPU's over the engine's
    // library (then `device` and `queue`, the raw side's, stay null).
    Device* gpu = nullptr;
    VkDeviceImpl* device = nullptr;
    VkQueueImpl* queue = nullptr;
    std::unique_ptr<lit_cube::MeshRig> rig;
    std::vector<std::unique_ptr<geometry::StaticMesh>> meshes;
    std::vector<core::RefPtr<materials::Material>> materials;
    std::unique_ptr<ExtractedScene> distinct;
    std::unique_ptr<ExtractedScene> instanced;
    Texture* target = nullptr;
    TextureView* targetView = nullptr;
    // The raw side's attachments: the forward pass's five colour targets and its depth.
    Texture* rawTargets[6] = {};
    TextureView* rawViews[6] = {};
    Buffer* mapped = nullptr; // per-draw records of the raw side
    bool ok = false;

    explicit ForwardScene(bool onWebGpu = false)
    {
        if (onWebGpu)
        {
            // The tests run left to right, so the adapter list is known to have an entry before
            // its first one is used.
            if (webgpu::CreateBackend(webgpu::WebGpuBackendDesc{}, backend, core::DefaultAllocator()) != kStatusOk ||
                backend->EnumerateAdapters().Size() == 0 ||
                backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, gpu) != kStatusOk)
            {
                // A null device makes the destructor skip the device teardown and go on to the
                // backend, which may exist by now.
                gpu = nullptr;
                return;
            }
        }
        else
        {
            device = CreateBenchDevice(backend);
            if (!device)
                return;
            gpu = device;
            // The cast holds because this branch has just made a Vulkan device.
            queue = static_cast<VkQueueImpl*>(device->GetQueue(QueueType::Graphics, 0));
        }
        rig = std::make_unique<lit_cube::MeshRig>(*gpu);
        if (!rig->Initialize(1))
            return;
        for (uint32_t i = 0; i < kMaterials; ++i)
            materials.push_back(materials::CreatePBR(u8"bench", core::Float4(0.2f + 0.05f * i, 0.5f, 0.5f, 1.0f), 0.0f,
                                                     0.5f, u8"forward"));
        for (uint32_t i = 0; i < kDistinct; ++i)
        {
            // Each mesh is an object of its own although all are built as the same cube. That is
            // what keeps the records of the distinct scene from merging into instanced draws.
            meshes.push_back(std::make_unique<geometry::StaticMesh>());
            lit_cube::BuildCube(*meshes.back());
        }
        const uint16_t id = rig->renderer->RendererId();
        distinct = std::make_unique<ExtractedScene>(core::DefaultAllocator());
        instanced = std::make_unique<ExtractedScene>(core::DefaultAllocator());
        for (uint32_t i = 0; i < kDistinct; ++i)
        {
            // Lays the cubes out on a 100 x 100 grid in front of the camera. Record 1234 sits at x
            // = 34 - 50 = -16, y = 12 - 50 = -38 and z = -90.
            const core::Float4x4 world = lit_cube::Translation({float(i % 100) - 50.0f, float(i / 100) - 50.0f, -90.0f});
            // One mesh per record, with the materials taking turns: record 1234 uses mesh 1234 and
            // material 1234 % 16 = 2.
            lit_cube::AddMeshRecord(*distinct, id, *meshes[i], materials[i % kMaterials].Get(), world, i + 1);
            // A run of 100 records shares mesh and material, so they can become one draw: records
            // 1200 to 1299 all use mesh 12 and material 12. The transforms equal those of the
            // distinct scene.
            lit_cube::AddMeshRecord(*instanced, id, *meshes[i / 100], materials[(i / 100) % kMaterials].Get(), world,
                                    i + 1);
        }
        lit_cube::AddLights(*distinct);
        lit_cube::AddLights(*instanced);

        // Both colour targets are read back once after the timed frames (ColourChecksum).
        TextureDesc targetDesc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kSide, kSide);
        targetDesc.usage = targetDesc.usage | TextureUsage::CopySrc;
        gpu->CreateTexture(targetDesc, target);
        if (target)
            gpu->CreateTextureView(target, TextureViewDesc{}, targetView);
        // The raw side speaks Vulkan alone, so the WebGPU scene is complete once its target has a
        // view.
        if (!device)
        {
            ok = targetView != nullptr;
            return;
        }
        // These must agree, in order, with colourFormats in RunRaw and with the targets the
        // renderer's pipelines were built for, since dynamic rendering requires matching
        // attachment formats.
        const TextureFormat formats[5] = {TextureFormat::RGBA8Unorm, TextureFormat::RG16Float, TextureFormat::RG16Float,
                                          TextureFormat::RG8Unorm, TextureFormat::RGBA8Unorm};
        for (uint32_t i = 0; i < 5; ++i)
        {
            TextureDesc rawDesc = TextureDesc::RenderTarget(formats[i], kSide, kSide);
            rawDesc.usage = rawDesc.usage | TextureUsage::CopySrc;
            device->CreateTexture(rawDesc, rawTargets[i]);
            device->CreateTextureView(rawTargets[i], TextureViewDesc{}, rawViews[i]);
        }
        device->CreateTexture(TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kSide, kSide), rawTargets[5]);
        TextureViewDesc depthView;
        // The view selects the depth aspect because it serves as the depth attachment.
        depthView.aspect = TextureAspect::DepthOnly;
        device->CreateTextureView(rawTargets[5], depthView, rawViews[5]);
        BufferDesc mappedDesc;
        // Room for 256 bytes per record, 2,560,000 in all. RunRaw wraps its write position at this
        // same size, so change both together.
        mappedDesc.size = uint64_t(kDistinct) * 256;
        mappedDesc.usage = BufferUsage::Uniform;
        mappedDesc.memory = MemoryLocation::CpuToGpu;
        device->CreateBuffer(mappedDesc, mapped);
        ok = targetView != nullptr && rawViews[5] != nullptr && mapped != nullptr;
    }
    ~ForwardScene()
    {
        if (gpu)
        {
            // The GPU has to be finished before anything it may still read is released. The
            // records go before the meshes and materials they were built from, and the device goes
            // last, after all that was created on it.
            gpu->WaitIdle();
            distinct.reset();
            instanced.reset();
            rig.reset();
            meshes.clear();
            materials.clear();
            gpu->DestroyBuffer(mapped);
            for (uint32_t i = 0; i < 6; ++i)
            {
                gpu->DestroyTextureView(rawViews[i]);
                gpu->DestroyTexture(rawTargets[i]);
            }
            gpu->DestroyTextureView(targetView);
            gpu->DestroyTexture(target);
            gpu->Destroy();
        }
        // Runs without a device too, since creating the backend can succeed where creating the
        // device fails.
        if (backend)
            backend->Destroy();
    }

    // Looks from the origin down the negative z axis, where the grid of cubes stands. Both sides
    // take their camera from here, which is a condition for equal checksums.
    ViewCamera Camera() const { return lit_cube::CameraAt({0, 0, 0}, {0, 0, -1}, kSide, kSide); }
};

// The calling thread's CPU time so far, in milliseconds.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds are both brought to milliseconds: 2 s and 500,000 ns give 2000.5. A
    // difference means something only between two calls on the same thread.
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// The scene is built on the first call and shared from then on by the cases that run on Vulkan.
ForwardScene& TheForwardScene()
{
    static ForwardScene scene;
    return scene;
}

// Kept apart from the Vulkan scene, so a run that selects no WebGPU case does not create that
// device.
ForwardScene& TheWebGpuForwardScene()
{
    static ForwardScene scene(true);
    return scene;
}

// The same sum as ColourChecksum through the rhi:: interfaces, for the WebGPU side (the target left
// in ShaderRead as the frames leave it).
double RhiColourChecksum(ForwardScene& s, Texture* texture)
{
    BufferDesc desc;
    // Four bytes per pixel make a row 256 * 4 = 1024 bytes. That is a multiple of the 256 WebGPU
    // demands of a copy's row pitch, so the rows can be read back without gaps.
    desc.size = uint64_t(kSide) * kSide * 4;
    desc.usage = BufferUsage::CopyDst;
    desc.memory = MemoryLocation::GpuToCpu;
    Buffer* readBack = nullptr;
    CommandPool* pool = nullptr;
    CommandEncoder* encoder = nullptr;
    // A sum of bytes cannot be negative, so -1 stands for a read-back that failed to start.
    if (s.gpu->CreateBuffer(desc, readBack) != 0 || s.gpu->CreateCommandPool(QueueType::Graphics, pool) != 0 ||
        pool->CreateEncoder(encoder) != 0)
        return -1.0;
    encoder->TransitionTexture(texture, ResourceState::ShaderRead, ResourceState::CopySource);
    BufferTextureCopyRegion region;
    region.width = kSide;
    region.height = kSide;
    region.depth = 1;
    encoder->CopyTextureToBuffer(texture, readBack, region);
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    // Puts the texture back into the state it arrived in, so the target can be used or summed
    // again.
    encoder->TransitionTexture(texture, ResourceState::CopySource, ResourceState::ShaderRead);
    CommandBuffer* commands = encoder->Finish();
    Queue* queue = s.gpu->GetQueue(QueueType::Graphics, 0);
    queue->Submit(Span<CommandBuffer* const>(&commands, 1));
    // The copy must have finished on the GPU before the buffer is mapped and read.
    queue->WaitIdle();
    double sum = 0.0;
    if (const auto* pixels = static_cast<const uint8_t*>(readBack->Map()))
    {
        // Adds up three of the four channels and leaves alpha out. The largest possible sum,
        // 65,536 * 765 = 50,135,040, is exact in a double, so equal images compare equal.
        for (uint64_t i = 0; i < uint64_t(kSide) * kSide; ++i)
            sum += double(pixels[i * 4]) + pixels[i * 4 + 1] + pixels[i * 4 + 2];
        readBack->Unmap();
    }
    // The encoder goes back to its pool before the pool is destroyed.
    pool->DestroyEncoder(encoder);
    s.gpu->DestroyCommandPool(pool);
    s.gpu->DestroyBuffer(readBack);
    return sum;
}

// Unchecked cast: the group must come from the Vulkan device, as the ones in RunRaw do.
VkDescriptorSet SetOf(BindGroup* group)
{
    return static_cast<VkBindGroupImpl*>(group)->handle();
}
// The same condition holds for buffers: a WebGPU buffer must not get here.
VkBuffer BufferOf(Buffer* buffer)
{
    return static_cast<VkBufferImpl*>(buffer)->handle();
}

// The sum of the red, green and blue bytes of an RGBA8 colour target in `layout`, which it is left
// in: both sides report it, so that a floor that drew something else (or nothing) shows.
double ColourChecksum(ForwardScene& s, Texture* texture, VkImageLayout layout)
{
    BufferDesc desc;
    desc.size = uint64_t(kSide) * kSide * 4;
    desc.usage = BufferUsage::CopyDst;
    desc.memory = MemoryLocation::GpuToCpu;
    Buffer* readBack = nullptr;
    if (s.device->CreateBuffer(desc, readBack) != 0 || readBack == nullptr)
        return -1.0;
    // Has its own command buffer, so the read-back does not disturb those of the timed frames.
    RawVulkanRecorder recorder(*s.device, *s.queue);
    recorder.Begin();
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // Taken together with the all-commands source stage, this covers whichever earlier pass wrote
    // the image, so the function need not know which one it was.
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // Has to be the image's actual layout. Naming another, or undefined, would let the driver
    // discard the pixels that are about to be summed.
    barrier.oldLayout = layout;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = static_cast<VkTextureImpl*>(texture)->handle();
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(recorder.cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kSide, kSide, 1};
    vkCmdCopyImageToBuffer(recorder.cb, barrier.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, BufferOf(readBack), 1,
                           &region);
    // The same structure is reused for the way back; image and subresource range stay as set
    // above, and the two layouts change places.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.newLayout = layout;
    vkCmdPipelineBarrier(recorder.cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    // Mapping comes after the wait, because the buffer holds the pixels only once the copy has
    // completed.
    recorder.SubmitAndWait();
    double sum = 0.0;
    if (const auto* pixels = static_cast<const uint8_t*>(readBack->Map()))
    {
        for (uint64_t i = 0; i < uint64_t(kSide) * kSide; ++i)
            sum += double(pixels[i * 4]) + pixels[i * 4 + 1] + pixels[i * 4 + 2];
        readBack->Unmap();
    }
    s.device->DestroyBuffer(readBack);
    return sum;
}

// Renders a scene through RenderFrame in the timed loop and attaches the counters. The order
// matters: warm-up frames, starting values of the counters, timed frames, and last the checksum,
// whose own device objects and CPU time must stay out of the other figures.
void RunForward(benchmark::State& state, ForwardScene& s, const ExtractedScene& scene, bool parallel)
{
    if (!s.ok)
        return state.SkipWithError("no device");
    // Created in either mode but handed to the forward pass only when parallel is set, so the two
    // modes differ in nothing else.
    core::JobSystem jobs(core::DefaultAllocator(), 1);
    CommandPool* pool = nullptr;
    s.gpu->CreateCommandPool(QueueType::Graphics, pool);
    Fence* fence = nullptr;
    s.gpu->CreateFence(0, fence);
    uint64_t value = 0;
    Queue* queue = s.gpu->GetQueue(QueueType::Graphics, 0);
    // One RenderFrame serves the whole run, so what it keeps between frames is reused. Its count
    // of 1 fits the rig's Initialize(1) and the constant frame index 0 below.
    RenderFrame frame(core::DefaultAllocator(), *s.gpu, s.rig->registry, 1);
    frame.Forward().SetJobSystem(parallel ? &jobs : nullptr);
    ViewSettings settings;
    settings.target.texture = s.target;
    // The old contents may be dropped, as each frame draws the target anew. The final state set
    // next is the one the checksum functions expect.
    settings.target.initialState = ResourceState::Undefined;
    settings.target.finalState = ResourceState::ShaderRead;
    const ViewCamera camera = s.Camera();
    auto oneFrame = [&] {
        // The pool can be reset here because the previous call waited for its frame to finish.
        pool->Reset();
        CommandEncoder* encoder = nullptr;
        pool->CreateEncoder(encoder);
        frame.Begin(*encoder, 0);
        frame.AddView(scene, camera, settings, s.targetView, TextureFormat::RGBA8Unorm, kSide, kSide);
        frame.End();
        CommandBuffer* commands = encoder->Finish();
        // The value is raised before it is signalled, so the first frame signals 1 on a fence that
        // starts at 0.
        queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++value);
        fence->Wait(value, kNoTimeout);
        // The encoder is released after the wait, when the GPU no longer uses its commands.
        pool->DestroyEncoder(encoder);
    };
    // The steady state: meshes uploaded, pipelines built, rings and transient targets sized.
    for (int warm = 0; warm < 2; ++warm)
        oneFrame();
    // Reads the running total of objects made by whichever device the scene has; a null device
    // member means WebGPU.
    const auto created = [&] {
        return s.device ? s.device->createdObjectCount() : static_cast<webgpu::WebGpuDevice*>(s.gpu)->createdObjectCount();
    };
    // Read after the warm-up, so the objects made for uploads and pipelines are not charged to the
    // timed frames.
    const uint64_t createdBefore = created();
    const double cpuBefore = ThreadCpuMs();
    for (auto _ : state)
        oneFrame();
    // The total is divided by the number of iterations: 500 ms over 50 frames is reported as 10.
    state.counters["thread_cpu_ms"] =
        benchmark::Counter(ThreadCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
    // Device objects made by the timed frames, per frame: the steady state makes none.
    state.counters["creates"] = benchmark::Counter(double(created() - createdBefore), benchmark::Counter::kAvgIterations);
    s.gpu->WaitIdle();
    // Both functions compute the same sum. The Vulkan one names the layout in native terms, the
    // other assumes the ShaderRead state, and both match the final state in settings.
    state.counters["checksum"] = s.device ? ColourChecksum(s, s.target, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
                                          : RhiColourChecksum(s, s.target);
    s.gpu->DestroyFence(fence);
    s.gpu->DestroyCommandPool(pool);
}

void ForwardMeshDraws10k(benchmark::State& state)
{
    RunForward(state, TheForwardScene(), *TheForwardScene().distinct, false);
}
void ForwardMeshDraws10kParallel(benchmark::State& state)
{
    RunForward(state, TheForwardScene(), *TheForwardScene().distinct, true);
}
// The same 10,000 records through RenderFrame on the WebGPU device.
void ForwardWebGpuMeshDraws10k(benchmark::State& state)
{
    RunForward(state, TheWebGpuForwardScene(), *TheWebGpuForwardScene().distinct, false);
}
void ForwardInstanced100x100(benchmark::State& state)
{
    RunForward(state, TheForwardScene(), *TheForwardScene().instanced, false);
}

// The draws the renderer makes of the scene's records in the draw-list order, resolved once.
std::vector<ResolvedDraw> CaptureDraws(ForwardScene& s, const ExtractedScene& scene)
{
    // Each record becomes a draw item keyed by its state. The shift leaves the low 24 bits zero,
    // so records of equal state compare equal, and the stable sort keeps them in the order they
    // were added. The runs of 100 in the instanced scene therefore stay together.
    std::vector<DrawItem> items;
    for (RenderData* data : scene.Items())
        items.push_back(DrawItem{uint64_t(data->stateKey) << 24, data});
    std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.key < b.key; });
    MeshRenderer& renderer = *s.rig->renderer;
    // Resolving happens between PrepareFrame and FinishFrame, as one frame of the renderer, with
    // the item count as its size and 0 as its index.
    renderer.PrepareFrame(static_cast<uint32_t>(items.size()), 0);
    // The camera the forward side draws with, so that the floor shades the same pixels.
    const ViewCamera camera = s.Camera();
    RenderRecordContext context;
    context.viewProj = camera.ViewProjection();
    // The same matrix for both frames describes a camera at rest.
    context.prevViewProj = context.viewProj;
    context.cameraView = camera.view;
    context.cameraPosition = camera.position;
    context.ambient = scene.Ambient();
    context.colorFormat = TextureFormat::RGBA8Unorm;
    context.lights = scene.Lights();
    core::Array<ResolvedDraw> out;
    renderer.Resolve(context, core::Span<const DrawItem>(items.data(), items.size()), out);
    renderer.FinishFrame();
    // The entries point to pipelines, bind groups and buffers that the list does not own. RunRaw
    // can replay them because it does not run the renderer again while it records.
    return std::vector<ResolvedDraw>(out.begin(), out.end());
}

// Replays the captured draws with direct Vulkan calls. recordBytesPerInstance is how much is
// copied for each instance and must not exceed the 256 bytes of perDraw.
void RunRaw(benchmark::State& state, const ExtractedScene& scene, uint64_t recordBytesPerInstance)
{
    ForwardScene& s = TheForwardScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    const std::vector<ResolvedDraw> draws = CaptureDraws(s, scene);
    // Without this an empty list would be timed as a very fast frame.
    if (draws.empty())
        return state.SkipWithError("the renderer resolved no draws");
    RawVulkanRecorder recorder(*s.device, *s.queue);
    const VkCommandFunctions& vk = recorder.vk;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    // The secondary buffer comes from the recorder's pool. It is allocated once and recorded anew
    // each iteration, so the allocation is not timed.
    allocInfo.commandPool = recorder.pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    allocInfo.commandBufferCount = 1;
    vk.AllocateCommandBuffers(recorder.device, &allocInfo, &secondary);
    // The order follows rawTargets 0 to 4, because the secondary buffer declares by these formats
    // what it will draw into.
    const VkFormat colourFormats[5] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT,
                                       VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    // Stays mapped for the whole run, so the loop pays for the copies and not for mapping.
    auto* records = static_cast<uint8_t*>(s.mapped->Map());
    // Zeros are enough, since the draws bind the renderer's own object groups and this function
    // never binds the mapped buffer. The copies stand for the cost of writing records, not for
    // their content.
    uint8_t perDraw[256] = {};
    const double cpuBefore = ThreadCpuMs();
    for (auto _ : state)
    {
        recorder.Begin();
        // Five colour targets and, at index 5, the depth buffer are moved to their attachment
        // layouts before rendering starts.
        VkImageMemoryBarrier2 barriers[6];
        for (uint32_t i = 0; i < 6; ++i)
        {
            VkImageMemoryBarrier2& barrier = barriers[i];
            barrier = VkImageMemoryBarrier2{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
            const bool depth = i == 5;
            // Nothing has to be waited for, because the previous iteration ended with
            // SubmitAndWait.
            barrier.srcStageMask = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
            barrier.dstStageMask = depth ? VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT
                                         : VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
            barrier.dstAccessMask = depth ? VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                                                VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT
                                          : VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
            // Discards the old contents, which is allowed because each attachment is cleared on
            // load.
            barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout = depth ? VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = static_cast<VkTextureImpl*>(s.rawTargets[i])->handle();
            barrier.subresourceRange = {depth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                              : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT),
                                        0, 1, 0, 1};
        }
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 6;
        dependency.pImageMemoryBarriers = barriers;
        vk.CmdPipelineBarrier2(recorder.cb, &dependency);

        // A secondary buffer run inside dynamic rendering must state the attachment formats and
        // sample count in advance. They have to agree with the rendering begun further down.
        VkCommandBufferInheritanceRenderingInfo inheritRendering{
            VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
        inheritRendering.colorAttachmentCount = 5;
        inheritRendering.pColorAttachmentFormats = colourFormats;
        inheritRendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
        inheritRendering.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
        inherit.pNext = &inheritRendering;
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        // The continue flag says that the buffer runs entirely inside a rendering that the primary
        // buffer has begun.
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT | VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
        begin.pInheritanceInfo = &inherit;
        vk.BeginCommandBuffer(secondary, &begin);
        // Flipped as the backend flips every viewport, so that the same faces are culled.
        const VkViewport viewport{0.0f, float(kSide), float(kSide), -float(kSide), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {kSide, kSide}};
        // Viewport and scissor are not inherited from the primary buffer, so they are set here.
        // With y = 256 and height -256, a clip-space y of +1 lands on row 0 and -1 on row 256.
        vk.CmdSetViewport(secondary, 0, 1, &viewport);
        vk.CmdSetScissor(secondary, 0, 1, &scissor);
        // A freshly begun command buffer has nothing bound, so the tracking starts from null in
        // each iteration.
        const RenderPipeline* boundPipeline = nullptr;
        const BindGroup* boundMaterial = nullptr;
        uint64_t written = 0;
        for (const ResolvedDraw& draw : draws)
        {
            const auto* pipeline = static_cast<const VkRenderPipelineImpl*>(draw.pipeline);
            const VkPipelineLayout layout = pipeline->vkLayout();
            // The view group 0 and the cluster group 3 are bound along with the pipeline and not
            // looked at again until it changes. This counts on draws that share a pipeline also
            // sharing those groups and the view offset.
            if (draw.pipeline != boundPipeline)
            {
                vk.CmdBindPipeline(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->handle());
                const VkDescriptorSet view = SetOf(draw.group0);
                vk.CmdBindDescriptorSets(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &view, 1,
                                         &draw.group0Offset);
                const VkDescriptorSet clusters = SetOf(draw.group3);
                vk.CmdBindDescriptorSets(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 3, 1, &clusters, 0,
                                         nullptr);
                boundPipeline = draw.pipeline;
                // Another pipeline may bring another layout, which can disturb set 2, so the next
                // test is made to bind the material again.
                boundMaterial = nullptr;
            }
            // Compares by pointer. The list is sorted by state, so neighbouring draws often share
            // a material and skip this bind.
            if (draw.group2 != boundMaterial)
            {
                const VkDescriptorSet material = SetOf(draw.group2);
                vk.CmdBindDescriptorSets(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 2, 1, &material, 0,
                                         nullptr);
                boundMaterial = draw.group2;
            }
            // The per-draw (per-instance) records, as the renderer writes them each frame.
            for (uint32_t k = 0; k < draw.instanceCount; ++k)
            {
                // Starts over when the next record would not fit. Records of 256 bytes fill the
                // buffer exactly with 10,000 of them, and one more would go to offset 0.
                if (written + recordBytesPerInstance > uint64_t(kDistinct) * 256)
                    written = 0;
                std::memcpy(records + written, perDraw, recordBytesPerInstance);
                written += recordBytesPerInstance;
            }
            // The object group is bound for each draw even if it is the same set as before,
            // because its dynamic offset selects the draw's record.
            const VkDescriptorSet object = SetOf(draw.group1);
            // The number of offsets must equal the number of dynamic descriptors in the set, so a
            // group without one passes a count of 0 and the pointer is not read.
            vk.CmdBindDescriptorSets(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &object,
                                     draw.group1HasOffset ? 1u : 0u, &draw.group1Offset);
            const VkBuffer vertexBuffers[2] = {BufferOf(draw.vertexBuffer0),
                                               draw.vertexBuffer1 ? BufferOf(draw.vertexBuffer1) : VK_NULL_HANDLE};
            const VkDeviceSize vertexOffsets[2] = {draw.vertexOffset0, draw.vertexOffset1};
            // With a count of 1 the second entry, null when the draw has no second stream, is
            // never looked at.
            vk.CmdBindVertexBuffers(secondary, 0, draw.vertexBuffer1 ? 2u : 1u, vertexBuffers, vertexOffsets);
            vk.CmdBindIndexBuffer(secondary, BufferOf(draw.indexBuffer), draw.indexOffset,
                                  draw.indexFormat == IndexFormat::Uint32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
            // The first index, vertex offset and first instance are 0, because the buffer binds
            // above already carry the draw's offsets.
            vk.CmdDrawIndexed(secondary, draw.indexCount, draw.instanceCount, 0, 0, 0);
        }
        vk.EndCommandBuffer(secondary);

        VkRenderingAttachmentInfo colours[5];
        for (uint32_t i = 0; i < 5; ++i)
        {
            // The clear value stays zero from the initialization, so colour targets start out
            // black and transparent.
            colours[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            colours[i].imageView = static_cast<VkTextureViewImpl*>(s.rawViews[i])->handle();
            colours[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            colours[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            // The results must be stored, because the checksum reads target 0 after the loop.
            colours[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        }
        // Zero-initialized like the colours, so depth is cleared to 0.0, which has to suit the
        // depth test of the captured pipelines.
        VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        depth.imageView = static_cast<VkTextureViewImpl*>(s.rawViews[5])->handle();
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        // Announces that the draws come from secondary buffers; without this flag
        // CmdExecuteCommands would not be allowed inside the rendering.
        rendering.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
        rendering.renderArea.extent = {kSide, kSide};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 5;
        rendering.pColorAttachments = colours;
        rendering.pDepthAttachment = &depth;
        vk.CmdBeginRendering(recorder.cb, &rendering);
        vk.CmdExecuteCommands(recorder.cb, 1, &secondary);
        vk.CmdEndRendering(recorder.cb);
        // Waiting here keeps one frame in flight, as on the forward side, and leaves the secondary
        // buffer idle before it is recorded again.
        recorder.SubmitAndWait();
    }
    // Taken before the read-back, so the checksum's CPU time is not included.
    state.counters["thread_cpu_ms"] =
        benchmark::Counter(ThreadCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
    s.mapped->Unmap();
    // Target 0 corresponds to the forward side's output. No barrier follows the rendering, so it
    // is still in the colour attachment layout named here.
    state.counters["checksum"] = ColourChecksum(s, s.rawTargets[0], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // Shows how far the records were merged: a list of one draw per record has as many entries as
    // the scene has items.
    state.counters["draws"] = double(draws.size());
}

void RawVulkanMeshDraws10k(benchmark::State& state)
{
    // Each draw here is charged one object record.
    RunRaw(state, *TheForwardScene().distinct, MeshRenderer::kObjectRecordBytes);
}
void RawVulkanInstanced100x100(benchmark::State& state)
{
    // An instance is charged for two records, the instance record and the offset record, so their
    // sizes are added into one copy.
    RunRaw(state, *TheForwardScene().instanced, MeshRenderer::kInstanceRecordBytes + MeshRenderer::kOffsetRecordBytes);
}

} // namespace

// A scene is built by the first selected case that needs it, before that case's timed loop, so its
// construction does not show up in any result.
BENCHMARK(ForwardMeshDraws10k)->Name("Forward/MeshDraws10k")->Unit(benchmark::kMillisecond);
BENCHMARK(ForwardWebGpuMeshDraws10k)->Name("ForwardWebGpu/MeshDraws10k")->Unit(benchmark::kMillisecond);
BENCHMARK(ForwardMeshDraws10kParallel)->Name("Forward/MeshDraws10kParallel")->Unit(benchmark::kMillisecond);
BENCHMARK(ForwardInstanced100x100)->Name("Forward/Instanced100x100")->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanMeshDraws10k)->Name("RawVulkan/MeshDraws10k")->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanInstanced100x100)->Name("RawVulkan/Instanced100x100")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
