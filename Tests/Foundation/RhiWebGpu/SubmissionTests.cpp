// WebGPU submission on the stand-in library, which logs submissions and blocking polls and holds
// work-done callbacks back until told: groups of 16, the fences' two ways of waiting, a fence
// destroyed before its signal, and what the transfer batch replays.
#include "Foundation/RhiWebGpu/Commands.h"
#include "Foundation/RhiWebGpu/Queue.h"
#include "StandInFixtures.h"

#include <chrono>
#include <vector>

namespace foundation::rhi::webgpu {
namespace {

class StandInSubmission : public StandInDevice
{
protected:
    void SetUp() override
    {
        StandInDevice::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Create(), kStatusOk);
        queue = static_cast<WebGpuQueue*>(device->GetQueue(QueueType::Graphics, 0));
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        // Creating the device and the pool is logged too, and is dropped here so that counts start
        // with the test's own calls.
        control->callCount = 0;
    }
    void TearDown() override
    {
        if (device != nullptr)
        {
            // Whatever is still held back is delivered while the records are alive.
            control->deliverWorkDone = true;
            Own()->Api().wgpuInstanceProcessEvents(Own()->Instance());
            device->DestroyCommandPool(pool);
        }
        StandInDevice::TearDown();
    }
    std::vector<StandInControl::Call> Calls(const char* name) const { return CallsNamed(*control, name); }
    // First logged argument of each call, in call order. For wgpuQueueSubmitForIndex that is the
    // number of command buffers in the submission.
    std::vector<uint64_t> Firsts(const char* name) const
    {
        std::vector<uint64_t> values;
        for (const auto& call : Calls(name))
            values.push_back(call.args[0]);
        return values;
    }
    WebGpuFence* MakeFence(uint64_t initial)
    {
        rhi::Fence* fence = nullptr;
        EXPECT_EQ(device->CreateFence(initial, fence), kStatusOk);
        return static_cast<WebGpuFence*>(fence);
    }
    // DestroyFence takes the base pointer, hence the local. The caller's own pointer is not reset
    // and must not be used afterwards.
    void Destroy(WebGpuFence* fence)
    {
        rhi::Fence* base = fence;
        device->DestroyFence(base);
    }

    WebGpuQueue* queue = nullptr;
    CommandPool* pool = nullptr;
};

TEST_F(StandInSubmission, CommandBuffersGoInGroupsOfSixteenAndEachOnlyOnce)
{
    // One more than a full group, so the split has to give 16 and then 1.
    std::vector<CommandEncoder*> encoders(17);
    std::vector<CommandBuffer*> buffers;
    for (CommandEncoder*& encoder : encoders)
    {
        ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        buffers.push_back(encoder->Finish());
    }
    control->callCount = 0;
    const Span<CommandBuffer* const> all(buffers.data(), buffers.size());
    // The result is the index of the last submission made. Two groups give 2, a call that submits
    // nothing gives 0, and the empty submission further down gives 3.
    EXPECT_EQ(queue->SubmitForIndex(all), 2u);
    EXPECT_EQ(Firsts("wgpuQueueSubmitForIndex"), (std::vector<uint64_t>{16, 1}));
    // Each of the 17 command buffers is released once as part of submitting, whichever group it
    // was in.
    EXPECT_EQ(Calls("wgpuCommandBufferRelease").size(), 17u);

    // Taken buffers are not submitted again; an empty span still makes a submission.
    control->callCount = 0;
    EXPECT_EQ(queue->SubmitForIndex(all), 0u);
    EXPECT_EQ(queue->Submit(all), kStatusOk);
    EXPECT_TRUE(Calls("wgpuQueueSubmitForIndex").empty());
    EXPECT_EQ(queue->SubmitForIndex({}), 3u);
    EXPECT_EQ(Firsts("wgpuQueueSubmitForIndex"), (std::vector<uint64_t>{0}));
    for (CommandEncoder*& encoder : encoders)
        pool->DestroyEncoder(encoder);
}

TEST_F(StandInSubmission, FenceWaitsTouchTheLibraryOnlyAsFarAsTheyMust)
{
    WebGpuFence* fence = MakeFence(5);
    EXPECT_EQ(fence->CompletedValue(), 5u);
    // Event passes are counted apart from logged calls, so both are compared to show that the
    // waits below did nothing in the library.
    const uint64_t passes = control->eventPasses;
    EXPECT_TRUE(fence->Wait(3, kNoTimeout));
    // A value equal to the fence's own counts as reached, so even a timeout of 0 succeeds.
    EXPECT_TRUE(fence->Wait(5, 0));
    EXPECT_EQ(control->callCount, 0);
    EXPECT_EQ(control->eventPasses, passes);

    // The value of the last fenced submission: one blocking poll of that submission, before any
    // work-done callback has run.
    ASSERT_EQ(queue->Submit({}, fence, 7), kStatusOk);
    const uint64_t index = control->submissions;
    control->callCount = 0;
    EXPECT_TRUE(fence->Wait(7, kNoTimeout));
    const auto polls = Calls("wgpuDevicePoll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].args[1], index);
    // The finished poll alone raises the fence to 7. The record for the callback stays pending
    // until the callback runs.
    EXPECT_EQ(fence->CompletedValue(), 7u);
    EXPECT_EQ(fence->PendingCount(), 1u) << "the callback has not run";

    // The callback arrives later and changes nothing; the value never goes down.
    control->deliverWorkDone = true;
    Own()->Api().wgpuInstanceProcessEvents(Own()->Instance());
    EXPECT_EQ(fence->PendingCount(), 0u);
    EXPECT_EQ(fence->CompletedValue(), 7u);
    Destroy(fence);
}

TEST_F(StandInSubmission, AnEmptySubmissionSignalsThroughTheWorkDoneCallback)
{
    WebGpuFence* fence = MakeFence(0);
    // Delivery is allowed before the submission is made, so the 0 read after it shows that Submit
    // does not process events itself.
    control->deliverWorkDone = true;
    ASSERT_EQ(queue->Submit({}, fence, 4), kStatusOk);
    EXPECT_EQ(fence->CompletedValue(), 0u) << "callbacks run only inside event processing";
    Own()->Api().wgpuInstanceProcessEvents(Own()->Instance());
    EXPECT_EQ(fence->CompletedValue(), 4u);
    EXPECT_EQ(fence->PendingCount(), 0u);
    // Waits on other fences come first, on the CPU.
    WebGpuFence* later = MakeFence(0);
    // The first wait is already met at 4. The null entry has to be passed over with its value 9,
    // since nothing could ever signal it.
    Fence* const waits[] = {fence, nullptr};
    const uint64_t values[] = {4, 9};
    ASSERT_EQ(queue->Submit({}, Span<Fence* const>(waits, 2), Span<const uint64_t>(values, 2), later, 1), kStatusOk);
    EXPECT_TRUE(later->Wait(1, kNoTimeout));
    Destroy(later);
    Destroy(fence);
}

TEST_F(StandInSubmission, AFenceDestroyedBeforeItsSignalIsLeftAlone)
{
    // Taken before the fence exists, so the final comparison covers the fence as well as the two
    // callback records.
    const uint64_t before = allocator.live;
    WebGpuFence* fence = MakeFence(0);
    ASSERT_EQ(queue->Submit({}, fence, 2), kStatusOk);
    ASSERT_EQ(queue->Submit({}, fence, 3), kStatusOk);
    EXPECT_EQ(fence->PendingCount(), 2u);
    // Both callbacks are still held back here. When they run below, the fence is gone, so they
    // must free their own records without touching it.
    Destroy(fence);
    control->deliverWorkDone = true;
    Own()->Api().wgpuInstanceProcessEvents(Own()->Instance());
    EXPECT_EQ(control->workDoneCount, 0);
    EXPECT_EQ(allocator.live, before) << "the callbacks freed their records";
}

TEST_F(StandInSubmission, AWaitWithATimeoutEndsWhenItPasses)
{
    WebGpuFence* fence = MakeFence(0);
    const auto start = std::chrono::steady_clock::now();
    // Nothing was submitted with this fence, so 1 is never reached and the timeout alone can end
    // the wait.
    EXPECT_FALSE(fence->Wait(1, 50'000'000));
    // The bound is far above the timeout so that a slow machine does not fail the test. It catches
    // a wait that does not end in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    Destroy(fence);
}

TEST_F(StandInSubmission, TheTransferBatchMergesTouchingWritesAndRefusesPaddingItDoesNotHold)
{
    auto buffer = [&](uint64_t size) {
        BufferDesc desc;
        desc.size = size;
        desc.usage = BufferUsage::CopyDst;
        Buffer* made = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, made), kStatusOk);
        return made;
    };
    Buffer* first = buffer(64);
    Buffer* second = buffer(6);
    Buffer* third = buffer(16);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct
    {
        Buffer* target;
        uint64_t offset;
        uint64_t size;
    } writes[] = {{first, 6, 6}, {first, 0, 6}, {first, 32, 8}, {second, 0, 6}};
    control->deliverWorkDone = true;
    for (const auto& write : writes)
        batch->WriteBuffer(write.target, write.offset, Span<const uint8_t>(bytes, write.size));
    control->callCount = 0;
    EXPECT_EQ(batch->Submit(), kStatusOk);
    std::vector<std::vector<uint64_t>> replayed;
    // Offset and size are kept, not the buffer. The two writes at offset 0 can still be told
    // apart, as one has 12 bytes and the other 8.
    for (const auto& call : Calls("wgpuQueueWriteBuffer"))
        replayed.push_back({call.args[1], call.args[2]});
    // Merged into one run at 0; the aligned write alone; the 6-byte buffer padded into its tail.
    std::vector<std::vector<uint64_t>> expected = {{0, 12}, {32, 8}, {0, 8}};
    // Both lists are sorted because the order in which the batch replays its writes is not part of
    // what is checked.
    std::sort(replayed.begin(), replayed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(replayed, expected);
    EXPECT_TRUE(g_log.errors.empty());
    EXPECT_TRUE(static_cast<WebGpuTransferBatch*>(batch)->BufferWrites().IsEmpty()) << "submitting resets";

    control->callCount = 0;
    // Unlike the 6-byte buffer, whose padding lies past its end, this write has real buffer bytes
    // beside it at 0 and 1. Filling those in would overwrite contents the batch does not know.
    batch->WriteBuffer(third, 2, Span<const uint8_t>(bytes, 2));
    batch->WriteBuffer(first, 0, Span<const uint8_t>(bytes, 4));
    EXPECT_EQ(batch->Submit(), kStatusBackendFailure);
    EXPECT_EQ(Firsts("wgpuQueueWriteBuffer").size(), 1u) << "the aligned write still goes";
    EXPECT_EQ(g_log.errors, std::vector<std::string>{"[webgpu] TransferBatch: unaligned write of 2 bytes at 2 refused"});
    g_log.errors.clear();

    queue->DestroyTransferBatch(batch);
    // Destroying the batch also clears the caller's pointer.
    EXPECT_EQ(batch, nullptr);
    device->DestroyBuffer(first);
    device->DestroyBuffer(second);
    device->DestroyBuffer(third);
}

TEST_F(StandInSubmission, CompressedTextureWritesAreReplayedInWholeBlocks)
{
    TextureDesc desc;
    desc.format = TextureFormat::BC1RGBAUnorm;
    desc.width = 13;
    desc.height = 13;
    desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    // BC1 stores 4 by 4 texels in 8 bytes. 13 texels need 4 blocks each way, so a row is 4 * 8 =
    // 32 bytes and the image 4 * 32 = 128.
    const std::vector<uint8_t> blocks(4 * 4 * 8, 0x5A);
    batch->WriteTexture(texture, Span<const uint8_t>(blocks.data(), blocks.size()), TextureDataLayout{0, 32, 4},
        Extent3D{13, 13, 1}, 0, 0);
    WebGpuFence* fence = MakeFence(0);
    control->callCount = 0;
    EXPECT_EQ(batch->SubmitAsync(fence, 1), kStatusOk);
    const auto writes = Calls("wgpuQueueWriteTexture");
    ASSERT_EQ(writes.size(), 1u);
    // The write covers 16 by 16 texels, not 13 by 13, because block-compressed copies are measured
    // in whole blocks.
    EXPECT_EQ(std::vector<uint64_t>(writes[0].args, writes[0].args + 7), (std::vector<uint64_t>{128, 32, 0, 0, 16, 16, 1}));
    // The state is updated by the time SubmitAsync returns, while the fence's signal is still
    // pending.
    EXPECT_EQ(texture->state, ResourceState::ShaderRead);
    EXPECT_EQ(fence->PendingCount(), 1u);
    control->deliverWorkDone = true;
    // This wait has no timeout and can end only through the callback, so delivery has to be
    // switched on before it.
    EXPECT_TRUE(fence->Wait(1, kNoTimeout));
    Destroy(fence);
    queue->DestroyTransferBatch(batch);
    device->DestroyTexture(texture);
}

} // namespace
} // namespace foundation::rhi::webgpu
