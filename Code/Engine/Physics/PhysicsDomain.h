// The "physics" domain: what rigid-body physics contribute to the engine's composition.
//
// PhysicsDomain() returns the same record on every call (built on its first call). Its scene installer and
// reflection registration make it a scene module: each scene gets the managers of the rigid-body,
// collider, joint and character components ("physics.RigidBody", "physics.Collider",
// "physics.Joint", "physics.Character") and, last, the physics scene system. Resource modules:
// "physics".
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::physics {

const engine::domain::DomainModule& PhysicsDomain();

// Adds the domain's component managers to `scene` (rigid body, collider, joint, character), then
// the physics scene system.
void AddPhysicsSceneManagers(foundation::scene::Scene& scene);
// Registers the reflection of the domain's enumerations, components and scene settings, once.
void RegisterPhysicsComponentReflection();
// Registers the script facades of rigid-body physics; none exist yet, so it registers nothing.
void RegisterPhysicsScriptFacade();

} // namespace engine::physics
