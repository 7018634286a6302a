// Kept component and settings records read once their manager or system exists.
#include "Foundation/SceneResource/UnresolvedRecords.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using foundation::core::DefaultAllocator;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;

namespace {

// The default of 1.0 differs from the 2.5 the test stores, so a component that was attached but
// never filled in is noticed.
struct Glow
{
    float intensity = 1.0f;
};

// One function serves reading and writing: the serializer gets the address of the field and either
// stores from it or loads into it. The key has to come before the value it names.
void Serialize(foundation::core::ISerializer& s, Glow& glow)
{
    s.Key("intensity");
    s.Scalar(&glow.intensity, foundation::core::ScalarKind::F32);
}

// Glow holds a single float and refers to no resource, so there is nothing to look up.
void ResolveResources(foundation::resource::ResourceManager&, Glow&) {}

struct GlowManager : foundation::scene::SerializableComponentManager<Glow>
{
    // This id has to equal the typeId that Keep() puts in its records, since that text is what
    // ties a kept record to this manager.
    GlowManager() : SerializableComponentManager<Glow>(u8"glow") {}
};

struct Fog
{
    // Starts at 0, unlike the 0.25 and 0.75 in the records, so a density that was never read shows
    // up.
    float density = 0.0f;
};

// A system with settings, the way an environment system keeps them.
struct FogSystem : foundation::scene::SceneSystem
{
    Fog fog;
    const foundation::core::TypeInfo* SettingsType() const override { return &foundation::core::TypeOf<Fog>(); }
    void* SettingsInstance() override { return &fog; }
    // Matches the systemId of the records built in the settings test.
    foundation::core::StringView SettingsId() const override { return u8"fog"; }
    void SerializeSettings(foundation::core::ISerializer& s) override
    {
        s.Key("density");
        s.Scalar(&fog.density, foundation::core::ScalarKind::F32);
    }
};

// The record text a scene stream keeps: the "data" object of one component, as XML.
std::string XmlRecord(float intensity)
{
    // A throwaway scene with its own manager writes the component, so the text comes from the real
    // WriteComponent() and not from a handwritten copy of the format.
    Scene scratch(DefaultAllocator(), u8"scratch");
    GlowManager* manager = scratch.AddSystem<GlowManager>();
    const EntityHandle e = scratch.CreateEntity();
    manager->Add(e)->intensity = intensity;
    foundation::xml::XmlSerializer writer(DefaultAllocator());
    writer.Key("data");
    writer.BeginObject();
    manager->WriteComponent(writer, e);
    writer.EndObject();
    foundation::core::String text;
    writer.GetOutput(text);
    std::string all(reinterpret_cast<const char*>(text.Data()), text.Size());
    // Cuts the serializer's whole document down to the "data" object: from the first "<object" up
    // to, but not including, the last "</root>". Searching from the back for the end keeps
    // everything nested inside the object.
    const size_t begin = all.find("<object");
    const size_t end = all.rfind("</root>");
    return all.substr(begin, end - begin);
}

// Adds a record by hand, as if a stream had been loaded while the glow manager was absent. The
// payload is copied byte by byte, so `payload` may be a temporary.
void Keep(Scene& scene, EntityHandle owner, const std::string& payload, SceneStreamEncoding encoding)
{
    Scene::UnresolvedComponent record;
    // The record names its owner by entity id and not by handle, so the entity must already exist
    // in `scene` when this is called.
    record.owner = scene.GetEntityId(owner);
    record.typeId = foundation::core::String(u8"glow");
    for (const char c : payload)
        record.payload.PushBack(uint8_t(c));
    record.encoding = uint8_t(encoding);
    scene.AddUnresolvedComponent(std::move(record));
}

} // namespace

TEST(UnresolvedRecords, XmlRecordsAttachOnceTheManagerExistsAndBrokenOnesAreDropped)
{
    test::LogRecorder log;
    Scene scene(DefaultAllocator(), u8"s");
    const EntityHandle good = scene.CreateEntity(u8"good");
    const EntityHandle broken = scene.CreateEntity(u8"broken");
    Keep(scene, good, XmlRecord(2.5f), SceneStreamEncoding::Xml);
    // The element is never closed, so this payload cannot be parsed even though its owner and type
    // are valid.
    Keep(scene, broken, "<object name=\"data\">", SceneStreamEncoding::Xml);

    foundation::scene::ResolveAllUnresolvedRecords(scene); // no manager yet: everything stays
    EXPECT_EQ(scene.UnresolvedComponents().Size(), 2u);

    GlowManager* manager = scene.AddSystem<GlowManager>();
    foundation::scene::ResolveAllUnresolvedRecords(scene);
    // An ASSERT, because the next line dereferences the result.
    ASSERT_NE(manager->Get(good), nullptr);
    EXPECT_EQ(manager->Get(good)->intensity, 2.5f);
    EXPECT_EQ(manager->Get(broken), nullptr);
    EXPECT_TRUE(scene.UnresolvedComponents().IsEmpty());
    // Exactly one line: neither the pass without a manager nor the good record logs anything, and
    // the broken record is reported once as it is dropped.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[Warning] Scene: unresolved component of type 'glow' failed to re-parse\n");

    // Nothing is left for a second pass.
    foundation::scene::ResolveUnresolvedComponents(scene, *manager);
    EXPECT_EQ(manager->ComponentCount(), 1u);
}

TEST(UnresolvedRecords, SettingsRecordsAreTakenOneAtATime)
{
    Scene scene(DefaultAllocator(), u8"s");
    // Builds a binary record with a writer system of its own, so the system under test is touched
    // by nothing but the resolve calls.
    const auto binarySettings = [](float density) {
        Fog fog{density};
        FogSystem writerSystem;
        writerSystem.fog = fog;
        foundation::core::MemoryStream stream(DefaultAllocator());
        foundation::core::BinarySerializer writer(stream, foundation::core::SerializeMode::Write);
        // Opens the version scope that PopVersionScope() closes below; the "settings" object has
        // to be written between the two.
        foundation::core::BeginVersionedPayload(writer, *writerSystem.SettingsType());
        writer.Key("settings");
        writer.BeginObject();
        writerSystem.SerializeSettings(writer);
        writer.EndObject();
        writer.PopVersionScope();
        Scene::UnresolvedSettings record;
        record.systemId = foundation::core::String(u8"fog");
        for (const uint8_t byte : stream.Bytes())
            record.payload.PushBack(byte);
        record.encoding = uint8_t(SceneStreamEncoding::Binary);
        return record;
    };
    // Both records carry the id "fog". Each resolve call takes one, in the order they were added:
    // density becomes 0.25 with one record left, then 0.75 with none.
    scene.AddUnresolvedSettings(binarySettings(0.25f));
    scene.AddUnresolvedSettings(binarySettings(0.75f));
    FogSystem* fog = scene.AddSystem<FogSystem>();
    foundation::scene::ResolveUnresolvedSettings(scene, *fog);
    EXPECT_EQ(fog->fog.density, 0.25f);
    EXPECT_EQ(scene.UnresolvedSettingsRecords().Size(), 1u);
    foundation::scene::ResolveUnresolvedSettings(scene, *fog);
    EXPECT_EQ(fog->fog.density, 0.75f);
    EXPECT_TRUE(scene.UnresolvedSettingsRecords().IsEmpty());
}
