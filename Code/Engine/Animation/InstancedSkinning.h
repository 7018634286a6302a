// Instanced skinning: crowds of one skinned mesh drawn with a handful of shared poses.
//
// An InstancedSkinningComponent bakes `poseCount` poses of one clip on one skeleton every frame,
// pose j being the clip j / poseCount of a period ahead of pose 0, and hands the whole pose-major
// matrix set (pose j at j * B .. j * B + B - 1 for B bones) to instanced mesh components, whose
// instances each pick one pose when they are drawn. The bake cost is poseCount clip samples per
// frame, however many instances are drawn.
//
// InstancedSkinningComponentManager is the scene's plain store of these components (update order
// 0, simulation-only, not serializable: no file sets the skeleton or clip, the code using the
// component does). In scene phase 4 it advances each component's time, bakes, and publishes views
// of the pose arrays to the owner's InstancedMeshComponent (an empty `targets`) or to those of
// `targets`. Only "poseCount" and "speed" are reflected.
//
// Lifetimes: the skeleton and clip are not owned; whoever sets them keeps them alive while the
// component uses them. The meshes receive views into the component's arrays, never copies; the
// manager remembers what it fed and clears those fields when the component goes or a mesh leaves
// `targets`, so no mesh is left reading arrays that are gone.
//
// Bounds: a component asking for more than kMaxPoseCount poses, or for more matrices than the
// renderer's bone pool can ever hold, is skipped with one Warning in "Animation" per value of
// poseCount, so a script cannot make the bake allocate without limit.
//
// No allocation in a steady frame: the arrays are swapped and resized only when a size changes.
// Threads: main thread, inside the scene update.
#pragma once

#include "Engine/Animation/AnimationComponents.h"
#include "Foundation/Animation/Clip.h"
#include "Foundation/Animation/Skeleton.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace engine::animation {

struct InstancedSkinningComponent
{
    // Not owned: see the lifetimes above.
    const fa::Skeleton* skeleton = nullptr;
    const fa::AnimationClip* clip = nullptr;
    uint32_t poseCount = 32;
    float speed = 1.0f;
    // The entities whose instanced meshes receive the poses; empty: the owner entity.
    core::Array<scene::EntityHandle> targets;

    // Run time: this frame's and the previous frame's matrices, pose-major, and the scratch local
    // pose of one bake.
    core::Array<core::Float4x4> bakedPoses;
    core::Array<core::Float4x4> previousBakedPoses;
    core::Array<core::Transform> localPose;
    // Seconds, kept in [0, period).
    float time = 0.0f;
    // The bone count of the last bake.
    uint32_t boneCount = 0;
    // The poseCount last refused as too large (0: none), so the Warning is written once per value.
    uint32_t refusedPoseCount = 0;
    // The meshes given this component's poses, each with the matrices it was given.
    core::Array<FedMesh> fedMeshes;
};

class InstancedSkinningComponentManager final : public scene::ComponentManager<InstancedSkinningComponent>
{
public:
    // Above this many poses a component is refused: crowds need tens, not thousands.
    static constexpr uint32_t kMaxPoseCount = 1024;

    InstancedSkinningComponentManager();

    void OnSceneCreate(scene::Scene& scene) override { m_scene = &scene; }
    void OnUpdate(scene::ScenePhase phase, float dt) override;
    bool IsSimulationOnly() const override { return true; }

    // Steps `time` by speed x dt into [0, period); a step that is not finite, or that leaves the
    // time not finite, changes nothing. Returns the new time.
    static float Advance(InstancedSkinningComponent& component, float period, float dt) noexcept;
    // The clip time pose j of `poseCount` samples at.
    static float PoseTime(uint32_t pose, uint32_t poseCount, float period, float time) noexcept;

protected:
    void OnComponentDestroyed(InstancedSkinningComponent& component, scene::EntityHandle entity) override;

private:
    void Publish(InstancedSkinningComponent& component, scene::EntityHandle owner);

    scene::Scene* m_scene = nullptr;
    // This frame's targets of one component; kept to keep its capacity.
    core::Array<FedMesh> m_targets;
};

// "InstancedSkinningComponent" in "rtti::engine::animation": "poseCount", "speed" and "of"; once.
void RttiRegisterValue_InstancedSkinningComponent();

} // namespace engine::animation
