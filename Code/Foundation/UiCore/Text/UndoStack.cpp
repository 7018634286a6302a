/*
 * Keeps undo and redo states in two lists where the newest entry holds its whole text and each
 * older one only the bytes that differ from the entry after it. Undo and Redo append the current
 * state to the opposite list, take the newest from their own and rebuild the one below. Entries
 * can therefore be restored only from the newest end.
 */
#include "Foundation/UiCore/Text/UndoStack.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace foundation::ui {

void UndoStack::SetMaxEntries(int n)
{
    // Zero and negative limits become 1, so one step stays possible.
    m_maxEntries = n >= 2 ? n : 1;
    while (m_undo.Size() > uint64_t(m_maxEntries))
        DropOldestUndo();
}

void UndoStack::PushState(core::StringView text, int cursor, int anchor)
{
    ClearRedo();
    if (m_undo.Size() >= uint64_t(m_maxEntries))
        DropOldestUndo();
    Append(m_undo, text, cursor, anchor);
}

bool UndoStack::Undo(core::StringView currentText, int currentCursor, int currentAnchor, core::String& outText,
                     int& outCursor, int& outAnchor)
{
    // With nothing to restore, both positions come back as 0 and outText is untouched.
    outCursor = outAnchor = 0;
    if (m_undo.Size() == 0)
        return false;
    Append(m_redo, currentText, currentCursor, currentAnchor);
    TakeNewest(m_undo, outText, outCursor, outAnchor);
    return true;
}

bool UndoStack::Redo(core::StringView currentText, int currentCursor, int currentAnchor, core::String& outText,
                     int& outCursor, int& outAnchor)
{
    outCursor = outAnchor = 0;
    if (m_redo.Size() == 0)
        return false;
    if (m_undo.Size() >= uint64_t(m_maxEntries))
        DropOldestUndo();
    Append(m_undo, currentText, currentCursor, currentAnchor);
    TakeNewest(m_redo, outText, outCursor, outAnchor);
    return true;
}

void UndoStack::Append(core::Array<Stored>& list, core::StringView text, int cursor, int anchor)
{
    if (list.Size() > 0)
    {
        // The entry that was newest now keeps only what differs from the new one.
        Stored& older = list.Back();
        const core::StringView old = older.entry.text;
        const uint64_t limit = std::min(old.Size(), text.Size());
        uint64_t prefix = 0;
        while (prefix < limit && old.Data()[prefix] == text.Data()[prefix])
            ++prefix;
        uint64_t suffix = 0;
        // The cap keeps prefix and suffix from overlapping: "aa" against "aaa" has prefix 2, and
        // an uncapped suffix of 2 would make the length 2 - 2 - 2 wrap around. For "cat" against
        // "cart" the prefix is 2, the suffix 1, and no bytes are kept.
        while (suffix < limit - prefix && old.Data()[old.Size() - 1 - suffix] == text.Data()[text.Size() - 1 - suffix])
            ++suffix;
        older.entry.text = core::String(old.SubStr(prefix, old.Size() - prefix - suffix));
        older.prefix = prefix;
        older.suffix = suffix;
        older.whole = false;
    }
    Stored& stored = list.EmplaceBack();
    stored.entry = UndoEntry(text, cursor, anchor);
}

void UndoStack::TakeNewest(core::Array<Stored>& list, core::String& outText, int& outCursor, int& outAnchor)
{
    Stored& newest = list.Back();
    outText = std::move(newest.entry.text);
    outCursor = newest.entry.cursor;
    outAnchor = newest.entry.anchor;
    list.PopBack();
    if (list.Size() == 0)
        return;
    // The entry below becomes the newest: rebuild its whole text around its own bytes.
    Stored& next = list.Back();
    // The lengths were measured against exactly this text: "cart" lends "ca" and "t", which gives
    // "cat" again.
    const core::StringView whole = outText;
    core::String rebuilt;
    rebuilt.Reserve(next.prefix + next.entry.text.Size() + next.suffix);
    rebuilt.Append(whole.SubStr(0, next.prefix));
    rebuilt.Append(next.entry.text);
    rebuilt.Append(whole.SubStr(whole.Size() - next.suffix, next.suffix));
    next.entry.text = std::move(rebuilt);
    next.prefix = next.suffix = 0;
    next.whole = true;
}

} // namespace foundation::ui
