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

#include "Foundation/Audio/AudioFormat.h"
#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RefCounted.h"

#include <atomic>
#include <cstdint>

namespace foundation::audio {

namespace core = foundation::core;

struct MixerSettings
{
    // Renders on the caller's thread through Read; no device is opened.
    bool headless = false;
    // Headless format (the device's is stereo at the rate the device gives, 48000 asked).
    uint32_t sampleRate = 48000;
    uint32_t channels = 2;
    // The largest block rendered at once; larger reads and device buffers render in several blocks.
    uint32_t maxBlockFrames = 1024;
    // Listeners (1 to 4), all enabled at the origin looking down -z.
    uint32_t listenerCount = 1;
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

// Encoded sound file bytes shared by every voice that decodes them while playing.
class EncodedAudio final : public core::RefCounted
{
public:
    explicit EncodedAudio(core::IAllocator& allocator) : bytes(allocator) {}
    core::Array<uint8_t> bytes;
};

// Opens a new stream positioned at the start of a sound file's encoded bytes; called on the
// mixer's streaming worker thread, once per voice.
class IAudioStreamSource
{
public:
    virtual ~IAudioStreamSource() = default;
    virtual core::UniquePtr<core::IStream> OpenStream() = 0;
};

// Listeners a mixer can hold.
inline constexpr uint32_t kMaxListeners = 4;

// Stored numbers are kept: None 0, Inverse 1, Linear 2, Exponential 3.
enum class AttenuationModel : uint8_t
{
    None = 0,
    Inverse = 1,
    Linear = 2,
    Exponential = 3,
};

// A spatial voice's placement and how distance, direction and motion shape it.
struct VoiceSpatialParams
{
    core::Float3 position{0.0f, 0.0f, 0.0f};
    core::Float3 velocity{0.0f, 0.0f, 0.0f};
    AttenuationModel model = AttenuationModel::Inverse;
    float minDistance = 1.0f;
    float maxDistance = 100.0f;
    float rolloff = 1.0f;
    float dopplerFactor = 1.0f;
    // Full angles of the cone around the voice's direction (0, 0, -1), in radians.
    float coneInnerRadians = 6.28318530718f;
    float coneOuterRadians = 6.28318530718f;
    float coneOuterGain = 0.0f;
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
struct VoiceNode;
class MixerDevice;
class StreamWorker;
struct RingSource;
struct ListenerState
{
    core::Float3 position{0.0f, 0.0f, 0.0f};
    core::Float3 forward{0.0f, 0.0f, -1.0f};
    core::Float3 up{0.0f, 1.0f, 0.0f};
    core::Float3 velocity{0.0f, 0.0f, 0.0f};
    bool enabled = true;
};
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
    // A voice that decodes `encoded` while it plays (on the streaming worker, into its ring). Null
    // when the bytes are not a sound file the decoder opens.
    MixerNode* CreateEncodedVoice(core::RefPtr<EncodedAudio> encoded);
    // A voice that reads a stream `source` opens on the streaming worker; `owner` keeps `source`
    // alive as long as the voice. A stream that does not open plays silence (logged).
    MixerNode* CreateStreamVoice(IAudioStreamSource& source, core::RefPtr<core::RefCounted> owner);
    // A decoded-while-playing voice whose ring is full or whose sound has ended, with no seek
    // pending (a seek waits for the renderer's next block, then for the worker); true for others.
    bool IsStreamReady(const MixerNode* voice) const noexcept;
    // Bytes of ring a voice holds (0 until the worker opened it, and for others).
    uint64_t StreamRingBytes(const MixerNode* voice) const noexcept;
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
    // Keeps up to `count` voice nodes (with their block storage) for reuse: made now, and a voice the
    // renderer has let go returns to them instead of being freed, so creating a voice while they
    // last allocates nothing (a streamed or encoded voice still allocates its ring).
    void ReserveVoices(uint32_t count);
    // Voice nodes ready for reuse.
    uint32_t SpareVoices() const noexcept { return m_spareVoiceCount; }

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
    // A decoded-while-playing voice restarts its decoder at `frame` on the streaming worker; it plays
    // silence from the renderer's next block until the worker has. Starting such a voice after its
    // end seeks it to frame 0 first.
    void SeekToFrame(MixerNode* voice, uint64_t frame);
    // Position in the source, in seconds of the source's rate.
    double CursorSeconds(const MixerNode* voice) const noexcept;
    // Played to its end without looping (cleared by a seek or a start).
    bool AtEnd(const MixerNode* voice) const noexcept;

    // Spatial voices: placement, distance attenuation, cone and Doppler against the closest enabled
    // listener (ties to the lowest index; with none enabled, listener 0). A mono voice is panned by
    // the listener's right; a multi-channel one keeps its channels.
    void SetSpatial(MixerNode* voice, bool spatial, const VoiceSpatialParams& params);
    void SetVoicePosition(MixerNode* voice, core::Float3 position, core::Float3 velocity);
    uint32_t ListenerCount() const noexcept { return m_listenerCount; }
    // Index below ListenerCount, else nothing.
    void SetListener(uint32_t index, core::Float3 position, core::Float3 forward, core::Float3 up,
                     core::Float3 velocity);
    void SetListenerEnabled(uint32_t index, bool enabled);

    // Filters.
    void SetCutoff(MixerNode* filter, float cutoffHz);
    // Splitters.
    void SetOutputVolume(MixerNode* splitter, uint32_t outputBus, float volume);

private:
    friend struct MixerRender;

    MixerNode* AdoptNode(MixerNode* node);
    // A voice node from the spares, reset and live, or a new one.
    detail::VoiceNode* TakeVoice();
    MixerNode* CreateBiquad(MixerNodeKind kind, float cutoffHz);
    MixerNode* CreateRingVoice(detail::RingSource* ring, uint32_t channels, uint32_t sampleRate);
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
    // Voice nodes kept for reuse (not live), linked through MixerNode::nextLive.
    MixerNode* m_spareVoices = nullptr;
    uint32_t m_spareVoiceCount = 0;
    uint32_t m_voiceReserve = 0;
    detail::SpscQueue<detail::MixerCommand>* m_commands = nullptr;
    // Nodes the renderer let go, linked through MixerNode::nextReleased; the main thread takes them all.
    std::atomic<MixerNode*> m_released{nullptr};
    detail::MixerDevice* m_device = nullptr;
    detail::StreamWorker* m_streams = nullptr;
    uint32_t m_listenerCount = 1;
    // Render-thread copies of the listeners.
    detail::ListenerState m_listeners[kMaxListeners];
    // Render-thread state.
    uint64_t m_block = 0;
    float m_masterVolume = 1.0f;
    std::atomic<uint64_t> m_renderedFrames{0};
};

} // namespace foundation::audio
