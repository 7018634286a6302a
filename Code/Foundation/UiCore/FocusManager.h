// Keyboard focus and pointer capture of a UI context: the one view key and text events are routed
// to and how it got focus (which decides whether a focus ring shows), the Tab order (positive tab
// indexes first, then reading order), Tab, Shift+Tab and arrow navigation confined to the focus
// scope (the topmost focus-scope popup, else the root's own focus scope view, else the active input
// root), and saving and restoring the focus around popups and screens.
//
// Views are remembered by id and resolved through the context on every use, so a view that left
// the context is never touched. Only effectively visible, effectively enabled views are navigation
// candidates. Owned by its UIContext. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class UIContext;

enum class FocusSource : uint8_t
{
    Unspecified = 0, // code, and after the focus is cleared
    Pointer = 1,
    Keyboard = 2,
};

enum class FocusDirection : uint32_t
{
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
};

class FocusManager
{
public:
    struct SavedFocus
    {
        ViewId focused;
        FocusSource source = FocusSource::Unspecified;
    };

    explicit FocusManager(UIContext* context) noexcept : m_context(context) {}
    FocusManager(const FocusManager&) = delete;
    FocusManager& operator=(const FocusManager&) = delete;

    // Null when none, or when the id no longer resolves.
    View* FocusedView() const noexcept;
    ViewId FocusedId() const noexcept { return m_focused; }
    FocusSource Source() const noexcept { return m_source; }
    uint64_t FocusStackDepth() const noexcept { return m_stackDepth; }

    // Any view: neither focusability, visibility nor enabled state is checked. Null clears.
    void SetFocus(View* view, FocusSource source);
    void ClearFocus() { SetFocus(nullptr, FocusSource::Unspecified); }

    // The first of `root`'s focusable views (root included) in Tab order, focused with
    // Unspecified; false when there is none.
    bool FocusFirstIn(View* root);
    // Tab and Shift+Tab: wrap around; from outside the order, the first or the last entry.
    void FocusNext();
    void FocusPrev();
    // The arrow keys: an explicit usable neighbour, entering a focused group, else the nearest
    // candidate on that side by the distance score.
    bool MoveFocus(FocusDirection direction);

    SavedFocus SaveAndClearFocus();
    // Focuses the saved view only when it still exists, is focusable, enabled and not Gone.
    void RestoreFocus(SavedFocus saved);

    // Null releases. Capture does not change focus.
    void SetCapture(View* view) noexcept { m_captured = view ? view->Id() : ViewId{}; }
    void ReleaseCapture() noexcept { m_captured = ViewId{}; }
    View* CapturedView() const noexcept;
    bool HasCapture() const noexcept { return CapturedView() != nullptr; }

    // Forgets the view without telling it anything.
    void OnViewDeleted(const View* view) noexcept;

    // Depth first in pre-order: focusable tab stops, skipping subtrees that are not visible or
    // not enabled (and everything under a root that is not effectively visible and enabled).
    static void CollectFocusable(View* root, core::Array<View*>& out);
    // Stable: positive tab indexes ascending, then reading order with a 1-unit row tolerance.
    static void SortByTabIndex(core::Array<View*>& views);
    // The topmost focus-scope popup of the active input root, else the root's focus scope view
    // while it is in the tree, else that root; null without one.
    View* GetFocusRoot() const noexcept;
    // The focused view's index in `views`, or -1.
    int64_t FindCurrentIndex(const core::Array<View*>& views) const noexcept;
    // True when `ancestor` lies on the view's parent chain above it.
    static bool IsDescendantOf(const View* view, const View* ancestor) noexcept;

private:
    void Step(bool forward);

    UIContext* m_context;
    ViewId m_focused;
    ViewId m_captured;
    FocusSource m_source = FocusSource::Unspecified;
    uint64_t m_stackDepth = 0;
};

} // namespace foundation::ui
