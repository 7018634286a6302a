// The markup vocabulary: case-sensitive lookups, setters that refuse views of other classes,
// replacement of a registration, the once-only built-ins, the value forms (numbers, number lists,
// integers that must fit 32 bits, thicknesses, corner radii, gravity names, size rules), the 23
// layout attributes and the built-in element setters.
#include "MarkupSupport.h"
#include "UiTreeSupport.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Layouts/DockLayout.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Controls/Slider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace foundation::ui {
// Named, so the helpers stay apart from other files' in a unity build.
namespace markup_registry_test {

using R = MarkupRegistry;

using uitest::Std;
using uitest::Str;
using uitest::Utf8;

// The registry is reached through static functions, so registrations outlive a single test. A test
// that replaces an entry has to put it back, or later tests in the same program get the
// replacement.
class UiMarkupRegistry : public ::testing::Test
{
protected:
    // Runs before each test so that any of them can also run alone. Repeating it is harmless
    // because the built-ins are registered once only.
    void SetUp() override { MarkupLoader::Initialize(); }
};

// A label of another make, as a game might register under "Label".
class OtherLabel : public View
{
};

// Has the signature a factory needs: it takes the caller's allocator and returns the view as a
// counted pointer. OtherLabel derives from View and not from Label, so a cast of the result to
// Label gives null.
core::RefPtr<View> MakeOtherLabel(core::IAllocator& allocator) { return core::MakeRef<OtherLabel>(allocator); }

// Every table row is created by element name and checked by type name, then the collected names
// are compared with the same table. The end checks the state a view has straight from its factory.
TEST_F(UiMarkupRegistry, ElementNamesAreCaseSensitiveAndEveryBuiltInCreatesItsClass)
{
    // A name that differs only in case gives null, just as a wholly unknown one does; there is no
    // fallback view.
    EXPECT_EQ(R::CreateView(u8"label", core::DefaultAllocator()), nullptr);
    EXPECT_FALSE(R::IsRegistered(u8"label"));
    EXPECT_EQ(R::CreateView(u8"Bogus", core::DefaultAllocator()), nullptr);

    // Each pair is the element name and the type name it must create. The short and long layout
    // names are separate registrations of one class, so both rows count in the size check below. A
    // new built-in element needs a row here, or that count fails.
    const std::vector<std::pair<const char*, const char*>> elements = {
        {"Flex", "FlexLayout"},     {"FlexLayout", "FlexLayout"},         {"Frame", "FrameLayout"},
        {"FrameLayout", "FrameLayout"}, {"Dock", "DockLayout"},           {"DockLayout", "DockLayout"},
        {"Flow", "FlowLayout"},     {"FlowLayout", "FlowLayout"},         {"Absolute", "AbsoluteLayout"},
        {"AbsoluteLayout", "AbsoluteLayout"}, {"Grid", "GridLayout"},     {"GridLayout", "GridLayout"},
        {"Panel", "Panel"},         {"Label", "Label"},                   {"Spacer", "Spacer"},
        {"Separator", "Separator"}, {"ColorView", "ColorView"},           {"ImageView", "ImageView"},
        {"Button", "Button"},       {"ContentButton", "ContentButton"},   {"IconButton", "IconButton"},
        {"DrawableView", "DrawableView"}, {"CheckBox", "CheckBox"},       {"RadioButton", "RadioButton"},
        {"RadioGroup", "RadioGroup"}, {"ToggleSwitch", "ToggleSwitch"},   {"ToggleButton", "ToggleButton"},
        {"Slider", "Slider"},       {"ProgressBar", "ProgressBar"},
        {"EditText", "EditText"},   {"PasswordBox", "PasswordBox"},       {"NumericField", "NumericField"},
        {"ScrollView", "ScrollView"}, {"ListView", "ListView"},   {"GridView", "GridView"},
        {"TreeView", "TreeView"},
        {"Expander", "Expander"},   {"TabView", "TabView"},               {"ComboBox", "ComboBox"},
    };
    for (const auto& [element, type] : elements)
    {
        const core::RefPtr<View> view = R::CreateView(Utf8(element), core::DefaultAllocator());
        ASSERT_NE(view, nullptr) << element;
        // Both names are C strings, so their characters are compared and not their addresses.
        EXPECT_STREQ(view->GetType()->name, type) << element;
        // A factory returns a detached view; attaching it to a parent and a context is left to the
        // caller.
        EXPECT_EQ(view->Parent(), nullptr);
        EXPECT_EQ(view->Context(), nullptr);
    }
    core::Array<core::String> names;
    // A leftover entry shows that collecting replaces the array's content. If names were only
    // appended, this one would be counted too and the total would be one too high.
    names.PushBack(core::String(u8"left over"));
    R::CollectElementNames(names);
    // Other tests of this program register elements of their own, all named "Test...".
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const core::String& n) { return Str(n).rfind("Test", 0) != 0; }),
              int64_t(elements.size()));
    // The count alone would pass with one name missing and a stray one present, so each name is
    // looked up as well. The lambda names its capture again because C++17 does not let a
    // structured binding be captured directly.
    for (const auto& [element, type] : elements)
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&element = element](const core::String& n) { return n == Utf8(element); }))
            << element;

    // From here on the defaults of fresh views are checked, before any attribute is applied. The
    // static casts rely on the loop above having confirmed which class each element creates.
    const core::RefPtr<View> dock = R::CreateView(u8"Dock", core::DefaultAllocator());
    EXPECT_FALSE(static_cast<DockLayout*>(dock.Get())->LastChildFill());
    const core::RefPtr<View> separator = R::CreateView(u8"Separator", core::DefaultAllocator());
    EXPECT_EQ(static_cast<Separator*>(separator.Get())->Orientation.Value(), Orientation::Horizontal);
    const core::RefPtr<View> button = R::CreateView(u8"Button", core::DefaultAllocator());
    EXPECT_TRUE(static_cast<Button*>(button.Get())->Text.Value().IsEmpty());
    const core::RefPtr<View> icon = R::CreateView(u8"IconButton", core::DefaultAllocator());
    EXPECT_EQ(static_cast<IconButton*>(icon.Get())->Size(), 20.0f);
    EXPECT_EQ(static_cast<IconButton*>(icon.Get())->Icon(), nullptr);
    const core::RefPtr<View> content = R::CreateView(u8"ContentButton", core::DefaultAllocator());
    EXPECT_EQ(content->ContentChild(), nullptr);
}

// The result of SetProperty tells only whether the element and attribute pair has a setter. It
// does not tell whether the view changed, so each call is followed by a look at the view itself.
TEST_F(UiMarkupRegistry, SetPropertyReportsMissingKeysAndLeavesViewsOfAnotherClass)
{
    const core::RefPtr<Label> label = uitest::New<Label>();
    EXPECT_TRUE(R::SetProperty(u8"Label", label.Get(), u8"text", u8"hello"));
    EXPECT_EQ(Str(label->Text.Value()), "hello");

    // A setter is registered, so the key is known; the view is no label, so nothing changes.
    const core::RefPtr<Button> button = uitest::New<Button>(u8"press");
    EXPECT_TRUE(R::SetProperty(u8"Label", button.Get(), u8"text", u8"hello"));
    EXPECT_EQ(Str(button->Text.Value()), "press");
    EXPECT_TRUE(R::SetProperty(u8"Button", button.Get(), u8"text", u8"hello"));
    EXPECT_EQ(Str(button->Text.Value()), "hello");
    // A class derived from the setter's own is accepted.
    const core::RefPtr<RepeatButton> repeat = uitest::New<RepeatButton>();
    EXPECT_TRUE(R::SetProperty(u8"Button", repeat.Get(), u8"text", u8"again"));
    EXPECT_EQ(Str(repeat->Text.Value()), "again");
    // With a null view the answer still comes from the key alone, so the setter has to cope with
    // having nothing to write to.
    EXPECT_TRUE(R::SetProperty(u8"Label", nullptr, u8"text", u8"hello"));
    // No such key at all.
    EXPECT_FALSE(R::SetProperty(u8"PasswordBox", label.Get(), u8"text", u8"x"));
    // The attribute half of the key is case-sensitive too: "Text" is not "text".
    EXPECT_FALSE(R::SetProperty(u8"Label", label.Get(), u8"Text", u8"x"));
    // A value that does not read still counts as applied.
    EXPECT_TRUE(R::SetProperty(u8"Label", label.Get(), u8"font-size", u8"12px"));
    // The font size was never set and stays without a value, so "12px" is refused as a whole and
    // not read as 12.
    EXPECT_FALSE(label->FontSize.Value().HasValue());
    EXPECT_EQ(Str(label->Text.Value()), "hello");
}

TEST_F(UiMarkupRegistry, ARegistrationReplacesTheEarlierAndInitializeRegistersTheBuiltInsOnce)
{
    // Stands before the replacement, while "Label" still has its built-in factory. The other tests
    // need "Label" to create a real Label again.
    uitest::RestoreFactory restore("Label");
    R::RegisterView(u8"Label", MakeOtherLabel);
    const core::RefPtr<View> other = R::CreateView(u8"Label", core::DefaultAllocator());
    // The null result of the cast below proves another class only once a view is known to exist.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(core::Cast<Label>(other.Get()), nullptr);
    // The built-in "Label" setters do nothing to a view that is no label; the key still exists.
    EXPECT_TRUE(R::SetProperty(u8"Label", other.Get(), u8"text", u8"x"));

    // A second Initialize registers nothing again, so the replacement stays.
    MarkupLoader::Initialize();
    EXPECT_TRUE(R::BuiltinsRegisteredFlag());
    // The view is created anew because the flag alone would not show whether the second Initialize
    // had put the built-in factory back.
    const core::RefPtr<View> again = R::CreateView(u8"Label", core::DefaultAllocator());
    EXPECT_EQ(core::Cast<Label>(again.Get()), nullptr);
}

TEST_F(UiMarkupRegistry, NumbersFlagsAndIntegers)
{
    EXPECT_EQ(Std(R::PF(u8" 12.5 ")), std::optional<float>(12.5f));
    EXPECT_EQ(Std(R::PF(u8"\t-3e2\r\n")), std::optional<float>(-300.0f));
    // Each text fails in its own way: a trailing unit, no digits, an exponent without digits, a
    // leading plus, hexadecimal, two numbers. The last is well formed, but 1e999 lies far beyond
    // the largest float, about 3.4e38.
    for (const char* bad : {"12px", "", "   ", "1e", "+1", "0x10", "1 2", "1e999"})
        EXPECT_FALSE(R::PF(Utf8(bad)).HasValue()) << bad;

    EXPECT_TRUE(R::PB(u8"true"));
    for (const char* no : {"True", "1", " true", "", "yes"})
        EXPECT_FALSE(R::PB(Utf8(no))) << no;

    EXPECT_EQ(Std(R::ParseInt32(u8" 42 ")), std::optional<int32_t>(42));
    // Both ends of the range are included: 2147483647 is 2^31 - 1 and -2147483648 is -2^31. One
    // step past either end is refused below.
    EXPECT_EQ(Std(R::ParseInt32(u8"2147483647")), std::optional<int32_t>(INT32_MAX));
    EXPECT_EQ(Std(R::ParseInt32(u8"-2147483648")), std::optional<int32_t>(INT32_MIN));
    // Outside 32 bits an integer does not read, rather than keeping its low bits (4294967297 would be 1).
    for (const char* bad : {"4294967297", "2147483648", "-2147483649", "99999999999999999999", "3.5", "+1"})
        EXPECT_FALSE(R::ParseInt32(Utf8(bad)).HasValue()) << bad;
}

TEST_F(UiMarkupRegistry, NumberListsThicknessesAndCornerRadii)
{
    float n[4] = {};
    // A piece that is no number is skipped without using a slot, and reading stops when the array
    // is full. Here "x" drops out, 1 2 3 4 fill the four places and 5 is left over, so the count
    // is 4.
    EXPECT_EQ(R::ParseNumbers(u8"1 x 2 3 4 5", n), 4);
    EXPECT_EQ(n[0], 1.0f);
    EXPECT_EQ(n[1], 2.0f);
    EXPECT_EQ(n[2], 3.0f);
    EXPECT_EQ(n[3], 4.0f);
    // Only the space separates: "1<tab>2" is one piece and no number.
    EXPECT_EQ(R::ParseNumbers(u8"1\t2", n), 0);
    // Repeated, leading and trailing spaces make no pieces. The second slot held 2 from the first
    // call, so finding 8 there shows that it was rewritten.
    EXPECT_EQ(R::ParseNumbers(u8"  7   8 ", n), 2);
    EXPECT_EQ(n[1], 8.0f);

    // Two numbers mean vertical, then horizontal, while Thickness takes left, top, right, bottom.
    // So "4 8" gives 4 to top and bottom and 8 to left and right, which is written (8, 4, 8, 4).
    EXPECT_EQ(R::ParseThickness(u8"4 8"), Thickness(8, 4, 8, 4));
    EXPECT_EQ(R::ParseThickness(u8"5"), Thickness(5));
    // Four numbers run clockwise from the top: top 1, right 2, bottom 3, left 4. In constructor
    // order that is (4, 1, 2, 3).
    EXPECT_EQ(R::ParseThickness(u8"1 2 3 4"), Thickness(4, 1, 2, 3));
    EXPECT_EQ(R::ParseThickness(u8""), Thickness());

    // Lays the corners out clockwise from the top left, so one comparison covers all four and a
    // failure prints them together.
    const auto radii = [](const char* text) {
        const vg::CornerRadii r = R::ParseCornerRadii(Utf8(text));
        return std::vector<float>{r.topLeft, r.topRight, r.bottomRight, r.bottomLeft};
    };
    EXPECT_EQ(radii("3"), (std::vector<float>{3, 3, 3, 3}));
    // Unlike a thickness, two numbers do not form a pair here: the first goes to all four corners
    // and the 9 is ignored.
    EXPECT_EQ(radii("3 9"), (std::vector<float>{3, 3, 3, 3}));
    EXPECT_EQ(radii("1 2 3 4"), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(radii("none"), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(UiMarkupRegistry, GravityNamesAreCaseSensitiveAndUnknownOnesAreListed)
{
    // One list serves several calls and is added to, not cleared: it holds one name after "left"
    // and two after "Middle".
    core::Array<core::String> unknown;
    // Names combine as bits, with the horizontal part in the low hex digit and the vertical part
    // in the high one: Left 0x01 and Top 0x10 make 0x11.
    EXPECT_EQ(R::ParseGravity(u8"Left | Top", &unknown), 0x11u);
    EXPECT_TRUE(unknown.IsEmpty());
    EXPECT_EQ(R::ParseGravity(u8"left", &unknown), 0u);
    ASSERT_EQ(unknown.Size(), 1u);
    EXPECT_EQ(Str(unknown[0]), "left");
    // Center gives 0x44 and FillH adds 0x08, which makes 0x4C. The empty piece between the two
    // bars is passed over without being listed, and "Middle" is trimmed before it is listed.
    EXPECT_EQ(R::ParseGravity(u8"Center||FillH| Middle ", &unknown), 0x4Cu);
    ASSERT_EQ(unknown.Size(), 2u);
    EXPECT_EQ(Str(unknown[1]), "Middle");
    // The list is optional; with null the names are still read.
    EXPECT_EQ(R::ParseGravity(u8"BottomRight", nullptr), 0x22u);
}

TEST_F(UiMarkupRegistry, LayoutAttributesWriteTheirFieldsAndKeepThemOnValuesThatDoNotRead)
{
    const core::Span<const core::StringView> names = R::LayoutAttributeNames();
    // The size is asserted first because the lines below index up to 22. The order is part of the
    // contract, since attribute listings append these names as they stand.
    ASSERT_EQ(names.Size(), 23u);
    EXPECT_EQ(Str(names[0]), "width");
    EXPECT_EQ(Str(names[6]), "gravity");
    EXPECT_EQ(Str(names[22]), "grid-column-span");

    LayoutStyle l;
    // False means that the name is no layout attribute. Comparing the whole struct with a fresh
    // one then shows that neither refused call wrote a field.
    EXPECT_FALSE(R::ApplyLayoutAttribute(l, u8"text", u8"x"));
    EXPECT_FALSE(R::ApplyLayoutAttribute(l, u8"Width", u8"10"));
    EXPECT_EQ(l, LayoutStyle());

    EXPECT_TRUE(R::ApplyLayoutAttribute(l, u8"margin", u8"4 8"));
    // The second argument of Declared is its declared flag, which tells a value set by markup from
    // an untouched default.
    EXPECT_EQ(l.margin, Declared<Thickness>(Thickness(8, 4, 8, 4), true));
    // An empty margin does not keep the old one: it reads as zero and stays declared.
    EXPECT_TRUE(R::ApplyLayoutAttribute(l, u8"margin", u8""));
    EXPECT_EQ(l.margin, Declared<Thickness>(Thickness(), true));

    EXPECT_TRUE(R::ApplyLayoutAttribute(l, u8"width", u8"match"));
    EXPECT_EQ(l.width, Declared<SizeSpec>(SizeSpec::Fill(), true));
    // A word other than "match" that is no size gives the default SizeSpec, still declared.
    // "Match" comes first, while the width is Fill, so a setter that ignored the word would be
    // caught.
    for (const char* wrap : {"Match", "auto", "wrap"})
    {
        R::ApplyLayoutAttribute(l, u8"width", Utf8(wrap));
        EXPECT_EQ(l.width, Declared<SizeSpec>(SizeSpec(), true)) << wrap;
    }
    R::ApplyLayoutAttribute(l, u8"height", u8"120");
    EXPECT_EQ(l.height, Declared<SizeSpec>(SizeSpec::Fixed(120), true));
    R::ApplyLayoutAttribute(l, u8"height", u8"50%");
    // A percentage is stored as written, 50 and not 0.5.
    EXPECT_EQ(l.height, Declared<SizeSpec>(SizeSpec::Percent(50), true));

    EXPECT_TRUE(R::ApplyLayoutAttribute(l, u8"gravity", u8"Left | Top"));
    EXPECT_EQ(l.gravity, 0x11);
    // An unknown gravity name clears the field: 0x11 from the line above becomes 0. This differs
    // from the number attributes, which keep their earlier value.
    EXPECT_TRUE(R::ApplyLayoutAttribute(l, u8"gravity", u8"left"));
    EXPECT_EQ(l.gravity, 0);

    R::ApplyLayoutAttribute(l, u8"align-self", u8"center");
    ASSERT_TRUE(l.alignSelf.HasValue());
    EXPECT_EQ(*l.alignSelf, AlignSelf::Center);
    // An unknown word removes the value set just before, leaving the view without an alignment of
    // its own.
    R::ApplyLayoutAttribute(l, u8"align-self", u8"middle");
    EXPECT_FALSE(l.alignSelf.HasValue());

    R::ApplyLayoutAttribute(l, u8"dock", u8"bottom");
    // For dock an unknown word is ignored, so the 3 written for "bottom" remains.
    R::ApplyLayoutAttribute(l, u8"dock", u8"Top");
    EXPECT_EQ(l.dock, 3);

    // Starts from 7 so that a kept value differs both from the default and from a truncated one;
    // the low 32 bits of 4294967297 would give 1.
    R::ApplyLayoutAttribute(l, u8"z-index", u8"7");
    for (const char* bad : {"3.5", "4294967297", "-2147483649"})
    {
        EXPECT_TRUE(R::ApplyLayoutAttribute(l, u8"z-index", Utf8(bad)));
        EXPECT_EQ(l.zIndex, Declared<int32_t>(7, true)) << bad;
    }
    R::ApplyLayoutAttribute(l, u8"grid-row", u8"2");
    R::ApplyLayoutAttribute(l, u8"grid-row", u8"4294967297");
    // The span was never set, so it stays at its default of 1. Cut to 32 bits, -2147483649 would
    // have become 2147483647.
    R::ApplyLayoutAttribute(l, u8"grid-column-span", u8"-2147483649");
    EXPECT_EQ(l.gridRow, 2);
    EXPECT_EQ(l.gridColumnSpan, 1);

    EXPECT_TRUE(R::ApplyLayoutAttribute(l, u8"position", u8"relative"));
    // "relative" is a known value that writes nothing, so the field is still undeclared. "static"
    // below writes false and declares it.
    EXPECT_EQ(l.absolute, Declared<bool>());
    R::ApplyLayoutAttribute(l, u8"position", u8"absolute");
    EXPECT_EQ(l.absolute, Declared<bool>(true, true));
    R::ApplyLayoutAttribute(l, u8"position", u8"static");
    EXPECT_EQ(l.absolute, Declared<bool>(false, true));

    R::ApplyLayoutAttribute(l, u8"flex-grow", u8"2");
    R::ApplyLayoutAttribute(l, u8"flex-grow", u8"lots");
    EXPECT_EQ(l.flexGrow, Declared<float>(2.0f, true));
    R::ApplyLayoutAttribute(l, u8"left", u8" 1.5 ");
    EXPECT_EQ(l.left, Declared<float>(1.5f, true));
    // This length accepts a px unit, which the plain number attributes refuse. "ten" then does not
    // read and the 10 stays.
    R::ApplyLayoutAttribute(l, u8"min-width", u8"10px");
    R::ApplyLayoutAttribute(l, u8"min-width", u8"ten");
    EXPECT_TRUE(l.minWidth.declared);
    EXPECT_EQ(l.minWidth.value.px, 10.0f);
    EXPECT_FALSE(l.maxWidth.declared);
}

TEST_F(UiMarkupRegistry, BuiltInSettersReadTheirValueForms)
{
    const core::RefPtr<View> flexView = R::CreateView(u8"FlexLayout", core::DefaultAllocator());
    FlexLayout& flex = *static_cast<FlexLayout*>(flexView.Get());
    // Checks only that the key exists, so it also serves for values that do not read; the effect
    // is checked after each call.
    const auto set = [&](const char* attribute, const char* value) {
        EXPECT_TRUE(R::SetProperty(u8"FlexLayout", &flex, Utf8(attribute), Utf8(value))) << attribute;
    };
    set("gap", "8");
    EXPECT_EQ(Std(flex.RowGap()), std::optional<float>(8.0f));
    EXPECT_EQ(Std(flex.ColumnGap()), std::optional<float>(8.0f));
    set("gap", "6 4");
    // With two numbers the row gap comes first and the column gap second; a single number sets
    // both.
    EXPECT_EQ(Std(flex.RowGap()), std::optional<float>(6.0f));
    EXPECT_EQ(Std(flex.ColumnGap()), std::optional<float>(4.0f));
    set("gap", "x 3");
    // Here a piece that does not read spoils the whole value. If "x" were skipped as in a number
    // list, 3 would be the only number and both gaps would become 3.
    EXPECT_EQ(Std(flex.RowGap()), std::optional<float>(6.0f));
    EXPECT_EQ(Std(flex.ColumnGap()), std::optional<float>(4.0f));

    set("justify", "space-evenly");
    set("justify", "spread");
    // An unknown word leaves the earlier justification in place.
    EXPECT_EQ(flex.GetJustify(), Justify::SpaceEvenly);
    set("direction", "vertical");
    EXPECT_TRUE(flex.IsColumn());
    set("direction", "Vertical");
    // Direction treats an unknown word differently from justify: "Vertical" turns the column back
    // into a row. Wrap likewise goes off on "yes".
    EXPECT_FALSE(flex.IsColumn());
    set("wrap", "wrap");
    EXPECT_TRUE(flex.Wrap());
    set("wrap", "yes");
    EXPECT_FALSE(flex.Wrap());
    set("align-content", "stretch");
    EXPECT_EQ(flex.GetAlignContent(), AlignContent::Stretch);
    // "Flex" and "FlexLayout" each have their own keys.
    EXPECT_TRUE(R::SetProperty(u8"Flex", &flex, u8"spacing", u8"5"));
    EXPECT_EQ(flex.Spacing(), 5.0f);

    const core::RefPtr<Separator> separator = uitest::New<Separator>();
    // None of these words is exactly "horizontal", and each gives a vertical separator, even the
    // capitalised one.
    for (const char* word : {"vertical", "diagonal", "Horizontal"})
    {
        // Reset on each pass, or the vertical result of the first word would hide a setter that
        // did nothing for the later ones.
        separator->Orientation.SetValue(Orientation::Horizontal);
        R::SetProperty(u8"Separator", separator.Get(), u8"orientation", Utf8(word));
        EXPECT_EQ(separator->Orientation.Value(), Orientation::Vertical) << word;
    }
    R::SetProperty(u8"Separator", separator.Get(), u8"orientation", u8"horizontal");
    EXPECT_EQ(separator->Orientation.Value(), Orientation::Horizontal);

    const core::RefPtr<ImageView> image = uitest::New<ImageView>();
    R::SetProperty(u8"ImageView", image.Get(), u8"corner-radius", u8"1 2 3 4");
    // The third of four radii is the bottom right, as the order is clockwise from the top left.
    EXPECT_EQ(image->Radii.Value().bottomRight, 3.0f);
    R::SetProperty(u8"ImageView", image.Get(), u8"source", u8"icons/a.png");
    EXPECT_EQ(Str(image->Source.Value()), "icons/a.png");

    const core::RefPtr<IconButton> icon = uitest::New<IconButton>();
    R::SetProperty(u8"IconButton", icon.Get(), u8"size", u8"32");
    R::SetProperty(u8"IconButton", icon.Get(), u8"size", u8"big");
    EXPECT_EQ(icon->Size(), 32.0f);
    const core::RefPtr<CheckBox> check = uitest::New<CheckBox>();
    R::SetProperty(u8"CheckBox", check.Get(), u8"is-checked", u8"true");
    EXPECT_TRUE(check->IsChecked.Value());
    // A flag is set first, then given a word that is not exactly "true": it goes off and does not
    // keep its earlier state.
    R::SetProperty(u8"CheckBox", check.Get(), u8"is-checked", u8"True");
    EXPECT_FALSE(check->IsChecked.Value());
    const core::RefPtr<ToggleSwitch> toggle = uitest::New<ToggleSwitch>();
    R::SetProperty(u8"ToggleSwitch", toggle.Get(), u8"text", u8"sound");
    EXPECT_EQ(Str(toggle->Text.Value()), "sound");
    // Keys belong to one element: a radio button has a text but no "is-checked".
    EXPECT_FALSE(R::SetProperty(u8"RadioButton", uitest::New<RadioButton>().Get(), u8"is-checked", u8"true"));

    const core::RefPtr<Spacer> spacer = uitest::New<Spacer>();
    R::SetProperty(u8"Spacer", spacer.Get(), u8"spacer-height", u8"12");
    EXPECT_EQ(spacer->SpacerHeight.Value(), 12.0f);

    // The range goes in before the value, which then snaps onto the step inside it.
    const core::RefPtr<Slider> slider = uitest::New<Slider>();
    for (const auto& [attribute, value] : std::vector<std::pair<const char*, const char*>>{
             {"max", "10"}, {"step", "2"}, {"value", "5"}, {"min", "lots"}})
        EXPECT_TRUE(R::SetProperty(u8"Slider", slider.Get(), Utf8(attribute), Utf8(value))) << attribute;
    // "lots" does not read, so the minimum stays at 0.
    EXPECT_EQ(slider->Min.Value(), 0.0f);
    EXPECT_EQ(slider->Max.Value(), 10.0f);
    EXPECT_EQ(slider->Step.Value(), 2.0f);
    // Steps of 2 from 0 offer 4 and 6 around the given 5; the halfway value goes up to 6.
    EXPECT_EQ(slider->Value.Value(), 6.0f);
    const core::RefPtr<ProgressBar> progress = uitest::New<ProgressBar>();
    R::SetProperty(u8"ProgressBar", progress.Get(), u8"value", u8"0.25");
    EXPECT_EQ(progress->Value.Value(), 0.25f);
    EXPECT_TRUE(R::SetProperty(u8"ProgressBar", slider.Get(), u8"value", u8"0.5"));
    EXPECT_EQ(slider->Value.Value(), 6.0f) << "a slider is no progress bar";
}

TEST_F(UiMarkupRegistry, AttributeNamesListTheElementsOwnThenTheLayoutNames)
{
    core::Array<core::String> names;
    R::CollectAttributeNames(u8"Spacer", names);
    ASSERT_EQ(names.Size(), 25u);
    // The order of an element's own names is not relied on, so they are sorted before the
    // comparison. The layout names after them are compared in place.
    std::vector<std::string> own = {Str(names[0]), Str(names[1])};
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, (std::vector<std::string>{"spacer-height", "spacer-width"}));
    for (uint64_t i = 0; i < 23; ++i)
        EXPECT_EQ(names[2 + i], R::LayoutAttributeNames()[i]);

    // The array still holds the 25 names of Spacer; a size of 27 shows that collecting starts
    // afresh.
    R::CollectAttributeNames(u8"Slider", names);
    ASSERT_EQ(names.Size(), 4u + 23u);
    own = {Str(names[0]), Str(names[1]), Str(names[2]), Str(names[3])};
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, (std::vector<std::string>{"max", "min", "step", "value"}));
    EXPECT_EQ(names[4], R::LayoutAttributeNames()[0]);

    // An unknown element still gets the layout names, with nothing of its own before them.
    R::CollectAttributeNames(u8"Bogus", names);
    ASSERT_EQ(names.Size(), 23u);
    EXPECT_EQ(Str(names[0]), "width");
    // A prefix of another element's name is not that element.
    R::CollectAttributeNames(u8"Flex", names);
    // Flex has nine names of its own. The keys of FlexLayout would raise the count if the element
    // name were matched as a bare prefix.
    EXPECT_EQ(names.Size(), 9u + 23u);
}

TEST_F(UiMarkupRegistry, KeysAndStringHelpers)
{
    // The byte 0x1F ends the element name within the key, which keeps "Flex" apart from
    // "FlexLayout". In the literal the hex escape stops at "t" because that is no hex digit; an
    // attribute starting with a to f would need the string split there.
    EXPECT_EQ(Str(R::Key(u8"Label", u8"text")), std::string("Label\x1Ftext"));
    // Chopping more characters than there are gives an empty text; the length must not wrap below
    // zero.
    EXPECT_TRUE(R::Chop(u8"abc", 5).IsEmpty());
    EXPECT_EQ(Str(R::Chop(u8"abc", 1)), "ab");
    EXPECT_TRUE(R::EndsWith(u8"abc", u8""));
    EXPECT_TRUE(R::EndsWith(u8"abc", u8"bc"));
    // A suffix longer than the text is no match, so the lengths have to be compared before any
    // characters are.
    EXPECT_FALSE(R::EndsWith(u8"bc", u8"abc"));
}

} // namespace markup_registry_test
} // namespace foundation::ui
