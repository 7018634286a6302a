// Render-texture canvases and world panels drawn into their own targets on the machine's Vulkan
// device (lavapipe in CI), validation and synchronization checks on, any message failing the test:
// each target's colour view is then sampled (as scene rendering samples it) into the frame and read
// back. 4 samples and the UI's stencil format are used where the device offers them; a device
// wrapper that refuses every multisampled texture takes the single-sampled path to the same pixels.
#include "Engine/Render/RenderDomain.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UIRender.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Ui/UIVulkanFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
namespace shaders = foundation::shaders;
namespace vgr = foundation::vg::renderer;
using CanvasTarget = engine::ui::UISubsystem::RenderState::CanvasTarget;

// Forwards everything to the real device but refuses textures of more than one sample, as a device
// without the memory for them would.
class NoMsaaDevice final : public rhi::Device
{
public:
    explicit NoMsaaDevice(rhi::Device& inner) : m_inner(inner)
    {
        api = inner.api;
        features = inner.features;
    }
    rhi::ShaderFormat PreferredShaderFormat() const override { return m_inner.PreferredShaderFormat(); }
    bool NeedsClipSpaceYFlip() const override { return m_inner.NeedsClipSpaceYFlip(); }
    rhi::Queue* GetQueue(rhi::QueueType type, uint32_t index) override { return m_inner.GetQueue(type, index); }
    uint32_t GetQueueCount(rhi::QueueType type) override { return m_inner.GetQueueCount(type); }
    rhi::FormatSupport GetFormatSupport(rhi::TextureFormat format) override { return m_inner.GetFormatSupport(format); }
    uint32_t MaxColorDepthSampleCount() const override { return m_inner.MaxColorDepthSampleCount(); }
    bool SupportsSampleCount(uint32_t count) override { return m_inner.SupportsSampleCount(count); }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        if (desc.sampleCount > 1)
        {
            ++refused;
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        return m_inner.CreateTexture(desc, out);
    }
#define FORWARD_MAKE(Kind, Desc)                                                                                   \
    int Create##Kind(const rhi::Desc& desc, rhi::Kind*& out) override { return m_inner.Create##Kind(desc, out); } \
    void Destroy##Kind(rhi::Kind*& object) override { m_inner.Destroy##Kind(object); }
    FORWARD_MAKE(Buffer, BufferDesc)
    FORWARD_MAKE(Sampler, SamplerDesc)
    FORWARD_MAKE(ShaderModule, ShaderModuleDesc)
    FORWARD_MAKE(BindGroupLayout, BindGroupLayoutDesc)
    FORWARD_MAKE(BindGroup, BindGroupDesc)
    FORWARD_MAKE(PipelineLayout, PipelineLayoutDesc)
    FORWARD_MAKE(PipelineCache, PipelineCacheDesc)
    FORWARD_MAKE(RenderPipeline, RenderPipelineDesc)
    FORWARD_MAKE(ComputePipeline, ComputePipelineDesc)
    FORWARD_MAKE(QuerySet, QuerySetDesc)
#undef FORWARD_MAKE
    int CreateTextureView(rhi::Texture* texture, const rhi::TextureViewDesc& desc, rhi::TextureView*& out) override
    {
        return m_inner.CreateTextureView(texture, desc, out);
    }
    int CreateCommandPool(rhi::QueueType type, rhi::CommandPool*& out) override
    {
        return m_inner.CreateCommandPool(type, out);
    }
    int CreateFence(uint64_t initialValue, rhi::Fence*& out) override { return m_inner.CreateFence(initialValue, out); }
    int CreateSwapChain(rhi::Surface* surface, const rhi::SwapChainDesc& desc, rhi::SwapChain*& out) override
    {
        return m_inner.CreateSwapChain(surface, desc, out);
    }
    void DestroyTexture(rhi::Texture*& texture) override { m_inner.DestroyTexture(texture); }
    void DestroyTextureView(rhi::TextureView*& view) override { m_inner.DestroyTextureView(view); }
    void DestroyCommandPool(rhi::CommandPool*& pool) override { m_inner.DestroyCommandPool(pool); }
    void DestroyFence(rhi::Fence*& fence) override { m_inner.DestroyFence(fence); }
    void DestroySwapChain(rhi::SwapChain*& swapChain) override { m_inner.DestroySwapChain(swapChain); }
    void DestroySurface(rhi::Surface*& surface) override { m_inner.DestroySurface(surface); }
    bool IsLost() override { return m_inner.IsLost(); }
    void WaitIdle() override { m_inner.WaitIdle(); }
    // The fixture destroys the real device.
    void Destroy() override {}

    int refused = 0;

private:
    rhi::Device& m_inner;
};

// A red panel filling the canvas, a green one filling the world panel's content.
constexpr const char8_t* kRed = u8"<Panel style=\"background: #ff0000\"/>";
constexpr const char8_t* kGreen = u8"<Panel style=\"background: #00ff00\"/>";

core::RefPtr<fui::UIDocument> FillDocument(const char8_t* markup)
{
    core::RefPtr<fui::UIDocument> document = core::MakeRef<fui::UIDocument>(core::DefaultAllocator());
    document->SetMarkup(markup);
    return document;
}

class UICanvasTexturesVulkan : public uitest::UIVulkanFrame
{
protected:
    explicit UICanvasTexturesVulkan(bool refuseMsaa_ = false) : UIVulkanFrame(160, 112), refuseMsaa(refuseMsaa_) {}

    rhi::Device& UiDevice() override
    {
        if (!refuseMsaa)
            return *device;
        wrapper = std::make_unique<NoMsaaDevice>(*device);
        return *wrapper;
    }
    void TearDown() override
    {
        // The scene's views go while the subsystem that made them is still there.
        if (ui)
            ui->OnDestroying(*scene);
        scene.reset();
        if (device)
            device->WaitIdle();
        sampler.reset();
        UIVulkanFrame::TearDown();
        wrapper.reset();
    }

    // A visible 64 x 64 canvas, a hidden one beside it and a 0.32 m world panel at 100 px/m (a 36 x
    // 36 texture), drawn into their targets; then each colour view sampled into the frame at (0, 0),
    // (80, 0) and (0, 72), one texel per pixel. The pixels come back in `pixels`.
    void DrawTargetsAndSampleThem(std::vector<uint8_t>& pixels)
    {
        engine::render::AddRenderSceneManagers(*scene);
        engine::ui::AddUISceneManagers(*scene);
        auto* canvases = scene->GetSystem<engine::ui::UICanvasComponentManager>();
        for (int i = 0; i < 2; ++i)
        {
            entities[i] = scene->CreateEntity();
            engine::ui::UICanvasComponent& canvas = *canvases->Add(entities[i]);
            canvas.document.SetDirect(red);
            canvas.renderMode = engine::ui::CanvasRenderMode::RenderTexture;
            canvas.renderTextureWidth = canvas.renderTextureHeight = 64;
            canvas.visible = i == 0;
        }
        entities[2] = scene->CreateEntity();
        engine::ui::UIWorldPanelComponent& panel =
            *scene->GetSystem<engine::ui::UIWorldPanelComponentManager>()->Add(entities[2]);
        panel.document.SetDirect(green);
        panel.sizeMeters = core::Float2(0.32f, 0.32f);
        panel.pixelsPerMeter = 100.0f;
        ui->OnSystemsReady(*scene);
        ui->BeginFrame(1.0f / 60.0f);

        sampler = std::make_unique<vgr::VGRenderer>(core::DefaultAllocator());
        ASSERT_EQ(sampler->Initialize(device, Shader(u8"vg", shaders::ShaderStage::Vertex),
                                      Shader(u8"vg", shaders::ShaderStage::Pixel), kFormat, 1,
                                      Shader(u8"vg_df", shaders::ShaderStage::Pixel),
                                      Shader(u8"vg_grad_radial", shaders::ShaderStage::Pixel),
                                      Shader(u8"vg_grad_conic", shaders::ShaderStage::Pixel), vgr::VGTargetConfig{},
                                      Shader(u8"vg_shadow", shaders::ShaderStage::Pixel)),
                  0);
        Submit([&](rhi::CommandEncoder& encoder) {
            ui->RenderCanvasTextures(encoder, 0);
            const auto& targets = ui->GetRenderState()->canvasTargets;
            ASSERT_EQ(targets.Size(), 3u);
            const foundation::image::ImageDataRef images[3] = {{64, 64, foundation::image::PixelFormat::RGBA8},
                                                               {64, 64, foundation::image::PixelFormat::RGBA8},
                                                               {36, 36, foundation::image::PixelFormat::RGBA8}};
            const core::Rectangle places[3] = {{0, 0, 64, 64}, {80, 0, 64, 64}, {0, 72, 36, 36}};
            foundation::vg::VGContext vg;
            for (int i = 0; i < 3; ++i)
            {
                sampler->RegisterExternalTexture(&images[i], targets[uint64_t(i)].colorView);
                vg.DrawImage(&images[i], places[i], {0, 0, places[i].width, places[i].height}, core::Color::White);
            }
            sampler->BeginFrame(0);
            const vgr::VGRenderSlice slice = sampler->Prepare(vg.GetBatch(), 0, width, height);
            ASSERT_TRUE(slice.valid);
            rhi::RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = colourView;
            pass.colorAttachments[0].loadOp = rhi::LoadOp::Load;
            rhi::RenderPassEncoder* sampled = encoder.BeginRenderPass(pass);
            ASSERT_NE(sampled, nullptr);
            sampler->Render(*sampled, width, height, 0, slice);
            sampled->End();
            for (int i = 0; i < 3; ++i)
                sampler->UnregisterExternalTexture(&images[i]);
        }, &pixels);
    }

    const uint8_t* At(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) const
    {
        return &pixels[(uint64_t(y) * width + x) * 4];
    }
    // The frame's clear colour, as it reads back.
    bool IsBackground(const uint8_t* pixel) const
    {
        const int expected[3] = {int(clear.r * 255.0f + 0.5f), int(clear.g * 255.0f + 0.5f),
                                 int(clear.b * 255.0f + 0.5f)};
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(pixel[c]) - expected[c]) > 2)
                return false;
        return true;
    }
    void ExpectTheTargetsDrawn(const std::vector<uint8_t>& pixels)
    {
        const uint8_t* red = At(pixels, 32, 32);
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[1], 40);
        EXPECT_LT(red[2], 40);
        // Hidden from the start, cleared to transparent: the frame shows through.
        EXPECT_TRUE(IsBackground(At(pixels, 112, 32)));
        const uint8_t* green = At(pixels, 18, 90);
        EXPECT_LT(green[0], 40);
        EXPECT_GT(green[1], 200);
        // The panel's 2-pixel border stays transparent.
        EXPECT_TRUE(IsBackground(At(pixels, 0, 72)));
        EXPECT_TRUE(IsBackground(At(pixels, 35, 107)));
    }

    const bool refuseMsaa;
    std::unique_ptr<NoMsaaDevice> wrapper;
    std::unique_ptr<vgr::VGRenderer> sampler;
    core::RefPtr<fui::UIDocument> red = FillDocument(kRed);
    core::RefPtr<fui::UIDocument> green = FillDocument(kGreen);
    std::unique_ptr<fs::Scene> scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"targets");
    fs::EntityHandle entities[3];
};

// The device's 4 samples and the UI's stencil format where offered; the views hand out what was
// drawn, a hidden canvas transparent, all shader-readable.
TEST_F(UICanvasTexturesVulkan, TargetsAreDrawnMultisampledAndReadAsTextures)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    std::vector<uint8_t> pixels;
    DrawTargetsAndSampleThem(pixels);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t expected = device->SupportsSampleCount(4) ? 4 : 1;
    for (const CanvasTarget& target : ui->GetRenderState()->canvasTargets)
    {
        EXPECT_EQ(target.sampleCount, expected);
        EXPECT_EQ(target.colorState, uint32_t(rhi::ResourceState::ShaderRead));
        EXPECT_NE(target.stencilView, nullptr);
    }
    ExpectTheTargetsDrawn(pixels);
    // The next frame redraws the visible ones from their shader-read state.
    ui->BeginFrame(1.0f / 60.0f);
    Submit([&](rhi::CommandEncoder& encoder) { ui->RenderCanvasTextures(encoder, 1); }, &pixels);
    ASSERT_FALSE(HasFatalFailure());
}

class UICanvasTexturesNoMsaaVulkan : public UICanvasTexturesVulkan
{
protected:
    UICanvasTexturesNoMsaaVulkan() : UICanvasTexturesVulkan(true) {}
};

// Every multisampled texture refused: one sample and a single-sampled stencil, the same pixels.
TEST_F(UICanvasTexturesNoMsaaVulkan, TheSingleSampledPathDrawsTheSame)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    std::vector<uint8_t> pixels;
    DrawTargetsAndSampleThem(pixels);
    ASSERT_FALSE(HasFatalFailure());
    if (device->SupportsSampleCount(4))
    {
        EXPECT_EQ(wrapper->refused, 3);
    }
    for (const CanvasTarget& target : ui->GetRenderState()->canvasTargets)
    {
        EXPECT_EQ(target.sampleCount, 1u);
        EXPECT_EQ(target.msaaTexture, nullptr);
        EXPECT_NE(target.stencilView, nullptr);
    }
    ExpectTheTargetsDrawn(pixels);
}

} // namespace
