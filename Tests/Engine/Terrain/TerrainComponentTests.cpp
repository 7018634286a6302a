// The terrain component: its defaults, its type record (names, attributes, data version and the
// four plain properties), exact-type writes through reflection, its scene record in both encodings,
// and what a read does to the terrain reference's binding.
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainDomain.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace et = engine::terrain;

namespace {

using Visit = std::function<void(core::ISerializer&)>;

// Copies by length rather than up to a terminator, and gives gtest a type it can compare and
// print.
std::string Str(const core::String& s)
{
    return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

// Runs the visit against a serializer over a memory stream and returns the finished bytes. Without
// a serializer it reports a failure and returns an empty string, so the visit never gets a null
// one.
std::string WriteWith(bool binary, const Visit& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    const core::SerializerContextFactory factory =
        binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory();
    core::UniquePtr<core::SerializerContext> context = factory(stream, core::SerializeMode::Write);
    EXPECT_TRUE(context && context->GetSerializer());
    if (!context || !context->GetSerializer())
        return {};
    visit(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    // The bytes are taken only after the flush, since output the context still holds would be
    // missing from the stream.
    EXPECT_TRUE(context->Flush(stream).IsOk());
    // The span points into the local stream, so its content is copied into the returned string
    // before the stream is destroyed.
    const core::Span<const uint8_t> bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// The counterpart of WriteWith. It reports no test failure itself but returns the serializer's
// status after the visit, or Internal if there is no serializer, and leaves the judgement to the
// caller.
core::ErrorCode ReadWith(const std::string& bytes, bool binary, const Visit& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    // Writing left the position at the end, so without this the reader would start behind the
    // data.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    const core::SerializerContextFactory factory =
        binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory();
    core::UniquePtr<core::SerializerContext> context = factory(stream, core::SerializeMode::Read);
    if (!context || !context->GetSerializer())
        return core::ErrorCode::Internal;
    visit(*context->GetSerializer());
    return context->GetSerializer()->GetStatus();
}

// Every key the record visits, in order, with the kind of value that follows it.
class KeyRecorder final : public core::ISerializer
{
public:
    // In write mode the component is the source of the values, so the calls below can record what
    // they are given without having to supply data.
    core::SerializeMode Mode() const override { return core::SerializeMode::Write; }
    uint32_t Version() const override { return 0; }
    uint32_t Version(uint64_t) const override { return 0; }
    // Scopes need no tracking, since Version answers 0 whatever was pushed.
    void PushVersionScope(const core::SerializedDataVersion*, uint64_t) override {}
    void PopVersionScope() override {}
    void Key(const char* key) override { keys.push_back(key); }
    void BeginObject() override { kinds.push_back("object"); }
    void EndObject() override {}
    void BeginArray(uint32_t&) override { kinds.push_back("array"); }
    void EndArray() override {}
    // Only bool and f32 get a name of their own. If lodBias became a double, for instance, it
    // would be recorded as "other" and the comparison with "f32" would fail.
    void Scalar(void*, core::ScalarKind kind) override
    {
        kinds.push_back(kind == core::ScalarKind::Bool ? "bool" : kind == core::ScalarKind::F32 ? "f32" : "other");
    }
    void Text(core::String&) override { kinds.push_back("text"); }
    void Blob(void*, uint64_t) override { kinds.push_back("blob"); }
    void GuidValue(core::Guid&) override { kinds.push_back("guid"); }
    // For a flat record the two lists run in parallel: keys[i] names the value whose kind is
    // kinds[i]. Array elements would break this, as they add kinds without keys.
    std::vector<std::string> keys;
    std::vector<std::string> kinds;
};

// Each field differs from its default, so a field that a read skips shows up as a wrong value. The
// bias of -1.75 is exact in binary floating point, which lets the tests compare with EXPECT_EQ.
et::TerrainComponent Filled()
{
    et::TerrainComponent c;
    // Names the asset by Guid only; no resource is bound to it.
    c.terrain = et::Ref<et::TerrainResource>(core::Guid(0x7e22, 0x41));
    c.castShadows = false;
    c.visible = false;
    c.lodBias = -1.75f;
    return c;
}

} // namespace

TEST(TerrainComponent, StartsWithItsDefaults)
{
    const et::TerrainComponent c;
    // An empty reference is checked on both sides: it names no asset, and neither the reference
    // nor its handle gives a resource.
    EXPECT_TRUE(c.terrain.AssetGuid().IsNil());
    EXPECT_EQ(c.terrain.Get(), nullptr);
    EXPECT_EQ(c.terrain.Handle().Get(), nullptr);
    EXPECT_TRUE(c.castShadows);
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(c.lodBias, 0.0f);

    // A component added to an entity starts the same way.
    fs::Scene scene(core::DefaultAllocator(), u8"defaults");
    auto* manager = scene.AddSystem<et::TerrainComponentManager>();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Str(core::String(manager->SerializationTypeId())), "terrain");
    EXPECT_FALSE(manager->IsSimulationOnly());
    EXPECT_EQ(manager->OwningScene(), &scene);
    const et::TerrainComponent* added = manager->Add(scene.CreateEntity(u8"ground"));
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->castShadows && added->visible && added->lodBias == 0.0f && added->terrain.AssetGuid().IsNil());
}

TEST(TerrainComponent, TypeRecordHasItsNameAttributesVersionAndFourPlainProperties)
{
    // Every test that looks at the type record registers it first, so each can run alone or in any
    // order.
    et::RegisterTerrainComponentReflection();
    et::RegisterTerrainComponentReflection(); // a second call changes nothing
    const core::TypeInfo& type = core::TypeOf<et::TerrainComponent>();
    EXPECT_STREQ(type.name, "TerrainComponent");
    EXPECT_STREQ(type.ns, "rtti::engine::terrain");
    EXPECT_EQ(type.base, nullptr);
    EXPECT_EQ(type.dataVersion, 2u);
    // Fatal, because the loop below indexes two attributes.
    ASSERT_EQ(type.attributeCount, 2u);
    const char* attributeNames[] = {"displayName", "category"};
    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_STREQ(type.attributes[i].name, attributeNames[i]);
        // The stored type is confirmed before the raw data pointer is cast to a String.
        ASSERT_TRUE(type.attributes[i].value.Is<core::String>());
        EXPECT_EQ(Str(*static_cast<const core::String*>(type.attributes[i].value.Data())), "Terrain");
    }

    // Parallel to the names below by index. The types are compared by address, which relies on
    // TypeOf giving the same TypeInfo object for a type each time.
    const core::TypeInfo* types[] = {&core::TypeOf<et::Ref<et::TerrainResource>>(), &core::TypeOf<bool>(),
                                     &core::TypeOf<bool>(), &core::TypeOf<float>()};
    const char* names[] = {"terrain", "castShadows", "visible", "lodBias"};
    ASSERT_EQ(type.propertyCount, 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(type.properties[i].name, names[i]);
        EXPECT_EQ(type.properties[i].type, types[i]);
        EXPECT_EQ(type.properties[i].flags, core::PropertyFlags::None);
        EXPECT_EQ(type.properties[i].attributeCount, 0u);
    }
    const core::TypeInfo* reference = type.properties[0].type;
    // The reference property must also tell which resource type it points to; the null check comes
    // first because the next line calls through the pointer.
    ASSERT_NE(reference->referenceOps, nullptr);
    EXPECT_EQ(reference->referenceOps->productType(), &et::TerrainResource::StaticType());
}

TEST(TerrainComponent, ReflectionReadsCopiesAndWritesOnlyTheExactType)
{
    et::RegisterTerrainComponentReflection();
    const core::TypeInfo& type = core::TypeOf<et::TerrainComponent>();
    et::TerrainComponent c;
    // Refers to c itself rather than a copy, so a write through the property is visible to the
    // lambdas below, which capture c by reference.
    const core::Instance self = core::Instance::From(&c);

    // One property with a value of a near but wrong type, one of the exact type, and a test of
    // whether the wanted value has arrived.
    struct Row
    {
        const char* property;
        core::Variant wrong;
        core::Variant right;
        std::function<bool()> written;
    };
    const et::Ref<et::TerrainResource> named(core::Guid(3, 4));
    // Each wrong value stands for the same content as the right one, so a silent conversion would
    // be caught. An int64 0 turned into a bool, for example, would set castShadows to false and
    // make written() true after a write that should have been refused.
    const Row rows[] = {
        {"terrain", core::Variant::From(core::Guid(3, 4)), core::Variant::From(named),
         [&] { return c.terrain.AssetGuid() == core::Guid(3, 4); }},
        {"castShadows", core::Variant::From(int64_t(0)), core::Variant::From(false), [&] { return !c.castShadows; }},
        {"visible", core::Variant::From(0.0f), core::Variant::From(false), [&] { return !c.visible; }},
        {"lodBias", core::Variant::From(2.5), core::Variant::From(2.5f), [&] { return c.lodBias == 2.5f; }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.property);
        const core::PropertyInfo& property = test::PropertyNamed(type, row.property);
        // The wrong write has to come first, while the field still holds its default. After the
        // right write, written() is true anyway and could not show that the refusal left the field
        // alone.
        EXPECT_EQ(property.set(self, row.wrong).Code(), core::ErrorCode::InvalidArgument);
        EXPECT_FALSE(row.written()) << "a refused write changes nothing";
        EXPECT_TRUE(property.set(self, row.right).IsOk());
        EXPECT_TRUE(row.written());
    }
    EXPECT_EQ(test::As<float>(test::PropertyNamed(type, "lodBias").get(self)), 2.5f);
    EXPECT_EQ(test::As<et::Ref<et::TerrainResource>>(test::PropertyNamed(type, "terrain").get(self)).AssetGuid(),
              core::Guid(3, 4));
}

TEST(TerrainComponent, RecordKeysComeInOrderAndRoundTripInBothEncodings)
{
    et::RegisterTerrainComponentReflection();
    // Not const, because Serialize takes the component by mutable reference for reading and
    // writing alike.
    et::TerrainComponent source = Filled();
    KeyRecorder recorder;
    et::Serialize(recorder, source);
    EXPECT_EQ(recorder.keys, (std::vector<std::string>{"terrain", "castShadows", "visible", "lodBias"}));
    // The reference is recorded as a bare Guid, with no object around it and nothing of the
    // resource it names.
    EXPECT_EQ(recorder.kinds, (std::vector<std::string>{"guid", "bool", "bool", "f32"}));

    // Through the store, as a scene stream carries it: the versioned payload of data version 2.
    fs::Scene scene(core::DefaultAllocator(), u8"records");
    auto* manager = scene.AddSystem<et::TerrainComponentManager>();
    const fs::EntityHandle from = scene.CreateEntity(u8"from");
    *manager->Add(from) = Filled();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { manager->WriteComponent(s, from); });
        ASSERT_FALSE(bytes.empty());
        if (!binary)
        {
            // Each key must start after the one before it. The quotes in the search strings keep a
            // key from matching inside a longer name. Starting at 0 is enough because the XML
            // cannot begin with a quoted attribute value.
            size_t last = 0;
            for (const char* key : {"\"terrain\"", "\"castShadows\"", "\"visible\"", "\"lodBias\""})
            {
                const size_t at = bytes.find(key);
                ASSERT_NE(at, std::string::npos) << key << " in " << bytes;
                EXPECT_GT(at, last) << key;
                last = at;
            }
        }
        // The new entity has no component yet, so ReadComponent has to create it as well as fill
        // it.
        const fs::EntityHandle to = scene.CreateEntity(u8"to");
        // The visit returns nothing, so the manager's answer is carried out through this variable,
        // next to the status that ReadWith returns.
        bool read = false;
        ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { read = manager->ReadComponent(s, to); }),
                  core::ErrorCode::Ok);
        ASSERT_TRUE(read);
        const et::TerrainComponent& back = *manager->Get(to);
        EXPECT_EQ(back.terrain.AssetGuid(), core::Guid(0x7e22, 0x41));
        EXPECT_FALSE(back.castShadows);
        EXPECT_FALSE(back.visible);
        EXPECT_EQ(back.lodBias, -1.75f);
        // Equal bytes on a second write show that reading lost nothing the record stores.
        EXPECT_EQ(WriteWith(binary, [&](core::ISerializer& s) { manager->WriteComponent(s, to); }), bytes)
            << "what was read writes the same bytes";
    }
}

TEST(TerrainComponent, AReadKeepsTheBindingOnlyForTheSameGuid)
{
    et::RegisterTerrainComponentReflection();
    // One resource serves all four passes, and this pointer keeps it alive whatever the reads do
    // to the references bound to it.
    core::RefPtr<et::TerrainResource> bound = core::MakeRef<et::TerrainResource>(core::DefaultAllocator());
    fs::Scene scene(core::DefaultAllocator(), u8"bindings");
    auto* manager = scene.AddSystem<et::TerrainComponentManager>();
    const fs::EntityHandle writer = scene.CreateEntity(u8"writer");
    *manager->Add(writer) = Filled();
    // Covers both encodings, each with a held reference that matches the stored Guid and one that
    // does not.
    for (bool binary : {false, true})
        for (bool same : {true, false})
        {
            SCOPED_TRACE(std::string(binary ? "binary" : "xml") + (same ? ", same Guid" : ", new Guid"));
            const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { manager->WriteComponent(s, writer); });
            // Both the store's read and the record's own read over a held component.
            const fs::EntityHandle held = scene.CreateEntity(u8"held");
            et::TerrainComponent& stored = *manager->Add(held);
            // The stored record names the Guid ending in 0x41, so holding 0x42 makes the read
            // change the asset. The binding is set afterwards, since this assignment replaces the
            // whole reference.
            stored.terrain = et::Ref<et::TerrainResource>(same ? core::Guid(0x7e22, 0x41) : core::Guid(0x7e22, 0x42));
            stored.terrain.SetDirect(bound);
            ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { manager->ReadComponent(s, held); }),
                      core::ErrorCode::Ok);
            // Looked up again, so the checks do not depend on the earlier reference still being
            // valid after the read.
            const et::TerrainComponent& after = *manager->Get(held);
            EXPECT_EQ(after.terrain.AssetGuid(), core::Guid(0x7e22, 0x41));
            // With 0x41 held, the Guid stays the same and the bound resource must survive. With
            // 0x42 held, it belongs to another asset and must be dropped, or the component would
            // show the old terrain under the new Guid.
            EXPECT_EQ(after.terrain.Get(), same ? bound.Get() : nullptr);
            EXPECT_FALSE(after.visible) << "the other fields are read all the same";

            // This component belongs to no manager, so the second half shows that the record's own
            // Serialize keeps the same rule without help from the store.
            et::TerrainComponent plain;
            plain.terrain = et::Ref<et::TerrainResource>(same ? core::Guid(0x7e22, 0x41) : core::Guid(0x7e22, 0x42));
            plain.terrain.SetDirect(bound);
            // Written with the bare Serialize because it is read back with it below; the manager's
            // form carries a version and is not interchangeable with this one.
            const std::string bare = WriteWith(binary, [&](core::ISerializer& s) {
                et::TerrainComponent written = Filled();
                et::Serialize(s, written);
            });
            ASSERT_EQ(ReadWith(bare, binary, [&](core::ISerializer& s) { et::Serialize(s, plain); }), core::ErrorCode::Ok);
            EXPECT_EQ(plain.terrain.Get(), same ? bound.Get() : nullptr);
        }
}
