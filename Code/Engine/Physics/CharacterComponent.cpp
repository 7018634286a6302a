/*
 * Records movement requests in a component and turns them, step by step, into calls on a physics
 * character controller. The request methods refuse non-finite numbers and otherwise only set
 * fields. StepCharacter consumes them by priority: a teleport takes the whole step, then drive
 * mode, then walking with a launch, gravity or a jump. It then copies the controller's position
 * and ground state back, and that ground state decides what the next walking step may do. The
 * manager feeds scene-level motion into the same move request.
 */
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/ComponentOf.h"
#include "Engine/Physics/NonFiniteArgument.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cmath>
#include <initializer_list>
#include <mutex>

namespace engine::physics {

using core::Float3;

// A non-finite request would put the controller at NaN for good: it is refused (a script sees the
// call fail), and the request in force stays.

void CharacterComponent::move(float velocityX, float velocityZ) noexcept
{
    // The name is picked before the values are tested, so it is velocityZ even when both are
    // finite; it matters only on a refusal. If both are NaN, velocityX is the one passed.
    if (RefuseNonFinite(u8"CharacterComponent.move", !std::isfinite(velocityX) ? u8"velocityX" : u8"velocityZ",
                        {velocityX, velocityZ}))
        return;
    moveVelocity = Float3(velocityX, 0.0f, velocityZ);
    // The latest accepted move or drive decides the mode, so a move is what brings gravity, jumps
    // and launches back after driving.
    driveMode = false;
}

void CharacterComponent::drive(float x, float y, float z) noexcept { drive(Float3(x, y, z)); }

void CharacterComponent::drive(Float3 velocity_) noexcept
{
    if (RefuseNonFinite(u8"CharacterComponent.drive", u8"velocity", {velocity_.x, velocity_.y, velocity_.z}))
        return;
    driveVelocity = velocity_;
    driveMode = true;
}

void CharacterComponent::jump(float speed) noexcept
{
    // A later call replaces a waiting jump, and a speed of 0 or less withdraws it, since
    // StepCharacter fires only above 0.
    if (!RefuseNonFinite(u8"CharacterComponent.jump", u8"speed", {speed}))
        jumpSpeed = speed;
}

void CharacterComponent::launch(float speed) noexcept
{
    if (RefuseNonFinite(u8"CharacterComponent.launch", u8"speed", {speed}))
        return;
    launchSpeed = speed;
    // A separate flag marks the request, so a launch speed of 0 or below still takes effect,
    // unlike a jump.
    launchPending = true;
}

void CharacterComponent::setPosition(float x, float y, float z) noexcept { setPosition(Float3(x, y, z)); }

void CharacterComponent::setPosition(Float3 target) noexcept
{
    if (RefuseNonFinite(u8"CharacterComponent.setPosition", u8"position", {target.x, target.y, target.z}))
        return;
    teleportTarget = target;
    teleportPending = true;
}

void Serialize(core::ISerializer& s, CharacterComponent& character)
{
    // Member pointers let one loop handle all the stored fields in table order. A new stored field
    // needs a row here and a Property line in the registration to be both stored and reflected.
    const struct
    {
        const char* key;
        float CharacterComponent::*field;
    } fields[] = {
        {"radius", &CharacterComponent::radius},
        {"halfHeight", &CharacterComponent::halfHeight},
        {"maxSlopeDegrees", &CharacterComponent::maxSlopeDegrees},
        {"mass", &CharacterComponent::mass},
        {"maxStrength", &CharacterComponent::maxStrength},
        {"stepUp", &CharacterComponent::stepUp},
        {"stepDown", &CharacterComponent::stepDown},
    };
    for (const auto& field : fields)
    {
        s.Key(field.key);
        s.Scalar(&(character.*field.field), core::ScalarKind::F32);
    }
}

CharacterComponentManager::CharacterComponentManager() : SerializableComponentManager(u8"physics.Character")
{
    RttiRegisterValue_CharacterComponent();
}

bool CharacterComponentManager::HasCharacter(foundation::scene::EntityHandle entity) const
{
    return HasComponent(entity);
}

void CharacterComponentManager::MoveCharacter(foundation::scene::EntityHandle entity, Float3 velocity_)
{
    // Going through move gives this path the same finite test; it also replaces a script's last
    // move and ends drive mode.
    if (CharacterComponent* character = Get(entity))
        character->move(velocity_.x, velocity_.z);
}

void StepCharacter(fp::PhysicsWorld& world, CharacterComponent& c, float dt)
{
    const fp::CharacterId id = c.character;
    // Returning before anything is consumed keeps the requests pending until the component has a
    // controller.
    if (!id.IsValid())
        return;
    // A teleport clears the other requests and returns without updating the controller. Drive mode
    // itself stays on, but with zero velocity until the next drive call.
    if (c.teleportPending)
    {
        world.SetCharacterPosition(id, c.teleportTarget);
        world.SetCharacterVelocity(id, Float3{});
        c.driveVelocity = Float3{};
        c.velocity = Float3{};
        c.moveVelocity = Float3{};
        c.jumpSpeed = 0.0f;
        c.groundNormal = Float3(0.0f, 1.0f, 0.0f);
        c.launchPending = false;
        // Both positions take the target, so the jump across the world never shows up as
        // displacement or velocity.
        c.previousPosition = c.teleportTarget;
        c.position = c.teleportTarget;
        c.groundState = 3;
        c.teleportPending = false;
        return;
    }
    // Read before the new velocity is set, because falling builds on the controller's present
    // vertical speed.
    const Float3 current = world.CharacterVelocity(id);
    Float3 v;
    if (c.driveMode)
    {
        v = c.driveVelocity;
        c.launchPending = false;
        c.jumpSpeed = 0.0f;
    }
    else
    {
        // Vertical speed starts at 0 and stays there on the ground when neither a launch nor a
        // jump is due.
        v = Float3(c.moveVelocity.x, 0.0f, c.moveVelocity.z);
        if (c.launchPending)
        {
            c.launchPending = false;
            // Without this a jump still waiting for the ground would fire on landing after the
            // launch.
            c.jumpSpeed = 0.0f;
            v.y = c.launchSpeed;
        }
        else if (c.groundState != 0)
        {
            // Gravity adds up over the steps: at -1 with gravity -10 and dt 0.02 the new speed is
            // -1.2. A jump requested in the air is not touched here and waits.
            v.y = current.y + world.Gravity().y * dt;
        }
        else if (c.jumpSpeed > 0.0f)
        {
            v.y = c.jumpSpeed;
            c.jumpSpeed = 0.0f;
        }
    }
    world.SetCharacterStrength(id, c.maxStrength);
    world.SetCharacterVelocity(id, v);
    world.UpdateCharacter(id, dt);
    c.groundState = world.GetCharacterGround(id);
    // Must be saved before the position is overwritten, since the velocity below is the difference
    // of the two.
    c.previousPosition = c.position;
    c.position = world.CharacterPosition(id);
    c.groundNormal = world.CharacterGroundNormal(id);
    // Measures what the controller really moved: 0.05 units in 0.02 s reads as 2.5 even if 5 was
    // requested. A dt of 0 gives zero velocity instead of a division by zero.
    c.velocity = dt > 0.0f ? (c.position - c.previousPosition) / dt : Float3{};
}

void RttiRegisterValue_CharacterComponent()
{
    // Each manager's constructor calls the registration, so the flag lets only the first call
    // build the record. The casts in the method list choose between the overloads of drive and
    // setPosition.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = CharacterComponent;
        static const core::TypeData s_type =
            core::TypeBuilder<C>("CharacterComponent", "rtti::engine::physics", nullptr, 1)
                .Attribute("displayName", core::String(u8"Character"))
                .Attribute("category", core::String(u8"Physics"))
                .Property<&C::radius>("radius")
                .Property<&C::halfHeight>("halfHeight")
                .Property<&C::maxSlopeDegrees>("maxSlopeDegrees")
                .Property<&C::mass>("mass")
                .Property<&C::maxStrength>("maxStrength")
                .Property<&C::stepUp>("stepUp")
                .Property<&C::stepDown>("stepDown")
                .Method<&ComponentOf<CharacterComponent>>("of", {"entity"})
                .Returns<CharacterComponent>()
                .Method<&C::move>("move", {"velocityX", "velocityZ"})
                .Method<static_cast<void (C::*)(float, float, float) noexcept>(&C::drive)>("drive", {"x", "y", "z"})
                .Method<static_cast<void (C::*)(Float3) noexcept>(&C::drive)>("drive", {"velocity"})
                .ComputedProperty<&C::currentVelocity>("velocity")
                .ComputedProperty<&C::currentGroundNormal>("groundNormal")
                .Method<&C::jump>("jump", {"speed"})
                .Method<&C::launch>("launch", {"speed"})
                .Method<static_cast<void (C::*)(float, float, float) noexcept>(&C::setPosition)>("setPosition",
                                                                                                 {"x", "y", "z"})
                .Method<static_cast<void (C::*)(Float3) noexcept>(&C::setPosition)>("setPosition", {"position"})
                .Method<&C::grounded>("grounded")
                .Method<&C::positionX>("positionX")
                .Method<&C::positionY>("positionY")
                .Method<&C::positionZ>("positionZ")
                .BuildInPlace();
        (void)s_type;
    });
}

} // namespace engine::physics
