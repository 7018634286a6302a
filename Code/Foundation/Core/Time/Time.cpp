#include "Foundation/Core/Time/FixedStepper.h"
#include "Foundation/Core/Time/Time.h"

#include "Foundation/Core/Platform/System.h"

#include <cmath>

namespace foundation::core {
namespace {

uint64_t ReadTicks() { return sys::GetTicks(); }

int64_t TicksBetween(uint64_t from, uint64_t to)
{
    return detail::TicksToNanoseconds(from, to, sys::GetTickFrequency());
}

uint64_t TicksIn(Duration duration)
{
    return detail::NanosecondsToTicks(detail::Magnitude(duration.Nanoseconds()), sys::GetTickFrequency());
}

} // namespace

TimePoint TimePoint::Now() { return TimePoint(ReadTicks()); }

Duration TimePoint::operator-(TimePoint other) const
{
    return Duration(TicksBetween(other.m_ticks, m_ticks));
}

TimePoint TimePoint::operator+(Duration duration) const
{
    uint64_t ticks = TicksIn(duration);
    return TimePoint(duration.Nanoseconds() >= 0 ? m_ticks + ticks : m_ticks - ticks);
}

TimePoint TimePoint::operator-(Duration duration) const
{
    uint64_t ticks = TicksIn(duration);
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
    m_accumulated = m_accumulated + Duration(TicksBetween(m_startTicks, ReadTicks()));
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
    return m_accumulated + Duration(TicksBetween(m_startTicks, ReadTicks()));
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
    // Subtraction counts exactly while the numbers are small; past a few thousand steps the count
    // comes from one division, so neither a huge maximum nor an infinite frame time can make the
    // loop run for long (or forever, once subtracting the step no longer changes the accumulator).
    constexpr uint64_t kCountedSteps = 4096;
    const uint64_t limit = uint64_t(m_maxSteps) + 1; // one past the maximum: the rest is dropped
    uint64_t count = 0;
    while (m_accumulator >= m_step && count < limit && count < kCountedSteps)
    {
        m_accumulator -= m_step;
        ++count;
    }
    if (m_accumulator >= m_step)
    {
        if (!std::isfinite(m_accumulator))
        {
            count = limit;
            m_accumulator = 0.0f;
        }
        else
        {
            if (count < limit)
            {
                const double more = std::floor(double(m_accumulator) / double(m_step));
                count = more >= double(limit - count) ? limit : count + uint64_t(more);
            }
            m_accumulator = std::fmod(m_accumulator, m_step);
        }
    }
    return count < m_maxSteps ? uint32_t(count) : m_maxSteps;
}

} // namespace foundation::core
