// Value notations on plain text, shared by the style-sheet parser and the markup's layout
// attributes: hex and named colours, units, the one-to-four-number thickness shorthand and length
// texts with a single "calc" operator. Colour functions over the palette rules. All static, all
// silent: malformed text gives no value. Any thread.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Style/StyleValue.h"
#include "Foundation/UiCore/Thickness.h"

#include <cstdint>

namespace foundation::ui {

struct StyleValueParser
{
    // "#" and six or eight hex digits (rgb, then alpha); no short forms.
    static core::Optional<core::Color> ParseHexColor(core::StringView text) noexcept;
    // Two hex digits of either case at `pos`.
    static core::Optional<uint8_t> ParseHexByte(core::StringView digits, int pos) noexcept;
    // The eleven names, exact and case-sensitive.
    static core::Optional<core::Color> ParseNamedColor(core::StringView name) noexcept;
    // "px", "pt", "em" and "%" name their term; anything else is a plain number.
    static Unit ParseUnit(float value, core::StringView unit) noexcept;
    // One number: every side; two: vertical, horizontal; three: top, horizontal, bottom; four:
    // top, right, bottom, left. Any other count gives zero.
    static Thickness ParseThickness(const float* values, int count) noexcept;
    // A trimmed length ("10px", "1e2pt", "50%", "10dp", "3") or "calc(a + b)" / "calc(a - b)" with
    // one spaced operator, whose right operand may itself be a calc form.
    static core::Optional<Unit> ParseLengthText(core::StringView text) noexcept;
};

namespace detail {

// How deep calc forms and function arguments may nest in any style text; deeper input is dropped.
inline constexpr int kMaxCalcDepth = 32;

// left + sign * right on each of the five terms; the unit stays the left one's.
Unit CombineLengths(Unit left, const Unit& right, float sign) noexcept;

} // namespace detail

struct ColorFunctions
{
    static core::Color Lighten(core::Color c, float t) noexcept;
    static core::Color Darken(core::Color c, float t) noexcept;
    // Alpha replaced by a clamped to [0, 1]; NaN counts as 0.
    static core::Color Alpha(core::Color c, float a) noexcept;
    // Every channel, alpha too, from c1 towards c2 by t clamped to [0, 1]; NaN counts as 0.
    static core::Color Mix(core::Color c1, core::Color c2, float t) noexcept;
};

} // namespace foundation::ui
