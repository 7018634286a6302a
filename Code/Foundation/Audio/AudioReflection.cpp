/*
 * Builds the reflection records of the audio value types with the core builders, all under one
 * namespace string. The functions share no mutable state and do not call one another, so they may
 * run in whatever order the caller likes.
 */
#include "Foundation/Audio/AudioReflection.h"

#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <mutex>

namespace foundation::audio {

namespace {
constexpr char kAudioReflectionNs[] = "rtti::engine::audio";
}

void RttiRegisterEnum_AudioBus()
{
    // The flag exists for its initializer: the language runs it on the first pass through here and
    // makes concurrent callers wait until it is done. The cast below only silences the
    // unused-variable warning.
    static const bool s_once = core::EnumBuilder<AudioBus>("AudioBus", kAudioReflectionNs)
                                   .Value("Master", AudioBus::Master)
                                   .Value("Effects", AudioBus::Effects)
                                   .Value("Music", AudioBus::Music)
                                   .Value("UI", AudioBus::UI)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_AudioAttenuationModel()
{
    static const bool s_once = core::EnumBuilder<AudioAttenuationModel>("AudioAttenuationModel", kAudioReflectionNs)
                                   .Value("None", AudioAttenuationModel::None)
                                   .Value("Inverse", AudioAttenuationModel::Inverse)
                                   .Value("Linear", AudioAttenuationModel::Linear)
                                   .Value("Exponential", AudioAttenuationModel::Exponential)
                                   .Build();
    (void)s_once;
}

void RttiRegisterValue_VoiceHandle()
{
    // The record is static inside the lambda, so it stays in place after the lambda returns.
    // Should the build throw, call_once leaves the flag unset and the next call tries again.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static const core::TypeData s_type = core::TypeBuilder<VoiceHandle>("VoiceHandle", kAudioReflectionNs, nullptr, 0)
                                                 .Constructor<>()
                                                 .Property<&VoiceHandle::slot>("slot")
                                                 .Property<&VoiceHandle::generation>("generation")
                                                 .Method<&VoiceHandle::IsValid>("isValid")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

} // namespace foundation::audio
