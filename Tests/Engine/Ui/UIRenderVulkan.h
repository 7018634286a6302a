// The fixture of the game UI's frames on the machine's Vulkan device (lavapipe in CI), with the
// validation layer and its synchronization checks on: the UI subsystem over the data root made
// ready on the device, a colour target, the UI's own stencil format as its depth-stencil buffer,
// a read-back buffer, and the two overlay passes as the render subsystem records them.
// Tests/Integration/update-goldens.sh rewrites the goldens of its tests.
#pragma once

#include "Engine/Ui/UIRender.h"
#include "Foundation/Scene/Scene.h"

#include "Foundation/UiCore/VgVulkanReadBack.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui_vulkan {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
using engine::ui::UISubsystem;

inline const std::string kGolden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Ui/Golden/";
constexpr const char* kWriteGoldens = "ENGINE_WRITE_INTEGRATION_GOLDENS";
constexpr const char* kUpdateScript = "Tests/Integration/update-goldens.sh";
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;
inline const core::Color kClear(0.10f, 0.12f, 0.16f, 1.0f);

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

    // A pass over the colour target with the UI's own depth-stencil buffer, so stencil fills are
    // on, as the render subsystem records the overlay passes; `draw(pass)` records inside it.
    template <typename Draw>
    void InOverlayPass(rhi::CommandEncoder& encoder, Draw&& draw)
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
        draw(*encoderPass);
        encoderPass->End();
    }

    // The screen overlay over the final image.
    void DrawScreenOverlay(rhi::CommandEncoder& encoder)
    {
        InOverlayPass(encoder, [&](rhi::RenderPassEncoder& pass) {
            foundation::render::ScreenOverlayView view;
            view.width = kWidth;
            view.height = kHeight;
            view.colorFormat = kFormat;
            view.depthStencilFormat = stencil;
            view.frameIndex = 0;
            ui->Render(pass, view);
        });
    }

    // The scene overlay of one whole-target view of `scene` with the camera `viewProj` at `eye`.
    void DrawSceneOverlay(rhi::CommandEncoder& encoder, const foundation::scene::Scene& scene,
                          const core::Float4x4& viewProj, core::Float3 eye)
    {
        InOverlayPass(encoder, [&](rhi::RenderPassEncoder& pass) {
            foundation::render::SceneOverlayView view;
            view.sceneKey = &scene;
            view.viewProj = viewProj;
            view.cameraPosition = eye;
            view.viewportWidth = kWidth;
            view.viewportHeight = kHeight;
            view.width = kWidth;
            view.height = kHeight;
            view.colorFormat = kFormat;
            view.depthStencilFormat = stencil;
            view.frameIndex = 0;
            ui->Render(pass, view);
        });
    }

    static constexpr rhi::TextureFormat kFormat = rhi::TextureFormat::BGRA8Unorm;
    std::unique_ptr<UISubsystem> ui;
    // The encoder of a frame submitted without a wait.
    rhi::CommandEncoder* inFlight = nullptr;
    rhi::TextureFormat stencil = rhi::TextureFormat::Undefined;
};

} // namespace ui_vulkan
