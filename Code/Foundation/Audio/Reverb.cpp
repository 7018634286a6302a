/*
 * Turns a stereo signal into a dry and reverberated mix inside a custom mixer node.
 * CreateReverbNode sizes the delay lines and stores the parameters before it hands the node to the
 * mixer, because the render callback relies on both. For each block the callback copies feedback
 * and damping from the shared atomics into plain members, then runs a mono mix through the combs
 * and all-passes of each side. Once the node exists, record and state are freed by its release
 * callback; DestroyReverbNode only asks the mixer to drop the node.
 */
#include "Foundation/Audio/Reverb.h"

#include "Foundation/Audio/Mixer.h"

#include <cstring>

namespace foundation::audio {

namespace {

float Clamp01(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }
float Min1(float value) { return value > 1.0f ? 1.0f : value; }

void SizeLine(core::Array<float>& buffer, uint32_t length)
{
    buffer.Resize(length);
    std::memset(buffer.Data(), 0, uint64_t(length) * sizeof(float));
}

} // namespace

void FreeverbState::Initialize(uint32_t sampleRate)
{
    // Stretches the 44100 Hz tunings to the real rate so delays keep their length in time. At
    // 48000 Hz the first comb gets 1116 * 1.0884 = 1214 samples on the left and (1116 + 23) *
    // 1.0884 = 1239 on the right.
    const float scale = static_cast<float>(sampleRate) / 44100.0f;
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint32_t spread = c == 0 ? 0 : kStereoSpread;
        for (uint32_t i = 0; i < 8; ++i)
        {
            uint32_t length = static_cast<uint32_t>(static_cast<float>(kCombTunings[i] + spread) * scale);
            // The minimum keeps the line from being empty at very low rates: CombProcess reads
            // line[index] before it checks the index against the size.
            SizeLine(combs[c][i].buffer, length < 4 ? 4 : length);
            combs[c][i].index = 0;
            combs[c][i].filterStore = 0.0f;
        }
        for (uint32_t i = 0; i < 4; ++i)
        {
            uint32_t length = static_cast<uint32_t>(static_cast<float>(kAllpassTunings[i] + spread) * scale);
            SizeLine(allpasses[c][i].buffer, length < 2 ? 2 : length);
            allpasses[c][i].index = 0;
        }
    }
    initialized = true;
}

void FreeverbState::SetParams(const AudioReverbParams& params) noexcept
{
    // NaN compares false everywhere: it takes the "below 0" branches, so it never reaches a filter.
    const float room = params.roomSize >= 0.0f ? Min1(params.roomSize) : -1.0f;
    // Maps room size 0..1 to feedback 0.7..0.98, so 0.5 gives 0.84. Staying below 1 is what makes
    // the comb loop die away.
    feedback.store(room < 0.0f ? 0.7f : room * 0.28f + 0.7f, std::memory_order_relaxed);
    damp.store(Clamp01(params.damping >= 0.0f ? params.damping : 0.0f) * 0.4f, std::memory_order_relaxed);
    const float wetLevel = Clamp01(params.wetLevel >= 0.0f ? params.wetLevel : 0.0f);
    wet.store(wetLevel, std::memory_order_relaxed);
    // A negative or NaN dry level is derived from the clamped wet level: wet 0.4 gives dry 0.6.
    dry.store(params.dryLevel >= 0.0f ? Min1(params.dryLevel) : 1.0f - wetLevel, std::memory_order_relaxed);
}

float FreeverbState::CombProcess(Comb& comb, float input) noexcept
{
    float* line = comb.buffer.Data();
    const float y = line[comb.index];
    // One-pole low-pass inside the feedback loop: the larger m_damp is, the more of the previous
    // value stays and the faster high frequencies fade with each pass.
    comb.filterStore = Undenormal(y * (1.0f - m_damp) + comb.filterStore * m_damp);
    line[comb.index] = Undenormal(input + comb.filterStore * m_feedback);
    if (++comb.index >= comb.buffer.Size())
        comb.index = 0;
    // Returns the sample read before the overwrite, so the delay equals the full buffer length.
    return y;
}

float FreeverbState::AllpassProcess(Allpass& allpass, float input) noexcept
{
    float* line = allpass.buffer.Data();
    const float b = line[allpass.index];
    line[allpass.index] = Undenormal(input + b * 0.5f);
    if (++allpass.index >= allpass.buffer.Size())
        allpass.index = 0;
    return b - input;
}

void FreeverbState::ProcessStereo(const float* input, float* output, uint32_t frames) noexcept
{
    if (!initialized)
        return;
    // Loaded once per block, so all combs and frames of the block share the same feedback and
    // damping.
    m_feedback = feedback.load(std::memory_order_relaxed);
    m_damp = damp.load(std::memory_order_relaxed);
    const float wetGain = wet.load(std::memory_order_relaxed) * 3.0f;
    const float dryGain = dry.load(std::memory_order_relaxed);
    for (uint32_t f = 0; f < frames; ++f)
    {
        const float inL = input[2 * f];
        const float inR = input[2 * f + 1];
        // Scaled down because the combs build up: at feedback 0.98 a constant input settles at 1 /
        // (1 - 0.98) = 50 times its size, and eight combs are summed.
        const float x = (inL + inR) * 0.015f;
        float accL = 0.0f;
        float accR = 0.0f;
        for (uint32_t i = 0; i < 8; ++i)
        {
            accL += CombProcess(combs[0][i], x);
            accR += CombProcess(combs[1][i], x);
        }
        for (uint32_t i = 0; i < 4; ++i)
        {
            accL = AllpassProcess(allpasses[0][i], accL);
            accR = AllpassProcess(allpasses[1][i], accR);
        }
        output[2 * f] = inL * dryGain + accL * wetGain;
        output[2 * f + 1] = inR * dryGain + accR * wetGain;
    }
}

namespace {

void ReleaseReverb(void* user)
{
    auto* reverb = static_cast<ReverbNode*>(user);
    // Fetched before the deletes, since the pointer to the allocator lives in the record being
    // freed.
    core::IAllocator& allocator = *reverb->allocator;
    allocator.Delete(reverb->state);
    allocator.Delete(reverb);
}

} // namespace

ReverbNode* CreateReverbNode(core::IAllocator& allocator, Mixer& mixer, const AudioReverbParams& params)
{
    if (!mixer.IsOpen())
        return nullptr;
    auto* reverb = allocator.New<ReverbNode>();
    if (!reverb)
        return nullptr;
    reverb->allocator = &allocator;
    reverb->channels = mixer.Channels();
    reverb->state = allocator.New<FreeverbState>();
    if (!reverb->state)
    {
        allocator.Delete(reverb);
        return nullptr;
    }
    reverb->state->Initialize(mixer.SampleRate());
    reverb->state->SetParams(params);

    CustomNodeDesc desc;
    desc.process = &ReverbNodeProcess;
    desc.user = reverb;
    // The delay lines still hold sound after the input has gone quiet, so the node has to keep
    // running for the tail to be heard.
    desc.continuousProcessing = true;
    desc.release = &ReleaseReverb;
    reverb->node = mixer.CreateCustomNode(desc);
    if (!reverb->node)
    {
        ReleaseReverb(reverb);
        return nullptr;
    }
    return reverb;
}

void DestroyReverbNode(Mixer& mixer, ReverbNode* reverb)
{
    if (reverb)
        mixer.DestroyNode(reverb->node);
}

void ReverbNodeProcess(void* node, const float* const* inputs, uint32_t* inputFrameCount, float** outputs,
                       uint32_t* outputFrameCount)
{
    auto* reverb = static_cast<ReverbNode*>(node);
    // Handles the smaller of the two counts and reports it back for both sides, so neither buffer
    // is overrun.
    const uint32_t frames = *inputFrameCount < *outputFrameCount ? *inputFrameCount : *outputFrameCount;
    if (reverb->channels == 2 && reverb->state)
        reverb->state->ProcessStereo(inputs[0], outputs[0], frames);
    else if (inputs[0] != outputs[0])
        std::memcpy(outputs[0], inputs[0], uint64_t(frames) * reverb->channels * sizeof(float));
    *inputFrameCount = frames;
    *outputFrameCount = frames;
}

} // namespace foundation::audio
