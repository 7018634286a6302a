// Mixer: the engine's own audio mixer, a pull-based graph of nodes rendering f32 interleaved audio
// at one rate and channel count (the engine format). Leaves pull their inputs once per block: the
// endpoint pulls its inputs, each group pulls its own, down to the voices, which resample their
// sources. A node read by two parents is still rendered once per block, and a stopped group does not
// pull its inputs at all, so the cursors below it stand still.
//
// The mixer runs either on an audio device, whose callback renders, or headless, where Read renders
// on the caller's thread. It opens no sound device itself beyond its own device layer and holds no
// device type in this header.
//
// Threads: every call here except Read is the main thread's (one thread at a time). Parameter and
// graph changes travel to the renderer through a single-producer single-consumer queue drained at the
// start of each block, so a change takes effect at the next block. Nodes the graph has let go are
// handed back through a second queue and freed on the main thread by CollectReleased (called by every
// Create, Destroy and Close). The renderer never allocates, locks or touches files. Read may run on
// another thread than the main thread, but only one thread renders.
//
// Nodes are owned by the mixer: DestroyNode (or Close) frees them. A node pointer is valid from its
// Create until its DestroyNode.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RefCounted.h"

#include <atomic>
#include <cstdint>

namespace foundation::audio {

namespace core = foundation::core;

// The engine format's bounds: channels of the engine and of every source, and sample rates.
inline constexpr uint32_t kMaxChannels = 8;
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 384000;

struct MixerSettings
{
    // Renders on the caller's thread through Read; no device is opened.
    bool headless = false;
    // Headless format (the device's is stereo at the rate the device gives, 48000 asked).
    uint32_t sampleRate = 48000;
    uint32_t channels = 2;
    // The largest block rendered at once; larger reads and device buffers render in several blocks.
    uint32_t maxBlockFrames = 1024;
    // Changes that may wait in the queue at once; more wait for the renderer (device) or are
    // dropped with an Error (a headless mixer nobody reads).
    uint32_t commandCapacity = 4096;
};

// Decoded audio shared by every voice that plays it: interleaved f32, never copied by a voice.
// Immutable once a voice plays it.
class PcmBuffer final : public core::RefCounted
{
public:
    explicit PcmBuffer(core::IAllocator& allocator) : samples(allocator) {}

    uint64_t Frames() const noexcept { return channels == 0 ? 0 : samples.Size() / channels; }

    core::Array<float> samples;
    uint32_t channels = 1;
    uint32_t sampleRate = 48000;
};

enum class MixerNodeKind : uint8_t
{
    Endpoint,
    Group,
    Voice,
    LowPass,
    HighPass,
    Delay,
    Splitter,
    Custom,
};

struct MixerNode;

// The custom node's processing, on the render thread: one input bus of `*inputFrames` frames and one
// output bus of `*outputFrames` frames, both in the engine format; the callback sets both counts to
// the frames it consumed and produced. The input is silence for a node with nothing attached.
using MixerProcessFn = void (*)(void* user, const float* const* inputs, uint32_t* inputFrames, float** outputs,
                                uint32_t* outputFrames);

struct CustomNodeDesc
{
    MixerProcessFn process = nullptr;
    void* user = nullptr;
    // Processed even with nothing attached to its input, so a tail rings out; without it such a node
    // outputs silence and is not called.
    bool continuousProcessing = false;
    // Called on the main thread once the renderer can no longer reach the node (when it is freed);
    // this is where `user` is released. May be null.
    void (*release)(void* user) = nullptr;
};

namespace detail {
class MixerDevice;
struct MixerCommand;
template <typename T>
class SpscQueue;
} // namespace detail

class Mixer
{
public:
    explicit Mixer(core::IAllocator& allocator = core::DefaultAllocator());
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Opens the device (stereo f32, 48000 asked, another rate accepted) or, headless, takes the
    // settings' format. Fails (logged) when the device cannot be opened or the format is out of
    // bounds; the mixer then stays closed and a caller may open it headless instead.
    core::Status Open(const MixerSettings& settings);
    // Stops the device, then frees every node.
    void Close();
    bool IsOpen() const noexcept { return m_endpoint != nullptr; }
    bool IsHeadless() const noexcept { return m_headless; }
    uint32_t SampleRate() const noexcept { return m_sampleRate; }
    uint32_t Channels() const noexcept { return m_channels; }
    uint32_t MaxBlockFrames() const noexcept { return m_maxBlockFrames; }

    // Headless: renders `frames` frames of the engine format into `output` on this thread. Nothing
    // (and `output` untouched) on a device mixer or a closed one.
    void Read(float* output, uint32_t frames);
    // Frames rendered so far (any thread).
    uint64_t RenderedFrames() const noexcept { return m_renderedFrames.load(std::memory_order_acquire); }

    // The node that every graph ends in; master volume, then a hard clip to [-1, 1] (NaN as 0).
    MixerNode* Endpoint() const noexcept { return m_endpoint; }
    void SetMasterVolume(float volume);

    // Node creation: null on allocation failure or a closed mixer. New nodes are attached nowhere,
    // except a group, which is attached to `parent` (null: the endpoint). Groups start playing;
    // voices start stopped.
    MixerNode* CreateGroup(MixerNode* parent);
    MixerNode* CreateVoice(core::RefPtr<PcmBuffer> source);
    // Second-order low- and high-pass (Q 0.7071) at `cutoffHz`.
    MixerNode* CreateLowPass(float cutoffHz);
    MixerNode* CreateHighPass(float cutoffHz);
    // Echoes its input after `frames` frames (at least 1), each echo `decay` times the last; the dry
    // signal passes at full level.
    MixerNode* CreateDelay(uint32_t frames, float decay);
    // Two outputs carrying its input, each at its own volume (SetOutputVolume).
    MixerNode* CreateSplitter();
    MixerNode* CreateCustomNode(const CustomNodeDesc& desc);
    // Detaches the node from the graph (its inputs are left attached to nothing) and frees it once
    // the renderer has let it go. Null and the endpoint do nothing.
    void DestroyNode(MixerNode* node);
    // Frees the nodes the renderer has handed back.
    void CollectReleased();

    // Attaches output bus `outputBus` of `node` to the input of `parent` (null: detached). Allowed
    // while audio plays; takes effect at the next block.
    void Attach(MixerNode* node, uint32_t outputBus, MixerNode* parent);

    // Groups and voices.
    void SetVolume(MixerNode* node, float volume);
    void Start(MixerNode* node);
    void Stop(MixerNode* node);
    // A linear fade of the node's gain from `from` (below 0: the gain it has now) to `to` over
    // `milliseconds`, counted in frames of the engine rate.
    void SetFade(MixerNode* node, float from, float to, uint32_t milliseconds);
    // Fades to 0 from the gain it has now, then stops.
    void StopWithFade(MixerNode* node, uint32_t milliseconds);
    // Forgets a pending stop and any fade: the gain is the volume alone.
    void ResetStopAndFade(MixerNode* node);
    // As last published by the renderer, or as set by the last Start or Stop since.
    bool IsPlaying(const MixerNode* node) const noexcept;

    // Voices. Pan in [-1, 1]; pitch as a rate factor (above 0); loop region in source frames,
    // [start, end), end 0 meaning the end of the source.
    void SetPan(MixerNode* voice, float pan);
    void SetPitch(MixerNode* voice, float pitch);
    void SetLooping(MixerNode* voice, bool looping);
    void SetLoopRegion(MixerNode* voice, uint64_t startFrame, uint64_t endFrame);
    void SeekToFrame(MixerNode* voice, uint64_t frame);
    // Position in the source, in seconds of the source's rate.
    double CursorSeconds(const MixerNode* voice) const noexcept;
    // Played to its end without looping (cleared by a seek or a start).
    bool AtEnd(const MixerNode* voice) const noexcept;

    // Filters.
    void SetCutoff(MixerNode* filter, float cutoffHz);
    // Splitters.
    void SetOutputVolume(MixerNode* splitter, uint32_t outputBus, float volume);

private:
    friend struct MixerRender;

    MixerNode* AdoptNode(MixerNode* node);
    MixerNode* CreateBiquad(MixerNodeKind kind, float cutoffHz);
    void Post(const detail::MixerCommand& command);
    void FreeNode(MixerNode* node);
    // The renderer: a whole device buffer or Read, split into blocks.
    void Render(float* output, uint32_t frames);
    static void DeviceRender(void* user, float* output, uint32_t frames);

    core::IAllocator& m_allocator;
    bool m_headless = false;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_maxBlockFrames = 0;
    MixerNode* m_endpoint = nullptr;
    // Every live node, on the main thread (the endpoint included), linked through MixerNode::nextLive.
    MixerNode* m_live = nullptr;
    detail::SpscQueue<detail::MixerCommand>* m_commands = nullptr;
    // Nodes the renderer let go, linked through MixerNode::nextReleased; the main thread takes them all.
    std::atomic<MixerNode*> m_released{nullptr};
    detail::MixerDevice* m_device = nullptr;
    // Render-thread state.
    uint64_t m_block = 0;
    float m_masterVolume = 1.0f;
    std::atomic<uint64_t> m_renderedFrames{0};
};

} // namespace foundation::audio
