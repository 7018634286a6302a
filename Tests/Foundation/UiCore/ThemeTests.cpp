// The built-in themes: the flat dark and light texts against the rule tables they are written
// from, the game themes over their palettes, the glyphs of the rounded text, and the extension
// registry.
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Foundation/UiCore/Style/StyleValue.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"
#include "Foundation/UiCore/SvgDrawable.h"
#include "Foundation/UiCore/Themes/BuiltInThemes.h"
#include "Foundation/UiCore/Themes/EmbeddedThemes.h"
#include "Foundation/UiCore/Themes/ThemeRegistry.h"
#include "Foundation/UiCore/View.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

std::string ThemeStd(core::StringView view)
{
    return std::string(reinterpret_cast<const char*>(view.Data()), view.Size());
}
// Borrows the bytes of `text`, which must stay alive and unchanged while the view is in use; a
// temporary lasts just to the end of its full expression.
core::StringView ThemeSv(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// Turns a colour into eight hex digits after reducing it to 8 bits a channel. Comparing these
// texts rather than the floats lets a colour computed by the style sheet's functions match one
// written as a fraction, such as 64 / 255, despite tiny float differences.
std::string Rgba(core::Color c)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%08x", unsigned(c.ToRGBA8()));
    return buffer;
}

// Six significant digits, with trailing zeros dropped: 4.0f gives "4" and 0.39f gives "0.39"
// rather than the longer decimal the float really holds.
std::string Number(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", double(v));
    return buffer;
}

// Spells a set of state flags in the order of the table below, whatever order they were written
// in, so hover with checked becomes ":hover:checked". No flag gives an empty string. The texts
// serve as map keys, so a fixed order is what makes two equal selectors meet.
std::string StateText(ControlState state)
{
    static const std::pair<ControlState, const char*> kNames[] = {
        {ControlState::Hover, ":hover"},       {ControlState::Pressed, ":pressed"},
        {ControlState::Focused, ":focused"},   {ControlState::Disabled, ":disabled"},
        {ControlState::Checked, ":checked"},   {ControlState::Indeterminate, ":indeterminate"}};
    std::string out;
    for (const auto& [flag, name] : kNames)
        if ((uint32_t(state) & uint32_t(flag)) != 0)
            out += name;
    return out;
}

// Which built-in glyph a drawable is: the set is initialised while these tests run, so every glyph
// a sheet asks for is one the set shares.
std::string GlyphText(const Drawable* d)
{
    // A glyph is recognised by its address, not its contents: asking the set for icon i must give
    // back the very object the sheet holds. The same i indexes the name table, so that table has
    // to follow the order of the enum.
    for (uint32_t i = 0; i < kThemeIconCount; ++i)
        if (ThemeIconSet::Acquire(ThemeIcon(i)).Get() == d)
            return "glyph(" + ThemeStd(ThemeIconFromName::kNames[i].name) + ")";
    for (const ThemeIconSet::TintedGlyph& entry : ThemeIconSet::Get().TintedGlyphs())
        if (entry.glyph.Get() == d)
        {
            for (const auto& named : ThemeIconFromName::kNames)
                if (uint8_t(named.icon) == entry.icon)
                    return "glyph(" + ThemeStd(named.name) + ", tint " + Rgba(entry.tint) + ")";
        }
    return "svg(unshared)";
}

// Writes a drawable as text that two sheets can be compared by, since separately built sheets can
// hold equal drawables at different addresses. Types are matched exactly through their type object
// before the static cast; a state list calls back here for the drawable of each state it is asked
// about.
std::string DrawableText(const Drawable* d)
{
    if (d == nullptr)
        return "null";
    if (d->GetType() == &ColorDrawable::StaticType())
        return "color(" + Rgba(static_cast<const ColorDrawable*>(d)->GetColor()) + ")";
    if (d->GetType() == &RoundedRectDrawable::StaticType())
    {
        const auto* r = static_cast<const RoundedRectDrawable*>(d);
        const vg::CornerRadii radii = r->Radii();
        // The radii run clockwise from the top left, so a rectangle rounded only at the top with
        // radius 6 reads "radii 6 6 0 0".
        return "rounded(" + Rgba(r->Fill()) + " radii " + Number(radii.topLeft) + " " + Number(radii.topRight) + " " +
               Number(radii.bottomRight) + " " + Number(radii.bottomLeft) + " border " + Rgba(r->Border()) + " " +
               Number(r->BorderWidth()) + ")";
    }
    if (d->GetType() == &StateListDrawable::StaticType())
    {
        const auto* list = static_cast<const StateListDrawable*>(d);
        // The entry count is written beside the five lookups because an entry for a state not
        // asked about here, such as checked, would otherwise leave no trace.
        std::string out = "states" + std::to_string(list->EntryCount()) + "[";
        for (ControlState state : {ControlState::None, ControlState::Hover, ControlState::Pressed,
                                   ControlState::Disabled, ControlState::Focused})
            out += (state == ControlState::None ? "normal" : StateText(state)) + "=" +
                   DrawableText(list->Get(state)) + " ";
        return out + "]";
    }
    if (core::Cast<SVGDrawable>(const_cast<Drawable*>(d)) != nullptr)
        return GlyphText(d);
    return std::string("drawable ") + d->GetType()->name;
}

// Starts with a word for the kind, so equal contents of different kinds stay apart: a plain colour
// reads "colour ..." while a drawable filled with it reads "color(...)".
std::string ValueText(const StyleValue& value)
{
    switch (value.GetKind())
    {
    case StyleValueKind::Color: return "colour " + Rgba(*value.AsColor());
    case StyleValueKind::Float: return "number " + Number(*value.AsFloat());
    case StyleValueKind::Thickness:
    {
        const Thickness t = *value.AsThickness();
        return "thickness " + Number(t.left) + " " + Number(t.top) + " " + Number(t.right) + " " + Number(t.bottom);
    }
    case StyleValueKind::Drawable: return DrawableText(value.AsDrawable());
    case StyleValueKind::Length:
    {
        const Unit u = *value.AsLength();
        return "length " + std::to_string(u.unit) + " " + Number(u.plain) + " " + Number(u.px) + " " + Number(u.pt);
    }
    case StyleValueKind::Transitions:
    {
        std::string out = "transitions";
        // The specs are written in list order, so the same transitions declared in a different
        // order count as a different value.
        for (const TransitionSpec& spec : value.AsTransitions()->Specs())
            out += " [" + std::to_string(uint32_t(spec.property)) + " " + Number(spec.duration) + "s easing " +
                   std::to_string(uint32_t(spec.easing)) + " delay " + Number(spec.delay) + "]";
        return out;
    }
    // The remaining kinds are told apart by number alone; a kind whose contents should be compared
    // needs a case of its own above.
    default: return "kind " + std::to_string(uint32_t(value.GetKind()));
    }
}

// "Type.class::part:state", with "?" for a type name no view class has.
std::string SelectorText(const StyleSelector& selector)
{
    // The unresolved flag is tested before the type, and a selector with neither leaves the front
    // empty, so a class rule reads ".panel" and a part rule "Slider::thumb". The pieces are joined
    // in one fixed order, which lets this text act as a key and be searched for by Declared.
    std::string out = selector.unresolvedType ? "?" : selector.type ? selector.type->name : "";
    for (uint64_t i = 0; i < selector.ClassCount(); ++i)
        out += "." + ThemeStd(selector.GetClass(i));
    if (selector.part)
        out += "::" + ThemeStd(selector.part->GetView());
    if (selector.state)
        out += StateText(*selector.state);
    return out;
}

// (selector, property) -> value text, for every declaration of every rule but the palette's.
using Declarations = std::map<std::pair<std::string, std::string>, std::string>;

// Flattens a sheet into a map so that two sheets can be compared without regard to how their
// declarations are spread over rules. When a selector declares a property twice the later value
// replaces the earlier one, and the pair is added to `duplicates` if the caller passed a list.
Declarations DeclarationsOf(const StyleSheet& sheet, std::vector<std::string>* duplicates = nullptr)
{
    Declarations out;
    for (uint64_t r = 0; r < sheet.RuleCount(); ++r)
    {
        const StyleRule& rule = *sheet.GetRule(r);
        // Skipped when it has custom values and no properties; a rule with both still contributes
        // its properties. SelectorsOf leaves out the same rules.
        if (rule.CustomCount() != 0 && rule.PropertyCount() == 0)
            continue; // the loader's palette rule
        for (uint64_t p = 0; p < rule.PropertyCount(); ++p)
        {
            const StyleRule::Entry& entry = rule.GetProperty(p);
            const auto key = std::make_pair(SelectorText(rule.selector), ThemeStd(StylePropertyName(entry.property)));
            // Checked before the assignment below, which creates the key and would make each
            // declaration look like a repeat.
            if (out.count(key) && duplicates)
                duplicates->push_back(key.first + " " + key.second);
            out[key] = ValueText(entry.value);
        }
    }
    return out;
}

// One row of a rule table: selectors (", " between them) and declarations ("; " between them).
struct Row
{
    // Both pointers are borrowed: whoever builds a row keeps the characters alive for as long as
    // the row is read, which is why the tables below use literals and static strings.
    const char* selectors;
    const char* declarations;
};

// Cuts at each occurrence of `by` and returns at least one part: "a, b" by ", " gives "a" and "b",
// and an empty text gives one empty part. `by` must not be empty, since find would then match at
// the same place without end.
std::vector<std::string> Split(const std::string& text, const std::string& by)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(by, start)) != std::string::npos; start = at + by.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The rows as one style-sheet text, each selector its own rule.
std::string TableText(const std::vector<Row>& rows)
{
    // "CheckBox::box, RadioButton::box" becomes two rules with the same body. Just the selectors
    // are split; the declarations go in whole, commas included, and the closing semicolon is added
    // here, so rows are written without one at the end.
    std::string text;
    for (const Row& row : rows)
        for (const std::string& selector : Split(row.selectors, ", "))
            text += selector + " { " + row.declarations + "; }\n";
    return text;
}

// Seven properties with one duration and easing. The line becomes a single transitions value that
// is compared in list order, so both the members and their order count here.
const char* const kTransitions =
    "transition: background 120ms ease-out, text-color 120ms ease-out, text-dim-color 120ms ease-out, "
    "border-color 120ms ease-out, accent-color 120ms ease-out, box-shadow 120ms ease-out, opacity 120ms ease-out";

// The flat dark rules, column by column as the design tables give them.
std::vector<Row> DarkRows()
{
    // Static because the rows returned below keep its c_str(); a local string would be gone once
    // the function returns.
    static const std::string view = std::string("text-color: $text; accent-color: $primary-accent; success-color: "
                                                "$success; warning-color: $warning; error-color: $error; "
                                                "font-size: 16; ") +
                                    kTransitions;
    static const std::string input = "background: rounded-rect(darken($surface, 25%), radius=0, border=$border, "
                                     "border-width=1); text-color: $text; placeholder-color: $text-dim; font-size: 14; "
                                     "padding: 4 6; cursor-color: $primary-accent; selection-color: "
                                     "alpha($primary-accent, 0.35)";
    // A row lists a selector's declarations in full, and a property left out is taken as absent
    // from the theme: ExpectTable also fails on declarations the table does not have. Glyph
    // backgrounds are the exception and come from IconRows, so a selector such as
    // TabView::close-button has rows in both places.
    return {
        {"View", view.c_str()},
        {"ButtonBase", "background: state-colors($surface-bright); checked-background: state-colors($primary-accent); "
                       "text-color: $text; font-size: 12; padding: 8 12; corner-radius: 0"},
        {"IconButton", "padding: 2"},
        {".panel", "background: rounded-rect($surface, radius=0, border=$border, border-width=1)"},
        {".label", "text-color: $text"},
        {".label-dim", "text-color: $text-dim"},
        {"EditText, NumericField", input.c_str()},
        {"NumericField::spin-up, NumericField::spin-down", "background: state-colors($surface-bright)"},
        {"CheckBox::box, RadioButton::box",
         "background: rounded-rect(darken($surface, 25%), radius=0, border=lighten($border, 35%), border-width=1); "
         "width: 18"},
        {"CheckBox::box:checked, RadioButton::box:checked",
         "background: rounded-rect($primary-accent, radius=0, border=lighten($border, 35%), border-width=1)"},
        {"CheckBox", "spacing: 6; font-size: 12"},
        {"Slider::track", "background: color(lighten($surface, 12%)); height: 4"},
        {"Slider::fill", "background: color($primary-accent)"},
        {"Slider::thumb", "background: state-list(normal=color($text), focused=rounded-rect($text, radius=0, "
                          "border=$primary-accent, border-width=3)); width: 16"},
        {"ProgressBar::track", "background: color(lighten($surface, 12%))"},
        {"ProgressBar::fill", "background: color($primary-accent)"},
        {"ToggleSwitch::track", "background: rounded-rect($surface, radius=0, border=$border, border-width=1)"},
        {"ToggleSwitch::track:checked",
         "background: rounded-rect($primary-accent, radius=0, border=$border, border-width=1)"},
        {"ToggleSwitch::knob", "background: color($text)"},
        {"ToggleSwitch", "border-color: $border"},
        {"ComboBox",
         "background: rounded-rect($surface-bright, radius=0, border=$border, border-width=1); font-size: 12"},
        {"ComboBox::arrow", "text-color: lighten($text-dim, 15%)"},
        {"ScrollBar::track", "background: color(alpha(darken($surface, 15%), 0.6))"},
        {"ScrollBar::thumb", "background: color(alpha(lighten($border, 50%), 0.78))"},
        {"Separator", "border-color: $border"},
        {"Expander", "font-size: 14"},
        {"Expander::header", "background: color($surface-bright)"},
        {"Expander::header:hover", "background: color(lighten($surface-bright, 10%))"},
        {"Expander::chevron", "text-color: lighten($text-dim, 15%)"},
        {"TabView::strip", "background: color(darken($surface, 15%))"},
        {"TabView::content", "background: color($surface)"},
        {"TabView::tab", "text-color: $text-dim"},
        {"TabView::tab:checked", "background: color($surface); text-color: $text"},
        {"TabView::tab:hover", "background: color(lighten($surface, 5%)); text-color: lighten($text-dim, 30%)"},
        {"TabView::close-button", "text-color: $text-dim; width: 12"},
        {"TabView::close-button:hover", "text-color: $text"},
        {"TabView", "border-color: $border; accent-color: $primary-accent"},
        {".contextmenu", "background: rounded-rect($surface-bright, radius=0, border=lighten($border, 20%), "
                         "border-width=1); menu-item-hover-drawable: rounded-rect(alpha($primary-accent, 0.39), "
                         "radius=0); text-color: $text; font-size: 14; border-color: lighten($border, 20%); "
                         "accent-color: alpha($primary-accent, 0.39)"},
        {"Dialog", "background: rounded-rect($surface, radius=0, border=lighten($border, 30%), border-width=1)"},
        {"TooltipView", "background: rounded-rect(alpha($surface-bright, 0.92), radius=0, border=$border, "
                        "border-width=1); text-color: $text"},
        {"ListView, GridView", "background: color($background); selection-color: alpha($primary-accent, 0.35)"},
        {"TreeView", "background: color($background)"},
    };
}

// The glyph rules; `tint` is appended inside each call (", tint=$text" for the light text).
std::vector<std::pair<std::string, std::string>> IconRows(const std::string& tint, const char* radioMark)
{
    // With an empty tint the first call reads svg(checkmark), with the light one svg(checkmark,
    // tint=$text). The pairs own their strings because they are put together at run time. The
    // seven rows name eleven selectors (1 + 1 + 1 + 2 + 3 + 2 + 1), the number of glyph rules a
    // code-built sheet registers.
    return {{"CheckBox::checkmark", "background: svg(checkmark" + tint + ")"},
            {"RadioButton::mark", std::string("background: svg(") + radioMark + tint + ")"},
            {"TabView::close-button", "background: svg(close" + tint + ")"},
            {"Expander::chevron:checked, TreeView::chevron:checked", "background: svg(chevron-down" + tint + ")"},
            {"Expander::chevron, TreeView::chevron, .contextmenu::submenu-arrow",
             "background: svg(chevron-right" + tint + ")"},
            {"ComboBox::arrow, NumericField::arrow-down", "background: svg(arrow-down" + tint + ")"},
            {"NumericField::arrow-up", "background: svg(arrow-up" + tint + ")"}};
}

// The light column: the dark rows with the values the light table changes.
std::vector<Row> LightRows()
{
    static const std::string input = "background: rounded-rect($surface, radius=0, border=$border, border-width=1); "
                                     "text-color: $text; placeholder-color: $text-dim; font-size: 14; padding: 4 6; "
                                     "cursor-color: $primary-accent; selection-color: alpha($primary-accent, 0.24)";
    // Keyed by the complete selector text of a dark row, so "EditText, NumericField" matches and
    // "EditText" alone would not. A value replaces the row's declarations as a whole: what stays
    // the same in light, such as the button's font-size: 12, has to be repeated here. The map is
    // static because the returned rows point into its strings.
    static const std::map<std::string, std::string> kChanged = {
        {"ButtonBase", "background: state-colors(mix($surface, $border, 60%)); checked-background: "
                       "state-colors($primary-accent); text-color: $text; font-size: 12; padding: 8 12; "
                       "corner-radius: 0"},
        {"EditText, NumericField", input},
        {"NumericField::spin-up, NumericField::spin-down", "background: state-colors(darken($surface, 8%))"},
        {"CheckBox::box, RadioButton::box",
         "background: rounded-rect($surface, radius=0, border=$border, border-width=1); width: 18"},
        {"CheckBox::box:checked, RadioButton::box:checked",
         "background: rounded-rect($primary-accent, radius=0, border=$border, border-width=1)"},
        {"Slider::track", "background: color(mix($surface, $border, 80%)); height: 4"},
        {"Slider::thumb", "background: state-list(normal=color($primary-accent), focused=rounded-rect($primary-accent, "
                          "radius=0, border=$text, border-width=3)); width: 16"},
        {"ProgressBar::track", "background: color(mix($surface, $border, 80%))"},
        {"ToggleSwitch::track", "background: rounded-rect($border, radius=0, border=$border, border-width=1)"},
        {"ToggleSwitch::knob", "background: color($surface)"},
        {"ComboBox", "background: rounded-rect($surface, radius=0, border=$border, border-width=1); font-size: 12"},
        {"ComboBox::arrow", "text-color: darken($text-dim, 20%)"},
        {"ScrollBar::track", "background: color(alpha(darken($surface, 10%), 0.6))"},
        {"ScrollBar::thumb", "background: color(alpha(darken($border, 20%), 0.78))"},
        {"Expander::header", "background: color(mix($surface, $border, 35%))"},
        {"Expander::header:hover", "background: color(darken(mix($surface, $border, 35%), 5%))"},
        {"Expander::chevron", "text-color: darken($text-dim, 20%)"},
        {"TabView::strip", "background: color(darken($surface, 5%))"},
        {"TabView::tab:hover", "background: color(darken($surface, 3%)); text-color: darken($text-dim, 20%)"},
        {".contextmenu", "background: rounded-rect($surface, radius=0, border=$border, border-width=1); "
                         "menu-item-hover-drawable: rounded-rect(alpha($primary-accent, 0.24), radius=0); text-color: "
                         "$text; font-size: 14; border-color: $border; accent-color: alpha($primary-accent, 0.24)"},
        {"Dialog", "background: rounded-rect($surface, radius=0, border=$border, border-width=1)"},
        {"TooltipView", "background: rounded-rect(alpha($surface-bright, 0.96), radius=0, border=$border, "
                        "border-width=1); text-color: $text"},
        {"ListView, GridView", "background: color($background); selection-color: alpha($primary-accent, 0.24)"},
    };
    std::vector<Row> rows = DarkRows();
    std::set<std::string> used;
    for (Row& row : rows)
        if (auto it = kChanged.find(row.selectors); it != kChanged.end())
        {
            row.declarations = it->second.c_str();
            used.insert(it->first);
        }
    // A key that matches no dark row would leave the dark value in place unnoticed, so the number
    // of keys used must equal the number written.
    EXPECT_EQ(used.size(), kChanged.size()) << "a changed row names no dark row";
    return rows;
}

// Keeps the shared icon set initialised while a test runs, because glyphs are recognised by their
// address in that set. The static helpers load style-sheet text over a palette and compare the
// results as declaration maps.
class BuiltInThemes : public testing::Test
{
protected:
    void SetUp() override
    {
        // Read before Initialize, which would otherwise make the set look as if it had been live
        // all along. Just the fixture that started the set shuts it down again.
        m_ownsIcons = !ThemeIconSet::Get().IsInitialized();
        ThemeIconSet::Get().Initialize();
    }
    void TearDown() override
    {
        if (m_ownsIcons)
            ThemeIconSet::Get().Shutdown();
    }

    // What `text` declares, loaded over `palette` as the themes load theirs.
    static Declarations Load(const std::string& text, const ThemePalette& palette,
                             std::vector<std::string>* duplicates = nullptr)
    {
        // The returned map holds plain strings, so the sheet may go at the end of the call. The
        // check is an EXPECT because the ASSERT macros return without a value and cannot be used
        // here; a failed load gives an empty map.
        StyleSheetLoader loader(core::DefaultAllocator());
        loader.SetPalette(palette);
        const core::RefPtr<StyleSheet> sheet = loader.Load(ThemeSv(text), core::StringView());
        EXPECT_TRUE(sheet);
        return sheet ? DeclarationsOf(*sheet, duplicates) : Declarations();
    }

    // Every (selector, property) of the table is declared by the theme with the table's value,
    // and the theme declares nothing else.
    static void ExpectTable(const core::RefPtr<StyleSheet>& theme, const std::vector<Row>& rows,
                            const std::vector<std::pair<std::string, std::string>>& icons, const ThemePalette& palette)
    {
        ASSERT_TRUE(theme);
        std::vector<Row> all = rows;
        for (const auto& icon : icons)
            all.push_back(Row{icon.first.c_str(), icon.second.c_str()});
        // The table is loaded as a style sheet over the given palette, so `$border` or
        // `darken($surface, 25%)` becomes a final colour before the comparison, and the rows can
        // stay in the terms of the design.
        const Declarations expected = Load(TableText(all), palette);
        const Declarations actual = DeclarationsOf(*theme);
        for (const auto& [key, value] : expected)
        {
            const auto found = actual.find(key);
            if (found == actual.end())
                ADD_FAILURE() << "missing " << key.first << " " << key.second;
            else
                EXPECT_EQ(found->second, value) << key.first << " " << key.second;
        }
        for (const auto& [key, value] : actual)
            EXPECT_TRUE(expected.count(key))
                << "not in the table: " << key.first << " " << key.second << " = " << value;
        // Guards against both sides being nearly empty, for instance after a parse that dropped
        // the bulk of the rows, in which case the loops above would have little to compare.
        EXPECT_GT(expected.size(), 90u);
    }

    bool m_ownsIcons = false;
};

TEST_F(BuiltInThemes, TheDarkTextHoldsTheDarkTable)
{
    ExpectTable(DarkTheme::Create(core::DefaultAllocator()), DarkRows(), IconRows("", "radio-mark-square"),
                ThemePalette::Dark());
    // Each selector's property is declared once: no later rule silently overrides an earlier one.
    std::vector<std::string> duplicates;
    // Loaded from the text rather than taken from the theme's map, where a later declaration has
    // already replaced an earlier one.
    Load(ThemeStd(EmbeddedThemes::Dark()), ThemePalette::Dark(), &duplicates);
    // The message is evaluated just when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(duplicates.empty()) << duplicates.front();
}

TEST_F(BuiltInThemes, TheLightTextHoldsTheLightTable)
{
    ExpectTable(LightTheme::Create(core::DefaultAllocator()), LightRows(),
                IconRows(", tint=$text", "radio-mark-square"), ThemePalette::Light());
    std::vector<std::string> duplicates;
    Load(ThemeStd(EmbeddedThemes::Light()), ThemePalette::Light(), &duplicates);
    EXPECT_TRUE(duplicates.empty()) << duplicates.front();
}

// Each text opens with the comment that names its design rules.
TEST_F(BuiltInThemes, EachTextOpensWithItsDesignRules)
{
    for (core::StringView text : {EmbeddedThemes::Dark(), EmbeddedThemes::Light(), EmbeddedThemes::RoundedDark()})
    {
        const std::string s = ThemeStd(text);
        // With 0 as the start position rfind looks at the very beginning alone, so this asks
        // whether the text starts with the comment mark.
        EXPECT_EQ(s.rfind("/*", 0), 0u);
        EXPECT_NE(s.find("120 ms"), std::string::npos);
        EXPECT_NE(s.find("8 12 for buttons"), std::string::npos);
        // The comment must be closed before the first View rule, or that rule would be swallowed
        // by it.
        EXPECT_LT(s.find("*/"), s.find("View {"));
    }
}

// The rounded text differs from the flat dark one only where the design says so.
TEST_F(BuiltInThemes, TheRoundedTextIsTheDarkTextWithItsRadii)
{
    // The expected map is the flat dark text's declarations with the changes laid over them, so a
    // new design value needs an edit in one row here and the untouched declarations are checked
    // against the dark text itself.
    const ThemePalette palette = ThemePalette::Dark();
    Declarations dark = Load(ThemeStd(EmbeddedThemes::Dark()), palette);
    const Declarations rounded = Load(ThemeStd(EmbeddedThemes::RoundedDark()), palette);
    // A row replaces the named properties and leaves the selector's others as in dark; rows for
    // new keys, such as Expander::header:checked, add to the map. Some radii are half a width from
    // the dark rows, which rounds the shape off fully: RadioButton::box is 18 wide with radius 9,
    // Slider::thumb 16 wide with radius 8.
    const std::vector<Row> changes = {
        {"View", "corner-radius: 6"},
        {"ButtonBase", "background: state-rounded($surface-bright, radius=6); checked-background: "
                       "state-rounded($primary-accent, radius=6)"},
        {".panel", "background: rounded-rect($surface, radius=6, border=$border, border-width=1)"},
        {"EditText, NumericField", "background: rounded-rect(darken($surface, 25%), radius=6, border=$border, "
                                   "border-width=1)"},
        {"ComboBox", "background: rounded-rect($surface-bright, radius=6, border=$border, border-width=1)"},
        {".contextmenu", "background: rounded-rect($surface-bright, radius=6, border=lighten($border, 20%), "
                         "border-width=1); menu-item-hover-drawable: rounded-rect(alpha($primary-accent, 0.39), "
                         "radius=3)"},
        {"Dialog", "background: rounded-rect($surface, radius=6, border=lighten($border, 30%), border-width=1)"},
        {"TooltipView", "background: rounded-rect(alpha($surface-bright, 0.92), radius=6, border=$border, "
                        "border-width=1)"},
        {"CheckBox::box", "background: rounded-rect(darken($surface, 25%), radius=3, border=lighten($border, 35%), "
                          "border-width=1)"},
        {"CheckBox::box:checked", "background: rounded-rect($primary-accent, radius=3, border=lighten($border, 35%), "
                                  "border-width=1)"},
        {"RadioButton::box", "background: rounded-rect(darken($surface, 25%), radius=9, border=lighten($border, 35%), "
                             "border-width=1)"},
        {"RadioButton::box:checked", "background: rounded-rect($primary-accent, radius=9, border=lighten($border, "
                                     "35%), border-width=1)"},
        {"ToggleSwitch::track", "background: rounded-rect($surface, radius=12, border=$border, border-width=1)"},
        {"ToggleSwitch::track:checked",
         "background: rounded-rect($primary-accent, radius=12, border=$border, border-width=1)"},
        {"Slider::thumb", "background: state-list(normal=rounded-rect($text, radius=8), focused=rounded-rect($text, "
                          "radius=8, border=$primary-accent, border-width=3))"},
        {"NumericField::spin-up", "background: state-rounded($surface-bright, radius=0 6 0 0)"},
        {"NumericField::spin-down", "background: state-rounded($surface-bright, radius=0 0 6 0)"},
        {"Slider::track", "background: rounded-rect(lighten($surface, 12%), radius=2)"},
        {"Slider::fill", "background: rounded-rect($primary-accent, radius=2)"},
        {"ProgressBar::track", "background: rounded-rect(lighten($surface, 12%), radius=4)"},
        {"ProgressBar::fill", "background: rounded-rect($primary-accent, radius=4)"},
        {"ToggleSwitch::knob", "background: rounded-rect($text, radius=10)"},
        {"ScrollBar::track", "background: rounded-rect(alpha(darken($surface, 15%), 0.6), radius=5)"},
        {"ScrollBar::thumb", "background: rounded-rect(alpha(lighten($border, 50%), 0.78), radius=5)"},
        {"Expander::header", "background: rounded-rect($surface-bright, radius=6)"},
        {"Expander::header:hover", "background: rounded-rect(lighten($surface-bright, 10%), radius=6)"},
        {"Expander::header:checked", "background: rounded-rect($surface-bright, radius=6 6 0 0)"},
        {"Expander::header:hover:checked", "background: rounded-rect(lighten($surface-bright, 10%), radius=6 6 0 0)"},
        {"TabView::strip", "background: rounded-rect(darken($surface, 15%), radius=4)"},
        {"TabView::content, TabView::tab:checked", "background: rounded-rect($surface, radius=4)"},
        {"TabView::tab:hover", "background: rounded-rect(lighten($surface, 5%), radius=4)"},
        {"RadioButton::mark", "background: svg(radio-mark-round)"},
    };
    // Dark sets this to 0 and the rounded text has no such declaration, so it must go before the
    // comparison; the button's radius is part of its background there.
    dark.erase({"ButtonBase", "corner-radius"});
    for (const auto& [key, value] : Load(TableText(changes), palette))
        dark[key] = value;
    for (const auto& [key, value] : dark)
    {
        const auto found = rounded.find(key);
        if (found == rounded.end())
            ADD_FAILURE() << "missing " << key.first << " " << key.second;
        else
            EXPECT_EQ(found->second, value) << key.first << " " << key.second;
    }
    // With each expected key found above, equal sizes mean that the rounded text has no key beyond
    // them.
    EXPECT_EQ(rounded.size(), dark.size());
}

// The dark radio mark is the square glyph and the rounded text's the round one, both untinted; the
// light text tints its glyph with the text colour.
TEST_F(BuiltInThemes, RadioMarks)
{
    const ThemePalette dark = ThemePalette::Dark();
    const std::pair<std::string, std::string> mark{"RadioButton::mark", "background"};
    // at() throws when the declaration is missing, and the test framework reports that as a
    // failure, so the mark needs no separate lookup check.
    EXPECT_EQ(Load(ThemeStd(EmbeddedThemes::Dark()), dark).at(mark), "glyph(radio-mark-square)");
    EXPECT_EQ(Load(ThemeStd(EmbeddedThemes::RoundedDark()), dark).at(mark), "glyph(radio-mark-round)");
    const ThemePalette light = ThemePalette::Light();
    EXPECT_EQ(Load(ThemeStd(EmbeddedThemes::Light()), light).at(mark),
              "glyph(radio-mark-square, tint " + Rgba(light.text) + ")");
}

// Finds the first rule whose selector text matches exactly and which has the property; it does not
// work out the cascade a view would see. The search goes on past matching rules without the
// property, since one selector can have several rules, such as TabView::close-button with its
// colour and its glyph. The pointer refers into the sheet and is good while that sheet lives.
const StyleValue* Declared(const StyleSheet& sheet, const std::string& selector, StyleProperty property)
{
    for (uint64_t r = 0; r < sheet.RuleCount(); ++r)
        if (SelectorText(sheet.GetRule(r)->selector) == selector)
            if (const StyleValue* value = sheet.GetRule(r)->FindValue(property))
                return value;
    return nullptr;
}

// Accepts a colour given plainly or wrapped in a ColorDrawable, because color(...) backgrounds are
// drawables while text-color and its like are plain values. Anything else, a null value included,
// records a failure and yields a default colour so that the caller's comparison still runs.
core::Color ColorOf(const StyleValue* value)
{
    if (value && value->AsColor())
        return *value->AsColor();
    if (value && value->AsDrawable() && value->AsDrawable()->GetType() == &ColorDrawable::StaticType())
        return static_cast<ColorDrawable*>(value->AsDrawable())->GetColor();
    ADD_FAILURE() << "no colour: " << (value ? ValueText(*value) : "undeclared");
    return core::Color{};
}

// The game theme is the dark text over the game palette: the same rules, every accent teal.
TEST_F(BuiltInThemes, TheGameThemeIsTheDarkTextInTeal)
{
    const core::RefPtr<StyleSheet> game = GameTheme::Create(core::DefaultAllocator());
    ASSERT_TRUE(game);
    // The dark theme over the game palette is the yardstick for the values; the plain dark theme
    // below is for the selectors, which must be the same and in the same order whatever the
    // palette.
    const core::RefPtr<StyleSheet> dark = DarkTheme::Create(core::DefaultAllocator(), GameTheme::Palette());
    EXPECT_EQ(DeclarationsOf(*game), DeclarationsOf(*dark));
    std::vector<std::string> selectors, darkSelectors;
    const core::RefPtr<StyleSheet> plain = DarkTheme::Create(core::DefaultAllocator());
    for (uint64_t r = 0; r < game->RuleCount(); ++r)
        selectors.push_back(SelectorText(game->GetRule(r)->selector));
    for (uint64_t r = 0; r < plain->RuleCount(); ++r)
        darkSelectors.push_back(SelectorText(plain->GetRule(r)->selector));
    EXPECT_EQ(selectors, darkSelectors);

    const core::Color teal{64 / 255.0f, 200 / 255.0f, 190 / 255.0f, 1.0f};
    const core::Color selection{teal.r, teal.g, teal.b, 0.35f};
    EXPECT_EQ(Rgba(GameTheme::Palette().primaryAccent), Rgba(teal));
    const StyleValue* checked = Declared(*game, "ButtonBase", StyleProperty::CheckedBackground);
    ASSERT_TRUE(checked && checked->AsDrawable());
    // state-colors yields a state list whose entry for no state holds the colour it was given,
    // here the accent.
    EXPECT_EQ(DrawableText(static_cast<StateListDrawable*>(checked->AsDrawable())->Get(ControlState::None)),
              "color(" + Rgba(teal) + ")");
    EXPECT_EQ(Rgba(ColorOf(Declared(*game, "EditText", StyleProperty::CursorColor))), Rgba(teal));
    EXPECT_EQ(Rgba(ColorOf(Declared(*game, "NumericField", StyleProperty::CursorColor))), Rgba(teal));
    for (const char* selector : {"EditText", "NumericField", "ListView", "GridView"})
        EXPECT_EQ(Rgba(ColorOf(Declared(*game, selector, StyleProperty::SelectionColor))), Rgba(selection)) << selector;
    EXPECT_EQ(Rgba(ColorOf(Declared(*game, "Slider::fill", StyleProperty::Background))), Rgba(teal));
    EXPECT_EQ(Rgba(ColorOf(Declared(*game, "View", StyleProperty::AccentColor))), Rgba(teal));
    const StyleValue* thumb = Declared(*game, "Slider::thumb", StyleProperty::Background);
    ASSERT_TRUE(thumb && thumb->AsDrawable());
    // The thumb's focused entry is the rounded rectangle with the accent as its border. The
    // checked cast gives null for another type, which the next line turns into a failure before
    // the border is read.
    const auto* ring = core::Cast<RoundedRectDrawable>(
        static_cast<StateListDrawable*>(thumb->AsDrawable())->Get(ControlState::Focused));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(Rgba(ring->Border()), Rgba(teal));

    // The light game theme is the light text over its own palette.
    const core::RefPtr<StyleSheet> gameLight = GameLightTheme::Create(core::DefaultAllocator());
    ASSERT_TRUE(gameLight);
    EXPECT_EQ(DeclarationsOf(*gameLight),
              DeclarationsOf(*LightTheme::Create(core::DefaultAllocator(), GameLightTheme::Palette())));
    EXPECT_EQ(Rgba(ColorOf(Declared(*gameLight, "Slider::fill", StyleProperty::Background))),
              Rgba(GameLightTheme::Palette().primaryAccent));
    // Light over its default palette still has its own accent, so the game palette was an argument
    // and did not stick. The temporary sheet lives until the whole comparison is done, long enough
    // for ColorOf to copy the colour out.
    EXPECT_EQ(Rgba(ColorOf(Declared(*LightTheme::Create(core::DefaultAllocator()), "Slider::fill",
                                    StyleProperty::Background))),
              Rgba(ThemePalette::Light().primaryAccent));
}

// Records its applications and leaves a mark rule in every sheet it is applied to.
class MarkingExtension final : public IThemeExtension
{
public:
    explicit MarkingExtension(std::string mark) : m_mark(std::move(mark)) {}

    void Apply(StyleSheet& sheet, ThemePalette palette) override
    {
        // The rule count is taken before this extension adds its own rule, so with extensions run
        // in turn the next one sees one rule more.
        ++applied;
        rulesSeen = sheet.RuleCount();
        lastAccent = palette.primaryAccent;
        if (StyleRule* rule = sheet.ForClass(ThemeSv(m_mark)))
            rule->Set(StyleProperty::FontSize, 99.0f);
    }
    // Whether a rule of `mark`'s class is in the sheet.
    static bool HasMark(const StyleSheet& sheet, const std::string& mark)
    {
        for (uint64_t r = 0; r < sheet.RuleCount(); ++r)
            if (SelectorText(sheet.GetRule(r)->selector) == "." + mark)
                return true;
        return false;
    }

    // Counts up over the life of the object, while the two members below hold what the latest
    // application saw.
    int applied = 0;
    uint64_t rulesSeen = 0;
    core::Color lastAccent;

private:
    std::string m_mark;
};

TEST_F(BuiltInThemes, ExtensionsApplyOnceEachInRegistrationOrder)
{
    MarkingExtension first("first-mark"), second("second-mark"), never("never");
    // The repeated registration must count once, and the null pointers and the removal of an
    // extension that was not registered must change nothing; the applied counts below show it.
    ThemeRegistry::RegisterExtension(&first);
    ThemeRegistry::RegisterExtension(&first);
    ThemeRegistry::RegisterExtension(nullptr);
    ThemeRegistry::RegisterExtension(&second);
    ThemeRegistry::UnregisterExtension(&never);
    ThemeRegistry::UnregisterExtension(nullptr);

    const core::RefPtr<StyleSheet> sheet = GameTheme::Create(core::DefaultAllocator());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(first.applied, 1);
    EXPECT_EQ(second.applied, 1);
    EXPECT_EQ(never.applied, 0);
    // The second sees the rule the first added, and both were given the theme's palette.
    EXPECT_EQ(second.rulesSeen, first.rulesSeen + 1);
    EXPECT_EQ(Rgba(first.lastAccent), Rgba(GameTheme::Palette().primaryAccent));
    EXPECT_TRUE(MarkingExtension::HasMark(*sheet, "first-mark"));
    EXPECT_TRUE(MarkingExtension::HasMark(*sheet, "second-mark"));

    // Every built-in theme is extended; an unregistered extension no longer is.
    ThemeRegistry::UnregisterExtension(&first);
    // A second built-in theme with another palette: `second` goes to 2 and records the light
    // accent, while `first` stays at 1 because it was taken out before.
    const core::RefPtr<StyleSheet> light = LightTheme::Create(core::DefaultAllocator());
    EXPECT_EQ(first.applied, 1);
    EXPECT_EQ(second.applied, 2);
    EXPECT_EQ(Rgba(second.lastAccent), Rgba(ThemePalette::Light().primaryAccent));
    EXPECT_FALSE(MarkingExtension::HasMark(*light, "first-mark"));
    ThemeRegistry::UnregisterExtension(&second);
    DarkTheme::Create(core::DefaultAllocator());
    EXPECT_EQ(second.applied, 2);
}

// An extension that is destroyed while registered leaves the list: the next theme never calls it.
TEST_F(BuiltInThemes, ADestroyedExtensionIsNotCalled)
{
    // `gone` is registered first, so its removal also has to leave the entry after it in place.
    // The inner block ends its life before the theme is built.
    MarkingExtension kept("kept-mark");
    {
        MarkingExtension gone("gone-mark");
        ThemeRegistry::RegisterExtension(&gone);
        ThemeRegistry::RegisterExtension(&kept);
    }
    const core::RefPtr<StyleSheet> sheet = GameTheme::Create(core::DefaultAllocator());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(MarkingExtension::HasMark(*sheet, "gone-mark"));
    EXPECT_EQ(kept.applied, 1);
    ThemeRegistry::UnregisterExtension(&kept);
}


// "rgba(r, g, b, a)" of the style-sheet language for a colour given in 0-255 channels.
std::string Fixed(int r, int g, int b, int a = 255)
{
    // Alpha becomes a fraction and the other channels stay as they are: Fixed(60, 120, 200, 80)
    // gives "rgba(60, 120, 200, 0.31372549)" and an alpha of 255 gives 1. Nine significant digits
    // are enough to bring a float back exactly.
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "rgba(%d, %d, %d, %.9g)", r, g, b, double(a) / 255.0);
    return buffer;
}

std::set<std::string> SelectorsOf(const StyleSheet& sheet)
{
    // A set, so a selector spread over several rules counts once. It lists rules by selector even
    // when they declare nothing, which the declaration map cannot show.
    std::set<std::string> out;
    for (uint64_t r = 0; r < sheet.RuleCount(); ++r)
    {
        const StyleRule& rule = *sheet.GetRule(r);
        if (rule.CustomCount() == 0 || rule.PropertyCount() != 0) // not the loader's palette rule
            out.insert(SelectorText(rule.selector));
    }
    return out;
}

// How a code-built sheet differs from its text: declarations it leaves out, and rows (in the
// style-sheet language, fixed colours as rgba) whose values replace the text's.
struct CodeBuiltDifferences
{
    // Entries are keys as DeclarationsOf writes them, one selector and one property, so a list
    // such as "ListView, GridView" would match nothing here, while a row below may use one.
    std::vector<std::pair<std::string, std::string>> removed;
    // Owned strings, unlike those of Row, because the colours are formatted at run time;
    // ExpectParity makes rows that point into them.
    std::vector<std::pair<std::string, std::string>> rows;
};

// Both code-built sheets leave out the view's accent, status colours and transitions, every font
// size below the view, and the icon button's padding and the switch's border colour (so the
// IconButton, ToggleSwitch and Expander rules go).
std::vector<std::pair<std::string, std::string>> CodeBuiltRemovals()
{
    // Twelve keys. IconButton, ToggleSwitch and Expander lose their sole declaration and with it
    // the rule, whereas CheckBox keeps its spacing and the view its font size.
    return {{"View", "accent-color"},     {"View", "success-color"},    {"View", "warning-color"},
            {"View", "error-color"},      {"View", "transition"},       {"ButtonBase", "font-size"},
            {"IconButton", "padding"},    {"CheckBox", "font-size"},    {"ToggleSwitch", "border-color"},
            {"ComboBox", "font-size"},    {"Expander", "font-size"},    {".contextmenu", "font-size"}};
}

CodeBuiltDifferences DarkDifferences()
{
    // Fixed alphas instead of the text's fractions: 80 of 255 is about 0.31 where the dark rows
    // have 0.35, and 100 of 255 is about 0.39.
    const std::string selection = Fixed(60, 120, 200, 80);
    const std::string menuHover = Fixed(60, 120, 200, 100);
    // A row changes just the properties it names: ButtonBase gets a fixed text colour and keeps
    // the text's backgrounds. A replaced value goes as a whole, so Slider::thumb becomes one flat
    // colour with no focused entry. Names like $border are still taken from the palette of the
    // run.
    return {CodeBuiltRemovals(),
            {
                {"ButtonBase", "text-color: " + Fixed(240, 240, 245)},
                {"EditText, NumericField", "background: rounded-rect(" + Fixed(30, 32, 42) +
                                               ", radius=0, border=$border, border-width=1); selection-color: " +
                                               selection},
                {"NumericField::spin-up, NumericField::spin-down",
                 "background: state-colors(" + Fixed(50, 55, 68) + ")"},
                {"CheckBox::box, RadioButton::box",
                 "background: rounded-rect(" + Fixed(30, 32, 42) + ", radius=0, border=" + Fixed(100, 105, 120) +
                     ", border-width=1)"},
                {"CheckBox::box:checked, RadioButton::box:checked",
                 "background: rounded-rect($primary-accent, radius=0, border=" + Fixed(100, 105, 120) +
                     ", border-width=1)"},
                {"Slider::track, ProgressBar::track", "background: color(" + Fixed(50, 52, 62) + ")"},
                {"Slider::thumb", "background: color(" + Fixed(220, 220, 230) + ")"},
                {"ToggleSwitch::knob", "background: color(" + Fixed(230, 230, 235) + ")"},
                {"ComboBox",
                 "background: rounded-rect(" + Fixed(40, 42, 52) + ", radius=0, border=$border, border-width=1)"},
                {"ComboBox::arrow, Expander::chevron", "text-color: " + Fixed(180, 185, 200)},
                {"ScrollBar::track", "background: color(" + Fixed(40, 42, 50, 150) + ")"},
                {"ScrollBar::thumb", "background: color(" + Fixed(100, 110, 130, 200) + ")"},
                {"Expander::header", "background: color(" + Fixed(50, 55, 68) + ")"},
                {"Expander::header:hover", "background: color(lighten(" + Fixed(50, 55, 68) + ", 10%))"},
                {".contextmenu", "background: rounded-rect(" + Fixed(45, 48, 58) + ", radius=0, border=" +
                                     Fixed(70, 75, 90) + ", border-width=1); menu-item-hover-drawable: rounded-rect(" +
                                     menuHover + ", radius=0); border-color: " + Fixed(70, 75, 90) +
                                     "; accent-color: " + menuHover},
                {"Dialog", "background: rounded-rect(" + Fixed(50, 52, 62) + ", radius=0, border=" +
                               Fixed(80, 85, 100) + ", border-width=1)"},
                {"TooltipView", "background: rounded-rect(" + Fixed(40, 42, 50, 230) + ", radius=0, border=" +
                                    Fixed(70, 75, 85) + ", border-width=1)"},
                {"ListView, GridView", "selection-color: " + selection},
            }};
}

CodeBuiltDifferences LightDifferences()
{
    // One colour serves for the selection and for the menu hover: 60 of 255, about 0.24.
    const std::string selection = Fixed(60, 120, 200, 60);
    return {CodeBuiltRemovals(),
            {
                {"ButtonBase",
                 "background: state-colors(" + Fixed(220, 222, 230) + "); text-color: " + Fixed(30, 30, 40)},
                {"EditText, NumericField, ListView, GridView", "selection-color: " + selection},
                {"Slider::track, ProgressBar::track", "background: color(" + Fixed(210, 215, 225) + ")"},
                {"Slider::thumb", "background: color($primary-accent)"},
                {"ToggleSwitch::track", "background: rounded-rect(" + Fixed(200, 205, 215) +
                                            ", radius=0, border=$border, border-width=1)"},
                {"ComboBox::arrow, Expander::chevron", "text-color: " + Fixed(80, 85, 100)},
                {"ScrollBar::track", "background: color(" + Fixed(230, 232, 240, 150) + ")"},
                {"ScrollBar::thumb", "background: color(" + Fixed(160, 165, 180, 200) + ")"},
                {"Expander::header", "background: color(" + Fixed(235, 238, 245) + ")"},
                {"Expander::header:hover", "background: color(darken(" + Fixed(235, 238, 245) + ", 5%))"},
                {".contextmenu", "menu-item-hover-drawable: rounded-rect(" + selection + ", radius=0); accent-color: " +
                                     selection},
                {"TooltipView", "background: rounded-rect(" + Fixed(255, 255, 225, 245) + ", radius=0, border=" +
                                    Fixed(180, 175, 140) + ", border-width=1)"},
            }};
}

class CodeBuiltThemes : public BuiltInThemes
{
protected:
    // The code-built sheet declares what the text does with `differences` applied, and styles
    // the text's selectors but those of the rules the differences empty.
    static void ExpectParity(const core::RefPtr<StyleSheet>& code, const core::RefPtr<StyleSheet>& text,
                             const CodeBuiltDifferences& differences,
                             const std::vector<std::pair<std::string, std::string>>& icons, const ThemePalette& palette)
    {
        ASSERT_TRUE(code);
        ASSERT_TRUE(text);
        Declarations expected = DeclarationsOf(*text);
        // erase returns how many entries went, so a removal that names something the text does not
        // declare fails instead of passing unnoticed.
        for (const auto& key : differences.removed)
            EXPECT_EQ(expected.erase(key), 1u) << "the text does not declare " << key.first << " " << key.second;
        std::vector<Row> rows;
        for (const auto& [selectors, declarations] : differences.rows)
            rows.push_back(Row{selectors.c_str(), declarations.c_str()});
        for (const auto& icon : icons)
            rows.push_back(Row{icon.first.c_str(), icon.second.c_str()});
        for (const auto& [key, value] : Load(TableText(rows), palette))
        {
            // Asked before the assignment, because operator[] would add the missing key and hide
            // that a row changes something the text does not have.
            EXPECT_TRUE(expected.count(key)) << "the text does not declare " << key.first << " " << key.second;
            expected[key] = value;
        }
        const Declarations actual = DeclarationsOf(*code);
        for (const auto& [key, value] : expected)
        {
            const auto found = actual.find(key);
            if (found == actual.end())
                ADD_FAILURE() << "missing " << key.first << " " << key.second;
            else
                EXPECT_EQ(found->second, value) << key.first << " " << key.second;
        }
        for (const auto& [key, value] : actual)
            EXPECT_TRUE(expected.count(key)) << "not in the text: " << key.first << " " << key.second << " = " << value;

        // Selectors are compared apart from declarations, so a rule left in the code-built sheet
        // with nothing in it is caught as well. The three rules the removals emptied are taken out
        // first, and each must have been there.
        std::set<std::string> selectors = SelectorsOf(*text);
        for (const char* emptied : {"IconButton", "ToggleSwitch", "Expander"})
            EXPECT_EQ(selectors.erase(emptied), 1u) << emptied;
        EXPECT_EQ(SelectorsOf(*code), selectors);
    }
};

// Per theme and over two palettes: the palette's colours wherever the code-built sheet follows it,
// its own fixed ones where the differences say.
TEST_F(CodeBuiltThemes, StyleTheTextsSelectorsWithTheirOwnDifferences)
{
    // Two palettes separate the two sorts of colour: a fixed one stays the same in both runs, a
    // palette one changes with the run. With a single palette a fixed colour that happened to
    // equal a palette entry could not be told from it.
    for (const ThemePalette& palette : {ThemePalette::Dark(), GameTheme::Palette()})
    {
        SCOPED_TRACE(Rgba(palette.primaryAccent));
        ExpectParity(DarkTheme::CreateLegacyForParity(core::DefaultAllocator(), palette),
                     DarkTheme::Create(core::DefaultAllocator(), palette), DarkDifferences(), {}, palette);
        EXPECT_EQ(DeclarationsOf(*DarkTheme::BuildTheme(core::DefaultAllocator(), palette)),
                  DeclarationsOf(*DarkTheme::CreateLegacyForParity(core::DefaultAllocator(), palette)));
    }
    for (const ThemePalette& palette : {ThemePalette::Light(), GameLightTheme::Palette()})
    {
        SCOPED_TRACE(Rgba(palette.primaryAccent));
        // The glyph rows replace tint=$text by the fixed (60, 60, 70), so under either palette the
        // code-built glyphs must keep that tint. Dark passes no glyph rows because its glyphs
        // match the text's.
        ExpectParity(LightTheme::CreateLegacyForParity(core::DefaultAllocator(), palette),
                     LightTheme::Create(core::DefaultAllocator(), palette), LightDifferences(),
                     IconRows(", tint=" + Fixed(60, 60, 70), "radio-mark-square"), palette);
    }
}

// The dark sheet shares the set's untinted glyphs; the light one shares one tinted glyph per
// icon, (60, 60, 70) whatever the palette's text colour. The sheet keeps each glyph it uses.
TEST_F(CodeBuiltThemes, IconsAreSharedOrTinted)
{
    const core::RefPtr<StyleSheet> dark =
        DarkTheme::CreateLegacyForParity(core::DefaultAllocator(), ThemePalette::Dark());
    const core::RefPtr<StyleSheet> light =
        LightTheme::CreateLegacyForParity(core::DefaultAllocator(), ThemePalette::Light());
    ASSERT_TRUE(dark && light);
    const StyleValue* mark = Declared(*dark, "RadioButton::mark", StyleProperty::Background);
    ASSERT_TRUE(mark && mark->AsDrawable());
    EXPECT_EQ(mark->AsDrawable(), ThemeIconSet::Acquire(ThemeIcon::RadioMarkSquare).Get());
    const StyleValue* lightMark = Declared(*light, "RadioButton::mark", StyleProperty::Background);
    ASSERT_TRUE(lightMark && lightMark->AsDrawable());
    EXPECT_EQ(lightMark->AsDrawable(),
              ThemeIconSet::Acquire(ThemeIcon::RadioMarkSquare, LightTheme::C(60, 60, 70)).Get());
    // Makes sure the fixed tint and the palette's text colour differ, since the check above could
    // not tell them apart otherwise.
    EXPECT_NE(Rgba(LightTheme::C(60, 60, 70)), Rgba(ThemePalette::Light().text));

    // Eleven glyph rules, each glyph handed to the sheet, which keeps it after the set lets go.
    const core::RefPtr<StyleSheet> bare = core::MakeRef<StyleSheet>(core::DefaultAllocator());
    // Run on an empty sheet so that the counts are those of the glyph rules alone. Ownership is
    // counted per rule: a glyph that serves several selectors, as chevron-right does, is counted
    // once for each.
    DarkTheme::RegisterIcons(core::DefaultAllocator(), *bare);
    EXPECT_EQ(bare->RuleCount(), 11u);
    EXPECT_EQ(bare->OwnedDrawableCount(), 11u);
    EXPECT_EQ(Rgba(DarkTheme::C(255, 128, 0, 64)), Rgba(core::Color{1.0f, 128 / 255.0f, 0.0f, 64 / 255.0f}));
}

// Covers both ways to build a sheet in code: each must run the extension once, so the count goes
// to 1 and then to 2.
TEST_F(CodeBuiltThemes, ExtensionsApplyOnce)
{
    MarkingExtension mark("parity-mark");
    ThemeRegistry::RegisterExtension(&mark);
    const core::RefPtr<StyleSheet> dark =
        DarkTheme::CreateLegacyForParity(core::DefaultAllocator(), ThemePalette::Dark());
    EXPECT_EQ(mark.applied, 1);
    EXPECT_TRUE(MarkingExtension::HasMark(*dark, "parity-mark"));
    EXPECT_EQ(Rgba(mark.lastAccent), Rgba(ThemePalette::Dark().primaryAccent));
    const core::RefPtr<StyleSheet> light = LightTheme::BuildTheme(core::DefaultAllocator(), GameLightTheme::Palette());
    EXPECT_EQ(mark.applied, 2);
    EXPECT_EQ(Rgba(mark.lastAccent), Rgba(GameLightTheme::Palette().primaryAccent));
    // The extension saw the whole sheet, glyph rules included, and added its one rule last.
    EXPECT_EQ(mark.rulesSeen + 1, light->RuleCount());
    ThemeRegistry::UnregisterExtension(&mark);
}

} // namespace
