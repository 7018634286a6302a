// Undo and redo history of one text field: snapshots of the whole text with its caret and anchor,
// taken before each edit, bounded to a number of undo steps (the redo side has no bound of its own).
//
// Snapshots of neighbouring steps mostly share their text, so only the newest entry of each list
// is kept whole; every older one keeps just the bytes where it differs from the entry after it
// (a common prefix and suffix are shared). Undo and Redo hand back exactly the text that was
// pushed. Owned by the editing behaviour of a field; UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::ui {

struct UndoEntry
{
    UndoEntry() = default;
    UndoEntry(core::StringView text_, int cursor_, int anchor_) : text(text_), cursor(cursor_), anchor(anchor_) {}

    core::String text; // UTF-8, own copy
    int cursor = 0;    // code-point index
    int anchor = 0;
};

class UndoStack
{
public:
    static constexpr int kDefaultMaxEntries = 100;

    bool CanUndo() const noexcept { return m_undo.Size() > 0; }
    bool CanRedo() const noexcept { return m_redo.Size() > 0; }
    int UndoCount() const noexcept { return int(m_undo.Size()); }
    int RedoCount() const noexcept { return int(m_redo.Size()); }
    int MaxEntries() const noexcept { return m_maxEntries; }

    // Limits below 2 become 1. Undo entries beyond the new limit are dropped at once, oldest first,
    // so a lowered limit holds from now on.
    void SetMaxEntries(int n);

    // The state before an edit: drops the redo side (that future is no longer reachable) and the
    // oldest undo entry when the list is full.
    void PushState(core::StringView text, int cursor, int anchor);

    // Outputs positions 0 first; false (outText untouched) when there is nothing to undo/redo.
    bool Undo(core::StringView currentText, int currentCursor, int currentAnchor, core::String& outText, int& outCursor,
              int& outAnchor);
    bool Redo(core::StringView currentText, int currentCursor, int currentAnchor, core::String& outText, int& outCursor,
              int& outAnchor);

    void ClearRedo() noexcept { m_redo.Clear(); }
    void Clear() noexcept
    {
        m_undo.Clear();
        m_redo.Clear();
    }

private:
    // One stored snapshot. The last of a list holds its whole text; any other holds only the bytes
    // between `prefix` and `suffix` shared with the entry after it.
    struct Stored
    {
        UndoEntry entry;
        uint64_t prefix = 0;
        uint64_t suffix = 0;
        bool whole = true;
    };

    static void Append(core::Array<Stored>& list, core::StringView text, int cursor, int anchor);
    static void TakeNewest(core::Array<Stored>& list, core::String& outText, int& outCursor, int& outAnchor);
    void DropOldestUndo() { m_undo.RemoveAt(0); }

    core::Array<Stored> m_undo; // oldest first
    core::Array<Stored> m_redo; // most recently undone last
    int m_maxEntries = kDefaultMaxEntries;
};

} // namespace foundation::ui
