// The slot states of HashMap and the window of 16 states its probes read at once.
//
// A state byte is 0 for an empty slot, 1 for a deleted one, and for a full slot 0x80 with seven
// bits of the key's mixed hash below it, so a probe skips most full slots of other keys without
// reading their entries. The state array holds kCloned bytes past the last slot that repeat the
// states of the first slots, so a window read at any slot goes on across the wrap to slot 0.
// Pure and stateless: any thread.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace foundation::core::detail {

constexpr uint8_t kSlotEmpty = 0;
constexpr uint8_t kSlotDeleted = 1;
constexpr uint8_t kSlotFullBit = 0x80;

constexpr bool IsFullSlot(uint8_t state) noexcept { return (state & kSlotFullBit) != 0; }

// The state of a full slot whose key has this mixed hash: its top seven bits, which the slot index
// (taken from the low bits) does not use below 2^57 slots.
constexpr uint8_t FullSlotState(uint64_t mixed) noexcept { return static_cast<uint8_t>(kSlotFullBit | (mixed >> 57)); }

// The states of the 16 slots from one slot on, wrapping past the last slot. Bit i of a query
// stands for slot (first + i) & (capacity - 1).
class ProbeWindow
{
public:
    static constexpr uint64_t kWidth = 16;
    // State bytes past the last slot; a table has at least kWidth slots.
    static constexpr uint64_t kCloned = kWidth - 1;

    explicit ProbeWindow(const uint8_t* first) noexcept
    {
#if defined(__SSE2__)
        m_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
#else
        std::memcpy(m_bytes, first, kWidth);
#endif
    }

    uint32_t Matching(uint8_t state) const noexcept
    {
#if defined(__SSE2__)
        const __m128i equal = _mm_cmpeq_epi8(m_bytes, _mm_set1_epi8(static_cast<char>(state)));
        return static_cast<uint32_t>(_mm_movemask_epi8(equal));
#else
        uint32_t bits = 0;
        for (uint64_t i = 0; i < kWidth; ++i)
            bits |= uint32_t(m_bytes[i] == state) << i;
        return bits;
#endif
    }

    uint32_t Empty() const noexcept { return Matching(kSlotEmpty); }

private:
#if defined(__SSE2__)
    __m128i m_bytes;
#else
    uint8_t m_bytes[kWidth];
#endif
};

// The bits of `bits` below the lowest set bit of `stop`; all of `bits` when `stop` is 0.
constexpr uint32_t BitsBefore(uint32_t bits, uint32_t stop) noexcept { return bits & ((stop & (0u - stop)) - 1u); }

// Whether H says its result already is a full finalising mix of the key (H::kFinalised), so the
// map uses it as it is.
template <typename H, typename = void>
struct IsFinalisedHash
{
    static constexpr bool value = false;
};
template <typename H>
struct IsFinalisedHash<H, decltype(void(H::kFinalised))>
{
    static constexpr bool value = H::kFinalised;
};

} // namespace foundation::core::detail
