// Palettes: the eleven colours every built-in look derives from (published to style sheets as
// variables), their presets, the game palettes, and the fixed rules that turn one colour into its
// hover, pressed, disabled and focused variants. Pure values; any thread. The two state-list
// builders make drawables, which belong to the UI thread like every drawable.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Vg/Shapes.h"

namespace foundation::ui {

class StateListDrawable;
class StyleSheet;

struct ThemePalette
{
    core::Color primary;
    core::Color primaryAccent;
    core::Color background;
    core::Color surface;
    core::Color surfaceBright;
    core::Color border;
    core::Color text;
    core::Color textDim;
    core::Color error;
    core::Color success;
    core::Color warning;

    static ThemePalette Dark() noexcept;
    static ThemePalette GraphiteOrange() noexcept;
    static ThemePalette Light() noexcept;
};

// The game UI's look: the dark palette with a teal accent. Create (Themes/BuiltInThemes.h, which
// also gives the complete StyleSheet type) is the flat dark theme over this palette.
struct GameTheme
{
    static ThemePalette Palette() noexcept;
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc);
};

// Create is the flat light theme over this palette.
struct GameLightTheme
{
    static ThemePalette Palette() noexcept;
    static core::RefPtr<StyleSheet> Create(core::IAllocator& alloc);
};

// Colour rules in 32-bit floats, in the order written; only the disabled rule touches alpha.
struct Palette
{
    // t clamped to [0, 1]: each of R, G, B moves that far towards 1.
    static core::Color Lighten(core::Color c, float t) noexcept;
    // t clamped to [0, 1]: R, G, B scaled by 1 - t.
    static core::Color Darken(core::Color c, float t) noexcept;
    static core::Color ComputeHover(core::Color c) noexcept;
    static core::Color ComputePressed(core::Color c) noexcept;
    // Halfway to its grey, at 60 percent of its alpha.
    static core::Color ComputeDisabled(core::Color c) noexcept;
    // 80 percent of c and 20 percent of the accent; c's alpha.
    static core::Color ComputeFocused(core::Color c, core::Color accent) noexcept;

    // A state list of five flat fills on `alloc`: c for normal, then its hover, pressed, disabled
    // and focused colours. The focus accent is fixed, (60, 130, 220), whatever the palette, so
    // code-built and sheet-built controls focus alike. Checked and combined states get no entry:
    // the list's own fallback picks one for them.
    static core::RefPtr<StateListDrawable> CreateStateColors(core::IAllocator& alloc, core::Color c);
    // The same five colours as rounded rectangles with `radii`, no border.
    static core::RefPtr<StateListDrawable> CreateStateRounded(core::IAllocator& alloc, core::Color c,
                                                              vg::CornerRadii radii);
};

} // namespace foundation::ui
