#include "Foundation/UiCore/UIContext.h"

#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/Vg/VGContext.h"

namespace foundation::ui {

// ---------------------------------------------------------------- MutationQueue

MutationQueue::~MutationQueue()
{
    m_actions.Destroy();
    m_running.Destroy();
}

void MutationQueue::QueueAction(core::Function<void()> action)
{
    m_actions.PushBack(static_cast<core::Function<void()>&&>(action));
}

void MutationQueue::QueueDelete(View* view)
{
    if (!view || view->m_pendingRemoval)
        return;
    view->m_pendingRemoval = true;
    core::RefPtr<View> held(view);
    QueueAction([held]() {
        if (ViewGroup* parent = held->Parent())
            parent->RemoveView(held.Get());
        held->ClearPendingRemoval();
    });
}

void MutationQueue::Drain()
{
    // The first pass runs everything queued before the call; later passes run what actions queue,
    // up to the cap, and leave the rest queued for the next frame.
    uint64_t budget = kMaxQueuedDuringDrain;
    bool first = true;
    while (!m_actions.IsEmpty())
    {
        uint64_t take = m_actions.Size();
        if (!first)
        {
            if (budget == 0)
                return;
            take = take < budget ? take : budget;
            budget -= take;
        }
        first = false;
        // The running batch has its own storage, so actions may queue more while it runs.
        core::Array<core::Function<void()>> running(static_cast<core::Array<core::Function<void()>>&&>(m_running));
        running.Clear();
        for (uint64_t i = 0; i < take; ++i)
            running.PushBack(static_cast<core::Function<void()>&&>(m_actions[i]));
        if (take == m_actions.Size())
            m_actions.Clear();
        else
        {
            for (uint64_t i = take; i < m_actions.Size(); ++i)
                m_actions[i - take] = static_cast<core::Function<void()>&&>(m_actions[i]);
            m_actions.Resize(m_actions.Size() - take);
        }
        for (core::Function<void()>& action : running)
            action();
        running.Clear();
        m_running = static_cast<core::Array<core::Function<void()>>&&>(running);
    }
}

// ---------------------------------------------------------------- UIContext

UIContext::UIContext(core::IAllocator& allocator) noexcept
    : m_views(allocator), m_roots(allocator), m_mutations(allocator), m_allocator(&allocator), m_input(this),
      m_focus(this), m_shortcuts(this, allocator), m_animations(allocator), m_dragDrop(this), m_transitioning(allocator),
      m_tooltips(this)
{
}

UIContext::~UIContext()
{
    // Pending edits still run; the host has removed its roots already. What the bounded drain
    // leaves is dropped while the managers its views may reach still exist.
    m_mutations.Drain();
    m_mutations.m_actions.Clear();
    m_styleSheet = nullptr;
    m_transitioning.Destroy();
}

float UIContext::DpiScale() const noexcept { return m_inputRoot ? m_inputRoot->DpiScale() : 1.0f; }

void UIContext::AddRootView(RootView* root)
{
    if (!root)
        return;
    for (RootView* r : m_roots)
        if (r == root)
            return;
    m_roots.PushBack(root);
    AttachView(root);
    if (!m_inputRoot)
        m_inputRoot = root;
}

void UIContext::RemoveRootView(RootView* root)
{
    if (!root)
        return;
    for (uint64_t i = 0; i < m_roots.Size(); ++i)
    {
        if (m_roots[i] != root)
            continue;
        DetachView(root);
        m_roots.RemoveAt(i);
        if (m_inputRoot == root)
            m_inputRoot = m_roots.IsEmpty() ? nullptr : m_roots[0];
        return;
    }
}

void UIContext::AttachView(View* view)
{
    if (!view)
        return;
    View::InvalidatePassMemos();
    ++m_styleGeneration;
    view->m_context = this;
    if (view->m_id.IsValid())
        m_views.InsertOrAssign(view->m_id, view);
    const ViewGroup* group = core::Cast<ViewGroup>(view);
    if (!group)
        return;
    for (uint64_t i = 0; i < group->ChildCount(); ++i)
        AttachView(group->GetChildAt(i));
    for (uint64_t i = 0; i < group->VisualChildCount(); ++i)
    {
        View* visual = group->GetVisualChild(i);
        if (visual && visual->m_context != this)
            AttachView(visual);
    }
}

void UIContext::DetachView(View* view)
{
    if (!view)
        return;
    View::InvalidatePassMemos();
    ++m_styleGeneration;
    Unregister(view);
    if (view->m_transitionRegistered)
        UnregisterTransitioning(view);
    view->ClearTransitions();
    // Its rules may come from sheets of the tree it leaves, which can die before it is attached
    // again: a later rebuild must not start transitions from them.
    view->m_styleCache.valid = false;
    view->m_context = nullptr;
    // A hosted content view was attached by its host and leaves with it.
    if (View* content = view->ContentChild(); content && content->m_context)
        DetachView(content);
    const ViewGroup* group = core::Cast<ViewGroup>(view);
    if (!group)
        return;
    for (uint64_t i = 0; i < group->ChildCount(); ++i)
        DetachView(group->GetChildAt(i));
    for (uint64_t i = 0; i < group->VisualChildCount(); ++i)
    {
        View* visual = group->GetVisualChild(i);
        if (visual && visual->m_context)
            DetachView(visual);
    }
}

void UIContext::Register(View* view)
{
    if (view && view->m_id.IsValid())
        m_views.InsertOrAssign(view->m_id, view);
}

void UIContext::Unregister(View* view)
{
    if (!view || !view->m_id.IsValid())
        return;
    // No manager may keep a view that is leaving.
    m_input.OnViewDeleted(view);
    m_focus.OnViewDeleted(view);
    m_tooltips.OnViewDeleted(view);
    m_dragDrop.OnViewDeleted(view);
    m_animations.CancelForView(view);
    m_shortcuts.RemoveScopedTo(view);
    m_views.Remove(view->m_id);
}

View* UIContext::GetViewById(ViewId id) const noexcept
{
    View* const* found = m_views.Find(id);
    return found ? *found : nullptr;
}

void UIContext::BeginFrame(float dt)
{
    m_deltaTime = dt;
    m_totalTime += dt;
    m_mutations.Drain();
    m_tooltips.Update(dt);
    // Last to first, so a finished view is swapped out without skipping another.
    for (uint64_t i = m_transitioning.Size(); i-- > 0;)
        if (!m_transitioning[i]->AdvanceTransitions(dt))
            m_transitioning.RemoveAtSwap(i);
    // Animation setters write view fields without invalidating, so a running one keeps redrawing.
    if (m_animations.ActiveCount() != 0 || WantsTextInput())
        m_needsRedraw = true;
    m_phase = Phase::Animating;
    m_animations.Update(dt);
    m_phase = Phase::Idle;
}

void UIContext::UpdateRootView(RootView* root)
{
    if (!root)
        return;
    m_phase = Phase::Layout;
    const core::Float2 size = root->LogicalSize();
    root->Measure(BoxConstraints::Exact(size.x, size.y));
    root->Layout(0.0f, 0.0f, size.x, size.y);
    m_phase = Phase::Idle;
}

void UIContext::DrawRootView(RootView* root, vg::VGContext& vg)
{
    if (!root)
        return;
    vg.SetFontService(m_fonts);
    m_phase = Phase::Drawing;
    const float dpi = root->DpiScale();
    UIDrawContext context(vg, dpi, m_fonts, UIDebugDrawSettings{});
    if (dpi != 1.0f)
        vg.Scale(dpi, dpi);
    // Cleared first: a view that asks for the next frame while it draws keeps the request.
    m_needsRedraw = false;
    root->OnDraw(context);
    m_phase = Phase::Idle;
}

void UIContext::RegisterTransitioning(View* view)
{
    if (view)
        m_transitioning.PushBack(view);
}

void UIContext::UnregisterTransitioning(View* view) noexcept
{
    for (uint64_t i = m_transitioning.Size(); i-- > 0;)
        if (m_transitioning[i] == view)
            m_transitioning.RemoveAtSwap(i);
}

void UIContext::SetStyleSheet(core::RefPtr<StyleSheet> sheet)
{
    m_styleSheet = static_cast<core::RefPtr<StyleSheet>&&>(sheet);
    BumpSheetEpoch();
}

} // namespace foundation::ui
