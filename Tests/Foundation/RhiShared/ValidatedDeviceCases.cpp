// The validating wrapper over each backend's device: what it reports, and that what it lets
// through reaches the real queue and draws. Any "[Validation]" line a test does not expect fails it.
#include "Foundation/Rhi/Commands.h"
#include "SolidTriangle.h"
#include "Support/RhiDeviceFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace foundation::rhi::testing_support {
namespace {

LoggedLine E(std::string text) { return {true, std::move(text)}; }

class WrappedDeviceCases : public RhiValidatedDeviceTest
{
protected:
    // The wrapper's lines since the last call; the backend's own lines go to the usual check.
    std::vector<LoggedLine> TakeValidationLines()
    {
        std::vector<LoggedLine> validation;
        std::vector<LoggedLine> others;
        for (LoggedLine& line : TakeLog())
            (line.second.rfind("[Validation]", 0) == 0 ? validation : others).push_back(std::move(line));
        FailOnBackendLines(Named(), others);
        return validation;
    }

    // A square RGBA8 colour target that can be copied out, destroyed with the test.
    void MakeColourTarget(uint32_t size, Texture*& texture, TextureView*& view)
    {
        texture = MakeTexture(size, size, 1, TextureUsage::RenderTarget | TextureUsage::CopySrc);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(device->CreateTextureView(texture, {}, view), kStatusOk);
    }

    // The centre texel of a rendered square target, after the encoder's work ran (none when it did not).
    std::vector<int> SubmitAndReadCentre(CommandEncoder* encoder, Texture* colour, uint32_t size)
    {
        Buffer* readBack = MakeBuffer(size * size * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
        CopyOut(encoder, colour, ResourceState::RenderTarget, readBack, size);
        CommandBuffer* commands = encoder->Finish();
        if (!commands || queue->Submit(Span<CommandBuffer* const>(&commands, 1)) != kStatusOk)
            return {};
        queue->WaitIdle();
        const std::vector<uint8_t> texels = ReadBack(readBack, size * size * 4);
        if (texels.empty())
            return {};
        const uint8_t* centre = texels.data() + ((size / 2) * size + size / 2) * 4;
        return std::vector<int>(centre, centre + 4);
    }
};

TEST_P(WrappedDeviceCases, ACopySubmittedWithANullSignalFenceIsReportedAndStillExecuted)
{
    constexpr uint64_t kSize = 256;
    Buffer* source = MakeBuffer(kSize, BufferUsage::CopySrc, MemoryLocation::CpuToGpu);
    Buffer* target = MakeBuffer(kSize, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    ASSERT_TRUE(source && target);
    std::memset(source->Map(), 0xA7, kSize);
    source->Unmap();
    std::memset(target->Map(), 0, kSize);
    target->Unmap();
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    encoder->CopyBufferToBuffer(source, 0, target, 0, kSize);
    encoder->TransitionBuffer(target, ResourceState::CopyDest, ResourceState::General);
    CommandBuffer* commands = encoder->Finish();
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), nullptr, 1), kStatusOk);
    EXPECT_EQ(TakeValidationLines(), std::vector<LoggedLine>{E("[Validation] Queue::submit: signalFence is null")});
    queue->WaitIdle();
    const std::vector<uint8_t> bytes = ReadBack(target, kSize);
    ASSERT_EQ(bytes.size(), kSize);
    for (uint64_t i = 0; i < kSize; ++i)
        ASSERT_EQ(bytes[i], 0xA7) << "byte " << i;
    pool->DestroyEncoder(encoder);
}

TEST_P(WrappedDeviceCases, FencesAreUnwrappedForTheRealQueue)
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

// Vulkan bundles inherit no viewport from their pass: there one without a rectangle is refused by
// both roads to a bundle encoder, and the bundle pass needs no viewport or scissor of its own.
// WebGPU bundles inherit the pass's, so there the wrapper lets the bundle encoder be made and warns
// about a bundle pass that set neither. With a rectangle the bundle draws through the wrappers,
// unwrapped for the real pass, on both.
TEST_P(WrappedDeviceCases, BundlesNeedARectangleAndDrawThroughTheWrappers)
{
    constexpr uint32_t kSize = 16;
    const bool inherits = IsBackend(Named(), "WebGpu");
    RenderBundleDesc bundleDesc;
    bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    bundleDesc.colorFormatCount = 1;
    const LoggedLine refused = E("[Validation] createRenderBundleEncoder: bundle has no viewport rectangle (Vulkan "
                                 "bundles do not inherit the pass viewport)");
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    for (RenderBundleEncoder* unframed : {pool->CreateRenderBundleEncoder(bundleDesc),
             encoder->CreateRenderBundleEncoder(bundleDesc)})
    {
        EXPECT_EQ(unframed != nullptr, inherits);
        if (unframed != nullptr)
        {
            EXPECT_NE(unframed->Finish(), nullptr);
        }
    }
    const std::vector<LoggedLine> refusals = inherits ? std::vector<LoggedLine>{} : std::vector<LoggedLine>{refused, refused};
    EXPECT_EQ(TakeValidationLines(), refusals);

    SolidTriangle triangle(*device);
    ASSERT_EQ(triangle.Create(), kStatusOk);
    Texture* colour = nullptr;
    TextureView* view = nullptr;
    MakeColourTarget(kSize, colour, view);

    bundleDesc.width = bundleDesc.height = kSize;
    RenderBundleEncoder* bundleEncoder = encoder->CreateRenderBundleEncoder(bundleDesc);
    ASSERT_NE(bundleEncoder, nullptr);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    triangle.Draw(bundleEncoder, green);
    RenderBundle* bundle = bundleEncoder->Finish();
    ASSERT_NE(bundle, nullptr);
    encoder->TransitionTexture(colour, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    pass.bundleContents = true;
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    passEncoder->ExecuteBundles(Span<RenderBundle* const>(&bundle, 1));
    passEncoder->End();
    const std::vector<LoggedLine> inheritanceWarnings = {
        {false, "[Validation] executeBundles: viewport not set - bundles inherit viewport from the parent pass"},
        {false, "[Validation] executeBundles: scissor not set - bundles inherit scissor from the parent pass"}};
    EXPECT_EQ(TakeValidationLines(), inherits ? inheritanceWarnings : std::vector<LoggedLine>{});
    EXPECT_EQ(SubmitAndReadCentre(encoder, colour, kSize), (std::vector<int>{0, 255, 0, 255}));
    pool->DestroyEncoder(encoder);
    EXPECT_EQ(pool->Reset(), kStatusOk);
    device->DestroyTextureView(view);
}

INSTANTIATE_TEST_SUITE_P(Shared, WrappedDeviceCases, ::testing::ValuesIn(SuiteBackends()), NameOf);

} // namespace
} // namespace foundation::rhi::testing_support
