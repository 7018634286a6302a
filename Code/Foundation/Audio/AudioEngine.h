// AudioEngine: the base layer's voice engine over the mixer. It owns the output device (or runs
// without one), a fixed set of voice slots named by generation-tagged handles, the four fixed bus
// groups and the listeners. A new voice takes a free slot or steals the one of lowest priority
// (then farthest from the primary listener); a stolen voice fades out on the dying list while its
// slot already plays the new one.
//
// Without a device (asked for, or after the device failed to open) the mixer renders inside Update
// on the calling thread, so voices, fades and ends advance exactly as they would on a device and
// handles stay valid. With a device, the device thread renders the graph; every change goes through
// the mixer's own queue.
//
// Clip data: a decoded clip's f32 samples (and its mono downmix, for spatial plays of multi-channel
// clips) are decoded once and shared by all its voices; a keep-compressed clip gives each voice its
// own decoder over the encoded bytes; a streamed clip's voices read streams its source opens. Tables
// of clip data keep a reference to the clip and are dropped by Update once nothing else holds it.
//
// Buses: every voice ends in one of the four fixed bus groups (Master feeds the output, the others
// feed Master) or in a named custom bus of the applied layout, below a fixed bus or another custom
// bus; each bus has a volume, a mute and an effect chain. Groups: a run group stands for one game
// run and a scene group for one scene of a run; each gets its own group per bus the first time a
// voice needs one, so a whole run or scene is paused, muted, faded or torn down at once, and each run
// has its own bus volumes. A scene also carries a zone reverb on its Effects path and a send reverb
// fed by its voices' sends; both feed the run's Effects path through a group of the scene, so the
// run's gains, mute and pause, and the scene's pause, hold for their tails too. Music is one looping
// voice per run (and one for the engine), replaced with a cross-fade.
//
// Threads: every operation belongs to the thread that owns the engine (the main thread). The engine
// takes no locks of its own.
#pragma once

#include "Foundation/Audio/BusLayout.h"
#include "Foundation/Audio/Mixer.h"
#include "Foundation/Audio/Reverb.h"
#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::vfs {
class IFileSystem;
}

namespace foundation::audio {

namespace core = foundation::core;

class AudioClip;

enum class AudioBus : uint8_t
{
    Master = 0,
    Effects = 1,
    Music = 2,
    UI = 3,
};

inline constexpr uint32_t kInvalidVoiceSlot = 0xFFFFFFFFu;

// Names one voice of one engine. Generations start at 1, so {k, 0} never names a voice; a handle
// stops naming its voice once the voice ends, since the slot's generation moves on.
struct VoiceHandle
{
    uint32_t slot = kInvalidVoiceSlot;
    uint32_t generation = 0;

    // Consults no engine: true for any slot but the invalid one.
    bool IsValid() const noexcept { return slot != kInvalidVoiceSlot; }
    bool operator==(const VoiceHandle&) const noexcept = default;
};

// Start-up settings, copied at construction.
struct AudioEngineSettings
{
    bool headless = false;
    uint32_t voiceCount = 64;
    // Slots only streamed clips play in.
    uint32_t reservedVoiceCount = 8;
    // Mixing rate without a device; 0 means 48000.
    uint32_t sampleRate = 48000;
    // 0 becomes 1, more than 4 becomes 4.
    uint32_t listenerCount = 1;
    // Default fade of stop, pause and resume.
    float fadeSeconds = 0.01f;
    float stealFadeSeconds = 0.03f;
    // Stolen voices still fading out; 0 cuts stolen voices at once.
    uint32_t maxDyingVoices = 8;
    // A second play of one clip within this many seconds returns the first voice (see `dedupe`).
    float dedupeWindowSeconds = 1.0f / 30.0f;
    // Where names the engine did not make itself are opened (read-only, confined); may be null.
    foundation::vfs::IFileSystem* fileSystem = nullptr;
};

// Stored numbers: None 0, Inverse 1, Linear 2, Exponential 3; above 3 counts as Inverse.
enum class AudioAttenuationModel : uint8_t
{
    None = 0,
    Inverse = 1,
    Linear = 2,
    Exponential = 3,
};

// Everything one play needs.
struct AudioPlayParams
{
    AudioBus bus = AudioBus::Effects;
    // Custom bus to route to; empty for none.
    core::String busName;
    // Multiplied by the clip's gain.
    float volume = 1.0f;
    float pitch = 1.0f;
    // Pan of a non-spatial voice, -1 left to 1 right.
    float pan = 0.0f;
    // The clip's own loop flag also makes the voice loop.
    bool loop = false;
    // A voice of higher priority is stolen later.
    uint8_t priority = 128;
    uint64_t sceneGroup = 0;
    // Used only when sceneGroup is 0.
    uint64_t runGroup = 0;
    bool startPaused = false;
    // Return the live voice of the same clip started less than dedupeWindowSeconds ago.
    bool dedupe = true;
    float reverbSend = 0.0f;
    bool spatial = false;
    // Cutoff of the distance low-pass at maxDistance; 0 or less for none.
    float distanceLowpassHz = 4000.0f;
    core::Float3 position{0.0f, 0.0f, 0.0f};
    core::Float3 velocity{0.0f, 0.0f, 0.0f};
    float minDistance = 1.0f;
    float maxDistance = 100.0f;
    AudioAttenuationModel attenuationModel = AudioAttenuationModel::Inverse;
    float rolloff = 1.0f;
    float dopplerFactor = 1.0f;
    float coneInnerAngleDegrees = 360.0f;
    float coneOuterAngleDegrees = 360.0f;
    float coneOuterGain = 0.0f;
};

struct VoiceStatus
{
    bool valid = false;
    bool playing = false;
    bool paused = false;
    bool stopping = false;
    bool spatial = false;
    float volume = 1.0f;
    float pitch = 1.0f;
    AudioBus bus = AudioBus::Effects;
    core::String busName;
    uint8_t priority = 0;
    core::Float3 position{0.0f, 0.0f, 0.0f};
    // The cutoff last applied to the distance low-pass, 0 for none.
    float lowpassHz = 0.0f;
    float cursorSeconds = 0.0f;
    float reverbSend = 0.0f;
};

// A fade in seconds as whole milliseconds: max(seconds, 0) × 1000 + 0.5, truncated.
uint64_t FadeMilliseconds(float seconds) noexcept;

class AudioEngine
{
public:
    // Starts the engine: the device, or without one when asked or when no device opens (Warning).
    // Never fails; a total failure (Error) leaves an engine on which every operation does nothing.
    AudioEngine(core::IAllocator& allocator, const AudioEngineSettings& settings);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    const AudioEngineSettings& Settings() const noexcept;
    // Runs without a device (asked for or after the fallback).
    bool IsHeadless() const noexcept;
    bool IsInitialized() const noexcept;
    uint32_t SampleRate() const noexcept;
    uint32_t Channels() const noexcept;
    // Engine seconds: the sum of the clamped dt of every Update.
    double Clock() const noexcept;

    // dt is clamped to [0, 0.25] s. Without a device, renders dt of audio on this thread. Frees
    // voices that ended and stolen voices whose fade is over, moves ramps and distance low-passes,
    // and drops clip data nothing uses any more.
    void Update(float dt);

    void SetMasterVolume(float volume);
    float MasterVolume() const noexcept;
    // Slots that are not Free.
    uint64_t ActiveVoiceCount() const noexcept;
    uint64_t DyingVoiceCount() const noexcept;
    // Clips whose data the engine holds (decoded, encoded or streamed).
    uint64_t HeldClipCount() const noexcept;

    // Listener 0; also the primary listener position that stealing and the low-pass measure from.
    void SetListenerTransform(core::Float3 position, core::Float3 forward, core::Float3 up, core::Float3 velocity);
    // Index below ListenerCount, else nothing.
    void SetListenerTransformIndexed(uint32_t index, core::Float3 position, core::Float3 forward, core::Float3 up,
                                     core::Float3 velocity);
    void SetListenerEnabled(uint32_t index, bool enabled);
    // 0 when not initialised.
    uint32_t ListenerCount() const noexcept;

    // The invalid handle on any failure.
    VoiceHandle Play(const core::RefPtr<AudioClip>& clip, const AudioPlayParams& params);

    // Per-voice operations; a handle that names no voice does nothing (false, default status).
    void Stop(VoiceHandle handle);
    // The fade is the larger of `fadeSeconds` and the settings' fade.
    void Stop(VoiceHandle handle, float fadeSeconds);
    void StopAll();
    void SetPaused(VoiceHandle handle, bool paused);
    bool IsPlaying(VoiceHandle handle) const noexcept;
    bool IsValidHandle(VoiceHandle handle) const noexcept;
    bool GetVoiceStatus(VoiceHandle handle, VoiceStatus& status) const;
    // The run group the live voice plays in (0 for none); false for a handle that names no voice.
    bool VoiceRunGroup(VoiceHandle handle, uint64_t& runGroup) const noexcept;
    // Fade ≤ 0 sets at once; otherwise a smoothstep ramp from the current value.
    void SetVoiceVolume(VoiceHandle handle, float volume, float fadeSeconds);
    void SetVoicePitch(VoiceHandle handle, float pitch, float seconds);
    void SetVoicePan(VoiceHandle handle, float pan);
    void SetVoiceLooping(VoiceHandle handle, bool loop);
    void SetVoicePosition(VoiceHandle handle, core::Float3 position, core::Float3 velocity);
    // Only for a voice that got a send route at play.
    void SetVoiceReverbSend(VoiceHandle handle, float send);

    // The whole layout: volume, mute and effect chain of each fixed bus, then the custom buses
    // (warnings, category "Audio", for a repeated name, a fixed bus's name, an unknown parent and a
    // parent cycle; the rest of the layout still applies). Custom buses the layout names again keep
    // their groups and voices; voices on a dropped bus go on on their fixed bus. Nothing when the
    // engine did not start.
    void ApplyBusLayout(const AudioBusLayout& layout);
    // Volumes below 0 (and NaN) are stored as 0. A bus above 3 is ignored and reads 0 / false.
    void SetBusVolume(AudioBus bus, float volume);
    float BusVolume(AudioBus bus) const noexcept;
    void SetBusMuted(AudioBus bus, bool muted);
    bool BusMuted(AudioBus bus) const noexcept;
    // Nodes that initialised in the bus's chain.
    uint32_t BusEffectCount(AudioBus bus) const noexcept;
    // Custom buses, found by exact name; a name that names none does nothing and reads 0 / false.
    bool HasNamedBus(core::StringView name) const noexcept;
    uint32_t NamedBusCount() const noexcept;
    void SetNamedBusVolume(core::StringView name, float volume);
    float NamedBusVolume(core::StringView name) const noexcept;
    void SetNamedBusMuted(core::StringView name, bool muted);
    bool NamedBusMuted(core::StringView name) const noexcept;
    uint32_t NamedBusEffectCount(core::StringView name) const noexcept;

    // Scene groups: ids count from 1 and are never reused; 0 (and any id that names nothing) does
    // nothing and reads neutral. A scene in a run that does not exist belongs to no run.
    uint64_t CreateSceneGroup(uint64_t run);
    // Releases the scene's voices at once (no fade) and frees its groups and reverbs.
    void DestroySceneGroup(uint64_t scene);
    // Fades the scene's groups out over the settings' fade and stops them (its voices' cursors stand
    // still), or fades them back in.
    void SetSceneGroupPaused(uint64_t scene, bool paused);
    bool IsSceneGroupPaused(uint64_t scene) const noexcept;
    // Stops every live voice of the scene as Stop does.
    void StopSceneGroup(uint64_t scene);
    // The zone reverb on the scene's Effects path, made by the first call whose wet level is above 0;
    // later calls set its parameters. The stored wet level is clamped to [0, 1].
    void SetSceneReverb(uint64_t scene, const AudioReverbParams& params);
    float SceneReverbWet(uint64_t scene) const noexcept;

    // The stream bridge: what every streamed voice reads through. A name "dstream:" followed by 16
    // hexadecimal digits is a streamed clip the engine has played (its stream source opens a new
    // stream); any other name is a path opened read-only through the settings' file system (pak
    // or native), refused with InvalidArgument and a "VFS" Warning when it could leave that root
    // (absolute, "..", backslash, NUL). NotFound when nothing opens. The main thread or the
    // streaming worker.
    core::Result<core::UniquePtr<core::IStream>> OpenBridgedStream(core::StringView name);
    // Whether the scene's listener has a pose (true for a new scene). While it has none, the scene's
    // spatial voices start silent (their state and cursor run as usual); setting it true fades them
    // in over one mixer block, against the listener pose set before. False affects later plays only.
    void SetSceneListenerPosed(uint64_t scene, bool posed);
    bool SceneListenerPosed(uint64_t scene) const noexcept;

    // Run groups: ids as for scenes. Destroying a run destroys its scenes and releases its voices.
    uint64_t CreateRunGroup();
    void DestroyRunGroup(uint64_t run);
    // Fades the run's voices out over exactly `fadeSeconds` (0: at once; paused voices are released),
    // forgets its music and resumes a paused run so the fades are heard and the voices end.
    void StopRunGroup(uint64_t run, float fadeSeconds);
    void SetRunGroupPaused(uint64_t run, bool paused);
    bool IsRunGroupPaused(uint64_t run) const noexcept;
    // The flag flips at once; the run's gain fades to 0 (or back to 1) over 0.1 s of Update.
    void SetRunGroupMuted(uint64_t run, bool muted);
    bool IsRunGroupMuted(uint64_t run) const noexcept;
    void SetRunGroupVolume(uint64_t run, float volume);
    // Per-run gains of the fixed buses (the run's Master gain scales all its buses) and of custom
    // buses by name (a parent's gain scales its children; a name may precede its bus). Reads 1 /
    // false for what is absent.
    void SetRunBusVolume(uint64_t run, AudioBus bus, float volume);
    float RunBusVolume(uint64_t run, AudioBus bus) const noexcept;
    void SetRunBusMuted(uint64_t run, AudioBus bus, bool muted);
    bool RunBusMuted(uint64_t run, AudioBus bus) const noexcept;
    void SetRunNamedBusVolume(uint64_t run, core::StringView name, float volume);
    float RunNamedBusVolume(uint64_t run, core::StringView name) const noexcept;
    void SetRunNamedBusMuted(uint64_t run, core::StringView name, bool muted);
    bool RunNamedBusMuted(uint64_t run, core::StringView name) const noexcept;

    // Music: one looping voice on the Music bus per run (a run that does not exist: the engine's).
    // A new play fades the old music out and the new one in over exactly the cross-fade (0 cuts);
    // a failed play still stops the old music and leaves the slot invalid.
    VoiceHandle PlayMusic(const core::RefPtr<AudioClip>& clip, float crossFadeSeconds, float volume, uint64_t run);
    void StopMusic(float fadeSeconds, uint64_t run);
    // The stored handle; it may no longer be live (stolen), and is invalid after StopMusic.
    VoiceHandle MusicVoice(uint64_t run) const noexcept;

    // Test seam: without a device, Update appends every sample it renders (interleaved) to `sink`;
    // null stops it. The sink must outlive its use.
    void CaptureHeadlessOutput(core::Array<float>* sink) noexcept;

    struct Impl;

private:
    core::IAllocator& m_allocator;
    Impl* m_impl = nullptr;
};

// A streamed clip named by a path: each voice opens the path through the engine's stream bridge,
// so it reads from the engine's file system, confined to its root. The engine outlives the clips.
class BridgedStreamSource final : public IAudioStreamSource
{
public:
    BridgedStreamSource(AudioEngine& engine, core::StringView path, core::IAllocator& allocator)
        : m_engine(engine), m_path(path, allocator)
    {
    }
    core::UniquePtr<core::IStream> OpenStream() override;

private:
    AudioEngine& m_engine;
    core::String m_path;
};

} // namespace foundation::audio
