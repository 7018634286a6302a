/*
 * Runs a drag as a three-state machine: BeginPotentialDrag takes it from Idle to Pending,
 * UpdateDrag promotes it to Dragging through StartDrag, and EndDrag or CancelDrag bring it back to
 * Idle. Source and target handlers may re-enter the manager, delete views or end the drag, so code
 * that follows such a call tests the state, the target or InContext again before going on. Local
 * references to views and data keep them alive while a nested call clears the members.
 * CompleteDrag is the full ending of a running drag; Forget just resets the fields.
 */
#include "Foundation/UiCore/DragDrop.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

// ---------------------------------------------------------------- DragAdorner

core::TypeInfo const& DragAdorner::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<DragAdorner>("DragAdorner", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

// The offsets are kept for the accessors alone; the place on screen comes from the coordinates
// that StartDrag and UpdateDrag give the popup layer.
DragAdorner::DragAdorner(View* visual, float offsetX, float offsetY) : m_offsetX(offsetX), m_offsetY(offsetY)
{
    // The adorner floats near the pointer, so if it could be hit, TrackTarget might find it
    // instead of the drop target beneath.
    SetHitTestVisible(false);
    SetOpacity(0.7f);
    if (visual)
        AddView(visual);
}

void DragAdorner::OnDraw(UIDrawContext& context)
{
    if (ChildCount() != 0)
    {
        ViewGroup::OnDraw(context);
        return;
    }
    const core::Color grey{128.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f};
    context.VG().FillRoundedRect({0.0f, 0.0f, Width(), Height()}, 4.0f,
                                 ResolveStyleColor(StyleProperty::Background, grey));
}

void DragAdorner::OnMeasure(const BoxConstraints& constraints)
{
    // Without this case an adorner with no visual would measure as its padding alone and the
    // default box could vanish.
    if (ChildCount() == 0)
    {
        SetMeasuredSize({constraints.ConstrainWidth(32.0f), constraints.ConstrainHeight(32.0f)});
        return;
    }
    const Thickness padding = Padding();
    const BoxConstraints inner = constraints.Deflate(padding);
    float width = 0.0f, height = 0.0f;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (child->GetVisibility() == Visibility::Gone)
            continue;
        child->Measure(inner);
        width = std::max(width, child->MeasuredSize().x);
        height = std::max(height, child->MeasuredSize().y);
    }
    // The padding is added back after measuring inside the deflated constraints: a child 50 wide
    // with 4 on both sides asks for 58, which the constraints may still change.
    SetMeasuredSize({constraints.ConstrainWidth(padding.left + width + padding.right),
                     constraints.ConstrainHeight(padding.top + height + padding.bottom)});
}

void DragAdorner::OnLayout(float, float, float width, float height)
{
    for (uint64_t i = 0; i < ChildCount(); ++i)
        GetChildAt(i)->Layout(0.0f, 0.0f, width, height);
}

// ---------------------------------------------------------------- DragDropManager

DragDropManager::~DragDropManager() { Forget(); }

// The state goes first, so an OnViewDeleted caused by releasing a reference below returns at its
// idle check. Dropping m_adorner does not close its popup, so callers that may have one open run
// CloseAdorner before this.
void DragDropManager::Forget() noexcept
{
    m_state = DragState::Idle;
    m_sourceView = nullptr;
    m_source = nullptr;
    m_data = nullptr;
    m_adorner = nullptr;
    m_targetView = nullptr;
    m_target = nullptr;
    m_effect = 0;
    m_dropping = false;
}

bool DragDropManager::InContext(const View* view) const noexcept
{
    // The id lookup must give back this very object, so a detached view, or another one registered
    // under the same id, fails. It reads the view's id, so the pointer must still be alive.
    return view && m_context && m_context->GetViewById(view->Id()) == view;
}

core::Float2 DragDropManager::LocalPoint(const View* view) const noexcept
{
    // Uses the stored pointer position, which is why UpdateDrag and EndDrag write it before they
    // call TrackTarget.
    return view->ScreenToLocal({m_lastX, m_lastY});
}

void DragDropManager::FindDropTarget(View* start, View*& targetView, IDropTarget*& target)
{
    for (View* v = start; v; v = v->Parent())
        if (IDropTarget* found = v->AsDropTarget())
        {
            targetView = v;
            target = found;
            return;
        }
    targetView = nullptr;
    target = nullptr;
}

bool DragDropManager::BeginPotentialDrag(View* view, IDragSource* source, float x, float y, MouseButton button)
{
    // The manager holds the source for the whole drag, so it must be reference-counted.
    if (button != MouseButton::Left || m_state != DragState::Idle || !view || !source || !view->Control())
        return false;
    m_sourceView = core::RefPtr<View>(view);
    m_source = source;
    m_button = button;
    m_pressX = x;
    m_pressY = y;
    // No handler has run and no capture is taken yet, so the press can still turn out to be a
    // plain click.
    m_state = DragState::Pending;
    return true;
}

bool DragDropManager::UpdateDrag(float x, float y)
{
    if (m_context)
        m_context->MarkNeedsRedraw();
    if (m_state == DragState::Idle)
        return false;
    m_lastX = x;
    m_lastY = y;
    if (m_state == DragState::Pending)
    {
        const float dx = x - m_pressX, dy = y - m_pressY;
        // With the default threshold of 4, a press at (10, 10) moved to (12, 13) has travelled
        // about 3.6 and stays pending; at (13, 13) it is about 4.2 and starts.
        if (std::sqrt(dx * dx + dy * dy) < dragThreshold)
            return false;
        if (!StartDrag())
        {
            // A drag the source refused leaves nothing open.
            CloseAdorner();
            Forget();
            return false;
        }
    }
    // The move that starts the drag arrives here too, so the popup goes from the press point to
    // the pointer and a target there is entered at once.
    if (m_adorner)
        if (PopupLayer* layer = core::Cast<PopupLayer>(m_adorner->Parent()))
            layer->UpdatePopupPosition(m_adorner.Get(), x + adornerOffsetX, y + adornerOffsetY);
    TrackTarget(x, y);
    return true;
}

bool DragDropManager::StartDrag()
{
    // Reset before the source is called, so offsets it sets in its handlers last for this drag;
    // they are read after OnDragStarted.
    adornerOffsetX = 4.0f;
    adornerOffsetY = 4.0f;
    const core::RefPtr<View> source = m_sourceView;
    m_data = m_source->CreateDragData();
    if (!m_data || !InContext(source.Get()))
        return false;
    const core::RefPtr<View> visual = m_source->CreateDragVisual();
    if (!InContext(source.Get()))
        return false;
    m_source->OnDragStarted(m_data.Get());
    // The source's own handlers may have ended its place in the tree or the drag.
    if (!InContext(source.Get()) || m_state != DragState::Pending || !m_context)
        return false;
    RootView* root = m_context->ActiveInputRoot();
    PopupLayer* layer = root ? root->GetPopupLayer() : nullptr;
    if (!layer)
        return false;
    const core::RefPtr<DragAdorner> adorner =
        core::MakeRef<DragAdorner>(m_context->Allocator(), visual.Get(), adornerOffsetX, adornerOffsetY);
    m_adorner = adorner;
    layer->ShowPopup(adorner.Get(), nullptr, m_pressX + adornerOffsetX, m_pressY + adornerOffsetY, false, false,
                     true, true);
    // Saving the focus calls the focused view, which may have ended the drag meanwhile.
    if (m_state != DragState::Pending || !InContext(source.Get()))
    {
        // A cancel while Pending ends in Forget, which empties m_adorner without closing it, so
        // the popup is closed through the local reference.
        if (PopupLayer* open = core::Cast<PopupLayer>(adorner->Parent()))
            open->ClosePopup(adorner.Get());
        return false;
    }
    m_context->GetFocusManager()->SetCapture(source.Get());
    // Set last: up to here CancelDrag just forgets the drag, and from here on it goes through
    // CompleteDrag, which releases the capture taken above.
    m_state = DragState::Dragging;
    return true;
}

// An unchanged target gets OnDragOver; a changed one means OnDragLeave to the old before
// OnDragEnter to the new. In both cases GetEffect is asked afterwards, so the stored effect
// belongs to the latest point.
void DragDropManager::TrackTarget(float x, float y)
{
    RootView* root = m_context ? m_context->ActiveInputRoot() : nullptr;
    View* hit = root ? root->HitTest(root->ScreenToLocal({x, y})) : nullptr;
    View* view = nullptr;
    IDropTarget* target = nullptr;
    FindDropTarget(hit, view, target);
    if (view && !view->Control())
        view = nullptr, target = nullptr;
    const core::RefPtr<core::RefCounted> data = m_data;
    if (view == m_targetView.Get() && target == m_target)
    {
        if (!target)
            return;
        const core::RefPtr<View> held = m_targetView;
        const core::Float2 local = LocalPoint(view);
        target->OnDragOver(data.Get(), local.x, local.y);
        // Its handler may have deleted it (which dropped it) or ended the drag.
        if (m_state == DragState::Dragging && m_target == target && InContext(view))
            m_effect = target->GetEffect(data.Get(), local.x, local.y);
        return;
    }
    if (m_target)
    {
        LeaveTarget();
        if (m_state != DragState::Dragging)
            return;
    }
    // Stays 0 until the new target answers, so a release over no target is refused.
    m_effect = 0;
    if (!target || !InContext(view))
        return;
    // Stored before OnDragEnter, so if that handler deletes the view, OnViewDeleted recognises the
    // target and clears it, and the check below notices.
    m_targetView = core::RefPtr<View>(view);
    m_target = target;
    const core::RefPtr<View> held = m_targetView;
    const core::Float2 local = LocalPoint(view);
    target->OnDragEnter(data.Get(), local.x, local.y);
    if (m_state == DragState::Dragging && m_target == target && InContext(view))
        m_effect = target->GetEffect(data.Get(), local.x, local.y);
}

void DragDropManager::LeaveTarget()
{
    // The members are emptied before the handler runs, so a nested call finds no target and
    // OnDragLeave is not sent twice.
    const core::RefPtr<View> old = static_cast<core::RefPtr<View>&&>(m_targetView);
    const core::RefPtr<core::RefCounted> data = m_data;
    IDropTarget* previous = m_target;
    m_target = nullptr;
    m_effect = 0;
    if (previous && InContext(old.Get()))
        previous->OnDragLeave(data.Get());
}

bool DragDropManager::EndDrag(float x, float y)
{
    if (m_state == DragState::Idle)
        return false;
    m_lastX = x;
    m_lastY = y;
    if (m_state == DragState::Pending)
    {
        Forget();
        return false;
    }
    const core::RefPtr<core::RefCounted> data = m_data;
    // Tracks once more at the release point, so the effect tested below is for where the button
    // came up and not for the last move.
    TrackTarget(x, y);
    if (m_state != DragState::Dragging)
        return true;
    CloseAdorner();
    DragDropEffects effect = 0;
    if (m_target && m_effect != 0 && InContext(m_targetView.Get()))
    {
        const core::RefPtr<View> held = m_targetView;
        const core::Float2 local = LocalPoint(held.Get());
        m_dropping = true;
        effect = m_target->OnDrop(data.Get(), local.x, local.y);
        m_dropping = false;
        if (m_state != DragState::Dragging)
            return true;
    }
    // An effect of 0 counts as cancelled, whether there was no target, the target refused, or
    // OnDrop itself returned 0.
    CompleteDrag(effect, effect == 0);
    return true;
}

void DragDropManager::CloseAdorner()
{
    const core::RefPtr<DragAdorner> adorner = static_cast<core::RefPtr<DragAdorner>&&>(m_adorner);
    if (adorner)
        if (PopupLayer* layer = core::Cast<PopupLayer>(adorner->Parent()))
            layer->ClosePopup(adorner.Get());
}

void DragDropManager::CompleteDrag(DragDropEffects effect, bool cancelled)
{
    const core::RefPtr<core::RefCounted> data = m_data;
    // After a drop the target is still set, so it hears OnDragLeave following its OnDrop.
    LeaveTarget();
    if (m_context)
        m_context->GetFocusManager()->ReleaseCapture();
    CloseAdorner();
    // Idle before the source hears, so a source that starts again or cancels finds a clean state.
    const core::RefPtr<View> sourceView = static_cast<core::RefPtr<View>&&>(m_sourceView);
    // Null if the OnDragLeave above cancelled the drag itself: the nested call has then told the
    // source already, and it is not told again here.
    IDragSource* source = m_source;
    Forget();
    // A source removed from the tree (say by the target's OnDrop) is not called any more.
    if (source && InContext(sourceView.Get()))
        source->OnDragCompleted(data.Get(), effect, cancelled);
}

void DragDropManager::CancelDrag()
{
    if (m_state == DragState::Pending)
        Forget();
    else if (m_state == DragState::Dragging)
        CompleteDrag(0, true);
}

void DragDropManager::OnViewDeleted(View* view)
{
    if (m_state == DragState::Idle || !view)
        return;
    if (view == m_sourceView.Get())
    {
        // Removing the source from inside OnDrop lets the drop finish; the source is not told.
        if (!m_dropping)
            CancelDrag();
        // A view that is source and target at once needs no more: CompleteDrag leaves the target
        // too.
        return;
    }
    // It is still in the context while it leaves, so it hears OnDragLeave.
    if (view == m_targetView.Get())
        LeaveTarget();
}

} // namespace foundation::ui
