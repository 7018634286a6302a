/*
 * Gathers what a scene needs for rigid-body physics: it installs the component managers and the
 * scene system, registers reflection and script types, and packs these functions with the resource
 * module into one constant record. Building the record calls none of them; that is left to whoever
 * reads it. The two registration functions guard themselves against repeated calls, while the
 * scene installer adds its systems on every call and so is meant to run once per scene.
 */
#include "Engine/Physics/PhysicsDomain.h"

#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Physics/ScenePhysics.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Foundation/Scene/Scene.h"

#include <mutex>

namespace engine::physics {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddPhysicsSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<RigidBodyComponentManager>();
    scene.AddSystem<ColliderComponentManager>();
    scene.AddSystem<JointComponentManager>();
    scene.AddSystem<CharacterComponentManager>();
    // Added last, so the managers of all four component types are already in the scene when this
    // system joins it.
    scene.AddSystem<PhysicsSceneSystem>();
}

void RegisterPhysicsComponentReflection()
{
    static const bool s_once = [] {
        RttiRegisterEnum_MotionKind();
        RttiRegisterEnum_PhysicsLayer();
        RttiRegisterEnum_ShapeKind();
        RttiRegisterEnum_JointKind();
        RttiRegisterValue_RigidBodyComponent();
        RttiRegisterValue_ColliderComponent();
        RttiRegisterValue_JointComponent();
        RttiRegisterValue_CharacterComponent();
        RttiRegisterValue_PhysicsSceneSettings();
        return true;
    }();
    (void)s_once;
}

void RegisterPhysicsScriptFacade()
{
    // Comes first so that the component records are built before TypeOf asks for them below. It
    // has its own guard and needs no place inside call_once.
    RegisterPhysicsComponentReflection();
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        foundation::script::RegisterFacadeType(core::TypeOf<RigidBodyComponent>(), u8"RigidBodyComponent");
        foundation::script::RegisterFacadeType(core::TypeOf<CharacterComponent>(), u8"CharacterComponent");
        foundation::script::RegisterFacadeType(RttiRegisterValue_RayCastHit(), u8"RayCastHit");
        // overlapSphere's result, counted, indexed and iterated by scripts.
        core::RegisterArrayType<foundation::script::Entity>();
        foundation::script::RegisterFacadeType(RttiRegisterValue_ScenePhysics(), u8"ScenePhysics");
    });
}

const engine::domain::DomainModule& PhysicsDomain()
{
    // Static because the span in the record still points into this array after the function has
    // returned.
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
