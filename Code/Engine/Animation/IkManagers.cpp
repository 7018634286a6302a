/*
 * Keeps one solver modifier per inverse kinematics component in step with the scene. In the
 * Animation phase Step takes each component through a fixed sequence: find its animator, resolve
 * bone names if the skeleton changed, move the weight toward its goal, let the derived manager
 * fill the solver's input, and add the modifier to the animator's stack. Derived managers supply
 * only Resolve and Fill. World-space targets stay in the modifier, so RefreshIkModelSpace can
 * convert them again when the pose entity has moved since the fill.
 */
#include "Engine/Animation/IkManagers.h"

#include "Engine/Animation/AnimationManagers.h"
#include "Foundation/Animation/IkMath.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"

#include <algorithm>

namespace engine::animation {

using fa::ik::Position;
using fa::ik::TransformPoint;
using scene::EntityHandle;

namespace {

constexpr char8_t kSeveralBelow[] = u8"nothing animated at or above it and several below: put it on or under one model";
constexpr char8_t kNoneFound[] = u8"no animation graph or skeletal animation at, above or below it";
constexpr float kDegreesToRadians = 0.017453292f;

// Gathers what Step needs from an animator component. The modifiers and the skeleton may come back
// null while it has no player or skeleton, and the result is still true: the animator was found,
// and Step treats the gap as Pending.
template <typename C>
bool LinkTo(scene::Scene& scene, EntityHandle entity, C& c, IkAnimatorLink& link)
{
    link.animator = entity;
    link.modifiers = c.player ? &c.player->Modifiers() : nullptr;
    link.skeleton = c.playerSkeleton.Get();
    // The animator's own entity places the pose unless a mesh entity is live. The first live one
    // wins and the rest are ignored.
    link.poseEntity = entity;
    for (const scene::EntityRef& ref : c.meshEntities)
    {
        const EntityHandle mesh = scene.FindEntity(ref.Id());
        if (scene.IsValid(mesh))
        {
            link.poseEntity = mesh;
            break;
        }
    }
    return true;
}

// The live entity a reference names, else a null handle; a nil reference names nothing.
EntityHandle Referenced(scene::Scene& scene, const scene::EntityRef& ref)
{
    if (ref.IsNil())
        return {};
    const EntityHandle e = scene.FindEntity(ref.Id());
    return scene.IsValid(e) ? e : EntityHandle{};
}

core::String MissingBoneReason(core::StringView name)
{
    // The name comes from scene data, so it is escaped before it becomes part of a log line.
    return core::Format(u8"no bone named '{}' in its animator's skeleton", core::EscapeForLog(name));
}

// The shape test shared by two-bone chains and legs: the mid below the start, and the end below
// the mid or apart from the chain.
bool IsChain(const fa::Skeleton& skeleton, int start, int mid, int end)
{
    const bool endBelowMid = fa::ik::IsBelow(skeleton, end, mid);
    if (!fa::ik::IsBelow(skeleton, mid, start))
        return false;
    if (endBelowMid)
        return true;
    // An end that is not below the mid must lie on another branch: neither below the start nor
    // above it. An end bone parented to the root beside the arm passes; one hanging from the start
    // next to the mid does not.
    return end != start && end != mid && !fa::ik::IsBelow(skeleton, end, start) && !fa::ik::IsBelow(skeleton, start, end);
}

// Looks up a two-bone chain or a leg by its three names in order: the first missing one is
// MissingBone; three of the wrong shape are InvalidChain, `shape` saying what they should be.
IkStatus FindChain(const fa::Skeleton& skeleton, const core::String* names, const char8_t* shape, int* bones,
                   core::String& error)
{
    // On a missing name the later entries of bones are not written, so callers may use the array
    // only when the answer is Active.
    for (int i = 0; i < 3; ++i)
    {
        bones[i] = skeleton.FindBone(names[i]);
        if (bones[i] < 0)
        {
            error = MissingBoneReason(names[i]);
            return IkStatus::MissingBone;
        }
    }
    if (IsChain(skeleton, bones[0], bones[1], bones[2]))
        return IkStatus::Active;
    error = core::Format(u8"'{}', '{}', '{}' are not {}", core::EscapeForLog(names[0]), core::EscapeForLog(names[1]),
                         core::EscapeForLog(names[2]), shape);
    return IkStatus::InvalidChain;
}

// The target matrix of the two-bone and aim fills; false when a set reference names nothing live.
bool TargetMatrix(scene::Scene& scene, const scene::EntityRef& target, const IkRuntime& runtime, EntityHandle entity,
                  core::Float4x4& out)
{
    // A set reference comes first, then the point a script gave, then the component's own entity.
    // A set reference whose entity is gone does not fall through to the others: the fill fails and
    // Step detaches the modifier.
    if (!target.IsNil())
    {
        const EntityHandle e = Referenced(scene, target);
        if (e.IsNull())
            return false;
        out = scene.ComposeWorldMatrix(e);
        return true;
    }
    if (runtime.hasScriptTarget)
    {
        // A script gives only a point, so the rotation is identity and row 3 holds the
        // translation: (1, 2, 3) becomes m[3][0], m[3][1] and m[3][2]. With matchRotation on, the
        // end bone then turns to the world's axes.
        out = core::Float4x4::Identity();
        out.m[3][0] = runtime.scriptTarget.x;
        out.m[3][1] = runtime.scriptTarget.y;
        out.m[3][2] = runtime.scriptTarget.z;
        return true;
    }
    out = scene.ComposeWorldMatrix(entity);
    return true;
}

// The pole (two-bone) or up (aim) point of this frame, kept in world space; false when the
// reference names nothing live, which is no failure.
bool FillPoint(scene::Scene& scene, const scene::EntityRef& ref, IkModifier& m, IkRuntime& runtime)
{
    // Both flags are cleared first, so a reference that has gone dead since the last frame does
    // not leave its old point in use.
    m.hasPoleWorld = 0;
    runtime.hasDrawnPole = 0;
    const EntityHandle e = Referenced(scene, ref);
    if (e.IsNull())
        return false;
    m.poleWorld = Position(scene.ComposeWorldMatrix(e));
    runtime.drawnPole = m.poleWorld;
    m.hasPoleWorld = 1;
    runtime.hasDrawnPole = 1;
    return true;
}

// The model-space targets from the world-space ones the fill kept.
void ConvertTargets(IkModifier& m)
{
    // Works only from the world-space copies and never from its own earlier output, so it can be
    // run again after a move. The kind, the world targets and worldToModel must be set before the
    // call.
    const core::Float4x4& w = m.worldToModel;
    switch (m.kind)
    {
    case IkKind::TwoBone:
        m.twoBone.target = TransformPoint(Position(m.targetWorld), w);
        // Reset each time, so a rotation taken while matchRotation was on does not linger after it
        // is switched off.
        m.twoBone.targetRotation = core::Quaternion();
        if (m.twoBone.matchRotation)
            m.twoBone.targetRotation = fa::ik::Rotation(m.targetWorld * w);
        if (m.hasPoleWorld)
            m.twoBone.pole = TransformPoint(m.poleWorld, w);
        break;
    case IkKind::Aim:
        m.aim.target = TransformPoint(Position(m.targetWorld), w);
        if (m.hasPoleWorld)
            m.upPoint = TransformPoint(m.poleWorld, w);
        break;
    case IkKind::Foot:
        break;
    }
}

template <typename C>
bool AnimatorOfKind(scene::Scene& scene, EntityHandle entity, IkAnimatorLink& link)
{
    using Manager = std::conditional_t<std::is_same_v<C, AnimationGraphComponent>, AnimationGraphComponentManager,
                                       SkeletalAnimationComponentManager>;
    Manager* manager = scene.GetSystem<Manager>();
    C* c = manager ? manager->Get(entity) : nullptr;
    return c && LinkTo(scene, entity, *c, link);
}

} // namespace

// ---- search and detach -------------------------------------------------------------------------

bool ik_detail::AnimatorOn(scene::Scene& scene, EntityHandle entity, IkAnimatorLink& link)
{
    // The graph is tried first, so an entity that carries both kinds of animator is linked to its
    // graph and the second test is not run.
    return AnimatorOfKind<AnimationGraphComponent>(scene, entity, link) ||
           AnimatorOfKind<SkeletalAnimationComponent>(scene, entity, link);
}

ik_detail::Lookup FindIkAnimator(scene::Scene& scene, EntityHandle entity, IkAnimatorLink& link)
{
    return ik_detail::FindAnimatorFrom(
        scene, entity, [&scene](EntityHandle e, IkAnimatorLink& l) { return ik_detail::AnimatorOn(scene, e, l); }, link);
}

void DetachIk(scene::Scene& scene, IkRuntime& runtime)
{
    if (!runtime.modifier)
        return;
    // Cleared before the animator is checked: when its entity is gone there is no stack to leave,
    // but RefreshModelSpace must still skip this modifier.
    runtime.attached = 0;
    if (!scene.IsValid(runtime.animator))
        return;
    // The stack is looked up again rather than remembered as a pointer, because the animator may
    // have lost or replaced its player since the modifier was added.
    IkAnimatorLink link;
    if (ik_detail::AnimatorOn(scene, runtime.animator, link) && link.modifiers)
        link.modifiers->Remove(runtime.modifier.Get());
}

void RefreshIkModelSpace(scene::Scene& scene, EntityHandle animator)
{
    if (auto* m = scene.GetSystem<TwoBoneIkComponentManager>())
        m->RefreshModelSpace(animator);
    if (auto* m = scene.GetSystem<AimIkComponentManager>())
        m->RefreshModelSpace(animator);
    if (auto* m = scene.GetSystem<FootIkComponentManager>())
        m->RefreshModelSpace(animator);
}

// ---- the common frame --------------------------------------------------------------------------

template <typename Component, typename Derived>
IkComponentManagerBase<Component, Derived>::IkComponentManagerBase(core::StringView systemId)
    : scene::SerializableComponentManager<Component>(systemId)
{
    RegisterAnimationComponentReflection();
}

template <typename Component, typename Derived>
void IkComponentManagerBase<Component, Derived>::OnUpdate(scene::ScenePhase phase, float dt)
{
    if (phase != scene::ScenePhase::Animation || !m_scene)
        return;
    // Step neither adds nor removes components, so the storage stays put while it runs.
    for (uint64_t i = 0; i < this->m_components.Size(); ++i)
        Step(this->m_components[i], this->m_owners[i], dt);
}

template <typename Component, typename Derived>
void IkComponentManagerBase<Component, Derived>::Step(Component& c, EntityHandle entity, float dt)
{
    scene::Scene& scene = *m_scene;
    IkRuntime& runtime = c.runtime;
    // Made on the first step and kept on the heap, so the pointer in the animator's stack stays
    // valid when the component itself moves within the dense array. If the allocation fails the
    // component is skipped and tried again on the next update.
    if (!runtime.modifier)
    {
        core::IAllocator& allocator = scene.Allocator();
        runtime.modifier = core::UniquePtr<IkModifier>(allocator.New<IkModifier>(), &allocator);
        if (!runtime.modifier)
            return;
    }
    if (!scene.IsEffectivelyActive(entity))
    {
        // An inactive entity loses its correction at once, without a fade. The zero weight makes
        // it fade in from nothing when it is active again.
        DetachIk(scene, runtime);
        runtime.weight = 0.0f;
        return;
    }

    IkAnimatorLink link;
    const ik_detail::Lookup found = FindIkAnimator(scene, entity, link);
    if (found != ik_detail::Lookup::Found)
    {
        // Both search failures share the status NoAnimator, and Disable logs only when the status
        // changes, so going from one to the other gives no second warning.
        Disable(c, entity, IkStatus::NoAnimator, found == ik_detail::Lookup::Ambiguous ? kSeveralBelow : kNoneFound);
        return;
    }
    if (!(link.animator == runtime.animator))
    {
        // The modifier must leave the old stack before the handle is overwritten, since DetachIk
        // finds that stack through runtime.animator. Forgetting the skeleton makes the names
        // resolve again, even if both animators use the same one.
        DetachIk(scene, runtime);
        runtime.animator = link.animator;
        runtime.skeleton = nullptr;
    }
    if (!link.modifiers || !link.skeleton)
    {
        // Waiting for a player or skeleton is no fault: nothing is logged, the weight is kept, and
        // the next update looks again.
        runtime.status = IkStatus::Pending;
        return;
    }
    if (link.skeleton != runtime.skeleton)
    {
        core::String error;
        const IkStatus resolved = static_cast<Derived*>(this)->Resolve(c, *link.skeleton, error);
        if (resolved != IkStatus::Active)
        {
            // Left null, so Resolve is tried again on each update while the fault lasts, and a
            // corrected bone name is picked up without a new skeleton.
            runtime.skeleton = nullptr;
            Disable(c, entity, resolved, error);
            return;
        }
        runtime.skeleton = link.skeleton;
    }
    runtime.status = IkStatus::Active;
    // Forgets the last logged failure, so the same one is reported again if it returns after a
    // working spell.
    runtime.loggedStatus = IkStatus::Active;

    const float goal = c.active ? std::clamp(c.weight, 0.0f, 1.0f) : 0.0f;
    // The step is a share of the full range from 0 to 1. With fadeSeconds 0.2 and dt 0.016 it is
    // 0.08, so a fade from 0 to 1 takes 13 updates, the last one cut short at the goal. A
    // fadeSeconds of zero or less gives a step of 1, which reaches any goal at once.
    const float rate = c.fadeSeconds > 0.0f ? dt / c.fadeSeconds : 1.0f;
    const float current = runtime.weight;
    runtime.weight = goal > current ? std::min(current + rate, goal) : std::max(current - rate, goal);
    // A NaN weight or fade must not leave a NaN behind to blend with.
    if (!(runtime.weight == runtime.weight))
        runtime.weight = 0.0f;
    if (runtime.weight <= 0.0f)
    {
        DetachIk(scene, runtime);
        return;
    }

    IkModifier& m = *runtime.modifier;
    m.poseEntity = link.poseEntity;
    m.modelToWorld = scene.ComposeWorldMatrix(link.poseEntity);
    m.worldToModel = core::Inverse(m.modelToWorld);
    // A failed fill takes the modifier out but keeps the weight, so the correction comes back at
    // its current strength once the target is live again.
    if (!static_cast<Derived*>(this)->Fill(c, entity, m.worldToModel, dt))
    {
        DetachIk(scene, runtime);
        return;
    }
    if (runtime.order != c.order)
    {
        // Add is called on each pass, also for a modifier already in the stack. Only a changed
        // order needs it removed first, so that it is placed anew.
        link.modifiers->Remove(&m);
        runtime.order = c.order;
    }
    link.modifiers->Add(&m, runtime.order);
    runtime.attached = 1;
}

template <typename Component, typename Derived>
void IkComponentManagerBase<Component, Derived>::Disable(Component& c, EntityHandle entity, IkStatus status,
                                                         core::StringView reason)
{
    // Zeroing the weight below makes the correction fade in again once the fault is gone. The
    // status check then holds a lasting fault to one warning instead of one per update.
    DetachIk(*m_scene, c.runtime);
    c.runtime.status = status;
    c.runtime.weight = 0.0f;
    if (status == c.runtime.loggedStatus)
        return;
    c.runtime.loggedStatus = status;
    core::Logf(core::LogLevel::Warning, u8"Animation", u8"inverse kinematics on '{}' is off: {}",
               core::EscapeForLog(m_scene->GetEntityName(entity)), reason);
}

template <typename Component, typename Derived>
void IkComponentManagerBase<Component, Derived>::RefreshModelSpace(EntityHandle animator)
{
    scene::Scene& scene = *m_scene;
    for (Component& c : this->m_components)
    {
        IkRuntime& runtime = c.runtime;
        if (!runtime.attached || !runtime.modifier || !(runtime.animator == animator))
            continue;
        IkModifier& m = *runtime.modifier;
        if (!scene.IsValid(m.poseEntity))
            continue;
        // modelToWorld was kept from the fill for this comparison: if the pose entity has not
        // moved, the inverse and the conversion are skipped.
        const core::Float4x4 now = scene.ComposeWorldMatrix(m.poseEntity);
        if (now == m.modelToWorld)
            continue;
        m.modelToWorld = now;
        m.worldToModel = core::Inverse(now);
        ConvertTargets(m);
    }
}

template <typename Component, typename Derived>
void IkComponentManagerBase<Component, Derived>::OnComponentDestroyed(Component& c, EntityHandle)
{
    // The stack holds a plain pointer to a modifier the component owns, so it must be taken out
    // before the component frees it.
    if (m_scene)
        DetachIk(*m_scene, c.runtime);
}

// The base's member functions are defined in this source file, so another component type needs its
// own line here or its manager will not link.
template class IkComponentManagerBase<TwoBoneIkComponent, TwoBoneIkComponentManager>;
template class IkComponentManagerBase<AimIkComponent, AimIkComponentManager>;
template class IkComponentManagerBase<FootIkComponent, FootIkComponentManager>;

// ---- two-bone ----------------------------------------------------------------------------------

TwoBoneIkComponentManager::TwoBoneIkComponentManager() : IkComponentManagerBase(u8"two_bone_ik") {}

IkStatus TwoBoneIkComponentManager::Resolve(TwoBoneIkComponent& c, const fa::Skeleton& skeleton, core::String& error)
{
    const core::String names[3] = {c.startBone, c.midBone, c.endBone};
    int bones[3];
    const IkStatus found = FindChain(
        skeleton, names, u8"a chain (the mid below the start, the end below the mid or apart from the chain)", bones,
        error);
    if (found != IkStatus::Active)
        return found;
    IkModifier& m = *c.runtime.modifier;
    m.kind = IkKind::TwoBone;
    m.chain = fa::TwoBoneIkChain{bones[0], bones[1], bones[2]};
    return IkStatus::Active;
}

bool TwoBoneIkComponentManager::Fill(TwoBoneIkComponent& c, EntityHandle entity, const core::Float4x4& worldToModel, float)
{
    scene::Scene& scene = *m_scene;
    IkRuntime& runtime = c.runtime;
    IkModifier& m = *runtime.modifier;
    if (!TargetMatrix(scene, c.target, runtime, entity, m.targetWorld))
        return false;
    runtime.drawnTarget = Position(m.targetWorld);
    m.twoBone.matchRotation = c.matchRotation ? 1 : 0;
    m.twoBone.hasPole = FillPoint(scene, c.pole, m, runtime) ? 1 : 0;
    m.twoBone.hingeAxis = c.hingeAxis;
    m.twoBone.weight = runtime.weight;
    m.worldToModel = worldToModel;
    ConvertTargets(m);
    return true;
}

// ---- aim ---------------------------------------------------------------------------------------

AimIkComponentManager::AimIkComponentManager() : IkComponentManagerBase(u8"aim_ik") {}

IkStatus AimIkComponentManager::Resolve(AimIkComponent& c, const fa::Skeleton& skeleton, core::String& error)
{
    const uint64_t count = c.bones.Size();
    if (count < 1 || count > fa::kMaxAimBones)
    {
        error = core::Format(u8"an aim takes 1 to {} bones, it lists {}", fa::kMaxAimBones, count);
        return IkStatus::InvalidChain;
    }
    IkModifier& m = *c.runtime.modifier;
    m.kind = IkKind::Aim;
    // Resolve runs again after a skeleton change or a failure halfway through the list, so
    // leftovers of the earlier run must go first.
    m.aimBones.Clear();
    m.aimShares.Clear();
    for (uint64_t i = 0; i < count; ++i)
    {
        const AimIkBone& bone = c.bones[i];
        const int index = skeleton.FindBone(bone.bone);
        if (index < 0)
        {
            error = MissingBoneReason(bone.bone);
            return IkStatus::MissingBone;
        }
        // Each bone has to be a descendant of the one before it, but not its direct child, so a
        // list may skip bones in between.
        if (i > 0 && !fa::ik::IsBelow(skeleton, index, m.aimBones[i - 1]))
        {
            error = core::Format(u8"'{}' is not below '{}'", core::EscapeForLog(bone.bone),
                                 core::EscapeForLog(c.bones[i - 1].bone));
            return IkStatus::InvalidChain;
        }
        m.aimBones.PushBack(index);
        m.aimShares.PushBack(bone.share);
    }
    return IkStatus::Active;
}

bool AimIkComponentManager::Fill(AimIkComponent& c, EntityHandle entity, const core::Float4x4& worldToModel, float)
{
    scene::Scene& scene = *m_scene;
    IkRuntime& runtime = c.runtime;
    IkModifier& m = *runtime.modifier;
    if (!TargetMatrix(scene, c.target, runtime, entity, m.targetWorld))
        return false;
    runtime.drawnTarget = Position(m.targetWorld);
    // Shares are copied on each fill, so an edited one works without a new Resolve. The list may
    // have changed length since then: with 4 bones listed and 3 resolved, only 3 are updated.
    const uint64_t shares = std::min<uint64_t>(c.bones.Size(), m.aimShares.Size());
    for (uint64_t i = 0; i < shares; ++i)
        m.aimShares[i] = c.bones[i].share;
    m.aim.aimAxis = c.aimAxis;
    m.aim.upAxis = c.upAxis;
    m.aim.maxAngle = c.maxAngle * kDegreesToRadians;
    m.aim.weight = runtime.weight;
    m.upFromPoint = FillPoint(scene, c.up, m, runtime) ? 1 : 0;
    m.aim.hasUp = m.upFromPoint;
    m.worldToModel = worldToModel;
    ConvertTargets(m);
    return true;
}

// ---- foot --------------------------------------------------------------------------------------

FootIkComponentManager::FootIkComponentManager() : IkComponentManagerBase(u8"foot_ik") {}

IkStatus FootIkComponentManager::Resolve(FootIkComponent& c, const fa::Skeleton& skeleton, core::String& error)
{
    const uint64_t count = c.legs.Size();
    if (count < 1 || count > fa::kMaxFootIkLegs)
    {
        error = core::Format(u8"foot IK takes 1 to {} legs, it lists {}", fa::kMaxFootIkLegs, count);
        return IkStatus::InvalidChain;
    }
    IkModifier& m = *c.runtime.modifier;
    m.kind = IkKind::Foot;
    m.legs.Clear();
    for (const FootIkLegBones& leg : c.legs)
    {
        const core::String names[3] = {leg.startBone, leg.midBone, leg.endBone};
        int bones[3];
        const IkStatus found = FindChain(
            skeleton, names, u8"a leg (the shin below the thigh, the foot below the shin or apart from the leg)", bones,
            error);
        if (found != IkStatus::Active)
            return found;
        m.legs.PushBack(fa::FootIkLeg{bones[0], bones[1], bones[2], leg.hingeAxis});
    }
    // -1 stands for no pelvis. An empty name leaves it so, while a name that is not found turns
    // the whole component off.
    m.pelvis = -1;
    if (!c.pelvisBone.IsEmpty())
    {
        m.pelvis = skeleton.FindBone(c.pelvisBone);
        if (m.pelvis < 0)
        {
            error = MissingBoneReason(c.pelvisBone);
            return IkStatus::MissingBone;
        }
    }
    // The legs may now be other bones, so the state kept from earlier solves is replaced by a
    // fresh one.
    m.footState = fa::FootIkState{};
    return IkStatus::Active;
}

bool FootIkComponentManager::Fill(FootIkComponent& c, EntityHandle, const core::Float4x4&, float dt)
{
    IkRuntime& runtime = c.runtime;
    IkModifier& m = *runtime.modifier;
    const uint64_t legs = std::min<uint64_t>(c.legs.Size(), m.legs.Size());
    for (uint64_t i = 0; i < legs; ++i)
        m.legs[i].hingeAxis = c.legs[i].hingeAxis;
    m.foot.pelvisDropMax = c.pelvisDropMax;
    m.foot.liftHeight = c.liftHeight;
    m.foot.groundHeight = c.groundHeight;
    m.foot.raiseRate = c.raiseRate;
    m.foot.lowerRate = c.lowerRate;
    m.foot.maxTilt = c.maxTilt * kDegreesToRadians;
    m.foot.weight = runtime.weight;
    // A negative length becomes 0. With 0 as the first argument std::max also returns 0 for a NaN,
    // as the comparison with it is false.
    m.rayUp = std::max(0.0f, c.rayUp);
    m.rayDown = std::max(0.0f, c.rayDown);
    m.groupMask = c.groupMask;
    m.dt = dt;
    m.probePending = 1;
    // Cleared and looked up on each fill, so a system that has left the scene is not kept. The
    // first system offering a ray query is used; without one the pointer stays null and the fill
    // still succeeds.
    m.rayQuery = nullptr;
    for (scene::SceneSystem* system : m_scene->Systems())
        if (scene::ISceneRayQuery* query = system->AsRayQuery())
        {
            m.rayQuery = query;
            break;
        }
    return true;
}

} // namespace engine::animation
