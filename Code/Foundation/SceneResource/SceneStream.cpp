// The scene stream in both directions, the prefab record store and the stream reader.
#include "Foundation/SceneResource/SceneStream.h"

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace foundation::scene {

using core::Array;
using core::Guid;
using core::ISerializer;
using core::ScalarKind;
using core::String;

namespace {

// Holds the scene's prefab lists; destroyed with the scene like every other system.
class PrefabRecordStore final : public SceneSystem
{
public:
    // Live instances. A Referenced write turns them into delta records, an Expanded write stores
    // the states themselves.
    Array<core::UniquePtr<PrefabInstanceState>> states;
    // Records read from a Referenced stream, held until TakePendingPrefabInstances empties the
    // list. A Referenced write puts those still waiting back out after the live ones.
    Array<core::UniquePtr<PendingPrefabInstance>> pending;
    // Child and parent ids of loaded entities whose parent was not in the scene. WriteScene reads
    // them so that a root still waiting is saved with the parent id it waits for.
    Array<OrphanLink> orphans;
};

// Null until something has been stored. The queries and the removals go through here, so asking
// about prefabs does not add a system to a scene that has none.
PrefabRecordStore* FindStore(Scene& scene)
{
    return scene.GetSystem<PrefabRecordStore>();
}

// Adds the store on first use. The three functions that add records call it, and they check for an
// empty argument first, so adding nothing leaves the scene's system list as it was.
PrefabRecordStore& Store(Scene& scene)
{
    if (PrefabRecordStore* store = FindStore(scene))
        return *store;
    return *scene.AddSystem<PrefabRecordStore>();
}

// Drops the states whose root entity is gone; the survivors keep their order.
void CompactPrefabInstances(Scene& scene)
{
    PrefabRecordStore* store = FindStore(scene);
    if (!store)
        return;
    // Survivors are moved over one by one, which leaves emptied pointers in the old array until
    // the assignment below replaces it. With roots A, B and C of which B is gone, the result is A,
    // C.
    Array<core::UniquePtr<PrefabInstanceState>> kept;
    for (core::UniquePtr<PrefabInstanceState>& state : store->states)
    {
        if (!scene.FindEntity(state->root).IsNull())
            kept.PushBack(std::move(state));
    }
    store->states = std::move(kept);
}

// The field helpers below take the serializer's type as a parameter: the scene stream's hot loops
// run them on core::BinarySerializer (a final class) when the stream is binary, so every call is
// resolved at compile time and the in-memory transfers inline, likewise on xml::XmlSerializer when
// it reads XML, and on ISerializer otherwise.
template <typename S>
bool IsReading(const S& s)
{
    return s.Mode() == core::SerializeMode::Read;
}

// A flag travels as one byte, 0 or 1, and a nonzero byte reads as true. The byte starts from the
// current value, so a read that leaves it untouched keeps that value.
template <typename S>
void Bool(S& s, const char* key, bool& value)
{
    uint8_t byte = value ? 1 : 0;
    s.Key(key);
    s.Scalar(&byte, ScalarKind::U8);
    if (IsReading(s))
        value = byte != 0;
}

template <typename S>
void Text(S& s, const char* key, String& text)
{
    s.Key(key);
    s.Text(text);
}

template <typename S>
void Bytes(S& s, const char* key, Array<uint8_t>& bytes)
{
    s.Key(key);
    if constexpr (std::is_same_v<S, core::BinarySerializer>)
    {
        // core::Serialize of a byte array on this encoding (a count, then one bulk transfer).
        uint32_t count = uint32_t(bytes.Size());
        // The count goes in when writing and comes back when reading, so the branches below work
        // with the stream's count and not with the size the array had before.
        s.BeginArray(count);
        if (IsReading(s))
            core::detail::ReadBulkScalars(s, bytes, count);
        else if (count != 0)
            s.Blob(bytes.Data(), count);
        s.EndArray();
    }
    else
    {
        // WriteScene reaches a binary serializer through ISerializer and so lands here, while
        // ReadScene reads the same array with the bulk branch above. Both have to agree on the
        // byte layout: the count, then the bytes.
        core::Serialize(s, bytes);
    }
}

// Reading a byte array: its bytes where the stream holds them when it can show them in place,
// else read into `scratch`. Valid until the next read.
template <typename S>
core::Span<const uint8_t> BytesInPlace(S& s, const char* key, Array<uint8_t>& scratch)
{
    if constexpr (std::is_same_v<S, core::BinarySerializer>)
    {
        s.Key(key);
        uint32_t count = 0;
        s.BeginArray(count);
        // A null answer means that the stream cannot show these bytes in place, and they are
        // copied into `scratch` instead. Nothing has been consumed at that point but the count.
        const uint8_t* inPlace = s.ReadInPlace(count);
        if (!inPlace)
            core::detail::ReadBulkScalars(s, scratch, count);
        s.EndArray();
        return inPlace ? core::Span<const uint8_t>(inPlace, count) : core::Span<const uint8_t>(scratch.Data(), scratch.Size());
    }
    else
    {
        Bytes(s, key, scratch);
        return core::Span<const uint8_t>(scratch.Data(), scratch.Size());
    }
}

template <typename S>
void GuidField(S& s, const char* key, Guid& guid)
{
    s.Key(key);
    s.GuidValue(guid);
}

// The offsets asserted below add up from 12 bytes of position, 16 of rotation and 12 of scale, 40
// in all. A change to Transform's layout stops the build here instead of silently changing the
// stream.
template <typename S>
void TransformFields(S& s, core::Transform& transform)
{
    if constexpr (std::is_same_v<S, core::BinarySerializer>)
    {
        // Unkeyed, the ten floats lie side by side in the stream in the order a Transform holds
        // them: one transfer moves them all, straight from where the stream holds them if it can.
        static_assert(offsetof(core::Transform, position) == 0 && offsetof(core::Transform, rotation) == 12 &&
                      offsetof(core::Transform, scale) == 28 && sizeof(core::Transform) == 40 &&
                      offsetof(core::Quaternion, w) == 12 && std::is_trivially_copyable_v<core::Transform>);
        if (const uint8_t* at = s.ReadInPlace(sizeof(core::Transform)))
            std::memcpy(&transform, at, sizeof(core::Transform));
        else
            s.Blob(&transform, sizeof(core::Transform));
    }
    else
    {
        // This branch also serves a binary serializer seen through ISerializer, as when WriteScene
        // saves an entity. The binary reader then takes the same ten floats as one 40-byte block,
        // so their order here must stay position, rotation, scale, with w last in the rotation.
        const auto scalar = [&s](const char* key, float& value) {
            s.Key(key);
            s.Scalar(&value, ScalarKind::F32);
        };
        s.Key("position");
        s.BeginObject();
        scalar("x", transform.position.x);
        scalar("y", transform.position.y);
        scalar("z", transform.position.z);
        s.EndObject();
        s.Key("rotation");
        s.BeginObject();
        scalar("x", transform.rotation.x);
        scalar("y", transform.rotation.y);
        scalar("z", transform.rotation.z);
        scalar("w", transform.rotation.w);
        s.EndObject();
        s.Key("scale");
        s.BeginObject();
        scalar("x", transform.scale.x);
        scalar("y", transform.scale.y);
        scalar("z", transform.scale.z);
        s.EndObject();
    }
}

// A text field read for a look and no more: where the stream holds the text in memory, a view of
// it there; otherwise `scratch` receives it. Valid until the next read.
template <typename S>
core::StringView TextView(S& s, const char* key, String& scratch)
{
    s.Key(key);
    if constexpr (std::is_same_v<S, core::BinarySerializer>)
        return s.TextView(scratch);
    s.Text(scratch);
    return scratch.GetView();
}

// `name` shows the name read (see TextView); `record.name` may not hold it.
template <typename S>
void EntityFields(S& s, detail::SceneEntityRecord& record, core::StringView& name)
{
    // Without keys in the binary stream, the order of these five calls is the record's layout.
    // WriteScene writes its entities with its own calls in the same order, so a field added or
    // moved here has to change there too.
    GuidField(s, "id", record.id);
    name = TextView(s, "name", record.name);
    Bool(s, "active", record.active);
    GuidField(s, "parent", record.parent);
    TransformFields(s, record.local);
}

template <typename S>
void EntityFields(S& s, detail::SceneEntityRecord& record)
{
    core::StringView name;
    EntityFields(s, record, name);
    // When the name was read into record.name the two pointers are equal and nothing is left to
    // do. Otherwise the view points into the stream and is copied, so that the record owns its
    // name after the next read.
    if (IsReading(s) && name.Data() != record.name.Data())
        record.name = String(name);
}

// Opens an array inside a prefab record: the count, or false (payload failed with OutOfRange)
// when the count is above what a prefab record may hold.
bool BeginPrefabArray(ISerializer& s, const char* key, uint32_t& count)
{
    s.Key(key);
    s.BeginArray(count);
    // The limit holds in both directions: a write with too many entries fails just like a read
    // that claims them. Callers loop on the count only after this check.
    if (count <= detail::kMaxPrefabRecordEntries)
        return true;
    core::Logf(core::LogLevel::Error, u8"Scene", u8"prefab array '{}' claims {} entries (at most {})",
               core::StringView(reinterpret_cast<const char8_t*>(key)), count, detail::kMaxPrefabRecordEntries);
    s.FailPayload(core::ErrorCode::OutOfRange);
    // The array is closed here, so a caller that gets false returns without calling EndArray
    // itself.
    s.EndArray();
    return false;
}

// A keyed array of entries kept as two parallel arrays (as many entries as the shorter holds).
// Reading replaces both, one entry at a time while the payload reads cleanly.
template <typename A, typename B, typename Each>
bool SerializePairs(ISerializer& s, const char* key, Array<A>& first, Array<B>& second, Each each)
{
    const bool reading = IsReading(s);
    // With 3 entries in one array and 2 in the other, 2 pairs are written and the third entry is
    // left out.
    uint32_t count = uint32_t(first.Size() < second.Size() ? first.Size() : second.Size());
    if (!BeginPrefabArray(s, key, count))
        return false;
    if (reading)
    {
        first.Clear();
        second.Clear();
    }
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        // `each` takes references it can fill, so writing hands it copies and the caller's arrays
        // stay untouched. Reading starts from default values.
        A a = reading ? A() : first[i];
        B b = reading ? B() : second[i];
        each(a, b);
        if (reading)
        {
            // Both halves are pushed together, even when the payload failed inside `each`, so the
            // two arrays keep the same length.
            first.PushBack(a);
            second.PushBack(b);
        }
    }
    s.EndArray();
    // True says that the array was opened, not that its entries read cleanly. A payload that
    // failed on the way is seen through IsPayloadOk.
    return true;
}

// Reading replaces the list. `ok` turns false both when the count is refused and when an entry
// fails, so the caller can stop before the next section of the record.
void SerializeGuidArray(ISerializer& s, const char* key, Array<Guid>& ids, bool& ok)
{
    uint32_t count = uint32_t(ids.Size());
    if (!BeginPrefabArray(s, key, count))
    {
        ok = false;
        return;
    }
    if (IsReading(s))
        ids.Clear();
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        Guid id = IsReading(s) ? Guid() : ids[i];
        detail::SerializeGuid(s, "src", id);
        if (IsReading(s))
            ids.PushBack(id);
    }
    s.EndArray();
    ok = s.IsPayloadOk();
}

// A temporary entity that carries a component between a blob and a keyed record.
class ScratchEntity
{
public:
    ScratchEntity(Scene& scene, const char8_t* name) : m_scene(scene), m_name(name) {}
    // Takes the temporary entity out of the scene again on whichever path the owner's scope is
    // left. If Get was not called there is no entity to destroy.
    ~ScratchEntity()
    {
        if (!m_entity.IsNull())
            m_scene.DestroyEntity(m_entity);
    }
    // A copy would hold the same handle, and two destructors would then destroy one entity.
    ScratchEntity(const ScratchEntity&) = delete;
    ScratchEntity& operator=(const ScratchEntity&) = delete;
    // The entity is made on the first call and shared by later ones, so a record whose operations
    // need no conversion leaves the scene alone. Users remove their component after each
    // operation, which keeps the entity bare for the next.
    EntityHandle Get()
    {
        if (m_entity.IsNull())
            m_entity = m_scene.CreateEntity(core::StringView(m_name));
        return m_entity;
    }

private:
    Scene& m_scene;
    // Kept as a bare pointer, so the text must outlive this object; SerializePrefabRecord passes
    // literals.
    const char8_t* m_name;
    EntityHandle m_entity;
};

// Binary records hold the component blob as it is. XML records hold readable fields where
// possible: the blob is loaded onto the scratch entity and written out again through its manager,
// with `form` telling the reader which of the two follows.
void WriteComponentOp(ISerializer& s, Scene& scene, PendingPrefabComponentOp& op, bool xml, ScratchEntity& scratch)
{
    if (!xml)
    {
        detail::SerializeGuid(s, "src", op.src);
        Text(s, "type", op.typeId);
        s.Key("op");
        s.Scalar(&op.op, ScalarKind::U8);
        // A binary record has the same four fields for each kind of operation. A removal therefore
        // writes an empty blob instead of leaving the field out, since the reader expects a count
        // at this place.
        Array<uint8_t> empty;
        Bytes(s, "blob", op.op == uint8_t(PrefabComponentOpKind::Removed) ? empty : op.blob);
        return;
    }
    s.BeginObject();
    detail::SerializeGuid(s, "src", op.src);
    Text(s, "type", op.typeId);
    s.Key("op");
    s.Scalar(&op.op, ScalarKind::U8);
    if (op.op != uint8_t(PrefabComponentOpKind::Removed))
    {
        ComponentManagerBase* manager = scene.FindManagerBySerializationId(op.typeId.GetView());
        // Form 1 means keyed fields under "data", form 0 the raw bytes under "blob". Without a
        // manager for the type the operation falls back to 0 and still travels.
        uint8_t form = manager ? 1 : 0;
        EntityHandle entity = manager ? scratch.Get() : EntityHandle();
        if (manager && detail::ComponentFromBlob(*manager, entity, core::Span<const uint8_t>(op.blob.Data(), op.blob.Size())) != core::ErrorCode::Ok)
            form = 0; // a blob the manager cannot read travels as it is rather than as a default
        s.Key("form");
        s.Scalar(&form, ScalarKind::U8);
        if (form == 1)
        {
            s.Key("data");
            s.BeginObject();
            manager->WriteComponent(s, entity);
            s.EndObject();
            // Clears the scratch entity for the next operation, which may carry the same component
            // type.
            manager->RemoveComponent(entity);
        }
        else
        {
            Bytes(s, "blob", op.blob);
        }
    }
    s.EndObject();
}

// Mirrors WriteComponentOp field by field. The result tells whether to keep the operation; a
// damaged payload is not reported by it, so the caller checks IsPayloadOk as well.
bool ReadComponentOp(ISerializer& s, Scene& scene, PendingPrefabComponentOp& op, bool xml, ScratchEntity& scratch)
{
    if (!xml)
    {
        detail::SerializeGuid(s, "src", op.src);
        Text(s, "type", op.typeId);
        s.Key("op");
        s.Scalar(&op.op, ScalarKind::U8);
        // Read whatever the operation is, because the writer stores a blob count, zero for a
        // removal, in binary records of this kind.
        Bytes(s, "blob", op.blob);
        return true;
    }
    bool keep = true;
    s.BeginObject();
    detail::SerializeGuid(s, "src", op.src);
    Text(s, "type", op.typeId);
    s.Key("op");
    s.Scalar(&op.op, ScalarKind::U8);
    if (op.op != uint8_t(PrefabComponentOpKind::Removed))
    {
        uint8_t form = 0;
        s.Key("form");
        s.Scalar(&form, ScalarKind::U8);
        if (form == 1)
        {
            ComponentManagerBase* manager = scene.FindManagerBySerializationId(op.typeId.GetView());
            if (!manager)
            {
                core::Logf(core::LogLevel::Warning, u8"Scene", u8"dropping override of unknown component type '{}'",
                           op.typeId.GetView());
                // Keyed data can be turned into a blob only by the type's manager, so this
                // operation is given up. Its object is still closed below, and reading goes on
                // with the next operation.
                keep = false;
            }
            else
            {
                const EntityHandle entity = scratch.Get();
                s.Key("data");
                s.BeginObject();
                manager->ReadComponent(s, entity);
                s.EndObject();
                // A component that was only partly read must not become an override blob. It is
                // taken off the scratch entity in either case.
                if (s.IsPayloadOk())
                    detail::ComponentToBlob(*manager, entity, op.blob);
                manager->RemoveComponent(entity);
            }
        }
        else
        {
            Bytes(s, "blob", op.blob);
        }
    }
    s.EndObject();
    return keep;
}

void SerializeComponentOps(ISerializer& s, Scene& scene, Array<PendingPrefabComponentOp>& ops, bool xml,
                           ScratchEntity& scratch)
{
    uint32_t count = uint32_t(ops.Size());
    if (!BeginPrefabArray(s, "componentOps", count))
        return;
    if (!IsReading(s))
    {
        for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
            WriteComponentOp(s, scene, ops[i], xml, scratch);
        s.EndArray();
        return;
    }
    // Operations that ReadComponentOp gives up are left out, so the list may end up shorter than
    // the stream's count: 3 records with one unknown XML type give 2 entries.
    ops.Clear();
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        PendingPrefabComponentOp op;
        if (ReadComponentOp(s, scene, op, xml, scratch) && s.IsPayloadOk())
            ops.PushBack(std::move(op));
    }
    s.EndArray();
}

// Both directions of the prefab record; the caller's record is filled field by field.
void SerializePrefabRecord(ISerializer& s, Scene& scene, PendingPrefabInstance& record, bool xml)
{
    // The same calls run in both directions, which keeps reader and writer in step. An early
    // return leaves the record partly filled with the payload marked as failed, so a reader has to
    // check IsPayloadOk before using it, as ReadScene does.
    const bool reading = IsReading(s);
    detail::SerializeGuid(s, "prefab", record.prefab);
    detail::SerializeGuid(s, "parent", record.parent);
    detail::SerializeTransform(s, record.transform);
    detail::SerializeGuid(s, "rootLive", record.rootLive);
    detail::SerializeGuid(s, "owner", record.owner);
    detail::SerializeGuid(s, "nestedSrcRoot", record.nestedSrcRoot);
    detail::SerializeGuid(s, "nextSibling", record.nextSibling);
    // Bool starts from the current value, so true is what remains if the serializer has no value
    // to give.
    if (reading)
        record.placement = true;
    Bool(s, "placement", record.placement);

    if (!SerializePairs(s, "members", record.src, record.live, [&](Guid& src, Guid& live) {
            detail::SerializeGuid(s, "src", src);
            detail::SerializeGuid(s, "live", live);
        }))
        return;

    // A separate flag because SerializeGuidArray reports entry failures too; the transform
    // overrides are not attempted after one.
    bool ok = true;
    SerializeGuidArray(s, "destroyed", record.destroyed, ok);
    if (!ok)
        return;

    if (!SerializePairs(s, "transformOverrides", record.transformOverrideSrc, record.transformOverrides,
                        [&](Guid& src, core::Transform& transform) {
                            detail::SerializeGuid(s, "src", src);
                            detail::SerializeTransform(s, transform);
                        }))
        return;

    // One temporary entity serves all operations of this record and goes away on return. During a
    // scene write it appears after WriteScene has gathered its entities and components, so it does
    // not end up in the saved lists.
    ScratchEntity scratch(scene, reading ? u8"__op_read" : u8"__op_write");
    SerializeComponentOps(s, scene, record.componentOps, xml, scratch);
}

void SerializePrefabState(ISerializer& s, PrefabInstanceState& state)
{
    const bool reading = IsReading(s);
    detail::SerializeGuid(s, "prefab", state.prefab);
    detail::SerializeGuid(s, "root", state.root);
    detail::SerializeGuid(s, "owner", state.owner);
    detail::SerializeGuid(s, "nestedSrcRoot", state.nestedSrcRoot);

    // The three member arrays run in parallel, and the shortest decides how many are written. With
    // 5 source ids, 5 live ids and 4 transforms the count is 4, so no index below goes past an
    // end.
    uint64_t members = state.src.Size();
    if (state.live.Size() < members)
        members = state.live.Size();
    if (state.memberTransforms.Size() < members)
        members = state.memberTransforms.Size();
    uint32_t count = uint32_t(members);
    if (!BeginPrefabArray(s, "members", count))
        return;
    if (reading)
    {
        state.src.Clear();
        state.live.Clear();
        state.memberTransforms.Clear();
    }
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        Guid src = reading ? Guid() : state.src[i];
        Guid live = reading ? Guid() : state.live[i];
        core::Transform transform = reading ? core::Transform() : state.memberTransforms[i];
        detail::SerializeGuid(s, "src", src);
        detail::SerializeGuid(s, "live", live);
        detail::SerializeTransform(s, transform);
        if (reading)
        {
            state.src.PushBack(src);
            state.live.PushBack(live);
            state.memberTransforms.PushBack(transform);
        }
    }
    s.EndArray();

    count = uint32_t(state.baselines.Size());
    if (!BeginPrefabArray(s, "baselines", count))
        return;
    if (reading)
        state.baselines.Clear();
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        PrefabComponentBaseline read;
        // Writing refers to the stored baseline directly and avoids copying its blob. Reading
        // fills the local one, which is then moved into the list.
        PrefabComponentBaseline& baseline = reading ? read : state.baselines[i];
        detail::SerializeGuid(s, "src", baseline.src);
        Text(s, "type", baseline.typeId);
        Bytes(s, "blob", baseline.blob);
        if (reading)
            state.baselines.PushBack(std::move(read));
    }
    s.EndArray();
}

// ---- writing ----------------------------------------------------------------------------------

// Pre-order, roots in root order, children in sibling order, without a stack per level.
template <typename Visit>
void WalkEntities(Scene& scene, Visit&& visit)
{
    // With roots A and E, children B and C under A, and D under C, the order is A, B, C, D, E. A
    // parent is thus visited before its children.
    EntityHandle entity = scene.GetFirstRoot();
    while (scene.IsValid(entity))
    {
        visit(entity);
        EntityHandle next = scene.GetFirstChild(entity);
        if (scene.IsValid(next))
        {
            entity = next;
            continue;
        }
        // At a leaf, climbs until an ancestor has a next sibling: from D through C to A, whose
        // next sibling is E. Past the last root both `entity` and `next` are invalid, which ends
        // the inner and then the outer loop.
        while (scene.IsValid(entity))
        {
            next = scene.GetNextSibling(entity);
            if (scene.IsValid(next))
                break;
            entity = scene.GetParent(entity);
        }
        entity = next;
    }
}

// Works in both directions despite its name, as ReadScene calls it with a reading serializer. The
// system must have a settings type, since it is dereferenced here; callers pick systems for which
// SettingsType is not null.
void WriteSettingsPayload(ISerializer& s, SceneSystem& system)
{
    core::BeginVersionedPayload(s, *system.SettingsType());
    s.Key("settings");
    s.BeginObject();
    system.SerializeSettings(s);
    s.EndObject();
    // Closes the scope of the settings' version, so that data after this payload is not handled
    // under it.
    s.PopVersionScope();
}

// A binary component record; `writer` and `blob` are scratch kept by the caller across records.
void WriteBinaryComponentRecord(ISerializer& s, ComponentManagerBase& manager, EntityHandle entity, const Guid& ownerId,
                                detail::ComponentBlobWriter& writer, Array<uint8_t>& blob)
{
    // The field helpers take references they could write to, so constant input is copied into
    // locals first.
    Guid owner = ownerId;
    String type(manager.SerializationTypeId());
    detail::SerializeGuid(s, "owner", owner);
    Text(s, "type", type);
    const core::ErrorCode status = writer.Write(manager, entity, blob);
    // Marks the outer payload as failed, which makes the loop in WriteScene stop before its next
    // record.
    if (status != core::ErrorCode::Ok)
        s.FailPayload(status);
    Bytes(s, "data", blob);
}

// Records captured in the other encoding cannot be written into this one; writing them would
// need a form no reader knows and leaving them out would lose them, so the write fails.
bool RefuseForeignRecords(ISerializer& s, uint64_t foreign, const char8_t* what)
{
    if (foreign == 0)
        return false;
    core::Logf(core::LogLevel::Error, u8"Scene",
               u8"cannot write {} unresolved {} record(s) captured in the other encoding (their plugin was not "
               u8"loaded; load it and re-save to convert)",
               foreign, core::StringView(what));
    s.FailPayload(core::ErrorCode::NotSupported);
    return true;
}

// Writes header, name, entities, components, settings and the prefab section in exactly the order
// ReadScene takes them. The binary encoding has no keys to find a section by, so changing the
// order or adding a field means changing both functions and kSceneStreamVersion.
void WriteScene(ISerializer& s, Scene& scene, ScenePrefabMode prefabMode, bool withSystemSettings,
                detail::SceneStreamEncoding encoding)
{
    const bool xml = encoding == detail::SceneStreamEncoding::Xml;
    detail::WriteSceneStreamHeader(s);
    // Comes before the skip set is built. If an instance has lost its root, its surviving members
    // must count as ordinary entities; with the stale state still listed they would be skipped
    // here and have no instance record either.
    CompactPrefabInstances(scene);
    PrefabRecordStore* store = FindStore(scene);
    // The members of live instances travel inside their instance records.
    core::HashMap<Guid, uint8_t> skip;
    // Expanded mode leaves the set empty, so members are written as ordinary entities with their
    // components.
    if (prefabMode == ScenePrefabMode::Referenced && store)
    {
        for (const core::UniquePtr<PrefabInstanceState>& state : store->states)
        {
            for (const Guid& live : state->live)
                skip.InsertOrAssign(live, 1);
        }
    }

    // Counted before anything but the header is written. Writing XML from a scene that holds 2
    // components captured from a binary stream gives 2 here, and the write is refused.
    uint64_t foreignComponents = 0;
    for (const Scene::UnresolvedComponent& record : scene.UnresolvedComponents())
        foreignComponents += record.encoding != uint8_t(encoding) ? 1 : 0;
    uint64_t foreignSettings = 0;
    for (const Scene::UnresolvedSettings& record : scene.UnresolvedSettingsRecords())
        foreignSettings += record.encoding != uint8_t(encoding) ? 1 : 0;
    // The second check is not reached when the first one refuses, so a scene with both kinds logs
    // the component records alone.
    if (RefuseForeignRecords(s, foreignComponents, u8"component") ||
        RefuseForeignRecords(s, foreignSettings, u8"settings"))
        return;

    String name(scene.Name());
    Text(s, "name", name);

    Array<EntityHandle> entities;
    // Skipping a member does not skip what hangs below it. An ordinary entity parented to a member
    // is written with that member's id as its parent; on reading, the id is not found yet and the
    // entity becomes an orphan link until the instance arrives.
    WalkEntities(scene, [&](EntityHandle entity) {
        if (skip.IsEmpty() || !skip.Contains(scene.GetEntityId(entity)))
            entities.PushBack(entity);
    });
    // Roots still waiting for a parent that a pending instance brings keep naming it.
    core::HashMap<Guid, Guid> orphanParents;
    if (store)
    {
        for (const OrphanLink& orphan : store->orphans)
            orphanParents.InsertOrAssign(orphan.child, orphan.parent);
    }
    uint32_t count = uint32_t(entities.Size());
    s.Key("entities");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        const EntityHandle entity = entities[i];
        Guid id = scene.GetEntityId(entity);
        String entityName(scene.GetEntityName(entity));
        bool active = scene.IsActive(entity);
        Guid parent = scene.GetEntityId(scene.GetParent(entity));
        // Only an entity that is a root now takes the awaited id. One that has been given a parent
        // since loading keeps the actual one.
        if (parent.IsNil() && !orphanParents.IsEmpty())
        {
            if (const Guid* waiting = orphanParents.Find(id))
                parent = *waiting;
        }
        core::Transform local = scene.GetLocalTransform(entity);
        detail::SerializeGuid(s, "id", id);
        Text(s, "name", entityName);
        Bool(s, "active", active);
        detail::SerializeGuid(s, "parent", parent);
        detail::SerializeTransform(s, local);
    }
    s.EndArray();

    struct Pair
    {
        ComponentManagerBase* manager;
        EntityHandle entity;
    };
    // Gathered before writing because the count goes out ahead of the records.
    Array<Pair> pairs;
    for (SceneSystem* system : scene.Systems())
    {
        ComponentManagerBase* manager = system->AsComponentManager();
        if (!manager || !manager->IsSerializable())
            continue;
        for (EntityHandle owner : manager->OwnerHandles())
        {
            // Components of skipped members travel with their instance, and those the manager
            // calls runtime-owned are not saved.
            if ((skip.IsEmpty() || !skip.Contains(scene.GetEntityId(owner))) && !manager->IsRuntimeOwned(owner))
                pairs.PushBack(Pair{manager, owner});
        }
    }
    // Covers both loops below: 5 components and 2 unresolved records give 7. A loop must therefore
    // write its full share or fail the payload, as the reader trusts this number.
    count = uint32_t(pairs.Size() + scene.UnresolvedComponents().Size());
    s.Key("components");
    s.BeginArray(count);
    detail::ComponentBlobWriter blobWriter;
    Array<uint8_t> blob;
    for (const Pair& pair : pairs)
    {
        if (!s.IsPayloadOk())
            break;
        if (xml)
            detail::WriteComponentRecord(s, scene, *pair.manager, pair.entity, xml);
        else
            WriteBinaryComponentRecord(s, *pair.manager, pair.entity, scene.GetEntityId(pair.entity), blobWriter, blob);
    }
    for (const Scene::UnresolvedComponent& record : scene.UnresolvedComponents())
    {
        if (!s.IsPayloadOk())
            break;
        // Copies, because the record is constant here and the helpers take references they could
        // write to.
        Guid owner = record.owner;
        String type(record.typeId.GetView());
        Array<uint8_t> payload(record.payload);
        if (xml)
            s.BeginObject();
        detail::SerializeGuid(s, "owner", owner);
        Text(s, "type", type);
        if (xml)
        {
            // ReadScene captured this text after it had read "owner" and "type", so it goes back
            // in behind the same two fields.
            if (!s.RawRemainder(payload))
                s.FailPayload(core::ErrorCode::Internal);
            s.EndObject();
        }
        else
        {
            Bytes(s, "data", payload);
        }
    }
    s.EndArray();

    Array<SceneSystem*> withSettings;
    // Without system settings the array is still written, holding just the unresolved records,
    // because the reader expects the section in either case.
    if (withSystemSettings)
    {
        for (SceneSystem* system : scene.Systems())
        {
            if (system->SettingsType())
                withSettings.PushBack(system);
        }
    }
    count = uint32_t(withSettings.Size() + scene.UnresolvedSettingsRecords().Size());
    s.Key("systemSettings");
    s.BeginArray(count);
    for (SceneSystem* system : withSettings)
    {
        if (!s.IsPayloadOk())
            break;
        String id(system->SettingsId());
        if (xml)
        {
            s.BeginObject();
            Text(s, "system", id);
            WriteSettingsPayload(s, *system);
            s.EndObject();
            continue;
        }
        Text(s, "system", id);
        // Binary settings go through a stream of their own and then out as a counted byte array. A
        // reader that lacks the system can so step over the bytes, or keep them, without
        // understanding them.
        core::MemoryStream stream(core::DefaultAllocator());
        core::BinarySerializer inner(stream, core::SerializeMode::Write);
        WriteSettingsPayload(inner, *system);
        // The inner serializer's failure is unknown to the outer one, so it is passed on here;
        // otherwise a damaged payload would be saved as good.
        if (!inner.IsOk())
            s.FailPayload(inner.GetStatus());
        Array<uint8_t> data;
        data.Resize(stream.Bytes().Size());
        if (!data.IsEmpty())
            std::memcpy(data.Data(), stream.Bytes().Data(), data.Size());
        Bytes(s, "data", data);
    }
    for (const Scene::UnresolvedSettings& record : scene.UnresolvedSettingsRecords())
    {
        if (!s.IsPayloadOk())
            break;
        String id(record.systemId.GetView());
        Array<uint8_t> payload(record.payload);
        if (xml)
        {
            s.BeginObject();
            Text(s, "system", id);
            if (!s.RawRemainder(payload))
                s.FailPayload(core::ErrorCode::Internal);
            s.EndObject();
        }
        else
        {
            Text(s, "system", id);
            Bytes(s, "data", payload);
        }
    }
    s.EndArray();

    // Tells the reader which of the two prefab layouts follows.
    uint8_t mode = prefabMode == ScenePrefabMode::Referenced ? detail::kPrefabWireReferenced3 : detail::kPrefabWireExpanded2;
    s.Key("prefabMode");
    s.Scalar(&mode, ScalarKind::U8);
    if (prefabMode == ScenePrefabMode::Referenced)
    {
        // Compacts and looks up the store once more right before counting. Managers and systems
        // have run their writing code since the first pass, and the count has to match the states
        // as they are now.
        CompactPrefabInstances(scene);
        store = FindStore(scene);
        const uint64_t live = store ? store->states.Size() : 0;
        // Live instances come first, then pending ones: 2 live and 3 pending give 5 records.
        count = uint32_t(live + (store ? store->pending.Size() : 0));
        s.Key("prefabInstances");
        s.BeginArray(count);
        for (uint64_t i = 0; i < live && s.IsPayloadOk(); ++i)
        {
            // Turns a live instance into the same kind of record that a pending one already is, so
            // the reader deals with a single form. The record is temporary and released at the end
            // of the pass.
            core::UniquePtr<PendingPrefabInstance> record = detail::ComputeInstanceDeltas(scene, *store->states[i]);
            if (!record)
            {
                s.FailPayload(core::ErrorCode::OutOfMemory);
                break;
            }
            detail::WritePrefabRecord(s, scene, *record, xml);
        }
        for (uint64_t i = 0; store && i < store->pending.Size() && s.IsPayloadOk(); ++i)
            detail::WritePrefabRecord(s, scene, *store->pending[i], xml);
        s.EndArray();
        return;
    }
    // The members went out as ordinary entities above, so a state adds what ties them together
    // again: source and live ids, member transforms and component baselines.
    count = uint32_t(store ? store->states.Size() : 0);
    s.Key("prefabStates");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
        SerializePrefabState(s, *store->states[i]);
    s.EndArray();
}

// ---- reading ----------------------------------------------------------------------------------

SceneSystem* FindSettingsSystem(Scene& scene, core::StringView id)
{
    for (SceneSystem* system : scene.Systems())
    {
        // The type is checked first because WriteSettingsPayload dereferences it; a system without
        // settings is not a match even if its id is.
        if (system->SettingsType() && system->SettingsId() == id)
            return system;
    }
    return nullptr;
}

void WarnUnresolvedSettings(core::StringView id)
{
    core::Logf(core::LogLevel::Warning, u8"Scene",
               u8"settings of system '{}' kept unresolved (no such system in this build; preserved on save)", id);
}

// The smallest binary entity record: two ids, an empty name's length, the flag and the transform.
constexpr uint64_t kMinEntityRecordBytes = 16 + 4 + 1 + 16 + 10 * 4;
// And the smallest binary component record: its owner, an empty type's length, an empty blob's.
constexpr uint64_t kMinComponentRecordBytes = 16 + 4 + 4;

// Adds to the scene while it reads: entities first, then their parents, then components, which
// need their owners, then settings and prefabs. The scene is not cleared beforehand, and what was
// added before a failure stays, so a caller wanting a replacement must empty the scene itself, as
// SceneSnapshot::Restore does.
template <typename S>
void ReadScene(S& s, Scene& scene, detail::SceneStreamEncoding encoding)
{
    const bool xml = encoding == detail::SceneStreamEncoding::Xml;
    uint32_t magic = 0;
    uint32_t version = 0;
    s.Key("magic");
    s.Scalar(&magic, ScalarKind::U32);
    s.Key("version");
    s.Scalar(&version, ScalarKind::U32);
    // The version has to match exactly; no other version is converted here. With a wrong magic the
    // message shows version 0, since the number read next to it means nothing.
    if (magic != detail::kSceneStreamMagic || version != detail::kSceneStreamVersion || !s.IsPayloadOk())
    {
        core::Logf(core::LogLevel::Error, u8"Scene",
                   u8"scene stream is not in the current format (version {} - expected {}); re-save it with the build "
                   u8"that wrote it",
                   magic == detail::kSceneStreamMagic ? version : 0u, detail::kSceneStreamVersion);
        s.FailPayload(core::ErrorCode::NotSupported);
        return;
    }

    String name;
    Text(s, "name", name);
    if (s.IsPayloadOk())
        scene.SetName(name.GetView());

    // Each entity read, in stream order, with the id it got and the parent id it names.
    struct Link
    {
        EntityHandle child;
        Guid id;
        Guid parent;
    };
    Array<Link> links;
    // Reused for each section below; BeginArray sets it anew.
    uint32_t count = 0;
    s.Key("entities");
    s.BeginArray(count);
    // A binary count is bounded by the bytes left; a record takes kMinEntityRecordBytes of them at
    // the least, so what is reserved from it stays in proportion to the input. Other encodings'
    // counts are only claims and reserve nothing.
    if constexpr (std::is_same_v<S, core::BinarySerializer>)
    {
        // A smallest record takes 77 bytes. With 770 bytes left and a claimed count of 1000000,
        // room is 10 and 10 entities are reserved. An unknown remainder, reported as negative,
        // reserves nothing.
        const int64_t left = s.Remaining();
        const uint64_t room = left < 0 ? 0 : uint64_t(left) / kMinEntityRecordBytes;
        const uint32_t expected = uint32_t(count < room ? count : room);
        scene.ReserveEntities(expected);
        links.Reserve(expected);
    }
    detail::SceneEntityRecord read; // every field is read again for each record
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        core::StringView entityName;
        // The name may be a view into the stream, so it has to be used before the next record is
        // read.
        EntityFields(s, read, entityName);
        if (!s.IsPayloadOk())
            break;
        const Guid& id = read.id;
        const bool active = read.active;
        const Guid& parent = read.parent;
        const core::Transform& local = read.local;
        // Null is taken to mean that the id is in use already. The entity is then kept under a new
        // id, and records naming the old id go to the entity that holds it.
        EntityHandle entity = scene.TryCreateEntity(id, entityName);
        const bool fresh = entity.IsNull();
        if (fresh)
        {
            core::Logf(core::LogLevel::Warning, u8"Scene", u8"duplicate entity guid in save for '{}' - assigning a fresh id",
                       entityName);
            entity = scene.CreateEntity(entityName);
        }
        scene.SetActive(entity, active);
        scene.SetLocalTransform(entity, local);
        Link& link = links.EmplaceBack();
        link.child = entity;
        // The id the entity really has, so that the owner search and the orphan links do not
        // mistake a renamed duplicate for the first holder of the id.
        link.id = fresh ? scene.GetEntityId(entity) : id;
        link.parent = parent;
    }
    s.EndArray();
    // Parents are linked after all records, so a child may come before its parent. Siblings are
    // usually stored together, so the last parent found is tried first. The scene refuses cycles
    // over the whole batch at once: a deep hierarchy links in time linear in its size.
    Array<Scene::ParentLink> parentLinks;
    parentLinks.Reserve(links.Size());
    Array<OrphanLink> orphans;
    Guid lastParentId;
    EntityHandle lastParent;
    for (const Link& link : links)
    {
        if (link.parent.IsNil())
            continue;
        // Ten siblings in a row under one parent cost one lookup. `lastParentId` starts nil and
        // nil parents were skipped above, so the first parent named is looked up. A missing parent
        // leaves a null handle and is searched for again by the next child.
        if (link.parent != lastParentId || !scene.IsValid(lastParent))
        {
            lastParentId = link.parent;
            lastParent = scene.FindEntity(link.parent);
        }
        if (!scene.IsValid(link.child))
            continue;
        // A parent not in the scene may be a member of a prefab instance that is yet to be
        // created, so the link is noted instead of being dropped at once.
        if (lastParent.IsNull())
            orphans.PushBack(OrphanLink{link.id, link.parent});
        else
            parentLinks.PushBack(Scene::ParentLink{link.child, lastParent});
    }
    scene.LinkLoadedEntities(core::Span<const Scene::ParentLink>(parentLinks.Data(), parentLinks.Size()));
    parentLinks.Destroy();

    // Owners are looked up among the entities just read, from where the last owner was found:
    // a manager stores its components in the order they were added, which is usually the order
    // of the entities, so the owner is mostly the next entity or one shortly after it. Anything
    // else goes through the scene's id map.
    // An owner found through the map moves the search to its place in the list.
    constexpr uint64_t kOwnerWindow = 8;
    constexpr uint32_t kNotRead = UINT32_MAX;
    Array<uint32_t> linkOfSlot;
    // Maps an entity's slot index back to its place in `links`. If the fourth entity read sits in
    // slot 7, the table grows to 8 entries, unused ones hold kNotRead, and entry 7 holds 3.
    for (uint64_t at = 0; at < links.Size(); ++at)
    {
        const uint32_t slot = links[at].child.index;
        if (slot >= linkOfSlot.Size())
            linkOfSlot.Resize(uint64_t(slot) + 1, kNotRead);
        linkOfSlot[slot] = uint32_t(at);
    }
    uint64_t ownerCursor = 0;
    const auto findOwner = [&](const Guid& owner) -> EntityHandle {
        // With the cursor at 5 and 100 entities, places 5 to 12 are compared. A match at 6 moves
        // the cursor to 7, where the next owner is likely to be.
        const uint64_t end = ownerCursor + kOwnerWindow < links.Size() ? ownerCursor + kOwnerWindow : links.Size();
        for (uint64_t at = ownerCursor; at < end; ++at)
        {
            if (links[at].id == owner && scene.IsValid(links[at].child))
            {
                ownerCursor = at + 1;
                return links[at].child;
            }
        }
        const EntityHandle found = scene.FindEntity(owner);
        // When records of another type begin, their first owner usually lies before the window.
        // The map finds it, and the cursor jumps back to follow the new run. Comparing the whole
        // handle guards against a slot that now belongs to a different entity than the one read.
        if (!found.IsNull() && found.index < linkOfSlot.Size() && linkOfSlot[found.index] != kNotRead &&
            links[linkOfSlot[found.index]].child == found)
            ownerCursor = uint64_t(linkOfSlot[found.index]) + 1;
        return found;
    };
    // Records of one type come together: the manager of the last type is tried first.
    String lastType;
    ComponentManagerBase* lastManager = nullptr;
    // Compared with the current number of systems, so that a manager added while reading is
    // noticed and the type is looked up again.
    uint64_t lastSystemCount = 0;

    Array<String> warnedTypes;
    detail::ComponentBlobReader blobReader;
    Array<uint8_t> data; // binary records: kept across records, so its storage is reused
    String typeText;     // likewise
    s.Key("components");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        Guid owner;
        if (xml)
            s.BeginObject();
        GuidField(s, "owner", owner);
        const core::StringView type = TextView(s, "type", typeText);
        if (!s.IsPayloadOk())
            break;
        const EntityHandle entity = findOwner(owner);
        // The first record is looked up regardless, as there is no last type to compare with yet.
        if (type != lastType.GetView() || scene.Systems().Size() != lastSystemCount || i == 0)
        {
            lastType = String(type);
            lastManager = scene.FindManagerBySerializationId(type);
            lastSystemCount = scene.Systems().Size();
            // Room for this record and those left, as far as the bytes left can hold them (see the
            // entities).
            if constexpr (std::is_same_v<S, core::BinarySerializer>)
            {
                // Owner and type of this record are already read, hence the 1 added for it. With
                // 240 bytes left, room is 1 + 240 / 24 = 11, so a claim of 500 records reserves
                // 11.
                const int64_t left = s.Remaining();
                const uint64_t room = left < 0 ? 1 : 1 + uint64_t(left) / kMinComponentRecordBytes;
                if (lastManager)
                    lastManager->ReserveComponents(count - i < room ? count - i : room);
            }
        }
        ComponentManagerBase* manager = lastManager;
        Scene::UnresolvedComponent record;
        bool keep = false;
        if (xml)
        {
            // Three outcomes: with manager and owner the component is read, without a manager the
            // raw remainder is kept, and with a manager but no owner the record is passed over.
            if (manager && !entity.IsNull())
            {
                s.Key("data");
                s.BeginObject();
                manager->ReadComponent(s, entity);
                s.EndObject();
            }
            else if (!manager)
            {
                keep = s.RawRemainder(record.payload);
            }
            s.EndObject();
        }
        else
        {
            // Taken in all three cases, including the one where nothing is done with it, because
            // the next record begins right behind these bytes.
            const core::Span<const uint8_t> blob = BytesInPlace(s, "data", data);
            if (!s.IsPayloadOk())
                break;
            if (manager && !entity.IsNull())
            {
                // A component that does not read is logged and loading goes on. The outer stream
                // has already moved past the whole blob, so the next record is not affected.
                if (blobReader.Read(*manager, entity, blob) != core::ErrorCode::Ok)
                {
                    core::Logf(core::LogLevel::Warning, u8"Scene", u8"component of type '{}' could not be read",
                               type);
                }
            }
            else if (!manager)
            {
                // Copied because the span may point into the stream or into `data`, which the next
                // record overwrites.
                record.payload.Resize(blob.Size());
                if (blob.Size() != 0)
                    std::memcpy(record.payload.Data(), blob.Data(), blob.Size());
                keep = true;
            }
        }
        if (!manager)
        {
            // One warning per type: 300 records of one missing type log a single line, while the
            // records themselves are all handled one by one.
            bool warned = false;
            for (const String& seen : warnedTypes)
                warned = warned || seen.GetView() == type;
            if (!warned)
            {
                core::Logf(core::LogLevel::Warning, u8"Scene",
                           u8"component type '{}' has no manager in this build - records kept unresolved (preserved on save)",
                           type);
                warnedTypes.PushBack(String(type));
            }
        }
        if (keep && s.IsPayloadOk())
        {
            record.owner = owner;
            record.typeId = String(type);
            // Remembers the form the payload is in. WriteScene compares it with its own encoding
            // and refuses to write a mismatch.
            record.encoding = uint8_t(encoding);
            scene.AddUnresolvedComponent(std::move(record));
        }
    }
    s.EndArray();

    s.Key("systemSettings");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        String id;
        if (xml)
            s.BeginObject();
        Text(s, "system", id);
        if (!s.IsPayloadOk())
            break;
        SceneSystem* system = FindSettingsSystem(scene, id.GetView());
        Scene::UnresolvedSettings record;
        bool keep = false;
        if (xml)
        {
            if (system)
                WriteSettingsPayload(s, *system); // the same calls read in reading mode
            else
                keep = s.RawRemainder(record.payload);
            s.EndObject();
        }
        else
        {
            Array<uint8_t> data;
            Bytes(s, "data", data);
            if (!s.IsPayloadOk())
                break;
            if (system)
            {
                // The counterpart of the writer's inner stream. The system reads from its own
                // bytes, so settings that read too little or too much do not shift the outer
                // position.
                core::MemoryStream stream(core::DefaultAllocator());
                if (!data.IsEmpty())
                    stream.Write(data.Data(), int64_t(data.Size()));
                stream.Seek(0, core::sys::SeekOrigin::Begin);
                core::BinarySerializer inner(stream, core::SerializeMode::Read);
                WriteSettingsPayload(inner, *system);
                // Logged without failing the load, as for a component blob; the remaining settings
                // are still read.
                if (!inner.IsOk())
                    core::Logf(core::LogLevel::Warning, u8"Scene", u8"settings of system '{}' could not be read",
                               id.GetView());
            }
            else
            {
                record.payload = std::move(data);
                keep = true;
            }
        }
        if (!system)
            WarnUnresolvedSettings(id.GetView());
        if (keep && s.IsPayloadOk())
        {
            // Moved last, after the lookup and the warning have used the id.
            record.systemId = std::move(id);
            record.encoding = uint8_t(encoding);
            scene.AddUnresolvedSettings(std::move(record));
        }
    }
    s.EndArray();

    uint8_t mode = 0;
    s.Key("prefabMode");
    s.Scalar(&mode, ScalarKind::U8);
    // Comes before the layout check, so that a stream that failed earlier is not also reported as
    // using a retired layout.
    if (!s.IsPayloadOk())
        return;
    if (mode != detail::kPrefabWireReferenced3 && mode != detail::kPrefabWireExpanded2)
    {
        core::Logf(core::LogLevel::Error, u8"Scene",
                   u8"prefab section uses a retired layout ({}) - the scene fails to load; re-save it with the build that "
                   u8"wrote it",
                   uint32_t(mode));
        s.FailPayload(core::ErrorCode::NotSupported);
        return;
    }
    if (mode == detail::kPrefabWireReferenced3)
    {
        s.Key("prefabInstances");
        s.BeginArray(count);
        for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
        {
            PendingPrefabInstance* record = scene.Allocator().New<PendingPrefabInstance>();
            if (!record)
            {
                s.FailPayload(core::ErrorCode::OutOfMemory);
                break;
            }
            // Owned before it is filled, so a record that fails part way is released. Only one
            // that read cleanly joins the pending list.
            core::UniquePtr<PendingPrefabInstance> owned(record, &scene.Allocator());
            detail::ReadPrefabRecord(s, scene, *record, xml);
            if (s.IsPayloadOk())
                AddPendingPrefabInstance(scene, std::move(owned));
        }
        s.EndArray();
        // A parent that no pending instance can bring is simply missing: the entity stays a root.
        if (!orphans.IsEmpty() && PendingPrefabInstanceCount(scene) != 0)
            AddOrphanLinks(scene, std::move(orphans));
        return;
    }
    // `orphans` is not passed on in this mode: the stream brought the members as entities, so a
    // parent missing now leaves its child a root.
    if (!BeginPrefabArray(s, "prefabStates", count))
        return;
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        PrefabInstanceState* state = scene.Allocator().New<PrefabInstanceState>();
        if (!state)
        {
            s.FailPayload(core::ErrorCode::OutOfMemory);
            break;
        }
        core::UniquePtr<PrefabInstanceState> owned(state, &scene.Allocator());
        SerializePrefabState(s, *state);
        if (!s.IsPayloadOk())
            break;
        // The writer compacts such a state away; kept, it would be counted as an instance until
        // the next write.
        if (scene.FindEntity(state->root).IsNull())
        {
            core::Logf(core::LogLevel::Warning, u8"Scene",
                       u8"prefab instance state dropped - its root entity is not in the scene");
            // Leaving the pass here also releases the state, which `owned` still holds.
            continue;
        }
        AddPrefabInstance(scene, std::move(owned));
    }
    s.EndArray();
}

} // namespace

// ---- prefab lists ----------------------------------------------------------------------------

void AddPrefabInstance(Scene& scene, core::UniquePtr<PrefabInstanceState> state)
{
    // A null state is ignored, and checked first so that no store is added for it.
    if (state)
        Store(scene).states.PushBack(std::move(state));
}

// The span looks straight into the store's array, so adding, removing or compacting instances
// while it is in use invalidates it.
core::Span<const core::UniquePtr<PrefabInstanceState>> PrefabInstances(Scene& scene)
{
    PrefabRecordStore* store = FindStore(scene);
    if (!store)
        return {};
    return core::Span<const core::UniquePtr<PrefabInstanceState>>(store->states.Data(), store->states.Size());
}

// A linear search. The store keeps owning the result, which stays at its address while the list
// grows, since the list holds pointers, and is gone once the instance is removed or compacted
// away.
PrefabInstanceState* FindPrefabInstanceByRoot(Scene& scene, const Guid& root)
{
    for (const core::UniquePtr<PrefabInstanceState>& state : PrefabInstances(scene))
    {
        if (state->root == root)
            return state.Get();
    }
    return nullptr;
}

void ClearPrefabInstances(Scene& scene)
{
    // Only live instance states go; pending records and orphan links stay in the store.
    if (PrefabRecordStore* store = FindStore(scene))
        store->states.Clear();
}

// Forgets the instance record and leaves its entities in the scene, where they are saved as
// ordinary entities from then on. False when no instance has this root.
bool RemovePrefabInstance(Scene& scene, const Guid& root)
{
    PrefabRecordStore* store = FindStore(scene);
    if (!store)
        return false;
    for (uint64_t i = 0; i < store->states.Size(); ++i)
    {
        if (store->states[i]->root == root)
        {
            store->states.RemoveAt(i);
            return true;
        }
    }
    return false;
}

// May include states whose root entity is already gone, until PrunePrefabInstances or a write
// drops them.
uint64_t PrefabInstanceCount(Scene& scene)
{
    PrefabRecordStore* store = FindStore(scene);
    return store ? store->states.Size() : 0;
}

void PrunePrefabInstances(Scene& scene)
{
    CompactPrefabInstances(scene);
}

Array<core::UniquePtr<PendingPrefabInstance>> TakePendingPrefabInstances(Scene& scene)
{
    PrefabRecordStore* store = FindStore(scene);
    if (!store)
        return {};
    Array<core::UniquePtr<PendingPrefabInstance>> taken = std::move(store->pending);
    // Makes the list empty whatever the move left in it, so the records are handed out once and a
    // later write does not save them again.
    store->pending.Clear();
    return taken;
}

void AddPendingPrefabInstance(Scene& scene, core::UniquePtr<PendingPrefabInstance> pending)
{
    if (pending)
        Store(scene).pending.PushBack(std::move(pending));
}

// Moves the links to the caller, who then has to link the children or add back those still
// waiting; a later write no longer knows of links that were taken.
Array<OrphanLink> TakeOrphanLinks(Scene& scene)
{
    PrefabRecordStore* store = FindStore(scene);
    if (!store)
        return {};
    Array<OrphanLink> taken = std::move(store->orphans);
    store->orphans.Clear();
    return taken;
}

void AddOrphanLinks(Scene& scene, Array<OrphanLink> links)
{
    if (links.IsEmpty())
        return;
    Array<OrphanLink>& kept = Store(scene).orphans;
    if (kept.IsEmpty())
    {
        kept = std::move(links);
        return;
    }
    // Appends without looking for duplicates. If a child appears twice, WriteScene's map takes the
    // later parent.
    for (const OrphanLink& link : links)
        kept.PushBack(link);
}

uint64_t PendingPrefabInstanceCount(Scene& scene)
{
    PrefabRecordStore* store = FindStore(scene);
    return store ? store->pending.Size() : 0;
}

// `visit` may change the records but must not add or take pending ones, as that would alter the
// array being walked.
void ForEachPendingPrefabInstance(Scene& scene, const core::Function<void(PendingPrefabInstance&)>& visit)
{
    if (PrefabRecordStore* store = FindStore(scene))
    {
        for (core::UniquePtr<PendingPrefabInstance>& pending : store->pending)
            visit(*pending);
    }
}

// ---- the stream ------------------------------------------------------------------------------

void SerializeScene(ISerializer& serializer, Scene& scene, ScenePrefabMode prefabMode, bool withSystemSettings,
                    detail::SceneStreamEncoding encoding)
{
    // Null when the serializer is of another class or the encoding differs, in which case reading
    // falls back to the slower ISerializer version with the same results.
    auto* binary = encoding == detail::SceneStreamEncoding::Binary ? dynamic_cast<core::BinarySerializer*>(&serializer)
                                                                   : nullptr;
    // XML reads, too, run on the final class, so that the many calls per record are direct.
    auto* xmlReader = encoding == detail::SceneStreamEncoding::Xml ? dynamic_cast<xml::XmlSerializer*>(&serializer)
                                                                   : nullptr;
    // The direction comes from the serializer's mode. `prefabMode` and `withSystemSettings` matter
    // to writing alone; a read takes the prefab mode from the stream and settings as they are
    // found.
    if (IsReading(serializer) && binary)
        ReadScene(*binary, scene, encoding);
    else if (IsReading(serializer) && xmlReader)
        ReadScene(*xmlReader, scene, encoding);
    else if (IsReading(serializer))
        ReadScene(serializer, scene, encoding);
    else
        WriteScene(serializer, scene, prefabMode, withSystemSettings, encoding);
}

namespace detail {

// Puts the magic first and the version second, the order that both ReadScene and the byte-wise
// ReadSceneStreamVersion rely on.
void WriteSceneStreamHeader(ISerializer& serializer)
{
    uint32_t magic = kSceneStreamMagic;
    uint32_t version = kSceneStreamVersion;
    serializer.Key("magic");
    serializer.Scalar(&magic, ScalarKind::U32);
    serializer.Key("version");
    serializer.Scalar(&version, ScalarKind::U32);
}

// Looks at the raw bytes without a serializer, low byte first: 2, 1, 0, 0 gives 2 + 256 = 258. A
// stream that does not start with the magic is put back to where it was and gives 0; after a match
// the position is behind the header.
uint32_t ReadSceneStreamVersion(core::IStream& stream)
{
    const int64_t start = stream.Tell();
    uint8_t bytes[4] = {};
    if (stream.Read(bytes, 4) != 4 ||
        (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24) !=
            kSceneStreamMagic)
    {
        stream.Seek(start, core::sys::SeekOrigin::Begin);
        return 0;
    }
    if (stream.Read(bytes, 4) != 4)
        return 0;
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void SerializeGuid(ISerializer& serializer, const char* key, Guid& guid)
{
    GuidField(serializer, key, guid);
}

void SerializeTransform(ISerializer& s, core::Transform& transform)
{
    TransformFields(s, transform);
}

void WriteComponentRecord(ISerializer& s, Scene& scene, ComponentManagerBase& manager, EntityHandle entity, bool xml)
{
    // The usual case, where the component is recorded under the id of the entity that carries it.
    WriteComponentRecord(s, scene, manager, entity, xml, scene.GetEntityId(entity));
}

// Lets a component be recorded under a different owner id than that of the entity it sits on.
void WriteComponentRecord(ISerializer& s, Scene&, ComponentManagerBase& manager, EntityHandle entity, bool xml,
                          const Guid& ownerId)
{
    if (xml)
    {
        Guid owner = ownerId;
        String type(manager.SerializationTypeId());
        s.BeginObject();
        SerializeGuid(s, "owner", owner);
        Text(s, "type", type);
        s.Key("data");
        s.BeginObject();
        manager.WriteComponent(s, entity);
        s.EndObject();
        s.EndObject();
        return;
    }
    // Made anew for each call. WriteScene avoids this by calling the binary helper directly with
    // scratch it keeps across records.
    ComponentBlobWriter writer;
    Array<uint8_t> blob;
    WriteBinaryComponentRecord(s, manager, entity, ownerId, writer, blob);
}

void WritePrefabRecord(ISerializer& serializer, Scene& scene, PendingPrefabInstance& record, bool xml)
{
    SerializePrefabRecord(serializer, scene, record, xml);
}

// Same call as WritePrefabRecord; the serializer's mode decides the direction, so each must be
// given a serializer of the matching mode.
void ReadPrefabRecord(ISerializer& serializer, Scene& scene, PendingPrefabInstance& record, bool xml)
{
    SerializePrefabRecord(serializer, scene, record, xml);
}

void ReadEntityRecord(ISerializer& s, SceneEntityRecord& record)
{
    // Uses the overload that copies the name, so the record stays usable after further reads.
    EntityFields(s, record);
}

// Decides by the first byte that is not white space: two blanks and then '<' mean XML, while
// another byte or an empty stream means binary. The position is restored, so the chosen reader
// starts where the caller stood.
SceneStreamEncoding DetectSceneStreamEncoding(core::IStream& stream)
{
    const int64_t start = stream.Tell();
    uint8_t byte = 0;
    bool isXml = false;
    while (stream.Read(&byte, 1) == 1)
    {
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r')
            continue;
        isXml = byte == '<';
        break;
    }
    stream.Seek(start, core::sys::SeekOrigin::Begin);
    return isXml ? SceneStreamEncoding::Xml : SceneStreamEncoding::Binary;
}

SceneStreamReader::SceneStreamReader() = default;
SceneStreamReader::~SceneStreamReader() = default;

// Detects the encoding and builds the matching reader over the rest of the stream. This object
// owns the result, so the pointer is good only while the object lives and until a later Open
// replaces it. Null means that an XML text could not be read or parsed.
core::Serializer* SceneStreamReader::Open(core::IStream& stream)
{
    const int64_t start = stream.Tell();
    m_encoding = DetectSceneStreamEncoding(stream);
    const bool isXml = m_encoding == SceneStreamEncoding::Xml;
    core::IAllocator& allocator = core::DefaultAllocator();
    if (!isXml)
    {
        m_binary.Reset();
        core::BinarySerializer* binary = allocator.New<core::BinarySerializer>(stream, core::SerializeMode::Read);
        m_binary = core::UniquePtr<core::BinarySerializer>(binary, &allocator);
        return binary;
    }
    // The previous serializer was built on m_document, which is about to be parsed again, so it
    // goes first.
    m_xml.Reset();
    const int64_t size = stream.Size();
    if (start < 0 || size < start)
        return nullptr;
    // Parsing covers the text from the current position to the end: a stream of 1000 bytes
    // standing at 200 gives 800.
    const uint64_t length = uint64_t(size - start);
    // A value's text is kept whatever it holds (a name of blanks reads back as written); only the
    // layout between tags is dropped.
    // A stream in memory is parsed where its bytes lie (the parser copies what the tree keeps).
    if (auto* memory = dynamic_cast<core::MemoryStream*>(&stream))
    {
        const uint8_t* at = memory->Consume(length);
        // Null is an error only when bytes were expected; an empty rest goes on to the parser,
        // which decides about it.
        if (!at && length != 0)
            return nullptr;
        const auto* text = reinterpret_cast<const char8_t*>(at);
        if (m_document.ParseKeepingLoneWhitespace(length ? xml::XmlStringView(text, length) : xml::XmlStringView()) !=
            xml::XmlStatus::Ok)
            return nullptr;
        return OpenXml(allocator);
    }
    // Else the text is read into a block of its own: every byte of it is overwritten by the read,
    // so it is not cleared first. It is needed only while the document is parsed.
    auto* bytes = static_cast<char8_t*>(length ? allocator.Allocate(length, 1) : nullptr);
    if (length && !bytes)
        return nullptr;
    // A short read counts as a failure, so a cut-off text is not parsed.
    const bool read = length == 0 || stream.Read(bytes, int64_t(length)) == int64_t(length);
    const xml::XmlParseStatus parsed =
        read ? m_document.ParseKeepingLoneWhitespace(xml::XmlStringView(bytes, length)) : xml::XmlStatus::Ok;
    // Freed before the result is judged, so success and failure both release the block.
    allocator.Free(bytes);
    if (!read || parsed != xml::XmlStatus::Ok)
        return nullptr;
    return OpenXml(allocator);
}

// Shared end of both XML paths. The serializer reads from m_document, so the document must stay
// unchanged while the returned reader is in use.
core::Serializer* SceneStreamReader::OpenXml(core::IAllocator& allocator)
{
    xml::XmlSerializer* reader = allocator.New<xml::XmlSerializer>(m_document);
    m_xml = core::UniquePtr<xml::XmlSerializer>(reader, &allocator);
    return reader;
}

} // namespace detail

} // namespace foundation::scene
