// CharacterComponent: an entity walked by a virtual character controller of its scene's physics
// world. Scripts write requests into it (move, drive, jump, launch, setPosition); once per fixed
// step StepCharacter turns them into controller calls and writes the results back (position,
// velocity, ground state and normal), where scripts read them. Requests only set fields: nothing
// reaches the controller before the next fixed step; a move stays in force until replaced, a jump
// waits for the ground, a launch fires on the next step whatever the ground, drive mode ignores
// gravity, jumps and launches.
//
// The first seven fields are reflected ("rtti::engine::physics", data version 1) and stored in
// scene records "physics.Character"; the rest are run-time state, never stored.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/Scene/Component.h"

#include <cstdint>

namespace foundation::resource {
class ResourceManager;
}

namespace engine::physics {

namespace core = foundation::core;
namespace fp = foundation::physics;

struct CharacterComponent
{
    float radius = 0.35f;
    float halfHeight = 0.55f;
    float maxSlopeDegrees = 50.0f;
    float mass = 70.0f;
    float maxStrength = 500.0f; // re-applied every fixed step
    float stepUp = 0.4f;
    float stepDown = 0.5f;

    // Requests (run time).
    core::Float3 moveVelocity{}; // x and z used
    float jumpSpeed = 0.0f;      // 0: none pending
    float launchSpeed = 0.0f;
    bool launchPending = false;
    core::Float3 teleportTarget{};
    bool teleportPending = false;
    bool driveMode = false;
    core::Float3 driveVelocity{};

    // State (run time).
    fp::CharacterId character;
    bool wasActive = false;
    uint8_t groundState = 3; // in air
    core::Float3 previousPosition{};
    core::Float3 position{};
    core::Float3 velocity{}; // the last fixed step's displacement over its length
    core::Float3 groundNormal{0.0f, 1.0f, 0.0f};

    void move(float velocityX, float velocityZ) noexcept;
    void drive(float x, float y, float z) noexcept;
    void drive(core::Float3 velocity) noexcept;
    void jump(float speed) noexcept;
    void launch(float speed) noexcept;
    void setPosition(float x, float y, float z) noexcept;
    void setPosition(core::Float3 position) noexcept;
    bool grounded() const noexcept { return groundState == 0; }
    float positionX() const noexcept { return position.x; }
    float positionY() const noexcept { return position.y; }
    float positionZ() const noexcept { return position.z; }
    core::Float3 currentVelocity() const noexcept { return velocity; }
    core::Float3 currentGroundNormal() const noexcept { return groundNormal; }
};

// The stored fields, keys "radius" ... "stepDown" in order, each a 32-bit float.
void Serialize(core::ISerializer& s, CharacterComponent& character);
// A character holds no assets.
inline void ResolveResources(foundation::resource::ResourceManager&, CharacterComponent&) {}

// "physics.Character"; the scene's character motion: animation root motion walks a character.
class CharacterComponentManager final : public foundation::scene::SerializableComponentManager<CharacterComponent>,
                                        public foundation::scene::ISceneCharacterMotion
{
public:
    CharacterComponentManager();

    foundation::scene::ISceneCharacterMotion* AsCharacterMotion() override { return this; }
    // Whether the entity has a component, with or without a controller yet.
    bool HasCharacter(foundation::scene::EntityHandle entity) const override;
    // The component's move(velocity.x, velocity.z): the vertical part is dropped, so gravity and
    // jumps stay with the character logic. Nothing without a component.
    void MoveCharacter(foundation::scene::EntityHandle entity, core::Float3 velocity) override;
    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }

protected:
    // A removed component's controller leaves the scene's physics world at once (with the exits of
    // the triggers it was inside).
    void OnComponentDestroyed(CharacterComponent& component, foundation::scene::EntityHandle entity) override;

private:
    foundation::scene::Scene* m_scene = nullptr;
};

// One fixed step of dt for a component whose controller lives in `world`: consumes the pending
// requests, moves the controller and reads its results back. A component without a usable
// controller is left alone.
void StepCharacter(fp::PhysicsWorld& world, CharacterComponent& character, float dt);

// The reflection record; registered once per process.
void RttiRegisterValue_CharacterComponent();

} // namespace engine::physics
