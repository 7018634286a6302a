// The animator systems of a scene: SkeletalAnimationComponentManager ("skeletal_animation",
// update order 0) drives SkeletalAnimationComponents, AnimationGraphComponentManager
// ("animation_graph", -1) AnimationGraphComponents. In scene phase 4, while the simulation runs,
// each resolves its components' assets, builds a player when they change, advances it, applies
// its root motion (RootMotionApply.h) and hands its skinning matrices by pointer to the
// MeshComponents of the animator's mesh entities (its own entity when the list is empty), where
// extraction reads them.
//
// Missing or not yet loaded assets leave a component idle without a message and are retried every
// frame. A scene without a MeshComponentManager animates nothing, not even root motion.
//
// A mesh never keeps pointers into a player that is gone: each component remembers the meshes it
// fed and clears their fields when its player is rebuilt or destroyed, when a record is read over
// it, and when a mesh leaves its list. A skinned mesh naming a joint at or past the player's bone
// count is not skinned (one Warning in "Animation" each time it starts being refused).
//
// No allocation in a steady frame: players are allocated when built, the mesh lists keep their
// capacity. Main thread only, inside the scene update.
#pragma once

#include "Engine/Animation/AnimationComponents.h"
#include "Foundation/Scene/Component.h"

namespace engine::render {
class MeshComponentManager;
}

namespace engine::animation {

namespace detail {

// The per-manager scratch of the mesh hand-off.
struct MeshFeedScratch
{
    core::Array<FedMesh> targets;
};

} // namespace detail

class SkeletalAnimationComponentManager final : public scene::SerializableComponentManager<SkeletalAnimationComponent>
{
public:
    SkeletalAnimationComponentManager();

    void OnSceneCreate(scene::Scene& scene) override { m_scene = &scene; }
    void OnUpdate(scene::ScenePhase phase, float dt) override;
    int32_t UpdateOrder() const override { return 0; }
    bool IsSimulationOnly() const override { return true; }
    // As the base, but an equal asset Guid keeps the held binding, and the meshes fed by the
    // replaced player are cleared first.
    bool ReadComponentFields(core::ISerializer& serializer, scene::EntityHandle entity) override;

protected:
    void OnComponentDestroyed(SkeletalAnimationComponent& component, scene::EntityHandle entity) override;

private:
    scene::Scene* m_scene = nullptr;
    detail::MeshFeedScratch m_scratch;
};

class AnimationGraphComponentManager final : public scene::SerializableComponentManager<AnimationGraphComponent>
{
public:
    AnimationGraphComponentManager();

    void OnSceneCreate(scene::Scene& scene) override { m_scene = &scene; }
    void OnUpdate(scene::ScenePhase phase, float dt) override;
    int32_t UpdateOrder() const override { return -1; }
    bool IsSimulationOnly() const override { return true; }
    bool ReadComponentFields(core::ISerializer& serializer, scene::EntityHandle entity) override;

protected:
    void OnComponentDestroyed(AnimationGraphComponent& component, scene::EntityHandle entity) override;

private:
    scene::Scene* m_scene = nullptr;
    detail::MeshFeedScratch m_scratch;
};

} // namespace engine::animation
