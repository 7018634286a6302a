// Recording on the Vulkan backend: command pools and encoders, barriers over the layout records,
// the transfer batch's staging, and the layouts recorded for the work (the recording cases that
// reach the device only through the rhi:: interfaces are shared with the other backends).

#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiVulkan/TransferBatch.h"

#include "VulkanFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace foundation::rhi::vulkan {
namespace {

class RecordingTest : public testing_support::VulkanRecordingTest {};

VkCommandBuffer HandleOf(CommandEncoder* encoder)
{
    return static_cast<VkCommandEncoderImpl*>(encoder)->commandBuffer();
}

TEST_F(RecordingTest, EmptyEncoderSubmitsAndFinishedBuffersAreReusedAfterReset)
{
    EXPECT_EQ(pool->Reset(), 0); // nothing handed out yet
    CommandEncoder* encoder = Encoder();
    ASSERT_NE(encoder, nullptr);
    const VkCommandBuffer first = HandleOf(encoder);
    SubmitAndWait(encoder);
    EXPECT_EQ(encoder, nullptr);

    // Until the reset the finished buffer may still be executing: a new one is allocated.
    CommandEncoder* second = Encoder();
    EXPECT_NE(HandleOf(second), first);
    const VkCommandBuffer secondHandle = HandleOf(second);
    SubmitAndWait(second);

    EXPECT_EQ(pool->Reset(), 0);
    CommandEncoder* reused = Encoder();
    EXPECT_EQ(HandleOf(reused), secondHandle); // last finished, first reused
    SubmitAndWait(reused);
}

TEST_F(RecordingTest, EncoderDestroyedWithoutFinishGivesItsBufferBackAtReset)
{
    CommandEncoder* abandoned = Encoder();
    const VkCommandBuffer handle = HandleOf(abandoned);
    pool->DestroyEncoder(abandoned);
    EXPECT_EQ(abandoned, nullptr);
    pool->DestroyEncoder(abandoned); // null is accepted

    ASSERT_EQ(pool->Reset(), 0);
    CommandEncoder* encoder = Encoder();
    EXPECT_EQ(HandleOf(encoder), handle);
    SubmitAndWait(encoder);
}

TEST_F(RecordingTest, BarrierSplitsARangeIntoRunsOfEqualRecordedLayout)
{
    Texture* texture = MakeTexture(16, 16, 4, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc);
    auto* impl = static_cast<VkTextureImpl*>(texture);
    CommandEncoder* encoder = Encoder();
    // Mips 0 and 1 become copy destinations; 2 and 3 stay undefined.
    TextureBarrier toCopy;
    toCopy.texture = texture;
    toCopy.after = ResourceState::CopyDest;
    toCopy.mipLevelCount = 2;
    encoder->Barrier({{}, Span<const TextureBarrier>(&toCopy, 1), {}});
    EXPECT_EQ(impl->getSubresourceLayout(1, 0), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(impl->getSubresourceLayout(2, 0), VK_IMAGE_LAYOUT_UNDEFINED);

    // The whole texture to shader-read: the validation layer checks each run's old layout.
    encoder->TransitionTexture(texture, ResourceState::CopyDest, ResourceState::ShaderRead);
    EXPECT_FALSE(impl->hasSubresourceLayouts());
    EXPECT_EQ(impl->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // An empty group still records.
    encoder->Barrier({});
    SubmitAndWait(encoder);
}

TEST_F(RecordingTest, TransferBatchStagingGrowsByDoublingFromFourMebibytes)
{
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    auto* impl = static_cast<VkTransferBatchImpl*>(batch);
    Buffer* target = MakeBuffer(6u << 20, BufferUsage::CopyDst, MemoryLocation::GpuOnly);
    const std::vector<uint8_t> small(100, 1);
    batch->WriteBuffer(target, 0, Span<const uint8_t>(small.data(), small.size()));
    EXPECT_EQ(impl->writeOffset(), 112u);
    EXPECT_EQ(impl->capacity(), 4u << 20);
    const std::vector<uint8_t> large(5u << 20, 2);
    batch->WriteBuffer(target, 112, Span<const uint8_t>(large.data(), large.size()));
    EXPECT_EQ(impl->capacity(), 8u << 20);
    EXPECT_EQ(impl->writeOffset(), 112u + (5u << 20));
    EXPECT_EQ(batch->Submit(), 0);
    batch->Reset();
    EXPECT_EQ(impl->writeOffset(), 0u);
    EXPECT_EQ(batch->Submit(), 0); // nothing pending
    queue->DestroyTransferBatch(batch);
    EXPECT_EQ(batch, nullptr);
}

// The layouts Vulkan records for what the shared cases only read back: a pass leaves its target a
// colour attachment, an upload leaves shader-read, mipmaps leave every level a copy source; a view
// of level 3 has that level's size; and no texture memory outlives its texture.
TEST_F(RecordingTest, RecordedLayoutsAndViewSizesFollowTheWork)
{
    Texture* texture = MakeTexture(256, 64, 9, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc |
                                                   TextureUsage::RenderTarget);
    TextureViewDesc levelThree;
    levelThree.baseMipLevel = 3;
    levelThree.mipLevelCount = 1;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(texture, levelThree, view), kStatusOk);
    auto* vkView = static_cast<VkTextureViewImpl*>(view);
    EXPECT_EQ(vkView->Width(), 32u);
    EXPECT_EQ(vkView->Height(), 8u);
    EXPECT_EQ(vkView->Format(), TextureFormat::RGBA8Unorm);

    const std::vector<uint8_t> texels(256 * 64 * 4, 7);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    TextureDataLayout layout;
    layout.bytesPerRow = 256 * 4;
    layout.rowsPerImage = 64;
    batch->WriteTexture(texture, Span<const uint8_t>(texels.data(), texels.size()), layout, {256, 64, 1}, 0, 0);
    ASSERT_EQ(batch->Submit(), 0);
    queue->DestroyTransferBatch(batch);
    EXPECT_EQ(static_cast<VkTextureImpl*>(texture)->getSubresourceLayout(0, 0), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    CommandEncoder* encoder = Encoder();
    encoder->GenerateMipmaps(texture);
    EXPECT_EQ(static_cast<VkTextureImpl*>(texture)->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    encoder->TransitionTexture(texture, ResourceState::CopySource, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    passEncoder->End();
    EXPECT_EQ(static_cast<VkTextureImpl*>(texture)->getSubresourceLayout(3, 0), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    SubmitAndWait(encoder);
    device->DestroyTextureView(view);
    for (Texture*& made : textures)
        device->DestroyTexture(made);
    EXPECT_EQ(VkTextureImpl::g_liveTexAllocs, 0u);
}

} // namespace
} // namespace foundation::rhi::vulkan
