// The built-in markup vocabulary: one registration function per control family, called in order by
// RegisterBuiltinsBody. A family that lands later adds its function here and one line to that list.
#include "Foundation/UiCore/Markup/MarkupRegistry.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ComboBox.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/Expander.h"
#include "Foundation/UiCore/Controls/GridView.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/ScrollView.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Controls/TabView.h"
#include "Foundation/UiCore/Controls/TreeView.h"
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"
#include "Foundation/UiCore/Layouts/DockLayout.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Layouts/FlowLayout.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Layouts/GridLayout.h"

#include <type_traits>

namespace foundation::ui {

namespace {

using R = MarkupRegistry;

// Each instantiation is the factory that RegisterView stores for an element name. The result
// converts to a View reference, so T has to derive from View.
template <typename T>
core::RefPtr<View> Make(core::IAllocator& allocator)
{
    return core::MakeRef<T>(allocator);
}

// Registers `apply`, a captureless lambda taking (T&, text), as the setter of (element,
// attribute); the setter refuses views that are not a T or derived from it.
template <typename T, typename Apply>
void Prop(core::StringView element, core::StringView attribute, Apply)
{
    // The argument of Prop is unnamed and dropped; what counts is its type, from which the setter
    // below builds a fresh closure. Anything captured would be lost on the way.
    static_assert(std::is_empty_v<Apply>, "a setter captures nothing");
    R::RegisterProperty(element, attribute, [](View* view, core::StringView value) -> bool {
        T* typed = core::Cast<T>(view);
        if (!typed)
            return false;
        Apply{}(*typed, value);
        // True means the view had the right type, not that the text was readable: setters that
        // ignore a bad number still end here.
        return true;
    });
}

// A number attribute of a float property; an unreadable number leaves the property as it was.
template <typename T, auto Member>
void NumberProp(core::StringView element, core::StringView attribute)
{
    // Member is a template argument rather than a capture, so this lambda stays empty and passes
    // the check in Prop. It has to point to a property object with SetValue, such as &Slider::Min.
    Prop<T>(element, attribute, [](T& v, core::StringView s) {
        if (const core::Optional<float> f = R::PF(s))
            (v.*Member).SetValue(*f);
    });
}

// Index of `text` among `words`, else none.
template <uint64_t N>
core::Optional<int32_t> WordIndex(core::StringView text, const char8_t* const (&words)[N]) noexcept
{
    // The text has to equal a whole word, so "space" does not find "space-between". The index
    // returned is the position in the list, which callers cast straight to an enumerator.
    for (uint64_t i = 0; i < N; ++i)
        if (text == words[i])
            return int32_t(i);
    return {};
}

// In the order of the enumerators they stand for.
constexpr const char8_t* kJustifyWords[] = {u8"start",         u8"end",          u8"center",
                                            u8"space-between", u8"space-around", u8"space-evenly"};
// Not interchangeable with the list above: index 5 is "stretch" here and "space-evenly" there.
// Moving a word changes which enumerator the attribute selects.
constexpr const char8_t* kAlignContentWords[] = {u8"start",         u8"end",          u8"center",
                                                 u8"space-between", u8"space-around", u8"stretch"};

// Setters are stored per element name, so this runs in full for each name the container goes by.
void RegisterFlex(core::StringView name)
{
    R::RegisterView(name, Make<FlexLayout>);
    // The exact word "vertical" selects a column; other text, misspellings included, passes false
    // instead of keeping the current direction.
    Prop<FlexLayout>(name, u8"direction", [](FlexLayout& v, core::StringView s) { v.SetColumn(s == u8"vertical"); });
    // "center" is found at index 2 and becomes Justify(2). An unknown word finds no index and
    // leaves the current value, unlike direction and wrap.
    Prop<FlexLayout>(name, u8"justify", [](FlexLayout& v, core::StringView s) {
        if (const core::Optional<int32_t> i = WordIndex(s, kJustifyWords))
            v.SetJustify(Justify(*i));
    });
    // ParseAlign supplies the index here in place of a local word list; when it finds none, the
    // alignment stays as it was.
    Prop<FlexLayout>(name, u8"align", [](FlexLayout& v, core::StringView s) {
        if (const core::Optional<int32_t> i = R::ParseAlign(s))
            v.SetAlign(AlignSelf(*i));
    });
    Prop<FlexLayout>(name, u8"align-content", [](FlexLayout& v, core::StringView s) {
        if (const core::Optional<int32_t> i = WordIndex(s, kAlignContentWords))
            v.SetAlignContent(AlignContent(*i));
    });
    Prop<FlexLayout>(name, u8"spacing", [](FlexLayout& v, core::StringView s) {
        if (const core::Optional<float> f = R::PF(s))
            v.SetSpacing(*f);
    });
    // Two spellings turn wrapping on, and other text turns it off. This compares words itself and
    // does not go through R::PB as other flags do.
    Prop<FlexLayout>(name, u8"wrap", [](FlexLayout& v, core::StringView s) { v.SetWrap(s == u8"true" || s == u8"wrap"); });
    // One number sets both gaps, two set the row gap and then the column gap: "8 12" gives rows 8
    // and columns 12.
    Prop<FlexLayout>(name, u8"gap", [](FlexLayout& v, core::StringView s) {
        uint64_t space = 0;
        while (space < s.Size() && s[space] != ' ')
            ++space;
        // Without a space the loop ran to the end, so this reads the whole text.
        const core::Optional<float> first = R::PF(s.SubStr(0, space));
        // An unreadable first number leaves both gaps alone, even if a good second one follows.
        if (!first)
            return;
        v.SetRowGap(*first);
        v.SetColumnGap(*first);
        // For "8 12" the space is at 1 and the size is 4, so the second number starts at 2 with
        // length 2. If it cannot be read, the column gap keeps the first number.
        if (space < s.Size())
            if (const core::Optional<float> second = R::PF(s.SubStr(space + 1, s.Size() - space - 1)))
                v.SetColumnGap(*second);
    });
    // Writes the same row gap as "gap" does, so when an element has both, the one applied last
    // wins.
    Prop<FlexLayout>(name, u8"row-gap", [](FlexLayout& v, core::StringView s) {
        if (const core::Optional<float> f = R::PF(s))
            v.SetRowGap(*f);
    });
    Prop<FlexLayout>(name, u8"column-gap", [](FlexLayout& v, core::StringView s) {
        if (const core::Optional<float> f = R::PF(s))
            v.SetColumnGap(*f);
    });
}

void RegisterDock(core::StringView name)
{
    R::RegisterView(name, Make<DockLayout>);
    // R::PB gives a plain flag, not an optional, so this setter writes a value whatever the text
    // is.
    Prop<DockLayout>(name, u8"last-child-fill", [](DockLayout& v, core::StringView s) { v.SetLastChildFill(R::PB(s)); });
}

// The layout containers, each under its long and its short name.
void RegisterLayouts()
{
    RegisterFlex(u8"Flex");
    RegisterFlex(u8"FlexLayout");
    RegisterDock(u8"Dock");
    RegisterDock(u8"DockLayout");
    // This container and the three below register no attributes here, so a loop over the names is
    // enough.
    for (const char8_t* name : {u8"Frame", u8"FrameLayout"})
        R::RegisterView(name, Make<FrameLayout>);
    for (const char8_t* name : {u8"Flow", u8"FlowLayout"})
        R::RegisterView(name, Make<FlowLayout>);
    for (const char8_t* name : {u8"Absolute", u8"AbsoluteLayout"})
        R::RegisterView(name, Make<AbsoluteLayout>);
    // A grid comes out of the factory with empty track lists, which count as one auto column and
    // one auto row until SetColumns or SetRows is called.
    for (const char8_t* name : {u8"Grid", u8"GridLayout"})
        R::RegisterView(name, Make<GridLayout>);
}

void RegisterLabel()
{
    R::RegisterView(u8"Label", Make<Label>);
    // A StringView does not own its characters, so the property is given a String built from it.
    Prop<Label>(u8"Label", u8"text", [](Label& v, core::StringView s) { v.Text.SetValue(core::String(s)); });
    // Has the same effect as NumberProp: an unreadable size keeps the current one.
    Prop<Label>(u8"Label", u8"font-size", [](Label& v, core::StringView s) {
        if (const core::Optional<float> f = R::PF(s))
            v.FontSize.SetValue(*f);
    });
    Prop<Label>(u8"Label", u8"font-family", [](Label& v, core::StringView s) { v.FontFamily.SetValue(core::String(s)); });
    Prop<Label>(u8"Label", u8"word-wrap", [](Label& v, core::StringView s) { v.WordWrap.SetValue(R::PB(s)); });
    Prop<Label>(u8"Label", u8"ellipsis", [](Label& v, core::StringView s) { v.Ellipsis.SetValue(R::PB(s)); });
}

// Panel, Spacer, Separator, ColorView and ImageView.
void RegisterPlainViews()
{
    R::RegisterView(u8"Panel", Make<Panel>);
    R::RegisterView(u8"ColorView", Make<ColorView>);

    R::RegisterView(u8"Spacer", Make<Spacer>);
    NumberProp<Spacer, &Spacer::SpacerWidth>(u8"Spacer", u8"spacer-width");
    NumberProp<Spacer, &Spacer::SpacerHeight>(u8"Spacer", u8"spacer-height");

    R::RegisterView(u8"Separator", Make<Separator>);
    Prop<Separator>(u8"Separator", u8"orientation", [](Separator& v, core::StringView s) {
        // Text other than "horizontal" gives a vertical separator. The fallback is the reverse of
        // the flex direction, where an unknown word does not select the column.
        v.Orientation.SetValue(s == u8"horizontal" ? Orientation::Horizontal : Orientation::Vertical);
    });

    R::RegisterView(u8"ImageView", Make<ImageView>);
    Prop<ImageView>(u8"ImageView", u8"source", [](ImageView& v, core::StringView s) { v.Source.SetValue(core::String(s)); });
    // ParseCornerRadii returns the radii themselves rather than an optional, so this writes on
    // every call and has no path that keeps the old radii.
    Prop<ImageView>(u8"ImageView", u8"corner-radius",
                    [](ImageView& v, core::StringView s) { v.Radii.SetValue(R::ParseCornerRadii(s)); });
}

// Buttons: "Button", "ContentButton" (one content), "IconButton" and "DrawableView".
void RegisterButtons()
{
    R::RegisterView(u8"Button", Make<Button>);
    // The caption goes through a member function taking the view directly, whereas the font
    // attributes below set property objects.
    Prop<Button>(u8"Button", u8"text", [](Button& v, core::StringView s) { v.SetText(s); });
    Prop<Button>(u8"Button", u8"font-size", [](Button& v, core::StringView s) {
        if (const core::Optional<float> f = R::PF(s))
            v.FontSize.SetValue(*f);
    });
    Prop<Button>(u8"Button", u8"font-family", [](Button& v, core::StringView s) { v.FontFamily.SetValue(core::String(s)); });

    R::RegisterView(u8"ContentButton", Make<ContentButton>);
    R::RegisterView(u8"IconButton", Make<IconButton>);
    // The size is set by a member function, not a property object, so NumberProp does not fit and
    // the number check is written out.
    Prop<IconButton>(u8"IconButton", u8"size", [](IconButton& v, core::StringView s) {
        if (const core::Optional<float> f = R::PF(s))
            v.SetSize(*f);
    });
    R::RegisterView(u8"DrawableView", Make<DrawableView>);
}

// Check boxes, radio buttons and their group, switches and toggle buttons.
void RegisterToggles()
{
    R::RegisterView(u8"CheckBox", Make<CheckBox>);
    Prop<CheckBox>(u8"CheckBox", u8"text", [](CheckBox& v, core::StringView s) { v.Text.SetValue(core::String(s)); });
    Prop<CheckBox>(u8"CheckBox", u8"is-checked", [](CheckBox& v, core::StringView s) { v.IsChecked.SetValue(R::PB(s)); });

    // Unlike the check box, a radio button gets no "is-checked" here, and its group gets no
    // attributes at all.
    R::RegisterView(u8"RadioButton", Make<RadioButton>);
    Prop<RadioButton>(u8"RadioButton", u8"text", [](RadioButton& v, core::StringView s) { v.Text.SetValue(core::String(s)); });
    R::RegisterView(u8"RadioGroup", Make<RadioGroup>);

    R::RegisterView(u8"ToggleSwitch", Make<ToggleSwitch>);
    Prop<ToggleSwitch>(u8"ToggleSwitch", u8"text", [](ToggleSwitch& v, core::StringView s) { v.Text.SetValue(core::String(s)); });
    // Repeated for each toggle type because a setter belongs to one element name and casts to that
    // element's class.
    Prop<ToggleSwitch>(u8"ToggleSwitch", u8"is-checked",
                       [](ToggleSwitch& v, core::StringView s) { v.IsChecked.SetValue(R::PB(s)); });

    R::RegisterView(u8"ToggleButton", Make<ToggleButton>);
    Prop<ToggleButton>(u8"ToggleButton", u8"is-checked",
                       [](ToggleButton& v, core::StringView s) { v.IsChecked.SetValue(R::PB(s)); });
}

// Sliders and progress bars.
void RegisterRanges()
{
    R::RegisterView(u8"Slider", Make<Slider>);
    // The numbers go to the properties one at a time and unchanged; relating the value to its
    // limits is not done at this level.
    NumberProp<Slider, &Slider::Min>(u8"Slider", u8"min");
    NumberProp<Slider, &Slider::Max>(u8"Slider", u8"max");
    NumberProp<Slider, &Slider::Value>(u8"Slider", u8"value");
    NumberProp<Slider, &Slider::Step>(u8"Slider", u8"step");

    R::RegisterView(u8"ProgressBar", Make<ProgressBar>);
    // The value is the one attribute registered for a progress bar, so its range cannot be given
    // the way a slider's can.
    NumberProp<ProgressBar, &ProgressBar::Value>(u8"ProgressBar", u8"value");
}

// Text fields. The password box takes only a placeholder: its secret never comes from markup,
// which lies on disk in the clear.
void RegisterEditAttributes()
{
    R::RegisterView(u8"EditText", Make<EditText>);
    Prop<EditText>(u8"EditText", u8"text", [](EditText& v, core::StringView s) { v.SetText(s); });
    Prop<EditText>(u8"EditText", u8"placeholder", [](EditText& v, core::StringView s) { v.SetPlaceholder(s); });
    Prop<EditText>(u8"EditText", u8"is-read-only",
                   [](EditText& v, core::StringView s) { v.IsReadOnly.SetValue(R::PB(s)); });
    Prop<EditText>(u8"EditText", u8"multiline", [](EditText& v, core::StringView s) { v.Multiline.SetValue(R::PB(s)); });
    // Read as an integer, not through R::PF, since the limit is an int32_t; text that does not
    // parse keeps the current limit.
    Prop<EditText>(u8"EditText", u8"max-length", [](EditText& v, core::StringView s) {
        if (const core::Optional<int32_t> n = R::ParseInt32(s))
            v.MaxLength.SetValue(*n);
    });
    R::RegisterView(u8"PasswordBox", Make<PasswordBox>);
    Prop<PasswordBox>(u8"PasswordBox", u8"placeholder",
                      [](PasswordBox& v, core::StringView s) { v.SetPlaceholder(s); });
}

// Read as a double, so a value such as 0.1 is not first rounded to a float; an unreadable number
// changes nothing.
template <void (NumericField::*Setter)(double)>
void NumericFieldProp(core::StringView attribute)
{
    // Setter is a template argument for the same reason as in NumberProp: the lambda must stay
    // empty. The element name is fixed, so callers vary just the attribute and the member
    // function.
    Prop<NumericField>(u8"NumericField", attribute, [](NumericField& v, core::StringView s) {
        // Calls core::ParseFloat directly because R::PF hands back a float, which would lose the
        // extra digits.
        if (const core::Optional<double> d = core::ParseFloat(s))
            (v.*Setter)(*d);
    });
}

void RegisterTextFields()
{
    RegisterEditAttributes();

    R::RegisterView(u8"NumericField", Make<NumericField>);
    // A setter passed here has to take one double and return void to fit the template parameter.
    NumericFieldProp<&NumericField::SetValue>(u8"value");
    NumericFieldProp<&NumericField::SetMin>(u8"min");
    NumericFieldProp<&NumericField::SetMax>(u8"max");
    NumericFieldProp<&NumericField::SetStep>(u8"step");
    // A flag rather than a number, so it is registered through Prop directly.
    Prop<NumericField>(u8"NumericField", u8"show-spin-buttons",
                       [](NumericField& v, core::StringView s) { v.ShowSpinButtons.SetValue(R::PB(s)); });
}

// The scrolling containers; none has attributes of its own (the collection views get their
// adapters from code).
void RegisterScrolling()
{
    R::RegisterView(u8"ScrollView", Make<ScrollView>);
    R::RegisterView(u8"ListView", Make<ListView>);
    R::RegisterView(u8"GridView", Make<GridView>);
    R::RegisterView(u8"TreeView", Make<TreeView>);
}

// Containers that show part of their children: the expander's child element is its body, a tab
// view's child elements are its tabs (MarkupLoader).
void RegisterContainers()
{
    R::RegisterView(u8"Expander", Make<Expander>);
    Prop<Expander>(u8"Expander", u8"header-text", [](Expander& v, core::StringView s) { v.SetHeaderText(s); });
    // Goes through SetIsExpanded instead of a property's SetValue, as the header text does with
    // its own setter.
    Prop<Expander>(u8"Expander", u8"is-expanded", [](Expander& v, core::StringView s) { v.SetIsExpanded(R::PB(s)); });
    R::RegisterView(u8"TabView", Make<TabView>);
    R::RegisterView(u8"ComboBox", Make<ComboBox>);
}

} // namespace

// Each element name is registered by one family, so no family overrides another's. Within a family
// every view factory is registered before the attributes of that element, an order a new family
// should keep.
void MarkupRegistry::RegisterBuiltinsBody()
{
    RegisterLayouts();
    RegisterLabel();
    RegisterPlainViews();
    RegisterButtons();
    RegisterToggles();
    RegisterRanges();
    RegisterTextFields();
    RegisterScrolling();
    RegisterContainers();
}

} // namespace foundation::ui
