// The UI context: the runtime one or more view trees are attached to. It owns the input, focus,
// shortcut, tooltip, animation and drag-and-drop managers and the queue of deferred tree edits, keeps the table from view
// ids to attached views, the roots and the input root, the frame's phase and clock, the redraw and
// layout damage, the global style sheet with its epoch and generation counters, and the host
// services (clipboard, resource provider, font service; none owned).
//
// The host drives the frame: BeginFrame(dt) once, then for each root it draws UpdateRootView(root)
// and DrawRootView(root, vg). Tree edits that may happen while drawing are queued on the
// MutationQueue and run at the start of the next BeginFrame. The context neither detaches nor
// releases roots when destroyed: the host removes its roots first. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/UiCore/Animation.h"
#include "Foundation/UiCore/Clipboard.h"
#include "Foundation/UiCore/DragDrop.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/Shortcut.h"
#include "Foundation/UiCore/Style/IResourceProvider.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/TooltipManager.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::vg {
class VGContext;
}

namespace foundation::ui {

class Dialog;

// Deferred tree edits, run in queue order by Drain.
class MutationQueue
{
public:
    // The most actions queued while a Drain runs that the same Drain still runs: an action that
    // re-queues itself must not hold the frame forever.
    static constexpr uint64_t kMaxQueuedDuringDrain = 1024;

    explicit MutationQueue(core::IAllocator& allocator) noexcept : m_actions(allocator), m_running(allocator) {}
    ~MutationQueue();
    MutationQueue(const MutationQueue&) = delete;
    MutationQueue& operator=(const MutationQueue&) = delete;

    void QueueAction(core::Function<void()> action);
    // For a non-null view without a removal outstanding: marks it and queues its removal from its
    // group; the queued action holds the view alive until it has run.
    void QueueDelete(View* view);
    bool HasPending() const noexcept { return !m_actions.IsEmpty(); }
    // Runs what was queued before the call, then what those actions queue, up to
    // kMaxQueuedDuringDrain of the latter; the rest wait for the next Drain.
    void Drain();

private:
    friend class UIContext;

    core::Array<core::Function<void()>> m_actions;
    core::Array<core::Function<void()>> m_running;
};

class UIContext
{
public:
    enum class Phase : int32_t
    {
        Idle = 0,
        Layout = 1,
        Drawing = 2,
        Animating = 3,
    };

    explicit UIContext(core::IAllocator& allocator) noexcept;
    ~UIContext();
    UIContext(const UIContext&) = delete;
    UIContext& operator=(const UIContext&) = delete;

    core::IAllocator& Allocator() const noexcept { return *m_allocator; }

    InputManager* GetInputManager() noexcept { return &m_input; }
    const InputManager* GetInputManager() const noexcept { return &m_input; }
    FocusManager* GetFocusManager() noexcept { return &m_focus; }
    const FocusManager* GetFocusManager() const noexcept { return &m_focus; }
    ShortcutManager* GetShortcuts() noexcept { return &m_shortcuts; }
    const ShortcutManager* GetShortcuts() const noexcept { return &m_shortcuts; }
    AnimationManager& Animations() noexcept { return m_animations; }
    DragDropManager* DragDrop() noexcept { return &m_dragDrop; }
    const DragDropManager* DragDrop() const noexcept { return &m_dragDrop; }
    TooltipManager* Tooltips() noexcept { return &m_tooltips; }
    const TooltipManager* Tooltips() const noexcept { return &m_tooltips; }
    const AnimationManager& Animations() const noexcept { return m_animations; }
    MutationQueue& MutationQueueRef() noexcept { return m_mutations; }

    // Host services; not owned, null when the host gave none.
    IClipboard* Clipboard() const noexcept { return m_clipboard; }
    void SetClipboard(IClipboard* clipboard) noexcept { m_clipboard = clipboard; }
    IResourceProvider* ResourceProvider() const noexcept { return m_resources; }
    void SetResourceProvider(IResourceProvider* provider) noexcept { m_resources = provider; }
    fonts::IFontService* FontService() const noexcept { return m_fonts; }
    void SetFontService(fonts::IFontService* service) noexcept { m_fonts = service; }
    // Asked by Dialog::Show before a dialog opens; false refuses it (the dialog closes with Cancel).
    // Empty by default: every dialog opens.
    core::Function<bool(Dialog&)> dialogFilter;

    // ---- roots ----
    // Attaches a new root; the first becomes the input root.
    void AddRootView(RootView* root);
    // Detaches it; the input root passes to the first remaining root.
    void RemoveRootView(RootView* root);
    uint64_t RootViewCount() const noexcept { return m_roots.Size(); }
    // A contract violation past the end.
    RootView* GetRootView(uint64_t index) const noexcept { return m_roots[index]; }
    RootView* ActiveInputRoot() const noexcept { return m_inputRoot; }
    // Any root or null; not checked against the list.
    void SetActiveInputRoot(RootView* root) noexcept { m_inputRoot = root; }
    // Physical pixels per logical unit of the input root, as stored; 1 without one.
    float DpiScale() const noexcept;

    // ---- attachment ----
    // The view and its subtree (children, then visual children not yet attached here).
    void AttachView(View* view);
    void DetachView(View* view);
    void Register(View* view);
    // Tells the managers to forget the view, then drops it from the table.
    void Unregister(View* view);
    View* GetViewById(ViewId id) const noexcept;

    // ---- frame ----
    // Deferred edits first, then the frame's damage from running input and animations, then the
    // animations advance (phase Animating).
    void BeginFrame(float dt);
    // Measures and lays out the tree in the root's logical size.
    void UpdateRootView(RootView* root);
    // Draws the tree into `vg`, scaled by the root's DPI (the scale is left on the vector context).
    void DrawRootView(RootView* root, vg::VGContext& vg);
    Phase CurrentPhase() const noexcept { return m_phase; }
    float DeltaTime() const noexcept { return m_deltaTime; }
    // Seconds of frame time since construction.
    float TotalTime() const noexcept { return m_totalTime; }
    bool NeedsRedraw() const noexcept { return m_needsRedraw; }
    bool NeedsLayout() const noexcept { return m_needsLayout; }
    void MarkNeedsRedraw() noexcept { m_needsRedraw = true; }
    void MarkNeedsLayout() noexcept
    {
        m_needsRedraw = true;
        m_needsLayout = true;
    }
    void ClearLayoutDamage() noexcept { m_needsLayout = false; }
    // The focused view's own wish; false without a focused view.
    bool WantsTextInput() const noexcept
    {
        const View* focused = m_focus.FocusedView();
        return focused && focused->WantsTextInput();
    }

    // ---- styles ----
    StyleSheet* GetStyleSheet() const noexcept { return m_styleSheet.Get(); }
    // Replaces the global sheet (even with itself) and raises the epoch.
    void SetStyleSheet(core::RefPtr<StyleSheet> sheet);
    uint32_t SheetEpoch() const noexcept { return m_sheetEpoch; }
    // Epoch and generation up by one.
    void BumpSheetEpoch() noexcept
    {
        View::InvalidatePassMemos();
        ++m_sheetEpoch;
        ++m_styleGeneration;
    }
    // Style matching may have changed: generation up by one.
    void InvalidateStyles() noexcept
    {
        View::InvalidatePassMemos();
        ++m_styleGeneration;
    }
    uint32_t StyleGeneration() const noexcept { return m_styleGeneration; }
    // Views with running style transitions, advanced by BeginFrame. Register appends as it is
    // (views guard against duplicates); Unregister removes every entry of the view.
    void RegisterTransitioning(View* view);
    void UnregisterTransitioning(View* view) noexcept;
    uint64_t TransitioningViewCount() const noexcept { return m_transitioning.Size(); }

private:
    core::HashMap<ViewId, View*> m_views;
    core::Array<RootView*> m_roots;
    RootView* m_inputRoot = nullptr;
    MutationQueue m_mutations;
    core::IAllocator* m_allocator;
    InputManager m_input;
    FocusManager m_focus;
    ShortcutManager m_shortcuts;
    AnimationManager m_animations;
    DragDropManager m_dragDrop;
    uint32_t m_sheetEpoch = 0;
    core::RefPtr<StyleSheet> m_styleSheet;
    uint32_t m_styleGeneration = 1;
    core::Array<View*> m_transitioning;
    IClipboard* m_clipboard = nullptr;
    IResourceProvider* m_resources = nullptr;
    fonts::IFontService* m_fonts = nullptr;
    Phase m_phase = Phase::Idle;
    bool m_needsRedraw = true;
    bool m_needsLayout = true;
    float m_deltaTime = 0.0f;
    float m_totalTime = 0.0f;
    // Last, so it goes first: closing its popup reaches the table and the other managers.
    TooltipManager m_tooltips;
};

} // namespace foundation::ui
