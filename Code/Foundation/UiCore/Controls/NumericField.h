// NumericField: a number entry on one line. The value is a double kept inside [Min, Max] and shown
// with a fixed number of decimal places; it changes by typing (parsed live, rewritten on commit),
// by two spin buttons at the right edge (a press steps at once and repeats while held), by Up and
// Down (one step), Page Up and Page Down (ten steps) and by the wheel while focused. The field edits
// its text itself through a TextEditingBehavior whose filter admits only digits, '-' and '.'.
//
// A value, bound or parsed number that is NaN or infinite is refused: nothing changes and no event
// fires, so the field never holds or shows one. Escape is left unhandled so a dialog can close.
// `ValueChanged` fires with each new value, and on every commit of a text that reads as a number.
// UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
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

class NumericField : public View, public ITextEditHost
{
public:
    // Value 0 in 0 .. 100, step 1, no decimal places.
    NumericField();
    ~NumericField() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "NumericField" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // Background, spin buttons, focus ring, decorations and text; then one step of a held spin
    // button's repeat, which asks for the next frame while the button is held.
    void OnDraw(UIDrawContext& context) override;
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseUp(MouseEventArgs& e) override;
    void OnMouseMove(MouseEventArgs& e) override;
    void OnMouseWheel(MouseWheelEventArgs& e) override;
    void OnMouseLeave() override;
    void OnKeyDown(KeyEventArgs& e) override;
    void OnTextInput(TextInputEventArgs& e) override;
    // Selects the whole text; the first single click after this keeps that selection.
    void OnFocusGained() override;
    // Commits the text.
    void OnFocusLost() override;
    bool WantsTextInput() const override;
    // A line plus 8 high; 80 plus the spin column and the decorations wide.
    void OnMeasure(const BoxConstraints& constraints) override;

    // ---- ITextEditHost ----
    core::StringView Text() const override { return m_text.GetView(); }
    int GetMaxLength() const override { return 0; }
    bool GetIsReadOnly() const override { return false; }
    bool IsMultiline() const override { return false; }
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

    double Value() const noexcept { return m_value; }
    double Min() const noexcept { return m_min; }
    double Max() const noexcept { return m_max; }
    double Step() const noexcept { return m_step; }
    int DecimalPlaces() const noexcept { return m_decimalPlaces; }
    // Clamped into the range; publishes when that changes the value.
    void SetValue(double value);
    // Moves the other bound along when the range would invert; the value follows into the range.
    void SetMin(double min);
    void SetMax(double max);
    // 0 for anything not above 0.
    void SetStep(double step);
    // 0 for anything not above 0; rewrites the text.
    void SetDecimalPlaces(int places);
    void Increment();
    void Decrement();
    // The text's number (clamped) becomes the value, with an event even when it is the same; the
    // text is then rewritten from the value, so a text that does not read reverts.
    void CommitText();

    void SetPrefix(core::StringView text);
    void SetPrefix(View* view);
    void SetSuffix(core::StringView text);
    void SetSuffix(View* view);
    TextEditingBehavior& Behavior() noexcept { return m_behavior; }
    core::Span<const fonts::GlyphPosition> GlyphSpan() const noexcept { return {m_glyphs.Data(), m_glyphs.Size()}; }
    float ScrollOffset() const noexcept { return m_scroll; }
    float GetPrefixWidth();
    float GetSuffixWidth();
    // `SpinButtonWidth` when the buttons are shown, else 0.
    float EffectiveButtonWidth() const;
    // The width between the decorations, left of the spin column.
    float TextAreaWidth();
    // +1 up, -1 down, 0 none.
    int HeldSpinDirection() const noexcept { return m_held; }
    int HoveredSpinDirection() const noexcept { return m_hovered; }
    fonts::CachedFont* ResolveFont() const;

    // Whole text of a number after trimming spaces, tabs, line feeds and carriage returns, in the
    // standard general form (no '+', no trailing characters); a non-finite result does not count.
    static bool ParseNumber(core::StringView text, double& out) noexcept;

    Property<float> SpinButtonWidth{20.0f};
    Property<bool> ShowSpinButtons{true};
    Event<void(NumericField*, double)> ValueChanged;
    Event<void(NumericField*)> FocusGained;
    Event<void(NumericField*)> FocusLost;

    // The first repeat of a held spin button comes after this many seconds, the next ones after the
    // interval.
    static constexpr float kRepeatDelay = 0.4f;
    static constexpr float kRepeatInterval = 0.05f;

private:
    double Clamp(double value) const noexcept;
    // Stores a value known to differ, rewrites the text and publishes.
    void Store(double value);
    void UpdateText();
    void ResetBlink();
    void EnsureGlyphsValid();
    void ScrollToCaret(fonts::CachedFont& font);
    void StepBy(double delta);
    void AdvanceRepeat();
    void DrawSpinButtons(UIDrawContext& context, Drawable* background);
    void DrawTextContent(UIDrawContext& context, float x0);
    int SpinDirectionAt(float x, float y) const;

    double m_value = 0.0;
    double m_min = 0.0;
    double m_max = 100.0;
    double m_step = 1.0;
    int m_decimalPlaces = 0;
    core::String m_text;
    TextEditingBehavior m_behavior{this};
    bool m_updatingText = false;
    core::Array<fonts::GlyphPosition> m_glyphs;
    bool m_glyphsDirty = true;
    float m_runWidth = 0.0f;
    float m_scroll = 0.0f;
    float m_blinkReference = 0.0f;
    bool m_dragSelecting = false;
    bool m_focusClick = false;
    text_field::Decoration m_prefix;
    text_field::Decoration m_suffix;
    int m_hovered = 0;
    int m_held = 0;
    float m_holdTimer = 0.0f;
    float m_threshold = kRepeatDelay;
};

} // namespace foundation::ui
