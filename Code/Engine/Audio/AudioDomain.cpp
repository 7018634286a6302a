#include "Engine/Audio/AudioDomain.h"

#include "Engine/Audio/AudioUserSettings.h"
#include "Foundation/AudioResource/AudioClipResource.h"

namespace engine::audio {

namespace res = foundation::resource;

namespace {

constexpr res::ResourceFactoryDesc kAudioFactories[] = {
    foundation::audio::kAudioClipFactory,
    foundation::audio::kAudioBusLayoutFactory,
    foundation::audio::kSoundCueFactory,
};

} // namespace

const res::ResourceModule kAudioResourceModule{u8"audio", &foundation::audio::RegisterAudioResource, kAudioFactories, 3};

void AddAudioSceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterAudioComponentReflection()
{
    // The user settings section is the audio type published so far.
    RegisterAudioUserSettings();
}

void RegisterAudioScriptFacade()
{
    RegisterAudioComponentReflection();
}

const engine::domain::DomainModule& AudioDomain()
{
    static const res::ResourceModule* const s_resources[] = {&kAudioResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"audio", {}, &AddAudioSceneManagers, &RegisterAudioComponentReflection, &RegisterAudioScriptFacade,
        foundation::core::Span<const res::ResourceModule* const>(s_resources, 1)};
    return s_domain;
}

} // namespace engine::audio
