// PhysicsSceneSystem: the per-scene half of rigid-body physics.
//
// When its scene starts it creates one PhysicsWorld and fills it with a body for every active rigid
// body component, the static capsules of every static collider source of the scene, a joint for every
// active joint component and a controller for every active character component. Each fixed step keeps
// the world in line with the scene (entities turned on and off, kinematic bodies following their
// entities, joint motors, character requests), steps it, hands the step's contacts to the contact
// listeners as EntityContacts and records the poses of dynamic bodies; ApplyInterpolation writes
// poses between two steps back into the entities. It is also the scene's ray query.
//
// Lifetimes: the world lives from the scene's start to its stop. A component's body, joint or
// character goes with the component (its entity destroyed, or the component removed) at once, and
// with the entity turned off at the next fixed step. A body whose cooked shape or heightfield is
// still loading waits on a list and is built on the first fixed step that finds it loaded.
//
// Body user data is the owning entity's handle with its two 32-bit halves exchanged; static
// capsules carry 0xFFFFFFFF00000000, the null handle in that form. The capsules of one cell of
// ground (64 m, or wider so that at most 32 cells span the capsules' extent) and one collision
// group make one static body holding them all, so the body count follows the ground covered and
// never the plants; a cell's body the world refuses logs a Warning naming its capsules and why.
//
// Messages use the category "Physics". The system runs only while the scene's simulation is enabled.
//
// Threads: main thread; contact listeners are called inside the fixed step.
#pragma once

#include "Engine/Physics/PhysicsComponents.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/Scene/System.h"

#include <cstdint>

namespace engine::physics {

struct CharacterComponent;

// One contact handed to listeners; a side whose body has no live entity is the null handle.
struct EntityContact
{
    fp::ContactKind kind = fp::ContactKind::ContactBegin;
    fs::Scene* scene = nullptr;
    fs::EntityHandle entityA;
    fs::EntityHandle entityB;
    core::Float3 point{};
    core::Float3 normal{};
    float approachSpeed = 0.0f; // along the normal, when the contact began
};

class IContactListener
{
public:
    virtual ~IContactListener() = default;
    // Called on the main thread inside the fixed step that recorded the contact.
    virtual void OnContact(const EntityContact& contact) = 0;
};

// The user data of an entity's body or character, and back. The null handle encodes to
// 0xFFFFFFFF00000000.
constexpr uint64_t EntityUserData(fs::EntityHandle entity) noexcept
{
    return (uint64_t(entity.index) << 32) | uint64_t(entity.generation);
}
constexpr fs::EntityHandle EntityFromUserData(uint64_t userData) noexcept
{
    return fs::EntityHandle{uint32_t(userData >> 32), uint32_t(userData & 0xFFFFFFFFu)};
}

class PhysicsSceneSystem final : public fs::SceneSystem, public fs::ISceneRayQuery
{
public:
    PhysicsSceneSystem();
    ~PhysicsSceneSystem() override;

    fs::ISceneRayQuery* AsRayQuery() override { return this; }
    void OnSceneCreate(fs::Scene& scene) override;
    void OnSceneStarted() override;
    void OnSceneStopped() override;
    // Takes the entity's body, joint and character out of the world at once.
    void OnEntityDestroyed(fs::EntityHandle entity) override;
    void OnFixedUpdate(float dt) override;
    const core::TypeInfo* SettingsType() const override;
    void* SettingsInstance() override { return &m_settings; }
    core::StringView SettingsId() const override { return u8"physics"; }
    void SerializeSettings(core::ISerializer& serializer) override;
    bool IsSimulationOnly() const override { return true; }
    // The closest solid body along the ray (sensors are not hit): distance = maxDistance x the hit
    // fraction. False without a world.
    bool CastRay(core::Float3 origin, core::Float3 direction, float maxDistance, uint32_t groupMask,
                 fs::SceneRayHit& out) override;

    PhysicsSceneSettings& Settings() noexcept { return m_settings; }
    fp::PhysicsWorld* World() const noexcept { return m_world.Get(); }
    fs::Scene* ScenePtr() const noexcept { return m_scene; }
    // The contact events of the last fixed step, in drain order.
    core::Span<const fp::ContactEvent> Events() const noexcept
    {
        return core::Span<const fp::ContactEvent>(m_events.Data(), m_events.Size());
    }
    // Not owned; null or empty: contacts reach nobody.
    void SetContactListeners(const core::Array<IContactListener*>* listeners) noexcept { m_listeners = listeners; }

    // Writes the poses between the last two fixed steps (alpha 0: the earlier, 1: the later) into the
    // transforms of the entities of dynamic bodies and characters. Nothing while the simulation is off.
    void ApplyInterpolation(float alpha);

    // Called by the component managers when a component goes: its world object goes with it.
    void ForgetBody(RigidBodyComponent& body);
    void ForgetJoint(JointComponent& joint);
    void ForgetCharacter(CharacterComponent& character);

private:
    void BuildBodies();
    void BuildStaticCapsules();
    void BuildJoints();
    void BuildCharacters();
    void RetryStaticCapsules(float dt);
    void RetryPendingBodies();
    void ReconcileActiveState();
    void DispatchContacts();
    void CreateBodyForEntity(RigidBodyComponent& body, fs::EntityHandle entity);
    // One static body per cell of ground and collision group, holding its capsules.
    void CreateCapsuleBodies(core::Span<const fs::StaticCapsule> capsules);
    void CreateJointForEntity(JointComponent& joint, fs::EntityHandle entity, bool logFailures);
    void CreateCharacterForEntity(CharacterComponent& character, fs::EntityHandle entity);
    void CollectCapsules(fs::IStaticColliderSource& source);
    bool JointTargetReady(JointComponent& joint);
    // Destroys the body and forgets the joints the world destroyed with it.
    void DestroyBodyOf(RigidBodyComponent& body);
    void DestroyJointOf(JointComponent& joint);
    // The body of the first ancestor of `entity` with a live body; none: the world.
    fp::BodyId AncestorBody(fs::EntityHandle entity) const;

    // The bodies a joint ties, by joint slot: the world destroys a body's joints with it.
    struct JointBodies
    {
        fp::BodyId a;
        fp::BodyId b;
    };

    fs::Scene* m_scene = nullptr;
    PhysicsSceneSettings m_settings;
    core::UniquePtr<fp::PhysicsWorld> m_world;
    core::Array<fp::ContactEvent> m_events;
    core::Array<fs::IStaticColliderSource*> m_pendingSources;
    float m_retrySeconds = 0.0f;
    bool m_retryWarned = false;
    const core::Array<IContactListener*>* m_listeners = nullptr;
    // Entities whose body waits for its shape resource.
    core::Array<fs::EntityHandle> m_pendingBodies;
    core::Array<JointBodies> m_jointBodies;
};

} // namespace engine::physics
