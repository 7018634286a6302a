/*
 * Lays out UI roots, records them as vector graphics and replays them into render passes for scene
 * views, screens, canvas and world-panel textures, and previews. These routes meet in
 * DrawRootInPass, which updates a root, records it into one shared VGContext and draws the batch
 * with a renderer cached by colour format, stencil use and sample count. EnsureRenderReady has to
 * come first, since it makes the render state that DrawRootInPass dereferences.
 * RenderCanvasTextures opens passes of its own, so it runs outside any other pass, and at most
 * once per frame number. The frame number also decides when a cached renderer begins a new frame.
 */
#include "Engine/Ui/UIRender.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UITextureImages.h"

#include "Engine/Render/RenderComponents.h"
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
namespace fs = foundation::scene;
namespace fui = foundation::ui;
namespace render = engine::render;
namespace rhi = foundation::rhi;
namespace shaders = foundation::shaders;
namespace vgr = foundation::vg::renderer;
using foundation::render::SceneOverlayView;
using foundation::render::ScreenOverlayView;

namespace {

// Where a billboard behind the camera is put: far outside any view.
constexpr float kOutOfSight = -10000.0f;

// DrawTier asks this to find out whether the two axes may be scaled by different factors; only
// then does it give the root a horizontal render scale.
bool IsStretch(core::FitMode mode) noexcept
{
    // ContentFit stretches for every value outside the enumeration too.
    return mode != core::FitMode::Letterbox && mode != core::FitMode::Crop && mode != core::FitMode::IntegerScale;
}

using CanvasTarget = UISubsystem::RenderState::CanvasTarget;
using CanvasTargetKind = UISubsystem::RenderState::CanvasTargetKind;

// Four 8-bit sRGB channels in RGBA order: what every canvas target is made in.
constexpr rhi::TextureFormat kCanvasFormat = rhi::TextureFormat::RGBA8UnormSrgb;
// A wish, not a requirement: EnsureCanvasTarget falls back to one sample when the device does not
// support this count or the multisampled texture cannot be made.
constexpr uint32_t kCanvasSamples = 4;
// Script-written sizes are outside input: a texture side never passes this (or the device's limit).
constexpr uint32_t kMaxCanvasSide = 4096;
// Pixels per axis of a world panel's content, and the transparent border around it.
constexpr uint32_t kMinPanelContent = 16;
// With the border on both sides the largest panel texture is 2044 + 2 * 2 = 2048 pixels a side.
constexpr uint32_t kMaxPanelContent = 2044;
// The pass clears the whole texture but the content is drawn this many pixels in, so the border
// keeps the transparent clear colour.
constexpr uint32_t kPanelBorder = 2;

// One axis of a world panel's content in pixels: metres x max(1, pixels per metre), rounded, within
// the bounds. A negative or non-finite length, or a product that is no number (0 x infinity),
// gives the minimum; the bounds are applied in floating point, so no conversion can overflow.
uint32_t PanelContentPixels(float meters, float pixelsPerMeter) noexcept
{
    // Zero metres is let through here and ends at the minimum below, because 0 * density + 0.5 is
    // less than 16.
    if (!std::isfinite(meters) || meters < 0.0f)
        return kMinPanelContent;
    // A density that is not a number fails the comparison and becomes 1, while infinity passes and
    // is dealt with by the bounds below.
    const float density = pixelsPerMeter >= 1.0f ? pixelsPerMeter : 1.0f;
    // The added half turns the truncating conversion at the end into rounding: 1.5 m at 101 pixels
    // per metre gives 151.5 + 0.5 = 152, and 1.5 m at 100 gives 150.5, cut to 150.
    const float pixels = meters * density + 0.5f;
    // Written as a negated comparison so that a value that is no number lands here too; a plain
    // "less than" would let it through to the integer conversion.
    if (!(pixels >= float(kMinPanelContent)))
        return kMinPanelContent;
    // Catches infinity as well, so the conversion below only ever sees values from 16 up to, but
    // not including, 2044.
    if (pixels >= float(kMaxPanelContent))
        return kMaxPanelContent;
    // The value is positive here, so the conversion rounds down.
    return uint32_t(pixels);
}

// The panel's length along one axis in metres: as set, or what its content covers at its density
// when the setting is unusable.
float PanelMeters(float meters, float pixelsPerMeter, uint32_t content) noexcept
{
    // Zero counts as a usable setting and is returned as it is, although PanelContentPixels still
    // gives such a panel 16 pixels of content.
    if (std::isfinite(meters) && meters >= 0.0f)
        return meters;
    // Infinity is refused here, unlike in PanelContentPixels, because dividing by it would make
    // the panel zero metres long. With an unusable length and a density of 100, the 16 pixels of
    // minimum content give 0.16 m.
    const float density = pixelsPerMeter >= 1.0f && std::isfinite(pixelsPerMeter) ? pixelsPerMeter : 1.0f;
    return float(content) / density;
}

// Takes back an override only while it still is the given view, so one that has since been set to
// another view stays. The view is compared and not dereferenced, which lets callers pass one that
// has already been destroyed. A null component or a null view does nothing.
template <typename Component>
void ClearOverrideIf(Component* component, const rhi::TextureView* view) noexcept
{
    if (component && view && component->overrideView == view)
        component->overrideView = nullptr;
}

// Replaces whatever override was there, without a check; a null component is accepted because the
// entity may have no such component.
template <typename Component>
void SetOverride(Component* component, rhi::TextureView* view) noexcept
{
    if (component)
        component->overrideView = view;
}

// Draws `root` (or nothing, for a target only to be cleared) into the target at (x, y), width x
// height, after a clear to transparent black, and leaves the colour texture shader-readable, also
// when the pass cannot begin.
void DrawCanvasTarget(UISubsystem& ui, CanvasTarget& target, rhi::CommandEncoder& encoder, fui::RootView* root,
                      int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t frameIndex, bool stencil)
{
    // The state before the transition comes from the target itself: undefined for a new texture,
    // shader-readable after an earlier draw. The tracked value must therefore match what the last
    // commands left behind.
    encoder.TransitionTexture(target.colorTexture, rhi::ResourceState(target.colorState),
                              rhi::ResourceState::RenderTarget);
    rhi::RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    rhi::RenderPassColorAttachment& colour = desc.colorAttachments[0];
    if (target.msaaView)
    {
        // Zero marks a multisampled texture that has had no transition yet. It stays a render
        // target from then on, as only the resolve reads it, so this happens once per texture;
        // EnsureCanvasTarget sets the mark back to zero whenever it makes new textures.
        if (target.msaaState == 0)
        {
            encoder.TransitionTexture(target.msaaTexture, rhi::ResourceState::Undefined,
                                      rhi::ResourceState::RenderTarget);
            target.msaaState = uint32_t(rhi::ResourceState::RenderTarget);
        }
        // The pass draws into the multisampled view and resolves into the colour texture at its
        // end. The samples themselves are dropped, because each draw starts with a clear and
        // nothing reads them later.
        colour.view = target.msaaView;
        colour.resolveTarget = target.colorView;
        colour.storeOp = rhi::StoreOp::Discard;
    }
    else
    {
        colour.view = target.colorView;
        colour.storeOp = rhi::StoreOp::Store;
    }
    colour.loadOp = rhi::LoadOp::Clear;
    colour.clearColor = rhi::ClearColor{0.0f, 0.0f, 0.0f, 0.0f};
    // All three are needed: the caller's wish, something to draw, and a stencil view, which is
    // null when the device offers no format or the texture could not be made. The same flag goes
    // to DrawRootInPass, so the renderer it picks agrees with the attachments of this pass.
    const bool withStencil = stencil && root && target.stencilView;
    if (withStencil)
    {
        // Its contents are never kept, so every draw starts it from undefined.
        encoder.TransitionTexture(target.stencilTexture, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        desc.hasDepthStencil = true;
        rhi::RenderPassDepthStencilAttachment& depth = desc.depthStencilAttachment;
        depth.view = target.stencilView;
        depth.depthLoadOp = rhi::LoadOp::Clear;
        depth.depthStoreOp = rhi::StoreOp::Discard;
        depth.clearDepth = 1.0f;
        depth.depthReadOnly = false;
        depth.stencilLoadOp = rhi::LoadOp::Clear;
        depth.stencilStoreOp = rhi::StoreOp::Discard;
        depth.clearStencil = 0;
        depth.stencilReadOnly = false;
    }
    if (rhi::RenderPassEncoder* pass = encoder.BeginRenderPass(desc))
    {
        // The sample count has to be the target's own, since it selects the renderer and must
        // equal that of the attachments. Without a root the pass only clears.
        if (root)
            ui.DrawRootInPass(*root, *pass, kCanvasFormat, x, y, width, height, frameIndex, withStencil,
                              target.sampleCount);
        pass->End();
    }
    // Outside the branch above on purpose: the texture was already made a render target, so it has
    // to come back even when no pass began, or the view handed to sprites and decals would not be
    // readable and the tracked state would be wrong.
    encoder.TransitionTexture(target.colorTexture, rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead);
    target.colorState = uint32_t(rhi::ResourceState::ShaderRead);
}

// Destroys whatever textures the target holds, each view before its texture, after a device wait
// when `wait` is set and there is a colour texture or view the GPU may still read.
void ReleaseCanvasTextures(rhi::Device* device, CanvasTarget& target, bool wait)
{
    // Without a device nothing can be destroyed, and the target's pointers are left as they are.
    if (!device)
        return;
    // Testing the colour texture is enough to cover the other two, because EnsureCanvasTarget
    // makes them only after the colour texture and its view exist.
    if (wait && (target.colorTexture || target.colorView))
        device->WaitIdle();
    // Takes the target's pointers by reference and nulls them, so a second release of the same
    // target does nothing and EnsureCanvasTarget sees that it has to make the textures again.
    auto drop = [device](rhi::TextureView*& view, rhi::Texture*& texture) {
        if (view)
            device->DestroyTextureView(view);
        if (texture)
            device->DestroyTexture(texture);
        view = nullptr;
        texture = nullptr;
    };
    drop(target.colorView, target.colorTexture);
    drop(target.stencilView, target.stencilTexture);
    drop(target.msaaView, target.msaaTexture);
}

// An optional texture of a target and its view: both or neither.
bool MakeTextureAndView(rhi::Device& device, const rhi::TextureDesc& desc, const rhi::TextureViewDesc& viewDesc,
                        rhi::Texture*& texture, rhi::TextureView*& view)
{
    // Both outputs are reset first, so a caller that ignores the result, as with the stencil
    // texture, can still tell success from failure by the pointers.
    texture = nullptr;
    view = nullptr;
    if (device.CreateTexture(desc, texture) != rhi::kStatusOk || !texture)
    {
        texture = nullptr;
        return false;
    }
    if (device.CreateTextureView(texture, viewDesc, view) != rhi::kStatusOk || !view)
    {
        // A texture without a view is of no use to the callers, so it is destroyed at once rather
        // than left behind half made.
        device.DestroyTexture(texture);
        texture = nullptr;
        view = nullptr;
        return false;
    }
    return true;
}

} // namespace

// ---- render state ----

UISubsystem::RenderState::RenderState(core::IAllocator& allocator_, foundation::fonts::IFontService* fonts)
    : allocator(allocator_), shaderHost(allocator_), vg(fonts), renderers(allocator_)
{
}

// Tears down in dependency order after a single wait: canvas targets, then renderers, then the
// shader host whose modules the renderers were initialised with.
UISubsystem::RenderState::~RenderState()
{
    // Frames in flight may still read the renderers' buffers and textures, and the canvas targets.
    if (device)
        device->WaitIdle();
    // From the end, and without a wait for each target, because the device is already idle.
    while (!canvasTargets.IsEmpty())
        DestroyCanvasTarget(canvasTargets.Size() - 1, false);
    renderers.Clear();
    shaderHost.Shutdown();
}

// Finds the target of one entity and kind in a scene, or adds it, and makes its textures when they
// are missing or have another size. Null means the colour texture could not be made; the entry
// then stays without textures, so a later call tries again. The format is not part of the key, so
// callers must keep to one format per target. The result points into canvasTargets: use it before
// the next call, which may add an entry.
UISubsystem::RenderState::CanvasTarget* UISubsystem::RenderState::EnsureCanvasTarget(
    fs::Scene* scene, fs::EntityHandle entity, CanvasTargetKind kind, uint32_t width, uint32_t height,
    rhi::TextureFormat format)
{
    if (!device)
        return nullptr;
    CanvasTarget* target = nullptr;
    for (CanvasTarget& candidate : canvasTargets)
        if (candidate.scene == scene && candidate.entity == entity && candidate.kind == kind)
        {
            target = &candidate;
            break;
        }
    // Earlier frames may still be reading the old textures, hence the wait. The entry itself
    // stays, and with its colour texture now null the code below makes new ones.
    if (target && (target->width != width || target->height != height))
    {
        ReleaseCanvasTextures(device, *target, true);
        target->sampleCount = 1;
        target->msaaState = 0;
    }
    if (!target)
    {
        CanvasTarget made;
        made.scene = scene;
        made.entity = entity;
        made.kind = kind;
        target = &canvasTargets.PushBack(made);
    }
    // The colour texture stands for the whole target. If the multisampled or stencil texture
    // failed earlier, it is not tried again until the size changes or the target is made anew.
    if (target->colorTexture)
        return target;

    rhi::TextureViewDesc colourView;
    colourView.format = format;
    if (!MakeTextureAndView(*device,
                            rhi::TextureDesc::RenderTarget(format, width, height, 1, core::StringView(u8"UICanvasTexture")),
                            colourView, target->colorTexture, target->colorView))
        return nullptr;
    target->sampleCount = 1;
    target->msaaState = 0;

    // Optional quality: if this fails, the sample count stays 1 and the null multisampled view
    // makes DrawCanvasTarget draw straight into the colour texture.
    if (device->SupportsSampleCount(kCanvasSamples))
    {
        rhi::TextureDesc msaa = rhi::TextureDesc::RenderTarget(format, width, height, kCanvasSamples,
                                                               core::StringView(u8"UICanvasMsaa"));
        // It is drawn to and resolved from but not sampled by a shader, so the render target usage
        // alone is enough.
        msaa.usage = rhi::TextureUsage::RenderTarget;
        if (MakeTextureAndView(*device, msaa, rhi::TextureViewDesc{}, target->msaaTexture, target->msaaView))
            target->sampleCount = kCanvasSamples;
    }
    // Has to follow the multisampling step, because attachments of one pass must agree in sample
    // count. The result may be ignored: on failure the view is null and the canvas is drawn
    // without stencil.
    if (stencilFormat != rhi::TextureFormat::Undefined)
        MakeTextureAndView(*device,
                           rhi::TextureDesc::DepthBuffer(stencilFormat, width, height, target->sampleCount,
                                                         core::StringView(u8"UICanvasStencil")),
                           rhi::TextureViewDesc{}, target->stencilTexture, target->stencilView);
    // The size is recorded only once the colour texture exists.
    target->width = width;
    target->height = height;
    // Besides being the true state of a new texture, this tells RenderCanvasTextures that the
    // target was never drawn and needs a clear even when its canvas is hidden.
    target->colorState = uint32_t(rhi::ResourceState::Undefined);
    return target;
}

// An index past the end is ignored. With `wait` false the caller must have idled the device
// itself, and in either case any component still showing the target's view has to let go of it
// first.
void UISubsystem::RenderState::DestroyCanvasTarget(uint64_t index, bool wait)
{
    if (index >= canvasTargets.Size())
        return;
    ReleaseCanvasTextures(device, canvasTargets[index], wait);
    canvasTargets.RemoveAt(index);
}

// Gives the renderer for one combination of colour format, stencil use and sample count, making it
// on first need, and begins its frame when `token` differs from the last one seen. Null means that
// nothing can be drawn this time. The renderer is a separate allocation owned by its entry, so the
// returned pointer does not depend on where the entry lies in the array.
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
        // Only these two shaders are indispensable. The others are passed on even when missing;
        // without both gradient shaders EnsureRenderReady has already turned per-pixel gradients
        // off.
        if (!modules[kVertex] || !modules[kSolid])
            return nullptr;
        // Owned from the start, so the return after a failed Initialize also frees it.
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
    // Several roots may use the same renderer in one frame, for example the run's screens and the
    // shared tier; only the first request begins the frame, and the rest add to it.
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
    // Tells that EnsureRenderReady has run, not that drawing will succeed: the device is stored
    // before the shaders are loaded. When those are missing, RendererFor refuses instead.
    return m_renderState && m_renderState->device;
}

// Does its work once. Later calls return early, so the device and frame count of the first call
// remain in force. The device is kept as a plain pointer and has to outlive the render state,
// whose destructor still uses it.
void UISubsystem::EnsureRenderReady(rhi::Device& device, int32_t framesInFlight)
{
    if (!m_renderState)
        m_renderState = core::UniquePtr<RenderState>(m_allocator.New<RenderState>(m_allocator, m_context.FontService()),
                                                     &m_allocator);
    RenderState& state = *m_renderState;
    if (state.device)
        return;
    state.device = &device;
    // Zero or a negative count becomes 1, so the conversion to unsigned cannot turn -1 into a huge
    // number of frames.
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
    // The index doubles as the RenderState::Module value under which RendererFor looks up each
    // shader, so table and enumeration must change together.
    for (uint32_t i = 0; i < RenderState::kModuleCount; ++i)
        state.modules[i] =
            state.shaderHost.GetVariant(core::StringView(kWanted[i].name), kWanted[i].stage, shaders::ShaderFlags::None);
    // One setting covers both gradient kinds, so it is turned on only when both shaders were
    // found.
    state.vg.SetPerPixelGradients(state.modules[RenderState::kRadial] && state.modules[RenderState::kConic]);
    // If this is Undefined, no stencil textures are made and the overlays, too, draw without
    // stencil fills.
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
    // A zero, negative or undefined scale counts as 1, which keeps the division below valid.
    const float sx = renderScale.x > 0.0f ? renderScale.x : 1.0f;
    const float sy = renderScale.y > 0.0f ? renderScale.y : 1.0f;
    // Layout has to run at this size before recording. A 1920 pixel wide area with a horizontal
    // scale of 0.5 is laid out 3840 wide, and the same scale on the context then brings it back to
    // 1920.
    root.SetPhysicalSize(core::Float2(float(width) / sx, float(height) / sy));
    m_context.UpdateRootView(&root);

    const bool stencilFills = stencil && state.stencilFormat != rhi::TextureFormat::Undefined;
    foundation::vg::VGContext& vg = state.vg;
    // The context is shared by all roots, so the fill mode is set for each one, before anything is
    // recorded, and put back after the batch is taken.
    vg.SetStencilFills(stencilFills);
    // Drops what the previous root recorded; without this it would be drawn again here.
    vg.Clear();
    if (sx != 1.0f || sy != 1.0f)
        vg.Scale(sx, sy);
    // The project's fonts may have replaced the service the state was made with.
    vg.SetFontService(m_context.FontService());
    m_context.DrawRootView(&root, vg);
    foundation::vg::VGBatch& batch = vg.GetBatch();
    vg.SetStencilFills(false);
    // An empty root stops here, before a renderer is made for a format that may not need one. Its
    // layout has been updated all the same.
    if (batch.CommandCount() == 0)
        return;

    vgr::VGRenderer* renderer = state.RendererFor(format, m_frameNumber, frameIndex, stencilFills, samples);
    if (!renderer)
        return;
    // Done on the renderer just chosen, since there is one per target kind, and before the batch
    // that may use the images is prepared.
    m_textureImages->SyncOn(*renderer, m_frameNumber);
    // Preparing and rendering use the real pixel size, not the layout size, because the render
    // scale is already part of the recorded commands.
    const vgr::VGRenderSlice slice = renderer->Prepare(batch, frameIndex, width, height);
    renderer->Render(pass, x, y, width, height, frameIndex, slice);
}

// ---- render-texture canvases and world panels ----

void UISubsystem::RenderCanvasTextures(rhi::CommandEncoder& encoder, int32_t frameIndex)
{
    // A call made before drawing is ready leaves the frame number unrecorded, so it does not use
    // up this frame's only run.
    if (!RenderReady() || m_frameNumber == m_lastTextureFrame)
        return;
    m_lastTextureFrame = m_frameNumber;
    RenderState& state = *m_renderState;
    // A limit of 0 is taken as unknown. A device limit of 2048 gives 2048, while 16384 or 0 gives
    // 4096.
    const uint32_t deviceSide = state.device->features.maxTextureDimension2D;
    const uint32_t maxSide = deviceSide != 0 && deviceSide < kMaxCanvasSide ? deviceSide : kMaxCanvasSide;
    // Start of a mark and sweep: the walk below marks each target that is still wanted, and the
    // loop at the end destroys the others.
    for (CanvasTarget& target : state.canvasTargets)
        target.used = false;

    for (SceneUI& record : m_sceneUIs)
    {
        fs::Scene& scene = *record.scene;
        auto* canvases = scene.GetSystem<UICanvasComponentManager>();
        if (!canvases)
            continue;
        auto* sprites = scene.GetSystem<render::SpriteComponentManager>();
        auto* decals = scene.GetSystem<render::DecalComponentManager>();

        const core::Span<UICanvasComponent> canvasList = canvases->Components();
        const core::Span<const fs::EntityHandle> canvasOwners = canvases->OwnerHandles();
        for (uint64_t i = 0; i < canvasList.Size(); ++i)
        {
            UICanvasComponent& canvas = canvasList[i];
            // A canvas that has changed to another mode or lost its root is passed over, which
            // leaves its target unmarked for the sweep.
            if (canvas.renderMode != CanvasRenderMode::RenderTexture || !canvas.textureRoot)
                continue;
            const fs::EntityHandle entity = canvasOwners[i];
            // A width of 0 becomes 1 and 10000 becomes the limit, so a texture can always be
            // described; the limit is at least 1, as std::clamp requires.
            const uint32_t width = std::clamp(canvas.renderTextureWidth, 1u, maxSide);
            const uint32_t height = std::clamp(canvas.renderTextureHeight, 1u, maxSide);
            // Read before EnsureCanvasTarget, which may destroy this view on a change of size.
            // Afterwards it serves only for comparison.
            rhi::TextureView* const oldView = canvas.targetView;
            CanvasTarget* target =
                state.EnsureCanvasTarget(&scene, entity, CanvasTargetKind::Canvas, width, height, kCanvasFormat);
            render::SpriteComponent* sprite = sprites ? sprites->Get(entity) : nullptr;
            render::DecalComponent* decal = decals ? decals->Get(entity) : nullptr;
            if (!target)
            {
                // The old textures may be gone, so the canvas and any component still showing the
                // old view must forget them.
                canvas.targetTexture = nullptr;
                canvas.targetView = nullptr;
                ClearOverrideIf(sprite, oldView);
                ClearOverrideIf(decal, oldView);
                continue;
            }
            target->used = true;
            canvas.targetTexture = target->colorTexture;
            canvas.targetView = target->colorView;
            // Repeated every frame, so a sprite or decal added to the entity later, or a view
            // replaced after a change of size, is picked up without further notice.
            SetOverride(sprite, target->colorView);
            SetOverride(decal, target->colorView);
            // A target never drawn is still cleared once, so the view handed out is always readable.
            if (canvas.visible)
                DrawCanvasTarget(*this, *target, encoder, canvas.textureRoot.Get(), 0, 0, width, height, frameIndex,
                                 target->stencilView != nullptr);
            else if (target->colorState == uint32_t(rhi::ResourceState::Undefined))
                DrawCanvasTarget(*this, *target, encoder, nullptr, 0, 0, width, height, frameIndex, false);
        }

        auto* panels = scene.GetSystem<UIWorldPanelComponentManager>();
        if (!panels)
            continue;
        const core::Span<UIWorldPanelComponent> panelList = panels->Components();
        const core::Span<const fs::EntityHandle> panelOwners = panels->OwnerHandles();
        for (uint64_t i = 0; i < panelList.Size(); ++i)
        {
            UIWorldPanelComponent& panel = panelList[i];
            if (!panel.textureRoot)
                continue;
            const fs::EntityHandle entity = panelOwners[i];
            const uint32_t contentW = PanelContentPixels(panel.sizeMeters.x, panel.pixelsPerMeter);
            const uint32_t contentH = PanelContentPixels(panel.sizeMeters.y, panel.pixelsPerMeter);
            // A 2 m wide panel at 100 pixels per metre has 200 pixels of content and a 204 pixel
            // texture; its sprite becomes 2 * 204 / 200 = 2.04 m wide, so the content still covers
            // exactly 2 m.
            const uint32_t textureW = contentW + 2 * kPanelBorder;
            const uint32_t textureH = contentH + 2 * kPanelBorder;
            rhi::TextureView* const oldView = panel.targetView;
            CanvasTarget* target = state.EnsureCanvasTarget(&scene, entity, CanvasTargetKind::WorldPanel, textureW,
                                                            textureH, kCanvasFormat);
            if (!target)
            {
                // The sprite itself stays, even one made for this panel; it only loses the old
                // view.
                panel.targetTexture = nullptr;
                panel.targetView = nullptr;
                ClearOverrideIf(sprites ? sprites->Get(entity) : nullptr, oldView);
                continue;
            }
            target->used = true;
            panel.targetTexture = target->colorTexture;
            panel.targetView = target->colorView;
            const bool shown = panel.visible && scene.IsEffectivelyActive(entity);
            if (sprites)
            {
                render::SpriteComponent* sprite = sprites->Get(entity);
                if (!sprite)
                {
                    // The mark separates a sprite made here, which the sweep removes together with
                    // the target, from one the entity already had, which merely loses its
                    // override.
                    sprite = sprites->Add(entity);
                    sprite->uiOwned = true;
                }
                sprite->orientation = static_cast<render::SpriteOrientation>(3);
                // The content keeps its size in metres; the border lies outside it.
                sprite->size = core::Float2(
                    PanelMeters(panel.sizeMeters.x, panel.pixelsPerMeter, contentW) * float(textureW) / float(contentW),
                    PanelMeters(panel.sizeMeters.y, panel.pixelsPerMeter, contentH) * float(textureH) / float(contentH));
                sprite->overrideView = target->colorView;
                // Set on every pass, so the sprite follows the panel; a hidden panel keeps its
                // target and its last picture.
                sprite->visible = shown;
                sprite->worldUi = true;
            }
            // Unlike canvases, panels are drawn without stencil, even where the target has a
            // stencil texture. The offset places the content inside the transparent border.
            if (shown)
                DrawCanvasTarget(*this, *target, encoder, panel.textureRoot.Get(), int32_t(kPanelBorder),
                                 int32_t(kPanelBorder), contentW, contentH, frameIndex, false);
            else if (target->colorState == uint32_t(rhi::ResourceState::Undefined))
                DrawCanvasTarget(*this, *target, encoder, nullptr, 0, 0, textureW, textureH, frameIndex, false);
        }
    }

    // Backwards, so a removal does not disturb the walk. What shows a target lets go of it before
    // its textures go; a scene no longer here is not touched.
    for (uint64_t i = state.canvasTargets.Size(); i-- > 0;)
    {
        const CanvasTarget& target = state.canvasTargets[i];
        if (target.used)
            continue;
        // The target's scene pointer may be out of date, so it is only compared with the scenes
        // still registered and dereferenced once a match is found.
        bool sceneHere = false;
        for (const SceneUI& record : m_sceneUIs)
            sceneHere = sceneHere || record.scene == target.scene;
        if (sceneHere)
        {
            fs::Scene& scene = *target.scene;
            auto* sprites = scene.GetSystem<render::SpriteComponentManager>();
            auto* decals = scene.GetSystem<render::DecalComponentManager>();
            render::SpriteComponent* sprite = sprites ? sprites->Get(target.entity) : nullptr;
            // Removing the component also removes its override. A sprite not made by this code
            // stays and is cleared only if it still shows this target.
            if (sprite && sprite->uiOwned && target.kind == CanvasTargetKind::WorldPanel)
                sprites->RemoveComponent(target.entity);
            else
                ClearOverrideIf(sprite, target.colorView);
            ClearOverrideIf(decals ? decals->Get(target.entity) : nullptr, target.colorView);
        }
        // Waits for the device because earlier frames may still be sampling the texture. `target`
        // refers to the entry being removed and must not be used after this.
        state.DestroyCanvasTarget(i, true);
    }
}

// Null when the scene has no canvas system, the entity no canvas, or no target has been made for
// it. The view belongs to the render state and is replaced when the canvas changes size, so ask
// again rather than keep it.
rhi::TextureView* UISubsystem::CanvasRenderTextureView(fs::Scene& scene, fs::EntityHandle entity)
{
    auto* canvases = scene.GetSystem<UICanvasComponentManager>();
    const UICanvasComponent* canvas = canvases ? canvases->Get(entity) : nullptr;
    return canvas ? canvas->targetView : nullptr;
}

// ---- scene overlay ----

void UISubsystem::Render(rhi::RenderPassEncoder& pass, const SceneOverlayView& view)
{
    // A view without area is skipped before layout, so the root keeps the size it had.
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
    // Before the draw, because visibility and billboard positions must be in place when
    // DrawRootInPass lays out the root.
    UpdateSceneView(*record->scene, view);
    // Input hit-tests the root and shoots camera rays relative to where it was drawn.
    record->viewportX = float(view.viewportX);
    record->viewportY = float(view.viewportY);
    // The cached stencil renderers are set up for one stencil format; a pass with another format,
    // or with none, has to use the variant without stencil.
    const bool stencil = view.depthStencilFormat != rhi::TextureFormat::Undefined &&
                         view.depthStencilFormat == m_renderState->stencilFormat;
    DrawRootInPass(*record->root, pass, view.colorFormat, int32_t(view.viewportX), int32_t(view.viewportY),
                   view.viewportWidth, view.viewportHeight, int32_t(view.frameIndex), stencil, 1);
}

// Brings visibility and billboard placement in line with the components for this one view. The
// result is stored in the views themselves, so a scene shown in several views needs this again
// before each draw.
void UISubsystem::UpdateSceneView(foundation::scene::Scene& scene, const SceneOverlayView& view)
{
    // Sets the visibility only when it differs, so that an unchanged view is not touched every
    // frame.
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
            // A hidden billboard keeps its last placement and is placed anew in the first frame it
            // is shown again.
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

// Projects the billboard's anchor into the view and moves the UI view there through its layout
// offsets. Vectors are rows here: the matrix is applied from the right and its fourth row holds
// the translation.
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
    // Clip depth is not computed, as only the position on the screen and the sign of w are needed.
    const core::Float4x4& vp = sceneView.viewProj;
    const float clipX = anchor.x * vp.m[0][0] + anchor.y * vp.m[1][0] + anchor.z * vp.m[2][0] + vp.m[3][0];
    const float clipY = anchor.x * vp.m[0][1] + anchor.y * vp.m[1][1] + anchor.z * vp.m[2][1] + vp.m[3][1];
    const float clipW = anchor.x * vp.m[0][3] + anchor.y * vp.m[1][3] + anchor.z * vp.m[2][3] + vp.m[3][3];

    // Edits a copy of the current layout, so settings other than left and top survive.
    fui::LayoutStyle layout = view.Layout();
    float left = kOutOfSight;
    float top = kOutOfSight;
    // With w at or below zero the anchor is not in front of the camera and the division would
    // mirror it or fail, so the view keeps the far-away position.
    if (clipW > 0.0f)
    {
        // From -1..1 to pixels, with y turned to point down. In a 1920 x 1080 view, 0.5 on both
        // axes gives x = 0.75 * 1920 = 1440 and y = 0.25 * 1080 = 270. The viewport's own offset
        // is left out, since DrawRootInPass is given it separately.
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
        // The lower bound avoids a division by zero when the camera is exactly at the anchor.
        const float distance = std::max(0.001f, std::sqrt(dx * dx + dy * dy + dz * dz));
        scale = billboard.referenceDistance / distance;
        // With a reference distance of 10, a billboard 20 away gets 0.5, raised to 0.75 if that is
        // the minimum. Unlike std::clamp this stays defined when the minimum exceeds the maximum.
        scale = scale < billboard.minScale ? billboard.minScale : std::min(scale, billboard.maxScale);
    }
    // Set in every mode, so a billboard that stops scaling by distance returns to 1.
    view.SetRenderScale(core::Float2(scale, scale));
    // The pivot is the bottom centre, the same point that was put on the anchor, so scaling does
    // not move the billboard off it.
    view.SetPivot(core::Float2(0.5f, 1.0f));
}

// ---- screen overlay ----

void UISubsystem::Render(rhi::RenderPassEncoder& pass, const ScreenOverlayView& view)
{
    // Without a shared root nothing is drawn, not even the run's screens.
    if (!RenderReady() || !m_shared.root || view.width == 0 || view.height == 0)
        return;
    const bool stencil = view.depthStencilFormat != rhi::TextureFormat::Undefined &&
                         view.depthStencilFormat == m_renderState->stencilFormat;
    // The run's tier is optional: when none is found for the current run, only the shared tier is
    // drawn.
    if (m_runScreens && m_renderRun)
        if (ScreenTier* tier = FindRunTier(m_renderRun))
            DrawTier(*tier, pass, view, stencil);
    // The shared tier carries the overlay layer (the loading screen): on top of the run's screens.
    DrawTier(m_shared, pass, view, stencil);
}

// The run is an opaque key, compared by address and not dereferenced. Null finds nothing, so a
// tier without a run cannot match by accident.
ScreenTier* UISubsystem::FindRunTier(const void* run) noexcept
{
    if (!run)
        return nullptr;
    for (core::UniquePtr<ScreenTier>& tier : m_runTiers)
        if (tier->runKey == run)
            return tier.Get();
    return nullptr;
}

// Draws one tier, either over the whole output or, when it has a resolution of its own, into the
// rectangle that its fit gives.
void UISubsystem::DrawTier(ScreenTier& tier, rhi::RenderPassEncoder& pass, const ScreenOverlayView& view, bool stencil)
{
    // Stored before the root is checked and before ScreenFit is called: that call receives only
    // the tier, so it depends on what is kept there.
    tier.outputWidth = float(view.width);
    tier.outputHeight = float(view.height);
    if (!tier.root)
        return;
    fui::RootView& root = *tier.root;
    core::Float2 renderScale(1.0f, 1.0f);
    if (!tier.HasResolution())
    {
        // Undoes a stretch left from a time when the tier had a resolution; the test avoids
        // setting an unchanged value every frame.
        if (root.RenderScale().x != 1.0f || root.RenderScale().y != 1.0f)
            root.SetRenderScale(renderScale);
        DrawRootInPass(root, pass, view.colorFormat, 0, 0, view.width, view.height, int32_t(view.frameIndex), stencil,
                       1);
        return;
    }
    const core::ContentFit fit = ScreenFit(tier);
    const core::Rectangle rect = fit.DstRect();
    const core::Float2 scale = fit.Scale();
    // The scale is virtual units per output pixel. Stretching 1000 x 500 over 2000 x 2000 gives
    // 0.5 and 0.25, so the DPI scale is 4 and the horizontal render scale 0.25 / 0.5 = 0.5.
    // DrawRootInPass then lays out 2000 / 0.5 = 4000 by 2000 pixels, which at DPI 4 is 1000 x 500
    // again.
    const float dpi = scale.y > 0.0f ? 1.0f / scale.y : 1.0f;
    if (root.DpiScale() != dpi)
        root.SetDpiScale(dpi);
    // Stretched, the axes differ: the root still lays out at the virtual size, and the horizontal
    // factor the vertical DPI scale misses is its render scale.
    if (IsStretch(fit.mode) && scale.x > 0.0f && scale.y > 0.0f)
        renderScale.x = scale.y / scale.x;
    // Outside stretch mode the wanted value is still 1 on both axes, so a change of mode also
    // takes back an earlier stretch.
    if (root.RenderScale().x != renderScale.x || root.RenderScale().y != renderScale.y)
        root.SetRenderScale(renderScale);
    // At least one pixel a side, so a very small fit does not become an empty viewport.
    const uint32_t width = uint32_t(std::max(1.0f, rect.width));
    const uint32_t height = uint32_t(std::max(1.0f, rect.height));
    DrawRootInPass(root, pass, view.colorFormat, int32_t(rect.x), int32_t(rect.y), width, height,
                   int32_t(view.frameIndex), stencil, 1);
}

// Turns an output point into the tier's layout coordinates, using the same fit as DrawTier so that
// input matches the picture. The result is that of the fit; a tier without a resolution covers the
// whole output and always succeeds.
bool UISubsystem::ScreenPointToContent(const ScreenTier& tier, core::Float2 point, core::Float2& out) noexcept
{
    if (!tier.HasResolution())
    {
        // A missing root or a DPI scale of 0.01 or less counts as 1. At a scale of 2 the point
        // (200, 100) becomes (100, 50).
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
    // Draws over what the target already holds, as the load operation keeps it. No transitions are
    // made, so the caller must hand over a single-sampled target that is ready for rendering, and
    // do any clearing beforehand.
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

// Builds a separate root from the document's markup and registers it with the UI context. Empty
// markup or a failed load gives a null reference and registers nothing. The caller keeps the
// reference and passes the root to DestroyPreview when done.
core::RefPtr<fui::RootView> UISubsystem::CreatePreview(const UIDocument& document)
{
    const core::StringView markup = document.markup.GetView();
    if (markup.IsEmpty())
        return core::RefPtr<fui::RootView>();
    core::RefPtr<fui::View> view = fui::MarkupLoader::LoadFromString(m_context.Allocator(), markup, &m_context, nullptr,
                                                                      u8"preview document");
    if (!view)
        return core::RefPtr<fui::RootView>();
    core::RefPtr<fui::RootView> root = core::MakeRef<fui::RootView>(m_allocator);
    root->AddView(view.Get());
    m_context.AddRootView(root.Get());
    return root;
}

// Only takes the root out of the context; the caller's own reference is still the caller's to
// release. Null is ignored.
void UISubsystem::DestroyPreview(fui::RootView* root)
{
    if (root)
        m_context.RemoveRootView(root);
}

// Does nothing without a target, an area or a render state. The last check matters most, because
// DrawRootInPass uses the render state without testing it.
void UISubsystem::RenderPreview(fui::RootView& root, rhi::CommandEncoder& encoder, rhi::TextureView* target,
                                rhi::TextureFormat format, uint32_t width, uint32_t height, int32_t frameIndex)
{
    if (!target || width == 0 || height == 0 || !RenderReady())
        return;
    DrawRootInto(root, encoder, target, format, width, height, frameIndex);
}

} // namespace engine::ui
