// The animator components: SkeletalAnimationComponent plays one clip on a skeleton,
// AnimationGraphComponent runs an animation graph on one. Either is the animator of its entity:
// it skins the meshes of its mesh entities (its own entity when the list is empty) and routes the
// root motion its player extracts as its RootMotionMode says (RootMotionApply.h).
//
// The stored fields travel in scene streams through Serialize (data version 2; version 1 records,
// which have no root-motion keys, still read) and are reflected in "rtti::engine::animation" for
// scripts and tools. The run-time members (the player, the products it was built for, the
// root-motion state) are never stored nor reflected; a component read from a file starts without
// them.
//
// Ownership: a component owns its player (destroyed and freed through the allocator recorded
// beside it) and its mesh entity list. The asset references and the player's products are counted
// references, released when the component dies, so a product the player runs on stays alive even
// after a reload replaced it in the resource cache. Components are plain records kept by value in
// their managers' dense arrays: moving one takes over the source's player, references and list and
// destroys what the target held; they cannot be copied.
//
// Threads: main thread.
#pragma once

#include "Foundation/Animation/Graph.h"
#include "Foundation/Animation/GraphPlayer.h"
#include "Foundation/Animation/Player.h"
#include "Foundation/Animation/Skeleton.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace foundation::resource {
class ResourceManager;
}

namespace engine::animation {

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace scene = foundation::scene;

// What an animator's root motion moves. Stored in one byte; a value outside the enumerators moves
// nothing, as Ignore.
enum class RootMotionMode : uint8_t
{
    Ignore = 0,    // nothing
    Entity = 1,    // rootMotionTarget (or the animator's own entity when nil), by its local transform
    Character = 2, // the character controller at or above the animator entity: a walk velocity and yaw
    Script = 3,    // nothing; the reading stays in the runtime record for scripts
};

// The root-motion state of one animator; run time only.
struct RootMotionRuntime
{
    // The last applied frame's root translation in world space (scene units).
    core::Float3 translation{0.0f, 0.0f, 0.0f};
    // The last applied frame's root yaw, radians about the model's up axis.
    float yaw = 0.0f;
    // True while this animator drives `character`.
    bool characterDriven = false;
    // The driven character's entity; the null handle while characterDriven is false.
    scene::EntityHandle character;
};

// A mesh entity an animator handed skinning matrices to; run time only.
struct FedMesh
{
    scene::EntityHandle entity;
    // What its MeshComponent was last given; cleared there only while it still holds this.
    const core::Float4x4* bones = nullptr;
    // The mesh names a joint past the player's bone count and is left unskinned.
    bool refused = false;
};

struct SkeletalAnimationComponent
{
    foundation::resource::Ref<fa::Skeleton> skeleton;
    foundation::resource::Ref<fa::AnimationClip> clip;
    // Built by the manager for playerSkeleton, from the default allocator.
    core::UniquePtr<fa::AnimationPlayer> player;
    // The skeleton product `player` was built for; compared by identity with the resolved one.
    core::RefPtr<fa::Skeleton> playerSkeleton;
    // The clip product last resolved for this component; a change starts playback when autoPlay is on.
    core::RefPtr<fa::AnimationClip> playerClip;
    // The entities whose meshes receive the skinning matrices; empty: the animator's own entity.
    core::Array<scene::EntityRef> meshEntities;
    float speed = 1.0f;     // playback rate, copied to the player before every update
    float startTime = 0.0f; // seconds jumped to when autoPlay starts a clip
    bool autoPlay = true;
    RootMotionMode rootMotion = RootMotionMode::Ignore;
    // What Entity mode moves; nil: the animator's own entity.
    scene::EntityRef rootMotionTarget;
    RootMotionRuntime rootMotionRuntime;
    // The meshes this component's player skins; the manager keeps it.
    core::Array<FedMesh> fedMeshes;

    SkeletalAnimationComponent() = default;
    SkeletalAnimationComponent(SkeletalAnimationComponent&& other) noexcept;
    SkeletalAnimationComponent& operator=(SkeletalAnimationComponent&& other) noexcept;
    SkeletalAnimationComponent(const SkeletalAnimationComponent&) = delete;
    SkeletalAnimationComponent& operator=(const SkeletalAnimationComponent&) = delete;
    // The list, then the player, then the products and references it ran on.
    ~SkeletalAnimationComponent();
};

struct AnimationGraphComponent
{
    foundation::resource::Ref<fa::Skeleton> skeleton;
    foundation::resource::Ref<fa::AnimationGraph> graph;
    // Built by the manager for playerSkeleton and playerGraph, from the default allocator.
    core::UniquePtr<fa::AnimationGraphPlayer> player;
    core::RefPtr<fa::Skeleton> playerSkeleton;
    core::RefPtr<fa::AnimationGraph> playerGraph;
    core::Array<scene::EntityRef> meshEntities;
    // When false the graph is neither advanced nor applied.
    bool active = true;
    RootMotionMode rootMotion = RootMotionMode::Ignore;
    scene::EntityRef rootMotionTarget;
    RootMotionRuntime rootMotionRuntime;
    core::Array<FedMesh> fedMeshes;

    AnimationGraphComponent() = default;
    AnimationGraphComponent(AnimationGraphComponent&& other) noexcept;
    AnimationGraphComponent& operator=(AnimationGraphComponent&& other) noexcept;
    AnimationGraphComponent(const AnimationGraphComponent&) = delete;
    AnimationGraphComponent& operator=(const AnimationGraphComponent&) = delete;
    ~AnimationGraphComponent();
};

// The file records, one function for both directions. Keys in order (the binary form has none, so
// the order is the format): "skeleton", "clip", "speed", "startTime", "autoPlay", "meshEntities",
// then from data version 2 "rootMotion" and "rootMotionTarget". A reference whose Guid changes on
// read drops its binding. A claimed mesh entity count the input's remaining bytes cannot hold
// fails the payload before anything is reserved for it. Values are not validated.
void Serialize(core::ISerializer& s, SkeletalAnimationComponent& component);
// "skeleton", "graph", "active", "meshEntities", then from data version 2 "rootMotion" and
// "rootMotionTarget".
void Serialize(core::ISerializer& s, AnimationGraphComponent& component);

// Binds the asset references.
void ResolveResources(foundation::resource::ResourceManager& resources, SkeletalAnimationComponent& component);
void ResolveResources(foundation::resource::ResourceManager& resources, AnimationGraphComponent& component);

// The reflection records, each built once per process (RegisterAnimationComponentReflection calls
// them in this order, after the array type of EntityRef).
void RttiRegisterEnum_RootMotionMode();
void RttiRegisterValue_SkeletalAnimationComponent();
void RttiRegisterValue_AnimationGraphComponent();

} // namespace engine::animation
