// The inverse kinematics scene systems: TwoBoneIkComponentManager ("two_bone_ik"),
// AimIkComponentManager ("aim_ik") and FootIkComponentManager ("foot_ik"), all of update order -2 so
// they fill their modifiers before the animators (-1 and 0) evaluate their poses in scene phase 4.
//
// Each frame a component finds the animator at, above or below its entity (FindIkAnimator),
// resolves its bone names against that animator's skeleton when the skeleton changed or the last
// resolve failed, fades its weight, fills its IkModifier in the animator's model space and keeps
// the modifier in the animator's PoseModifierStack at the component's order. A missing animator, a
// missing bone or a broken chain switches the component off with one Warning in "Animation" per
// change of status; it is retried every frame.
//
// Ownership: a component owns its modifier (IkRuntime.h); a stack only points at it. Every path
// that stops a modifier from being applied (inactive entity, faded out, gone target, disabled,
// another animator, destroyed component) removes it from the stack first, and clears
// `runtime.attached`, so `attached` says whether IK acts on the pose.
//
// Root motion in Entity mode moves the model after these systems ran; the animators call
// RefreshIkModelSpace after moving it, so targets are converted with the model matrix the pose is
// drawn with.
//
// Threads: main thread, inside the scene update.
#pragma once

#include "Engine/Animation/IkComponents.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"

namespace engine::animation {

// The components hold no assets; the scene's resource pass finds nothing to bind.
inline void ResolveResources(foundation::resource::ResourceManager&, TwoBoneIkComponent&) {}
inline void ResolveResources(foundation::resource::ResourceManager&, AimIkComponent&) {}
inline void ResolveResources(foundation::resource::ResourceManager&, FootIkComponent&) {}

// What the animator search found; Step builds it on the stack every frame.
struct IkAnimatorLink
{
    scene::EntityHandle animator;
    // Null while the animator has no player.
    fa::PoseModifierStack* modifiers = nullptr;
    // The skeleton the player was built for; null while none is loaded.
    const fa::Skeleton* skeleton = nullptr;
    // Whose world matrix is the animator's model space.
    scene::EntityHandle poseEntity;
};

namespace ik_detail {

enum class Lookup : uint8_t
{
    None = 0,
    Found = 1,     // at or above the entity, or exactly one below
    Ambiguous = 2, // none at or above, two or more below
};

inline constexpr uint32_t kMaxUpward = 1024;
inline constexpr uint32_t kMaxDownwardVisits = 65536;

// Fills `link` only when `entity` carries an animator; the animation graph wins over the skeletal
// animation on one entity.
bool AnimatorOn(scene::Scene& scene, scene::EntityHandle entity, IkAnimatorLink& link);

// Upward first (the entity, then up to 1023 ancestors), then the descendants in pre-order, bounded
// in both directions. `test(entity, link)` fills the link on success.
template <typename Test>
Lookup FindAnimatorFrom(scene::Scene& scene, scene::EntityHandle entity, Test&& test, IkAnimatorLink& link);

} // namespace ik_detail

ik_detail::Lookup FindIkAnimator(scene::Scene& scene, scene::EntityHandle entity, IkAnimatorLink& link);

// Takes the modifier off the stack of the animator it was attached to, when that is still there.
void DetachIk(scene::Scene& scene, IkRuntime& runtime);

// Called by the animator on `animator` after root motion moved it and before it evaluates: the
// attached modifiers of that animator take the model matrix as it is now.
void RefreshIkModelSpace(scene::Scene& scene, scene::EntityHandle animator);

template <typename Component, typename Derived>
class IkComponentManagerBase : public scene::SerializableComponentManager<Component>
{
public:
    explicit IkComponentManagerBase(core::StringView systemId);

    void OnSceneCreate(scene::Scene& scene) override { m_scene = &scene; }
    void OnUpdate(scene::ScenePhase phase, float dt) override;
    int32_t UpdateOrder() const override { return -2; }
    bool IsSimulationOnly() const override { return true; }

    void Step(Component& component, scene::EntityHandle entity, float dt);
    void Disable(Component& component, scene::EntityHandle entity, IkStatus status, core::StringView reason);

    // The model matrix of the attached modifiers on `animator` changed to what it is now.
    void RefreshModelSpace(scene::EntityHandle animator);

protected:
    void OnComponentDestroyed(Component& component, scene::EntityHandle entity) override;

    scene::Scene* m_scene = nullptr;
};

class TwoBoneIkComponentManager final : public IkComponentManagerBase<TwoBoneIkComponent, TwoBoneIkComponentManager>
{
public:
    TwoBoneIkComponentManager();
    IkStatus Resolve(TwoBoneIkComponent& component, const fa::Skeleton& skeleton, core::String& error);
    bool Fill(TwoBoneIkComponent& component, scene::EntityHandle entity, const core::Float4x4& worldToModel, float dt);
};

class AimIkComponentManager final : public IkComponentManagerBase<AimIkComponent, AimIkComponentManager>
{
public:
    AimIkComponentManager();
    IkStatus Resolve(AimIkComponent& component, const fa::Skeleton& skeleton, core::String& error);
    bool Fill(AimIkComponent& component, scene::EntityHandle entity, const core::Float4x4& worldToModel, float dt);
};

class FootIkComponentManager final : public IkComponentManagerBase<FootIkComponent, FootIkComponentManager>
{
public:
    FootIkComponentManager();
    IkStatus Resolve(FootIkComponent& component, const fa::Skeleton& skeleton, core::String& error);
    bool Fill(FootIkComponent& component, scene::EntityHandle entity, const core::Float4x4& worldToModel, float dt);
};

} // namespace engine::animation

namespace engine::animation::ik_detail {

template <typename Test>
Lookup FindAnimatorFrom(scene::Scene& scene, scene::EntityHandle entity, Test&& test, IkAnimatorLink& link)
{
    if (!scene.IsValid(entity))
        return Lookup::None;
    scene::EntityHandle up = entity;
    for (uint32_t n = 0; n < kMaxUpward && scene.IsValid(up); ++n, up = scene.GetParent(up))
        if (test(up, link))
            return Lookup::Found;

    bool found = false;
    IkAnimatorLink first;
    scene::EntityHandle at = scene.GetFirstChild(entity);
    for (uint32_t visits = 0; !at.IsNull() && visits < kMaxDownwardVisits; ++visits)
    {
        if (test(at, link))
        {
            if (found)
                return Lookup::Ambiguous;
            found = true;
            first = link;
        }
        // Pre-order: down first, else the next sibling, else climb until a parent has one.
        scene::EntityHandle next = scene.GetFirstChild(at);
        while (next.IsNull() && !(at == entity))
        {
            next = scene.GetNextSibling(at);
            if (next.IsNull())
                at = scene.GetParent(at);
            if (at.IsNull())
                break;
        }
        if (at == entity && next.IsNull())
            break;
        at = next;
    }
    if (!found)
        return Lookup::None;
    link = first;
    return Lookup::Found;
}

} // namespace engine::animation::ik_detail
