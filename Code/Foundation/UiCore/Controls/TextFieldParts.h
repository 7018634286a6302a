// What the text-entry controls (EditText and its kin, NumericField) share: the fixed fallback looks,
// the prefix and suffix decorations (a short text or a small view the field measures, places and
// draws itself, never a child), the focus ring, and the edits of a UTF-8 text by code-point range,
// with the wiping form a field that holds a secret uses. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Fonts/FontTypes.h"
#include "Foundation/UiCore/Controls/ControlLook.h"

namespace foundation::fonts {
class IFont;
class CachedFont;
} // namespace foundation::fonts

namespace foundation::ui {

class View;
class Drawable;
class UIDrawContext;

namespace text_field {

inline constexpr core::Color kBackground = control_look::Rgb(30, 32, 42);
inline constexpr core::Color kFocusRing = control_look::Rgb(80, 160, 255);
inline constexpr core::Color kText = control_look::Rgb(220, 225, 235);
inline constexpr core::Color kPlaceholder = control_look::Rgb(140, 150, 170);
inline constexpr core::Color kSelection = control_look::Rgba(60, 120, 200, 80);
inline constexpr core::Color kCaret = control_look::Rgb(220, 225, 235);
inline constexpr float kDefaultFontSize = 14.0f;
// Between a decoration and the text.
inline constexpr float kDecorationGap = 4.0f;
// A decoration view is measured within 0 .. this on both axes.
inline constexpr float kDecorationMaxSize = 200.0f;
inline constexpr float kFocusRingWidth = 2.0f;
inline constexpr float kCaretWidth = 2.0f;

// Byte offset of code point `index`: 0 for an index of 0 or less, the text's size past its end.
uint64_t CharToByteOffset(core::StringView text, int index) noexcept;

// Overwrites the bytes with zeros (in a way the compiler keeps) and empties the string.
void Wipe(core::String& text) noexcept;

// Replaces `count` code points from `start` with `with`. The result is built in one allocation of
// its final size; with `wipeOld` the previous buffer is zeroed before it is freed, so no copy of a
// secret outlives an edit.
void ReplaceCodePoints(core::String& text, int start, int count, core::StringView with, bool wipeOld);

// The caret is shown for the first half of every second after `reference`.
bool CaretVisible(float now, float reference) noexcept;

// "accent-color", else "cursor-color", else the fallback ring colour.
core::Color FocusRingColor(const View& view);
// "text-dim-color", else "placeholder-color", else the placeholder fallback.
core::Color DecorationColor(const View& view);

// A ring over `rect`: the corners of a rounded-rect background when it has any, else the
// "corner-radius" style when above 0, else square.
void DrawFocusRing(const View& view, UIDrawContext& context, Drawable* background, const core::Rectangle& rect,
                   float width, core::Color colour);

// Lays one line out through the font's shaper, or its MeasureString without one; returns the
// width, 0 with `glyphs` emptied when shaping fails.
float ShapeLine(fonts::CachedFont& font, core::StringView text, core::Array<fonts::GlyphPosition>& glyphs);

// "text-color", else the fallback, in its disabled form for a view that is not effectively enabled.
core::Color TextColor(const View& view);

// One side's decoration. A text (isText with a non-empty text) or a view, never both.
struct Decoration
{
    core::String text;
    bool isText = false;
    core::RefPtr<View> view;

    void SetText(core::StringView value);
    // Null clears.
    void SetView(View* value);
    bool HasView() const noexcept { return !isText && view; }
    bool HasText() const noexcept { return isText && !text.IsEmpty(); }
};

// Gives a decoration view the owner's context (for fonts and styles) when it has another one. The
// view is not registered with the context by id, so no input is routed to it.
void SyncDecorationContext(const View& owner, View& decoration);

// What a decoration takes from the text area: a text's width in `font` plus the gap (0 without a
// font), a view's measured width plus the gap, 0 without a decoration.
float DecorationWidth(const View& owner, Decoration& decoration, fonts::IFont* font);

// A text decoration left-aligned in (x, y, its width, height), vertically centred; a view at its
// measured size at x, vertically centred, drawn through its OnDraw under a translation.
void DrawDecoration(const View& owner, UIDrawContext& context, Decoration& decoration, fonts::CachedFont* font, float x,
                    float y, float height);

} // namespace text_field
} // namespace foundation::ui
