/*
 * Turns a built-in style text and a palette into a finished style sheet. A Create call without a
 * palette picks one and passes it to the call that takes one, which ends in LoadTheme. There the
 * text is parsed first and the code-built sheet is the fallback. The game looks are the dark and
 * light themes over their own palettes.
 */
#include "Foundation/UiCore/Themes/BuiltInThemes.h"

#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Themes/EmbeddedThemes.h"
#include "Foundation/UiCore/Themes/ThemeRegistry.h"

namespace foundation::ui {

namespace {

using BuildFunction = core::RefPtr<StyleSheet> (*)(core::IAllocator&, const ThemePalette&);

// The text over `palette`, extended; the code-built sheet (which extends itself) when the text
// gives none.
core::RefPtr<StyleSheet> LoadTheme(core::IAllocator& alloc, core::StringView text, const ThemePalette& palette,
                                   BuildFunction build)
{
    core::RefPtr<StyleSheet> sheet;
    {
        StyleSheetLoader loader(alloc);
        // Set before Load, because the text names its colours as palette variables such as
        // $surface.
        loader.SetPalette(palette);
        sheet = loader.Load(text, core::StringView());
    }
    if (!sheet)
        return build(alloc, palette);
    // Not needed on the fallback path above: BuildTheme has already applied the extensions to its
    // sheet.
    ThemeRegistry::ApplyExtensions(*sheet, palette);
    return sheet;
}

} // namespace

core::RefPtr<StyleSheet> DarkTheme::Create(core::IAllocator& alloc) { return Create(alloc, ThemePalette::Dark()); }

core::RefPtr<StyleSheet> DarkTheme::Create(core::IAllocator& alloc, const ThemePalette& palette)
{
    return LoadTheme(alloc, EmbeddedThemes::Dark(), palette, &DarkTheme::BuildTheme);
}

core::RefPtr<StyleSheet> LightTheme::Create(core::IAllocator& alloc) { return Create(alloc, ThemePalette::Light()); }

core::RefPtr<StyleSheet> LightTheme::Create(core::IAllocator& alloc, const ThemePalette& palette)
{
    return LoadTheme(alloc, EmbeddedThemes::Light(), palette, &LightTheme::BuildTheme);
}

core::RefPtr<StyleSheet> GameTheme::Create(core::IAllocator& alloc) { return DarkTheme::Create(alloc, Palette()); }

core::RefPtr<StyleSheet> GameLightTheme::Create(core::IAllocator& alloc)
{
    return LightTheme::Create(alloc, Palette());
}

} // namespace foundation::ui
