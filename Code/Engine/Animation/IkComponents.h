// The inverse kinematics components: TwoBoneIkComponent bends a three-bone chain toward a target,
// AimIkComponent turns a run of bones so the last one aims at a target, FootIkComponent plants up to
// four feet on the ground below them. AimIkBone and FootIkLegBones are their element records.
// Each corrects the pose of the animator found at, above or below its entity.
//
// These are data: the stored fields travel in scene streams through Serialize (data version 0)
// and are reflected in "rtti::engine::animation" for scripts and tools; bone names are resolved by
// the managers, never here. Nothing is validated on the way in or out: counts beyond the solvers'
// limits, shares and weights outside 0 to 1 and unknown bone names are kept as stored, and angles
// stay in degrees until the managers fill the solvers. The last member, `runtime`, is neither
// stored nor reflected.
//
// Ownership: a component owns its bone names, its arrays and, through `runtime`, its IkModifier.
// Components are kept by value in their managers' dense arrays: a move takes over the source's
// names, arrays and modifier (the source is left empty and without a modifier, its other fields as
// they were) and frees the modifier the target held; they cannot be copied.
//
// Threads: main thread; the registration functions may be called from any thread.
#pragma once

#include "Engine/Animation/IkRuntime.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/Entity.h"

namespace engine::animation {

struct TwoBoneIkComponent
{
    core::String startBone;
    core::String midBone;
    core::String endBone;
    // Nil: the point a script set, else this entity.
    scene::EntityRef target;
    bool matchRotation = false;
    scene::EntityRef pole;
    // In the first bone's space; zero: none.
    core::Float3 hingeAxis{0.0f, 0.0f, 0.0f};
    float weight = 1.0f;
    float fadeSeconds = 0.2f;
    bool active = true;
    int32_t order = 0;
    bool debugDraw = false;
    IkRuntime runtime;

    TwoBoneIkComponent() = default;
    TwoBoneIkComponent(TwoBoneIkComponent&&) noexcept = default;
    TwoBoneIkComponent& operator=(TwoBoneIkComponent&&) noexcept = default;
};

struct AimIkBone
{
    core::String bone;
    // Of the turn still to go.
    float share = 1.0f;
};

struct AimIkComponent
{
    // Root first; the last bone aims.
    core::Array<AimIkBone> bones;
    scene::EntityRef target;
    // Nil: the animated up.
    scene::EntityRef up;
    core::Float3 aimAxis{0.0f, 0.0f, 1.0f};
    core::Float3 upAxis{0.0f, 1.0f, 0.0f};
    // Degrees.
    float maxAngle = 60.0f;
    float weight = 1.0f;
    float fadeSeconds = 0.2f;
    bool active = true;
    int32_t order = 0;
    bool debugDraw = false;
    IkRuntime runtime;

    AimIkComponent() = default;
    AimIkComponent(AimIkComponent&&) noexcept = default;
    AimIkComponent& operator=(AimIkComponent&&) noexcept = default;
};

struct FootIkLegBones
{
    core::String startBone; // the thigh
    core::String midBone;   // the shin
    core::String endBone;   // the foot
    core::Float3 hingeAxis{0.0f, 0.0f, 0.0f};
};

struct FootIkComponent
{
    core::Array<FootIkLegBones> legs;
    // Empty: the pelvis stays.
    core::String pelvisBone;
    float rayUp = 0.5f;
    float rayDown = 0.75f;
    uint32_t groupMask = 0xFFFFFFFFu;
    float pelvisDropMax = 0.3f;
    // Degrees.
    float maxTilt = 30.0f;
    float liftHeight = 0.15f;
    float groundHeight = 0.0f;
    float raiseRate = 20.0f;
    float lowerRate = 8.0f;
    float weight = 1.0f;
    float fadeSeconds = 0.2f;
    bool active = true;
    int32_t order = 0;
    bool debugDraw = false;
    IkRuntime runtime;

    FootIkComponent() = default;
    FootIkComponent(FootIkComponent&&) noexcept = default;
    FootIkComponent& operator=(FootIkComponent&&) noexcept = default;
};

// The file records, one function for both directions, keys in field order (the binary form has
// none, so the order is the format). An array is its count, then its elements' keys with no object
// around each; reading replaces the held elements, and a count the bytes left cannot hold fails
// the payload before anything is reserved for it. `runtime` is left as it is.
void Serialize(core::ISerializer& s, TwoBoneIkComponent& component);
void Serialize(core::ISerializer& s, AimIkComponent& component);
void Serialize(core::ISerializer& s, FootIkComponent& component);

// The reflection records, each built once per process. RegisterAnimationComponentReflection calls
// them in this order, registering the array of aim bones after the second and the array of legs
// after the fourth.
void RttiRegisterValue_TwoBoneIkComponent();
void RttiRegisterValue_AimIkBone();
void RttiRegisterValue_AimIkComponent();
void RttiRegisterValue_FootIkLegBones();
void RttiRegisterValue_FootIkComponent();

} // namespace engine::animation
