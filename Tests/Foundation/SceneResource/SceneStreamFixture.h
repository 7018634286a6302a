// A small scene with everything a scene stream carries: a hierarchy, two component types, system
// settings and a waiting prefab record. Shared by the stream tests and the stream fuzz target,
// whose seed corpus is written from it.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <string>

namespace scenefixture {

namespace fs = foundation::scene;
namespace fc = foundation::core;

struct Glow
{
    float intensity = 1.0f;
    fc::String label;
};

inline void Serialize(fc::ISerializer& s, Glow& glow)
{
    s.Key("intensity");
    s.Scalar(&glow.intensity, fc::ScalarKind::F32);
    s.Key("label");
    s.Text(glow.label);
}
inline void ResolveResources(foundation::resource::ResourceManager&, Glow&) {}

struct Tag
{
    uint32_t value = 0;
};

inline void Serialize(fc::ISerializer& s, Tag& tag)
{
    s.Key("value");
    s.Scalar(&tag.value, fc::ScalarKind::U32);
}
inline void ResolveResources(foundation::resource::ResourceManager&, Tag&) {}

struct GlowManager : fs::SerializableComponentManager<Glow>
{
    GlowManager() : SerializableComponentManager<Glow>(u8"glow") {}
};

struct TagManager : fs::SerializableComponentManager<Tag>
{
    TagManager() : SerializableComponentManager<Tag>(u8"tag") {}
};

struct Fog
{
    float density = 0.0f;
};

struct FogSystem : fs::SceneSystem
{
    Fog fog;
    const fc::TypeInfo* SettingsType() const override { return &fc::TypeOf<Fog>(); }
    void* SettingsInstance() override { return &fog; }
    fc::StringView SettingsId() const override { return u8"fog"; }
    void SerializeSettings(fc::ISerializer& s) override
    {
        s.Key("density");
        s.Scalar(&fog.density, fc::ScalarKind::F32);
    }
};

// The systems every fixture scene has.
inline void AddSystems(fs::Scene& scene)
{
    scene.AddSystem<GlowManager>();
    scene.AddSystem<TagManager>();
    scene.AddSystem<FogSystem>();
}

inline fc::Guid Id(uint64_t n)
{
    fc::Guid id;
    id.high = 0x1000 + n;
    id.low = n;
    return id;
}

// "root" with children "a" (inactive, moved) and "b", and "b" with a child "c"; a second root
// "solo". Glow on root and c, Tag on a and solo; fog density 0.5; one waiting prefab instance.
inline void Populate(fs::Scene& scene)
{
    scene.SetName(u8"Fixture");
    const fs::EntityHandle root = scene.CreateEntity(Id(1), u8"root");
    const fs::EntityHandle a = scene.CreateEntity(Id(2), u8"a");
    const fs::EntityHandle b = scene.CreateEntity(Id(3), u8"b");
    const fs::EntityHandle c = scene.CreateEntity(Id(4), u8"c");
    const fs::EntityHandle solo = scene.CreateEntity(Id(5), u8"solo");
    scene.SetParent(a, root);
    scene.SetParent(b, root);
    scene.SetParent(c, b);
    scene.SetActive(a, false);
    fc::Transform moved;
    moved.position = {1.5f, -2.0f, 3.25f};
    moved.rotation = {0.0f, 0.70710677f, 0.0f, 0.70710677f};
    moved.scale = {2.0f, 2.0f, 0.5f};
    scene.SetLocalTransform(a, moved);
    GlowManager* glow = scene.GetSystem<GlowManager>();
    glow->Add(root)->intensity = 0.25f;
    Glow* lit = glow->Add(c);
    lit->intensity = 4.0f;
    lit->label = fc::String(u8"lamp <\"&'>");
    scene.GetSystem<TagManager>()->Add(a)->value = 7;
    scene.GetSystem<TagManager>()->Add(solo)->value = 0xFFFFFFFFu;
    scene.GetSystem<FogSystem>()->fog.density = 0.5f;

    fc::IAllocator& allocator = scene.Allocator();
    fc::UniquePtr<fs::PendingPrefabInstance> pending(allocator.New<fs::PendingPrefabInstance>(), &allocator);
    pending->prefab = Id(100);
    pending->parent = Id(1);
    pending->transform.position = {0.0f, 1.0f, 0.0f};
    pending->rootLive = Id(101);
    pending->placement = false;
    pending->src.PushBack(Id(200));
    pending->live.PushBack(Id(101));
    pending->destroyed.PushBack(Id(201));
    pending->transformOverrideSrc.PushBack(Id(202));
    pending->transformOverrides.PushBack(moved);
    // One override of a known type (travels as fields in XML), one of an unknown type (as a blob),
    // and one removal.
    fs::EntityHandle scratch = scene.CreateEntity(u8"scratch");
    glow->Add(scratch)->intensity = 9.0f;
    fs::PendingPrefabComponentOp changed;
    changed.src = Id(200);
    changed.typeId = fc::String(u8"glow");
    changed.op = uint8_t(fs::PrefabComponentOpKind::Changed);
    fs::detail::ComponentToBlob(*glow, scratch, changed.blob);
    scene.DestroyEntity(scratch);
    pending->componentOps.PushBack(std::move(changed));
    fs::PendingPrefabComponentOp unknown;
    unknown.src = Id(200);
    unknown.typeId = fc::String(u8"ghost");
    unknown.op = uint8_t(fs::PrefabComponentOpKind::Added);
    unknown.blob.PushBack(1);
    unknown.blob.PushBack(2);
    pending->componentOps.PushBack(std::move(unknown));
    fs::PendingPrefabComponentOp removed;
    removed.src = Id(202);
    removed.typeId = fc::String(u8"tag");
    removed.op = uint8_t(fs::PrefabComponentOpKind::Removed);
    pending->componentOps.PushBack(std::move(removed));
    fs::AddPendingPrefabInstance(scene, std::move(pending));
}

// The scene as a stream of `encoding`, prefab instances referenced; empty when the write fails.
inline std::string WriteStream(fs::Scene& scene, fs::detail::SceneStreamEncoding encoding)
{
    if (encoding == fs::detail::SceneStreamEncoding::Xml)
    {
        foundation::xml::XmlSerializer writer(fc::DefaultAllocator());
        fs::SerializeScene(writer, scene, fs::ScenePrefabMode::Referenced, true, encoding);
        fc::String text;
        writer.GetOutput(text);
        return writer.IsOk() ? std::string(reinterpret_cast<const char*>(text.Data()), text.Size()) : std::string();
    }
    fc::MemoryStream stream(fc::DefaultAllocator());
    fc::BinarySerializer writer(stream, fc::SerializeMode::Write);
    fs::SerializeScene(writer, scene, fs::ScenePrefabMode::Referenced, true, encoding);
    return writer.IsOk() ? std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size())
                         : std::string();
}

// Reads `bytes` into the scene as a loader does (the encoding sniffed); false when it fails.
inline bool ReadStream(const std::string& bytes, fs::Scene& scene)
{
    fc::MemoryStream stream(fc::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0, fc::sys::SeekOrigin::Begin);
    fs::detail::SceneStreamReader reader;
    fc::Serializer* serializer = reader.Open(stream);
    if (!serializer)
        return false;
    fs::SerializeScene(*serializer, scene, fs::ScenePrefabMode::Referenced, true, reader.Encoding());
    return serializer->IsOk();
}

} // namespace scenefixture
