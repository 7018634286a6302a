#pragma once

// The "audio" domain: scene installer AddAudioSceneManagers (the source, listener and reverb-zone
// managers and the audio scene system), reflection RegisterAudioComponentReflection, script facades RegisterAudioScriptFacade,
// and one resource module "audio" with three factory descriptions (audio clips, bus layouts, sound
// cues), none of which this build can make yet.

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::audio {

const engine::domain::DomainModule& AudioDomain();

void AddAudioSceneManagers(foundation::scene::Scene& scene);
void RegisterAudioComponentReflection();
void RegisterAudioScriptFacade();

extern const foundation::resource::ResourceModule kAudioResourceModule;

} // namespace engine::audio
