// Writing scene content as prefab documents: any subtree (CapturePrefab) or a live instance back
// as its prefab's document (CaptureInstanceAsTemplate).
#include "Foundation/SceneResource/Prefab.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <utility>

namespace foundation::scene {

using core::Array;
using core::Guid;
using core::HashMap;
using core::ScalarKind;
using core::String;

namespace {

using IdMap = HashMap<Guid, Guid>;
using IdSet = HashMap<Guid, uint8_t>;

constexpr uint32_t kCaptured = 0;
constexpr uint32_t kNotWrittenOut = 1;
constexpr uint32_t kMissingRoot = 5;

// A null map leaves every id as it is, and so does a map that lacks the id: an entity added below
// an instance has no src id and keeps its scene id.
Guid Mapped(const IdMap* map, const Guid& id)
{
    const Guid* mapped = map ? map->Find(id) : nullptr;
    return mapped ? *mapped : id;
}

// Splits a subtree in two: `entities` are written out in full, `contained` as instance records.
// The pointers are borrowed from the scene's instance list, which owns the states.
struct Listed
{
    Array<PrefabInstanceState*> contained;
    Array<EntityHandle> entities;
};

// The subtree without the members of the instances nested in it (they travel in their records).
Listed ListSubtree(Scene& scene, EntityHandle root)
{
    Listed listed;
    IdSet members;
    detail::CollectContainedInstances(scene, root, listed.contained, members);
    Array<EntityHandle> subtree;
    detail::CollectSubtree(scene, root, subtree);
    for (EntityHandle entity : subtree)
    {
        // With root R, child A and a nested instance with members N and M, the subtree is R, A, N,
        // M and the list becomes R, A. An entity attached below M that is no member of the
        // instance is still listed, since the record would not carry it.
        if (!members.Contains(scene.GetEntityId(entity)))
            listed.entities.PushBack(entity);
    }
    return listed;
}

void WriteHeader(core::Serializer& s, Scene& scene, EntityHandle root)
{
    detail::WriteSceneStreamHeader(s);
    // The serializer takes variables it can also fill when reading, so names, flags and ids are
    // copied into locals before they are written.
    String name(scene.GetEntityName(root));
    s.Key("name");
    s.Text(name);
}

// "entities": ids and parents through `map` (null: scene ids); the root as a document root with
// `rootTransform`.
void WriteEntities(core::Serializer& s, Scene& scene, const Array<EntityHandle>& entities, EntityHandle root,
                   const IdMap* map, const core::Transform& rootTransform)
{
    uint32_t count = uint32_t(entities.Size());
    s.Key("entities");
    s.BeginArray(count);
    for (EntityHandle entity : entities)
    {
        if (!s.IsOk())
            break;
        const bool isRoot = entity == root;
        Guid id = Mapped(map, scene.GetEntityId(entity));
        String name(scene.GetEntityName(entity));
        uint8_t active = scene.IsActive(entity) ? 1 : 0;
        // The document root gets a nil parent whatever it hangs from in the scene, so no id from
        // outside the subtree is written as its parent.
        Guid parent = isRoot ? Guid() : Mapped(map, scene.GetEntityId(scene.GetParent(entity)));
        core::Transform local = isRoot ? rootTransform : scene.GetLocalTransform(entity);
        detail::SerializeGuid(s, "id", id);
        s.Key("name");
        s.Text(name);
        s.Key("active");
        s.Scalar(&active, ScalarKind::U8);
        detail::SerializeGuid(s, "parent", parent);
        detail::SerializeTransform(s, local);
    }
    s.EndArray();
}

void WriteComponents(core::Serializer& s, Scene& scene, const Array<EntityHandle>& entities, bool xml, const IdMap* map)
{
    IdSet listed;
    for (EntityHandle entity : entities)
        listed.InsertOrAssign(scene.GetEntityId(entity), 1);
    struct Pair
    {
        ComponentManagerBase* manager;
        EntityHandle entity;
    };
    // Collected before anything is written because the array's length precedes its elements. The
    // order is that of the scene's systems, then each manager's own owner order.
    Array<Pair> pairs;
    for (SceneSystem* system : scene.Systems())
    {
        ComponentManagerBase* manager = system->AsComponentManager();
        if (!manager || !manager->IsSerializable())
            continue;
        for (EntityHandle owner : manager->OwnerHandles())
        {
            // Owners outside the subtree and members of nested instances are not in the set and
            // drop out here, as do components the manager marks as runtime-owned.
            if (listed.Contains(scene.GetEntityId(owner)) && !manager->IsRuntimeOwned(owner))
                pairs.PushBack(Pair{manager, owner});
        }
    }
    uint32_t count = uint32_t(pairs.Size());
    s.Key("components");
    s.BeginArray(count);
    for (const Pair& pair : pairs)
    {
        if (!s.IsOk())
            break;
        detail::WriteComponentRecord(s, scene, *pair.manager, pair.entity, xml,
                                     Mapped(map, scene.GetEntityId(pair.entity)));
    }
    s.EndArray();
}

// Leaves the "prefabInstances" array open: the caller must write exactly `instances` records and
// then call EndArray. The settings array is written empty, so a prefab carries no system settings.
void WritePrefabSectionStart(core::Serializer& s, uint32_t instances)
{
    uint32_t settings = 0;
    s.Key("systemSettings");
    s.BeginArray(settings);
    s.EndArray();
    uint8_t mode = detail::kPrefabWireReferenced3;
    s.Key("prefabMode");
    s.Scalar(&mode, ScalarKind::U8);
    s.Key("prefabInstances");
    s.BeginArray(instances);
}

// Runs `body(serializer, isXml)` for either encoding. XML is built in memory and reaches the
// stream only after the body succeeded; the binary writer works on the stream directly, so a body
// that fails halfway may leave bytes behind.
template <typename Body>
uint32_t CaptureFrame(Scene& scene, core::IStream& stream, detail::SceneStreamEncoding encoding, Body&& body)
{
    if (encoding == detail::SceneStreamEncoding::Xml)
    {
        xml::XmlSerializer writer(scene.Allocator());
        const uint32_t status = body(writer, true);
        if (status != kCaptured)
            return status;
        xml::XmlString text;
        writer.GetOutput(text);
        const int64_t size = int64_t(text.Size());
        // A short write counts as a failure of its own, because the serializer has finished by
        // then and its status cannot show it.
        return stream.Write(text.Data(), size) < size ? kNotWrittenOut : kCaptured;
    }
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    return body(writer, false);
}

uint32_t Outcome(const core::Serializer& s)
{
    return s.IsOk() ? kCaptured : uint32_t(s.GetStatus());
}

} // namespace

uint32_t CapturePrefab(Scene& scene, EntityHandle root, core::IStream& stream, detail::SceneStreamEncoding encoding)
{
    // Refused before a serializer exists, so the stream stays untouched.
    if (root.IsNull())
        return kMissingRoot;
    return CaptureFrame(scene, stream, encoding, [&](core::Serializer& s, bool xml) {
        return detail::CapturePrefabBody(s, xml, scene, root);
    });
}

uint32_t CaptureInstanceAsTemplate(Scene& scene, PrefabInstanceState& state, core::IStream& stream,
                                   const PrefabPayloadLoader* resolver, detail::SceneStreamEncoding encoding)
{
    return CaptureFrame(scene, stream, encoding, [&](core::Serializer& s, bool xml) {
        return detail::CaptureInstanceAsTemplateBody(s, xml, scene, state, resolver);
    });
}

namespace detail {

void CollectSubtree(Scene& scene, EntityHandle root, Array<EntityHandle>& out)
{
    if (!scene.IsValid(root))
        return;
    Array<EntityHandle> stack;
    Array<EntityHandle> children;
    stack.PushBack(root);
    while (!stack.IsEmpty())
    {
        const EntityHandle entity = stack[stack.Size() - 1];
        stack.PopBack();
        out.PushBack(entity);
        children.Clear();
        for (EntityHandle child = scene.GetFirstChild(entity); scene.IsValid(child); child = scene.GetNextSibling(child))
            children.PushBack(child);
        // Pushed last to first so that the first child is popped next. For R with children A and
        // B, and C below A, the stack goes R; B A; B C; B, and the output is R, A, C, B.
        for (uint64_t i = children.Size(); i > 0; --i)
            stack.PushBack(children[i - 1]);
    }
}

void CollectContainedInstances(Scene& scene, EntityHandle root, Array<PrefabInstanceState*>& out, IdSet& members)
{
    PrunePrefabInstances(scene);
    for (const core::UniquePtr<PrefabInstanceState>& state : PrefabInstances(scene))
    {
        const EntityHandle instanceRoot = scene.FindEntity(state->root);
        // An instance rooted at `root` itself is left out, so when an instance is captured as its
        // own template its members are listed as ordinary entities.
        if (instanceRoot == root)
            continue;
        bool inside = false;
        // Climbs from the instance's root until it meets `root` or runs out of parents. Instances
        // at any depth qualify, so one nested inside another nested instance gets its own entry.
        for (EntityHandle up = scene.GetParent(instanceRoot); scene.IsValid(up) && !inside; up = scene.GetParent(up))
            inside = up == root;
        if (!inside)
            continue;
        out.PushBack(state.Get());
        for (const Guid& live : state->live)
            members.InsertOrAssign(live, 1);
    }
}

uint32_t CapturePrefabBody(core::Serializer& s, bool xml, Scene& scene, EntityHandle root)
{
    WriteHeader(s, scene, root);
    const Listed listed = ListSubtree(scene, root);
    // No id map and the live transform: the document takes over the scene's ids and the root's
    // present placement.
    WriteEntities(s, scene, listed.entities, root, nullptr, scene.GetLocalTransform(root));
    WriteComponents(s, scene, listed.entities, xml, nullptr);
    WritePrefabSectionStart(s, uint32_t(listed.contained.Size()));
    for (PrefabInstanceState* instance : listed.contained)
    {
        if (!s.IsOk())
            break;
        core::UniquePtr<PendingPrefabInstance> record = ComputeInstanceDeltas(scene, *instance);
        if (!record)
        {
            // Failing the serializer makes the out-of-memory case come back through Outcome like
            // any other write error.
            s.FailPayload(core::ErrorCode::OutOfMemory);
            break;
        }
        // A non-nil nestedSrcRoot replaces the live root id that the comparison put into the
        // record; otherwise the live id stays.
        if (!instance->nestedSrcRoot.IsNil())
            record->rootLive = instance->nestedSrcRoot;
        // Both fields link the instance to another one in this scene, a link that has no place in
        // a document standing alone.
        record->owner = Guid();
        record->nestedSrcRoot = Guid();
        WritePrefabRecord(s, scene, *record, xml);
    }
    s.EndArray();
    return Outcome(s);
}

uint32_t CaptureInstanceAsTemplateBody(core::Serializer& s, bool xml, Scene& scene, PrefabInstanceState& state,
                                       const PrefabPayloadLoader* resolver)
{
    const EntityHandle root = scene.FindEntity(state.root);
    if (root.IsNull())
        return kMissingRoot;
    // Live to src, the reverse of MemberIdMap. Writing members under their src ids keeps the
    // document's ids stable, so the src lists held by other instances of the prefab still match
    // it. `live` must be at least as long as `src`.
    IdMap map;
    for (uint64_t i = 0; i < state.src.Size(); ++i)
        map.InsertOrAssign(state.live[i], state.src[i]);

    WriteHeader(s, scene, root);
    const Listed listed = ListSubtree(scene, root);
    core::Transform rootTransform = scene.GetLocalTransform(root);
    for (uint64_t i = 0; i < state.src.Size(); ++i)
    {
        // The root is written with the transform recorded for it, not its present one, so placing
        // this instance does not move the prefab. If (0, 0, 0) is recorded and the instance stands
        // at (5, 0, 0), the document gets (0, 0, 0). Without a recorded value the live transform
        // is used.
        if (state.live[i] == state.root && i < state.memberTransforms.Size())
        {
            rootTransform = state.memberTransforms[i];
            break;
        }
    }
    WriteEntities(s, scene, listed.entities, root, &map, rootTransform);
    WriteComponents(s, scene, listed.entities, xml, &map);
    WritePrefabSectionStart(s, uint32_t(listed.contained.Size()));
    for (PrefabInstanceState* instance : listed.contained)
    {
        if (!s.IsOk())
            break;
        // A nested instance is compared with its own prefab's document where that can be loaded.
        // Its baselines may already include what the outer prefab customized, and such changes
        // would not show up as differences; hence the warning on the fallback.
        core::UniquePtr<core::IStream> own = resolver && *resolver ? (*resolver)(instance->prefab) : nullptr;
        core::UniquePtr<PendingPrefabInstance> record;
        if (own)
        {
            record = ComputeInstanceDeltasVsTemplate(scene, *instance, *own);
            own.Reset();
        }
        else
        {
            core::Logf(core::LogLevel::Warning, u8"Scene",
                       u8"apply-to-prefab: nested template unresolved - owner customization may be lost");
            record = ComputeInstanceDeltas(scene, *instance);
        }
        if (!record)
        {
            s.FailPayload(core::ErrorCode::OutOfMemory);
            break;
        }
        if (!instance->nestedSrcRoot.IsNil())
            record->rootLive = instance->nestedSrcRoot;
        // The neighbours may be members of the captured instance, which this document lists under
        // their src ids. Without the mapping the record would name live ids that the document does
        // not contain.
        record->parent = Mapped(&map, record->parent);
        record->nextSibling = Mapped(&map, record->nextSibling);
        // Matters for the baseline fallback, which copies both fields from the state; the template
        // comparison leaves them unset.
        record->owner = Guid();
        record->nestedSrcRoot = Guid();
        WritePrefabRecord(s, scene, *record, xml);
    }
    s.EndArray();
    return Outcome(s);
}

} // namespace detail

} // namespace foundation::scene
