// State replication of 1,000 networked entities with a NetworkedTransform each, for one peer, beside
// the flat floor of the same work: a loop over 40-byte states compared with a baseline array, the
// same entry bytes copied into a preallocated buffer, and on the receiving side the same bytes
// parsed with ids looked up in a HashMap and 40 bytes written into a dense array.
//
// Counters: allocs_per_tick (heap allocations a steady tick makes, counted on this thread),
// baseline_bytes_per_entity (what the peer's baseline holds per entity), entries (per tick).
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Net/WireStream.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/NetReplication/StateReplication.h"
#include "Foundation/Scene/Scene.h"
#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fn = foundation::net;

// Sizes both sides of each comparison, so the Replication and Flat cases cover the same number of
// entities. The benchmark names carry the 1000 as text and have to be changed along with it.
constexpr int kEntities = 1000;
constexpr uint32_t kPeer = 1;
// Bytes of one state in the flat arrays and of the payload in an entry. The flat capture stores
// this length in a single byte, so it has to stay below 256.
constexpr uint64_t kStateBytes = 40;
// id, flags, record count, type id length, "net.Transform", payload length, payload.
constexpr uint64_t kEntryBytes = 4 + 1 + 1 + 1 + 13 + 1 + kStateBytes;

// The sending side: a scene of networked entities, the replication state for kPeer and the writer
// that holds the last tick's bytes. A caller alternates Move and Tick for changing states, or
// calls Tick alone for unchanged ones.
struct ServerWorld
{
    std::unique_ptr<fs::Scene> scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"bench");
    fn::StateReplication replication;
    std::vector<fs::EntityHandle> entities;
    fn::BitWriter writer;
    float phase = 0.0f;

    ServerWorld()
    {
        fn::RegisterReplicationComponents();
        auto* network = scene->AddSystem<fn::NetworkComponentManager>();
        auto* transforms = scene->AddSystem<fn::NetworkedTransformComponentManager>();
        for (int i = 0; i < kEntities; ++i)
        {
            const fs::EntityHandle e = scene->CreateEntity(u8"e");
            network->Add(e);
            transforms->Add(e);
            // Every entity gets the same Guid value. FlatApplyDelta1000 indexes ids 1 to 1000, so
            // it stores a payload only for ids that fall in that range.
            replication.AssignNetworkId(*scene, e, core::Guid{1, 2});
            entities.push_back(e);
        }
        // The first capture for kPeer happens here, so its cost stays out of the timed loops.
        Move();
        Tick();
    }
    void Move()
    {
        // A whole step in x makes each entity's position differ from the previous tick, while y
        // keeps the entities apart from one another.
        phase += 1.0f;
        for (uint64_t i = 0; i < entities.size(); ++i)
        {
            core::Transform t;
            t.position = {phase, float(i), 0.0f};
            scene->SetLocalTransform(entities[i], t);
        }
    }
    // Transforms are captured from the scene before the delta is built from them. Resetting the
    // writer first keeps its bit and byte counts to this tick alone.
    uint64_t Tick()
    {
        fn::CaptureEntityTransforms(*scene);
        writer.Reset();
        return replication.CaptureDelta(*scene, kPeer, writer);
    }
};

// The divisor falls back to 1, so a run without ticks reports 0 allocations instead of dividing by
// zero.
void Counters(benchmark::State& state, uint64_t allocations, uint64_t ticks, double entries)
{
    state.counters["allocs_per_tick"] = double(allocations) / double(ticks ? ticks : 1);
    state.counters["entries"] = entries;
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
}

void ReplicationCaptureDelta1000(benchmark::State& state)
{
    ServerWorld world;
    uint64_t allocations = 0;
    uint64_t ticks = 0;
    uint64_t entries = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Moving the entities is preparation, so it runs with the timer paused and before the
        // allocation count is read. Only Tick enters either figure.
        world.Move();
        state.ResumeTiming();
        const uint64_t before = test::ThreadAllocations();
        entries = world.Tick();
        allocations += test::ThreadAllocations() - before;
        ++ticks;
        benchmark::DoNotOptimize(world.writer.BitCount());
    }
    Counters(state, allocations, ticks, double(entries));
    state.counters["baseline_bytes_per_entity"] = double(world.replication.BaselineBytes(kPeer)) / kEntities;
    // The writer still holds the last tick, so this is the size of one delta and not a sum over
    // the run.
    state.counters["delta_bytes"] = double(world.writer.ByteCount());
}

// Nothing moves between ticks here, so the loop measures the cost of capturing a scene whose
// transforms are unchanged. With no preparation to exclude, the timer is never paused.
void ReplicationCaptureDeltaStatic1000(benchmark::State& state)
{
    ServerWorld world;
    uint64_t allocations = 0;
    uint64_t ticks = 0;
    uint64_t entries = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        entries = world.Tick();
        allocations += test::ThreadAllocations() - before;
        ++ticks;
        benchmark::DoNotOptimize(entries);
    }
    Counters(state, allocations, ticks, double(entries));
    state.counters["baseline_bytes_per_entity"] = double(world.replication.BaselineBytes(kPeer)) / kEntities;
}

// The floor for capturing: states and baseline are dense arrays, both zeroed at the start, where
// entity i occupies bytes 40 * i to 40 * i + 39.
struct FlatWorld
{
    std::vector<uint8_t> current = std::vector<uint8_t>(kEntities * kStateBytes);
    std::vector<uint8_t> baseline = std::vector<uint8_t>(kEntities * kStateBytes);
    // Room for all entities changing at once: 1000 entries of 61 bytes, plus 8 spare bytes, make
    // 61,008. Capture does no bounds check of its own and relies on this size.
    std::vector<uint8_t> out = std::vector<uint8_t>(kEntities * kEntryBytes + 8);
    float phase = 0.0f;

    void Move()
    {
        phase += 1.0f;
        for (int i = 0; i < kEntities; ++i)
            std::memcpy(&current[uint64_t(i) * kStateBytes], &phase, 4);
    }
    // Writes an entry for each state that differs from its baseline, packed from the start of the
    // buffer, then copies the state into the baseline. After one Move the first call returns 1000
    // and fills 61,000 bytes; a second call without a Move returns 0.
    uint64_t Capture()
    {
        static const char kType[] = "net.Transform";
        uint64_t at = 0;
        uint64_t entries = 0;
        for (int i = 0; i < kEntities; ++i)
        {
            const uint8_t* now = &current[uint64_t(i) * kStateBytes];
            uint8_t* was = &baseline[uint64_t(i) * kStateBytes];
            // A moved state differs within its first four bytes, whereas an unchanged one has to
            // be compared over all 40.
            if (std::memcmp(now, was, kStateBytes) == 0)
                continue;
            // Ids start at 1, so array slot 0 is id 1 and slot 999 is id 1000.
            const uint32_t id = uint32_t(i + 1);
            uint8_t* entry = &out[at];
            std::memcpy(entry, &id, 4);
            entry[4] = 0;
            entry[5] = 1;
            entry[6] = 13;
            std::memcpy(entry + 7, kType, 13);
            // The fixed fields end here: 4 + 1 + 1 + 1 + 13 puts the length at offset 20 and the
            // payload at 21.
            entry[20] = uint8_t(kStateBytes);
            std::memcpy(entry + 21, now, kStateBytes);
            std::memcpy(was, now, kStateBytes);
            at += kEntryBytes;
            ++entries;
        }
        return entries;
    }
};

void FlatCaptureDelta1000(benchmark::State& state)
{
    FlatWorld flat;
    uint64_t entries = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        flat.Move();
        state.ResumeTiming();
        entries = flat.Capture();
        benchmark::DoNotOptimize(flat.out.data());
        // Together with the escaped buffer pointer, this makes the compiler treat the written
        // entries as observed, so the copies can't be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = double(entries);
}

void FlatCompareStatic1000(benchmark::State& state)
{
    FlatWorld flat;
    // One move and capture leave the baseline equal to non-zero states, so each timed call
    // compares everything and writes nothing.
    flat.Move();
    flat.Capture();
    uint64_t entries = 0;
    for (auto _ : state)
    {
        entries = flat.Capture();
        benchmark::DoNotOptimize(entries);
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = double(entries);
}

// One update delta of every entity, as the server world writes it, and a client that has them all.
struct ClientWorld
{
    std::vector<uint8_t> delta;
    std::unique_ptr<fs::Scene> scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"client");
    fn::StateReplication replication;

    ClientWorld()
    {
        fn::RegisterReplicationComponents();
        scene->AddSystem<fn::NetworkComponentManager>();
        scene->AddSystem<fn::NetworkedTransformComponentManager>();
        ServerWorld server;
        fn::BitWriter spawn;
        // The server's constructor has already captured once for this peer. Forgetting the peer
        // makes the next capture start without that baseline, as the new client needs.
        server.replication.ForgetPeer(kPeer);
        server.replication.CaptureDelta(*server.scene, kPeer, spawn);
        fn::BitReader first(spawn.Data());
        replication.ApplyDelta(*scene, first);
        server.Move();
        server.Tick();
        const core::Span<const uint8_t> bytes = server.writer.Data();
        // The bytes are copied because the span refers to the writer of a local server, which is
        // destroyed when this constructor returns.
        delta.assign(bytes.begin(), bytes.end());
    }
};

void ReplicationApplyDelta1000(benchmark::State& state)
{
    ClientWorld client;
    uint64_t allocations = 0;
    uint64_t ticks = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        // Each pass reads the same delta from its beginning with a new reader, so passes after the
        // first apply values the client already holds.
        fn::BitReader reader(core::Span<const uint8_t>(client.delta.data(), client.delta.size()));
        client.replication.ApplyDelta(*client.scene, reader);
        allocations += test::ThreadAllocations() - before;
        ++ticks;
        benchmark::DoNotOptimize(reader.RemainingBits());
    }
    Counters(state, allocations, ticks, double(kEntities));
    state.counters["networked"] = double(client.replication.NetworkedCount());
}

void FlatApplyDelta1000(benchmark::State& state)
{
    // Only the delta is used from this client; the flat loop parses the very bytes that
    // ReplicationApplyDelta1000 applies.
    ClientWorld client;
    core::HashMap<uint32_t, uint32_t> index;
    for (uint32_t i = 0; i < kEntities; ++i)
        index.InsertOrAssign(i + 1, i);
    std::vector<uint8_t> dense(kEntities * kStateBytes);
    for (auto _ : state)
    {
        const uint8_t* p = client.delta.data();
        const uint8_t* end = p + client.delta.size();
        // The count is one varint group below 128 and two here.
        uint32_t count = 0;
        // Each byte gives seven bits, lowest group first, and a clear top bit ends the count. For
        // 1000 the bytes are 0xE8 and 0x07: 104 + (7 << 7) = 1000.
        for (int shift = 0; p < end; shift += 7)
        {
            const uint8_t b = *p++;
            count |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        // Stops at the count or when fewer than 61 bytes remain, so a short delta ends the loop
        // early.
        for (uint32_t e = 0; e < count && p + kEntryBytes <= end; ++e)
        {
            uint32_t id;
            std::memcpy(&id, p, 4);
            const uint8_t typeLength = p[6];
            // Skips the type name and the payload length byte without checking either: with a
            // 13-byte name the payload starts at 7 + 13 + 1 = 21. An id missing from the index is
            // stepped over in the same way.
            const uint8_t* payload = p + 7 + typeLength + 1;
            if (const uint32_t* slot = index.Find(id))
                std::memcpy(&dense[uint64_t(*slot) * kStateBytes], payload, kStateBytes);
            p = payload + kStateBytes;
        }
        benchmark::DoNotOptimize(dense.data());
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = double(kEntities);
}

} // namespace

// Each pass covers 1000 entities, so a time in microseconds reads directly as nanoseconds per
// entity.
BENCHMARK(ReplicationCaptureDelta1000)->Name("Replication/CaptureDelta1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatCaptureDelta1000)->Name("Flat/CaptureDelta1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReplicationCaptureDeltaStatic1000)->Name("Replication/CaptureDeltaStatic1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatCompareStatic1000)->Name("Flat/CompareStatic1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReplicationApplyDelta1000)->Name("Replication/ApplyDelta1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatApplyDelta1000)->Name("Flat/ApplyDelta1000")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
