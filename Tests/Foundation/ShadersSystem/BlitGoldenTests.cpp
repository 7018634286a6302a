// The engine's blit shader on the machine's Vulkan device (lavapipe in CI) with the validation
// layer on: a checkerboard copied into a 64 x 64 target matches the golden image, with the shader
// compiled at run time and read from the cooked pack alike.
#include <stb_image.h>
#include <stb_image_write.h>

#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace foundation::shaders {
namespace {

using namespace foundation::rhi;

// With squares of 8 the image has 8 squares a side. The golden file must equal Checkerboard()
// exactly, so changing either size or a colour means a new golden file.
constexpr uint32_t kSize = 64;
constexpr uint32_t kSquare = 8;
const char* const kGolden = ENGINE_TEST_DATA_DIR "/Foundation/ShadersSystem/Golden/blit_checkerboard.png";

// Serves as both the uploaded source and the final expected image. Rows run one after another
// without padding, 4 bytes a texel, 64 * 64 * 4 = 16384 bytes in all.
std::vector<uint8_t> Checkerboard()
{
    std::vector<uint8_t> texels(kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            // Integer division gives the square's column and row, and an even sum is light: (0, 0)
            // gives 0, light; (8, 0) gives 1, dark; (8, 8) gives 2, light again.
            const bool light = ((x / kSquare) + (y / kSquare)) % 2 == 0;
            uint8_t* texel = &texels[(y * kSize + x) * 4];
            // Red, green and blue differ within each colour, so swapped channels would show up in
            // the comparison.
            texel[0] = light ? 235 : 40;
            texel[1] = light ? 225 : 60;
            texel[2] = light ? 200 : 120;
            texel[3] = 255;
        }
    return texels;
}

class BlitTest : public vulkan::testing_support::VulkanTest
{
protected:
    // The target's pixels after one blit with the host's "blit" shader; empty on failure.
    std::vector<uint8_t> Blit(ShaderSystemHost& host)
    {
        // Plain ShaderStage is the shaders one, as this code sits in that namespace and it hides
        // the rhi enum of the same name. The rhi stages below therefore need their prefix.
        ShaderModule* vertex = host.GetVariant(u8"blit", ShaderStage::Vertex, ShaderFlags::None);
        ShaderModule* fragment = host.GetVariant(u8"blit", ShaderStage::Pixel, ShaderFlags::None);
        EXPECT_NE(vertex, nullptr);
        EXPECT_NE(fragment, nullptr);
        // Leaves before any device object is made, so there is nothing to destroy. EXPECT is used
        // throughout because ASSERT cannot return from a function that yields a value.
        if (!vertex || !fragment)
            return {};

        // Texture and sampler both have index 0, each counted within its own kind. The bind group
        // further down lists them in this same order.
        const BindGroupLayoutEntry entries[] = {BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment),
                                                BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
        BindGroupLayout* groupLayout = nullptr;
        EXPECT_EQ(device->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(entries, 2)}, groupLayout), kStatusOk);
        PipelineLayoutDesc layoutDesc;
        layoutDesc.bindGroupLayouts = {&groupLayout, 1};
        PipelineLayout* layout = nullptr;
        EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
        ColorTargetState colorTarget;
        // Has to match the format of the target texture created below.
        colorTarget.format = TextureFormat::RGBA8Unorm;
        colorTarget.writeMask = ColorWriteMask::All;
        RenderPipelineDesc pipelineDesc;
        pipelineDesc.layout = layout;
        pipelineDesc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
        pipelineDesc.hasFragment = true;
        pipelineDesc.fragment = {fragment, u8"main", rhi::ShaderStage::Fragment};
        pipelineDesc.colorTargets = {&colorTarget, 1};
        pipelineDesc.topology = PrimitiveTopology::TriangleList;
        pipelineDesc.multisample = {1, 0xFFFFFFFFu, false};
        RenderPipeline* pipeline = nullptr;
        EXPECT_EQ(device->CreateRenderPipeline(pipelineDesc, pipeline), kStatusOk);

        TextureDesc sourceDesc;
        sourceDesc.format = TextureFormat::RGBA8Unorm;
        sourceDesc.width = sourceDesc.height = kSize;
        // CopyDst is for the upload and Sampled for the shader's read.
        sourceDesc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
        Texture* source = nullptr;
        TextureView* sourceView = nullptr;
        EXPECT_EQ(device->CreateTexture(sourceDesc, source), kStatusOk);
        EXPECT_EQ(device->CreateTextureView(source, {}, sourceView), kStatusOk);
        Queue* queue = device->GetQueue(QueueType::Graphics, 0);
        TransferBatch* batch = nullptr;
        EXPECT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
        const std::vector<uint8_t> texels = Checkerboard();
        TextureDataLayout dataLayout;
        // Rows are tightly packed, 64 * 4 = 256 bytes, as Checkerboard() lays them out.
        dataLayout.bytesPerRow = kSize * 4;
        dataLayout.rowsPerImage = kSize;
        batch->WriteTexture(source, Span<const uint8_t>(texels.data(), texels.size()), dataLayout, {kSize, kSize, 1}, 0,
                            0);
        EXPECT_EQ(batch->Submit(), 0);
        queue->DestroyTransferBatch(batch);

        SamplerDesc samplerDesc;
        // Source and target are the same size, so nearest filtering gives each pixel exactly one
        // texel. Blending between texels would blur the square edges and fail the exact
        // comparison.
        samplerDesc.minFilter = FilterMode::Nearest;
        samplerDesc.magFilter = FilterMode::Nearest;
        samplerDesc.addressModeU = AddressMode::ClampToEdge;
        samplerDesc.addressModeV = AddressMode::ClampToEdge;
        Sampler* sampler = nullptr;
        EXPECT_EQ(device->CreateSampler(samplerDesc, sampler), kStatusOk);
        const BindGroupEntry bound[] = {BindGroupEntry::TextureEntry(sourceView), BindGroupEntry::SamplerEntry(sampler)};
        BindGroup* group = nullptr;
        EXPECT_EQ(device->CreateBindGroup({groupLayout, {bound, 2}}, group), kStatusOk);

        TextureDesc targetDesc;
        targetDesc.format = TextureFormat::RGBA8Unorm;
        targetDesc.width = targetDesc.height = kSize;
        // RenderTarget is for the draw and CopySrc for the copy into the read-back buffer.
        targetDesc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
        Texture* target = nullptr;
        TextureView* targetView = nullptr;
        EXPECT_EQ(device->CreateTexture(targetDesc, target), kStatusOk);
        EXPECT_EQ(device->CreateTextureView(target, {}, targetView), kStatusOk);
        BufferDesc readBackDesc;
        readBackDesc.size = kSize * kSize * 4;
        readBackDesc.usage = BufferUsage::CopyDst;
        // The CPU maps this buffer after the copy, so it needs memory meant for reading back.
        readBackDesc.memory = MemoryLocation::GpuToCpu;
        Buffer* readBack = nullptr;
        EXPECT_EQ(device->CreateBuffer(readBackDesc, readBack), kStatusOk);
        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
        EXPECT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        Fence* fence = nullptr;
        // The fence starts at 0; the submission signals 1 and the wait below is for 1.
        EXPECT_EQ(device->CreateFence(0, fence), kStatusOk);

        // Stays empty unless the whole path down to the mapping succeeds, which is how the caller
        // learns of a failure.
        std::vector<uint8_t> pixels;
        // The EXPECTs above record a failure but carry on, so recording is skipped here when
        // something it needs is null.
        if (pipeline && group && readBack && encoder && fence)
        {
            rendergraph::RenderGraph graph(core::DefaultAllocator(), device, {1});
            graph.BeginFrame(0);
            graph.SetOutputSize(kSize, kSize);
            // The fresh texture has no contents to keep, hence Undefined. CopySource is the state
            // the copy after the graph needs, as no separate transition of the target is recorded.
            const rendergraph::RGHandle output =
                graph.ImportTarget(u8"output", target, targetView, ResourceState::CopySource, ResourceState::Undefined);
            // Both lambdas capture by reference. The pipeline, group and output they use must stay
            // alive until Execute has run, which it does within this block.
            graph.AddPass(u8"blit", rendergraph::RGPassType::Render, [&](rendergraph::PassBuilder& pass) {
                pass.SetColorTarget(0, output).SetExecute([&](RenderPassEncoder& render) {
                    render.SetPipeline(pipeline);
                    render.SetBindGroup(0, group, {});
                    // Three vertices with no vertex buffer bound: the shader makes the positions
                    // itself, and one triangle has to cover the whole target.
                    render.Draw(3, 1, 0, 0);
                });
            });
            EXPECT_EQ(graph.Execute(encoder), 0);
            BufferTextureCopyRegion region;
            region.width = region.height = kSize;
            region.depth = 1;
            // Recorded on the same encoder after the graph, so the copy follows the draw.
            encoder->CopyTextureToBuffer(target, readBack, region);
            // Takes the buffer out of its copy state before the CPU reads it.
            encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
            graph.EndFrame();
            CommandBuffer* commands = encoder->Finish();
            EXPECT_NE(commands, nullptr);
            CommandBuffer* const list[] = {commands};
            EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1), fence, 1), kStatusOk);
            // The mapped bytes mean nothing until the GPU has finished the copy.
            EXPECT_TRUE(fence->Wait(1, kNoTimeout));
            // Nothing may still be in use on the device when the objects below are destroyed.
            device->WaitIdle();
            const auto* mapped = static_cast<const uint8_t*>(readBack->Map());
            if (mapped)
                pixels.assign(mapped, mapped + kSize * kSize * 4);
        }

        // Dependents go before what they were made from: the encoder before its pool, views before
        // their textures, the group and pipeline before the layouts. The two shader modules are
        // left alone because they came from the host.
        pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->DestroyFence(fence);
        device->DestroyBuffer(readBack);
        device->DestroyTextureView(targetView);
        device->DestroyTexture(target);
        device->DestroyBindGroup(group);
        device->DestroySampler(sampler);
        device->DestroyTextureView(sourceView);
        device->DestroyTexture(source);
        device->DestroyRenderPipeline(pipeline);
        device->DestroyPipelineLayout(layout);
        device->DestroyBindGroupLayout(groupLayout);
        return pixels;
    }
};

TEST_F(BlitTest, TheBlitShaderCopiesACheckerboardAlikeCompiledAndFromThePack)
{
    // The empty u8 literal joins with the macro's plain one, making the whole path a char8_t
    // string.
    vfs::NativeFileSystem data(u8"" ENGINE_DATA_DIR, core::DefaultAllocator());
    // Declared outside the blocks so that the pixels outlive the hosts, which are never alive
    // together.
    std::vector<uint8_t> compiled, cooked;
    {
        ShaderSystemHost host(core::DefaultAllocator());
        host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
        ASSERT_TRUE(host.Initialize(*device, data, ShaderPackPolicy::CompileOnly));
        ASSERT_FALSE(host.UsingPack());
        compiled = Blit(host);
    }
    {
        // No compiler at all: what a shipped player without the library does.
        ShaderSystemHost host(core::DefaultAllocator());
        // A path with no library behind it makes loading the compiler fail, which leaves Auto with
        // the pack.
        host.SetCompilerLibraryPath(u8"/nonexistent/libshadercompiler.so");
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(host.Initialize(*device, data, ShaderPackPolicy::Auto));
        (void)::testing::internal::GetCapturedStderr();
        // These two checks prove the second image comes from the pack; otherwise the comparison
        // could pass by compiling twice.
        ASSERT_TRUE(host.UsingPack());
        ASSERT_FALSE(host.HasCompiler());
        cooked = Blit(host);
    }
    // Sizes come first: two failed blits would both be empty and compare equal.
    ASSERT_EQ(compiled.size(), size_t(kSize * kSize * 4));
    ASSERT_EQ(cooked.size(), compiled.size());
    EXPECT_TRUE(compiled == cooked) << "the pack's variant draws differently from the compiled one";

    const std::vector<uint8_t> golden =
        test::ReadGolden(kGolden, kSize, kSize, compiled.data(), "ENGINE_WRITE_SHADER_GOLDENS");
    ASSERT_FALSE(golden.empty());
    // Only the compiled image is compared with the golden one, since the cooked image was just
    // checked against it byte for byte.
    EXPECT_EQ(test::CountChannelsOff(compiled.data(), golden.data(), golden.size(), 1), 0);
    // What a person sees: the checkerboard itself, texel for texel, light square first.
    EXPECT_TRUE(golden == Checkerboard());
}

} // namespace
} // namespace foundation::shaders
