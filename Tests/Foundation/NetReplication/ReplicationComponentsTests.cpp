// The replication components: their records, their scene-file description, the transform copies
// between entities and NetworkedTransform, and the NetworkComponent facade from Luau and
// AngelScript.
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/NetReplication/ReplicatedFields.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "ReplicationWorld.h"
#include "Support/ScriptRunContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace component_tests {

using namespace replication_test;
using core::Float3;
using core::Quaternion;

// Checks what the replication components promise to the code around them: reflected records and
// defaults, copies to and from entity transforms, scene serialization, and what scripts may read
// or assign. The first three tests stay in C++ and build their own world. The last puts the same
// questions to Luau and AngelScript through a fixture that registers reflection, builds the script
// context, loads the source and then sets its scene globals. FindProperty compares names by their
// text and returns null when none matches.
const core::PropertyInfo* FindProperty(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return &type.properties[i];
    return nullptr;
}

TEST(ReplicationComponents, RecordsDefaultsAndPayload)
{
    fn::RegisterReplicationComponents();
    const core::TypeInfo& network = core::TypeOf<fn::NetworkComponent>();
    const core::TypeInfo& transform = core::TypeOf<fn::NetworkedTransform>();
    EXPECT_STREQ(network.name, "NetworkComponent");
    EXPECT_STREQ(network.ns, "rtti::net");
    EXPECT_STREQ(transform.name, "NetworkedTransform");
    EXPECT_STREQ(core::TypeOf<fn::NetworkAuthority>().name, "NetworkAuthority");
    EXPECT_EQ(core::TypeOf<fn::NetworkAuthority>().enumeratorCount, 2u);
    for (const char* name : {"id", "authority"})
    {
        const core::PropertyInfo* p = FindProperty(network, name);
        // Ends the test on a missing name, because the next check reads through the pointer.
        ASSERT_NE(p, nullptr) << name;
        EXPECT_TRUE(core::HasFlag(p->flags, core::PropertyFlags::ReadOnly)) << name;
    }
    // The identity never travels as a record; the transform's three fields do.
    EXPECT_TRUE(fn::ReplicatedProperties(network).IsEmpty());
    ASSERT_EQ(fn::ReplicatedProperties(transform).Size(), 3u);

    const fn::NetworkComponent c;
    EXPECT_EQ(c.id, 0u);
    EXPECT_EQ(c.authority, fn::NetworkAuthority::Server);
    EXPECT_TRUE(c.prefab.IsNil());
    // The default has to be an identity transform: w is 1 for no rotation and scale is 1, where
    // zeros would give an invalid rotation and a collapsed entity.
    fn::NetworkedTransform t;
    EXPECT_EQ(t.rotation.w, 1.0f);
    EXPECT_EQ(t.scale.y, 1.0f);
    fn::BitWriter w;
    EXPECT_EQ(fn::WriteReplicatedState(w, core::Instance::From(&t)), 3u);
    // Three position floats, four rotation floats and three scale floats make 10 * 4 = 40 bytes,
    // so the state holds no names, count or padding besides the values.
    EXPECT_EQ(w.ByteCount(), 40u);

    World world;
    // The type ids are pinned as exact text, so renaming one fails here.
    EXPECT_EQ(world.network->SerializationTypeId(), core::StringView(u8"net.Network"));
    EXPECT_EQ(world.transforms->SerializationTypeId(), core::StringView(u8"net.Transform"));
    EXPECT_TRUE(world.network->IsSerializable());
}

TEST(ReplicationComponents, TransformsAreCopiedForEffectivelyActiveOwnersOnly)
{
    World w;
    const fs::EntityHandle parent = w.scene->CreateEntity(u8"parent");
    const fs::EntityHandle child = w.Make(1);
    const fs::EntityHandle hidden = w.Make(2);
    const fs::EntityHandle root = w.Make(3);
    w.scene->SetParent(child, parent);
    w.scene->SetParent(hidden, root);
    core::Transform p;
    p.position = {10, 0, 0};
    w.scene->SetLocalTransform(parent, p);
    w.Move(child, {1, 2, 3});
    w.Move(hidden, {4, 0, 0});
    w.Move(root, {5, 0, 0});
    // Only the root is switched off; hidden becomes inactive through its parent, which is what
    // "effectively active" has to cover.
    w.scene->SetActive(root, false);
    // A marker that differs from both the default 0 and the entity's local x of 4, so a capture
    // that wrongly visits the hidden entity shows up as 4.
    w.Transform(hidden)->position = {-1, -1, -1};

    fn::CaptureEntityTransforms(*w.scene);
    // The child's transform is relative to its parent; the inactive tree keeps its last values.
    EXPECT_EQ(w.Transform(child)->position.x, 1.0f);
    EXPECT_EQ(w.Transform(child)->position.z, 3.0f);
    EXPECT_EQ(w.Transform(hidden)->position.x, -1.0f);
    // The root was moved to x = 5 before it was deactivated, yet its component still holds 0:
    // moving an entity doesn't write the component, capturing does.
    EXPECT_EQ(w.Transform(root)->position.x, 0.0f);

    // Applying sets the local transform, normalising what came from the wire.
    struct Case
    {
        Quaternion received;
        Quaternion applied;
    };
    // By row: length 2 scales down to the identity; length 5 gives 3/5 and 4/5; a zero quaternion
    // falls back to the identity; so does a length of 1e-7; 3e38 squared overflows a float, yet
    // the result must still be 1/sqrt(2) twice; a length of 2e-6 is large enough to normalise and
    // keeps its sign. The cut-off for the fallback therefore lies between 1e-7 and 2e-6.
    const Case cases[] = {
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{0, 3, 0, 4}, {0, 0.6f, 0, 0.8f}},
        {{0, 0, 0, 0}, {0, 0, 0, 1}},
        {{1e-7f, 0, 0, 0}, {0, 0, 0, 1}},
        {{0, 0, 3e38f, 3e38f}, {0, 0, 0.70710678f, 0.70710678f}},
        {{-2e-6f, 0, 0, 0}, {-1, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        w.Transform(child)->position = {7, 0, 0};
        w.Transform(child)->rotation = c.received;
        w.Transform(hidden)->position = {8, 0, 0};
        fn::ApplyEntityTransforms(*w.scene);
        const core::Transform local = w.scene->GetLocalTransform(child);
        EXPECT_EQ(local.position.x, 7.0f);
        EXPECT_NEAR(local.rotation.x, c.applied.x, 1e-6f);
        EXPECT_NEAR(local.rotation.y, c.applied.y, 1e-6f);
        EXPECT_NEAR(local.rotation.z, c.applied.z, 1e-6f);
        EXPECT_NEAR(local.rotation.w, c.applied.w, 1e-6f);
        // The parent's 10 plus the received 7, which shows that the value was applied as local and
        // not as world position.
        EXPECT_NEAR(w.scene->GetWorldPosition(child).x, 17.0f, 1e-5f);
        // The received 8 is ignored for the inactive entity, which keeps the 4 it was moved to.
        EXPECT_EQ(w.scene->GetLocalTransform(hidden).position.x, 4.0f);
    }
}

TEST(ReplicationComponents, SceneRecordsRoundTripThroughTheManagers)
{
    World w;
    const fs::EntityHandle e = w.Make(9, true, core::Guid{3, 4});
    w.Net(e)->authority = fn::NetworkAuthority::Client;
    w.Transform(e)->position = {1, 2, 3};
    w.Transform(e)->rotation = {0, 0.6f, 0, 0.8f};

    // A serializer that records keys as it writes, then reads the same values back in order.
    struct Tape final : core::ISerializer
    {
        // Keys are appended in both modes, so the key lists are compared before the tape switches
        // to reading.
        std::vector<std::string> keys;
        std::vector<uint64_t> values;
        std::vector<core::Guid> guids;
        // Scalars and guids are kept in separate lists, so each needs its own read position.
        // Reading works only if fields are visited in the order they were written.
        uint64_t next = 0;
        uint64_t nextGuid = 0;
        bool reading = false;
        core::SerializeMode Mode() const override { return reading ? core::SerializeMode::Read : core::SerializeMode::Write; }
        uint32_t Version() const override { return 1; }
        uint32_t Version(uint64_t) const override { return 1; }
        void PushVersionScope(const core::SerializedDataVersion*, uint64_t) override {}
        void PopVersionScope() override {}
        void Key(const char* key) override { keys.push_back(key); }
        void BeginObject() override {}
        void EndObject() override {}
        void BeginArray(uint32_t&) override {}
        void EndArray() override {}
        void Scalar(void* value, core::ScalarKind kind) override
        {
            // One byte for U8 and four for the other kinds, which fits the ids and floats here; an
            // eight-byte scalar would need its own size.
            const uint64_t size = kind == core::ScalarKind::U8 ? 1 : 4;
            if (reading)
                std::memcpy(value, &values[next++], size);
            else
            {
                // Zeroed first because the copy fills just the leading 1 or 4 bytes. Reading
                // copies the same leading bytes back, so byte order doesn't matter.
                uint64_t v = 0;
                std::memcpy(&v, value, size);
                values.push_back(v);
            }
        }
        // Text and blobs are dropped, so a component field of either kind would not survive this
        // tape.
        void Text(core::String&) override {}
        void Blob(void*, uint64_t) override {}
        void GuidValue(core::Guid& guid) override
        {
            if (reading)
                guid = guids[nextGuid++];
            else
                guids.push_back(guid);
        }
    };
    Tape tape;
    fn::Serialize(tape, *w.Net(e));
    EXPECT_EQ(tape.keys, (std::vector<std::string>{"id", "authority", "prefab"}));
    fn::Serialize(tape, *w.Transform(e));
    // The list still starts with the first component's three keys, since both components share one
    // tape.
    EXPECT_EQ(tape.keys, (std::vector<std::string>{"id", "authority", "prefab", "position", "x", "y", "z", "rotation",
                                                   "x", "y", "z", "w", "scale", "x", "y", "z"}));
    // Both read positions are still 0, so the components must be read in the order they were
    // written: first the network component, then the transform.
    tape.reading = true;
    fn::NetworkComponent c;
    fn::NetworkedTransform t;
    fn::Serialize(tape, c);
    fn::Serialize(tape, t);
    EXPECT_EQ(c.id, 9u);
    EXPECT_EQ(c.authority, fn::NetworkAuthority::Client);
    EXPECT_EQ(c.prefab, (core::Guid{3, 4}));
    EXPECT_EQ(t.position.z, 3.0f);
    EXPECT_EQ(t.rotation.y, 0.6f);
    EXPECT_EQ(t.scale.x, 1.0f);
}

// The globals main and bare are set by the fixture after loading. The assigning functions return
// "assigned" if the write goes through, so a missing refusal is visible in the result.
constexpr const char* kLuau = R"(
function idOf(name) return tostring(NetworkComponent.of(main:find(name)).id) end
function authorityOf(name) return tostring(NetworkComponent.of(main:find(name)).authority) end
function ofBare(name) return NetworkComponent.of(bare:find(name)) == nil end
function ofWithout(name) return NetworkComponent.of(main:find(name)) ~= nil end
function assign(name) NetworkComponent.of(main:find(name)).id = 5 return "assigned" end
function assignAuthority(name) NetworkComponent.of(main:find(name)).authority = 1 return "assigned" end
)";

// Both scenes are declared here because AngelScript resolves globals at compile time. The
// assignments are left out, as one that fails to compile would stop the whole script from loading.
constexpr const char* kAngel = R"(
Scene@ main;
Scene@ bare;
string idOf(const string &in name) { return "" + NetworkComponent::of(main.find(name)).id; }
string authorityOf(const string &in name) { return "" + int(NetworkComponent::of(main.find(name)).authority); }
bool ofBare(const string &in name) { return NetworkComponent::of(bare.find(name)) is null; }
bool ofWithout(const string &in name) { return !(NetworkComponent::of(main.find(name)) is null); }
)";

// Runs the same test on both backends: the parameter is true for AngelScript and false for Luau.
class NetworkComponentScripts : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        core::RegisterCoreTypes();
        foundation::script::RegisterScriptFacadeReflection();
        fn::RegisterNetworkComponentScriptFacade();
        const fs::EntityHandle e = world.Make(0);
        world.scene->SetEntityName(e, u8"ship");
        world.scene->CreateEntity(u8"plain");
        fn::StateReplication r;
        // The entity was made with id 0, and this assignment gives it 1, the value the scripts are
        // expected to read.
        r.AssignNetworkId(*world.scene, e, {});
        // Named like the entity in the main scene, so that the lookup by name succeeds and an
        // empty result comes from NetworkComponent.of itself.
        bare.scene->CreateEntity(u8"ship");
        ASSERT_TRUE(run.Make(GetParam()));
        ASSERT_TRUE(run.Load(GetParam() ? kAngel : kLuau, GetParam() ? "Net.as" : "Net"));
        // The facade is built from a raw scene pointer, so the worlds must outlive the script
        // context.
        run.context->SetGlobal(u8"main", core::Variant::From(foundation::script::Scene(world.scene.get())));
        run.context->SetGlobal(u8"bare", core::Variant::From(foundation::script::Scene(bare.scene.get())));
    }
    static core::Variant Text(const char* text)
    {
        return core::Variant::From(core::String(core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text))));
    }

    World world;
    World bare{false};
    // Declared last and so destroyed first, before the worlds whose scenes its globals refer to.
    test::ScriptRunContext run;
};

TEST_P(NetworkComponentScripts, OfReadsTheIdRefusesAssignmentAndIsEmptyWithoutAManager)
{
    EXPECT_EQ(run.Call("idOf", {Text("ship")}), "1");
    // The authority is read as a number: the default, Server, is 0.
    EXPECT_EQ(run.Call("authorityOf", {Text("ship")}), "0");
    EXPECT_EQ(run.Call("ofBare", {Text("ship")}), "true");
    // A networked scene gives a reference even before the entity has the component.
    EXPECT_EQ(run.Call("ofWithout", {Text("plain")}), "true");
    // Checked before the assignments below, which are meant to fail.
    EXPECT_TRUE(run.errors.entries.empty());
    if (!GetParam())
    {
        for (const char* function : {"assign", "assignAuthority"})
        {
            // A refused assignment comes back as the error text in place of "assigned".
            const std::string result = run.Call(function, {Text("ship")});
            EXPECT_NE(result.find("read-only"), std::string::npos) << result;
        }
    }
    else
    {
        // AngelScript has no setter to bind: a script that assigns does not compile.
        for (const char* body : {"NetworkComponent::of(main.find(\"ship\")).id = 5;",
                                 "NetworkComponent::of(main.find(\"ship\")).authority = NetworkAuthority::Client;"})
        {
            // A separate context for each body keeps the failed compile away from the script
            // loaded by the fixture.
            test::ScriptRunContext other;
            ASSERT_TRUE(other.Make(true));
            const std::string source = std::string("Scene@ main;\nvoid f() { ") + body + " }\n";
            const core::StringView view(reinterpret_cast<const char8_t*>(source.data()), source.size());
            EXPECT_FALSE(other.context->Load(view, u8"Assign.as").IsOk()) << body;
        }
    }
    // Still the assigned 1 and not the 5 that the scripts tried to write.
    EXPECT_EQ(world.Net(world.scene->FindEntityByName(u8"ship"))->id, 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, NetworkComponentScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

} // namespace component_tests
