#include "Engine/Animation/RootMotionApply.h"

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Scene/System.h"

namespace engine::animation::root_motion_apply {

using core::Float3;
using core::Float4x4;
using scene::EntityHandle;

namespace {

// v as a direction through the upper 3x3 part of m (row vectors): x·row0 + y·row1 + z·row2.
Float3 TransformDirection(Float3 v, const Float4x4& m) noexcept
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// The first scene system, in system order, that offers character motion.
scene::ISceneCharacterMotion* CharacterMotionOf(scene::Scene& scene) noexcept
{
    for (scene::SceneSystem* system : scene.Systems())
        if (scene::ISceneCharacterMotion* motion = system->AsCharacterMotion())
            return motion;
    return nullptr;
}

// The first mesh entity that names a live entity, else the animator's own.
EntityHandle ModelEntity(scene::Scene& scene, EntityHandle entity, core::Span<const scene::EntityRef> meshEntities)
{
    for (const scene::EntityRef& ref : meshEntities)
    {
        const EntityHandle found = scene.FindEntity(ref.Id());
        if (scene.IsValid(found))
            return found;
    }
    return entity;
}

// The animator entity or its nearest ancestor with a character, within the entity and
// kMaxCharacterSearchAncestors ancestors; the null handle when none.
EntityHandle FindCharacter(const scene::Scene& scene, const scene::ISceneCharacterMotion& motion, EntityHandle entity)
{
    EntityHandle tested = entity;
    for (uint32_t step = 0; step <= kMaxCharacterSearchAncestors && scene.IsValid(tested); ++step)
    {
        if (motion.HasCharacter(tested))
            return tested;
        tested = scene.GetParent(tested);
    }
    return EntityHandle{};
}

// Turns `moved` by `yaw` about the model's up direction `up` (world space) seen in its own frame.
void Turn(scene::Scene& scene, EntityHandle moved, Float3 up, float yaw)
{
    Float3 axis = TransformDirection(up, core::Inverse(scene.ComposeWorldMatrix(moved)));
    axis = core::LengthSquared(axis) > 1e-12f ? core::Normalized(axis) : Float3(0.0f, 1.0f, 0.0f);
    core::Transform local = scene.GetLocalTransform(moved);
    local.rotation = core::Normalized(local.rotation * core::Quaternion::FromAxisAngle(axis, yaw));
    scene.SetLocalTransform(moved, local);
}

void ReleaseWith(scene::Scene& scene, scene::ISceneCharacterMotion* motion, RootMotionRuntime& runtime)
{
    if (runtime.characterDriven && motion && scene.IsValid(runtime.character))
        motion->MoveCharacter(runtime.character, Float3(0.0f, 0.0f, 0.0f));
    runtime.characterDriven = false;
    runtime.character = EntityHandle{};
}

} // namespace

void Release(scene::Scene& scene, RootMotionRuntime& runtime)
{
    // The facet is looked up only when there is a live character to stop.
    ReleaseWith(scene, runtime.characterDriven && scene.IsValid(runtime.character) ? CharacterMotionOf(scene) : nullptr,
                runtime);
}

void Apply(scene::Scene& scene, EntityHandle entity, core::Span<const scene::EntityRef> meshEntities,
           const scene::EntityRef& rootMotionTarget, RootMotionMode mode, RootMotionRuntime& runtime,
           const fa::RootMotionDelta& delta, float dt)
{
    const Float4x4 model = scene.ComposeWorldMatrix(ModelEntity(scene, entity, meshEntities));
    runtime.translation = TransformDirection(delta.translation, model);
    runtime.yaw = delta.yaw;
    const Float3 up(model.m[1][0], model.m[1][1], model.m[1][2]);

    if (mode == RootMotionMode::Character)
    {
        scene::ISceneCharacterMotion* motion = CharacterMotionOf(scene);
        const EntityHandle character = motion ? FindCharacter(scene, *motion, entity) : EntityHandle{};
        if (character.IsNull())
        {
            ReleaseWith(scene, motion, runtime);
            return;
        }
        if (runtime.characterDriven && !(runtime.character == character))
            ReleaseWith(scene, motion, runtime);
        const Float3 velocity = dt > 0.0f ? runtime.translation / dt : Float3(0.0f, 0.0f, 0.0f);
        motion->MoveCharacter(character, velocity);
        runtime.characterDriven = true;
        runtime.character = character;
        if (delta.yaw != 0.0f)
            Turn(scene, character, up, delta.yaw);
        return;
    }

    Release(scene, runtime);
    if (mode != RootMotionMode::Entity)
        return;
    EntityHandle moved = entity;
    if (!rootMotionTarget.IsNil())
    {
        moved = scene.FindEntity(rootMotionTarget.Id());
        if (!scene.IsValid(moved))
            return;
    }
    const EntityHandle parent = scene.GetParent(moved);
    const Float3 step = scene.IsValid(parent)
                            ? TransformDirection(runtime.translation, core::Inverse(scene.ComposeWorldMatrix(parent)))
                            : runtime.translation;
    core::Transform local = scene.GetLocalTransform(moved);
    local.position = local.position + step;
    scene.SetLocalTransform(moved, local);
    if (delta.yaw != 0.0f)
        Turn(scene, moved, up, delta.yaw);
}

} // namespace engine::animation::root_motion_apply
