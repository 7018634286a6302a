#include "Engine/Script/ScriptDomain.h"

#include "Engine/Script/ScriptComponent.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptResource/ScriptClass.h"

namespace engine::script {

void AddScriptSceneManagers(foundation::scene::Scene& scene)
{
    ScriptComponentManager* components = scene.AddSystem<ScriptComponentManager>();
    ScriptSceneSystem* behaviours = scene.AddSystem<ScriptSceneSystem>();
    // Removing a component then stops its behaviours through the system.
    if (components)
        components->SetScriptSystem(behaviours);
    scene.AddSystem<SceneScriptSystem>();
}

const engine::domain::DomainModule& ScriptDomain()
{
    static const foundation::resource::ResourceModule* const s_resources[] = {
        &foundation::script::kScriptResourceModule,
    };
    static const engine::domain::DomainModule s_domain{
        u8"script",
        {},
        &AddScriptSceneManagers,
        &RegisterScriptComponentReflection,
        nullptr,
        foundation::core::Span<const foundation::resource::ResourceModule* const>(s_resources, 1),
    };
    return s_domain;
}

} // namespace engine::script
