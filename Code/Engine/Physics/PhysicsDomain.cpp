#include "Engine/Physics/PhysicsDomain.h"

#include "Engine/Physics/CharacterComponent.h"

#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Foundation/Scene/Scene.h"

namespace engine::physics {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddPhysicsSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<CharacterComponentManager>();
}

void RegisterPhysicsComponentReflection() { RttiRegisterValue_CharacterComponent(); }

void RegisterPhysicsScriptFacade() {}

const engine::domain::DomainModule& PhysicsDomain()
{
    static const resource::ResourceModule* const s_resources[] = {&foundation::physics::kPhysicsResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"physics",
        {},
        &AddPhysicsSceneManagers,
        &RegisterPhysicsComponentReflection,
        &RegisterPhysicsScriptFacade,
        core::Span<const resource::ResourceModule* const>(s_resources, sizeof(s_resources) / sizeof(s_resources[0]))};
    return s_domain;
}

} // namespace engine::physics
