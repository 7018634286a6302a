// Live prefab instances: queries, entity reference remapping, differences against baselines and
// templates, re-applying saved differences and restoring sibling order.
#include "Foundation/SceneResource/Prefab.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"

#include <cstring>
#include <utility>

namespace foundation::scene {

using core::Array;
using core::Guid;
using core::HashMap;
using core::ScalarKind;
using core::String;

namespace {

using IdMap = HashMap<Guid, Guid>;

// Deep enough for any hand-written component; a deeper chain of records is not visited further.
constexpr uint32_t kMaxRemapDepth = 32;

// The empty case is settled first because memcmp must not be given a null pointer, even for zero
// bytes.
bool SameBytes(const Array<uint8_t>& a, const Array<uint8_t>& b)
{
    return a.Size() == b.Size() && (a.IsEmpty() || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

bool SameText(core::StringView a, core::StringView b)
{
    return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

// All ten values compared as floats: 0 equals -0 and a NaN is always a difference.
bool SameTransform(const core::Transform& a, const core::Transform& b)
{
    return a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z &&
           a.rotation.x == b.rotation.x && a.rotation.y == b.rotation.y && a.rotation.z == b.rotation.z &&
           a.rotation.w == b.rotation.w && a.scale.x == b.scale.x && a.scale.y == b.scale.y && a.scale.z == b.scale.z;
}

// Lets the walk skip whole branches: a float has no container, properties or base type and is
// rejected at once, while a record qualifies even when only its base type has fields.
bool MayHoldReferences(const core::TypeInfo* type)
{
    return type && (type == &core::TypeOf<EntityRef>() || type->container || type->propertyCount != 0 || type->base);
}

// Walks a value in place. The reference check comes first so that an EntityRef is replaced as a
// unit and not opened as a record; containers come next, and anything else is treated as a record.
// The component itself has depth 0, so values down to depth 32 are visited.
void RemapValue(void* address, const core::TypeInfo* type, const IdMap& map, uint32_t depth)
{
    if (!address || !type || depth > kMaxRemapDepth)
        return;
    if (type == &core::TypeOf<EntityRef>())
    {
        EntityRef& ref = *static_cast<EntityRef*>(address);
        // A nil reference stays nil and is not looked up.
        if (ref.IsNil())
            return;
        // Ids missing from the map are kept, so references to entities outside it survive. Each
        // reference is looked up once: with A to B and B to C in the map, A becomes B. A second
        // run over the same component would turn it into C.
        if (const Guid* mapped = map.Find(ref.Id()))
            ref = EntityRef(*mapped);
        return;
    }
    if (const core::ContainerInfo* container = type->container)
    {
        // Containers without indexed access cannot be walked, and an array of plain numbers is
        // skipped without touching its elements.
        if (!container->size || !container->elementAt || !MayHoldReferences(container->elementType))
            return;
        const core::Instance whole(address, type);
        const uint64_t count = container->size(whole);
        for (uint64_t i = 0; i < count; ++i)
        {
            const core::Instance element = container->elementAt(whole, i);
            // The element's own type wins over the declared one, so fields that only the actual
            // type has are reached too.
            RemapValue(element.Pointer(), element.Type() ? element.Type() : container->elementType, map, depth + 1);
        }
        return;
    }
    const core::Instance object(address, type);
    // Properties are listed per type level, so inherited references are found only by following
    // the base chain. `object` keeps the full type for the address lookups.
    for (const core::TypeInfo* level = type; level; level = level->base)
    {
        for (uint32_t i = 0; i < level->propertyCount; ++i)
        {
            const core::PropertyInfo& property = level->properties[i];
            if (!property.address || !MayHoldReferences(property.type))
                continue;
            RemapValue(property.address(object), property.type, map, depth + 1);
        }
    }
}

// One member's component against a reference set; appends the operation it needs, if any.
template <typename FindReference>
void CompareComponent(ComponentManagerBase& manager, const Guid& src, EntityHandle entity, FindReference&& find,
                      Array<PendingPrefabComponentOp>& ops)
{
    if (!manager.IsSerializable())
        return;
    const core::StringView type = manager.SerializationTypeId();
    // Null means the reference set has no such component. Present on both sides with equal bytes
    // gives no operation, with different bytes Changed; present only on the entity gives Added,
    // only in the reference Removed.
    const Array<uint8_t>* reference = find(src, type);
    PendingPrefabComponentOp op;
    op.src = src;
    op.typeId = String(type);
    // A runtime-owned component counts as absent, so it is not saved as an override.
    if (manager.HasComponent(entity) && !manager.IsRuntimeOwned(entity))
    {
        Array<uint8_t> current;
        detail::ComponentToBlob(manager, entity, current);
        if (reference && SameBytes(*reference, current))
            return;
        op.op = uint8_t(reference ? PrefabComponentOpKind::Changed : PrefabComponentOpKind::Added);
        // Added and Changed carry the complete component, not single fields, and
        // ApplyPendingDeltas reads both the same way.
        op.blob = std::move(current);
    }
    else
    {
        if (!reference)
            return;
        op.op = uint8_t(PrefabComponentOpKind::Removed);
    }
    ops.PushBack(std::move(op));
}

// Visits the managers present in the scene, so component types without a manager here produce no
// operation; ComputeInstanceDeltas adds those from carriedOps.
template <typename FindReference>
void CompareComponents(Scene& scene, const Guid& src, EntityHandle entity, FindReference&& find,
                       Array<PendingPrefabComponentOp>& ops)
{
    for (SceneSystem* system : scene.Systems())
    {
        if (ComponentManagerBase* manager = system->AsComponentManager())
            CompareComponent(*manager, src, entity, find, ops);
    }
}

// May return null, which callers must check. The scene's allocator is handed along because it also
// has to free the record.
core::UniquePtr<PendingPrefabInstance> NewRecord(Scene& scene)
{
    return core::UniquePtr<PendingPrefabInstance>(scene.Allocator().New<PendingPrefabInstance>(), &scene.Allocator());
}

// Steps shared by both comparisons: the root's place, the member pairs and the identity fields.
void FillRecordFrame(Scene& scene, const PrefabInstanceState& state, PendingPrefabInstance& record)
{
    record.prefab = state.prefab;
    const EntityHandle root = scene.FindEntity(state.root);
    // With the root gone, parent, transform and next sibling keep their default values; the member
    // lists are still filled.
    if (!root.IsNull())
    {
        record.parent = scene.GetEntityId(scene.GetParent(root));
        record.transform = scene.GetLocalTransform(root);
        record.nextSibling = scene.GetEntityId(scene.GetNextSibling(root));
    }
    record.src = state.src;
    record.live = state.live;
    // The live id; the capture code replaces it for instances that have a nestedSrcRoot.
    record.rootLive = state.root;
}

// A member's name, active flag and parent are no part of an instance record: say so when one of
// them differs from what the member was spawned with, rather than losing it without a word.
void WarnUnrecordable(Scene& scene, const PrefabInstanceState& state, uint64_t index, EntityHandle entity)
{
    // Without all three recorded values for this member there is nothing to compare.
    if (index >= state.memberNames.Size() || index >= state.memberActive.Size() || index >= state.memberParents.Size())
        return;
    const bool renamed = !SameText(scene.GetEntityName(entity), state.memberNames[index].GetView());
    const bool toggled = (scene.IsActive(entity) ? 1 : 0) != state.memberActive[index];
    // The root is exempt because its parent is part of the record, see FillRecordFrame.
    const bool moved = state.live[index] != state.root &&
                       scene.GetEntityId(scene.GetParent(entity)) != state.memberParents[index];
    if (!renamed && !toggled && !moved)
        return;
    // One warning per member, naming the first change that applies: a member both renamed and
    // moved is reported as renamed.
    core::Logf(core::LogLevel::Warning, u8"Scene",
               u8"prefab instance member '{}' was {} - a prefab instance cannot keep that; it is lost when the "
               u8"instance is saved, rebuilt or reverted (apply it to the prefab to keep it)",
               scene.GetEntityName(entity),
               core::StringView(renamed ? u8"renamed" : toggled ? u8"activated or deactivated" : u8"moved to another parent"));
}

} // namespace

// ---- queries --------------------------------------------------------------------------------

bool FindPrefabMember(Scene& scene, const Guid& id, PrefabMemberInfo& out)
{
    PrunePrefabInstances(scene);
    for (const core::UniquePtr<PrefabInstanceState>& state : PrefabInstances(scene))
    {
        for (uint64_t i = 0; i < state->live.Size(); ++i)
        {
            // The index is valid for the state's parallel src and live lists. `out` is written
            // only on a match, and its state pointer stays owned by the scene's instance list.
            if (state->live[i] == id)
            {
                out.state = state.Get();
                out.index = i;
                return true;
            }
        }
    }
    return false;
}

// The result points into state.baselines, so it must not be kept across RecaptureBaselines, which
// clears that array.
const PrefabComponentBaseline* FindPrefabBaseline(const PrefabInstanceState& state, const Guid& src,
                                                  core::StringView type)
{
    for (const PrefabComponentBaseline& baseline : state.baselines)
    {
        if (baseline.src == src && SameText(baseline.typeId.GetView(), type))
            return &baseline;
    }
    return nullptr;
}

bool IsPrefabComponentOverridden(Scene& scene, const PrefabMemberInfo& member, ComponentManagerBase& manager)
{
    if (!member.state)
        return false;
    const Guid src = member.state->src[member.index];
    const PrefabComponentBaseline* baseline = FindPrefabBaseline(*member.state, src, manager.SerializationTypeId());
    const EntityHandle entity = scene.FindEntity(member.state->live[member.index]);
    // A missing entity or component is an override only if the baseline had the component, meaning
    // it was removed since.
    if (entity.IsNull() || !manager.HasComponent(entity))
        return baseline != nullptr;
    if (!baseline)
        return true;
    Array<uint8_t> current;
    detail::ComponentToBlob(manager, entity, current);
    // No edit flag is kept; the bytes decide. A field changed from 3 to 4 and back to 3 is no
    // longer an override.
    return !SameBytes(current, baseline->blob);
}

void RemapPrefabEntityRefs(ComponentManagerBase& manager, EntityHandle entity, const IdMap& map)
{
    const core::TypeInfo* type = manager.ComponentType();
    if (!type)
        return;
    const core::Instance instance = manager.GetComponentInstance(entity);
    // An empty instance means there is no component to rewrite. Otherwise the live component's
    // memory is changed directly.
    if (instance.IsEmpty())
        return;
    RemapValue(instance.Pointer(), instance.Type() ? instance.Type() : type, map, 0);
}

// ---- deltas ---------------------------------------------------------------------------------

namespace detail {

IdMap MemberIdMap(const Array<Guid>& src, const Array<Guid>& live)
{
    IdMap map;
    // Lists of different length are cut to the shorter: 3 src ids and 2 live ids give 2 pairs. If
    // a src id occurs twice, the later pair wins.
    const uint64_t pairs = src.Size() < live.Size() ? src.Size() : live.Size();
    for (uint64_t i = 0; i < pairs; ++i)
        map.InsertOrAssign(src[i], live[i]);
    return map;
}

core::UniquePtr<PendingPrefabInstance> ComputeInstanceDeltas(Scene& scene, PrefabInstanceState& state)
{
    return ComputeInstanceDeltas(scene, state, true);
}

// Compares each member with what the state recorded for it and returns a record that
// ApplyPendingDeltas can replay on a fresh spawn. Null when the record cannot be allocated.
core::UniquePtr<PendingPrefabInstance> ComputeInstanceDeltas(Scene& scene, PrefabInstanceState& state,
                                                             bool warnUnrecordable)
{
    core::UniquePtr<PendingPrefabInstance> record = NewRecord(scene);
    if (!record)
        return record;
    FillRecordFrame(scene, state, *record);
    record->owner = state.owner;
    record->nestedSrcRoot = state.nestedSrcRoot;
    const EntityHandle root = scene.FindEntity(state.root);
    for (uint64_t i = 0; i < state.src.Size(); ++i)
    {
        if (state.live[i] == state.root)
        {
            // Tells whether the root left its recorded transform. The transform itself is in the
            // record either way, from FillRecordFrame.
            if (!root.IsNull() && i < state.memberTransforms.Size())
                record->placement = !SameTransform(scene.GetLocalTransform(root), state.memberTransforms[i]);
            break;
        }
    }
    const auto find = [&state](const Guid& src, core::StringView type) -> const Array<uint8_t>* {
        const PrefabComponentBaseline* baseline = FindPrefabBaseline(state, src, type);
        return baseline ? &baseline->blob : nullptr;
    };
    for (uint64_t i = 0; i < state.src.Size(); ++i)
    {
        const EntityHandle entity = scene.FindEntity(state.live[i]);
        if (entity.IsNull())
        {
            // A member that no longer resolves is recorded by its src id, and its transform and
            // components are not compared.
            record->destroyed.PushBack(state.src[i]);
            continue;
        }
        // A state whose transform list is shorter than its member list (one read from a damaged
        // stream) has nothing to compare the missing members with.
        if (entity != root && i < state.memberTransforms.Size())
        {
            const core::Transform local = scene.GetLocalTransform(entity);
            if (!SameTransform(local, state.memberTransforms[i]))
            {
                record->transformOverrideSrc.PushBack(state.src[i]);
                record->transformOverrides.PushBack(local);
            }
        }
        if (warnUnrecordable)
            WarnUnrecordable(scene, state, i, entity);
        CompareComponents(scene, state.src[i], entity, find, record->componentOps);
    }
    // Overrides for component types that have no manager in this scene. The comparison above
    // cannot find them, so without this step saving the scene would drop them.
    for (const PendingPrefabComponentOp& op : state.carriedOps)
        record->componentOps.PushBack(op);
    return record;
}

// Makes the present state the new reference: a comparison right afterwards finds no changed
// transforms or components.
void RecaptureBaselines(Scene& scene, PrefabInstanceState& state)
{
    state.baselines.Clear();
    for (uint64_t i = 0; i < state.src.Size(); ++i)
    {
        const EntityHandle entity = scene.FindEntity(state.live[i]);
        // A destroyed member keeps its ids and old transform but gets no baseline, so
        // ComputeInstanceDeltas still lists it as destroyed.
        if (entity.IsNull())
            continue;
        if (i < state.memberTransforms.Size())
            state.memberTransforms[i] = scene.GetLocalTransform(entity);
        if (i < state.memberNames.Size() && i < state.memberActive.Size() && i < state.memberParents.Size())
        {
            state.memberNames[i] = String(scene.GetEntityName(entity));
            state.memberActive[i] = scene.IsActive(entity) ? 1 : 0;
            state.memberParents[i] = scene.GetEntityId(scene.GetParent(entity));
        }
        for (SceneSystem* system : scene.Systems())
        {
            ComponentManagerBase* manager = system->AsComponentManager();
            // Must match the conditions in CompareComponent. A baseline taken for a runtime-owned
            // component would be reported as Removed at the next comparison.
            if (!manager || !manager->IsSerializable() || !manager->HasComponent(entity) ||
                manager->IsRuntimeOwned(entity))
                continue;
            PrefabComponentBaseline baseline;
            baseline.src = state.src[i];
            baseline.typeId = String(manager->SerializationTypeId());
            ComponentToBlob(*manager, entity, baseline.blob);
            state.baselines.PushBack(std::move(baseline));
        }
    }
}

// Replays a record on a spawned instance: destroyed members first, then transforms, then component
// operations. Operations on members that no longer resolve are skipped.
void ApplyPendingDeltas(Scene& scene, PrefabInstanceState* state, const PendingPrefabInstance& record)
{
    const auto memberEntity = [&](const Guid& src) -> EntityHandle {
        // With a null state every lookup yields a null handle, so the component loop skips each
        // operation before it reaches the lines that dereference `state`.
        if (!state)
            return {};
        for (uint64_t i = 0; i < state->src.Size(); ++i)
        {
            if (state->src[i] == src)
                return scene.FindEntity(state->live[i]);
        }
        return {};
    };
    if (state)
    {
        for (const Guid& src : record.destroyed)
        {
            const EntityHandle entity = memberEntity(src);
            // Destroying a parent takes its children along, so a child listed later may already be
            // gone; the null check covers that.
            if (!entity.IsNull())
                scene.DestroyEntity(entity);
        }
        // The two lists are parallel, and only indices present in both are used.
        const uint64_t overrides = record.transformOverrideSrc.Size() < record.transformOverrides.Size()
                                       ? record.transformOverrideSrc.Size()
                                       : record.transformOverrides.Size();
        for (uint64_t i = 0; i < overrides; ++i)
        {
            const EntityHandle entity = memberEntity(record.transformOverrideSrc[i]);
            if (!entity.IsNull())
                scene.SetLocalTransform(entity, record.transformOverrides[i]);
        }
    }
    for (const PendingPrefabComponentOp& op : record.componentOps)
    {
        const EntityHandle entity = memberEntity(op.src);
        if (entity.IsNull())
            continue;
        ComponentManagerBase* manager = scene.FindManagerBySerializationId(op.typeId.GetView());
        if (!manager)
        {
            // Kept on the state so that the next ComputeInstanceDeltas writes the operation back
            // unchanged, although this scene cannot apply it.
            state->carriedOps.PushBack(op);
            continue;
        }
        if (op.op == uint8_t(PrefabComponentOpKind::Removed))
        {
            if (manager->HasComponent(entity))
                manager->RemoveComponent(entity);
            continue;
        }
        // Covers Added and Changed alike. A blob that cannot be read costs only this one override;
        // the remaining operations still run.
        if (ComponentFromBlob(*manager, entity, core::Span<const uint8_t>(op.blob.Data(), op.blob.Size())) !=
            core::ErrorCode::Ok)
        {
            core::Logf(core::LogLevel::Warning, u8"Scene", u8"prefab override of component type '{}' could not be read",
                       op.typeId.GetView());
            continue;
        }
        // Has to follow the read, which has just filled the component's references with the saved
        // ones.
        RemapOverrideEntityRefs(*manager, entity, *state);
    }
}

void RestoreSiblingOrder(Scene& scene, const Array<SiblingOrderFix>& fixes)
{
    // One move can undo another, so passes repeat until nothing moves. With siblings C B A and the
    // fixes A before B, B before C, the first pass gives C A B and then B C A, the second A B C,
    // and the third finds nothing to do. The bound ends the loop when fixes contradict each other.
    for (uint64_t pass = 0; pass <= fixes.Size(); ++pass)
    {
        bool moved = false;
        for (const SiblingOrderFix& fix : fixes)
        {
            // No recorded next sibling: the entity stays where it is and is not moved to the end.
            if (fix.nextSibling.IsNil())
                continue;
            const EntityHandle entity = scene.FindEntity(fix.entity);
            const EntityHandle sibling = scene.FindEntity(fix.nextSibling);
            // Skips pairs that no longer share a parent, and those already in order; the latter is
            // what lets a pass end without a move.
            if (entity.IsNull() || sibling.IsNull() || entity == sibling ||
                scene.GetParent(entity) != scene.GetParent(sibling) || scene.GetNextSibling(entity) == sibling)
                continue;
            scene.MoveBefore(entity, sibling);
            moved = true;
        }
        if (!moved)
            break;
    }
}

} // namespace detail

// ---- differences against a template ------------------------------------------------------------

core::UniquePtr<PendingPrefabInstance> ComputeInstanceDeltasVsTemplate(Scene& scene, PrefabInstanceState& state,
                                                                       core::IStream& stream)
{
    const int64_t start = stream.Tell();
    const bool xml = detail::DetectSceneStreamEncoding(stream) == detail::SceneStreamEncoding::Xml;

    detail::SceneStreamReader reader;
    core::Serializer* opened = nullptr;
    if (!xml)
    {
        // The version is checked before a reader is opened, so a document in another format ends
        // in the baseline comparison without being parsed.
        if (detail::ReadSceneStreamVersion(stream) != detail::kSceneStreamVersion)
        {
            core::Logf(core::LogLevel::Error, u8"Scene",
                       u8"apply-to-prefab: the child template is not in the current format - falling back to the "
                       u8"baseline diff (re-save it)");
            return detail::ComputeInstanceDeltas(scene, state);
        }
        stream.Seek(start, core::sys::SeekOrigin::Begin);
        opened = reader.Open(stream);
        if (!opened)
            return detail::ComputeInstanceDeltas(scene, state);
        // Read a second time only to step over the header, so that the serializer continues at the
        // name.
        detail::ReadSceneStreamVersion(stream);
    }
    else
    {
        opened = reader.Open(stream);
        if (!opened)
            return detail::ComputeInstanceDeltas(scene, state);
        uint32_t magic = 0;
        uint32_t version = 0;
        opened->Key("magic");
        opened->Scalar(&magic, ScalarKind::U32);
        opened->Key("version");
        opened->Scalar(&version, ScalarKind::U32);
    }
    core::Serializer& s = *opened;
    // The name is read to advance to the entities and is not compared.
    String name;
    s.Key("name");
    s.Text(name);

    HashMap<Guid, core::Transform> transforms;
    uint32_t count = 0;
    s.Key("entities");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsOk(); ++i)
    {
        detail::SceneEntityRecord read;
        detail::ReadEntityRecord(s, read);
        // Only records read without error are kept, keyed by the id the document gives the entity,
        // which is the src id of the instance's member.
        if (s.IsOk())
            transforms.InsertOrAssign(read.id, read.local);
    }
    s.EndArray();

    // One component of the template, in the byte form that ComponentToBlob produces, so it can be
    // compared directly with a live component.
    struct TemplateBlob
    {
        Guid owner;
        String type;
        Array<uint8_t> blob;
    };
    Array<TemplateBlob> blobs;
    EntityHandle scratch;
    s.Key("components");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count && s.IsOk(); ++i)
    {
        TemplateBlob entry;
        // Binary documents already store each component as such a blob, so it is taken over
        // without a manager.
        if (!xml)
        {
            detail::SerializeGuid(s, "owner", entry.owner);
            s.Key("type");
            s.Text(entry.type);
            s.Key("data");
            core::Serialize(s, entry.blob);
            if (s.IsOk())
                blobs.PushBack(std::move(entry));
            continue;
        }
        s.BeginObject();
        detail::SerializeGuid(s, "owner", entry.owner);
        s.Key("type");
        s.Text(entry.type);
        // XML stores fields, not bytes. The component is therefore read into a scratch entity and
        // turned into a blob from there. Types without a manager are skipped, as the comparison
        // below does not visit them either.
        if (ComponentManagerBase* manager = scene.FindManagerBySerializationId(entry.type.GetView()))
        {
            // Created for the first component that needs it and shared by the rest, so a binary
            // document creates no entity.
            if (scratch.IsNull())
                scratch = scene.CreateEntity(u8"__template_read");
            s.Key("data");
            s.BeginObject();
            manager->ReadComponent(s, scratch);
            s.EndObject();
            detail::ComponentToBlob(*manager, scratch, entry.blob);
            // Removed at once so that the next record of the same type does not start from this
            // one's values.
            manager->RemoveComponent(scratch);
            if (s.IsOk())
                blobs.PushBack(std::move(entry));
        }
        s.EndObject();
    }
    s.EndArray();
    // Before the status check, so that the scratch entity also disappears when the document turns
    // out to be damaged.
    if (!scratch.IsNull())
        scene.DestroyEntity(scratch);
    // A document that broke off halfway would make the unread components look Added, so the
    // partial data is dropped and the baselines are used.
    if (!s.IsOk())
        return detail::ComputeInstanceDeltas(scene, state);

    core::UniquePtr<PendingPrefabInstance> record = NewRecord(scene);
    if (!record)
        return record;
    FillRecordFrame(scene, state, *record);
    const EntityHandle root = scene.FindEntity(state.root);
    for (uint64_t i = 0; i < state.src.Size(); ++i)
    {
        if (state.live[i] == state.root)
        {
            const core::Transform* baseline = transforms.Find(state.src[i]);
            // If the document does not list the root, `placement` keeps its default.
            if (!root.IsNull() && baseline)
                record->placement = !SameTransform(scene.GetLocalTransform(root), *baseline);
            break;
        }
    }
    const auto find = [&blobs](const Guid& src, core::StringView type) -> const Array<uint8_t>* {
        for (const TemplateBlob& entry : blobs)
        {
            // Owner ids in the document are src ids, so they match without mapping.
            if (entry.owner == src && SameText(entry.type.GetView(), type))
                return &entry.blob;
        }
        return nullptr;
    };
    for (uint64_t i = 0; i < state.src.Size(); ++i)
    {
        const EntityHandle entity = scene.FindEntity(state.live[i]);
        if (entity.IsNull())
        {
            record->destroyed.PushBack(state.src[i]);
            continue;
        }
        if (state.live[i] != state.root)
        {
            const core::Transform local = scene.GetLocalTransform(entity);
            const core::Transform* baseline = transforms.Find(state.src[i]);
            // Unlike the baseline comparison, a member the document lacks counts as different, and
            // its transform is recorded.
            if (!baseline || !SameTransform(local, *baseline))
            {
                record->transformOverrideSrc.PushBack(state.src[i]);
                record->transformOverrides.PushBack(local);
            }
        }
        // For a member the document lacks, each serializable component it holds that is not
        // runtime-owned comes out as Added.
        CompareComponents(scene, state.src[i], entity, find, record->componentOps);
    }
    return record;
}

} // namespace foundation::scene
