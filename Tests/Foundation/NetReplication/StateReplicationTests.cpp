// State replication between a server scene and a client scene in one process, message by message:
// the entries a capture writes for a peer, what applying them does on the client, ids of authored
// and spawned entities, and what a hostile list can and cannot make a client do.
#include "Foundation/NetReplication/Interpolation.h"
#include "Foundation/NetReplication/ReplicatedFields.h"
#include "ReplicationWorld.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace state_tests {

using namespace replication_test;
using core::Float3;

// Differs from the nil Guid, so a test can tell a stored prefab from one that was never set.
constexpr core::Guid kPrefab{0x1111, 0x2222};

float PayloadX(const Record& r)
{
    // Position x is the first float of a transform payload. The payload must hold at least 4
    // bytes, so callers assert that the record exists first.
    float x;
    std::memcpy(&x, r.payload.data(), 4);
    return x;
}

int Warnings(const test::LogRecorder& log, const char* needle)
{
    // Counts only lines that are Warning level, in the "Net" category and contain the needle, so
    // other log output cannot disturb the number. The recorder has to be created before the call
    // under test.
    int n = 0;
    for (const auto& e : log.entries)
        if (e.level == core::LogLevel::Warning && e.category == "Net" && e.message.find(needle) != std::string::npos)
            ++n;
    return n;
}

TEST(StateReplication, DeltasSpawnUpdateAndRemoveOneEntityForOnePeer)
{
    // Follows one entity through its whole life as peer 8 sees it. Every capture is compared with
    // what the captures before it left in that peer's baseline, so the steps depend on their
    // order.
    World server;
    fn::StateReplication r;
    const fs::EntityHandle e = server.Make(0, true, kPrefab);
    // The nil prefab passed here does not erase the one set by Make, which is why the spawn entry
    // below carries kPrefab.
    const fn::NetworkId id = r.AssignNetworkId(*server.scene, e, {});
    ASSERT_EQ(id, 1u);
    server.Move(e, {3, 0, 0});
    // Copies the scene's transforms into the NetworkedTransform components, which are what a
    // capture writes. Without it the first payload would not hold x = 3.
    fn::CaptureEntityTransforms(*server.scene);

    // A first delta: the entity spawns with its prefab and its one record.
    uint64_t count = 0;
    std::vector<uint8_t> bytes = Capture(r, *server.scene, 8, &count);
    EntryList list = ReadList(core::Span<const uint8_t>(bytes.data(), bytes.size()));
    ASSERT_TRUE(list.complete);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].id, id);
    EXPECT_EQ(list.entries[0].flags, 2);
    EXPECT_EQ(list.entries[0].prefab, kPrefab);
    ASSERT_EQ(list.entries[0].records.size(), 1u);
    EXPECT_EQ(list.entries[0].records[0].typeId, "net.Transform");
    EXPECT_EQ(list.entries[0].records[0].payload, TransformPayload({3, 0, 0}));

    struct Step
    {
        const char* what;
        bool move;
        bool destroy;
        std::vector<uint8_t> flags; // of the entries, empty for nothing to send
    };
    // The second "unchanged" shows that sending an update also moved the baseline, and "gone"
    // shows that a removal is sent once and not repeated.
    const Step steps[] = {
        {"unchanged", false, false, {}},
        {"changed", true, false, {0}},
        {"unchanged again", false, false, {}},
        {"destroyed", false, true, {1}},
        {"gone", false, false, {}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.move)
            server.Move(e, {5, 0, 0});
        if (step.destroy)
            server.scene->DestroyEntity(e);
        fn::CaptureEntityTransforms(*server.scene);
        bytes = Capture(r, *server.scene, 8, &count);
        list = ReadList(core::Span<const uint8_t>(bytes.data(), bytes.size()));
        ASSERT_TRUE(list.complete);
        // Asserted before the entries are indexed, since the loop and the checks after it read
        // entries[i] without further tests.
        ASSERT_EQ(count, step.flags.size());
        ASSERT_EQ(list.entries.size(), step.flags.size());
        for (uint64_t i = 0; i < step.flags.size(); ++i)
        {
            EXPECT_EQ(list.entries[i].flags, step.flags[i]);
            EXPECT_EQ(list.entries[i].id, id);
        }
        if (step.move)
        {
            ASSERT_EQ(list.entries[0].records.size(), 1u);
            EXPECT_EQ(PayloadX(list.entries[0].records[0]), 5.0f);
        }
        if (step.destroy)
        {
            EXPECT_TRUE(list.entries[0].records.empty());
            // The count 1 takes one byte as a variable-length integer, the id four and the flags
            // one: six bytes in all.
            EXPECT_EQ(bytes.size(), 1u + 5u); // count, id, flags: nothing after the flags
        }
    }

    // A forgotten peer starts from scratch; another peer's baseline is its own.
    const fs::EntityHandle again = server.Make(0);
    r.AssignNetworkId(*server.scene, again, {});
    r.ForgetPeer(8);
    EXPECT_EQ(r.BaselineBytes(8), 0u);
    bytes = Capture(r, *server.scene, 8, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ReadList(core::Span<const uint8_t>(bytes.data(), bytes.size())).entries[0].flags, 2);
}

TEST(StateReplication, AClientAppliesSpawnsUpdatesAndRemovalsWithItsInterpolation)
{
    World server;
    World client;
    fn::StateReplication serverSide;
    fn::StateReplication clientSide;
    int spawned = 0;
    // The handler only creates the entity. The network component with its id, prefab and
    // authority, checked below, is put on it by ApplyDelta.
    clientSide.SetSpawnHandler([&](fs::Scene& scene, const core::Guid& prefab, fn::NetworkId) {
        EXPECT_EQ(prefab, kPrefab);
        ++spawned;
        return scene.CreateEntity(u8"spawned");
    });
    EXPECT_TRUE(clientSide.HasSpawnHandler());
    fn::InterpolationBuffer buffer;
    // One full server tick and its arrival: scene to components, components to bytes for peer 1,
    // bytes to the client scene. `time` is the stamp under which the buffer keeps the sample.
    auto send = [&](double time) {
        fn::CaptureEntityTransforms(*server.scene);
        const std::vector<uint8_t> bytes = Capture(serverSide, *server.scene, 1);
        fn::BitReader reader(core::Span<const uint8_t>(bytes.data(), bytes.size()));
        clientSide.ApplyDelta(*client.scene, reader, buffer, time);
    };

    const fs::EntityHandle e = server.Make(0, true, kPrefab);
    const fn::NetworkId id = serverSide.AssignNetworkId(*server.scene, e, {});
    server.Move(e, {1, 0, 0});
    send(100.0);
    EXPECT_EQ(spawned, 1);
    const fs::EntityHandle copy = clientSide.FindEntity(id);
    ASSERT_TRUE(client.scene->IsValid(copy));
    // The name proves that the entity came from the handler; one made for an unknown id without it
    // has an empty name.
    EXPECT_EQ(client.scene->GetEntityName(copy), core::StringView(u8"spawned"));
    ASSERT_NE(client.Net(copy), nullptr);
    EXPECT_EQ(client.Net(copy)->id, id);
    EXPECT_EQ(client.Net(copy)->prefab, kPrefab);
    EXPECT_EQ(client.Net(copy)->authority, fn::NetworkAuthority::Server);
    ASSERT_NE(client.Transform(copy), nullptr);
    EXPECT_EQ(client.Transform(copy)->position.x, 1.0f);

    server.Move(e, {3, 0, 0});
    send(200.0);
    EXPECT_EQ(spawned, 1);
    // Applying writes the newest value straight into the component, even with a buffer. The
    // interpolated value replaces it only when SampleInterpolation runs.
    EXPECT_EQ(client.Transform(copy)->position.x, 3.0f);
    EXPECT_EQ(buffer.TrackedEntities(), 1u);
    // Halfway between the two samples.
    clientSide.SampleInterpolation(*client.scene, buffer, 150.0);
    EXPECT_FLOAT_EQ(client.Transform(copy)->position.x, 2.0f);
    // Sampling changes the component alone; this call carries the result on to the scene's local
    // transform.
    fn::ApplyEntityTransforms(*client.scene);
    EXPECT_FLOAT_EQ(client.scene->GetLocalTransform(copy).position.x, 2.0f);

    server.scene->DestroyEntity(e);
    // A removal has to clear three things together: the entity, its track in the buffer and the
    // mapping of its id. Each is checked below.
    send(300.0);
    EXPECT_FALSE(client.scene->IsValid(copy));
    EXPECT_EQ(buffer.TrackedEntities(), 0u);
    EXPECT_TRUE(clientSide.FindEntity(id).IsNull());
    EXPECT_EQ(clientSide.NetworkedCount(), 0u);
}

TEST(StateReplication, RelevanceTurningFalseRemovesOnceAndTurningBackSpawns)
{
    World server;
    fn::StateReplication r;
    const fs::EntityHandle e = server.Make(0);
    const fn::NetworkId id = r.AssignNetworkId(*server.scene, e, {});
    // Captured by reference, so each step changes the callback's answer without setting a new one.
    // The entity itself never changes, and every entry below is therefore due to relevance alone.
    bool relevant = true;
    r.SetRelevance([&](uint32_t peer, fn::NetworkId which, fs::EntityHandle entity) {
        EXPECT_EQ(peer, 4u);
        EXPECT_EQ(which, id);
        EXPECT_EQ(entity, e);
        return relevant;
    });
    struct Step
    {
        bool relevant;
        std::vector<uint8_t> flags;
    };
    // Losing relevance drops the entity from the peer's baseline: one removal goes out, then
    // silence. When it returns it is new to the peer, so it comes as a spawn (2) and not as an
    // update (0).
    const Step steps[] = {{true, {2}}, {false, {1}}, {false, {}}, {true, {2}}, {true, {}}};
    for (const Step& step : steps)
    {
        relevant = step.relevant;
        uint64_t count = 0;
        const std::vector<uint8_t> bytes = Capture(r, *server.scene, 4, &count);
        const EntryList list = ReadList(core::Span<const uint8_t>(bytes.data(), bytes.size()));
        ASSERT_EQ(list.entries.size(), step.flags.size());
        EXPECT_EQ(count, step.flags.size());
        for (uint64_t i = 0; i < step.flags.size(); ++i)
            EXPECT_EQ(list.entries[i].flags, step.flags[i]);
    }
    // Cleared: every entity is relevant again.
    r.SetRelevance({});
    // If the old callback were still asked, this would produce a removal and a count of 1. The
    // expected 0 shows that it is gone and that the baseline is up to date.
    relevant = false;
    uint64_t count = 0;
    Capture(r, *server.scene, 4, &count);
    EXPECT_EQ(count, 0u);
}

TEST(StateReplication, AuthoredIdsComeFromGuidsAndNeverMoveTheCounter)
{
    // The id of an authored entity, on both sides, from its Guid alone.
    EXPECT_EQ(fn::StateReplication::AuthoredNetworkId({0, 0}), 1u);
    const core::Guid g{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    // The formula is written out again here because server and client must agree on it without
    // exchanging a message. The product wraps modulo 2^64, and the two halves of the result are
    // then folded into 32 bits by XOR.
    const uint64_t d = g.high ^ (g.low * 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(fn::StateReplication::AuthoredNetworkId(g), uint32_t(d >> 32) ^ uint32_t(d));

    World server;
    World client;
    // Both scenes create this entity with the same explicit Guid, as if each had loaded the same
    // scene file.
    const fs::EntityHandle zero = server.scene->CreateEntity(core::Guid{0, 0}, u8"zero");
    server.network->Add(zero);
    const fs::EntityHandle zeroCopy = client.scene->CreateEntity(core::Guid{0, 0}, u8"zero");
    client.network->Add(zeroCopy);
    // A file id of 0xFFFFFFFF is kept and leaves the counter where it was.
    const fs::EntityHandle top = server.Make(0xFFFFFFFFu);
    fn::StateReplication s;
    // Gives `zero` an id from its Guid, keeps the id that `top` already has, and maps both for
    // FindEntity.
    s.AssignSceneNetworkIds(*server.scene);
    EXPECT_EQ(server.Net(zero)->id, 1u);
    EXPECT_EQ(server.Net(top)->id, 0xFFFFFFFFu);
    EXPECT_EQ(s.FindEntity(1), zero);
    EXPECT_EQ(s.FindEntity(0xFFFFFFFFu), top);

    // Spawns skip 0 and the mapped ids (1 is the authored one here).
    std::vector<fn::NetworkId> ids;
    // The counter starts at 1, finds it held by `zero` and goes on to 2, 3 and 4. These entities
    // have no network component before the call.
    for (int i = 0; i < 3; ++i)
        ids.push_back(s.AssignNetworkId(*server.scene, server.scene->CreateEntity(u8"spawn"), {}));
    EXPECT_EQ(ids, (std::vector<fn::NetworkId>{2, 3, 4}));
    // An entity that has an id keeps it; a prefab is only stored when given.
    const fs::EntityHandle kept = server.Make(77, true, kPrefab);
    EXPECT_EQ(s.AssignNetworkId(*server.scene, kept, {}), 77u);
    EXPECT_EQ(server.Net(kept)->prefab, kPrefab);
    EXPECT_EQ(s.FindEntity(77), kept);
    // A null entity yields 0, the value that stands for no id.
    EXPECT_EQ(s.AssignNetworkId(*server.scene, fs::EntityHandle{}, {}), 0u);

    // Without authored low ids the spawns get 1, 2, 3.
    World other;
    other.Make(0xFFFFFFFFu);
    fn::StateReplication fresh;
    fresh.AssignSceneNetworkIds(*other.scene);
    ids.clear();
    for (int i = 0; i < 3; ++i)
        ids.push_back(fresh.AssignNetworkId(*other.scene, other.scene->CreateEntity(u8"spawn"), {}));
    EXPECT_EQ(ids, (std::vector<fn::NetworkId>{1, 2, 3}));

    // The client computes the same id, and a spawn for it reuses the authored entity.
    fn::StateReplication c;
    int spawned = 0;
    c.SetSpawnHandler([&](fs::Scene& scene, const core::Guid&, fn::NetworkId) {
        ++spawned;
        return scene.CreateEntity(u8"spawned");
    });
    // The client's counterpart of AssignSceneNetworkIds. It has to run before the first message,
    // or id 1 would be unknown and the spawn below would create a second entity.
    c.RegisterAuthoredEntities(*client.scene);
    EXPECT_EQ(client.Net(zeroCopy)->id, 1u);
    // A value different from the one in the spawn entry, to show that an authored entity keeps its
    // own prefab.
    client.Net(zeroCopy)->prefab = core::Guid{5, 6};
    ListWriter w;
    w.Count(1);
    w.Moved(1, 2, {9, 0, 0}, kPrefab);
    Apply(c, *client.scene, w.Done());
    // The id was already mapped, so the handler is not asked although the entry has the spawn bit.
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(c.FindEntity(1), zeroCopy);
    EXPECT_EQ(client.Net(zeroCopy)->prefab, (core::Guid{5, 6}));
    // The authored entity had no transform component; the record in the entry added it.
    ASSERT_NE(client.Transform(zeroCopy), nullptr);
    EXPECT_EQ(client.Transform(zeroCopy)->position.x, 9.0f);
    // Registering left the client's counter alone: its own first spawn id is 2 (1 is mapped).
    EXPECT_EQ(c.AssignNetworkId(*client.scene, client.scene->CreateEntity(u8"local"), {}), 2u);
}

TEST(StateReplication, CollidingAuthoredIdsWarnOnceAndKeepTheFirstNetworkedOnBothSides)
{
    // Both sides must settle a collision in the same way, or an id would name one entity on the
    // server and another on the client.
    for (bool server : {true, false})
    {
        SCOPED_TRACE(server ? "server" : "client");
        World w;
        // Two entities arrive with the same id, as a scene file could hold them; the third has
        // none and gets its id from its Guid.
        const fs::EntityHandle first = w.Make(42);
        const fs::EntityHandle second = w.Make(42);
        const fs::EntityHandle other = w.Make(0);
        test::LogRecorder log;
        fn::StateReplication r;
        if (server)
            r.AssignSceneNetworkIds(*w.scene);
        else
            r.RegisterAuthoredEntities(*w.scene);
        EXPECT_EQ(Warnings(log, "already held"), 1);
        EXPECT_EQ(w.Net(first)->id, 42u);
        // The later one loses its id altogether rather than getting a fresh one, because a number
        // chosen on one side would mean nothing to the other.
        EXPECT_EQ(w.Net(second)->id, 0u);
        // The test does not choose this entity's Guid, so it can only expect some id other than 0.
        EXPECT_NE(w.Net(other)->id, 0u);
        EXPECT_EQ(r.FindEntity(42), first);
        EXPECT_EQ(r.NetworkedCount(), 2u);
        // The line names both entities.
        char8_t a[37];
        char8_t b[37];
        w.scene->GetEntityId(first).ToChars(a);
        w.scene->GetEntityId(second).ToChars(b);
        ASSERT_FALSE(log.entries.empty());
        EXPECT_NE(log.entries[0].message.find(reinterpret_cast<const char*>(a)), std::string::npos);
        EXPECT_NE(log.entries[0].message.find(reinterpret_cast<const char*>(b)), std::string::npos);
        if (server)
        {
            uint64_t count = 0;
            const std::vector<uint8_t> bytes = Capture(r, *w.scene, 1, &count);
            // `first` and `other` are sent. The entity that lost its id is left out of the
            // capture.
            EXPECT_EQ(count, 2u);
        }
    }
}

TEST(StateReplication, AComponentRemovedOnTheServerIsGoneOnTheClient)
{
    World server;
    World client;
    fn::StateReplication s;
    fn::StateReplication c;
    const fs::EntityHandle e = server.Make(0);
    const fn::NetworkId id = s.AssignNetworkId(*server.scene, e, {});
    // The first delta spawns the entity. The client has no spawn handler here, so it makes a plain
    // one and adds the components from the records.
    Apply(c, *client.scene, Capture(s, *server.scene, 1));
    const fs::EntityHandle copy = c.FindEntity(id);
    ASSERT_NE(client.Transform(copy), nullptr);

    server.transforms->RemoveComponent(e);
    uint64_t count = 0;
    const std::vector<uint8_t> bytes = Capture(s, *server.scene, 1, &count);
    const EntryList list = ReadList(core::Span<const uint8_t>(bytes.data(), bytes.size()));
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].flags, 0);
    ASSERT_EQ(list.entries[0].records.size(), 1u);
    EXPECT_EQ(list.entries[0].records[0].typeId, "net.Transform");
    // An empty payload under the type id stands for "component removed". The entry itself stays an
    // update with flags 0, since the entity lives on.
    EXPECT_TRUE(list.entries[0].records[0].payload.empty());
    Apply(c, *client.scene, bytes);
    // Only the named component goes; the entity and its network component must remain.
    EXPECT_EQ(client.Transform(copy), nullptr);
    EXPECT_TRUE(client.scene->IsValid(copy));
    EXPECT_NE(client.Net(copy), nullptr);
    // The baseline no longer holds the component, so its absence is not reported again.
    Capture(s, *server.scene, 1, &count);
    EXPECT_EQ(count, 0u);

    // Added again, it travels as a changed record.
    server.transforms->Add(e);
    Apply(c, *client.scene, Capture(s, *server.scene, 1, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_NE(client.Transform(copy), nullptr);
}

TEST(StateReplication, UnknownIdsMakePlainEntitiesAndMalformedListsStopWhereTheyBreak)
{
    // One row is one message applied to a fresh client. `entities` is compared with both the
    // mapped ids and the scene's entity count, so an entity created but left unmapped would also
    // fail.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t entities; // mapped afterwards
        bool hasTransform; // on the entity of id 10
        float x;
    };
    std::vector<Case> cases;
    {
        ListWriter w;
        w.Count(0);
        cases.push_back({"count 0", w.Done(), 0, false, 0});
    }
    {
        ListWriter w;
        w.Count(1);
        // An entry for an unknown id creates the entity even without the spawn bit and without any
        // record.
        w.Header(10, 0);
        w.Records(0);
        cases.push_back({"unknown id, flags 0, no records", w.Done(), 1, false, 0});
    }
    {
        ListWriter w;
        w.Count(1);
        w.Moved(10, 0, {4, 0, 0});
        cases.push_back({"net.Transform adds the component", w.Done(), 1, true, 4});
    }
    {
        ListWriter w;
        // The two whole entries are applied before the read of the third fails. What was applied
        // stays and the failed entry creates nothing.
        w.Count(3);
        w.Moved(10, 0, {4, 0, 0});
        w.Moved(11, 2, {5, 0, 0}, kPrefab);
        cases.push_back({"3 announced, 2 present", w.Done(), 2, true, 4});
    }
    {
        ListWriter w;
        w.Count(1);
        w.Header(10, 0);
        // The transform comes last on purpose: it is only reached if the two records before it are
        // stepped over by their exact payload length. The id check further down also shows that
        // the identity record did not replace id 10.
        w.Records(3);
        w.Rec("no.Such", {1, 2, 3});
        w.Rec("net.Network", {9, 9, 9, 9});
        w.Rec("net.Transform", TransformPayload({6, 0, 0}));
        cases.push_back({"unknown and identity records are skipped", w.Done(), 1, true, 6});
    }
    {
        ListWriter w;
        w.Count(1);
        w.Header(10, 0);
        w.Records(1);
        std::vector<uint8_t> shortPayload = TransformPayload({7, 0, 0});
        // 20 bytes hold five floats: the three of the position, then rotation x and y. The
        // position is complete and is assigned.
        shortPayload.resize(20); // the position and half the rotation
        w.Rec("net.Transform", shortPayload);
        cases.push_back({"a short payload assigns what it holds", w.Done(), 1, true, 7});
    }
    {
        ListWriter w;
        w.Count(1);
        w.Header(10, 0);
        w.Records(1);
        // Written past Rec, which would store the true length: 13 bytes are announced and 6
        // follow. The entity exists by then, so it stays mapped, without a component.
        w.w.WriteVarU32(13);
        w.w.WriteBytes(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>("net.Tr"), 6));
        cases.push_back({"a type id longer than the rest", w.Done(), 1, false, 0});
    }
    {
        ListWriter w;
        w.Count(1);
        w.Header(10, 0);
        w.Records(1);
        w.w.WriteVarU32(13);
        w.w.WriteBytes(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>("net.Transform"), 13));
        // The type id is valid and complete, but its payload cannot be read, so no transform
        // component is added either.
        w.w.WriteVarU32(0xFFFFFFFFu);
        cases.push_back({"a payload length beyond the message", w.Done(), 1, false, 0});
    }
    {
        ListWriter w;
        w.Count(2);
        // An entry for id 0 creates nothing, even as a spawn, yet its bytes must be consumed in
        // full or the entry for id 10 after it would be misread.
        w.Moved(0, 2, {1, 0, 0}, kPrefab);
        w.Moved(10, 0, {2, 0, 0});
        cases.push_back({"id 0 names nothing", w.Done(), 1, true, 2});
    }
    {
        ListWriter w;
        w.Count(1);
        w.Header(10, 0);
        w.Records(1);
        // One byte over the limit of 64. The entry for id 10 was already begun, so its entity
        // remains.
        w.Rec(std::string(65, 'x'), {1});
        cases.push_back({"a type id over 64 bytes stops", w.Done(), 1, false, 0});
    }
    {
        ListWriter w;
        w.Count(1);
        w.Header(10, 0);
        w.Records(1);
        // One byte over the limit of 1024, although all the bytes are present: the size alone ends
        // the list.
        w.Rec("net.Transform", std::vector<uint8_t>(1025, 0));
        cases.push_back({"a payload over 1024 bytes stops", w.Done(), 1, false, 0});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        World client;
        fn::StateReplication r;
        int spawned = 0;
        // The handler names what it creates, so the check for an empty name below shows that id 10
        // did not come through it: its entries have flags 0.
        r.SetSpawnHandler([&](fs::Scene& scene, const core::Guid&, fn::NetworkId) {
            ++spawned;
            return scene.CreateEntity(u8"spawned");
        });
        Apply(r, *client.scene, c.bytes);
        EXPECT_EQ(r.NetworkedCount(), c.entities);
        // Equal to the mapped count, so a broken entry leaves no stray entity in the scene.
        EXPECT_EQ(client.scene->EntityCount(), c.entities);
        const fs::EntityHandle e = r.FindEntity(10);
        if (c.entities == 0)
        {
            EXPECT_TRUE(e.IsNull());
            continue;
        }
        ASSERT_TRUE(client.scene->IsValid(e));
        // A plain root entity with an empty name and {id, Server, nil prefab}.
        EXPECT_TRUE(client.scene->GetEntityName(e).IsEmpty());
        ASSERT_NE(client.Net(e), nullptr);
        EXPECT_EQ(client.Net(e)->id, 10u);
        EXPECT_TRUE(client.Net(e)->prefab.IsNil());
        EXPECT_EQ(client.Transform(e) != nullptr, c.hasTransform);
        if (c.hasTransform)
        {
            EXPECT_EQ(client.Transform(e)->position.x, c.x);
        }
    }

    // Not mapped: the null handle with generation 0.
    fn::StateReplication r;
    // Compared field by field, because callers may look at the index or the generation instead of
    // calling IsNull.
    const fs::EntityHandle none = r.FindEntity(12345);
    EXPECT_EQ(none.index, 0xFFFFFFFFu);
    EXPECT_EQ(none.generation, 0u);
}

TEST(StateReplication, ListsPastTheCapsAreAppliedUpToThemAndNoFurther)
{
    // 4100 entries announced and present: 4096 applied.
    {
        World client;
        fn::StateReplication r;
        ListWriter w;
        // Ids are the same as positions in the list, so 4096 is the last one applied and 4097 the
        // first one left out.
        w.Count(4100);
        for (uint32_t id = 1; id <= 4100; ++id)
            w.Moved(id, 0, {float(id), 0, 0});
        Apply(r, *client.scene, w.Done());
        EXPECT_EQ(r.NetworkedCount(), fn::StateReplication::kMaxEntriesPerMessage);
        EXPECT_FALSE(r.FindEntity(4096).IsNull());
        EXPECT_TRUE(r.FindEntity(4097).IsNull());
    }
    // 65 records: 64 applied, then the list stops (the next entry is not reached).
    {
        World client;
        fn::StateReplication r;
        ListWriter w;
        w.Count(2);
        w.Header(1, 0);
        // The 64 records of unknown type are skipped but still count toward the cap. The transform
        // is the 65th and is not applied, and entity 2 is never reached, so only entity 1 is
        // mapped.
        w.Records(65);
        for (int i = 0; i < 64; ++i)
            w.Rec("x", {1});
        w.Rec("net.Transform", TransformPayload({8, 0, 0}));
        w.Moved(2, 0, {1, 0, 0});
        Apply(r, *client.scene, w.Done());
        EXPECT_EQ(r.NetworkedCount(), 1u);
        EXPECT_EQ(client.Transform(r.FindEntity(1)), nullptr);
    }
    // A client maps at most 16384 ids from the wire: further unknown entries are read and
    // dropped with one Warning, known ones still apply.
    {
        World client;
        fn::StateReplication r;
        test::LogRecorder log;
        uint32_t next = 1;
        // Four messages of 4096 fill the 16384 places exactly. Every entry of the fifth is unknown
        // and is dropped, yet those 4096 drops give a single Warning.
        for (int message = 0; message < 5; ++message)
        {
            ListWriter w;
            w.Count(4096);
            for (int i = 0; i < 4096; ++i, ++next)
                w.Moved(next, 0, {1, 0, 0});
            Apply(r, *client.scene, w.Done());
        }
        EXPECT_EQ(r.NetworkedCount(), fn::StateReplication::kMaxClientEntities);
        EXPECT_EQ(Warnings(log, "more than 16384"), 1);
        ListWriter w;
        w.Count(2);
        // After the loop `next` is 20481, so this id is unknown. The known id 3 stands behind it
        // to show that a dropped entry is still read to its end.
        w.Moved(next + 5, 0, {1, 0, 0});
        w.Moved(3, 0, {33, 0, 0});
        Apply(r, *client.scene, w.Done());
        EXPECT_EQ(client.Transform(r.FindEntity(3))->position.x, 33.0f);
        EXPECT_EQ(r.NetworkedCount(), fn::StateReplication::kMaxClientEntities);
        EXPECT_EQ(Warnings(log, "more than 16384"), 1);
    }
    // The server never writes a list longer than a client applies: the rest follows next time.
    {
        World server;
        fn::StateReplication s;
        // 5000 spawns need two lists: 4096 in the first, 904 in the second and nothing in the
        // third. What did not fit must stay out of the baseline, or it would never be sent.
        for (int i = 0; i < 5000; ++i)
            s.AssignNetworkId(*server.scene, server.Make(0), {});
        uint64_t first = 0;
        uint64_t second = 0;
        uint64_t third = 0;
        Capture(s, *server.scene, 1, &first);
        Capture(s, *server.scene, 1, &second);
        Capture(s, *server.scene, 1, &third);
        EXPECT_EQ(first, fn::StateReplication::kMaxEntriesPerMessage);
        EXPECT_EQ(second, 5000u - first);
        EXPECT_EQ(third, 0u);
    }
}

TEST(StateReplication, AStaleIdNeverReachesTheEntityNowInItsSlot)
{
    World client;
    fn::StateReplication r;
    ListWriter w;
    w.Count(1);
    w.Moved(5, 0, {1, 0, 0});
    Apply(r, *client.scene, w.Done());
    // Kept to compare its slot index later. From the DestroyEntity call on, the mapping of id 5
    // holds a handle that is no longer valid.
    const fs::EntityHandle first = r.FindEntity(5);
    // Destroyed locally; a new entity takes the slot.
    client.scene->DestroyEntity(first);
    const fs::EntityHandle bystander = client.scene->CreateEntity(u8"bystander");
    client.transforms->Add(bystander);
    // The test rests on this: only when the new entity has the same slot index can a stale handle
    // be mistaken for it. The generation is what tells the two apart.
    ASSERT_EQ(bystander.index, first.index);

    ListWriter again;
    again.Count(1);
    again.Moved(5, 0, {9, 0, 0});
    // The mapping is found but its handle is stale, so the entry must be treated as one for an
    // unknown id and get a new entity.
    Apply(r, *client.scene, again.Done());
    EXPECT_EQ(client.Transform(bystander)->position.x, 0.0f);
    // A network component here would mean that the stale handle had been used by its index alone.
    EXPECT_EQ(client.Net(bystander), nullptr);
    const fs::EntityHandle second = r.FindEntity(5);
    EXPECT_NE(second, bystander);
    EXPECT_EQ(client.Transform(second)->position.x, 9.0f);

    // A removal of the stale mapping touches nobody else either.
    client.scene->DestroyEntity(second);
    const fs::EntityHandle another = client.scene->CreateEntity(u8"another");
    ListWriter removal;
    removal.Count(1);
    // A removal ends with its flags, so neither Records nor Rec follows.
    removal.Header(5, 1);
    Apply(r, *client.scene, removal.Done());
    EXPECT_TRUE(client.scene->IsValid(another));
    EXPECT_TRUE(client.scene->IsValid(bystander));
    // The mapping is dropped although there was no live entity left to destroy.
    EXPECT_TRUE(r.FindEntity(5).IsNull());
}

// A received transform with a NaN or an infinity in any of its ten words, at the head, middle or
// tail of an update list for entities the client knows: the fields before the bad one are
// assigned, that field and the rest keep their values, and the other entries still apply.
TEST(StateReplication, ANonFiniteWordEndsItsRecordAtItsFieldWhereverItStandsInTheList)
{
    // A quiet NaN, positive infinity and negative infinity as raw 32-bit floats. With 3 places in
    // the list and 10 words in the transform this makes 90 rounds.
    const uint32_t bads[] = {0x7FC00000u, 0x7F800000u, 0xFF800000u};
    for (uint32_t bad : bads)
        for (int place = 0; place < 3; ++place)
            for (int word = 0; word < 10; ++word)
            {
                SCOPED_TRACE(testing::Message() << "bits " << std::hex << bad << std::dec << " entry " << place
                                                << " word " << word);
                World client;
                fn::StateReplication r;
                ListWriter first;
                first.Count(3);
                // Makes the three ids known first, with position 1 and the default rotation and
                // scale, so the second list is a plain update and kept values can be told from new
                // ones.
                for (uint32_t id = 1; id <= 3; ++id)
                    first.Moved(id, 0, {1, 1, 1});
                Apply(r, *client.scene, first.Done());

                // Four halves have length 1, so this is a valid rotation, and its x and w both
                // differ from the default 0 and 1. An assigned rotation is therefore visible in
                // either.
                const core::Quaternion turned{0.5f, 0.5f, 0.5f, 0.5f};
                std::vector<uint8_t> damaged = TransformPayload({2, 3, 4}, turned, {2, 2, 2});
                // Overwrites one float in the finished payload. Word 4, for example, covers bytes
                // 16 to 19, which is rotation y.
                std::memcpy(damaged.data() + word * 4, &bad, 4);
                ListWriter second;
                second.Count(3);
                for (uint32_t id = 1; id <= 3; ++id)
                {
                    second.Header(id, 0);
                    second.Records(1);
                    // Ids start at 1 and places at 0, so place 0 damages the entry of id 1. The
                    // other two entries are whole.
                    second.Rec("net.Transform", int(id) - 1 == place ? damaged : TransformPayload({5, 5, 5}));
                }
                Apply(r, *client.scene, second.Done());

                for (uint32_t id = 1; id <= 3; ++id)
                {
                    const fn::NetworkedTransform* t = client.Transform(r.FindEntity(id));
                    ASSERT_NE(t, nullptr);
                    if (int(id) - 1 != place)
                    {
                        // Also holds for entries behind the damaged one: the bad value ends its
                        // own record, not the list.
                        EXPECT_EQ(t->position.x, 5.0f);
                        continue;
                    }
                    // Words 0 to 2 are the position, 3 to 6 the rotation and 7 to 9 the scale.
                    const int field = word < 3 ? 0 : word < 7 ? 1 : 2;
                    // A field is assigned whole or not at all. With word 2 damaged, x and y were
                    // good, yet x stays 1; with word 4 damaged the position becomes 2, 3, 4 and
                    // the rotation keeps its old value.
                    EXPECT_EQ(t->position.x, field > 0 ? 2.0f : 1.0f);
                    EXPECT_EQ(t->position.z, field > 0 ? 4.0f : 1.0f);
                    EXPECT_EQ(t->rotation.x, field > 1 ? 0.5f : 0.0f);
                    EXPECT_EQ(t->rotation.w, field > 1 ? 0.5f : 1.0f);
                    // The scale is the last field, so it either holds the bad word or comes after
                    // it, and it keeps 1 in every round.
                    EXPECT_EQ(t->scale.y, 1.0f);
                }
            }
}

TEST(StateReplication, SnapshotsCarryEveryNetworkedEntityAndScenesWithoutManagersStayEmpty)
{
    World server;
    fn::StateReplication s;
    const fs::EntityHandle a = server.Make(0, true, kPrefab);
    // Has no transform component, so its entry is expected to carry a record count of 0.
    const fs::EntityHandle b = server.Make(0, false);
    server.Make(0); // never given an id: not networked
    s.AssignNetworkId(*server.scene, a, {});
    s.AssignNetworkId(*server.scene, b, {});
    server.Move(a, {2, 0, 0});
    fn::CaptureEntityTransforms(*server.scene);
    fn::BitWriter w;
    s.CaptureSnapshot(*server.scene, w);
    const std::vector<uint8_t> bytes = WrittenBytes(w);
    const EntryList list = ReadList(core::Span<const uint8_t>(bytes.data(), bytes.size()));
    ASSERT_TRUE(list.complete);
    ASSERT_EQ(list.entries.size(), 2u);
    // A snapshot assumes that its reader knows nothing, so its entries are spawns, with a nil
    // prefab for the entity that has none.
    EXPECT_EQ(list.entries[0].flags, 2);
    EXPECT_EQ(list.entries[0].prefab, kPrefab);
    EXPECT_EQ(list.entries[0].records.size(), 1u);
    EXPECT_EQ(list.entries[1].flags, 2);
    EXPECT_TRUE(list.entries[1].records.empty());
    // Snapshots keep no baseline.
    EXPECT_EQ(s.BaselineBytes(0), 0u);

    World client;
    fn::StateReplication c;
    fn::BitReader reader(core::Span<const uint8_t>(bytes.data(), bytes.size()));
    c.ApplySnapshot(*client.scene, reader);
    EXPECT_EQ(c.NetworkedCount(), 2u);
    EXPECT_EQ(client.Transform(c.FindEntity(1))->position.x, 2.0f);

    // Without a network manager: an empty list, no baseline; applying still maps plain entities.
    World bare(false);
    fn::StateReplication r;
    bare.scene->CreateEntity(u8"x");
    // Starts at a value that the call has to overwrite, so the 0 below is a real result.
    uint64_t count = 7;
    const std::vector<uint8_t> empty = Capture(r, *bare.scene, 1, &count);
    EXPECT_EQ(count, 0u);
    // One byte, the count 0. An empty list is still a well-formed message, not an empty buffer.
    EXPECT_EQ(empty, std::vector<uint8_t>{0});
    EXPECT_EQ(r.BaselineBytes(1), 0u);
    fn::BitWriter snap;
    r.CaptureSnapshot(*bare.scene, snap);
    EXPECT_EQ(WrittenBytes(snap), std::vector<uint8_t>{0});
    // With no manager to hold the network component, no id can be given, and 0 says so.
    EXPECT_EQ(r.AssignNetworkId(*bare.scene, bare.scene->CreateEntity(u8"y"), {}), 0u);
    // Neither call may assume a transform manager; with none there is nothing to copy in either
    // direction.
    fn::CaptureEntityTransforms(*bare.scene);
    fn::ApplyEntityTransforms(*bare.scene);
    // The server's snapshot from above, read as a delta. The entities are created and mapped
    // although neither component can be added to them.
    Apply(r, *bare.scene, bytes);
    EXPECT_EQ(r.NetworkedCount(), 2u);
    EXPECT_TRUE(bare.scene->IsValid(r.FindEntity(1)));
}

} // namespace state_tests

namespace state_tests {

// A capture with a byte limit writes what fits, keeps the rest's baselines, and the captures that
// follow carry every change and removal exactly once, each list within the limit.
TEST(StateReplication, ACaptureWithAByteLimitLeavesTheRestForTheNextOnes)
{
    const struct
    {
        const char* name;
        // A transform update takes 61 bytes: id 4, flags 1, record count 1, name length 1, name
        // 13, payload length 1 and payload 40. With one byte for the list's count, 300 has room
        // for four of them (245 bytes), while 10 cannot hold even one.
        uint64_t limit;
    } rows[] = {{"a few entries a list", 300}, {"about half of them", 4000}, {"room for all", 1u << 20},
                {"less than one entry", 10}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        World server;
        fn::StateReplication replication;
        std::vector<fs::EntityHandle> entities;
        for (uint32_t i = 1; i <= 120; ++i)
        {
            // The ids are set directly on the components and no AssignNetworkId call follows; the
            // captures find the entities by them.
            entities.push_back(server.Make(i));
            server.Move(entities.back(), {float(i), 0, 0});
        }
        fn::CaptureEntityTransforms(*server.scene);
        (void)Capture(replication, *server.scene, 7); // the peer has them all
        // Even indices are the odd ids 1, 3 up to 119, so 60 entities move. The destroyed one at
        // index 1 has id 2, which makes 61 entries in all.
        for (size_t i = 0; i < entities.size(); i += 2)
            server.Move(entities[i], {float(i) + 0.5f, 1, 0});
        server.scene->DestroyEntity(entities[1]);
        fn::CaptureEntityTransforms(*server.scene);

        std::vector<uint32_t> updated, removed;
        // A bound against a capture that never makes progress. Even with one entry a list, 61
        // captures are enough.
        for (int capture = 0; capture < 200; ++capture)
        {
            fn::BitWriter w;
            const uint64_t count = replication.CaptureDelta(*server.scene, 7, w, row.limit);
            const std::vector<uint8_t> bytes = WrittenBytes(w);
            if (count == 0)
                break;
            // The row with limit 10 is exempt: an entry larger than the limit must still go out,
            // or that row would never finish.
            if (row.limit >= 100)
            {
                EXPECT_LE(bytes.size(), row.limit);
            }
            const EntryList list = ReadList(core::Span<const uint8_t>(bytes.data(), bytes.size()));
            ASSERT_TRUE(list.complete);
            for (const Entry& e : list.entries)
                ((e.flags & 1) ? removed : updated).push_back(e.id);
            // True as long as some of the 61 entries have not been sent yet. With room for all,
            // the first list carries everything and nothing is left over.
            EXPECT_EQ(replication.CaptureLeftEntries(), row.limit < (1u << 20) && updated.size() + removed.size() < 61)
                << capture;
        }
        // The order of sending is left open, so the ids are sorted first. An id sent twice would
        // remain as a duplicate and fail the comparison, as would a missing one.
        std::sort(updated.begin(), updated.end());
        std::vector<uint32_t> expected;
        for (uint32_t i = 1; i <= 120; i += 2)
            expected.push_back(i);
        EXPECT_EQ(updated, expected);
        EXPECT_EQ(removed, std::vector<uint32_t>{2});
    }
}

} // namespace state_tests

namespace state_tests {

// A hostile server repeating spawns the client refuses: the handler (which logs why) runs once per
// bad prefab and a few times a second at most for new ones; the rest are counted in one line a
// second. A prefab that spawned keeps spawning.
TEST(StateReplication, RepeatedRefusedSpawnsAreTriedOnceAndCountedOncePerSecond)
{
    constexpr core::Guid kBad{0xBAD, 1}, kGood{0x600D, 1};
    World client;
    fn::StateReplication replication;
    int badTries = 0, newTries = 0, goodSpawns = 0;
    replication.SetSpawnHandler([&](fs::Scene& scene, const core::Guid& prefab, fn::NetworkId) {
        // Only kGood gives an entity. A null handle is how the handler refuses, and the counters
        // separate the one repeated bad prefab from those seen for the first time.
        if (prefab == kGood)
        {
            ++goodSpawns;
            return scene.CreateEntity(u8"spawned");
        }
        (prefab == kBad ? badTries : newTries) += 1;
        return fs::EntityHandle();
    });
    test::LogRecorder log;
    // Taken before the first message, so the measured span covers every handler call.
    const auto started = std::chrono::steady_clock::now();
    uint32_t id = 1;
    for (int message = 0; message < 50; ++message)
    {
        ListWriter list;
        // 1 good, 40 with the same bad prefab and 20 with new ones. Fifty such messages make 3050
        // entries, well below the client's cap of 16384 ids, so that limit plays no part here.
        list.Count(61);
        list.Moved(id++, 2, {0, 0, 0}, kGood);
        for (int i = 0; i < 40; ++i)
            list.Moved(id++, 2, {0, 0, 0}, kBad);
        for (int i = 0; i < 20; ++i)
        {
            const auto entity = id++;
            // The id is part of the Guid, so no two of these prefabs are equal and remembering
            // refused prefabs cannot help; only the limit per second holds them back.
            list.Moved(entity, 2, {0, 0, 0}, core::Guid{0xE1, uint64_t(entity)}); // a new bad prefab each
        }
        Apply(replication, *client.scene, list.Done());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The limits are per second, so they scale with the seconds begun: a run of 0.3 s allows one
    // share, a run of 1.4 s two. This keeps the test valid on a slow machine.
    const int secondsBegun = int(seconds) + 1;
    // 2000 entries name this prefab, yet the handler sees it once: a refusal is remembered for
    // that prefab.
    EXPECT_EQ(badTries, 1);
    EXPECT_GE(newTries, 1);
    EXPECT_LE(newTries, int(fn::StateReplication::kMaxSpawnFailuresPerSecond) * secondsBegun);
    // One for each message. The refusals around it, and the used-up limit for new prefabs, must
    // not hold back a prefab that has spawned before.
    EXPECT_EQ(goodSpawns, 50);
    int summaries = 0;
    for (const auto& entry : log.entries)
        summaries += entry.message.find("more spawns from the server in the last second") != std::string::npos;
    // Only an upper bound, since a short run may end before any summary line is due.
    EXPECT_LE(summaries, secondsBegun);
    // Every entity exists, spawned or plain, under its id.
    EXPECT_EQ(replication.NetworkedCount(), uint64_t(id - 1));
}

} // namespace state_tests
