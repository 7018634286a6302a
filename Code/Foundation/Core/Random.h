// Random: the engine's pseudo-random generator, PCG32 (a 64-bit linear congruential state with the
// XSH-RR output permutation). A seed and a stream number give reproducible, independent sequences;
// every 32-bit draw advances the state by exactly one step, so a sequence depends only on the seed,
// the stream and the order of calls.
//
// Not a source of secrets (see Guid::TryGenerateFromSystemEntropy for system entropy). Cheap to
// copy; not synchronised: each owner keeps its own and uses it from one thread at a time.
#pragma once

#include <cstdint>

namespace foundation::core {

class Random
{
public:
    static constexpr uint64_t kMultiplier = 0x5851f42d4c957f2dull;
    // The seed and stream the engine's scenes, content database and script hosts use.
    static constexpr uint64_t kDefaultSeed = 0x853c49e6748fea9bull;
    static constexpr uint64_t kDefaultStream = 0xda3e39cb94b95bdbull;

    // increment = stream x 2 + 1; state = (seed + increment) x multiplier + increment (mod 2^64).
    constexpr explicit Random(uint64_t seed = kDefaultSeed, uint64_t stream = kDefaultStream) noexcept
        : m_state(0), m_increment(stream * 2 + 1)
    {
        m_state = (seed + m_increment) * kMultiplier + m_increment;
    }

    constexpr uint32_t NextU32() noexcept
    {
        const uint64_t old = m_state;
        m_state = old * kMultiplier + m_increment;
        const uint32_t x = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        const uint32_t rotation = static_cast<uint32_t>(old >> 59);
        return (x >> rotation) | (x << ((32 - rotation) & 31));
    }
    // Two draws: the first gives the high half.
    constexpr uint64_t NextU64() noexcept
    {
        const uint64_t high = NextU32();
        return (high << 32) | NextU32();
    }
    // [0, 1) with 24 bits of resolution.
    constexpr float NextFloat() noexcept { return static_cast<float>(NextU32() >> 8) * (1.0f / 16777216.0f); }
    // min + f x (max - min) in 32-bit floats; max itself only through rounding of the largest draws.
    constexpr float NextFloat(float min, float max) noexcept { return min + NextFloat() * (max - min); }
    // Inclusive bounds. When they cover all 2^32 values the raw draw is returned; when max < min
    // the result is min. One draw either way.
    int32_t NextInt(int32_t min, int32_t max) noexcept;
    constexpr bool NextBool() noexcept { return (NextU32() & 1) != 0; }

    constexpr uint64_t State() const noexcept { return m_state; }
    constexpr uint64_t Increment() const noexcept { return m_increment; }

private:
    uint64_t m_state;
    uint64_t m_increment; // always odd
};

} // namespace foundation::core
