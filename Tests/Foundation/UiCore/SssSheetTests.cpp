/*
 * Checks the style sheet code from text to resolved values: declarations, selectors, at-rules,
 * imports, the loader and the type registry. Most tests parse a text with SssParseSheet or
 * SssDeclare, turn the resulting sheet back into a compact string with SssRules or
 * SssDeclarations, and compare it with an expected dump. SssFiles plays the resource provider and
 * logs the paths it is asked for, while SssLogLines captures warnings, so tests can also check
 * what was requested or reported. The drawable function map and the type registry are shared by
 * the whole process, so a test that adds a name there removes it again before it ends.
 */
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Sss/DrawableFactoryRegistry.h"
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Sss/Tokenizer.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Foundation/UiCore/View.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

// Copies by explicit size, so a NUL byte inside the view survives into the std::string.
std::string SssStd(core::StringView view) { return std::string(reinterpret_cast<const char*>(view.Data()), view.Size()); }
core::StringView SssSv(const std::string& text)
{
    // The size is passed along with the pointer, so a NUL inside the text does not cut it short;
    // the import path with an embedded NUL needs this to reach the tokenizer whole.
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// Three significant digits with trailing zeros dropped, which keeps rounding noise out of the
// dumps: the colour byte 0x88 is 136/255 = 0.53333 and prints as "0.533". Values that differ only
// beyond the third digit look equal in a dump.
std::string SssNum(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.3g", double(v));
    return buffer;
}

std::string SssColor(core::Color c)
{
    return "(" + SssNum(c.r) + "," + SssNum(c.g) + "," + SssNum(c.b) + "," + SssNum(c.a) + ")";
}

// Each kind gets its own label, so a dump tells apart values that would otherwise look alike, such
// as Float(120) and Length(...). The accessors are dereferenced without a check because the switch
// has already matched the kind they belong to.
std::string SssValueText(const StyleValue& value)
{
    switch (value.GetKind())
    {
    case StyleValueKind::None: return "None";
    case StyleValueKind::Color: return "Color" + SssColor(*value.AsColor());
    case StyleValueKind::Float: return "Float(" + SssNum(*value.AsFloat()) + ")";
    case StyleValueKind::Thickness:
    {
        const Thickness t = *value.AsThickness();
        // The order is left, top, right, bottom, not the order of the sheet text. "padding: 1 2 3"
        // means top 1, sides 2, bottom 3 and so prints as Thickness(2,1,2,3).
        return "Thickness(" + SssNum(t.left) + "," + SssNum(t.top) + "," + SssNum(t.right) + "," + SssNum(t.bottom) +
               ")";
    }
    case StyleValueKind::Drawable:
    {
        Drawable* d = value.AsDrawable();
        // The exact type is compared before the cast, so a null drawable or one of any other type,
        // even a subclass of ColorDrawable, falls through to the plain "Drawable" label.
        if (d && d->GetType() == &ColorDrawable::StaticType())
            return "Fill" + SssColor(static_cast<ColorDrawable*>(d)->GetColor());
        return "Drawable";
    }
    case StyleValueKind::Bool: return *value.AsBool() ? "Bool(true)" : "Bool(false)";
    case StyleValueKind::String: return "String(" + SssStd(*value.AsString()) + ")";
    case StyleValueKind::Length:
    {
        const Unit u = *value.AsLength();
        // The unit number comes first, then the nonzero terms in the fixed order of the table
        // below, whatever order the text used: calc(100% - 20px) prints as "Length(3 px-20 %100)".
        std::string out = "Length(" + std::to_string(u.unit);
        const std::pair<const char*, float> terms[] = {
            {"plain", u.plain}, {"pt", u.pt}, {"px", u.px}, {"%", u.percent}, {"em", u.em}};
        for (const auto& [name, v] : terms)
            if (v != 0.0f)
                out += std::string(" ") + name + SssNum(v);
        return out + ")";
    }
    case StyleValueKind::Shadow:
    {
        const BoxShadow s = *value.AsShadow();
        return "Shadow(" + SssNum(s.offsetX) + "," + SssNum(s.offsetY) + "," + SssNum(s.blur) + "," +
               SssNum(s.spread) + "," + SssColor(s.color) + (s.inset ? ",inset)" : ")");
    }
    case StyleValueKind::Transitions:
    {
        std::string out = "Transitions[";
        // Each entry prints property number, duration, easing number and delay, so "background
        // 120ms ease-out" gives "0 0.12s 3 0s". An out that still ends in "[" marks the first
        // entry, which takes no ";" before it.
        for (const TransitionSpec& spec : value.AsTransitions()->Specs())
            out += (out.back() == '[' ? "" : ";") + std::to_string(uint32_t(spec.property)) + " " +
                   SssNum(spec.duration) + "s " + std::to_string(int(spec.easing)) + " " + SssNum(spec.delay) + "s";
        return out + "]";
    }
    case StyleValueKind::Inherit: return "Inherit";
    case StyleValueKind::Initial: return "Initial";
    case StyleValueKind::Variable:
    {
        VariableReference* ref = value.Variable();
        // The fallback is a full style value, so printing it recurses: var(--gap, var(--base, 2))
        // on margin gives Var(--gap,Var(--base,Thickness(2,2,2,2))). The innermost 2 has already
        // been parsed as a margin, not kept as a bare number.
        std::string out = "Var(" + SssStd(ref->Name());
        if (ref->Fallback())
            out += "," + SssValueText(ref->Fallback()->Value());
        return out + ")";
    }
    }
    // Reached by a kind that has no case above, so a newly added kind shows up as "?" in a dump.
    return "?";
}

// Built-in properties come first and custom ones after them, whatever their order in the text:
// "--x:; opacity: 1" dumps as "opacity=Float(1) --x=None". A rule without declarations gives an
// empty string.
std::string SssDeclarations(const StyleRule& rule)
{
    std::string out;
    for (uint64_t i = 0; i < rule.PropertyCount(); ++i)
        out += (out.empty() ? "" : " ") + SssStd(StylePropertyName(rule.GetProperty(i).property)) + "=" +
               SssValueText(rule.GetProperty(i).value);
    for (uint64_t i = 0; i < rule.CustomCount(); ++i)
        out += (out.empty() ? "" : " ") + SssStd(rule.GetCustom(i).name) + "=" + SssValueText(rule.GetCustom(i).value);
    return out;
}

// Type ("?" marks a name no type has), #id, .classes, :state flags, ^structural flags.
std::string SssCompound(const SelectorCompound& c)
{
    std::string out;
    // An unresolved name is tested before the type, so a rule for an unknown type never dumps like
    // a rule that names no type at all.
    if (c.unresolvedType)
        out += "?";
    else if (c.type)
        out += c.type->name;
    if (c.id)
        out += "#" + SssStd(*c.id);
    for (uint64_t i = 0; i < c.ClassCount(); ++i)
        out += "." + SssStd(c.GetClass(i));
    // Tests whether a state is present, not whether it is nonzero. "Button:whatever" therefore
    // prints ":0", while a plain "Button" prints no state. Several states add up as flags: hover
    // is 1 and checked 16, so ":hover:checked" prints ":17".
    if (c.state)
        out += ":" + std::to_string(uint32_t(*c.state));
    if (c.structural != StructuralMatch::None)
        out += "^" + std::to_string(uint32_t(c.structural));
    // A compound with no parts at all prints as "*"; this is also how a block written without any
    // selector appears.
    return out.empty() ? "*" : out;
}

// Subject, ::part, then each ancestor nearest first with "<" (descendant) or "<<" ... as "<" or
// "<!" for a child ancestor; then the declarations in braces. Rules are joined by " | ".
std::string SssRules(const StyleSheet& sheet)
{
    std::string out;
    for (uint64_t r = 0; r < sheet.RuleCount(); ++r)
    {
        const StyleRule& rule = *sheet.GetRule(r);
        std::string text = SssCompound(rule.selector);
        if (rule.selector.part)
            text += "::" + SssStd(*rule.selector.part);
        // The child mark is stored on the ancestor to the left of ">". "ListView > .row Label"
        // thus reads backwards as "Label < .row <! ListView": .row is any ancestor of the Label,
        // and ListView is the direct parent of .row.
        for (const SelectorAncestor& a : rule.selector.ancestors)
            text += (a.child ? " <! " : " < ") + SssCompound(a.compound);
        text += " {" + SssDeclarations(rule) + "}";
        out += (out.empty() ? "" : " | ") + text;
    }
    return out;
}

// Parses a whole sheet the way a single load would. The named SVGs and images are local, so names
// defined by one call are unknown to the next. A caller that wants to inspect @palette entries
// passes its own palette, otherwise each parse starts with an empty one.
core::RefPtr<StyleSheet> SssParseSheet(const std::string& text, PaletteVariables* palette = nullptr,
                                       IResourceProvider* provider = nullptr, const char8_t* base = u8"")
{
    StyleSheetLoader::InitializeGlobals();
    PaletteVariables own;
    NamedSvgs svgs;
    NamedImages images;
    core::Array<Token> tokens;
    Tokenizer(SssSv(text)).TokenizeAll(tokens);
    // The rvalue cast hands the token array over to the parser, so tokens must not be read after
    // this statement.
    SSSParser parser(core::DefaultAllocator(), static_cast<core::Array<Token>&&>(tokens), palette ? palette : &own,
                     &svgs, &images, provider, core::String(base));
    return parser.Parse();
}

// Parses a bare declaration list as an inline style on a fresh sheet, with no palette involved.
// The element rule is dereferenced unchecked: it has to exist even when the whole text is
// rejected, which is how "word-wrap: yes" can dump as an empty string.
std::string SssDeclare(const std::string& text)
{
    core::RefPtr<StyleSheet> sheet = core::MakeRef<StyleSheet>(core::DefaultAllocator());
    SSSParser::ApplyInlineStyle(*sheet, SssSv(text));
    return SssDeclarations(*sheet->FindInlineElementRule());
}

// An empty dump means the declaration was dropped. Rows with a second declaration check recovery:
// an unknown property or bad value must not take its neighbour with it, a missing semicolon or
// colon is tolerated, and a stray "}" ends the text, so the opacity after it is not read.
TEST(SssDeclarations, DeclarationDumps)
{
    struct Case
    {
        std::string input;
        const char* dump;
    };
    // Forty nested var( calls, none of them closed. The margin has to be dropped as a whole and
    // parsing has to resume at the semicolon, so that opacity is still set.
    std::string deepVar = "margin: ";
    for (int k = 0; k < 40; ++k)
        deepVar += "var(--a, ";
    deepVar += "4; opacity: 1";
    // Absolute lengths collapse to a plain Float in pixels, 12pt being 12 * 96 / 72 = 16, while em
    // and % stay a Length because they depend on the view. An unquoted font family keeps its first
    // word. A shadow needs at least two numbers, and a negative blur becomes 0 while a negative
    // spread is kept. In a transition a time that follows the easing is read as the delay, even if
    // no duration came before it. A $name without a palette entry gives white, and the last of two
    // equal properties wins.
    const Case cases[] = {
        {"background-color: red", "background=Color(1,0,0,1)"},
        {"background: red", "background=Fill(1,0,0,1)"},
        {"background: $primary", "background=Fill(1,1,1,1)"},
        {"--accent: #ff8800", "--accent=Color(1,0.533,0,1)"},
        {"--gap: 12", "--gap=Float(12)"},
        {"--label: Save", "--label=String(Save)"},
        {"--title: \"Two words\"", "--title=String(Two words)"},
        {"--on: false", "--on=Bool(false)"},
        {"--w: calc(1px + 2em)", "--w=Length(2 px1 em2)"},
        {"--shade: darken(red, 50%)", "--shade=Color(0.5,0,0,1)"},
        {"--x:; opacity: 1", "opacity=Float(1) --x=None"},
        {"--ref: var(--other, 3)", "--ref=Var(--other,Float(3))"},
        {"text-color: var(--accent, #ff0000)", "text-color=Var(--accent,Color(1,0,0,1))"},
        {"margin: var(--gap)", "margin=Var(--gap)"},
        {"margin: var(--gap, 4 8)", "margin=Var(--gap,Thickness(8,4,8,4))"},
        {"margin: var(--gap, var(--base, 2))", "margin=Var(--gap,Var(--base,Thickness(2,2,2,2)))"},
        {"font-size: inherit", "font-size=Inherit"},
        {"font-size: initial", "font-size=Initial"},
        {"width: auto", "width=String(auto)"},
        {"width: calc(100% - 20px)", "width=Length(3 px-20 %100)"},
        {"width: 50%", "width=Length(3 %50)"},
        {"width: 120", "width=Float(120)"},
        {"width: 120px", "width=Float(120)"},
        {"font-size: 12pt", "font-size=Float(16)"},
        {"font-size: 1.5em", "font-size=Length(4 em1.5)"},
        {"padding: 8 12", "padding=Thickness(12,8,12,8)"},
        {"padding: 1 2 3", "padding=Thickness(2,1,2,3)"},
        {"padding: none", "padding=Thickness(0,0,0,0)"},
        {"word-wrap: true", "word-wrap=Bool(true)"},
        {"word-wrap: yes", ""},
        {"font-family: Neutral Sans; opacity: 1", "font-family=String(Neutral) opacity=Float(1)"},
        {"font-family: \"Neutral Sans\"", "font-family=String(Neutral Sans)"},
        {"font-family: \"\"", ""},
        {"box-shadow: 0 2 8 rgba(0, 0, 0, 0.4)", "box-shadow=Shadow(0,2,8,0,(0,0,0,0.4))"},
        {"box-shadow: inset 0 1 2 #000000", "box-shadow=Shadow(0,1,2,0,(0,0,0,1),inset)"},
        {"box-shadow: 0 1 2 #000000 inset", "box-shadow=Shadow(0,1,2,0,(0,0,0,1),inset)"},
        {"box-shadow: 0 2", "box-shadow=Shadow(0,2,0,0,(0,0,0,0.5))"},
        {"box-shadow: 0 2 -4", "box-shadow=Shadow(0,2,0,0,(0,0,0,0.5))"},
        {"box-shadow: 1 2 3 -4 red", "box-shadow=Shadow(1,2,3,-4,(1,0,0,1))"},
        {"box-shadow: 5", ""},
        {"box-shadow: none", ""},
        {"transition: background 120ms ease-out, opacity 0.2s", "transition=Transitions[0 0.12s 3 0s;18 0.2s 1 0s]"},
        {"transition: all 100ms linear 50ms", "transition=Transitions[42 0.1s 0 0.05s]"},
        {"transition: bogus 100ms, opacity 100ms", "transition=Transitions[18 0.1s 1 0s]"},
        {"transition: opacity ease-in 100ms", "transition=Transitions[18 0s 2 0.1s]"},
        {"transition: none", "transition=Transitions[]"},
        {"text-color: nonsense", ""},
        {"text-color: #GG0000", ""},
        {"background-color: nonsense", ""},
        {"background: bogus(1)", ""},
        {"background: none", "background=Initial"},
        {"opacity: nonsense", ""},
        {"colr: red; opacity: 0.5", "opacity=Float(0.5)"},
        {"text-color: red; text-color: blue", "text-color=Color(0,0,1,1)"},
        {"text-color: red opacity: 0.5;", "text-color=Color(1,0,0,1) opacity=Float(0.5)"},
        {"text-color red", "text-color=Color(1,0,0,1)"},
        {"text-color: red } opacity: 0.5", "text-color=Color(1,0,0,1)"},
        {"text-color: $primary", "text-color=Color(1,1,1,1)"},
        {"opacity: 0.5 !important; z-index: 3", "opacity=Float(0.5) z-index=Float(3)"},
        {deepVar, "opacity=Float(1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SssDeclare(c.input), c.dump) << "input: " << c.input;
}

TEST(SssDeclarations, InlineStylesMergeIntoTheElementRule)
{
    core::RefPtr<StyleSheet> sheet = core::MakeRef<StyleSheet>(core::DefaultAllocator());
    SSSParser::ApplyInlineStyle(*sheet, u8"opacity: 0.5; text-color: red");
    // This must overwrite opacity in place: the sheet still has one rule, opacity keeps its
    // position ahead of text-color, and text-color from the first call survives.
    SSSParser::ApplyInlineStyle(*sheet, u8"opacity: 0.25");
    EXPECT_EQ(sheet->RuleCount(), 1u);
    EXPECT_EQ(SssDeclarations(*sheet->FindInlineElementRule()), "opacity=Float(0.25) text-color=Color(1,0,0,1)");
}

TEST(SssDeclarations, InlineStylesOfAViewGoToItsOwnSheetAndInvalidateIt)
{
    core::RefPtr<View> view = core::MakeRef<View>(core::DefaultAllocator());
    // A view has no inline sheet until a style is applied, so views without inline styles report
    // null here.
    EXPECT_EQ(view->InlineSheet(), nullptr);
    // Cleared first so that the NeedsRedraw check further down can be satisfied only by the style
    // calls in between.
    view->ClearRedrawFlag();
    SSSParser::ApplyInlineStyle(view.Get(), u8"opacity: 0.5; text-color: red");
    SSSParser::ApplyInlineStyle(view.Get(), u8"opacity: 0.25");
    ASSERT_NE(view->InlineSheet(), nullptr);
    EXPECT_EQ(view->InlineSheet(), &view->GetOrCreateInlineSheet());
    EXPECT_EQ(view->InlineSheet()->RuleCount(), 1u);
    EXPECT_EQ(SssDeclarations(*view->InlineSheet()->FindInlineElementRule()),
              "opacity=Float(0.25) text-color=Color(1,0,0,1)");
    EXPECT_TRUE(view->NeedsRedraw());
    // A null view has to be ignored. The cast gives the argument a View pointer type, and getting
    // past the call is the whole check.
    SSSParser::ApplyInlineStyle(static_cast<View*>(nullptr), u8"opacity: 0.5");
}

TEST(SssSheets, RuleDumps)
{
    struct Case
    {
        std::string input;
        const char* dump;
    };
    std::string longSelector, tooLong;
    for (int k = 0; k < 32; ++k)
        longSelector += ".c" + std::to_string(k) + " ";
    // Built before the block is added to longSelector. The 32 compounds .c0 to .c31 are accepted,
    // a 33rd drops the rule, and the View rule behind it must still be parsed.
    tooLong = longSelector + ".extra { opacity: 1 } View { opacity: 2 }";
    longSelector += "{ opacity: 1 }";
    // Whitespace decides the structure: "Button:hover" is one compound, "Button :hover" is two. A
    // state written after ::part is stored on the subject, with or without a space before it. A
    // selector list yields one rule per selector, each with all the declarations, and a trailing
    // comma adds none. A block still open at the end of the text keeps its declarations. Palette
    // entries may refer to earlier ones: accent takes #102030 from primary, and 0x10/255 prints as
    // 0.0627.
    const Case cases[] = {
        {"", ""},
        {"Button:hover { }", "Button:1 {}"},
        {"Button :hover { }", ":1 < Button {}"},
        {"View:hover { opacity: 1 }", "View:1 {opacity=Float(1)}"},
        {"Slider::thumb:pressed { }", "Slider:2::thumb {}"},
        {"Slider::thumb :pressed { }", "Slider:2::thumb {}"},
        {"Expander::header:hover:checked { }", "Expander:17::header {}"},
        {"Button:hover::icon { }", "Button:1::icon {}"},
        {"ListView > .row Label#title.big:first-child { }", "Label#title.big^1 < .row <! ListView {}"},
        {".a.b { }", ".a.b {}"},
        {".a .b { }", ".b < .a {}"},
        {"ViewGroup > View#x:disabled:focus { }", "View#x:12 <! ViewGroup {}"},
        {"Nope { }", "? {}"},
        {"Button:whatever { }", "Button:0 {}"},
        {"View:last-child:empty { }", "View^6 {}"},
        {"{ text-color: red; }", "* {text-color=Color(1,0,0,1)}"},
        {"Button, Label { text-color: red; opacity: 0.5; }",
         "Button {text-color=Color(1,0,0,1) opacity=Float(0.5)} | Label {text-color=Color(1,0,0,1) opacity=Float(0.5)}"},
        {"View, .x, { opacity: 1 }", "View {opacity=Float(1)} | .x {opacity=Float(1)}"},
        {"; View { text-color: red; opacity: 0.5 }", "View {text-color=Color(1,0,0,1) opacity=Float(0.5)}"},
        {"@palette dark extends base { primary: #102030; accent: $primary; } View { text-color: $accent }",
         "View {text-color=Color(0.0627,0.125,0.188,1)}"},
        {"@font-face { a: b; } View { opacity: 1 }", "* {} | View {opacity=Float(1)}"},
        {"@icon check \"icons/check.svg\"; View { opacity: 1 }", "View {opacity=Float(1)}"},
        {"@import nope.sss; View { opacity: 1 }", "View {opacity=Float(1)}"},
        {"@icon x; @image y 12; View { opacity: 1 }", "View {opacity=Float(1)}"},
        {"View { text-color: red", "View {text-color=Color(1,0,0,1)}"},
        // A character outside the selector syntax drops its rule (with a Warning), not just the byte.
        {"Butt\xC3\xA9 { opacity: 0.5 } View { opacity: 1 }", "View {opacity=Float(1)}"},
        {longSelector, ".c31 < .c30 < .c29 < .c28 < .c27 < .c26 < .c25 < .c24 < .c23 < .c22 < .c21 < .c20 < "
                       ".c19 < .c18 < .c17 < .c16 < .c15 < .c14 < .c13 < .c12 < .c11 < .c10 < .c9 < .c8 < .c7 < "
                       ".c6 < .c5 < .c4 < .c3 < .c2 < .c1 < .c0 {opacity=Float(1)}"},
        {tooLong, "View {opacity=Float(2)}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SssRules(*SssParseSheet(c.input)), c.dump) << "input: " << c.input;
}

TEST(SssSheets, PaletteBlocks)
{
    PaletteVariables palette;
    // Both blocks fill the same palette. 12px is not a colour, so primary is stored as white
    // instead of being left out, and the missing semicolon after "a: red" does not swallow b.
    // ToRGBA8 puts red in the highest byte, so red is 0xFF0000FF and blue is 0x0000FFFF.
    SssParseSheet("@palette { primary: 12px; other: red; } @palette { a: red b: blue }", &palette);
    ASSERT_EQ(palette.Size(), 5u);
    EXPECT_EQ(palette.Find(core::String(u8"primary"))->ToRGBA8(), 0xFFFFFFFFu);
    EXPECT_EQ(palette.Find(core::String(u8""))->ToRGBA8(), 0xFFFFFFFFu);
    EXPECT_EQ(palette.Find(core::String(u8"other"))->ToRGBA8(), 0xFF0000FFu);
    EXPECT_EQ(palette.Find(core::String(u8"a"))->ToRGBA8(), 0xFF0000FFu);
    EXPECT_EQ(palette.Find(core::String(u8"b"))->ToRGBA8(), 0x0000FFFFu);
}

// The smallest image that satisfies the interface. It has no pixel data because the tests compare
// only its address.
class SssImage final : public image::ImageData
{
public:
    uint32_t Width() const noexcept override { return 1; }
    uint32_t Height() const noexcept override { return 1; }
    image::PixelFormat Format() const noexcept override { return image::PixelFormat(0); }
    core::Span<const uint8_t> PixelData() const noexcept override { return {}; }
    image::ImageColorSpace ColorSpace() const noexcept override { return image::ImageColorSpace(0); }
};

// Files by path; every request is logged.
class SssFiles final : public IResourceProvider
{
public:
    // Keys are matched as exact strings with no clean-up here, so a file is found only if the
    // parser has already joined and normalised the path.
    std::map<std::string, std::string> files;
    // Holds requests in order and with repeats, so a test can check which paths were asked for and
    // how often.
    std::vector<std::string> asked;
    // One image serves every .png path and is handed out by address, so those pointers are valid
    // only while this provider lives.
    SssImage image;

    bool LoadText(core::StringView path, core::String& out) override
    {
        // Logged before the lookup, so requests for files that do not exist count too; the tests
        // of the import bounds depend on this.
        asked.push_back(SssStd(path));
        const auto found = files.find(SssStd(path));
        if (found == files.end())
            return false;
        out = core::String(SssSv(found->second));
        return true;
    }
    image::ImageData const* LoadImage(core::StringView path) override
    {
        asked.push_back("image:" + SssStd(path));
        // A path that does not end in .png returns null, which stands for an image that cannot be
        // loaded.
        return SssStd(path).ends_with(".png") ? &image : nullptr;
    }
};

TEST(SssSheets, ImportsResolveRelativeToTheImportingSheet)
{
    SssFiles provider;
    // The path is relative to common.sss, not to the outer sheet. "themes/parts/" joined with
    // "./more//deep.sss" loses the "." and the empty segment and becomes
    // "themes/parts/more/deep.sss".
    provider.files["themes/parts/common.sss"] = "@import \"./more//deep.sss\"; .common { opacity: 1 }";
    provider.files["themes/parts/more/deep.sss"] = ".deep { opacity: 2 }";
    const auto sheet = SssParseSheet(".first { } @import \"parts/common.sss\"; .last { }", nullptr, &provider,
                                     u8"themes/");
    // Imported rules land where the @import stands, with nested imports expanded first: .deep
    // precedes .common, and both sit between .first and .last. An import may therefore follow
    // ordinary rules.
    EXPECT_EQ(SssRules(*sheet), ".first {} | .deep {opacity=Float(2)} | .common {opacity=Float(1)} | .last {}");
    EXPECT_EQ(provider.asked, (std::vector<std::string>{"themes/parts/common.sss", "themes/parts/more/deep.sss"}));
}

class SssLogLines final : public core::ILogSink
{
public:
    // The logger is given this object's address, so the destructor has to take it out again.
    // Declaring the object in a scope limits the capture to what is parsed inside that scope.
    SssLogLines() { core::GlobalLogger().AddSink(this); }
    ~SssLogLines() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // Other levels are ignored, so messages of a different severity cannot upset the exact
        // line comparisons.
        if (level == core::LogLevel::Warning)
            lines.push_back(SssStd(category) + ": " + SssStd(message));
    }
    std::vector<std::string> lines;
};

TEST(SssSheets, ImportCyclesLoadEachSheetOnce)
{
    {
        SssFiles provider;
        // The name contains a real line break, which the warning has to show as the two characters
        // \n so that one message stays on one line.
        provider.files["se\nlf.sss"] = "@import \"se\nlf.sss\"; @import \"../up.sss\";";
        SssLogLines log;
        SssParseSheet(provider.files["se\nlf.sss"], nullptr, &provider);
        // The outer text carries no path of its own, so its import of the same file is loaded
        // once. Inside that load the self import is recognised and skipped, and "../up.sss" is
        // refused; back in the outer text it is refused a second time, which gives three lines.
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 "UI: style sheet \"se\\nlf.sss\" imports itself; skipped",
                                 "UI: style sheet \"../up.sss\" refused: \"..\" segment",
                                 "UI: style sheet \"../up.sss\" refused: \"..\" segment",
                             }));
    }

    SssFiles provider;
    provider.files["self.sss"] = "@import \"self.sss\"; .self { }";
    provider.files["a.sss"] = "@import \"b.sss\"; .a { }";
    provider.files["b.sss"] = "@import \"a.sss\"; .b { }";
    // The rule appears twice for the same reason: once from the single load of self.sss and once
    // from the outer text.
    EXPECT_EQ(SssRules(*SssParseSheet(provider.files["self.sss"], nullptr, &provider)), ".self {} | .self {}");
    EXPECT_EQ(provider.asked, (std::vector<std::string>{"self.sss"}));

    provider.asked.clear();
    // The outer text imports b.sss, which imports a.sss, whose import of b.sss is skipped because
    // b.sss is still being loaded. The rules then come out innermost first: .a, .b, and .a of the
    // outer text.
    EXPECT_EQ(SssRules(*SssParseSheet(provider.files["a.sss"], nullptr, &provider)), ".a {} | .b {} | .a {}");
    EXPECT_EQ(provider.asked, (std::vector<std::string>{"b.sss", "a.sss"}));

    // A chain without a cycle stops at the nesting bound.
    for (int k = 0; k < 20; ++k)
        provider.files["c" + std::to_string(k) + ".sss"] = "@import \"c" + std::to_string(k + 1) + ".sss\";";
    // The log still holds earlier requests and has to be emptied before its size is compared with
    // a bound.
    provider.asked.clear();
    SssParseSheet("@import \"c0.sss\";", nullptr, &provider);
    // Without a bound the chain would ask for 21 paths, c0.sss to c20.sss, the last of which has
    // no file.
    EXPECT_EQ(provider.asked.size(), size_t(SSSParser::kMaxImportDepth));

    // Siblings imported many times at every level stop at the per-parse count.
    std::string fan;
    for (int k = 0; k < 10; ++k)
        fan += "@import \"fan.sss\"; @import \"d/fan.sss\";";
    // The same text under two paths resolves differently. Within fan.sss, "d/fan.sss" is another
    // sheet and loads. Within d/fan.sss, "fan.sss" is the sheet itself, and "d/fan.sss" means
    // d/d/fan.sss, which has no file but is still logged. The repeats multiply from level to
    // level, so a count for the whole parse has to end them.
    provider.files["fan.sss"] = fan;
    provider.files["d/fan.sss"] = fan;
    provider.asked.clear();
    SssParseSheet(fan, nullptr, &provider);
    EXPECT_EQ(provider.asked.size(), size_t(SSSParser::kMaxImportsPerParse));
}

// A selector with a combinator or character the sheets do not support drops its whole rule (every
// selector of its list) with one Warning naming the selector and its line; the rules around it stay.
TEST(SssSheets, UnsupportedSelectorsDropTheirRule)
{
    const struct
    {
        const char* input;
        const char* dump;
        // The part of the message that starts at the selector text, including its closing quote
        // and the line on which the selector begins. Null marks a row that must log nothing.
        const char* warning;
    } cases[] = {
        {"Panel ~ Label { opacity: 1 } View { opacity: 2 }", "View {opacity=Float(2)}", "Panel ~ Label\" at line 1"},
        {"View { }\n\n  Panel + Label { opacity: 1 }", "View {}", "Panel + Label\" at line 3"},
        {"* { opacity: 1 }\n.ok { }", ".ok {}", "*\" at line 1"},
        {"Label, Panel[x] { opacity: 1 }", "", "Label, Panel[x]\" at line 1"},
        {".a { }\n.b ~ .c, .d { opacity: 1 }", ".a {}", ".b ~ .c, .d\" at line 2"},
        {"Label\xC3\xA9 { }", "", "Label\xC3\xA9\" at line 1"},
        {"Panel > Label { }", "Label <! Panel {}", nullptr},
    };
    for (const auto& c : cases)
    {
        // A new sink for each row, so the single warning counted below belongs to this input
        // alone.
        SssLogLines log;
        const auto sheet = SssParseSheet(c.input, nullptr, nullptr);
        ASSERT_NE(sheet, nullptr) << c.input;
        EXPECT_EQ(SssRules(*sheet), c.dump) << c.input;
        if (!c.warning)
        {
            EXPECT_TRUE(log.lines.empty()) << c.input;
            continue;
        }
        // Has to be an ASSERT, since the next check reads the first line and would run past an
        // empty vector.
        ASSERT_EQ(log.lines.size(), 1u) << c.input;
        EXPECT_EQ(log.lines[0], std::string("UI: style sheet selector \"") + c.warning +
                                    " uses a combinator or character style sheets do not support; rule dropped")
            << c.input;
    }
}

TEST(SssSheets, PathsLeavingTheRootReachNoProvider)
{
    SssFiles provider;
    // One path for each refused form: a leading "..", an absolute path, a backslash and a ".." in
    // the middle, across @import, @icon and @image. "x/.." would not climb above its base, yet a
    // ".." segment is refused, not resolved. The empty log shows that refusal happens before the
    // provider is asked, and the View rule shows that parsing goes on.
    const auto sheet = SssParseSheet("@import \"../../etc/passwd\"; @import \"/abs\"; @import \"a\\b\";"
                                     "@icon i \"icons/../../x.svg\"; @image p \"/p.png\"; @import \"x/..\";"
                                     "View { opacity: 1 }",
                                     nullptr, &provider, u8"themes/");
    EXPECT_EQ(provider.asked, std::vector<std::string>());
    EXPECT_EQ(SssRules(*sheet), "View {opacity=Float(1)}");

    std::string withNul = "@import \"a";
    // Appended on its own because a string literal assigned to std::string would end at the NUL.
    withNul += '\0';
    withNul += "b\"; View { }";
    SssParseSheet(withNul, nullptr, &provider);
    EXPECT_EQ(provider.asked, std::vector<std::string>());
}

// A drawable function for tests: reads an image name and records what it resolves to.
image::ImageData const* g_sssProbed = nullptr;
core::RefPtr<Drawable> SssProbeImage(SSSParser& parser, StyleSheet&)
{
    // The pointer is the real result and is kept in the global for the test to compare; the null
    // return means no drawable is produced.
    g_sssProbed = parser.ResolveImage(parser.ConsumeIdent());
    return nullptr;
}
// Nests: probe-nest(probe-nest(...)) reads a drawable argument.
core::RefPtr<Drawable> SssProbeNest(SSSParser& parser, StyleSheet& sheet)
{
    // Calls back into the parser for its argument, so each level of nesting in the text adds stack
    // frames. That makes this function suitable for testing the depth limit.
    core::RefPtr<Drawable> inner = parser.ParseDrawableValue(sheet);
    return inner;
}

TEST(SssLoader, PalettesImagesAndTheViewRule)
{
    StyleSheetLoader loader(core::DefaultAllocator());
    // Without a palette there is nothing to publish, so an empty text gives a sheet with no rules.
    EXPECT_EQ(loader.Load(u8"", u8"")->RuleCount(), 0u);

    loader.SetPalette(GameTheme::Palette());
    core::RefPtr<StyleSheet> sheet = loader.Load(u8"", u8"");
    // Setting a palette makes each load start with a View rule that holds the colours as custom
    // properties, here eleven of them and no built-in property.
    ASSERT_EQ(sheet->RuleCount(), 1u);
    const StyleRule& paletteRule = *sheet->GetRule(0);
    EXPECT_EQ(paletteRule.selector.type, &View::StaticType());
    EXPECT_EQ(paletteRule.CustomCount(), 11u);
    EXPECT_EQ(paletteRule.PropertyCount(), 0u);
    // The lookup takes both the hash and the name, and the two must be made from the same
    // spelling, leading dashes included.
    const StyleValue* primary = paletteRule.FindCustom(detail::StyleNameHash(u8"--primary"), u8"--primary");
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->AsColor()->ToRGBA8(), GameTheme::Palette().primary.ToRGBA8());

    // The text's own entry is published for this sheet only; a later View rule overrides one.
    sheet = loader.Load(u8"@palette { mine: red; } View { --primary: blue; text-color: $mine }", u8"");
    ASSERT_EQ(sheet->RuleCount(), 2u);
    // Eleven palette colours plus the sheet's own "mine". The loader's palette is checked next and
    // still has eleven, so an entry from one sheet does not leak into later loads.
    EXPECT_EQ(sheet->GetRule(0)->CustomCount(), 12u);
    EXPECT_TRUE(sheet->GetRule(0)->FindCustom(detail::StyleNameHash(u8"--mine"), u8"--mine"));
    EXPECT_EQ(loader.Palette().Size(), 11u);
    EXPECT_FALSE(loader.Palette().Find(core::String(u8"mine")));
    core::RefPtr<View> view = core::MakeRef<View>(core::DefaultAllocator());
    core::Array<StyleRule const*> matching;
    sheet->CollectMatching(*view, ControlState::None, {}, matching);
    ASSERT_EQ(matching.Size(), 2u);
    const StyleValue* winner = nullptr;
    // Runs through the whole list without stopping, so the last match wins. The palette rule comes
    // first and the text's own View rule second, which makes blue the result.
    for (StyleRule const* rule : matching)
        if (const StyleValue* v = rule->FindCustom(detail::StyleNameHash(u8"--primary"), u8"--primary"))
            winner = v;
    ASSERT_TRUE(winner);
    EXPECT_EQ(winner->AsColor()->ToRGBA8(), 0x0000FFFFu);
    EXPECT_EQ(SssDeclarations(*sheet->GetRule(1)), "text-color=Color(1,0,0,1) --primary=Color(0,0,1,1)");

    // SetPalette again replaces the eleven colours under the same names.
    loader.SetPalette(ThemePalette::Light());
    // Still eleven, not twenty-two: the new colours overwrite the old ones instead of being added
    // to them.
    EXPECT_EQ(loader.Palette().Size(), 11u);
    EXPECT_EQ(loader.Palette().Find(core::String(u8"primary"))->ToRGBA8(), ThemePalette::Light().primary.ToRGBA8());

    // An image the first load pulled in resolves by name in the second.
    SssFiles provider;
    provider.files["ui/icons/ok.svg"] = "<svg/>";
    loader.provider = &provider;
    loader.Load(u8"@image pic \"pics/pic.png\"; @image none \"pics/missing.jpg\"; @icon ok \"icons/ok.svg\";", u8"ui/");
    // Each path is prefixed with the base "ui/". The .jpg is requested but yields null, so the
    // name "none" is not registered.
    EXPECT_EQ(provider.asked,
              (std::vector<std::string>{"image:ui/pics/pic.png", "image:ui/pics/missing.jpg", "ui/icons/ok.svg"}));
    ASSERT_TRUE(loader.Svgs().Find(core::String(u8"ok")));
    EXPECT_EQ(*loader.Svgs().Find(core::String(u8"ok")), u8"<svg/>");
    EXPECT_FALSE(loader.Images().Find(core::String(u8"none")));
    detail::FactoryMap().InsertOrAssign(core::String(u8"sss-probe-image"), &SssProbeImage);
    // With no provider the next load cannot fetch anything, so "pic" can be resolved only from
    // what the loader kept. The address compared below is that of the provider's own image, which
    // is why the provider must still be alive.
    loader.provider = nullptr;
    loader.Load(u8"View { background: sss-probe-image(pic) }", u8"");
    EXPECT_EQ(g_sssProbed, &provider.image);
    // The function map outlives this test, so the entry is taken out again.
    detail::FactoryMap().Remove(core::String(u8"sss-probe-image"));
}

TEST(SssDeclarations, DrawableFunctionsNestOnlySoDeep)
{
    detail::FactoryMap().InsertOrAssign(core::String(u8"sss-nest"), &SssProbeNest);
    // 32 closed levels must still give the colour inside them. The 5000 open ones must be given up
    // without exhausting the stack, and parsing must go on at the semicolon so that opacity is
    // set.
    std::string shallow = "background: ", deep = "background: ";
    for (int k = 0; k < 32; ++k)
        shallow += "sss-nest(";
    shallow += "red";
    for (int k = 0; k < 32; ++k)
        shallow += ")";
    for (int k = 0; k < 5000; ++k)
        deep += "sss-nest(";
    deep += "red; opacity: 1";
    EXPECT_EQ(SssDeclare(shallow), "background=Fill(1,0,0,1)");
    EXPECT_EQ(SssDeclare(deep), "opacity=Float(1)");
    // Drawable functions also work as the value of a custom property, although that has no
    // declared type.
    EXPECT_EQ(SssDeclare("--d: sss-nest(blue)"), "--d=Fill(0,0,1,1)");
    detail::FactoryMap().Remove(core::String(u8"sss-nest"));
}

// A view type of the test's own, one step below ViewGroup. Overriding GetType makes instances
// report this type and not the one of their base class, which the matching tests rely on.
class SssTestGroup : public ViewGroup
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept
    {
        // Built once on the first call and kept for the life of the program, so its address is
        // stable. Types are compared by address, as in the registry checks below.
        static const core::TypeData s_type =
            core::TypeBuilder<SssTestGroup>("SssTestGroup", "rtti::uitest", ViewGroup::StaticType()).Build();
        return s_type.info;
    }
};

TEST(SssTypes, Registry)
{
    UITypeRegistry::RegisterBuiltins();
    const uint64_t builtins = UITypeRegistry::Count();
    // A second registration must change nothing, because code may set up the built-in types more
    // than once.
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Count(), builtins);
    EXPECT_EQ(UITypeRegistry::Resolve(u8"View"), &View::StaticType());
    EXPECT_EQ(UITypeRegistry::Resolve(u8"ViewGroup"), &ViewGroup::StaticType());
    EXPECT_EQ(UITypeRegistry::Resolve(u8"RootView"), &RootView::StaticType());
    // Type names are case-sensitive.
    EXPECT_EQ(UITypeRegistry::Resolve(u8"view"), nullptr);

    UITypeRegistry::Register(u8"SssProbe", &View::StaticType());
    EXPECT_EQ(UITypeRegistry::Count(), builtins + 1);
    // Registering a known name again replaces its type: the count stays the same and Resolve
    // returns the new one.
    UITypeRegistry::Register(u8"SssProbe", &SssTestGroup::StaticType());
    EXPECT_EQ(UITypeRegistry::Count(), builtins + 1);
    EXPECT_EQ(UITypeRegistry::Resolve(u8"SssProbe"), &SssTestGroup::StaticType());
    detail::UITypeMap().Remove(core::String(u8"SssProbe"));

    // A base type's selector matches a derived view; a derived type's does not match its base.
    const auto sheet = SssParseSheet("ViewGroup { opacity: 0.5 }");
    core::RefPtr<SssTestGroup> derived = core::MakeRef<SssTestGroup>(core::DefaultAllocator());
    core::RefPtr<View> plain = core::MakeRef<View>(core::DefaultAllocator());
    // The last argument is the value returned when no rule applies, so 0.5 proves a match and 1.0
    // proves there was none.
    EXPECT_EQ(sheet->ResolveFloat(*derived, StyleProperty::Opacity, 1.0f), 0.5f);
    EXPECT_EQ(sheet->ResolveFloat(*plain, StyleProperty::Opacity, 1.0f), 1.0f);
    core::RefPtr<RootView> root = core::MakeRef<RootView>(core::DefaultAllocator());
    // RootView matches the ViewGroup rule as a derived type, while the RootView rule below must
    // not match a sibling type such as SssTestGroup.
    EXPECT_EQ(sheet->ResolveFloat(*root, StyleProperty::Opacity, 1.0f), 0.5f);
    const auto rootOnly = SssParseSheet("RootView { opacity: 0.5 }");
    EXPECT_EQ(rootOnly->ResolveFloat(*root, StyleProperty::Opacity, 1.0f), 0.5f);
    EXPECT_EQ(rootOnly->ResolveFloat(*derived, StyleProperty::Opacity, 1.0f), 1.0f);

    // A type name nobody registered never matches, even a view of any type.
    const auto unknown = SssParseSheet("Nope { opacity: 0.5 } .x Nope { opacity: 0.25 }");
    EXPECT_EQ(unknown->ResolveFloat(*plain, StyleProperty::Opacity, 1.0f), 1.0f);
    EXPECT_EQ(unknown->ResolveFloat(*derived, StyleProperty::Opacity, 1.0f), 1.0f);
}

} // namespace
