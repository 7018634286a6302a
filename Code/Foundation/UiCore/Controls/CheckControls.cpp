/*
 * Implements the input, measuring and drawing of the two-state controls and the rule that lets one
 * grouped radio button push the others off. A press, key or activation ends in a change request on
 * `IsChecked`; the property's `Changed` listener, added in each constructor, then raises
 * `CheckedChanged`, and a radio group listens to that event instead of watching input. OnMeasure
 * and OnDraw compute the same offsets separately, so a gap or font changed in one has to be
 * changed in the other. Drawing asks the style for a part's drawable first and paints flat shapes
 * when there is none.
 */
#include "Foundation/UiCore/Controls/CheckControls.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace check_controls {

// The text's width and line height in `font`, both 0 without text or font.
core::Float2 MeasureLine(fonts::CachedFont* font, core::StringView text)
{
    // A CachedFont can be present while its inner `font` pointer is null, so both are tested
    // before metrics are read.
    if (text.IsEmpty() || !font || !font->font)
        return {0.0f, 0.0f};
    return {font->font->MeasureString(text), font->font->Metrics().lineHeight};
}

// Left-aligned and vertically centred in `area`; nothing without text or font.
void DrawLine(UIDrawContext& context, fonts::CachedFont* font, core::StringView text, const core::Rectangle& area,
              core::Color colour)
{
    if (text.IsEmpty() || !font || !font->font)
        return;
    context.VG().DrawText(text, font, area, fonts::TextAlignment::Left, fonts::VerticalAlignment::Middle, colour);
}

// The press, key and activation rule of the check box and the switch: an enabled control inverts
// (a change already under way refuses it, and the input still counts as taken).
bool InvertFromInput(View& view, Property<bool>& checked)
{
    // The result says only whether the control was enabled. Callers copy it into `handled`, so
    // input on a disabled control stays unhandled.
    if (!view.IsEffectivelyEnabled())
        return false;
    checked.SetChangedValue(!checked.Value());
    return true;
}

bool IsClickKey(KeyCode key) noexcept { return key == KeyCode::Return || key == KeyCode::Space; }

// Only ever adds the bit: with `checked` false the state comes back as it was, and a Checked bit
// already in it is not cleared.
ControlState WithChecked(ControlState state, bool checked) noexcept
{
    return checked ? state | ControlState::Checked : state;
}

} // namespace check_controls

// ---------------------------------------------------------------- CheckableTextView

CheckableTextView::CheckableTextView(core::StringView text, bool checked)
    : IsChecked(checked), Text(core::String(text))
{
    IsChecked.Bind(this, InvalidationKind::Visual);
    // Text and font size feed MeasureText, so changing either has to run OnMeasure again, not just
    // repaint.
    Text.Bind(this, InvalidationKind::Layout);
    FontSize.Bind(this, InvalidationKind::Layout);
    FontFamily.Bind(this, InvalidationKind::Visual);
    TextColor.Bind(this, InvalidationKind::Visual);
    SetFocusable(true);
    SetTabStop(true);
    SetCursor(CursorType::Hand);
}

CheckableTextView::~CheckableTextView() = default;

// GetControlState is not overridden here, unlike in ToggleButton, so part lookups that depend on
// the checked state must be handed this value explicitly.
ControlState CheckableTextView::CheckedState() const
{
    return check_controls::WithChecked(GetControlState(), IsChecked.Value());
}

// The box is square: OnMeasure and OnDraw use this one number for both its width and its height.
float CheckableTextView::BoxSize() const
{
    return ResolvePartFloat(u8"box", StyleProperty::Width, CheckedState(), 18.0f);
}

core::Float2 CheckableTextView::MeasureText() const
{
    // The font service comes from the context, so without one the text counts as zero-sized and
    // OnMeasure returns the box alone.
    if (!Context())
        return {0.0f, 0.0f};
    fonts::CachedFont* font = Text.Value().IsEmpty() ? nullptr
                                                     : TextControlFont(*this, Context()->FontService(),
                                                                       FontSize.Value(), FontFamily.Value().GetView());
    return check_controls::MeasureLine(font, Text.Value().GetView());
}

void CheckableTextView::OnMeasure(const BoxConstraints& c)
{
    const float box = BoxSize();
    const core::Float2 text = MeasureText();
    // The gap counts only when the text has a width. With a box of 18, a gap of 6 and a text 40
    // wide and 20 high the wish is 64 by 20; without text it is 18 by 18. The constraints are
    // applied last.
    const float width = box + (text.x > 0.0f ? TextGap() + text.x : 0.0f);
    SetMeasuredSize({c.ConstrainWidth(width), c.ConstrainHeight(std::max(text.y, box))});
}

void CheckableTextView::OnDraw(UIDrawContext& context)
{
    const ControlState state = CheckedState();
    const bool checked = IsChecked.Value();
    const float box = BoxSize();
    // Centred vertically at the left edge: in a view 30 high a box of 18 starts at y = 6.
    const core::Rectangle rect{0.0f, (Height() - box) * 0.5f, box, box};
    // The mark part is looked up only when the box part has a drawable. A style that gives a mark
    // but no box therefore gets the complete built-in look, and one that gives a box but no mark
    // shows the box drawable alone.
    if (Drawable* look = ResolvePartDrawable(u8"box", StyleProperty::Background, state))
    {
        look->Draw(context, rect, state);
        if (checked)
            if (Drawable* mark = ResolvePartDrawable(MarkPart(), StyleProperty::Background, state))
                mark->Draw(context, rect);
    }
    else
        DrawFallbackBox(context, rect, checked);

    const core::StringView text = Text.Value().GetView();
    if (text.IsEmpty())
        return;
    fonts::CachedFont* font =
        TextControlFont(*this, context.FontService(), FontSize.Value(), FontFamily.Value().GetView());
    // A colour set on the control wins over the style's; the disabled shade below is then computed
    // from whichever was picked.
    const core::Optional<core::Color>& own = TextColor.Value();
    core::Color colour = own ? *own : ResolveStyleColor(StyleProperty::TextColor, control_look::kText);
    if (!IsEffectivelyEnabled())
        colour = Palette::ComputeDisabled(colour);
    // Must match the offset in OnMeasure: box 18 and gap 6 put the text at x = 24, and it gets the
    // rest of the view's width.
    const float x = box + TextGap();
    check_controls::DrawLine(context, font, text, {x, 0.0f, Width() - x, Height()}, colour);
}

// ---------------------------------------------------------------- CheckBox

core::TypeInfo const& CheckBox::StaticType() noexcept
{
    // Built on the first call and kept until the program exits, so the reference returned here and
    // the pointer from GetType stay valid. The base named is View, which leaves CheckableTextView
    // out of the type chain.
    static const core::TypeData s_type =
        core::TypeBuilder<CheckBox>("CheckBox", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

CheckBox::CheckBox() : CheckBox(core::StringView(), false) {}

CheckBox::CheckBox(core::StringView text) : CheckBox(text, false) {}

CheckBox::CheckBox(core::StringView text, bool checked) : CheckableTextView(text, checked)
{
    // Added after the base constructor has stored the initial value, so a box created checked does
    // not raise CheckedChanged for it. Capturing `this` holds because the property is a member and
    // ends with the control.
    IsChecked.Changed.Add([this](bool value) { CheckedChanged.Invoke(this, value); });
}

CheckBox::~CheckBox() = default;

float CheckBox::TextGap() const { return ResolveStyleFloat(StyleProperty::Spacing, 6.0f); }

void CheckBox::OnMouseDown(MouseEventArgs& e)
{
    // The button is tested first, so that a press of another button never reaches the inversion.
    if (e.button == MouseButton::Left && check_controls::InvertFromInput(*this, IsChecked))
        e.handled = true;
}

void CheckBox::OnKeyDown(KeyEventArgs& e)
{
    if (check_controls::IsClickKey(e.key) && check_controls::InvertFromInput(*this, IsChecked))
        e.handled = true;
}

// There is no event to mark as taken here, so the result is dropped.
void CheckBox::OnActivate() { check_controls::InvertFromInput(*this, IsChecked); }

void CheckBox::DrawFallbackChecked(UIDrawContext& context, const core::Rectangle& rect, float size)
{
    vg::VGContext& vg = context.VG();
    vg.FillRect(rect, control_look::kChecked);
    const core::Float2 c{rect.x + rect.width * 0.5f, rect.y + rect.height * 0.5f};
    // The tick's three points are offsets from the centre scaled by `s`. For a box of 18 at the
    // origin the centre is (9, 9) and `s` is 5.4, so the line runs from (3.6, 9) down to (7.38,
    // 12.78) and up to (14.4, 6.3).
    const float s = size * 0.3f;
    vg.BeginPath();
    vg.MoveTo(c.x - s, c.y);
    vg.LineTo(c.x - 0.3f * s, c.y + 0.7f * s);
    vg.LineTo(c.x + s, c.y - 0.5f * s);
    vg.Stroke(core::Color::White, 2.0f);
}

void CheckBox::DrawFallbackUnchecked(UIDrawContext& context, const core::Rectangle& rect)
{
    context.VG().FillRect(rect, control_look::kBoxFill);
    context.VG().StrokeRect(rect, control_look::kBoxOutline, 1.0f);
}

void CheckBox::DrawFallbackBox(UIDrawContext& context, const core::Rectangle& box, bool checked)
{
    if (checked)
        DrawFallbackChecked(context, box, box.width);
    else
        DrawFallbackUnchecked(context, box);
}

// ---------------------------------------------------------------- RadioButton

core::TypeInfo const& RadioButton::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<RadioButton>("RadioButton", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

RadioButton::RadioButton() : RadioButton(core::StringView()) {}

RadioButton::RadioButton(core::StringView text) : CheckableTextView(text, false)
{
    IsChecked.Changed.Add([this](bool value) { CheckedChanged.Invoke(this, value); });
}

RadioButton::~RadioButton() = default;

// Only ever asks for true, so a user cannot turn a radio button off; that is left to the group or
// to code setting the property. The outcome of SetChangedValue is not looked at, so the input
// counts as taken even when the property refuses the change.
bool RadioButton::CheckFromInput()
{
    if (!IsEffectivelyEnabled() || IsChecked.Value())
        return false;
    IsChecked.SetChangedValue(true);
    return true;
}

void RadioButton::OnMouseDown(MouseEventArgs& e)
{
    if (e.button == MouseButton::Left && CheckFromInput())
        e.handled = true;
}

void RadioButton::OnKeyDown(KeyEventArgs& e)
{
    if (check_controls::IsClickKey(e.key) && CheckFromInput())
        e.handled = true;
}

void RadioButton::OnActivate() { CheckFromInput(); }

void RadioButton::DrawFallbackChecked(UIDrawContext& context, const core::Rectangle& rect, float centreY)
{
    vg::VGContext& vg = context.VG();
    vg.FillRect(rect, control_look::kChecked);
    // For a box of 18 the square's side is 7.2, which leaves 5.4 on the left and right; its top
    // lies 3.6 above `centreY`.
    const float side = rect.width * 0.4f;
    vg.FillRect({rect.x + (rect.width - side) * 0.5f, centreY - side * 0.5f, side, side}, core::Color::White);
}

void RadioButton::DrawFallbackUnchecked(UIDrawContext& context, const core::Rectangle& rect)
{
    CheckBox::DrawFallbackUnchecked(context, rect);
}

void RadioButton::DrawFallbackBox(UIDrawContext& context, const core::Rectangle& box, bool checked)
{
    if (checked)
        DrawFallbackChecked(context, box, box.y + box.height * 0.5f);
    else
        DrawFallbackUnchecked(context, box);
}

// ---------------------------------------------------------------- ToggleSwitch

core::TypeInfo const& ToggleSwitch::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ToggleSwitch>("ToggleSwitch", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ToggleSwitch::ToggleSwitch() { Init(); }

ToggleSwitch::ToggleSwitch(core::StringView text) : Text(core::String(text)) { Init(); }

ToggleSwitch::~ToggleSwitch() = default;

// Shared by both constructors. The text is already stored when it runs, so binding comes after the
// initial value.
void ToggleSwitch::Init()
{
    IsChecked.Bind(this, InvalidationKind::Visual);
    Text.Bind(this, InvalidationKind::Layout);
    TrackWidth.Bind(this, InvalidationKind::Layout);
    TrackHeight.Bind(this, InvalidationKind::Layout);
    // OnMeasure uses the track and the text but not the knob, so a new knob size needs only a
    // repaint.
    KnobSize.Bind(this, InvalidationKind::Visual);
    IsChecked.Changed.Add([this](bool value) { CheckedChanged.Invoke(this, value); });
    SetFocusable(true);
    SetTabStop(true);
    SetCursor(CursorType::Hand);
}

void ToggleSwitch::OnMouseDown(MouseEventArgs& e)
{
    if (e.button == MouseButton::Left && check_controls::InvertFromInput(*this, IsChecked))
        e.handled = true;
}

void ToggleSwitch::OnKeyDown(KeyEventArgs& e)
{
    if (check_controls::IsClickKey(e.key) && check_controls::InvertFromInput(*this, IsChecked))
        e.handled = true;
}

void ToggleSwitch::OnActivate() { check_controls::InvertFromInput(*this, IsChecked); }

void ToggleSwitch::OnMeasure(const BoxConstraints& c)
{
    // The switch has no font size or family property and passes empty values. OnDraw must ask for
    // the font the same way, or the text would be drawn in another font than the one measured.
    fonts::CachedFont* font = Context() && !Text.Value().IsEmpty()
                                  ? TextControlFont(*this, Context()->FontService(), {}, {})
                                  : nullptr;
    const core::Float2 text = check_controls::MeasureLine(font, Text.Value().GetView());
    // With the default track of 44 by 24 and a text 40 wide and 20 high the wish is 92 by 24;
    // without text it is 44 by 24. The 8 is repeated in OnDraw as the text's offset.
    const float width = TrackWidth.Value() + (text.x > 0.0f ? 8.0f + text.x : 0.0f);
    SetMeasuredSize({c.ConstrainWidth(width), c.ConstrainHeight(std::max(text.y, TrackHeight.Value()))});
}

core::Rectangle ToggleSwitch::TrackRect() const
{
    return {0.0f, (Height() - TrackHeight.Value()) * 0.5f, TrackWidth.Value(), TrackHeight.Value()};
}

core::Rectangle ToggleSwitch::KnobRect() const
{
    const core::Rectangle track = TrackRect();
    const float knob = KnobSize.Value();
    // The space above and below the knob is also kept at the track's ends. With the defaults it is
    // 2, so the knob sits at x = 2 when unchecked and at 44 - 20 - 2 = 22 when checked. A knob
    // taller than the track makes it negative and the knob overhangs evenly.
    const float pad = (TrackHeight.Value() - knob) * 0.5f;
    const float x = IsChecked.Value() ? TrackWidth.Value() - knob - pad : pad;
    return {x, track.y + pad, knob, knob};
}

void ToggleSwitch::OnDraw(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    const bool checked = IsChecked.Value();
    const ControlState state = check_controls::WithChecked(GetControlState(), checked);
    const core::Rectangle track = TrackRect();
    // Track and knob fall back separately, so a style may supply one of them and keep the flat
    // shape for the other.
    if (Drawable* look = ResolvePartDrawable(u8"track", StyleProperty::Background, state))
        look->Draw(context, track);
    else
    {
        vg.FillRect(track, checked ? control_look::kChecked : control_look::kTrackOff);
        vg.StrokeRect(track, ResolveStyleColor(StyleProperty::BorderColor, control_look::kTrackBorder), 1.0f);
    }
    // Drawn after the track so that it lies on top of it.
    const core::Rectangle knob = KnobRect();
    if (Drawable* look = ResolvePartDrawable(u8"knob", StyleProperty::Background, state))
        look->Draw(context, knob);
    else
        vg.FillRect(knob, control_look::kKnob);

    const core::StringView text = Text.Value().GetView();
    if (text.IsEmpty())
        return;
    const float x = TrackWidth.Value() + 8.0f;
    check_controls::DrawLine(context, TextControlFont(*this, context.FontService(), {}, {}), text,
                             {x, 0.0f, Width() - x, Height()},
                             ResolveStyleColor(StyleProperty::TextColor, control_look::kText));
}

// ---------------------------------------------------------------- ToggleButton

core::TypeInfo const& ToggleButton::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ToggleButton>("ToggleButton", "rtti::ui", ButtonBase::StaticType()).Build();
    return s_type.info;
}

ToggleButton::ToggleButton() { Wire(); }

ToggleButton::ToggleButton(core::StringView text)
{
    Wire();
    // From the button's own allocator when it has one, as its other children would be.
    m_content = core::MakeRef<Label>(Control() ? MemoryAllocator() : core::DefaultAllocator(), text);
}

// Lets the content go through the same helper as SetContent, rather than leaving it to the
// member's own destructor.
ToggleButton::~ToggleButton() { ReplaceContent(m_content, nullptr); }

void ToggleButton::Wire()
{
    IsChecked.Bind(this, InvalidationKind::Visual);
    IsChecked.Changed.Add([this](bool value) { CheckedChanged.Invoke(this, value); });
}

// A virtual override, so code that asks through a base class sees the checked bit too. While
// ButtonBase is being constructed or destroyed its own version runs instead, and `IsChecked` is
// not touched outside its lifetime.
ControlState ToggleButton::GetControlState() const
{
    return check_controls::WithChecked(ButtonBase::GetControlState(), IsChecked.Value());
}

bool ToggleButton::ToggleFromInput() { return check_controls::InvertFromInput(*this, IsChecked); }

void ToggleButton::OnMouseUp(MouseEventArgs& e)
{
    // Tested before ButtonBase handles the release, so the pressed and hover states are still
    // those of the press. Releasing away from the button fails the hover test and leaves the state
    // alone; the base class gets the event in either case.
    if (e.button == MouseButton::Left && IsPressed() && IsHovered())
        ToggleFromInput();
    ButtonBase::OnMouseUp(e);
}

// Does not forward to ButtonBase::OnKeyDown for any key, so key handling in the base class does
// not run for this control.
void ToggleButton::OnKeyDown(KeyEventArgs& e)
{
    if (check_controls::IsClickKey(e.key) && ToggleFromInput())
        e.handled = true;
}

void ToggleButton::OnActivate() { ToggleFromInput(); }

void ToggleButton::SetContent(core::RefPtr<View> content)
{
    // The cast moves the reference into the helper instead of copying it. A null `content` leaves
    // the button empty.
    ReplaceContent(m_content, static_cast<core::RefPtr<View>&&>(content));
    Invalidate();
}

void ToggleButton::SyncContentFont()
{
    // Runs before every content measure, so a size set directly on the label lasts only until the
    // next one. Content of another type is left as it is.
    if (Label* label = core::Cast<Label>(m_content.Get()))
        label->FontSize.SetValue(ResolveStyleFloat(StyleProperty::FontSize, control_look::kFontSize));
}

core::Float2 ToggleButton::OnMeasureContent(const BoxConstraints& c)
{
    // Has to come first, because the label is measured with the font size set here.
    SyncContentFont();
    return MeasureContent(*this, m_content.Get(), c);
}

// The position is ignored: the content is laid out in the button's own coordinates, from its width
// and height alone.
void ToggleButton::OnLayout(float, float, float width, float height)
{
    LayoutContent(*this, m_content.Get(), width, height);
}

void ToggleButton::OnDraw(UIDrawContext& context)
{
    const ControlState state = GetControlState();
    const core::Rectangle rect{0.0f, 0.0f, Width(), Height()};
    if (IsChecked.Value())
    {
        // The plain background serves as second choice and is still drawn with a state that
        // includes Checked, so a drawable that looks at the state can show the difference.
        Drawable* look = ResolveStyleDrawable(StyleProperty::CheckedBackground);
        if (!look)
            look = ResolveStyleDrawable(StyleProperty::Background);
        if (look)
            look->Draw(context, rect, state);
        else
        {
            const core::Color accent = ResolveStyleColor(StyleProperty::AccentColor, control_look::kChecked);
            core::Color colour = accent;
            // The order is a ranking, since several bits can be set at once: a button both pressed
            // and hovered gets the pressed shade, and a disabled one ignores the other two.
            if (control_look::Has(state, ControlState::Disabled))
                colour = Palette::ComputeDisabled(accent);
            else if (control_look::Has(state, ControlState::Pressed))
                colour = Palette::ComputePressed(accent);
            else if (control_look::Has(state, ControlState::Hover))
                colour = Palette::ComputeHover(accent);
            context.VG().FillRoundedRect(rect, ResolveStyleFloat(StyleProperty::CornerRadius, 4.0f), colour);
        }
    }
    else
        DrawButtonBackground(context, rect, state);
    DrawContent(context, m_content.Get());
}

// ---------------------------------------------------------------- RadioGroup

core::TypeInfo const& RadioGroup::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<RadioGroup>("RadioGroup", "rtti::ui", FlexLayout::StaticType()).Build();
    return s_type.info;
}

RadioGroup::RadioGroup()
{
    SetColumn(true);
    SetSpacing(4.0f);
}

// The subscriptions must end in this body. Once it is done, a virtual OnChildRemoved call made by
// a base destructor reaches FlexLayout's version, not the one of this class.
RadioGroup::~RadioGroup()
{
    // The children may outlive the group (held elsewhere): none may call back into it.
    for (const Grouped& g : m_grouped)
        g.button->CheckedChanged.Remove(g.subscription);
    m_grouped.Clear();
    m_checked = nullptr;
}

void RadioGroup::AddRadioButton(RadioButton* button)
{
    if (!button)
        return;
    AddView(button);
    // AddView may leave the button with another parent. It is then not listed, which keeps every
    // entry in `m_grouped` a child of this group.
    if (button->Parent() != this)
        return;
    // A second subscription would run OnRadioCheckedChanged twice for each change.
    for (const Grouped& g : m_grouped)
        if (g.button == button)
            return;
    // The id is what Remove needs later, so it is stored beside the button.
    const uint64_t id =
        button->CheckedChanged.Add([this](RadioButton* b, bool checked) { OnRadioCheckedChanged(b, checked); });
    m_grouped.PushBack({button, id});
}

void RadioGroup::OnChildRemoved(View* child)
{
    FlexLayout::OnChildRemoved(child);
    // A child that was never grouped matches nothing here. AddRadioButton lists a button once, so
    // the search can stop at the first match, before RemoveAt's shifted indices matter.
    for (uint64_t i = 0; i < m_grouped.Size(); ++i)
        if (m_grouped[i].button == child)
        {
            m_grouped[i].button->CheckedChanged.Remove(m_grouped[i].subscription);
            m_grouped.RemoveAt(i);
            break;
        }
    // Leaving quietly: the group simply has no checked button any more.
    if (child == m_checked)
        m_checked = nullptr;
}

void RadioGroup::CheckAt(uint64_t index)
{
    // Labels and other views count too: with a label at 0 and radio buttons at 1 and 2, index 0
    // does nothing and index 1 checks the first button.
    if (index >= ChildCount())
        return;
    RadioButton* button = core::Cast<RadioButton>(GetChildAt(index));
    if (!button || button->IsChecked.Value() || button->IsChecked.IsChanging())
        return;
    // `m_checked` is not set here. For a grouped button the change comes back through its
    // CheckedChanged to OnRadioCheckedChanged, which does the rest.
    button->IsChecked.SetValue(true);
}

void RadioGroup::ClearCheck()
{
    // Buttons that turn off still raise their own CheckedChanged. OnRadioCheckedChanged returns at
    // once for an unchecked button, which is why the group's event stays silent.
    for (uint64_t i = 0; i < ChildCount(); ++i)
        if (RadioButton* button = core::Cast<RadioButton>(GetChildAt(i)))
            button->IsChecked.SetValue(false);
    m_checked = nullptr;
}

// With A on and B pressed, this runs for B with true and turns A off. That calls it again for A
// with false, which returns at the first test; then B is recorded and announced.
void RadioGroup::OnRadioCheckedChanged(RadioButton* button, bool checked)
{
    if (!checked || m_busy)
        return;
    // A handler may drop the group's last other reference.
    const core::RefPtr<RadioGroup> alive(Control() ? this : nullptr);
    // Turning buttons off runs their handlers. If one of them checks another button, the flag
    // stops the nested call from starting a second sweep inside this one.
    m_busy = true;
    // By index, re-read every step: a handler may remove children.
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        RadioButton* other = core::Cast<RadioButton>(GetChildAt(i));
        // Skips the button that was just checked, and any button in the middle of its own change,
        // since the property would refuse another.
        if (other && other != button && other->IsChecked.Value() && !other->IsChecked.IsChanging())
            other->IsChecked.SetChangedValue(false);
    }
    // The button may have left the group meanwhile; a checked button is always a grouped child.
    m_checked = button->Parent() == this ? button : nullptr;
    // Cleared before the event, so that a CheckedButtonChanged handler can check a different
    // button and have the group process it. The event's button is null when the checked one has
    // left the group.
    m_busy = false;
    CheckedButtonChanged.Invoke(this, m_checked);
}

} // namespace foundation::ui
