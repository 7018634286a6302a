// The built-in themes as sheets: the flat dark and light texts (EmbeddedThemes) loaded over a
// palette, with every theme extension (ThemeRegistry) applied. GameTheme::Create and
// GameLightTheme::Create (declared with their palettes in Style/Palette.h, made here) are the game
// UI's default looks: the flat dark and light texts over the game palettes.
//
// Each call makes a new reference-counted sheet owned by the caller. UI thread only (extensions
// are applied on the calling thread).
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
    // The flat dark text over `palette`; null only when memory runs out.
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc, const ThemePalette& palette);
};

struct LightTheme
{
    // Over ThemePalette::Light().
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc);
    // The flat light text over `palette`; null only when memory runs out.
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc, const ThemePalette& palette);
};

} // namespace foundation::ui
