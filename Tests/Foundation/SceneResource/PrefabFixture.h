// Prefab fixtures: a component with entity references (direct, in containers and in nested
// records), the systems every prefab test scene has, and the "crate" prefab source. Shared by the
// prefab tests and the prefab spawn fuzz target, whose seed corpus is written from them.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/Prefab.h"
#include "SceneStreamFixture.h"

#include <string>

namespace prefabfixture {

namespace fs = foundation::scene;
namespace fc = foundation::core;

struct Inner
{
    fs::EntityRef target;
};

struct Link
{
    fs::EntityRef target;
    fc::Array<fs::EntityRef> targets;
    Inner inner;
    fc::Array<Inner> inners;
};

inline void SerializeRef(fc::ISerializer& s, const char* key, fs::EntityRef& ref)
{
    s.Key(key);
    fs::Serialize(s, ref);
}

inline void SerializeRefs(fc::ISerializer& s, const char* key, fc::Array<fs::EntityRef>& refs)
{
    uint32_t count = uint32_t(refs.Size());
    s.Key(key);
    s.BeginArray(count);
    if (s.Mode() == fc::SerializeMode::Read)
        refs.Clear();
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        fs::EntityRef ref = s.Mode() == fc::SerializeMode::Read ? fs::EntityRef() : refs[i];
        SerializeRef(s, "ref", ref);
        if (s.Mode() == fc::SerializeMode::Read)
            refs.PushBack(ref);
    }
    s.EndArray();
}

inline void Serialize(fc::ISerializer& s, Link& link)
{
    SerializeRef(s, "target", link.target);
    SerializeRefs(s, "targets", link.targets);
    SerializeRef(s, "inner", link.inner.target);
    fc::Array<fs::EntityRef> inners;
    for (const Inner& inner : link.inners)
        inners.PushBack(inner.target);
    SerializeRefs(s, "inners", inners);
    if (s.Mode() == fc::SerializeMode::Read)
    {
        link.inners.Clear();
        for (const fs::EntityRef& ref : inners)
            link.inners.PushBack(Inner{ref});
    }
}
inline void ResolveResources(foundation::resource::ResourceManager&, Link&) {}

// Reflected once, so references inside the component can be found by walking its record.
inline void RegisterLinkTypes()
{
    static const bool s_once = [] {
        static const fc::TypeData s_inner =
            fc::TypeBuilder<Inner>("Inner", "rtti::test").Property<&Inner::target>("target").BuildInPlace();
        fc::RegisterArrayType<fs::EntityRef>();
        fc::RegisterArrayType<Inner>();
        static const fc::TypeData s_link = fc::TypeBuilder<Link>("Link", "rtti::test")
                                               .Property<&Link::target>("target")
                                               .Property<&Link::targets>("targets")
                                               .Property<&Link::inner>("inner")
                                               .Property<&Link::inners>("inners")
                                               .BuildInPlace();
        return true;
    }();
    (void)s_once;
}

struct LinkManager : fs::SerializableComponentManager<Link>
{
    LinkManager() : SerializableComponentManager<Link>(u8"link") { RegisterLinkTypes(); }
};

inline void AddSystems(fs::Scene& scene, bool withTag = true)
{
    scene.AddSystem<scenefixture::GlowManager>();
    if (withTag)
        scene.AddSystem<scenefixture::TagManager>();
    scene.AddSystem<LinkManager>();
    fs::AddPrefabSpawnSceneManagers(scene);
}

// Ids of the crate's entities inside its document.
inline fc::Guid Src(uint64_t n)
{
    return fc::Guid(0xC0000 + n, n);
}

// "crate" (scale 2, at x 1, glowing 0.5) with the child "lid" (tag 3, at y 1) and the lid's child
// "handle", whose link points at the lid. Created in `scene` with the document ids; the root.
inline fs::EntityHandle BuildCrate(fs::Scene& scene)
{
    const fs::EntityHandle crate = scene.CreateEntity(Src(1), u8"crate");
    const fs::EntityHandle lid = scene.CreateEntity(Src(2), u8"lid");
    const fs::EntityHandle handle = scene.CreateEntity(Src(3), u8"handle");
    scene.SetParent(lid, crate);
    scene.SetParent(handle, lid);
    fc::Transform t;
    t.position = {1.0f, 0.0f, 0.0f};
    t.scale = {2.0f, 2.0f, 2.0f};
    scene.SetLocalTransform(crate, t);
    fc::Transform up;
    up.position = {0.0f, 1.0f, 0.0f};
    scene.SetLocalTransform(lid, up);
    scene.GetSystem<scenefixture::GlowManager>()->Add(crate)->intensity = 0.5f;
    scene.GetSystem<scenefixture::TagManager>()->Add(lid)->value = 3;
    scene.GetSystem<LinkManager>()->Add(handle)->target = fs::EntityRef(Src(2));
    return crate;
}

inline std::string Capture(fs::Scene& scene, fs::EntityHandle root, fs::detail::SceneStreamEncoding encoding)
{
    fc::MemoryStream stream(fc::DefaultAllocator());
    if (fs::CapturePrefab(scene, root, stream, encoding) != 0)
        return {};
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

inline std::string CrateDocument(fs::detail::SceneStreamEncoding encoding)
{
    fs::Scene source(fc::DefaultAllocator(), u8"source");
    AddSystems(source);
    return Capture(source, BuildCrate(source), encoding);
}

inline fc::UniquePtr<fc::IStream> StreamOf(const std::string& bytes)
{
    fc::MemoryStream* stream = fc::DefaultAllocator().New<fc::MemoryStream>(fc::DefaultAllocator());
    if (!bytes.empty())
        stream->Write(bytes.data(), int64_t(bytes.size()));
    stream->Seek(0, fc::sys::SeekOrigin::Begin);
    return fc::UniquePtr<fc::IStream>(stream, &fc::DefaultAllocator());
}

} // namespace prefabfixture
