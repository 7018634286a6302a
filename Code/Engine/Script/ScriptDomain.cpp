#include "Engine/Script/ScriptDomain.h"

#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptResource/ScriptClass.h"

namespace engine::script {

void AddScriptSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<ScriptSceneSystem>();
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
        nullptr,
        nullptr,
        foundation::core::Span<const foundation::resource::ResourceModule* const>(s_resources, 1),
    };
    return s_domain;
}

} // namespace engine::script
