#include "Foundation/Core/Time/FixedStepper.h"
#include "Foundation/Core/Time/Time.h"

#include <time.h>

#include <cmath>

namespace foundation::core {
namespace {

// The monotonic clock in nanoseconds. Kept private here until the platform layer's clock exists.
uint64_t ReadTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

constexpr uint64_t kTickFrequency = 1000000000ull;

} // namespace

TimePoint TimePoint::Now() { return TimePoint(ReadTicks()); }

Duration TimePoint::operator-(TimePoint other) const
{
    return Duration(detail::TicksToNanoseconds(other.m_ticks, m_ticks, kTickFrequency));
}

TimePoint TimePoint::operator+(Duration duration) const
{
    uint64_t ticks = detail::NanosecondsToTicks(detail::Magnitude(duration.Nanoseconds()), kTickFrequency);
    return TimePoint(duration.Nanoseconds() >= 0 ? m_ticks + ticks : m_ticks - ticks);
}

TimePoint TimePoint::operator-(Duration duration) const
{
    uint64_t ticks = detail::NanosecondsToTicks(detail::Magnitude(duration.Nanoseconds()), kTickFrequency);
    return TimePoint(duration.Nanoseconds() >= 0 ? m_ticks - ticks : m_ticks + ticks);
}

Stopwatch Stopwatch::StartNew()
{
    Stopwatch watch;
    watch.Start();
    return watch;
}

void Stopwatch::Start()
{
    if (m_running)
        return;
    m_startTicks = ReadTicks();
    m_running = true;
}

void Stopwatch::Stop()
{
    if (!m_running)
        return;
    m_accumulated = m_accumulated + Duration(detail::TicksToNanoseconds(m_startTicks, ReadTicks(), kTickFrequency));
    m_running = false;
}

void Stopwatch::Reset()
{
    m_running = false;
    m_accumulated = Duration();
}

void Stopwatch::Restart()
{
    m_accumulated = Duration();
    m_startTicks = ReadTicks();
    m_running = true;
}

Duration Stopwatch::Elapsed() const
{
    if (!m_running)
        return m_accumulated;
    return m_accumulated + Duration(detail::TicksToNanoseconds(m_startTicks, ReadTicks(), kTickFrequency));
}

uint32_t FixedStepper::Advance(float frameSeconds) noexcept
{
    if (m_step <= 0.0f)
    {
        m_accumulator = 0.0f;
        return 0;
    }
    if (frameSeconds > 0.0f)
        m_accumulator += frameSeconds;
    uint32_t count = 0;
    while (m_accumulator >= m_step && count <= m_maxSteps)
    {
        m_accumulator -= m_step;
        ++count;
    }
    // Steps past the maximum are dropped anyway; one remainder avoids a loop that a large
    // accumulator (where subtracting the step no longer changes it) would never leave.
    if (m_accumulator >= m_step)
        m_accumulator = std::isfinite(m_accumulator) ? std::fmod(m_accumulator, m_step) : 0.0f;
    return count < m_maxSteps ? count : m_maxSteps;
}

} // namespace foundation::core
