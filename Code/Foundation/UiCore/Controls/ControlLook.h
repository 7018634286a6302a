// The fixed looks the button, check and range controls fall back to when no style gives one, so
// that a tree without any style sheet still draws, and the state test they share. Colours are
// written as channels of n / 255.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/UiCore/Style/StyleProperty.h"

namespace foundation::ui::control_look {

constexpr core::Color Rgba(int r, int g, int b, int a) noexcept
{
    return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
}
constexpr core::Color Rgb(int r, int g, int b) noexcept { return Rgba(r, g, b, 255); }

inline constexpr float kFontSize = 16.0f;
inline constexpr core::Color kText = Rgb(220, 225, 235);
inline constexpr core::Color kButton = Rgb(55, 58, 70);
inline constexpr core::Color kFocusAccent = Rgb(60, 130, 220);
// Checked boxes, checked tracks and the toggle button's checked fill.
inline constexpr core::Color kChecked = Rgb(80, 150, 240);
inline constexpr core::Color kBoxFill = Rgb(30, 32, 42);
inline constexpr core::Color kBoxOutline = Rgb(100, 105, 120);
inline constexpr core::Color kTrackOff = Rgb(42, 44, 54);
inline constexpr core::Color kTrackBorder = Rgb(65, 70, 85);
inline constexpr core::Color kKnob = Rgb(230, 230, 235);
// Progress bars and sliders: the track, the filled part and the slider's thumb; scroll bars draw
// translucent over what they scroll.
inline constexpr core::Color kRangeTrack = Rgb(50, 52, 62);
inline constexpr core::Color kRangeFill = kChecked;
inline constexpr core::Color kSliderThumb = Rgb(220, 220, 230);
inline constexpr core::Color kScrollTrack = Rgba(40, 42, 50, 150);
inline constexpr core::Color kScrollThumb = Rgba(100, 110, 130, 200);

constexpr bool Has(ControlState state, ControlState bit) noexcept { return (state & bit) != ControlState::None; }

} // namespace foundation::ui::control_look
