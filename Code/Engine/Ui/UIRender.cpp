#include "Engine/Ui/UIRender.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UITextureImages.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiResource/UIResource.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace engine::ui {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
namespace shaders = foundation::shaders;
namespace vgr = foundation::vg::renderer;
using foundation::render::SceneOverlayView;
using foundation::render::ScreenOverlayView;

namespace {

// Where a billboard behind the camera is put: far outside any view.
constexpr float kOutOfSight = -10000.0f;

bool IsStretch(core::FitMode mode) noexcept
{
    // ContentFit stretches for every value outside the enumeration too.
    return mode != core::FitMode::Letterbox && mode != core::FitMode::Crop && mode != core::FitMode::IntegerScale;
}

} // namespace

// ---- render state ----

UISubsystem::RenderState::RenderState(core::IAllocator& allocator_, foundation::fonts::IFontService* fonts)
    : allocator(allocator_), shaderHost(allocator_), vg(fonts), renderers(allocator_)
{
}

UISubsystem::RenderState::~RenderState()
{
    // Frames in flight may still read the renderers' buffers and textures.
    if (device)
        device->WaitIdle();
    renderers.Clear();
    shaderHost.Shutdown();
}

vgr::VGRenderer* UISubsystem::RenderState::RendererFor(rhi::TextureFormat format, uint64_t token, int32_t frameIndex,
                                                        bool stencil, uint32_t samples)
{
    FormatRenderer* entry = nullptr;
    for (FormatRenderer& candidate : renderers)
        if (candidate.colorFormat == format && candidate.stencil == stencil && candidate.sampleCount == samples)
        {
            entry = &candidate;
            break;
        }
    if (!entry)
    {
        if (!modules[kVertex] || !modules[kSolid])
            return nullptr;
        core::UniquePtr<vgr::VGRenderer> renderer(allocator.New<vgr::VGRenderer>(allocator), &allocator);
        vgr::VGTargetConfig config;
        config.sampleCount = samples;
        config.stencilFormat = stencil ? stencilFormat : rhi::TextureFormat::Undefined;
        // A failure is not remembered: the next draw tries again.
        if (renderer->Initialize(device, modules[kVertex], modules[kSolid], format, int(framesInFlight),
                                 modules[kDistanceField], modules[kRadial], modules[kConic], config,
                                 modules[kShadow]) != 0)
            return nullptr;
        FormatRenderer made;
        made.colorFormat = format;
        made.stencil = stencil;
        made.sampleCount = samples;
        made.renderer = std::move(renderer);
        renderers.PushBack(std::move(made));
        entry = &renderers.Back();
    }
    if (entry->frameToken != token)
    {
        entry->renderer->BeginFrame(frameIndex);
        entry->frameToken = token;
    }
    return entry->renderer.Get();
}

// ---- making drawing ready ----

bool UISubsystem::RenderReady() const noexcept
{
    return m_renderState && m_renderState->device;
}

void UISubsystem::EnsureRenderReady(rhi::Device& device, int32_t framesInFlight)
{
    if (!m_renderState)
        m_renderState = core::UniquePtr<RenderState>(m_allocator.New<RenderState>(m_allocator, m_context.FontService()),
                                                     &m_allocator);
    RenderState& state = *m_renderState;
    if (state.device)
        return;
    state.device = &device;
    state.framesInFlight = framesInFlight < 1 ? 1u : uint32_t(framesInFlight);
    // The device stays stored on failure, so the UI stays off without asking again.
    if (!state.shaderHost.Initialize(device, m_files, shaders::ShaderPackPolicy::Auto))
    {
        core::Logf(core::LogLevel::Error, u8"UI", u8"no shader compiler and no shader pack - game UI will not render");
        return;
    }
    struct Wanted
    {
        const char8_t* name;
        shaders::ShaderStage stage;
    };
    // In the order of RenderState::Module.
    static constexpr Wanted kWanted[RenderState::kModuleCount] = {
        {u8"vg", shaders::ShaderStage::Vertex},           {u8"vg", shaders::ShaderStage::Pixel},
        {u8"vg_grad_radial", shaders::ShaderStage::Pixel}, {u8"vg_df", shaders::ShaderStage::Pixel},
        {u8"vg_grad_conic", shaders::ShaderStage::Pixel},  {u8"vg_shadow", shaders::ShaderStage::Pixel},
    };
    for (uint32_t i = 0; i < RenderState::kModuleCount; ++i)
        state.modules[i] =
            state.shaderHost.GetVariant(core::StringView(kWanted[i].name), kWanted[i].stage, shaders::ShaderFlags::None);
    state.vg.SetPerPixelGradients(state.modules[RenderState::kRadial] && state.modules[RenderState::kConic]);
    state.stencilFormat = vgr::PickStencilCapableFormat(device, 1);
}

// ---- the common draw ----

void UISubsystem::DrawRootInPass(fui::RootView& root, rhi::RenderPassEncoder& pass, rhi::TextureFormat format,
                                 int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t frameIndex,
                                 bool stencil, uint32_t samples)
{
    RenderState& state = *m_renderState;
    // A root with a render scale (a stretched screen tier) is laid out over the pixels it covers
    // before that scale and drawn through it.
    const core::Float2 renderScale = root.RenderScale();
    const float sx = renderScale.x > 0.0f ? renderScale.x : 1.0f;
    const float sy = renderScale.y > 0.0f ? renderScale.y : 1.0f;
    root.SetPhysicalSize(core::Float2(float(width) / sx, float(height) / sy));
    m_context.UpdateRootView(&root);

    const bool stencilFills = stencil && state.stencilFormat != rhi::TextureFormat::Undefined;
    foundation::vg::VGContext& vg = state.vg;
    vg.SetStencilFills(stencilFills);
    vg.Clear();
    if (sx != 1.0f || sy != 1.0f)
        vg.Scale(sx, sy);
    // The project's fonts may have replaced the service the state was made with.
    vg.SetFontService(m_context.FontService());
    m_context.DrawRootView(&root, vg);
    foundation::vg::VGBatch& batch = vg.GetBatch();
    vg.SetStencilFills(false);
    if (batch.CommandCount() == 0)
        return;

    vgr::VGRenderer* renderer = state.RendererFor(format, m_frameNumber, frameIndex, stencilFills, samples);
    if (!renderer)
        return;
    m_textureImages->SyncOn(*renderer, m_frameNumber);
    const vgr::VGRenderSlice slice = renderer->Prepare(batch, frameIndex, width, height);
    renderer->Render(pass, x, y, width, height, frameIndex, slice);
}

// ---- scene overlay ----

void UISubsystem::Render(rhi::RenderPassEncoder& pass, const SceneOverlayView& view)
{
    if (!RenderReady() || view.viewportWidth == 0 || view.viewportHeight == 0)
        return;
    SceneUI* record = nullptr;
    for (SceneUI& candidate : m_sceneUIs)
        if (candidate.scene == view.sceneKey)
        {
            record = &candidate;
            break;
        }
    if (!record || !record->root)
        return;
    UpdateSceneView(*record->scene, view);
    // Input hit-tests the root and shoots camera rays relative to where it was drawn.
    record->viewportX = float(view.viewportX);
    record->viewportY = float(view.viewportY);
    const bool stencil = view.depthStencilFormat != rhi::TextureFormat::Undefined &&
                         view.depthStencilFormat == m_renderState->stencilFormat;
    DrawRootInPass(*record->root, pass, view.colorFormat, int32_t(view.viewportX), int32_t(view.viewportY),
                   view.viewportWidth, view.viewportHeight, int32_t(view.frameIndex), stencil, 1);
}

void UISubsystem::UpdateSceneView(foundation::scene::Scene& scene, const SceneOverlayView& view)
{
    auto show = [](fui::View& shown, bool visible) {
        const fui::Visibility visibility = visible ? fui::Visibility::Visible : fui::Visibility::Gone;
        if (shown.GetVisibility() != visibility)
            shown.SetVisibility(visibility);
    };
    if (auto* canvases = scene.GetSystem<UICanvasComponentManager>())
    {
        const core::Span<UICanvasComponent> components = canvases->Components();
        const core::Span<const foundation::scene::EntityHandle> owners = canvases->OwnerHandles();
        for (uint64_t i = 0; i < components.Size(); ++i)
            if (fui::View* root = components[i].rootView.Get())
                show(*root, components[i].visible && scene.IsEffectivelyActive(owners[i]));
    }
    if (auto* billboards = scene.GetSystem<UIBillboardComponentManager>())
    {
        const core::Span<UIBillboardComponent> components = billboards->Components();
        const core::Span<const foundation::scene::EntityHandle> owners = billboards->OwnerHandles();
        for (uint64_t i = 0; i < components.Size(); ++i)
        {
            const UIBillboardComponent& billboard = components[i];
            fui::View* root = billboard.rootView.Get();
            if (!root)
                continue;
            const bool visible = billboard.visible && scene.IsEffectivelyActive(owners[i]);
            show(*root, visible);
            if (!visible)
                continue;
            BillboardPlacement placement;
            placement.offset = billboard.offset;
            placement.orientation = uint8_t(billboard.orientation);
            placement.scaleMode = uint8_t(billboard.scaleMode);
            placement.referenceDistance = billboard.referenceDistance;
            placement.minScale = billboard.minScale;
            placement.maxScale = billboard.maxScale;
            PlaceBillboard(*root, scene.GetWorldMatrix(owners[i]), placement, view);
        }
    }
}

void UISubsystem::PlaceBillboard(fui::View& view, const core::Float4x4& world, const BillboardPlacement& billboard,
                                 const SceneOverlayView& sceneView)
{
    const core::Float3 offset = billboard.offset;
    core::Float3 anchor;
    if (billboard.orientation == 1)
        // Cylindrical: the offset is neither rotated nor scaled with the entity.
        anchor = core::Float3(world.m[3][0] + offset.x, world.m[3][1] + offset.y, world.m[3][2] + offset.z);
    else
        anchor = core::Float3(offset.x * world.m[0][0] + offset.y * world.m[1][0] + offset.z * world.m[2][0] + world.m[3][0],
                              offset.x * world.m[0][1] + offset.y * world.m[1][1] + offset.z * world.m[2][1] + world.m[3][1],
                              offset.x * world.m[0][2] + offset.y * world.m[1][2] + offset.z * world.m[2][2] + world.m[3][2]);
    const core::Float4x4& vp = sceneView.viewProj;
    const float clipX = anchor.x * vp.m[0][0] + anchor.y * vp.m[1][0] + anchor.z * vp.m[2][0] + vp.m[3][0];
    const float clipY = anchor.x * vp.m[0][1] + anchor.y * vp.m[1][1] + anchor.z * vp.m[2][1] + vp.m[3][1];
    const float clipW = anchor.x * vp.m[0][3] + anchor.y * vp.m[1][3] + anchor.z * vp.m[2][3] + vp.m[3][3];

    fui::LayoutStyle layout = view.Layout();
    float left = kOutOfSight;
    float top = kOutOfSight;
    if (clipW > 0.0f)
    {
        const float screenX = (clipX / clipW * 0.5f + 0.5f) * float(sceneView.viewportWidth);
        const float screenY = (1.0f - (clipY / clipW * 0.5f + 0.5f)) * float(sceneView.viewportHeight);
        // The bottom centre sits on the anchor, with the size of the latest layout.
        left = screenX - 0.5f * view.Width();
        top = screenY - view.Height();
    }
    layout.left.Set(left);
    layout.top.Set(top);
    view.SetLayout(layout);

    float scale = 1.0f;
    if (billboard.scaleMode == 1)
    {
        const float dx = anchor.x - sceneView.cameraPosition.x;
        const float dy = anchor.y - sceneView.cameraPosition.y;
        const float dz = anchor.z - sceneView.cameraPosition.z;
        const float distance = std::max(0.001f, std::sqrt(dx * dx + dy * dy + dz * dz));
        scale = billboard.referenceDistance / distance;
        scale = scale < billboard.minScale ? billboard.minScale : std::min(scale, billboard.maxScale);
    }
    view.SetRenderScale(core::Float2(scale, scale));
    view.SetPivot(core::Float2(0.5f, 1.0f));
}

// ---- screen overlay ----

void UISubsystem::Render(rhi::RenderPassEncoder& pass, const ScreenOverlayView& view)
{
    if (!RenderReady() || !m_shared.root || view.width == 0 || view.height == 0)
        return;
    const bool stencil = view.depthStencilFormat != rhi::TextureFormat::Undefined &&
                         view.depthStencilFormat == m_renderState->stencilFormat;
    if (m_runScreens && m_renderRun)
        if (ScreenTier* tier = FindRunTier(m_renderRun))
            DrawTier(*tier, pass, view, stencil);
    // The shared tier carries the overlay layer (the loading screen): on top of the run's screens.
    DrawTier(m_shared, pass, view, stencil);
}

ScreenTier* UISubsystem::FindRunTier(const void* run) noexcept
{
    if (!run)
        return nullptr;
    for (core::UniquePtr<ScreenTier>& tier : m_runTiers)
        if (tier->runKey == run)
            return tier.Get();
    return nullptr;
}

void UISubsystem::DrawTier(ScreenTier& tier, rhi::RenderPassEncoder& pass, const ScreenOverlayView& view, bool stencil)
{
    tier.outputWidth = float(view.width);
    tier.outputHeight = float(view.height);
    if (!tier.root)
        return;
    fui::RootView& root = *tier.root;
    core::Float2 renderScale(1.0f, 1.0f);
    if (!tier.HasResolution())
    {
        if (root.RenderScale().x != 1.0f || root.RenderScale().y != 1.0f)
            root.SetRenderScale(renderScale);
        DrawRootInPass(root, pass, view.colorFormat, 0, 0, view.width, view.height, int32_t(view.frameIndex), stencil,
                       1);
        return;
    }
    const core::ContentFit fit = ScreenFit(tier);
    const core::Rectangle rect = fit.DstRect();
    const core::Float2 scale = fit.Scale();
    const float dpi = scale.y > 0.0f ? 1.0f / scale.y : 1.0f;
    if (root.DpiScale() != dpi)
        root.SetDpiScale(dpi);
    // Stretched, the axes differ: the root still lays out at the virtual size, and the horizontal
    // factor the vertical DPI scale misses is its render scale.
    if (IsStretch(fit.mode) && scale.x > 0.0f && scale.y > 0.0f)
        renderScale.x = scale.y / scale.x;
    if (root.RenderScale().x != renderScale.x || root.RenderScale().y != renderScale.y)
        root.SetRenderScale(renderScale);
    const uint32_t width = uint32_t(std::max(1.0f, rect.width));
    const uint32_t height = uint32_t(std::max(1.0f, rect.height));
    DrawRootInPass(root, pass, view.colorFormat, int32_t(rect.x), int32_t(rect.y), width, height,
                   int32_t(view.frameIndex), stencil, 1);
}

bool UISubsystem::ScreenPointToContent(const ScreenTier& tier, core::Float2 point, core::Float2& out) noexcept
{
    if (!tier.HasResolution())
    {
        const float dpi = tier.root && tier.root->DpiScale() > 0.01f ? tier.root->DpiScale() : 1.0f;
        out = core::Float2(point.x / dpi, point.y / dpi);
        return true;
    }
    return ScreenFit(tier).ToContent(point, out);
}

// ---- drawing into a texture, previews ----

void UISubsystem::DrawRootInto(fui::RootView& root, rhi::CommandEncoder& encoder, rhi::TextureView* target,
                               rhi::TextureFormat format, uint32_t width, uint32_t height, int32_t frameIndex)
{
    rhi::RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments[0].view = target;
    desc.colorAttachments[0].loadOp = rhi::LoadOp::Load;
    desc.colorAttachments[0].storeOp = rhi::StoreOp::Store;
    desc.hasDepthStencil = false;
    rhi::RenderPassEncoder* pass = encoder.BeginRenderPass(desc);
    if (!pass)
        return;
    DrawRootInPass(root, *pass, format, 0, 0, width, height, frameIndex, false, 1);
    pass->End();
}

core::RefPtr<fui::RootView> UISubsystem::CreatePreview(const UIDocument& document)
{
    const core::StringView markup = document.markup.GetView();
    if (markup.IsEmpty())
        return core::RefPtr<fui::RootView>();
    core::RefPtr<fui::View> view = fui::MarkupLoader::LoadFromString(m_context.Allocator(), markup, &m_context, nullptr);
    if (!view)
        return core::RefPtr<fui::RootView>();
    core::RefPtr<fui::RootView> root = core::MakeRef<fui::RootView>(m_allocator);
    root->AddView(view.Get());
    m_context.AddRootView(root.Get());
    return root;
}

void UISubsystem::DestroyPreview(fui::RootView* root)
{
    if (root)
        m_context.RemoveRootView(root);
}

void UISubsystem::RenderPreview(fui::RootView& root, rhi::CommandEncoder& encoder, rhi::TextureView* target,
                                rhi::TextureFormat format, uint32_t width, uint32_t height, int32_t frameIndex)
{
    if (!target || width == 0 || height == 0 || !RenderReady())
        return;
    DrawRootInto(root, encoder, target, format, width, height, frameIndex);
}

} // namespace engine::ui
