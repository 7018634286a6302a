// A Vulkan test fixture that draws one vector batch on the machine's device (lavapipe in CI, with
// validation and synchronization checks on) into a colour target with a stencil-capable depth
// buffer, and reads the pixels back as RGBA8 for comparison with a reference-raster golden. The
// vector shaders come cooked from the data root. Test thread only.
#pragma once

#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/VgRenderer/VGRenderer.h"
#include "Support/GoldenImage.h"
#include "UiGolden.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace core = foundation::core;
namespace rhi = foundation::rhi;
namespace shaders = foundation::shaders;
namespace vfs = foundation::vfs;
namespace vg = foundation::vg;

class VgVulkanReadBack : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(*device, files, shaders::ShaderPackPolicy::Pack));
        queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
    }
    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            renderer.reset();
            device->DestroyBuffer(readBack);
            device->DestroyTextureView(depthView);
            device->DestroyTexture(depth);
            device->DestroyTextureView(colourView);
            device->DestroyTexture(colour);
            device->DestroyCommandPool(pool);
            host.reset();
        }
        VulkanTest::TearDown();
    }
    rhi::ShaderModule* Shader(const char8_t* name, shaders::ShaderStage stage)
    {
        return host->GetVariant(core::StringView(name), stage, shaders::ShaderFlags::None);
    }

    // Draws `batch` over `clear` into a w x h target, once per fixture; RGBA8 in `pixels`.
    void DrawAndReadBack(vg::VGBatch& batch, uint32_t w, uint32_t h, core::Color clear, std::vector<uint8_t>& pixels)
    {
        const rhi::TextureFormat format = rhi::TextureFormat::BGRA8Unorm;
        const rhi::TextureFormat stencil = vg::renderer::PickStencilCapableFormat(*device, 1);
        ASSERT_NE(stencil, rhi::TextureFormat::Undefined);
        renderer = std::make_unique<vg::renderer::VGRenderer>(core::DefaultAllocator());
        vg::renderer::VGTargetConfig config;
        config.stencilFormat = stencil;
        ASSERT_EQ(renderer->Initialize(device, Shader(u8"vg", shaders::ShaderStage::Vertex),
                                       Shader(u8"vg", shaders::ShaderStage::Pixel), format, 1,
                                       Shader(u8"vg_df", shaders::ShaderStage::Pixel),
                                       Shader(u8"vg_grad_radial", shaders::ShaderStage::Pixel),
                                       Shader(u8"vg_grad_conic", shaders::ShaderStage::Pixel), config,
                                       Shader(u8"vg_shadow", shaders::ShaderStage::Pixel)),
                  0);
        MakeTargets(w, h, format, stencil);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        renderer->BeginFrame(0);
        const vg::renderer::VGRenderSlice slice = renderer->Prepare(batch, 0, w, h);
        ASSERT_TRUE(slice.valid);
        rhi::CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
        encoder->TransitionTexture(colour, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
        encoder->TransitionTexture(depth, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colourView;
        pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
        pass.colorAttachments[0].clearColor = {clear.r, clear.g, clear.b, clear.a};
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = depthView;
        pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
        pass.depthStencilAttachment.stencilLoadOp = rhi::LoadOp::Clear;
        pass.depthStencilAttachment.clearStencil = 0;
        rhi::RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
        ASSERT_NE(passEncoder, nullptr);
        renderer->Render(*passEncoder, w, h, 0, slice);
        passEncoder->End();
        RecordReadBack(*encoder, w, h);
        rhi::CommandBuffer* const list[] = {encoder->Finish()};
        ASSERT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1)), rhi::kStatusOk);
        queue->WaitIdle();
        pool->DestroyEncoder(encoder);
        EXPECT_EQ(renderer->LastRenderStats().skipped, 0u);

        ReadBackPixels(uint64_t(w) * h, pixels);
    }

    // The w x h colour target (render target and copy source), a depth buffer of `stencil` and a
    // read-back buffer for the colour target's pixels.
    void MakeTargets(uint32_t w, uint32_t h, rhi::TextureFormat format, rhi::TextureFormat stencil)
    {
        rhi::TextureDesc colourDesc = rhi::TextureDesc::RenderTarget(format, w, h);
        colourDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        ASSERT_EQ(device->CreateTexture(colourDesc, colour), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(colour, {}, colourView), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTexture(rhi::TextureDesc::DepthBuffer(stencil, w, h), depth), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(depth, {}, depthView), rhi::kStatusOk);
        rhi::BufferDesc readBackDesc;
        readBackDesc.size = uint64_t(w) * h * 4;
        readBackDesc.usage = rhi::BufferUsage::CopyDst;
        readBackDesc.memory = rhi::MemoryLocation::GpuToCpu;
        ASSERT_EQ(device->CreateBuffer(readBackDesc, readBack), rhi::kStatusOk);
    }
    // Records the copy of the colour target, a render target until then, into the read-back buffer.
    void RecordReadBack(rhi::CommandEncoder& encoder, uint32_t w, uint32_t h)
    {
        encoder.TransitionTexture(colour, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySource);
        rhi::BufferTextureCopyRegion region;
        region.width = w;
        region.height = h;
        region.depth = 1;
        encoder.CopyTextureToBuffer(colour, readBack, region);
        encoder.TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
    }
    // The read-back buffer's BGRA8 pixels as RGBA8, once the GPU is done with them.
    void ReadBackPixels(uint64_t pixelCount, std::vector<uint8_t>& pixels)
    {
        pixels.assign(pixelCount * 4, 0);
        const auto* mapped = static_cast<const uint8_t*>(readBack->Map());
        ASSERT_NE(mapped, nullptr);
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            pixels[i + 0] = mapped[i + 2];
            pixels[i + 1] = mapped[i + 1];
            pixels[i + 2] = mapped[i + 0];
            pixels[i + 3] = mapped[i + 3];
        }
        readBack->Unmap();
    }

    // Against the reference-raster golden: within 2/255 per channel, 0.2 % of the pixels (edges)
    // up to 16/255. Empty when they match.
    static std::string CompareWithGoldenFile(const std::vector<uint8_t>& pixels, const std::string& path,
                                             const char* updateScript, ::test::GoldenTolerance tolerance = {})
    {
        ::test::Rgba8Image golden;
        if (!golden.Load(path))
            return path + " is missing; run " + updateScript;
        if (golden.PixelCount() * 4 != pixels.size())
            return path + " has another size than the read-back";
        const std::string problem =
            ::test::CompareWithTolerance(pixels.data(), golden.pixels.data(), golden.PixelCount(), tolerance);
        return problem.empty() ? problem : path + ": " + problem;
    }

    // Records a frame with `draw` (stencil fills on, as the renderer wants them), draws it on the
    // device and holds the read-back against Golden/<name>. Empty when they match.
    template <typename Draw>
    std::string DrawAgainstGolden(Draw&& draw, uint32_t w, uint32_t h, core::Color clear, const std::string& name,
                                  ::test::GoldenTolerance tolerance = {})
    {
        return DrawAgainstGoldenAt(static_cast<Draw&&>(draw), w, h, clear, kGoldenDir + name, kUpdateScript, tolerance);
    }
    // The same for a golden elsewhere (another module's), rewritten by `updateScript`.
    template <typename Draw>
    std::string DrawAgainstGoldenAt(Draw&& draw, uint32_t w, uint32_t h, core::Color clear, const std::string& path,
                                    const char* updateScript, ::test::GoldenTolerance tolerance = {})
    {
        vg::VGContext vgc;
        vgc.SetStencilFills(true);
        draw(vgc);
        vg::VGBatch& batch = vgc.GetBatch();
        vgc.SetStencilFills(false);
        std::vector<uint8_t> pixels;
        DrawAndReadBack(batch, w, h, clear, pixels);
        if (::testing::Test::HasFatalFailure())
            return "the frame could not be drawn and read back";
        return CompareWithGoldenFile(pixels, path, updateScript, tolerance);
    }

    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    std::unique_ptr<vg::renderer::VGRenderer> renderer;
    rhi::Queue* queue = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::Texture* colour = nullptr;
    rhi::TextureView* colourView = nullptr;
    rhi::Texture* depth = nullptr;
    rhi::TextureView* depthView = nullptr;
    rhi::Buffer* readBack = nullptr;
};

} // namespace uitest
