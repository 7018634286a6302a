// The validating wrapper over the Vulkan backend on the machine's device (lavapipe in CI) with the
// validation layer on: any layer message fails the test, and so does any "[Validation]" line the
// test does not expect.
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/RhiVulkan/Backend.h"

#include "ValidationTestSupport.h"

#include <cstdlib>
#include <cstring>

namespace foundation::rhi::validation {
namespace {

using namespace testing_support;

class WrappedVulkanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if !defined(__SANITIZE_ADDRESS__) // see EnableSynchronizationValidation in the RHI's Vulkan tests
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
#endif
        vulkan::VkBackendDesc desc;
        desc.validation = true;
        Backend* real = nullptr;
        ASSERT_EQ(vulkan::CreateBackend(desc, real, core::DefaultAllocator()), kStatusOk);
        backend = CreateValidatedBackend(real, core::DefaultAllocator());
        ASSERT_NE(backend, nullptr);
        if (backend->EnumerateAdapters().Size() == 0)
            GTEST_SKIP() << "no Vulkan device on this machine";
        ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, device), kStatusOk);
        queue = device->GetQueue(QueueType::Graphics, 0);
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        log.Take(); // the backend's own start-up lines
    }

    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            for (Buffer*& buffer : buffers)
                device->DestroyBuffer(buffer);
            device->DestroyCommandPool(pool);
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
        for (const Line& line : log.lines)
            if (line.second.rfind("[Vulkan ERROR]", 0) == 0 || line.second.rfind("[Vulkan WARN]", 0) == 0 ||
                line.second.rfind("[Validation]", 0) == 0)
                ADD_FAILURE() << line.second;
    }

    Buffer* MakeBuffer(uint64_t size, BufferUsage usage, MemoryLocation memory)
    {
        BufferDesc desc;
        desc.size = size;
        desc.usage = usage;
        desc.memory = memory;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        buffers.push_back(buffer);
        return buffer;
    }

    LogCapture log;
    Backend* backend = nullptr;
    Device* device = nullptr;
    Queue* queue = nullptr;
    CommandPool* pool = nullptr;
    std::vector<Buffer*> buffers;
};

TEST_F(WrappedVulkanTest, ACopySubmittedWithANullSignalFenceIsReportedAndStillExecuted)
{
    constexpr uint64_t kSize = 256;
    Buffer* source = MakeBuffer(kSize, BufferUsage::CopySrc, MemoryLocation::CpuToGpu);
    Buffer* target = MakeBuffer(kSize, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    ASSERT_TRUE(source && target);
    std::memset(source->Map(), 0xA7, kSize);
    std::memset(target->Map(), 0, kSize);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    encoder->CopyBufferToBuffer(source, 0, target, 0, kSize);
    encoder->TransitionBuffer(target, ResourceState::CopyDest, ResourceState::General);
    CommandBuffer* commands = encoder->Finish();
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), nullptr, 1), kStatusOk);
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] Queue::submit: signalFence is null")});
    queue->WaitIdle();
    const auto* bytes = static_cast<const uint8_t*>(target->Map());
    for (uint64_t i = 0; i < kSize; ++i)
        ASSERT_EQ(bytes[i], 0xA7) << "byte " << i;
    pool->DestroyEncoder(encoder);
}

TEST_F(WrappedVulkanTest, FencesAreUnwrappedForTheRealQueue)
{
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    CommandBuffer* commands = encoder->Finish();
    ASSERT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, 1), kStatusOk);
    EXPECT_TRUE(fence->Wait(1, kNoTimeout));
    EXPECT_EQ(fence->CompletedValue(), 1u);
    pool->DestroyEncoder(encoder);
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    commands = encoder->Finish();
    Fence* const waits[] = {fence};
    const uint64_t values[] = {1};
    ASSERT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), {waits, 1}, {values, 1}, fence, 2), kStatusOk);
    EXPECT_TRUE(fence->Wait(2, kNoTimeout));
    pool->DestroyEncoder(encoder);
    device->DestroyFence(fence);
}

// The null device is never wrapped: it checks nothing and has nothing to leak.
TEST(GraphicsDeviceValidation, OnlyARealBackendIsWrapped)
{
    graphics::GraphicsDeviceDesc desc;
    desc.backend = graphics::BackendType::Null;
    desc.validation = true;
    auto created = graphics::CreateGraphicsDevice(desc);
    ASSERT_TRUE(created.HasValue());
    EXPECT_EQ(dynamic_cast<ValidatedDevice*>(created.Value()->Raw()), nullptr);
}

} // namespace
} // namespace foundation::rhi::validation
