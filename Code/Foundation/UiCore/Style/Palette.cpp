/*
 * Supplies the preset palettes as literal colours and turns one base colour into the fills of a
 * control's states. Both public state-list builders go through one template: it runs the base
 * colour through the hover, pressed, disabled and focused rules, hands each result to the caller's
 * maker and files the drawable under its state. The game palettes start from a preset and replace
 * one colour. No state is kept between calls.
 */
#include "Foundation/UiCore/Style/Palette.h"

#include "Foundation/UiCore/Drawable.h"

#include <algorithm>
#include <cstdint>

namespace foundation::ui {

namespace {

// Channels written as 0 to 255 integers, each stored as the float nearest to n / 255; opaque.
constexpr core::Color Rgb(uint32_t r, uint32_t g, uint32_t b) noexcept
{
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, 1.0f};
}

float ClampUnit(float t) noexcept { return std::clamp(t, 0.0f, 1.0f); }

// Moves x the fraction t of its remaining distance to 1: 0.5 at t = 0.15 gives 0.575. The cap
// keeps the result from passing 1.
float TowardsWhite(float x, float t) noexcept { return std::min(1.0f, x + (1.0f - x) * t); }

// Every state list shares this in insertion order: normal, hover, pressed, disabled, focused.
template <typename MakeEntry>
core::RefPtr<StateListDrawable> BuildStateList(core::IAllocator& alloc, core::Color c, MakeEntry make)
{
    const core::Color kFocusAccent = Rgb(60, 130, 220);
    core::RefPtr<StateListDrawable> list = core::MakeRef<StateListDrawable>(alloc);
    // A failed allocation comes back as a null list, before any drawable is made.
    if (!list)
        return list;
    list->Set(ControlState::None, make(c));
    list->Set(ControlState::Hover, make(Palette::ComputeHover(c)));
    list->Set(ControlState::Pressed, make(Palette::ComputePressed(c)));
    list->Set(ControlState::Disabled, make(Palette::ComputeDisabled(c)));
    list->Set(ControlState::Focused, make(Palette::ComputeFocused(c, kFocusAccent)));
    return list;
}

} // namespace

ThemePalette ThemePalette::Dark() noexcept
{
    // Filled by position in the field order of ThemePalette, so reordering those fields would
    // silently reassign colours in every preset: the third entry here, (30, 30, 35), is the
    // background.
    return {Rgb(60, 120, 215), Rgb(80, 150, 240), Rgb(30, 30, 35),    Rgb(42, 44, 54),
            Rgb(55, 58, 70),   Rgb(65, 70, 85),   Rgb(220, 225, 235), Rgb(140, 150, 170),
            Rgb(210, 60, 60),  Rgb(60, 180, 80),  Rgb(220, 180, 50)};
}

ThemePalette ThemePalette::GraphiteOrange() noexcept
{
    return {Rgb(230, 122, 46), Rgb(245, 143, 66), Rgb(25, 24, 23),    Rgb(38, 37, 33),
            Rgb(51, 49, 43),   Rgb(69, 66, 59),   Rgb(237, 232, 223), Rgb(154, 147, 138),
            Rgb(216, 82, 74),  Rgb(99, 184, 110), Rgb(230, 184, 60)};
}

ThemePalette ThemePalette::Light() noexcept
{
    return {Rgb(40, 100, 200), Rgb(60, 130, 220), Rgb(240, 240, 245), Rgb(255, 255, 255),
            Rgb(248, 248, 252), Rgb(200, 205, 215), Rgb(30, 30, 40),   Rgb(100, 105, 120),
            Rgb(200, 50, 50),   Rgb(50, 160, 70),   Rgb(200, 160, 40)};
}

ThemePalette GameTheme::Palette() noexcept
{
    ThemePalette palette = ThemePalette::Dark();
    // The other ten colours stay those of the dark preset and follow any change to it.
    palette.primaryAccent = Rgb(64, 200, 190);
    return palette;
}

ThemePalette GameLightTheme::Palette() noexcept
{
    ThemePalette palette = ThemePalette::Light();
    palette.primaryAccent = Rgb(22, 142, 134);
    return palette;
}

core::Color Palette::Lighten(core::Color c, float t) noexcept
{
    t = ClampUnit(t);
    return {TowardsWhite(c.r, t), TowardsWhite(c.g, t), TowardsWhite(c.b, t), c.a};
}

core::Color Palette::Darken(core::Color c, float t) noexcept
{
    // t = 0.25 gives k = 0.75, so a channel of 0.8 becomes 0.6; t = 1 gives black.
    const float k = 1.0f - ClampUnit(t);
    return {c.r * k, c.g * k, c.b * k, c.a};
}

core::Color Palette::ComputeHover(core::Color c) noexcept
{
    return {TowardsWhite(c.r, 0.15f), TowardsWhite(c.g, 0.15f), TowardsWhite(c.b, 0.15f), c.a};
}

core::Color Palette::ComputePressed(core::Color c) noexcept { return {c.r * 0.9f, c.g * 0.9f, c.b * 0.9f, c.a}; }

core::Color Palette::ComputeDisabled(core::Color c) noexcept
{
    // The weights add up to 1, so a grey keeps its value and only fades. Pure red has a grey of
    // 0.3 and becomes (0.65, 0.15, 0.15).
    const float grey = 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
    return {(c.r + grey) * 0.5f, (c.g + grey) * 0.5f, (c.b + grey) * 0.5f, c.a * 0.6f};
}

core::Color Palette::ComputeFocused(core::Color c, core::Color accent) noexcept
{
    return {0.8f * c.r + 0.2f * accent.r, 0.8f * c.g + 0.2f * accent.g, 0.8f * c.b + 0.2f * accent.b, c.a};
}

core::RefPtr<StateListDrawable> Palette::CreateStateColors(core::IAllocator& alloc, core::Color c)
{
    // Capturing the allocator by reference is enough because the maker runs only inside this call.
    return BuildStateList(alloc, c, [&alloc](core::Color fill) -> core::RefPtr<Drawable> {
        return core::MakeRef<ColorDrawable>(alloc, fill);
    });
}

core::RefPtr<StateListDrawable> Palette::CreateStateRounded(core::IAllocator& alloc, core::Color c,
                                                            vg::CornerRadii radii)
{
    return BuildStateList(alloc, c, [&alloc, radii](core::Color fill) -> core::RefPtr<Drawable> {
        return core::MakeRef<RoundedRectDrawable>(alloc, fill, radii, core::Color{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
    });
}

} // namespace foundation::ui
