// What the text-editing behaviour asks of the control it edits. The control owns its text, its
// layout of the text and its drawing; the behaviour only reads the text, replaces code-point ranges
// of it and asks for hit tests and caret geometry. Positions are code-point indices from 0 to the
// code-point count inclusive. UI thread only.
#pragma once

#include "Foundation/Core/Text/String.h"

namespace foundation::ui {

class IClipboard;

class ITextEditHost
{
public:
    virtual ~ITextEditHost() = default;

    virtual core::StringView Text() const = 0;
    // The most code points the text may hold; 0 or less means no limit.
    virtual int GetMaxLength() const = 0;
    // Read-only hosts refuse typing, deleting, cutting and pasting through keys.
    virtual bool GetIsReadOnly() const = 0;
    // Whether Return inserts line feeds and Up, Down, Home and End work by lines.
    virtual bool IsMultiline() const = 0;
    virtual int TextCharCount() const = 0;
    // Replaces `count` code points from `start` with `text`; positions past the end mean the end.
    // Notifies no one: the behaviour calls OnTextModified once the whole edit is done.
    virtual void ReplaceText(int start, int count, core::StringView text) = 0;
    virtual void OnTextModified() = 0;
    // Nearest insertion index to a point in the host view's own coordinates.
    virtual int HitTestPosition(float x, float y) = 0;
    // Nearest insertion index to a point in text coordinates (origin at the top-left of the first
    // line, before scrolling and decoration), the space of the two caret queries below.
    virtual int HitTestGlyphPosition(float x, float y) = 0;
    virtual float GetCursorXPosition(int index) = 0;
    // Top of the caret's line; 0 on the first line.
    virtual float GetCursorYPosition(int index) = 0;
    virtual float LineHeight() = 0;
    // The UI context's clipboard, or null.
    virtual IClipboard* Clipboard() = 0;
    // The UI context's running time in seconds, or 0.
    virtual float CurrentTime() = 0;
};

} // namespace foundation::ui
