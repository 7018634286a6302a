/*
 * Keeps the view tree and answers the questions that depend on a view's place in it: effective
 * state, coordinates, hit testing and search by name. Groups own their children by reference
 * count, while a child points back at its parent with a plain pointer, so every insertion and
 * removal updates both sides and the context's table together. Changes drop the memos cached per
 * pass, mark the view for redraw and, when it is attached, raise damage on the context for the
 * next frame. Edits of the child list through adding or removing must not happen while drawing;
 * QueueRemove defers a removal instead.
 */
#include "Foundation/UiCore/View.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/ViewDrawRecording.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <atomic>

namespace foundation::ui {

namespace {

// Ids come from one process-wide counter; relaxed order is enough because only the uniqueness of
// the number matters, not its timing against other memory.
std::atomic<uint32_t> g_nextViewId{1};

// Written out at each site so the report names the operation that broke the contract.
#define UI_CHECK_NOT_DRAWING()                                                                                      \
    do                                                                                                              \
    {                                                                                                               \
        [[maybe_unused]] UIContext* Context = this->Context();                                                     \
        CORE_ASSERT(Context == nullptr || Context->CurrentPhase() != UIContext::Phase::Drawing);                   \
    } while (false)

} // namespace

ViewId ViewId::Create() noexcept { return ViewId{g_nextViewId.fetch_add(1, std::memory_order_relaxed)}; }

// ---------------------------------------------------------------- View

View::View() noexcept : m_id(ViewId::Create()) {}

View::~View()
{
    // Normally detaching has done this already; a view destroyed while attached must still not
    // stay in the context's list of transitioning views.
    if (m_transitionRegistered && m_context)
        m_context->UnregisterTransitioning(this);
    m_transitionRegistered = false;
    ClearTransitions();
}

// Only the outermost scope starts a new stamp; nested scopes share the memos already filled.
View::PassScope::PassScope() noexcept
{
    if (s_passDepth++ == 0)
        InvalidatePassMemos();
}

View::PassScope::~PassScope() { --s_passDepth; }

// fetch_add returns the old value, hence the + 1: from 0xFFFFFFFF the new stamp would be 0, so a
// second add moves it on to 1.
void View::InvalidatePassMemos() noexcept
{
    // 0 means "no pass": skip it when the counter wraps.
    if (s_passStamp.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        s_passStamp.fetch_add(1, std::memory_order_relaxed);
}

// Derives this view's memo from its parent's, so values inherited from far up the tree are not
// gathered again by a full walk for each view.
const View::PassMemo* View::FillPassInfo(uint32_t pass) const noexcept
{
    const PassMemo* up = m_parent ? m_parent->PassInfo() : nullptr;
    // A root sets the scale for everything below it, with a floor of 0.01; a view whose topmost
    // ancestor is not a root gets 1.
    if (m_isRoot)
        m_pass.dpi = std::max(static_cast<const RootView*>(this)->DpiScale(), 0.01f);
    else
        m_pass.dpi = up ? up->dpi : 1.0f;
    m_pass.enabled = m_enabled && (!up || up->enabled);
    // The sum runs along the ancestor chain: a sheet at version 3 here under a parent total of 2
    // gives 5. The separate flag is needed because the sum alone does not tell whether any sheet
    // took part.
    m_pass.localSheetVersions = (up ? up->localSheetVersions : 0u) + (m_localSheet ? m_localSheet->Version() : 0u);
    m_pass.anyLocalSheet = m_localSheet || (up && up->anyLocalSheet);
    m_pass.stamp = pass;
    return &m_pass;
}

core::TypeInfo const& View::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<View>("View", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

// Every kind other than Visual is treated as affecting layout.
void View::OnPropertyChanged(InvalidationKind kind)
{
    if (kind == InvalidationKind::Visual)
        InvalidateVisual();
    else
        Invalidate();
}

// Bits combine, so a view can be hovered and disabled at once. The Focused bit follows
// IsFocusVisible, not IsFocused: a view focused by pointer that takes no text does not get it.
ControlState View::GetControlState() const
{
    uint32_t bits = 0;
    if (IsHovered())
        bits |= uint32_t(ControlState::Hover);
    if (IsFocusVisible())
        bits |= uint32_t(ControlState::Focused);
    if (!IsEffectivelyEnabled())
        bits |= uint32_t(ControlState::Disabled);
    return ControlState(bits);
}

// Passes the request up until an override handles it; at the top of the tree it ends without
// effect.
void View::OnCancel()
{
    if (m_parent)
        m_parent->OnCancel();
}

View* View::HitTest(core::Float2 local)
{
    if (!m_hitTestVisible || m_visibility != Visibility::Visible)
        return nullptr;
    // The box is half open: at width 100, x = 0 hits and x = 100 misses, so adjacent views never
    // both claim an edge. Written as a negated condition so that a NaN coordinate misses too.
    if (!(local.x >= 0.0f && local.x < m_bounds.width && local.y >= 0.0f && local.y < m_bounds.height))
        return nullptr;
    // A view that does not take hits itself returns null here, as a miss would.
    return m_hitTestSelf ? this : nullptr;
}

// A plain view has no content and asks for 0 by 0; its measured size is whatever the constraints
// make of that.
void View::OnMeasure(const BoxConstraints& k) { m_measured = {k.ConstrainWidth(0.0f), k.ConstrainHeight(0.0f)}; }

bool View::HasClass(core::StringView name) const noexcept { return HasClassHashed(detail::StyleNameHash(name), name); }

// The hash rejects most mismatches cheaply and the name comparison settles collisions. The hash
// must come from detail::StyleNameHash, as in HasClass.
bool View::HasClassHashed(uint64_t hash, core::StringView name) const noexcept
{
    for (const StyleClass& c : m_classes)
        if (c.hash == hash && c.name.GetView() == name)
            return true;
    return false;
}

void View::SetVisibility(Visibility visibility)
{
    if (m_visibility == visibility)
        return;
    m_visibility = visibility;
    Invalidate();
}

// Enabling changes the look but not the size, so no layout is asked for. Descendants inherit the
// state, and dropping the memos makes them work it out again.
void View::SetEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    InvalidateVisual();
}

// Like the opacity and transform setters below, this does not compare with the old value, so
// setting the same value again still costs a redraw.
void View::SetClipsContent(bool on)
{
    m_clipsContent = on;
    InvalidateVisual();
}

void View::SetOpacity(float opacity)
{
    m_opacity = opacity;
    InvalidateVisual();
}

void View::SetTranslation(core::Float2 t)
{
    m_translation = t;
    InvalidateVisual();
}

void View::SetRotation(float radians)
{
    m_rotation = radians;
    InvalidateVisual();
}

void View::SetRenderScale(core::Float2 s)
{
    m_scale = s;
    InvalidateVisual();
}

void View::SetPivot(core::Float2 p)
{
    m_pivot = p;
    InvalidateVisual();
}

// The walk starts at the view itself, so a root returns itself; a tree without a root gives null.
RootView* View::Root() const noexcept
{
    for (const View* v = this; v; v = v->m_parent)
        if (v->m_isRoot)
            return static_cast<RootView*>(const_cast<View*>(v));
    return nullptr;
}

// Needs a root at the top: in a tree not hung under one the answer is false even if every view is
// visible.
bool View::IsEffectivelyVisible() const noexcept
{
    for (const View* v = this; v; v = v->m_parent)
    {
        if (v->m_visibility != Visibility::Visible)
            return false;
        if (v->m_isRoot)
            return true;
    }
    return false;
}

// Uses the memo during a pass and walks the ancestors otherwise. Both give the same rule: one
// disabled ancestor disables the view. Unlike visibility, no root is needed.
bool View::IsEffectivelyEnabled() const noexcept
{
    if (const PassMemo* pass = PassInfo())
        return pass->enabled;
    for (const View* v = this; v; v = v->m_parent)
        if (!v->m_enabled)
            return false;
    return true;
}

bool View::IsHovered() const noexcept
{
    return m_context && m_context->GetInputManager()->HoveredId() == m_id;
}

bool View::IsFocused() const noexcept { return m_context && m_context->GetFocusManager()->FocusedView() == this; }

// Text-taking views show focus however they got it, others only after keyboard focus. IsFocused
// comes first because it also establishes that m_context is set.
bool View::IsFocusVisible() const noexcept
{
    return IsFocused() && (WantsTextInput() || m_context->GetFocusManager()->Source() == FocusSource::Keyboard);
}

// Walks up from the focused view rather than down from this one, so the cost is the depth of the
// focus, not the size of the subtree.
bool View::IsFocusWithin() const noexcept
{
    if (!m_context)
        return false;
    for (const View* v = m_context->GetFocusManager()->FocusedView(); v; v = v->m_parent)
        if (v->m_id == m_id)
            return true;
    return false;
}

// The nearest view with a cursor of its own wins. Each ancestor is asked with the point converted
// into its own coordinates.
CursorType View::EffectiveCursor(core::Float2 rootPoint) const
{
    for (const View* v = this; v; v = v->m_parent)
    {
        const CursorType cursor = v->CursorAt(v->ScreenToLocal(rootPoint));
        if (cursor != CursorType::None)
            return cursor;
    }
    return CursorType::None;
}

// A measured size of 100 by 20 with margins of 5 on each side gives 110 by 30.
core::Float2 View::MarginBoxSize() const noexcept
{
    const Thickness& m = m_effectiveLayout->margin.value;
    return {m_measured.x + m.left + m.right, m_measured.y + m.top + m.bottom};
}

void View::Invalidate()
{
    InvalidatePassMemos();
    MarkRedraw();
    if (m_context)
        m_context->MarkNeedsLayout();
}

void View::InvalidateVisual()
{
    InvalidatePassMemos();
    MarkRedraw();
    if (m_context)
        m_context->MarkNeedsRedraw();
}

// Sums layout offsets only; translation, rotation and scale take no part. For a view at (10, 5) in
// a root at (0, 0), the point (15, 12) becomes (5, 7).
core::Float2 View::ScreenToLocal(core::Float2 p) const noexcept
{
    for (const View* v = this; v; v = v->m_parent)
        p = {p.x - v->m_bounds.x, p.y - v->m_bounds.y};
    return p;
}

core::Float2 View::LocalToScreen(core::Float2 p) const noexcept
{
    for (const View* v = this; v; v = v->m_parent)
        p = {p.x + v->m_bounds.x, p.y + v->m_bounds.y};
    return p;
}

// Seldom used settings live in a block allocated on first need. Setters test the result for null
// before writing.
View::RareState* View::EnsureRare() noexcept
{
    if (!m_rare)
    {
        core::IAllocator& allocator = core::DefaultAllocator();
        m_rare = core::UniquePtr<RareState>(allocator.New<RareState>(), &allocator);
    }
    return m_rare.Get();
}

void View::SetTooltipText(core::StringView text)
{
    // Clearing a tooltip that was never set must not allocate the block.
    if (text.IsEmpty() && !m_rare)
        return;
    if (RareState* rare = EnsureRare())
        rare->tooltipText = core::String(text);
}

void View::SetTooltipPlacement(int32_t placement) noexcept
{
    if (RareState* rare = EnsureRare())
        rare->tooltipPlacement = placement;
}

void View::SetTooltipInteractive(bool on) noexcept
{
    if (RareState* rare = EnsureRare())
        rare->tooltipInteractive = on;
}

void View::SetFocusNeighbour(uint32_t side, core::Optional<ViewId> id) noexcept
{
    // There are four neighbour slots, 0 to 3; other values are ignored before anything is
    // allocated.
    if (side >= 4)
        return;
    if (RareState* rare = EnsureRare())
        rare->focusNeighbours[side] = id;
}

// Stores the bare pointer, which is not freed here. A key set to null and a key never set look the
// same to GetUserData.
void View::SetUserData(core::StringView key, void* data)
{
    if (RareState* rare = EnsureRare())
        rare->userData.InsertOrAssign(core::String(key), data);
}

void* View::GetUserData(core::StringView key) const noexcept
{
    if (!m_rare)
        return nullptr;
    void* const* found = m_rare->userData.Find(core::String(key));
    return found ? *found : nullptr;
}

void View::QueueRemove()
{
    if (!m_context || m_pendingRemoval)
        return;
    m_context->MutationQueueRef().QueueDelete(this);
}

// ---------------------------------------------------------------- ViewGroup

core::TypeInfo const& ViewGroup::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ViewGroup>("ViewGroup", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ViewGroup::~ViewGroup()
{
    // A child that outlives the group (someone else holds it) must neither stay in a context's
    // table nor point back at the group.
    InvalidatePassMemos();
    if (m_children.IsEmpty())
        return;
    // Children held only here die with the group. A group among them hands its own children over
    // to this work list before it goes, so a chain of any depth is taken apart in one loop and its
    // destructors never nest: the native stack does not grow with the depth of the tree.
    core::Array<core::RefPtr<View>> work(m_children.Allocator());
    const auto release = [&work](ViewGroup& group) {
        for (core::RefPtr<View>& child : group.m_children)
        {
            if (child->m_context)
                child->m_context->DetachView(child.Get());
            // AdoptVisual can have given the child another parent while it stayed in this list;
            // that newer link must survive.
            if (child->m_parent == &group)
                child->m_parent = nullptr;
            work.PushBack(static_cast<core::RefPtr<View>&&>(child));
        }
        // Leaves the group without children, so its own destructor returns at the empty check
        // instead of starting another loop.
        group.m_children.Destroy();
    };
    release(*this);
    while (!work.IsEmpty())
    {
        // Moved out before PopBack, so the reference is dropped at the end of the iteration. For a
        // chain A, B, C: A hands over B, B hands over C and dies empty, then C dies.
        core::RefPtr<View> last = static_cast<core::RefPtr<View>&&>(work.Back());
        work.PopBack();
        ViewGroup* group = core::Cast<ViewGroup>(last.Get());
        // A count of 1 means the work list holds the last reference; a group held elsewhere lives
        // on and keeps its children.
        if (group && group->Control() && group->RefCount() == 1)
            release(*group);
    }
}

// Sets the parent link only: the view is neither added to m_children, nor referenced, nor
// attached, so the caller must keep it alive and later call ReleaseVisual.
void ViewGroup::AdoptVisual(View* view) noexcept
{
    if (!view || view == this || view->m_parent == this)
        return;
    InvalidatePassMemos();
    view->m_parent = this;
}

void ViewGroup::ReleaseVisual(View* view) noexcept
{
    if (!view || view->m_parent != this)
        return;
    InvalidatePassMemos();
    view->m_parent = nullptr;
}

void ViewGroup::AddView(View* child)
{
    UI_CHECK_NOT_DRAWING();
    InsertAt(child, m_children.Size(), "AddView");
}

// The layout is applied even when the child is already in this group and the insertion does
// nothing.
void ViewGroup::AddView(View* child, const LayoutStyle& layout)
{
    if (child)
        child->SetLayout(layout);
    AddView(child);
}

void ViewGroup::InsertView(View* child, uint64_t index)
{
    UI_CHECK_NOT_DRAWING();
    InsertAt(child, index < m_children.Size() ? index : m_children.Size(), "InsertView");
}

void ViewGroup::InsertView(View* child, uint64_t index, const LayoutStyle& layout)
{
    if (child)
        child->SetLayout(layout);
    InsertView(child, index);
}

// A view already in this group is left where it is; MoveView changes its position.
void ViewGroup::InsertAt(View* child, uint64_t index, const char*)
{
    if (!child || child == this || child->m_parent == this)
        return;
    InvalidatePassMemos();
    // Held before the old group lets go, which may have been the last other reference.
    core::RefPtr<View> keep(child);
    if (ViewGroup* old = child->m_parent)
        old->RemoveView(child);
    // Set before attaching, so whatever looks upward during AttachView finds this group;
    // m_children receives the child only afterwards.
    child->m_parent = this;
    // A parentless view may still be attached elsewhere (a root of another tree): leave that
    // context's table first, so it never keeps a view it no longer owns.
    if (child->m_context && child->m_context != m_context)
        child->m_context->DetachView(child);
    if (m_context)
        m_context->AttachView(child);
    else
        child->m_context = nullptr;
    // The callers limited the index before the old group and the context ran their code, and the
    // list may have shrunk since.
    if (index > m_children.Size())
        index = m_children.Size();
    m_children.Insert(index, static_cast<core::RefPtr<View>&&>(keep));
    MarkRedraw();
    if (m_context)
        m_context->MarkNeedsLayout();
}

void ViewGroup::RemoveView(View* child, bool)
{
    UI_CHECK_NOT_DRAWING();
    if (!child)
        return;
    for (uint64_t i = 0; i < m_children.Size(); ++i)
    {
        if (m_children[i].Get() != child)
            continue;
        // Keeps the child alive past RemoveAt, which may drop the last other reference, until
        // OnChildRemoved has seen it.
        const core::RefPtr<View> keep(m_children[i]);
        InvalidatePassMemos();
        if (child->m_context)
            child->m_context->DetachView(child);
        child->m_parent = nullptr;
        m_children.RemoveAt(i);
        MarkRedraw();
        if (m_context)
            m_context->MarkNeedsLayout();
        OnChildRemoved(child);
        return;
    }
}

void ViewGroup::RemoveAllViews(bool)
{
    UI_CHECK_NOT_DRAWING();
    InvalidatePassMemos();
    for (core::RefPtr<View>& child : m_children)
    {
        if (child->m_context)
            child->m_context->DetachView(child.Get());
        child->m_parent = nullptr;
        // Here the child is still in m_children, unlike in RemoveView, and the loop is running
        // over that array, so the hook must not change it.
        OnChildRemoved(child.Get());
    }
    m_children.Clear();
    MarkRedraw();
    if (m_context)
        m_context->MarkNeedsLayout();
}

// Reorders without detaching, so the child stays registered in the context. Sibling order may
// matter to style matching, hence InvalidateStyles.
void ViewGroup::MoveView(View* child, uint64_t index)
{
    if (!child || m_children.IsEmpty())
        return;
    InvalidatePassMemos();
    if (m_context)
        m_context->InvalidateStyles();
    // The target is the final position: moving A to 2 in A, B, C, D leaves B, C, D after removal
    // and then B, C, A, D. The empty check above keeps Size() - 1 from wrapping.
    const uint64_t target = index < m_children.Size() - 1 ? index : m_children.Size() - 1;
    for (uint64_t i = 0; i < m_children.Size(); ++i)
    {
        if (m_children[i].Get() != child)
            continue;
        if (i == target)
            return;
        core::RefPtr<View> moving(static_cast<core::RefPtr<View>&&>(m_children[i]));
        m_children.RemoveAt(i);
        m_children.Insert(target, static_cast<core::RefPtr<View>&&>(moving));
        MarkRedraw();
        if (m_context)
            m_context->MarkNeedsLayout();
        return;
    }
}

namespace {

// The views still to visit, the next on top. Trees come from markup and scripts, so the search keeps
// its own stack instead of a native frame per level; shallow trees never allocate.
class NameSearchStack
{
public:
    NameSearchStack() noexcept = default;
    NameSearchStack(const NameSearchStack&) = delete;
    NameSearchStack& operator=(const NameSearchStack&) = delete;

    // m_count covers both stores: entries 0 to 63 are inline, and the spill array holds the rest.
    // The 65th push spills and is the first to be popped.
    void Push(View* view)
    {
        if (m_count < kInline)
            m_inline[m_count] = view;
        else
            m_spill.PushBack(view);
        ++m_count;
    }
    // The children so that the first is visited first.
    void PushChildren(const ViewGroup& group)
    {
        // Counts down with i - 1 because the index is unsigned and could never fall below zero.
        for (uint64_t i = group.ChildCount(); i > 0; --i)
            Push(group.GetChildAt(i - 1));
    }
    bool IsEmpty() const noexcept { return m_count == 0; }
    // Must not be called on an empty stack: m_count would wrap.
    View* Pop() noexcept
    {
        --m_count;
        if (m_count < kInline)
            return m_inline[m_count];
        View* top = m_spill.Back();
        m_spill.PopBack();
        return top;
    }

private:
    static constexpr uint64_t kInline = 64;
    // Left uninitialised; only slots below m_count are read, and Push has written those.
    View* m_inline[kInline];
    uint64_t m_count = 0;
    core::Array<View*> m_spill;
};

// Depth first: a view's own name, then its children's subtrees in order, then its content child,
// which is searched the same way.
View* SearchByName(NameSearchStack& stack, core::StringView name)
{
    while (!stack.IsEmpty())
    {
        View* current = stack.Pop();
        if (!current->Name().IsEmpty() && current->Name() == name)
            return current;
        // Pushed before the children so that it lies beneath them and comes up only after their
        // subtrees are done.
        if (View* content = current->ContentChild())
            stack.Push(content);
        if (const ViewGroup* group = core::Cast<ViewGroup>(current))
            stack.PushChildren(*group);
    }
    return nullptr;
}

} // namespace

// Starts with the children, so neither the group itself nor its own content child is considered;
// FindInSubtree includes its starting view and that view's content.
View* ViewGroup::FindByName(core::StringView name) const
{
    if (name.IsEmpty())
        return nullptr;
    NameSearchStack stack;
    stack.PushChildren(*this);
    return SearchByName(stack, name);
}

View* ViewGroup::FindInSubtree(View* start, core::StringView name)
{
    if (!start || name.IsEmpty())
        return nullptr;
    NameSearchStack stack;
    stack.Push(start);
    return SearchByName(stack, name);
}

// Padding wider than the view gives an empty area, not a negative one: width 30 with 20 on each
// side yields 0, still placed at x 20.
core::Rectangle ViewGroup::ContentBounds() const noexcept
{
    const float w = Width() - (m_padding.left + m_padding.right);
    const float h = Height() - (m_padding.top + m_padding.bottom);
    return {m_padding.left, m_padding.top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
}

float ViewGroup::RootDpiScale(const RootView* root) noexcept { return root ? root->DpiScale() : 1.0f; }

// Fill makes the minimum equal the maximum, so the child must take all of it: for a width of 200
// it gets 200 to 200, and any other mode gets 0 to 200. The child must not be null.
BoxConstraints ViewGroup::AvailForChild(float width, float height, const View* child) noexcept
{
    const LayoutStyle& l = child->Layout();
    return {l.width.value.mode == SizeMode::Fill ? width : 0.0f, width,
            l.height.value.mode == SizeMode::Fill ? height : 0.0f, height};
}

void ViewGroup::SetPadding(Thickness padding)
{
    m_padding = padding;
    Invalidate();
}

// ---------------------------------------------------------------- RootView

core::TypeInfo const& RootView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<RootView>("RootView", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

RootView::~RootView() { m_popupLayer = nullptr; }

// 1920 physical pixels at scale 1.5 are 1280 logical units. The floor avoids dividing by zero and
// matches the one in FillPassInfo.
core::Float2 RootView::LogicalSize() const noexcept
{
    const float dpi = m_dpiScale > 0.01f ? m_dpiScale : 0.01f;
    return {m_physicalSize.x / dpi, m_physicalSize.y / dpi};
}

void RootView::AddView(View* child)
{
    if (!child)
        return;
    View* layer = m_popupLayer.Get();
    // Plain appending is right when the layer itself is being added, when there is none, or when
    // it is not the last child.
    if (child == layer || !layer || ChildCount() == 0 || GetChildAt(ChildCount() - 1) != layer)
    {
        ViewGroup::AddView(child);
        return;
    }
    // Goes just below the popup layer, which stays last: adding B to A, layer gives A, B, layer.
    InsertView(child, ChildCount() - 1);
}

void RootView::InstallPopupLayer(core::RefPtr<View> layer)
{
    m_popupLayer = static_cast<core::RefPtr<View>&&>(layer);
    // Calls the base version directly to append at the end, since RootView::AddView places
    // ordinary children before the layer.
    ViewGroup::AddView(m_popupLayer.Get());
}

} // namespace foundation::ui
