/*
 * Turns presses, releases, keys and activation into clicks, and measures and draws the button's
 * box and its text. Every route to a click ends in FireClick, which tests the enabled state at
 * that moment, so the input handlers don't test it themselves. The pressed flag links input to
 * drawing: the mouse handlers set and clear it, GetControlState adds it to the view's state, and
 * the drawing picks its colours from that. Measuring and drawing text fetch the font through the
 * same two helpers, so the measured width matches the drawn glyphs. A repeat button feeds itself:
 * each draw during a hold advances the time and requests the next draw.
 */
#include "Foundation/UiCore/Controls/Buttons.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

float TextControlFontSize(const View& view, const core::Optional<float>& size)
{
    // A size that is set wins even when it is 0; the style is asked only when the optional is
    // empty.
    return size ? *size : view.ResolveStyleFloat(StyleProperty::FontSize, control_look::kFontSize);
}

fonts::CachedFont* TextControlFont(const View& view, fonts::IFontService* service, const core::Optional<float>& size,
                                   core::StringView family)
{
    if (!service)
        return nullptr;
    return service->GetFont(view.ResolveStyleFontFamily(family).GetView(), TextControlFontSize(view, size));
}

// ---------------------------------------------------------------- ButtonBase

core::TypeInfo const& ButtonBase::StaticType() noexcept
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. Asking for the base's type here makes sure that one is built first.
    static const core::TypeData s_type =
        core::TypeBuilder<ButtonBase>("ButtonBase", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ButtonBase::ButtonBase()
{
    SetFocusable(true);
    SetTabStop(true);
}

ButtonBase::~ButtonBase() = default;

ControlState ButtonBase::GetControlState() const
{
    ControlState state = View::GetControlState();
    if (m_pressed)
        state = state | ControlState::Pressed;
    return state;
}

void ButtonBase::OnMouseDown(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left)
        return;
    // Stays set when the pointer leaves the button; the release decides whether the press becomes
    // a click.
    m_pressed = true;
    InvalidateVisual();
    e.handled = true;
}

void ButtonBase::OnMouseUp(MouseEventArgs& e)
{
    // A release without a press that began here is left unhandled, so dragging onto the button and
    // letting go does not click it.
    if (e.button != MouseButton::Left || !m_pressed)
        return;
    // Cleared before the click, so a handler that asks IsPressed already sees the button up.
    m_pressed = false;
    InvalidateVisual();
    if (IsHovered())
        FireClick();
    e.handled = true;
}

void ButtonBase::OnKeyDown(KeyEventArgs& e)
{
    if (e.key != KeyCode::Return && e.key != KeyCode::Space)
        return;
    // Keys click on the way down and never set the pressed flag. The key counts as handled even
    // when the button is disabled and FireClick does nothing.
    FireClick();
    e.handled = true;
}

void ButtonBase::OnActivate() { FireClick(); }

void ButtonBase::FireClick()
{
    if (!IsEffectivelyEnabled())
        return;
    // A handler may drop the last other reference; a button made without MakeRef is its owner's.
    const core::RefPtr<ButtonBase> alive(Control() ? this : nullptr);
    Click.Invoke(this);
}

void ButtonBase::DrawButtonBackground(UIDrawContext& context, const core::Rectangle& rect, ControlState state)
{
    // A style drawable replaces the whole fill: the corner radius and the state colours below then
    // play no part.
    if (Drawable* background = ResolveStyleDrawable(StyleProperty::Background))
    {
        background->Draw(context, rect, state);
        return;
    }
    const float radius = ResolveStyleFloat(StyleProperty::CornerRadius, 4.0f);
    core::Color colour = control_look::kButton;
    // States can be combined, so the order decides: the first match wins. Hovered and pressed (1 +
    // 2 = 3) gives the pressed colour; hovered and focused (1 + 4 = 5) gives the focused one, so
    // hovering does not change a focused button's fill.
    if (control_look::Has(state, ControlState::Disabled))
        colour = Palette::ComputeDisabled(control_look::kButton);
    else if (control_look::Has(state, ControlState::Pressed))
        colour = Palette::ComputePressed(control_look::kButton);
    else if (control_look::Has(state, ControlState::Focused))
        colour = Palette::ComputeFocused(control_look::kButton, control_look::kFocusAccent);
    else if (control_look::Has(state, ControlState::Hover))
        colour = Palette::ComputeHover(control_look::kButton);
    if (radius > 0.0f)
        context.VG().FillRoundedRect(rect, radius, colour);
    else
        context.VG().FillRect(rect, colour);
}

void ButtonBase::ReplaceContent(core::RefPtr<View>& slot, core::RefPtr<View> content)
{
    // Without this test, setting the same content again would detach it from the context and then
    // keep it in the slot.
    if (slot == content)
        return;
    // The old content was attached through its host: it must not stay in the context's table
    // once nothing shows it.
    if (slot && slot->Context())
        slot->Context()->DetachView(slot.Get());
    slot = static_cast<core::RefPtr<View>&&>(content);
}

core::Float2 ButtonBase::MeasureContent(const View& host, View* content, const BoxConstraints& c)
{
    if (!content)
        return {0.0f, 0.0f};
    // Must come before Measure: a text button without a context has no font service and would
    // report a width of 0.
    if (!content->Context() && host.Context())
        host.Context()->AttachView(content);
    content->Measure({0.0f, c.maxWidth, 0.0f, c.maxHeight});
    return content->MeasuredSize();
}

void ButtonBase::LayoutContent(const View& host, View* content, float width, float height)
{
    if (!content)
        return;
    const Thickness chrome = host.ResolveBoxMetrics().Chrome();
    const core::Float2 size = content->MeasuredSize();
    // Centres within the space left by padding and border. Host width 100, chrome 12 on both
    // sides, content 40: (100 - 24 - 40) * 0.5 + 12 = 30. Content wider than that space gets a
    // negative share and sticks out equally on both sides.
    content->Layout((width - chrome.left - chrome.right - size.x) * 0.5f + chrome.left,
                    (height - chrome.top - chrome.bottom - size.y) * 0.5f + chrome.top, size.x, size.y);
}

void ButtonBase::DrawContent(UIDrawContext& context, View* content)
{
    if (!content)
        return;
    vg::VGContext& vg = context.VG();
    // The content draws from its own (0, 0), so the origin is moved to its bounds, and restored
    // afterwards for whatever is drawn next.
    vg.PushState();
    vg.Translate(content->Bounds().x, content->Bounds().y);
    content->OnDraw(context);
    vg.PopState();
}

// ---------------------------------------------------------------- Button

core::TypeInfo const& Button::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<Button>("Button", "rtti::ui", ButtonBase::StaticType()).Build();
    return s_type.info;
}

Button::Button(core::StringView text) : Text(core::String(text))
{
    // Text and font size both change what OnMeasureContent returns, so a new value needs a layout
    // pass and not just a redraw.
    Text.Bind(this, InvalidationKind::Layout);
    FontSize.Bind(this, InvalidationKind::Layout);
    FontFamily.Bind(this, InvalidationKind::Visual);
}

Button::~Button() = default;

void Button::SetText(core::StringView text)
{
    Text.SetValue(core::String(text));
    Invalidate();
}

core::Float2 Button::OnMeasureContent(const BoxConstraints& c)
{
    const float size = TextControlFontSize(*this, FontSize.Value());
    const core::StringView text = Text.Value().GetView();
    fonts::IFontService* service = Context() ? Context()->FontService() : nullptr;
    // An empty button still keeps about one line of height: font size 16 gives (0, 16), or (0, 10)
    // when the maximum height is 10.
    if (text.IsEmpty() || !service)
        return {0.0f, std::min(c.maxHeight, size)};
    fonts::CachedFont* font = TextControlFont(*this, service, FontSize.Value(), FontFamily.Value().GetView());
    if (!font || !font->font)
        return {0.0f, 0.0f};
    // The width is capped here without cutting the text; OnDraw shortens it to the width the
    // button finally gets.
    return {std::min(c.maxWidth, font->font->MeasureString(text)),
            std::min(c.maxHeight, font->font->Metrics().lineHeight)};
}

void Button::OnDraw(UIDrawContext& context)
{
    const ControlState state = GetControlState();
    DrawButtonBackground(context, {0.0f, 0.0f, Width(), Height()}, state);
    const core::StringView text = Text.Value().GetView();
    if (text.IsEmpty() || !context.FontService())
        return;
    fonts::CachedFont* font =
        TextControlFont(*this, context.FontService(), FontSize.Value(), FontFamily.Value().GetView());
    if (!font || !font->font)
        return;
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    core::Color colour = ResolveStyleColor(StyleProperty::TextColor, control_look::kText);
    // Applied to the resolved colour, so a text colour from the style is dimmed too.
    if (control_look::Has(state, ControlState::Disabled))
        colour = Palette::ComputeDisabled(colour);
    const core::Rectangle area{chrome.left, chrome.top, Width() - chrome.left - chrome.right,
                               Height() - chrome.top - chrome.bottom};
    // The shortened string is held in a local because DrawText receives just a view of it.
    const core::String shown = fonts::TruncateToWidth(*font->font, text, area.width, u8"...");
    context.VG().DrawText(shown.GetView(), font, area, fonts::TextAlignment::Center, fonts::VerticalAlignment::Middle,
                          colour);
}

// ---------------------------------------------------------------- RepeatButton

core::TypeInfo const& RepeatButton::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<RepeatButton>("RepeatButton", "rtti::ui", Button::StaticType()).Build();
    return s_type.info;
}

RepeatButton::RepeatButton(core::StringView text) : Button(text) {}

RepeatButton::~RepeatButton() = default;

void RepeatButton::OnMouseDown(MouseEventArgs& e)
{
    ButtonBase::OnMouseDown(e);
    // The base call returns silently for other buttons, so the test is repeated here to keep them
    // from starting a hold.
    if (e.button != MouseButton::Left)
        return;
    m_repeating = true;
    m_heldTime = 0.0f;
}

void RepeatButton::OnMouseUp(MouseEventArgs& e)
{
    // The hold is reset before the base call because that call may click, and a click handler may
    // release the button's last reference: no member may be touched after it.
    m_repeating = false;
    m_heldTime = 0.0f;
    ButtonBase::OnMouseUp(e);
}

void RepeatButton::UpdateRepeat(float dt)
{
    if (!m_repeating || !IsPressed())
        return;
    m_heldTime += dt;
    if (m_heldTime >= initialDelay)
    {
        // Taking off one interval instead of resetting to 0 makes the long delay apply once. With
        // 0.4 and 0.05, the click at 0.40 leaves 0.35, so the next one comes 0.05 s later. After
        // one long step to 1.0 the rest is 0.95, and the following calls click one by one until
        // the time falls below 0.4.
        m_heldTime -= repeatInterval;
        FireClick();
    }
}

void RepeatButton::OnDraw(UIDrawContext& context)
{
    // The frame time comes from the context, so without one the hold does not advance. Once the
    // hold ends no further frame is requested from here.
    if (m_repeating && IsPressed() && Context())
    {
        UpdateRepeat(Context()->DeltaTime());
        InvalidateVisual();
    }
    Button::OnDraw(context);
}

} // namespace foundation::ui
