// Which item positions of a collection view are selected, with an anchor (where a Shift-extension
// starts) and a caret (where keyboard navigation continues). The owner (list, grid or tree view)
// drives it from clicks and keys; the model knows no views, only integer positions, and announces
// every change of the selected set through `SelectionChanged`, once per changing call, after the
// set has its new contents. The set has no order: "first selected" is the first met when iterating
// it. UI thread only; handlers run inside the changing call.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/InputTypes.h"

#include <cstdint>

namespace foundation::ui {

enum class SelectionMode : uint32_t
{
    None = 0,     // nothing can be selected
    Single = 1,   // at most one position
    Multiple = 2, // any other value behaves as this
};

class SelectionModel
{
public:
    explicit SelectionModel(SelectionMode mode = SelectionMode::Single) noexcept : mode(mode) {}
    SelectionModel(const SelectionModel&) = delete;
    SelectionModel& operator=(const SelectionModel&) = delete;

    uint64_t SelectedCount() const noexcept { return m_selected.Size(); }
    bool IsSelected(int32_t position) const noexcept { return m_selected.Contains(position); }
    const core::HashSet<int32_t>& SelectedPositions() const noexcept { return m_selected; }
    int32_t Anchor() const noexcept { return m_anchor; }
    int32_t Caret() const noexcept { return m_caret; }
    // -1 when nothing is selected.
    int32_t FirstSelected() const noexcept;
    // The caret while it is selected, else FirstSelected().
    int32_t NavigationOrigin() const noexcept;

    // Replaces the selection with {p} (anchor and caret p); no event when it already was {p}.
    void Select(int32_t position);
    // Ignores the mode and leaves anchor and caret.
    void Deselect(int32_t position);
    // Anchor and caret p; flips p, emptying the set first in Single mode when adding.
    void Toggle(int32_t position);
    // Every position between a and b inclusive (Select(b) in Single mode); anchor and caret stay.
    void SelectRange(int32_t a, int32_t b);
    // The range from the anchor (Select without one, or in Single mode); caret p.
    void ExtendTo(int32_t position);
    // Anchor and caret -1; fires only when something was selected.
    void ClearSelection();
    // The non-negative positions given (duplicates collapse); always fires. Mode, anchor and caret
    // are not touched.
    void ReplaceAll(core::Span<const int32_t> positions);
    // Drops positions outside 0 .. count - 1, and an anchor or caret >= count; fires only when a
    // position was removed.
    void PruneFrom(int32_t count);
    // Positions >= from move by delta (dropped when that is negative); so do anchor and caret
    // (-1 when negative). Fires nothing.
    void ShiftIndices(int32_t from, int32_t delta);

    SelectionMode mode;
    Event<void()> SelectionChanged;

private:
    bool Selectable() const noexcept { return mode != SelectionMode::None; }
    bool IsSingle() const noexcept { return mode == SelectionMode::Single; }

    core::HashSet<int32_t> m_selected;
    int32_t m_anchor = -1;
    int32_t m_caret = -1;
};

// The gestures of the collection views. A primary click: with Ctrl (either key) Toggle, else with
// Shift ExtendTo, else Select.
void SelectForClick(SelectionModel& selection, int32_t position, KeyModifiers modifiers);
// A secondary press: Select when the position is not selected; a selected one keeps the selection.
void SelectForContext(SelectionModel& selection, int32_t position);

} // namespace foundation::ui
