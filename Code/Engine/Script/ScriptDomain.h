// The script domain: the DomainModule record "script". Its scene installer puts the script
// component manager, the behaviour system and the level-script system into every scene; its
// reflection step registers the script component and the level-script settings; its facade step
// makes SceneScripts reachable from scripts; its one resource module, "script", brings the script
// class resource (ScriptClassSource cooked, ScriptClass at run time).
#pragma once

#include "Engine/Domain/Domain.h"

namespace engine::script {

// The same record on every call; built on the first.
const engine::domain::DomainModule& ScriptDomain();

// Adds ScriptComponentManager, ScriptSceneSystem (wired to the manager) and SceneScriptSystem.
void AddScriptSceneManagers(foundation::scene::Scene& scene);

// SceneScripts into the global type registry, as an extra script root type and facade name; once
// per process.
void RegisterScriptSceneFacade();

} // namespace engine::script
