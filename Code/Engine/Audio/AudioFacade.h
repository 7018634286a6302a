#pragma once

// Audio: the global script facade for sound. Scripts play clips and cues by asset id or content
// path, as 2D or 3D one-shots or as music, set and read fixed and custom bus volumes and mutes, and
// steer the voices they started. The facade holds nothing: each call finds the audio subsystem
// through the current context's "audio.runtime" record and the script's game run through
// "script.runtime"; without either the call does nothing and answers its failure value (the
// invalid voice, false, 1.0).
//
// Every call is scoped to the script's run: sounds start in the run's group, bus and music calls
// address the run's own gains and music slot, and the voice calls act only on live voices of the
// caller's own run group, so one run's script cannot stop or retune another run's voices, the
// engine's music or the UI's. Gains from scripts are bounded: bus, voice and music volumes to 0..4,
// pitches to 0.01..4, and a non-finite volume or pitch makes the call do nothing.
//
// Threads: main thread, inside a script call.

#include "Engine/Audio/AudioSubsystem.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

namespace engine::audio {

class Audio final : public foundation::core::Object
{
public:
    using Guid = foundation::core::Guid;
    using Float3 = foundation::core::Float3;
    using String = foundation::core::String;

    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Audio" in "rtti::engine::audio", base Object, constructible without arguments; 31 static
    // methods.
    static foundation::core::TypeInfo const& StaticType() noexcept;

    // The current context's record, or null.
    static AudioScriptRuntime* ResolveBinding() noexcept;
    // The record's engine, or null.
    static AudioEngine* Resolve() noexcept;
    // True, filling both, when the record names a subsystem and resources.
    static bool ResolvePlayback(AudioSubsystem*& subsystem, foundation::resource::ResourceManager*& resources) noexcept;
    // The script's run group, made on first request as the subsystem makes it; 0 without a run.
    static uint64_t CurrentRunGroup();
    // "master", "effects", "music" and "ui", ASCII case ignored, whole name only.
    static bool BusFromName(foundation::core::StringView name, AudioBus& bus) noexcept;

    static VoiceHandle playOneShot(const Guid& clip);
    static VoiceHandle playOneShot(const Guid& clip, AudioBus bus);
    static VoiceHandle playOneShot(const Guid& clip, AudioBus bus, float volume);
    static VoiceHandle playOneShot(const Guid& clip, AudioBus bus, float volume, float pitch);
    static VoiceHandle playOneShot3D(const Guid& clip, const Float3& position);
    static VoiceHandle playCue(const Guid& cue);
    static VoiceHandle playCue(const Guid& cue, AudioBus bus);
    static VoiceHandle playCue3D(const Guid& cue, const Float3& position);
    static VoiceHandle playMusic(const Guid& clip);
    static VoiceHandle playMusic(const Guid& clip, float crossFadeSeconds);
    static VoiceHandle playMusic(const Guid& clip, float crossFadeSeconds, float volume);
    static void setBusVolume(AudioBus bus, float volume);
    static float busVolume(AudioBus bus);
    static void setNamedBusVolume(const String& bus, float volume);
    static float namedBusVolume(const String& bus);
    static void setBusMuted(const String& bus, bool muted);
    static bool busMuted(const String& bus);
    static void stopMusic(float fadeSeconds);
    static VoiceHandle musicVoice();
    static bool isVoicePlaying(VoiceHandle voice);
    static void stopVoice(VoiceHandle voice);
    static void stopVoice(VoiceHandle voice, float fadeSeconds);
    static void setVoicePaused(VoiceHandle voice, bool paused);
    static void setVoiceVolume(VoiceHandle voice, float volume);
    static void setVoiceVolume(VoiceHandle voice, float volume, float seconds);
    static void setVoicePitch(VoiceHandle voice, float pitch);
    static void setVoicePitch(VoiceHandle voice, float pitch, float seconds);
    static bool playOneShotPath(const String& path);
    static bool playOneShot3DPath(const String& path, float x, float y, float z);
    static bool playCuePath(const String& path);
    static bool playMusicPath(const String& path, float crossFadeSeconds);
};

} // namespace engine::audio
