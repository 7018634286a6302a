// Prefab instances: the queries on live instances, their differences against their baselines or
// against a prefab document, re-applying saved differences, resolving a loaded scene's pending
// instances, rebuilding the instances of a changed prefab, reverting one instance, and capturing a
// subtree or an instance as a prefab document.
//
// An instance keeps its identity (the live ids of its members) across saving, loading, rebuilding
// and reverting: every respawn passes the instance's own src-to-live pairs. Overrides are derived
// on demand by comparing members with their baselines; what a record cannot hold (a member's
// name, active flag or parent) is warned about when it would be lost. Rebuild and revert check a
// document before they tear an instance down and put the scene back if the spawn still fails, so
// a bad document never loses an instance. Main thread only; rebuild and revert are refused inside
// the scene's update, where destruction waits and the respawned members could not keep their ids.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/Entity.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/SceneResource/SceneStream.h"

#include <cstddef>
#include <cstdint>

namespace foundation::core {
class Serializer;
} // namespace foundation::core

namespace foundation::scene {

class Scene;
class ComponentManagerBase;

struct PrefabMemberInfo
{
    PrefabInstanceState* state = nullptr;
    uint64_t index = 0;
};

// ---- queries --------------------------------------------------------------------------------
// Prunes the instance list, then the first instance whose members include the id.
bool FindPrefabMember(Scene& scene, const core::Guid& id, PrefabMemberInfo& out);
const PrefabComponentBaseline* FindPrefabBaseline(const PrefabInstanceState& state, const core::Guid& src,
                                                  core::StringView type);
bool IsPrefabComponentOverridden(Scene& scene, const PrefabMemberInfo& member, ComponentManagerBase& manager);
// Rewrites every entity reference inside the entity's component through `map`: direct fields,
// containers of references, and references inside nested records and containers of records.
void RemapPrefabEntityRefs(ComponentManagerBase& manager, EntityHandle entity,
                           const core::HashMap<core::Guid, core::Guid>& map);

// ---- deltas ---------------------------------------------------------------------------------
// The differences against the prefab document in `stream`; the baseline comparison when the
// document cannot be used.
core::UniquePtr<PendingPrefabInstance> ComputeInstanceDeltasVsTemplate(Scene& scene, PrefabInstanceState& state,
                                                                       core::IStream& stream);

// ---- resolution, rebuild, revert --------------------------------------------------------------
// Spawns every pending record of the scene. A record whose prefab does not resolve stays pending,
// so it is written back when the scene is saved.
void ResolveScenePrefabs(Scene& scene, const PrefabPayloadLoader& resolver);
// The number of top-level instances spawned again from `payload`, the new document of `prefab`.
uint32_t RebuildPrefabInstances(Scene& scene, const core::Guid& prefab, core::Span<const std::byte> payload,
                                const PrefabPayloadLoader* resolver);
bool RevertPrefabInstance(Scene& scene, const core::Guid& root, core::Span<const std::byte> payload,
                          const PrefabPayloadLoader* resolver);

// ---- capture --------------------------------------------------------------------------------
// 0 on success, 1 when the XML text was not written out completely, 5 without a root, else the
// serializer's status.
uint32_t CapturePrefab(Scene& scene, EntityHandle root, core::IStream& stream, detail::SceneStreamEncoding encoding);
uint32_t CaptureInstanceAsTemplate(Scene& scene, PrefabInstanceState& state, core::IStream& stream,
                                   const PrefabPayloadLoader* resolver, detail::SceneStreamEncoding encoding);

namespace detail {

core::UniquePtr<PendingPrefabInstance> ComputeInstanceDeltas(Scene& scene, PrefabInstanceState& state);
// With `warnUnrecordable` false, members whose name, active flag or parent changed are not warned
// about (the caller keeps those itself).
core::UniquePtr<PendingPrefabInstance> ComputeInstanceDeltas(Scene& scene, PrefabInstanceState& state,
                                                             bool warnUnrecordable);
// Whether the document reads as a current single-root prefab as far as its components (logged
// like a spawn when not); the stream is put back where it was.
bool CheckPrefabPayload(core::IStream& payload);
void RecaptureBaselines(Scene& scene, PrefabInstanceState& state);
// `state` may be null: then only component operations of entities it can find apply (none).
void ApplyPendingDeltas(Scene& scene, PrefabInstanceState* state, const PendingPrefabInstance& record);
void RestoreSiblingOrder(Scene& scene, const core::Array<SiblingOrderFix>& fixes);

uint32_t CapturePrefabBody(core::Serializer& serializer, bool xml, Scene& scene, EntityHandle root);
uint32_t CaptureInstanceAsTemplateBody(core::Serializer& serializer, bool xml, Scene& scene,
                                       PrefabInstanceState& state, const PrefabPayloadLoader* resolver);
// `root` and its descendants, pre-order, children in sibling order.
void CollectSubtree(Scene& scene, EntityHandle root, core::Array<EntityHandle>& out);
// The live instances strictly inside the subtree of `root`, and every member id of theirs.
void CollectContainedInstances(Scene& scene, EntityHandle root, core::Array<PrefabInstanceState*>& out,
                               core::HashMap<core::Guid, uint8_t>& members);

// The src-to-live pairs for every index below both lengths.
core::HashMap<core::Guid, core::Guid> MemberIdMap(const core::Array<core::Guid>& src,
                                                  const core::Array<core::Guid>& live);

} // namespace detail

} // namespace foundation::scene
