/*
 * Builds, runs and takes down the view trees of the game UI. OnInit makes the shared root and its
 * overlay layer, so it must come before anything pushes a screen or overlay; OnReady then hooks
 * the subsystem to scenes and renderers, whose callbacks add and drop one root per scene.
 * BeginFrame advances the context, then the canvases, then input. Screen calls that carry a run
 * key go through TierFor, which picks or makes the tier they act on. OnShutdown and the destructor
 * share ReleaseTrees, which unregisters the scene, canvas and tier roots before letting go of
 * them.
 */
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Ui/UITextureImages.h"

#include "Engine/Ui/UIRender.h"

#include "Engine/Input/InputSubsystem.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/FontsResource/ResourceFontService.h"
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiGamekit/GamekitMarkup.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Vfs/IFileSystem.h"

#include <utility>

namespace engine::ui {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace fs = foundation::scene;


// Members are built in the order the class declares them: m_allocator first, because the
// containers and the context allocate from it, and the context before the bridge, which is handed
// its address. Reordering the declarations would break both.
UISubsystem::UISubsystem(core::IAllocator& allocator, foundation::vfs::IFileSystem& files)
    : m_allocator(allocator, core::RegisterMemoryTag("GameUI")), m_files(files), m_runTiers(m_allocator),
      m_textureCanvasRoots(m_allocator), m_sceneUIs(m_allocator), m_context(m_allocator),
      m_inputBridge(&m_context), m_extraFonts(m_allocator)
{
    m_textureImages = core::UniquePtr<TextureImages>(m_allocator.New<TextureImages>(m_allocator), &m_allocator);
    m_context.SetResourceProvider(m_textureImages.Get());
}

UISubsystem::~UISubsystem()
{
    // Both releases repeat what OnShutdown does, for a subsystem that was never shut down; after
    // OnShutdown they find empty arrays and null pointers and change nothing.
    ReleaseTrees();
    m_renderState = core::UniquePtr<RenderState>();
    // The context outlives these members, and its destructor still runs queued actions.
    m_context.SetResourceProvider(nullptr);
    m_context.SetFontService(nullptr);
}

void UISubsystem::OnInit()
{
    fui::MarkupLoader::Initialize();
    fui::gamekit::RegisterGamekitMarkup();

    m_trueTypeFonts = core::UniquePtr<foundation::fonts::TrueTypeFontService>();
    m_trueTypeFonts = core::UniquePtr<foundation::fonts::TrueTypeFontService>(
        m_allocator.New<foundation::fonts::TrueTypeFontService>(m_allocator, nullptr), &m_allocator);
    core::Array<uint8_t> fontBytes(m_allocator);
    const core::StringView fontPath(kBuiltinFontPath);
    // The checks short-circuit: the font is loaded only when the whole file was read, and the
    // family becomes the default only when loading succeeded. Either failure costs an Info line,
    // and start-up goes on with the service bound but without that default family.
    if (ReadDataFile(fontPath, fontBytes) &&
        m_trueTypeFonts
            ->LoadFontFromMemory(kBuiltinFontFamily, core::Span<const uint8_t>(fontBytes.Data(), fontBytes.Size()),
                                 foundation::fonts::FontLoadOptions::UserInterface())
            .IsOk())
        m_trueTypeFonts->SetDefaultFamily(kBuiltinFontFamily);
    else
        core::Logf(core::LogLevel::Info, u8"UI",
                   u8"built-in font '{}' not in the data root (normal for a dist) - game UI text needs the project's "
                   u8"cooked default font to bind",
                   fontPath);
    m_context.SetFontService(m_trueTypeFonts.Get());

    m_defaultStyleSheet = fui::GameTheme::Create(m_allocator);
    m_context.SetStyleSheet(m_defaultStyleSheet);

    // The first root the context gets is its input root.
    m_shared.root = core::MakeRef<fui::RootView>(m_allocator);
    m_context.AddRootView(m_shared.root.Get());
    m_shared.screens.Attach(m_shared.root.Get());
    // Screens pushed later are added after the layer, so they draw above every overlay.
    m_shared.overlayLayer = core::MakeRef<fui::FrameLayout>(m_allocator);
    // The layer must not count as a hit itself; only its children, the overlays, may be found
    // under the pointer.
    m_shared.overlayLayer->SetHitTestSelf(false);
    m_shared.root->AddView(m_shared.overlayLayer.Get());
}

void UISubsystem::OnReady()
{
    foundation::runtime::Context* context = GetContext();
    // Without a context nothing is registered, and the renderer pointers stay null, which makes
    // OnShutdown skip its unregister calls.
    if (!context)
        return;
    m_input = context->GetSubsystem<engine::input::InputSubsystem>();
    if (auto* scenes = context->GetSubsystem<engine::scene::SceneSubsystem>())
    {
        // These two stages bracket a scene's UI record: OnSystemsReady adds it and OnDestroying
        // drops it.
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::SystemsReady);
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::Destroying);
    }
    if (auto* render = context->GetSubsystem<engine::render::RenderSubsystem>())
    {
        m_sceneRenderer = render;
        m_screenRenderer = render;
        // The subsystem implements both overlay interfaces, so the casts name the base being
        // registered; OnShutdown has to unregister through the same bases.
        m_sceneRenderer->RegisterOverlay(static_cast<foundation::render::ISceneOverlay*>(this));
        m_screenRenderer->RegisterOverlay(static_cast<foundation::render::IScreenOverlay*>(this));
    }
}

void UISubsystem::BeginFrame(float dt)
{
    // Counted before any step, so canvases and input already see this frame's number. The first
    // frame is 1; 0 means none has begun.
    ++m_frameNumber;
    m_context.BeginFrame(dt);
    m_frameTime = dt;
    SyncCanvases();
    // Input goes last, so it is routed into the canvases as SyncCanvases has just left them, not
    // into views it removed.
    PumpInput();
}

void UISubsystem::OnShutdown()
{
    // Overlays and the scene observer are cut off first, so no renderer or scene calls back into
    // trees that are being dropped.
    if (m_sceneRenderer)
        m_sceneRenderer->UnregisterOverlay(static_cast<foundation::render::ISceneOverlay*>(this));
    if (m_screenRenderer)
        m_screenRenderer->UnregisterOverlay(static_cast<foundation::render::IScreenOverlay*>(this));
    m_sceneRenderer = nullptr;
    m_screenRenderer = nullptr;
    if (foundation::runtime::Context* context = GetContext())
        if (auto* scenes = context->GetSubsystem<engine::scene::SceneSubsystem>())
            scenes->UnregisterObserver(this);
    m_input = nullptr;

    ReleaseTrees();

    // A renderer made later at the same address must not count as synced.
    if (m_renderState)
        for (const RenderState::FormatRenderer& entry : m_renderState->renderers)
            m_textureImages->ForgetRenderer(entry.renderer.Get());
    m_renderState = core::UniquePtr<RenderState>();
    m_defaultStyleSheet = nullptr;
    // The products' allocators may go before this subsystem does.
    m_theme = nullptr;
    // The context returns to the TrueType service before the cooked one is destroyed, else it
    // would keep a pointer to freed memory. The fonts are released after the service that was
    // built over them.
    m_context.SetFontService(m_trueTypeFonts.Get());
    m_resourceFonts = core::UniquePtr<foundation::fonts::ResourceFontService>();
    m_defaultFont = nullptr;
    m_extraFonts.Clear();
}

void UISubsystem::ReleaseTrees()
{
    // Roots are unregistered from the context while the records still hold them; clearing the
    // array first would leave no reference to unregister them by.
    for (SceneUI& record : m_sceneUIs)
        if (record.root)
            m_context.RemoveRootView(record.root.Get());
    m_sceneUIs.Clear();
    for (TextureCanvasRoot& canvas : m_textureCanvasRoots)
        if (canvas.root)
            m_context.RemoveRootView(canvas.root.Get());
    m_textureCanvasRoots.Clear();
    for (core::UniquePtr<ScreenTier>& tier : m_runTiers)
    {
        tier->screens.Clear();
        if (tier->root)
            m_context.RemoveRootView(tier->root.Get());
    }
    m_runTiers.Clear();

    // From here the overlay calls find no layer and do nothing, so a late push cannot add a view
    // to a root on its way out.
    m_shared.overlayLayer = nullptr;
    // A stack left attached would hand the released root to whatever pushes next, queued actions
    // the context's destructor runs included; without a root a push stacks nothing.
    m_shared.screens.Clear();
    m_shared.screens.Attach(nullptr);
    if (m_shared.root)
        m_context.RemoveRootView(m_shared.root.Get());
    m_shared.root = nullptr;
}

void UISubsystem::OnSystemsReady(fs::Scene& scene)
{
    SceneUI record;
    record.scene = &scene;
    record.root = core::MakeRef<fui::RootView>(m_allocator);
    record.contentLayer = core::MakeRef<fui::AbsoluteLayout>(m_allocator);
    record.contentLayer->SetHitTestSelf(false);
    record.root->AddView(record.contentLayer.Get());
    m_context.AddRootView(record.root.Get());
    m_sceneUIs.PushBack(std::move(record));
}

void UISubsystem::OnDestroying(fs::Scene& scene)
{
    for (uint64_t i = 0; i < m_sceneUIs.Size(); ++i)
    {
        if (m_sceneUIs[i].scene != &scene)
            continue;
        if (m_sceneUIs[i].root)
            m_context.RemoveRootView(m_sceneUIs[i].root.Get());
        // After the removal index i names another record or none, so the search has to end here.
        m_sceneUIs.RemoveAt(i);
        return;
    }
}

fui::RootView* UISubsystem::SceneRoot(const fs::Scene& scene) const noexcept
{
    for (const SceneUI& record : m_sceneUIs)
        if (record.scene == &scene)
            return record.root.Get();
    return nullptr;
}

// The pointer leads into m_sceneUIs, which holds its records by value: a scene becoming ready or
// being destroyed can move them, so look the record up again instead of keeping it.
SceneUI* UISubsystem::FindSceneUI(const fs::Scene& scene) noexcept
{
    for (SceneUI& record : m_sceneUIs)
        if (record.scene == &scene)
            return &record;
    return nullptr;
}

bool UISubsystem::ReadDataFile(core::StringView path, core::Array<uint8_t>& bytes) const
{
    const core::UniquePtr<core::IStream> stream = m_files.Open(path, core::sys::FileMode::Read);
    if (!stream || !stream->IsValid())
        return false;
    const int64_t size = stream->Size();
    if (size <= 0)
        return false;
    // The limit is checked before anything is allocated. It is 64 << 20 = 67108864 bytes: a file
    // of exactly that size is still read, one byte more is refused.
    if (size > kMaxDataFileBytes)
    {
        core::Logf(core::LogLevel::Warning, u8"UI", u8"data file '{}' is {} bytes, more than the {} the game UI reads",
                   core::EscapeForLog(path), size, kMaxDataFileBytes);
        return false;
    }
    bytes.Resize(uint64_t(size));
    int64_t total = 0;
    // One Read may deliver less than asked, so reading goes on from where it stopped. For 100
    // bytes, reads of 60 and 40 succeed; 60 and then 0 ends the loop at 60 and returns false.
    while (total < size)
    {
        const int64_t got = stream->Read(bytes.Data() + total, size - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total == size;
}

// ---- screen tiers ----

ScreenTier& UISubsystem::TierFor(const void* run)
{
    // With run screens off, even a run that already has a tier gets the shared one; its own tier
    // waits in m_runTiers until EndRunScreens.
    if (!run || !m_runScreens)
        return m_shared;
    for (core::UniquePtr<ScreenTier>& tier : m_runTiers)
        if (tier->runKey == run)
            return *tier;
    core::UniquePtr<ScreenTier> tier(m_allocator.New<ScreenTier>(), &m_allocator);
    tier->runKey = run;
    tier->root = core::MakeRef<fui::RootView>(m_allocator);
    m_context.AddRootView(tier->root.Get());
    tier->screens.Attach(tier->root.Get());
    // Capacity goes 8, 16, 32 and so on. Growth moves only the owning pointers, not the tiers, so
    // references and stacks handed out earlier stay valid until their run ends or the trees are
    // released.
    if (m_runTiers.Size() == m_runTiers.Capacity())
        m_runTiers.Reserve(m_runTiers.Capacity() == 0 ? 8 : m_runTiers.Capacity() * 2);
    m_runTiers.PushBack(std::move(tier));
    return *m_runTiers.Back();
}

fui::gamekit::ScreenStack* UISubsystem::ScreensFor(const void* run)
{
    return &TierFor(run).screens;
}

void UISubsystem::EndRunScreens(const void* run)
{
    // Searches the array directly instead of calling TierFor, which would make a tier just to drop
    // it and would miss existing ones while run screens are off. A null run matches nothing, as no
    // run tier has a null key.
    for (uint64_t i = 0; i < m_runTiers.Size(); ++i)
    {
        ScreenTier& tier = *m_runTiers[i];
        if (tier.runKey != run)
            continue;
        tier.screens.Clear();
        if (tier.root)
            m_context.RemoveRootView(tier.root.Get());
        m_runTiers.RemoveAt(i);
        break;
    }
    // Done even when the run had no tier: keys are bare addresses, and a later run at the same
    // address must not be taken for the one being drawn.
    if (run == m_renderRun)
        m_renderRun = nullptr;
}

void UISubsystem::ApplyResolution(ScreenTier& tier, uint32_t width, uint32_t height, core::FitMode fit)
{
    // Each size is tested against the other axis, so one zero clears both: 1920 x 0 stores 0 for
    // the width because the height is 0, and the height is 0 already.
    tier.virtualWidth = height != 0 ? float(width) : 0.0f;
    tier.virtualHeight = width != 0 ? float(height) : 0.0f;
    tier.fit = fit;
    // With a resolution the drawing derives the scale from the fit each frame.
    if (!tier.HasResolution() && tier.root)
        tier.root->SetDpiScale(1.0f);
}

void UISubsystem::SetScreenResolution(uint32_t width, uint32_t height, core::FitMode fit)
{
    ApplyResolution(m_shared, width, height, fit);
}

void UISubsystem::SetScreenResolution(const void* run, uint32_t width, uint32_t height, core::FitMode fit)
{
    // This can create the run's tier, so a resolution may be set before the run's first screen is
    // pushed.
    ApplyResolution(TierFor(run), width, height, fit);
}

core::ContentFit UISubsystem::ScreenFit(const ScreenTier& tier) noexcept
{
    core::ContentFit fit;
    // Uses the output size recorded when the tier was last drawn; before the first draw the
    // destination is 0 x 0.
    fit.destination = core::Rectangle(0.0f, 0.0f, tier.outputWidth, tier.outputHeight);
    fit.contentSize = core::Float2(tier.virtualWidth, tier.virtualHeight);
    fit.mode = tier.fit;
    return fit;
}

// ---- screen overlays ----

core::RefPtr<fui::View> UISubsystem::InstantiateScreenOverlay(const UIDocument& document)
{
    const core::StringView markup = document.markup.GetView();
    // The layer exists only between OnInit and ReleaseTrees, so testing it also keeps markup from
    // being built before the loader is initialised.
    if (markup.IsEmpty() || !m_shared.overlayLayer)
        return core::RefPtr<fui::View>();
    // The loader reports its own problems.
    return fui::MarkupLoader::LoadFromString(m_context.Allocator(), markup, &m_context, nullptr,
                                                u8"screen overlay document");
}

core::RefPtr<fui::View> UISubsystem::PushScreenOverlay(const UIDocument& document)
{
    core::RefPtr<fui::View> view = InstantiateScreenOverlay(document);
    // A non-null view proves the layer exists too, since InstantiateScreenOverlay returns null
    // without one.
    if (view)
        m_shared.overlayLayer->AddView(view.Get());
    return view;
}

void UISubsystem::PushScreenOverlay(core::RefPtr<fui::View> view)
{
    if (view && m_shared.overlayLayer)
        m_shared.overlayLayer->AddView(view.Get());
}

void UISubsystem::RemoveScreenOverlay(fui::View* view)
{
    if (view && m_shared.overlayLayer)
        m_shared.overlayLayer->RemoveView(view, false);
}

uint64_t UISubsystem::ScreenOverlayCount() const noexcept
{
    return m_shared.overlayLayer ? m_shared.overlayLayer->ChildCount() : 0;
}

bool UISubsystem::OverlayLayerWantsInput() const noexcept
{
    if (!m_shared.overlayLayer)
        return false;
    for (uint64_t i = 0; i < m_shared.overlayLayer->ChildCount(); ++i)
    {
        // Only the layer's direct children are examined: an overlay whose top view has self hit
        // testing off does not count, even if a button inside it could be hit.
        const fui::View* child = m_shared.overlayLayer->GetChildAt(i);
        if (child->GetVisibility() == fui::Visibility::Visible && child->IsHitTestSelf())
            return true;
    }
    return false;
}

// ---- fonts, themes, images, input ----

void UISubsystem::SetResourceManager(foundation::resource::ResourceManager* manager)
{
    // The manager is kept only by the images, where ResourceManager() reads it back. They are made
    // in the constructor, so this works before OnInit.
    m_textureImages->Reset(manager);
    // Image views ask again under the new generation.
    m_context.MarkNeedsLayout();
}

foundation::resource::ResourceManager* UISubsystem::ResourceManager() const noexcept
{
    return m_textureImages->Manager();
}

void UISubsystem::SetTextInputTarget(foundation::shell::IWindow* window) noexcept
{
    // The window is stored twice, here for TextInputTarget() and in the bridge for its own use;
    // change both together or they will disagree.
    m_textTarget = window;
    m_inputBridge.SetTextInputTarget(window);
}

} // namespace engine::ui
