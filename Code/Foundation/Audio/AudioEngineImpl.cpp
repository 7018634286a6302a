/*
 * Runs the engine's voices on top of a mixer: a play turns a clip into a mixer node held in a
 * numbered slot, and callers keep only a handle made of slot and generation. Later calls resolve
 * that handle, and a handle whose slot has since been released finds nothing. Update is the
 * heartbeat: it advances the clock, pumps the mixer when headless, steps ramps, frees finished
 * voices and drops clips nobody else holds. A stolen voice leaves its slot at once and fades out
 * in the dying list. Only the streamed clip table is guarded by a mutex here; slots and the other
 * tables are touched without one, so callers must not overlap.
 */
#include "Foundation/Audio/AudioEngineImpl.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Vfs/IFileSystem.h"

#include <cmath>

namespace foundation::audio {

// Rounds to the nearest millisecond by adding a half before truncating: 0.25 s gives 250.5, hence
// 250, and 0.0004 s gives 0.9, hence 0. Negative and NaN input fail the comparison and count as 0.
uint64_t FadeMilliseconds(float seconds) noexcept
{
    const double s = seconds > 0.0f ? static_cast<double>(seconds) : 0.0;
    // The bound lies just under 2^64 (about 1.845e19), so the cast is never made with a value it
    // cannot represent, which would be undefined behaviour.
    const double ms = s * 1000.0 + 0.5;
    // A fade beyond what 64 bits hold (or infinite) is as long as they hold.
    return ms >= 1.8e19 ? ~0ull : static_cast<uint64_t>(ms);
}

// Opens the mixer, falling back to headless when no device opens, then sizes the slots and the
// sound pool. If both attempts fail, initialized stays false and slots stays empty; Play and
// Update test that flag before doing work.
AudioEngine::Impl::Impl(core::IAllocator& engineAllocator, const AudioEngineSettings& engineSettings)
    : allocator(engineAllocator), settings(engineSettings), headless(engineSettings.headless), mixer(engineAllocator),
      customBuses(engineAllocator), sceneGroups(engineAllocator), runGroups(engineAllocator), slots(engineAllocator),
      soundPool(engineAllocator), freeSounds(engineAllocator), dying(engineAllocator), registeredClips(engineAllocator), streamedClips(engineAllocator), sameClip(engineAllocator),
      scratch(engineAllocator)
{
    // The chains are members built before an allocator could be given to them, so each is replaced
    // by an empty array on the engine's allocator.
    for (core::Array<BusEffectNode>& chain : busEffects)
        chain = core::Array<BusEffectNode>(engineAllocator);
    bool ok = InitializeEngine(headless);
    if (!ok && !headless)
    {
        core::Logf(core::LogLevel::Warning, u8"Audio",
                   u8"no playback device available - running headless (Null mode: voices advance silently, handles stay valid)");
        headless = true;
        ok = InitializeEngine(true);
    }
    if (!ok)
    {
        core::Logf(core::LogLevel::Error, u8"Audio", u8"audio engine failed to initialize - audio disabled");
        return;
    }
    initialized = true;
    if (masterVolume != 1.0f)
        mixer.SetMasterVolume(masterVolume);
    InitializeBusGroups();

    // Regular slots come first and reserved ones after them. FindSlot derives its two ranges from
    // this layout, so the order must match there.
    regularSlots = settings.voiceCount;
    reservedSlots = settings.reservedVoiceCount;
    slots.Resize(uint64_t(regularSlots) + reservedSlots);
    // One entry per slot plus one per dying voice, since a stolen voice keeps its pool entry while
    // its slot takes a new one. With 32 regular, 8 reserved and 8 dying voices the pool holds 48.
    const uint64_t poolSize = uint64_t(regularSlots) + reservedSlots + settings.maxDyingVoices;
    soundPool.Resize(poolSize);
    for (MixerNode*& node : soundPool)
        node = nullptr;
    freeSounds.Reserve(poolSize);
    // Pushed from highest to lowest because AcquireSound takes from the back, so index 0 is handed
    // out first.
    for (uint64_t i = poolSize; i > 0; --i)
        freeSounds.PushBack(static_cast<uint32_t>(i - 1));
    dying.Reserve(settings.maxDyingVoices);
    // The voice objects themselves, made now so that a play allocates none. A released voice comes
    // back only once the renderer has let it go (its next block), so the reserve holds as many again
    // for the voices replaced between two blocks; past that a play makes a new one.
    mixer.ReserveVoices(static_cast<uint32_t>(poolSize <= 0x7FFFFFFFull ? 2 * poolSize : poolSize));
}

// Tears down from the sources towards the root: voices first, then scene and run groups, custom
// buses and fixed buses, so no group goes while something that feeds it is still alive. The mixer
// closes last, since every step before it calls into the mixer.
AudioEngine::Impl::~Impl()
{
    if (initialized)
    {
        // Taking the last entry each time means RemoveAt has nothing behind it to move.
        while (!dying.IsEmpty())
            ReapDyingVoice(dying.Size() - 1);
        for (uint32_t i = 0; i < SlotCount(); ++i)
            if (slots[i].state != VoiceState::Free)
                ReleaseSlot(i);
        DestroyAllGroups();
        DestroyAllCustomBuses();
        // Counts down so that bus 0, the parent of the other fixed buses, is destroyed after its
        // children. The index is bus - 1 because an unsigned counter cannot go below zero to end
        // the loop.
        for (uint32_t bus = kFixedBusCount; bus > 0; --bus)
        {
            ClearEffectChain(busEffects[bus - 1]);
            mixer.DestroyNode(busGroups[bus - 1]);
        }
    }
    mixer.Close();
}

// Channels and sample rate are set only when headless, where no device dictates them: 2 channels,
// and 48000 Hz if the settings give 0. With a device the mixer's defaults stand and
// settings.sampleRate is not consulted.
bool AudioEngine::Impl::InitializeEngine(bool asHeadless)
{
    MixerSettings config;
    config.headless = asHeadless;
    config.listenerCount = ClampListeners(settings.listenerCount);
    if (asHeadless)
    {
        config.channels = 2;
        config.sampleRate = settings.sampleRate == 0 ? 48000 : settings.sampleRate;
    }
    return mixer.Open(config).IsOk();
}

void AudioEngine::Impl::InitializeBusGroups()
{
    // Bus 0 is the root and the other buses hang under it, so its volume or mute reaches them all.
    // If it cannot be made the others stay null too, and ApplyBus skips null groups.
    busGroups[0] = mixer.CreateGroup(nullptr);
    for (uint32_t bus = 1; bus < kFixedBusCount; ++bus)
        busGroups[bus] = busGroups[0] ? mixer.CreateGroup(busGroups[0]) : nullptr;
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
        ApplyBus(bus);
}

// Mute is applied as a gain of 0 and leaves busVolume untouched, so unmuting and calling this
// again restores the earlier level.
void AudioEngine::Impl::ApplyBus(uint32_t bus)
{
    if (busGroups[bus])
        mixer.SetVolume(busGroups[bus], busMuted[bus] ? 0.0f : busVolume[bus]);
}

// The gate for every handle a caller passes in. The slot index is checked against the range before
// use, and the generation must match: if slot 3 was released since the handle was made, its
// generation has moved on and the old handle gives null instead of the slot's new voice.
VoiceSlot* AudioEngine::Impl::Resolve(VoiceHandle handle) noexcept
{
    if (!handle.IsValid() || handle.slot >= SlotCount())
        return nullptr;
    VoiceSlot& slot = slots[handle.slot];
    if (slot.state == VoiceState::Free || slot.generation != handle.generation)
        return nullptr;
    return &slot;
}

uint32_t AudioEngine::Impl::AcquireSound()
{
    if (freeSounds.IsEmpty())
        return kNoSound;
    const uint32_t index = freeSounds[freeSounds.Size() - 1];
    freeSounds.PopBack();
    return index;
}

// Returns the index to the free list without destroying the node, so the node must be destroyed
// first or its pointer is lost. kNoSound is accepted so that slots without a voice can take the
// same path.
void AudioEngine::Impl::ReleaseSound(uint32_t index)
{
    if (index == kNoSound)
        return;
    soundPool[index] = nullptr;
    freeSounds.PushBack(index);
}

// Picks a slot without changing anything: a free one if there is one, else a victim to steal.
// SlotCount() means none, which happens when the range is empty or all its voices outrank the new
// one. Regular and reserved plays never take each other's slots.
uint32_t AudioEngine::Impl::FindSlot(bool reserved, uint8_t priority) const noexcept
{
    const uint32_t none = SlotCount();
    const uint32_t first = reserved ? regularSlots : 0;
    const uint32_t last = reserved ? regularSlots + reservedSlots : regularSlots;
    if (first >= last)
        return none;
    for (uint32_t i = first; i < last; ++i)
        if (slots[i].state == VoiceState::Free)
            return i;

    // The lowest priority below the new voice's; among those the farthest, then the lowest index.
    uint32_t candidate = none;
    // The threshold drops to each lower priority found. For a new voice of priority 5 against
    // priorities 3, 1, 1 at distances 10, 4, 9, the candidate goes from slot 0 to slot 1, then to
    // slot 2, which ties on priority but is farther.
    uint32_t threshold = priority;
    float candidateDistance = 0.0f;
    for (uint32_t i = first; i < last; ++i)
    {
        const VoiceSlot& slot = slots[i];
        if (slot.priority < threshold)
        {
            candidate = i;
            threshold = slot.priority;
            candidateDistance = DistanceToListener(slot);
        }
        else if (slot.priority == threshold && candidate != none)
        {
            const float d = DistanceToListener(slot);
            if (d > candidateDistance)
            {
                candidate = i;
                candidateDistance = d;
            }
        }
    }
    if (candidate != none)
        return candidate;

    // Equal priority: the farthest, the lowest index on ties.
    for (uint32_t i = first; i < last; ++i)
    {
        const VoiceSlot& slot = slots[i];
        if (slot.priority != priority)
            continue;
        const float d = DistanceToListener(slot);
        if (candidate == none || d > candidateDistance)
        {
            candidate = i;
            candidateDistance = d;
        }
    }
    return candidate;
}

// Hands back an index whose slot is Free, stealing the occupant if needed. The slot is not marked
// as taken, so the caller must fill it in before anything searches again.
uint32_t AudioEngine::Impl::AcquireSlot(bool reserved, uint8_t priority)
{
    const uint32_t index = FindSlot(reserved, priority);
    if (index < SlotCount() && slots[index].state != VoiceState::Free)
        StealSlot(index);
    return index;
}

// Frees the nodes owned by one voice, whether they were held by a slot or a dying entry. The voice
// node must go before ReleaseSound, which clears the pool entry that points to it.
void AudioEngine::Impl::ReleaseVoiceObjects(uint32_t sound, MixerNode* lowpass, MixerNode* splitter)
{
    if (sound != kNoSound)
        mixer.DestroyNode(soundPool[sound]);
    ReleaseSound(sound);
    mixer.DestroyNode(lowpass);
    mixer.DestroyNode(splitter);
}

// Forgets the voice without destroying its nodes, so the caller must have released them or passed
// them on. Dropping the clip reference here is what lets PruneClipTables let go of the clip. The
// generation is left alone, and each caller raises it; fields such as volume, pitch and priority
// stay stale until Play overwrites them.
void AudioEngine::Impl::ClearSlotBookkeeping(VoiceSlot& slot)
{
    slot.state = VoiceState::Free;
    slot.sound = kNoSound;
    slot.soundReady = false;
    slot.lowpass = nullptr;
    slot.sendSplitter = nullptr;
    slot.reverbSend = 0.0f;
    slot.lowpassHz = 0.0f;
    slot.appliedCutoffHz = 0.0f;
    slot.sceneGroup = 0;
    slot.runGroup = 0;
    slot.clip = core::RefPtr<AudioClip>();
    slot.busName.Clear();
    slot.volumeRamp.active = false;
    slot.pitchRamp.active = false;
}

// Empties an occupied slot for a new voice. The old handle stops resolving immediately, even
// though the old sound may be heard for stealFadeSeconds more.
void AudioEngine::Impl::StealSlot(uint32_t index)
{
    VoiceSlot& slot = slots[index];
    // A paused voice has nothing to fade, so it is released directly. The test for maxDyingVoices
    // above 0 also protects the loop below, whose condition would hold forever at a limit of 0,
    // even on an empty list.
    if (slot.soundReady && slot.state != VoiceState::Paused && settings.maxDyingVoices > 0)
    {
        // When the list is full the entry at the front is cut short to make room, which keeps the
        // number of nodes within what the sound pool was sized for.
        while (dying.Size() >= settings.maxDyingVoices)
            ReapDyingVoice(0);
        mixer.StopWithFade(Voice(slot), Milliseconds32(settings.stealFadeSeconds));
        // The bus is looked up now because clearing the slot erases its name. The dying entry
        // keeps the pointer, so it still records which custom bus its voice plays into.
        const int32_t custom = slot.busName.IsEmpty() ? -1 : FindCustomBus(slot.busName);
        dying.PushBack(DyingVoice{slot.sound, slot.lowpass, slot.sendSplitter, slot.clip, slot.sceneGroup, slot.runGroup,
                                  custom >= 0 ? customBuses[uint64_t(custom)] : nullptr});
    }
    else
    {
        ReleaseVoiceObjects(slot.sound, slot.lowpass, slot.sendSplitter);
    }
    // Ownership of the nodes has passed to the dying entry, or they are already gone, so the slot
    // only forgets its pointers.
    ClearSlotBookkeeping(slot);
    ++slot.generation;
}

void AudioEngine::Impl::ReleaseSlot(uint32_t index)
{
    VoiceSlot& slot = slots[index];
    ReleaseVoiceObjects(slot.sound, slot.lowpass, slot.sendSplitter);
    ClearSlotBookkeeping(slot);
    ++slot.generation;
}

// Cuts the voice if it is still fading. RemoveAt comes last because voice refers to the element
// inside the array; it also drops the entry's hold on the clip.
void AudioEngine::Impl::ReapDyingVoice(uint64_t index)
{
    DyingVoice& voice = dying[index];
    ReleaseVoiceObjects(voice.sound, voice.lowpass, voice.splitter);
    dying.RemoveAt(index);
}

// Closes the filter in a straight line from fully open at lowpassStart to lowpassHz at lowpassEnd.
// With a range of 10 to 50, an open cutoff of 20000 and a lowpassHz of 1000, a distance of 30
// gives t = 0.5 and a cutoff of 10500.
void AudioEngine::Impl::UpdateVoiceLowpass(VoiceSlot& slot)
{
    if (!slot.lowpass)
        return;
    const float d = std::sqrt(SquaredDistance(slot.position, listenerPosition));
    const float open = OpenCutoffHz();
    // An end at or before the start would divide by zero or flip the sign; the floor of 0.001
    // turns such a range into a near-instant step at lowpassStart.
    const float span = slot.lowpassEnd - slot.lowpassStart;
    float t = (d - slot.lowpassStart) / (span > 0.001f ? span : 0.001f);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float cutoff = open + (slot.lowpassHz - open) * t;
    // Changes under one percent are skipped to spare the mixer: at 10500 Hz a move of less than
    // 105 Hz does nothing. An applied cutoff of 0 means none has been set yet, so the first call
    // goes through.
    if (slot.appliedCutoffHz > 0.0f && std::fabs(cutoff - slot.appliedCutoffHz) < 0.01f * slot.appliedCutoffHz)
        return;
    mixer.SetCutoff(slot.lowpass, cutoff);
    slot.appliedCutoffHz = cutoff;
}

// Starts a fade-out and leaves the slot in Stopping; its handle keeps resolving until Update sees
// the voice silent and releases it. A voice already stopping is left alone, so a second stop
// neither restarts nor changes its fade.
void AudioEngine::Impl::StopSlot(uint32_t index, uint64_t fadeMs)
{
    VoiceSlot& slot = slots[index];
    if (slot.state == VoiceState::Stopping || slot.state == VoiceState::Free)
        return;
    // Update releases only playing or stopping voices, and a paused one has no sound left to fade,
    // so it is released here.
    if (slot.state == VoiceState::Paused)
    {
        ReleaseSlot(index);
        return;
    }
    mixer.StopWithFade(Voice(slot), fadeMs > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(fadeMs));
    slot.state = VoiceState::Stopping;
}

// Frees decoded data and bridges once a count of 1 shows that the table's own reference is the
// last one. Keys are collected first and removed afterwards, because removing while iterating
// would disturb the walk.
void AudioEngine::Impl::PruneClipTables()
{
    // An entry whose clip nothing else holds (no slot, no dying voice, no caller) goes, with its data.
    core::Array<const AudioClip*> unused(allocator);
    for (const auto& entry : registeredClips)
        if (entry.value.clip->RefCount() == 1)
            unused.PushBack(entry.key);
    for (const AudioClip* clip : unused)
        registeredClips.Remove(clip);
    unused.Clear();
    // OpenBridgedStream searches this table under the same mutex, so the scan and the removals
    // must both stay inside the lock.
    streamedClipsMutex.Lock();
    for (const auto& entry : streamedClips)
        if (entry.value.clip->RefCount() == 1)
            unused.PushBack(entry.key);
    for (const AudioClip* clip : unused)
        streamedClips.Remove(clip);
    streamedClipsMutex.Unlock();
    unused.Clear();
    // These entries hold no reference to the clip, only its address as key. Dropping those with
    // dead handles keeps a later clip at the same address from meeting old records.
    for (const auto& entry : sameClip)
        if (!Resolve(entry.value.handle))
            unused.PushBack(entry.key);
    for (const AudioClip* clip : unused)
        sameClip.Remove(clip);
}

AudioEngine::AudioEngine(core::IAllocator& allocator, const AudioEngineSettings& settings)
    : m_allocator(allocator), m_impl(allocator.New<Impl>(allocator, settings))
{
}

AudioEngine::~AudioEngine()
{
    m_allocator.Delete(m_impl);
}

const AudioEngineSettings& AudioEngine::Settings() const noexcept
{
    return m_impl->settings;
}

// True also when a device was asked for but none opened; Settings().headless still shows what was
// requested.
bool AudioEngine::IsHeadless() const noexcept
{
    return m_impl->headless;
}

bool AudioEngine::IsInitialized() const noexcept
{
    return m_impl->initialized;
}

uint32_t AudioEngine::SampleRate() const noexcept
{
    return m_impl->mixer.SampleRate();
}

uint32_t AudioEngine::Channels() const noexcept
{
    return m_impl->mixer.Channels();
}

// Sums the clamped dt values passed to Update, so it stands still between updates and can fall
// behind real time after a long stall.
double AudioEngine::Clock() const noexcept
{
    return m_impl->clock;
}

// Order matters here: the mixer is pumped first so that voices ending within this step are noticed
// in the same call, slots are released next, and only then are clips pruned and released nodes
// collected.
void AudioEngine::Update(float dt)
{
    Impl& impl = *m_impl;
    if (!impl.initialized)
        return;
    // NaN and negative values become 0, and a long stall is cut to kMaxUpdateSeconds, which also
    // bounds the headless work below.
    dt = dt > 0.0f ? (dt < kMaxUpdateSeconds ? dt : kMaxUpdateSeconds) : 0.0f;
    impl.clock += dt;

    Mixer& mixer = impl.mixer;
    // Headless voices advance only as far as Update reads them. At 48000 Hz a dt of 1/64 s reads
    // 750 frames, in pieces of at most kPumpFrames so that the scratch buffer keeps a fixed size.
    if (impl.headless && dt > 0.0f)
    {
        uint64_t frames = static_cast<uint64_t>(dt * static_cast<float>(mixer.SampleRate()));
        const uint64_t samples = uint64_t(mixer.Channels()) * kPumpFrames;
        if (impl.scratch.Size() < samples)
            impl.scratch.Resize(samples);
        while (frames > 0)
        {
            const uint32_t piece = frames < kPumpFrames ? static_cast<uint32_t>(frames) : kPumpFrames;
            mixer.Read(impl.scratch.Data(), piece);
            // Samples are interleaved, so a piece holds frames times channels values; they are
            // appended to whatever the sink already contains.
            if (impl.capture)
                for (uint64_t i = 0, n = uint64_t(piece) * mixer.Channels(); i < n; ++i)
                    impl.capture->PushBack(impl.scratch[i]);
            frames -= piece;
        }
    }

    // Walks backwards because reaping removes the entry, which must not disturb those still to be
    // visited.
    for (uint64_t i = impl.dying.Size(); i > 0; --i)
        if (!mixer.IsPlaying(impl.soundPool[impl.dying[i - 1].sound]))
            impl.ReapDyingVoice(i - 1);

    for (uint32_t i = 0; i < impl.SlotCount(); ++i)
    {
        VoiceSlot& slot = impl.slots[i];
        if (slot.state == VoiceState::Free)
            continue;
        impl.UpdateVoiceLowpass(slot);
        MixerNode* voice = impl.Voice(slot);
        // Ramps stand still while a voice is paused and go on from the same point once it resumes.
        if (slot.state == VoiceState::Playing || slot.state == VoiceState::Stopping)
        {
            if (slot.volumeRamp.active)
            {
                slot.volume = slot.volumeRamp.Advance(dt);
                mixer.SetVolume(voice, Impl::VoiceGain(slot));
            }
            if (slot.pitchRamp.active)
            {
                slot.pitch = slot.pitchRamp.Advance(dt);
                mixer.SetPitch(voice, slot.pitch);
            }
        }
        // A voice that ends by itself is released here, and its handle goes dead. Looping voices
        // are left out, and paused ones match neither branch, so they keep their slots until
        // stopped or stolen.
        if (slot.state == VoiceState::Playing && !slot.loop && mixer.AtEnd(voice))
            impl.ReleaseSlot(i);
        else if (slot.state == VoiceState::Stopping && !mixer.IsPlaying(voice))
            impl.ReleaseSlot(i);
    }

    impl.AdvanceMuteFades(dt);
    impl.PruneClipTables();
    mixer.CollectReleased();
}

// Only the pointer is kept, so the array must outlive its use or be replaced by passing null. It
// receives samples only while the engine is headless.
void AudioEngine::CaptureHeadlessOutput(core::Array<float>* sink) noexcept
{
    m_impl->capture = sink;
}

// The value is stored even when the engine is not initialized, so MasterVolume still reports it.
void AudioEngine::SetMasterVolume(float volume)
{
    m_impl->masterVolume = NonNegative(volume);
    if (m_impl->initialized)
        m_impl->mixer.SetMasterVolume(m_impl->masterVolume);
}

float AudioEngine::MasterVolume() const noexcept
{
    return m_impl->masterVolume;
}

// Paused and stopping voices count, since they still occupy slots; stolen voices that are fading
// out are counted by DyingVoiceCount instead.
uint64_t AudioEngine::ActiveVoiceCount() const noexcept
{
    uint64_t count = 0;
    for (const VoiceSlot& slot : m_impl->slots)
        if (slot.state != VoiceState::Free)
            ++count;
    return count;
}

uint64_t AudioEngine::DyingVoiceCount() const noexcept
{
    return m_impl->dying.Size();
}

// Includes clips whose decoding failed, because their entries stay until pruned. The lock covers
// only the streamed table, the one shared with stream opening.
uint64_t AudioEngine::HeldClipCount() const noexcept
{
    m_impl->streamedClipsMutex.Lock();
    const uint64_t streamed = m_impl->streamedClips.Size();
    m_impl->streamedClipsMutex.Unlock();
    return m_impl->registeredClips.Size() + streamed;
}

void AudioEngine::SetListenerTransform(core::Float3 position, core::Float3 forward, core::Float3 up,
                                       core::Float3 velocity)
{
    if (!m_impl->initialized || m_impl->mixer.ListenerCount() == 0)
        return;
    m_impl->mixer.SetListener(0, position, forward, up, velocity);
    // The engine keeps its own copy of listener 0's position for the distance lowpass, so it must
    // change together with the mixer's.
    m_impl->listenerPosition = position;
}

void AudioEngine::SetListenerTransformIndexed(uint32_t index, core::Float3 position, core::Float3 forward,
                                              core::Float3 up, core::Float3 velocity)
{
    if (!m_impl->initialized || index >= m_impl->mixer.ListenerCount())
        return;
    m_impl->mixer.SetListener(index, position, forward, up, velocity);
    // Distance filtering follows listener 0 alone; the other listeners matter only inside the
    // mixer.
    if (index == 0)
        m_impl->listenerPosition = position;
}

void AudioEngine::SetListenerEnabled(uint32_t index, bool enabled)
{
    if (m_impl->initialized && index < m_impl->mixer.ListenerCount())
        m_impl->mixer.SetListenerEnabled(index, enabled);
}

uint32_t AudioEngine::ListenerCount() const noexcept
{
    return m_impl->initialized ? m_impl->mixer.ListenerCount() : 0;
}

// Builds a name that OpenBridgedStream can turn back into this clip: the 8-character prefix, then
// the address as 16 hex digits, highest first. Address 0x1234 becomes dstream:0000000000001234.
BridgedClipSource::BridgedClipSource(AudioEngine& owner, const AudioClip* clip) : engine(owner)
{
    static const char8_t kDigits[] = u8"0123456789abcdef";
    const char8_t prefix[] = u8"dstream:";
    for (int i = 0; i < 8; ++i)
        name[i] = prefix[i];
    const uint64_t address = reinterpret_cast<uintptr_t>(clip);
    // The shift runs from 60 down to 0 in steps of 4, one digit each. No terminator is written,
    // which is why OpenStream passes the length of 24 explicitly.
    for (int i = 0; i < 16; ++i)
        name[8 + i] = kDigits[(address >> (60 - 4 * i)) & 0xF];
}

// Goes through the engine by name instead of using the clip pointer, so a clip no longer in the
// table yields an empty stream. Error codes are reduced to that empty pointer.
core::UniquePtr<core::IStream> BridgedClipSource::OpenStream()
{
    auto opened = engine.OpenBridgedStream(core::StringView(name, 24));
    return opened.HasValue() ? static_cast<core::UniquePtr<core::IStream>&&>(opened.Value()) : core::UniquePtr<core::IStream>();
}

core::UniquePtr<core::IStream> BridgedStreamSource::OpenStream()
{
    auto opened = m_engine.OpenBridgedStream(m_path.GetView());
    return opened.HasValue() ? static_cast<core::UniquePtr<core::IStream>&&>(opened.Value()) : core::UniquePtr<core::IStream>();
}

// Accepts two kinds of name: the prefixed form, looked up among streamed clips, and anything else,
// which must be a valid virtual path and is opened from the configured file system. A malformed
// path gives InvalidArgument; whatever cannot be found or opened gives NotFound.
core::Result<core::UniquePtr<core::IStream>> AudioEngine::OpenBridgedStream(core::StringView name)
{
    Impl& impl = *m_impl;
    const core::StringView prefix(u8"dstream:");
    if (name.Size() >= prefix.Size() && core::StringView(name.Data(), prefix.Size()) == prefix)
    {
        // Exactly 16 hexadecimal digits name a clip; the table holds only clips the engine played.
        uint64_t address = 0;
        bool digits = name.Size() == prefix.Size() + 16;
        // Stops at the first character that is not a hex digit. Sixteen digits fill the 64 bits
        // exactly, so no shift pushes out a significant digit.
        for (uint64_t i = prefix.Size(); digits && i < name.Size(); ++i)
        {
            const char8_t c = name[i];
            const int v = c >= u8'0' && c <= u8'9' ? c - u8'0' : (c >= u8'a' && c <= u8'f' ? c - u8'a' + 10 : (c >= u8'A' && c <= u8'F' ? c - u8'A' + 10 : -1));
            digits = v >= 0;
            address = address << 4 | uint64_t(v < 0 ? 0 : v);
        }
        if (!digits)
            return core::ErrorCode::NotFound;
        core::UniquePtr<core::IStream> stream;
        // Under the table's lock, so the clip cannot leave the table while its stream opens.
        impl.streamedClipsMutex.Lock();
        // The parsed address is used only as a key to compare. It is never dereferenced; the clip
        // is reached through the entry's own reference.
        if (const StreamedClip* entry = impl.streamedClips.Find(reinterpret_cast<const AudioClip*>(uintptr_t(address))))
            if (entry->clip->streamSource)
                stream = entry->clip->streamSource->OpenStream();
        impl.streamedClipsMutex.Unlock();
        if (!stream)
            return core::ErrorCode::NotFound;
        return static_cast<core::UniquePtr<core::IStream>&&>(stream);
    }
    if (!vfs::CheckVirtualPath(name, u8"audio stream").IsOk())
        return core::ErrorCode::InvalidArgument;
    if (!impl.settings.fileSystem)
        return core::ErrorCode::NotFound;
    core::UniquePtr<core::IStream> stream = impl.settings.fileSystem->Open(name, core::sys::FileMode::Read);
    if (!stream)
        return core::ErrorCode::NotFound;
    return static_cast<core::UniquePtr<core::IStream>&&>(stream);
}

namespace {

// The rate decoded samples play at: the data's own. A clip whose stored rate disagrees (a record
// made by hand or crafted) would play resampled, or not at all past the mixer's bounds.
uint32_t PlayedRate(const AudioClip& clip, uint32_t decodedRate)
{
    if (decodedRate == 0)
        return clip.sampleRate;
    if (clip.sampleRate != 0 && clip.sampleRate != decodedRate)
        core::Logf(core::LogLevel::Warning, u8"Audio",
                   u8"a clip's sampleRate {} does not match its data's {}; the data's is used", clip.sampleRate,
                   decodedRate);
    return decodedRate;
}

} // namespace

// Prepares the clip's data, creates the voice, takes a slot, wires the nodes and starts the sound
// last. An empty handle is returned if the clip is unusable, no slot may be taken, or the voice
// cannot be made.
VoiceHandle AudioEngine::Play(const core::RefPtr<AudioClip>& clip, const AudioPlayParams& params)
{
    Impl& impl = *m_impl;
    Mixer& mixer = impl.mixer;
    if (!clip || !impl.initialized)
        return {};
    if (clip->stream ? !clip->streamSource : clip->data.IsEmpty())
        return {};

    const AudioClip* key = clip.Get();
    // Repeats within the window return the voice already running, and the new parameters are
    // ignored. With a window of 0.05 s and a start at 10.00, a play at 10.03 is merged and one at
    // 10.06 is not. The clock moves only in Update, so plays between two updates are 0 apart.
    if (params.dedupe)
        if (const DedupeEntry* entry = impl.sameClip.Find(key))
            if (impl.clock - entry->startTime < static_cast<double>(impl.settings.dedupeWindowSeconds) &&
                impl.Resolve(entry->handle))
                return entry->handle;

    bool downmix = false;
    if (params.spatial && clip->channels >= 2)
    {
        // A streamed clip is never decoded here, so there is no buffer to mix down; it plays with
        // its channels as they are.
        if (clip->stream)
        {
            if (!impl.warnedStreamDownmix)
                core::Logf(core::LogLevel::Warning, u8"Audio",
                           u8"spatializing a STREAMED multi-channel clip - reimport with force-mono for correct 3D imaging (warned once)");
            impl.warnedStreamDownmix = true;
        }
        else
        {
            if (!impl.warnedDownmix)
                core::Logf(core::LogLevel::Warning, u8"Audio",
                           u8"spatializing a multi-channel clip - downmixing to mono at play; reimport with force-mono to avoid the runtime cost (warned once)");
            impl.warnedDownmix = true;
            downmix = true;
        }
    }

    RegisteredClip* registered = nullptr;
    if (!clip->stream)
    {
        registered = impl.registeredClips.Find(key);
        if (!registered)
        {
            RegisteredClip entry;
            entry.clip = clip;
            registered = &impl.registeredClips.InsertOrAssign(key, static_cast<RegisteredClip&&>(entry));
        }
        // The work is done on the first play and shared by later ones through the
        // reference-counted buffers. A failed attempt leaves the flag false, so the next play
        // tries again.
        if (!registered->registered)
        {
            if (clip->keepCompressed)
            {
                registered->encoded = core::MakeRef<EncodedAudio>(impl.allocator, impl.allocator);
                registered->registered = registered->encoded &&
                                         AppendBounded(registered->encoded->bytes, clip->data.Data(), clip->data.Size(),
                                                       clip->data.Size());
            }
            else
            {
                registered->pcm = core::MakeRef<PcmBuffer>(impl.allocator, impl.allocator);
                uint32_t rate = 0;
                registered->registered =
                    registered->pcm && DecodeAudioClipToF32(clip->EncodedBytes(), 0, registered->pcm->samples,
                                                            registered->channels, registered->frames, &rate);
                if (registered->registered)
                {
                    registered->pcm->channels = registered->channels;
                    registered->pcm->sampleRate = PlayedRate(*clip, rate);
                }
            }
            if (!registered->registered)
            {
                // Partly filled buffers are dropped at once, as the entry itself stays in the
                // table until the clip is pruned.
                registered->pcm = core::RefPtr<PcmBuffer>();
                registered->encoded = core::RefPtr<EncodedAudio>();
                core::Logf(core::LogLevel::Warning, u8"Audio", u8"clip failed to decode/register - not playable");
                return {};
            }
        }
        // The mono copy is kept beside the full data, since the same clip may also be played
        // without position. If this decode fails, the play goes on with the full data.
        if (downmix && !registered->monoRegistered)
        {
            core::RefPtr<PcmBuffer> mono = core::MakeRef<PcmBuffer>(impl.allocator, impl.allocator);
            uint32_t monoChannels = 0, rate = 0;
            if (mono && DecodeAudioClipToF32(clip->EncodedBytes(), 1, mono->samples, monoChannels,
                                             registered->monoFrames, &rate))
            {
                mono->channels = 1;
                // The data's own rate, as for the full decode (which has warned of a mismatch).
                mono->sampleRate = rate != 0 ? rate : clip->sampleRate;
                registered->monoPcm = static_cast<core::RefPtr<PcmBuffer>&&>(mono);
                registered->monoRegistered = true;
            }
        }
    }

    // Nothing is disturbed until the new voice is sure to exist: the slot is chosen first, the voice's
    // source opened next, and only then is a victim stolen.
    const bool reserved = clip->stream;
    if (impl.FindSlot(reserved, params.priority) >= impl.SlotCount())
        return {};
    MixerNode* voice = nullptr;
    if (clip->stream)
    {
        // The voice reads through the bridge under the clip's name; the entry (and its bridge source)
        // stays while the voice holds the clip.
        impl.streamedClipsMutex.Lock();
        StreamedClip* streamed = impl.streamedClips.Find(key);
        if (!streamed)
        {
            StreamedClip entry;
            entry.clip = clip;
            entry.bridge = core::UniquePtr<BridgedClipSource>(impl.allocator.New<BridgedClipSource>(*this, key), &impl.allocator);
            streamed = entry.bridge ? &impl.streamedClips.InsertOrAssign(key, static_cast<StreamedClip&&>(entry)) : nullptr;
        }
        BridgedClipSource* bridge = streamed ? streamed->bridge.Get() : nullptr;
        impl.streamedClipsMutex.Unlock();
        // The mutex is given up before this call because opening through the bridge locks it
        // again. The clip reference handed to the voice keeps the count above 1, so
        // PruneClipTables leaves the bridge in place while the voice holds it.
        if (bridge)
            voice = mixer.CreateStreamVoice(*bridge, core::RefPtr<core::RefCounted>(clip.Get()));
    }
    else if (downmix && registered->monoRegistered)
        voice = mixer.CreateVoice(registered->monoPcm);
    else if (clip->keepCompressed)
        voice = mixer.CreateEncodedVoice(registered->encoded);
    else
        voice = mixer.CreateVoice(registered->pcm);
    if (!voice)
    {
        core::Logf(core::LogLevel::Warning, u8"Audio", u8"voice init failed for clip");
        return {};
    }

    // The search repeats the one above on unchanged slots and so ends at the same index, this time
    // stealing the occupant.
    const uint32_t index = impl.AcquireSlot(reserved, params.priority);
    const uint32_t sound = impl.AcquireSound();
    if (sound == kNoSound)
    {
        // Unreachable while the pool holds a voice object per slot and per dying voice.
        mixer.DestroyNode(voice);
        return {};
    }
    impl.soundPool[sound] = voice;

    // A scene's voices belong to the scene's run; the explicit run counts only without a scene.
    uint64_t run = params.runGroup;
    if (params.sceneGroup != 0)
    {
        const SceneGroupData* scene = impl.FindScene(params.sceneGroup);
        run = scene ? scene->run : 0;
    }
    MixerNode* parent = impl.GroupFor(params.sceneGroup, run, params.bus);
    bool onCustomBus = false;
    if (!params.busName.IsEmpty())
    {
        const int32_t custom = impl.FindCustomBus(params.busName);
        // An unknown or unready custom bus is not an error: the voice stays on the group found for
        // params.bus, and the slot's busName stays empty to show it.
        if (custom >= 0 && impl.customBuses[uint64_t(custom)]->groupReady)
        {
            parent = impl.CustomGroupFor(params.sceneGroup, run, uint32_t(custom));
            onCustomBus = true;
        }
        else
        {
            if (!impl.warnedCustomBus)
                core::Logf(core::LogLevel::Warning, u8"Audio",
                           u8"play addressed unknown custom bus '{}' - using the fixed bus (warned once)",
                           core::EscapeForLog(params.busName));
            impl.warnedCustomBus = true;
        }
    }
    mixer.Attach(voice, 0, parent ? parent : mixer.Endpoint());

    VoiceSlot& slot = impl.slots[index];
    slot.sound = sound;
    slot.soundReady = true;
    slot.state = params.startPaused ? VoiceState::Paused : VoiceState::Playing;
    slot.priority = params.priority;
    slot.spatial = params.spatial;
    slot.position = params.position;
    slot.volume = NonNegative(params.volume);
    slot.pitch = params.pitch > 0.01f ? params.pitch : 0.01f;
    slot.volumeRamp.active = false;
    slot.pitchRamp.active = false;
    slot.bus = params.bus;
    slot.busName.Clear();
    if (onCustomBus)
        slot.busName = params.busName;
    slot.sceneGroup = params.sceneGroup;
    slot.runGroup = run;
    slot.clip = clip;
    slot.loop = params.loop || clip->loop;
    const SceneGroupData* ownScene = params.spatial ? impl.FindScene(params.sceneGroup) : nullptr;
    slot.awaitsListener = ownScene && !ownScene->listenerPosed;

    // The filter goes between voice and parent, replacing the direct link made above. It starts
    // open, and the applied cutoff of 0 makes the next Update set the distance-based value. If the
    // node cannot be made, the voice keeps its direct link.
    if (params.spatial && parent && params.distanceLowpassHz > 0.0f)
    {
        if (MixerNode* lowpass = mixer.CreateLowPass(impl.OpenCutoffHz()))
        {
            mixer.Attach(lowpass, 0, parent);
            mixer.Attach(voice, 0, lowpass);
            slot.lowpass = lowpass;
            slot.lowpassHz = params.distanceLowpassHz;
            slot.lowpassStart = params.minDistance;
            slot.lowpassEnd = params.maxDistance;
            slot.appliedCutoffHz = 0.0f;
        }
    }
    // Reverb belongs to a scene, so a voice without one gets no send. The full chain becomes
    // voice, lowpass if present, splitter, then parent on output 0 and the scene's reverb on
    // output 1, whose level is the send; the direct sound is not reduced.
    if (params.reverbSend > 0.0f && params.sceneGroup != 0 && parent)
        if (ReverbNode* reverb = impl.EnsureSceneSendReverb(params.sceneGroup))
            if (MixerNode* splitter = mixer.CreateSplitter())
            {
                const float send = params.reverbSend < 1.0f ? params.reverbSend : 1.0f;
                mixer.Attach(splitter, 0, parent);
                mixer.Attach(splitter, 1, reverb->node);
                mixer.Attach(slot.lowpass ? slot.lowpass : voice, 0, splitter);
                mixer.SetOutputVolume(splitter, 1, send);
                slot.sendSplitter = splitter;
                slot.reverbSend = send;
            }

    // Everything from here to Start is set on a silent voice, so its first block already has the
    // right gain, pitch and position.
    mixer.SetVolume(voice, Impl::VoiceGain(slot));
    mixer.SetPitch(voice, slot.pitch);
    mixer.SetLooping(voice, slot.loop);
    if (slot.loop && (clip->loopStartFrame != 0 || clip->loopEndFrame != 0))
    {
        // An end of 0 stands for the clip's end: start 1000, end 0 and 48000 frames loop from 1000
        // to 48000.
        const uint64_t end = clip->loopEndFrame == 0 ? clip->frameCount : clip->loopEndFrame;
        mixer.SetLoopRegion(voice, clip->loopStartFrame, end);
    }

    VoiceSpatialParams spatial;
    if (params.spatial)
    {
        spatial.position = params.position;
        spatial.velocity = params.velocity;
        const uint8_t model = static_cast<uint8_t>(params.attenuationModel);
        // The value may come from data outside the enum's range; anything above 3 falls back to
        // Inverse.
        spatial.model = model > 3 ? AttenuationModel::Inverse : static_cast<AttenuationModel>(model);
        spatial.minDistance = params.minDistance;
        spatial.maxDistance = params.maxDistance;
        spatial.rolloff = params.rolloff;
        spatial.dopplerFactor = params.dopplerFactor;
        // When both angles are 360 or more the cone defaults are left as they are. One narrower
        // angle is enough to pass both on, converted to radians, so 90 degrees becomes about
        // 1.571.
        if (params.coneInnerAngleDegrees < 360.0f || params.coneOuterAngleDegrees < 360.0f)
        {
            spatial.coneInnerRadians = params.coneInnerAngleDegrees * kRadiansPerDegree;
            spatial.coneOuterRadians = params.coneOuterAngleDegrees * kRadiansPerDegree;
            spatial.coneOuterGain = params.coneOuterGain;
        }
        mixer.SetSpatial(voice, true, spatial);
    }
    else
    {
        mixer.SetSpatial(voice, false, spatial);
        mixer.SetPan(voice, params.pan);
    }
    // A voice begun paused keeps its slot and valid handle, and is first started by SetPaused with
    // false, with a fade-in.
    if (!params.startPaused)
        mixer.Start(voice);

    const VoiceHandle handle = impl.HandleFor(index);
    if (params.dedupe)
        impl.sameClip.InsertOrAssign(key, DedupeEntry{impl.clock, handle});
    return handle;
}

void AudioEngine::Stop(VoiceHandle handle)
{
    if (m_impl->Resolve(handle))
        m_impl->StopSlot(handle.slot, FadeMilliseconds(m_impl->settings.fadeSeconds));
}

// The engine's own fade is the minimum: with a base of 10 ms, a request for 0 s still fades over
// 10 ms, while 0.5 s gives 500.
void AudioEngine::Stop(VoiceHandle handle, float fadeSeconds)
{
    if (!m_impl->Resolve(handle))
        return;
    const uint64_t given = FadeMilliseconds(fadeSeconds);
    const uint64_t base = FadeMilliseconds(m_impl->settings.fadeSeconds);
    m_impl->StopSlot(handle.slot, given > base ? given : base);
}

// Paused voices are released at once and the rest fade. Stolen voices are not touched, as they are
// fading already.
void AudioEngine::StopAll()
{
    const uint64_t fade = FadeMilliseconds(m_impl->settings.fadeSeconds);
    for (uint32_t i = 0; i < m_impl->SlotCount(); ++i)
        m_impl->StopSlot(i, fade);
}

// Acts only on a change between Playing and Paused; a stopping voice ignores it and cannot be
// brought back.
void AudioEngine::SetPaused(VoiceHandle handle, bool paused)
{
    VoiceSlot* slot = m_impl->Resolve(handle);
    if (!slot)
        return;
    Mixer& mixer = m_impl->mixer;
    MixerNode* voice = m_impl->Voice(*slot);
    const uint32_t fade = Milliseconds32(m_impl->settings.fadeSeconds);
    if (paused && slot->state == VoiceState::Playing)
    {
        mixer.StopWithFade(voice, fade);
        slot->state = VoiceState::Paused;
    }
    else if (!paused && slot->state == VoiceState::Paused)
    {
        // Pausing left a stop and a fade to silence on the voice. They must be cleared before the
        // fade-in and Start, or they would still apply to the resumed voice.
        mixer.ResetStopAndFade(voice);
        mixer.SetFade(voice, 0.0f, 1.0f, fade);
        mixer.Start(voice);
        slot->state = VoiceState::Playing;
    }
}

// False for paused and stopping voices, though their handles are still valid; IsValidHandle tells
// whether the slot is still held.
bool AudioEngine::IsPlaying(VoiceHandle handle) const noexcept
{
    const VoiceSlot* slot = m_impl->Resolve(handle);
    return slot && slot->state == VoiceState::Playing;
}

bool AudioEngine::IsValidHandle(VoiceHandle handle) const noexcept
{
    return m_impl->Resolve(handle) != nullptr;
}

// The status is reset first, so a dead handle leaves defaults and not the caller's old values.
bool AudioEngine::GetVoiceStatus(VoiceHandle handle, VoiceStatus& status) const
{
    status = VoiceStatus{};
    const VoiceSlot* slot = m_impl->Resolve(handle);
    if (!slot)
        return false;
    status.valid = true;
    status.playing = slot->state == VoiceState::Playing;
    status.paused = slot->state == VoiceState::Paused;
    status.stopping = slot->state == VoiceState::Stopping;
    status.spatial = slot->spatial;
    status.volume = slot->volume;
    status.pitch = slot->pitch;
    status.bus = slot->bus;
    status.busName = slot->busName;
    status.priority = slot->priority;
    status.position = slot->position;
    // Reports the cutoff last sent to the filter, not the one asked for in Play; it is 0 without a
    // filter or before the first Update.
    status.lowpassHz = slot->appliedCutoffHz;
    status.reverbSend = slot->reverbSend;
    if (slot->soundReady)
        status.cursorSeconds = static_cast<float>(m_impl->mixer.CursorSeconds(m_impl->Voice(*slot)));
    return true;
}

// A run of 0 is a legitimate answer for a live voice, so the return value is what tells it from a
// dead handle.
bool AudioEngine::VoiceRunGroup(VoiceHandle handle, uint64_t& runGroup) const noexcept
{
    const VoiceSlot* slot = m_impl->Resolve(handle);
    runGroup = slot ? slot->runGroup : 0;
    return slot != nullptr;
}

// Without a positive fade, NaN included, the volume is set at once and any running ramp is
// cancelled, or Update would overwrite it.
void AudioEngine::SetVoiceVolume(VoiceHandle handle, float volume, float fadeSeconds)
{
    VoiceSlot* slot = m_impl->Resolve(handle);
    if (!slot)
        return;
    volume = NonNegative(volume);
    if (!(fadeSeconds > 0.0f))
    {
        slot->volumeRamp.active = false;
        slot->volume = volume;
        m_impl->mixer.SetVolume(m_impl->Voice(*slot), Impl::VoiceGain(*slot));
        return;
    }
    // Starts from the present volume, so a change of target midway does not jump: a fade from 1 to
    // 0 caught at 0.4 goes on from 0.4.
    slot->volumeRamp.Start(slot->volume, volume, fadeSeconds);
}

void AudioEngine::SetVoicePitch(VoiceHandle handle, float pitch, float seconds)
{
    VoiceSlot* slot = m_impl->Resolve(handle);
    if (!slot)
        return;
    // Keeps pitch at 0.01 or more, the same floor as in Play, so a voice never stands still or
    // runs backwards.
    pitch = pitch > 0.01f ? pitch : 0.01f;
    if (!(seconds > 0.0f))
    {
        slot->pitchRamp.active = false;
        slot->pitch = pitch;
        m_impl->mixer.SetPitch(m_impl->Voice(*slot), pitch);
        return;
    }
    slot->pitchRamp.Start(slot->pitch, pitch, seconds);
}

void AudioEngine::SetVoicePan(VoiceHandle handle, float pan)
{
    if (VoiceSlot* slot = m_impl->Resolve(handle))
        m_impl->mixer.SetPan(m_impl->Voice(*slot), pan);
}

// Both copies must change: the mixer decides whether to wrap, while Update reads slot.loop to
// decide whether reaching the end frees the slot. Turning it off lets the voice play out and be
// released.
void AudioEngine::SetVoiceLooping(VoiceHandle handle, bool loop)
{
    if (VoiceSlot* slot = m_impl->Resolve(handle))
    {
        slot->loop = loop;
        m_impl->mixer.SetLooping(m_impl->Voice(*slot), loop);
    }
}

void AudioEngine::SetVoicePosition(VoiceHandle handle, core::Float3 position, core::Float3 velocity)
{
    if (VoiceSlot* slot = m_impl->Resolve(handle))
    {
        // The lowpass follows this copy at the next Update, while the mixer gets the new position
        // now.
        slot->position = position;
        m_impl->mixer.SetVoicePosition(m_impl->Voice(*slot), position, velocity);
    }
}

// Works only for voices that got a splitter in Play, which needs a send above 0 there. Lowering it
// to 0 keeps the splitter, so the send can be raised again later.
void AudioEngine::SetVoiceReverbSend(VoiceHandle handle, float send)
{
    VoiceSlot* slot = m_impl->Resolve(handle);
    if (!slot || !slot->sendSplitter)
        return;
    slot->reverbSend = send > 0.0f ? (send < 1.0f ? send : 1.0f) : 0.0f;
    m_impl->mixer.SetOutputVolume(slot->sendSplitter, 1, slot->reverbSend);
}

} // namespace foundation::audio
