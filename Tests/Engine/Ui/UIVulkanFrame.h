// The fixture of the game UI's frames on the machine's Vulkan device (lavapipe in CI) with the
// validation layer and its synchronization checks on, any message failing the test: a UI subsystem
// over the data root made ready on the device, a colour target with the UI's own stencil format as
// its depth-stencil buffer, and a read-back of the frame. Test thread only.
#pragma once

#include "Engine/Ui/UIRender.h"

#include "Foundation/UiCore/VgVulkanReadBack.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace uitest {

class UIVulkanFrame : public VgVulkanReadBack
{
protected:
    UIVulkanFrame(uint32_t width_, uint32_t height_) noexcept : width(width_), height(height_) {}

    void SetUp() override
    {
        VgVulkanReadBack::SetUp();
        if (!device || HasFatalFailure())
            return;
        ui = std::make_unique<engine::ui::UISubsystem>(core::DefaultAllocator(), files);
        ui->OnInit();
        ui->EnsureRenderReady(UiDevice(), 2);
        ASSERT_TRUE(ui->RenderReady());
        stencil = ui->GetRenderState()->stencilFormat;
        ASSERT_NE(stencil, rhi::TextureFormat::Undefined);
        MakeTargets(width, height, kFormat, stencil);
    }
    void TearDown() override
    {
        // Shut down before the fixture waits: the UI's own wait is what keeps the layer quiet.
        if (ui)
            ui->OnShutdown();
        ui.reset();
        VgVulkanReadBack::TearDown();
    }

    // The device the UI draws with: the fixture's own, unless a test puts a wrapper between.
    virtual rhi::Device& UiDevice() { return *device; }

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
        clearPass.colorAttachments[0].clearColor = {clear.r, clear.g, clear.b, clear.a};
        rhi::RenderPassEncoder* cleared = encoder->BeginRenderPass(clearPass);
        ASSERT_NE(cleared, nullptr);
        cleared->End();
        draw(*encoder);
        RecordReadBack(*encoder, width, height);
        rhi::CommandBuffer* const list[] = {encoder->Finish()};
        ASSERT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1)), rhi::kStatusOk);
        if (!pixels)
        {
            inFlight = encoder;
            return;
        }
        queue->WaitIdle();
        pool->DestroyEncoder(encoder);
        ReadBackPixels(uint64_t(width) * height, *pixels);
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
            view.width = width;
            view.height = height;
            view.colorFormat = kFormat;
            view.depthStencilFormat = stencil;
            view.frameIndex = 0;
            ui->Render(pass, view);
        });
    }

    // The scene overlay of one whole-target view of `scene` seen through `viewProj` from `eye`.
    void DrawSceneOverlay(rhi::CommandEncoder& encoder, const void* scene, const core::Float4x4& viewProj,
                          core::Float3 eye)
    {
        InOverlayPass(encoder, [&](rhi::RenderPassEncoder& pass) {
            foundation::render::SceneOverlayView view;
            view.sceneKey = scene;
            view.viewProj = viewProj;
            view.cameraPosition = eye;
            view.viewportWidth = width;
            view.viewportHeight = height;
            view.width = width;
            view.height = height;
            view.colorFormat = kFormat;
            view.depthStencilFormat = stencil;
            view.frameIndex = 0;
            ui->Render(pass, view);
        });
    }

    static constexpr rhi::TextureFormat kFormat = rhi::TextureFormat::BGRA8Unorm;
    const uint32_t width;
    const uint32_t height;
    core::Color clear{0.10f, 0.12f, 0.16f, 1.0f};
    std::unique_ptr<engine::ui::UISubsystem> ui;
    // The encoder of a frame submitted without a wait.
    rhi::CommandEncoder* inFlight = nullptr;
    rhi::TextureFormat stencil = rhi::TextureFormat::Undefined;
};

} // namespace uitest
