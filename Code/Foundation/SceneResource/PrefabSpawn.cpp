// Prefab spawning and the per-scene spawn system.
#include "Foundation/SceneResource/PrefabSpawn.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/SceneResource/SceneDocument.h"

#include <utility>

namespace foundation::scene {

using core::Array;
using core::Guid;
using core::HashMap;
using core::ScalarKind;
using core::String;

namespace {

using IdMap = HashMap<Guid, Guid>;

// Spawning turns a prefab document into live entities in one forward pass over its stream: header,
// name, entities, components, then nested instances. The entity pass fills a map from document ids
// to live ids, and each later step (parent links, component owners, entity references, nested
// records) goes through that map, so the order of the steps matters. Until the instance state is
// handed to the scene, a failure destroys what was created; after that, problems in the nested
// section are logged and the instance stays. The spawn system at run time fetches the payload from
// the content database and binds resources once the spawn has succeeded. The payload check reads
// the same layout without touching a scene.
struct EntityRecord
{
    Guid src;
    Guid parentSrc;
    EntityHandle entity;
};

// Logs only; the caller still decides whether to undo the spawn or to keep what it has.
void Fail(const char8_t* message)
{
    core::Logf(core::LogLevel::Error, u8"Scene", u8"{}", core::StringView(message));
}

// Members are told apart by their document ids alone (revert and rebuild hand each one its live id
// back by it), so a document that repeats an id, or leaves one out, cannot be spawned faithfully.
constexpr const char8_t* kRepeatedId =
    u8"prefab payload names an entity without an id or repeats an entity id - not spawned; re-save the prefab";
constexpr const char8_t* kSeveralRoots =
    u8"prefab payload has more than one root - not the current single-root format; re-save the prefab";

// The payload's serializer positioned after the header, or null (logged when the header is not
// the current one).
core::Serializer* OpenPayload(detail::SceneStreamReader& reader, core::IStream& payload)
{
    // The serializer comes out of the reader, so callers keep the reader and the payload alive for
    // as long as they use the returned pointer.
    core::Serializer* s = reader.Open(payload);
    if (!s)
        return nullptr;
    uint32_t magic = detail::kSceneStreamMagic;
    uint32_t version = 0;
    if (reader.Encoding() == detail::SceneStreamEncoding::Xml)
    {
        s->Key("magic");
        s->Scalar(&magic, ScalarKind::U32);
        s->Key("version");
        s->Scalar(&version, ScalarKind::U32);
        // A wrong magic makes the version unusable as well, so the log line below reports version
        // 0 instead of whatever number followed.
        if (magic != detail::kSceneStreamMagic)
            version = 0;
    }
    else
    {
        // In this branch `magic` keeps its initial value, so the test below is decided by the
        // version and the serializer's status.
        version = detail::ReadSceneStreamVersion(payload);
    }
    if (s->IsOk() && magic == detail::kSceneStreamMagic && version == detail::kSceneStreamVersion)
        return s;
    core::Logf(core::LogLevel::Error, u8"Scene",
               u8"prefab payload is not in the current format (version {} - expected {}); re-save the prefab with the "
               u8"build that wrote it",
               version, detail::kSceneStreamVersion);
    return nullptr;
}

// Goes from document id to live id to handle. The result is null both for an id the map does not
// hold and for a mapped entity that the scene no longer finds, so callers test the handle and need
// not tell the two cases apart.
EntityHandle LiveEntity(Scene& scene, const IdMap& map, const Guid& src)
{
    const Guid* live = map.Find(src);
    return live ? scene.FindEntity(*live) : EntityHandle();
}

// Everything one spawn created, destroyed again when the spawn fails.
struct SpawnUndo
{
    // Holds references to the locals of the spawn, so it sees records added after it was built. It
    // may be called only while `state` still owns the instance state, that is, before the state is
    // registered with the scene.
    Scene& scene;
    Array<EntityRecord>& records;
    core::UniquePtr<PrefabInstanceState>& state;

    EntityHandle operator()()
    {
        // Backwards, so that members later in the document go before the earlier ones they may
        // hang under: three records are destroyed as 2, 1, 0. Counting from Size() down to 1 and
        // indexing with i - 1 keeps the unsigned counter from wrapping, also when there are no
        // records.
        for (uint64_t i = records.Size(); i > 0; --i)
        {
            // An entity may already be gone, for instance along with a parent destroyed earlier in
            // this loop.
            if (scene.IsValid(records[i - 1].entity))
                scene.DestroyEntity(records[i - 1].entity);
        }
        state.Reset();
        return EntityHandle();
    }
};

// The member's spawned look that an instance record has no room for.
void RecordMemberLooks(Scene& scene, PrefabInstanceState& state)
{
    // The three lists run parallel to `src` and `live`: index i describes the same member in all
    // of them. They are cleared first so that a second call would replace the entries and not
    // append to them.
    state.memberNames.Clear();
    state.memberActive.Clear();
    state.memberParents.Clear();
    for (uint64_t i = 0; i < state.src.Size(); ++i)
    {
        const EntityHandle entity = scene.FindEntity(state.live[i]);
        state.memberNames.PushBack(String(scene.GetEntityName(entity)));
        state.memberActive.PushBack(scene.IsActive(entity) ? 1 : 0);
        state.memberParents.PushBack(scene.GetEntityId(scene.GetParent(entity)));
    }
}

// Reads the whole nested section before spawning anything, so a malformed section yields no nested
// instance at all instead of a few. Each record is then spawned as an instance of its own, owned
// by `outer`, and its member ids are added to `map` so that later records and waiting children can
// find them.
void SpawnNestedInstances(Scene& scene, core::Serializer& s, bool xml, PrefabInstanceState& outer, EntityHandle root,
                          IdMap& map, const PrefabPayloadLoader* loadPayload,
                          const Array<const PendingPrefabInstance*>* nestedOverrides)
{
    // A prefab must carry an empty settings list. The array is still opened and closed, because
    // the fields are read in order and the mode comes right after it.
    uint32_t settings = 0;
    s.Key("systemSettings");
    s.BeginArray(settings);
    s.EndArray();
    uint8_t mode = 0;
    s.Key("prefabMode");
    s.Scalar(&mode, ScalarKind::U8);
    if (!s.IsOk() || settings != 0 || mode != detail::kPrefabWireReferenced3)
    {
        Fail(u8"prefab payload's nested-instance section is not in the current format - nested instances skipped; "
             u8"re-save the prefab");
        return;
    }
    Array<core::UniquePtr<PendingPrefabInstance>> nested;
    uint32_t count = 0;
    s.Key("prefabInstances");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsOk(); ++i)
    {
        core::UniquePtr<PendingPrefabInstance> record(scene.Allocator().New<PendingPrefabInstance>(), &scene.Allocator());
        if (!record)
            break;
        detail::ReadPrefabRecord(s, scene, *record, xml);
        if (!s.IsOk())
            break;
        nested.PushBack(std::move(record));
    }
    s.EndArray();
    if (!s.IsOk())
    {
        Fail(u8"prefab payload's nested-instance section is not in the current format - nested instances skipped; "
             u8"re-save the prefab");
        return;
    }

    const Guid rootId = scene.GetEntityId(root);
    Array<detail::SiblingOrderFix> fixes;
    // Each saved record serves one nested instance. Several records of a document may name the
    // same nested root (a prefab that nests itself repeats its own ids), so they are matched in
    // order, the first unused one first, as they were saved.
    Array<uint8_t> used;
    if (nestedOverrides)
        used.Resize(nestedOverrides->Size());
    for (const core::UniquePtr<PendingPrefabInstance>& owned : nested)
    {
        const PendingPrefabInstance& record = *owned;
        // Covers both a null loader pointer and an empty function; either way the record is
        // skipped with a warning and the other records still spawn.
        core::UniquePtr<core::IStream> stream = loadPayload && *loadPayload ? (*loadPayload)(record.prefab) : nullptr;
        if (!stream)
        {
            core::Logf(core::LogLevel::Warning, u8"Scene",
                       u8"nested prefab record skipped - payload did not resolve (no resolver or missing asset)");
            continue;
        }
        const PendingPrefabInstance* saved = nullptr;
        for (uint64_t i = 0; nestedOverrides && i < nestedOverrides->Size(); ++i)
        {
            const PendingPrefabInstance* candidate = (*nestedOverrides)[i];
            // With two saved records that both name nested root R, the first nested instance of R
            // takes index 0 and marks it used, and the second one then takes index 1. Without the
            // mark both would receive the first record's ids and overrides.
            if (!used[i] && candidate && candidate->nestedSrcRoot == record.rootLive)
            {
                used[i] = 1;
                saved = candidate;
                break;
            }
        }
        // Maps the nested prefab's own member ids to the live ids they had when saved, so that
        // references to those entities from elsewhere hold after a respawn. Without a saved record
        // the map is empty and is not passed on.
        const IdMap savedIds = saved ? detail::MemberIdMap(saved->src, saved->live) : IdMap();
        EntityHandle parent = LiveEntity(scene, map, record.parent);
        // The parent may be a member of this document or of a nested instance spawned earlier in
        // this loop. If neither is found, the nested root goes under the outer root, so it stays
        // inside the instance.
        if (!scene.IsValid(parent))
            parent = root;
        // Nested spawning is switched off for this call, which limits the depth to one level and
        // ends the recursion for a prefab that contains itself.
        const EntityHandle nestedRoot =
            SpawnPrefab(scene, *stream, record.prefab, parent, saved ? &savedIds : nullptr, nullptr, nullptr, false);
        stream.Reset();
        if (nestedRoot.IsNull())
            continue;
        // The spawn hands back only the root handle; its state already belongs to the scene, so it
        // is looked up again by the root's live id.
        PrefabInstanceState* state = FindPrefabInstanceByRoot(scene, scene.GetEntityId(nestedRoot));
        if (!state)
            continue;
        state->owner = rootId;
        // This is the nested root's id in the outer document, not its live id. The matching of
        // saved records above compares against the same value.
        state->nestedSrcRoot = record.rootLive;
        scene.SetLocalTransform(nestedRoot, record.transform);
        detail::ApplyPendingDeltas(scene, state, record);
        // The order separates two layers of change. The outer prefab's transform and deltas are
        // applied first and become part of the baseline here; the saved overrides of this one
        // instance follow afterwards, so they still differ from the baseline and remain
        // recognisable as overrides.
        detail::RecaptureBaselines(scene, *state);
        if (saved)
        {
            if (saved->placement)
            {
                const EntityHandle savedParent = scene.FindEntity(saved->parent);
                // When the saved parent cannot be found, the nested root keeps the parent it was
                // spawned under, and the saved transform is applied there.
                if (!savedParent.IsNull())
                    scene.SetParent(nestedRoot, savedParent);
                scene.SetLocalTransform(nestedRoot, saved->transform);
            }
            detail::ApplyPendingDeltas(scene, state, *saved);
        }
        // `nextSibling` is still a document id here. It may name a nested root that has not been
        // spawned yet, so it is translated only after the loop.
        fixes.PushBack(detail::SiblingOrderFix{scene.GetEntityId(nestedRoot), record.nextSibling});
        outer.dependencies.PushBack(record.prefab);
        // The two lists are paired by index; if their lengths differ, only the common part is
        // used.
        const uint64_t pairs = record.src.Size() < record.live.Size() ? record.src.Size() : record.live.Size();
        for (uint64_t i = 0; i < pairs; ++i)
        {
            for (uint64_t j = 0; j < state->src.Size(); ++j)
            {
                if (state->src[j] == record.src[i])
                {
                    // Example: the record pairs src A with live X, and the fresh instance gave A
                    // the live id P. The map then gets X -> P, so a child whose document parent is
                    // X ends up under P.
                    map.InsertOrAssign(record.live[i], state->live[j]);
                    break;
                }
            }
        }
    }
    for (detail::SiblingOrderFix& fix : fixes)
    {
        // An id that is nil or has no live counterpart becomes nil, which means that any position
        // will do.
        const Guid* live = fix.nextSibling.IsNil() ? nullptr : map.Find(fix.nextSibling);
        fix.nextSibling = live ? *live : Guid();
    }
    detail::RestoreSiblingOrder(scene, fixes);
}

} // namespace

// ---- the spawn system -------------------------------------------------------------------------

PrefabSpawnSystem::~PrefabSpawnSystem() = default;

void PrefabSpawnSystem::OnSceneCreate(Scene& scene)
{
    // Until this has run there is no scene to spawn into, and Spawn returns null.
    m_scene = &scene;
}

void PrefabSpawnSystem::SetSource(content::IContentDatabase* database, resource::ResourceManager* resources)
{
    // Both pointers are stored as given and are not owned here. A null database makes spawns
    // return null; null resources only leave the binding step out.
    m_database = database;
    m_resources = resources;
}

EntityHandle PrefabSpawnSystem::Spawn(const Guid& prefab, const core::Float3& position,
                                      const core::Quaternion& rotation, EntityHandle parent)
{
    if (!m_scene)
        return {};
    const EntityHandle root = SpawnInto(*m_scene, m_database, m_resources, prefab, parent);
    if (root.IsNull())
        return {};
    // The transform is read back and only two of its parts are replaced. By now nested instances
    // exist and resources are bound, so placing the root is the last step.
    core::Transform local = m_scene->GetLocalTransform(root);
    local.position = position;
    local.rotation = rotation;
    m_scene->SetLocalTransform(root, local);
    return root;
}

EntityHandle PrefabSpawnSystem::SpawnInto(Scene& scene, content::IContentDatabase* database,
                                          resource::ResourceManager* resources, const Guid& prefab,
                                          EntityHandle parent)
{
    if (!database || prefab.IsNil())
        return {};
    content::Instance* asset = database->GetInstance(prefab);
    if (!asset)
        return {};
    core::UniquePtr<core::IStream> stream = asset->ReadData(u8"scene");
    if (!stream)
        return {};
    // The loader is passed by pointer and used only during the spawn below, so a local is enough.
    // A null result for an unknown id makes the nested record be skipped, not the whole spawn
    // fail.
    const PrefabPayloadLoader loader = [database](const Guid& id) -> core::UniquePtr<core::IStream> {
        content::Instance* nested = database->GetInstance(id);
        return nested ? nested->ReadData(u8"scene") : nullptr;
    };
    const EntityHandle root = SpawnPrefab(scene, *stream, prefab, parent, nullptr, &loader, nullptr, true);
    // Done after the whole spawn, so the walk from the root also reaches the members of nested
    // instances.
    if (!root.IsNull() && resources)
        scene::ResolveEntityResources(scene, root, *resources);
    return root;
}

PrefabSpawnSystem* AddPrefabSpawnSceneManagers(Scene& scene)
{
    return scene.AddSystem<PrefabSpawnSystem>();
}

// ---- spawning -------------------------------------------------------------------------------

EntityHandle SpawnPrefab(Scene& scene, core::IStream& payload, const Guid& prefab, EntityHandle parent,
                         const HashMap<Guid, Guid>* liveIds, const PrefabPayloadLoader* loadPayload,
                         const Array<const PendingPrefabInstance*>* nestedOverrides, bool spawnNested)
{
    detail::SceneStreamReader reader;
    core::Serializer* opened = OpenPayload(reader, payload);
    if (!opened)
        return {};
    core::Serializer& s = *opened;
    const bool xml = reader.Encoding() == detail::SceneStreamEncoding::Xml;
    String name;
    s.Key("name");
    // The name is not used here, but it has to be read to get to the entities.
    s.Text(name);

    core::UniquePtr<PrefabInstanceState> state(scene.Allocator().New<PrefabInstanceState>(), &scene.Allocator());
    if (!state)
        return {};
    state->prefab = prefab;

    Array<EntityRecord> records;
    SpawnUndo undo{scene, records, state};
    IdMap map;
    EntityHandle root;
    bool severalRoots = false;
    uint32_t count = 0;
    s.Key("entities");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsOk(); ++i)
    {
        detail::SceneEntityRecord read;
        detail::ReadEntityRecord(s, read);
        if (!s.IsOk())
            break;
        const Guid& id = read.id;
        if (id.IsNil() || map.Find(id))
        {
            Fail(kRepeatedId);
            return undo();
        }
        const Guid& parentId = read.parent;
        const core::Transform& local = read.local;
        EntityHandle entity;
        const Guid* wanted = liveIds ? liveIds->Find(id) : nullptr;
        // A wanted id is used only while no entity of the scene has it. If A should become L1 and
        // L1 is already taken, the member is created with a new id instead, so two entities cannot
        // share one.
        if (wanted && !wanted->IsNil() && scene.FindEntity(*wanted).IsNull())
            entity = scene.CreateEntity(*wanted, read.name.GetView());
        if (entity.IsNull())
            entity = scene.CreateEntity(read.name.GetView());
        scene.SetActive(entity, read.active);
        scene.SetLocalTransform(entity, local);
        // Asked from the scene and not taken from `wanted`, because the entity may have been given
        // a different id.
        const Guid live = scene.GetEntityId(entity);
        map.InsertOrAssign(id, live);
        records.PushBack(EntityRecord{id, parentId, entity});
        // `records`, `src`, `live` and `memberTransforms` grow together, so one index names the
        // same member in all four. The transform kept is the one from the document.
        state->src.PushBack(id);
        state->live.PushBack(live);
        state->memberTransforms.PushBack(local);
        // A nil parent marks a root. Further roots are only noted here, so a damaged stream is
        // reported as a read failure before the root count is judged.
        if (parentId.IsNil())
        {
            if (root.IsNull())
                root = entity;
            else
                severalRoots = true;
        }
    }
    s.EndArray();
    // A document without entities ends here too, since no root was found.
    if (!s.IsOk() || root.IsNull())
        return undo();
    if (severalRoots)
    {
        Fail(kSeveralRoots);
        return undo();
    }

    // Records come parent-first, so children keep their record order among their siblings. A
    // record whose parent is not one of this document's entities hangs under a nested instance's
    // member (a child the user added there before the prefab was captured): it is placed once the
    // nested instances exist.
    // Linked as one batch, so that a deep document spawns in time linear in its size.
    Array<uint64_t> waiting;
    // Linking starts only when all entities exist and the map is complete, so a parent can be
    // resolved wherever it stands in the document.
    Array<Scene::ParentLink> links;
    for (uint64_t i = 0; i < records.Size(); ++i)
    {
        const EntityRecord& record = records[i];
        if (!scene.IsValid(record.entity))
            continue;
        if (record.entity == root)
        {
            // The prefab root joins the same batch under the caller's parent; without one it
            // remains a scene root.
            if (!parent.IsNull())
                links.PushBack(Scene::ParentLink{root, parent});
            continue;
        }
        const EntityHandle under = LiveEntity(scene, map, record.parentSrc);
        if (scene.IsValid(under))
            links.PushBack(Scene::ParentLink{record.entity, under});
        else
            waiting.PushBack(i);
    }
    scene.LinkLoadedEntities(core::Span<const Scene::ParentLink>(links.Data(), links.Size()));

    s.Key("components");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsOk(); ++i)
    {
        Guid owner;
        String type;
        if (xml)
            s.BeginObject();
        detail::SerializeGuid(s, "owner", owner);
        s.Key("type");
        s.Text(type);
        if (!s.IsOk())
            break;
        const EntityHandle entity = LiveEntity(scene, map, owner);
        ComponentManagerBase* manager = scene.FindManagerBySerializationId(type.GetView());
        const bool usable = manager && !entity.IsNull();
        if (xml)
        {
            // In XML an unusable component needs no reading: closing its object moves on to the
            // next record.
            if (usable)
            {
                s.Key("data");
                s.BeginObject();
                manager->ReadComponent(s, entity);
                s.EndObject();
            }
            s.EndObject();
        }
        else
        {
            // In binary the data is a byte array with its own length, so it is read even when the
            // component is unusable; otherwise the next record would start in the middle of it.
            Array<uint8_t> data;
            s.Key("data");
            core::Serialize(s, data);
            if (usable && s.IsOk() &&
                detail::ComponentFromBlob(*manager, entity, core::Span<const uint8_t>(data.Data(), data.Size())) !=
                    core::ErrorCode::Ok)
            {
                core::Logf(core::LogLevel::Warning, u8"Scene", u8"prefab component of type '{}' could not be read",
                           type.GetView());
            }
        }
        if (!s.IsOk())
            break;
        if (!usable)
        {
            core::Logf(core::LogLevel::Warning, u8"Scene", u8"prefab component record '{}' skipped (no owner/manager)",
                       type.GetView());
            continue;
        }
        // Reading may have left no component on the entity, for example after the warning above,
        // and then there is nothing to take a baseline from.
        if (!manager->HasComponent(entity))
            continue;
        // References are remapped before the baseline is taken, so that the blob holds live ids
        // just as the component does. The other way round, each remapped reference would look like
        // an edit.
        RemapPrefabEntityRefs(*manager, entity, map);
        PrefabComponentBaseline baseline;
        // Baselines are keyed by the member's document id, which stays the same when a respawn
        // changes the live ids.
        baseline.src = owner;
        baseline.typeId = String(manager->SerializationTypeId());
        detail::ComponentToBlob(*manager, entity, baseline.blob);
        state->baselines.PushBack(std::move(baseline));
    }
    s.EndArray();
    if (!s.IsOk())
        return undo();

    state->root = scene.GetEntityId(root);
    state->dependencies.PushBack(prefab);
    // Taken before the move, since `state` is empty afterwards while the object itself is still
    // needed below.
    PrefabInstanceState& registered = *state;
    // From here on the scene holds the instance and the undo step no longer applies. The nested
    // section can therefore fail without taking the instance with it.
    AddPrefabInstance(scene, std::move(state));

    if (spawnNested)
        SpawnNestedInstances(scene, s, xml, registered, root, map, loadPayload, nestedOverrides);
    // The parents are looked up a second time because the map now also holds the members of the
    // nested instances.
    for (uint64_t i : waiting)
    {
        const EntityRecord& record = records[i];
        const EntityHandle under = LiveEntity(scene, map, record.parentSrc);
        // A parent this document does not know at all: kept inside the instance, under its root.
        if (scene.IsValid(record.entity))
            scene.SetParent(record.entity, scene.IsValid(under) ? under : root);
    }
    // So is every member whose link was refused because it would close a cycle (a record naming
    // itself or its own descendant as parent, or a nested instance's member that hangs below it):
    // left a scene root, it would lie outside its instance, and revert could not find it.
    for (const EntityRecord& record : records)
    {
        if (record.entity != root && scene.IsValid(record.entity) && scene.GetParent(record.entity).IsNull())
            scene.SetParent(record.entity, root);
    }
    // Comes last because it stores each member's parent, which the two loops above may still have
    // changed.
    RecordMemberLooks(scene, registered);
    return root;
}

namespace detail {

// A trial read of header, entities and components that creates nothing. It accepts a payload with
// exactly one root, stops before the nested section, and returns the stream to where it was on
// success and on failure alike, so the caller can spawn from the same stream afterwards.
bool CheckPrefabPayload(core::IStream& payload)
{
    const int64_t start = payload.Tell();
    detail::SceneStreamReader reader;
    core::Serializer* opened = OpenPayload(reader, payload);
    bool good = opened != nullptr;
    if (good)
    {
        core::Serializer& s = *opened;
        const bool xml = reader.Encoding() == SceneStreamEncoding::Xml;
        String name;
        s.Key("name");
        s.Text(name);
        uint64_t roots = 0;
        uint32_t count = 0;
        s.Key("entities");
        s.BeginArray(count);
        for (uint32_t i = 0; i < count && s.IsOk(); ++i)
        {
            SceneEntityRecord read;
            ReadEntityRecord(s, read);
            // A record whose read failed is not counted, because its parent could still be nil
            // merely from never having been filled in.
            roots += s.IsOk() && read.parent.IsNil() ? 1 : 0;
        }
        s.EndArray();
        s.Key("components");
        s.BeginArray(count);
        for (uint32_t i = 0; i < count && s.IsOk(); ++i)
        {
            Guid owner;
            String type;
            if (xml)
                s.BeginObject();
            SerializeGuid(s, "owner", owner);
            s.Key("type");
            s.Text(type);
            if (xml)
            {
                s.EndObject();
                continue;
            }
            // The bytes are thrown away, but they must be read to reach the next component.
            Array<uint8_t> data;
            s.Key("data");
            core::Serialize(s, data);
        }
        s.EndArray();
        if (roots > 1)
            Fail(kSeveralRoots);
        good = s.IsOk() && roots == 1;
    }
    payload.Seek(start, core::sys::SeekOrigin::Begin);
    return good;
}

void RemapOverrideEntityRefs(ComponentManagerBase& manager, EntityHandle entity, const PrefabInstanceState& state)
{
    // The map is built anew from the state on each call, so it reflects the current live ids.
    RemapPrefabEntityRefs(manager, entity, MemberIdMap(state.src, state.live));
}

} // namespace detail

} // namespace foundation::scene
