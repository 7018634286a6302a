// The game UI drawn on the machine's Vulkan device (lavapipe in CI) with the validation layer and
// its synchronization checks on, any message failing the test: the screen overlay with a label, a
// button and a half-full progress bar against Golden/ui-overlay.png, a preview of the same document
// drawn into a texture against that overlay draw, and the UI shut down right after a submitted
// frame. The shaders come cooked from the data root, the text in the built-in Roboto.
// Tests/Integration/update-goldens.sh rewrites the golden.
#include "Engine/Ui/UIRender.h"
#include "Foundation/UiResource/UIResource.h"

#include "Foundation/UiCore/VgVulkanReadBack.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
using engine::ui::UISubsystem;

const std::string kGolden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Ui/Golden/";
constexpr const char* kWriteGoldens = "ENGINE_WRITE_INTEGRATION_GOLDENS";
constexpr const char* kUpdateScript = "Tests/Integration/update-goldens.sh";
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;
const core::Color kClear(0.10f, 0.12f, 0.16f, 1.0f);

// A HUD-like screen overlay: a title, a button and a progress bar at half.
constexpr const char8_t* kDocument =
    u8"<Flex direction=\"vertical\" spacing=\"12\" padding=\"16\">"
    u8"<Label font-size=\"24\" text=\"Courtyard\"/>"
    u8"<Button text=\"Resume\" width=\"160\" height=\"40\"/>"
    u8"<ProgressBar value=\"0.5\" width=\"240\" height=\"16\"/>"
    u8"</Flex>";

fui::UIDocument Document()
{
    fui::UIDocument document;
    document.markup = core::String(kDocument);
    return document;
}

// The UI subsystem over the data root, made ready on the fixture's device, with a colour target,
// the UI's own stencil format as its depth-stencil buffer and a read-back buffer.
class UIRenderVulkan : public uitest::VgVulkanReadBack
{
protected:
    void SetUp() override
    {
        VgVulkanReadBack::SetUp();
        if (!device || HasFatalFailure())
            return;
        ui = std::make_unique<UISubsystem>(core::DefaultAllocator(), files);
        ui->OnInit();
        ui->EnsureRenderReady(*device, 2);
        ASSERT_TRUE(ui->RenderReady());
        stencil = ui->GetRenderState()->stencilFormat;
        ASSERT_NE(stencil, rhi::TextureFormat::Undefined);
        MakeTargets(kWidth, kHeight, kFormat, stencil);
    }
    void TearDown() override
    {
        // Shut down before the fixture waits: the UI's own wait is what keeps the layer quiet.
        if (ui)
            ui->OnShutdown();
        ui.reset();
        VgVulkanReadBack::TearDown();
    }

    // Clears the target, records `draw` after the clear pass, and submits. With `pixels` set the
    // pixels come back as RGBA8 in `pixels`; otherwise the frame is left in flight.
    template <typename Draw>
    void Submit(Draw&& draw, std::vector<uint8_t>* pixels)
    {
        rhi::CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
        encoder->TransitionTexture(colour, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
        encoder->TransitionTexture(depth, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        rhi::RenderPassDesc clearPass;
        clearPass.colorAttachmentCount = 1;
        clearPass.colorAttachments[0].view = colourView;
        clearPass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
        clearPass.colorAttachments[0].clearColor = {kClear.r, kClear.g, kClear.b, kClear.a};
        rhi::RenderPassEncoder* cleared = encoder->BeginRenderPass(clearPass);
        ASSERT_NE(cleared, nullptr);
        cleared->End();
        draw(*encoder);
        RecordReadBack(*encoder, kWidth, kHeight);
        rhi::CommandBuffer* const list[] = {encoder->Finish()};
        ASSERT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1)), rhi::kStatusOk);
        if (!pixels)
        {
            inFlight = encoder;
            return;
        }
        queue->WaitIdle();
        pool->DestroyEncoder(encoder);
        ReadBackPixels(uint64_t(kWidth) * kHeight, *pixels);
    }

    // The screen overlay drawn as the render subsystem draws it: a pass over the final image with
    // the UI's own depth-stencil buffer, so stencil fills are on.
    void DrawScreenOverlay(rhi::CommandEncoder& encoder)
    {
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colourView;
        pass.colorAttachments[0].loadOp = rhi::LoadOp::Load;
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = depthView;
        pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
        pass.depthStencilAttachment.depthStoreOp = rhi::StoreOp::Discard;
        pass.depthStencilAttachment.clearDepth = 1.0f;
        pass.depthStencilAttachment.stencilLoadOp = rhi::LoadOp::Clear;
        pass.depthStencilAttachment.stencilStoreOp = rhi::StoreOp::Discard;
        pass.depthStencilAttachment.clearStencil = 0;
        rhi::RenderPassEncoder* encoderPass = encoder.BeginRenderPass(pass);
        ASSERT_NE(encoderPass, nullptr);
        foundation::render::ScreenOverlayView view;
        view.width = kWidth;
        view.height = kHeight;
        view.colorFormat = kFormat;
        view.depthStencilFormat = stencil;
        view.frameIndex = 0;
        ui->Render(*encoderPass, view);
        encoderPass->End();
    }

    static constexpr rhi::TextureFormat kFormat = rhi::TextureFormat::BGRA8Unorm;
    std::unique_ptr<UISubsystem> ui;
    // The encoder of a frame submitted without a wait.
    rhi::CommandEncoder* inFlight = nullptr;
    rhi::TextureFormat stencil = rhi::TextureFormat::Undefined;
};

// The screen overlay matches its golden, and a preview of the same document drawn into a texture
// reads back the same pixels.
TEST_F(UIRenderVulkan, ScreenOverlayMatchesItsGoldenAndThePreviewDrawsTheSame)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    ASSERT_NE(ui->PushScreenOverlay(Document()), nullptr);
    ui->BeginFrame(1.0f / 60.0f);
    std::vector<uint8_t> overlay;
    Submit([&](rhi::CommandEncoder& encoder) { DrawScreenOverlay(encoder); }, &overlay);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::CompareWithGolden(kGolden + "ui-overlay.png", overlay.data(), overlay.size(), kWidth, kHeight,
                                      kWriteGoldens, kUpdateScript),
              "");

    core::RefPtr<fui::RootView> preview = ui->CreatePreview(Document());
    ASSERT_NE(preview, nullptr);
    ui->BeginFrame(1.0f / 60.0f);
    std::vector<uint8_t> drawn;
    Submit([&](rhi::CommandEncoder& encoder) {
        ui->RenderPreview(*preview, encoder, colourView, kFormat, kWidth, kHeight, 0);
    }, &drawn);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::CompareWithTolerance(drawn.data(), overlay.data(), uint64_t(kWidth) * kHeight), "");
    ui->DestroyPreview(preview.Get());
}

// Shutting the UI down right after a submitted frame that drew a label, with nothing waited for
// yet: the render state waits for the device before its buffers go, so the layer reports nothing
// (the fixture fails the test on any message).
TEST_F(UIRenderVulkan, ShutdownRightAfterASubmittedFrameIsQuiet)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    fui::UIDocument label;
    label.markup = core::String(u8"<Label font-size=\"32\" text=\"Paused\"/>");
    ASSERT_NE(ui->PushScreenOverlay(label), nullptr);
    ui->BeginFrame(1.0f / 60.0f);
    Submit([&](rhi::CommandEncoder& encoder) { DrawScreenOverlay(encoder); }, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ui->GetRenderState()->renderers.Size(), 1u);
    ui->OnShutdown();
    EXPECT_EQ(ui->GetRenderState(), nullptr);
    pool->DestroyEncoder(inFlight);
}

} // namespace
