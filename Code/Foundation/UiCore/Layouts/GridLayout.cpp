/*
 * Places children in a table whose track sizes are worked out in both passes. Measuring resolves
 * the cells, measures the children and sizes the tracks from their margin boxes; layout sizes the
 * tracks again for the final width and height, turns sizes into starts and gives each child the
 * extent of its span. The passes share the placement, size and start lists, so cells must be
 * resolved before tracks are sized, and tracks sized before starts are computed.
 */
#include "Foundation/UiCore/Layouts/GridLayout.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// A negative index turns into a huge unsigned one and fails the same bounds test, so it reads as
// auto too. The single track of an empty definition list gets its kind this way.
uint32_t KindAt(const core::Array<TrackSize>& tracks, int32_t index) noexcept
{
    return static_cast<uint64_t>(index) < tracks.Size() ? tracks[static_cast<uint64_t>(index)].kind
                                                        : TrackSize::KindAuto;
}

// What is left for the tracks themselves once the gaps between them are taken.
float LessGaps(float inner, int32_t count, float gap) noexcept
{
    // Three tracks with a gap of 10 in 320 leave 320 - 2 * 10 = 300. The result can be negative;
    // DistributeFlex cuts that to 0.
    return count > 1 ? inner - static_cast<float>(count - 1) * gap : inner;
}

// The tracks [first, first + span) and the gaps between them.
float SpanExtent(const core::Array<float>& sizes, int32_t first, int32_t span, float gap) noexcept
{
    // Needs a span of at least 1, since 0 would subtract a gap. Tracks of 50 and 70 with a gap of
    // 10 give 130.
    float extent = static_cast<float>(span - 1) * gap;
    for (int32_t i = first; i < first + span; ++i)
        extent += sizes[static_cast<uint64_t>(i)];
    return extent;
}

float TotalExtent(const core::Array<float>& sizes, float gap) noexcept
{
    return SpanExtent(sizes, 0, static_cast<int32_t>(sizes.Size()), gap);
}

// Turns track sizes into track starts from `origin`, each start the previous one plus its track and
// one gap.
void Starts(const core::Array<float>& sizes, float origin, float gap, core::Array<float>& starts)
{
    starts.Clear();
    starts.Resize(sizes.Size(), 0.0f);
    float at = origin;
    for (uint64_t i = 0; i < sizes.Size(); ++i)
    {
        // Sizes 50 and 70 with a gap of 10 and an origin of 5 start at 5 and 65.
        starts[i] = at;
        at += sizes[i] + gap;
    }
}

} // namespace

core::TypeInfo const& GridLayout::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<GridLayout>("GridLayout", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

int32_t GridLayout::ColCount() const noexcept
{
    // The upper bound is applied before the cast, so a huge list cannot come out as a negative
    // count.
    return static_cast<int32_t>(std::min<uint64_t>(std::max<uint64_t>(m_columns.Size(), 1), INT32_MAX));
}

int32_t GridLayout::RowCount() const noexcept
{
    return static_cast<int32_t>(std::min<uint64_t>(std::max<uint64_t>(m_rows.Size(), 1), INT32_MAX));
}

void GridLayout::ResolvePlacements(int32_t cols, int32_t rows)
{
    // Without this a count of 0 would make the upper bound of the clamp below -1, and std::clamp
    // is undefined when its bounds are reversed.
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    m_placedColumns = cols;
    m_placedRows = rows;
    // Emptied before resizing so that a child that has left the flow does not keep its old cell.
    m_placements.Clear();
    m_placements.Resize(ChildCount());
    int32_t cursorRow = 0, cursorColumn = 0;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        const View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        const LayoutStyle& l = child->Layout();
        int32_t r = l.gridRow;
        int32_t c = l.gridColumn;
        // With two columns, three automatic children get (row, column) (0, 0), (0, 1) and (1, 0).
        // Children with both coordinates given do not move the cursor.
        if (m_autoPlacement && (r < 0 || c < 0))
        {
            // Both from the cursor, even when one was given; the cursor does not skip taken cells.
            r = cursorRow;
            c = cursorColumn;
            if (++cursorColumn >= cols)
            {
                cursorColumn = 0;
                // Past the last row every child lands in it; stop counting so the cursor cannot
                // overflow however many children there are.
                cursorRow = std::min(cursorRow + 1, rows);
            }
        }
        Cell& cell = m_placements[i];
        // Negative coordinates reach this point when auto placement is off, and become 0. The
        // cursor row may equal `rows`, which the next line cuts to the last row.
        cell.column = std::clamp(c, 0, cols - 1);
        cell.row = r < 0 ? 0 : std::min(r, rows - 1);
        // Spans are cut after the cell is fixed, because the room left depends on it: in three
        // columns, a span of 5 from column 2 becomes 3 - 2 = 1.
        cell.columnSpan = l.gridColumnSpan <= 0 ? 1 : std::min(l.gridColumnSpan, cols - cell.column);
        cell.rowSpan = l.gridRowSpan <= 0 ? 1 : std::min(l.gridRowSpan, rows - cell.row);
    }
}

// Tracks of other kinds are left as they are, so the caller has to zero `sizes` first. Indexing
// `tracks` stays in range because KindAt reports fixed for defined tracks only.
void GridLayout::InitFixedTracks(const core::Array<TrackSize>& tracks, float* sizes, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        if (KindAt(tracks, i) == TrackSize::KindFixed)
            sizes[i] = tracks[static_cast<uint64_t>(i)].value;
}

void GridLayout::DistributeFlex(const core::Array<TrackSize>& tracks, float* sizes, int32_t count,
                                float available) noexcept
{
    float weights = 0.0f, others = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        if (KindAt(tracks, i) == TrackSize::KindFlex)
            weights += tracks[static_cast<uint64_t>(i)].value;
        else
            others += sizes[i];
    }
    // Written as a negation so that a NaN sum returns as well as a zero one; either would spoil
    // the division below.
    if (!(weights > 0.0f))
        return;
    // With 300 available, 100 taken by other tracks and weights 1 and 3, the flex tracks get 50
    // and 150.
    const float free = std::max(available - others, 0.0f);
    for (int32_t i = 0; i < count; ++i)
        if (KindAt(tracks, i) == TrackSize::KindFlex)
            sizes[i] = tracks[static_cast<uint64_t>(i)].value * free / weights;
}

void GridLayout::SizeTracks(float innerWidth, float innerHeight)
{
    const int32_t cols = ColCount();
    const int32_t rows = RowCount();
    m_columnSizes.Clear();
    // Auto tracks grow by std::max from here, so sizes left from an earlier pass would stop them
    // from shrinking.
    m_columnSizes.Resize(static_cast<uint64_t>(cols), 0.0f);
    m_rowSizes.Clear();
    m_rowSizes.Resize(static_cast<uint64_t>(rows), 0.0f);
    InitFixedTracks(m_columns, m_columnSizes.Data(), cols);
    InitFixedTracks(m_rows, m_rowSizes.Data(), rows);
    for (uint64_t i = 0; i < ChildCount() && i < m_placements.Size(); ++i)
    {
        const View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        // The whole margin box counts for the first track of a span only.
        const Cell& cell = m_placements[i];
        const core::Float2 box = child->MarginBoxSize();
        float& w = m_columnSizes[static_cast<uint64_t>(cell.column)];
        if (KindAt(m_columns, cell.column) == TrackSize::KindAuto)
            w = std::max(w, box.x);
        float& h = m_rowSizes[static_cast<uint64_t>(cell.row)];
        if (KindAt(m_rows, cell.row) == TrackSize::KindAuto)
            h = std::max(h, box.y);
    }
    // Runs after the child loop because the flex share is what remains once fixed and auto sizes
    // are final.
    DistributeFlex(m_columns, m_columnSizes.Data(), cols, LessGaps(innerWidth, cols, m_columnGap));
    DistributeFlex(m_rows, m_rowSizes.Data(), rows, LessGaps(innerHeight, rows, m_rowGap));
}

void GridLayout::OnMeasure(const BoxConstraints& c)
{
    ResolvePlacements(ColCount(), RowCount());
    const Thickness pad = Padding();
    const float innerW = c.maxWidth - pad.left - pad.right;
    const float innerH = c.maxHeight - pad.top - pad.bottom;
    // Children are offered the whole inner size rather than their cell, since auto tracks are not
    // known until the children have been measured.
    const BoxConstraints childConstraints{0.0f, std::max(innerW, 0.0f), 0.0f, std::max(innerH, 0.0f)};
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (IsInFlow(child))
            child->Measure(childConstraints);
    }
    SizeTracks(innerW, innerH);
    // On an unbounded axis a flex track's share is huge and the constraints cut it to their maximum.
    SetMeasuredSize({c.ConstrainWidth(pad.left + pad.right + TotalExtent(m_columnSizes, m_columnGap)),
                     c.ConstrainHeight(pad.top + pad.bottom + TotalExtent(m_rowSizes, m_rowGap))});
}

void GridLayout::OnLayout(float, float, float width, float height)
{
    // Track lists changed since the measure pass would leave cells outside the table.
    if (m_placements.Size() != ChildCount() || m_placedColumns != ColCount() || m_placedRows != RowCount())
        ResolvePlacements(ColCount(), RowCount());
    const Thickness pad = Padding();
    // The final size can differ from the measured one, so the flex shares are worked out anew,
    // while auto tracks reuse the children's margin boxes.
    SizeTracks(width - pad.left - pad.right, height - pad.top - pad.bottom);
    Starts(m_columnSizes, pad.left, m_columnGap, m_columnStarts);
    Starts(m_rowSizes, pad.top, m_rowGap, m_rowStarts);
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        const Cell& cell = m_placements[i];
        // A child spanning two tracks also covers the gap between them.
        child->Layout(m_columnStarts[static_cast<uint64_t>(cell.column)], m_rowStarts[static_cast<uint64_t>(cell.row)],
                      SpanExtent(m_columnSizes, cell.column, cell.columnSpan, m_columnGap),
                      SpanExtent(m_rowSizes, cell.row, cell.rowSpan, m_rowGap));
    }
}

} // namespace foundation::ui
