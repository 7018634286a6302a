// Thickness: four edge widths of a box (padding, margin, insets) in logical units. A pure value.
#pragma once

namespace foundation::ui {

struct Thickness
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    constexpr Thickness() noexcept = default;
    constexpr explicit Thickness(float all) noexcept : left(all), top(all), right(all), bottom(all) {}
    constexpr Thickness(float l, float t, float r, float b) noexcept : left(l), top(t), right(r), bottom(b) {}
};

} // namespace foundation::ui
