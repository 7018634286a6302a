/*
 * Drives the undo stack through pushes, undos, redos and limit changes, and checks which snapshot
 * comes back, with its cursor and anchor, and how many entries remain. The stack saves the state
 * it is leaving on the opposite list, so a test that walks a history hands the text it was just
 * given back in as the current one. Helpers convert between std::string and the engine's UTF-8
 * strings and bundle the outputs of a call into one value. The input filter tests at the end share
 * nothing with the stack and ask which code points a mode or a custom predicate accepts.
 */
#include "Foundation/UiCore/Text/InputFilter.h"
#include "Foundation/UiCore/Text/UndoStack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace undo_stack_tests {

std::string Str(core::StringView v)
{
    return std::string(reinterpret_cast<const char*>(v.Data()), v.Size());
}

core::String Text(const std::string& s)
{
    return core::String(core::StringView(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

struct Restored
{
    bool ok;
    std::string text;
    int cursor;
    int anchor;
};

// The outputs start from values no test stores, "untouched" and -1, so a refused call shows what
// it wrote: the text stays as it was while both positions must turn to 0. DoRedo works the same
// way.
Restored DoUndo(UndoStack& stack, const std::string& current, int cursor = 0, int anchor = 0)
{
    core::String out = Text("untouched");
    int c = -1, a = -1;
    const bool ok = stack.Undo(Text(current), cursor, anchor, out, c, a);
    return {ok, Str(out), c, a};
}

Restored DoRedo(UndoStack& stack, const std::string& current, int cursor = 0, int anchor = 0)
{
    core::String out = Text("untouched");
    int c = -1, a = -1;
    const bool ok = stack.Redo(Text(current), cursor, anchor, out, c, a);
    return {ok, Str(out), c, a};
}

TEST(UndoStack, KeepsTheNewestHundredOfHundredAndOnePushes)
{
    UndoStack stack;
    // One push over the default limit of 100: "state 0" falls out, so the hundredth undo returns
    // "state 1" and a further one finds nothing.
    for (int i = 0; i < 101; ++i)
        stack.PushState(Text("state " + std::to_string(i)), i, i);
    EXPECT_EQ(stack.UndoCount(), 100);
    Restored last{};
    for (int i = 0; i < 100; ++i)
        last = DoUndo(stack, "now");
    EXPECT_EQ(last.text, "state 1");
    EXPECT_EQ(last.cursor, 1);
    EXPECT_FALSE(DoUndo(stack, "now").ok);
}

TEST(UndoStack, UndoMovesTheCurrentStateToRedoAndAPushDropsIt)
{
    UndoStack stack;
    stack.PushState(Text("A"), 1, 0);
    stack.PushState(Text("B"), 2, 1);
    // The current text "C" goes to the redo list with its positions, which is why the redo count
    // becomes 1.
    const Restored b = DoUndo(stack, "C", 3, 3);
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.text, "B");
    EXPECT_EQ(b.cursor, 2);
    EXPECT_EQ(b.anchor, 1);
    EXPECT_EQ(stack.RedoCount(), 1);
    // A new edit cuts off the undone future: "C" is dropped from redo, and the undo list holds "A"
    // and "D".
    stack.PushState(Text("D"), 0, 0);
    EXPECT_FALSE(stack.CanRedo());
    EXPECT_EQ(stack.UndoCount(), 2);
}

TEST(UndoStack, EmptyListsReturnFalseWithZeroPositionsAndTheTextUntouched)
{
    UndoStack stack;
    for (const Restored& r : {DoUndo(stack, "x", 4, 5), DoRedo(stack, "x", 4, 5)})
    {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "untouched");
        EXPECT_EQ(r.cursor, 0);
        EXPECT_EQ(r.anchor, 0);
    }
}

TEST(UndoStack, UndoRedoUndoReturnsTheSameSnapshots)
{
    UndoStack stack;
    stack.PushState(Text("one"), 1, 1);
    stack.PushState(Text("one two"), 7, 4);
    const Restored first = DoUndo(stack, "one two three", 13, 13);
    EXPECT_EQ(first.text, "one two");
    // The restored text and positions go back in as the current state, since this redo saves them
    // as the next undo entry; passing 0 here would lose the 7 and 4 checked below.
    const Restored redone = DoRedo(stack, first.text, first.cursor, first.anchor);
    EXPECT_EQ(redone.text, "one two three");
    EXPECT_EQ(redone.cursor, 13);
    const Restored again = DoUndo(stack, redone.text, redone.cursor, redone.anchor);
    EXPECT_EQ(again.text, "one two");
    EXPECT_EQ(again.cursor, 7);
    EXPECT_EQ(again.anchor, 4);
    EXPECT_EQ(DoUndo(stack, again.text).text, "one");
}

TEST(UndoStack, RedoWithAFullUndoListDropsTheOldest)
{
    UndoStack stack;
    stack.SetMaxEntries(3);
    stack.PushState(Text("1"), 0, 0);
    stack.PushState(Text("2"), 0, 0);
    stack.PushState(Text("3"), 0, 0);
    EXPECT_EQ(DoUndo(stack, "4").text, "3");
    stack.SetMaxEntries(2); // two undo entries left: the list is full
    // The redo must save "3" on a list that already holds "1" and "2" at a limit of 2, so "1" goes
    // and the undos below yield "3", "2" and then nothing.
    EXPECT_EQ(DoRedo(stack, "3").text, "4");
    EXPECT_EQ(stack.UndoCount(), 2);
    EXPECT_EQ(DoUndo(stack, "4").text, "3");
    EXPECT_EQ(DoUndo(stack, "3").text, "2");
    EXPECT_FALSE(DoUndo(stack, "2").ok);
}

TEST(UndoStack, LimitsBelowTwoBecomeOne)
{
    for (const auto& [asked, limit] : {std::pair{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {7, 7}})
    {
        UndoStack stack;
        stack.SetMaxEntries(asked);
        EXPECT_EQ(stack.MaxEntries(), limit) << asked;
    }
}

TEST(UndoStack, LoweringTheLimitDropsTheOldestEntriesAtOnce)
{
    UndoStack stack;
    for (int i = 0; i < 5; ++i)
        stack.PushState(Text("s" + std::to_string(i)), i, 0);
    // Of s0 to s4 just s3 and s4 survive, and the push of s5 then evicts s3.
    stack.SetMaxEntries(2);
    EXPECT_EQ(stack.UndoCount(), 2);
    stack.PushState(Text("s5"), 5, 0);
    EXPECT_EQ(stack.UndoCount(), 2);
    EXPECT_EQ(DoUndo(stack, "now").text, "s5");
    EXPECT_EQ(DoUndo(stack, "now").text, "s4");
    EXPECT_FALSE(DoUndo(stack, "now").ok);
}

// Snapshots are stored by what differs from their neighbours; every kind of neighbour (shorter,
// longer, changed in the middle, nothing shared, identical, empty) must come back byte for byte.
TEST(UndoStack, SnapshotsComeBackExactlyAcrossEveryKindOfDifference)
{
    const char* states[] = {"", "abc", "abXc", "abXc", "zzz", "abXcabXc", "b", "", "\xC3\xA9t\xC3\xA9", "t"};
    UndoStack stack;
    for (int i = 0; i < 10; ++i)
        stack.PushState(Text(states[i]), i, i + 1);
    std::string current = "final";
    // The second round replays entries that were already moved between the lists once, so an error
    // in storing a difference again would surface there.
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 9; i >= 0; --i)
        {
            const Restored r = DoUndo(stack, current, 99, 98);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.text, states[i]) << i;
            EXPECT_EQ(r.cursor, i);
            EXPECT_EQ(r.anchor, i + 1);
            current = r.text;
        }
        for (int i = 1; i < 10; ++i)
        {
            // State i - 1 is current here, so it is saved with the positions i - 1 and i it was
            // first pushed with; the next round's undo checks rely on that.
            const Restored r = DoRedo(stack, current, i - 1, i);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.text, states[i]) << i;
            current = r.text;
        }
        const Restored last = DoRedo(stack, current, 9, 10);
        EXPECT_EQ(last.text, "final");
        EXPECT_EQ(last.cursor, 99);
        current = last.text;
    }
}

// Against a model that keeps every snapshot whole: pushes of small edits, undos, redos, limit
// changes and clears in a fixed pseudo-random order.
TEST(UndoStack, MatchesWholeSnapshotsOverAMixedHistory)
{
    struct Model
    {
        std::vector<Restored> undo, redo;
        int max = 100;
    } model;
    UndoStack stack;
    std::mt19937 random(7);
    std::string current = "the quick brown fox";
    for (int step = 0; step < 3000; ++step)
    {
        // Of the 20 outcomes, 0 to 10 push and then edit the text, 11 to 14 undo, 15 to 18 redo
        // and 19 changes the limit.
        const int op = int(random() % 20);
        if (op < 11)
        {
            model.redo.clear();
            if (int(model.undo.size()) >= model.max)
                model.undo.erase(model.undo.begin());
            model.undo.push_back({true, current, step, step / 2});
            stack.PushState(Text(current), step, step / 2);
            // The position may equal the length, where an erase has nothing to remove, so that
            // case goes to the insert; an erase near the end is clipped by std::string.
            const size_t at = current.empty() ? 0 : random() % (current.size() + 1);
            if (random() % 3 == 0 && at < current.size())
                current.erase(at, 1 + random() % 3);
            else
                current.insert(at, std::string(1 + random() % 2, char('a' + random() % 26)));
        }
        else if (op < 19)
        {
            const bool redo = op >= 15;
            auto& from = redo ? model.redo : model.undo;
            auto& to = redo ? model.undo : model.redo;
            const Restored r = redo ? DoRedo(stack, current, 1, 2) : DoUndo(stack, current, 1, 2);
            ASSERT_EQ(r.ok, !from.empty()) << step;
            if (!r.ok)
                continue;
            // A redo can overflow the undo list and then loses the oldest entry; an undo adds to
            // the redo list with no limit check. The trim waits until the call has succeeded,
            // because a refused redo must leave the undo list whole.
            if (redo && int(to.size()) >= model.max)
                to.erase(to.begin());
            to.push_back({true, current, 1, 2});
            ASSERT_EQ(r.text, from.back().text) << step;
            ASSERT_EQ(r.cursor, from.back().cursor) << step;
            ASSERT_EQ(r.anchor, from.back().anchor) << step;
            from.pop_back();
            current = r.text;
        }
        else
        {
            model.max = 1 + int(random() % 12);
            stack.SetMaxEntries(model.max);
            while (int(model.undo.size()) > model.max)
                model.undo.erase(model.undo.begin());
        }
        ASSERT_EQ(stack.UndoCount(), int(model.undo.size())) << step;
        ASSERT_EQ(stack.RedoCount(), int(model.redo.size())) << step;
    }
}

TEST(UndoStack, ClearEmptiesBothListsAndKeepsTheLimit)
{
    UndoStack stack;
    stack.SetMaxEntries(3);
    stack.PushState(Text("a"), 0, 0);
    stack.PushState(Text("b"), 0, 0);
    // After this undo each list holds one entry, "a" to undo and "c" to redo, so the clear has
    // something to remove from both.
    DoUndo(stack, "c");
    stack.Clear();
    EXPECT_FALSE(stack.CanUndo());
    EXPECT_FALSE(stack.CanRedo());
    EXPECT_EQ(stack.MaxEntries(), 3);
}

TEST(InputFilter, AcceptsByMode)
{
    struct Row
    {
        InputFilter (*make)();
        char32_t ch;
        bool accepted;
    };
    const Row rows[] = {
        {[] { return InputFilter(); }, U'-', true},
        {[] { return InputFilter(); }, 0x1F600, true},
        {&InputFilter::Digits, U'0', true},
        {&InputFilter::Digits, U'9', true},
        {&InputFilter::Digits, U'-', false},
        {&InputFilter::Digits, U'.', false},
        {&InputFilter::Digits, U' ', false},
        {&InputFilter::Digits, 0xFF11, false}, // full-width digit one
        {&InputFilter::HexDigits, U'F', true},
        {&InputFilter::HexDigits, U'f', true},
        {&InputFilter::HexDigits, U'7', true},
        {&InputFilter::HexDigits, U'g', false},
        {&InputFilter::HexDigits, U'G', false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.make().Accept(row.ch), row.accepted) << uint32_t(row.ch);
}

TEST(InputFilter, CustomPredicateDecidesAndAnEmptyOneAcceptsAll)
{
    InputFilter filter;
    filter.SetCustomFilter([](char32_t ch) { return ch == U'x'; });
    EXPECT_EQ(filter.Mode(), InputFilterMode::Custom);
    EXPECT_TRUE(filter.Accept(U'x'));
    EXPECT_FALSE(filter.Accept(U'y'));
    filter.SetMode(InputFilterMode::Digits);
    EXPECT_FALSE(filter.Accept(U'x'));
    filter.SetMode(InputFilterMode::Custom); // the predicate was kept
    EXPECT_FALSE(filter.Accept(U'y'));
    InputFilter moved = std::move(filter);
    EXPECT_TRUE(moved.Accept(U'x'));
    EXPECT_FALSE(moved.Accept(U'y'));

    moved.SetCustomFilter({});
    EXPECT_TRUE(moved.Accept(U'y'));
    EXPECT_TRUE(moved.Accept(0));
    // The mode 42, forced in by a cast, must accept the character too rather than block it.
    moved.SetMode(InputFilterMode(42));
    EXPECT_TRUE(moved.Accept(U'y'));
}

} // namespace undo_stack_tests
