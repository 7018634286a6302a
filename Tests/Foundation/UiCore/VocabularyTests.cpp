// The complete built-in vocabularies, listed against their tables: the 49 type names style sheets
// may write (43 view types, six layouts also under a short name), and the markup's 39 element
// names with their 58 element attributes, followed by the 23 layout attributes in their order.
#include "MarkupSupport.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ComboBox.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/EditableLabel.h"
#include "Foundation/UiCore/Controls/Expander.h"
#include "Foundation/UiCore/Controls/GridView.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/ScrollView.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Controls/TabView.h"
#include "Foundation/UiCore/Controls/TreeView.h"
#include "Foundation/UiCore/ContextMenu.h"
#include "Foundation/UiCore/Dialog.h"
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"
#include "Foundation/UiCore/Layouts/DockLayout.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Layouts/FlowLayout.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Layouts/GridLayout.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Foundation/UiCore/TooltipManager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace foundation::ui {
namespace vocabulary_test {

using uitest::Str;
using uitest::Utf8;

// The registry is checked from both sides: each listed name must resolve to its class, and the
// registry's own count must equal the list's length. A type registered without a row here pushes
// the count to 50, and a row without a registration resolves to null, so adding a built-in type
// means editing this table and the counts below.
TEST(UiVocabulary, TypeNamesAreTheFortyNineOfTheClassList)
{
    // Rows hold the address of each class's TypeInfo, because Resolve is compared by pointer
    // further down: a second TypeInfo with an equal name would not pass. An alias row repeats the
    // address of its layout, so "Flex" and "FlexLayout" must lead to one and the same object.
    const std::vector<std::pair<const char*, core::TypeInfo const*>> names = {
        {"View", &View::StaticType()},
        {"ViewGroup", &ViewGroup::StaticType()},
        {"RootView", &RootView::StaticType()},
        {"FlexLayout", &FlexLayout::StaticType()},
        {"Flex", &FlexLayout::StaticType()},
        {"GridLayout", &GridLayout::StaticType()},
        {"Grid", &GridLayout::StaticType()},
        {"DockLayout", &DockLayout::StaticType()},
        {"Dock", &DockLayout::StaticType()},
        {"FrameLayout", &FrameLayout::StaticType()},
        {"Frame", &FrameLayout::StaticType()},
        {"AbsoluteLayout", &AbsoluteLayout::StaticType()},
        {"Absolute", &AbsoluteLayout::StaticType()},
        {"FlowLayout", &FlowLayout::StaticType()},
        {"Flow", &FlowLayout::StaticType()},
        {"Panel", &Panel::StaticType()},
        {"Label", &Label::StaticType()},
        {"Button", &Button::StaticType()},
        {"IconButton", &IconButton::StaticType()},
        {"ButtonBase", &ButtonBase::StaticType()},
        {"ContentButton", &ContentButton::StaticType()},
        {"RepeatButton", &RepeatButton::StaticType()},
        {"ToggleButton", &ToggleButton::StaticType()},
        {"CheckBox", &CheckBox::StaticType()},
        {"RadioButton", &RadioButton::StaticType()},
        {"RadioGroup", &RadioGroup::StaticType()},
        {"ToggleSwitch", &ToggleSwitch::StaticType()},
        {"EditText", &EditText::StaticType()},
        {"PasswordBox", &PasswordBox::StaticType()},
        {"NumericField", &NumericField::StaticType()},
        {"EditableLabel", &EditableLabel::StaticType()},
        {"Slider", &Slider::StaticType()},
        {"ProgressBar", &ProgressBar::StaticType()},
        {"ScrollBar", &ScrollBar::StaticType()},
        {"ScrollView", &ScrollView::StaticType()},
        {"ImageView", &ImageView::StaticType()},
        {"ColorView", &ColorView::StaticType()},
        {"DrawableView", &DrawableView::StaticType()},
        {"Separator", &Separator::StaticType()},
        {"Spacer", &Spacer::StaticType()},
        {"ComboBox", &ComboBox::StaticType()},
        {"TabView", &TabView::StaticType()},
        {"Expander", &Expander::StaticType()},
        {"ListView", &ListView::StaticType()},
        {"GridView", &GridView::StaticType()},
        {"TreeView", &TreeView::StaticType()},
        {"ContextMenu", &ContextMenu::StaticType()},
        {"Dialog", &Dialog::StaticType()},
        {"TooltipView", &TooltipView::StaticType()},
    };
    // The second call must change nothing: if registering again added entries, the count on the
    // next line would leave 49.
    UITypeRegistry::RegisterBuiltins();
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Count(), 49u);
    // Guards the table itself. With 49 distinct rows that all resolve and a registry count of 49,
    // there is no room left for a registered name that the table lacks.
    ASSERT_EQ(names.size(), 49u);
    // A set, so that the two names of one layout fall together and the classes can be counted
    // apart from the names.
    std::set<core::TypeInfo const*> types;
    for (const auto& [name, type] : names)
    {
        // The failing name is streamed out, since the two pointers alone would not tell which row
        // broke.
        EXPECT_EQ(UITypeRegistry::Resolve(Utf8(name)), type) << name;
        // Each the class of the same name; an alias that of its layout.
        const bool alias = std::set<std::string>{"Flex", "Grid", "Dock", "Frame", "Absolute", "Flow"}.count(name) != 0;
        // The type's own name has to match as well, not just the pointer. For "Button" the
        // expected text is "Button"; for the alias "Dock" it is "Dock" + "Layout" = "DockLayout".
        EXPECT_EQ(std::string(type->name), alias ? std::string(name) + "Layout" : std::string(name));
        types.insert(type);
    }
    // 49 names less the 6 aliases leave 43 distinct types. Two classes sharing one TypeInfo, as
    // when a derived class lacks its own, would lower this number.
    EXPECT_EQ(types.size(), 43u);
    // Lookup is case-sensitive, and a name outside the vocabulary gives null rather than some
    // fallback type.
    EXPECT_EQ(UITypeRegistry::Resolve(u8"flex"), nullptr);
    EXPECT_EQ(UITypeRegistry::Resolve(u8"Screen"), nullptr);
}

// Element -> its own attributes, as the markup tables list them; elements without a row of
// their own have none.
std::map<std::string, std::set<std::string>> MarkupTable()
{
    // Shared by the short and the long name of the layout. Its nine attributes therefore enter the
    // total of 58 twice, as 18.
    const std::set<std::string> flex = {"direction", "justify", "align",  "align-content", "spacing",
                                        "wrap",      "gap",     "row-gap", "column-gap"};
    // Keyed by element name, with sets as values, because the order in which an element's own
    // attributes are registered is not part of what is tested.
    std::map<std::string, std::set<std::string>> table = {
        {"Flex", flex},
        {"FlexLayout", flex},
        {"Dock", {"last-child-fill"}},
        {"DockLayout", {"last-child-fill"}},
        {"Label", {"text", "font-size", "font-family", "word-wrap", "ellipsis"}},
        {"Button", {"text", "font-size", "font-family"}},
        {"IconButton", {"size"}},
        {"CheckBox", {"text", "is-checked"}},
        {"RadioButton", {"text"}},
        {"ToggleSwitch", {"text", "is-checked"}},
        {"ToggleButton", {"is-checked"}},
        {"Slider", {"min", "max", "value", "step"}},
        {"ProgressBar", {"value"}},
        {"EditText", {"text", "placeholder", "is-read-only", "multiline", "max-length"}},
        {"PasswordBox", {"placeholder"}},
        {"NumericField", {"value", "min", "max", "step", "show-spin-buttons"}},
        {"Expander", {"header-text", "is-expanded"}},
        {"Spacer", {"spacer-width", "spacer-height"}},
        {"Separator", {"orientation"}},
        {"ImageView", {"source", "corner-radius"}},
    };
    // These 19 names join the 20 rows above to make 39. The assignment replaces whatever the key
    // held, so a name that gains attributes has to move out of this list, or its row would be
    // emptied here.
    for (const char* bare : {"Frame", "FrameLayout", "Flow", "FlowLayout", "Absolute", "AbsoluteLayout", "Grid",
                             "GridLayout", "Panel", "ScrollView", "ContentButton", "RadioGroup", "TabView", "ComboBox",
                             "ColorView", "DrawableView", "ListView", "TreeView", "GridView"})
        table[bare] = {};
    return table;
}

// Three checks build on each other: the layout attributes in order, then the set of element names,
// then for each element its own attributes followed by that same layout list.
TEST(UiVocabulary, MarkupListsThirtyNineElementsFiftyEightAttributesAndTheLayoutNames)
{
    // Fills the registry before it is read, so the test also holds when it is run alone.
    MarkupLoader::Initialize();
    // A vector and not a set: the order is compared here and again at the tail of each element's
    // list.
    const std::vector<std::string> layout = {
        "width",     "height",     "margin",    "flex-grow",  "flex-shrink", "align-self",    "gravity",
        "dock",      "left",       "top",       "right",      "bottom",      "position",      "z-index",
        "min-width", "min-height", "max-width", "max-height", "flex-basis",  "grid-row",      "grid-column",
        "grid-row-span", "grid-column-span"};
    std::vector<std::string> layoutNames;
    for (core::StringView name : MarkupRegistry::LayoutAttributeNames())
        layoutNames.push_back(Str(name));
    // Fails on a wrong order as well as on a name too many or too few.
    EXPECT_EQ(layoutNames, layout);

    const std::map<std::string, std::set<std::string>> table = MarkupTable();
    core::Array<core::String> elements;
    MarkupRegistry::CollectElementNames(elements);
    // Sets drop the registration order, so elements may be registered in any sequence without
    // breaking the test.
    std::set<std::string> registered;
    // rfind with position 0 can match only at the very start, which makes it a prefix test:
    // "TestBox" would be skipped, "MyTest" kept.
    for (const core::String& name : elements)
        if (Str(name).rfind("Test", 0) != 0) // other tests of this program add "Test..." elements
            registered.insert(Str(name));
    std::set<std::string> listed;
    for (const auto& [element, attributes] : table)
        listed.insert(element);
    // Equality works both ways: an element registered but not in the table fails just as one in
    // the table but not registered.
    EXPECT_EQ(registered, listed);
    EXPECT_EQ(listed.size(), 39u);

    uint64_t attributeCount = 0;
    // One array serves all the elements. The arithmetic below holds only if each call leaves just
    // the current element's names in it.
    core::Array<core::String> names;
    for (const auto& [element, attributes] : table)
    {
        MarkupRegistry::CollectAttributeNames(Utf8(element.c_str()), names);
        // Must stop the test here: with fewer than 23 names the unsigned subtraction below would
        // wrap to a huge value and the loops would read past the end.
        ASSERT_GE(names.Size(), layout.size()) << element;
        // What precedes the layout names belongs to the element itself. Slider has four of its
        // own, so 27 names in total give 27 - 23 = 4.
        const uint64_t own = names.Size() - layout.size();
        std::set<std::string> ownNames;
        for (uint64_t i = 0; i < own; ++i)
            ownNames.insert(Str(names[i]));
        EXPECT_EQ(ownNames, attributes) << element;
        // The tail must repeat the layout names in their order. For Slider, index 4 + 0 is "width"
        // and index 4 + 22 is "grid-column-span".
        for (uint64_t i = 0; i < layout.size(); ++i)
            EXPECT_EQ(Str(names[own + i]), layout[i]) << element;
        attributeCount += own;
    }
    // Adds up per element name, aliases included. It also catches an attribute listed twice for
    // one element, which the set comparison above would hide.
    EXPECT_EQ(attributeCount, 58u);
}

} // namespace vocabulary_test
} // namespace foundation::ui
