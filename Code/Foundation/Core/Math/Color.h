// Color: a linear RGBA colour of four floats (channels nominally 0..1, nothing clamps them
// except the 8-bit packing), and its packing to and from 0xRRGGBBAA. A pure value: any thread.
#pragma once

#include <algorithm>
#include <cstdint>

namespace foundation::core {

struct Color
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f; // default is opaque black

    constexpr Color() noexcept = default;
    constexpr Color(float r_, float g_, float b_, float a_) noexcept : r(r_), g(g_), b(b_), a(a_) {}

    // 0xRRGGBBAA. A channel below 0 or NaN gives byte 0, one at or above 1 gives 255, anything
    // between rounds half up.
    constexpr uint32_t ToRGBA8() const noexcept
    {
        return (ChannelByte(r) << 24) | (ChannelByte(g) << 16) | (ChannelByte(b) << 8) | ChannelByte(a);
    }

    // Each byte divided by 255; unpacking a packed 0..1 colour gives every channel back to
    // within 1/510.
    static constexpr Color FromRGBA8(uint32_t packed) noexcept
    {
        return {static_cast<float>(packed >> 24) / 255.0f, static_cast<float>((packed >> 16) & 0xFFu) / 255.0f,
                static_cast<float>((packed >> 8) & 0xFFu) / 255.0f, static_cast<float>(packed & 0xFFu) / 255.0f};
    }

    static const Color White;
    static const Color Black;
    static const Color Red;
    static const Color Green;
    static const Color Blue;
    static const Color Transparent;

private:
    static constexpr uint32_t ChannelByte(float k) noexcept
    {
        if (!(k >= 0.0f)) // negative or NaN
            return 0;
        return static_cast<uint32_t>(std::min(k, 1.0f) * 255.0f + 0.5f);
    }
};

inline constexpr Color Color::White{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Color::Black{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color::Red{1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color::Green{0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr Color Color::Blue{0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr Color Color::Transparent{0.0f, 0.0f, 0.0f, 0.0f};

// Channel-wise, alpha included; neither clamps.
constexpr Color operator+(Color x, Color y) noexcept { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
constexpr Color operator*(Color c, float s) noexcept { return {c.r * s, c.g * s, c.b * s, c.a * s}; }
constexpr bool operator==(Color x, Color y) noexcept { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }

} // namespace foundation::core
