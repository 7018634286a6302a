// Color32: four unsigned bytes r, g, b, a in that order. Read as one u32 (little-endian memory)
// the value is r | g << 8 | b << 16 | a << 24; images and packed vertex colours rely on this order.
// A pure value: any thread.
#pragma once

#include <cstdint>

namespace foundation::core {

struct Color32
{
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    constexpr Color32() noexcept = default;
    constexpr Color32(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) noexcept : r(r_), g(g_), b(b_), a(a_) {}

    constexpr uint32_t ToU32() const noexcept
    {
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    }
    static constexpr Color32 FromU32(uint32_t v) noexcept
    {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
};

constexpr bool operator==(Color32 x, Color32 y) noexcept { return x.ToU32() == y.ToU32(); }

} // namespace foundation::core
