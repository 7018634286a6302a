// The null backend: what each object keeps and answers, ownership through the given allocator,
// and the timeline and swap-chain behaviour the frame loop relies on.
#include "Foundation/RhiNull/NullBackend.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace foundation;
using namespace foundation::rhi;

namespace {

// Drives the null backend from creation to destruction and checks what its objects answer,
// although no GPU work takes place. A counting allocator is handed to the backend, and its live
// count must return to zero once device and backend are destroyed, which turns a leaked object
// into a test failure. Most tests share a fixture that builds backend, adapter and device in that
// order. The last test builds its own, because it has to make the allocator refuse before the
// backend exists. Expected values follow from simple rules: fences only rise, swap-chain indices
// wrap, and embedded objects are handed out again instead of being allocated.
class CountingAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // A refused request returns before the counter moves, so a failed creation does not have
        // to be balanced by a Free.
        if (refuse)
            return nullptr;
        ++live;
        return core::DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override
    {
        // Freeing null is allowed and must not lower the count, or a leak elsewhere could be
        // cancelled out.
        if (ptr)
            --live;
        core::DefaultAllocator().Free(ptr);
    }
    int live = 0;
    bool refuse = false;
};

// Gives each test a fresh backend and device on its own allocator, so the leak check in TearDown
// covers just that test. Tests must destroy what they create before they end, since live objects
// show up in the count.
class NullBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(null::CreateNullBackend(backend, allocator), kStatusOk);
        ASSERT_NE(backend, nullptr);
        // The adapter comes from the backend and the device from the adapter, so a failure at one
        // step has to stop the next. That is why these are ASSERTs and not EXPECTs.
        Span<Adapter*> adapters = backend->EnumerateAdapters();
        ASSERT_EQ(adapters.Size(), 1u);
        ASSERT_EQ(adapters[0]->CreateDevice(DeviceDesc{}, device), kStatusOk);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp stopped on a fatal failure, so the device may
        // still be null here. The device goes before the backend it came from, and the count is
        // read only after both have released their memory.
        if (device)
            device->Destroy();
        backend->Destroy();
        EXPECT_EQ(allocator.live, 0);
    }

    CountingAllocator allocator;
    Backend* backend = nullptr;
    Device* device = nullptr;
};

TEST_F(NullBackendTest, BackendAdapterAndDeviceDescribeThemselves)
{
    EXPECT_TRUE(backend->initialized);
    AdapterInfo info;
    info.features.meshShader = true; // the adapter leaves the caller's features alone
    backend->EnumerateAdapters()[0]->GetInfo(info);
    EXPECT_TRUE(info.name == u8"Null Device");
    EXPECT_EQ(info.vendorId, 0u);
    EXPECT_EQ(info.type, AdapterType::Cpu);
    EXPECT_TRUE(info.features.meshShader);

    EXPECT_EQ(device->api, GraphicsApi::Null);
    // The device reports its own features: meshShader is false here even though the caller's
    // AdapterInfo above still says true.
    EXPECT_FALSE(device->features.meshShader);
    EXPECT_EQ(device->features.maxBindGroups, 4u);
    EXPECT_EQ(device->PreferredShaderFormat(), ShaderFormat::SpirV);
    EXPECT_FALSE(device->NeedsClipSpaceYFlip());
    EXPECT_FALSE(device->IsLost());
    EXPECT_EQ(device->MaxColorDepthSampleCount(), 1u);
    // A count of 0 is accepted like 1, while 4 is refused, in line with the maximum of 1 reported
    // above.
    EXPECT_TRUE(device->SupportsSampleCount(0));
    EXPECT_TRUE(device->SupportsSampleCount(1));
    EXPECT_FALSE(device->SupportsSampleCount(4));
// The format list expands this macro once per texture format, so a format added to the list is
// tested without a change here. Only the name is used; the other parameters are there to match the
// list's shape. Streaming #name tells which format failed, as the expansions share one source
// line.
#define RHI_X(name, value, bytes, bw, bh, depth, stencil)                                   \
    EXPECT_EQ(static_cast<uint32_t>(device->GetFormatSupport(TextureFormat::name)), 13u) \
        << #name;
    RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
}

TEST_F(NullBackendTest, QueuesExistForEveryTypeAndIndex)
{
    Queue* graphics = device->GetQueue(QueueType::Graphics, 0);
    // The index does not select anything: 7 is far beyond the reported count, yet it yields the
    // same queue as index 0, which the comparison further down proves. The type alone decides.
    Queue* compute = device->GetQueue(QueueType::Compute, 7);
    Queue* transfer = device->GetQueue(QueueType::Transfer, 1);
    ASSERT_NE(graphics, nullptr);
    ASSERT_NE(compute, nullptr);
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(graphics->type, QueueType::Graphics);
    EXPECT_EQ(compute->type, QueueType::Compute);
    EXPECT_EQ(transfer->type, QueueType::Transfer);
    EXPECT_EQ(device->GetQueue(QueueType::Compute, 0), compute);
    // The cast makes a queue type outside the three used above. The answer is null, not a fallback
    // queue, so callers that compute a type must check the result.
    EXPECT_EQ(device->GetQueue(static_cast<QueueType>(3), 0), nullptr);
    EXPECT_EQ(device->GetQueueCount(QueueType::Transfer), 1u);
    EXPECT_EQ(graphics->TimestampPeriod(), 1.0f);
}

TEST_F(NullBackendTest, BuffersMapToZeroedHostMemoryThatKeepsWrites)
{
    struct Case
    {
        MemoryLocation memory;
        BufferUsage usage;
        uint64_t size;
    };
    // The sizes cover a single byte, an odd thousand and a 4096-byte block. The GpuOnly row
    // matters too: in this backend such a buffer maps like the others, which code must not rely on
    // with a real device.
    const Case cases[] = {
        {MemoryLocation::GpuToCpu, BufferUsage::CopyDst, 4096}, // a screenshot read-back buffer
        {MemoryLocation::CpuToGpu, BufferUsage::CopySrc, 1},
        {MemoryLocation::GpuOnly, BufferUsage::Vertex | BufferUsage::Index, 1000},
    };
    for (const Case& c : cases)
    {
        Buffer* buffer = nullptr;
        ASSERT_EQ(device->CreateBuffer(BufferDesc{c.size, c.usage, c.memory, u8"b"}, buffer), kStatusOk);
        EXPECT_EQ(buffer->GetSize(), c.size);
        EXPECT_EQ(buffer->Usage(), c.usage);
        auto* bytes = static_cast<uint8_t*>(buffer->Map());
        ASSERT_NE(bytes, nullptr);
        // The zero check has to come before the memset, as it looks at the memory's first state.
        // ASSERT stops at the first wrong byte, so a bad buffer does not print thousands of
        // failures.
        for (uint64_t i = 0; i < c.size; ++i)
            ASSERT_EQ(bytes[i], 0u) << i;
        std::memset(bytes, 0xAB, c.size);
        buffer->Unmap();
        buffer->FlushRange(0, c.size);
        // Mapping a second time must show the earlier writes. The last byte is the one checked:
        // for size 1 that is index 0, for 4096 index 4095, so a buffer made too short would be
        // noticed at its end.
        auto* again = static_cast<uint8_t*>(buffer->Map());
        EXPECT_EQ(again[c.size - 1], 0xAB);
        device->DestroyBuffer(buffer);
        EXPECT_EQ(buffer, nullptr);
    }
    // An untouched descriptor still gives a valid buffer object, but Map returns null. Creation
    // succeeding therefore does not prove there is memory to write to.
    Buffer* empty = nullptr;
    ASSERT_EQ(device->CreateBuffer(BufferDesc{}, empty), kStatusOk);
    EXPECT_EQ(empty->Map(), nullptr);
    device->DestroyBuffer(empty);
}

// Walks the whole screenshot path: acquire an image, record a copy, submit, wait on the fence,
// then map. The null copy moves no pixels, so what counts is that each call succeeds and the
// buffer can still be read over its full size.
TEST_F(NullBackendTest, ReadBackThroughACopyLeavesTheBufferMappable)
{
    SwapChainDesc desc{64, 32, TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2, u8"s"};
    Surface* surface = nullptr;
    SwapChain* swapChain = nullptr;
    ASSERT_EQ(backend->CreateSurface(nullptr, surface), kStatusOk);
    ASSERT_EQ(device->CreateSwapChain(surface, desc, swapChain), kStatusOk);
    Buffer* readBack = nullptr;
    // Four bytes for each BGRA8 pixel: 64 * 32 * 4 = 8192 bytes. The ull suffix makes the product
    // 64 bits wide from the first factor on.
    const uint64_t size = 64ull * 32 * 4;
    ASSERT_EQ(device->CreateBuffer(BufferDesc{size, BufferUsage::CopyDst, MemoryLocation::GpuToCpu, {}}, readBack),
              kStatusOk);
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    ASSERT_EQ(swapChain->AcquireNextImage(), kStatusOk);
    Texture* image = swapChain->CurrentTexture();
    encoder->TransitionTexture(image, ResourceState::RenderTarget, ResourceState::CopySource);
    // The row pitch is written out as 64 * 4 = 256 bytes, while width and height are taken from
    // the image. The two agree only because the swap chain's texture reports the size that was
    // asked for.
    BufferTextureCopyRegion region;
    region.bytesPerRow = 64 * 4;
    region.rowsPerImage = 32;
    region.width = image->desc.width;
    region.height = image->desc.height;
    region.depth = 1;
    encoder->CopyTextureToBuffer(image, readBack, region);
    CommandBuffer* commands = encoder->Finish();
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    // Submitting raises the fence to 1, the value waited for below. Waiting before mapping is the
    // order a real device needs, so the test keeps it although nothing runs here.
    ASSERT_EQ(device->GetQueue(QueueType::Graphics, 0)->Submit(Span<CommandBuffer* const>(&commands, 1), fence, 1),
              kStatusOk);
    EXPECT_TRUE(fence->Wait(1, kNoTimeout));
    const auto* pixels = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(pixels, nullptr);
    // The buffer started zeroed and the copy wrote nothing, so the first and last bytes are still
    // 0.
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[size - 1], 0u);
    // The encoder is given back before its pool is destroyed, and the swap chain goes before the
    // surface it was created on.
    pool->DestroyEncoder(encoder);
    device->DestroyFence(fence);
    device->DestroyCommandPool(pool);
    device->DestroyBuffer(readBack);
    device->DestroySwapChain(swapChain);
    device->DestroySurface(surface);
}

TEST_F(NullBackendTest, FenceStartsAtItsInitialValueAndNeverGoesBack)
{
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(5, fence), kStatusOk);
    EXPECT_EQ(fence->CompletedValue(), 5u);
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    // The span holds one null command buffer. Submissions below must succeed with it, which shows
    // that the queue does not depend on the entries being real.
    CommandBuffer* none[1] = {nullptr};
    Span<CommandBuffer* const> buffers(none, 1);
    struct Step
    {
        int kind; // 0 submit-signal, 1 wait, 2 submit with waits
        uint64_t value;
        uint64_t expected;
    };
    // The steps run in order on one fence, which starts at 5, so each expected value depends on
    // the rows before it. Signalling 3 keeps 5, 8 raises it to 8, waiting for 11 raises it to 11,
    // submitting 12 gives 12, and the final 4 leaves 12. Moving or inserting a row changes the
    // expectations after it.
    const Step steps[] = {
        {0, 3, 5}, // a signal below the current value does not lower it
        {0, 8, 8}, {1, 2, 8}, // a wait for a passed value returns at once and leaves the value
        {1, 11, 11}, {2, 12, 12}, {2, 4, 12},
    };
    for (const Step& step : steps)
    {
        if (step.kind == 0)
            EXPECT_EQ(queue->Submit(buffers, fence, step.value), kStatusOk);
        else if (step.kind == 1)
            EXPECT_TRUE(fence->Wait(step.value, 0));
        else
        {
            Fence* waits[1] = {fence};
            // 100 is above each value signalled in this test. The submit must return without
            // blocking, and the fence must end at the step's own value and not at 100, so waits
            // neither stall nor signal.
            uint64_t values[1] = {100};
            EXPECT_EQ(queue->Submit(buffers, Span<Fence* const>(waits, 1), Span<const uint64_t>(values, 1), fence,
                                    step.value),
                      kStatusOk);
        }
        EXPECT_EQ(fence->CompletedValue(), step.expected) << step.kind << " " << step.value;
    }
    // A submit without a fence and one with a null fence are both valid; in the second the value
    // 99 has nowhere to go.
    EXPECT_EQ(queue->Submit(buffers), kStatusOk);
    EXPECT_EQ(queue->Submit(buffers, nullptr, 99), kStatusOk);
    device->DestroyFence(fence);
    EXPECT_EQ(fence, nullptr);
}

TEST_F(NullBackendTest, TransferBatchIsOneObjectThatSignalsNothingItself)
{
    Queue* queue = device->GetQueue(QueueType::Transfer, 0);
    TransferBatch* batch = nullptr;
    TransferBatch* again = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    ASSERT_EQ(queue->CreateTransferBatch(again), kStatusOk);
    // Two creations give the same pointer, because the batch is part of the queue. Two users of
    // one queue therefore share a single batch.
    EXPECT_EQ(batch, again);
    EXPECT_EQ(batch->Submit(), kStatusOk);
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    uint8_t data[4] = {1, 2, 3, 4};
    // The target buffer is null and the write is still accepted, so nothing here may look into the
    // destination.
    batch->WriteBuffer(nullptr, 0, Span<const uint8_t>(data, 4));
    // Success does not mean the fence moved: it stays at 0 after SubmitAsync and reaches 4 only
    // through the Wait below. Code that polls CompletedValue without waiting would see no
    // progress.
    EXPECT_EQ(batch->SubmitAsync(fence, 4), kStatusOk);
    EXPECT_EQ(fence->CompletedValue(), 0u);
    EXPECT_TRUE(fence->Wait(4, kNoTimeout));
    EXPECT_EQ(fence->CompletedValue(), 4u);
    // The batch is still used after Reset, Destroy and DestroyTransferBatch in turn, which works
    // because none of them frees it; its storage lasts as long as the queue.
    batch->Reset();
    batch->Destroy();
    queue->DestroyTransferBatch(batch);
    EXPECT_EQ(batch, again); // embedded: the caller's pointer keeps its value
    device->DestroyFence(fence);
}

TEST_F(NullBackendTest, SwapChainCyclesItsImagesAndDescribesThemTruly)
{
    Surface* surface = nullptr;
    // Uses the overload with two native handles and a platform. Both handles are null, so no
    // window is needed to build a surface.
    ASSERT_EQ(backend->CreateSurface(nullptr, nullptr, surface, SurfacePlatform::Wayland), kStatusOk);
    SwapChain* swapChain = nullptr;
    ASSERT_EQ(device->CreateSwapChain(surface, SwapChainDesc{800, 600, TextureFormat::BGRA8UnormSrgb,
                                                             PresentMode::Fifo, 3, {}},
                                      swapChain),
              kStatusOk);
    EXPECT_EQ(swapChain->BufferCount(), 3u);
    EXPECT_EQ(swapChain->CurrentImageIndex(), 0u);
    // Acquire advances first, so the first index is 1 and not 0. With three images the next is
    // (index + 1) % 3, giving 1, 2, 0, 1; the fourth round proves the cycle goes on after
    // wrapping.
    for (uint32_t expected : {1u, 2u, 0u, 1u})
    {
        ASSERT_EQ(swapChain->AcquireNextImage(), kStatusOk);
        EXPECT_EQ(swapChain->CurrentImageIndex(), expected);
        EXPECT_EQ(swapChain->Present(device->GetQueue(QueueType::Graphics, 0)), kStatusOk);
    }
    Texture* image = swapChain->CurrentTexture();
    EXPECT_EQ(image->desc.format, TextureFormat::BGRA8UnormSrgb);
    EXPECT_EQ(image->desc.width, 800u);
    EXPECT_EQ(image->desc.height, 600u);
    EXPECT_EQ(image->state, ResourceState::Undefined);
    // Resizing changes the texture's description in place: the pointer fetched before it stays
    // valid and now reads 1280 by 720. The format must survive, as Resize is given only the two
    // sizes.
    ASSERT_EQ(swapChain->Resize(1280, 720), kStatusOk);
    EXPECT_EQ(swapChain->Width(), 1280u);
    EXPECT_EQ(swapChain->Height(), 720u);
    EXPECT_EQ(swapChain->Format(), TextureFormat::BGRA8UnormSrgb);
    EXPECT_EQ(swapChain->CurrentTexture(), image);
    EXPECT_EQ(image->desc.width, 1280u);
    EXPECT_EQ(image->desc.height, 720u);
    EXPECT_EQ(image->desc.format, TextureFormat::BGRA8UnormSrgb);
    TextureView* view = swapChain->CurrentTextureView();
    // The current view does not point back to its texture, unlike a view made through
    // CreateTextureView. Code that needs the image must ask the swap chain for it.
    EXPECT_EQ(view->texture, nullptr);
    EXPECT_GE(view->uniqueId, 1u);
    device->DestroySwapChain(swapChain);
    EXPECT_EQ(swapChain, nullptr);

    // Asked for no image it still has one, and acquisition keeps working.
    ASSERT_EQ(device->CreateSwapChain(surface, SwapChainDesc{}, swapChain), kStatusOk);
    EXPECT_EQ(swapChain->BufferCount(), 1u);
    ASSERT_EQ(swapChain->AcquireNextImage(), kStatusOk);
    // With a single image the index wraps straight back: (0 + 1) % 1 is 0.
    EXPECT_EQ(swapChain->CurrentImageIndex(), 0u);
    device->DestroySwapChain(swapChain);
    device->DestroySurface(surface);
    EXPECT_EQ(surface, nullptr);
}

TEST_F(NullBackendTest, ObjectsKeepWhatTheirAccessorsGiveBack)
{
    Texture* texture = nullptr;
    TextureDesc textureDesc = TextureDesc::RenderTarget(TextureFormat::RGBA16Float, 320, 200, 1, u8"t");
    ASSERT_EQ(device->CreateTexture(textureDesc, texture), kStatusOk);
    EXPECT_EQ(texture->desc.format, TextureFormat::RGBA16Float);
    EXPECT_EQ(texture->desc.width, 320u);
    EXPECT_EQ(texture->state, ResourceState::Undefined);

    TextureView* first = nullptr;
    TextureView* second = nullptr;
    TextureView* orphan = nullptr;
    TextureViewDesc viewDesc;
    // A mip count of 0 is stored as given, not replaced by a real number of levels, which the
    // check on first->desc confirms.
    viewDesc.baseMipLevel = 0;
    viewDesc.mipLevelCount = 0;
    ASSERT_EQ(device->CreateTextureView(texture, viewDesc, first), kStatusOk);
    ASSERT_EQ(device->CreateTextureView(texture, TextureViewDesc{}, second), kStatusOk);
    ASSERT_EQ(device->CreateTextureView(nullptr, TextureViewDesc{}, orphan), kStatusOk);
    EXPECT_EQ(first->texture, texture);
    EXPECT_EQ(first->desc.mipLevelCount, 0u);
    EXPECT_EQ(orphan->texture, nullptr);
    // Ids grow with creation order, so a cache keyed by id can tell two views of the same texture
    // apart.
    EXPECT_NE(first->uniqueId, second->uniqueId);
    EXPECT_LT(first->uniqueId, second->uniqueId);

    SamplerDesc samplerDesc;
    samplerDesc.compare = CompareFunction::LessEqual;
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(samplerDesc, sampler), kStatusOk);
    ASSERT_TRUE(sampler->desc.compare.HasValue());

    QuerySet* queries = nullptr;
    ASSERT_EQ(device->CreateQuerySet(QuerySetDesc{QueryType::Occlusion, 16, {}}, queries), kStatusOk);
    // The cast down to the null type is valid because this device made the object; it gives access
    // to the stored count and type.
    EXPECT_EQ(static_cast<null::NullQuerySet*>(queries)->count, 16u);
    EXPECT_EQ(static_cast<null::NullQuerySet*>(queries)->type, QueryType::Occlusion);

    ShaderModule* module = nullptr;
    BindGroupLayout* layout = nullptr;
    BindGroup* group = nullptr;
    PipelineLayout* pipelineLayout = nullptr;
    PipelineCache* cache = nullptr;
    RenderPipeline* render = nullptr;
    ComputePipeline* compute = nullptr;
    ASSERT_EQ(device->CreateShaderModule(ShaderModuleDesc{}, module), kStatusOk);
    ASSERT_EQ(device->CreateBindGroupLayout(BindGroupLayoutDesc{}, layout), kStatusOk);
    ASSERT_EQ(device->CreateBindGroup(BindGroupDesc{layout, {}, {}}, group), kStatusOk);
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{}, pipelineLayout), kStatusOk);
    ASSERT_EQ(device->CreatePipelineCache(PipelineCacheDesc{}, cache), kStatusOk);
    RenderPipelineDesc renderDesc;
    renderDesc.layout = pipelineLayout;
    ASSERT_EQ(device->CreateRenderPipeline(renderDesc, render), kStatusOk);
    ASSERT_EQ(device->CreateComputePipeline(ComputePipelineDesc{}, compute), kStatusOk);
    EXPECT_TRUE(layout->Entries().IsEmpty());
    // The group was created with a real layout, yet it answers null, and so does the pipeline's
    // layout below although renderDesc.layout was set. These objects do not keep such references.
    EXPECT_EQ(group->Layout(), nullptr);
    group->UpdateBindless({});
    EXPECT_EQ(cache->GetDataSize(), 0u);
    EXPECT_EQ(cache->GetData({}), kStatusOk);
    EXPECT_EQ(render->layout, nullptr);

    // Objects are destroyed before the ones they were built from: pipelines before layouts, the
    // group before its layout, views before the texture.
    device->DestroyComputePipeline(compute);
    device->DestroyRenderPipeline(render);
    device->DestroyPipelineCache(cache);
    device->DestroyPipelineLayout(pipelineLayout);
    device->DestroyBindGroup(group);
    device->DestroyBindGroupLayout(layout);
    device->DestroyShaderModule(module);
    device->DestroyQuerySet(queries);
    device->DestroySampler(sampler);
    device->DestroyTextureView(orphan);
    device->DestroyTextureView(second);
    device->DestroyTextureView(first);
    device->DestroyTexture(texture);
    // Each destroy call takes the caller's pointer by reference and clears it, so a stale copy of
    // the handle is not left in the variable. The casts bring unrelated types into one list.
    for (void* p : {(void*)compute, (void*)render, (void*)cache, (void*)group, (void*)texture, (void*)first})
        EXPECT_EQ(p, nullptr);
    // Destroying null is accepted.
    device->DestroyTexture(texture);
    EXPECT_EQ(texture, nullptr);
}

TEST_F(NullBackendTest, OptionalCapabilitiesAreReportedMissing)
{
    // The pointer starts at a value that is neither null nor usable, so the check below proves
    // that a failed creation overwrites it. Starting from null would pass even if it were left
    // untouched.
    MeshPipeline* mesh = reinterpret_cast<MeshPipeline*>(0x1);
    EXPECT_EQ(device->CreateMeshPipeline(MeshPipelineDesc{}, mesh), kStatusNotSupported);
    EXPECT_EQ(mesh, nullptr);
    device->DestroyMeshPipeline(mesh);
    AccelStruct* accel = reinterpret_cast<AccelStruct*>(0x1);
    EXPECT_EQ(device->CreateAccelStruct(AccelStructDesc{}, accel), kStatusNotSupported);
    EXPECT_EQ(accel, nullptr);
    RayTracingPipeline* rt = reinterpret_cast<RayTracingPipeline*>(0x1);
    EXPECT_EQ(device->CreateRayTracingPipeline(RayTracingPipelineDesc{}, rt), kStatusNotSupported);
    EXPECT_EQ(rt, nullptr);
    EXPECT_EQ(device->GetShaderGroupHandles(nullptr, 0, 1, {}), kStatusNotSupported);
    null::NullAccelStruct bottom;
    EXPECT_EQ(bottom.Type(), 1u);
    EXPECT_EQ(bottom.DeviceAddress(), 0u);
}

TEST_F(NullBackendTest, APoolHandsOutOneEncoderWithEmbeddedPassesAndBundles)
{
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->CreateCommandPool(QueueType::Compute, pool), kStatusOk);
    CommandEncoder* a = nullptr;
    CommandEncoder* b = nullptr;
    ASSERT_EQ(pool->CreateEncoder(a), kStatusOk);
    ASSERT_EQ(pool->CreateEncoder(b), kStatusOk);
    // The pool owns one encoder, so a second request returns the first. Recording through a and b
    // would go to the same object.
    EXPECT_EQ(a, b);
    ASSERT_NE(a->AsRayTracingExt(), nullptr);
    RenderPassDesc passDesc;
    RenderPassEncoder* pass = a->BeginRenderPass(passDesc);
    ASSERT_NE(pass, nullptr);
    ASSERT_NE(pass->AsMeshShaderExt(), nullptr);
    pass->SetPipeline(nullptr);
    pass->Draw(3, 1, 0, 0);
    pass->AsMeshShaderExt()->DrawMeshTasks(1, 1, 1);
    pass->End();
    ComputePassEncoder* computePass = a->BeginComputePass(u8"c");
    ASSERT_NE(computePass, nullptr);
    computePass->Dispatch(1, 1, 1);
    computePass->End();
    // Null shader tables are accepted, as the call records nothing.
    a->AsRayTracingExt()->TraceRays(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1);
    // The encoder and its pool hand out the same bundle encoder, and Finish on it returns the same
    // bundle each time. Finish on the command encoder repeats its command buffer in the same way.
    RenderBundleEncoder* bundleEncoder = a->CreateRenderBundleEncoder(RenderBundleDesc{});
    EXPECT_EQ(pool->CreateRenderBundleEncoder(RenderBundleDesc{}), bundleEncoder);
    RenderBundle* bundle = bundleEncoder->Finish();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundleEncoder->Finish(), bundle);
    CommandBuffer* commands = a->Finish();
    EXPECT_NE(commands, nullptr);
    EXPECT_EQ(a->Finish(), commands);
    pool->DestroyEncoder(a);
    EXPECT_EQ(a, b); // the caller's pointer keeps its value
    EXPECT_EQ(pool->Reset(), kStatusOk);
    device->DestroyCommandPool(pool);
    EXPECT_EQ(pool, nullptr);
}

// Checks both places where memory can run out: creating the backend itself, and creating objects
// on a working device. In each case the result is kStatusOutOfMemory and the output pointer, set
// to a dummy value beforehand, becomes null.
TEST(NullBackendAllocationTest, ARefusingAllocatorFailsCreationCleanly)
{
    CountingAllocator allocator;
    allocator.refuse = true;
    Backend* backend = reinterpret_cast<Backend*>(0x1);
    EXPECT_EQ(null::CreateNullBackend(backend, allocator), kStatusOutOfMemory);
    EXPECT_EQ(backend, nullptr);

    allocator.refuse = false;
    ASSERT_EQ(null::CreateNullBackend(backend, allocator), kStatusOk);
    Device* device = nullptr;
    ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, device), kStatusOk);
    // Refusal is switched on only now, so the device exists and just the buffer and the fence
    // fail.
    allocator.refuse = true;
    Buffer* buffer = reinterpret_cast<Buffer*>(0x1);
    EXPECT_EQ(device->CreateBuffer(BufferDesc{64, BufferUsage::CopyDst, MemoryLocation::GpuToCpu, {}}, buffer),
              kStatusOutOfMemory);
    EXPECT_EQ(buffer, nullptr);
    Fence* fence = reinterpret_cast<Fence*>(0x1);
    EXPECT_EQ(device->CreateFence(0, fence), kStatusOutOfMemory);
    EXPECT_EQ(fence, nullptr);
    allocator.refuse = false;
    device->Destroy();
    backend->Destroy();
    // Refused requests were not counted, so zero here means the failed creations left nothing
    // behind and the successful ones were released.
    EXPECT_EQ(allocator.live, 0);
}

} // namespace
