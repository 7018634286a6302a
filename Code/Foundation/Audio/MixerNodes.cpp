// The mixer's node processing, on the render thread: nothing here allocates, locks or waits.
#include "Foundation/Audio/MixerNodes.h"

#include <cmath>
#include <cstring>

namespace foundation::audio::detail {

namespace {

constexpr float kPi = 3.14159265358979323846f;

void Silence(float* samples, uint64_t count) { std::memset(samples, 0, count * sizeof(float)); }

// Renders the node for `block` if no parent did yet, and gives its output bus.
const float* PullOutput(const OutputLink& link, uint64_t block, uint32_t frames)
{
    MixerNode& node = *link.owner;
    if (node.renderedBlock != block)
    {
        // Marked first, so a cycle reads last block's output instead of recursing.
        node.renderedBlock = block;
        node.Process(block, frames);
    }
    return node.buffers[link.index];
}

} // namespace

bool PullInputs(MixerNode& node, uint64_t block, float* destination, uint32_t frames)
{
    const uint64_t count = uint64_t(frames) * node.channels;
    const OutputLink* link = node.firstInput;
    if (!link)
    {
        Silence(destination, count);
        return false;
    }
    std::memcpy(destination, PullOutput(*link, block, frames), count * sizeof(float));
    for (link = link->next; link; link = link->next)
    {
        const float* source = PullOutput(*link, block, frames);
        for (uint64_t i = 0; i < count; ++i)
            destination[i] += source[i];
    }
    return true;
}

uint32_t SoundState::ApplyGain(float* samples, uint32_t frames, uint32_t channels) noexcept
{
    if (!fade.active)
    {
        const float gain = volume * fade.to;
        if (gain != 1.0f)
            for (uint64_t i = 0, n = uint64_t(frames) * channels; i < n; ++i)
                samples[i] *= gain;
        return frames;
    }
    for (uint32_t f = 0; f < frames; ++f)
    {
        if (fade.position >= fade.length)
        {
            fade.active = false;
            if (stopAtFadeEnd)
            {
                stopAtFadeEnd = false;
                Halt();
                Silence(samples + uint64_t(f) * channels, uint64_t(frames - f) * channels);
                return f;
            }
            const float gain = volume * fade.to;
            for (uint64_t i = uint64_t(f) * channels, n = uint64_t(frames) * channels; i < n; ++i)
                samples[i] *= gain;
            return frames;
        }
        const float gain = volume * fade.GainAt(fade.position);
        ++fade.position;
        for (uint32_t c = 0; c < channels; ++c)
            samples[uint64_t(f) * channels + c] *= gain;
    }
    return frames;
}

void GroupNode::Process(uint64_t block, uint32_t frames)
{
    if (!sound.playing)
    {
        Silence(buffers[0], uint64_t(frames) * channels);
        return;
    }
    PullInputs(*this, block, buffers[0], frames);
    sound.ApplyGain(buffers[0], frames, channels);
}

void VoiceNode::SeekTo(uint64_t frame) noexcept
{
    position = static_cast<double>(frame < sourceFrames ? frame : sourceFrames);
    atEnd = false;
    publishedAtEnd.store(false, std::memory_order_release);
    publishedCursor.store(position / sourceRate, std::memory_order_release);
}

namespace {

// The channel gains of a voice's pan: the stereo law keeps the near channel and scales the far
// one by 1 − |p|; a mono source spreads by the constant-power law.
void PanGains(float pan, uint32_t sourceChannels, float& left, float& right)
{
    const float p = pan < -1.0f ? -1.0f : (pan > 1.0f ? 1.0f : (pan == pan ? pan : 0.0f));
    if (sourceChannels == 1)
    {
        left = std::cos((p + 1.0f) * kPi / 4.0f);
        right = std::sin((p + 1.0f) * kPi / 4.0f);
        return;
    }
    left = p > 0.0f ? 1.0f - p : 1.0f;
    right = p < 0.0f ? 1.0f + p : 1.0f;
}

} // namespace

void VoiceNode::Process(uint64_t, uint32_t frames)
{
    float* out = buffers[0];
    const uint32_t outChannels = channels;
    if (!sound.playing || atEnd || sourceFrames == 0)
    {
        Silence(out, uint64_t(frames) * outChannels);
        return;
    }
    const uint64_t regionEnd = loopEnd == 0 || loopEnd > sourceFrames ? sourceFrames : loopEnd;
    const uint64_t regionStart = loopStart < regionEnd ? loopStart : 0;
    const bool loops = looping && regionEnd > regionStart;
    const double step = rateRatio * (pitch > 0.0f && std::isfinite(pitch) ? pitch : 1.0f);
    float gainLeft = 1.0f, gainRight = 1.0f;
    if (outChannels == 2 && sourceChannels <= 2)
        PanGains(pan, sourceChannels, gainLeft, gainRight);

    uint32_t produced = 0;
    for (; produced < frames; ++produced)
    {
        if (position >= static_cast<double>(sourceFrames) && !loops)
        {
            atEnd = true;
            break;
        }
        const uint64_t index = static_cast<uint64_t>(position);
        const float frac = static_cast<float>(position - static_cast<double>(index));
        uint64_t nextIndex = index + 1;
        if (loops && nextIndex >= regionEnd)
            nextIndex = regionStart;
        else if (nextIndex >= sourceFrames)
            nextIndex = index;
        const float* a = data + index * sourceChannels;
        const float* b = data + nextIndex * sourceChannels;
        float* o = out + uint64_t(produced) * outChannels;
        if (sourceChannels == 1)
        {
            const float s = a[0] + (b[0] - a[0]) * frac;
            if (outChannels == 2)
            {
                o[0] = s * gainLeft;
                o[1] = s * gainRight;
            }
            else
                for (uint32_t c = 0; c < outChannels; ++c)
                    o[c] = s;
        }
        else if (outChannels == 2 && sourceChannels == 2)
        {
            o[0] = (a[0] + (b[0] - a[0]) * frac) * gainLeft;
            o[1] = (a[1] + (b[1] - a[1]) * frac) * gainRight;
        }
        else if (outChannels == 1)
        {
            float sum = 0.0f;
            for (uint32_t c = 0; c < sourceChannels; ++c)
                sum += a[c] + (b[c] - a[c]) * frac;
            o[0] = sum / static_cast<float>(sourceChannels);
        }
        else
            for (uint32_t c = 0; c < outChannels; ++c)
                o[c] = c < sourceChannels ? a[c] + (b[c] - a[c]) * frac : 0.0f;

        position += step;
        if (loops && position >= static_cast<double>(regionEnd))
        {
            const double span = static_cast<double>(regionEnd - regionStart);
            position = static_cast<double>(regionStart) + std::fmod(position - static_cast<double>(regionEnd), span);
        }
    }
    if (produced < frames)
        Silence(out + uint64_t(produced) * outChannels, uint64_t(frames - produced) * outChannels);
    sound.ApplyGain(out, produced, outChannels);
    if (atEnd)
    {
        sound.Halt();
        publishedAtEnd.store(true, std::memory_order_release);
    }
    publishedCursor.store(position / sourceRate, std::memory_order_release);
}

void BiquadNode::SetCutoff(float cutoffHz, uint32_t sampleRate) noexcept
{
    const float nyquist = 0.5f * static_cast<float>(sampleRate);
    float f = std::isfinite(cutoffHz) ? cutoffHz : nyquist;
    if (f < 1.0f)
        f = 1.0f;
    if (f > nyquist * 0.999f)
        f = nyquist * 0.999f;
    const double w0 = 2.0 * 3.14159265358979323846 * f / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * 0.7071);
    const double cw = std::cos(w0);
    const double a0 = 1.0 + alpha;
    double nb0, nb1;
    if (kind == MixerNodeKind::LowPass)
    {
        nb0 = (1.0 - cw) / 2.0;
        nb1 = 1.0 - cw;
    }
    else
    {
        nb0 = (1.0 + cw) / 2.0;
        nb1 = -(1.0 + cw);
    }
    b0 = static_cast<float>(nb0 / a0);
    b1 = static_cast<float>(nb1 / a0);
    b2 = static_cast<float>(nb0 / a0);
    a1 = static_cast<float>(-2.0 * cw / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

void BiquadNode::Process(uint64_t block, uint32_t frames)
{
    float* s = buffers[0];
    PullInputs(*this, block, s, frames);
    for (uint32_t c = 0; c < channels; ++c)
    {
        float sx1 = x1[c], sx2 = x2[c], sy1 = y1[c], sy2 = y2[c];
        for (uint32_t f = 0; f < frames; ++f)
        {
            float& v = s[uint64_t(f) * channels + c];
            const float x = v;
            float y = b0 * x + b1 * sx1 + b2 * sx2 - a1 * sy1 - a2 * sy2;
            if (std::fabs(y) < 1e-18f)
                y = 0.0f;
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            v = y;
        }
        x1[c] = sx1;
        x2[c] = sx2;
        y1[c] = sy1;
        y2[c] = sy2;
    }
}

void DelayNode::Process(uint64_t block, uint32_t frames)
{
    float* s = buffers[0];
    PullInputs(*this, block, s, frames);
    for (uint32_t f = 0; f < frames; ++f)
    {
        float* tap = line + uint64_t(cursor) * channels;
        float* io = s + uint64_t(f) * channels;
        for (uint32_t c = 0; c < channels; ++c)
        {
            const float delayed = tap[c];
            float fed = io[c] + delayed * decay;
            if (std::fabs(fed) < 1e-18f)
                fed = 0.0f;
            tap[c] = fed;
            io[c] += delayed;
        }
        if (++cursor >= lineFrames)
            cursor = 0;
    }
}

void SplitterNode::Process(uint64_t block, uint32_t frames)
{
    PullInputs(*this, block, buffers[0], frames);
    for (uint64_t i = 0, n = uint64_t(frames) * channels; i < n; ++i)
    {
        const float x = buffers[0][i];
        buffers[1][i] = x * volumes[1];
        buffers[0][i] = x * volumes[0];
    }
}

void CustomNode::Process(uint64_t block, uint32_t frames)
{
    const bool fed = PullInputs(*this, block, input, frames);
    if ((!fed && !desc.continuousProcessing) || !desc.process)
    {
        Silence(buffers[0], uint64_t(frames) * channels);
        return;
    }
    const float* inputs[1] = {input};
    float* outputs[1] = {buffers[0]};
    uint32_t inFrames = frames;
    uint32_t outFrames = frames;
    desc.process(desc.user, inputs, &inFrames, outputs, &outFrames);
    if (outFrames < frames)
        Silence(buffers[0] + uint64_t(outFrames) * channels, uint64_t(frames - outFrames) * channels);
}

} // namespace foundation::audio::detail
