/*
 * Changes the set of selected positions and the two marks beside it, and tells listeners when the
 * set differs. The click helpers at the end pick one operation from the modifier keys; extending
 * goes on to the range selection, and both fall back to a plain select in single mode. Selecting,
 * toggling and extending do nothing when the mode forbids selection, whereas replacing, pruning
 * and shifting ignore the mode.
 */
#include "Foundation/UiCore/Controls/SelectionModel.h"

#include "Foundation/Core/Containers/Array.h"

#include <algorithm>

namespace foundation::ui {

int32_t SelectionModel::FirstSelected() const noexcept
{
    for (const int32_t p : m_selected)
        return p;
    return -1;
}

int32_t SelectionModel::NavigationOrigin() const noexcept
{
    // Toggling a position off leaves the caret on it, so the caret counts only while it is in the
    // set.
    return m_caret >= 0 && m_selected.Contains(m_caret) ? m_caret : FirstSelected();
}

void SelectionModel::Select(int32_t position)
{
    if (!Selectable())
        return;
    // Set before the early return, so selecting the sole selected position again still moves the
    // anchor there for the next extension.
    m_anchor = m_caret = position;
    if (m_selected.Size() == 1 && m_selected.Contains(position))
        return;
    m_selected.Clear();
    m_selected.Insert(position);
    SelectionChanged.Invoke();
}

void SelectionModel::Deselect(int32_t position)
{
    if (m_selected.Remove(position))
        SelectionChanged.Invoke();
}

void SelectionModel::Toggle(int32_t position)
{
    if (!Selectable())
        return;
    m_anchor = m_caret = position;
    if (m_selected.Contains(position))
    {
        Deselect(position);
        return;
    }
    if (IsSingle())
        m_selected.Clear();
    m_selected.Insert(position);
    SelectionChanged.Invoke();
}

void SelectionModel::SelectRange(int32_t a, int32_t b)
{
    if (!Selectable())
        return;
    if (IsSingle())
    {
        Select(b);
        return;
    }
    m_selected.Clear();
    const int32_t hi = std::max(a, b);
    // The end test follows the insert: with hi at INT32_MAX a `p <= hi` condition would always
    // hold and ++p would overflow. For a = 5, b = 3 the loop inserts 3, 4 and 5.
    for (int32_t p = std::min(a, b);; ++p)
    {
        m_selected.Insert(p);
        if (p == hi)
            break;
    }
    SelectionChanged.Invoke();
}

void SelectionModel::ExtendTo(int32_t position)
{
    if (!Selectable())
        return;
    if (m_anchor < 0 || IsSingle())
    {
        Select(position);
        return;
    }
    // Leaves the anchor alone, so repeated extensions pivot on it: from anchor 4, extending to 7
    // selects 4 to 7, and then to 2 selects 2 to 4.
    SelectRange(m_anchor, position);
    m_caret = position;
}

void SelectionModel::ClearSelection()
{
    m_anchor = m_caret = -1;
    if (m_selected.IsEmpty())
        return;
    m_selected.Clear();
    SelectionChanged.Invoke();
}

void SelectionModel::ReplaceAll(core::Span<const int32_t> positions)
{
    m_selected.Clear();
    for (const int32_t p : positions)
        if (p >= 0)
            m_selected.Insert(p);
    SelectionChanged.Invoke();
}

void SelectionModel::PruneFrom(int32_t count)
{
    if (m_anchor >= count)
        m_anchor = -1;
    if (m_caret >= count)
        m_caret = -1;
    // Gathered first, since removing from the set while iterating it could upset the iteration.
    core::Array<int32_t> outside;
    for (const int32_t p : m_selected)
        if (p < 0 || p >= count)
            outside.PushBack(p);
    if (outside.IsEmpty())
        return;
    for (const int32_t p : outside)
        m_selected.Remove(p);
    SelectionChanged.Invoke();
}

void SelectionModel::ShiftIndices(int32_t from, int32_t delta)
{
    // Wide arithmetic: a shift near the ends of the int range must drop, not wrap.
    const auto shifted = [&](int32_t p) -> int64_t { return p >= from ? int64_t(p) + delta : p; };
    // Rebuilt from a copy, as moving entries in place could merge neighbours: in {1, 2} shifted by
    // 1 from 1, the 1 would land on the 2 not yet moved.
    core::Array<int32_t> old;
    old.Reserve(m_selected.Size());
    for (const int32_t p : m_selected)
        old.PushBack(p);
    m_selected.Clear();
    for (const int32_t p : old)
        if (const int64_t q = shifted(p); q >= 0 && q <= INT32_MAX)
            m_selected.Insert(int32_t(q));
    for (int32_t* mark : {&m_anchor, &m_caret})
        if (*mark >= from)
        {
            const int64_t q = shifted(*mark);
            *mark = q >= 0 && q <= INT32_MAX ? int32_t(q) : -1;
        }
}

void SelectForClick(SelectionModel& selection, int32_t position, KeyModifiers modifiers)
{
    if ((modifiers & KeyModifiers::Ctrl) != KeyModifiers::None)
        selection.Toggle(position);
    else if ((modifiers & KeyModifiers::Shift) != KeyModifiers::None)
        selection.ExtendTo(position);
    else
        selection.Select(position);
}

void SelectForContext(SelectionModel& selection, int32_t position)
{
    if (!selection.IsSelected(position))
        selection.Select(position);
}

} // namespace foundation::ui
