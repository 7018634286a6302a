// Test support for state replication: a scene with both networking managers, a reader of entry
// lists into plain records, and a writer of hand-made lists (what a hostile server could send).
#pragma once

#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Net/WireStream.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/NetReplication/StateReplication.h"
#include "Foundation/Scene/Scene.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace replication_test {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fn = foundation::net;

// Holds one scene and raw pointers to the managers that AddSystem returned. With managers = false
// both pointers stay null and Net and Transform answer null for any entity; Make has no such
// check, so it needs a world with managers.
struct World
{
    std::unique_ptr<fs::Scene> scene;
    fn::NetworkComponentManager* network = nullptr;
    fn::NetworkedTransformComponentManager* transforms = nullptr;

    explicit World(bool managers = true) : scene(std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"net"))
    {
        // Runs for a world without managers too, and once per World, so many times in one test
        // process.
        fn::RegisterReplicationComponents();
        if (managers)
        {
            network = scene->AddSystem<fn::NetworkComponentManager>();
            transforms = scene->AddSystem<fn::NetworkedTransformComponentManager>();
        }
    }

    // An entity with a NetworkComponent (id as given) and, when asked, a NetworkedTransform.
    fs::EntityHandle Make(fn::NetworkId id, bool withTransform = true, core::Guid prefab = {})
    {
        // An id of 0 leaves the entity without a network id until AssignNetworkId or one of the
        // scene-wide calls gives it one; any other id stands as if it had been loaded with the
        // scene.
        const fs::EntityHandle e = scene->CreateEntity(u8"e");
        fn::NetworkComponent* c = network->Add(e);
        c->id = id;
        c->prefab = prefab;
        if (withTransform)
            transforms->Add(e);
        return e;
    }
    fn::NetworkComponent* Net(fs::EntityHandle e) { return network ? network->Get(e) : nullptr; }
    fn::NetworkedTransform* Transform(fs::EntityHandle e) { return transforms ? transforms->Get(e) : nullptr; }
    void Move(fs::EntityHandle e, core::Float3 position)
    {
        // Reads the whole transform back first so that rotation and scale survive. Only the scene
        // changes here: the tests call CaptureEntityTransforms afterwards to bring the new
        // position into the NetworkedTransform.
        core::Transform t = scene->GetLocalTransform(e);
        t.position = position;
        scene->SetLocalTransform(e, t);
    }
};

struct Record
{
    // Raw bytes as received, with no check that the type is known. An empty payload under a type
    // id is how a removed component travels.
    std::string typeId;
    std::vector<uint8_t> payload;
};

struct Entry
{
    uint32_t id = 0;
    // Bit 1 marks a removal, which ends the entry at this byte; bit 2 marks a spawn, which puts
    // the prefab next. So 1 is a removal, 2 a spawn and 0 an update.
    uint8_t flags = 0;
    core::Guid prefab;
    std::vector<Record> records;
};

// The entry list as written (the test's own reading of the format); `complete` is false when the
// bytes ran out first.
struct EntryList
{
    std::vector<Entry> entries;
    bool complete = true;
};

inline EntryList ReadList(core::Span<const uint8_t> bytes)
{
    EntryList out;
    fn::BitReader r(bytes);
    const uint32_t count = r.ReadVarU32();
    // The announced count is not trusted: the loop also ends at the first failed read. The entry
    // in which the read failed is still appended, so check `complete` before relying on the last
    // one.
    for (uint32_t i = 0; i < count && r.Ok(); ++i)
    {
        Entry e;
        e.id = r.ReadU32();
        e.flags = r.ReadU8();
        if (!(e.flags & 1))
        {
            if (e.flags & 2)
            {
                e.prefab.high = r.ReadU64();
                e.prefab.low = r.ReadU64();
            }
            const uint32_t records = r.ReadVarU32();
            for (uint32_t k = 0; k < records && r.Ok() && k < 1000; ++k)
            {
                Record rec;
                // The mask, like the limit of 1000 records, bounds what a corrupt length can make
                // this reader allocate: at most 65535 bytes for each string or payload.
                rec.typeId.resize(r.ReadVarU32() & 0xFFFF);
                r.ReadBytes(core::Span<uint8_t>(reinterpret_cast<uint8_t*>(rec.typeId.data()), rec.typeId.size()));
                rec.payload.resize(r.ReadVarU32() & 0xFFFF);
                r.ReadBytes(core::Span<uint8_t>(rec.payload.data(), rec.payload.size()));
                e.records.push_back(std::move(rec));
            }
        }
        out.entries.push_back(std::move(e));
    }
    // Bytes left over after the announced entries make the list incomplete as well, so a wrong
    // count shows in both directions.
    out.complete = r.Ok() && r.AtEnd();
    return out;
}

inline std::vector<uint8_t> WrittenBytes(fn::BitWriter& w)
{
    // Data is only a view of the writer's buffer. The copy lets callers return the bytes of a
    // writer that is local to them.
    const core::Span<const uint8_t> d = w.Data();
    return std::vector<uint8_t>(d.begin(), d.end());
}

// The 40-byte payload of a transform.
inline std::vector<uint8_t> TransformPayload(core::Float3 p, core::Quaternion q = {}, core::Float3 s = {1, 1, 1})
{
    fn::BitWriter w;
    // The order is fixed: position, rotation as x y z w, then scale. Ten floats of 4 bytes make
    // 40, and word n starts at byte 4 * n, which the test with damaged words relies on.
    for (float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z})
        w.WriteFloat(f);
    return WrittenBytes(w);
}

// Writes hand-made entries.
struct ListWriter
{
    // Each method appends just what it is told and nothing checks that counts match what follows,
    // so a test can announce three entries and write two. The order is Count, then for each entry
    // Header and, unless it is a removal, Records and its Rec calls. The writer is open to tests
    // that need lengths Rec would not write.
    fn::BitWriter w;
    void Count(uint32_t n) { w.WriteVarU32(n); }
    void Header(uint32_t id, uint8_t flags, core::Guid prefab = {})
    {
        w.WriteU32(id);
        w.WriteU8(flags);
        // The same condition as in ReadList: a removal never carries a prefab, even with the spawn
        // bit set.
        if ((flags & 1) == 0 && (flags & 2))
        {
            w.WriteU64(prefab.high);
            w.WriteU64(prefab.low);
        }
    }
    void Records(uint32_t n) { w.WriteVarU32(n); }
    void Rec(const std::string& typeId, const std::vector<uint8_t>& payload)
    {
        w.WriteVarU32(uint32_t(typeId.size()));
        w.WriteBytes(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(typeId.data()), typeId.size()));
        w.WriteVarU32(uint32_t(payload.size()));
        w.WriteBytes(core::Span<const uint8_t>(payload.data(), payload.size()));
    }
    // An update (or spawn) entry with one transform record.
    void Moved(uint32_t id, uint8_t flags, core::Float3 p, core::Guid prefab = {})
    {
        Header(id, flags, prefab);
        Records(1);
        Rec("net.Transform", TransformPayload(p));
    }
    std::vector<uint8_t> Done() { return WrittenBytes(w); }
};

inline void Apply(fn::StateReplication& r, fs::Scene& scene, const std::vector<uint8_t>& bytes)
{
    fn::BitReader reader(core::Span<const uint8_t>(bytes.data(), bytes.size()));
    r.ApplyDelta(scene, reader);
}

// The delta for `peer` as bytes, with its returned count.
inline std::vector<uint8_t> Capture(fn::StateReplication& r, fs::Scene& scene, uint32_t peer, uint64_t* count = nullptr)
{
    fn::BitWriter w;
    // Not a pure read: the capture moves the peer's baseline forward, so a second call with
    // nothing changed returns 0 entries. No byte limit is passed here.
    const uint64_t n = r.CaptureDelta(scene, peer, w);
    if (count)
        *count = n;
    return WrittenBytes(w);
}

} // namespace replication_test
