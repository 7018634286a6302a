// The editing engine every text-entry control shares: caret and selection anchor, typing, deleting,
// word and line moves, clipboard commands, mouse selection and undo with merged typing runs, plus an
// optional character filter. It knows nothing of fonts or drawing and asks its host
// (ITextEditHost) for everything else. The host owns the behaviour as a member and outlives it;
// the behaviour does not own the host. UI thread only.
//
// The behaviour keeps no index of the text: each query scans the UTF-8 text from its start only as
// far as it needs (to the caret and then outwards to the next boundary), so fields of any length
// edit without copying the text. Code points are counted as core::Utf8Length counts them; a
// malformed sequence reads as U+FFFD.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/InputTypes.h"
#include "Foundation/UiCore/Text/ITextEditHost.h"
#include "Foundation/UiCore/Text/InputFilter.h"
#include "Foundation/UiCore/Text/UndoStack.h"

namespace foundation::ui {

enum class EditActionType : int
{
    None = 0,   // nothing since the last caret move, mouse press, undo or redo
    Typing = 1, // a typed character or a line feed from Return
    Delete = 2, // Backspace or Delete in any form
    Paste = 3,
    Cut = 4,
};

class TextEditingBehavior
{
public:
    explicit TextEditingBehavior(ITextEditHost* host) noexcept : m_host(host) {}

    // Longest pause between typed characters, in seconds, that still extends the same undo step.
    float MergeWindow = 1.0f;
    // Hosts that must not reveal their text clear this: copy and cut then do nothing.
    bool AllowCopy = true;
    // Hosts whose text is a secret clear this: no edit leaves a snapshot of the text behind, so undo
    // and redo have nothing to restore.
    bool KeepUndoHistory = true;

    int CursorPosition() const noexcept { return m_caret; }
    int AnchorPosition() const noexcept { return m_anchor; }
    // Stored clamped to 0 .. TextCharCount().
    void SetCursorPosition(int position);
    void SetAnchorPosition(int position);
    int SelectionStart() const noexcept { return m_caret < m_anchor ? m_caret : m_anchor; }
    int SelectionEnd() const noexcept { return m_caret < m_anchor ? m_anchor : m_caret; }
    int SelectionLength() const noexcept { return SelectionEnd() - SelectionStart(); }
    bool HasSelection() const noexcept { return m_caret != m_anchor; }
    bool IsSelecting() const noexcept { return m_caret != m_anchor; }
    // Does not end a typing run.
    void SelectAll();

    UndoStack& GetUndoStack() noexcept { return m_undo; }
    const UndoStack& GetUndoStack() const noexcept { return m_undo; }
    // Null until a filter was set; once set it stays engaged, also in mode None.
    const InputFilter* Filter() const noexcept { return m_filter ? &*m_filter : nullptr; }
    void SetFilter(InputFilter filter);

    void HandleTextInput(char32_t ch);
    void HandleKeyDown(KeyCode key, KeyModifiers modifiers);
    // x and y in the host view's coordinates; two clicks select a word, three the whole text.
    void HandleMouseDown(float x, float y, int clickCount, KeyModifiers modifiers);
    // Drag selection: the host calls it only while its button is down.
    void HandleMouseMove(float x, float y);
    // For text replaced from outside: caret, anchor, history and merge state start over; the
    // filter stays.
    void Reset();

    // The steps the input entry points are made of. Moves leave the merge state alone; extend
    // false collapses the selection onto the caret.
    void PushUndoIfNeeded(EditActionType kind);
    void BreakMergeChain() noexcept { m_lastAction = EditActionType::None; }
    void DeleteSelectionText();
    void MoveCursor(int position, bool extend);
    void MoveWordLeft(bool extend);
    void MoveWordRight(bool extend);
    void MoveLineUp(bool extend);
    void MoveLineDown(bool extend);
    void MoveHome(bool extend);
    void MoveEnd(bool extend);
    void DeleteBackward();
    void DeleteForward();
    void DeleteWordBackward();
    void DeleteWordForward();
    void CopyToClipboard();
    void CutToClipboard();
    // Clipboard text is outside input: besides the field's own rules (line breaks in single-line
    // fields, the filter, the maximum length) it loses the controls typing refuses and the
    // bidirectional controls that could disguise what the field shows.
    void PasteFromClipboard();
    void PerformUndo();
    void PerformRedo();
    void SelectWord(int position);
    // Appends the selection re-encoded as UTF-8; `out` is untouched without a selection.
    void GetSelectedText(core::String& out) const;

    // Word moves and deletes never cross a line feed.
    int FindWordBoundaryLeft(int position) const;
    int FindWordBoundaryRight(int position) const;
    int GetLineStart(int position) const;
    int GetLineEnd(int position) const;
    // One code point per element, malformed sequences as U+FFFD.
    void CollectChars(core::Array<char32_t>& out) const;
    static bool IsWordChar(char32_t ch) noexcept;
    static bool IsLetterOrDigit(char32_t ch) noexcept;

private:
    // min(position, code-point count) and not below 0, scanning only as far as `position`.
    int ClampToText(int position) const;
    void PlaceCaret(int position, bool extend) noexcept;
    void InsertAtCaret(core::StringView utf8, int codePoints);
    bool Restore(bool redo);
    void PushUndoState();

    ITextEditHost* m_host;
    int m_caret = 0;
    int m_anchor = 0;
    UndoStack m_undo;
    core::Optional<InputFilter> m_filter;
    float m_lastEditTime = 0.0f;
    EditActionType m_lastAction = EditActionType::None;
};

} // namespace foundation::ui
