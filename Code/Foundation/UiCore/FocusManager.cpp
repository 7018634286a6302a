/*
 * Moves keyboard focus between views and resolves the ids held for focus and pointer capture.
 * SetFocus makes the change and notifies the views involved; Step, MoveFocus, FocusFirstIn and
 * RestoreFocus only choose a view and hand it over. Tab and arrow moves gather candidates with
 * CollectFocusable below the view that GetFocusRoot returns. Tab then sorts that list and steps
 * through it, while an arrow scores the distance between view centres.
 */
#include "Foundation/UiCore/FocusManager.h"

#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"

#include <cmath>

namespace foundation::ui {

namespace {

bool IsGroup(const View* view) noexcept { return core::IsSameOrDerived(view->GetType(), ViewGroup::StaticType()); }

// Maps the view's origin to the screen and adds half its size: an origin at (100, 40) with a size
// of 80 by 20 gives (140, 50).
core::Float2 Centre(const View* view) noexcept
{
    const core::Float2 p = view->LocalToScreen({0.0f, 0.0f});
    return {p.x + view->Width() * 0.5f, p.y + view->Height() * 0.5f};
}

// Adds a parent before its children, the order that views equal in the later sort keep. A view
// that is not a tab stop is left out itself, but its children are still visited.
void Collect(View* view, core::Array<View*>& out)
{
    if (!view || view->GetVisibility() != Visibility::Visible || !view->IsEnabled())
        return;
    if (view->IsFocusable() && view->IsTabStop())
        out.PushBack(view);
    if (!IsGroup(view))
        return;
    const auto* group = static_cast<const ViewGroup*>(view);
    for (uint64_t i = 0; i < group->VisualChildCount(); ++i)
        Collect(group->GetVisualChild(i), out);
}

// Whether `a` goes before its predecessor `b` in Tab order.
bool TabsBefore(const View* a, const View* b) noexcept
{
    const int32_t ia = a->TabIndex(), ib = b->TabIndex();
    // Two positive indexes compare by number alone, so equal ones return false both ways and keep
    // their tree order; position is not consulted.
    if (ia >= 1 && ib >= 1)
        return ia < ib;
    if (ia >= 1 && ib == 0)
        return true;
    if (ia == 0 && ib >= 1)
        return false;
    const core::Float2 pa = a->LocalToScreen({0.0f, 0.0f}), pb = b->LocalToScreen({0.0f, 0.0f});
    // Rows are told apart by more than one unit, so tops at 100 and 100.6 share a row and are
    // ordered by x, while 100 and 102 do not.
    if (std::fabs(pa.y - pb.y) > 1.0f)
        return pa.y < pb.y;
    // Lefts within one unit of each other count as equal, and the sort then leaves the pair as it
    // was collected.
    return pb.x - pa.x > 1.0f;
}

} // namespace

View* FocusManager::FocusedView() const noexcept
{
    return m_context && m_focused.IsValid() ? m_context->GetViewById(m_focused) : nullptr;
}

View* FocusManager::CapturedView() const noexcept
{
    return m_context && m_captured.IsValid() ? m_context->GetViewById(m_captured) : nullptr;
}

void FocusManager::SetFocus(View* view, FocusSource source)
{
    if (!view)
    {
        // An id that no longer resolves gives null here: nobody is notified, but the stale id is
        // still cleared below.
        View* old = FocusedView();
        if (old)
        {
            old->OnFocusLost();
            old->InvalidateVisual();
        }
        // Cleared after OnFocusLost, so a focus that the handler itself set is dropped as well.
        m_focused = ViewId{};
        m_source = FocusSource::Unspecified;
        return;
    }
    if (view->Id() == m_focused)
    {
        // Refocusing the same view sends no lost or gained call. A new source still needs a
        // repaint, because the source decides whether the focus ring shows.
        if (m_source == source)
            return;
        m_source = source;
        view->InvalidateVisual();
        return;
    }
    // The old view hears of the loss while it is still the focused one.
    if (View* old = FocusedView())
    {
        old->OnFocusLost();
        old->InvalidateVisual();
    }
    // Stored before OnFocusGained, so the handler already finds its view focused and the new
    // source in place.
    m_focused = view->Id();
    m_source = source;
    view->OnFocusGained();
    view->InvalidateVisual();
}

void FocusManager::CollectFocusable(View* root, core::Array<View*>& out)
{
    // Above the root, every ancestor decides too: a panel that is hidden hides its controls.
    if (!root || !root->IsEffectivelyEnabled() || (root->Parent() && !root->Parent()->IsEffectivelyVisible()))
        return;
    // Collect tests the root's own visibility, which is why the check above starts at its parent.
    Collect(root, out);
}

void FocusManager::SortByTabIndex(core::Array<View*>& views)
{
    // Insertion sort that swaps neighbours only when one is strictly before the other, which keeps
    // it stable. Tab indexes 0, 2, 1 become 2, 0, 1, then 2, 1, 0, then 1, 2, 0.
    for (uint64_t i = 1; i < views.Size(); ++i)
        for (uint64_t j = i; j > 0 && TabsBefore(views[j], views[j - 1]); --j)
        {
            View* moved = views[j];
            views[j] = views[j - 1];
            views[j - 1] = moved;
        }
}

View* FocusManager::GetFocusRoot() const noexcept
{
    RootView* root = m_context ? m_context->ActiveInputRoot() : nullptr;
    const PopupLayer* popups = root ? core::Cast<PopupLayer>(root->PeekPopupLayer()) : nullptr;
    if (View* scope = popups ? popups->TopmostFocusScopePopup() : nullptr)
        return scope;
    // A scope view that resolves but has been moved out of this root's tree is ignored, since
    // navigation there would leave the active root.
    View* scope = root && root->FocusScopeId().IsValid() ? m_context->GetViewById(root->FocusScopeId()) : nullptr;
    return scope && IsDescendantOf(scope, root) ? scope : root;
}

int64_t FocusManager::FindCurrentIndex(const core::Array<View*>& views) const noexcept
{
    if (!m_focused.IsValid())
        return -1;
    for (uint64_t i = 0; i < views.Size(); ++i)
        if (views[i]->Id() == m_focused)
            return int64_t(i);
    return -1;
}

bool FocusManager::IsDescendantOf(const View* view, const View* ancestor) noexcept
{
    if (!view || !ancestor)
        return false;
    for (const View* v = view->Parent(); v; v = v->Parent())
        if (v == ancestor)
            return true;
    return false;
}

bool FocusManager::FocusFirstIn(View* root)
{
    core::Array<View*> views;
    CollectFocusable(root, views);
    // Returning here leaves the present focus untouched; callers use the result to choose a
    // fallback.
    if (views.IsEmpty())
        return false;
    SortByTabIndex(views);
    SetFocus(views[0], FocusSource::Unspecified);
    return true;
}

void FocusManager::Step(bool forward)
{
    core::Array<View*> views;
    CollectFocusable(GetFocusRoot(), views);
    if (views.IsEmpty())
        return;
    SortByTabIndex(views);
    const auto n = int64_t(views.Size());
    const int64_t current = FindCurrentIndex(views);
    // With three views, forward from 2 gives 3 % 3 = 0 and backward from 0 gives (0 + 3 - 1) % 3 =
    // 2; adding n keeps the remainder from going negative.
    int64_t target;
    if (current < 0)
        target = forward ? 0 : n - 1;
    else
        target = forward ? (current + 1) % n : (current + n - 1) % n;
    // With a single candidate this may refocus the same view, which still turns its source into
    // Keyboard.
    SetFocus(views[uint64_t(target)], FocusSource::Keyboard);
}

void FocusManager::FocusNext() { Step(true); }

void FocusManager::FocusPrev() { Step(false); }

bool FocusManager::MoveFocus(FocusDirection direction)
{
    View* focused = FocusedView();
    if (!focused)
        return false;
    const core::Optional<ViewId> explicitId = focused->FocusNeighbour(uint32_t(direction));
    if (explicitId.HasValue() && explicitId.Value().IsValid())
    {
        View* neighbour = m_context->GetViewById(explicitId.Value());
        if (neighbour && neighbour->IsFocusable() && neighbour->IsEffectivelyEnabled())
        {
            SetFocus(neighbour, FocusSource::Keyboard);
            return true;
        }
    }
    core::Array<View*> candidates;
    CollectFocusable(GetFocusRoot(), candidates);
    // Tested after the explicit neighbour, which therefore works even when the scope offers no
    // second candidate.
    if (candidates.Size() < 2)
        return false;
    if (IsGroup(focused))
    {
        core::Array<View*> inside;
        CollectFocusable(focused, inside);
        if (!inside.IsEmpty())
        {
            SortByTabIndex(inside);
            // Up and Left take the last entry in Tab order, Down and Right the first.
            const bool last = direction == FocusDirection::Up || direction == FocusDirection::Left;
            SetFocus(inside[last ? inside.Size() - 1 : 0], FocusSource::Keyboard);
            return true;
        }
    }
    const core::Float2 c = Centre(focused);
    View* best = nullptr;
    float bestScore = 3.4028235e38f;
    for (View* candidate : candidates)
    {
        // Views inside the focused one are skipped, so the search looks only beyond it.
        if (candidate == focused || IsDescendantOf(candidate, focused))
            continue;
        const core::Float2 q = Centre(candidate);
        const core::Float2 d{q.x - c.x, q.y - c.y};
        // The score is the distance along the arrow plus twice the sideways offset. For Right, a
        // view 100 across and 10 off scores 120 and beats one 60 across and 40 off, which scores
        // 140.
        float score;
        switch (direction)
        {
        case FocusDirection::Up:
            // A centre exactly level with the focused one is not above it; the negated test also
            // rejects NaN.
            if (!(d.y < 0.0f))
                continue;
            score = -d.y + 2.0f * std::fabs(d.x);
            break;
        case FocusDirection::Down:
            if (!(d.y > 0.0f))
                continue;
            score = d.y + 2.0f * std::fabs(d.x);
            break;
        case FocusDirection::Left:
            if (!(d.x < 0.0f))
                continue;
            score = -d.x + 2.0f * std::fabs(d.y);
            break;
        default:
            if (!(d.x > 0.0f))
                continue;
            score = d.x + 2.0f * std::fabs(d.y);
            break;
        }
        // Strictly less, so on a tie the candidate collected first wins.
        if (score < bestScore)
        {
            bestScore = score;
            best = candidate;
        }
    }
    if (!best)
        return false;
    SetFocus(best, FocusSource::Keyboard);
    return true;
}

FocusManager::SavedFocus FocusManager::SaveAndClearFocus()
{
    // Copied first, because ClearFocus resets both the id and the source.
    const SavedFocus saved{m_focused, m_source};
    ++m_stackDepth;
    ClearFocus();
    return saved;
}

void FocusManager::RestoreFocus(SavedFocus saved)
{
    // Counted down even when nothing can be restored, so saves and restores stay paired; the test
    // keeps the unsigned depth from wrapping below 0.
    if (m_stackDepth > 0)
        --m_stackDepth;
    if (!saved.focused.IsValid() || !m_context)
        return;
    View* view = m_context->GetViewById(saved.focused);
    // If the saved view fails these checks, the current focus stays as it is.
    if (view && view->IsFocusable() && view->IsEffectivelyEnabled() && view->GetVisibility() != Visibility::Gone)
        SetFocus(view, saved.source);
}

void FocusManager::OnViewDeleted(const View* view) noexcept
{
    if (!view)
        return;
    if (view->Id() == m_focused)
        m_focused = ViewId{};
    if (view->Id() == m_captured)
        m_captured = ViewId{};
}

} // namespace foundation::ui
