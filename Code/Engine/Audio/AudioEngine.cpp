/*
 * Holds the bus levels and a list of run groups that disappear when their fade runs out. BeginRun
 * adds a group, EndRun marks it or, without a fade, removes it at once, and Advance counts marked
 * groups down.
 */
#include "Engine/Audio/AudioEngine.h"

namespace engine::audio {

namespace {

// Guards the array index, since a cast can give an AudioBus any byte value.
bool Known(AudioBus bus) noexcept
{
    return static_cast<uint32_t>(bus) < kFixedBusCount;
}

} // namespace

void AudioEngine::ApplyBusLayout(const AudioBusLayout& layout) noexcept
{
    for (uint32_t i = 0; i < kFixedBusCount; ++i)
    {
        // Going through the setter gives layout values the same lower limit of 0.
        SetBusVolume(AudioBus(i), layout.buses[i].volume);
        SetBusMuted(AudioBus(i), layout.buses[i].muted);
    }
}

void AudioEngine::SetBusVolume(AudioBus bus, float volume) noexcept
{
    if (Known(bus))
        m_buses.volume[static_cast<uint32_t>(bus)] = volume > 0.0f ? volume : 0.0f;
}

float AudioEngine::BusVolume(AudioBus bus) const noexcept
{
    return Known(bus) ? m_buses.volume[static_cast<uint32_t>(bus)] : 0.0f;
}

void AudioEngine::SetBusMuted(AudioBus bus, bool muted) noexcept
{
    if (Known(bus))
        m_buses.muted[static_cast<uint32_t>(bus)] = muted;
}

bool AudioEngine::BusMuted(AudioBus bus) const noexcept
{
    return Known(bus) && m_buses.muted[static_cast<uint32_t>(bus)];
}

const AudioEngine::RunGroup* AudioEngine::FindRun(const void* runKey) const noexcept
{
    for (const RunGroup& run : m_runs)
        if (run.key == runKey)
            return &run;
    return nullptr;
}

void AudioEngine::BeginRun(const void* runKey)
{
    // A group already fading counts as present, so a new begin does not cancel its fade.
    if (!runKey || FindRun(runKey))
        return;
    m_runs.PushBack(RunGroup{runKey, false, 0.0f});
}

bool AudioEngine::HasRun(const void* runKey) const noexcept
{
    return FindRun(runKey) != nullptr;
}

void AudioEngine::EndRun(const void* runKey, float fadeSeconds)
{
    for (uint64_t i = 0; i < m_runs.Size(); ++i)
    {
        RunGroup& run = m_runs[i];
        if (run.key != runKey)
            continue;
        // Written as a negation so that NaN also ends the run at once.
        if (!(fadeSeconds > 0.0f))
        {
            m_runs.RemoveAt(i);
            return;
        }
        // A second end never lengthens a fade already under way.
        if (!run.ending || fadeSeconds < run.fadeLeft)
            run.fadeLeft = fadeSeconds;
        run.ending = true;
        return;
    }
}

bool AudioEngine::IsRunEnding(const void* runKey) const noexcept
{
    const RunGroup* run = FindRun(runKey);
    return run && run->ending;
}

void AudioEngine::Advance(float dt)
{
    for (uint64_t i = 0; i < m_runs.Size();)
    {
        RunGroup& run = m_runs[i];
        if (run.ending)
        {
            run.fadeLeft -= dt;
            if (run.fadeLeft <= 0.0f)
            {
                // The next group moves into slot i, so i is not advanced. With 0.03 s left and
                // steps of 0.016, the second step reaches -0.002 and removes the group.
                m_runs.RemoveAt(i);
                continue;
            }
        }
        ++i;
    }
}

} // namespace engine::audio
