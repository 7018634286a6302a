// Unresolved records read again once their manager or system exists.
#include "Foundation/SceneResource/UnresolvedRecords.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstring>

namespace foundation::scene {

namespace {

// Parses "<root>" + payload + "</root>" into `document`, keeping blank values as the stream
// reader does; false when it does not parse.
bool ParseWrapped(xml::XmlDocument& document, core::Span<const uint8_t> payload)
{
    // An XML document has exactly one top-level element, so the wrapper lets a fragment that holds
    // several siblings, or none, parse as a document.
    core::String text(u8"<root>");
    text.Append(reinterpret_cast<const char8_t*>(payload.Data()), payload.Size());
    text.Append(u8"</root>");
    return document.ParseKeepingLoneWhitespace(text) == xml::XmlStatus::Ok;
}

// Both encodings come through here, so they share one layout: the version header, then the fields
// as an object under a key. The settings type is dereferenced, so the caller must have found it
// non-null first.
void ReadSettings(core::ISerializer& serializer, SceneSystem& system)
{
    core::BeginVersionedPayload(serializer, *system.SettingsType());
    serializer.Key("settings");
    serializer.BeginObject();
    system.SerializeSettings(serializer);
    serializer.EndObject();
    serializer.PopVersionScope();
}

} // namespace

core::ErrorCode detail::ComponentToBlob(ComponentManagerBase& manager, EntityHandle entity, core::Array<uint8_t>& out)
{
    ComponentBlobWriter writer;
    return writer.Write(manager, entity, out);
}

core::ErrorCode detail::ComponentFromBlob(ComponentManagerBase& manager, EntityHandle entity,
                                          core::Span<const uint8_t> blob)
{
    ComponentBlobReader reader;
    return reader.Read(manager, entity, blob);
}

// Members are built in declaration order, so the stream must stay declared ahead of the serializer
// that is handed it.
detail::ComponentBlobWriter::ComponentBlobWriter()
    : m_stream(core::DefaultAllocator()), m_serializer(m_stream, core::SerializeMode::Write)
{
}

core::ErrorCode detail::ComponentBlobWriter::Write(ComponentManagerBase& manager, EntityHandle entity,
                                                   core::Array<uint8_t>& out)
{
    out.Clear();
    m_stream.Clear();
    m_serializer.Restart();
    manager.WriteComponent(m_serializer, entity);
    if (!m_serializer.IsOk())
        return m_serializer.GetStatus();
    const core::Span<const uint8_t> bytes = m_stream.Bytes();
    out.Resize(bytes.Size());
    // An empty view may hold a null pointer, which memcpy does not accept even for a size of zero.
    if (bytes.Size() != 0)
        std::memcpy(out.Data(), bytes.Data(), bytes.Size());
    return core::ErrorCode::Ok;
}

detail::ComponentBlobReader::ComponentBlobReader()
    : m_stream(core::DefaultAllocator()), m_serializer(m_stream, core::SerializeMode::Read)
{
}

// Gets the header by writing one: a version scope opened and closed with no fields between leaves
// just the header bytes in a scratch stream. An entry count of zero means not learnt, so it is set
// last, after the bytes are in place.
void detail::ComponentBlobReader::LearnHeader(const core::TypeInfo& type)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    core::BeginVersionedPayload(writer, type);
    writer.PopVersionScope();
    m_header.Clear();
    m_headerEntryCount = 0;
    if (!writer.IsOk())
        return;
    const core::Span<const uint8_t> bytes = stream.Bytes();
    m_header.Resize(bytes.Size());
    std::memcpy(m_header.Data(), bytes.Data(), bytes.Size());
    m_headerEntryCount = core::VersionedPayloadEntries(type, m_headerEntries);
}

core::ErrorCode detail::ComponentBlobReader::Read(ComponentManagerBase& manager, EntityHandle entity,
                                                  core::Span<const uint8_t> blob)
{
    const core::TypeInfo* type = manager.PayloadType();
    // Learning costs a write, so it waits for a type's second blob in a row. For types A, A, A, B
    // the first A is read in full, the second learns the header and can use it, the third reuses
    // it, and B starts over; A, B, A, B never learns.
    if (type != m_lastType)
    {
        m_lastType = type;
        m_header.Clear();
        m_headerEntryCount = 0;
    }
    else if (type && m_headerEntryCount == 0)
    {
        LearnHeader(*type);
    }
    const uint64_t header = m_header.Size();
    // The size test must come before memcmp, which would otherwise read past a short blob. With a
    // 12-byte header, a matching 40-byte blob skips 12 and leaves 28 bytes of fields; a mismatch
    // skips nothing.
    const bool known = m_headerEntryCount != 0 && blob.Size() >= header &&
                       std::memcmp(blob.Data(), m_header.Data(), header) == 0;
    const uint64_t skip = known ? header : 0;
    m_stream.Clear();
    if (blob.Size() > skip)
        m_stream.Write(blob.Data() + skip, int64_t(blob.Size() - skip));
    m_stream.Seek(0, core::sys::SeekOrigin::Begin);
    m_serializer.Restart();
    // Reading adds at most the entity's own component, so a count that grew means it had none.
    const uint32_t before = manager.ComponentCount();
    bool read = false;
    if (known)
    {
        // The header bytes were skipped, so the versions they carry are supplied from the learnt
        // entries, and only the fields are read.
        m_serializer.PushVersionScope(m_headerEntries, m_headerEntryCount);
        read = manager.ReadComponentFields(m_serializer, entity);
        m_serializer.PopVersionScope();
    }
    else
    {
        read = manager.ReadComponent(m_serializer, entity);
    }
    if (read && m_serializer.IsOk())
        return core::ErrorCode::Ok;
    // A manager whose reader adds before it reads must not leave a default behind.
    if (manager.ComponentCount() > before && manager.HasComponent(entity))
        manager.RemoveComponent(entity);
    // The serializer can be fine here when the manager itself returned false, and that must still
    // not be reported as Ok.
    return m_serializer.IsOk() ? core::ErrorCode::Internal : m_serializer.GetStatus();
}

void ResolveUnresolvedComponents(Scene& scene, ComponentManagerBase& manager)
{
    core::Array<Scene::UnresolvedComponent> taken;
    // The records leave the scene before any is read, so each gets one attempt and a later call
    // does not meet it again.
    scene.TakeUnresolvedComponents(manager.SerializationTypeId(), taken);
    for (const Scene::UnresolvedComponent& record : taken)
    {
        const EntityHandle entity = scene.FindEntity(record.owner);
        if (entity.IsNull())
            continue;
        if (record.encoding != uint8_t(detail::SceneStreamEncoding::Xml))
        {
            if (detail::ComponentFromBlob(manager, entity, record.payload) != core::ErrorCode::Ok)
                core::Logf(core::LogLevel::Warning, u8"Scene", u8"unresolved component of type '{}' could not be read",
                           record.typeId.GetView());
            continue;
        }
        xml::XmlDocument document(scene.Allocator());
        if (!ParseWrapped(document, record.payload))
        {
            core::Logf(core::LogLevel::Warning, u8"Scene", u8"unresolved component of type '{}' failed to re-parse",
                       record.typeId.GetView());
            continue;
        }
        xml::XmlSerializer serializer(document);
        serializer.Key("data");
        serializer.BeginObject();
        // ReadComponent reads the version header itself, so no version scope is opened here,
        // unlike for settings.
        manager.ReadComponent(serializer, entity);
        serializer.EndObject();
    }
}

void ResolveUnresolvedSettings(Scene& scene, SceneSystem& system)
{
    // Tested before the take, so a record is not used up for a system that could not read it.
    if (!system.SettingsType())
        return;
    Scene::UnresolvedSettings record;
    if (!scene.TakeUnresolvedSettings(system.SettingsId(), record))
        return;
    if (record.encoding == uint8_t(detail::SceneStreamEncoding::Xml))
    {
        xml::XmlDocument document(scene.Allocator());
        if (!ParseWrapped(document, record.payload))
        {
            core::Logf(core::LogLevel::Warning, u8"Scene", u8"unresolved settings of system '{}' failed to re-parse",
                       record.systemId.GetView());
            return;
        }
        xml::XmlSerializer serializer(document);
        ReadSettings(serializer, system);
        return;
    }
    core::MemoryStream stream(core::DefaultAllocator());
    if (!record.payload.IsEmpty())
        stream.Write(record.payload.Data(), record.payload.Size());
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer serializer(stream, core::SerializeMode::Read);
    ReadSettings(serializer, system);
}

// Kept records go first and carried overrides last, so an override lands on top of what a record
// restored for the same component.
void ResolveAllUnresolvedRecords(Scene& scene)
{
    if (!scene.UnresolvedComponents().IsEmpty())
    {
        for (SceneSystem* system : scene.Systems())
        {
            ComponentManagerBase* manager = system->AsComponentManager();
            if (manager && manager->IsSerializable())
                ResolveUnresolvedComponents(scene, *manager);
        }
    }
    if (!scene.UnresolvedSettingsRecords().IsEmpty())
    {
        for (SceneSystem* system : scene.Systems())
            ResolveUnresolvedSettings(scene, *system);
    }

    // Overrides of live prefab instances kept because their component type had no manager: those
    // whose manager has arrived apply now, the rest stay carried.
    PrunePrefabInstances(scene);
    for (const core::UniquePtr<PrefabInstanceState>& owned : PrefabInstances(scene))
    {
        PrefabInstanceState& state = *owned;
        // Counting down lets RemoveAt shift only entries already visited. With 3 ops the indices
        // are 2, 1, 0; the loop ends when i reaches 0, so the unsigned counter never wraps.
        for (uint64_t i = state.carriedOps.Size(); i > 0; --i)
        {
            // A reference into the list, so it must not be used after the RemoveAt that ends this
            // pass.
            const PendingPrefabComponentOp& op = state.carriedOps[i - 1];
            ComponentManagerBase* manager = scene.FindManagerBySerializationId(op.typeId.GetView());
            if (!manager)
                continue;
            EntityHandle entity;
            // The two lists are parallel: if op.src equals src[1], the entity is the one live[1]
            // names. No match, or a member no longer in the scene, leaves the handle null.
            for (uint64_t m = 0; m < state.src.Size() && m < state.live.Size(); ++m)
            {
                if (state.src[m] == op.src)
                {
                    entity = scene.FindEntity(state.live[m]);
                    break;
                }
            }
            if (!entity.IsNull())
            {
                if (op.op == uint8_t(PrefabComponentOpKind::Removed))
                {
                    if (manager->HasComponent(entity))
                        manager->RemoveComponent(entity);
                }
                else if (detail::ComponentFromBlob(*manager, entity, op.blob) == core::ErrorCode::Ok)
                {
                    detail::RemapOverrideEntityRefs(*manager, entity, state);
                }
                else
                {
                    core::Logf(core::LogLevel::Warning, u8"Scene", u8"carried override of type '{}' could not be read",
                               op.typeId.GetView());
                }
            }
            // Once a manager exists the override is spent, whether it was applied, could not be
            // read or had no member left; only the continue above keeps it carried.
            state.carriedOps.RemoveAt(i - 1);
        }
    }
}

} // namespace foundation::scene
