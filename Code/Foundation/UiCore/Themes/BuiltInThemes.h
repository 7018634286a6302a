// The built-in themes as sheets: the flat dark and light texts (EmbeddedThemes) loaded over a
// palette, with every theme extension (ThemeRegistry) applied. GameTheme::Create and
// GameLightTheme::Create (declared with their palettes in Style/Palette.h, made here) are the game
// UI's default looks: the flat dark and light texts over the game palettes.
//
// Each theme also has a code-built sheet (BuildTheme) with the same selectors as its text, made
// rule by rule through the sheet's rule factories. Create falls back to it when the text gives no
// sheet; CreateLegacyForParity makes it directly. The code-built sheets keep some fixed colours
// of their own (C below) where the texts follow the palette.
//
// Each call makes a new reference-counted sheet owned by the caller; the sheet keeps its drawables
// and glyphs alive. UI thread only (extensions are applied on the calling thread).
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

namespace foundation::ui {

struct DarkTheme
{
    // Over ThemePalette::Dark().
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc);
    // The flat dark text over `palette`, or the code-built sheet when the text gives none; null
    // only when memory runs out.
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc, const ThemePalette& palette);
    // The code-built sheet, extensions applied.
    static core::RefPtr<StyleSheet> CreateLegacyForParity(core::IAllocator& alloc, const ThemePalette& palette);
    static core::RefPtr<StyleSheet> BuildTheme(core::IAllocator& alloc, const ThemePalette& palette);
    // Sets the glyph rules of the text (check mark, radio mark, chevrons, arrows, close box) on
    // `sheet`, untinted shared glyphs; a glyph that cannot be made leaves its rule out.
    static void RegisterIcons(core::IAllocator& alloc, StyleSheet& sheet);
    // A colour from 0-255 channels.
    static constexpr core::Color C(int r, int g, int b, int a = 255) noexcept
    {
        return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
    }
};

struct LightTheme
{
    // Over ThemePalette::Light().
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc);
    // The flat light text over `palette`, or the code-built sheet when the text gives none; null
    // only when memory runs out.
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc, const ThemePalette& palette);
    static core::RefPtr<StyleSheet> CreateLegacyForParity(core::IAllocator& alloc, const ThemePalette& palette);
    static core::RefPtr<StyleSheet> BuildTheme(core::IAllocator& alloc, const ThemePalette& palette);
    // The same glyph rules as the dark theme's, every glyph tinted with the fixed (60, 60, 70).
    static void RegisterIcons(core::IAllocator& alloc, StyleSheet& sheet);
    static constexpr core::Color C(int r, int g, int b, int a = 255) noexcept { return DarkTheme::C(r, g, b, a); }
};

} // namespace foundation::ui
