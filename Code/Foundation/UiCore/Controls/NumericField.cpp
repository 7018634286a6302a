/*
 * Keeps a clamped double and its edited text in step, and draws and handles input for the one-line
 * field around them. Programmatic changes and steps go through Store, which rewrites the text and
 * publishes. Typed edits come back from the editing behavior through OnTextModified, which changes
 * the value but leaves the text alone until CommitText. Every text change marks the glyph run
 * dirty, and the run is shaped again when a hit test, caret query or draw next needs it. OnDraw
 * also drives the spin-button repeat, so a held button advances only while frames are drawn.
 */
#include "Foundation/UiCore/Controls/NumericField.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

// The text column's inset from the left edge and from the spin column (or the right edge).
constexpr float kInset = 6.0f;
// This width includes both insets, so an undecorated field asks for 80 - 2 * 6 = 68 units of text
// room before constraints apply.
constexpr float kFieldUnboundedWidth = 80.0f;
// The text is centred vertically, so this leaves 4 units above and 4 below the line when the
// measured height is granted.
constexpr float kVerticalChrome = 8.0f;
constexpr double kPageSteps = 10.0;
constexpr uint64_t kFormatCapacity = 64;
constexpr core::Color kSpinFill = control_look::Rgb(50, 55, 68);
constexpr core::Color kSeparator = control_look::Rgb(80, 85, 100);

// Tests one character without regard to its position, so "1-2" passes the filter; whether the
// whole text is a number is left to ParseNumber.
bool IsNumberChar(char32_t c) { return (c >= U'0' && c <= U'9') || c == U'-' || c == U'.'; }

bool IsTrimmed(char8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

core::TypeInfo const& NumericField::StaticType() noexcept
{
    // The local static is built on the first call, and asking for the base type inside it makes
    // sure View's description exists before this one refers to it.
    static const core::TypeData s_type =
        core::TypeBuilder<NumericField>("NumericField", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

NumericField::NumericField()
{
    // Both properties change the width of the spin column, which OnMeasure adds to the field's
    // width, hence a layout invalidation and not just a repaint.
    SpinButtonWidth.Bind(this, InvalidationKind::Layout);
    ShowSpinButtons.Bind(this, InvalidationKind::Layout);
    SetFocusable(true);
    SetTabStop(true);
    SetCursor(CursorType::IBeam);
    InputFilter filter;
    filter.SetCustomFilter(&IsNumberChar);
    m_behavior.SetFilter(static_cast<InputFilter&&>(filter));
    // Gives the field its text for the initial value; without it m_text would stay empty until the
    // first change or commit.
    UpdateText();
}

NumericField::~NumericField() = default;

// ---- value and range

bool NumericField::ParseNumber(core::StringView text, double& out) noexcept
{
    const char8_t* first = text.begin();
    const char8_t* last = text.end();
    while (first != last && IsTrimmed(*first))
        ++first;
    // Stopping at first keeps last[-1] inside the text even when it is all blanks; such a text
    // ends with first == last and is refused below.
    while (last != first && IsTrimmed(last[-1]))
        --last;
    double value = 0.0;
    // The filter keeps letters out of typing and pasting, so "inf" and "nan" cannot be entered;
    // the test stays so that no spelling of them ever becomes a value.
    if (first == last || !core::detail::FloatFromChars(first, last, value) || !std::isfinite(value))
        return false;
    // Written only on success, so a caller's variable keeps its old content when the text is
    // refused.
    out = value;
    return true;
}

// Relies on m_min <= m_max, which SetMin and SetMax maintain. A NaN would fail both comparisons
// and come back unchanged, so callers test for finite values themselves.
double NumericField::Clamp(double value) const noexcept
{
    if (value < m_min)
        return m_min;
    if (value > m_max)
        return m_max;
    return value;
}

void NumericField::Store(double value)
{
    // -0 reads as 0 and is shown as such.
    m_value = value == 0.0 ? 0.0 : value;
    // The text is rewritten before the event, so a listener that reads the field sees value and
    // text already agreeing.
    UpdateText();
    ValueChanged.Invoke(this, m_value);
}

void NumericField::SetValue(double value)
{
    if (!std::isfinite(value))
        return;
    const double v = Clamp(value);
    // Compared after clamping: with a maximum of 100 and a value of 100, SetValue(150) changes
    // nothing and fires no event.
    if (v != m_value)
        Store(v);
}

void NumericField::SetMin(double min)
{
    if (!std::isfinite(min))
        return;
    // Both bounds are settled before Store publishes, so listeners never see an inverted range.
    // With 0 .. 100 and value 50, SetMin(120) makes both bounds 120 and then stores 120.
    m_min = min;
    if (m_max < min)
        m_max = min;
    if (m_value < min)
        Store(min);
}

void NumericField::SetMax(double max)
{
    if (!std::isfinite(max))
        return;
    // Mirrors SetMin: with 0 .. 100 and value 50, SetMax(-5) pulls the minimum down to -5 first
    // and then stores -5.
    m_max = max;
    if (m_min > max)
        m_min = max;
    if (m_value > max)
        Store(max);
}

// The comparison is false for NaN too, so NaN becomes 0. A step of 0 makes Increment and Decrement
// do nothing, because StepBy then finds no change.
void NumericField::SetStep(double step) { m_step = step > 0.0 ? step : 0.0; }

void NumericField::SetDecimalPlaces(int places)
{
    m_decimalPlaces = places > 0 ? places : 0;
    // Only the display changes; m_value keeps its full precision and no event fires.
    UpdateText();
}

void NumericField::StepBy(double delta)
{
    // Clamping the sum means a step past a bound lands on it: Page Up from 95 with step 1 gives
    // 105, stored as 100. A further step finds no difference and stays silent.
    const double v = Clamp(m_value + delta);
    if (v != m_value && std::isfinite(v))
        Store(v);
}

void NumericField::Increment() { StepBy(m_step); }

void NumericField::Decrement() { StepBy(-m_step); }

void NumericField::UpdateText()
{
    // While this is set, OnTextModified returns before parsing, so the formatted text, which may
    // hold fewer digits than m_value, cannot feed back into the value.
    m_updatingText = true;
    char8_t buffer[kFormatCapacity];
    const uint64_t size = core::detail::FloatToCharsFixed(buffer, kFormatCapacity, m_value, m_decimalPlaces);
    m_text = core::String(core::StringView(buffer, size), m_text.GetAllocator());
    m_glyphsDirty = true;
    // The old caret and selection refer to the replaced text, so the editing state is reset and
    // both ends are put after the last character. The count is taken from the new m_text, which is
    // why the text is assigned first.
    m_behavior.Reset();
    const int end = TextCharCount();
    m_behavior.SetCursorPosition(end);
    m_behavior.SetAnchorPosition(end);
    m_updatingText = false;
    Invalidate();
}

// With a maximum of 100, typing "250" has already made the value 100 through OnTextModified while
// the text still reads "250"; the commit publishes 100 again and rewrites the text to match.
void NumericField::CommitText()
{
    double parsed = 0.0;
    if (ParseNumber(m_text.GetView(), parsed))
    {
        const double v = Clamp(parsed);
        m_value = v == 0.0 ? 0.0 : v;
        ValueChanged.Invoke(this, m_value);
    }
    // Runs after the event and formats the current m_value, so a value set by a listener is the
    // one shown. For an empty or unreadable text it is the only step and restores the last value.
    UpdateText();
}

// ---- decorations and geometry

void NumericField::SetPrefix(core::StringView text)
{
    m_prefix.SetText(text);
    Invalidate();
}

void NumericField::SetPrefix(View* view)
{
    m_prefix.SetView(view);
    Invalidate();
}

void NumericField::SetSuffix(core::StringView text)
{
    m_suffix.SetText(text);
    Invalidate();
}

void NumericField::SetSuffix(View* view)
{
    m_suffix.SetView(view);
    Invalidate();
}

// Returns null without a context or font service, so each caller needs its own fallback.
fonts::CachedFont* NumericField::ResolveFont() const
{
    fonts::IFontService* service = Context() ? Context()->FontService() : nullptr;
    if (!service)
        return nullptr;
    return service->GetFont(ResolveStyleFontFamily().GetView(),
                            ResolveStyleLength(StyleProperty::FontSize, 0.0f, text_field::kDefaultFontSize));
}

float NumericField::GetPrefixWidth()
{
    fonts::CachedFont* font = ResolveFont();
    return text_field::DecorationWidth(*this, m_prefix, font ? font->font : nullptr);
}

float NumericField::GetSuffixWidth()
{
    fonts::CachedFont* font = ResolveFont();
    return text_field::DecorationWidth(*this, m_suffix, font ? font->font : nullptr);
}

float NumericField::EffectiveButtonWidth() const { return ShowSpinButtons.Value() ? SpinButtonWidth.Value() : 0.0f; }

// With a width of 200, a spin column of 20, a prefix of 10 and a suffix of 15, this is 200 - 20 -
// 12 - 10 - 15 = 143. Nothing keeps the result from going negative in a very narrow field.
float NumericField::TextAreaWidth()
{
    return Width() - EffectiveButtonWidth() - 2.0f * kInset - GetPrefixWidth() - GetSuffixWidth();
}

void NumericField::EnsureGlyphsValid()
{
    if (!m_glyphsDirty)
        return;
    // m_runWidth is refreshed together with the glyphs because ScrollToCaret limits the scroll by
    // it.
    m_glyphsDirty = false;
    m_glyphs.Clear();
    m_runWidth = 0.0f;
    if (fonts::CachedFont* font = ResolveFont())
        m_runWidth = text_field::ShapeLine(*font, m_text.GetView(), m_glyphs);
}

void NumericField::OnMeasure(const BoxConstraints& c)
{
    const float width = kFieldUnboundedWidth + EffectiveButtonWidth() + GetPrefixWidth() + GetSuffixWidth();
    SetMeasuredSize({c.ConstrainWidth(width), c.ConstrainHeight(LineHeight() + kVerticalChrome)});
}

// ---- host operations

void NumericField::ReplaceText(int start, int count, core::StringView text)
{
    text_field::ReplaceCodePoints(m_text, start, count, text, false);
    m_glyphsDirty = true;
}

// An unreadable text, such as an emptied field, leaves the last value in place. Intermediate texts
// are clamped as well: with a minimum of 10, typing "50" over a value of 20 publishes 10 at "5"
// and then 50.
void NumericField::OnTextModified()
{
    m_glyphsDirty = true;
    ResetBlink();
    if (m_updatingText)
        return;
    // Live: the value follows what reads as a number, the text stays as typed until commit.
    double parsed = 0.0;
    if (!ParseNumber(m_text.GetView(), parsed))
        return;
    const double v = Clamp(parsed);
    // Spellings of the same number publish nothing, such as "5" extended to "5.0".
    if (v == m_value)
        return;
    m_value = v == 0.0 ? 0.0 : v;
    ValueChanged.Invoke(this, m_value);
}

int NumericField::HitTestPosition(float x, float)
{
    EnsureGlyphsValid();
    fonts::CachedFont* font = ResolveFont();
    if (!font || !font->font || !font->shaper)
        return 0;
    // Turns a view coordinate into one along the glyph run: with no prefix and a scroll of 10, x =
    // 36 becomes 36 - 6 + 10 = 40.
    const float tx = x - kInset - GetPrefixWidth() + m_scroll;
    return font->shaper->HitTest(*font->font, GlyphSpan(), tx, 0.0f).InsertionIndex();
}

int NumericField::HitTestGlyphPosition(float x, float y)
{
    // Adds exactly what HitTestPosition takes away, so a position already in the run's coordinates
    // goes through the same hit test. A change to one offset has to be made in both.
    return HitTestPosition(x + kInset + GetPrefixWidth() - m_scroll, y);
}

// The result is measured from the start of the run; drawing adds the text origin and the scroll
// itself.
float NumericField::GetCursorXPosition(int index)
{
    EnsureGlyphsValid();
    fonts::CachedFont* font = ResolveFont();
    if (!font || !font->font || !font->shaper)
        return 0.0f;
    return font->shaper->GetCursorPosition(*font->font, GlyphSpan(), index);
}

float NumericField::GetCursorYPosition(int) { return 0.0f; }

float NumericField::LineHeight()
{
    fonts::CachedFont* font = ResolveFont();
    if (font && font->font)
        return font->font->Metrics().lineHeight;
    // Without a font, the font size stands in for the line height, so the field still measures to
    // a usable height.
    return ResolveStyleLength(StyleProperty::FontSize, 0.0f, text_field::kDefaultFontSize);
}

IClipboard* NumericField::Clipboard() { return Context() ? Context()->Clipboard() : nullptr; }

float NumericField::CurrentTime() { return Context() ? Context()->TotalTime() : 0.0f; }

void NumericField::ResetBlink()
{
    // Restarts the blink cycle from now; DrawTextContent passes this time to CaretVisible.
    m_blinkReference = CurrentTime();
    Invalidate();
}

// ---- input

int NumericField::SpinDirectionAt(float x, float y) const
{
    if (!ShowSpinButtons.Value() || x < Width() - SpinButtonWidth.Value())
        return 0;
    // The exact middle belongs to the lower button: at a height of 30, y = 14.9 gives 1 and y = 15
    // gives -1.
    return y < Height() * 0.5f ? 1 : -1;
}

void NumericField::OnMouseDown(MouseEventArgs& e)
{
    if (!IsEffectivelyEnabled() || e.button != MouseButton::Left)
        return;
    FocusManager* focus = Context() ? Context()->GetFocusManager() : nullptr;
    if (const int direction = SpinDirectionAt(e.x, e.y))
    {
        m_held = direction;
        direction > 0 ? Increment() : Decrement();
        // The first step has just been made, so the timer starts from zero against the long delay;
        // AdvanceRepeat switches to the short interval after the first repeat.
        m_holdTimer = 0.0f;
        m_threshold = kRepeatDelay;
        if (focus)
            focus->SetCapture(this);
        InvalidateVisual();
        e.handled = true;
        return;
    }
    // The click that follows gaining focus would otherwise collapse the selection made by
    // OnFocusGained. A double click is not held back, and the flag is used up by one press in the
    // text.
    const bool keepSelection = e.clickCount < 2 && m_focusClick;
    m_focusClick = false;
    if (!keepSelection)
    {
        // Only a single click starts a drag and captures the mouse; a multiple click is passed to
        // the behavior without one.
        if (e.clickCount <= 1)
        {
            m_dragSelecting = true;
            if (focus)
                focus->SetCapture(this);
        }
        m_behavior.HandleMouseDown(e.x, e.y, e.clickCount, e.modifiers);
    }
    ResetBlink();
    e.handled = true;
}

void NumericField::OnMouseMove(MouseEventArgs& e)
{
    if (ShowSpinButtons.Value())
    {
        const int hovered = SpinDirectionAt(e.x, e.y);
        // Compared before m_hovered is updated, so a repaint is requested only when the pointer
        // enters, leaves or switches buttons.
        if (hovered != m_hovered)
            InvalidateVisual();
        m_hovered = hovered;
        SetCursor(hovered != 0 ? CursorType::Arrow : CursorType::IBeam);
    }
    if (!m_dragSelecting)
        return;
    m_behavior.HandleMouseMove(e.x, e.y);
    ResetBlink();
}

void NumericField::OnMouseUp(MouseEventArgs& e)
{
    // Releases that end neither a spin press nor a drag are left unhandled.
    if (e.button != MouseButton::Left || (m_held == 0 && !m_dragSelecting))
        return;
    if (m_held != 0)
        m_held = 0;
    else
        m_dragSelecting = false;
    // Capture is released only if this view still holds it, so another view's capture is not ended
    // here.
    if (Context() && Context()->GetFocusManager()->CapturedView() == this)
        Context()->GetFocusManager()->ReleaseCapture();
    InvalidateVisual();
    e.handled = true;
}

void NumericField::OnMouseLeave()
{
    if (m_hovered != 0)
        InvalidateVisual();
    m_hovered = 0;
}

void NumericField::OnMouseWheel(MouseWheelEventArgs& e)
{
    // An unfocused field leaves the wheel event unhandled and its value untouched.
    if (!IsEffectivelyEnabled() || !IsFocused())
        return;
    if (e.deltaY > 0.0f)
        Increment();
    else if (e.deltaY < 0.0f)
        Decrement();
    e.handled = true;
}

void NumericField::OnKeyDown(KeyEventArgs& e)
{
    if (!IsEffectivelyEnabled() || e.key == KeyCode::Escape)
        return;
    switch (e.key)
    {
    // Stepping and commit keys are taken here before the editing behavior can see them; it gets
    // the remaining keys.
    case KeyCode::Return: CommitText(); break;
    case KeyCode::PageUp: StepBy(kPageSteps * m_step); break;
    case KeyCode::PageDown: StepBy(-kPageSteps * m_step); break;
    case KeyCode::Down: Decrement(); break;
    case KeyCode::Up: Increment(); break;
    default:
        m_behavior.HandleKeyDown(e.key, e.modifiers);
        ResetBlink();
        break;
    }
    e.handled = true;
}

void NumericField::OnTextInput(TextInputEventArgs& e)
{
    if (!IsEffectivelyEnabled())
        return;
    m_behavior.HandleTextInput(e.codepoint);
    ResetBlink();
    e.handled = true;
}

void NumericField::OnFocusGained()
{
    m_behavior.SelectAll();
    m_focusClick = true;
    ResetBlink();
    FocusGained.Invoke(this);
}

void NumericField::OnFocusLost()
{
    m_dragSelecting = false;
    m_focusClick = false;
    // Committed before FocusLost is published, so its listeners read the final value and the
    // rewritten text.
    CommitText();
    FocusLost.Invoke(this);
}

bool NumericField::WantsTextInput() const { return IsEffectivelyEnabled(); }

// ---- drawing

void NumericField::AdvanceRepeat()
{
    UIContext* context = Context();
    if (m_held == 0 || !context)
        return;
    // Real frame time, so the repeat keeps its pace at any frame rate; the remainder carries over,
    // but never more than one step is owed to the next frame.
    m_holdTimer += context->DeltaTime();
    if (m_holdTimer >= m_threshold)
    {
        // With frames 0.02 s apart, a step at 0.42 s leaves 0.02 s, so the next is due about 0.03
        // s later. After a 1 s stall the 0.6 s left over is cut to 0.05 s, giving one step now and
        // one on the next frame instead of a burst.
        m_holdTimer = std::min(m_holdTimer - m_threshold, kRepeatInterval);
        m_threshold = kRepeatInterval;
        m_held > 0 ? Increment() : Decrement();
    }
    // Held without other input, the repeat still needs frames.
    context->MarkNeedsRedraw();
}

void NumericField::OnDraw(UIDrawContext& context)
{
    const core::Rectangle bounds{0.0f, 0.0f, Width(), Height()};
    Drawable* background = ResolveStyleDrawable(StyleProperty::Background);
    if (background)
        background->Draw(context, bounds, GetControlState());
    else
        context.VG().FillRect(bounds, text_field::kBackground);
    if (ShowSpinButtons.Value())
        DrawSpinButtons(context, background);
    if (IsFocused())
        text_field::DrawFocusRing(*this, context, background, bounds, text_field::kFocusRingWidth,
                                  text_field::FocusRingColor(*this));
    // Keeps scrolled text and decorations out of the insets and the spin column. The background,
    // buttons and focus ring are drawn before it because they reach the field's edges, and the
    // clip must be popped before returning.
    context.PushClip({kInset, 0.0f, Width() - 2.0f * kInset - EffectiveButtonWidth(), Height()});
    fonts::IFontService* service = context.FontService();
    fonts::CachedFont* font = service ? service->GetFont(ResolveStyleFontFamily().GetView(),
                                                         ResolveStyleLength(StyleProperty::FontSize, 0.0f,
                                                                            text_field::kDefaultFontSize))
                                      : nullptr;
    const float prefix = GetPrefixWidth();
    if (prefix > 0.0f)
        text_field::DrawDecoration(*this, context, m_prefix, font, kInset, 0.0f, Height());
    // The suffix starts where the text area ends: with width 200, spin column 20, prefix 10 and
    // suffix 15 it begins at 6 + 10 + 143 = 159 and ends at 174, one inset short of the column.
    if (GetSuffixWidth() > 0.0f)
        text_field::DrawDecoration(*this, context, m_suffix, font, kInset + prefix + TextAreaWidth(), 0.0f, Height());
    DrawTextContent(context, kInset + prefix);
    context.PopClip();
    // The caret's blink depends on time alone, so a focused field keeps asking for frames even
    // without input.
    if (IsFocused() && Context())
        Context()->MarkNeedsRedraw();
    // Comes last, so a repeat step changes the value after this frame's text is drawn and shows in
    // the next one.
    AdvanceRepeat();
}

void NumericField::ScrollToCaret(fonts::CachedFont& font)
{
    if (!font.shaper)
        return;
    const float x = GetCursorXPosition(m_behavior.CursorPosition());
    const float area = TextAreaWidth();
    float candidate = m_scroll;
    // Scrolls by the least amount that brings the caret into view. With an area of 100 and no
    // scroll, a caret at 130 gives 30; moving it back to 10 then gives 10.
    if (x - m_scroll < 0.0f)
        candidate = x;
    else if (x - m_scroll > area)
        candidate = x - area;
    // The upper limit takes back scroll that a shortened text no longer needs, and it is 0 when
    // the whole run fits.
    m_scroll = candidate < 0.0f ? 0.0f : std::min(candidate, std::max(0.0f, m_runWidth - area));
}

void NumericField::DrawTextContent(UIDrawContext& context, float x0)
{
    fonts::IFontService* service = context.FontService();
    fonts::CachedFont* font = service ? ResolveFont() : nullptr;
    if (!font || !font->font)
        return;
    const fonts::FontMetrics metrics = font->font->Metrics();
    // Must precede ScrollToCaret, which needs the current run width, and the scroll must be
    // settled before tx is derived from it.
    EnsureGlyphsValid();
    ScrollToCaret(*font);
    const float ty = (Height() - metrics.lineHeight) * 0.5f;
    const float tx = x0 - m_scroll;
    vg::VGContext& vg = context.VG();
    const bool focused = IsFocused();
    // The selection is filled before the glyphs so that the text stays readable on top of it.
    if (focused && m_behavior.HasSelection() && font->shaper)
    {
        const float a = GetCursorXPosition(m_behavior.SelectionStart());
        const float b = GetCursorXPosition(m_behavior.SelectionEnd());
        vg.FillRect({tx + a, ty, b - a, metrics.lineHeight},
                    ResolveStyleColor(StyleProperty::SelectionColor, text_field::kSelection));
    }
    // Glyphs are placed by their baseline, hence the ascent added to the top of the line.
    if (!m_glyphs.IsEmpty())
        vg.DrawPositionedGlyphs(GlyphSpan(), font, tx, ty + metrics.ascent, text_field::TextColor(*this));
    if (focused && text_field::CaretVisible(CurrentTime(), m_blinkReference))
    {
        const float x = GetCursorXPosition(m_behavior.CursorPosition());
        vg.FillRect({tx + x - 1.0f, ty, text_field::kCaretWidth, metrics.lineHeight},
                    ResolveStyleColor(StyleProperty::CursorColor, text_field::kCaret));
    }
}

void NumericField::DrawSpinButtons(UIDrawContext& context, Drawable* background)
{
    vg::VGContext& vg = context.VG();
    const float width = SpinButtonWidth.Value();
    const float x0 = Width() - width;
    const float half = Height() * 0.5f;
    core::Color separator = ResolveStyleColor(StyleProperty::BorderColor, kSeparator);
    const struct
    {
        int direction;
        const char8_t* part;
        float y;
    } buttons[] = {{1, u8"spin-up", 0.0f}, {-1, u8"spin-down", half}};
    for (const auto& button : buttons)
    {
        const core::Rectangle rect{x0, button.y, width, half};
        // Follows the held direction and not the pointer, so a button stays pressed when the
        // pointer slides off it; pressed also wins over hover.
        const bool pressed = m_held == button.direction;
        const bool hover = !pressed && m_hovered == button.direction;
        const ControlState state = pressed ? ControlState::Pressed : hover ? ControlState::Hover : ControlState::None;
        if (Drawable* look = ResolvePartDrawable(button.part, StyleProperty::Background, state))
            look->Draw(context, rect, state);
        else
            vg.FillRect(rect, pressed ? Palette::ComputePressed(kSpinFill)
                              : hover ? Palette::ComputeHover(kSpinFill)
                                      : kSpinFill);
    }
    // A rounded background's own border colour replaces the style's, so the separators match the
    // frame around the field.
    if (const RoundedRectDrawable* rounded = core::Cast<RoundedRectDrawable>(background))
        separator = rounded->Border();
    vg.FillRect({x0, 1.0f, 1.0f, Height() - 2.0f}, separator);
    vg.FillRect({x0, half, width, 1.0f}, separator);

    const core::Color arrow = ResolveStyleColor(StyleProperty::TextColor, text_field::kText);
    // Sized from the smaller side so the arrows fit narrow or low buttons: a 20 by 15 button gives
    // s = 3.75, a triangle 7.5 wide and 3.75 high.
    const float s = std::min(half, width) * 0.25f;
    const float cx = x0 + width * 0.5f;
    const float cy = half * 0.5f;
    vg.BeginPath();
    vg.MoveTo(cx - s, cy + s / 2.0f);
    vg.LineTo(cx + s, cy + s / 2.0f);
    vg.LineTo(cx, cy - s / 2.0f);
    vg.ClosePath();
    vg.Fill(arrow);
    // The down arrow is the same triangle flipped, with its centre half a field height lower.
    const float cd = cy + half;
    vg.BeginPath();
    vg.MoveTo(cx - s, cd - s / 2.0f);
    vg.LineTo(cx + s, cd - s / 2.0f);
    vg.LineTo(cx, cd + s / 2.0f);
    vg.ClosePath();
    vg.Fill(arrow);
}

} // namespace foundation::ui
