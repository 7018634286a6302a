/*
 * Opens, places, draws, hit-tests and closes the views that float over a root's content, all
 * driven by one array, m_entries, whose order is the stacking order. ShowPopup appends an entry,
 * then parents and attaches the view; the placer overload does this first and picks the position
 * afterwards. ClosePopup undoes it, and CloseAllPopups, CloseDependentPopups and
 * HandleClickOutside go through it. Closing calls owners, which may call back and change the
 * array, so an index has to be looked up again after such a call.
 */
#include "Foundation/UiCore/PopupLayer.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

// ---------------------------------------------------------------- RootView's slot

PopupLayer* RootView::GetPopupLayer()
{
    if (!m_popupLayer)
        InstallPopupLayer(core::MakeRef<PopupLayer>(MemoryAllocator()));
    return core::Cast<PopupLayer>(m_popupLayer.Get());
}

// ---------------------------------------------------------------- ModalBackdrop

core::TypeInfo const& ModalBackdrop::StaticType() noexcept
{
    // Built once, on the first call; the initializer calls the base's StaticType, so the base's
    // data exists first.
    static const core::TypeData s_type =
        core::TypeBuilder<ModalBackdrop>("ModalBackdrop", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

void ModalBackdrop::OnDraw(UIDrawContext& context)
{
    const core::Optional<core::Color> styled = ResolveStyle(StyleProperty::Background).AsColor();
    // The rectangle starts at (0, 0) because PopupLayer::OnDraw has already translated to the
    // backdrop's bounds.
    context.VG().FillRect({0.0f, 0.0f, Width(), Height()}, styled ? *styled : m_colour);
}

// ---------------------------------------------------------------- PopupLayer

core::TypeInfo const& PopupLayer::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<PopupLayer>("PopupLayer", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

PopupLayer::~PopupLayer()
{
    // The views may outlive the layer through references held elsewhere, so none may keep a parent
    // pointer to it.
    for (PopupEntry& entry : m_entries)
    {
        View* view = entry.view.Get();
        if (UIContext* context = view->Context())
            context->DetachView(view);
        if (view->m_parent == this)
            view->m_parent = nullptr;
    }
    m_entries.Destroy();
    m_backdrop = nullptr;
}

View* PopupLayer::GetVisualChild(uint64_t index) const
{
    if (index < ChildCount())
        return GetChildAt(index);
    // Past the children the index counts popups: with the backdrop shown and two popups, 0 is the
    // backdrop, 1 and 2 are entries 0 and 1, and 3 gives null.
    index -= ChildCount();
    return index < m_entries.Size() ? m_entries[index].view.Get() : nullptr;
}

bool PopupLayer::IsDescendant(const View* view, const View* ancestor) noexcept
{
    if (!ancestor)
        return false;
    for (const View* v = view; v; v = v->Parent())
        if (v == ancestor)
            return true;
    return false;
}

int64_t PopupLayer::FindEntry(const View* view) const noexcept
{
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
        if (m_entries[i].view.Get() == view)
            return int64_t(i);
    return -1;
}

int64_t PopupLayer::FindDependent(const View* view) const noexcept
{
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        const PopupEntry& entry = m_entries[i];
        // An entry already being closed further up the call chain is not closed again: a popup
        // owned from inside itself, or two owning each other, would otherwise recurse for ever.
        if (entry.closing || !entry.owner)
            continue;
        // A popup's parent is the layer, so the walk up from an owner inside a popup passes
        // through that popup. An owner whose OwnerView is null never matches.
        if (IsDescendant(entry.owner->OwnerView(), view))
            return int64_t(i);
    }
    return -1;
}

bool PopupLayer::HasModalPopup() const noexcept
{
    for (const PopupEntry& entry : m_entries)
        if (entry.modal)
            return true;
    return false;
}

View* PopupLayer::TopmostModalPopup() const noexcept
{
    // The test comes before the decrement, so the unsigned index runs from the last entry to 0 and
    // an empty stack is never read.
    for (uint64_t i = m_entries.Size(); i-- > 0;)
        if (m_entries[i].modal)
            return m_entries[i].view.Get();
    return nullptr;
}

View* PopupLayer::TopmostFocusScopePopup() const noexcept
{
    for (uint64_t i = m_entries.Size(); i-- > 0;)
        if (m_entries[i].focusScope)
            return m_entries[i].view.Get();
    return nullptr;
}

void PopupLayer::ShowPopup(View* view, IPopupOwner* owner, float x, float y, bool closeOnClickOutside, bool modal,
                           bool extra, bool focusScope)
{
    if (!view)
        return;
    // Held until the function returns, so the view survives even if attaching it leads to its
    // being closed again.
    core::RefPtr<View> held(view);
    PopupEntry entry;
    // Saved before the view is attached, so that it is the focus from before the popup; ClosePopup
    // hands it back.
    if (focusScope)
        if (UIContext* context = Context())
            entry.savedFocus = context->GetFocusManager()->SaveAndClearFocus();
    // Read before the new entry goes in, which would otherwise count itself and keep the backdrop
    // from being added.
    const bool modalBefore = HasModalPopup();
    entry.view = held;
    entry.owner = owner;
    entry.closeOnClickOutside = closeOnClickOutside;
    entry.modal = modal;
    entry.extra = extra;
    entry.focusScope = focusScope;
    entry.x = x;
    entry.y = y;
    // Capacity goes 0, 8, 16, 32 and so on, so few appends have to move the entries.
    if (m_entries.Size() == m_entries.Capacity())
        m_entries.Reserve(m_entries.Capacity() == 0 ? 8 : m_entries.Capacity() * 2);
    m_entries.PushBack(static_cast<PopupEntry&&>(entry));
    if (modal && !modalBefore)
    {
        if (!m_backdrop)
            m_backdrop = core::MakeRef<ModalBackdrop>(MemoryAllocator());
        if (m_backdrop && !m_backdrop->Parent())
            ViewGroup::AddView(m_backdrop.Get());
    }
    // Set by hand because the popup is not in the child list, and before attaching, so that parent
    // walks from the view already reach the layer.
    view->m_parent = this;
    if (UIContext* context = Context())
        context->AttachView(view);
    Invalidate();
}

void PopupLayer::ShowPopup(View* view, IPopupOwner* owner, core::Function<core::Optional<core::Float2>(int)> placer,
                           bool closeOnClickOutside, bool modal, bool extra, bool focusScope)
{
    if (!view)
        return;
    // Opened at (0, 0) first, so that in an attached layer the view has its context when it is
    // measured below.
    ShowPopup(view, owner, 0.0f, 0.0f, closeOnClickOutside, modal, extra, focusScope);
    const float width = Width(), height = Height();
    view->Measure({0.0f, width, 0.0f, height});
    const core::Float2 size = view->MeasuredSize();
    core::Float2 position{0.0f, 0.0f};
    bool fits = false;
    for (int attempt = 0; attempt < kPlacementAttempts; ++attempt)
    {
        const core::Optional<core::Float2> proposal = placer(attempt);
        // No value on the very first attempt leaves the position at (0, 0), which the clamp below
        // then handles like any other.
        if (!proposal)
            break;
        position = *proposal;
        if (position.x >= 0.0f && position.y >= 0.0f && position.x + size.x <= width && position.y + size.y <= height)
        {
            fits = true;
            break;
        }
    }
    if (!fits)
    {
        // In a layer 800 wide a popup 200 wide has room 600: a proposal of 700 becomes 600 and -10
        // becomes 0. A popup 900 wide has room -100, raised to 0, so its left edge stays visible.
        auto clamp = [](float p, float room) { return p < 0.0f ? 0.0f : std::min(p, std::max(room, 0.0f)); };
        position = {clamp(position.x, width - size.x), clamp(position.y, height - size.y)};
    }
    // The entry just appended; the placer may have opened or closed others meanwhile.
    for (uint64_t i = m_entries.Size(); i-- > 0;)
        if (m_entries[i].view.Get() == view)
        {
            m_entries[i].x = position.x;
            m_entries[i].y = position.y;
            break;
        }
    Invalidate();
}

void PopupLayer::UpdatePopupPosition(View* view, float x, float y)
{
    const int64_t index = FindEntry(view);
    if (index < 0)
        return;
    // Drawing and hit testing use the entry's position directly; the view's own bounds follow at
    // the next OnLayout.
    m_entries[uint64_t(index)].x = x;
    m_entries[uint64_t(index)].y = y;
    Invalidate();
}

void PopupLayer::CloseDependentPopups(View* view)
{
    // The search restarts after each close, since one ClosePopup can remove several entries and
    // shift the rest.
    for (int64_t index = FindDependent(view); index >= 0; index = FindDependent(view))
        ClosePopup(m_entries[uint64_t(index)].view.Get());
}

void PopupLayer::ClosePopup(View* view)
{
    int64_t index = FindEntry(view);
    if (index < 0)
        return;
    core::RefPtr<View> held(view);
    // Marked before the dependents go, so that FindDependent skips this entry. If popup C is owned
    // from inside B, and B from inside A, closing A removes and reports C, then B, then A.
    m_entries[uint64_t(index)].closing = true;
    CloseDependentPopups(view);
    // Owners' handlers may have moved or closed it meanwhile.
    index = -1;
    // The flag matters as well as the view: if a handler closed this entry and opened the same
    // view again, the new entry is not closing and stays open. If the entry is gone, its owner has
    // already been told.
    for (uint64_t i = 0; i < m_entries.Size() && index < 0; ++i)
        if (m_entries[i].view.Get() == view && m_entries[i].closing)
            index = int64_t(i);
    if (index < 0)
        return;
    // Moved out, because the owner and the saved focus are still needed after the removal. The
    // entry leaves the stack before the owner is called, so the handler sees a layer without this
    // popup and may open or close others.
    const PopupEntry entry(static_cast<PopupEntry&&>(m_entries[uint64_t(index)]));
    m_entries.RemoveAt(uint64_t(index));
    if (UIContext* context = view->Context())
        context->DetachView(view);
    if (view->m_parent == this)
        view->m_parent = nullptr;
    if (entry.owner)
        entry.owner->OnPopupClosed(view);
    if (entry.focusScope)
        if (UIContext* context = Context())
            context->GetFocusManager()->RestoreFocus(entry.savedFocus);
    // Checked after the removal and the handler, so the backdrop stays if another modal popup
    // remains or was just opened. m_backdrop keeps its reference for the next one.
    if (!HasModalPopup() && m_backdrop && m_backdrop->Parent() == this)
        RemoveView(m_backdrop.Get());
    Invalidate();
}

void PopupLayer::CloseAllPopups()
{
    // The size is read afresh on each pass, so dependents that closed along with a popup are not
    // visited again, and popups opened by handlers are closed too.
    while (!m_entries.IsEmpty())
        ClosePopup(m_entries[m_entries.Size() - 1].view.Get());
}

bool PopupLayer::HandleClickOutside(View* hit, int button)
{
    // The popup the press landed in, if any: the ancestor-or-self of the hit view parented here.
    View* pressed = hit;
    while (pressed && pressed->Parent() != this)
        pressed = pressed->Parent();
    // The backdrop is also parented here but has no entry, so a press on it counts as outside
    // every popup. A hit on the layer itself has already ended as null in the walk.
    if (pressed && FindEntry(pressed) < 0)
        pressed = nullptr;
    bool closed = false;
    for (;;)
    {
        // Looked up on each pass because closing shifts indices. With three entries and a press in
        // entry 1, only entry 2 is a candidate; with -1 all of them are.
        const int64_t floor = pressed ? FindEntry(pressed) : -1;
        View* target = nullptr;
        for (int64_t i = int64_t(m_entries.Size()); i-- > floor + 1;)
            if (m_entries[uint64_t(i)].closeOnClickOutside)
            {
                target = m_entries[uint64_t(i)].view.Get();
                break;
            }
        if (!target)
            break;
        ClosePopup(target);
        closed = true;
    }
    return closed && button == 0;
}

View* PopupLayer::HitTest(core::Float2 local)
{
    for (uint64_t i = m_entries.Size(); i-- > 0;)
    {
        const PopupEntry& entry = m_entries[i];
        View* view = entry.view.Get();
        const core::Float2 p{local.x - entry.x, local.y - entry.y};
        // The far edges are excluded: a popup at x 100 and 50 wide takes 100 up to but not
        // including 150. If the view itself answers null, the popups below are still tried.
        if (p.x >= 0.0f && p.x < view->Width() && p.y >= 0.0f && p.y < view->Height())
            if (View* hit = view->HitTest(p))
                return hit;
    }
    // Nothing beneath a modal popup receives the pointer.
    return HasModalPopup() ? this : nullptr;
}

void PopupLayer::OnMeasure(const BoxConstraints& k)
{
    // An unbounded axis has no usable maximum, so it falls back to the minimum.
    SetMeasuredSize({k.HasBoundedWidth() ? k.maxWidth : k.minWidth, k.HasBoundedHeight() ? k.maxHeight : k.minHeight});
}

void PopupLayer::OnLayout(float, float, float width, float height)
{
    if (m_backdrop && m_backdrop->Parent() == this)
        m_backdrop->Layout(0.0f, 0.0f, width, height);
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        View* view = m_entries[i].view.Get();
        const float x = m_entries[i].x, y = m_entries[i].y;
        view->Measure({0.0f, width, 0.0f, height});
        // With a layer 600 high, a box 100 high at y 550 gets a height of 50, and at y 650 it gets
        // 0. The width is not cut.
        const core::Float2 box = view->MarginBoxSize();
        // Cut at the layer's bottom edge, never pushed up.
        view->Layout(x, y, box.x, std::min(box.y, std::max(height - y, 0.0f)));
    }
}

void PopupLayer::OnDraw(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    // Drawn before the loop so that it lies under every popup, modal or not.
    if (m_backdrop && m_backdrop->Parent() == this && m_backdrop->GetVisibility() == Visibility::Visible)
    {
        vg.PushState();
        vg.Translate(m_backdrop->Bounds().x, m_backdrop->Bounds().y);
        m_backdrop->OnDraw(context);
        vg.PopState();
    }
    // Only the popup's opacity applies: its render transform plays no part while it floats here.
    for (const PopupEntry& entry : m_entries)
    {
        View* view = entry.view.Get();
        if (view->GetVisibility() != Visibility::Visible)
            continue;
        vg.PushState();
        vg.Translate(entry.x, entry.y);
        // Kept in a constant so that the push and the pop stay paired even if OnDraw changes the
        // view's opacity.
        const bool faded = view->Opacity() < 1.0f;
        if (faded)
            vg.PushOpacity(view->Opacity());
        view->OnDraw(context);
        if (faded)
            vg.PopOpacity();
        vg.PopState();
    }
}

} // namespace foundation::ui
