#include "Foundation/UiCore/Themes/BuiltInThemes.h"

#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Themes/EmbeddedThemes.h"
#include "Foundation/UiCore/Themes/ThemeRegistry.h"

namespace foundation::ui {

namespace {

core::RefPtr<StyleSheet> LoadTheme(core::IAllocator& alloc, core::StringView text, const ThemePalette& palette)
{
    StyleSheetLoader loader(alloc);
    loader.SetPalette(palette);
    core::RefPtr<StyleSheet> sheet = loader.Load(text, core::StringView());
    // The loader gives a sheet unless memory ran out; then there is nothing to extend.
    if (sheet)
        ThemeRegistry::ApplyExtensions(*sheet, palette);
    return sheet;
}

} // namespace

core::RefPtr<StyleSheet> DarkTheme::Create(core::IAllocator& alloc) { return Create(alloc, ThemePalette::Dark()); }

core::RefPtr<StyleSheet> DarkTheme::Create(core::IAllocator& alloc, const ThemePalette& palette)
{
    return LoadTheme(alloc, EmbeddedThemes::Dark(), palette);
}

core::RefPtr<StyleSheet> LightTheme::Create(core::IAllocator& alloc) { return Create(alloc, ThemePalette::Light()); }

core::RefPtr<StyleSheet> LightTheme::Create(core::IAllocator& alloc, const ThemePalette& palette)
{
    return LoadTheme(alloc, EmbeddedThemes::Light(), palette);
}

core::RefPtr<StyleSheet> GameTheme::Create(core::IAllocator& alloc) { return DarkTheme::Create(alloc, Palette()); }

core::RefPtr<StyleSheet> GameLightTheme::Create(core::IAllocator& alloc)
{
    return LightTheme::Create(alloc, Palette());
}

} // namespace foundation::ui
