// Time measurement: Duration (signed nanoseconds), TimePoint (a reading of the monotonic tick
// clock) and Stopwatch (a timer that accumulates over several running periods).
//
// The arithmetic works for any tick frequency (ticks are nanoseconds on this platform); conversions
// split whole seconds from the remainder so that long spans do not overflow without 128-bit maths.
// These are plain values without synchronisation; the clock itself may be read from any thread.
#pragma once

#include <compare>
#include <cstdint>

namespace foundation::core {

namespace detail {

// Nanoseconds from tick reading `from` to `to` at `frequency` ticks per second; negative when `to`
// is earlier, 0 when the frequency is 0. A span too long for signed 64-bit nanoseconds (about 292
// years) saturates at the largest value of its sign rather than wrapping to a wrong one.
constexpr int64_t TicksToNanoseconds(uint64_t from, uint64_t to, uint64_t frequency) noexcept
{
    if (frequency == 0)
        return 0;
    const bool forward = to >= from;
    const uint64_t limit = forward ? 9223372036854775807ull : 9223372036854775808ull;
    uint64_t d = forward ? to - from : from - to;
    uint64_t seconds = d / frequency;
    if (seconds > limit / 1000000000ull)
        return forward ? static_cast<int64_t>(limit) : static_cast<int64_t>(0ull - limit);
    uint64_t ns = seconds * 1000000000ull + ((d % frequency) * 1000000000ull) / frequency;
    if (ns > limit)
        ns = limit;
    return forward ? static_cast<int64_t>(ns) : static_cast<int64_t>(0ull - ns);
}

// Ticks in `magnitude` nanoseconds at `frequency` ticks per second.
constexpr uint64_t NanosecondsToTicks(uint64_t magnitude, uint64_t frequency) noexcept
{
    return frequency * (magnitude / 1000000000ull) + (frequency * (magnitude % 1000000000ull)) / 1000000000ull;
}

constexpr uint64_t Magnitude(int64_t value) noexcept
{
    return value < 0 ? 0ull - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

} // namespace detail

class Duration
{
public:
    constexpr Duration() noexcept = default;
    constexpr explicit Duration(int64_t nanoseconds) noexcept : m_nanoseconds(nanoseconds) {}

    constexpr int64_t Nanoseconds() const noexcept { return m_nanoseconds; }
    constexpr double Seconds() const noexcept { return static_cast<double>(m_nanoseconds) / 1000000000.0; }

    constexpr Duration operator+(Duration other) const noexcept { return Duration(m_nanoseconds + other.m_nanoseconds); }
    constexpr auto operator<=>(const Duration&) const noexcept = default;

private:
    int64_t m_nanoseconds = 0;
};

class TimePoint
{
public:
    constexpr TimePoint() noexcept = default;
    constexpr explicit TimePoint(uint64_t ticks) noexcept : m_ticks(ticks) {}

    // The monotonic clock now.
    static TimePoint Now();

    constexpr uint64_t Ticks() const noexcept { return m_ticks; }

    // From `other` to this reading; negative when `other` is later.
    Duration operator-(TimePoint other) const;
    TimePoint operator+(Duration duration) const;
    TimePoint operator-(Duration duration) const;

    constexpr auto operator<=>(const TimePoint&) const noexcept = default;

private:
    uint64_t m_ticks = 0;
};

class Stopwatch
{
public:
    constexpr Stopwatch() noexcept = default;

    // Running, nothing accumulated, started now.
    static Stopwatch StartNew();

    // Starts a running period; nothing when already running.
    void Start();
    // Ends the running period and adds it; nothing when stopped.
    void Stop();
    // Stopped, nothing accumulated.
    void Reset();
    // Nothing accumulated, running from now.
    void Restart();

    bool IsRunning() const noexcept { return m_running; }
    // The accumulated time plus, while running, the time since the last start.
    Duration Elapsed() const;

private:
    uint64_t m_startTicks = 0;
    Duration m_accumulated;
    bool m_running = false;
};

} // namespace foundation::core
