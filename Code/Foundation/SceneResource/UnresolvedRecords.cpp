// Unresolved records read again once their manager or system exists.
#include "Foundation/SceneResource/UnresolvedRecords.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/Xml/XmlSerializer.h"

namespace foundation::scene {

namespace {

// Parses "<root>" + payload + "</root>" into `document`; false when it does not parse.
bool ParseWrapped(xml::XmlDocument& document, core::Span<const uint8_t> payload)
{
    core::String text(u8"<root>");
    text.Append(reinterpret_cast<const char8_t*>(payload.Data()), payload.Size());
    text.Append(u8"</root>");
    return document.Parse(text) == xml::XmlStatus::Ok;
}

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

void detail::ComponentFromBlob(ComponentManagerBase& manager, EntityHandle entity, core::Span<const uint8_t> blob)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (blob.Size() != 0)
        stream.Write(blob.Data(), blob.Size());
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer serializer(stream, core::SerializeMode::Read);
    manager.ReadComponent(serializer, entity);
}

void ResolveUnresolvedComponents(Scene& scene, ComponentManagerBase& manager)
{
    core::Array<Scene::UnresolvedComponent> taken;
    scene.TakeUnresolvedComponents(manager.SerializationTypeId(), taken);
    for (const Scene::UnresolvedComponent& record : taken)
    {
        const EntityHandle entity = scene.FindEntity(record.owner);
        if (entity.IsNull())
            continue;
        if (record.encoding != uint8_t(detail::SceneStreamEncoding::Xml))
        {
            detail::ComponentFromBlob(manager, entity, record.payload);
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
        manager.ReadComponent(serializer, entity);
        serializer.EndObject();
    }
}

void ResolveUnresolvedSettings(Scene& scene, SceneSystem& system)
{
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
}

} // namespace foundation::scene
