/*
 * Drives TextEditingBehavior through the same key, text and mouse calls a host would forward, then
 * compares the text, caret, anchor, undo count and clipboard. StringTextHost owns the text, clock
 * and clipboard; the edit object keeps the caret, anchor, undo history and filter and reaches the
 * host through a pointer. Time passes only when a test sets host.now, so typing at one clock value
 * counts as the same instant. Tables of rows cover the variants, and where a row depends on a
 * clean history the loop replaces the host first and then the edit object.
 */
#include "Foundation/UiCore/Text/TextEditingBehavior.h"

#include "Foundation/UiCore/Text/StringTextHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace foundation;
using namespace foundation::ui;
using ui_text_test::StringTextHost;

namespace text_edit_tests {

// Left-hand keys stand for each modifier; the redo test also presses the right-hand ones.
constexpr KeyModifiers kNone = KeyModifiers::None;
constexpr KeyModifiers kCtrl = KeyModifiers::LeftCtrl;
constexpr KeyModifiers kShift = KeyModifiers::LeftShift;

// The size is passed along, so an embedded NUL does not end the text. The bytes are not checked
// here, which lets the tests store malformed UTF-8.
core::String Utf8(const std::string& s)
{
    return core::String(core::StringView(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

// googletest builds a new fixture for each test, so state carries over only between the rows of a
// loop inside one test.
class TextEdit : public ::testing::Test
{
public:
    // Writes the host's text directly, so it adds no undo step, counts no modification and leaves
    // earlier history in place. A negative anchor means no selection: SetText("ab", 1) puts both
    // ends at 1.
    void SetText(const std::string& s, int caret, int anchor = -1)
    {
        // The text comes first because the positions set next are clamped to it.
        host.text = Utf8(s);
        edit.SetCursorPosition(caret);
        edit.SetAnchorPosition(anchor < 0 ? caret : anchor);
    }
    // Sends one code point per byte, so the argument must be ASCII: the two bytes of an accented
    // letter would arrive as two characters. The clock stands still for the whole string.
    void Type(const std::string& ascii)
    {
        // The uint8_t cast keeps a byte above 0x7F from being sign-extended where char is signed.
        for (char c : ascii)
            edit.HandleTextInput(char32_t(uint8_t(c)));
    }
    void Key(KeyCode key, KeyModifiers modifiers = kNone) { edit.HandleKeyDown(key, modifiers); }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(host.text.Data()), host.text.Size()); }
    std::string ClipboardText() const
    {
        return std::string(reinterpret_cast<const char*>(host.clipboard.text.Data()), host.clipboard.text.Size());
    }
    // Fills the fields instead of calling the clipboard's SetText, so `writes` counts only what
    // the edit object copies. With "" the clipboard still reports that it has text.
    void SetClipboard(const std::string& s)
    {
        host.clipboard.text = Utf8(s);
        host.clipboard.hasText = true;
    }
    void ExpectCaret(int caret, int anchor)
    {
        EXPECT_EQ(edit.CursorPosition(), caret);
        EXPECT_EQ(edit.AnchorPosition(), anchor);
    }

    // Declared before `edit`, whose initializer takes its address; members are built in this order
    // and destroyed in reverse. Assigning a new host to it keeps the address, so the pointer in
    // `edit` stays good.
    StringTextHost host;
    TextEditingBehavior edit{&host};
};

TEST_F(TextEdit, TypingRunsMergeWhilePausesStayWithinTheWindow)
{
    struct Row
    {
        float times[3];
        // Undo steps expected after the three keystrokes.
        int steps;
    };
    // The window runs from the previous keystroke, so 0, 0.9, 1.8 is still one run.
    const Row rows[] = {{{0.0f, 0.5f, 0.9f}, 1}, {{0.0f, 0.9f, 1.8f}, 1}, {{0.0f, 0.5f, 2.0f}, 2}, {{0.0f, 1.5f, 3.0f}, 3}};
    // Gaps of up to 0.9 join and gaps of 1.5 split. The third row has gaps of 0.5 and 1.5, so "ab"
    // is one step and "c" a second; the last row has two gaps of 1.5, so three steps.
    for (const Row& row : rows)
    {
        host = StringTextHost();
        edit = TextEditingBehavior(&host);
        for (int i = 0; i < 3; ++i)
        {
            host.now = 10.0f + row.times[i];
            edit.HandleTextInput(U'a' + char32_t(i));
        }
        EXPECT_EQ(Text(), "abc");
        EXPECT_EQ(edit.GetUndoStack().UndoCount(), row.steps) << row.times[2];
        Key(KeyCode::Z, kCtrl);
        // One undo takes back only the newest step. That is the whole text in a one-step row, but
        // just "c" whether "ab" was typed in one step or two.
        EXPECT_EQ(Text(), row.steps == 1 ? "" : "ab");
    }
}

TEST_F(TextEdit, ArrowsClicksAndUndoEndATypingRun)
{
    // After "ab" the caret is at 2, so End moves nothing and must still end the run. The click at
    // x 10 lands on column 1. Ctrl+Z empties the text and takes the count from 1 to 0, which is
    // why the comparison uses the count read after the interruption.
    const std::function<void(TextEdit&)> breaks[] = {
        [](TextEdit& t) { t.Key(KeyCode::Left); },
        [](TextEdit& t) { t.Key(KeyCode::End); },
        [](TextEdit& t) { t.edit.HandleMouseDown(10.0f, 5.0f, 1, kNone); },
        [](TextEdit& t) { t.Key(KeyCode::Z, kCtrl); },
    };
    for (const auto& interrupt : breaks)
    {
        host = StringTextHost();
        edit = TextEditingBehavior(&host);
        Type("ab");
        const int before = edit.GetUndoStack().UndoCount();
        interrupt(*this);
        const std::string interrupted = Text();
        const int afterInterrupt = edit.GetUndoStack().UndoCount();
        Type("c"); // same instant: only the interruption can start a new step
        EXPECT_EQ(edit.GetUndoStack().UndoCount(), afterInterrupt + 1) << before;
        Key(KeyCode::Z, kCtrl);
        // The undo removes only "c", which gives "ab" back for the first three interruptions and
        // "" for the undo.
        EXPECT_EQ(Text(), interrupted);
    }
}

// The clock stays at 0, so only Ctrl+A or Ctrl+C could split the run. A final count of 1 shows
// that neither did, although the selection changed between the letters.
TEST_F(TextEdit, SelectAllAndCopyDoNotEndATypingRun)
{
    SetClipboard("");
    Type("ab");
    Key(KeyCode::A, kCtrl);
    Key(KeyCode::C, kCtrl);
    Type("c"); // replaces the selection within the same step
    EXPECT_EQ(Text(), "c");
    EXPECT_EQ(ClipboardText(), "ab");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 1);
}

TEST_F(TextEdit, EveryDeletePressIsAStepEvenWithNothingToDelete)
{
    SetText("ab", 0);
    Key(KeyCode::Backspace);
    EXPECT_EQ(Text(), "ab");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 1);
    Key(KeyCode::Z, kCtrl); // a step that changes nothing visible
    EXPECT_EQ(Text(), "ab");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);

    // SetText leaves the history alone, and the count is back at 0 here. Two presses at the same
    // instant stay two steps, so one undo gives "abc" and not "abcd".
    SetText("abcd", 4);
    Key(KeyCode::Backspace);
    Key(KeyCode::Backspace);
    EXPECT_EQ(Text(), "ab");
    Key(KeyCode::Z, kCtrl);
    EXPECT_EQ(Text(), "abc");
}

TEST_F(TextEdit, DeleteKeysByCharacterWordAndSelection)
{
    struct Row
    {
        const char* text;
        int caret;
        int anchor;
        KeyCode key;
        KeyModifiers modifiers;
        const char* result;
        int caretAfter;
    };
    // With 2 and 7 as the ends of the selection, "llo w" goes and "he" joins "orld"; the caret
    // lands on the lower end whichever end it was on. Ctrl+Backspace at the start of "cd" deletes
    // nothing, because a word move stops at the line feed. In the last row one press removes both
    // bytes of the letter.
    const Row rows[] = {
        {"hello world", 11, 11, KeyCode::Backspace, kNone, "hello worl", 10},
        {"hello world", 11, 11, KeyCode::Backspace, kCtrl, "hello ", 6},
        {"hello world", 0, 0, KeyCode::Delete, kNone, "ello world", 0},
        {"hello world", 0, 0, KeyCode::Delete, kCtrl, "world", 0},
        {"hello world", 11, 11, KeyCode::Delete, kNone, "hello world", 11},
        {"hello world", 2, 7, KeyCode::Delete, kCtrl, "heorld", 2}, // a selection wins over Ctrl
        {"hello world", 7, 2, KeyCode::Backspace, kNone, "heorld", 2},
        {"ab\ncd", 3, 3, KeyCode::Backspace, kCtrl, "ab\ncd", 3},
        {"\xC3\xA9t\xC3\xA9", 3, 3, KeyCode::Backspace, kNone, "\xC3\xA9t", 2},
    };
    for (const Row& row : rows)
    {
        SetText(row.text, row.caret, row.anchor);
        // The host lives through the whole loop, so the count is compared with its value before
        // the key. A press may report at most one modification.
        const int modified = host.modifications;
        Key(row.key, row.modifiers);
        EXPECT_EQ(Text(), row.result) << row.text << " " << row.caret;
        EXPECT_EQ(edit.CursorPosition(), row.caretAfter) << row.text << " " << row.caret;
        EXPECT_EQ(edit.AnchorPosition(), row.caretAfter);
        EXPECT_LE(host.modifications, modified + 1);
    }
}

TEST_F(TextEdit, MaximumLengthRefusesTypingUnlessASelectionMakesRoom)
{
    // The default of 0 sets no limit, as the other typing tests show; 5 makes "abcde" exactly
    // full.
    host.maxLength = 5;
    SetText("abcde", 5);
    Type("x");
    EXPECT_EQ(Text(), "abcde");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);
    EXPECT_EQ(host.modifications, 0);
    // Replacing the two selected characters gives 5 - 2 + 1 = 4, which fits, so "bc" becomes "x".
    SetText("abcde", 3, 1);
    Type("x");
    EXPECT_EQ(Text(), "axde");
    ExpectCaret(2, 2);
}

TEST_F(TextEdit, ReturnInsertsALineFeedOnlyInMultiLineFieldsWithRoom)
{
    SetText("ab", 1);
    Key(KeyCode::Return);
    EXPECT_EQ(Text(), "ab"); // single-line: the host keeps Return for itself

    host.multiline = true;
    Key(KeyCode::Return);
    EXPECT_EQ(Text(), "a\nb");
    ExpectCaret(2, 2);
    Type("x"); // a line feed and the typing after it are one run
    Key(KeyCode::Z, kCtrl);
    EXPECT_EQ(Text(), "ab");

    // The undo above brought the count back to 0, so the 0 below shows that a refused Return
    // leaves no step. With "cd" selected the length becomes 5 - 2 + 1 = 4 and the line feed goes
    // in.
    host.maxLength = 5;
    SetText("abcde", 2);
    Key(KeyCode::Return);
    EXPECT_EQ(Text(), "abcde");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);
    SetText("abcde", 2, 4);
    Key(KeyCode::Return);
    EXPECT_EQ(Text(), "ab\ne");
}

TEST_F(TextEdit, TypingAcceptsTabAndRefusesOtherControls)
{
    // A line feed is refused as typed text even though the Return key can insert one.
    for (char32_t refused : {char32_t(0), char32_t(1), char32_t(U'\n'), char32_t(U'\r'), char32_t(0x1B)})
        edit.HandleTextInput(refused);
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);
    edit.HandleTextInput(U'\t');
    edit.HandleTextInput(0xE9);
    edit.HandleTextInput(0x1F600);
    EXPECT_EQ(Text(), "\t\xC3\xA9\xF0\x9F\x98\x80");
    // Three code points in 1 + 2 + 4 = 7 bytes; the caret counts code points.
    ExpectCaret(3, 3);
    EXPECT_EQ(host.modifications, 3);
}

TEST_F(TextEdit, RedoKeysAndUndoNeverWithShift)
{
    Type("ab");
    // A gap of 5 is beyond the typing window, so "ab" and "cd" are two steps.
    host.now = 5.0f;
    Type("cd");
    struct Row
    {
        KeyCode key;
        KeyModifiers modifiers;
        const char* result;
    };
    // The rows run in order on one history, each starting from the text the row before left.
    // Moving or removing a row changes what the later ones should expect.
    const Row rows[] = {
        {KeyCode::Z, kCtrl, "ab"},
        {KeyCode::Z, kCtrl | kShift, "abcd"},
        {KeyCode::Z, KeyModifiers::RightCtrl, "ab"},
        {KeyCode::Y, kCtrl, "abcd"},
        {KeyCode::Z, KeyModifiers::RightCtrl | KeyModifiers::RightShift, "abcd"}, // nothing left to redo
        {KeyCode::Z, kShift, "abcd"},                                            // no Ctrl: nothing
        {KeyCode::Y, kCtrl | kShift, "abcd"},
    };
    for (const Row& row : rows)
    {
        Key(row.key, row.modifiers);
        EXPECT_EQ(Text(), row.result) << int(row.key) << " " << uint32_t(row.modifiers);
    }
}

TEST_F(TextEdit, ArrowKeysCollapseOrExtendTheSelection)
{
    struct Row
    {
        int caret;
        int anchor;
        KeyCode key;
        KeyModifiers modifiers;
        int caretAfter;
        int anchorAfter;
    };
    // Positions are in "abc de", where "de" starts at 4 and the text ends at 6. Shift moves the
    // caret alone, so {2, 4} with Right shrinks the selection to 3..4. Ctrl+Left from 5, inside
    // "de", stops at 4.
    const Row rows[] = {
        {4, 2, KeyCode::Left, kNone, 2, 2},   // collapses to the start without moving further
        {2, 4, KeyCode::Left, kNone, 2, 2},
        {4, 2, KeyCode::Left, kShift, 3, 2},  // Shift extends by one
        {2, 4, KeyCode::Right, kNone, 4, 4},
        {2, 4, KeyCode::Right, kShift, 3, 4},
        {0, 0, KeyCode::Left, kNone, 0, 0},
        {6, 6, KeyCode::Right, kNone, 6, 6},
        {4, 1, KeyCode::Right, kCtrl, 6, 6},  // Ctrl moves from the caret even with a selection
        {5, 1, KeyCode::Left, kCtrl | kShift, 4, 1},
        {2, 2, KeyCode::Home, kShift, 0, 2},
        {2, 2, KeyCode::End, kNone, 6, 6},
    };
    for (const Row& row : rows)
    {
        SetText("abc de", row.caret, row.anchor);
        Key(row.key, row.modifiers);
        EXPECT_EQ(edit.CursorPosition(), row.caretAfter) << row.caret << " " << row.anchor << " " << int(row.key);
        EXPECT_EQ(edit.AnchorPosition(), row.anchorAfter) << row.caret << " " << row.anchor << " " << int(row.key);
    }
}

TEST_F(TextEdit, WordMovesStopAtWordStartsEndsAndLineFeeds)
{
    struct Row
    {
        const char* text;
        int from;
        KeyCode key;
        // Where two presses in a row leave the caret; a repeated number means the second press was
        // stuck.
        int stops[2];
    };
    // Right goes to the start of the next word: in "foo, bar" it passes the comma and space to 5,
    // then reaches the end at 8. In "ab \n cd" Left stops at 5 before "cd", then at 4, just after
    // the line feed. The underscore and the accented letters count as parts of a word, so
    // "snake_case" is crossed in one press.
    const Row rows[] = {
        {"foo, bar", 0, KeyCode::Right, {5, 8}},
        {"foo, bar", 8, KeyCode::Left, {5, 0}},
        {"ab\ncd", 0, KeyCode::Right, {2, 2}}, // never across the line feed
        {"ab\ncd", 5, KeyCode::Left, {3, 3}},
        {"ab \n cd", 7, KeyCode::Left, {5, 4}},
        {"snake_case \xC3\xA9t\xC3\xA9!", 0, KeyCode::Right, {11, 15}},
        {"snake_case \xC3\xA9t\xC3\xA9!", 15, KeyCode::Left, {11, 0}},
        {"  ", 0, KeyCode::Right, {2, 2}},
        {"  ", 2, KeyCode::Left, {0, 0}},
    };
    for (const Row& row : rows)
    {
        SetText(row.text, row.from);
        for (int stop : row.stops)
        {
            Key(row.key, kCtrl);
            EXPECT_EQ(edit.CursorPosition(), stop) << row.text << " from " << row.from;
            EXPECT_EQ(edit.AnchorPosition(), stop);
        }
    }
    // The text is still the two spaces of the last row, so indexes outside it clamp to 0 and 2.
    EXPECT_EQ(edit.FindWordBoundaryLeft(-3), 0);
    EXPECT_EQ(edit.FindWordBoundaryRight(99), 2);
}

TEST_F(TextEdit, ClicksPlaceSelectWordsAndSelectAll)
{
    struct Row
    {
        int column;
        int clicks;
        KeyModifiers modifiers;
        int caret;
        int anchor;
    };
    // Within the first line, since lines are 20 high.
    const float y = 5.0f;
    // A double click puts the caret at the word's end and the anchor at its start; a triple click
    // takes the whole text. Each row starts with both ends at 1, which is the anchor the Shift
    // click keeps. Column 40 is past the end, and the host's hit test stops at 11.
    const Row rows[] = {
        {11, 2, kNone, 11, 6}, // just after a word
        {6, 2, kNone, 11, 6},  // after the space, before a word
        {2, 2, kNone, 5, 0},
        {3, 3, kNone, 11, 0},
        {4, 1, kNone, 4, 4},
        {9, 1, kShift, 9, 1},  // Shift extends from the anchor
        {40, 1, kNone, 11, 11},
    };
    for (const Row& row : rows)
    {
        SetText("hello world", 1);
        edit.HandleMouseDown(float(row.column) * StringTextHost::kCharWidth, y, row.clicks, row.modifiers);
        EXPECT_EQ(edit.CursorPosition(), row.caret) << row.column << " x" << row.clicks;
        EXPECT_EQ(edit.AnchorPosition(), row.anchor) << row.column << " x" << row.clicks;
    }
    SetText("a  b", 0);
    edit.SelectWord(2);
    ExpectCaret(2, 2); // between two spaces: an empty selection there
    SetText("", 0);
    edit.SelectWord(0);
    ExpectCaret(0, 0);

    // The press at x 20 sets both ends to 2, and each move then carries only the caret: x 70 gives
    // 7, and a negative x gives 0, which turns the selection round.
    SetText("hello world", 0);
    edit.HandleMouseDown(20.0f, y, 1, kNone);
    edit.HandleMouseMove(70.0f, y);
    ExpectCaret(7, 2);
    edit.HandleMouseMove(-50.0f, y);
    ExpectCaret(0, 2);
}

// Up and Down keep the column and shorten it to fit the target line. From 3, column 3 of "abcd",
// Down goes to "ef", which starts at 5 and ends at 7, so the caret stops at 7. From 10, column 2
// of "ghij", Up gives 5 + 2 = 7.
TEST_F(TextEdit, LineMovesKeepTheColumnAndStopAtTheFirstAndLastLines)
{
    host.multiline = true;
    struct Row
    {
        int caret;
        KeyCode key;
        KeyModifiers modifiers;
        int caretAfter;
        int anchorAfter;
    };
    // Lines: "abcd" (0-4), "ef" (5-7), "ghij" (8-12).
    const Row rows[] = {
        {2, KeyCode::Up, kNone, 2, 2},      // first line: nothing
        {10, KeyCode::Down, kNone, 10, 10}, // last line: nothing
        {1, KeyCode::Down, kNone, 6, 6},
        {3, KeyCode::Down, kShift, 7, 3},   // the short line ends at its end
        {6, KeyCode::Down, kNone, 9, 9},
        {10, KeyCode::Up, kNone, 7, 7},
        {6, KeyCode::Up, kShift, 1, 6},
        {6, KeyCode::Home, kNone, 5, 5},
        {6, KeyCode::End, kShift, 7, 6},
        {4, KeyCode::Home, kNone, 0, 0},
        {5, KeyCode::End, kNone, 7, 7},
    };
    for (const Row& row : rows)
    {
        SetText("abcd\nef\nghij", row.caret);
        Key(row.key, row.modifiers);
        EXPECT_EQ(edit.CursorPosition(), row.caretAfter) << row.caret << " " << int(row.key);
        EXPECT_EQ(edit.AnchorPosition(), row.anchorAfter) << row.caret << " " << int(row.key);
    }
    SetText("ab\n", 1);
    Key(KeyCode::Down);
    ExpectCaret(3, 3); // onto the empty last line

    // The host answers from an index of its lines: a text of the same size with other lines, and
    // an edit that adds a line, both show on the next move.
    SetText("abcd\nef\nghij", 1);
    Key(KeyCode::Down);
    ExpectCaret(6, 6);
    SetText("ab\ncdef\nghij", 1);
    Key(KeyCode::Down);
    ExpectCaret(4, 4);
    Key(KeyCode::Return); // "ab\nc\ndef\nghij", caret 5 at the start of "def"
    Key(KeyCode::Right);
    Key(KeyCode::Down);
    ExpectCaret(10, 10);
    Key(KeyCode::Up);
    Key(KeyCode::Up);
    ExpectCaret(4, 4); // "c" is one code point long

    // With multiline off, Home and End go to the ends of the whole text, even though it still
    // contains line feeds.
    host.multiline = false;
    SetText("abcd\nef\nghij", 6);
    Key(KeyCode::Home);
    ExpectCaret(0, 0);
    Key(KeyCode::End);
    ExpectCaret(12, 12);
    Key(KeyCode::Up); // single-line fields ignore Up and Down
    Key(KeyCode::Down);
    ExpectCaret(12, 12);
    // These two queries look for line feeds whatever the multiline setting, so "ef" still runs
    // from 5 to 7.
    EXPECT_EQ(edit.GetLineStart(6), 5);
    EXPECT_EQ(edit.GetLineEnd(6), 7);
}

TEST_F(TextEdit, CopyAndCutHonourAllowCopy)
{
    SetClipboard("old");
    SetText("secret", 6, 0);
    edit.AllowCopy = false;
    Key(KeyCode::C, kCtrl);
    Key(KeyCode::X, kCtrl);
    EXPECT_EQ(ClipboardText(), "old");
    // SetClipboard does not count as a write, so 0 means neither key reached the clipboard.
    EXPECT_EQ(host.clipboard.writes, 0);
    EXPECT_EQ(Text(), "secret");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);
    ExpectCaret(6, 0);

    edit.AllowCopy = true;
    SetText("secret", 4, 1);
    Key(KeyCode::C, kCtrl);
    EXPECT_EQ(ClipboardText(), "ecr");
    // Shift does not stop Ctrl+X. Removing "ecr" leaves "set" with the caret at 1, and the undo
    // restores the selection with its direction, caret 4 and anchor 1.
    Key(KeyCode::X, kCtrl | kShift);
    EXPECT_EQ(Text(), "set");
    ExpectCaret(1, 1);
    Key(KeyCode::Z, kCtrl);
    EXPECT_EQ(Text(), "secret");
    ExpectCaret(4, 1);

    host.clipboardAttached = false; // cut still removes the text without a clipboard
    SetText("secret", 2, 0);
    Key(KeyCode::X, kCtrl);
    EXPECT_EQ(Text(), "cret");
}

// Typing, Backspace, paste and cut each change the text here: "secretxy", "secretx",
// "secretxpasted", then "". The count must still be 0, and Ctrl+Z must bring nothing back.
TEST_F(TextEdit, WithoutUndoHistoryNoEditLeavesASnapshot)
{
    edit.KeepUndoHistory = false;
    SetText("secret", 6);
    Type("xy");
    Key(KeyCode::Backspace);
    SetClipboard("pasted");
    Key(KeyCode::V, kCtrl);
    edit.SelectAll();
    Key(KeyCode::X, kCtrl);
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);
    Key(KeyCode::Z, kCtrl);
    EXPECT_EQ(Text(), "") << "nothing to undo to";
}

TEST_F(TextEdit, PasteFitsTheFieldsRules)
{
    struct Row
    {
        // A std::string because one row holds a NUL in its middle, where a plain C string would
        // end.
        std::string clipboard;
        bool multiline;
        int maxLength;
        const char* result;
    };
    // A single-line field turns CR and LF into a space each, so "a\r\nb" becomes "a  b"; a
    // multi-line field drops the CR and keeps the LF. The length limit counts code points, so two
    // accented letters fit in the room left by "abc" under a limit of 5, though they take four
    // bytes.
    const Row rows[] = {
        {"wxyz", false, 5, "abcwx"},             // room for 2 code points
        {"\xC3\xA9\xC3\xA9\xC3\xA9", false, 5, "abc\xC3\xA9\xC3\xA9"},
        {"a\r\nb", false, 0, "abca  b"},
        {"a\r\nb", true, 0, "abca\nb"},
        {"a\tb", false, 0, "abca\tb"},
        // Outside text loses the controls typing refuses and the bidirectional overrides.
        {std::string("a\0b\x1b[31mc\xE2\x80\xAE" "d", 14), false, 0, "abcab[31mcd"},
        {"x\x7Fy\xE2\x81\xA6z\xE2\x80\xAAw", true, 0, "abcxyzw"},
        {"\x1b\x01", false, 0, "abc"},
        {"\xFFq\xC3", false, 0, "abc\xEF\xBF\xBDq\xEF\xBF\xBD"}, // malformed bytes arrive as U+FFFD
    };
    for (const Row& row : rows)
    {
        // A new host and edit object per row, so the undo count starts from 0. The row's settings
        // go in afterwards, or the new host would wipe them.
        host = StringTextHost();
        edit = TextEditingBehavior(&host);
        host.multiline = row.multiline;
        host.maxLength = row.maxLength;
        SetText("abc", 3);
        SetClipboard(row.clipboard);
        Key(KeyCode::V, kCtrl);
        EXPECT_EQ(Text(), row.result) << row.clipboard;
        EXPECT_EQ(edit.CursorPosition(), int(core::Utf8Length(host.text))) << row.clipboard;
        // When nothing of the clipboard survives, the paste leaves no undo step either.
        EXPECT_EQ(edit.GetUndoStack().UndoCount(), Text() == "abc" ? 0 : 1) << row.clipboard;
    }
}

TEST_F(TextEdit, PasteDoesNothingWithoutUsableClipboardText)
{
    // Each setup breaks one condition for pasting: a clipboard to read, text in it, a read that
    // succeeds, room in the field, a writable field, and characters the filter accepts. "xy" has
    // no digits, so the last one leaves nothing to insert.
    const std::function<void(TextEdit&)> setups[] = {
        [](TextEdit& t) { t.host.clipboardAttached = false; },
        [](TextEdit& t) { t.host.clipboard.hasText = false; },
        [](TextEdit& t) { t.host.clipboard.readError = core::ErrorCode::Unknown; },
        [](TextEdit& t) { t.SetClipboard(""); },
        [](TextEdit& t) { t.host.maxLength = 3; },
        [](TextEdit& t) { t.host.readOnly = true; },
        [](TextEdit& t) { t.edit.SetFilter(InputFilter::Digits()); },
    };
    for (const auto& setup : setups)
    {
        host = StringTextHost();
        edit = TextEditingBehavior(&host);
        SetText("abc", 1);
        SetClipboard("xy");
        // Runs after SetClipboard, which would otherwise set hasText again and refill the text the
        // setup cleared.
        setup(*this);
        Key(KeyCode::V, kCtrl);
        EXPECT_EQ(Text(), "abc");
        EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);
        EXPECT_EQ(host.modifications, 0);
    }
}

TEST_F(TextEdit, UndoAndRedoAroundAPaste)
{
    SetText("hello world", 11, 6);
    SetClipboard("there");
    Type("x"); // a typing run that the paste must not join
    EXPECT_EQ(Text(), "hello x");
    // The caret goes from 7 to 6 while the anchor stays at 7, so the paste replaces "x". Undoing
    // the paste must restore exactly this backward selection.
    Key(KeyCode::Left, kShift);
    Key(KeyCode::V, kCtrl);
    EXPECT_EQ(Text(), "hello there");
    ExpectCaret(11, 11);
    Key(KeyCode::Z, kCtrl);
    EXPECT_EQ(Text(), "hello x");
    ExpectCaret(6, 7);
    Key(KeyCode::Y, kCtrl);
    EXPECT_EQ(Text(), "hello there");
    ExpectCaret(11, 11);
    // The first undo takes back the paste, the second the typed "x". The second also brings back
    // the selection of "world" as it was, caret 11 and anchor 6.
    Key(KeyCode::Z, kCtrl);
    Key(KeyCode::Z, kCtrl);
    EXPECT_EQ(Text(), "hello world");
    ExpectCaret(11, 6);
}

TEST_F(TextEdit, ReadOnlyRefusesEditsButAllowsCopyAndMoves)
{
    host.readOnly = true;
    // With multiline on, Return is refused because the field is read-only and not because it has a
    // single line.
    host.multiline = true;
    SetClipboard("paste");
    SetText("text", 4, 0);
    Type("x");
    for (KeyCode key : {KeyCode::Backspace, KeyCode::Delete, KeyCode::Return})
        Key(key);
    Key(KeyCode::X, kCtrl);
    Key(KeyCode::V, kCtrl);
    EXPECT_EQ(Text(), "text");
    EXPECT_EQ(edit.GetUndoStack().UndoCount(), 0);
    Key(KeyCode::C, kCtrl);
    EXPECT_EQ(ClipboardText(), "text");
    // The selection runs from 0 to 4, so Left collapses it to 0.
    Key(KeyCode::Left);
    ExpectCaret(0, 0);
}

TEST_F(TextEdit, FilterJudgesTypingAndStaysThroughReset)
{
    EXPECT_EQ(edit.Filter(), nullptr);
    // A default filter is still a filter: Filter() returns null only before one is set.
    edit.SetFilter(InputFilter());
    ASSERT_NE(edit.Filter(), nullptr); // engaged even in mode None
    edit.SetFilter(InputFilter::HexDigits());
    Type("1fgF-");
    EXPECT_EQ(Text(), "1fF");
    // The filter drops single characters and not the whole paste: "a-b c" loses "-" and the space
    // and arrives as "abc".
    SetClipboard("a-b c");
    Key(KeyCode::V, kCtrl);
    EXPECT_EQ(Text(), "1fFabc");
    host.multiline = true;
    Key(KeyCode::Return); // the line feed is judged by no filter
    EXPECT_EQ(Text(), "1fFabc\n");
    // Reset moves both ends to 0 and empties the history, but keeps the filter and its mode.
    edit.Reset();
    ExpectCaret(0, 0);
    EXPECT_FALSE(edit.GetUndoStack().CanUndo());
    ASSERT_NE(edit.Filter(), nullptr);
    EXPECT_EQ(edit.Filter()->Mode(), InputFilterMode::HexDigits);
}

TEST_F(TextEdit, PositionsAreCodePointsAndClampToTheText)
{
    SetText("\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80", 0);
    // The text is four code points in 2 + 1 + 3 + 4 = 10 bytes, so 99 clamps to 4 and not to 10.
    edit.SetCursorPosition(99);
    EXPECT_EQ(edit.CursorPosition(), 4);
    edit.SetAnchorPosition(-4);
    EXPECT_EQ(edit.AnchorPosition(), 0);
    EXPECT_EQ(edit.SelectionLength(), 4);
    EXPECT_TRUE(edit.HasSelection());
    edit.SetAnchorPosition(1);
    edit.SetCursorPosition(3);
    // GetSelectedText appends to the string it is given, so the "<" stays in front.
    core::String selected(u8"<");
    edit.GetSelectedText(selected);
    EXPECT_EQ(selected, u8"<t\xE2\x82\xAC");

    // A malformed text counts as core::Utf8Length counts it and reads as U+FFFD.
    SetText("a\x80\xC3z", 0);
    // The stray 0x80 counts as one position, and so does 0xC3, since the "z" after it is no
    // continuation byte. With "a" and "z" that makes 4.
    edit.SelectAll();
    ExpectCaret(4, 0);
    core::String all;
    edit.GetSelectedText(all);
    EXPECT_EQ(all, u8"a\xEF\xBF\xBD\xEF\xBF\xBDz");
    core::Array<char32_t> chars;
    edit.CollectChars(chars);
    ASSERT_EQ(chars.Size(), 4u);
    EXPECT_EQ(chars[1], char32_t(0xFFFD));
    // An empty selection appends nothing, so the string keeps its earlier content.
    edit.SetCursorPosition(2);
    edit.SetAnchorPosition(2);
    core::String none(u8"keep");
    edit.GetSelectedText(none);
    EXPECT_EQ(none, u8"keep");
}

} // namespace text_edit_tests
