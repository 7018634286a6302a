/*
 * Checks the numbering of style properties, the sets they belong to, the words that name control
 * states, and the theme palettes with their derived state colours. The property tests walk the
 * numbers from 0 up to kStylePropertyCount and compare what the lookups answer with tables written
 * in number order, so a property inserted in the middle shifts the tables too. The palette tests
 * reach the colour fields through one shared list of member pointers, and their rows of expected
 * channels follow the order of that list.
 */
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/Style/StyleProperty.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace foundation;
using namespace foundation::ui;

namespace {

TEST(UiStyleProperty, TheFortyTwoNamesMapBothWays)
{
    // The position in this array is the property's number: "text-dim-color" stands at index 4 and
    // "text-overflow" at 41, which the two literal checks after the loop repeat. A new name has to
    // go where its enumerator goes.
    const char* const names[] = {
        "background",   "checked-background", "menu-item-hover-drawable", "text-color",   "text-dim-color",
        "placeholder-color", "border-color", "cursor-color", "selection-color",  "accent-color",
        "success-color", "warning-color",   "error-color",  "font-size",        "font-family",
        "corner-radius", "border-width",    "spacing",      "opacity",          "width",
        "height",       "padding",          "margin",       "word-wrap",        "box-shadow",
        "min-width",    "min-height",       "max-width",    "max-height",       "top",
        "right",        "bottom",           "left",         "z-index",          "flex-grow",
        "flex-shrink",  "position",         "overflow",     "align-self",       "transition",
        "flex-basis",   "text-overflow"};
    // Stops the build when a property is added without its name here; otherwise the loop would
    // index past the end of the array.
    static_assert(std::size(names) == kStylePropertyCount);
    for (uint32_t i = 0; i < kStylePropertyCount; ++i)
    {
        // The names are plain char so that a failure message can stream them; the lookups take
        // char8_t, hence the cast.
        const core::StringView name(reinterpret_cast<const char8_t*>(names[i]));
        EXPECT_TRUE(StylePropertyName(static_cast<StyleProperty>(i)) == name) << names[i];
        const core::Optional<StyleProperty> found = FindStyleProperty(name);
        // Has to end the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(found) << names[i];
        EXPECT_EQ(static_cast<uint32_t>(*found), i);
    }
    // The loop works from bare integers, so these two lines are what ties enumerators to their
    // numbers in this test.
    EXPECT_EQ(static_cast<uint32_t>(StyleProperty::TextDimColor), 4u);
    EXPECT_EQ(static_cast<uint32_t>(StyleProperty::TextOverflow), 41u);
    EXPECT_TRUE(StylePropertyName(kStylePropertyAll).IsEmpty());
    // Lookup is by the exact text: another case, a longer related name, the empty string, a custom
    // property and a trailing space each find nothing.
    for (const char8_t* unknown : {u8"Background", u8"background-color", u8"", u8"--gap", u8"text-color "})
        EXPECT_FALSE(FindStyleProperty(unknown));
}

TEST(UiStyleProperty, InheritingAndAnimatedSets)
{
    // Runs one step past the last property, so that a number outside the range is shown to be
    // neither inherited nor animated.
    for (uint32_t i = 0; i <= kStylePropertyCount; ++i)
    {
        const auto p = static_cast<StyleProperty>(i);
        // By the name table these are text-color, text-dim-color, font-size, font-family and
        // word-wrap.
        const bool inherits = i == 3 || i == 4 || i == 13 || i == 14 || i == 23;
        EXPECT_EQ(StylePropertyInherits(p), inherits) << i;
        // The properties that switch at once: the two extra drawables (1, 2), font-family,
        // word-wrap, z-index, position to transition (36 to 39) and text-overflow. Background,
        // number 0, is not among them although it holds a drawable, since it is cross-faded.
        const bool still = i == 1 || i == 2 || i == 14 || i == 23 || i == 33 || (i >= 36 && i <= 39) || i == 41 ||
                           i == kStylePropertyCount;
        EXPECT_EQ(StylePropertyAnimated(p), !still) << i;
    }
}

// Every property by number: its name and its membership of the inherited, animatable and
// visual-only sets.
TEST(UiStyleProperty, NumbersNamesAndSetsTable)
{
    struct Row
    {
        const char* name;
        // The three sets are independent, so none can be derived from another: font-family
        // inherits but is in neither other set, z-index is visual-only without being animatable,
        // and width is animatable without being visual-only.
        bool inherited, animatable, visualOnly;
    };
    const Row rows[] = {
        {"background", false, true, true},          {"checked-background", false, false, true},
        {"menu-item-hover-drawable", false, false, true}, {"text-color", true, true, true},
        {"text-dim-color", true, true, true},       {"placeholder-color", false, true, true},
        {"border-color", false, true, true},        {"cursor-color", false, true, true},
        {"selection-color", false, true, true},     {"accent-color", false, true, true},
        {"success-color", false, true, true},       {"warning-color", false, true, true},
        {"error-color", false, true, true},         {"font-size", true, true, false},
        {"font-family", true, false, false},        {"corner-radius", false, true, true},
        {"border-width", false, true, false},       {"spacing", false, true, false},
        {"opacity", false, true, true},             {"width", false, true, false},
        {"height", false, true, false},             {"padding", false, true, false},
        {"margin", false, true, false},             {"word-wrap", true, false, false},
        {"box-shadow", false, true, true},          {"min-width", false, true, false},
        {"min-height", false, true, false},         {"max-width", false, true, false},
        {"max-height", false, true, false},         {"top", false, true, false},
        {"right", false, true, false},              {"bottom", false, true, false},
        {"left", false, true, false},               {"z-index", false, false, true},
        {"flex-grow", false, true, false},          {"flex-shrink", false, true, false},
        {"position", false, false, false},          {"overflow", false, false, true},
        {"align-self", false, false, false},        {"transition", false, false, true},
        {"flex-basis", false, true, false},         {"text-overflow", false, false, true},
    };
    static_assert(std::size(rows) == kStylePropertyCount);
    for (uint32_t i = 0; i < kStylePropertyCount; ++i)
    {
        const Row& row = rows[i];
        const auto p = static_cast<StyleProperty>(i);
        EXPECT_TRUE(StylePropertyName(p) == core::StringView(reinterpret_cast<const char8_t*>(row.name))) << i;
        EXPECT_EQ(StylePropertyInherits(p), row.inherited) << row.name;
        EXPECT_EQ(StylePropertyAnimated(p), row.animatable) << row.name;
        EXPECT_EQ(StylePropertyVisualOnly(p), row.visualOnly) << row.name;
    }
    // The wildcard also covers properties that affect layout, such as width, so it must not count
    // as visual-only.
    EXPECT_FALSE(StylePropertyVisualOnly(kStylePropertyAll));
}

// Two parsers read the same words with different vocabularies. One yields a bit for state
// drawables, the other a control state for a selector, and a word known to one may be unknown to
// the other.
TEST(UiStyleProperty, StateNames)
{
    struct Row
    {
        const char8_t* name;
        // One bit per state, from 1 for hover to 32 for indeterminate. 0 is the answer both for
        // "normal" and for a word that is not recognised, so a caller can't tell these two apart.
        uint32_t drawableState;                 // detail::ParseStateName
        core::Optional<ControlState> selector;  // as a pseudo-class
    };
    // "active", "focus" and "focus-visible" are selector spellings alone: they give 0 as drawable
    // states but map to Pressed and Focused as pseudo-classes. "Hover" fails in both parsers
    // because case counts, and "first-child" is no control state.
    const Row rows[] = {
        {u8"normal", 0, {}},
        {u8"Hover", 0, {}},
        {u8"", 0, {}},
        {u8"hover", 1, ControlState::Hover},
        {u8"pressed", 2, ControlState::Pressed},
        {u8"active", 0, ControlState::Pressed},
        {u8"focused", 4, ControlState::Focused},
        {u8"focus", 0, ControlState::Focused},
        {u8"focus-visible", 0, ControlState::Focused},
        {u8"disabled", 8, ControlState::Disabled},
        {u8"checked", 16, ControlState::Checked},
        {u8"indeterminate", 32, ControlState::Indeterminate},
        {u8"first-child", 0, {}},
    };
    for (const Row& row : rows)
    {
        const char* text = reinterpret_cast<const char*>(row.name);
        EXPECT_EQ(static_cast<uint32_t>(detail::ParseStateName(row.name)), row.drawableState) << text;
        const core::Optional<ControlState> selector = detail::ParsePseudoClassState(row.name);
        // Compares presence first and ends the test on a mismatch, so that past this point both
        // optionals are either set or empty and can be dereferenced together.
        ASSERT_EQ(static_cast<bool>(selector), static_cast<bool>(row.selector)) << text;
        if (selector)
        {
            EXPECT_EQ(*selector, *row.selector) << text;
        }
    }
}

// Channels given as 0 to 255 integers; the palette must hold the float nearest to n / 255.
void ExpectRgb(core::Color c, uint32_t r, uint32_t g, uint32_t b, const char* what)
{
    // Exact comparison is intended. Both operands are whole numbers a float holds exactly, and the
    // division rounds to the nearest float, so a palette entry written as a shortened decimal,
    // such as 0.235 for 60 / 255, fails.
    EXPECT_EQ(c.r, static_cast<float>(r) / 255.0f) << what;
    EXPECT_EQ(c.g, static_cast<float>(g) / 255.0f) << what;
    EXPECT_EQ(c.b, static_cast<float>(b) / 255.0f) << what;
    EXPECT_EQ(c.a, 1.0f) << what;
}

// Index i here belongs to row i of the colour tables below, so the order must change in both
// places together. Entry 1, primaryAccent, is the one the game palettes replace.
core::Color ThemePalette::*const kSlots[] = {
    &ThemePalette::primary, &ThemePalette::primaryAccent, &ThemePalette::background, &ThemePalette::surface,
    &ThemePalette::surfaceBright, &ThemePalette::border, &ThemePalette::text, &ThemePalette::textDim,
    &ThemePalette::error, &ThemePalette::success, &ThemePalette::warning};

TEST(UiPalette, PresetsHoldTheirElevenColours)
{
    // One row per entry of kSlots: {60, 120, 215} is primary, {80, 150, 240} primaryAccent, and
    // {220, 225, 235} at index 6 is text.
    const uint32_t dark[11][3] = {{60, 120, 215}, {80, 150, 240}, {30, 30, 35},    {42, 44, 54},
                                  {55, 58, 70},   {65, 70, 85},   {220, 225, 235}, {140, 150, 170},
                                  {210, 60, 60},  {60, 180, 80},  {220, 180, 50}};
    const uint32_t graphite[11][3] = {{230, 122, 46}, {245, 143, 66}, {25, 24, 23},    {38, 37, 33},
                                      {51, 49, 43},   {69, 66, 59},   {237, 232, 223}, {154, 147, 138},
                                      {216, 82, 74},  {99, 184, 110}, {230, 184, 60}};
    const uint32_t light[11][3] = {{40, 100, 200},  {60, 130, 220},  {240, 240, 245}, {255, 255, 255},
                                   {248, 248, 252}, {200, 205, 215}, {30, 30, 40},    {100, 105, 120},
                                   {200, 50, 50},   {50, 160, 70},   {200, 160, 40}};
    struct Preset
    {
        const char* name;
        ThemePalette palette;
        // Points at the first row of a table. The number of rows is not part of this type, so the
        // loop's bound of 11 has to match the tables.
        const uint32_t (*rgb)[3];
    };
    const Preset presets[] = {{"Dark", ThemePalette::Dark(), dark},
                              {"GraphiteOrange", ThemePalette::GraphiteOrange(), graphite},
                              {"Light", ThemePalette::Light(), light}};
    for (const Preset& preset : presets)
        for (int i = 0; i < 11; ++i)
            ExpectRgb(preset.palette.*kSlots[i], preset.rgb[i][0], preset.rgb[i][1], preset.rgb[i][2], preset.name);
}

TEST(UiPalette, GamePalettesChangeOnlyTheAccent)
{
    struct Pair
    {
        ThemePalette game, base;
        uint32_t accent[3];
    };
    const Pair pairs[] = {{GameTheme::Palette(), ThemePalette::Dark(), {64, 200, 190}},
                          {GameLightTheme::Palette(), ThemePalette::Light(), {22, 142, 134}}};
    for (const Pair& pair : pairs)
    {
        for (int i = 0; i < 11; ++i)
        {
            const core::Color a = pair.game.*kSlots[i];
            const core::Color b = pair.base.*kSlots[i];
            const bool same = a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
            // The expectation flips for one slot: ten colours must equal the base palette's, and
            // primaryAccent must differ from it. A game palette that merely copied its base would
            // fail at index 1.
            EXPECT_EQ(same, kSlots[i] != &ThemePalette::primaryAccent) << i;
        }
        ExpectRgb(pair.game.primaryAccent, pair.accent[0], pair.accent[1], pair.accent[2], "accent");
    }
}

void ExpectColor(core::Color c, float r, float g, float b, float a)
{
    // The rules compute their results, so a few units of rounding are allowed here, unlike in
    // ExpectRgb.
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

TEST(UiPalette, StateColourRules)
{
    const core::Color c{0.2f, 0.4f, 0.6f, 0.8f};
    // Lighten moves each channel towards 1 by the given share and leaves alpha alone. The share is
    // clamped to 0 to 1, so 2 gives white and -1 changes nothing; at 0.5 red goes from 0.2 to 0.2
    // + 0.8 * 0.5 = 0.6.
    ExpectColor(Palette::Lighten(c, 2), 1, 1, 1, 0.8f);
    ExpectColor(Palette::Lighten(c, -1), 0.2f, 0.4f, 0.6f, 0.8f);
    ExpectColor(Palette::Lighten(c, 0.5f), 0.6f, 0.7f, 0.8f, 0.8f);
    // Darken scales the channels towards 0 with the same clamping: 1 and 5 both give black, with
    // alpha still 0.8.
    ExpectColor(Palette::Darken(c, -1), 0.2f, 0.4f, 0.6f, 0.8f);
    ExpectColor(Palette::Darken(c, 1), 0, 0, 0, 0.8f);
    ExpectColor(Palette::Darken(c, 5), 0, 0, 0, 0.8f);

    // Hover matches lightening by 0.15, so a full channel stays at 1 and an empty one rises to
    // 0.15. Pressed matches darkening by 0.1.
    ExpectColor(Palette::ComputeHover({1, 0, 0, 1}), 1, 0.15f, 0.15f, 1);
    ExpectColor(Palette::ComputeHover({0, 0, 0, 1}), 0.15f, 0.15f, 0.15f, 1);
    ExpectColor(Palette::ComputePressed({1, 1, 1, 0.5f}), 0.9f, 0.9f, 0.9f, 0.5f);
    // The numbers fit a half-way mix with a grey of 0.3: (1 + 0.3) / 2 = 0.65 and (0 + 0.3) / 2 =
    // 0.15, with the opaque input's alpha lowered to 0.6.
    ExpectColor(Palette::ComputeDisabled({1, 0, 0, 1}), 0.65f, 0.15f, 0.15f, 0.6f);
    // A fifth of the way to the accent: red 1 * 0.8 = 0.8, green 1 * 0.2 = 0.2. Alpha comes from
    // the base colour, so the accent's alpha of 0 has no effect.
    ExpectColor(Palette::ComputeFocused({1, 0, 0, 0.7f}, {0, 1, 0, 0}), 0.8f, 0.2f, 0, 0.7f);
}

} // namespace
