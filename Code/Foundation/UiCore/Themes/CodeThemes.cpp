// The code-built dark and light sheets: the flat texts' selectors rule by rule, written through the
// sheet's rule factories. The two themes share one rule list; what differs between them (and from
// the texts, where they keep fixed colours of their own) is one FlatLook each.
#include "Foundation/UiCore/Themes/BuiltInThemes.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ComboBox.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/Expander.h"
#include "Foundation/UiCore/Controls/GridView.h"
#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Controls/TabView.h"
#include "Foundation/UiCore/Controls/TreeView.h"
#include "Foundation/UiCore/Dialog.h"
#include "Foundation/UiCore/Sss/StyleValueParser.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"
#include "Foundation/UiCore/Themes/ThemeRegistry.h"
#include "Foundation/UiCore/TooltipManager.h"

namespace foundation::ui {

namespace {

using C4 = core::Color;

// Every colour in which the two code-built themes differ from each other.
struct FlatLook
{
    // Both DarkLook and LightLook assign each field of this struct one by one, so a colour added
    // here needs a line in both.
    C4 buttonFill, buttonText;
    C4 inputFill, selection; // the selection of text inputs and of lists alike
    C4 spinFill;
    C4 boxFill, boxBorder; // check and radio boxes
    C4 trackFill;          // slider and progress tracks
    C4 thumb;
    C4 switchTrack, knob;
    C4 comboFill, glyphText; // the combo box arrow's and the expander chevron's text colour
    C4 scrollTrack, scrollThumb;
    C4 headerFill, headerHover;
    C4 stripFill, tabHoverFill, tabHoverText;
    C4 menuFill, menuBorder, menuHover;
    C4 dialogFill, dialogBorder;
    C4 tooltipFill, tooltipBorder;
};

// Only the button fill, the switch track, the tab strip and the two tab hover colours follow the
// palette here. The rest are fixed, so a custom dark palette leaves inputs, menus, dialogs and
// tooltips with the fills below.
FlatLook DarkLook(const ThemePalette& p)
{
    using T = DarkTheme;
    FlatLook l;
    l.buttonFill = p.surfaceBright;
    l.buttonText = T::C(240, 240, 245);
    l.inputFill = T::C(30, 32, 42);
    // Translucent, so what lies beneath shows through: alpha 80 of 255 is about 0.31, near the
    // 0.35 of the dark text.
    l.selection = T::C(60, 120, 200, 80);
    l.spinFill = T::C(50, 55, 68);
    l.boxFill = T::C(30, 32, 42);
    l.boxBorder = T::C(100, 105, 120);
    l.trackFill = T::C(50, 52, 62);
    l.thumb = T::C(220, 220, 230);
    l.switchTrack = p.surface;
    l.knob = T::C(230, 230, 235);
    l.comboFill = T::C(40, 42, 52);
    l.glyphText = T::C(180, 185, 200);
    l.scrollTrack = T::C(40, 42, 50, 150);
    l.scrollThumb = T::C(100, 110, 130, 200);
    l.headerFill = T::C(50, 55, 68);
    // Reads headerFill, so it must come after that assignment; the hover shade then follows any
    // change to the header colour.
    l.headerHover = Palette::Lighten(l.headerFill, 0.1f);
    l.stripFill = ColorFunctions::Darken(p.surface, 0.15f);
    l.tabHoverFill = ColorFunctions::Lighten(p.surface, 0.05f);
    l.tabHoverText = ColorFunctions::Lighten(p.textDim, 0.3f);
    l.menuFill = T::C(45, 48, 58);
    l.menuBorder = T::C(70, 75, 90);
    // Alpha 100 of 255 is about 0.39, the same strength as the menu hover in the dark text.
    l.menuHover = T::C(60, 120, 200, 100);
    l.dialogFill = T::C(50, 52, 62);
    l.dialogBorder = T::C(80, 85, 100);
    l.tooltipFill = T::C(40, 42, 50, 230);
    l.tooltipBorder = T::C(70, 75, 85);
    return l;
}

// Takes far more from the palette than DarkLook: surface serves as the fill of inputs, boxes,
// combo boxes, menus and dialogs, and border outlines the boxes, menus and dialogs. Hover shades
// go darker here where the dark look goes lighter, so that they stand out from a light surface.
FlatLook LightLook(const ThemePalette& p)
{
    using T = LightTheme;
    FlatLook l;
    l.buttonFill = T::C(220, 222, 230);
    l.buttonText = T::C(30, 30, 40);
    l.inputFill = p.surface;
    // Alpha 60 of 255 is about 0.24, weaker than the dark look's 80.
    l.selection = T::C(60, 120, 200, 60);
    l.spinFill = ColorFunctions::Darken(p.surface, 0.08f);
    l.boxFill = p.surface;
    l.boxBorder = p.border;
    l.trackFill = T::C(210, 215, 225);
    l.thumb = p.primaryAccent;
    l.switchTrack = T::C(200, 205, 215);
    l.knob = p.surface;
    l.comboFill = p.surface;
    l.glyphText = T::C(80, 85, 100);
    l.scrollTrack = T::C(230, 232, 240, 150);
    l.scrollThumb = T::C(160, 165, 180, 200);
    l.headerFill = T::C(235, 238, 245);
    // Derived from the header fill set just above, so the order of these two lines matters.
    l.headerHover = Palette::Darken(l.headerFill, 0.05f);
    l.stripFill = ColorFunctions::Darken(p.surface, 0.05f);
    l.tabHoverFill = ColorFunctions::Darken(p.surface, 0.03f);
    l.tabHoverText = ColorFunctions::Darken(p.textDim, 0.2f);
    l.menuFill = p.surface;
    l.menuBorder = p.border;
    l.menuHover = T::C(60, 120, 200, 60);
    l.dialogFill = p.surface;
    l.dialogBorder = p.border;
    l.tooltipFill = T::C(255, 255, 225, 245);
    l.tooltipBorder = T::C(180, 175, 140);
    return l;
}

// Rules and drawables on one sheet; every drawable is handed to the sheet, as the loader does with
// the texts' drawables. A rule the sheet could not make (memory ran out) is skipped.
class SheetWriter
{
public:
    // Keeps references to both arguments, so a writer must not outlive the allocator or the sheet.
    // BuildFlat uses it as a local for that reason.
    SheetWriter(core::IAllocator& alloc, StyleSheet& sheet) : m_alloc(alloc), m_sheet(sheet) {}

    core::RefPtr<Drawable> Fill(C4 color) { return Own(core::MakeRef<ColorDrawable>(m_alloc, color)); }
    // Square corners, as every flat rule has; a border width of 0 draws no border.
    core::RefPtr<Drawable> Box(C4 fill, C4 border = C4{0, 0, 0, 0}, float borderWidth = 0.0f)
    {
        // With the default arguments the result is a plain filled rectangle, as used for the
        // menu's hover highlight.
        return Own(core::MakeRef<RoundedRectDrawable>(m_alloc, fill, vg::CornerRadii(0.0f), border, borderWidth));
    }
    core::RefPtr<Drawable> States(C4 color) { return Own(Palette::CreateStateColors(m_alloc, color)); }
    // Registers the drawable with the sheet and gives it back, so that one expression can both
    // hand it over and set it on a rule.
    core::RefPtr<Drawable> Own(core::RefPtr<Drawable> drawable)
    {
        m_sheet.OwnDrawable(drawable);
        return drawable;
    }

    // A rule to write into; writes to a rule that could not be made go nowhere.
    class Rule
    {
    public:
        // Accepts null, which is what lets WriteFlatRules chain its calls without checking each
        // rule.
        explicit Rule(StyleRule* rule) : m_rule(rule) {}
        // The value is taken by copy and then moved into the rule. A caller's own reference
        // therefore stays usable afterwards, as with the box drawables that WriteFlatRules sets on
        // two rules each. Returning the rule itself allows chaining.
        template <typename Value>
        Rule& Set(StyleProperty property, Value value)
        {
            // Only the write is skipped. The arguments were evaluated before the call, so a
            // drawable made for a missing rule has still been handed to the sheet.
            if (m_rule)
                m_rule->Set(property, static_cast<Value&&>(value));
            return *this;
        }

    private:
        // Borrowed from the sheet, not owned. WriteFlatRules finishes with each rule within one
        // statement, before it asks the sheet for the next, so no pointer is kept while further
        // rules are added.
        StyleRule* m_rule;
    };

    Rule Type(const core::TypeInfo& type) { return Rule(m_sheet.ForType(&type)); }
    Rule Class(const char8_t* name) { return Rule(m_sheet.ForClass(name)); }
    Rule Part(const core::TypeInfo& type, const char8_t* part) { return Rule(m_sheet.ForTypePseudo(&type, part)); }
    // Selects a part only while it is in `state`; the flat rules use it for Checked and Hover, and
    // give the plain look of the part in a separate rule.
    Rule PartState(const core::TypeInfo& type, const char8_t* part, ControlState state)
    {
        return Rule(m_sheet.ForTypePseudoState(&type, part, state));
    }

private:
    core::IAllocator& m_alloc;
    StyleSheet& m_sheet;
};

using P = StyleProperty;

// The flat texts' rules in their order, with the code-built sheets' own differences: no accent,
// status colours or transitions on View, no font sizes below it, no IconButton, ToggleSwitch or
// Expander rule, and a plain slider thumb without a focus ring.
void WriteFlatRules(SheetWriter& w, const ThemePalette& p, const FlatLook& l)
{
    w.Type(View::StaticType()).Set(P::TextColor, p.text).Set(P::FontSize, 16.0f);

    // Thickness takes the horizontal value first: (12, 8, 12, 8) is 12 at the left and right and 8
    // at the top and bottom. The style texts write the same padding as "8 12", vertical first.
    w.Type(ButtonBase::StaticType())
        .Set(P::Background, w.States(l.buttonFill))
        .Set(P::CheckedBackground, w.States(p.primaryAccent))
        .Set(P::TextColor, l.buttonText)
        .Set(P::Padding, Thickness(12, 8, 12, 8))
        .Set(P::CornerRadius, 0.0f);

    w.Class(u8"panel").Set(P::Background, w.Box(p.surface, p.border, 1));
    w.Class(u8"label").Set(P::TextColor, p.text);
    w.Class(u8"label-dim").Set(P::TextColor, p.textDim);

    // Both input types get the same properties, but each pass makes its own background drawable
    // and its own rule.
    for (const core::TypeInfo* input : {&EditText::StaticType(), &NumericField::StaticType()})
        w.Type(*input)
            .Set(P::Background, w.Box(l.inputFill, p.border, 1))
            .Set(P::TextColor, p.text)
            .Set(P::PlaceholderColor, p.textDim)
            .Set(P::FontSize, 14.0f)
            .Set(P::Padding, Thickness(6, 4, 6, 4))
            .Set(P::CursorColor, p.primaryAccent)
            .Set(P::SelectionColor, l.selection);
    for (const char8_t* spin : {u8"spin-up", u8"spin-down"})
        w.Part(NumericField::StaticType(), spin).Set(P::Background, w.States(l.spinFill));

    // The two drawables are made once and shared by check boxes and radio buttons, so both have
    // square boxes and a change here shows in both.
    const core::RefPtr<Drawable> box = w.Box(l.boxFill, l.boxBorder, 1);
    const core::RefPtr<Drawable> checkedBox = w.Box(p.primaryAccent, l.boxBorder, 1);
    w.Part(CheckBox::StaticType(), u8"box").Set(P::Background, box).Set(P::Width, 18.0f);
    // States just the background that changes; the width of 18 is given in the plain box rule.
    w.PartState(CheckBox::StaticType(), u8"box", ControlState::Checked).Set(P::Background, checkedBox);
    w.Type(CheckBox::StaticType()).Set(P::Spacing, 6.0f);
    w.Part(RadioButton::StaticType(), u8"box").Set(P::Background, box).Set(P::Width, 18.0f);
    w.PartState(RadioButton::StaticType(), u8"box", ControlState::Checked).Set(P::Background, checkedBox);

    w.Part(Slider::StaticType(), u8"track").Set(P::Background, w.Fill(l.trackFill)).Set(P::Height, 4.0f);
    w.Part(Slider::StaticType(), u8"fill").Set(P::Background, w.Fill(p.primaryAccent));
    w.Part(Slider::StaticType(), u8"thumb").Set(P::Background, w.Fill(l.thumb)).Set(P::Width, 16.0f);
    w.Part(ProgressBar::StaticType(), u8"track").Set(P::Background, w.Fill(l.trackFill));
    w.Part(ProgressBar::StaticType(), u8"fill").Set(P::Background, w.Fill(p.primaryAccent));

    w.Part(ToggleSwitch::StaticType(), u8"track").Set(P::Background, w.Box(l.switchTrack, p.border, 1));
    // The border stays the palette's in both states, so switching on changes the fill alone.
    w.PartState(ToggleSwitch::StaticType(), u8"track", ControlState::Checked)
        .Set(P::Background, w.Box(p.primaryAccent, p.border, 1));
    w.Part(ToggleSwitch::StaticType(), u8"knob").Set(P::Background, w.Fill(l.knob));

    w.Type(ComboBox::StaticType()).Set(P::Background, w.Box(l.comboFill, p.border, 1));
    // This sets just the arrow's colour. The glyph itself is the background of a second rule for
    // the same part, written later by WriteIconRules; the chevron and the tab close button are
    // split in the same way.
    w.Part(ComboBox::StaticType(), u8"arrow").Set(P::TextColor, l.glyphText);

    w.Part(ScrollBar::StaticType(), u8"track").Set(P::Background, w.Fill(l.scrollTrack));
    w.Part(ScrollBar::StaticType(), u8"thumb").Set(P::Background, w.Fill(l.scrollThumb));
    w.Type(Separator::StaticType()).Set(P::BorderColor, p.border);

    w.Part(Expander::StaticType(), u8"header").Set(P::Background, w.Fill(l.headerFill));
    w.PartState(Expander::StaticType(), u8"header", ControlState::Hover).Set(P::Background, w.Fill(l.headerHover));
    w.Part(Expander::StaticType(), u8"chevron").Set(P::TextColor, l.glyphText);

    const core::TypeInfo& tabs = TabView::StaticType();
    w.Part(tabs, u8"strip").Set(P::Background, w.Fill(l.stripFill));
    w.Part(tabs, u8"content").Set(P::Background, w.Fill(p.surface));
    w.Part(tabs, u8"tab").Set(P::TextColor, p.textDim);
    // Checked and Hover set the same two properties, and a selected tab under the pointer matches
    // both. Keep them in this order, which is also the order of the texts.
    w.PartState(tabs, u8"tab", ControlState::Checked).Set(P::Background, w.Fill(p.surface)).Set(P::TextColor, p.text);
    w.PartState(tabs, u8"tab", ControlState::Hover)
        .Set(P::Background, w.Fill(l.tabHoverFill))
        .Set(P::TextColor, l.tabHoverText);
    w.Part(tabs, u8"close-button").Set(P::TextColor, p.textDim).Set(P::Width, 12.0f);
    w.PartState(tabs, u8"close-button", ControlState::Hover).Set(P::TextColor, p.text);
    w.Type(tabs).Set(P::BorderColor, p.border).Set(P::AccentColor, p.primaryAccent);

    // The border and hover colours appear twice, inside the drawables and as plain colour
    // properties. Taking both from the same FlatLook field keeps the two in step.
    w.Class(u8"contextmenu")
        .Set(P::Background, w.Box(l.menuFill, l.menuBorder, 1))
        .Set(P::MenuItemHoverDrawable, w.Box(l.menuHover))
        .Set(P::TextColor, p.text)
        .Set(P::BorderColor, l.menuBorder)
        .Set(P::AccentColor, l.menuHover);
    w.Type(Dialog::StaticType()).Set(P::Background, w.Box(l.dialogFill, l.dialogBorder, 1));
    w.Type(TooltipView::StaticType())
        .Set(P::Background, w.Box(l.tooltipFill, l.tooltipBorder, 1))
        .Set(P::TextColor, p.text);

    // Lists and grids share a rule body and get a selection colour; the tree below gets a
    // background only, as in the texts.
    for (const core::TypeInfo* list : {&ListView::StaticType(), &GridView::StaticType()})
        w.Type(*list).Set(P::Background, w.Fill(p.background)).Set(P::SelectionColor, l.selection);
    w.Type(TreeView::StaticType()).Set(P::Background, w.Fill(p.background));
}

// Fills a new sheet in a fixed order: flat rules, glyph rules, then the theme extensions. The
// glyph rules come after the flat ones as they do in the texts. The caller must not apply the
// extensions again.
core::RefPtr<StyleSheet> BuildFlat(core::IAllocator& alloc, const ThemePalette& palette, const FlatLook& look,
                                   void (*registerIcons)(core::IAllocator&, StyleSheet&))
{
    core::RefPtr<StyleSheet> sheet = core::MakeRef<StyleSheet>(alloc);
    // Without a sheet there is nothing to write to, so the null goes back to the caller.
    if (!sheet)
        return sheet;
    SheetWriter writer(alloc, *sheet);
    WriteFlatRules(writer, palette, look);
    registerIcons(alloc, *sheet);
    ThemeRegistry::ApplyExtensions(*sheet, palette);
    return sheet;
}

// The texts' glyph rules, each a new rule whose background is the glyph made by `acquire`.
template <typename Acquire>
void WriteIconRules(StyleSheet& sheet, Acquire&& acquire)
{
    struct IconRule
    {
        // Points at the type descriptions returned by StaticType, which the table does not own.
        const core::TypeInfo* type; // null for the context menu's class rule
        const char8_t* part;
        // True restricts the rule to the Checked state. Chevrons use both forms: down when
        // checked, right otherwise.
        bool checked;
        ThemeIcon icon;
    };
    // To give another part a glyph, add a row here and the matching rule to the texts. The rows
    // follow the order of the glyph rules there, with the checked chevrons ahead of the plain
    // ones.
    const IconRule rules[] = {
        {&CheckBox::StaticType(), u8"checkmark", false, ThemeIcon::Checkmark},
        {&RadioButton::StaticType(), u8"mark", false, ThemeIcon::RadioMarkSquare},
        {&TabView::StaticType(), u8"close-button", false, ThemeIcon::Close},
        {&Expander::StaticType(), u8"chevron", true, ThemeIcon::ChevronDown},
        {&TreeView::StaticType(), u8"chevron", true, ThemeIcon::ChevronDown},
        {&Expander::StaticType(), u8"chevron", false, ThemeIcon::ChevronRight},
        {&TreeView::StaticType(), u8"chevron", false, ThemeIcon::ChevronRight},
        {nullptr, u8"submenu-arrow", false, ThemeIcon::ChevronRight},
        {&ComboBox::StaticType(), u8"arrow", false, ThemeIcon::ArrowDown},
        {&NumericField::StaticType(), u8"arrow-down", false, ThemeIcon::ArrowDown},
        {&NumericField::StaticType(), u8"arrow-up", false, ThemeIcon::ArrowUp},
    };
    for (const IconRule& entry : rules)
    {
        core::RefPtr<Drawable> glyph = acquire(entry.icon);
        // A missing glyph costs one rule and the loop goes on. The check comes before a rule is
        // made, so no empty rule is left in the sheet.
        if (!glyph)
            continue;
        // Must happen before the reference is moved into the rule below, after which `glyph`
        // should not be used.
        sheet.OwnDrawable(glyph);
        StyleRule* rule = nullptr;
        if (!entry.type)
        {
            // The context menu is matched by class and the writer has no call for a class with a
            // part, so the part is added to the new rule's selector by hand, giving
            // .contextmenu::submenu-arrow. This relies on ForClass making a new rule; changing an
            // existing one would take the menu's own background rule away from the menu.
            rule = sheet.ForClass(u8"contextmenu");
            if (rule)
                rule->selector.SetPseudoElement(entry.part);
        }
        else if (entry.checked)
            rule = sheet.ForTypePseudoState(entry.type, entry.part, ControlState::Checked);
        else
            rule = sheet.ForTypePseudo(entry.type, entry.part);
        // The cast moves the last local reference into the rule, which saves a copy.
        if (rule)
            rule->Set(StyleProperty::Background, static_cast<core::RefPtr<Drawable>&&>(glyph));
    }
}

} // namespace

// Skips the style text altogether, unlike Create, which turns to BuildTheme only when loading the
// text gives no sheet.
core::RefPtr<StyleSheet> DarkTheme::CreateLegacyForParity(core::IAllocator& alloc, const ThemePalette& palette)
{
    return BuildTheme(alloc, palette);
}

core::RefPtr<StyleSheet> DarkTheme::BuildTheme(core::IAllocator& alloc, const ThemePalette& palette)
{
    // The look is a temporary that lives until BuildFlat returns; BuildFlat reads its colours
    // while writing the rules and keeps no reference to it.
    return BuildFlat(alloc, palette, DarkLook(palette), &DarkTheme::RegisterIcons);
}

// The allocator is unused because the glyphs come from ThemeIconSet. The parameter stays so that
// the function fits the pointer type BuildFlat takes.
void DarkTheme::RegisterIcons(core::IAllocator&, StyleSheet& sheet)
{
    WriteIconRules(sheet, [](ThemeIcon icon) { return ThemeIconSet::Acquire(icon); });
}

core::RefPtr<StyleSheet> LightTheme::CreateLegacyForParity(core::IAllocator& alloc, const ThemePalette& palette)
{
    return BuildTheme(alloc, palette);
}

// Differs from the dark version in the look and the glyph function it passes; the rule list is the
// same.
core::RefPtr<StyleSheet> LightTheme::BuildTheme(core::IAllocator& alloc, const ThemePalette& palette)
{
    return BuildFlat(alloc, palette, LightLook(palette), &LightTheme::RegisterIcons);
}

void LightTheme::RegisterIcons(core::IAllocator&, StyleSheet& sheet)
{
    // The tint is a fixed dark grey, about (0.24, 0.24, 0.27) as fractions, so these glyphs do not
    // follow the palette. The light text tints its glyphs with $text instead.
    WriteIconRules(sheet, [](ThemeIcon icon) { return ThemeIconSet::Acquire(icon, C(60, 60, 70)); });
}

} // namespace foundation::ui
