// The Vulkan backend against raw Vulkan on the same device (lavapipe in CI): 10,000 draws of a
// small vertex buffer in one render pass with one pipeline, recorded and submitted per frame, also
// through the validating wrappers ("--gpu-validation"), as are 10,000 dispatches of one compute
// pipeline in one compute pass (recorded only); and a 16 MiB texture upload through the transfer batch against a
// raw staging copy. Both sides record
// through the device-level entry points (vkGetDeviceProcAddr) and submit and wait through the
// loader's exported functions, as the backend does. On lavapipe most of the recording thread's CPU
// time is the driver's own allocation of each recorded command and its release at the pool reset,
// which both sides share; its cost swings with how warm the caches are after the wait, so compare
// the two cases within one run.
//
// WebGpu/Draws10k: the same frame of draws on the WebGPU device over the engine's library (the
// shim over the WebGPU implementation, on lavapipe through Vulkan), with a fragment stage writing
// nothing, which WebGPU needs for a pass with a colour attachment.
//
// A cooked 2048 x 2048 RGBA8 texture with its 12 levels: the texture factory's decode and finalize
// from memory files (record read, one read of the blob, texture, view and sampler made, one
// synchronous transfer batch, the product released) against the floor, the same bytes written
// through one transfer batch into a texture made for each upload.

#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/CommandFunctions.h"
#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiWebGpu/Backend.h"

#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/TextureResource/TextureFactory.h"

#include "../Tests/Foundation/RhiVulkan/TrianglePipeline.h"
#include "../Tests/Foundation/TextureResource/TextureAssetFixture.h"
#include "BenchShaders/fill.comp.h"
#include "BenchShaders/triangle.vert.h"
#include "RawVulkanRecorder.h"
#include "VulkanBenchDevice.h"

#include <benchmark/benchmark.h>

namespace webgpu_shaders {
#include "BenchShadersWebGpu/solid.frag.h"
#include "BenchShadersWebGpu/triangle.vert.h"
} // namespace webgpu_shaders

#include <cstring>
#include <vector>

namespace {

using namespace foundation;
using namespace foundation::rhi;
using namespace foundation::rhi::vulkan;

constexpr uint32_t kDraws = 10000;
constexpr uint32_t kTarget = 64;
constexpr uint32_t kUploadSide = 2048; // 2048 x 2048 RGBA8 = 16 MiB

// One device with the draw pipeline, a colour target and a vertex buffer, shared by all cases.
struct Scene
{
    Backend* backend = nullptr;
    VkDeviceImpl* device = nullptr;
    VkQueueImpl* queue = nullptr;
    ShaderModule* vertex = nullptr;
    PipelineLayout* layout = nullptr;
    RenderPipeline* pipeline = nullptr;
    Texture* target = nullptr;
    TextureView* view = nullptr;
    Buffer* vertices = nullptr;
    ShaderModule* fill = nullptr;
    BindGroupLayout* fillGroupLayout = nullptr;
    PipelineLayout* fillLayout = nullptr;
    ComputePipeline* fillPipeline = nullptr;
    Buffer* values = nullptr;
    BindGroup* fillGroup = nullptr;
    bool ok = false;

    Scene()
    {
        device = CreateBenchDevice(backend);
        if (!device)
            return;
        queue = static_cast<VkQueueImpl*>(device->GetQueue(QueueType::Graphics, 0));
        ShaderModuleDesc vertexDesc{k_triangle_vert, sizeof(k_triangle_vert)};
        device->CreateShaderModule(vertexDesc, vertex);
        device->CreatePipelineLayout(PipelineLayoutDesc{}, layout);
        // No fragment stage: the cost measured is recording and submission.
        testing_support::TrianglePipelineDesc triangle(layout, vertex, nullptr);
        triangle.desc.hasFragment = false;
        triangle.target.writeMask = ColorWriteMask::None;
        device->CreateRenderPipeline(triangle.desc, pipeline);
        TextureDesc targetDesc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kTarget, kTarget);
        device->CreateTexture(targetDesc, target);
        device->CreateTextureView(target, TextureViewDesc{}, view);
        BufferDesc bufferDesc;
        bufferDesc.size = 24;
        bufferDesc.usage = BufferUsage::Vertex;
        bufferDesc.memory = MemoryLocation::CpuToGpu;
        device->CreateBuffer(bufferDesc, vertices);
        // A degenerate triangle: the cost measured is recording and submission, not rasterising.
        if (vertices)
            std::memset(vertices->Map(), 0, 24);
        // The dispatches: one workgroup each, filling 64 values of a storage buffer.
        ShaderModuleDesc fillDesc{k_fill_comp, sizeof(k_fill_comp)};
        device->CreateShaderModule(fillDesc, fill);
        const BindGroupLayoutEntry entry = BindGroupLayoutEntry::StorageBuffer(202, ShaderStage::Compute, false, 4);
        device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(&entry, 1)}, fillGroupLayout);
        device->CreatePipelineLayout({Span<BindGroupLayout* const>(&fillGroupLayout, 1)}, fillLayout);
        ComputePipelineDesc computeDesc;
        computeDesc.layout = fillLayout;
        computeDesc.module = fill;
        computeDesc.entryPoint = u8"main";
        device->CreateComputePipeline(computeDesc, fillPipeline);
        BufferDesc valuesDesc;
        valuesDesc.size = 64 * 4;
        valuesDesc.usage = BufferUsage::Storage;
        device->CreateBuffer(valuesDesc, values);
        const BindGroupEntry valuesEntry = BindGroupEntry::BufferEntry(values, 0, 0);
        if (fillGroupLayout && values)
            device->CreateBindGroup({fillGroupLayout, Span<const BindGroupEntry>(&valuesEntry, 1)}, fillGroup);
        ok = pipeline && view && vertices && fillPipeline && fillGroup;
    }
    ~Scene()
    {
        if (device)
        {
            device->WaitIdle();
            device->DestroyBindGroup(fillGroup);
            device->DestroyBuffer(values);
            device->DestroyComputePipeline(fillPipeline);
            device->DestroyPipelineLayout(fillLayout);
            device->DestroyBindGroupLayout(fillGroupLayout);
            device->DestroyShaderModule(fill);
            device->DestroyBuffer(vertices);
            device->DestroyTextureView(view);
            device->DestroyTexture(target);
            device->DestroyRenderPipeline(pipeline);
            device->DestroyPipelineLayout(layout);
            device->DestroyShaderModule(vertex);
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// The draw scene on the WebGPU device: the same target, vertex buffer and draw pipeline.
struct WebGpuScene
{
    Backend* backend = nullptr;
    Device* device = nullptr;
    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    PipelineLayout* layout = nullptr;
    RenderPipeline* pipeline = nullptr;
    Texture* target = nullptr;
    TextureView* view = nullptr;
    Buffer* vertices = nullptr;
    bool ok = false;

    WebGpuScene()
    {
        if (webgpu::CreateBackend(webgpu::WebGpuBackendDesc{}, backend, core::DefaultAllocator()) != kStatusOk ||
            backend->EnumerateAdapters().Size() == 0 ||
            backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, device) != kStatusOk)
            return;
        device->CreateShaderModule({webgpu_shaders::k_triangle_vert, sizeof(webgpu_shaders::k_triangle_vert)}, vertex);
        device->CreateShaderModule({webgpu_shaders::k_solid_frag, sizeof(webgpu_shaders::k_solid_frag)}, fragment);
        // solid.frag's colour block, emulated as the uniform group 1 on WebGPU.
        const PushConstantRange range{ShaderStage::Fragment, 0, 16, 1};
        device->CreatePipelineLayout({{}, Span<const PushConstantRange>(&range, 1), {}}, layout);
        testing_support::TrianglePipelineDesc triangle(layout, vertex, fragment);
        triangle.target.writeMask = ColorWriteMask::None;
        if (layout && vertex && fragment)
            device->CreateRenderPipeline(triangle.desc, pipeline);
        device->CreateTexture(TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kTarget, kTarget), target);
        if (target)
            device->CreateTextureView(target, TextureViewDesc{}, view);
        BufferDesc bufferDesc;
        bufferDesc.size = 24;
        bufferDesc.usage = BufferUsage::Vertex;
        bufferDesc.memory = MemoryLocation::CpuToGpu;
        device->CreateBuffer(bufferDesc, vertices);
        if (vertices)
        {
            std::memset(vertices->Map(), 0, 24);
            vertices->Unmap();
        }
        ok = pipeline && view && vertices;
    }
    ~WebGpuScene()
    {
        if (device)
        {
            device->WaitIdle();
            device->DestroyBuffer(vertices);
            device->DestroyTextureView(view);
            device->DestroyTexture(target);
            device->DestroyRenderPipeline(pipeline);
            device->DestroyPipelineLayout(layout);
            device->DestroyShaderModule(fragment);
            device->DestroyShaderModule(vertex);
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
    }
};

// One frame of 10,000 draws recorded and submitted per iteration through the given pool, queue and
// fence: the backend's own objects, or the validating wrappers over them.
template <typename AnyScene>
void RecordDraws10k(benchmark::State& state, AnyScene& s, CommandPool* pool, Queue* queue, Fence* fence)
{
    uint64_t value = 0;
    for (auto _ : state)
    {
        pool->Reset();
        CommandEncoder* encoder = nullptr;
        pool->CreateEncoder(encoder);
        encoder->TransitionTexture(s.target, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = s.view;
        RenderPassEncoder* p = encoder->BeginRenderPass(pass);
        p->SetViewport(0, 0, kTarget, kTarget, 0, 1);
        p->SetScissor(0, 0, kTarget, kTarget);
        p->SetPipeline(s.pipeline);
        p->SetVertexBuffer(0, s.vertices, 0);
        for (uint32_t i = 0; i < kDraws; ++i)
            p->Draw(3, 1, 0, 0);
        p->End();
        CommandBuffer* commands = encoder->Finish();
        queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++value);
        fence->Wait(value, kNoTimeout);
        pool->DestroyEncoder(encoder);
    }
}

// Runs `record(scene, pool, queue, fence)` over a new pool and fence of the scene's device: the
// backend's own objects, or with `validated` the validating wrappers over them, which is what
// "--gpu-validation" records through (the pool wrapper wraps every encoder it hands out).
template <typename Record>
void OverPoolAndFence(benchmark::State& state, bool validated, Record&& record)
{
    Scene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    CommandPool* pool = nullptr;
    s.device->CreateCommandPool(QueueType::Graphics, pool);
    Fence* fence = nullptr;
    s.device->CreateFence(0, fence);
    if (validated)
    {
        core::IAllocator& allocator = core::DefaultAllocator();
        validation::ValidatedCommandPool validatedPool(pool, allocator, s.device->api);
        validation::ValidatedQueue validatedQueue(s.queue, allocator);
        validation::ValidatedFence validatedFence(fence);
        record(s, &validatedPool, &validatedQueue, &validatedFence);
    }
    else
        record(s, pool, s.queue, fence);
    s.device->DestroyFence(fence);
    s.device->DestroyCommandPool(pool);
}

void RhiDraws10k(benchmark::State& state)
{
    OverPoolAndFence(state, false, [&](Scene& s, CommandPool* pool, Queue* queue, Fence* fence) {
        RecordDraws10k(state, s, pool, queue, fence);
    });
}

void ValidatedDraws10k(benchmark::State& state)
{
    OverPoolAndFence(state, true, [&](Scene& s, CommandPool* pool, Queue* queue, Fence* fence) {
        RecordDraws10k(state, s, pool, queue, fence);
    });
}

void WebGpuDraws10k(benchmark::State& state)
{
    static WebGpuScene scene;
    if (!scene.ok)
        return state.SkipWithError("no WebGPU device (the engine's library beside the benchmark, on a Vulkan device)");
    CommandPool* pool = nullptr;
    Fence* fence = nullptr;
    if (scene.device->CreateCommandPool(QueueType::Graphics, pool) != kStatusOk ||
        scene.device->CreateFence(0, fence) != kStatusOk)
        return state.SkipWithError("no WebGPU command pool or fence");
    RecordDraws10k(state, scene, pool, scene.device->GetQueue(QueueType::Graphics, 0), fence);
    scene.device->DestroyFence(fence);
    scene.device->DestroyCommandPool(pool);
}

// 10,000 dispatches of one workgroup in one compute pass, recorded and finished per iteration but
// not submitted: the software device takes seconds to run that many dispatches, which would swamp
// the recording cost compared here.
void RecordDispatch10k(benchmark::State& state, Scene& s, CommandPool* pool)
{
    for (auto _ : state)
    {
        pool->Reset();
        CommandEncoder* encoder = nullptr;
        pool->CreateEncoder(encoder);
        ComputePassEncoder* p = encoder->BeginComputePass(u8"fill");
        p->SetPipeline(s.fillPipeline);
        p->SetBindGroup(0, s.fillGroup, {});
        for (uint32_t i = 0; i < kDraws; ++i)
            p->Dispatch(1, 1, 1);
        p->End();
        benchmark::DoNotOptimize(encoder->Finish());
        pool->DestroyEncoder(encoder);
    }
}

void RhiDispatch10k(benchmark::State& state)
{
    OverPoolAndFence(state, false, [&](Scene& s, CommandPool* pool, Queue*, Fence*) {
        RecordDispatch10k(state, s, pool);
    });
}

void ValidatedDispatch10k(benchmark::State& state)
{
    OverPoolAndFence(state, true, [&](Scene& s, CommandPool* pool, Queue*, Fence*) {
        RecordDispatch10k(state, s, pool);
    });
}

void RawVulkanDraws10k(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    // The same device-level entry points the backend records through.
    RawVulkanRecorder recorder(*s.device, *s.queue);
    const VkCommandFunctions& vk = recorder.vk;
    const VkCommandBuffer cb = recorder.cb;
    const VkImage image = static_cast<VkTextureImpl*>(s.target)->handle();
    const VkImageView view = static_cast<VkTextureViewImpl*>(s.view)->handle();
    const VkPipeline pipeline = static_cast<VkRenderPipelineImpl*>(s.pipeline)->handle();
    const VkBuffer vertices = static_cast<VkBufferImpl*>(s.vertices)->handle();
    for (auto _ : state)
    {
        recorder.Begin();
        VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &barrier;
        vk.CmdPipelineBarrier2(cb, &dependency);
        recorder.BeginColourRendering(view, kTarget, kTarget);
        vk.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        const VkDeviceSize offset = 0;
        vk.CmdBindVertexBuffers(cb, 0, 1, &vertices, &offset);
        for (uint32_t i = 0; i < kDraws; ++i)
            vk.CmdDraw(cb, 3, 1, 0, 0);
        vk.CmdEndRendering(cb);
        recorder.SubmitAndWait();
    }
}

Texture* UploadTarget(Scene& s)
{
    TextureDesc desc;
    desc.format = TextureFormat::RGBA8Unorm;
    desc.width = kUploadSide;
    desc.height = kUploadSide;
    desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
    Texture* texture = nullptr;
    s.device->CreateTexture(desc, texture);
    return texture;
}

void RhiUpload16MiB(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    Texture* texture = UploadTarget(s);
    std::vector<uint8_t> pixels(size_t(kUploadSide) * kUploadSide * 4, 0x5a);
    TransferBatch* batch = nullptr;
    s.queue->CreateTransferBatch(batch);
    TextureDataLayout layout;
    layout.bytesPerRow = kUploadSide * 4;
    layout.rowsPerImage = kUploadSide;
    for (auto _ : state)
    {
        batch->Reset();
        batch->WriteTexture(texture, Span<const uint8_t>(pixels.data(), pixels.size()), layout,
                            {kUploadSide, kUploadSide, 1}, 0, 0);
        batch->Submit();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    s.queue->DestroyTransferBatch(batch);
    s.device->DestroyTexture(texture);
}

void RawVulkanUpload16MiB(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    Texture* texture = UploadTarget(s);
    const VkDevice device = s.device->handle();
    std::vector<uint8_t> pixels(size_t(kUploadSide) * kUploadSide * 4, 0x5a);
    BufferDesc stagingDesc;
    stagingDesc.size = pixels.size();
    stagingDesc.usage = BufferUsage::CopySrc;
    stagingDesc.memory = MemoryLocation::CpuToGpu;
    Buffer* staging = nullptr;
    s.device->CreateBuffer(stagingDesc, staging);
    void* mapped = staging->Map();
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = s.queue->family();
    VkCommandPool pool = VK_NULL_HANDLE;
    vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocInfo.commandPool = pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(device, &allocInfo, &cb);
    const VkImage image = static_cast<VkTextureImpl*>(texture)->handle();
    const auto barrier = [&](VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst,
                             VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = src;
        b.dstAccessMask = dst;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cb, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
    };
    for (auto _ : state)
    {
        std::memcpy(mapped, pixels.data(), pixels.size());
        vkResetCommandPool(device, pool, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &begin);
        barrier(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kUploadSide, kUploadSide, 1};
        vkCmdCopyBufferToImage(cb, static_cast<VkBufferImpl*>(staging)->handle(), image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        barrier(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        vkEndCommandBuffer(cb);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        vkQueueSubmit(s.queue->handle(), 1, &submit, VK_NULL_HANDLE);
        vkQueueWaitIdle(s.queue->handle());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    vkDestroyCommandPool(device, pool, nullptr);
    s.device->DestroyBuffer(staging);
    s.device->DestroyTexture(texture);
}


constexpr uint32_t kCookedSide = 2048;
constexpr uint32_t kCookedMips = 12;

void TextureFactoryLoad2048(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    texture_fixture::AssetWorld world;
    const texture::TextureResource record = texture_fixture::Record(kCookedSide, kCookedSide, kCookedMips);
    const std::vector<uint8_t> blob = texture_fixture::PatternBlob(record);
    texture::TextureResource stored = record;
    content::Instance* instance = world.Add("Cooked", stored, u8"data", &blob);
    if (!instance)
        return state.SkipWithError("the asset was not stored");
    texture::TextureFactory factory(core::DefaultAllocator(), *s.device);
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    // One load first, untimed: the factory's batch grows its staging memory once, as in a player
    // that has loaded a texture before.
    if (!factory.FinalizeStage(manager, factory.DecodeStage(*instance)))
        return state.SkipWithError("the texture did not load");
    for (auto _ : state)
    {
        core::RefPtr<core::Object> product = factory.FinalizeStage(manager, factory.DecodeStage(*instance));
        if (!product)
            return state.SkipWithError("the texture did not load");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}

void RhiUpload2048Mips(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    const texture::TextureResource record = texture_fixture::Record(kCookedSide, kCookedSide, kCookedMips);
    const std::vector<uint8_t> blob = texture_fixture::PatternBlob(record);
    core::Array<texture::TextureWrite> writes;
    texture::EnumerateTextureWrites(record, blob.size(), writes);
    TextureDesc desc;
    desc.format = TextureFormat::RGBA8Unorm;
    desc.width = kCookedSide;
    desc.height = kCookedSide;
    desc.mipLevels = kCookedMips;
    desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
    TransferBatch* batch = nullptr;
    s.queue->CreateTransferBatch(batch);
    const auto upload = [&] {
        // A texture of its own each time, as every load makes one.
        Texture* texture = nullptr;
        s.device->CreateTexture(desc, texture);
        for (const texture::TextureWrite& write : writes)
            batch->WriteTexture(texture, Span<const uint8_t>(blob.data() + write.sourceOffset, write.size),
                                write.layout, write.extent, write.mipLevel, write.arrayLayer);
        batch->Submit();
        batch->Reset();
        s.device->DestroyTexture(texture);
    };
    upload(); // untimed, as the factory's first load
    for (auto _ : state)
        upload();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
    s.queue->DestroyTransferBatch(batch);
}

BENCHMARK(RhiDraws10k)->Name("Rhi/Draws10k")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawVulkanDraws10k)->Name("RawVulkan/Draws10k")->Unit(benchmark::kMicrosecond);
BENCHMARK(ValidatedDraws10k)->Name("Validated/Draws10k")->Unit(benchmark::kMicrosecond);
BENCHMARK(WebGpuDraws10k)->Name("WebGpu/Draws10k")->Unit(benchmark::kMicrosecond);
BENCHMARK(RhiDispatch10k)->Name("Rhi/Dispatch10k")->Unit(benchmark::kMicrosecond);
BENCHMARK(ValidatedDispatch10k)->Name("Validated/Dispatch10k")->Unit(benchmark::kMicrosecond);
BENCHMARK(RhiUpload16MiB)->Name("Rhi/Upload16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanUpload16MiB)->Name("RawVulkan/Upload16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(TextureFactoryLoad2048)->Name("TextureFactory/Load2048")->Unit(benchmark::kMillisecond);
BENCHMARK(RhiUpload2048Mips)->Name("Rhi/Upload2048Mips")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
