// The controls that keep a checked state: `CheckBox` (a box with a tick and a text),
// `RadioButton` (a box with a mark and a text, which the user can only turn on), `ToggleSwitch` (a
// track with a knob and a text), `ToggleButton` (a ButtonBase that stays pushed in, showing one
// content view) and `RadioGroup` (a column that keeps at most one of its grouped radio buttons on).
//
// The state lives in the bool property `IsChecked`, whose own listener republishes every change
// with the control on the control's `CheckedChanged`. User input flips it through the property's
// change protocol; disabled controls ignore input. Looks come from the parts "box", "checkmark",
// "mark", "track" and "knob" of the view's style, with fixed flat fallbacks.
//
// A radio group refers to its grouped buttons without owning them beyond its children: it drops
// its subscription (and forgets the checked button) when a grouped button leaves it, and ends
// every subscription when it is destroyed, so a button that outlives its group never reaches it.
// UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

// What CheckBox and RadioButton share: the members, measuring, drawing the box and the text. Not
// a class of its own to style sheets: each of the two has its own type record.
class CheckableTextView : public View
{
public:
    ~CheckableTextView() override;

    // Box, then the gap and the text when there is text; the line height or the box, taller.
    void OnMeasure(const BoxConstraints& constraints) override;
    // The "box" part's drawable (and when checked the mark part's) or the built-in look, then the
    // text left-aligned after the box.
    void OnDraw(UIDrawContext& context) override;

    // The view's control state plus checked 16 when checked.
    ControlState CheckedState() const;
    // The "width" of the part "box" in the current state, default 18.
    float BoxSize() const;
    // Between box and text: "spacing" (default 6) for a check box, always 8 for a radio button.
    virtual float TextGap() const = 0;

    Property<bool> IsChecked;
    Property<core::String> Text;
    // Hides View::FontSize(), the style's size.
    Property<core::Optional<float>> FontSize;
    Property<core::String> FontFamily;
    Property<core::Optional<core::Color>> TextColor;

protected:
    // Binds the properties, makes the view focusable, a tab stop and a hand cursor.
    CheckableTextView(core::StringView text, bool checked);

    // The part drawn over a checked box: "checkmark" or "mark".
    virtual core::StringView MarkPart() const = 0;
    virtual void DrawFallbackBox(UIDrawContext& context, const core::Rectangle& box, bool checked) = 0;

private:
    // The text's width and line height; both 0 without text, context or font.
    core::Float2 MeasureText() const;
};

class CheckBox : public CheckableTextView
{
public:
    CheckBox();
    explicit CheckBox(core::StringView text);
    CheckBox(core::StringView text, bool checked);
    ~CheckBox() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "CheckBox" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // The primary button inverts the state on the press and is taken; others are left.
    void OnMouseDown(MouseEventArgs& e) override;
    // Return and Space invert and are taken; other keys are left to the parent.
    void OnKeyDown(KeyEventArgs& e) override;
    void OnActivate() override;

    float TextGap() const override;
    // A filled box with a white tick; `size` is the box's side.
    static void DrawFallbackChecked(UIDrawContext& context, const core::Rectangle& rect, float size);
    // A dark box with a lighter outline (also the radio button's).
    static void DrawFallbackUnchecked(UIDrawContext& context, const core::Rectangle& rect);

    Event<void(CheckBox*, bool)> CheckedChanged;

protected:
    core::StringView MarkPart() const override { return u8"checkmark"; }
    void DrawFallbackBox(UIDrawContext& context, const core::Rectangle& box, bool checked) override;
};

class RadioButton : public CheckableTextView
{
public:
    RadioButton();
    explicit RadioButton(core::StringView text);
    ~RadioButton() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "RadioButton" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // A primary press, Return or Space checks an unchecked button and is taken; on a checked
    // button nothing happens and the event is left.
    void OnMouseDown(MouseEventArgs& e) override;
    void OnKeyDown(KeyEventArgs& e) override;
    void OnActivate() override;

    float TextGap() const override { return 8.0f; }
    // A filled box with a white square of 0.4 of its side centred on (box centre x, `centreY`).
    static void DrawFallbackChecked(UIDrawContext& context, const core::Rectangle& rect, float centreY);
    static void DrawFallbackUnchecked(UIDrawContext& context, const core::Rectangle& rect);

    Event<void(RadioButton*, bool)> CheckedChanged;

protected:
    core::StringView MarkPart() const override { return u8"mark"; }
    void DrawFallbackBox(UIDrawContext& context, const core::Rectangle& box, bool checked) override;

private:
    // Checks an unchecked, enabled button; false when nothing happened.
    bool CheckFromInput();
};

class ToggleSwitch : public View
{
public:
    ToggleSwitch();
    explicit ToggleSwitch(core::StringView text);
    ~ToggleSwitch() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ToggleSwitch" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // The track, the knob at its checked or unchecked end, then the text after the track.
    void OnDraw(UIDrawContext& context) override;
    void OnMouseDown(MouseEventArgs& e) override;
    void OnKeyDown(KeyEventArgs& e) override;
    void OnActivate() override;
    // The track, then 8 and the text when there is text; the line height or the track, taller.
    void OnMeasure(const BoxConstraints& constraints) override;

    // The track's rectangle in the view and the knob's inside it for the current state.
    core::Rectangle TrackRect() const;
    core::Rectangle KnobRect() const;

    Property<bool> IsChecked;
    Property<core::String> Text;
    Property<float> TrackWidth{44.0f};
    Property<float> TrackHeight{24.0f};
    Property<float> KnobSize{20.0f};

    Event<void(ToggleSwitch*, bool)> CheckedChanged;

private:
    void Init();
};

class ToggleButton : public ButtonBase
{
public:
    // Without content.
    ToggleButton();
    // The content is a new Label holding `text`.
    explicit ToggleButton(core::StringView text);
    ~ToggleButton() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ToggleButton" in "rtti::ui", base ButtonBase.
    static core::TypeInfo const& StaticType() noexcept;

    // Checked: the "checked-background" or "background" drawable, else an accent fill; unchecked:
    // the button chrome. Then the content.
    void OnDraw(UIDrawContext& context) override;
    // The ButtonBase bits plus checked 16.
    ControlState GetControlState() const override;
    // A release over the pressed button inverts the state, then clicks: CheckedChanged comes
    // before Click.
    void OnMouseUp(MouseEventArgs& e) override;
    // Return and Space invert without a click.
    void OnKeyDown(KeyEventArgs& e) override;
    void OnActivate() override;
    View* ContentChild() const override { return m_content.Get(); }
    void SetContentChild(core::RefPtr<View> content) override { SetContent(static_cast<core::RefPtr<View>&&>(content)); }
    Thickness DefaultStylePadding() const override { return Thickness(12.0f, 8.0f, 12.0f, 8.0f); }
    core::Float2 OnMeasureContent(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    View* Content() const noexcept { return m_content.Get(); }
    // Releases the old content and asks for a layout pass.
    void SetContent(core::RefPtr<View> content);
    // A Label content takes the button's "font-size" style (default 16).
    void SyncContentFont();

    Property<bool> IsChecked;
    Event<void(ToggleButton*, bool)> CheckedChanged;

private:
    void Wire();
    // Inverts an enabled button; false when disabled.
    bool ToggleFromInput();

    core::RefPtr<View> m_content;
};

class RadioGroup : public FlexLayout
{
public:
    // A column with spacing 4.
    RadioGroup();
    // Ends the subscriptions on the buttons it still groups.
    ~RadioGroup() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "RadioGroup" in "rtti::ui", base FlexLayout.
    static core::TypeInfo const& StaticType() noexcept;

    // Adds the button as a child and groups it; a button already grouped here is not grouped
    // twice. Radio buttons added as plain children are laid out but independent.
    void AddRadioButton(RadioButton* button);
    RadioButton* CheckedButton() const noexcept { return m_checked; }
    // Checks the child at `index` (over all children) when it is a radio button neither checked
    // nor changing; anything else does nothing.
    void CheckAt(uint64_t index);
    // Unchecks every radio button child and forgets the checked button, without
    // CheckedButtonChanged.
    void ClearCheck();
    // A grouped button changed: when it was checked, the others are unchecked, it becomes the
    // checked button and CheckedButtonChanged follows.
    void OnRadioCheckedChanged(RadioButton* button, bool checked);

    // How many buttons the group subscribes to.
    uint64_t GroupedCount() const noexcept { return m_grouped.Size(); }

    Event<void(RadioGroup*, RadioButton*)> CheckedButtonChanged;

protected:
    void OnChildRemoved(View* child) override;

private:
    struct Grouped
    {
        RadioButton* button; // a child while it is listed here
        uint64_t subscription;
    };

    core::Array<Grouped> m_grouped;
    RadioButton* m_checked = nullptr;
    bool m_busy = false;
};

} // namespace foundation::ui
