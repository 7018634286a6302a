// Recording on each backend's device through the rhi:: interfaces: copies between buffers and
// textures, a cleared pass, uploads through the transfer batch, mipmaps, and draws in a pass and
// through a bundle, each submitted and read back.
#include "Foundation/Rhi/Commands.h"
#include "Foundation/RhiVulkan/TrianglePipeline.h"
#include "SolidTriangle.h"
#include "Support/RhiDeviceFixture.h"

#include "Shaders/sampled.frag.h"
#include "Shaders/triangle.vert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace foundation::rhi::testing_support {
namespace {

// Records GPU work against a device and compares the resulting bytes with values worked out on the
// CPU. Each case makes its resources through the fixture, records into an encoder with a state
// transition between one use of a resource and the next, then submits and waits before it looks at
// the read-back buffer. A transition has to name the state the previous use left, so the order of
// the recorded calls matters. Views, pipelines and batches a case makes itself are destroyed by
// that case once the GPU work is done. The small helper builds the pipeline for the sampling case;
// the other drawing case gets its own from SolidTriangle.
int CreateTrianglePipeline(Device* device, PipelineLayout* layout, ShaderModule* vertex, ShaderModule* fragment,
    RenderPipeline*& out)
{
    const TrianglePipelineDesc triangle(layout, vertex, fragment);
    return device->CreateRenderPipeline(triangle.desc, out);
}

TEST_P(RhiDeviceTest, TextureWrittenThroughAStagingCopyReadsBackEqual)
{
    constexpr uint32_t kSize = 8;
    // 8 x 8 texels of 4 bytes make 256 bytes.
    constexpr uint64_t kBytes = kSize * kSize * 4;
    Buffer* staging = MakeBuffer(kBytes, BufferUsage::CopySrc, MemoryLocation::CpuToGpu);
    Buffer* middle = MakeBuffer(kBytes, BufferUsage::CopySrc | BufferUsage::CopyDst, MemoryLocation::GpuOnly);
    Buffer* readBack = MakeBuffer(kBytes, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    Texture* texture = MakeTexture(kSize, kSize, 1, TextureUsage::CopySrc | TextureUsage::CopyDst);
    std::vector<uint8_t> pattern(kBytes);
    // 7 is odd, so i * 7 + 3 taken modulo 256 gives 256 different bytes: i = 36 gives 255 and i =
    // 37 wraps to 6. A shifted or swapped row therefore cannot compare equal.
    for (uint64_t i = 0; i < kBytes; ++i)
        pattern[i] = uint8_t(i * 7 + 3);
    std::memcpy(staging->Map(), pattern.data(), kBytes);

    CommandEncoder* encoder = Encoder();
    // Through a device-local buffer first, so buffer-to-buffer copies are on the road too.
    encoder->CopyBufferToBuffer(staging, 0, middle, 0, kBytes);
    // The next copy reads what the previous one wrote. Without this transition the GPU could read
    // the buffer before the write is visible.
    encoder->TransitionBuffer(middle, ResourceState::CopyDest, ResourceState::CopySource);
    // Undefined lets the old contents be dropped, which is fine here because the copy overwrites
    // the whole texture.
    encoder->TransitionTexture(texture, ResourceState::Undefined, ResourceState::CopyDest);
    // One region serves both directions. Rows are tightly packed at 32 bytes and there are 8 of
    // them, so the read-back bytes line up with the pattern without any padding to skip.
    BufferTextureCopyRegion region;
    region.bytesPerRow = kSize * 4;
    region.rowsPerImage = kSize;
    region.width = kSize;
    region.height = kSize;
    region.depth = 1;
    encoder->CopyBufferToTexture(middle, texture, region);
    // The texture changes from copy destination to copy source between the two copies, so the
    // second one sees the finished upload.
    encoder->TransitionTexture(texture, ResourceState::CopyDest, ResourceState::CopySource);
    encoder->CopyTextureToBuffer(texture, readBack, region);
    // Recorded after the copy, so that its write is complete and visible before the buffer is
    // read.
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    // Null resources record nothing.
    encoder->CopyBufferToBuffer(nullptr, 0, middle, 0, 4);
    // This names the same destination as the real copy, so the comparison below would also show
    // bytes it had disturbed.
    encoder->CopyTextureToBuffer(nullptr, readBack, region);
    SubmitAndWait(encoder);

    const std::vector<uint8_t> read = ReadBack(readBack, kBytes);
    const uint8_t* bytes = read.data();
    // An empty result has no bytes to compare; the fatal assertion ends the case before the
    // pointer is read through.
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(std::memcmp(bytes, pattern.data(), kBytes), 0);
}

TEST_P(RhiDeviceTest, RenderPassClearsATargetThatReadsBackAsTheClearColour)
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
    // In 8 bits 1.0 becomes 255 and 0.0 becomes 0 exactly, but 0.5 falls at 127.5, between two
    // values.
    pass.colorAttachments[0].clearColor = {1.0f, 0.5f, 0.0f, 1.0f};
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
    passEncoder->SetScissor(0, 0, kSize, kSize);
    passEncoder->SetVertexBuffer(0, nullptr, 0); // null: nothing recorded
    // Nothing is drawn between the begin and the end, so the colour read back can only come from
    // the attachment's clear.
    passEncoder->End();
    CopyOut(encoder, target, ResourceState::RenderTarget, readBack, kSize);
    SubmitAndWait(encoder);
    // The recorded pass refers to the view, so it is destroyed only after the wait.
    device->DestroyTextureView(view);

    const std::vector<uint8_t> read = ReadBack(readBack, kSize * kSize * 4);
    const uint8_t* bytes = read.data();
    ASSERT_FALSE(read.empty());
    for (uint32_t texel = 0; texel < kSize * kSize; ++texel)
    {
        EXPECT_EQ(bytes[texel * 4 + 0], 255);
        // 127 and 128 are both fair roundings of 127.5, hence the tolerance of one.
        EXPECT_NEAR(bytes[texel * 4 + 1], 128, 1);
        EXPECT_EQ(bytes[texel * 4 + 2], 0);
        EXPECT_EQ(bytes[texel * 4 + 3], 255);
    }
}

TEST_P(RhiDeviceTest, TextureUploadIsRecordedAsShaderReadAndReadsBackEqual)
{
    constexpr uint32_t kSize = 8;
    constexpr uint64_t kBytes = kSize * kSize * 4;
    Texture* texture = MakeTexture(kSize, kSize, 1, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc);
    Buffer* readBack = MakeBuffer(kBytes, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    std::vector<uint8_t> pattern(kBytes);
    // 13 is odd too, so all 256 bytes differ: i = 19 gives 252 and i = 20 wraps to 9.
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
    // The fence starts at 0 and the submission below signals 1, so waiting for 1 waits for the
    // upload.
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    EXPECT_EQ(batch->SubmitAsync(fence, 1), 0);
    // Render-graph imports start from the state the upload left.
    EXPECT_EQ(texture->state, ResourceState::ShaderRead);
    // The timeout is the largest 64-bit value, so in practice the wait ends only when the fence is
    // signalled.
    EXPECT_TRUE(fence->Wait(1, ~uint64_t(0)));

    // The barrier starts from the recorded layout; from UNDEFINED it would discard the upload.
    CommandEncoder* encoder = Encoder();
    CopyOut(encoder, texture, ResourceState::ShaderRead, readBack, kSize);
    SubmitAndWait(encoder);
    // Batch and fence are released after the wait, when the upload no longer needs them.
    queue->DestroyTransferBatch(batch);
    device->DestroyFence(fence);

    const std::vector<uint8_t> read = ReadBack(readBack, kBytes);
    const uint8_t* bytes = read.data();
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(std::memcmp(bytes, pattern.data(), kBytes), 0);
}

TEST_P(RhiDeviceTest, MipmapsOfAnUploadedLevelFillEveryLevelDownToOneByOne)
{
    // 256 x 64 halves to 128 x 32, 64 x 16, 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1, 1 x 1.
    Texture* texture = MakeTexture(256, 64, 9, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc |
                                                   TextureUsage::RenderTarget);
    // With one colour everywhere, averaging neighbouring texels gives that colour again. Each
    // smaller level can then be compared exactly, whatever filter rounding applies.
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
    // Level 5 is 256 >> 5 by 64 >> 5, or 8 x 2, where both sides still halve. At level 6 the
    // height has just reached 1, and level 8 is the last, where width and height are both held at
    // 1.
    const Level levels[] = {{5, 8, 2}, {6, 4, 1}, {8, 1, 1}};
    // Each level gets a 64-byte slot, which the largest, 8 x 2 texels of 4 bytes, fills exactly.
    // Adding a larger level to the list needs larger slots here, in the copy offsets and in the
    // comparison.
    Buffer* readBack = MakeBuffer(std::size(levels) * 64, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    CommandEncoder* encoder = Encoder();
    // No transition is recorded before the copies below, so they depend on the state in which this
    // call leaves the texture.
    encoder->GenerateMipmaps(texture);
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
    // One transition after the loop covers the writes of all three copies.
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    SubmitAndWait(encoder);

    const std::vector<uint8_t> read = ReadBack(readBack, std::size(levels) * 64);
    const uint8_t* bytes = read.data();
    ASSERT_FALSE(read.empty());
    // Texels are expected tightly packed within a slot: in the 8 x 2 level the second row starts
    // at byte 32.
    for (size_t i = 0; i < std::size(levels); ++i)
        for (uint32_t texel = 0; texel < levels[i].width * levels[i].height; ++texel)
            EXPECT_EQ(std::memcmp(bytes + i * 64 + texel * 4, solid.data(), 4), 0) << "mip " << levels[i].mip;
}

TEST_P(RhiDeviceTest, TriangleDrawnInAPassOrThroughABundleColoursTheCentre)
{
    constexpr uint32_t kSize = 16;
    // The triangle owns its pipeline and buffers and releases them at the end of the case, after
    // both submissions have been waited for.
    SolidTriangle triangle(*device);
    ASSERT_EQ(triangle.Create(), kStatusOk);
    Texture* colourTarget = MakeTexture(kSize, kSize, 1, TextureUsage::RenderTarget | TextureUsage::CopySrc);
    Buffer* readBack = MakeBuffer(kSize * kSize * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(colourTarget, TextureViewDesc{}, view), kStatusOk);

    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    // Taking the common encoder interface lets the pass and the bundle record exactly the same
    // calls.
    const auto drawTriangle = [&](RenderCommandEncoder* commands) { triangle.Draw(commands, green); };
    // Drawn directly in the pass, then through a bundle: both roads give the same image.
    std::vector<uint8_t> images[2];
    for (int road = 0; road < 2; ++road)
    {
        RenderBundle* bundle = nullptr;
        if (road == 1)
        {
            RenderBundleDesc bundleDesc;
            // The bundle is made apart from any pass, so it has to state the colour format of the
            // target it will be executed on.
            bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
            bundleDesc.colorFormatCount = 1;
            // Without a rectangle: Vulkan bundles inherit no viewport from their pass, WebGPU's do.
            RenderBundleEncoder* unframed = pool->CreateRenderBundleEncoder(bundleDesc);
            EXPECT_EQ(unframed != nullptr, IsBackend(Named(), "WebGpu"));
            if (unframed != nullptr)
            {
                EXPECT_NE(unframed->Finish(), nullptr);
            }
            bundleDesc.width = kSize;
            bundleDesc.height = kSize;
            RenderBundleEncoder* bundleEncoder = pool->CreateRenderBundleEncoder(bundleDesc);
            ASSERT_NE(bundleEncoder, nullptr);
            drawTriangle(bundleEncoder);
            bundle = bundleEncoder->Finish();
            // Finishing twice is allowed and hands back the same bundle.
            EXPECT_EQ(bundleEncoder->Finish(), bundle);
        }
        CommandEncoder* encoder = Encoder();
        // Both roads draw to the same target; starting from Undefined drops the image left by the
        // previous road.
        encoder->TransitionTexture(colourTarget, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
        // The pass must know at its beginning whether its commands come from bundles; Vulkan does
        // not let inline draws and bundles mix freely in one subpass.
        pass.bundleContents = bundle != nullptr;
        RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
        // On the bundle road the pass sets no viewport or scissor, as the bundle was given its
        // width and height when it was made.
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
        const std::vector<uint8_t> read = ReadBack(readBack, kSize * kSize * 4);
        const uint8_t* bytes = read.data();
        ASSERT_FALSE(read.empty());
        // The read-back buffer is used again by the second road, so the image is copied out first.
        images[road].assign(bytes, bytes + kSize * kSize * 4);
        // The bundle came from this pool, so the reset has to follow the wait for the work that
        // executes it.
        EXPECT_EQ(pool->Reset(), 0);
    }

    // Texel (8, 8) starts at byte (8 * 16 + 8) * 4 = 544. Its centre lies 0.0625 from the middle
    // on both axes, well inside the triangle, whose corners reach only to 0.5. The first texel's
    // centre is at 0.9375 and stays outside.
    const uint8_t* centre = images[0].data() + ((kSize / 2) * kSize + kSize / 2) * 4;
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[1], 255);
    EXPECT_EQ(centre[2], 0);
    EXPECT_EQ(images[0][0], 0); // the top-left corner keeps the clear colour
    EXPECT_EQ(images[0][2], 255);
    // All 1024 bytes must match, so a bundle with a wrong viewport or colour shows even where the
    // centre is right.
    EXPECT_EQ(images[0], images[1]);

    device->DestroyTextureView(view);
}

TEST_P(RhiDeviceTest, AnUploadedTextureIsSampledByAShaderThroughItsViewAndSampler)
{
    // A 2 x 2 texture of four colours; the shader samples (0.75, 0.25), the top-right texel.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Texture* texture = MakeTexture(2, 2, 1, TextureUsage::Sampled | TextureUsage::CopyDst);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
    TextureDataLayout dataLayout;
    // Two texels of 4 bytes make a row of 8 bytes.
    dataLayout.bytesPerRow = 8;
    dataLayout.rowsPerImage = 2;
    batch->WriteTexture(texture, Span<const uint8_t>(texels, sizeof texels), dataLayout, {2, 2, 1}, 0, 0);
    ASSERT_EQ(batch->Submit(), 0);
    queue->DestroyTransferBatch(batch);

    TextureView* textureView = nullptr;
    ASSERT_EQ(device->CreateTextureView(texture, TextureViewDesc{}, textureView), kStatusOk);
    SamplerDesc samplerDesc;
    // Nearest returns one stored texel unblended, so the result can be compared byte for byte.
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
    // These entries carry no binding number, so they are listed in the order of the layout's
    // entries: texture first, then sampler.
    const BindGroupEntry groupEntries[] = {BindGroupEntry::TextureEntry(textureView),
                                           BindGroupEntry::SamplerEntry(sampler)};
    BindGroupDesc groupDesc;
    groupDesc.layout = groupLayout;
    groupDesc.entries = {groupEntries, 2};
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, group), kStatusOk);

    ShaderModule* vertex = Module(k_triangle_vert, sizeof(k_triangle_vert));
    ShaderModule* fragment = Module(k_sampled_frag, sizeof(k_sampled_frag));
    ASSERT_TRUE(vertex && fragment);
    PipelineLayoutDesc layoutDesc;
    // The only group layout takes index 0, the index under which the group is set in the pass.
    layoutDesc.bindGroupLayouts = {&groupLayout, 1};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(CreateTrianglePipeline(device, layout, vertex, fragment, pipeline), kStatusOk);

    constexpr uint32_t kSize = 4;
    // The long edge is the line x + y = 2. The outermost texel centres of a 4 x 4 target are at
    // 0.75, and 0.75 + 0.75 = 1.5 keeps them inside.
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
    // The clear colour is left at its default because the triangle overwrites every texel.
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

    const std::vector<uint8_t> read = ReadBack(readBack, kSize * kSize * 4);
    const uint8_t* bytes = read.data();
    ASSERT_FALSE(read.empty());
    // On a 2 x 2 texture (0.75, 0.25) falls in column 1 of row 0, which starts at byte 4: green, 0
    // 255 0 255. Each target texel must hold it, since the sampling point is the same for all.
    for (uint32_t texel = 0; texel < kSize * kSize; ++texel)
        EXPECT_EQ(std::memcmp(bytes + texel * 4, texels + 4, 4), 0) << "texel " << texel;

    // Released after the wait, with users before what they use: the pipeline before its layout,
    // and the group before its layout, sampler and view.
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
} // namespace foundation::rhi::testing_support
