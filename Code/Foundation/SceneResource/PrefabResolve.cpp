// Turning prefab documents back into live instances: resolving a loaded scene's pending records,
// rebuilding the instances of a changed prefab and reverting one instance.
#include "Foundation/SceneResource/Prefab.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneSnapshot.h"

#include <cstring>
#include <utility>

namespace foundation::scene {

using core::Array;
using core::Guid;
using core::HashMap;
using core::String;

namespace {

using IdMap = HashMap<Guid, Guid>;
using IdSet = HashMap<Guid, uint8_t>;

// Yields null both when no resolver was passed and when the resolver object is empty, so callers
// test only the returned stream.
core::UniquePtr<core::IStream> Load(const PrefabPayloadLoader* resolver, const Guid& prefab)
{
    return resolver && *resolver ? (*resolver)(prefab) : nullptr;
}

// The rewind lets the next reader start at byte 0. An empty payload writes nothing and leaves an
// empty stream, which is left to CheckPrefabPayload to judge.
void Fill(core::MemoryStream& stream, const void* data, uint64_t size)
{
    if (size != 0)
        stream.Write(data, int64_t(size));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
}

// Inside the update a destroyed member keeps its id until the update ends, so the respawned one
// could not take it back.
bool RefusedWhileUpdating(Scene& scene, const char8_t* what)
{
    if (!scene.IsUpdating())
        return false;
    core::Logf(core::LogLevel::Error, u8"Scene", u8"prefab {} refused while the scene updates", core::StringView(what));
    return true;
}

// Gives an empty handle for a nil id, which means the scene root. An id that is set but not found
// also ends at the root, which is why ResolveScenePrefabs compares the result with the record
// afterwards.
EntityHandle ParentOf(Scene& scene, const Guid& id)
{
    return id.IsNil() ? EntityHandle() : scene.FindEntity(id);
}

// The ids of an instance and of the instances nested in it, in member order, with a set for
// lookups.
struct MemberIds
{
    Array<Guid> ordered;
    // Used as a set: the stored value is a constant 1 and only the presence of the key matters.
    IdSet set;

    // Can be called once per instance. Repeated ids keep their first position: adding A, B and
    // then B, C leaves A, B, C in `ordered`.
    void Add(const Array<Guid>& ids)
    {
        for (const Guid& id : ids)
        {
            if (!set.Contains(id))
            {
                set.InsertOrAssign(id, 1);
                ordered.PushBack(id);
            }
        }
    }
};

// One link to restore after the respawn. Both ends are ids, because the parent's handle dies with
// the teardown while its id is given to the respawned member.
struct Detached
{
    Guid child;
    Guid formerParent;
};

// Entities the user hung under members: they are no part of any instance and must outlive the
// teardown, so they wait as scene roots (keeping their world placement).
Array<Detached> DetachUserChildren(Scene& scene, const MemberIds& ids)
{
    Array<Detached> detached;
    for (const Guid& id : ids.ordered)
    {
        const EntityHandle member = scene.FindEntity(id);
        for (EntityHandle child = scene.GetFirstChild(member); scene.IsValid(child); child = scene.GetNextSibling(child))
        {
            const Guid childId = scene.GetEntityId(child);
            // Only the topmost foreign entity is recorded. Whatever hangs below it moves along
            // with it.
            if (!ids.set.Contains(childId))
                detached.PushBack(Detached{childId, id});
        }
    }
    // Reparenting waits until all links are collected, because it changes the sibling chain the
    // loop above walks.
    for (const Detached& entry : detached)
        scene.SetParent(scene.FindEntity(entry.child), EntityHandle(), true);
    return detached;
}

// Hangs each detached entity under the entity that now carries its former parent's id, keeping
// world placement. Where that member was not respawned the fallback takes it, and with an empty
// fallback the entity stays a scene root. Call it once the new root is in its final place, or the
// children would shift when the root moves.
void Reattach(Scene& scene, const Array<Detached>& detached, EntityHandle fallback)
{
    for (const Detached& entry : detached)
    {
        const EntityHandle child = scene.FindEntity(entry.child);
        if (child.IsNull())
            continue;
        EntityHandle parent = scene.FindEntity(entry.formerParent);
        if (parent.IsNull())
            parent = fallback;
        if (!parent.IsNull())
            scene.SetParent(child, parent, true);
    }
}

// A member's name, active flag or parent that the user changed: no instance record holds them,
// so a rebuild carries them across itself.
struct MemberLook
{
    // Holds only ids and copied values, so it stays usable after the member's entity has been
    // destroyed.
    Guid live;
    String name;
    bool active = true;
    Guid parent;
    bool renamed = false;
    bool toggled = false;
    bool moved = false;
};

// Compares each live member with the name, active flag and parent stored in the instance state,
// and appends only those that differ. The arrays are read in parallel: index i is the same member
// in `live`, `memberNames`, `memberActive` and `memberParents`. It has to run before the teardown,
// while the members still exist.
void CollectChangedLooks(Scene& scene, const PrefabInstanceState& state, Array<MemberLook>& out)
{
    const uint64_t count = state.src.Size();
    // Without a baseline for each member there is nothing to compare with, and indexing would run
    // past the shorter array.
    if (state.memberNames.Size() < count || state.memberActive.Size() < count || state.memberParents.Size() < count)
        return;
    for (uint64_t i = 0; i < count; ++i)
    {
        const EntityHandle entity = scene.FindEntity(state.live[i]);
        if (entity.IsNull())
            continue;
        MemberLook look;
        look.live = state.live[i];
        look.name = String(scene.GetEntityName(entity));
        look.active = scene.IsActive(entity);
        look.parent = scene.GetEntityId(scene.GetParent(entity));
        const core::StringView baseline = state.memberNames[i].GetView();
        // The sizes are compared first, so "Door" against "Door2" differs at 4 and 5 without
        // reading bytes, while "Door" against "Desk" needs the memcmp. Two empty names count as
        // equal and skip memcmp, whose pointers might be null.
        look.renamed = look.name.GetView().Size() != baseline.Size() ||
                       (baseline.Size() != 0 && std::memcmp(look.name.Data(), baseline.Data(), baseline.Size()) != 0);
        look.toggled = (look.active ? 1 : 0) != state.memberActive[i];
        // The instance root is left out because its parent travels in the instance record, from
        // which Respawn takes it.
        look.moved = state.live[i] != state.root && look.parent != state.memberParents[i];
        if (look.renamed || look.toggled || look.moved)
            out.PushBack(std::move(look));
    }
}

// Writes back only what was flagged, so an untouched name, active flag or parent follows the new
// document. Members the new document no longer has are not found and are skipped.
void ApplyLooks(Scene& scene, const Array<MemberLook>& looks)
{
    for (const MemberLook& look : looks)
    {
        const EntityHandle entity = scene.FindEntity(look.live);
        if (entity.IsNull())
            continue;
        if (look.renamed)
            scene.SetEntityName(entity, look.name.GetView());
        if (look.toggled)
            scene.SetActive(entity, look.active);
        // The parent may be an entity the user added. It can be found here because such entities
        // were detached rather than destroyed.
        if (look.moved)
            scene.SetParent(entity, ParentOf(scene, look.parent));
    }
}

// Looks each id up again just before destroying it, so an entity that is already gone is skipped
// and no stale handle is used.
void DestroyLive(Scene& scene, const Array<Guid>& live)
{
    for (const Guid& id : live)
    {
        const EntityHandle entity = scene.FindEntity(id);
        if (!entity.IsNull())
            scene.DestroyEntity(entity);
    }
}

// A nested instance's record without differences (revert) or with them (rebuild), named by the
// id its root has inside the owner's document.
core::UniquePtr<PendingPrefabInstance> NestedRecord(Scene& scene, PrefabInstanceState& state, bool withDeltas)
{
    core::UniquePtr<PendingPrefabInstance> record;
    if (withDeltas)
    {
        record = detail::ComputeInstanceDeltas(scene, state, false);
    }
    else
    {
        // Carries just the prefab and the id pairing, enough for the nested instance to come back
        // under its old ids with the document's own values.
        record = core::UniquePtr<PendingPrefabInstance>(scene.Allocator().New<PendingPrefabInstance>(),
                                                        &scene.Allocator());
        if (record)
        {
            record->prefab = state.prefab;
            record->src = state.src;
            record->live = state.live;
            record->placement = false;
        }
    }
    // A nil `nestedSrcRoot` falls back to the instance's live root id, so the record always names
    // a root for the spawn to match.
    if (record)
        record->nestedSrcRoot = state.nestedSrcRoot.IsNil() ? state.root : state.nestedSrcRoot;
    return record;
}

// Everything needed to tear an instance down and spawn it again in place.
struct Teardown
{
    // Filled completely before anything is destroyed. It owns its records and refers to the scene
    // by id only, so it does not depend on instance states or handles that the teardown
    // invalidates.
    Guid root;
    core::UniquePtr<PendingPrefabInstance> deltas;
    Array<core::UniquePtr<PendingPrefabInstance>> nested;
    Array<Guid> nestedRoots;
    MemberIds ids;
    Array<MemberLook> looks;
};

// Adds the instance and those found below its root to `out`. The member ids of all of them go into
// `out.ids`, so DetachUserChildren does not take a nested member for a user's entity. `handled`
// may be null, as in a revert, where a single instance is processed.
void GatherNested(Scene& scene, PrefabInstanceState& state, EntityHandle rootEntity, bool withDeltas, Teardown& out,
                  IdSet* handled)
{
    out.ids.Add(state.live);
    Array<PrefabInstanceState*> contained;
    IdSet members;
    detail::CollectContainedInstances(scene, rootEntity, contained, members);
    for (PrefabInstanceState* inner : contained)
    {
        core::UniquePtr<PendingPrefabInstance> record = NestedRecord(scene, *inner, withDeltas);
        if (record)
            out.nested.PushBack(std::move(record));
        // Stored even when no record could be made, so the registration is still removed. The two
        // arrays therefore need not match index by index.
        out.nestedRoots.PushBack(inner->root);
        if (handled)
            handled->InsertOrAssign(inner->root, 1);
        out.ids.Add(inner->live);
        if (withDeltas)
            CollectChangedLooks(scene, *inner, out.looks);
    }
}

// Nested instances go before the one that contains them. For each, the entities and the
// registration are removed separately, and both must be gone before the spawn registers the same
// root id again. `item.deltas` must not be null.
void TearDown(Scene& scene, const Teardown& item)
{
    for (const core::UniquePtr<PendingPrefabInstance>& record : item.nested)
        DestroyLive(scene, record->live);
    for (const Guid& root : item.nestedRoots)
        RemovePrefabInstance(scene, root);
    DestroyLive(scene, item.deltas->live);
    RemovePrefabInstance(scene, item.root);
}

// Tears the instance down and spawns it from `stream` with the same ids. On a failed spawn the
// scene is put back as it was before the teardown (through a snapshot), or at least the user's
// children are hung back where they were. The new root, or null.
EntityHandle Respawn(Scene& scene, core::IStream& stream, const Teardown& item, const PrefabPayloadLoader* resolver,
                     Array<Detached>& detached)
{
    // Taken before the user's children are detached, so a restore also brings back their old
    // parents.
    core::UniquePtr<SceneSnapshot> before = SceneSnapshot::Capture(scene);
    detached = DetachUserChildren(scene, item.ids);
    TearDown(scene, item);
    // Maps each id in the document to the live id the member had, which lets references from
    // elsewhere in the scene resolve again after the respawn.
    const IdMap ids = detail::MemberIdMap(item.deltas->src, item.deltas->live);
    // Borrowed pointers: `item` keeps ownership and must outlive the spawn.
    Array<const PendingPrefabInstance*> nested;
    for (const core::UniquePtr<PendingPrefabInstance>& record : item.nested)
        nested.PushBack(record.Get());
    const EntityHandle root = SpawnPrefab(scene, stream, item.deltas->prefab, ParentOf(scene, item.deltas->parent),
                                          &ids, resolver, &nested, true);
    // On success `detached` is still open. The caller places the root first and then calls
    // Reattach.
    if (!root.IsNull())
        return root;
    core::Logf(core::LogLevel::Error, u8"Scene",
               u8"prefab instance could not be spawned again from its document - put back as it was");
    if (before && before->Restore(scene, nullptr) == core::ErrorCode::Ok)
        return {};
    // Reached when there was no snapshot or it could not be restored. The instance may be gone, so
    // children whose former parent is missing stay at the scene root.
    Reattach(scene, detached, EntityHandle());
    return {};
}

// Entities that were read (or spawned) under a parent that did not exist yet, hung under it now
// that it may: with the local transform they were stored with, in the order they were read, after
// the children the spawn gave the parent. Those whose parent is still missing keep waiting while
// instances are pending. True when any was hung back.
bool HangBackOrphans(Scene& scene, Array<OrphanLink> orphans)
{
    Array<Scene::ParentLink> links;
    Array<OrphanLink> waiting;
    for (const OrphanLink& orphan : orphans)
    {
        const EntityHandle child = scene.FindEntity(orphan.child);
        // Gone, or placed elsewhere meanwhile.
        if (child.IsNull() || !scene.GetParent(child).IsNull())
            continue;
        const EntityHandle parent = scene.FindEntity(orphan.parent);
        if (parent.IsNull())
            waiting.PushBack(orphan);
        else
            links.PushBack(Scene::ParentLink{child, parent});
    }
    // With no instance pending, nothing is left that could still bring the missing parent, and the
    // waiting links are dropped.
    if (PendingPrefabInstanceCount(scene) != 0)
        AddOrphanLinks(scene, std::move(waiting));
    scene.LinkLoadedEntities(core::Span<const Scene::ParentLink>(links.Data(), links.Size()));
    return !links.IsEmpty();
}

} // namespace

// ---- resolution -------------------------------------------------------------------------------

void ResolveScenePrefabs(Scene& scene, const PrefabPayloadLoader& resolver)
{
    // Works in two passes. The first spawns top-level records and hands each the nested records
    // that name it as owner. The second deals with nested records whose owner did not bring them
    // back. Only then are unresolved records put back and orphans linked.
    Array<core::UniquePtr<PendingPrefabInstance>> records = TakePendingPrefabInstances(scene);
    // An empty resolver becomes null, so each load fails and the records that still need a payload
    // go back to the pending list.
    const PrefabPayloadLoader* loader = resolver ? &resolver : nullptr;
    // Records that cannot be spawned now go back to the pending list, so saving the scene keeps
    // them (as it keeps components without a manager) instead of deleting the instance.
    Array<uint8_t> keep;
    keep.Resize(records.Size());
    IdSet keptOwners;
    Array<detail::SiblingOrderFix> fixes;
    // Children read under members, and instances placed under members of instances spawned later.
    Array<OrphanLink> orphans = TakeOrphanLinks(scene);
    // Notes a root that has a recorded parent but was spawned without one. If X belongs under a
    // member of Y and Y comes later in `records`, X starts as a scene root and is linked once Y
    // exists.
    const auto placeLater = [&](const PendingPrefabInstance& record, EntityHandle root) {
        if (!record.parent.IsNil() && scene.GetParent(root).IsNull())
            orphans.PushBack(OrphanLink{scene.GetEntityId(root), record.parent});
    };
    for (uint64_t i = 0; i < records.Size(); ++i)
    {
        // Set before the owner test so that nested records get a defined value too; the second
        // pass only ever raises it to 1.
        keep[i] = 0;
        const PendingPrefabInstance& record = *records[i];
        if (!record.owner.IsNil())
            continue;
        core::UniquePtr<core::IStream> stream = Load(loader, record.prefab);
        if (!stream)
        {
            core::Logf(core::LogLevel::Warning, u8"Scene", u8"prefab instance skipped - payload for its prefab did not resolve");
            keep[i] = 1;
            // Remembered by live root id, the same id nested records store as `owner`, so the
            // second pass can tell a waiting owner from a lost one.
            keptOwners.InsertOrAssign(record.rootLive, 1);
            continue;
        }
        const IdMap ids = detail::MemberIdMap(record.src, record.live);
        Array<const PendingPrefabInstance*> nested;
        for (const core::UniquePtr<PendingPrefabInstance>& other : records)
        {
            if (!other->owner.IsNil() && other->owner == record.rootLive)
                nested.PushBack(other.Get());
        }
        const EntityHandle root =
            SpawnPrefab(scene, *stream, record.prefab, ParentOf(scene, record.parent), &ids, loader, &nested, true);
        if (root.IsNull())
        {
            keep[i] = 1;
            keptOwners.InsertOrAssign(record.rootLive, 1);
            continue;
        }
        // The stored placement and differences go on top of what the document spawned. The state
        // has to be looked up by root id, since the spawn returns only the entity.
        scene.SetLocalTransform(root, record.transform);
        detail::ApplyPendingDeltas(scene, FindPrefabInstanceByRoot(scene, scene.GetEntityId(root)), record);
        fixes.PushBack(detail::SiblingOrderFix{scene.GetEntityId(root), record.nextSibling});
        placeLater(record, root);
    }
    detail::RestoreSiblingOrder(scene, fixes);

    for (uint64_t i = 0; i < records.Size(); ++i)
    {
        const PendingPrefabInstance& record = *records[i];
        if (record.owner.IsNil())
            continue;
        // Its owner waits as well: it brings the nested instance back once it resolves.
        if (keptOwners.Contains(record.owner))
        {
            keep[i] = 1;
            continue;
        }
        // The root already exists, normally because the owner's spawn consumed this record.
        // Spawning again would claim ids that are in use.
        if (!scene.FindEntity(record.rootLive).IsNull())
            continue;
        core::UniquePtr<core::IStream> stream = Load(loader, record.prefab);
        if (!stream)
        {
            keep[i] = 1;
            continue;
        }
        core::Logf(core::LogLevel::Warning, u8"Scene", u8"nested prefab record lost its owner - spawning standalone");
        const IdMap ids = detail::MemberIdMap(record.src, record.live);
        const EntityHandle root =
            SpawnPrefab(scene, *stream, record.prefab, ParentOf(scene, record.parent), &ids, loader, nullptr, true);
        if (root.IsNull())
        {
            keep[i] = 1;
            continue;
        }
        scene.SetLocalTransform(root, record.transform);
        detail::ApplyPendingDeltas(scene, FindPrefabInstanceByRoot(scene, scene.GetEntityId(root)), record);
        placeLater(record, root);
    }
    // Records are moved out only after both passes, because the search for nested records
    // dereferences every entry. It must also precede HangBackOrphans, which uses the pending count
    // to decide whether links keep waiting.
    for (uint64_t i = 0; i < records.Size(); ++i)
    {
        if (keep[i])
            AddPendingPrefabInstance(scene, std::move(records[i]));
    }
    // Linking changes the sibling lists of the parents, so the recorded order is applied a second
    // time when anything was hung back.
    if (HangBackOrphans(scene, std::move(orphans)))
        detail::RestoreSiblingOrder(scene, fixes);
}

// ---- revert -----------------------------------------------------------------------------------

bool RevertPrefabInstance(Scene& scene, const Guid& root, core::Span<const std::byte> payload,
                          const PrefabPayloadLoader* resolver)
{
    // Discards the instance's differences and keeps its placement: parent, local transform and
    // position among siblings. Returns false when the instance is unknown, the payload is rejected
    // or the respawn fails.
    if (RefusedWhileUpdating(scene, u8"revert"))
        return false;
    PrefabInstanceState* state = FindPrefabInstanceByRoot(scene, root);
    const EntityHandle rootEntity = scene.FindEntity(root);
    if (!state || rootEntity.IsNull())
        return false;
    core::MemoryStream stream(core::DefaultAllocator());
    Fill(stream, payload.Data(), payload.Size());
    // Checked before anything is torn down, so an unusable payload leaves the instance untouched.
    if (!detail::CheckPrefabPayload(stream))
        return false;

    Teardown item;
    item.root = root;
    // Filled by hand instead of through ComputeInstanceDeltas: leaving the differences out is what
    // makes this a revert.
    item.deltas = core::UniquePtr<PendingPrefabInstance>(scene.Allocator().New<PendingPrefabInstance>(),
                                                         &scene.Allocator());
    if (!item.deltas)
        return false;
    item.deltas->prefab = state->prefab;
    item.deltas->parent = scene.GetEntityId(scene.GetParent(rootEntity));
    item.deltas->src = state->src;
    item.deltas->live = state->live;
    // Read now because `state` and `rootEntity` are no longer valid after Respawn. The sibling is
    // kept as an id for the same reason.
    const core::Transform local = scene.GetLocalTransform(rootEntity);
    const Guid nextSibling = scene.GetEntityId(scene.GetNextSibling(rootEntity));
    GatherNested(scene, *state, rootEntity, false, item, nullptr);

    Array<Detached> detached;
    const EntityHandle respawned = Respawn(scene, stream, item, resolver, detached);
    if (respawned.IsNull())
        return false;
    scene.SetLocalTransform(respawned, local);
    Array<detail::SiblingOrderFix> fix;
    fix.PushBack(detail::SiblingOrderFix{scene.GetEntityId(respawned), nextSibling});
    detail::RestoreSiblingOrder(scene, fix);
    // Comes after the transform is set, since it keeps world placement. Children of members the
    // document does not have end up under the new root.
    Reattach(scene, detached, respawned);
    return true;
}

// ---- rebuild ----------------------------------------------------------------------------------

uint32_t RebuildPrefabInstances(Scene& scene, const Guid& prefab, core::Span<const std::byte> payload,
                                const PrefabPayloadLoader* resolver)
{
    // Gathers all affected instances first and respawns them afterwards. The respawns remove and
    // add instance states, which would invalidate the raw pointers the first loop walks.
    if (RefusedWhileUpdating(scene, u8"rebuild"))
        return 0;
    // Pruned before the pointers are taken, because an entry removed later would leave a dangling
    // one in `states`.
    PrunePrefabInstances(scene);
    Array<PrefabInstanceState*> states;
    for (const core::UniquePtr<PrefabInstanceState>& state : PrefabInstances(scene))
        states.PushBack(state.Get());

    Array<Teardown> items;
    IdSet handled;
    for (PrefabInstanceState* state : states)
    {
        // An instance is affected by its own prefab or by one it depends on: if a house prefab
        // lists a door prefab as a dependency, a changed door rebuilds the house instances as
        // well.
        bool uses = state->prefab == prefab;
        for (uint64_t i = 0; i < state->dependencies.Size() && !uses; ++i)
            uses = state->dependencies[i] == prefab;
        const EntityHandle rootEntity = scene.FindEntity(state->root);
        // Owned instances come back through their owner, and those already gathered inside another
        // instance are in `handled`. Either would otherwise be torn down twice.
        if (!state->owner.IsNil() || !uses || handled.Contains(state->root) || rootEntity.IsNull())
            continue;
        Teardown item;
        item.root = state->root;
        item.deltas = detail::ComputeInstanceDeltas(scene, *state, false);
        if (!item.deltas)
            continue;
        CollectChangedLooks(scene, *state, item.looks);
        GatherNested(scene, *state, rootEntity, true, item, &handled);
        items.PushBack(std::move(item));
    }

    // Counts top-level instances that were respawned; nested ones are not added.
    uint32_t rebuilt = 0;
    Array<detail::SiblingOrderFix> fixes;
    for (Teardown& item : items)
    {
        const PendingPrefabInstance& deltas = *item.deltas;
        core::MemoryStream stream(core::DefaultAllocator());
        // `payload` belongs to the changed prefab. An instance that merely depends on it must be
        // spawned from its own template, with the change arriving through the nested prefab.
        if (deltas.prefab == prefab)
        {
            Fill(stream, payload.Data(), payload.Size());
        }
        else
        {
            core::UniquePtr<core::IStream> own = Load(resolver, deltas.prefab);
            // The bytes from the current position to the end: a size of 100 at position 20 gives
            // 80. A missing stream gives -1, which keeps it apart from an empty one with 0.
            const int64_t size = own ? own->Size() - own->Tell() : -1;
            Array<uint8_t> bytes;
            if (size >= 0)
                bytes.Resize(uint64_t(size));
            if (size < 0 || (size > 0 && own->Read(bytes.Data(), size) != size))
            {
                core::Logf(core::LogLevel::Warning, u8"Scene",
                           u8"instance referencing the changed prefab could not rebuild - its own template did not "
                           u8"resolve");
                // Nothing has been torn down yet at this point, so the instance simply stays as it
                // is.
                continue;
            }
            Fill(stream, bytes.Data(), bytes.Size());
        }
        if (!detail::CheckPrefabPayload(stream))
            continue;
        Array<Detached> detached;
        const EntityHandle root = Respawn(scene, stream, item, resolver, detached);
        if (root.IsNull())
            continue;
        // Applied after the loop, because the next sibling may itself be an instance that a later
        // round tears down and respawns.
        fixes.PushBack(detail::SiblingOrderFix{scene.GetEntityId(root), deltas.nextSibling});
        scene.SetLocalTransform(root, deltas.transform);
        detail::ApplyPendingDeltas(scene, FindPrefabInstanceByRoot(scene, scene.GetEntityId(root)), deltas);
        for (const core::UniquePtr<PendingPrefabInstance>& record : item.nested)
        {
            // Found means the outer spawn brought it back. Otherwise the new document no longer
            // places it, and it is spawned on its own under its recorded parent, so that the
            // user's instance is not lost with the change.
            if (!scene.FindEntity(record->rootLive).IsNull())
                continue;
            core::UniquePtr<core::IStream> own = Load(resolver, record->prefab);
            if (!own)
                continue;
            const IdMap ids = detail::MemberIdMap(record->src, record->live);
            const EntityHandle alone =
                SpawnPrefab(scene, *own, record->prefab, ParentOf(scene, record->parent), &ids, resolver, nullptr, true);
            if (alone.IsNull())
                continue;
            fixes.PushBack(detail::SiblingOrderFix{scene.GetEntityId(alone), record->nextSibling});
            scene.SetLocalTransform(alone, record->transform);
            detail::ApplyPendingDeltas(scene, FindPrefabInstanceByRoot(scene, scene.GetEntityId(alone)), *record);
        }
        // Runs after the nested instances are back, since `looks` covers their members too.
        // Reattach follows last, when every possible former parent exists and has its final
        // placement.
        ApplyLooks(scene, item.looks);
        Reattach(scene, detached, root);
        ++rebuilt;
    }
    detail::RestoreSiblingOrder(scene, fixes);
    return rebuilt;
}

} // namespace foundation::scene
