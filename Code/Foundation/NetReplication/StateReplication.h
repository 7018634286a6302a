// StateReplication keeps the networked entities of one scene in step between a server and its
// clients. On the server it gives entities network ids and captures, per connected peer, a delta:
// the entities and components whose replicated state differs from what that peer was last sent,
// the entities that appeared (spawn entries carrying every replicated component) and those that
// went away (removed entries). On a client it applies such entry lists: it finds each entity by its
// id, spawns or creates the ones it does not know, destroys the removed ones, writes the received
// component state and feeds the interpolation buffer. CaptureSnapshot/ApplySnapshot write and read
// the same entry list without baselines.
//
// Entry list, bit-packed with no alignment (WireStream.h): VarU32 count; per entry a U32 id and a
// U8 of flags (bit 0 removed, bit 1 spawn); a spawn carries the prefab Guid (U64 high, U64 low);
// unless removed, a VarU32 record count and per record a VarU32 type id length, the serialization
// type id, a VarU32 payload length and the component's state payload (ReplicatedFields.h). A
// record with a payload length of 0 says the entity no longer has that component (no replicated
// component encodes to 0 bytes): the client removes its own.
//
// There is no acknowledgement: a peer's baseline advances as soon as its delta is written, so the
// caller delivers every delta with a non-zero count to that peer, in order and without loss.
//
// What arrives is a server's word and treated as hostile: every count and length is checked
// against the caps below and against what remains of the message before anything is read into,
// nothing grows with a length from the wire, a record reaches only a manager whose component type
// has a replicated property (never NetworkComponent, scripts or any other component), a mapped
// handle is used only while the scene still holds it (a stale id never reaches the entity now in
// its slot), and unknown entities beyond kMaxClientEntities are read and discarded. A truncated or
// damaged list is applied up to the first field that runs out; no error is reported.
//
// Threads: main thread only, driven by the network manager; no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Net/WireStream.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace foundation::core {
struct PropertyInfo;
struct TypeInfo;
class Instance;
} // namespace foundation::core

namespace foundation::scene {
class Scene;
class ComponentManagerBase;
} // namespace foundation::scene

namespace foundation::net {

class InterpolationBuffer;
struct ByteCursor;

// The network identity of a replicated entity; 0 is none.
using NetworkId = uint32_t;

using SpawnHandler = core::Function<scene::EntityHandle(scene::Scene&, const core::Guid&, NetworkId)>;
using RelevanceFilter = core::Function<bool(uint32_t, NetworkId, scene::EntityHandle)>;

// The 32-bit FNV-1a hash of a serialization type id: the key of component baselines and of the
// interpolation buffer's component timelines.
uint32_t ReplicationTypeHash(core::StringView typeId) noexcept;

// Full snapshots of a scene's networked entities.
class IReplicationModel
{
public:
    virtual ~IReplicationModel() = default;
    virtual void CaptureSnapshot(scene::Scene& scene, BitWriter& writer) = 0;
    virtual void ApplySnapshot(scene::Scene& scene, BitReader& reader) = 0;
};

class StateReplication final : public IReplicationModel
{
public:
    // Caps on one received entry list; past one of them applying stops.
    static constexpr uint32_t kMaxEntriesPerMessage = 4096;
    static constexpr uint32_t kMaxRecordsPerEntry = 64;
    static constexpr uint32_t kMaxTypeIdBytes = 64;
    static constexpr uint32_t kMaxPayloadBytes = 1024;
    // A prefab whose spawn failed is not tried again (the spawn handler has said why once); later
    // spawns of it are refused and counted, and one Warning "Net" a second at most says how many.
    // At most kMaxFailedPrefabs failed and as many spawned prefabs are remembered (the oldest goes
    // first); past kMaxSpawnFailuresPerSecond failures in one second, only prefabs that spawned
    // before are tried until the second ends (the others become plain entities).
    static constexpr uint32_t kMaxFailedPrefabs = 256;
    static constexpr uint32_t kMaxSpawnFailuresPerSecond = 8;
    // A client maps at most this many ids from the wire; entries for further unknown ids are read
    // and discarded (one Warning "Net" until the count falls below the cap again).
    static constexpr uint64_t kMaxClientEntities = 16384;

    StateReplication();
    ~StateReplication() override;
    StateReplication(const StateReplication&) = delete;
    StateReplication& operator=(const StateReplication&) = delete;

    // Each moves the callable in, releasing the one held before; an empty one clears. Without a
    // spawn handler spawn entries make plain entities; without a filter everything is relevant.
    void SetSpawnHandler(SpawnHandler handler);
    void SetRelevance(RelevanceFilter filter);
    bool HasSpawnHandler() const noexcept { return static_cast<bool>(m_spawn); }

    // The scene its owner replicates (the owner's bookkeeping; no operation here reads it).
    void SetScene(scene::Scene* scene) noexcept { m_scene = scene; }
    scene::Scene* Scene() const noexcept { return m_scene; }

    // Entries of the id map.
    uint64_t NetworkedCount() const noexcept { return m_ids.Size(); }

    // Gives a server-created entity an id (adding its NetworkComponent when missing): a kept
    // non-zero id, else the next counter value that is neither 0 nor mapped. A non-nil prefab is
    // stored. Returns 0 when the scene has no NetworkComponentManager.
    NetworkId AssignNetworkId(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& prefab);
    // Server: ids for the entities a scene was loaded with. A component with id 0 takes the id its
    // entity's Guid gives (AuthoredNetworkId); a non-zero one is kept. Authored ids never move the
    // counter. Two live entities with one id: one Warning "Net" naming both, and the later (in
    // storage order) stays unnetworked (its id becomes 0), the same on every side.
    void AssignSceneNetworkIds(scene::Scene& scene);
    // Client: the same ids and the same collision rule, without touching the counter.
    void RegisterAuthoredEntities(scene::Scene& scene);

    // The mapped handle, or the null handle (validity not tested).
    scene::EntityHandle FindEntity(NetworkId id) const noexcept;
    // The mapped live entity; else the spawn handler's (when allowed, the prefab is not nil and a
    // handler is set) or a plain root entity, given a NetworkComponent {id, Server, prefab} when
    // the scene has the manager, and mapped.
    scene::EntityHandle FindOrCreateEntity(scene::Scene& scene, NetworkId id, const core::Guid& prefab, bool allowSpawn);

    void CaptureSnapshot(scene::Scene& scene, BitWriter& writer) override;
    void ApplySnapshot(scene::Scene& scene, BitReader& reader) override;

    // Writes the entry list for `peer` and returns its entry count; 0 means nothing to send.
    uint64_t CaptureDelta(scene::Scene& scene, uint32_t peer, BitWriter& writer);
    // The same, writing no more entries than keep the list within `maxBytes` (at least one entry
    // always goes); the entities left out keep their baseline and go in a later capture.
    // CaptureLeftEntries says whether some were left out, so the caller captures again.
    uint64_t CaptureDelta(scene::Scene& scene, uint32_t peer, BitWriter& writer, uint64_t maxBytes);
    bool CaptureLeftEntries() const noexcept { return m_capHit; }
    void ApplyDelta(scene::Scene& scene, BitReader& reader);
    // Also records interpolation samples stamped with the server's time.
    void ApplyDelta(scene::Scene& scene, BitReader& reader, InterpolationBuffer& buffer, double serverTimeMs);
    // Both ApplyDelta forms and ApplySnapshot; `buffer` may be null.
    void ApplyEntries(scene::Scene& scene, BitReader& reader, InterpolationBuffer* buffer, double timeMs);
    // The records of one entry; false when applying must stop (a cap passed or the input ran out).
    // A null `entity` reads the records and applies none.
    bool ApplyComponentRecords(scene::Scene& scene, scene::EntityHandle entity, NetworkId id, uint32_t recordCount,
                               BitReader& reader, InterpolationBuffer* buffer, double timeMs);

    // Samples every interpolatable replicated component of the effectively active networked
    // entities at the render time.
    void SampleInterpolation(scene::Scene& scene, InterpolationBuffer& buffer, double renderTimeMs) const;

    // Drops the peer's baseline; a later capture for that peer starts from scratch.
    void ForgetPeer(uint32_t peer);
    // The bytes the peer's baseline holds (tables and payload store), 0 without one.
    uint64_t BaselineBytes(uint32_t peer) const noexcept;

    // The id an authored entity with this Guid gets (never 0).
    static NetworkId AuthoredNetworkId(const core::Guid& id) noexcept;

private:
    // One entity as last sent to a peer: [offset, offset + size) of the peer's store holds its
    // components as {u32 type hash, u32 length, payload} blocks in system order. Id 0: a free slot.
    struct EntityBaseline
    {
        NetworkId id = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
        uint32_t stamp = 0; // the capture that last visited it
    };
    // The entities as last sent to one peer. Slots are found through `slotOf`, or first through
    // `hints`, which remembers per NetworkComponent storage index the slot it led to last time: in
    // a steady scene every lookup is one array read.
    struct PeerBaseline
    {
        core::Array<EntityBaseline> slots;
        core::Array<uint32_t> freeSlots;
        core::HashMap<NetworkId, uint32_t> slotOf;
        core::Array<uint32_t> hints;
        core::Array<uint8_t> store;
        uint64_t garbage = 0; // store bytes no slot refers to any more
        uint32_t stamp = 0;
    };
    // A component manager of the scene whose type has replicated properties.
    struct ReplicatedManager
    {
        scene::ComponentManagerBase* manager = nullptr;
        const core::TypeInfo* type = nullptr;
        core::Span<const core::PropertyInfo* const> properties;
        core::StringView typeId;
        uint32_t typeHash = 0;
        // The payload is the fields' own bytes one after the other (no bool, every field stored):
        // its size, else 0. Field kinds (and, once the view is ready, field offsets) start at
        // kinds in the kind and offset arrays of the pass.
        uint32_t rawSize = 0;
        uint32_t kinds = 0;
        bool interpolatable = false;
        // Every field a float kind and none read-only: a payload is checked as f32 words and
        // copied whole.
        bool floatsOnly = false;
        bool writable = false;
        // The storage view of this pass (PrepareView): component i of `owners` at
        // data + i * stride, the raw payload at [first, first + rawSize) of a component when
        // `contiguous`. Null data: components are reached through GetComponentInstance only.
        bool viewReady = false;
        bool contiguous = false;
        core::Span<const scene::EntityHandle> owners;
        uint8_t* data = nullptr;
        uint32_t stride = 0;
        uint32_t first = 0;
        uint32_t table = 0; // index of its DenseTable
    };
    // Per manager, the dense index each entity slot index was last found at; an entry is trusted
    // only while the manager's owner at that index is the entity, so stale entries merely miss.
    struct DenseTable
    {
        const scene::ComponentManagerBase* manager = nullptr;
        core::Array<uint32_t> denseOf;
    };
    struct PayloadSpan
    {
        uint32_t typeHash;
        uint32_t size;
        const uint8_t* bytes; // the component's own bytes, or null: `begin` in m_payloads
        uint32_t begin;
        const ReplicatedManager* source;
    };

    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    // Entity slot indices past this are looked up through their manager only.
    static constexpr uint32_t kMaxDenseTable = 1u << 24;
    static constexpr uint64_t kMaxDenseTables = 256;

    void RegisterAuthored(scene::Scene& scene);
    void CollectReplicatedManagers(const scene::Scene& scene, core::Array<ReplicatedManager>& out) const;
    void WriteEntries(scene::Scene& scene, BitWriter& writer, PeerBaseline* baseline, uint32_t peer, uint64_t& entries);
    void CompactStore(PeerBaseline& baseline);
    void DropSlot(PeerBaseline& baseline, uint32_t slot);
    void Describe(ReplicatedManager& entry, core::Array<uint8_t>& kinds, core::Array<uint32_t>& offsets) const;
    void PrepareView(ReplicatedManager& entry, const core::Array<uint8_t>& kinds, core::Array<uint32_t>& offsets) const;
    // The entity's component of the manager: its address (through the dense view when the entity
    // is where it was last found), or null when it has none.
    core::Instance ComponentOf(ReplicatedManager& entry, scene::EntityHandle entity) const;
    bool Encode(const ReplicatedManager& source, const core::Instance& instance);
    ReplicatedManager* FindApplyManager(scene::Scene& scene, const uint8_t* typeId, uint32_t length);
    bool ApplyRecords(scene::Scene& scene, scene::EntityHandle entity, NetworkId id, uint32_t recordCount,
                      ByteCursor& cursor, InterpolationBuffer* buffer, double timeMs);
    // An entry of one record for the manager the last record went to, applied as ApplyRecords
    // would apply it; false, with the cursor untouched, when it is anything else.
    bool ApplyLastManagerRecord(scene::EntityHandle entity, NetworkId id, ByteCursor& cursor,
                                InterpolationBuffer* buffer, double timeMs);
    // From entry `i` on, the update entries of entities found through m_idHints whose one record
    // goes to that manager, applied in one loop; returns the first entry it did not take.
    uint32_t ApplyRunOfLastManager(const scene::Scene& scene, ByteCursor& cursor, uint32_t i, uint32_t applied,
                                   InterpolationBuffer* buffer, double timeMs);
    void ApplyList(scene::Scene& scene, ByteCursor& cursor, InterpolationBuffer* buffer, double timeMs);
    void StaleViews() noexcept;

    // The entity each place of the last received list named, valid while m_ids is unchanged
    // (m_idsRevision counts its changes).
    struct IdHint
    {
        NetworkId id = 0;
        uint64_t revision = 0;
        scene::EntityHandle entity;
    };

    NetworkId m_nextId = 0;
    uint64_t m_idsRevision = 0;
    core::Array<IdHint> m_idHints;
    core::HashMap<NetworkId, scene::EntityHandle> m_ids;
    core::HashMap<uint32_t, PeerBaseline> m_peers;
    SpawnHandler m_spawn;
    RelevanceFilter m_relevance;
    scene::Scene* m_scene = nullptr;
    bool m_capWarned = false;
    mutable bool m_limitWarned = false;

    // Working storage kept between calls so a steady tick allocates nothing.
    mutable core::Array<ReplicatedManager> m_managers;
    mutable core::HashMap<uint32_t, core::String> m_typeIds; // every type hash seen, for removal records
    mutable core::Array<uint8_t> m_kinds;
    mutable core::Array<uint32_t> m_offsets;
    mutable core::Array<DenseTable> m_denseTables;
    BitWriter m_slowPayload;
    core::Array<uint8_t> m_payloads;
    core::Array<uint8_t> m_entries;
    core::Array<PayloadSpan> m_spans;
    core::Array<uint32_t> m_gone;
    // Decides whether `prefab` is tried; counts and reports refusals.
    bool MayTrySpawn(const core::Guid& prefab);
    void NoteSpawn(const core::Guid& prefab, bool spawned);
    // Logs what was refused in the second that ended, if anything.
    void ReportRefusedSpawns(double nowSeconds);

    // Rings of kMaxFailedPrefabs once full.
    core::Array<core::Guid> m_failedPrefabs;
    uint64_t m_nextFailedSlot = 0;
    core::Array<core::Guid> m_spawnedPrefabs;
    uint64_t m_nextSpawnedSlot = 0;
    double m_spawnSecondStart = -1.0;
    uint32_t m_spawnFailuresThisSecond = 0;
    uint64_t m_spawnsRefusedThisSecond = 0;
    // The entry cap of the capture running now, and whether it left entries out.
    uint64_t m_entryCap = kMaxEntriesPerMessage;
    uint64_t m_byteBudget = 0; // 0: none
    bool m_capHit = false;
    core::Array<uint8_t> m_compact;
    // Apply side: the managers looked up by type id during one list.
    core::Array<ReplicatedManager> m_applyManagers;
    core::Array<uint8_t> m_applyKinds;
    core::Array<uint32_t> m_applyOffsets;
    core::Array<uint8_t> m_realign; // a received list off a byte boundary, moved onto one
    // The manager of m_applyManagers the last applied record went to (ApplyList's one-record path).
    uint32_t m_applyLast = 0xFFFFFFFFu;
};

} // namespace foundation::net
