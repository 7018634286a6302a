/*
 * Shows an adapter's items as scrolling rows and turns pointer, wheel and key input into
 * scrolling, selection and events. Input and momentum change m_scrollY through ClampScroll and
 * call Invalidate; OnLayout then finds the positions that meet the viewport, recycles the other
 * rows, and binds, measures and places those in the window. OnMeasure must come first, since it
 * decides whether the bar is shown and so how wide the rows are. Adapter notifications rebuild the
 * offset table that the geometry queries use once some item has its own height.
 */
#include "Foundation/UiCore/Controls/ListView.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/DragDrop.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace foundation::ui {

namespace {

constexpr float kListUnboundedWidth = 300.0f;
// One wheel unit moves this many default rows.
constexpr float kListWheelRows = 2.0f;
// Negative because a positive wheel delta scrolls towards the top, which lowers m_scrollY; the
// coasting must go the same way.
constexpr float kListWheelVelocity = -200.0f;
// Turns the pixels of one move event into a velocity: a move of 5 pixels gives 300.
constexpr float kListDragVelocityScale = 60.0f;
constexpr float kListDetachedDt = 0.016f;


} // namespace

core::TypeInfo const& ListView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ListView>("ListView", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

ListView::ListView()
{
    // The first and last realized rows can reach past the viewport, so the content is clipped.
    SetClipsContent(true);
    SetFocusable(true);
    SetTabStop(true);
    ItemHeight.Bind(this, InvalidationKind::Layout);
    ItemHeight.SetCoercion(&ListView::CoerceItemHeight);
    // Offsets of the default-height items follow the new height.
    ItemHeight.Changed.Add([this](float) {
        // A list of default heights multiplies by ItemHeight on each query and has no table to
        // refresh.
        if (m_variableHeights)
            RebuildOffsets();
    });
    m_bar = MakeOwnedVerticalBar(*this, m_scrollY);
}

ListView::~ListView()
{
    // The adapter must never notify a list that is gone.
    if (m_adapter)
        m_adapter->SetObserver(nullptr);
    ReleaseOwnedPart(*this, m_bar.Get());
}

bool ListView::CoerceItemHeight(IPropertyOwner&, float& value)
{
    if (!std::isfinite(value))
        return false;
    // Below a pixel a viewport would hold an unbounded number of rows.
    value = std::max(value, 1.0f);
    return true;
}

View* ListView::GetVisualChild(uint64_t index) const
{
    if (index < m_items.Size())
        return m_items.VisualAt(index);
    return index == m_items.Size() ? m_bar.Get() : nullptr;
}

// ---------------------------------------------------------------- geometry

Thickness ListView::Pad() const { return ResolveBoxMetrics().Chrome(); }

int32_t ListView::ItemCount() const { return m_adapter ? std::max(m_adapter->ItemCount(), 0) : 0; }

float ListView::ContentHeight() const
{
    if (!m_adapter)
        return 0.0f;
    // The fixed height follows the adapter's current count, while the variable one is the total of
    // the last RebuildOffsets.
    return m_variableHeights ? m_totalHeight : float(ItemCount()) * ItemHeight.Value();
}

float ListView::ViewportHeight() const
{
    const Thickness p = Pad();
    return Height() - (p.top + p.bottom);
}

float ListView::MaxScrollY() const { return std::max(0.0f, ContentHeight() - ViewportHeight()); }

// std::clamp would let a NaN through and the scroll could not recover from it, so a NaN keeps the
// current position. MaxScrollY is at least 0, which keeps the bounds in order.
float ListView::ClampScroll(float y) const { return std::isnan(y) ? m_scrollY : std::clamp(y, 0.0f, MaxScrollY()); }

void ListView::ScrollBy(float dy)
{
    m_scrollY = ClampScroll(m_scrollY + dy);
    Invalidate();
}

float ListView::GetItemHeightAt(int32_t position) const
{
    if (m_variableHeights && m_adapter)
    {
        // The same test as in RebuildOffsets: if the two differed, row heights would no longer
        // match the distances between offsets.
        const float h = m_adapter->GetItemHeight(position);
        if (std::isfinite(h) && h > 0.0f)
            return h;
    }
    return ItemHeight.Value();
}

float ListView::GetItemOffset(int32_t position) const
{
    // The table has one entry more than the items, so the position just past the last gives the
    // total height.
    if (m_variableHeights && position >= 0 && uint64_t(position) < m_offsets.Size())
        return m_offsets[uint64_t(position)];
    return float(position) * ItemHeight.Value();
}

int32_t ListView::FindFirstVisible(float contentY) const
{
    if (m_variableHeights && m_offsets.Size() >= 2)
    {
        // The offsets may be older than the adapter's count: search only what both know.
        const int64_t count = std::min<int64_t>(ItemCount(), int64_t(m_offsets.Size()) - 1);
        // The negated comparison also sends a NaN to row 0.
        if (count <= 0 || !(contentY >= m_offsets[0]))
            return 0;
        // Finds the last row whose top is at or above contentY. With heights 10, 50 and 20 the
        // tops are 0, 10 and 60; for contentY 60, mid is 1, then 2, and the answer is 2. Rounding
        // mid up is needed: with low 1 and high 2, rounding down would pick 1 again and never end.
        int64_t low = 0, high = count - 1;
        while (low < high)
        {
            const int64_t mid = (low + high + 1) / 2;
            if (contentY >= m_offsets[uint64_t(mid)])
                low = mid;
            else
                high = mid - 1;
        }
        return int32_t(low);
    }
    // ItemHeight is coerced to at least 1, so this never divides by zero. At 30 pixels a row,
    // contentY 75 gives position 2. The result is not limited to the item count, so callers check
    // it.
    return TruncatedPosition(double(contentY) / double(ItemHeight.Value()));
}

// Reverses the row placement in OnLayout: with scroll 100 and top padding 10, a local y of 25 is
// content y 115.
int32_t ListView::GetItemAtY(float y) const { return FindFirstVisible(y + m_scrollY - Pad().top); }

core::Float2 ListView::MouseScreenPos() const { return PointerOnScreenOf(*this); }

// Asks the adapter for every item's height and fills the table only from the first own height on,
// adding the earlier tops afterwards. With default 30 and heights none, none, 50, the third item
// switches the mode, 0 and 30 are filled in, and the table ends as 0, 30, 60, 110.
void ListView::RebuildOffsets()
{
    m_offsets.Clear();
    m_variableHeights = false;
    m_totalHeight = 0.0f;
    if (!m_adapter)
        return;
    const int32_t n = ItemCount();
    const float fixed = ItemHeight.Value();
    float acc = 0.0f;
    for (int32_t p = 0; p < n; ++p)
    {
        const float own = m_adapter->GetItemHeight(p);
        const bool hasOwn = std::isfinite(own) && own > 0.0f;
        if (hasOwn && !m_variableHeights)
        {
            // The first own height: the offsets so far are the same sums a fixed list makes.
            m_variableHeights = true;
            m_offsets.Reserve(uint64_t(n) + 1);
            float before = 0.0f;
            for (int32_t q = 0; q < p; ++q, before += fixed)
                m_offsets.PushBack(before);
        }
        if (m_variableHeights)
            m_offsets.PushBack(acc);
        acc += hasOwn ? own : fixed;
    }
    if (m_variableHeights)
        m_offsets.PushBack(acc);
    else
        m_offsets.Destroy();
    m_totalHeight = acc;
}

// ---------------------------------------------------------------- rows

void ListView::RecycleAll()
{
    m_items.RecycleAll(m_recycler);
    m_firstActive = m_lastActive = -1;
}

void ListView::SetAdapter(IListAdapter* adapter)
{
    // This call switches m_adapter, so it must precede the offsets and the count, which are read
    // from the new adapter.
    m_items.ChangeAdapter(m_recycler, m_adapter, adapter, this);
    m_firstActive = m_lastActive = -1;
    RebuildOffsets();
    Selection.PruneFrom(ItemCount());
    Invalidate();
}

void ListView::OnDataSetChanged()
{
    RebuildOffsets();
    // Any position may now mean another item, so no row keeps its binding. The scroll stays as it
    // is until OnLayout clamps it to the new height.
    RecycleAll();
    Selection.PruneFrom(ItemCount());
    Invalidate();
}

void ListView::OnItemRangeChanged(int32_t start, int32_t count)
{
    if (!m_adapter)
        return;
    // The end is summed in 64 bits, so a large start plus count cannot overflow.
    m_items.Rebind(*m_adapter, start, int64_t(start) + int64_t(count));
    // New contents may bring new own heights, which shift every row below; with default heights,
    // rebinding is enough.
    if (m_variableHeights)
    {
        RebuildOffsets();
        Invalidate();
    }
}

// ---------------------------------------------------------------- measure and layout

void ListView::OnMeasure(const BoxConstraints& c)
{
    const Thickness p = Pad();
    const float content = ContentHeight();
    SetMeasuredSize({c.ConstrainWidth(c.BoundedMaxWidth(kListUnboundedWidth)), c.ConstrainHeight(p.top + p.bottom + content)});
    m_barShown = content > Height() - (p.top + p.bottom);
    m_bar->SetVisibility(m_barShown ? Visibility::Visible : Visibility::Gone);
}

void ListView::OnLayout(float, float, float width, float height)
{
    if (!m_adapter)
        return;
    const float barWidth = m_barShown ? m_bar->BarThickness() : 0.0f;
    // The content may have shrunk or the viewport grown since the last scroll, so this comes
    // before the window is chosen.
    m_scrollY = ClampScroll(m_scrollY);
    const int32_t n = ItemCount();
    if (n == 0)
    {
        m_barShown = false;
        m_bar->SetVisibility(Visibility::Gone);
        RecycleAll();
        return;
    }
    if (UIContext* context = Context(); context && m_bar->Context() != context)
        context->AttachView(m_bar.Get());

    const Thickness p = Pad();
    const float viewport = height - (p.top + p.bottom);
    const int32_t first = FindFirstVisible(m_scrollY);
    // A window that starts past the items (a viewport without height) realizes nothing.
    if (first < 0 || first >= n || GetItemOffset(first) - m_scrollY > viewport)
    {
        RecycleAll();
        return;
    }
    // Extends the window while the next row's top is not below the viewport. With rows of 30,
    // viewport 100 and scroll 45, first is 1 with its top at -15; the next tops are 15, 45, 75 and
    // 105, so last is 4.
    int32_t last = first;
    float top = GetItemOffset(first) - m_scrollY;
    while (last + 1 < n)
    {
        top += GetItemHeightAt(last);
        if (top > viewport)
            break;
        ++last;
    }
    // Recycling before realizing lets the rows that just left serve the positions entering in the
    // same pass.
    m_items.RecycleOutside(m_recycler, first, last);

    const float rowWidth = std::max(0.0f, width - (p.left + p.right) - barWidth);
    for (int32_t position = first; position <= last; ++position)
    {
        View* row = m_items.Realize(*m_adapter, m_recycler, position);
        // Each row is placed from its own offset, so a missing view leaves a gap and does not move
        // the others.
        if (!row)
            continue;
        const float h = GetItemHeightAt(position);
        row->Measure(BoxConstraints::Exact(rowWidth, h));
        row->Layout(p.left, p.top + GetItemOffset(position) - m_scrollY, rowWidth, h);
    }
    m_firstActive = first;
    m_lastActive = last;

    if (m_barShown)
    {
        const float t = m_bar->BarThickness();
        // The bar stands at the list's right edge, with the right padding between it and the rows.
        // At width 300, padding 10 and bar 12, rows span 10 to 278 and the bar 288 to 300.
        m_bar->Place(MaxScrollY(), viewport, m_scrollY, {width - t, p.top, t, viewport});
    }
}

// ---------------------------------------------------------------- drawing and input

void ListView::OnDraw(UIDrawContext& context)
{
    const float dt = Context() ? Context()->DeltaTime() : kListDetachedDt;
    const core::Float2 d = m_momentum.Update(dt);
    // Momentum advances only while drawing, so each step that moves asks for another frame;
    // coasting ends when the step is 0.
    if (d.y != 0.0f)
    {
        m_scrollY = ClampScroll(m_scrollY + d.y);
        Invalidate();
    }
    // A held press is timed by frame time, so it keeps requesting frames until it fires. The flag
    // is set before the event, which limits it to one per press.
    if (m_pressedPosition >= 0 && !m_longPressFired && !m_dragScrolling)
    {
        m_pressTime += dt;
        if (m_pressTime >= m_longPressDelay)
        {
            m_longPressFired = true;
            ItemLongPressed.Invoke(m_pressedPosition);
        }
        Invalidate();
    }
    if (m_adapter)
        m_items.PaintSelection(context, Selection);
    DrawChildren(context);
}

void ListView::OnMouseWheel(MouseWheelEventArgs& e)
{
    if (!(ContentHeight() > ViewportHeight()))
        return;
    // One unit at the default 30 pixels moves 60, even when rows have their own heights.
    m_scrollY = ClampScroll(m_scrollY - e.deltaY * ItemHeight.Value() * kListWheelRows);
    Invalidate();
    m_momentum.velocityY = e.deltaY * kListWheelVelocity;
    e.handled = true;
}

core::Float2 ListView::PointerLocal(const MouseEventArgs& e) const
{
    return Context() ? ScreenToLocal(MouseScreenPos()) : e.Position();
}

void ListView::OnMouseDown(MouseEventArgs& e)
{
    const core::Float2 at = PointerLocal(e);
    if (UIContext* context = Context())
        context->GetFocusManager()->SetFocus(this, FocusSource::Unspecified);
    // This precedes the row handling, so one press can both select a row and start a drag. The
    // flag also keeps OnDraw from timing a long press.
    if (e.button == MouseButton::Left && ContentHeight() > ViewportHeight())
    {
        m_dragScrolling = true;
        m_lastDragY = at.y;
        if (UIContext* context = Context())
            context->GetFocusManager()->SetCapture(this);
    }
    if (!m_adapter)
        return;
    if (e.button == MouseButton::Right)
    {
        const int32_t p = GetItemAtY(at.y);
        if (p < 0 || p >= ItemCount())
            BackgroundContextRequested.Invoke(at.x, at.y);
        else
        {
            SelectForContext(Selection, p);
            ItemContextRequested.Invoke(p, at.x, at.y);
        }
        e.handled = true;
        return;
    }
    if (e.button != MouseButton::Left)
        return;
    const int32_t p = GetItemAtY(at.y);
    if (p >= 0 && p < ItemCount())
    {
        // The selection changes before the event, so ItemClicked handlers see the clicked row's
        // new state.
        SelectForClick(Selection, p, e.modifiers);
        ItemClicked.Invoke(p, e.clickCount, at.x, at.y);
        m_pressedPosition = p;
        m_pressTime = 0.0f;
        m_longPressFired = false;
    }
    e.handled = true;
}

void ListView::OnMouseMove(MouseEventArgs& e)
{
    if (!m_dragScrolling)
        return;
    UIContext* context = Context();
    // A drag and drop has taken over the pointer: scrolling stops, without coasting, and the
    // capture is given up.
    if (context && context->DragDrop()->IsDragging())
    {
        m_dragScrolling = false;
        m_momentum.velocityY = 0.0f;
        ReleaseCaptureOf(*this);
        return;
    }
    const float y = PointerLocal(e).y;
    const float d = m_lastDragY - y;
    // m_lastDragY moves only when a step is applied, so slow motion adds up: two moves of 0.6
    // scroll by 1.2 on the second. Moving the pointer up gives a positive d, so the content
    // follows it.
    if (std::fabs(d) > 1.0f)
    {
        m_scrollY = ClampScroll(m_scrollY + d);
        Invalidate();
        m_momentum.velocityY = d * kListDragVelocityScale;
        m_lastDragY = y;
    }
}

void ListView::OnMouseUp(MouseEventArgs&)
{
    if (m_dragScrolling)
    {
        m_dragScrolling = false;
        ReleaseCaptureOf(*this);
    }
    // Ends the long-press timing. The velocity of the last drag step is kept, so the list coasts
    // after release.
    m_pressedPosition = -1;
}

void ListView::OnKeyDown(KeyEventArgs& e)
{
    if (!m_adapter)
        return;
    const int32_t n = ItemCount();
    // Without items there is no row to move to: the keys belong to the parent.
    if (n == 0)
        return;
    const int32_t origin = Selection.NavigationOrigin();
    if (origin >= 0)
    {
        ItemKeyDown.Invoke(origin, e);
        if (e.handled)
            return;
    }
    // A page is counted in default rows over the full height: 300 at 30 gives 10, so Page Down
    // from row 5 of 12 stops at row 11.
    const int32_t rowsPerPage = TruncatedPosition(double(Height()) / double(ItemHeight.Value()));
    int64_t target = 0;
    switch (e.key)
    {
    case KeyCode::Home: target = 0; break;
    case KeyCode::PageUp: target = std::max<int64_t>(0, int64_t(origin) - rowsPerPage); break;
    case KeyCode::End: target = n - 1; break;
    case KeyCode::PageDown: target = std::min<int64_t>(n - 1, int64_t(origin) + rowsPerPage); break;
    // Without a selection origin is -1, so Down starts at row 0. The 64-bit sums here cannot
    // overflow near the largest position.
    case KeyCode::Down: target = std::min<int64_t>(n - 1, int64_t(origin) + 1); break;
    case KeyCode::Up: target = std::max<int64_t>(0, int64_t(origin) - 1); break;
    default: return;
    }
    // A list shorter than a row pages by nothing; from no selection that would be row -1.
    const int32_t to = int32_t(std::max<int64_t>(target, 0));
    if ((e.modifiers & KeyModifiers::Shift) != KeyModifiers::None)
        Selection.ExtendTo(to);
    else
        Selection.Select(to);
    ScrollToPosition(to);
    e.handled = true;
}

void ListView::ScrollToPosition(int32_t position)
{
    if (!m_adapter || position < 0 || position >= ItemCount())
        return;
    const float top = GetItemOffset(position);
    const float h = GetItemHeightAt(position);
    const float viewport = ViewportHeight();
    // A row above the viewport is aligned to its top edge, one below to its bottom edge, and a
    // visible one leaves the scroll alone. With rows of 30, viewport 100 and scroll 0, position 4
    // ends at 150, so the scroll becomes 50.
    if (top < m_scrollY)
        m_scrollY = top;
    else if (top + h > m_scrollY + viewport)
        m_scrollY = top + h - viewport;
    m_scrollY = ClampScroll(m_scrollY);
    Invalidate();
}

} // namespace foundation::ui
