// Text entry. `EditText` is one line that scrolls sideways or several lines that wrap and scroll
// down, with a placeholder while empty and unfocused, an optional prefix and suffix decoration, a
// blinking caret, a selection, a focus ring and a right-click menu ("Cut", "Copy", "Paste",
// "Select All"). Every edit is made by its TextEditingBehavior, for which the field is the host: the
// field shapes and draws the text, maps points to positions and back, scrolls to the caret and turns
// the behaviour's notifications into events. `PasswordBox` shows one mask character per character
// and never lets its text leave: no clipboard, no undo copies, buffers zeroed when replaced.
//
// Positions are code points of the real text. In a multi-line field lines are the shaped lines
// (soft wraps included): caret height, hit tests and Up/Down all read the glyph positions.
//
// Events: `TextChanged` after each edit through the behaviour (not after SetText); `Submitted` on
// Return in a single-line field and on activation; `FocusLost` on every loss of focus;
// `TextCommitted` when focus leaves with another text than it found, and on every activation.
// Escape is never taken, so a dialog can close with it. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Fonts/FontTypes.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Controls/TextFieldParts.h"
#include "Foundation/UiCore/Text/TextEditingBehavior.h"
#include "Foundation/UiCore/View.h"

namespace foundation::fonts {
class CachedFont;
} // namespace foundation::fonts

namespace foundation::ui {

class EditText : public View, public ITextEditHost
{
public:
    EditText();
    ~EditText() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "EditText" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // Right press: the context menu (when enabled); left press: caret, word (2) or all (3), and a
    // drag selection from a single press.
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseUp(MouseEventArgs& e) override;
    void OnMouseMove(MouseEventArgs& e) override;
    // Scrolls only a multi-line field whose text is taller than its box; otherwise the wheel passes.
    void OnMouseWheel(MouseWheelEventArgs& e) override;
    // Every key but Escape is taken while enabled, so arrows never move focus out of the field.
    void OnKeyDown(KeyEventArgs& e) override;
    void OnTextInput(TextInputEventArgs& e) override;
    void OnFocusGained() override;
    void OnFocusLost() override;
    void OnActivate() override;
    // Enabled and not read-only.
    bool WantsTextInput() const override;
    // 6 left and right, 4 top and bottom.
    Thickness DefaultStylePadding() const override;
    // A line (three in a multi-line field) by 100 plus the decorations.
    core::Float2 OnMeasureContent(const BoxConstraints& constraints) override;

    // ---- ITextEditHost ----
    core::StringView Text() const override { return m_text.GetView(); }
    int GetMaxLength() const override { return MaxLength.Value(); }
    bool GetIsReadOnly() const override { return IsReadOnly.Value(); }
    bool IsMultiline() const override { return Multiline.Value(); }
    int TextCharCount() const override { return int(core::Utf8Length(m_text.GetView())); }
    void ReplaceText(int start, int count, core::StringView text) override;
    void OnTextModified() override;
    int HitTestPosition(float x, float y) override;
    int HitTestGlyphPosition(float x, float y) override;
    float GetCursorXPosition(int index) override;
    float GetCursorYPosition(int index) override;
    float LineHeight() override;
    IClipboard* Clipboard() override;
    float CurrentTime() override;

    // What is shaped and drawn for the text; positions map one to one.
    virtual void GetDisplayText(core::String& out) const;

    // Replaces the text silently: no event, caret 0, no selection, no undo history. A text longer
    // than `MaxLength` keeps its first `MaxLength` code points.
    void SetText(core::StringView text);
    // The same, storing the whole text whatever `MaxLength` says (a script replacing the text; it
    // bounds the size itself). Typing into a text past the limit still adds nothing.
    void SetWholeText(core::StringView text);
    void SetPlaceholder(core::StringView text);
    void SetPrefix(core::StringView text);
    void SetPrefix(View* view);
    void SetSuffix(core::StringView text);
    void SetSuffix(View* view);

    TextEditingBehavior& Behavior() noexcept { return m_behavior; }
    const InputFilter* Filter() const noexcept { return m_behavior.Filter(); }
    void SetFilter(InputFilter filter) { m_behavior.SetFilter(static_cast<InputFilter&&>(filter)); }
    int CursorPosition() const noexcept { return m_behavior.CursorPosition(); }
    int SelectionStart() const noexcept { return m_behavior.SelectionStart(); }
    int SelectionEnd() const noexcept { return m_behavior.SelectionEnd(); }

    // At a local point; nothing without a context.
    void ShowContextMenu(float x, float y);

    float ScrollOffsetX() const noexcept { return m_scrollX; }
    float ScrollOffsetY() const noexcept { return m_scrollY; }
    core::Span<const fonts::GlyphPosition> GlyphSpan() const noexcept { return {m_glyphs.Data(), m_glyphs.Size()}; }
    // Padding plus border, per side.
    Thickness ContentInset() const;
    float GetPrefixWidth();
    float GetSuffixWidth();
    // The style's family at "font-size" (default 14); null without a context or font service.
    fonts::CachedFont* ResolveFont() const;

    Property<core::String> Placeholder;
    Property<bool> IsReadOnly;
    Property<bool> Multiline;
    // Most code points; 0 or less is no limit.
    Property<int> MaxLength;
    bool ContextMenuEnabled = true;
    Event<void(EditText*)> TextChanged;
    Event<void(EditText*)> Submitted;
    Event<void(EditText*)> FocusLost;
    Event<void(EditText*)> TextCommitted;

protected:
    // Where the text area lies inside the view, per side: the chrome here; a view that draws its
    // text elsewhere moves its hit tests and scrolling along with it.
    virtual Thickness TextInset() const { return ContentInset(); }
    // Selection, glyphs and caret of the text area (x, y, w, h), or the placeholder. While the
    // caret blinks it asks for the next frame, so it blinks without other input.
    void DrawTextContent(UIDrawContext& context, float x, float y, float w, float h);
    // Blink restarts solid, the next draw scrolls to the caret.
    void ResetBlink();
    void EnsureGlyphsValid();
    void MarkGlyphsDirty() noexcept { m_glyphsDirty = true; }
    // For a field whose text is a secret: no undo copies, the commit test by a modified flag instead
    // of a copy of the text, buffers zeroed before they are released, "Cut" and "Copy" disabled.
    void MakeSecret();
    bool IsSecret() const noexcept { return m_secret; }

private:
    fonts::IFont* ResolveFace() const;
    float FontSizeValue() const;
    void EnsureCursorVisible(fonts::CachedFont& font);
    float VisibleTextWidth();
    // Line geometry of every caret position of a multi-line run, from the glyph positions.
    void BuildCaretTable(float lineHeight);
    int MultilineHitTest(float x, float y);
    float FallbackHitTest(float x) const;

    core::String m_text;
    core::String m_focusSnapshot;
    TextEditingBehavior m_behavior{this};
    bool m_dragSelecting = false;
    core::Array<fonts::GlyphPosition> m_glyphs;
    core::String m_displayText;
    // Multi-line: the caret's (x, line top) for each position 0 .. count.
    core::Array<core::Float2> m_carets;
    bool m_glyphsDirty = true;
    float m_runWidth = 0.0f;
    float m_runHeight = 0.0f;
    // The width a multi-line run was wrapped at.
    float m_wrapWidth = -1.0f;
    float m_scrollX = 0.0f;
    float m_scrollY = 0.0f;
    float m_blinkReference = 0.0f;
    bool m_scrollToCaret = false;
    text_field::Decoration m_prefix;
    text_field::Decoration m_suffix;
    bool m_secret = false;
    bool m_modifiedSinceFocus = false;
};

class PasswordBox : public EditText
{
public:
    PasswordBox();
    ~PasswordBox() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PasswordBox" in "rtti::ui", base EditText.
    static core::TypeInfo const& StaticType() noexcept;

    // Ctrl+X and Ctrl+C are taken and do nothing.
    void OnKeyDown(KeyEventArgs& e) override;
    // `MaskChar` once for every code point.
    void GetDisplayText(core::String& out) const override;

    Property<char32_t> MaskChar{U'*'};
};

} // namespace foundation::ui
