// The push-button family's core: `ButtonBase`, the clickable view every push-style control derives
// from (primary press and release over it, Return and Space, keyboard activation: each one click
// through FireClick, the only place a click happens); `Button`, a ButtonBase with one line of text
// cut with "..." when it does not fit; and `RepeatButton`, a Button that keeps clicking while it
// is held (after 0.4 s, then every 0.05 s), driven by its own drawing with the frame time.
//
// A disabled button (itself or an ancestor) still takes the press, so its look shows it held, but
// never clicks. FireClick keeps the button alive across its handlers, so a handler may drop the
// last other reference or remove the button from its parent. A repeat button's held clicks come
// while the tree is drawn: a handler that edits the tree queues the edit on the context's
// MutationQueue. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

// The font of a text control: `size` when set, else the "font-size" style, else 16; the family is
// `family` when not empty, else the "font-family" style, else the service's default. Null without
// a service or when the service has no such font.
float TextControlFontSize(const View& view, const core::Optional<float>& size);
fonts::CachedFont* TextControlFont(const View& view, fonts::IFontService* service, const core::Optional<float>& size,
                                   core::StringView family);

class ButtonBase : public View
{
public:
    // Focusable and a tab stop.
    ButtonBase();
    ~ButtonBase() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ButtonBase" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // Hover 1, pressed 2, focused 4 (focus visible), disabled 8, together as they apply.
    ControlState GetControlState() const override;
    // The primary button presses (enabled or not) and is taken; others are left to the parent.
    void OnMouseDown(MouseEventArgs& e) override;
    // Ends a primary press: a click when released over the button, none when released away.
    void OnMouseUp(MouseEventArgs& e) override;
    // Return and Space click, every auto-repeat again; other keys are left to the parent.
    void OnKeyDown(KeyEventArgs& e) override;
    void OnActivate() override;

    bool IsPressed() const noexcept { return m_pressed; }
    // Invokes Click with the button unless it is effectively disabled.
    void FireClick();
    // The "background" style drawable through `state`; without one a (rounded, "corner-radius",
    // default 4) fill of (55, 58, 70) in its disabled, pressed, focused, hovered or plain variant.
    void DrawButtonBackground(UIDrawContext& context, const core::Rectangle& rect, ControlState state);

    Event<void(ButtonBase*)> Click;

protected:
    // The hosted content view of a content-showing button (not a child: measured, placed and
    // drawn by the button itself). Replacing it lets the old one leave the context.
    static void ReplaceContent(core::RefPtr<View>& slot, core::RefPtr<View> content);
    // Attaches the content to the host's context when it has none, then measures it with the
    // minima at 0; its desired size, (0, 0) without content.
    static core::Float2 MeasureContent(const View& host, View* content, const BoxConstraints& constraints);
    // Centres the content's desired size in the host's box inside padding and border.
    static void LayoutContent(const View& host, View* content, float width, float height);
    // The content's own OnDraw at its laid-out position.
    static void DrawContent(UIDrawContext& context, View* content);

private:
    bool m_pressed = false;
};

class Button : public ButtonBase
{
public:
    // `text` is taken without notification.
    explicit Button(core::StringView text = {});
    ~Button() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Button" in "rtti::ui", base ButtonBase.
    static core::TypeInfo const& StaticType() noexcept;

    // The chrome, then the text centred in the content box, cut with "..." to its width.
    void OnDraw(UIDrawContext& context) override;
    // Left 12, top 8, right 12, bottom 8.
    Thickness DefaultStylePadding() const override { return Thickness(12.0f, 8.0f, 12.0f, 8.0f); }
    // The text's width and line height within the constraints; (0, min(max height, font size))
    // without text, context or font service, (0, 0) without a font.
    core::Float2 OnMeasureContent(const BoxConstraints& constraints) override;

    // Sets `Text` and asks for a layout pass even when the text did not change.
    void SetText(core::StringView text);

    Property<core::String> Text;
    // Hides View::FontSize(), the style's size.
    Property<core::Optional<float>> FontSize;
    Property<core::String> FontFamily;
};

class RepeatButton : public Button
{
public:
    explicit RepeatButton(core::StringView text = {});
    ~RepeatButton() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "RepeatButton" in "rtti::ui", base Button.
    static core::TypeInfo const& StaticType() noexcept;

    // A primary press starts the hold from 0 s.
    void OnMouseDown(MouseEventArgs& e) override;
    // Ends the hold first, so the release over the button still clicks once more.
    void OnMouseUp(MouseEventArgs& e) override;
    // While held, advances the hold by the context's frame time and asks for the next frame, so
    // a held button keeps repeating without anything else driving it; then draws as a Button.
    void OnDraw(UIDrawContext& context) override;

    // Advances the hold by `dt` seconds while held; at most one click per call, however large.
    void UpdateRepeat(float dt);

    bool IsRepeating() const noexcept { return m_repeating; }
    float HeldTime() const noexcept { return m_heldTime; }

    float initialDelay = 0.4f;
    float repeatInterval = 0.05f;

private:
    bool m_repeating = false;
    float m_heldTime = 0.0f;
};

} // namespace foundation::ui
