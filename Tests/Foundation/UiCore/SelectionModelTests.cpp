// The selection model: each operation's effect on the set, the anchor and the caret, per mode, and
// exactly when SelectionChanged fires.
#include "Foundation/UiCore/Controls/SelectionModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

namespace foundation::ui {
namespace selection_model_test {

// Sorting makes the comparison independent of the order in which the model hands out its
// positions. Nothing is deduplicated here, so a position held twice would show up as a mismatch.
std::vector<int32_t> Sorted(const SelectionModel& model)
{
    std::vector<int32_t> out;
    for (const int32_t p : model.SelectedPositions())
        out.push_back(p);
    std::sort(out.begin(), out.end());
    return out;
}

// A model in `mode` holding `initial` (through ReplaceAll, so anchor and caret stay -1), with its
// events counted from then on.
struct Fixture
{
    // The order matters: the mode is set first, the initial set goes in next, and the counter is
    // attached last. ReplaceAll raises an event of its own, so a counter attached earlier would
    // start at 1 in rows with initial positions.
    Fixture(SelectionMode mode, std::initializer_list<int32_t> initial)
    {
        model.mode = mode;
        if (initial.size() > 0)
        {
            const std::vector<int32_t> start(initial);
            model.ReplaceAll(core::Span<const int32_t>(start.data(), start.size()));
        }
        // The handler keeps the address of this fixture, so a fixture has to stay where it was
        // built.
        model.SelectionChanged.Add([this] { ++fired; });
    }
    SelectionModel model;
    int fired = 0;
};

// One row: `initial` and `mode` set up the fixture, `steps` runs against its model, and the
// remaining fields are what must hold afterwards.
struct Case
{
    const char* name;
    SelectionMode mode;
    // A view of an array that lives as long as the brace-initialised `cases`. A Case copied to
    // somewhere that outlives the table would refer to a dead array.
    std::initializer_list<int32_t> initial;
    std::function<void(SelectionModel&)> steps;
    // Must be written in ascending order, since it is compared with the output of Sorted.
    std::vector<int32_t> selected;
    int32_t anchor;
    int32_t caret;
    int fired;
};

TEST(UiSelectionModel, OperationsPerMode)
{
    using M = SelectionMode;
    const Case cases[] = {
        {"None ignores Select, Toggle, SelectRange, ExtendTo", M::None, {}, [](SelectionModel& m) {
             m.Select(1);
             m.Toggle(2);
             m.SelectRange(0, 3);
             m.ExtendTo(4);
         }, {}, -1, -1, 0},
        {"None still deselects and prunes", M::None, {1, 5}, [](SelectionModel& m) {
             // Both calls change the set, {1, 5} to {5} to {}, hence two events although the mode
             // is None.
             m.Deselect(1);
             m.PruneFrom(3);
         }, {}, -1, -1, 2},
        {"None still replaces and clears", M::None, {}, [](SelectionModel& m) {
             const int32_t p[] = {4};
             m.ReplaceAll(core::Span<const int32_t>(p, 1));
             m.ClearSelection();
         }, {}, -1, -1, 2},
        {"Select twice fires once", M::Single, {}, [](SelectionModel& m) {
             m.Select(3);
             m.Select(3);
         }, {3}, 3, 3, 1},
        {"Select replaces a multiple selection", M::Multiple, {1, 2}, [](SelectionModel& m) { m.Select(2); }, {2}, 2, 2, 1},
        {"ExtendTo down from the anchor", M::Multiple, {}, [](SelectionModel& m) {
             m.Select(2);
             m.ExtendTo(5);
         }, {2, 3, 4, 5}, 2, 5, 2},
        {"ExtendTo then up past the anchor", M::Multiple, {}, [](SelectionModel& m) {
             // The range is rebuilt from the anchor at each call: {2}, then {2, 3, 4, 5}, then {0,
             // 1, 2}. Positions 3 to 5 fall out, the anchor stays at 2 and the caret follows the
             // target.
             m.Select(2);
             m.ExtendTo(5);
             m.ExtendTo(0);
         }, {0, 1, 2}, 2, 0, 3},
        {"ExtendTo without an anchor selects", M::Multiple, {}, [](SelectionModel& m) { m.ExtendTo(4); }, {4}, 4, 4, 1},
        {"ExtendTo in Single selects only the target", M::Single, {}, [](SelectionModel& m) {
             // Unlike in Multiple, the anchor moves along to 4 here, as it would for a plain
             // Select.
             m.Select(1);
             m.ExtendTo(4);
         }, {4}, 4, 4, 2},
        {"Toggle adds in Multiple", M::Multiple, {2, 3}, [](SelectionModel& m) { m.Toggle(4); }, {2, 3, 4}, 4, 4, 1},
        {"Toggle replaces in Single", M::Single, {2, 3}, [](SelectionModel& m) { m.Toggle(4); }, {4}, 4, 4, 1},
        {"Toggle of the selected row in Single empties", M::Single, {}, [](SelectionModel& m) {
             // Emptying the set this way leaves anchor and caret on 4, so neither may be taken as
             // proof that a row is selected.
             m.Select(4);
             m.Toggle(4);
         }, {}, 4, 4, 2},
        {"SelectRange(7, 7) keeps anchor and caret", M::Multiple, {}, [](SelectionModel& m) { m.SelectRange(7, 7); }, {7}, -1, -1, 1},
        {"SelectRange in Single selects b", M::Single, {}, [](SelectionModel& m) { m.SelectRange(2, 6); }, {6}, 6, 6, 1},
        {"PruneFrom drops past the count and the caret", M::Multiple, {}, [](SelectionModel& m) {
             const int32_t p[] = {1, 4};
             // Four events: the replacement with {1, 4}, 4 toggled off, 4 toggled on, and the
             // prune. Anchor and caret stand on 4, which is not below 3, so the prune resets both
             // to -1.
             m.ReplaceAll(core::Span<const int32_t>(p, 2));
             m.Toggle(4);
             m.Toggle(4); // caret 4, 4 selected again
             m.PruneFrom(3);
         }, {1}, -1, -1, 4},
        {"PruneFrom with nothing outside fires nothing", M::Multiple, {0, 1}, [](SelectionModel& m) { m.PruneFrom(3); }, {0, 1}, -1, -1, 0},
        {"ShiftIndices(2, -3)", M::Multiple, {1, 2, 5}, [](SelectionModel& m) { m.ShiftIndices(2, -3); }, {1, 2}, -1, -1, 0},
        {"ShiftIndices moves anchor and caret, dropping below 0", M::Multiple, {}, [](SelectionModel& m) {
             // The set is {3, 4, 5} before the shift. Positions from 4 on move by -5: 4 would
             // become -1 and is dropped, 5 becomes 0, and 3 lies before the shifted part. The
             // shift raises no event, so the count stays at 2.
             m.Select(5);
             m.ExtendTo(3); // anchor 5, caret 3
             m.ShiftIndices(4, -5); // 4 drops, 5 becomes 0
         }, {0, 3}, 0, 3, 2},
        {"ShiftIndices merging two positions keeps one", M::Multiple, {3, 4}, [](SelectionModel& m) { m.ShiftIndices(4, -1); }, {3}, -1, -1, 0},
        {"ReplaceAll({-1, 3, 3})", M::Single, {}, [](SelectionModel& m) {
             // The negative position is dropped and the repeated 3 is kept once, with a single
             // event for the whole call.
             const int32_t p[] = {-1, 3, 3};
             m.ReplaceAll(core::Span<const int32_t>(p, 3));
         }, {3}, -1, -1, 1},
        {"ReplaceAll fires even without a change", M::Multiple, {3}, [](SelectionModel& m) {
             const int32_t p[] = {3};
             m.ReplaceAll(core::Span<const int32_t>(p, 1));
         }, {3}, -1, -1, 1},
        {"ClearSelection on an empty set resets without an event", M::Multiple, {}, [](SelectionModel& m) {
             // After the Deselect the set is empty but anchor and caret are still 2; the clear has
             // just those two to reset, and does so silently.
             m.Select(2);
             m.Deselect(2);
             m.ClearSelection();
         }, {}, -1, -1, 2},
        {"Deselect leaves anchor and caret", M::Multiple, {}, [](SelectionModel& m) {
             m.Select(2);
             m.Deselect(2);
             m.Deselect(2);
         }, {}, 2, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture per row keeps selection, anchor and event count from carrying over.
        Fixture f(c.mode, c.initial);
        c.steps(f.model);
        EXPECT_EQ(Sorted(f.model), c.selected);
        EXPECT_EQ(f.model.SelectedCount(), c.selected.size());
        EXPECT_EQ(f.model.Anchor(), c.anchor);
        EXPECT_EQ(f.model.Caret(), c.caret);
        EXPECT_EQ(f.fired, c.fired);
    }
}

// Handlers read the model from inside the event, so the set has to be updated before the event is
// raised.
TEST(UiSelectionModel, EventSeesTheNewSet)
{
    Fixture f(SelectionMode::Multiple, {});
    std::vector<std::vector<int32_t>> seen;
    f.model.SelectionChanged.Add([&] { seen.push_back(Sorted(f.model)); });
    f.model.Select(1);
    f.model.ExtendTo(3);
    f.model.Toggle(2);
    EXPECT_EQ(seen, (std::vector<std::vector<int32_t>>{{1}, {1, 2, 3}, {1, 3}}));
}

TEST(UiSelectionModel, NavigationOriginFallsBackFromADeselectedCaret)
{
    Fixture f(SelectionMode::Multiple, {});
    EXPECT_EQ(f.model.NavigationOrigin(), -1);
    EXPECT_EQ(f.model.FirstSelected(), -1);
    f.model.Select(2);
    f.model.ExtendTo(4);
    EXPECT_EQ(f.model.NavigationOrigin(), 4);
    // Deselect leaves the caret on 4, so the origin cannot simply be the caret: it has to be
    // checked against the set.
    f.model.Deselect(4);
    const int32_t origin = f.model.NavigationOrigin();
    // Either remaining row is accepted; the test does not fix which one the fallback picks.
    EXPECT_TRUE(origin == 2 || origin == 3) << origin;
    f.model.Deselect(2);
    f.model.Deselect(3);
    EXPECT_EQ(f.model.NavigationOrigin(), -1);
}

} // namespace selection_model_test
} // namespace foundation::ui
