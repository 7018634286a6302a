// The audio engine's private records, shared by its implementation files only: the voice slots,
// the clip tables, the bus, custom-bus, scene-group and run-group records, and Impl itself.
#pragma once

#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Audio/Clip.h"
#include "Foundation/Audio/Mixer.h"
#include "Foundation/Audio/Reverb.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Threading/Mutex.h"

namespace foundation::audio {

inline constexpr uint32_t kNoSound = 0xFFFFFFFFu;
inline constexpr uint32_t kPumpFrames = 1024;
inline constexpr float kMaxUpdateSeconds = 0.25f;
inline constexpr float kRadiansPerDegree = 3.14159265358979323846f / 180.0f;

enum class VoiceState : uint8_t
{
    Free = 0,
    Playing = 1,
    Paused = 2,
    Stopping = 3,
};

inline float NonNegative(float v) noexcept
{
    return v > 0.0f ? v : 0.0f;
}

inline uint32_t Milliseconds32(float seconds) noexcept
{
    const uint64_t ms = FadeMilliseconds(seconds);
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

inline float SquaredDistance(core::Float3 a, core::Float3 b) noexcept
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

inline uint32_t ClampListeners(uint32_t count) noexcept
{
    return count == 0 ? 1 : (count > kMaxListeners ? kMaxListeners : count);
}

// A bus value as a group index: above 3 counts as Effects.
inline uint32_t BusIndex(AudioBus bus) noexcept
{
    const uint32_t i = static_cast<uint32_t>(bus);
    return i < kFixedBusCount ? i : 1;
}

// A running fade of a voice's volume or pitch, moved on by Update with a smoothstep curve.
struct VoiceRamp
{
    float from = 0.0f;
    float to = 0.0f;
    float elapsed = 0.0f;
    float duration = 0.0f;
    bool active = false;

    void Start(float rampFrom, float rampTo, float rampDuration) noexcept
    {
        from = rampFrom;
        to = rampTo;
        elapsed = 0.0f;
        duration = rampDuration;
        active = true;
    }

    float Advance(float dt) noexcept
    {
        elapsed += dt;
        if (elapsed >= duration)
        {
            active = false;
            return to;
        }
        const float t = elapsed / duration;
        return from + (to - from) * t * t * (3.0f - 2.0f * t);
    }
};

struct VoiceSlot
{
    // Index into the sound pool, kNoSound when none.
    uint32_t sound = kNoSound;
    bool soundReady = false;
    uint32_t generation = 1;
    VoiceState state = VoiceState::Free;
    uint8_t priority = 0;
    bool spatial = false;
    bool loop = false;
    // A spatial voice of a scene whose listener has no pose yet: it plays at gain 0 until it has.
    bool awaitsListener = false;
    core::String busName;
    core::Float3 position{0.0f, 0.0f, 0.0f};
    float volume = 1.0f;
    float pitch = 1.0f;
    VoiceRamp volumeRamp;
    VoiceRamp pitchRamp;
    AudioBus bus = AudioBus::Effects;
    uint64_t sceneGroup = 0;
    uint64_t runGroup = 0;
    core::RefPtr<AudioClip> clip;
    MixerNode* sendSplitter = nullptr;
    float reverbSend = 0.0f;
    MixerNode* lowpass = nullptr;
    float lowpassHz = 0.0f;
    float lowpassStart = 1.0f;
    float lowpassEnd = 100.0f;
    float appliedCutoffHz = 0.0f;
};

// A clip's decoded (or encoded) data, shared by all its voices. The buffers are reference-counted,
// so a voice the mixer still renders keeps them alive whatever happens to this entry.
struct RegisteredClip
{
    core::RefPtr<AudioClip> clip;
    core::RefPtr<PcmBuffer> pcm;
    core::RefPtr<EncodedAudio> encoded;
    uint64_t frames = 0;
    uint32_t channels = 0;
    bool registered = false;
    bool monoRegistered = false;
    core::RefPtr<PcmBuffer> monoPcm;
    uint64_t monoFrames = 0;
};

// What a streamed clip's voices read through: the bridge's name for the clip ("dstream:" and its
// address in 16 hexadecimal digits), opened by the engine on the streaming worker.
struct BridgedClipSource final : IAudioStreamSource
{
    BridgedClipSource(AudioEngine& owner, const AudioClip* clip);
    core::UniquePtr<core::IStream> OpenStream() override;

    AudioEngine& engine;
    char8_t name[8 + 16 + 1] = {};
};

struct StreamedClip
{
    core::RefPtr<AudioClip> clip;
    core::UniquePtr<BridgedClipSource> bridge;
};

struct DedupeEntry
{
    double startTime = 0.0;
    VoiceHandle handle;
};

// One node of a bus's effect chain; `reverb` is the reverb record of kind 4 (null for the others).
struct BusEffectNode
{
    uint8_t kind = 0;
    MixerNode* node = nullptr;
    ReverbNode* reverb = nullptr;
};

struct CustomBusData
{
    explicit CustomBusData(core::IAllocator& allocator)
        : name(allocator), effects(allocator), runChildren(allocator), sceneChildren(allocator)
    {
    }

    core::String name;
    AudioBus fixedParent = AudioBus::Master;
    // The parent custom bus, -1 below a fixed bus.
    int32_t parentIndex = -1;
    float volume = 1.0f;
    bool muted = false;
    MixerNode* group = nullptr;
    bool groupReady = false;
    core::Array<BusEffectNode> effects;
    // This bus's child group per run group and per scene group, made on first use.
    core::HashMap<uint64_t, MixerNode*> runChildren;
    core::HashMap<uint64_t, MixerNode*> sceneChildren;
};

struct SceneGroupData
{
    uint64_t run = 0;
    MixerNode* groups[kFixedBusCount] = {};
    bool groupReady[kFixedBusCount] = {};
    bool paused = false;
    // Whether the scene's listener has a pose: until it has, its spatial voices play silent.
    bool listenerPosed = true;
    ReverbNode* zoneReverb = nullptr;
    float wet = 0.0f;
    ReverbNode* sendReverb = nullptr;
    // Where both reverbs feed the run's Effects path: a group of the scene, so that pausing the scene
    // stops the reverbs' tails with its voices (a stopped group does not pull what lies below it).
    MixerNode* reverbReturn = nullptr;
};

struct RunGroupData
{
    struct NamedGain
    {
        core::String name;
        float volume = 1.0f;
        bool muted = false;
    };

    explicit RunGroupData(core::IAllocator& allocator) : namedGains(allocator) {}
    NamedGain* FindNamed(core::StringView name) noexcept
    {
        for (NamedGain& entry : namedGains)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }
    NamedGain& EnsureNamed(core::StringView name)
    {
        if (NamedGain* entry = FindNamed(name))
            return *entry;
        NamedGain& entry = namedGains.EmplaceBack();
        entry.name = core::String(name, namedGains.Allocator());
        return entry;
    }
    // G(i): 0 when bus i is muted in this run, else its volume.
    float BusGain(uint32_t bus) const noexcept { return busMuted[bus] ? 0.0f : busVolume[bus]; }

    MixerNode* groups[kFixedBusCount] = {};
    bool groupReady[kFixedBusCount] = {};
    float busVolume[kFixedBusCount] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool busMuted[kFixedBusCount] = {};
    float volume = 1.0f;
    bool paused = false;
    bool muted = false;
    // The mute fade's current value.
    float muteGain = 1.0f;
    VoiceHandle musicVoice;
    core::Array<NamedGain> namedGains;
};

struct AudioEngine::Impl
{
    struct DyingVoice
    {
        uint32_t sound = kNoSound;
        MixerNode* lowpass = nullptr;
        MixerNode* splitter = nullptr;
        core::RefPtr<AudioClip> clip;
        // Where it was playing: once that group goes, nothing pulls it and its fade never ends, so
        // it goes with the group.
        uint64_t sceneGroup = 0;
        uint64_t runGroup = 0;
        const CustomBusData* customBus = nullptr;
    };

    Impl(core::IAllocator& engineAllocator, const AudioEngineSettings& engineSettings);
    ~Impl();

    bool InitializeEngine(bool asHeadless);
    void InitializeBusGroups();
    uint32_t SlotCount() const noexcept { return static_cast<uint32_t>(slots.Size()); }
    VoiceSlot* Resolve(VoiceHandle handle) noexcept;
    const VoiceSlot* Resolve(VoiceHandle handle) const noexcept { return const_cast<Impl*>(this)->Resolve(handle); }
    VoiceHandle HandleFor(uint32_t index) const noexcept { return VoiceHandle{index, slots[index].generation}; }
    float DistanceToListener(const VoiceSlot& slot) const noexcept
    {
        return slot.spatial ? SquaredDistance(slot.position, listenerPosition) : 0.0f;
    }
    // The slot a new voice would take (a Free one or the victim), or SlotCount() for none.
    uint32_t FindSlot(bool reserved, uint8_t priority) const noexcept;
    uint32_t AcquireSlot(bool reserved, uint8_t priority);
    void StealSlot(uint32_t index);
    void ReleaseSlot(uint32_t index);
    void ReleaseVoiceObjects(uint32_t sound, MixerNode* lowpass, MixerNode* splitter);
    void ClearSlotBookkeeping(VoiceSlot& slot);
    void ReapDyingVoice(uint64_t index);
    template <typename Predicate>
    void ReapDyingVoicesWhere(Predicate&& predicate)
    {
        for (uint64_t i = dying.Size(); i > 0; --i)
            if (predicate(dying[i - 1]))
                ReapDyingVoice(i - 1);
    }
    uint32_t AcquireSound();
    void ReleaseSound(uint32_t index);
    MixerNode* Voice(const VoiceSlot& slot) const noexcept
    {
        return slot.sound == kNoSound ? nullptr : soundPool[slot.sound];
    }
    float OpenCutoffHz() const noexcept
    {
        const float open = 0.45f * static_cast<float>(mixer.SampleRate());
        return open < 20000.0f ? open : 20000.0f;
    }
    void UpdateVoiceLowpass(VoiceSlot& slot);
    // What the voice object's volume is: the slot's volume times the clip's gain, 0 while it awaits
    // its scene's listener.
    static float VoiceGain(const VoiceSlot& slot) noexcept
    {
        return slot.awaitsListener ? 0.0f : slot.volume * (slot.clip ? slot.clip->gain : 1.0f);
    }
    void ApplyBus(uint32_t bus);
    void StopSlot(uint32_t index, uint64_t fadeMs);
    void PruneClipTables();
    // The node a voice's output leaves from: its send splitter, else its low-pass, else the voice.
    MixerNode* VoiceTail(const VoiceSlot& slot) const noexcept
    {
        return slot.sendSplitter ? slot.sendSplitter : (slot.lowpass ? slot.lowpass : Voice(slot));
    }

    // Buses and effect chains (AudioEngineBuses.cpp).
    MixerNode* FixedParentNode(uint32_t bus) const noexcept;
    bool CreateEffectNode(const AudioBusEffectDesc& desc, BusEffectNode& out);
    void BuildEffectChain(MixerNode* source, core::Array<BusEffectNode>& chain, MixerNode* parent,
                          const core::Array<AudioBusEffectDesc>& descriptions);
    void ClearEffectChain(core::Array<BusEffectNode>& chain);
    void BuildBusEffects(uint32_t bus, const core::Array<AudioBusEffectDesc>* descriptions);
    int32_t FindCustomBus(core::StringView name) const noexcept;
    MixerNode* CustomBusParentNode(const CustomBusData& bus) const noexcept;
    void RebuildCustomBuses(const core::Array<AudioNamedBus>& descriptions);
    void DestroyCustomBus(uint32_t index);
    void DestroyAllCustomBuses();

    // Scene groups, run groups, reverbs (AudioEngineGroups.cpp).
    SceneGroupData* FindScene(uint64_t id) noexcept;
    RunGroupData* FindRun(uint64_t id) noexcept;
    MixerNode* MakeChildGroup(MixerNode* parent);
    void FreeChildGroup(core::HashMap<uint64_t, MixerNode*>& children, uint64_t id);
    void SetGroupPaused(MixerNode* group, bool paused);
    float RunGroupGain(const RunGroupData& run, uint32_t bus) const noexcept;
    float RunCustomGain(RunGroupData& run, uint32_t index) const noexcept;
    MixerNode* RunParentFor(uint64_t run, uint32_t bus);
    MixerNode* GroupFor(uint64_t scene, uint64_t run, AudioBus bus);
    MixerNode* CustomRunChild(uint64_t run, uint32_t index);
    MixerNode* CustomGroupFor(uint64_t scene, uint64_t run, uint32_t index);
    MixerNode* EnsureReverbReturn(SceneGroupData& scene);
    ReverbNode* EnsureSceneSendReverb(uint64_t scene);
    void ApplyRunGains(uint64_t id, RunGroupData& run);
    void ApplyAllRunGains();
    void AdvanceMuteFades(float dt);
    void DestroyScene(uint64_t id);
    void DestroyRun(uint64_t id);
    void DestroyAllGroups();
    // The music handle of a run that exists, else the engine's.
    VoiceHandle& MusicSlot(uint64_t run) noexcept;
    // Fades a live, not Stopping voice out over exactly `fadeMs` (0 cuts it) and marks it Stopping.
    void FadeOutExactly(VoiceHandle handle, uint64_t fadeMs);

    core::IAllocator& allocator;
    AudioEngineSettings settings;
    bool headless = false;
    bool initialized = false;
    Mixer mixer;
    float masterVolume = 1.0f;
    MixerNode* busGroups[kFixedBusCount] = {};
    float busVolume[kFixedBusCount] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool busMuted[kFixedBusCount] = {false, false, false, false};
    core::Array<BusEffectNode> busEffects[kFixedBusCount];
    // Owned records, in layout order.
    core::Array<CustomBusData*> customBuses;
    core::HashMap<uint64_t, SceneGroupData*> sceneGroups;
    core::HashMap<uint64_t, RunGroupData*> runGroups;
    uint64_t nextSceneId = 1;
    uint64_t nextRunId = 1;
    VoiceHandle musicVoice;
    // Test seam: where Update appends what it renders without a device (null: nowhere).
    core::Array<float>* capture = nullptr;
    core::Array<VoiceSlot> slots;
    uint32_t regularSlots = 0;
    uint32_t reservedSlots = 0;
    // The voice objects: at most one per slot plus one per dying voice exist at once.
    core::Array<MixerNode*> soundPool;
    core::Array<uint32_t> freeSounds;
    core::Array<DyingVoice> dying;
    core::HashMap<const AudioClip*, RegisteredClip> registeredClips;
    // Read by the stream bridge on the streaming worker: changed and read only under its mutex.
    core::HashMap<const AudioClip*, StreamedClip> streamedClips;
    core::Mutex streamedClipsMutex;
    core::HashMap<const AudioClip*, DedupeEntry> sameClip;
    core::Float3 listenerPosition{0.0f, 0.0f, 0.0f};
    double clock = 0.0;
    bool warnedStreamDownmix = false;
    bool warnedDownmix = false;
    bool warnedCustomBus = false;
    core::Array<float> scratch;
};

} // namespace foundation::audio
