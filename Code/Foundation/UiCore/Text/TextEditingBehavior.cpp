/*
 * Turns keys, typed characters and mouse positions into edits of the host's text, keeping only
 * caret, anchor, filter and undo state here. Positions are code-point indices; byte pointers stay
 * inside the scans. An edit that replaces a selection checks the limits, takes the undo snapshot,
 * removes the selection, inserts, then notifies the host once. The snapshot must come before the
 * first ReplaceText, or undo would bring back text that had already changed. Key moves compute a
 * target and finish in PlaceCaret, and they end the typing run, so the next character opens a new
 * undo step.
 */
#include "Foundation/UiCore/Text/TextEditingBehavior.h"

#include "Foundation/UiCore/Clipboard.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace foundation::ui {

// Named rather than anonymous: the module compiles in unity batches, where helpers of other files
// share one translation unit with these.
namespace text_scan {


// One code point by core::DecodeUtf8 (the rule core::Utf8Length counts by): anything malformed
// reads as U+FFFD, one per maximal subpart.
inline char32_t DecodeCodePoint(const char8_t*& p, const char8_t* end) noexcept
{
    const core::StringView rest(p, uint64_t(end - p));
    uint64_t at = 0;
    // `rest` starts at p, so the offset left in `at` is the number of bytes consumed.
    const char32_t value = core::DecodeUtf8(rest, at);
    p += at;
    return value;
}

// Where code point `index` starts, or the end with the count passed when the text is shorter.
struct TextPoint
{
    const char8_t* at;
    int index;
};

// Counts code points forward from the start of the text. An index of 0 or less gives the start; in
// a text of 3 code points, index 10 stops at the end and returns 3, which is what ClampToText
// relies on.
TextPoint Advance(core::StringView text, int index) noexcept
{
    const char8_t* p = text.begin();
    const char8_t* end = text.end();
    int i = 0;
    while (i < index && p != end)
    {
        // Runs of ASCII are the common case and need no sequence logic.
        if (*p < 0x80)
            ++p;
        else
            DecodeCodePoint(p, end);
        ++i;
    }
    return {p, i};
}

// What typing refuses, and the controls that reorder how the text is shown.
bool IsRefusedFromClipboard(char32_t ch, bool multiline) noexcept
{
    // A carriage return is refused in multi-line fields, so a pasted "\r\n" arrives as one line
    // feed. For single-line fields the paste loop has already turned both characters into spaces.
    if (ch < 0x20)
        return !(ch == U'\t' || (ch == U'\n' && multiline));
    if (ch == 0x7F)
        return true;
    // The embeddings and overrides U+202A to U+202E, and the isolates U+2066 to U+2069.
    return (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

} // namespace text_scan

void TextEditingBehavior::SetCursorPosition(int position)
{
    // The anchor stays, so moving the caret alone can open, resize or close a selection.
    m_caret = ClampToText(position);
}

void TextEditingBehavior::SetAnchorPosition(int position)
{
    m_anchor = ClampToText(position);
}

void TextEditingBehavior::SelectAll()
{
    // The caret goes to the end rather than the start, so a following Shift+Left shrinks the
    // selection from its end.
    m_anchor = 0;
    m_caret = m_host->TextCharCount();
}

void TextEditingBehavior::SetFilter(InputFilter filter)
{
    // InputFilter can be moved but not copied, hence the move into the optional.
    m_filter = core::Optional<InputFilter>(std::move(filter));
}

void TextEditingBehavior::Reset()
{
    m_caret = m_anchor = 0;
    m_undo.Clear();
    m_lastAction = EditActionType::None;
}

int TextEditingBehavior::ClampToText(int position) const
{
    if (position <= 0)
        return 0;
    return text_scan::Advance(m_host->Text(), position).index;
}

// Stores the position unchecked: callers pass one that is already clamped or that came from a scan
// of the text.
void TextEditingBehavior::PlaceCaret(int position, bool extend) noexcept
{
    m_caret = position;
    if (!extend)
        m_anchor = position;
}

// Replaces nothing, so callers run DeleteSelectionText first. `codePoints` must match the content
// of `utf8`, because the caret advances by code points and not by bytes: U+00E9 is 2 bytes but
// moves the caret by 1.
void TextEditingBehavior::InsertAtCaret(core::StringView utf8, int codePoints)
{
    m_host->ReplaceText(m_caret, 0, utf8);
    m_caret += codePoints;
    m_anchor = m_caret;
}

void TextEditingBehavior::PushUndoState()
{
    if (KeepUndoHistory)
        m_undo.PushState(m_host->Text(), m_caret, m_anchor);
}

// Only typing that follows typing can share a snapshot. With MergeWindow at 1, characters typed at
// 0.0, 0.8 and 1.6 seconds form one undo step, since each pause is measured from the previous
// edit; the next one at 3.0 seconds takes a new snapshot.
void TextEditingBehavior::PushUndoIfNeeded(EditActionType kind)
{
    const float now = m_host->CurrentTime();
    const bool extendsRun = kind == EditActionType::Typing && m_lastAction == EditActionType::Typing &&
                            now - m_lastEditTime <= MergeWindow;
    if (!extendsRun)
        PushUndoState();
    m_lastAction = kind;
    m_lastEditTime = now;
}

void TextEditingBehavior::HandleTextInput(char32_t ch)
{
    if (m_host->GetIsReadOnly())
        return;
    // Line feeds arrive through the Return key instead, so tab is the one control below U+0020 let
    // in here.
    if (ch < 0x20 && ch != U'\t')
        return;
    if (m_filter && !m_filter->Accept(ch))
        return;
    const int maxLength = m_host->GetMaxLength();
    // Selected characters are about to be replaced, so they count as room. With a limit of 10, 10
    // characters present and 3 selected, 10 - 10 + 3 = 3 and the character goes in; without a
    // selection the result is 0 and it is refused. A limit of 0 or less means no limit.
    if (maxLength > 0 && maxLength - m_host->TextCharCount() + SelectionLength() <= 0)
        return;
    PushUndoIfNeeded(EditActionType::Typing);
    DeleteSelectionText();
    // Four bytes hold the longest UTF-8 sequence.
    char8_t bytes[4];
    InsertAtCaret(core::StringView(bytes, core::detail::EncodeUtf8(uint32_t(ch), bytes)), 1);
    m_lastEditTime = m_host->CurrentTime();
    m_host->OnTextModified();
}

void TextEditingBehavior::HandleKeyDown(KeyCode key, KeyModifiers modifiers)
{
    const bool shift = (modifiers & KeyModifiers::Shift) != KeyModifiers::None;
    const bool ctrl = (modifiers & KeyModifiers::Ctrl) != KeyModifiers::None;
    const bool readOnly = m_host->GetIsReadOnly();
    switch (key)
    {
    case KeyCode::A:
        if (ctrl)
            SelectAll();
        break;
    case KeyCode::C:
        if (ctrl)
            CopyToClipboard();
        break;
    case KeyCode::V:
        if (ctrl && !readOnly)
            PasteFromClipboard();
        break;
    case KeyCode::X:
        if (ctrl && !readOnly)
            CutToClipboard();
        break;
    case KeyCode::Y:
        if (ctrl)
            PerformRedo();
        break;
    case KeyCode::Z:
        // Shift is tested first, as Ctrl+Shift+Z would otherwise match the plain undo branch.
        if (ctrl && shift)
            PerformRedo();
        else if (ctrl)
            PerformUndo();
        break;
    case KeyCode::Return:
    {
        if (!m_host->IsMultiline() || readOnly)
            break;
        // The line feed takes room like any character, so a full field stays within its limit.
        const int maxLength = m_host->GetMaxLength();
        if (maxLength > 0 && maxLength - m_host->TextCharCount() + SelectionLength() <= 0)
            break;
        // Counted as typing, so a line break within the merge window joins the run around it.
        PushUndoIfNeeded(EditActionType::Typing);
        DeleteSelectionText();
        InsertAtCaret(core::StringView(u8"\n", 1), 1);
        m_lastEditTime = m_host->CurrentTime();
        m_host->OnTextModified();
        break;
    }
    case KeyCode::Backspace:
    case KeyCode::Delete:
    {
        if (readOnly)
            break;
        const bool hadSelection = HasSelection();
        // The delete methods below take no snapshot of their own. Without a selection they notify
        // the host themselves, while DeleteSelectionText leaves that to its caller.
        PushUndoIfNeeded(EditActionType::Delete);
        if (hadSelection)
        {
            DeleteSelectionText();
            m_host->OnTextModified();
        }
        else if (key == KeyCode::Backspace)
            ctrl ? DeleteWordBackward() : DeleteBackward();
        else
            ctrl ? DeleteWordForward() : DeleteForward();
        break;
    }
    case KeyCode::Home:
        BreakMergeChain();
        MoveHome(shift);
        break;
    case KeyCode::End:
        BreakMergeChain();
        MoveEnd(shift);
        break;
    case KeyCode::Right:
        BreakMergeChain();
        // Without Ctrl or Shift, a selection collapses onto its right edge instead of moving one
        // further: with 2 to 5 selected the caret lands on 5, not 6.
        if (ctrl)
            PlaceCaret(FindWordBoundaryRight(m_caret), shift);
        else if (!shift && HasSelection())
            PlaceCaret(SelectionEnd(), false);
        else
            PlaceCaret(ClampToText(m_caret + 1), shift);
        break;
    case KeyCode::Left:
        BreakMergeChain();
        // The mirror of Right: a selection from 2 to 5 collapses onto 2.
        if (ctrl)
            PlaceCaret(FindWordBoundaryLeft(m_caret), shift);
        else if (!shift && HasSelection())
            PlaceCaret(SelectionStart(), false);
        else
            PlaceCaret(ClampToText(m_caret - 1), shift);
        break;
    case KeyCode::Down:
        if (m_host->IsMultiline())
        {
            BreakMergeChain();
            MoveLineDown(shift);
        }
        break;
    case KeyCode::Up:
        if (m_host->IsMultiline())
        {
            BreakMergeChain();
            MoveLineUp(shift);
        }
        break;
    default:
        break;
    }
}

void TextEditingBehavior::HandleMouseDown(float x, float y, int clickCount, KeyModifiers modifiers)
{
    BreakMergeChain();
    const int position = m_host->HitTestPosition(x, y);
    // Any other count, four or more included, acts as a single click; Shift then keeps the anchor,
    // so the selection reaches from it to the click.
    if (clickCount == 2)
        SelectWord(position);
    else if (clickCount == 3)
        SelectAll();
    else
        MoveCursor(position, (modifiers & KeyModifiers::Shift) != KeyModifiers::None);
}

void TextEditingBehavior::HandleMouseMove(float x, float y)
{
    // The anchor stays where the press put it, so the selection spans from there to the pointer.
    m_caret = ClampToText(m_host->HitTestPosition(x, y));
}

// Takes no snapshot and does not call OnTextModified, so that replacing a selection stays one undo
// step and one notification. Callers do both.
void TextEditingBehavior::DeleteSelectionText()
{
    if (!HasSelection())
        return;
    // Read before the replacement, then used for both ends, whichever way the selection was made.
    const int start = SelectionStart();
    m_host->ReplaceText(start, SelectionLength(), core::StringView());
    m_caret = m_anchor = start;
}

void TextEditingBehavior::MoveCursor(int position, bool extend)
{
    PlaceCaret(ClampToText(position), extend);
}

void TextEditingBehavior::MoveWordLeft(bool extend)
{
    PlaceCaret(FindWordBoundaryLeft(m_caret), extend);
}

void TextEditingBehavior::MoveWordRight(bool extend)
{
    PlaceCaret(FindWordBoundaryRight(m_caret), extend);
}

void TextEditingBehavior::MoveLineUp(bool extend)
{
    const float y = m_host->GetCursorYPosition(m_caret);
    const float h = m_host->LineHeight();
    if (0.5f * h > y)
        return; // first line
    const int target = m_host->HitTestGlyphPosition(m_host->GetCursorXPosition(m_caret), y - 0.5f * h);
    PlaceCaret(ClampToText(target), extend);
}

void TextEditingBehavior::MoveLineDown(bool extend)
{
    // The host's lines may be wrapped, so the line below is whatever its geometry puts there: on the
    // last line the hit test lands on that same line and the caret stays.
    const float y = m_host->GetCursorYPosition(m_caret);
    const float h = m_host->LineHeight();
    const int target = ClampToText(m_host->HitTestGlyphPosition(m_host->GetCursorXPosition(m_caret), y + 1.5f * h));
    // Requires the target to be strictly lower on screen. The negated form also leaves the caret
    // in place when either value is not a number.
    if (!(m_host->GetCursorYPosition(target) > y))
        return;
    PlaceCaret(target, extend);
}

void TextEditingBehavior::MoveHome(bool extend)
{
    // A line here is what lies between line feeds, not a wrapped row, whereas Up and Down follow
    // the host's geometry.
    PlaceCaret(m_host->IsMultiline() ? GetLineStart(m_caret) : 0, extend);
}

void TextEditingBehavior::MoveEnd(bool extend)
{
    PlaceCaret(m_host->IsMultiline() ? GetLineEnd(m_caret) : m_host->TextCharCount(), extend);
}

void TextEditingBehavior::DeleteBackward()
{
    if (m_caret <= 0)
        return;
    // Removes one code point, so a letter followed by a combining mark takes two presses.
    m_host->ReplaceText(m_caret - 1, 1, core::StringView());
    m_caret = m_anchor = m_caret - 1;
    m_host->OnTextModified();
}

void TextEditingBehavior::DeleteForward()
{
    // At the end the clamp gives the caret back: in a text of 5 code points with the caret at 5,
    // ClampToText(6) is 5.
    if (ClampToText(m_caret + 1) <= m_caret)
        return; // at the end
    m_host->ReplaceText(m_caret, 1, core::StringView());
    m_anchor = m_caret;
    m_host->OnTextModified();
}

void TextEditingBehavior::DeleteWordBackward()
{
    if (m_caret <= 0)
        return;
    const int boundary = FindWordBoundaryLeft(m_caret);
    // In "foo bar" with the caret at 7 the boundary is 4, so 7 - 4 = 3 code points go.
    m_host->ReplaceText(boundary, m_caret - boundary, core::StringView());
    m_caret = m_anchor = boundary;
    m_host->OnTextModified();
}

void TextEditingBehavior::DeleteWordForward()
{
    if (ClampToText(m_caret + 1) <= m_caret)
        return;
    const int boundary = FindWordBoundaryRight(m_caret);
    // From 0 in "foo bar" the boundary is 4, so the space after the word is deleted with it.
    m_host->ReplaceText(m_caret, boundary - m_caret, core::StringView());
    m_anchor = m_caret;
    m_host->OnTextModified();
}

void TextEditingBehavior::CopyToClipboard()
{
    IClipboard* clipboard = m_host->Clipboard();
    if (!HasSelection() || !AllowCopy || !clipboard)
        return;
    core::String selected;
    GetSelectedText(selected);
    clipboard->SetText(selected);
}

void TextEditingBehavior::CutToClipboard()
{
    if (!HasSelection() || m_host->GetIsReadOnly() || !AllowCopy)
        return;
    if (IClipboard* clipboard = m_host->Clipboard())
    {
        core::String selected;
        GetSelectedText(selected);
        clipboard->SetText(selected);
    }
    // A cut skips the merge test and is its own undo step. Recording Cut as the last action makes
    // the next typed character take a snapshot too.
    PushUndoState();
    m_lastAction = EditActionType::Cut;
    m_lastEditTime = m_host->CurrentTime();
    DeleteSelectionText();
    m_host->OnTextModified();
}

void TextEditingBehavior::PasteFromClipboard()
{
    IClipboard* clipboard = m_host->Clipboard();
    if (!clipboard || !clipboard->HasText())
        return;
    core::String raw;
    if (clipboard->GetText(raw) != core::ErrorCode::Ok || raw.IsEmpty())
        return;

    const bool multiline = m_host->IsMultiline();
    const int maxLength = m_host->GetMaxLength();
    int room = -1; // no limit
    if (maxLength > 0)
    {
        room = maxLength - m_host->TextCharCount() + SelectionLength();
        if (room <= 0)
            return;
    }
    core::String text;
    int codePoints = 0;
    const char8_t* p = raw.begin();
    const char8_t* end = raw.end();
    // A `room` of -1 never equals the count, so without a limit the loop runs to the end of the
    // clipboard text.
    while (p != end && codePoints != room)
    {
        char32_t ch = text_scan::DecodeCodePoint(p, end);
        // Runs before the refusal test, which would drop the break and join two lines' words:
        // "a\nb" becomes "a b", and "\r\n" becomes two spaces.
        if (!multiline && (ch == U'\r' || ch == U'\n'))
            ch = U' ';
        // Refused characters use up no room, since only appended ones are counted.
        if (text_scan::IsRefusedFromClipboard(ch, multiline))
            continue;
        if (m_filter && !m_filter->Accept(ch))
            continue;
        core::AppendUtf8(text, uint32_t(ch));
        ++codePoints;
    }
    // Nothing survived, so the selection and the undo history are left as they were.
    if (codePoints == 0)
        return;

    PushUndoState();
    m_lastAction = EditActionType::Paste;
    m_lastEditTime = m_host->CurrentTime();
    DeleteSelectionText();
    InsertAtCaret(text, codePoints);
    m_host->OnTextModified();
}

bool TextEditingBehavior::Restore(bool redo)
{
    core::String text;
    int cursor = 0;
    int anchor = 0;
    // The current text and selection are handed over so that the opposite command can return to
    // them. The restored text comes out in a string of its own, from which the host's text is then
    // replaced.
    const bool restored = redo ? m_undo.Redo(m_host->Text(), m_caret, m_anchor, text, cursor, anchor)
                               : m_undo.Undo(m_host->Text(), m_caret, m_anchor, text, cursor, anchor);
    if (!restored)
        return false;
    m_host->ReplaceText(0, m_host->TextCharCount(), text);
    const int count = int(core::Utf8Length(text));
    m_caret = cursor < 0 ? 0 : cursor > count ? count : cursor;
    m_anchor = anchor < 0 ? 0 : anchor > count ? count : anchor;
    // Ends the run, so the next typed character takes a snapshot of the restored text instead of
    // merging with typing from before.
    m_lastAction = EditActionType::None;
    m_host->OnTextModified();
    return true;
}

void TextEditingBehavior::PerformUndo()
{
    Restore(false);
}

void TextEditingBehavior::PerformRedo()
{
    Restore(true);
}

// Looks first at the character left of the position. In "ab cd", position 2 finds "b" and selects
// 0 to 2; position 3 finds the space, so the scan runs right only and selects 3 to 5. With no word
// character on either side, caret and anchor collapse onto the position.
void TextEditingBehavior::SelectWord(int position)
{
    core::Array<char32_t> chars;
    CollectChars(chars);
    const int count = int(chars.Size());
    if (count == 0)
        return;
    const int p = position < 0 ? 0 : position > count ? count : position;
    const int i = p > 0 ? p - 1 : p;
    int start = p;
    if (i < count && IsWordChar(chars[uint64_t(i)]))
    {
        start = i;
        while (start > 0 && IsWordChar(chars[uint64_t(start - 1)]))
            --start;
    }
    int end = start;
    while (end < count && IsWordChar(chars[uint64_t(end)]))
        ++end;
    m_anchor = start;
    m_caret = end;
    // The copy may be of a secret (a password field's text): it leaves no trace when freed.
    std::memset(static_cast<void*>(chars.Data()), 0, size_t(chars.Size()) * sizeof(char32_t));
}

void TextEditingBehavior::GetSelectedText(core::String& out) const
{
    if (!HasSelection())
        return;
    const core::StringView text = m_host->Text();
    const text_scan::TextPoint from = text_scan::Advance(text, SelectionStart());
    const char8_t* p = from.at;
    for (int i = from.index; i < SelectionEnd() && p != text.end(); ++i)
        core::AppendUtf8(out, uint32_t(text_scan::DecodeCodePoint(p, text.end())));
}

int TextEditingBehavior::FindWordBoundaryLeft(int position) const
{
    if (position <= 0)
        return 0;
    // Walking left from `position` is answered in one forward pass: the start of the last word
    // before it, unless a line feed follows that word.
    const core::StringView text = m_host->Text();
    const char8_t* p = text.begin();
    const char8_t* end = text.end();
    // A word met after a line feed clears this again, so it counts only when nothing but non-word
    // characters follow it. In "ab\n  " position 5 gives 3, the start of the second line; in "foo
    // bar" position 7 gives 4.
    int lineFeedAfterWord = -1;
    int wordStart = 0;
    bool inWord = false;
    for (int i = 0; i < position && p != end; ++i)
    {
        const char32_t ch = text_scan::DecodeCodePoint(p, end);
        if (IsWordChar(ch))
        {
            if (!inWord)
                wordStart = i;
            inWord = true;
            lineFeedAfterWord = -1;
        }
        else
        {
            inWord = false;
            if (ch == U'\n')
                lineFeedAfterWord = i;
        }
    }
    return lineFeedAfterWord >= 0 ? lineFeedAfterWord + 1 : wordStart;
}

int TextEditingBehavior::FindWordBoundaryRight(int position) const
{
    const core::StringView text = m_host->Text();
    const text_scan::TextPoint from = text_scan::Advance(text, position < 0 ? 0 : position);
    const char8_t* p = from.at;
    const char8_t* end = text.end();
    int i = from.index;
    // Set once the rest of the current word is behind; the scan then skips non-word characters up
    // to the next word or line feed. From 0, "foo bar" gives 4 and "foo\nbar" gives 3.
    bool pastWord = false;
    while (p != end)
    {
        const char32_t ch = text_scan::DecodeCodePoint(p, end);
        if (!pastWord && !IsWordChar(ch))
            pastWord = true;
        if (pastWord && (IsWordChar(ch) || ch == U'\n'))
            break;
        ++i;
    }
    return i;
}

int TextEditingBehavior::GetLineStart(int position) const
{
    const core::StringView text = m_host->Text();
    const char8_t* p = text.begin();
    const char8_t* end = text.end();
    int start = 0;
    // A line feed at `position` itself ends the current line and is not counted: in "ab\ncd",
    // position 2 gives 0 and position 3 gives 3.
    for (int i = 0; i < position && p != end; ++i)
    {
        if (*p == u8'\n')
            start = i + 1;
        text_scan::DecodeCodePoint(p, end);
    }
    return start;
}

int TextEditingBehavior::GetLineEnd(int position) const
{
    const core::StringView text = m_host->Text();
    const text_scan::TextPoint from = text_scan::Advance(text, position < 0 ? 0 : position);
    const char8_t* p = from.at;
    const char8_t* end = text.end();
    int i = from.index;
    // Stops on the line feed, so End places the caret before it.
    while (p != end && *p != u8'\n')
    {
        text_scan::DecodeCodePoint(p, end);
        ++i;
    }
    return i;
}

void TextEditingBehavior::CollectChars(core::Array<char32_t>& out) const
{
    const core::StringView text = m_host->Text();
    const char8_t* p = text.begin();
    while (p != text.end())
        out.PushBack(text_scan::DecodeCodePoint(p, text.end()));
}

bool TextEditingBehavior::IsLetterOrDigit(char32_t ch) noexcept
{
    // Everything above U+007F counts as a letter, without Unicode tables: accented letters and
    // ideographs join words, but so do dashes such as U+2014 and the U+FFFD of malformed bytes.
    return (ch >= U'0' && ch <= U'9') || (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z') || ch > 0x7F;
}

bool TextEditingBehavior::IsWordChar(char32_t ch) noexcept
{
    return ch == U'_' || IsLetterOrDigit(ch);
}

} // namespace foundation::ui
