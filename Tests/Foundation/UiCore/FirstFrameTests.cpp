// The first UI frame against its golden: drawn by the CPU reference rasteriser, and on the
// machine's Vulkan device (lavapipe in CI) with validation and synchronization checks on.
#include "FirstFrame.h"

#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/VgRenderer/VGRenderer.h"
#include "Support/GoldenImage.h"
#include "Support/VgReferenceRaster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace foundation::ui {
namespace {

const std::string kGolden = std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/UiCore/Golden/first-frame.png";
constexpr const char* kWriteGoldens = "ENGINE_WRITE_UI_GOLDENS";
constexpr const char* kUpdateScript = "Tests/Foundation/UiCore/update-goldens.sh";

TEST(UiFirstFrame, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    uitest::FirstFrame frame(fonts);
    vg::VGContext vgc;
    frame.Draw(vgc);
    const vg::VGBatch& batch = vgc.GetBatch();
    ASSERT_GT(batch.commands.Size(), 3u);
    bool text = false, image = false;
    for (const vg::VGCommand& c : batch.commands)
    {
        const image::ImageData* texture = c.textureIndex > 0 ? batch.textures[uint64_t(c.textureIndex)] : nullptr;
        text = text || texture == fonts.image;
        image = image || texture == &frame.frame.image;
    }
    EXPECT_TRUE(text) << "the labels draw from the Roboto atlas";
    EXPECT_TRUE(image) << "the nine-slice draws its image";

    vgtest::VgReferenceRaster raster(uitest::kFrameWidth, uitest::kFrameHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(batch);
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    // The panel's 24-unit margin is 36 device pixels at DPI 1.5.
    EXPECT_NE(raster.At(40, 600)[0], raster.At(30, 600)[0]);
    EXPECT_NE(raster.At(1239, 600)[0], raster.At(1248, 600)[0]);
    ::test::GoldenTolerance exact;
    exact.close = 1;
    exact.edge = 1;
    exact.edgePerMille = 0;
    const std::string problem =
        ::test::CompareWithGolden(kGolden, raster.Pixels().data(), raster.Pixels().size(), raster.Width(),
                                  raster.Height(), kWriteGoldens, kUpdateScript, exact);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiFirstFrameVulkan : public rhi::vulkan::testing_support::VulkanTest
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

TEST_F(UiFirstFrameVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    constexpr uint32_t w = uitest::kFrameWidth, h = uitest::kFrameHeight;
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

    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    uitest::FirstFrame frame(fonts);
    vg::VGContext vgc;
    vgc.SetStencilFills(true);
    frame.Draw(vgc);
    vg::VGBatch& batch = vgc.GetBatch();
    vgc.SetStencilFills(false);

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
    const core::Color c = uitest::kFrameClear;
    pass.colorAttachments[0].clearColor = {c.r, c.g, c.b, c.a};
    pass.hasDepthStencil = true;
    pass.depthStencilAttachment.view = depthView;
    pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
    pass.depthStencilAttachment.stencilLoadOp = rhi::LoadOp::Clear;
    pass.depthStencilAttachment.clearStencil = 0;
    rhi::RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    renderer->Render(*passEncoder, w, h, 0, slice);
    passEncoder->End();
    encoder->TransitionTexture(colour, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySource);
    rhi::BufferTextureCopyRegion region;
    region.width = w;
    region.height = h;
    region.depth = 1;
    encoder->CopyTextureToBuffer(colour, readBack, region);
    encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
    rhi::CommandBuffer* const list[] = {encoder->Finish()};
    ASSERT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1)), rhi::kStatusOk);
    queue->WaitIdle();
    pool->DestroyEncoder(encoder);
    EXPECT_EQ(renderer->LastRenderStats().skipped, 0u);

    std::vector<uint8_t> pixels(uint64_t(w) * h * 4);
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
    // Within 2/255 per channel, 0.2 % of the pixels (edges) up to 16/255.
    ::test::Rgba8Image golden;
    ASSERT_TRUE(golden.Load(kGolden)) << kGolden << " is missing; run " << kUpdateScript;
    ASSERT_EQ(golden.PixelCount(), uint64_t(w) * h);
    const std::string problem = ::test::CompareWithTolerance(pixels.data(), golden.pixels.data(), golden.PixelCount());
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace foundation::ui
