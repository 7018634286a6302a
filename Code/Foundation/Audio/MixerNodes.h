// The mixer's node records and the commands that change them, shared by the mixer's sources only.
//
// Ownership of fields: what a node's Process reads and writes belongs to the render thread once the
// node is reachable (its first command was posted); the main thread touches only the fields marked
// main-thread and the atomics the renderer publishes.
#pragma once

#include "Foundation/Audio/Mixer.h"

#include <atomic>
#include <cstdint>

namespace foundation::audio {

struct MixerNode;

namespace detail {

// One output bus of a node and its place in its parent's list of inputs.
struct OutputLink
{
    MixerNode* owner = nullptr;
    uint32_t index = 0;
    MixerNode* parent = nullptr;
    OutputLink* next = nullptr;
};

// A linear ramp of gain counted in frames; at and after `length` the gain is `to`.
struct Fader
{
    float from = 1.0f;
    float to = 1.0f;
    uint64_t length = 0;
    uint64_t position = 0;
    bool active = false;

    float GainAt(uint64_t frame) const noexcept
    {
        if (!active || frame >= length)
            return to;
        return from + (to - from) * (static_cast<float>(frame) / static_cast<float>(length));
    }
};

// What groups and voices share: start/stop, volume and fades.
struct SoundState
{
    bool playing = false;
    float volume = 1.0f;
    // The volume the last rendered block ended at; set by the first block (`primed`).
    float appliedVolume = 1.0f;
    bool primed = false;
    Fader fade;
    bool stopAtFadeEnd = false;
    // Published for the main thread; also set by its Start and Stop.
    std::atomic<bool> publishedPlaying{false};

    float CurrentFadeGain() const noexcept { return fade.active ? fade.GainAt(fade.position) : fade.to; }
    // Applies volume × fade to `frames` frames of `samples` and moves the fade on; stops the sound
    // (returning the frames that still sound) when a stopping fade ends inside the block. A volume
    // changed since the last block ramps linearly across this one.
    uint32_t ApplyGain(float* samples, uint32_t frames, uint32_t channels) noexcept;
    void Halt() noexcept
    {
        playing = false;
        publishedPlaying.store(false, std::memory_order_release);
    }
};

enum class CommandOp : uint8_t
{
    Attach,
    Remove,
    SetVolume,
    Start,
    Stop,
    SetFade,
    StopWithFade,
    ResetStopAndFade,
    SetPan,
    SetPitch,
    SetLooping,
    SetLoopRegion,
    Seek,
    SetCutoff,
    SetOutputVolume,
    SetMasterVolume,
    SetSpatial,
    SetSpatialCone,
    SetVoicePosition,
    SetListenerPlacement,
    SetListenerAxes,
    SetListenerEnabled,
};

struct MixerCommand
{
    CommandOp op = CommandOp::SetVolume;
    uint32_t bus = 0;
    MixerNode* node = nullptr;
    MixerNode* other = nullptr;
    float values[6] = {};
    uint64_t frames[2] = {};
};

} // namespace detail

struct MixerNode
{
    MixerNode(MixerNodeKind nodeKind, uint32_t outputBuses) : kind(nodeKind), outputCount(outputBuses)
    {
        for (uint32_t i = 0; i < 2; ++i)
        {
            outputs[i].owner = this;
            outputs[i].index = i;
        }
    }
    virtual ~MixerNode() = default;
    MixerNode(const MixerNode&) = delete;
    MixerNode& operator=(const MixerNode&) = delete;

    // Renders one block of `frames` frames into buffers[0 .. outputCount); called at most once per
    // block, by the first parent that pulls.
    virtual void Process(uint64_t block, uint32_t frames) = 0;
    virtual detail::SoundState* Sound() noexcept { return nullptr; }

    const MixerNodeKind kind;
    const uint32_t outputCount;
    uint32_t channels = 0;
    detail::OutputLink outputs[2];
    // The output buses attached to this node's input.
    detail::OutputLink* firstInput = nullptr;
    float* buffers[2] = {};
    uint64_t renderedBlock = UINT64_MAX;

    // Main thread.
    MixerNode* nextLive = nullptr;
    MixerNode* prevLive = nullptr;
    void* storage = nullptr;
    // Renderer to main thread, through Mixer::m_released.
    MixerNode* nextReleased = nullptr;
};

namespace detail {

// The sum of every input's output for `block` into `destination` (`frames` × `channels`); false,
// with `destination` silent, when nothing is attached.
bool PullInputs(MixerNode& node, uint64_t block, float* destination, uint32_t frames);

struct EndpointNode final : MixerNode
{
    EndpointNode() : MixerNode(MixerNodeKind::Endpoint, 1) {}
    void Process(uint64_t block, uint32_t frames) override { PullInputs(*this, block, buffers[0], frames); }
};

struct GroupNode final : MixerNode
{
    GroupNode() : MixerNode(MixerNodeKind::Group, 1) {}
    void Process(uint64_t block, uint32_t frames) override;
    SoundState* Sound() noexcept override { return &sound; }
    SoundState sound;
};

struct RingSource;

struct VoiceNode final : MixerNode
{
    VoiceNode() : MixerNode(MixerNodeKind::Voice, 1) {}
    void Process(uint64_t block, uint32_t frames) override;
    SoundState* Sound() noexcept override { return &sound; }
    void SeekTo(uint64_t frame) noexcept;
    // A decoded-while-playing voice: the worker restarts at `frame` for seek request `serial`.
    void SeekRing(uint64_t frame, uint64_t serial) noexcept;
    double CursorFrames() const noexcept;
    // Per-output-channel gains and the rate factor of this block: pan, or the spatial stage.
    void BlockGains(float* gains, double& step) const noexcept;
    // `rampFrom`, when given, holds the gains of the block's start (mono into stereo only): the gains
    // move linearly from them to `gains` across the block's `frames`.
    uint32_t RenderPcm(float* out, uint32_t frames, const float* gains, double step,
                       const float* rampFrom = nullptr) noexcept;
    uint32_t RenderRing(float* out, uint32_t frames, const float* gains, double step) noexcept;

    SoundState sound;
    // Main thread: keeps the samples alive as long as the node.
    core::RefPtr<PcmBuffer> source;
    const float* data = nullptr;
    uint32_t sourceChannels = 1;
    uint64_t sourceFrames = 0;
    double rateRatio = 1.0; // source rate / engine rate
    uint32_t sourceRate = 48000;
    uint32_t engineRate = 48000;
    double position = 0.0;
    float pitch = 1.0f;
    float pan = 0.0f;
    bool looping = false;
    uint64_t loopStart = 0;
    uint64_t loopEnd = 0;
    bool atEnd = false;
    std::atomic<double> publishedCursor{0.0};
    std::atomic<bool> publishedAtEnd{false};

    // Spatial stage.
    bool spatial = false;
    VoiceSpatialParams placement;
    const ListenerState* listeners = nullptr;
    uint32_t listenerCount = 1;

    // A decoded-while-playing source (owned; freed on the main thread after the worker let it go).
    RingSource* ring = nullptr;
    double ringFraction = 0.0;
    // The seek request this voice waits for the worker to carry out (0: none), and where it goes.
    uint64_t seekWait = 0;
    uint64_t seekTarget = 0;
    // The source frame of ring frame `ringOrigin` (the last seek's first frame).
    uint64_t ringBase = 0;
    uint64_t ringOrigin = 0;

    // The channel gains (pan, distance, cone) the last block ended at: a change ramps across the
    // next block instead of stepping.
    float lastGains[kMaxChannels] = {};
    bool gainsPrimed = false;
};

struct BiquadNode final : MixerNode
{
    BiquadNode(MixerNodeKind filterKind) : MixerNode(filterKind, 1) {}
    void Process(uint64_t block, uint32_t frames) override;
    // New coefficients for `cutoffHz`; the filter state is kept.
    void SetCutoff(float cutoffHz, uint32_t sampleRate) noexcept;

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1[kMaxChannels] = {}, x2[kMaxChannels] = {}, y1[kMaxChannels] = {}, y2[kMaxChannels] = {};
};

struct DelayNode final : MixerNode
{
    DelayNode() : MixerNode(MixerNodeKind::Delay, 1) {}
    void Process(uint64_t block, uint32_t frames) override;

    float* line = nullptr;
    uint32_t lineFrames = 1;
    uint32_t cursor = 0;
    float decay = 0.0f;
};

struct SplitterNode final : MixerNode
{
    SplitterNode() : MixerNode(MixerNodeKind::Splitter, 2) {}
    void Process(uint64_t block, uint32_t frames) override;
    float volumes[2] = {1.0f, 1.0f};
    // The first output's own storage; for a block it may instead point at the single input's.
    float* ownFirst = nullptr;
};

struct CustomNode final : MixerNode
{
    CustomNode() : MixerNode(MixerNodeKind::Custom, 1) {}
    ~CustomNode() override
    {
        if (desc.release)
            desc.release(desc.user);
    }
    void Process(uint64_t block, uint32_t frames) override;
    CustomNodeDesc desc;
    float* input = nullptr;
};

} // namespace detail
} // namespace foundation::audio
