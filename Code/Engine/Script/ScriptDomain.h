// The script domain: the DomainModule record "script". Its scene installer puts the behaviour and
// level-script systems into every scene; its one resource module, "script", brings the script
// class resource (ScriptClassSource cooked, ScriptClass at run time).
#pragma once

#include "Engine/Domain/Domain.h"

namespace engine::script {

// The same record on every call; built on the first.
const engine::domain::DomainModule& ScriptDomain();

// Adds ScriptSceneSystem and SceneScriptSystem to the scene.
void AddScriptSceneManagers(foundation::scene::Scene& scene);

} // namespace engine::script
