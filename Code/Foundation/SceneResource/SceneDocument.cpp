// Scene and prefab documents, scene loading and conversion to binary.
#include "Foundation/SceneResource/SceneDocument.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"

#include <cstring>
#include <mutex>

namespace foundation::scene {

// Scene and prefab documents carry only their name through serialization here; the scene content
// itself lives in the asset's "scene" stream. Registration makes both types known to the type
// registry and creatable by type id. Loading opens that stream and reads it into a scene, and the
// transcoder passes XML through a scratch scene to write it out as binary. Resource binding is a
// separate step, offered for a whole scene or for one entity's subtree.
void SceneDocument::Serialize(core::ISerializer& s)
{
    s.Key("name");
    s.Text(name);
}

core::TypeInfo const& SceneDocument::StaticType() noexcept
{
    // Built on the first call and then shared; C++ guarantees that concurrent first calls
    // construct a local static once.
    static const core::TypeInfo s_record =
        core::MakeTypeInfo<SceneDocument>("SceneDocument", "rtti::scene", &core::ISerializable::StaticType(), 0);
    return s_record;
}

void PrefabDocument::Serialize(core::ISerializer& s)
{
    s.Key("name");
    s.Text(name);
}

core::TypeInfo const& PrefabDocument::StaticType() noexcept
{
    static const core::TypeInfo s_record =
        core::MakeTypeInfo<PrefabDocument>("PrefabDocument", "rtti::scene", &core::ISerializable::StaticType(), 0);
    return s_record;
}

void RegisterSceneResourceTypes()
{
    static std::once_flag s_once;
    // Repeated or concurrent calls register the types a single time.
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(SceneDocument::StaticType(), core::kRuntimeTypeDomain);
        core::GlobalTypeRegistry().Register(PrefabDocument::StaticType(), core::kRuntimeTypeDomain);
        core::GlobalSerializableRegistry().Register(SceneDocument::StaticType().id, [] {
            return core::RefPtr<core::ISerializable>(core::MakeRef<SceneDocument>(core::DefaultAllocator()));
        });
        core::GlobalSerializableRegistry().Register(PrefabDocument::StaticType().id, [] {
            return core::RefPtr<core::ISerializable>(core::MakeRef<PrefabDocument>(core::DefaultAllocator()));
        });
    });
}

const resource::ResourceModule kSceneResourceModule{u8"scene", &RegisterSceneResourceTypes, nullptr, 0};

// NotFound means that the asset has no "scene" stream, Internal that the stream could not be
// opened as a scene. Otherwise the result is the serializer's status after the read; nothing is
// removed from the scene here when that status is an error.
core::ErrorCode LoadScene(const content::Instance& asset, Scene& scene)
{
    core::UniquePtr<core::IStream> stream = asset.ReadData(u8"scene");
    if (!stream)
        return core::ErrorCode::NotFound;
    detail::SceneStreamReader reader;
    core::Serializer* serializer = reader.Open(*stream);
    if (!serializer)
        return core::ErrorCode::Internal;
    SerializeScene(*serializer, scene, ScenePrefabMode::Referenced, true, reader.Encoding());
    return serializer->GetStatus();
}

// Input that is not XML is returned as a plain copy from the current position, without being
// checked. XML is read into `scratch`, which keeps the loaded content afterwards, and written out
// again from there.
core::Result<core::Array<uint8_t>> TranscodeSceneStreamToBinary(core::IStream& stream, Scene& scratch,
                                                                 bool withSystemSettings)
{
    const int64_t start = stream.Tell();
    uint8_t byte = 0;
    bool isXml = false;
    // The first byte that is not white space decides: "\n <" counts as XML, anything else as
    // binary. An empty stream counts as binary and yields an empty array.
    while (stream.Read(&byte, 1) == 1)
    {
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r')
            continue;
        isXml = byte == '<';
        break;
    }
    // The test consumed bytes that both branches need.
    stream.Seek(start, core::sys::SeekOrigin::Begin);
    if (!isXml)
    {
        const int64_t size = stream.Size();
        if (start < 0 || size < start)
            return core::ErrorCode::Unknown;
        core::Array<uint8_t> bytes;
        bytes.Resize(uint64_t(size - start));
        if (size > start && stream.Read(bytes.Data(), size - start) != size - start)
            return core::ErrorCode::Unknown;
        return bytes;
    }
    detail::SceneStreamReader reader;
    core::Serializer* xmlReader = reader.Open(stream);
    if (!xmlReader)
        return core::ErrorCode::Internal;
    // System settings are always read from the XML; `withSystemSettings` only decides whether they
    // are written to the output.
    SerializeScene(*xmlReader, scratch, ScenePrefabMode::Referenced, true, detail::SceneStreamEncoding::Xml);
    if (!xmlReader->IsOk())
        return xmlReader->GetStatus();
    core::MemoryStream output(core::DefaultAllocator());
    core::BinarySerializer writer(output, core::SerializeMode::Write);
    SerializeScene(writer, scratch, ScenePrefabMode::Referenced, withSystemSettings, detail::SceneStreamEncoding::Binary);
    if (!writer.IsOk())
        return writer.GetStatus();
    core::Array<uint8_t> bytes;
    bytes.Resize(output.Bytes().Size());
    // An empty array may have no storage, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.IsEmpty())
        std::memcpy(bytes.Data(), output.Bytes().Data(), bytes.Size());
    return bytes;
}

void ResolveSceneResources(Scene& scene, resource::ResourceManager& manager)
{
    for (SceneSystem* system : scene.Systems())
        system->ResolveResources(manager);
}

void ResolveEntityResources(Scene& scene, EntityHandle entity, resource::ResourceManager& manager)
{
    if (!scene.IsValid(entity))
        return;
    // Pre-order over the subtree without a stack per level.
    EntityHandle current = entity;
    // For E with children A and B, where A has a child A1, the order is E, A, A1, B.
    while (scene.IsValid(current))
    {
        for (SceneSystem* system : scene.Systems())
            system->ResolveEntityResources(current, manager);
        EntityHandle next = scene.GetFirstChild(current);
        if (scene.IsValid(next))
        {
            current = next;
            continue;
        }
        // Climbs until an ancestor has a next sibling. The loop ends on reaching `entity` before
        // looking at its siblings, so the walk stays inside the subtree.
        while (current != entity)
        {
            next = scene.GetNextSibling(current);
            if (scene.IsValid(next))
                break;
            current = scene.GetParent(current);
        }
        // Being back at `entity` means that the subtree is done, and the null handle ends the
        // outer loop.
        current = current == entity ? EntityHandle() : next;
    }
}

} // namespace foundation::scene
