// The popup layer: a full-size view over a root's content in which transient views float
// (tooltips, drag adorners, context menus and their submenus, drop-downs, dialogs). Every RootView
// owns at most one, made by RootView::GetPopupLayer and kept its topmost child.
//
// The layer keeps an ordered stack of entries (later ones above), each with the popup's position
// and flags: close on a press outside it, modal, focus scope, and one extra flag it only carries.
// It places, lays out, draws and hit-tests the popups itself; they are not in its child list, but
// their parent is the layer and they are its visual children, so they attach to and detach from a
// context with the root. One shared ModalBackdrop, an ordinary child, lies behind the popups while
// any modal popup is open, and a modal popup makes the layer take every press outside the popups.
// A focus-scope popup saves the focus when it opens and gives it back, with its source, when it
// closes; owners (IPopupOwner) hear when their popups close, nested ones first.
//
// Ownership: the layer holds a reference on each open popup and on its backdrop; owners are not
// owned. Closing from input handlers, drawing or layout is queued on the context's MutationQueue by
// the callers. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

// Told when a popup it opened closes. ContextMenu (for its submenus) and the combo box (for its
// drop-down) implement it.
class IPopupOwner
{
public:
    virtual ~IPopupOwner() = default;
    virtual void OnPopupClosed(View* popup) = 0;
    // The view the owner belongs to: closing it, or a popup it lies in, closes the owner's popups.
    virtual View* OwnerView() = 0;
};

struct PopupEntry
{
    core::RefPtr<View> view;
    IPopupOwner* owner = nullptr;
    bool closeOnClickOutside = false;
    bool modal = false;
    // Stored as the caller passes it; the layer does not act on it.
    bool extra = false;
    bool focusScope = false;
    // The focus current when a focus-scope popup opened in an attached layer.
    FocusManager::SavedFocus savedFocus;
    // In layer coordinates (the root's logical units).
    float x = 0.0f;
    float y = 0.0f;
    // While ClosePopup closes the entry's dependents: keeps it from being closed twice over.
    bool closing = false;
};

// Black at 120/255 unless the style gives a "background" colour; it swallows the pointer.
class ModalBackdrop : public View
{
public:
    ModalBackdrop() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ModalBackdrop" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;
    void OnDraw(UIDrawContext& context) override;
    void OnMouseDown(MouseEventArgs& e) override { e.handled = true; }
    void OnMouseUp(MouseEventArgs& e) override { e.handled = true; }
    void OnMouseMove(MouseEventArgs& e) override { e.handled = true; }

    core::Color Colour() const noexcept { return m_colour; }

private:
    core::Color m_colour{0.0f, 0.0f, 0.0f, 0.47058824f};
};

class PopupLayer : public ViewGroup
{
public:
    // Proposals asked of a placer before the last one is taken anyway.
    static constexpr int32_t kPlacementAttempts = 16;

    PopupLayer() noexcept = default;
    // Detaches and unparents the open popups; owners are not told and no focus is restored.
    ~PopupLayer() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PopupLayer" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;
    void OnDraw(UIDrawContext& context) override;
    // The topmost popup that answers; else the layer itself while a modal popup is open, else null.
    View* HitTest(core::Float2 local) override;
    // The largest size the constraints allow: the layer fills its root.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
    // The children (the backdrop while shown), then the popups from the bottom up: what attaching
    // and focus collection walk. Drawing and hit testing are the layer's own.
    uint64_t VisualChildCount() const override { return ChildCount() + m_entries.Size(); }
    View* GetVisualChild(uint64_t index) const override;

    // Opens `view` at (x, y) in layer coordinates.
    void ShowPopup(View* view, IPopupOwner* owner, float x, float y, bool closeOnClickOutside, bool modal, bool extra,
                   bool focusScope);
    // Opens `view` and asks the placer for positions by attempt number 0, 1, ... 15: the first that
    // fits the layer wins; no value stops and takes the previous proposal; a proposal taken without
    // fitting is clamped into the layer. An empty placer is a contract violation.
    void ShowPopup(View* view, IPopupOwner* owner, core::Function<core::Optional<core::Float2>(int)> placer,
                   bool closeOnClickOutside, bool modal, bool extra, bool focusScope);
    // Moves the view's first entry; nothing when it is not open.
    void UpdatePopupPosition(View* view, float x, float y);
    // Closes the popups whose owners lie in the view first, then the view; nothing when not open.
    void ClosePopup(View* view);
    void CloseAllPopups();
    // Every popup whose owner's view is `view` or lies inside it.
    void CloseDependentPopups(View* view);
    // For a press on `hit` (null: on nothing): closes the click-outside popups above the pressed
    // one, topmost first. True when one closed and the button is the primary one (0), which then
    // consumes the press.
    bool HandleClickOutside(View* hit, int button);

    bool HasModalPopup() const noexcept;
    uint64_t PopupCount() const noexcept { return m_entries.Size(); }
    // A contract violation past the end.
    const PopupEntry& EntryAt(uint64_t index) const noexcept { return m_entries[index]; }
    // The view of the topmost entry with the flag, or null.
    View* TopmostModalPopup() const noexcept;
    View* TopmostFocusScopePopup() const noexcept;
    // The backdrop, once one was needed; it is a child exactly while a modal popup is open.
    ModalBackdrop* Backdrop() const noexcept { return m_backdrop.Get(); }

    // The view is the ancestor or lies below it.
    static bool IsDescendant(const View* view, const View* ancestor) noexcept;

private:
    int64_t FindEntry(const View* view) const noexcept;
    // The index of the entry whose owner lies in `view`, or -1.
    int64_t FindDependent(const View* view) const noexcept;

    core::Array<PopupEntry> m_entries;
    core::RefPtr<ModalBackdrop> m_backdrop;
};

} // namespace foundation::ui
