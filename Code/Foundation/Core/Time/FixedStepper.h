// FixedStepper: turns variable frame times into a count of fixed simulation steps.
//
// Leftover time stays in the accumulator (below one step after each advance) and carries into the
// next frame; steps beyond the per-advance maximum are consumed and dropped, so a long stall never
// makes later frames catch up. An advance costs at most (maximum + 1) subtractions whatever the
// frame time, so a huge or infinite frame time cannot stall the caller. A plain value without
// synchronisation.
#pragma once

#include <cstdint>

namespace foundation::core {

class FixedStepper
{
public:
    // `step` in seconds; a step of 0 or less makes every advance return 0.
    constexpr FixedStepper(float step, uint32_t maxSteps) noexcept : m_step(step), m_maxSteps(maxSteps) {}

    // Adds `frameSeconds` (nothing when it is 0 or negative) and returns the steps to run now.
    uint32_t Advance(float frameSeconds) noexcept;

    // The fraction of a step left in the accumulator, for interpolating between the last two states.
    float Alpha() const noexcept { return m_step > 0.0f ? m_accumulator / m_step : 0.0f; }

    // Changes the step and the maximum; the time already accumulated stays and counts against the
    // new step at the next advance.
    void SetTiming(float step, uint32_t maxSteps) noexcept
    {
        m_step = step;
        m_maxSteps = maxSteps;
    }
    float Step() const noexcept { return m_step; }
    uint32_t MaxSteps() const noexcept { return m_maxSteps; }

private:
    float m_step;
    uint32_t m_maxSteps;
    float m_accumulator = 0.0f;
};

} // namespace foundation::core
