// Recording on the Vulkan backend: command pools and encoders, barriers over the layout records,
// and copies between buffers and textures, submitted and read back.

#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiVulkan/TransferBatch.h"

#include "VulkanFixture.h"

#include "Shaders/sampled.frag.h"
#include "Shaders/solid.frag.h"
#include "Shaders/triangle.vert.h"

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

TEST_F(RecordingTest, TextureWrittenThroughAStagingCopyReadsBackEqual)
{
    constexpr uint32_t kSize = 8;
    constexpr uint64_t kBytes = kSize * kSize * 4;
    Buffer* staging = MakeBuffer(kBytes, BufferUsage::CopySrc, MemoryLocation::CpuToGpu);
    Buffer* middle = MakeBuffer(kBytes, BufferUsage::CopySrc | BufferUsage::CopyDst, MemoryLocation::GpuOnly);
    Buffer* readBack = MakeBuffer(kBytes, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    Texture* texture = MakeTexture(kSize, kSize, 1, TextureUsage::CopySrc | TextureUsage::CopyDst);
    std::vector<uint8_t> pattern(kBytes);
    for (uint64_t i = 0; i < kBytes; ++i)
        pattern[i] = uint8_t(i * 7 + 3);
    std::memcpy(staging->Map(), pattern.data(), kBytes);

    CommandEncoder* encoder = Encoder();
    // Through a device-local buffer first, so buffer-to-buffer copies are on the road too.
    encoder->CopyBufferToBuffer(staging, 0, middle, 0, kBytes);
    encoder->TransitionBuffer(middle, ResourceState::CopyDest, ResourceState::CopySource);
    encoder->TransitionTexture(texture, ResourceState::Undefined, ResourceState::CopyDest);
    BufferTextureCopyRegion region;
    region.bytesPerRow = kSize * 4;
    region.rowsPerImage = kSize;
    region.width = kSize;
    region.height = kSize;
    region.depth = 1;
    encoder->CopyBufferToTexture(middle, texture, region);
    encoder->TransitionTexture(texture, ResourceState::CopyDest, ResourceState::CopySource);
    encoder->CopyTextureToBuffer(texture, readBack, region);
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    // Null resources record nothing.
    encoder->CopyBufferToBuffer(nullptr, 0, middle, 0, 4);
    encoder->CopyTextureToBuffer(nullptr, readBack, region);
    SubmitAndWait(encoder);

    const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, pattern.data(), kBytes), 0);
}

TEST_F(RecordingTest, RenderPassClearsATargetThatReadsBackAsTheClearColour)
{
    constexpr uint32_t kSize = 4;
    Texture* target = MakeTexture(kSize, kSize, 1, TextureUsage::RenderTarget | TextureUsage::CopySrc);
    Buffer* readBack = MakeBuffer(kSize * kSize * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(target, TextureViewDesc{}, view), kStatusOk);

    CommandEncoder* encoder = Encoder();
    encoder->TransitionTexture(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    pass.colorAttachments[0].clearColor = {1.0f, 0.5f, 0.0f, 1.0f};
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
    passEncoder->SetScissor(0, 0, kSize, kSize);
    passEncoder->SetVertexBuffer(0, nullptr, 0); // null: nothing recorded
    passEncoder->End();
    EXPECT_EQ(static_cast<VkTextureImpl*>(target)->layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    CopyOut(encoder, target, ResourceState::RenderTarget, readBack, kSize);
    SubmitAndWait(encoder);
    device->DestroyTextureView(view);

    const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(bytes, nullptr);
    for (uint32_t texel = 0; texel < kSize * kSize; ++texel)
    {
        EXPECT_EQ(bytes[texel * 4 + 0], 255);
        EXPECT_NEAR(bytes[texel * 4 + 1], 128, 1);
        EXPECT_EQ(bytes[texel * 4 + 2], 0);
        EXPECT_EQ(bytes[texel * 4 + 3], 255);
    }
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

TEST_F(RecordingTest, TextureUploadIsRecordedAsShaderReadAndReadsBackEqual)
{
    constexpr uint32_t kSize = 8;
    constexpr uint64_t kBytes = kSize * kSize * 4;
    Texture* texture = MakeTexture(kSize, kSize, 1, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc);
    Buffer* readBack = MakeBuffer(kBytes, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    std::vector<uint8_t> pattern(kBytes);
    for (uint64_t i = 0; i < kBytes; ++i)
        pattern[i] = uint8_t(i * 13 + 5);

    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    TextureDataLayout layout;
    layout.bytesPerRow = kSize * 4;
    layout.rowsPerImage = kSize;
    batch->WriteTexture(texture, Span<const uint8_t>(pattern.data(), pattern.size()), layout, {kSize, kSize, 1}, 0,
                        0);
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    EXPECT_EQ(batch->SubmitAsync(fence, 1), 0);
    EXPECT_EQ(static_cast<VkTextureImpl*>(texture)->getSubresourceLayout(0, 0),
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_TRUE(fence->Wait(1, ~uint64_t(0)));

    // The barrier starts from the recorded layout; from UNDEFINED it would discard the upload.
    CommandEncoder* encoder = Encoder();
    CopyOut(encoder, texture, ResourceState::ShaderRead, readBack, kSize);
    SubmitAndWait(encoder);
    queue->DestroyTransferBatch(batch);
    device->DestroyFence(fence);

    const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, pattern.data(), kBytes), 0);
}

TEST_F(RecordingTest, MipmapsOfAnUploadedLevelFillEveryLevelDownToOneByOne)
{
    // 256 x 64 halves to 128 x 32, 64 x 16, 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1, 1 x 1.
    Texture* texture = MakeTexture(256, 64, 9, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc |
                                                   TextureUsage::RenderTarget);
    const std::vector<uint8_t> solid = [] {
        std::vector<uint8_t> bytes(256 * 64 * 4);
        for (size_t i = 0; i < bytes.size(); i += 4)
        {
            bytes[i] = 10;
            bytes[i + 1] = 200;
            bytes[i + 2] = 30;
            bytes[i + 3] = 255;
        }
        return bytes;
    }();
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    TextureDataLayout layout;
    layout.bytesPerRow = 256 * 4;
    layout.rowsPerImage = 64;
    batch->WriteTexture(texture, Span<const uint8_t>(solid.data(), solid.size()), layout, {256, 64, 1}, 0, 0);
    ASSERT_EQ(batch->Submit(), 0);
    queue->DestroyTransferBatch(batch);

    struct Level
    {
        uint32_t mip, width, height;
    };
    const Level levels[] = {{5, 8, 2}, {6, 4, 1}, {8, 1, 1}};
    Buffer* readBack = MakeBuffer(std::size(levels) * 64, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    CommandEncoder* encoder = Encoder();
    encoder->GenerateMipmaps(texture);
    EXPECT_EQ(static_cast<VkTextureImpl*>(texture)->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    for (size_t i = 0; i < std::size(levels); ++i)
    {
        BufferTextureCopyRegion region;
        region.bufferOffset = i * 64;
        region.mipLevel = levels[i].mip;
        region.width = levels[i].width;
        region.height = levels[i].height;
        region.depth = 1;
        encoder->CopyTextureToBuffer(texture, readBack, region);
    }
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    SubmitAndWait(encoder);

    const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(bytes, nullptr);
    for (size_t i = 0; i < std::size(levels); ++i)
        for (uint32_t texel = 0; texel < levels[i].width * levels[i].height; ++texel)
            EXPECT_EQ(std::memcmp(bytes + i * 64 + texel * 4, solid.data(), 4), 0) << "mip " << levels[i].mip;
}

TEST_F(RecordingTest, TriangleDrawnInAPassOrThroughABundleColoursTheCentre)
{
    constexpr uint32_t kSize = 16;
    ShaderModuleDesc vertexDesc{k_triangle_vert, sizeof(k_triangle_vert)};
    ShaderModuleDesc fragmentDesc{k_solid_frag, sizeof(k_solid_frag)};
    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    ASSERT_EQ(device->CreateShaderModule(vertexDesc, vertex), kStatusOk);
    ASSERT_EQ(device->CreateShaderModule(fragmentDesc, fragment), kStatusOk);
    PushConstantRange range;
    range.stages = ShaderStage::Fragment;
    range.size = 16;
    PipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = {&range, 1};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(CreateTrianglePipeline(layout, vertex, fragment, pipeline), kStatusOk);

    const float positions[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
    Buffer* vertices = MakeBuffer(sizeof(positions), BufferUsage::Vertex, MemoryLocation::CpuToGpu);
    std::memcpy(vertices->Map(), positions, sizeof(positions));
    Texture* colourTarget = MakeTexture(kSize, kSize, 1, TextureUsage::RenderTarget | TextureUsage::CopySrc);
    Buffer* readBack = MakeBuffer(kSize * kSize * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(colourTarget, TextureViewDesc{}, view), kStatusOk);

    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const auto drawTriangle = [&](RenderCommandEncoder* commands) {
        commands->SetPipeline(pipeline);
        commands->SetPushConstants(ShaderStage::Fragment, 0, sizeof(green), green);
        commands->SetVertexBuffer(0, vertices, 0);
        commands->Draw(3, 1, 0, 0);
    };
    // Drawn directly in the pass, then through a bundle: both roads give the same image.
    std::vector<uint8_t> images[2];
    for (int road = 0; road < 2; ++road)
    {
        RenderBundle* bundle = nullptr;
        if (road == 1)
        {
            RenderBundleDesc bundleDesc;
            bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
            bundleDesc.colorFormatCount = 1;
            EXPECT_EQ(pool->CreateRenderBundleEncoder(bundleDesc), nullptr); // no viewport rectangle
            bundleDesc.width = kSize;
            bundleDesc.height = kSize;
            RenderBundleEncoder* bundleEncoder = pool->CreateRenderBundleEncoder(bundleDesc);
            ASSERT_NE(bundleEncoder, nullptr);
            drawTriangle(bundleEncoder);
            bundle = bundleEncoder->Finish();
            EXPECT_EQ(bundleEncoder->Finish(), bundle);
        }
        CommandEncoder* encoder = Encoder();
        encoder->TransitionTexture(colourTarget, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
        pass.bundleContents = bundle != nullptr;
        RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
        if (bundle)
            passEncoder->ExecuteBundles(Span<RenderBundle* const>(&bundle, 1));
        else
        {
            passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
            passEncoder->SetScissor(0, 0, kSize, kSize);
            drawTriangle(passEncoder);
        }
        passEncoder->End();
        CopyOut(encoder, colourTarget, ResourceState::RenderTarget, readBack, kSize);
        SubmitAndWait(encoder);
        const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
        ASSERT_NE(bytes, nullptr);
        images[road].assign(bytes, bytes + kSize * kSize * 4);
        EXPECT_EQ(pool->Reset(), 0);
    }

    const uint8_t* centre = images[0].data() + ((kSize / 2) * kSize + kSize / 2) * 4;
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[1], 255);
    EXPECT_EQ(centre[2], 0);
    EXPECT_EQ(images[0][0], 0); // the top-left corner keeps the clear colour
    EXPECT_EQ(images[0][2], 255);
    EXPECT_EQ(images[0], images[1]);

    device->DestroyTextureView(view);
    device->DestroyRenderPipeline(pipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(vertex);
    device->DestroyShaderModule(fragment);
}

TEST_F(RecordingTest, AnUploadedTextureIsSampledByAShaderThroughItsViewAndSampler)
{
    // A 2 x 2 texture of four colours; the shader samples (0.75, 0.25), the top-right texel.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Texture* texture = MakeTexture(2, 2, 1, TextureUsage::Sampled | TextureUsage::CopyDst);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    TextureDataLayout dataLayout;
    dataLayout.bytesPerRow = 8;
    dataLayout.rowsPerImage = 2;
    batch->WriteTexture(texture, Span<const uint8_t>(texels, sizeof texels), dataLayout, {2, 2, 1}, 0, 0);
    ASSERT_EQ(batch->Submit(), 0);
    queue->DestroyTransferBatch(batch);

    TextureView* textureView = nullptr;
    ASSERT_EQ(device->CreateTextureView(texture, TextureViewDesc{}, textureView), kStatusOk);
    SamplerDesc samplerDesc;
    samplerDesc.minFilter = FilterMode::Nearest;
    samplerDesc.magFilter = FilterMode::Nearest;
    samplerDesc.addressModeU = AddressMode::ClampToEdge;
    samplerDesc.addressModeV = AddressMode::ClampToEdge;
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(samplerDesc, sampler), kStatusOk);
    const BindGroupLayoutEntry entries[] = {BindGroupLayoutEntry::SampledTexture(2, ShaderStage::Fragment),
                                            BindGroupLayoutEntry::Sampler(2, ShaderStage::Fragment)};
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(entries, 2)}, groupLayout), kStatusOk);
    const BindGroupEntry groupEntries[] = {BindGroupEntry::TextureEntry(textureView),
                                           BindGroupEntry::SamplerEntry(sampler)};
    BindGroupDesc groupDesc;
    groupDesc.layout = groupLayout;
    groupDesc.entries = {groupEntries, 2};
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, group), kStatusOk);

    ShaderModuleDesc vertexDesc{k_triangle_vert, sizeof(k_triangle_vert)};
    ShaderModuleDesc fragmentDesc{k_sampled_frag, sizeof(k_sampled_frag)};
    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    ASSERT_EQ(device->CreateShaderModule(vertexDesc, vertex), kStatusOk);
    ASSERT_EQ(device->CreateShaderModule(fragmentDesc, fragment), kStatusOk);
    PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = {&groupLayout, 1};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(CreateTrianglePipeline(layout, vertex, fragment, pipeline), kStatusOk);

    constexpr uint32_t kSize = 4;
    const float positions[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f}; // covers the whole target
    Buffer* vertices = MakeBuffer(sizeof(positions), BufferUsage::Vertex, MemoryLocation::CpuToGpu);
    std::memcpy(vertices->Map(), positions, sizeof(positions));
    Texture* colourTarget = MakeTexture(kSize, kSize, 1, TextureUsage::RenderTarget | TextureUsage::CopySrc);
    TextureView* targetView = nullptr;
    ASSERT_EQ(device->CreateTextureView(colourTarget, TextureViewDesc{}, targetView), kStatusOk);
    Buffer* readBack = MakeBuffer(kSize * kSize * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);

    CommandEncoder* encoder = Encoder();
    encoder->TransitionTexture(texture, ResourceState::ShaderRead, ResourceState::ShaderRead);
    encoder->TransitionTexture(colourTarget, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = targetView;
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
    passEncoder->SetScissor(0, 0, kSize, kSize);
    passEncoder->SetPipeline(pipeline);
    passEncoder->SetBindGroup(0, group, {});
    passEncoder->SetVertexBuffer(0, vertices, 0);
    passEncoder->Draw(3, 1, 0, 0);
    passEncoder->End();
    CopyOut(encoder, colourTarget, ResourceState::RenderTarget, readBack, kSize);
    SubmitAndWait(encoder);

    const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
    ASSERT_NE(bytes, nullptr);
    for (uint32_t texel = 0; texel < kSize * kSize; ++texel)
        EXPECT_EQ(std::memcmp(bytes + texel * 4, texels + 4, 4), 0) << "texel " << texel;

    device->DestroyRenderPipeline(pipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(vertex);
    device->DestroyShaderModule(fragment);
    device->DestroyBindGroup(group);
    device->DestroyBindGroupLayout(groupLayout);
    device->DestroySampler(sampler);
    device->DestroyTextureView(textureView);
    device->DestroyTextureView(targetView);
}

} // namespace
} // namespace foundation::rhi::vulkan
