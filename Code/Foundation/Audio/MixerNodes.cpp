// The mixer's node processing, on the render thread: nothing here allocates, locks or waits.
#include "Foundation/Audio/MixerNodes.h"

#include "Foundation/Audio/MixerStream.h"
#include "Foundation/Audio/Spatial.h"

#include <cmath>
#include <cstring>

namespace foundation::audio::detail {

namespace {

// Renders audio one block at a time by pulling: a node's Process calls PullInputs, which processes
// the attached nodes that have not rendered this block and sums their buffers. Voices end the
// recursion: BlockGains sets their channel gains and step, then RenderPcm reads samples from
// memory or RenderRing reads what the streaming worker wrote. Groups and voices finish in
// SoundState::ApplyGain, which applies volume and fades and may halt them. Positions, filter
// history, delay lines and last gains stay in the nodes between blocks, so the signal continues
// across block edges.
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
    // Looked up after Process, because a splitter may point buffers[0] at its input's buffer while
    // it renders.
    return node.buffers[link.index];
}

} // namespace

// Mixes the outputs attached to the node into `destination`, which receives `frames` × channels
// samples. The result tells whether anything is attached, not whether it is audible: a stopped
// voice still counts as an input and gives true.
bool PullInputs(MixerNode& node, uint64_t block, float* destination, uint32_t frames)
{
    const uint64_t count = uint64_t(frames) * node.channels;
    const OutputLink* link = node.firstInput;
    if (!link)
    {
        Silence(destination, count);
        return false;
    }
    // The first input is copied rather than added, so the destination needs no clearing and may
    // hold old samples.
    std::memcpy(destination, PullOutput(*link, block, frames), count * sizeof(float));
    for (link = link->next; link; link = link->next)
    {
        const float* source = PullOutput(*link, block, frames);
        for (uint64_t i = 0; i < count; ++i)
            destination[i] += source[i];
    }
    return true;
}

// Multiplies the block by volume and fade, and returns how many frames were rendered before a fade
// halted the sound, or `frames` if none did. The fade counts the frames passed in here, so a voice
// that produced nothing this block does not advance it.
uint32_t SoundState::ApplyGain(float* samples, uint32_t frames, uint32_t channels) noexcept
{
    // A volume change since the last block is ramped across this one, so it never steps; the first
    // block a sound renders starts at its volume.
    const float from = primed ? appliedVolume : volume;
    const float to = volume;
    // An empty block leaves the applied volume alone, so a pending change is still ramped by the
    // next block that has frames.
    if (frames > 0)
    {
        primed = true;
        appliedVolume = to;
    }
    const bool ramps = from != to;
    const float perFrame = ramps ? (to - from) / static_cast<float>(frames) : 0.0f;
    // Frame f uses f + 1 so that the last frame lands on the new volume: from 0 to 1 over 4 frames
    // gives 0.25, 0.5, 0.75 and 1.
    const auto volumeAt = [&](uint32_t f) { return ramps ? from + perFrame * static_cast<float>(f + 1) : to; };
    if (!fade.active && !ramps)
    {
        // A finished fade leaves its target behind as a constant factor, so a sound faded to 0.5
        // stays at half its volume.
        const float gain = volume * fade.to;
        if (gain != 1.0f)
            for (uint64_t i = 0, n = uint64_t(frames) * channels; i < n; ++i)
                samples[i] *= gain;
        return frames;
    }
    for (uint32_t f = 0; f < frames; ++f)
    {
        // Tested before the frame is scaled: with a length of 480 in a 512-frame block, frames 0
        // to 479 fade, then frame 480 ends it. With stopAtFadeEnd set, the remaining 32 frames are
        // silenced and 480 is returned. A length equal to the block ends at the first frame of the
        // next one.
        if (fade.active && fade.position >= fade.length)
        {
            fade.active = false;
            if (stopAtFadeEnd)
            {
                stopAtFadeEnd = false;
                Halt();
                Silence(samples + uint64_t(f) * channels, uint64_t(frames - f) * channels);
                return f;
            }
        }
        const float gain = volumeAt(f) * (fade.active ? fade.GainAt(fade.position) : fade.to);
        if (fade.active)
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
    // The inputs advance by the whole block before the gain is applied, so when a fade halts the
    // group partway, their cursors already stand past the last frame heard.
    PullInputs(*this, block, buffers[0], frames);
    sound.ApplyGain(buffers[0], frames, channels);
}

// Gives the position to publish. For a looping ring of known length, `position` keeps counting
// past the loop end, while RenderPcm wraps its own position and needs no folding.
double VoiceNode::CursorFrames() const noexcept
{
    if (!ring || ring->length == kUnknownLength || !looping)
        return position;
    // The ring holds the frames in play order, the loop unrolled: fold the count back into the region.
    const uint64_t length = ring->length;
    const uint64_t end = loopEnd == 0 || loopEnd > length ? length : loopEnd;
    const uint64_t start = loopStart < end ? loopStart : 0;
    const uint64_t played = static_cast<uint64_t>(position);
    if (played < end || end <= start)
        return position;
    // With region [200, 600) and 1100 frames played, the cursor is 200 + (1100 − 600) % 400 = 300.
    // The fraction of a frame is dropped.
    return static_cast<double>(start + (played - end) % (end - start));
}

// Starts the render side of a ring seek, which RenderRing completes once the worker's seekApplied
// reaches `serial`. The target is kept unclamped here and limited to the sound's length at that
// point.
void VoiceNode::SeekRing(uint64_t frame, uint64_t serial) noexcept
{
    if (!ring)
        return;
    seekWait = serial;
    seekTarget = frame;
    // Process returns early while this is set, so a voice that had ended would otherwise not reach
    // the part of RenderRing that finishes the seek.
    atEnd = false;
    position = static_cast<double>(frame);
    publishedAtEnd.store(false, std::memory_order_release);
    publishedCursor.store(sourceRate ? position / sourceRate : 0.0, std::memory_order_release);
    // From now on nothing of the ring is read until the worker has restarted.
    ring->seekAcked.store(serial, std::memory_order_release);
}

void VoiceNode::SeekTo(uint64_t frame) noexcept
{
    // A decoded-while-playing voice is sought through its worker (SeekRing).
    if (ring)
        return;
    position = static_cast<double>(frame < sourceFrames ? frame : sourceFrames);
    atEnd = false;
    publishedAtEnd.store(false, std::memory_order_release);
    publishedCursor.store(position / sourceRate, std::memory_order_release);
}

namespace {

// One output frame from source frames `a` and `b` at `frac` between them: the source's channels
// mapped to the engine's (mono spread to all, many to one by the mean, others by index), each
// scaled by its channel gain.
inline void EmitFrame(const float* a, const float* b, float frac, float* o, uint32_t sourceChannels,
                      uint32_t outChannels, const float* gains)
{
    if (sourceChannels == 1)
    {
        const float s = a[0] + (b[0] - a[0]) * frac;
        for (uint32_t c = 0; c < outChannels; ++c)
            o[c] = s * gains[c];
    }
    else if (sourceChannels == outChannels)
        for (uint32_t c = 0; c < outChannels; ++c)
            o[c] = (a[c] + (b[c] - a[c]) * frac) * gains[c];
    else if (outChannels == 1)
    {
        // Many channels into one: 0.8 and 0.2 average to 0.5, so summing channels does not raise
        // the level.
        float sum = 0.0f;
        for (uint32_t c = 0; c < sourceChannels; ++c)
            sum += a[c] + (b[c] - a[c]) * frac;
        o[0] = sum / static_cast<float>(sourceChannels) * gains[0];
    }
    else
        for (uint32_t c = 0; c < outChannels; ++c)
            o[c] = c < sourceChannels ? (a[c] + (b[c] - a[c]) * frac) * gains[c] : 0.0f;
}

} // namespace

// Computes the block's target gain for each output channel and `step`, the source frames to
// advance per output frame. A 44100 Hz source on a 48000 Hz engine at pitch 2 has a step of
// 0.91875 × 2 = 1.8375, and Doppler multiplies that further. A pitch that is zero, negative or not
// finite counts as 1.
void VoiceNode::BlockGains(float* gains, double& step) const noexcept
{
    for (uint32_t c = 0; c < channels; ++c)
        gains[c] = 1.0f;
    step = rateRatio * (pitch > 0.0f && std::isfinite(pitch) ? pitch : 1.0f);
    float pan = this->pan;
    if (spatial)
    {
        // The closest enabled listener; ties to the lowest index; none enabled: listener 0.
        uint32_t chosen = 0;
        float best = INFINITY;
        for (uint32_t i = 0; i < listenerCount; ++i)
        {
            if (!listeners[i].enabled)
                continue;
            const float d = core::LengthSquared(placement.position - listeners[i].position);
            if (d < best)
            {
                best = d;
                chosen = i;
            }
        }
        const ListenerState& listener = listeners[chosen];
        const float d = core::Distance(placement.position, listener.position);
        const float gain =
            DistanceAttenuation(placement.model, d, placement.minDistance, placement.maxDistance, placement.rolloff) *
            ConeGain(placement.position, listener.position, placement.coneInnerRadians, placement.coneOuterRadians,
                     placement.coneOuterGain);
        for (uint32_t c = 0; c < channels; ++c)
            gains[c] = gain;
        const float doppler = DopplerFactor(placement.position, placement.velocity, listener.position,
                                            listener.velocity, placement.dopplerFactor);
        if (doppler > 0.0f && std::isfinite(doppler))
            step *= doppler;
        // A multi-channel spatial voice leaves here with distance and cone gain on its channels;
        // only a mono one goes on to be panned.
        if (sourceChannels != 1)
            return;
        pan = SpatialPan(placement.position, listener.position, listener.forward, listener.up);
    }
    // Panning needs a stereo engine and a mono or stereo source; other layouts keep the gains set
    // so far.
    if (channels != 2 || sourceChannels > 2)
        return;
    float left, right;
    if (sourceChannels == 1)
        MonoPanGains(pan, left, right);
    else
    {
        // The stereo law keeps the near channel and scales the far one by 1 − |p|.
        const float p = pan < -1.0f ? -1.0f : (pan > 1.0f ? 1.0f : (pan == pan ? pan : 0.0f));
        left = p > 0.0f ? 1.0f - p : 1.0f;
        right = p < 0.0f ? 1.0f + p : 1.0f;
    }
    gains[0] *= left;
    gains[1] *= right;
}

// Resamples from memory by linear interpolation and returns the frames written, fewer than asked
// only when a voice that does not loop reaches its end. It alternates between long runs that need
// no boundary checks and single frames at an edge. With `rampFrom` set, gains move from those
// values to `gains` over the block.
uint32_t VoiceNode::RenderPcm(float* out, uint32_t frames, const float* gains, double step,
                              const float* rampFrom) noexcept
{
    const float blockFrames = static_cast<float>(frames);
    const uint64_t regionEnd = loopEnd == 0 || loopEnd > sourceFrames ? sourceFrames : loopEnd;
    // A start at or beyond the end is replaced by 0, so the region [500, 300) plays as [0, 300).
    const uint64_t regionStart = loopStart < regionEnd ? loopStart : 0;
    const bool loops = looping && regionEnd > regionStart;
    const uint32_t outChannels = channels;
    uint32_t produced = 0;
    // Process has already turned away an empty source, so this subtraction cannot wrap.
    const double lastFrame = static_cast<double>(sourceFrames - 1);
    while (produced < frames)
    {
        // A position between the last frame and the end still plays: with 10 frames, 9.5 holds
        // frame 9, and 10 ends the voice.
        if (position >= static_cast<double>(sourceFrames) && !loops)
        {
            atEnd = true;
            break;
        }
        // The frames up to the next loop wrap or the last frame interpolate without a boundary
        // check: both neighbours of each lie inside the source.
        const double stop = loops ? static_cast<double>(regionEnd - 1) : lastFrame;
        uint32_t run = 0;
        if (position < stop && step > 0.0)
        {
            // With stop 9, position 0 and step 2, floor(4.5) gives a run of 4 at positions 0, 2, 4
            // and 6. Position 8 then leaves a reach of 0 and goes through the single-frame path.
            // Rounding down keeps index + 1 at or below stop.
            const double reach = std::floor((stop - position) / step);
            // Compared as doubles before the cast, because a tiny step can make the reach larger
            // than a uint32_t holds.
            run = reach < double(frames - produced) ? static_cast<uint32_t>(reach) : frames - produced;
        }
        if (run > 0)
        {
            float* o = out + uint64_t(produced) * outChannels;
            double p = position;
            if (sourceChannels == 1 && outChannels == 2 && rampFrom)
            {
                // The block's gain ramp folded into the copy: frame k of the block has from + (k + 1) × slope.
                const float slopeLeft = (gains[0] - rampFrom[0]) / blockFrames;
                const float slopeRight = (gains[1] - rampFrom[1]) / blockFrames;
                for (uint32_t f = 0; f < run; ++f)
                {
                    const uint64_t i = static_cast<uint64_t>(p);
                    const float frac = static_cast<float>(p - static_cast<double>(i));
                    const float s = data[i] + (data[i + 1] - data[i]) * frac;
                    // Counted from the start of the block, not of the run, so the ramp carries on
                    // evenly when a loop wrap splits the block into several runs.
                    const float k = static_cast<float>(produced + f + 1);
                    o[2 * f] = s * (rampFrom[0] + slopeLeft * k);
                    o[2 * f + 1] = s * (rampFrom[1] + slopeRight * k);
                    p += step;
                }
            }
            else if (sourceChannels == 1 && outChannels == 2)
            {
                const float left = gains[0], right = gains[1];
                for (uint32_t f = 0; f < run; ++f)
                {
                    const uint64_t i = static_cast<uint64_t>(p);
                    const float frac = static_cast<float>(p - static_cast<double>(i));
                    const float s = data[i] + (data[i + 1] - data[i]) * frac;
                    o[2 * f] = s * left;
                    o[2 * f + 1] = s * right;
                    p += step;
                }
            }
            else
                for (uint32_t f = 0; f < run; ++f)
                {
                    const uint64_t i = static_cast<uint64_t>(p);
                    const float frac = static_cast<float>(p - static_cast<double>(i));
                    EmitFrame(data + i * sourceChannels, data + (i + 1) * sourceChannels, frac,
                              o + uint64_t(f) * outChannels, sourceChannels, outChannels, gains);
                    p += step;
                }
            position = p;
            produced += run;
            continue;
        }
        // One frame at a boundary: its next neighbour wraps to the loop start or holds the last frame.
        const uint64_t index = static_cast<uint64_t>(position);
        const float frac = static_cast<float>(position - static_cast<double>(index));
        uint64_t nextIndex = index + 1;
        // In a region [100, 200), frame 199 blends towards frame 100, which joins the end of the
        // loop to its start.
        if (loops && nextIndex >= regionEnd)
            nextIndex = regionStart;
        else if (nextIndex >= sourceFrames)
            nextIndex = index;
        float at[kMaxChannels];
        const float* frameGains = gains;
        if (rampFrom)
        {
            // The same ramp as in the long runs: the frame at index `produced` has covered
            // (produced + 1) / blockFrames of the way.
            const float k = static_cast<float>(produced + 1) / blockFrames;
            for (uint32_t c = 0; c < outChannels; ++c)
                at[c] = rampFrom[c] + (gains[c] - rampFrom[c]) * k;
            frameGains = at;
        }
        EmitFrame(data + index * sourceChannels, data + nextIndex * sourceChannels, frac,
                  out + uint64_t(produced) * outChannels, sourceChannels, outChannels, frameGains);
        ++produced;
        position += step;
        if (loops && position >= static_cast<double>(regionEnd))
        {
            const double span = static_cast<double>(regionEnd - regionStart);
            // The overshoot is kept so the loop stays in time: in region [100, 200), 199 plus a
            // step of 3 is 202, which wraps to 102. The fmod also covers a step longer than the
            // region.
            position = static_cast<double>(regionStart) + std::fmod(position - static_cast<double>(regionEnd), span);
        }
    }
    return produced;
}

// Resamples frames the worker has written to the ring and returns how many it produced. `written`
// and `consumed` are running frame counts, reduced modulo the capacity only to index the ring, so
// their difference is the number of frames available.
uint32_t VoiceNode::RenderRing(float* out, uint32_t frames, const float* gains, double step) noexcept
{
    RingSource& source = *ring;
    uint64_t consumed = source.consumed.load(std::memory_order_relaxed);
    if (seekWait != 0)
    {
        // Silence while the worker restarts; then the frames from before the seek are skipped.
        if (source.seekApplied.load(std::memory_order_acquire) < seekWait)
            return 0;
        // The relaxed load relies on the acquire of seekApplied just above for its ordering.
        const uint64_t stale = source.discardUntil.load(std::memory_order_relaxed);
        if (consumed < stale)
            consumed = stale;
        source.consumed.store(consumed, std::memory_order_release);
        // Ties the running count to the source position. After a seek to 5000 with discardUntil at
        // 12000, the origin is 12000 and the base 5000, so a count of 12256 later gives position
        // 5256.
        ringOrigin = consumed;
        ringBase = source.length != kUnknownLength && seekTarget > source.length ? source.length : seekTarget;
        ringFraction = 0.0;
        seekWait = 0;
    }
    if (!source.ready.load(std::memory_order_acquire))
    {
        // Not opened yet: silence, and the sound has not started.
        if (source.Over())
            atEnd = true;
        return 0;
    }
    const uint32_t outChannels = channels;
    const uint64_t capacity = source.capacity;
    uint32_t produced = 0;
    for (; produced < frames; ++produced)
    {
        const uint64_t written = source.written.load(std::memory_order_acquire);
        if (written == consumed)
        {
            // `written` is read again after Over, because the worker may add its last frames
            // between the first load and its finish; ending on the older count would cut them off.
            if (source.Over() && source.written.load(std::memory_order_acquire) == consumed)
                atEnd = true;
            // Otherwise the worker fell behind (or is rewinding a clip set looping after it read
            // its end): the rest of the block is silence.
            break;
        }
        const float* a = source.ring + (consumed % capacity) * sourceChannels;
        // With one frame available there is no neighbour to blend with, so that frame is held.
        const float* b = written - consumed >= 2 ? source.ring + ((consumed + 1) % capacity) * sourceChannels : a;
        EmitFrame(a, b, static_cast<float>(ringFraction), out + uint64_t(produced) * outChannels, sourceChannels,
                  outChannels, gains);
        ringFraction += step;
        const double whole = std::floor(ringFraction);
        ringFraction -= whole;
        const uint64_t advance = static_cast<uint64_t>(whole);
        // Limited to what has been written: with a step of 3 and 2 frames left, the count moves by
        // 2 and cannot pass the worker.
        consumed += advance < written - consumed ? advance : written - consumed;
    }
    // Released after the frames have been read, because from here on the worker may reuse their
    // space.
    source.consumed.store(consumed, std::memory_order_release);
    position = static_cast<double>(ringBase + (consumed - ringOrigin));
    return produced;
}

// Renders one voice block: source frames at the channel gains, then silence for what the source
// could not supply, then volume and fade. A stopped or ended voice leaves at the top with its
// position and last gains untouched.
void VoiceNode::Process(uint64_t, uint32_t frames)
{
    float* out = buffers[0];
    const uint32_t outChannels = channels;
    if (!sound.playing || atEnd || (!ring && sourceFrames == 0))
    {
        Silence(out, uint64_t(frames) * outChannels);
        return;
    }
    // The acquire load of `ready` comes before the format fields are read. Comparing the rates
    // skips the update once the format has been taken over.
    if (ring && ring->ready.load(std::memory_order_acquire) && sourceRate != ring->sampleRate)
    {
        // The worker has opened the sound: its format is known from now on.
        sourceChannels = ring->channels;
        sourceRate = ring->sampleRate;
        rateRatio = static_cast<double>(sourceRate) / static_cast<double>(engineRate);
    }
    float gains[kMaxChannels];
    double step = 1.0;
    BlockGains(gains, step);
    bool ramps = false;
    if (gainsPrimed)
        for (uint32_t c = 0; c < outChannels; ++c)
            ramps = ramps || lastGains[c] != gains[c];
    // Mono into stereo from memory (the common case) ramps inside the copy; the rest render at unit
    // gains and are ramped after.
    const bool fused = ramps && !ring && sourceChannels == 1 && outChannels == 2;
    float unit[kMaxChannels];
    for (uint32_t c = 0; c < outChannels; ++c)
        unit[c] = 1.0f;
    // Unit gains keep the old and new gains from being applied twice when the ramp below does the
    // scaling.
    const float* applied = ramps && !fused ? unit : gains;
    const uint32_t produced = ring ? RenderRing(out, frames, applied, step)
                                   : RenderPcm(out, frames, applied, step, fused ? lastGains : nullptr);
    if (ramps && !fused)
    {
        // From the last block's gains to this one's across the block: a listener that moves, a pan
        // or a spatial setting that changes never steps the signal.
        for (uint32_t c = 0; c < outChannels; ++c)
        {
            const float from = lastGains[c];
            const float perFrame = (gains[c] - from) / static_cast<float>(frames);
            float* o = out + c;
            for (uint32_t f = 0; f < produced; ++f)
                o[uint64_t(f) * outChannels] *= from + perFrame * static_cast<float>(f + 1);
        }
    }
    // A block that produced nothing keeps the gains of the last audible one, so the next ramp
    // starts from what was heard. Until a first frame is produced the voice stays unprimed and
    // starts at its gains without a ramp.
    if (produced > 0 || !gainsPrimed)
    {
        for (uint32_t c = 0; c < outChannels; ++c)
            lastGains[c] = gains[c];
        gainsPrimed = produced > 0;
    }
    if (produced < frames)
        Silence(out + uint64_t(produced) * outChannels, uint64_t(frames - produced) * outChannels);
    sound.ApplyGain(out, produced, outChannels);
    // Halted after ApplyGain, so the last frames of the sound still get their volume and fade.
    if (atEnd)
    {
        sound.Halt();
        publishedAtEnd.store(true, std::memory_order_release);
    }
    publishedCursor.store(sourceRate ? CursorFrames() / sourceRate : 0.0, std::memory_order_release);
}

// Recomputes the coefficients and leaves the sample history alone, so the cutoff can change while
// sound runs through the filter. `kind` picks the response: LowPass, or high-pass for anything
// else.
void BiquadNode::SetCutoff(float cutoffHz, uint32_t sampleRate) noexcept
{
    const float nyquist = 0.5f * static_cast<float>(sampleRate);
    float f = std::isfinite(cutoffHz) ? cutoffHz : nyquist;
    if (f < 1.0f)
        f = 1.0f;
    // At exactly half the sample rate sin(w0), and with it alpha, would vanish. At 48000 Hz a
    // cutoff of 30000 becomes 23976, and one that is not finite ends there too.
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
    // Dividing by a0 here saves Process a division per sample. The numerator is symmetric, so b2
    // equals b0.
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
        // Each channel has its own last two inputs and outputs. They are loaded into locals for
        // the loop and stored back after it; starting a block from zeros would click at its edge.
        float sx1 = x1[c], sx2 = x2[c], sy1 = y1[c], sy2 = y2[c];
        for (uint32_t f = 0; f < frames; ++f)
        {
            float& v = s[uint64_t(f) * channels + c];
            const float x = v;
            float y = b0 * x + b1 * sx1 + b2 * sx2 - a1 * sy1 - a2 * sy2;
            // A decaying tail is cut to zero before it reaches subnormal floats, which many
            // processors handle slowly; as y feeds back, they would otherwise linger.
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
            // The line holds the input plus its own decayed echo, while the output adds the
            // undecayed tap. With lineFrames 100 and decay 0.5, an impulse of 1 comes out as 1 at
            // frame 0, 1 at 100, 0.5 at 200 and 0.25 at 300. `fed` is computed before io[c]
            // changes, so the echo is not fed in twice.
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
    const uint64_t n = uint64_t(frames) * channels;
    if (!ownFirst)
        ownFirst = buffers[0];
    // The last block may have left buffers[0] pointing at an input's buffer; without this reset
    // the mix or the scaled copy below would be written into another node's samples.
    buffers[0] = ownFirst;
    // A single input (a voice's splitter) is read where it lies instead of copied first, and at
    // full volume the first output is that input itself for this block.
    const float* in = buffers[0];
    if (firstInput && !firstInput->next)
        in = PullOutput(*firstInput, block, frames);
    else
        PullInputs(*this, block, buffers[0], frames);
    const float v0 = volumes[0], v1 = volumes[1];
    float* out1 = buffers[1];
    // With several inputs or none, the signal already lies in ownFirst and there is nothing to
    // borrow.
    if (v0 == 1.0f && in != ownFirst)
    {
        buffers[0] = const_cast<float*>(in);
        for (uint64_t i = 0; i < n; ++i)
            out1[i] = in[i] * v1;
        return;
    }
    float* out0 = buffers[0];
    for (uint64_t i = 0; i < n; ++i)
    {
        // Read before either write, because `in` and out0 are the same buffer when the inputs were
        // mixed into ownFirst.
        const float x = in[i];
        out1[i] = x * v1;
        out0[i] = x * v0;
    }
}

void CustomNode::Process(uint64_t block, uint32_t frames)
{
    // Pulled before the check below, so attached voices keep advancing even when there is no
    // process function.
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
    // The callback may report fewer frames than asked; the rest of the buffer still holds older
    // samples and is cleared.
    if (outFrames < frames)
        Silence(buffers[0] + uint64_t(outFrames) * channels, uint64_t(frames - outFrames) * channels);
}

} // namespace foundation::audio::detail
