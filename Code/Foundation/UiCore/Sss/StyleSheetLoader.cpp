/*
 * Turns style-sheet text into a StyleSheet with the help of palette colours, SVG texts and images
 * registered beforehand. Load tokenises the text, lets one SSSParser read it against those maps,
 * and puts the resulting palette in front of the sheet as custom properties. It gives either a
 * whole sheet or null, with the cause in m_failure. Registrations have to be made before the Load
 * that needs them.
 */
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/UiCore/Sss/DrawableFactoryRegistry.h"
#include "Foundation/UiCore/Sss/Tokenizer.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

namespace foundation::ui {

void StyleSheetLoader::RegisterSvg(core::StringView name, core::StringView svgText)
{
    m_namedSvgs.InsertOrAssign(core::String(name), core::String(svgText));
}

void StyleSheetLoader::RegisterImage(core::StringView name, image::ImageData const* image)
{
    m_namedImages.InsertOrAssign(core::String(name), image);
}

void StyleSheetLoader::SetPaletteVariable(core::StringView name, core::Color color)
{
    m_palette.InsertOrAssign(core::String(name), color);
}

void StyleSheetLoader::SetPalette(const ThemePalette& palette)
{
    SetPaletteVariable(u8"primary", palette.primary);
    SetPaletteVariable(u8"primary-accent", palette.primaryAccent);
    SetPaletteVariable(u8"background", palette.background);
    SetPaletteVariable(u8"surface", palette.surface);
    SetPaletteVariable(u8"surface-bright", palette.surfaceBright);
    SetPaletteVariable(u8"border", palette.border);
    SetPaletteVariable(u8"text", palette.text);
    SetPaletteVariable(u8"text-dim", palette.textDim);
    SetPaletteVariable(u8"error", palette.error);
    SetPaletteVariable(u8"success", palette.success);
    SetPaletteVariable(u8"warning", palette.warning);
}

void StyleSheetLoader::InitializeGlobals()
{
    DrawableFactoryRegistry::RegisterBuiltins();
    UITypeRegistry::RegisterBuiltins();
}

core::RefPtr<StyleSheet> StyleSheetLoader::Load(core::StringView text, core::StringView basePath,
                                                core::StringView documentName)
{
    // Has to run before parsing, because type names are resolved as selectors are read.
    InitializeGlobals();
    m_failure = Failure::None;
    // A copy, so the sheet's @palette entries last for this load only. The SVG and image maps are
    // passed directly, and what @icon and @image add to them stays for later loads.
    PaletteVariables variables(m_palette);
    core::Array<Token> tokens;
    Tokenizer(text).TokenizeAll(tokens);
    SSSParser parser(m_allocator, static_cast<core::Array<Token>&&>(tokens), &variables, &m_namedSvgs,
                     &m_namedImages, provider, core::String(basePath));
    core::RefPtr<StyleSheet> sheet = parser.Parse();
    // Tested before the null check, since a parse stopped by the rule limit also returns null and
    // would be reported as out of memory.
    if (parser.OverRuleCap())
    {
        m_failure = Failure::TooManyRules;
        const core::String what = documentName.IsEmpty()
                                      ? core::String(u8"style sheet")
                                      : core::Format(u8"style sheet '{}'", core::EscapeForLog(documentName));
        core::Logf(core::LogLevel::Warning, u8"UI", u8"{} holds more than {} rules; not loaded", what,
                   SSSParser::kMaxRules);
        return core::RefPtr<StyleSheet>();
    }
    if (!sheet || parser.OutOfMemory())
    {
        m_failure = Failure::OutOfMemory;
        return core::RefPtr<StyleSheet>();
    }
    // By now this holds the registered colours and those of every @palette read, imports included.
    if (!variables.IsEmpty())
    {
        core::RefPtr<StyleRule> rule = core::MakeRef<StyleRule>(m_allocator);
        if (!rule)
        {
            m_failure = Failure::OutOfMemory;
            return core::RefPtr<StyleSheet>();
        }
        rule->selector.type = UITypeRegistry::Resolve(u8"View");
        for (const auto& entry : variables)
        {
            // The palette entry "primary-accent" becomes the custom property "--primary-accent".
            core::String name(u8"--");
            name.Append(entry.key);
            rule->SetCustom(name, StyleValue::ColorVal(entry.value));
        }
        // Placed first, so the sheet's own rules come after it in rule order.
        sheet->PrependRule(static_cast<core::RefPtr<StyleRule>&&>(rule));
    }
    return sheet;
}

} // namespace foundation::ui
