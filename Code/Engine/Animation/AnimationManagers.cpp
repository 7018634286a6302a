/*
 * Advances the animators of a scene and lends their skinning matrices to its meshes. Both updates
 * follow one path: resolve the assets, rebuild the player if they changed, advance it, apply its
 * root motion, then write matrix pointers into the target meshes. Those pointers lead into the
 * player, so a mesh's bones address also tells who fed it last. Each component's fedMeshes
 * remembers the addresses it handed out, and clean-up touches a mesh only while that address still
 * matches. Meshes must therefore be unfed before a player is replaced, overwritten or destroyed.
 */
#include "Engine/Animation/AnimationManagers.h"

#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Animation/RootMotionApply.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Scene/Scene.h"

#include <utility>

namespace engine::animation {

using engine::render::MeshComponent;
using engine::render::MeshComponentManager;
using scene::EntityHandle;

namespace {

// The three fields go together, so a reader does not find a bone count above zero beside a null
// palette.
void ClearMeshFields(MeshComponent& mesh) noexcept
{
    mesh.bones = nullptr;
    mesh.prevBones = nullptr;
    mesh.boneCount = 0;
}

// Clears what the component's player gave its meshes (a mesh another animator fed since keeps
// that) and forgets them: the player is about to go.
void UnfeedMeshes(scene::Scene* scene, core::Array<FedMesh>& fed) noexcept
{
    MeshComponentManager* meshes = scene ? scene->GetSystem<MeshComponentManager>() : nullptr;
    if (meshes)
        for (const FedMesh& entry : fed)
            if (MeshComponent* mesh = meshes->Get(entry.entity); mesh && mesh->bones == entry.bones)
                ClearMeshFields(*mesh);
    fed.Clear();
}

const FedMesh* FindFed(const core::Array<FedMesh>& fed, EntityHandle entity) noexcept
{
    for (const FedMesh& entry : fed)
        if (entry.entity == entity)
            return &entry;
    return nullptr;
}

// A skinned mesh whose joints reach past the palette would read another character's matrices.
bool JointsFitPalette(const MeshComponent& mesh, uint32_t boneCount) noexcept
{
    const foundation::geometry::StaticMesh* product = mesh.mesh.Get();
    // A mesh whose product is not there, or has no skin, counts as fitting and is fed like the
    // others.
    if (!product || !product->IsSkinned())
        return true;
    const auto& skinned = static_cast<const foundation::geometry::SkinnedMesh&>(*product);
    // Joints count from 0: with 64 bones, joint 63 fits and joint 64 does not.
    return skinned.highestJoint < int64_t(boneCount);
}

// The hand-off of both updates: the targets this frame, each given the player's matrices, and the
// meshes that left the list cleared.
void FeedMeshes(scene::Scene& scene, MeshComponentManager& meshes, EntityHandle animator,
                core::Span<const scene::EntityRef> meshEntities, core::Span<core::Float4x4> current,
                const core::Float4x4* previous, core::Array<FedMesh>& fed, detail::MeshFeedScratch& scratch)
{
    core::Array<FedMesh>& targets = scratch.targets;
    targets.Clear();
    if (meshEntities.Size() == 0)
    {
        if (meshes.HasComponent(animator))
            targets.PushBack(FedMesh{animator});
    }
    else
    {
        for (const scene::EntityRef& ref : meshEntities)
        {
            // References are resolved by id each frame. An entity named twice is taken once: A, B,
            // A gives the targets A, B, which keeps one record per mesh in fed.
            const EntityHandle entity = scene.FindEntity(ref.Id());
            if (meshes.HasComponent(entity) && !FindFed(targets, entity))
                targets.PushBack(FedMesh{entity});
        }
    }

    const uint32_t count = static_cast<uint32_t>(current.Size());
    for (FedMesh& target : targets)
    {
        MeshComponent& mesh = *meshes.Get(target.entity);
        const FedMesh* before = FindFed(fed, target.entity);
        if (JointsFitPalette(mesh, count))
        {
            // The write is unconditional, so of two animators naming the same mesh the one that
            // updates later wins; the earlier one then finds a foreign address there and leaves
            // the mesh alone when it cleans up.
            mesh.bones = current.Data();
            mesh.prevBones = previous;
            mesh.boneCount = count;
            target.bones = current.Data();
            continue;
        }
        target.refused = true;
        // A mesh fed last frame may be refused now, for instance after its product changed.
        // Matrices of this animator are taken back, those of another stay.
        if (before && mesh.bones == before->bones)
            ClearMeshFields(mesh);
        // The refused flag travels in fed from frame to frame: a mesh refused in frames 1 to 3,
        // fitting in 4 and refused again in 5 warns at 1 and 5.
        if (!before || !before->refused)
        {
            // The dereference and the cast rely on JointsFitPalette answering false only for a
            // loaded, skinned product.
            const auto& skinned = static_cast<const foundation::geometry::SkinnedMesh&>(*mesh.mesh.Get());
            core::Logf(core::LogLevel::Warning, u8"Animation",
                       u8"'{}': the mesh names joint {} but the skeleton has {} bones - drawn unskinned",
                       core::EscapeForLog(scene.GetEntityName(target.entity)), skinned.highestJoint, count);
        }
    }

    // Needs last frame's list, so it comes before fed is replaced. An entry whose entity has lost
    // its MeshComponent has nothing left to clear.
    for (const FedMesh& entry : fed)
        if (!FindFed(targets, entry.entity))
            if (MeshComponent* mesh = meshes.Get(entry.entity); mesh && mesh->bones == entry.bones)
                ClearMeshFields(*mesh);
    fed.Clear();
    for (const FedMesh& target : targets)
        fed.PushBack(target);
}

// The frame's common tail: root motion, then the matrices to the meshes.
template <typename Player, typename C>
void ApplyAndFeed(scene::Scene& scene, MeshComponentManager& meshes, EntityHandle entity, C& c, Player& player,
                  float dt, detail::MeshFeedScratch& scratch)
{
    const fa::RootMotionDelta delta = player.ConsumeRootMotion();
    const core::Span<const scene::EntityRef> list(c.meshEntities.Data(), c.meshEntities.Size());
    root_motion_apply::Apply(scene, entity, list, c.rootMotionTarget, c.rootMotion, c.rootMotionRuntime, delta, dt);
    // The pose is evaluated below; inverse kinematics filled before the model moved.
    if (c.rootMotion == RootMotionMode::Entity)
        RefreshIkModelSpace(scene, entity);
    const core::Span<core::Float4x4> current = player.GetSkinningMatrices();
    const core::Float4x4* previous = player.GetPrevSkinningMatrices().Data();
    FeedMeshes(scene, meshes, entity, list, current, previous, c.fedMeshes, scratch);
}

template <typename T>
core::UniquePtr<T> NewPlayer(T* player)
{
    // The pointer must come from the default allocator, since the UniquePtr gives it back there. A
    // null pointer makes an empty UniquePtr, which the updates test for.
    return core::UniquePtr<T>(player, &core::DefaultAllocator());
}

template <typename T>
void KeepBinding(foundation::resource::Ref<T>& read, const foundation::resource::Ref<T>& held)
{
    // With an equal Guid the held reference replaces the one read, so a record that changes only
    // the speed does not cost the component its bound clip or skeleton.
    if (read.AssetGuid() == held.AssetGuid())
        read = held;
}

void KeepHeldBindings(SkeletalAnimationComponent& read, const SkeletalAnimationComponent& held)
{
    KeepBinding(read.skeleton, held.skeleton);
    KeepBinding(read.clip, held.clip);
}

void KeepHeldBindings(AnimationGraphComponent& read, const AnimationGraphComponent& held)
{
    KeepBinding(read.skeleton, held.skeleton);
    KeepBinding(read.graph, held.graph);
}

// The record read into a fresh component keeps the held binding of a reference whose Guid it
// did not change; the old player's meshes are cleared before it goes.
template <typename C, typename Manager>
bool ReadAnimatorFields(Manager& manager, scene::Scene* scene, core::ISerializer& serializer, EntityHandle entity)
{
    C read{};
    Serialize(serializer, read);
    // Reading goes into a separate component first, so a bad payload returns with the held one and
    // its meshes untouched.
    if (!serializer.IsPayloadOk())
        return false;
    C* component = manager.Get(entity);
    if (!component)
    {
        *manager.Add(entity) = std::move(read);
        return true;
    }
    // Both steps need the old component, so they precede the move: one copies its bindings, the
    // other compares mesh addresses with its fedMeshes. The player is not carried over; the next
    // update that finds the assets builds a new one.
    KeepHeldBindings(read, *component);
    UnfeedMeshes(scene, component->fedMeshes);
    *component = std::move(read);
    return true;
}

// The component goes: its character stops and its meshes forget its player.
template <typename C>
void LetAnimatorGo(scene::Scene* scene, C& component)
{
    if (!scene)
        return;
    root_motion_apply::Release(*scene, component.rootMotionRuntime);
    UnfeedMeshes(scene, component.fedMeshes);
}

// Where both updates begin: the scene's meshes when this frame animates at all, else null.
MeshComponentManager* MeshesToAnimate(scene::ScenePhase phase, scene::Scene* scene, bool anyComponent)
{
    // Callers may dereference m_scene once this returns a manager, since a null scene ends here.
    if (phase != scene::ScenePhase::Animation || !scene || !anyComponent)
        return nullptr;
    return scene->GetSystem<MeshComponentManager>();
}

} // namespace

// ---- SkeletalAnimationComponentManager ----------------------------------------------------------

SkeletalAnimationComponentManager::SkeletalAnimationComponentManager()
    : SerializableComponentManager(u8"skeletal_animation")
{
    RegisterAnimationComponentReflection();
}

void SkeletalAnimationComponentManager::OnUpdate(scene::ScenePhase phase, float dt)
{
    MeshComponentManager* meshes = MeshesToAnimate(phase, m_scene, !m_components.IsEmpty());
    if (!meshes)
        return;
    scene::Scene& scene = *m_scene;
    for (uint64_t i = 0; i < m_components.Size(); ++i)
    {
        SkeletalAnimationComponent& c = m_components[i];
        const EntityHandle entity = m_owners[i];
        // An inactive entity is handled as if its skeleton were not loaded: root motion is
        // released, but the player and its fed meshes stay, so the meshes hold the last matrices
        // until the entity is active again.
        fa::Skeleton* skeleton = scene.IsEffectivelyActive(entity) ? c.skeleton.Get() : nullptr;
        if (!skeleton)
        {
            root_motion_apply::Release(scene, c.rootMotionRuntime);
            continue;
        }
        if (!c.player || c.playerSkeleton.Get() != skeleton)
        {
            UnfeedMeshes(m_scene, c.fedMeshes);
            c.player = NewPlayer(core::DefaultAllocator().New<fa::AnimationPlayer>(*skeleton));
            // The RefPtr keeps the skeleton alive for the player built on it, and so keeps its
            // address from being reused by another skeleton, which the pointer comparison above
            // depends on.
            c.playerSkeleton = core::RefPtr<fa::Skeleton>(skeleton);
            // Forgetting the clip makes the test below see a change, so a rebuilt player starts
            // the current clip too.
            c.playerClip = nullptr;
            if (!c.player)
                continue;
        }
        fa::AnimationClip* clip = c.clip.Get();
        // Acts only when the clip changes, so playback that was stopped or sought is not restarted
        // each frame. The clip is recorded even with autoPlay off; switching autoPlay on later
        // does not start that same clip.
        if (clip != c.playerClip.Get())
        {
            c.playerClip = core::RefPtr<fa::AnimationClip>(clip);
            if (clip && c.autoPlay)
            {
                c.player->Play(clip, true);
                if (c.startTime != 0.0f)
                    c.player->SetCurrentTime(c.startTime);
            }
        }
        c.player->speed = c.speed;
        c.player->Update(dt);
        ApplyAndFeed(scene, *meshes, entity, c, *c.player, dt, m_scratch);
    }
}

void SkeletalAnimationComponentManager::OnComponentDestroyed(SkeletalAnimationComponent& component, EntityHandle)
{
    LetAnimatorGo(m_scene, component);
}

bool SkeletalAnimationComponentManager::ReadComponentFields(core::ISerializer& serializer, EntityHandle entity)
{
    return ReadAnimatorFields<SkeletalAnimationComponent>(*this, m_scene, serializer, entity);
}

// ---- AnimationGraphComponentManager -------------------------------------------------------------

AnimationGraphComponentManager::AnimationGraphComponentManager() : SerializableComponentManager(u8"animation_graph")
{
    RegisterAnimationComponentReflection();
}

void AnimationGraphComponentManager::OnUpdate(scene::ScenePhase phase, float dt)
{
    MeshComponentManager* meshes = MeshesToAnimate(phase, m_scene, !m_components.IsEmpty());
    if (!meshes)
        return;
    scene::Scene& scene = *m_scene;
    for (uint64_t i = 0; i < m_components.Size(); ++i)
    {
        AnimationGraphComponent& c = m_components[i];
        const EntityHandle entity = m_owners[i];
        const bool active = scene.IsEffectivelyActive(entity);
        fa::Skeleton* skeleton = active ? c.skeleton.Get() : nullptr;
        fa::AnimationGraph* graph = active ? c.graph.Get() : nullptr;
        if (!skeleton || !graph)
        {
            root_motion_apply::Release(scene, c.rootMotionRuntime);
            continue;
        }
        // A player is tied to one graph and one skeleton, so a change of either replaces it, and
        // the state of the old player is lost.
        if (!c.player || c.playerSkeleton.Get() != skeleton || c.playerGraph.Get() != graph)
        {
            UnfeedMeshes(m_scene, c.fedMeshes);
            c.player = NewPlayer(core::DefaultAllocator().New<fa::AnimationGraphPlayer>(*graph, *skeleton));
            c.playerSkeleton = core::RefPtr<fa::Skeleton>(skeleton);
            c.playerGraph = core::RefPtr<fa::AnimationGraph>(graph);
            if (!c.player)
                continue;
        }
        // Distinct from the entity's own active state above: with this flag off the player is
        // still built and kept, but not advanced, and its meshes keep the matrices last given.
        if (!c.active)
        {
            root_motion_apply::Release(scene, c.rootMotionRuntime);
            continue;
        }
        c.player->Update(dt);
        ApplyAndFeed(scene, *meshes, entity, c, *c.player, dt, m_scratch);
    }
}

void AnimationGraphComponentManager::OnComponentDestroyed(AnimationGraphComponent& component, EntityHandle)
{
    LetAnimatorGo(m_scene, component);
}

bool AnimationGraphComponentManager::ReadComponentFields(core::ISerializer& serializer, EntityHandle entity)
{
    return ReadAnimatorFields<AnimationGraphComponent>(*this, m_scene, serializer, entity);
}

} // namespace engine::animation
