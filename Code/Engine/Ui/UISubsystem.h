#pragma once

// UISubsystem: the runtime subsystem that owns all game UI of the running player. It keeps the one
// UIContext every game UI tree shares, the shared screen root (the context's input root: its first
// child is the overlay layer, the screens of the shared ScreenStack follow), one tier of screens per
// game run while per-run screens are on, one scene UI root per scene from the scene's systems-ready
// stage to its destruction, the built-in TrueType font service and the built-in game theme, the
// bridge from shell input to the UI and the context's image provider.
//
// Frame: BeginFrame runs before every other subsystem (update order -650): the context's frame
// (deferred tree edits, animations), then the canvases (UICanvases.cpp), then input (UIInput.cpp:
// pointer, keys, text and the first gamepad routed into the screens, a modal overlay, the scene
// roots or a world panel hit by a camera ray). The project's cooked fonts and theme bind to the
// context (UIFontsThemes.cpp), and image sources naming texture assets resolve through
// TextureImages (UITextureImages.h).
//
// Drawing (UIRender.h): the screen overlay draws the render run's tier and then the shared tier
// over the final image, each fitted to its virtual resolution; the scene overlay draws each
// scene's UI root into every view of that scene; render-texture canvases and world panels are drawn
// into textures of their own that the entity's sprite and decal show; any root can also be drawn
// into a texture.
//
// Ownership: every view, tier, record and service the subsystem creates is allocated from its
// allocator under the memory tag "GameUI" and released by it; the fonts and the theme are counted
// products the subsystem keeps referenced until OnShutdown; the window, the file system and the
// resource manager belong to others and outlive their use here. Main thread only.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Memory/MemoryTag.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/RenderApi/Overlays.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiGamekit/ScreenStack.h"
#include "Foundation/UiShell/InputBridge.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class CommandEncoder;
class RenderPassEncoder;
class TextureView;
} // namespace foundation::rhi
namespace foundation::vfs {
class IFileSystem;
}
namespace foundation::resource {
class ResourceManager;
}
namespace foundation::shell {
class IWindow;
class IMouse;
}
namespace foundation::fonts {
class Font;
class ResourceFontService;
class TrueTypeFontService;
} // namespace foundation::fonts
namespace engine::input {
class InputSubsystem;
}
namespace foundation::vg::renderer {
class VGRenderer;
}
namespace foundation::ui {
class UIDocument;
class UITheme;
} // namespace foundation::ui

namespace engine::ui {

struct BillboardPlacement;
using foundation::ui::UIDocument;
using foundation::ui::UITheme;

// The UI root of one scene: its billboards live in the content layer, its screen canvases beside it.
struct SceneUI
{
    foundation::scene::Scene* scene = nullptr;
    foundation::core::RefPtr<foundation::ui::RootView> root;
    // The root's first child; hit only through its children.
    foundation::core::RefPtr<foundation::ui::AbsoluteLayout> contentLayer;
    // Target pixels of the top-left corner of the viewport the scene overlay last drew the root
    // into; input routing subtracts it before hit tests and camera rays.
    float viewportX = 0.0f;
    float viewportY = 0.0f;
};

// One tier of screens: the shared one (null run key, with the overlay layer) or one game run's.
struct ScreenTier
{
    const void* runKey = nullptr;
    foundation::core::RefPtr<foundation::ui::RootView> root;
    foundation::ui::gamekit::ScreenStack screens;
    // Shared tier only: the parent of the screen overlays, the root's first child.
    foundation::core::RefPtr<foundation::ui::FrameLayout> overlayLayer;
    // UI units; 0 means no virtual resolution.
    float virtualWidth = 0.0f;
    float virtualHeight = 0.0f;
    foundation::core::FitMode fit = foundation::core::FitMode::Letterbox;
    // Pixels of the output the tier was last drawn into.
    float outputWidth = 0.0f;
    float outputHeight = 0.0f;

    bool HasResolution() const noexcept { return virtualWidth > 0.0f && virtualHeight > 0.0f; }
};

// The off-screen root of a render-texture canvas or world panel, with whether this frame saw it.
struct TextureCanvasRoot
{
    foundation::core::RefPtr<foundation::ui::RootView> root;
    bool seen = false;
};

class UISubsystem final : public foundation::runtime::Subsystem,
                          public foundation::scene::ISceneObserver,
                          public foundation::render::ISceneOverlay,
                          public foundation::render::IScreenOverlay
{
public:
    // The context's image provider (Engine/Ui/UITextureImages.h).
    class TextureImages;

    // Where the built-in font is read from, below the data root.
    static constexpr const char8_t* kBuiltinFontPath = u8"Assets/fonts/roboto/Roboto-Regular.ttf";
    static constexpr const char8_t* kBuiltinFontFamily = u8"Roboto";
    // A data-root file larger than this is refused by ReadDataFile like an unreadable one, so a
    // broken data root cannot make the UI allocate without bound.
    static constexpr int64_t kMaxDataFileBytes = int64_t(64) << 20;

    UISubsystem(foundation::core::IAllocator& allocator, foundation::vfs::IFileSystem& files);
    ~UISubsystem() override;

    int32_t UpdateOrder() const override { return foundation::runtime::update_order::kUi; }
    void BeginFrame(float dt) override;
    void OnInit() override;
    void OnReady() override;
    void OnShutdown() override;
    void OnSystemsReady(foundation::scene::Scene& scene) override;
    void OnDestroying(foundation::scene::Scene& scene) override;
    int32_t OverlayOrder() const override { return 0; }
    void Render(foundation::rhi::RenderPassEncoder& pass, const foundation::render::SceneOverlayView& view) override;
    void Render(foundation::rhi::RenderPassEncoder& pass, const foundation::render::ScreenOverlayView& view) override;

    foundation::ui::UIContext& Context() noexcept { return m_context; }
    foundation::core::IAllocator& Allocator() noexcept { return m_allocator; }
    // The shared tier's root; null before OnInit and after OnShutdown.
    foundation::ui::RootView* ScreenRoot() const noexcept { return m_shared.root.Get(); }
    // The root of the scene's record; null when it has none.
    foundation::ui::RootView* SceneRoot(const foundation::scene::Scene& scene) const noexcept;
    SceneUI* FindSceneUI(const foundation::scene::Scene& scene) noexcept;
    uint64_t SceneUICount() const noexcept { return m_sceneUIs.Size(); }
    uint64_t FrameNumber() const noexcept { return m_frameNumber; }
    float FrameTime() const noexcept { return m_frameTime; }

    // Reads the whole data-root file into `bytes`; false, with `bytes` unchanged, when it cannot
    // be opened, is empty, is larger than kMaxDataFileBytes or reads short.
    bool ReadDataFile(foundation::core::StringView path, foundation::core::Array<uint8_t>& bytes) const;

    // ---- screen tiers ----
    // The shared tier's stack.
    foundation::ui::gamekit::ScreenStack& Screens() noexcept { return m_shared.screens; }
    // The run's stack, its tier created on first use while run screens are on; the shared stack
    // for a null run or while they are off. Never null.
    foundation::ui::gamekit::ScreenStack* ScreensFor(const void* run);
    foundation::ui::RootView* ScreenRootFor(const void* run) { return ScreensFor(run)->Root(); }
    // Clears the run's screens and drops its tier; forgets the render run when it is this one.
    void EndRunScreens(const void* run);
    // Existing run tiers stay either way.
    void SetRunScreens(bool on) noexcept { m_runScreens = on; }
    bool RunScreens() const noexcept { return m_runScreens; }
    // The run whose tier the screen overlay draws.
    void SetRenderRun(const void* run) noexcept { m_renderRun = run; }
    const void* RenderRun() const noexcept { return m_renderRun; }
    uint64_t RunScreenCount() const noexcept { return m_runTiers.Size(); }
    // A zero in either size turns the virtual resolution off in both; the fit is kept either way.
    void SetScreenResolution(uint32_t width, uint32_t height, foundation::core::FitMode fit);
    // The run's tier while run screens are on and the run is not null, else the shared tier.
    void SetScreenResolution(const void* run, uint32_t width, uint32_t height, foundation::core::FitMode fit);
    bool HasScreenResolution() const noexcept { return m_shared.HasResolution(); }
    const ScreenTier& SharedTier() const noexcept { return m_shared; }
    static void ApplyResolution(ScreenTier& tier, uint32_t width, uint32_t height, foundation::core::FitMode fit);
    // The tier's virtual screen fitted into its last output.
    static foundation::core::ContentFit ScreenFit(const ScreenTier& tier) noexcept;

    // ---- screen overlays ----
    // Builds the document's views and lays them over the earlier overlays, below the screens;
    // null when the markup is empty or fails to build, or there is no overlay layer.
    foundation::core::RefPtr<foundation::ui::View> PushScreenOverlay(const UIDocument& document);
    // Nothing for null or without an overlay layer.
    void PushScreenOverlay(foundation::core::RefPtr<foundation::ui::View> view);
    // Builds the document's views without placing them; null as PushScreenOverlay.
    foundation::core::RefPtr<foundation::ui::View> InstantiateScreenOverlay(const UIDocument& document);
    // A view that is not an overlay is ignored.
    void RemoveScreenOverlay(foundation::ui::View* view);
    uint64_t ScreenOverlayCount() const noexcept;
    // Whether a visible overlay that answers hit tests by itself lies in the layer.
    bool OverlayLayerWantsInput() const noexcept;

    // ---- frame steps ----
    // Canvases of the scenes (UICanvases.cpp): builds, rebuilds and removes the views of every
    // scene's canvases, billboards and world panels, hosts screen canvases in the scene's root,
    // gives render-texture canvases and world panels roots of their own, applies their themes, and
    // drops the roots no component owns any more.
    void SyncCanvases();
    // The off-screen roots of render-texture canvases and world panels, in the order made.
    foundation::core::Span<const TextureCanvasRoot> TextureCanvasRoots() const noexcept
    {
        return foundation::core::Span<const TextureCanvasRoot>(m_textureCanvasRoots.Data(),
                                                               m_textureCanvasRoots.Size());
    }
    // One SyncCanvases pass (UICanvases.cpp).
    friend struct CanvasSync;
    // Shell input into the UI, once per UI frame (UIInput.cpp).
    void PumpInput();
    // Told each frame step as it starts, so tests can see their order; empty by default.
    enum class FrameStep : uint8_t
    {
        SyncCanvases,
        PumpInput,
    };
    void SetFrameStepHook(foundation::core::Function<void(FrameStep)> hook) { m_frameStepHook = std::move(hook); }

    // ---- drawing (UIRender.h, UIRender.cpp) ----
    class RenderState;
    // Makes the render state once: later calls change nothing, the frame count included. Without
    // shaders (no pack, no compiler) it logs one Error and the UI never draws.
    void EnsureRenderReady(foundation::rhi::Device& device, int32_t framesInFlight);
    bool RenderReady() const noexcept;
    // For tests and tools: null before EnsureRenderReady and after OnShutdown.
    RenderState* GetRenderState() const noexcept { return m_renderState.Get(); }
    // Draws every render-texture canvas and world panel of the scene UIs into its own target and
    // hands the colour view to the entity's sprite and decal (a world panel adds a sprite of its
    // own when the entity has none: marked UI-owned, removed again with the panel's target); then
    // destroys, after a device wait, the targets this call did not reach. Called by the
    // application every rendered frame before any scene is rendered, with the frame's encoder and
    // frame-in-flight index; nothing without a ready render state, and nothing on a second call in
    // one UI frame. Canvas sizes are clamped to 1 to 4096 pixels (the device's limit if lower); a
    // panel's content is 16 to 2044 pixels per axis, 16 for an axis that is negative or not finite,
    // drawn inside a transparent 2-pixel border.
    void RenderCanvasTextures(foundation::rhi::CommandEncoder& encoder, int32_t frameIndex);
    // The texture the entity's canvas was last drawn into; null when the scene has no canvas
    // manager, the entity no canvas, or the canvas no texture.
    foundation::rhi::TextureView* CanvasRenderTextureView(foundation::scene::Scene& scene,
                                                          foundation::scene::EntityHandle entity);
    // Shows or hides the scene's canvases and billboards and places the billboards for the view's
    // camera; called by the scene overlay before it draws.
    void UpdateSceneView(foundation::scene::Scene& scene, const foundation::render::SceneOverlayView& view);
    // Lays `root` out at (width, height) pixels over its render scale and DPI scale and draws it at
    // (x, y) of the pass; expects a ready render state.
    void DrawRootInPass(foundation::ui::RootView& root, foundation::rhi::RenderPassEncoder& pass,
                        foundation::rhi::TextureFormat format, int32_t x, int32_t y, uint32_t width, uint32_t height,
                        int32_t frameIndex, bool stencil, uint32_t samples);
    // The tier fitted into the view: laid out at its virtual resolution, drawn into the fitted rect.
    void DrawTier(ScreenTier& tier, foundation::rhi::RenderPassEncoder& pass,
                  const foundation::render::ScreenOverlayView& view, bool stencil);
    // Null for a null run or a run without a tier.
    ScreenTier* FindRunTier(const void* run) noexcept;
    // Draws `root` into `target` (already a render target) in a pass of its own, loading and
    // storing its contents.
    void DrawRootInto(foundation::ui::RootView& root, foundation::rhi::CommandEncoder& encoder,
                      foundation::rhi::TextureView* target, foundation::rhi::TextureFormat format, uint32_t width,
                      uint32_t height, int32_t frameIndex);
    // A root registered with the context holding the document's views; null for empty markup or a
    // failed build. DestroyPreview unregisters it; the caller's reference frees it.
    foundation::core::RefPtr<foundation::ui::RootView> CreatePreview(const UIDocument& document);
    void DestroyPreview(foundation::ui::RootView* root);
    // DrawRootInto, or nothing for a null target, a zero size or a render state that is not ready.
    void RenderPreview(foundation::ui::RootView& root, foundation::rhi::CommandEncoder& encoder,
                       foundation::rhi::TextureView* target, foundation::rhi::TextureFormat format, uint32_t width,
                       uint32_t height, int32_t frameIndex);
    // The content point (UI units of the tier's root) under an output pixel, per axis as the tier is
    // drawn; false, `out` untouched, in a letterbox bar.
    static bool ScreenPointToContent(const ScreenTier& tier, foundation::core::Float2 point,
                                     foundation::core::Float2& out) noexcept;
    // Shows `view` with its bottom centre on the billboard's anchor (`world` is the entity's world
    // matrix) for one scene view, out of sight at (-10000, -10000) behind the camera, and scaled.
    static void PlaceBillboard(foundation::ui::View& view, const foundation::core::Float4x4& world,
                               const BillboardPlacement& billboard,
                               const foundation::render::SceneOverlayView& sceneView);

    // ---- fonts, themes, images, input ----

    // Hands the manager to the texture images.
    void SetResourceManager(foundation::resource::ResourceManager* manager);
    foundation::resource::ResourceManager* ResourceManager() const noexcept;
    foundation::ui::UiInputBridge& InputBridge() noexcept { return m_inputBridge; }
    void SetTextInputTarget(foundation::shell::IWindow* window) noexcept;
    foundation::shell::IWindow* TextInputTarget() const noexcept { return m_textTarget; }
    // ---- fonts, themes, texture images ----
    // The TrueType service made in OnInit; null before it.
    foundation::fonts::TrueTypeFontService* TrueTypeFonts() const noexcept { return m_trueTypeFonts.Get(); }
    // The service over the cooked fonts while a default font is bound; null otherwise.
    foundation::fonts::ResourceFontService* ResourceFonts() const noexcept { return m_resourceFonts.Get(); }
    foundation::ui::StyleSheet* DefaultStyleSheet() const noexcept { return m_defaultStyleSheet.Get(); }
    // The theme's sheet over the game palette becomes the context's sheet; without a theme, with an
    // empty sheet or one that fails to parse (a Warning), the built-in game theme. The theme is kept.
    void SetDefaultTheme(const UITheme* theme);
    const UITheme* DefaultTheme() const noexcept { return m_theme.Get(); }
    // The theme's sheet parsed over the game palette, its icons and the texture images; null when
    // it yields nothing. The caller checks for an empty text.
    foundation::core::RefPtr<foundation::ui::StyleSheet> ParseTheme(const UITheme& theme);
    // A font counts only with baked sizes; the subsystem keeps a reference to what counts and
    // rebuilds the font service.
    void SetDefaultFont(const foundation::fonts::Font* font);
    const foundation::fonts::Font* DefaultFont() const noexcept { return m_defaultFont.Get(); }
    // Replaces the extra fonts with those of `fonts` that count, in order.
    void SetExtraFonts(foundation::core::Span<const foundation::fonts::Font* const> fonts);
    foundation::core::Span<const foundation::core::RefPtr<const foundation::fonts::Font>> ExtraFonts() const noexcept
    {
        return {m_extraFonts.Data(), m_extraFonts.Size()};
    }
    // The context's font service: the cooked fonts while a default font is bound, else TrueType.
    void RebuildFontService();
    TextureImages& Images() noexcept { return *m_textureImages; }
    // How many of the drawing's renderers have the image registered; 0 without drawing.
    uint64_t RenderersShowing(const foundation::image::ImageData* image) const;

    // ---- input routing (UIInput.cpp) ----
    // Focus for navigation: the input tier's default screen view, else the next in Tab order;
    // whether a view is focused afterwards.
    bool LandFocus();
    // The run tier of the bound scene's run while per-run screens are on, else the shared tier.
    ScreenTier* InputTier() noexcept;
    // Null for a null root or one that is no tier's.
    ScreenTier* TierOfRoot(const foundation::ui::RootView* root) noexcept;
    // A pointer in content units to the tier root's layout units (what View::HitTest takes)...
    static foundation::core::Float2 ScreenLayoutPoint(const ScreenTier& tier, foundation::core::Float2 pointer) noexcept;
    // ... and to its physical pixels (what InputManager takes).
    static foundation::core::Float2 ScreenPointerPoint(const ScreenTier& tier, foundation::core::Float2 pointer) noexcept;
    // Every 30th call while "ENV_INPUT_TRACE" is set: one Info line of the focused and hovered views.
    void TraceUi(foundation::shell::IMouse* mouse);
    // The pump's verdict of the last frame: the game should leave the pointer to the UI.
    bool PointerOverUI() const noexcept { return m_pointerOverUI; }

private:
    // The pump's steps; nested so they reach the state below.
    struct InputRouting;
    bool m_leftDown = false;
    bool m_rightDown = false;
    bool m_middleDown = false;
    bool m_pointerOverUI = false;
    // Seconds to the next navigation step and whether the direction was held: up, down, left, right.
    float m_repeatTimers[4] = {};
    bool m_heldFlags[4] = {};
    // The view focused when South went down; 0 for none.
    uint32_t m_activationId = 0;
    // East went down and has not been released.
    bool m_backLatch = false;
    bool m_pointerMode = false;
    bool m_navigationMode = false;
    // Where the last motion event put the pointer in its window, and the pointer's place on the
    // desktop at the last pump, once known.
    foundation::core::Float2 m_lastMotion;
    foundation::core::Float2 m_desktopPointer;
    bool m_motionKnown = false;
    bool m_desktopPointerKnown = false;
    uint32_t m_traceCounter = 0;
    // "ENV_INPUT_TRACE", read at the first TraceUi: 0 unread, 1 off, 2 on.
    uint8_t m_traceState = 0;

    // OnShutdown's releases, also run by the destructor of a subsystem that was never shut down.
    void ReleaseTrees();
    // The run's tier, made on first use; the shared tier for a null run or while run screens are off.
    ScreenTier& TierFor(const void* run);
    foundation::core::RefPtr<foundation::ui::View> BuildDocument(const UIDocument& document);
    void Step(FrameStep step)
    {
        if (m_frameStepHook)
            m_frameStepHook(step);
    }

    foundation::core::TaggedAllocator m_allocator;
    foundation::vfs::IFileSystem& m_files;
    // The tiers and records outlive the context: the context's destructor still runs queued
    // actions, and a queued push must find the shared stack (detached by then), not freed memory.
    ScreenTier m_shared;
    foundation::core::Array<foundation::core::UniquePtr<ScreenTier>> m_runTiers;
    foundation::core::Array<TextureCanvasRoot> m_textureCanvasRoots;
    foundation::core::Array<SceneUI> m_sceneUIs;
    foundation::ui::UIContext m_context;
    foundation::ui::UiInputBridge m_inputBridge;
    bool m_runScreens = false;
    const void* m_renderRun = nullptr;
    foundation::core::RefPtr<foundation::ui::StyleSheet> m_defaultStyleSheet;
    foundation::core::UniquePtr<foundation::fonts::TrueTypeFontService> m_trueTypeFonts;
    engine::input::InputSubsystem* m_input = nullptr;
    foundation::render::ISceneRenderer* m_sceneRenderer = nullptr;
    foundation::render::IScreenRenderer* m_screenRenderer = nullptr;
    bool m_observing = false;
    uint64_t m_frameNumber = 0;
    uint64_t m_lastTextureFrame = ~uint64_t(0);
    float m_frameTime = 0.0f;
    foundation::core::Function<void(FrameStep)> m_frameStepHook;
    foundation::core::UniquePtr<RenderState> m_renderState;
    foundation::shell::IWindow* m_textTarget = nullptr;
    foundation::core::RefPtr<const UITheme> m_theme;
    foundation::core::UniquePtr<foundation::fonts::ResourceFontService> m_resourceFonts;
    foundation::core::RefPtr<const foundation::fonts::Font> m_defaultFont;
    foundation::core::Array<foundation::core::RefPtr<const foundation::fonts::Font>> m_extraFonts;
    foundation::core::UniquePtr<TextureImages> m_textureImages;
};

} // namespace engine::ui
