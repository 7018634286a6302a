/*
 * Gives scripts typed access to labels, buttons, bars, sliders, edit fields and images. Each
 * member casts the held view to the control class it needs, then reads or writes that control
 * directly, so a handle caches nothing about the control. Text setters share one length check,
 * numeric setters one narrowing step, and event members one slot counter and one delivery path
 * from the control to the script delegate. The functions at the end describe the handles to the
 * reflection system under their script names.
 */
#include "Engine/UiScript/ControlHandles.h"

#include "Foundation/Script/ScriptContext.h"
#include "Foundation/Script/ScriptDelegate.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/UIContext.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace engine::uiscript {

namespace core = foundation::core;
namespace ui = foundation::ui;
namespace fs = foundation::script;

namespace {

using DelegateRef = core::RefPtr<fs::IScriptDelegate>;

// Where a control keeps how many script handlers its event holds (in its user data, so the count
// lives and dies with the control).
constexpr core::StringView kClickHandlerCount = u8"engine.uiscript.clickHandlers";
// A key of its own, so click and change counts on the same view cannot mix.
constexpr core::StringView kChangeHandlerCount = u8"engine.uiscript.changeHandlers";

// Counts one more script handler on the view; false (counting nothing) once it holds the cap.
bool TakeHandlerSlot(ui::View& view, core::StringView key)
{
    // The pointer-sized slot holds the number itself, not an address, so there is nothing to
    // allocate or free. A view with no entry has to read as null, which gives 0. Calls 1 to 64
    // find 0 to 63 and succeed; call 65 finds 64 and is refused.
    const uintptr_t held = reinterpret_cast<uintptr_t>(view.GetUserData(key));
    if (held >= kMaxScriptHandlersPerEvent)
        return false;
    view.SetUserData(key, reinterpret_cast<void*>(held + 1));
    return true;
}

// One call of the script handler; its result, an error included, is dropped (the backend has
// reported the error).
void CallHandler(fs::IScriptDelegate& delegate) { (void)delegate.Invoke(core::Span<const core::Variant>()); }

// An attached control defers the call to the next frame's drain, so no script runs inside input
// routing or a property change; the queued action holds its own reference.
void DeliverToScript(ui::View* control, const DelegateRef& delegate)
{
    // The context is looked up when the event fires, not when the handler is added, so a control
    // attached after onClick or onChanged still gets deferred delivery.
    if (ui::UIContext* context = control ? control->Context() : nullptr)
    {
        // Copies the reference rather than capturing the parameter by reference: the event's
        // lambda, and the control with it, may be destroyed before the queue is drained.
        context->MutationQueueRef().QueueAction([held = delegate] { CallHandler(*held); });
        return;
    }
    CallHandler(*delegate);
}

// Script numbers to the controls' floats: out-of-range magnitudes become infinities (which the
// controls clamp or refuse) instead of an undefined conversion.
float NarrowToFloat(double value) noexcept
{
    // The comparison is made in double, before the cast. 1e39 is above FLT_MAX (about 3.4e38) and
    // becomes infinity, while 1e38 passes and is only rounded. NaN fails both comparisons and
    // comes out as NaN, which is why the setValue and setStep members replace it before calling.
    if (value > double(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (value < -double(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

// The limit is inclusive: 65536 bytes fit, 65537 do not. It counts bytes, so characters that take
// two bytes in UTF-8 fit only 32768 times. FailScriptCall records the error and returns here, so
// the caller must skip its write on false.
bool TextFits(const core::String& value, const char* fault) noexcept
{
    if (value.Size() <= kMaxScriptTextBytes)
        return true;
    fs::FailScriptCall(fault);
    return false;
}

} // namespace

// ---------------------------------------------------------------- Label

core::String Label::text() const
{
    const ui::Label* label = core::Cast<ui::Label>(m_view.Get());
    return label ? core::String(label->Text.Value().GetView()) : core::String();
}

void Label::setText(String value)
{
    ui::Label* label = core::Cast<ui::Label>(m_view.Get());
    // The cast is tested first, so an over-long text raises the script error only when there is a
    // label to receive it; on an empty handle the call does nothing.
    if (label && TextFits(value, kLabelTextTooLong))
        label->Text.SetValue(std::move(value));
}

core::Color Label::textColor() const
{
    const ui::Label* label = core::Cast<ui::Label>(m_view.Get());
    // Reads the resolved colour and not the TextColor property, which holds no colour after
    // clearTextColor.
    return label ? label->ResolvedTextColor() : core::Color{0.0f, 0.0f, 0.0f, 0.0f};
}

void Label::setTextColor(Color value)
{
    // A filled Optional counts as an explicit colour even when it is fully transparent, so it
    // still overrides the style.
    if (ui::Label* label = core::Cast<ui::Label>(m_view.Get()))
        label->TextColor.SetValue(core::Optional<core::Color>(value));
}

void Label::clearTextColor()
{
    // The empty Optional hands the choice back to the style. Storing a zero colour instead would
    // be an explicit transparent one.
    if (ui::Label* label = core::Cast<ui::Label>(m_view.Get()))
        label->TextColor.SetValue(core::Optional<core::Color>());
}

// ---------------------------------------------------------------- Button

core::String Button::text() const
{
    const ui::Button* button = core::Cast<ui::Button>(m_view.Get());
    return button ? core::String(button->Text.Value().GetView()) : core::String();
}

void Button::setText(String value)
{
    ui::Button* button = core::Cast<ui::Button>(m_view.Get());
    if (button && TextFits(value, kButtonTextTooLong))
        button->Text.SetValue(std::move(value));
}

void Button::onClick(DelegateRef handler)
{
    ui::ButtonBase* button = core::Cast<ui::ButtonBase>(m_view.Get());
    if (!button || !handler)
        return;
    // Taken after the null checks, so a call that adds nothing uses no slot, and before Add, so
    // the event never receives a handler that was not counted.
    if (!TakeHandlerSlot(*button, kClickHandlerCount))
    {
        fs::FailScriptCall(kTooManyClickHandlers);
        return;
    }
    // The event's lambda owns the delegate reference. The button comes in as the event argument
    // and is not captured, since an owning capture would make the button keep itself alive through
    // its own event.
    button->Click.Add([delegate = std::move(handler)](ui::ButtonBase* clicked) { DeliverToScript(clicked, delegate); });
}

// ---------------------------------------------------------------- ProgressBar

double ProgressBar::value() const noexcept
{
    const ui::ProgressBar* bar = core::Cast<ui::ProgressBar>(m_view.Get());
    return bar ? double(bar->Value.Value()) : 0.0;
}

void ProgressBar::setValue(double value)
{
    // NaN has to be replaced here because NarrowToFloat lets it through. 1e300 arrives at the bar
    // as infinity and its clamp brings that to 1.
    if (ui::ProgressBar* bar = core::Cast<ui::ProgressBar>(m_view.Get()))
        bar->Value.SetValue(std::isnan(value) ? 0.0f : NarrowToFloat(value));
}

// ---------------------------------------------------------------- Slider

double Slider::value() const noexcept
{
    const ui::Slider* slider = core::Cast<ui::Slider>(m_view.Get());
    return slider ? double(slider->Value.Value()) : 0.0;
}

double Slider::min() const noexcept
{
    const ui::Slider* slider = core::Cast<ui::Slider>(m_view.Get());
    return slider ? double(slider->Min.Value()) : 0.0;
}

double Slider::max() const noexcept
{
    const ui::Slider* slider = core::Cast<ui::Slider>(m_view.Get());
    return slider ? double(slider->Max.Value()) : 0.0;
}

void Slider::setValue(double value)
{
    // NaN falls back to the current min and not to 0, which may lie outside the range: on a 10 to
    // 20 slider it asks for 10.
    if (ui::Slider* slider = core::Cast<ui::Slider>(m_view.Get()))
        slider->Value.SetValue(std::isnan(value) ? slider->Min.Value() : NarrowToFloat(value));
}

void Slider::setRange(double min, double max)
{
    ui::Slider* slider = core::Cast<ui::Slider>(m_view.Get());
    if (!slider)
        return;
    // These are two separate writes, so anything notified by the first sees the new min beside the
    // old max. Going from 0..1 to 5..10, min is already 5 while max is still 1.
    slider->Min.SetValue(NarrowToFloat(min));
    slider->Max.SetValue(NarrowToFloat(max));
}

void Slider::setStep(double step)
{
    if (ui::Slider* slider = core::Cast<ui::Slider>(m_view.Get()))
        slider->Step.SetValue(std::isnan(step) ? 0.0f : NarrowToFloat(step));
}

void Slider::onChanged(DelegateRef handler)
{
    ui::Slider* slider = core::Cast<ui::Slider>(m_view.Get());
    if (!slider || !handler)
        return;
    // The count sits on the slider, not on this handle, so all handles to the same slider draw on
    // the same 64 slots.
    if (!TakeHandlerSlot(*slider, kChangeHandlerCount))
    {
        fs::FailScriptCall(kTooManyChangeHandlers);
        return;
    }
    // The event's float is dropped, so a script handler has to read the value property. For an
    // attached slider that read happens at the drain: changes to 0.2, 0.5 and 0.9 within one frame
    // queue three calls, and each reads 0.9 unless something changes the value in between.
    slider->ValueChanged.Add(
        [delegate = std::move(handler)](ui::Slider* changed, float) { DeliverToScript(changed, delegate); });
}

// ---------------------------------------------------------------- TextBox

core::String TextBox::text() const
{
    const ui::EditText* field = core::Cast<ui::EditText>(m_view.Get());
    return field ? core::String(field->Text()) : core::String();
}

void TextBox::setText(String value)
{
    // The base class's: an editable label's own SetText ignores a text while it is edited. The
    // whole text even past the field's maximum length; the script's text is bounded here instead.
    ui::EditText* field = core::Cast<ui::EditText>(m_view.Get());
    if (field && TextFits(value, kTextBoxTextTooLong))
        field->SetWholeText(value.GetView());
}

// ---------------------------------------------------------------- Image

core::Guid Image::source() const noexcept
{
    const ui::ImageView* image = core::Cast<ui::ImageView>(m_view.Get());
    if (!image)
        return core::Guid();
    core::StringView text = image->Source.Value().GetView();
    // 36 characters plus two braces make 38. The size test comes first so that indexes 0 and 37
    // exist, and SubStr then keeps characters 1 to 36.
    constexpr uint64_t kBraced = core::Guid::kTextLength + 2;
    if (text.Size() == kBraced && text[0] == u8'{' && text[kBraced - 1] == u8'}')
        text = text.SubStr(1, core::Guid::kTextLength);
    core::Guid id;
    // The result is ignored on purpose of the nil default: the method relies on id still being nil
    // when the text does not parse.
    core::Guid::TryParse(text, id);
    return id;
}

void Image::setSource(const Guid& value)
{
    ui::ImageView* image = core::Cast<ui::ImageView>(m_view.Get());
    if (!image)
        return;
    core::String text;
    // Skipped for the nil Guid, which would otherwise format as 36 characters of zeros and dashes,
    // a text that is not the empty source.
    if (!value.IsNil())
        core::FormatToV(text, u8"{}", value);
    image->Source.SetValue(std::move(text));
}

// ---------------------------------------------------------------- records

core::TypeInfo const& RttiRegisterValue_Label() noexcept
{
    // Runs ahead of the static on every call, so the enumeration is registered before the table
    // below is first built.
    RttiRegisterEnum_Ease();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<Label> b("Label", kUiScriptNamespace);
        // Head and tail enclose the type's own properties, giving the order common head, text,
        // common tail, then methods. The other control tables keep the same layout.
        AddCommonViewHead(b);
        b.ComputedProperty<&Label::text>("text");
        AddCommonViewTail(b);
        b.Method<&Label::setText>("setText", {"value"});
        b.ComputedProperty<&Label::textColor>("textColor");
        b.Method<&Label::setTextColor>("setTextColor", {"value"});
        b.Method<&Label::clearTextColor>("clearTextColor");
        b.Constructor<>();
        return b.BuildInPlace();
    }();
    (void)s_type;
    // The result comes from TypeOf; s_type is kept only so that its initialiser runs once, which
    // C++ guarantees even with several threads arriving together.
    return core::TypeOf<Label>();
}

core::TypeInfo const& RttiRegisterValue_Button() noexcept
{
    RttiRegisterEnum_Ease();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<Button> b("Button", kUiScriptNamespace);
        AddCommonViewHead(b);
        b.ComputedProperty<&Button::text>("text");
        AddCommonViewTail(b);
        b.Method<&Button::setText>("setText", {"value"});
        b.Method<&Button::onClick>("onClick", {"handler"});
        b.Constructor<>();
        return b.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<Button>();
}

core::TypeInfo const& RttiRegisterValue_ProgressBar() noexcept
{
    RttiRegisterEnum_Ease();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<ProgressBar> b("ProgressBar", kUiScriptNamespace);
        AddCommonViewHead(b);
        b.ComputedProperty<&ProgressBar::value>("value");
        AddCommonViewTail(b);
        b.Method<&ProgressBar::setValue>("setValue", {"value"});
        b.Constructor<>();
        return b.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<ProgressBar>();
}

core::TypeInfo const& RttiRegisterValue_Slider() noexcept
{
    RttiRegisterEnum_Ease();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<Slider> b("Slider", kUiScriptNamespace);
        AddCommonViewHead(b);
        // Value, min and max are registered with getters only, so scripts write through setValue,
        // setRange and setStep, where numbers are narrowed.
        b.ComputedProperty<&Slider::value>("value");
        b.ComputedProperty<&Slider::min>("min");
        b.ComputedProperty<&Slider::max>("max");
        AddCommonViewTail(b);
        b.Method<&Slider::setValue>("setValue", {"value"});
        // The names follow the order of the C++ parameters; swapping them would mislabel the
        // arguments.
        b.Method<&Slider::setRange>("setRange", {"min", "max"});
        b.Method<&Slider::setStep>("setStep", {"step"});
        b.Method<&Slider::onChanged>("onChanged", {"handler"});
        b.Constructor<>();
        return b.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<Slider>();
}

core::TypeInfo const& RttiRegisterValue_TextBox() noexcept
{
    RttiRegisterEnum_Ease();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<TextBox> b("TextBox", kUiScriptNamespace);
        AddCommonViewHead(b);
        b.ComputedProperty<&TextBox::text>("text");
        AddCommonViewTail(b);
        b.Method<&TextBox::setText>("setText", {"value"});
        b.Constructor<>();
        return b.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<TextBox>();
}

core::TypeInfo const& RttiRegisterValue_Image() noexcept
{
    RttiRegisterEnum_Ease();
    // The table below exposes a Guid property and a Guid parameter, so the Guid record is
    // registered first.
    core::RttiRegisterValue_Guid();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<Image> b("Image", kUiScriptNamespace);
        AddCommonViewHead(b);
        b.ComputedProperty<&Image::source>("source");
        AddCommonViewTail(b);
        b.Method<&Image::setSource>("setSource", {"value"});
        b.Constructor<>();
        return b.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<Image>();
}

} // namespace engine::uiscript
