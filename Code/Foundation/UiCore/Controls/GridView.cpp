/*
 * Shows an adapter's items as equal cells in rows and holds views only for the rows in or next to
 * the viewport. OnLayout does the central work: it derives columns, rows and total height from the
 * width and the item count, clamps the scroll, recycles cells that left the window and places the
 * rest. Hit testing, scrolling and key navigation read those stored results, so they answer for
 * the last layout. Wheel, keys and momentum change m_scrollY through ClampScroll and then call
 * Invalidate, so that a new layout moves the cells.
 */
#include "Foundation/UiCore/Controls/GridView.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

constexpr float kGridUnboundedSide = 300.0f;
// One wheel unit moves this many rows.
constexpr float kGridWheelRows = 2.0f;
// Negative because OnMouseWheel subtracts the wheel's movement from m_scrollY while OnDraw adds
// the momentum's, so the glide goes on in the wheel's direction.
constexpr float kGridWheelVelocity = -200.0f;
constexpr float kGridDetachedDt = 0.016f;

} // namespace

core::TypeInfo const& GridView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<GridView>("GridView", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

GridView::GridView()
{
    SetClipsContent(true);
    SetFocusable(true);
    SetTabStop(true);
    CellWidth.Bind(this, InvalidationKind::Layout);
    CellHeight.Bind(this, InvalidationKind::Layout);
    Spacing.Bind(this, InvalidationKind::Layout);
    // Together the coercions keep both pitches at 1 or more (cell at least 1, spacing at least 0),
    // which the divisions by pitch in layout, hit testing and paging rely on.
    CellWidth.SetCoercion(&GridView::CoerceCell);
    CellHeight.SetCoercion(&GridView::CoerceCell);
    Spacing.SetCoercion(&GridView::CoerceSpacing);
    m_bar = MakeOwnedVerticalBar(*this, m_scrollY);
}

GridView::~GridView()
{
    // The adapter must never notify a grid that is gone.
    if (m_adapter)
        m_adapter->SetObserver(nullptr);
    ReleaseOwnedPart(*this, m_bar.Get());
}

// Below a pixel a viewport would hold an unbounded number of cells.
bool GridView::CoerceCell(IPropertyOwner&, float& value)
{
    // Tested before the max: std::max(NaN, 1.0f) returns NaN, which would get through as a cell
    // size.
    if (!std::isfinite(value))
        return false;
    value = std::max(value, 1.0f);
    return true;
}

bool GridView::CoerceSpacing(IPropertyOwner&, float& value)
{
    if (!std::isfinite(value))
        return false;
    value = std::max(value, 0.0f);
    return true;
}

View* GridView::GetVisualChild(uint64_t index) const
{
    // The realized cells come first and the bar takes the one index after them, which matches the
    // count of Size() + 1.
    if (index < m_items.Size())
        return m_items.VisualAt(index);
    return index == m_items.Size() ? m_bar.Get() : nullptr;
}

// ---------------------------------------------------------------- geometry

Thickness GridView::Pad() const { return ResolveBoxMetrics().Chrome(); }

int32_t GridView::ItemCount() const { return m_adapter ? std::max(m_adapter->ItemCount(), 0) : 0; }

float GridView::ViewportHeight() const
{
    const Thickness p = Pad();
    return Height() - (p.top + p.bottom);
}

// Content shorter than the viewport gives 0, not a negative range, so std::clamp in ClampScroll
// gets a low bound that is not above the high one.
float GridView::MaxScrollY() const { return std::max(0.0f, m_totalHeight - ViewportHeight()); }

// std::clamp would pass NaN through and the scroll could not recover from it, so NaN keeps the
// current position.
float GridView::ClampScroll(float y) const { return std::isnan(y) ? m_scrollY : std::clamp(y, 0.0f, MaxScrollY()); }

void GridView::ScrollBy(float dy)
{
    m_scrollY = ClampScroll(m_scrollY + dy);
    Invalidate();
}

// Divides by the pitch, not the cell size, so the gap after a cell counts as part of it: with
// cells of 60 and spacing 4, an offset of 62 is still column 0. With 3 columns, column 1 in row 2
// is position 7.
int32_t GridView::GetItemAtPoint(float x, float y) const
{
    if (m_columns <= 0)
        return -1;
    const Thickness p = Pad();
    const int32_t column = TruncatedPosition(double(x - p.left) / double(ColumnPitch()));
    if (column < 0 || column >= m_columns)
        return -1;
    const int32_t row = TruncatedPosition(double(y + m_scrollY - p.top) / double(RowPitch()));
    // Computed in 64 bits, since a far row times the column count can exceed int32_t before the
    // range check.
    const int64_t position = int64_t(column) + int64_t(m_columns) * row;
    if (!m_adapter)
        return int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
    return position >= 0 && position < ItemCount() ? int32_t(position) : -1;
}

void GridView::ScrollToPosition(int32_t position)
{
    if (!m_adapter || position < 0 || m_columns <= 0)
        return;
    const float top = RowPitch() * float(position / m_columns);
    const float viewport = ViewportHeight();
    // A row above the viewport is aligned to its top, one below to its bottom, and a visible row
    // moves nothing. With a pitch of 64, cells of 60, 3 columns and a viewport of 150, position 7
    // has its top at 128 and its bottom at 188, so a scroll of 0 becomes 38.
    if (top < m_scrollY)
        m_scrollY = top;
    else if (top + CellHeight.Value() > m_scrollY + viewport)
        m_scrollY = top + CellHeight.Value() - viewport;
    m_scrollY = ClampScroll(m_scrollY);
    Invalidate();
}

// ---------------------------------------------------------------- adapter

void GridView::SetAdapter(IListAdapter* adapter)
{
    m_items.ChangeAdapter(m_recycler, m_adapter, adapter, this);
    // Pruned after the change of adapter, so that ItemCount answers for the new one.
    Selection.PruneFrom(ItemCount());
    Invalidate();
}

void GridView::OnDataSetChanged()
{
    m_items.RecycleAll(m_recycler);
    Selection.PruneFrom(ItemCount());
    Invalidate();
}

void GridView::OnItemRangeChanged(int32_t start, int32_t count)
{
    if (!m_adapter || count <= 0)
        return;
    // Cells have a fixed size, so new content moves none of them and no layout is asked for here.
    // The end is summed in 64 bits because start + count may overflow int32_t.
    m_items.Rebind(*m_adapter, start, int64_t(start) + count);
}

// ---------------------------------------------------------------- measure and layout

void GridView::OnMeasure(const BoxConstraints& c)
{
    SetMeasuredSize({c.ConstrainWidth(c.BoundedMaxWidth(kGridUnboundedSide)),
                     c.ConstrainHeight(c.BoundedMaxHeight(kGridUnboundedSide))});
}

void GridView::OnLayout(float, float, float width, float height)
{
    const Thickness p = Pad();
    const float spacing = Spacing.Value();
    // Three columns need only two gaps, so one spacing is added before dividing: a padded width of
    // 188 gives (188 + 4) / 64 = 3, where 188 / 64 would give 2.
    m_columns = std::max(1, TruncatedPosition(double(width - (p.left + p.right) + spacing) / double(ColumnPitch())));
    const int32_t n = ItemCount();
    // Rounds up so that a partly filled last row counts: 10 items in 3 columns make (10 + 2) / 3 =
    // 4 rows, and a total height of 4 * 64 - 4 = 252.
    m_rows = n >= 1 ? int32_t((int64_t(n) + m_columns - 1) / m_columns) : 0;
    m_totalHeight = m_rows >= 1 ? float(m_rows) * RowPitch() - spacing : 0.0f;
    m_barShown = m_totalHeight > height - (p.top + p.bottom);
    m_bar->SetVisibility(m_barShown ? Visibility::Visible : Visibility::Gone);
    // Must follow the new m_totalHeight, which MaxScrollY reads; after items are removed the old
    // scroll may lie past the end.
    m_scrollY = ClampScroll(m_scrollY);
    if (n == 0)
    {
        m_items.RecycleAll(m_recycler);
        return;
    }
    // The grid may have gained or changed its context since the last layout, so the bar is brought
    // along before it is placed.
    if (UIContext* context = Context(); context && m_bar->Context() != context)
        context->AttachView(m_bar.Get());

    const float viewport = height - (p.top + p.bottom);
    const int32_t firstRow = std::max(0, TruncatedPosition(double(m_scrollY) / double(RowPitch())));
    // The extra row covers the one that shows when the first is partly scrolled out: a viewport of
    // 150 holds 2 whole pitches of 64, so rows firstRow to firstRow + 3 are kept, capped at the
    // last row.
    const int32_t lastRow =
        int32_t(std::min<int64_t>(m_rows - 1, int64_t(firstRow) + TruncatedPosition(double(viewport) / double(RowPitch())) + 1));
    const int64_t firstCell = int64_t(firstRow) * m_columns;
    const int64_t endCell = std::min<int64_t>(n, (int64_t(lastRow) + 1) * m_columns);
    if (firstCell >= endCell)
    {
        m_items.RecycleAll(m_recycler);
        return;
    }
    // Recycled before the loop realizes new cells, so views that just left the window can serve
    // those entering it. Both bounds are inclusive, hence endCell - 1.
    m_items.RecycleOutside(m_recycler, int32_t(firstCell), int32_t(endCell - 1));
    const float cellW = CellWidth.Value();
    const float cellH = CellHeight.Value();
    for (int64_t cell = firstCell; cell < endCell; ++cell)
    {
        View* view = m_items.Realize(*m_adapter, m_recycler, int32_t(cell));
        if (!view)
            continue;
        view->Measure(BoxConstraints::Exact(cellW, cellH));
        view->Layout(p.left + ColumnPitch() * float(cell % m_columns),
                     p.top + float(cell / m_columns) * RowPitch() - m_scrollY, cellW, cellH);
    }

    if (m_barShown)
    {
        const float t = m_bar->BarThickness();
        m_bar->Place(MaxScrollY(), viewport, m_scrollY, {width - t, p.top, t, viewport});
    }
}

// ---------------------------------------------------------------- drawing and input

void GridView::OnDraw(UIDrawContext& context)
{
    const float dt = Context() ? Context()->DeltaTime() : kGridDetachedDt;
    const core::Float2 d = m_momentum.Update(dt);
    if (d.y != 0.0f)
    {
        // The cells drawn below still stand where the last layout put them; the Invalidate makes
        // the next one apply this step.
        m_scrollY = ClampScroll(m_scrollY + d.y);
        Invalidate();
    }
    // Painted before the children, so that the cell views draw over the highlight.
    if (m_adapter)
        m_items.PaintSelection(context, Selection);
    DrawChildren(context);
}

void GridView::OnMouseWheel(MouseWheelEventArgs& e)
{
    // When everything fits, the event stays unhandled and a parent can use it.
    if (!(m_totalHeight > ViewportHeight()))
        return;
    m_scrollY = ClampScroll(m_scrollY - RowPitch() * e.deltaY * kGridWheelRows);
    Invalidate();
    m_momentum.velocityY = e.deltaY * kGridWheelVelocity;
    e.handled = true;
}

void GridView::OnMouseDown(MouseEventArgs& e)
{
    if (!m_adapter)
        return;
    const int32_t p = GetItemAtPoint(e.x, e.y);
    const bool onCell = p >= 0 && p < ItemCount();
    if (e.button == MouseButton::Right)
    {
        if (!onCell)
            BackgroundContextRequested.Invoke(e.x, e.y);
        else
        {
            // Selected before the event, so a listener that opens a menu finds the clicked item in
            // the selection.
            SelectForContext(Selection, p);
            ItemContextRequested.Invoke(p, e.x, e.y);
        }
        e.handled = true;
        return;
    }
    if (e.button != MouseButton::Left)
        return;
    if (onCell)
    {
        SelectForClick(Selection, p, e.modifiers);
        ItemClicked.Invoke(p, e.clickCount, e.x, e.y);
    }
    e.handled = true;
}

void GridView::OnKeyDown(KeyEventArgs& e)
{
    if (!m_adapter || m_columns <= 0)
        return;
    const int32_t n = ItemCount();
    // Without items there is no cell to move to: the keys belong to the parent.
    if (n == 0)
        return;
    const int32_t origin = Selection.NavigationOrigin();
    if (origin >= 0)
    {
        // Listeners see the key before the grid does and can keep it by setting handled. Without a
        // current item there is no position to report, so navigation starts directly.
        ItemKeyDown.Invoke(origin, e);
        if (e.handled)
            return;
    }
    // Whole rows times columns, so a page keeps the column: a height of 300 with a pitch of 64 and
    // 3 columns moves by 4 * 3 = 12 cells.
    const int64_t page = int64_t(TruncatedPosition(double(Height()) / double(RowPitch()))) * m_columns;
    const int64_t last = n - 1;
    int64_t target = 0;
    bool select = true;
    switch (e.key)
    {
    case KeyCode::Home: target = 0; break;
    case KeyCode::PageUp: target = std::max<int64_t>(0, origin - page); break;
    case KeyCode::End: target = last; break;
    case KeyCode::PageDown: target = std::min<int64_t>(last, origin + page); break;
    // Right and Left select at once and read the target back, so the common Select below is
    // skipped. At the last or first item they only scroll it into view; with no selection Left
    // leaves -1, which ScrollToPosition ignores.
    case KeyCode::Right:
        if (origin < last)
            Selection.Select(origin + 1);
        target = Selection.NavigationOrigin();
        select = false;
        break;
    case KeyCode::Left:
        if (origin > 0)
            Selection.Select(origin - 1);
        target = Selection.NavigationOrigin();
        select = false;
        break;
    // The cap can change the column above a short last row: with 10 items in 3 columns, Down from
    // 7 lands on 9.
    case KeyCode::Down: target = std::min<int64_t>(last, origin + m_columns); break;
    case KeyCode::Up: target = std::max<int64_t>(0, origin - m_columns); break;
    default: return;
    }
    if (select)
    {
        // A grid shorter than a row pages by nothing; from no selection that would be cell -1.
        target = std::max<int64_t>(target, 0);
        Selection.Select(int32_t(target));
    }
    ScrollToPosition(int32_t(target));
    e.handled = true;
}

} // namespace foundation::ui
