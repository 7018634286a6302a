/*
 * Static functions through which scripts play sounds and control buses and voices. Each call finds
 * the audio runtime anew through the current script context, checks its numbers, looks up the
 * asset if there is one and passes the work to the subsystem or engine together with the caller's
 * run group. Group 0 means no run: bus calls then act on the engine's own levels instead of a
 * run's. When the runtime is not available, calls do nothing or return an empty handle, false or a
 * gain of 1. StaticType lists what scripts can see.
 */
#include "Engine/Audio/AudioFacade.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"

#include <cmath>

namespace engine::audio {

namespace core = foundation::core;
using foundation::resource::ResourceManager;

namespace {

// Limits for numbers that come from scripts. The pitch floor lies above 0, so a pitch of 0 or -2
// reaches the engine as 0.01.
constexpr float kMaxScriptGain = 4.0f;
constexpr float kMinScriptPitch = 0.01f;
constexpr float kMaxScriptPitch = 4.0f;

// NaN fails both comparisons and comes back unchanged, so callers have to deal with it first.
float Clamped(float value, float low, float high) noexcept
{
    return value < low ? low : (value > high ? high : value);
}

// Bus volumes from scripts: NaN reads as 0, as the engine stores it.
float BusGain(float volume) noexcept { return std::isnan(volume) ? 0.0f : Clamped(volume, 0.0f, kMaxScriptGain); }

// Voice and music gains and pitches: false for a value that is not finite (the call is dropped).
bool VoiceGain(float& volume) noexcept
{
    // Infinity is refused here, whereas BusGain clamps it to 4. Finite values are changed in
    // place: 9 becomes 4 and -1 becomes 0.
    if (!std::isfinite(volume))
        return false;
    volume = Clamped(volume, 0.0f, kMaxScriptGain);
    return true;
}

bool VoicePitch(float& pitch) noexcept
{
    if (!std::isfinite(pitch))
        return false;
    pitch = Clamped(pitch, kMinScriptPitch, kMaxScriptPitch);
    return true;
}

// The view borrows the characters, so `text` must outlive it; here it is used only within the call
// that received the string.
core::StringView ViewOf(const core::String& text) noexcept { return text.GetView(); }

// The engine, with the voice when it is live and plays in the caller's own run group.
AudioEngine* OwnVoice(VoiceHandle voice) noexcept
{
    // Ownership is decided by group number, not by who holds the handle: a voice of group 3 is out
    // of reach for a caller in group 5. The voice functions below go through this test, so a
    // foreign or finished voice makes them do nothing or return false.
    AudioEngine* engine = Audio::Resolve();
    uint64_t group = 0;
    if (!engine || !engine->VoiceRunGroup(voice, group))
        return nullptr;
    return group == Audio::CurrentRunGroup() ? engine : nullptr;
}

} // namespace

// The service comes back untyped and the cast checks nothing, so whatever is registered under
// kAudioRuntimeService has to be an AudioScriptRuntime. The result is not kept, as another context
// may be current at the next call.
AudioScriptRuntime* Audio::ResolveBinding() noexcept
{
    foundation::script::IScriptContext* context = foundation::script::CurrentScriptContext();
    return context ? static_cast<AudioScriptRuntime*>(context->GetService(kAudioRuntimeService)) : nullptr;
}

AudioEngine* Audio::Resolve() noexcept
{
    AudioScriptRuntime* binding = ResolveBinding();
    // Engine() may itself give null, so every caller tests the result.
    return binding && binding->audio ? binding->audio->Engine() : nullptr;
}

// Playing by id or path needs the resource manager as well as the subsystem. The two outputs are
// written only on success, so callers must not use them after false.
bool Audio::ResolvePlayback(AudioSubsystem*& subsystem, ResourceManager*& resources) noexcept
{
    AudioScriptRuntime* binding = ResolveBinding();
    if (!binding || !binding->audio || !binding->resources)
        return false;
    subsystem = binding->audio;
    resources = binding->resources;
    return true;
}

// Returns 0 when there is no audio runtime or no run is bound; otherwise the subsystem translates
// the run into its group number.
uint64_t Audio::CurrentRunGroup()
{
    AudioScriptRuntime* binding = ResolveBinding();
    const foundation::script::ScriptRunBinding* run = foundation::script::CurrentScriptRunBinding();
    if (!binding || !binding->audio || !run || !run->run)
        return 0;
    return binding->audio->RunGroupFor(run->run);
}

bool Audio::BusFromName(core::StringView name, AudioBus& bus) noexcept
{
    // The order must follow the AudioBus values, because the index is cast straight to the
    // enumeration.
    static constexpr const char* kNames[] = {"master", "effects", "music", "ui"};
    for (uint32_t i = 0; i < 4; ++i)
    {
        const char* fixed = kNames[i];
        uint64_t n = 0;
        bool same = true;
        for (; fixed[n] != '\0'; ++n)
        {
            // Stops before reading past the end of a shorter name: "mus" fails against "music" at
            // n = 3.
            if (n >= name.Size())
            {
                same = false;
                break;
            }
            char c = char(name[n]);
            // Only the letters A to Z are folded, so "MUSIC" and "Music" both match.
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != fixed[n])
            {
                same = false;
                break;
            }
        }
        // The length test rejects longer names: "musical" matches all five letters of "music", but
        // its size is 7, not 5. When nothing matches, `bus` keeps the caller's value.
        if (same && n == name.Size())
        {
            bus = AudioBus(i);
            return true;
        }
    }
    return false;
}

// The shorter overloads supply the defaults: Effects bus, volume 1, pitch 1. They are separate
// functions because StaticType registers function pointers, and a pointer carries no default
// arguments.
VoiceHandle Audio::playOneShot(const Guid& clip) { return playOneShot(clip, AudioBus::Effects, 1.0f, 1.0f); }
VoiceHandle Audio::playOneShot(const Guid& clip, AudioBus bus) { return playOneShot(clip, bus, 1.0f, 1.0f); }
VoiceHandle Audio::playOneShot(const Guid& clip, AudioBus bus, float volume)
{
    return playOneShot(clip, bus, volume, 1.0f);
}

VoiceHandle Audio::playOneShot(const Guid& clip, AudioBus bus, float volume, float pitch)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    // Both checks also clamp their argument in place, so the play call below gets the limited
    // values. A NaN volume ends the call before any clip is looked up.
    if (!ResolvePlayback(subsystem, resources) || !VoiceGain(volume) || !VoicePitch(pitch))
        return VoiceHandle{};
    const core::RefPtr<AudioClip> found = subsystem->ClipById(*resources, clip);
    if (!found)
        return VoiceHandle{};
    return subsystem->PlayOneShot(found, bus, volume, pitch, CurrentRunGroup());
}

VoiceHandle Audio::playOneShot3D(const Guid& clip, const Float3& position)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    if (!ResolvePlayback(subsystem, resources))
        return VoiceHandle{};
    const core::RefPtr<AudioClip> found = subsystem->ClipById(*resources, clip);
    if (!found)
        return VoiceHandle{};
    // Only the bus and the run group are set; the other parameters keep the defaults of
    // AudioPlayParams.
    AudioPlayParams params;
    params.bus = AudioBus::Effects;
    params.runGroup = CurrentRunGroup();
    return subsystem->PlayOneShot3D(found, position, params);
}

VoiceHandle Audio::playCue(const Guid& cue) { return playCue(cue, AudioBus::Effects); }

// Takes no volume or pitch, so there is no number to check.
VoiceHandle Audio::playCue(const Guid& cue, AudioBus bus)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    if (!ResolvePlayback(subsystem, resources))
        return VoiceHandle{};
    const core::RefPtr<SoundCue> found = subsystem->CueById(*resources, cue);
    return found ? subsystem->PlayCueOneShot(found, bus, CurrentRunGroup()) : VoiceHandle{};
}

VoiceHandle Audio::playCue3D(const Guid& cue, const Float3& position)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    if (!ResolvePlayback(subsystem, resources))
        return VoiceHandle{};
    const core::RefPtr<SoundCue> found = subsystem->CueById(*resources, cue);
    if (!found)
        return VoiceHandle{};
    // The group has to be filled in here, since the parameters are the only way it reaches the 3D
    // play call.
    AudioPlayParams params;
    params.bus = AudioBus::Effects;
    params.runGroup = CurrentRunGroup();
    return subsystem->PlayCueOneShot3D(found, position, params);
}

VoiceHandle Audio::playMusic(const Guid& clip) { return playMusic(clip, 1.0f, 1.0f); }
VoiceHandle Audio::playMusic(const Guid& clip, float crossFadeSeconds) { return playMusic(clip, crossFadeSeconds, 1.0f); }

VoiceHandle Audio::playMusic(const Guid& clip, float crossFadeSeconds, float volume)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    if (!ResolvePlayback(subsystem, resources) || !VoiceGain(volume))
        return VoiceHandle{};
    const core::RefPtr<AudioClip> found = subsystem->ClipById(*resources, clip);
    if (!found)
        return VoiceHandle{};
    // A negative or NaN cross-fade turns into 0 instead of cancelling the call, unlike a volume
    // that is not finite.
    return subsystem->PlayMusic(found, crossFadeSeconds > 0.0f ? crossFadeSeconds : 0.0f, volume, CurrentRunGroup());
}

void Audio::setBusVolume(AudioBus bus, float volume)
{
    AudioEngine* engine = Resolve();
    if (!engine)
        return;
    const float gain = BusGain(volume);
    // Inside a run only that run's level changes; the engine's own level is written only when the
    // group is 0.
    if (const uint64_t run = CurrentRunGroup())
        engine->SetRunBusVolume(run, bus, gain);
    else
        engine->SetBusVolume(bus, gain);
}

float Audio::busVolume(AudioBus bus)
{
    AudioEngine* engine = Resolve();
    if (!engine)
        return 1.0f;
    // Reads from the same place setBusVolume writes to, so a script sees the level it set itself.
    const uint64_t run = CurrentRunGroup();
    return run ? engine->RunBusVolume(run, bus) : engine->BusVolume(bus);
}

void Audio::setNamedBusVolume(const String& name, float volume)
{
    AudioEngine* engine = Resolve();
    if (!engine)
        return;
    AudioBus bus = AudioBus::Master;
    // Fixed names are tried first, so "Music" and AudioBus::Music reach the same level. The raw
    // volume is passed on because setBusVolume limits it itself.
    if (BusFromName(ViewOf(name), bus))
        return setBusVolume(bus, volume);
    const float gain = BusGain(volume);
    if (const uint64_t run = CurrentRunGroup())
        engine->SetRunNamedBusVolume(run, ViewOf(name), gain);
    else
        engine->SetNamedBusVolume(ViewOf(name), gain);
}

float Audio::namedBusVolume(const String& name)
{
    AudioEngine* engine = Resolve();
    if (!engine)
        return 1.0f;
    AudioBus bus = AudioBus::Master;
    if (BusFromName(ViewOf(name), bus))
        return busVolume(bus);
    if (const uint64_t run = CurrentRunGroup())
        return engine->RunNamedBusVolume(run, ViewOf(name));
    // Outside a run, a name the engine does not have reads as 1. Inside a run that case is left to
    // RunNamedBusVolume.
    return engine->HasNamedBus(ViewOf(name)) ? engine->NamedBusVolume(ViewOf(name)) : 1.0f;
}

void Audio::setBusMuted(const String& name, bool muted)
{
    AudioEngine* engine = Resolve();
    if (!engine)
        return;
    const uint64_t run = CurrentRunGroup();
    AudioBus bus = AudioBus::Master;
    // The same two choices as for volumes: fixed or named bus, then the run's state or the
    // engine's. There is no number to limit.
    if (BusFromName(ViewOf(name), bus))
        run ? engine->SetRunBusMuted(run, bus, muted) : engine->SetBusMuted(bus, muted);
    else
        run ? engine->SetRunNamedBusMuted(run, ViewOf(name), muted) : engine->SetNamedBusMuted(ViewOf(name), muted);
}

bool Audio::busMuted(const String& name)
{
    AudioEngine* engine = Resolve();
    if (!engine)
        return false;
    const uint64_t run = CurrentRunGroup();
    AudioBus bus = AudioBus::Master;
    if (BusFromName(ViewOf(name), bus))
        return run ? engine->RunBusMuted(run, bus) : engine->BusMuted(bus);
    return run ? engine->RunNamedBusMuted(run, ViewOf(name)) : engine->NamedBusMuted(ViewOf(name));
}

void Audio::stopMusic(float fadeSeconds)
{
    // Music is addressed by run group rather than by handle; the fade time is passed on as given.
    if (AudioEngine* engine = Resolve())
        engine->StopMusic(fadeSeconds, CurrentRunGroup());
}

VoiceHandle Audio::musicVoice()
{
    AudioEngine* engine = Resolve();
    // The group is the one playMusic passes, so this finds the caller's own music.
    return engine ? engine->MusicVoice(CurrentRunGroup()) : VoiceHandle{};
}

bool Audio::isVoicePlaying(VoiceHandle voice)
{
    AudioEngine* engine = OwnVoice(voice);
    // Also false for a voice that is playing in another run's group.
    return engine && engine->IsPlaying(voice);
}

void Audio::stopVoice(VoiceHandle voice) { stopVoice(voice, 0.0f); }

void Audio::stopVoice(VoiceHandle voice, float fadeSeconds)
{
    if (AudioEngine* engine = OwnVoice(voice))
        engine->Stop(voice, fadeSeconds);
}

void Audio::setVoicePaused(VoiceHandle voice, bool paused)
{
    if (AudioEngine* engine = OwnVoice(voice))
        engine->SetPaused(voice, paused);
}

void Audio::setVoiceVolume(VoiceHandle voice, float volume) { setVoiceVolume(voice, volume, 0.0f); }

void Audio::setVoiceVolume(VoiceHandle voice, float volume, float seconds)
{
    // The number is checked before the voice is looked up. A call with volume 6 and 0.5 seconds
    // hands the engine 4 and 0.5; `seconds` is not limited here.
    if (!VoiceGain(volume))
        return;
    if (AudioEngine* engine = OwnVoice(voice))
        engine->SetVoiceVolume(voice, volume, seconds);
}

void Audio::setVoicePitch(VoiceHandle voice, float pitch) { setVoicePitch(voice, pitch, 0.0f); }

void Audio::setVoicePitch(VoiceHandle voice, float pitch, float seconds)
{
    // A pitch that is not finite leaves the voice as it was; 10 is passed on as 4.
    if (!VoicePitch(pitch))
        return;
    if (AudioEngine* engine = OwnVoice(voice))
        engine->SetVoicePitch(voice, pitch, seconds);
}

bool Audio::playOneShotPath(const String& path)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    // The && matters: `resources` is dereferenced only after ResolvePlayback has set it. The path
    // functions report just whether a voice started, so the script gets no handle to control it
    // with.
    return ResolvePlayback(subsystem, resources) &&
           subsystem->PlayOneShotByPath(*resources, ViewOf(path), AudioBus::Effects, CurrentRunGroup()).IsValid();
}

bool Audio::playOneShot3DPath(const String& path, float x, float y, float z)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    // Takes three floats where playOneShot3D takes a Float3, and builds the vector here.
    return ResolvePlayback(subsystem, resources) &&
           subsystem->PlayOneShot3DByPath(*resources, ViewOf(path), Float3{x, y, z}, CurrentRunGroup()).IsValid();
}

bool Audio::playCuePath(const String& path)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    return ResolvePlayback(subsystem, resources) &&
           subsystem->PlayCueByPath(*resources, ViewOf(path), AudioBus::Effects, CurrentRunGroup()).IsValid();
}

bool Audio::playMusicPath(const String& path, float crossFadeSeconds)
{
    AudioSubsystem* subsystem = nullptr;
    ResourceManager* resources = nullptr;
    // The cross-fade follows the same rule as in playMusic: negative or NaN becomes 0.
    return ResolvePlayback(subsystem, resources) &&
           subsystem
               ->PlayMusicByPath(*resources, ViewOf(path), crossFadeSeconds > 0.0f ? crossFadeSeconds : 0.0f,
                                 CurrentRunGroup())
               .IsValid();
}

core::TypeInfo const& Audio::StaticType() noexcept
{
    using A = Audio;
    using V = VoiceHandle;
    // Built on the first call and then shared. The casts pick one overload each, since the bare
    // name of an overloaded function is ambiguous as a template argument. Names in braces must
    // follow the C++ parameter order, and a new overload needs its own entry to appear in this
    // type.
    static const core::TypeData s_type =
        core::TypeBuilder<A>("Audio", "rtti::engine::audio", core::Object::StaticType())
            .Constructor<>()
            .Method<static_cast<V (*)(const Guid&)>(&A::playOneShot)>("playOneShot", {"clip"})
            .Method<static_cast<V (*)(const Guid&, AudioBus)>(&A::playOneShot)>("playOneShot", {"clip", "bus"})
            .Method<static_cast<V (*)(const Guid&, AudioBus, float)>(&A::playOneShot)>("playOneShot",
                                                                                     {"clip", "bus", "volume"})
            .Method<static_cast<V (*)(const Guid&, AudioBus, float, float)>(&A::playOneShot)>(
                "playOneShot", {"clip", "bus", "volume", "pitch"})
            .Method<&A::playOneShot3D>("playOneShot3D", {"clip", "position"})
            .Method<static_cast<V (*)(const Guid&)>(&A::playCue)>("playCue", {"cue"})
            .Method<static_cast<V (*)(const Guid&, AudioBus)>(&A::playCue)>("playCue", {"cue", "bus"})
            .Method<&A::playCue3D>("playCue3D", {"cue", "position"})
            .Method<static_cast<V (*)(const Guid&)>(&A::playMusic)>("playMusic", {"clip"})
            .Method<static_cast<V (*)(const Guid&, float)>(&A::playMusic)>("playMusic", {"clip", "crossFadeSeconds"})
            .Method<static_cast<V (*)(const Guid&, float, float)>(&A::playMusic)>(
                "playMusic", {"clip", "crossFadeSeconds", "volume"})
            .Method<&A::setBusVolume>("setBusVolume", {"bus", "volume"})
            .Method<&A::busVolume>("busVolume", {"bus"})
            .Method<&A::setNamedBusVolume>("setNamedBusVolume", {"bus", "volume"})
            .Method<&A::namedBusVolume>("namedBusVolume", {"bus"})
            .Method<&A::setBusMuted>("setBusMuted")
            .Method<&A::busMuted>("busMuted")
            .Method<&A::stopMusic>("stopMusic")
            .Method<&A::musicVoice>("musicVoice")
            .Method<&A::isVoicePlaying>("isVoicePlaying", {"voice"})
            .Method<static_cast<void (*)(V)>(&A::stopVoice)>("stopVoice", {"voice"})
            .Method<static_cast<void (*)(V, float)>(&A::stopVoice)>("stopVoice", {"voice", "fadeSeconds"})
            .Method<&A::setVoicePaused>("setVoicePaused", {"voice", "paused"})
            .Method<static_cast<void (*)(V, float)>(&A::setVoiceVolume)>("setVoiceVolume", {"voice", "volume"})
            .Method<static_cast<void (*)(V, float, float)>(&A::setVoiceVolume)>("setVoiceVolume",
                                                                              {"voice", "volume", "seconds"})
            .Method<static_cast<void (*)(V, float)>(&A::setVoicePitch)>("setVoicePitch", {"voice", "pitch"})
            .Method<static_cast<void (*)(V, float, float)>(&A::setVoicePitch)>("setVoicePitch",
                                                                             {"voice", "pitch", "seconds"})
            .Method<&A::playOneShotPath>("playOneShotPath")
            .Method<&A::playOneShot3DPath>("playOneShot3DPath")
            .Method<&A::playCuePath>("playCuePath")
            .Method<&A::playMusicPath>("playMusicPath")
            .Build();
    return s_type.info;
}

} // namespace engine::audio
