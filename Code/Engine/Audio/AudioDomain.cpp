/*
 * Gathers the audio module into one DomainModule record: how to equip a scene, register
 * reflection, register script access and find the resource factories. The first three are function
 * pointers, so nothing runs until a holder of the record calls them. Script registration runs the
 * reflection step itself, so those two hooks may be called in either order.
 */
#include "Engine/Audio/AudioDomain.h"

#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioFacade.h"
#include "Engine/Audio/SceneAudio.h"
#include "Engine/Audio/AudioSceneSystem.h"

#include "Engine/Audio/AudioUserSettings.h"
#include "Foundation/Audio/AudioReflection.h"
#include "Foundation/AudioResource/AudioClipResource.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/Scene/Scene.h"

#include <mutex>

namespace engine::audio {

namespace res = foundation::resource;

namespace {

constexpr res::ResourceFactoryDesc kAudioFactories[] = {
    foundation::audio::kAudioClipFactory,
    foundation::audio::kAudioBusLayoutFactory,
    foundation::audio::kSoundCueFactory,
};

} // namespace

// The 3 is the length of kAudioFactories written by hand; a factory added to the array must be
// counted here too.
const res::ResourceModule kAudioResourceModule{u8"audio", &foundation::audio::RegisterAudioResource, kAudioFactories, 3};

void AddAudioSceneManagers(foundation::scene::Scene& scene)
{
    // The three managers go in before the system that works on their components.
    scene.AddSystem<AudioSourceManager>();
    scene.AddSystem<AudioListenerManager>();
    scene.AddSystem<AudioReverbZoneManager>();
    scene.AddSystem<AudioSceneSystem>();
}

void RegisterAudioComponentReflection()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // The enumerations are registered before the components whose properties use them.
        foundation::audio::RttiRegisterEnum_AudioBus();
        foundation::audio::RttiRegisterEnum_AudioAttenuationModel();
        RttiRegisterEnum_AudioSourceType();
        RttiRegisterValue_AudioSourceComponent();
        RttiRegisterValue_AudioListenerComponent();
        RttiRegisterValue_AudioReverbZoneComponent();
    });
    // Outside the once block, so it runs at every call, three times per scene through the manager
    // constructors alone; it must tolerate repeats.
    RegisterAudioUserSettings();
}

void RegisterAudioScriptFacade()
{
    RegisterAudioComponentReflection();
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        namespace core = foundation::core;
        namespace script = foundation::script;
        core::GlobalTypeRegistry().Register(Audio::StaticType(), core::kRuntimeTypeDomain);
        script::RegisterExtraFacadeName(u8"Audio");
        core::GlobalTypeRegistry().Register(core::TypeOf<AudioBus>(), core::kRuntimeTypeDomain);
        // The handle's description is built before its type is entered in the registry.
        foundation::audio::RttiRegisterValue_VoiceHandle();
        core::GlobalTypeRegistry().Register(core::TypeOf<VoiceHandle>(), core::kRuntimeTypeDomain);
        script::RegisterExtraScriptRootType(&core::TypeOf<VoiceHandle>());
        script::RegisterFacadeType(core::TypeOf<AudioSourceComponent>(), u8"AudioSourceComponent");
        script::RegisterFacadeType(RttiRegisterValue_SceneAudio(), u8"SceneAudio");
    });
}

const engine::domain::DomainModule& AudioDomain()
{
    // Static because the module holds only a Span, which does not own the array it points to.
    static const res::ResourceModule* const s_resources[] = {&kAudioResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"audio", {}, &AddAudioSceneManagers, &RegisterAudioComponentReflection, &RegisterAudioScriptFacade,
        foundation::core::Span<const res::ResourceModule* const>(s_resources, 1)};
    return s_domain;
}

} // namespace engine::audio
