/*
 * Turns raw pointer, wheel, key and text input into calls on views. Each Process method picks a
 * target, fills one of the shared event objects and, except for moves, passes it to RouteEvent,
 * which runs the capture, target and bubble phases. Hovered and pressed views are held as ids and
 * resolved again after handlers run, since a handler can remove views. Drags get the first chance
 * at pointer moves and releases, ahead of capture and hover. Pointer positions are divided by the
 * DPI scale before use.
 */
#include "Foundation/UiCore/InputManager.h"

#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"

namespace foundation::ui {

namespace {

// Holds a reference for the length of a routing, so a view whose handler drops its last outside
// reference is not destroyed under the routing. Views not made reference-counted are the caller's
// to keep.
class KeepAlive
{
public:
    // Stores null for a missing or uncounted view, so the destructor releases only a reference
    // that was taken here.
    explicit KeepAlive(View* view) noexcept : m_view(view && view->Control() ? view : nullptr)
    {
        if (m_view)
            m_view->AddRef();
    }
    ~KeepAlive()
    {
        if (m_view)
            m_view->Release();
    }
    // A copy would release the same reference twice.
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    View* m_view;
};

// A range test, which relies on the arrow codes lying together between Right and Up.
bool IsArrow(KeyCode key) noexcept { return uint32_t(key) >= uint32_t(KeyCode::Right) && uint32_t(key) <= uint32_t(KeyCode::Up); }

// One shared bit is enough, so a group made of several bits matches when a single one of them is
// set.
bool Has(KeyModifiers modifiers, KeyModifiers group) noexcept { return (uint32_t(modifiers) & uint32_t(group)) != 0; }

// The root's popup layer when it has one, without making one.
PopupLayer* PopupsOf(const RootView* root) noexcept
{
    return root ? core::Cast<PopupLayer>(root->PeekPopupLayer()) : nullptr;
}

} // namespace

void InputManager::StorePointer(float x, float y) noexcept
{
    const float dpi = m_context ? m_context->DpiScale() : 1.0f;
    // At a scale of 1.5 a raw x of 300 becomes 200; the lower limit keeps a zero or tiny scale
    // from blowing up the division.
    const float scale = dpi > 0.01f ? dpi : 0.01f; // NaN too
    m_mouseX = x / scale;
    m_mouseY = y / scale;
}

View* InputManager::Resolve(ViewId id) const noexcept
{
    return m_context && id.IsValid() ? m_context->GetViewById(id) : nullptr;
}

View* InputManager::FocusedView() const noexcept
{
    return m_context ? m_context->GetFocusManager()->FocusedView() : nullptr;
}

View* InputManager::HitTestRoot(core::Float2 point) const
{
    RootView* root = m_context ? m_context->ActiveInputRoot() : nullptr;
    return root ? root->HitTest(root->ScreenToLocal(point)) : nullptr;
}

void InputManager::OnViewDeleted(const View* view) noexcept
{
    if (!view)
        return;
    // With the id cleared, the next UpdateHover that hits a view sends it an enter call, and no
    // leave call goes to the deleted one.
    if (view->Id() == m_hovered)
        m_hovered = ViewId{};
    if (view->Id() == m_pressed)
        m_pressed = ViewId{};
}

// Sends leave to the old view before enter to the new one, and only when the view under the point
// has changed. The point is in logical units, as StorePointer leaves it.
void InputManager::UpdateHover(float x, float y)
{
    View* hit = HitTestRoot({x, y});
    const ViewId id = hit ? hit->Id() : ViewId{};
    if (id != m_hovered)
    {
        if (View* old = Resolve(m_hovered))
        {
            old->OnMouseLeave();
            old->InvalidateVisual();
        }
        // The leave handler may have removed the new view.
        hit = Resolve(id);
        // Recorded before OnMouseEnter, so the handler already sees the new hover; a view that did
        // not survive the leave call is recorded as none.
        m_hovered = hit ? id : ViewId{};
        if (hit)
        {
            hit->OnMouseEnter();
            hit->InvalidateVisual();
        }
        // Resolved once more, because the enter handler may have removed the view too.
        if (m_context)
            m_context->Tooltips()->OnHoverChanged(Resolve(m_hovered));
    }
    // Done on every call, not just on a change, because the cursor can depend on where in the view
    // the point is.
    hit = Resolve(m_hovered);
    m_cursor = hit ? hit->EffectiveCursor({x, y}) : CursorType::None;
}

void InputManager::ClearHover()
{
    if (View* old = Resolve(m_hovered))
    {
        old->OnMouseLeave();
        old->InvalidateVisual();
    }
    m_hovered = ViewId{};
    if (m_context)
        m_context->Tooltips()->OnHoverChanged(nullptr);
    m_cursor = CursorType::None;
}

// Returns a reference into the shared event object, so RouteEvent's loops see the flag as soon as
// a handler sets it.
bool& InputManager::Handled(Route route) noexcept
{
    switch (route)
    {
    case Route::MouseDown:
    case Route::MouseUp: return m_mouse.handled;
    case Route::Wheel: return m_wheel.handled;
    case Route::KeyDown:
    case Route::KeyUp: return m_key.handled;
    default: return m_text.handled;
    }
}

void InputManager::SetPhase(Route route, EventPhase phase) noexcept
{
    switch (route)
    {
    case Route::MouseDown:
    case Route::MouseUp: m_mouse.phase = phase; break;
    case Route::Wheel: m_wheel.phase = phase; break;
    case Route::KeyDown:
    case Route::KeyUp: m_key.phase = phase; break;
    default: m_text.phase = phase; break;
    }
}

void InputManager::CallHandler(View* view, Route route, bool capture)
{
    switch (route)
    {
    case Route::MouseDown: capture ? view->OnMouseDownCapture(m_mouse) : view->OnMouseDown(m_mouse); break;
    case Route::MouseUp: capture ? view->OnMouseUpCapture(m_mouse) : view->OnMouseUp(m_mouse); break;
    case Route::Wheel: capture ? view->OnMouseWheelCapture(m_wheel) : view->OnMouseWheel(m_wheel); break;
    case Route::KeyDown: capture ? view->OnKeyDownCapture(m_key) : view->OnKeyDown(m_key); break;
    case Route::KeyUp: capture ? view->OnKeyUpCapture(m_key) : view->OnKeyUp(m_key); break;
    case Route::Text: capture ? view->OnTextInputCapture(m_text) : view->OnTextInput(m_text); break;
    }
}

// The target must not be null, and the caller must have filled the route's event object and, for
// mouse routes, m_routePoint. The handled flag has to be clear on entry, or no handler runs at
// all.
void InputManager::RouteEvent(View* target, Route route)
{
    KeepAlive alive(target);
    const bool mouse = route == Route::MouseDown || route == Route::MouseUp;
    // The nearest 64 ancestors-or-self; deeper trees lose only the outermost capture calls.
    uint32_t n = 0;
    for (View* v = target; v && n < kChainCapacity; v = v->Parent())
        m_chain[n++] = v;

    bool& handled = Handled(route);
    SetPhase(route, EventPhase::Capture);
    // Runs from the outermost stored ancestor down to the target's parent: with n = 4 the indexes
    // are 3, 2, 1. Index 0 is the target, which gets its own phase below.
    for (uint32_t i = n; i-- > 1 && !handled;)
    {
        if (mouse)
        {
            // Each ancestor reads the point in its own coordinates.
            const core::Float2 p = m_chain[i]->ScreenToLocal(m_routePoint);
            m_mouse.x = p.x;
            m_mouse.y = p.y;
        }
        CallHandler(m_chain[i], route, true);
    }
    if (mouse)
    {
        // The capture loop leaves the point in an ancestor's coordinates, so it is converted
        // afresh for the target.
        const core::Float2 p = target->ScreenToLocal(m_routePoint);
        m_mouse.x = p.x;
        m_mouse.y = p.y;
    }
    if (!handled)
    {
        SetPhase(route, EventPhase::Target);
        CallHandler(target, route, false);
    }
    SetPhase(route, EventPhase::Bubble);
    if (mouse)
    {
        // Bubbling shifts the point by each view's offset in its parent: (5, 5) in a target placed
        // at (10, 20) is (15, 25) in the parent.
        m_mouse.x += target->Bounds().x;
        m_mouse.y += target->Bounds().y;
    }
    // Follows the live parent links rather than m_chain, so bubbling reaches past the 64 stored
    // views and sees changes that handlers made to the tree.
    for (View* parent = target->Parent(); parent && !handled; parent = parent->Parent())
    {
        CallHandler(parent, route, false);
        if (mouse)
        {
            m_mouse.x += parent->Bounds().x;
            m_mouse.y += parent->Bounds().y;
        }
    }
    // The chain is a member, so it is emptied to avoid keeping pointers to views that may be
    // destroyed later.
    for (uint32_t i = 0; i < n; ++i)
        m_chain[i] = nullptr;
}

void InputManager::AfterDragEnded()
{
    // The source took the press that started the drag; its release belonged to the drag, so a
    // later release must not reach it, and hover (frozen while dragging) catches up.
    m_context->GetFocusManager()->ReleaseCapture();
    m_pressed = ViewId{};
    UpdateHover(m_mouseX, m_mouseY);
}

bool InputManager::ProcessMouseMove(float x, float y)
{
    StorePointer(x, y);
    // A move the drag takes stops here, before capture and hover are looked at.
    if (m_context && m_context->DragDrop()->UpdateDrag(m_mouseX, m_mouseY))
        return true;
    FocusManager* focus = m_context ? m_context->GetFocusManager() : nullptr;
    if (View* captured = focus ? focus->CapturedView() : nullptr)
    {
        // Hover stays as it was while a view holds the pointer.
        KeepAlive alive(captured);
        const core::Float2 p = captured->ScreenToLocal({m_mouseX, m_mouseY});
        // The button, click count, time and modifiers are fixed values for a move; a handler
        // cannot learn from them which button is held.
        m_mouse.Set(p.x, p.y, MouseButton::Left, 1, 0.0f, KeyModifiers::None);
        captured->OnMouseMove(m_mouse);
        return true;
    }
    UpdateHover(m_mouseX, m_mouseY);
    View* hovered = Resolve(m_hovered);
    if (!hovered)
        return false;
    KeepAlive alive(hovered);
    // Worked out before the handler runs, since the handler could change the active root. Hitting
    // only the root itself reports the move as not taken.
    const bool taken = hovered != m_context->ActiveInputRoot();
    const core::Float2 p = hovered->ScreenToLocal({m_mouseX, m_mouseY});
    m_mouse.Set(p.x, p.y, MouseButton::Left, 1, 0.0f, KeyModifiers::None);
    // Called directly, without RouteEvent, so a move gets no capture or bubble phase here.
    hovered->OnMouseMove(m_mouse);
    return taken;
}

void InputManager::FocusForPress(View* target)
{
    FocusManager* focus = m_context->GetFocusManager();
    const PopupLayer* popups = PopupsOf(m_context->ActiveInputRoot());
    if (View* scope = popups ? popups->TopmostFocusScopePopup() : nullptr)
        if (!PopupLayer::IsDescendant(target, scope))
        {
            // A press outside the topmost focus-scope popup leaves the keyboard inside it.
            if (PopupLayer::IsDescendant(focus->FocusedView(), scope))
                return;
            // SetFocus does not check focusability, so a popup with nothing focusable inside can
            // still hold the keyboard itself.
            if (!focus->FocusFirstIn(scope))
                focus->SetFocus(scope, FocusSource::Unspecified);
            return;
        }
    // Clicking a label inside a focusable panel focuses the panel; with no focusable view up the
    // chain, or no target, the focus is cleared.
    View* focusable = target;
    while (focusable && !focusable->IsFocusable())
        focusable = focusable->Parent();
    if (focusable)
        focus->SetFocus(focusable, FocusSource::Pointer);
    else
        focus->ClearFocus();
}

bool InputManager::ProcessMouseDown(MouseButton button, float x, float y, float time)
{
    StorePointer(x, y);
    if (!m_context)
        return false;
    m_context->Tooltips()->OnMouseDown();
    // Brings hover to the point of the press, which may arrive without a move before it; the
    // target is then read from it.
    UpdateHover(m_mouseX, m_mouseY);
    View* target = Resolve(m_hovered);
    KeepAlive alive(target);
    if (PopupLayer* popups = PopupsOf(m_context->ActiveInputRoot()); popups && popups->PopupCount() > 0)
    {
        // A press used up by the popups ends here: focus, click count and pressed view stay as
        // they were.
        if (popups->HandleClickOutside(target, int(button)))
            return true;
        // Closing popups may have taken the target out of the context.
        target = target && Resolve(target->Id()) == target ? target : nullptr;
    }
    // Focus moves before the press is routed, so a mouse handler can still send it elsewhere.
    FocusForPress(target);

    const float dx = m_mouseX - m_lastClickX, dy = m_mouseY - m_lastClickY;
    // Compares squared lengths to avoid a root. With a limit of 4, an offset of (3, 2) gives 13 <
    // 16 and repeats, while (3, 3) gives 18 and starts over. Time and distance are measured from
    // the previous press, so a third quick press counts 3.
    const bool repeats = time - m_lastClickTime < doubleClickTime &&
                         dx * dx + dy * dy < doubleClickDistance * doubleClickDistance;
    // With a count of 0 the increment below gives 1, so such a press is still the first of its
    // sequence.
    const bool firstOfSequence = !repeats || m_clickCount == 0;
    if (repeats)
        ++m_clickCount;
    else
        m_clickCount = 1;
    m_lastClickTime = time;
    m_lastClickX = m_mouseX;
    m_lastClickY = m_mouseY;

    // A focus handler may have removed the target from the context.
    target = target && Resolve(target->Id()) == target ? target : nullptr;
    // Stored before routing, because the matching release goes to this view wherever the pointer
    // ends up.
    m_pressed = target ? target->Id() : ViewId{};
    // The second press of a double click never starts a drag.
    if (target && button == MouseButton::Left && firstOfSequence)
        for (View* v = target; v; v = v->Parent())
            if (IDragSource* source = v->AsDragSource())
            {
                // Walking up from the target, the nearest view that offers a drag source wins. The
                // drag is only potential at this point, and the press is still routed below.
                m_context->DragDrop()->BeginPotentialDrag(v, source, m_mouseX, m_mouseY, button);
                break;
            }
    if (!target)
    {
        // With nothing hit, the shared event still describes this press, in logical screen units.
        m_mouse.Set(m_mouseX, m_mouseY, button, m_clickCount, time, m_modifiers);
        return false;
    }
    m_routePoint = {m_mouseX, m_mouseY};
    const core::Float2 p = target->ScreenToLocal(m_routePoint);
    m_mouse.Set(p.x, p.y, button, m_clickCount, time, m_modifiers);
    const bool taken = target != m_context->ActiveInputRoot();
    RouteEvent(target, Route::MouseDown);
    return taken;
}

bool InputManager::ProcessMouseUp(MouseButton button, float x, float y)
{
    StorePointer(x, y);
    if (!m_context)
        return false;
    if (m_context->DragDrop()->EndDrag(m_mouseX, m_mouseY))
    {
        m_mouse.Set(m_mouseX, m_mouseY, button, 1, 0.0f, KeyModifiers::None);
        AfterDragEnded();
        return true;
    }
    // Released before routing, so the handler for the release already runs without capture.
    m_context->GetFocusManager()->ReleaseCapture();
    View* pressed = Resolve(m_pressed);
    // Cleared before the handler runs, so the press is over by then and a second release finds no
    // pressed view.
    m_pressed = ViewId{};
    bool taken = false;
    if (pressed)
    {
        // To the pressed view wherever the pointer is now.
        KeepAlive alive(pressed);
        m_routePoint = {m_mouseX, m_mouseY};
        const core::Float2 p = pressed->ScreenToLocal(m_routePoint);
        m_mouse.Set(p.x, p.y, button, 1, 0.0f, KeyModifiers::None);
        taken = pressed != m_context->ActiveInputRoot();
        RouteEvent(pressed, Route::MouseUp);
    }
    else
        m_mouse.Set(m_mouseX, m_mouseY, button, 1, 0.0f, KeyModifiers::None);
    // Hover stood still while a view had capture; this catches it up with the real position.
    UpdateHover(m_mouseX, m_mouseY);
    return taken;
}

bool InputManager::ProcessMouseWheel(float x, float y, float deltaX, float deltaY, KeyModifiers modifiers)
{
    const float dpi = m_context ? m_context->DpiScale() : 1.0f;
    const float scale = dpi > 0.01f ? dpi : 0.01f;
    m_wheel.Reset();
    // Kept in local state of the wheel event; the stored pointer position does not change.
    // RouteEvent converts only mouse routes, so every wheel handler reads logical screen units.
    m_wheel.x = x / scale;
    m_wheel.y = y / scale;
    m_wheel.deltaX = deltaX;
    m_wheel.deltaY = deltaY;
    m_wheel.modifiers = modifiers;
    // The view under the wheel, whichever view the pointer last hovered.
    View* hit = HitTestRoot({m_wheel.x, m_wheel.y});
    if (!hit)
        return false;
    KeepAlive alive(hit);
    const bool taken = hit != m_context->ActiveInputRoot();
    RouteEvent(hit, Route::Wheel);
    return taken;
}

// Depth first: a view's own handler is asked before its children, and the first one to accept ends
// the search.
bool InputManager::SearchAccelerators(View* view, KeyCode key, KeyModifiers modifiers)
{
    // A hidden or disabled panel's controls must not fire from the keyboard.
    if (!view || view->GetVisibility() != Visibility::Visible || !view->IsEnabled())
        return false;
    if (IAcceleratorHandler* handler = view->AsAcceleratorHandler())
        if (handler->HandleAccelerator(key, modifiers))
            return true;
    if (!core::IsSameOrDerived(view->GetType(), ViewGroup::StaticType()))
        return false;
    const auto* group = static_cast<const ViewGroup*>(view);
    for (uint64_t i = 0; i < group->ChildCount(); ++i)
        if (SearchAccelerators(group->GetChildAt(i), key, modifiers))
            return true;
    return false;
}

bool InputManager::ProcessKeyDown(KeyCode key, KeyModifiers modifiers, bool repeat, float time)
{
    // Kept even without a context, because ProcessMouseDown takes its modifiers from here.
    m_modifiers = modifiers;
    if (!m_context)
        return false;
    if (key == KeyCode::Escape && m_context->DragDrop()->IsDragging())
    {
        m_context->DragDrop()->CancelDrag();
        AfterDragEnded();
        return true;
    }
    FocusManager* focus = m_context->GetFocusManager();
    View* focused = focus->FocusedView();
    KeepAlive alive(focused);
    // A held Tab moves focus once; its repeats are routed to the focused view like other keys.
    const bool tabPress = key == KeyCode::Tab && !repeat;
    auto moveByTab = [&] {
        if (Has(modifiers, KeyModifiers::Shift))
            focus->FocusPrev();
        else
            focus->FocusNext();
    };
    // A view that does not accept Tab never sees the first press. One that does is asked first,
    // and focus moves below only if it leaves the key unhandled.
    if (tabPress && (!focused || !focused->AcceptsTab()))
    {
        moveByTab();
        return true;
    }
    if (focused)
    {
        m_key.Set(key, modifiers, repeat, time, 0);
        RouteEvent(focused, Route::KeyDown);
        if (m_key.handled)
            return true;
        if (tabPress)
        {
            moveByTab();
            return true;
        }
        // A fresh Return ends here whenever a view is focused, so shortcuts on Return are reached
        // only without focus or on a repeat.
        if (key == KeyCode::Return && !repeat)
        {
            focused->OnActivate();
            return true;
        }
        // The subtraction needs the codes in the order Right, Left, Down, Up without gaps: Up
        // gives 0 and Right gives 3, matching FocusDirection. If no view lies that way, the key
        // goes on to the shortcuts.
        if (IsArrow(key) && !repeat && focus->MoveFocus(FocusDirection(uint32_t(KeyCode::Up) - uint32_t(key))))
            return true;
    }
    // Comes after the focused view, so a view that handles a key hides a shortcut on the same
    // keys.
    if (m_context->GetShortcuts()->TryDispatch(key, modifiers))
        return true;
    if (Has(modifiers, KeyModifiers::Alt))
        if (RootView* root = m_context->ActiveInputRoot())
            return SearchAccelerators(root, key, modifiers);
    return false;
}

bool InputManager::ProcessKeyUp(KeyCode key, KeyModifiers modifiers, float time)
{
    // Stored before the focus test, so letting go of a modifier is noticed even when no view is
    // focused.
    m_modifiers = modifiers;
    View* focused = FocusedView();
    if (!focused)
        return false;
    m_key.Set(key, modifiers, false, time, 0);
    RouteEvent(focused, Route::KeyUp);
    return m_key.handled;
}

bool InputManager::ProcessTextInput(char32_t codepoint)
{
    View* focused = FocusedView();
    if (!focused)
        return false;
    // The event object is shared between calls, so it is reset before the new code point goes in.
    m_text.Reset();
    m_text.codepoint = codepoint;
    RouteEvent(focused, Route::Text);
    return m_text.handled;
}

} // namespace foundation::ui
