/*
 * Animates crowds by baking a fixed number of phase-shifted poses of one clip per component and
 * pointing instanced meshes at the resulting matrices. Each animation phase swaps the current and
 * previous matrix arrays, advances the clip time, samples every pose into the current array and
 * then publishes both arrays. The meshes hold plain pointers into arrays the component owns, so
 * publishing must follow any resize, and a mesh that is dropped, or whose component is destroyed,
 * has its pointers cleared.
 */
#include "Engine/Animation/InstancedSkinning.h"

#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <cmath>
#include <utility>

namespace engine::animation {

using engine::render::InstancedMeshComponent;
using engine::render::InstancedMeshComponentManager;
using scene::EntityHandle;

namespace {

// Pointers and counts go together, so no mesh is left with a pose count but no matrices.
void ClearPoseFields(InstancedMeshComponent& mesh) noexcept
{
    mesh.bones = nullptr;
    mesh.prevBones = nullptr;
    mesh.poseCount = 0;
    mesh.boneCount = 0;
}

bool Listed(const core::Array<FedMesh>& list, EntityHandle entity) noexcept
{
    for (const FedMesh& entry : list)
        if (entry.entity == entity)
            return true;
    return false;
}

// Clears the fields of each fed mesh that `keep` does not list and that still shows what this
// component gave it (a mesh another component fed since keeps that).
void UnfeedAllBut(InstancedMeshComponentManager* meshes, const core::Array<FedMesh>& fed,
                  const core::Array<FedMesh>* keep) noexcept
{
    if (!meshes)
        return;
    // The recorded pointer is only compared, never read through, so it may be out of date by now.
    // A null keep list clears every mesh that still matches.
    for (const FedMesh& entry : fed)
        if (!keep || !Listed(*keep, entry.entity))
            if (InstancedMeshComponent* mesh = meshes->Get(entry.entity); mesh && mesh->bones == entry.bones)
                ClearPoseFields(*mesh);
}

} // namespace

InstancedSkinningComponentManager::InstancedSkinningComponentManager()
{
    RegisterAnimationComponentReflection();
}

// Moves the clip time and wraps it into [0, period); the period must be above zero. With a period
// of 2, 1.9 plus 0.2 becomes 0.1, and with negative speed 0.1 minus 0.2 becomes 1.9. A step that
// is not finite leaves the time unchanged.
float InstancedSkinningComponentManager::Advance(InstancedSkinningComponent& component, float period, float dt) noexcept
{
    const float moved = component.time + component.speed * dt;
    if (!std::isfinite(moved))
        return component.time;
    // The remainder is exact, so a step of any size lands in range in one operation.
    float time = std::fmod(moved, period);
    if (time < 0.0f)
        time += period;
    // A tiny negative remainder plus the period can round up to the period itself.
    if (!(time >= 0.0f && time < period))
        time = 0.0f;
    component.time = time;
    return time;
}

// Spreads the poses evenly over the period. Four poses with a period of 2 at time 1.5 sample 1.5,
// 0, 0.5 and 1. Offset and time are each below the period, so one subtraction is enough to wrap.
// The pose count must not be zero; OnUpdate skips such components earlier.
float InstancedSkinningComponentManager::PoseTime(uint32_t pose, uint32_t poseCount, float period, float time) noexcept
{
    float t = (float(pose) / float(poseCount)) * period + time;
    if (t >= period)
        t -= period;
    return t;
}

void InstancedSkinningComponentManager::OnUpdate(scene::ScenePhase phase, float dt)
{
    if (phase != scene::ScenePhase::Animation || !m_scene || m_components.IsEmpty())
        return;
    InstancedMeshComponentManager* meshes = m_scene->GetSystem<InstancedMeshComponentManager>();
    if (!meshes)
        return;
    for (uint64_t i = 0; i < m_components.Size(); ++i)
    {
        InstancedSkinningComponent& c = m_components[i];
        const EntityHandle owner = m_owners[i];
        // Skipping happens before the swap and the resizes, so meshes fed earlier keep pointing at
        // intact matrices and hold their last pose.
        if (!m_scene->IsEffectivelyActive(owner) || !c.skeleton || !c.clip || c.poseCount == 0 ||
            c.skeleton->BoneCount() <= 0)
            continue;
        const uint32_t bones = uint32_t(c.skeleton->BoneCount());
        // In 64 bits: a script sets poseCount, and the product must not wrap into a short array.
        const uint64_t matrices = uint64_t(c.poseCount) * bones;
        if (c.poseCount > kMaxPoseCount || matrices > foundation::render::MeshRenderer::kMaxBonePoolSlots)
        {
            // Remembering the refused count limits the warning to one per value instead of one per
            // frame; an accepted count resets it, so a later refusal is logged again.
            if (c.refusedPoseCount != c.poseCount)
                core::Logf(core::LogLevel::Warning, u8"Animation",
                           u8"instanced skinning: {} poses of {} bones are more than a crowd may bake "
                           u8"(at most {} poses, {} matrices) - not animated",
                           c.poseCount, bones, kMaxPoseCount, foundation::render::MeshRenderer::kMaxBonePoolSlots);
            c.refusedPoseCount = c.poseCount;
            continue;
        }
        c.refusedPoseCount = 0;
        c.boneCount = bones;

        // Last frame's matrices become the previous ones without a copy, and the older array is
        // overwritten below.
        std::swap(c.bakedPoses, c.previousBakedPoses);
        c.bakedPoses.Resize(matrices);
        c.localPose.Resize(bones);

        // A clip without length gets a period of 1, which keeps the wrap from dividing by zero.
        const float period = c.clip->duration > 0.0f ? c.clip->duration : 1.0f;
        Advance(c, period, dt);
        // The skeleton's skinning pass writes its scratch only; the pointer is const because the
        // component never changes what the skeleton describes.
        fa::Skeleton& skeleton = const_cast<fa::Skeleton&>(*c.skeleton);
        const core::Span<core::Transform> local(c.localPose.Data(), c.localPose.Size());
        for (uint32_t j = 0; j < c.poseCount; ++j)
        {
            fa::SampleClip(*c.clip, skeleton, PoseTime(j, c.poseCount, period, c.time), local);
            // Poses lie one after another: with 30 bones, pose 2 starts at matrix 60. The local
            // pose is scratch, reused for each.
            skeleton.ComputeSkinningMatrices(local, core::Span<core::Float4x4>(c.bakedPoses.Data() + uint64_t(j) * bones, bones));
        }
        // True on the first bake, when the swapped-in array is empty, and when the matrix count
        // changed. Copying the current poses makes the previous ones equal, so no false motion
        // appears in that frame.
        if (c.previousBakedPoses.Size() != matrices)
        {
            c.previousBakedPoses.Resize(matrices);
            for (uint64_t m = 0; m < matrices; ++m)
                c.previousBakedPoses[m] = c.bakedPoses[m];
        }
        Publish(c, owner);
    }
}

// Rebuilds the mesh list each frame, since targets can come and go and the swap changes the
// pointers. Without targets, the component feeds the mesh on its own entity. The mesh system must
// exist; OnUpdate has checked that.
void InstancedSkinningComponentManager::Publish(InstancedSkinningComponent& c, EntityHandle owner)
{
    InstancedMeshComponentManager& meshes = *m_scene->GetSystem<InstancedMeshComponentManager>();
    // A scratch list shared by all components, so it is emptied before each use.
    m_targets.Clear();
    if (c.targets.IsEmpty())
    {
        if (meshes.HasComponent(owner))
            m_targets.PushBack(FedMesh{owner});
    }
    else
    {
        // Stale handles find no component and are passed over.
        for (const EntityHandle target : c.targets)
            if (meshes.HasComponent(target) && !Listed(m_targets, target))
                m_targets.PushBack(FedMesh{target});
    }
    for (FedMesh& target : m_targets)
    {
        InstancedMeshComponent& mesh = *meshes.Get(target.entity);
        mesh.bones = c.bakedPoses.Data();
        mesh.prevBones = c.previousBakedPoses.Data();
        mesh.poseCount = c.poseCount;
        mesh.boneCount = c.boneCount;
        // Kept so that a later clear can tell whether the mesh still shows this component's
        // matrices.
        target.bones = mesh.bones;
    }
    // Compares with the pointers recorded last time, so it has to run before that list is
    // replaced.
    UnfeedAllBut(&meshes, c.fedMeshes, &m_targets);
    c.fedMeshes.Clear();
    for (const FedMesh& target : m_targets)
        c.fedMeshes.PushBack(target);
}

// The matrix arrays go away with the component, so meshes still pointing at them are cleared
// first.
void InstancedSkinningComponentManager::OnComponentDestroyed(InstancedSkinningComponent& component, EntityHandle)
{
    if (m_scene)
        UnfeedAllBut(m_scene->GetSystem<InstancedMeshComponentManager>(), component.fedMeshes, nullptr);
    component.fedMeshes.Clear();
}

void RttiRegisterValue_InstancedSkinningComponent()
{
    using C = InstancedSkinningComponent;
    // The static is built on the first call only. Scripts can set the pose count freely here,
    // which is why OnUpdate checks it against the limits every frame.
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder("InstancedSkinningComponent", "rtti::engine::animation");
        builder.Attribute("displayName", core::String(u8"Instanced Skinning"))
            .Attribute("category", core::String(u8"Animation"))
            .Method<&foundation::script::ComponentOf<C>>("of")
            .Returns<C>()
            .Property<&C::poseCount>("poseCount")
            .Property<&C::speed>("speed");
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

} // namespace engine::animation
