#include "Foundation/NetReplication/StateReplication.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/NetReplication/Interpolation.h"
#include "Foundation/NetReplication/ReplicatedFields.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace foundation::net {

namespace {

using core::TypeOf;
using scene::EntityHandle;

enum class FieldKind : uint8_t
{
    None,
    Bool,
    F32,
    F64,
    I8,
    U8,
    I16,
    U16,
    I32,
    U32,
    I64,
    U64,
    F2,
    F3,
    F4,
    Quat,
};

// The vector types first: they are what replicated components mostly hold.
FieldKind KindOf(const core::TypeInfo* t) noexcept
{
    if (t == &TypeOf<core::Float3>())
        return FieldKind::F3;
    if (t == &TypeOf<core::Quaternion>())
        return FieldKind::Quat;
    if (t == &TypeOf<float>())
        return FieldKind::F32;
    if (t == &TypeOf<core::Float2>())
        return FieldKind::F2;
    if (t == &TypeOf<core::Float4>())
        return FieldKind::F4;
    if (t == &TypeOf<bool>())
        return FieldKind::Bool;
    if (t == &TypeOf<double>())
        return FieldKind::F64;
    if (t == &TypeOf<int8_t>())
        return FieldKind::I8;
    if (t == &TypeOf<uint8_t>())
        return FieldKind::U8;
    if (t == &TypeOf<int16_t>())
        return FieldKind::I16;
    if (t == &TypeOf<uint16_t>())
        return FieldKind::U16;
    if (t == &TypeOf<int32_t>())
        return FieldKind::I32;
    if (t == &TypeOf<uint32_t>())
        return FieldKind::U32;
    if (t == &TypeOf<int64_t>())
        return FieldKind::I64;
    if (t == &TypeOf<uint64_t>())
        return FieldKind::U64;
    return FieldKind::None;
}

template <typename T>
T Load(const void* p) noexcept
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void WriteFloats(BitWriter& w, const void* p, int count)
{
    const float* f = static_cast<const float*>(p);
    for (int i = 0; i < count; ++i)
        w.WriteFloat(f[i]);
}

// One value from its storage, in exactly the bits WriteFieldValue gives it.
void WriteStored(BitWriter& w, FieldKind kind, const void* p)
{
    switch (kind)
    {
    case FieldKind::Bool: w.WriteBool(Load<bool>(p)); break;
    case FieldKind::F32: w.WriteFloat(Load<float>(p)); break;
    case FieldKind::F64:
    case FieldKind::I64:
    case FieldKind::U64: w.WriteU64(Load<uint64_t>(p)); break;
    case FieldKind::I8:
    case FieldKind::U8: w.WriteU8(Load<uint8_t>(p)); break;
    case FieldKind::I16:
    case FieldKind::U16: w.WriteU16(Load<uint16_t>(p)); break;
    case FieldKind::I32:
    case FieldKind::U32: w.WriteU32(Load<uint32_t>(p)); break;
    case FieldKind::F2: WriteFloats(w, p, 2); break;
    case FieldKind::F3: WriteFloats(w, p, 3); break;
    case FieldKind::F4:
    case FieldKind::Quat: WriteFloats(w, p, 4); break;
    case FieldKind::None: break;
    }
}

// The state payload of `object`: the bytes WriteReplicatedState writes, read through the
// properties' storage where they have one (no Variant per value).
void EncodeState(BitWriter& w, const core::Instance& object, core::Span<const core::PropertyInfo* const> properties)
{
    for (const core::PropertyInfo* property : properties)
    {
        if (property->address)
        {
            if (const void* p = property->address(object))
            {
                WriteStored(w, KindOf(property->type), p);
                continue;
            }
        }
        (void)WriteFieldValue(w, property->get(object));
    }
}

bool FiniteFloats(const float* f, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(f[i]))
            return false;
    return true;
}

// ReadReplicatedState through the properties' storage: stops at the first value that runs out of
// input or is not finite, assigning nothing from there on; read-only values are consumed only.
void DecodeState(BitReader& r, const core::Instance& object, core::Span<const core::PropertyInfo* const> properties)
{
    for (const core::PropertyInfo* property : properties)
    {
        void* p = property->address ? property->address(object) : nullptr;
        const FieldKind kind = KindOf(property->type);
        if (!p || kind == FieldKind::None)
        {
            core::Variant value;
            if (!ReadFieldValue(r, property->type, value) || !r.Ok() || !IsFiniteFieldValue(value))
                return;
            if (!core::HasFlag(property->flags, core::PropertyFlags::ReadOnly))
                (void)property->set(object, value);
            continue;
        }
        alignas(8) uint8_t bytes[16] = {};
        uint32_t size = 0;
        bool finite = true;
        switch (kind)
        {
        case FieldKind::Bool:
        {
            const bool b = r.ReadBool();
            std::memcpy(bytes, &b, 1);
            size = 1;
            break;
        }
        case FieldKind::F32:
        {
            const float f = r.ReadFloat();
            finite = std::isfinite(f);
            std::memcpy(bytes, &f, 4);
            size = 4;
            break;
        }
        case FieldKind::F64:
        {
            const uint64_t bits = r.ReadU64();
            double d;
            std::memcpy(&d, &bits, 8);
            finite = std::isfinite(d);
            std::memcpy(bytes, &bits, 8);
            size = 8;
            break;
        }
        case FieldKind::I64:
        case FieldKind::U64:
        {
            const uint64_t v = r.ReadU64();
            std::memcpy(bytes, &v, 8);
            size = 8;
            break;
        }
        case FieldKind::I8:
        case FieldKind::U8: bytes[0] = r.ReadU8(); size = 1; break;
        case FieldKind::I16:
        case FieldKind::U16:
        {
            const uint16_t v = r.ReadU16();
            std::memcpy(bytes, &v, 2);
            size = 2;
            break;
        }
        case FieldKind::I32:
        case FieldKind::U32:
        {
            const uint32_t v = r.ReadU32();
            std::memcpy(bytes, &v, 4);
            size = 4;
            break;
        }
        case FieldKind::F2:
        case FieldKind::F3:
        case FieldKind::F4:
        case FieldKind::Quat:
        {
            const int count = kind == FieldKind::F2 ? 2 : kind == FieldKind::F3 ? 3 : 4;
            float f[4];
            for (int i = 0; i < count; ++i)
                f[i] = r.ReadFloat();
            finite = FiniteFloats(f, count);
            size = uint32_t(count) * 4;
            std::memcpy(bytes, f, size);
            break;
        }
        case FieldKind::None: return;
        }
        // A value that is not finite is refused like a truncated one: it would carry a NaN into
        // transforms and everything derived from them.
        if (!r.Ok() || !finite)
            return;
        if (!core::HasFlag(property->flags, core::PropertyFlags::ReadOnly))
            std::memcpy(p, bytes, size);
    }
}

bool FiniteStored(FieldKind kind, const uint8_t* bytes) noexcept
{
    switch (kind)
    {
    case FieldKind::F32: return std::isfinite(Load<float>(bytes));
    case FieldKind::F64: return std::isfinite(Load<double>(bytes));
    case FieldKind::F2:
    case FieldKind::F3:
    case FieldKind::F4:
    case FieldKind::Quat:
    {
        float f[4];
        const int count = kind == FieldKind::F2 ? 2 : kind == FieldKind::F3 ? 3 : 4;
        std::memcpy(f, bytes, size_t(count) * 4);
        return FiniteFloats(f, count);
    }
    default: return true;
    }
}

uint32_t KindBytes(FieldKind kind) noexcept;

// DecodeState for a payload of stored fields only (no bool): the same stops, by plain copies.
void DecodeRaw(const uint8_t* payload, uint32_t length, const core::Instance& object,
               core::Span<const core::PropertyInfo* const> properties, const uint8_t* kinds)
{
    uint32_t at = 0;
    for (uint64_t i = 0; i < properties.Size(); ++i)
    {
        const FieldKind kind = FieldKind(kinds[i]);
        const uint32_t size = KindBytes(kind);
        if (at + size > length || !FiniteStored(kind, payload + at))
            return;
        if (!core::HasFlag(properties[i]->flags, core::PropertyFlags::ReadOnly))
        {
            void* field = properties[i]->address(object);
            if (!field)
                return;
            std::memcpy(field, payload + at, size);
        }
        at += size;
    }
}

void WriteGuidText(const core::Guid& id, char8_t (&out)[37]) noexcept { id.ToChars(out); }

uint32_t LoadU32(const uint8_t* p) noexcept { return Load<uint32_t>(p); }

void AppendBytes(core::Array<uint8_t>& out, const uint8_t* bytes, uint64_t size)
{
    if (size == 0)
        return;
    const uint64_t at = out.Size();
    out.ResizeForOverwrite(at + size);
    std::memcpy(out.Data() + at, bytes, size);
}

constexpr uint32_t kBlockHeader = 8; // u32 type hash, u32 payload length

// The entry list's fields are all whole bytes, little-endian like the bit streams' own order on
// this platform, so the list is assembled in plain byte arrays and handed to the writer at once.
static_assert(std::endian::native == std::endian::little);

template <typename T>
void Put(core::Array<uint8_t>& out, T value)
{
    AppendBytes(out, reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

void PutVar(core::Array<uint8_t>& out, uint32_t value)
{
    while (value >= 0x80)
    {
        out.PushBack(uint8_t((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.PushBack(uint8_t(value));
}

void PutText(core::Array<uint8_t>& out, core::StringView text)
{
    PutVar(out, uint32_t(text.Size()));
    AppendBytes(out, reinterpret_cast<const uint8_t*>(text.Data()), text.Size());
}

uint32_t KindBytes(FieldKind kind) noexcept
{
    switch (kind)
    {
    case FieldKind::Bool:
    case FieldKind::None: return 0;
    case FieldKind::I8:
    case FieldKind::U8: return 1;
    case FieldKind::I16:
    case FieldKind::U16: return 2;
    case FieldKind::F32:
    case FieldKind::I32:
    case FieldKind::U32: return 4;
    case FieldKind::F64:
    case FieldKind::I64:
    case FieldKind::U64:
    case FieldKind::F2: return 8;
    case FieldKind::F3: return 12;
    case FieldKind::F4:
    case FieldKind::Quat: return 16;
    }
    return 0;
}

} // namespace

uint32_t ReplicationTypeHash(core::StringView typeId) noexcept
{
    uint32_t hash = 2166136261u;
    for (uint64_t i = 0; i < typeId.Size(); ++i)
    {
        hash ^= uint8_t(typeId.Data()[i]);
        hash *= 16777619u;
    }
    return hash;
}

StateReplication::StateReplication() = default;
StateReplication::~StateReplication() = default;

void StateReplication::SetSpawnHandler(SpawnHandler handler)
{
    m_spawn = static_cast<SpawnHandler&&>(handler);
}

void StateReplication::SetRelevance(RelevanceFilter filter)
{
    m_relevance = static_cast<RelevanceFilter&&>(filter);
}

NetworkId StateReplication::AuthoredNetworkId(const core::Guid& id) noexcept
{
    const uint64_t d = id.high ^ (id.low * 0x9E3779B97F4A7C15ull);
    const uint32_t folded = uint32_t(d >> 32) ^ uint32_t(d);
    return folded == 0 ? 1u : folded;
}

NetworkId StateReplication::AssignNetworkId(scene::Scene& scene, EntityHandle entity, const core::Guid& prefab)
{
    auto* network = scene.GetSystem<NetworkComponentManager>();
    if (!network || !scene.IsValid(entity))
        return 0;
    NetworkComponent* component = network->Get(entity);
    if (!component)
        component = network->Add(entity);
    if (component->id == 0)
    {
        // Authored ids never move the counter, so it cannot be pushed to the top and wrap into 0
        // ("none") or into ids already handed out; it steps over every mapped id instead.
        do
            ++m_nextId;
        while (m_nextId == 0 || m_ids.Contains(m_nextId));
        component->id = m_nextId;
    }
    if (!prefab.IsNil())
        component->prefab = prefab;
    m_ids.InsertOrAssign(component->id, entity);
    return component->id;
}

void StateReplication::RegisterAuthored(scene::Scene& scene)
{
    auto* network = scene.GetSystem<NetworkComponentManager>();
    if (!network)
        return;
    const core::Span<const EntityHandle> owners = network->OwnerHandles();
    const core::Span<NetworkComponent> components = network->Components();
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        NetworkComponent& component = components[i];
        const EntityHandle entity = owners[i];
        const NetworkId id = component.id != 0 ? component.id : AuthoredNetworkId(scene.GetEntityId(entity));
        const EntityHandle* mapped = m_ids.Find(id);
        if (mapped && !(*mapped == entity) && scene.IsValid(*mapped))
        {
            // Both sides visit the same storage order, so both keep the same entity networked.
            char8_t kept[37];
            char8_t dropped[37];
            WriteGuidText(scene.GetEntityId(*mapped), kept);
            WriteGuidText(scene.GetEntityId(entity), dropped);
            core::Logf(core::LogLevel::Warning, u8"Net",
                       u8"network id {} of entity {} is already held by entity {} - the later entity stays unnetworked",
                       id, core::StringView(dropped, 36), core::StringView(kept, 36));
            component.id = 0;
            continue;
        }
        component.id = id;
        m_ids.InsertOrAssign(id, entity);
    }
}

void StateReplication::AssignSceneNetworkIds(scene::Scene& scene)
{
    RegisterAuthored(scene);
}

void StateReplication::RegisterAuthoredEntities(scene::Scene& scene)
{
    RegisterAuthored(scene);
}

EntityHandle StateReplication::FindEntity(NetworkId id) const noexcept
{
    const EntityHandle* found = m_ids.Find(id);
    return found ? *found : EntityHandle{};
}

EntityHandle StateReplication::FindOrCreateEntity(scene::Scene& scene, NetworkId id, const core::Guid& prefab,
                                                  bool allowSpawn)
{
    if (const EntityHandle* mapped = m_ids.Find(id); mapped && scene.IsValid(*mapped))
        return *mapped;
    EntityHandle entity;
    if (allowSpawn && !prefab.IsNil() && m_spawn)
    {
        const EntityHandle spawned = m_spawn(scene, prefab, id);
        if (!spawned.IsNull() && scene.IsValid(spawned))
            entity = spawned;
    }
    if (entity.IsNull())
        entity = scene.CreateEntity(core::StringView());
    if (auto* network = scene.GetSystem<NetworkComponentManager>())
    {
        NetworkComponent* component = network->Get(entity);
        if (!component)
            component = network->Add(entity);
        component->id = id;
        component->authority = NetworkAuthority::Server;
        component->prefab = prefab;
    }
    m_ids.InsertOrAssign(id, entity);
    return entity;
}

void StateReplication::Describe(ReplicatedManager& entry, core::Array<uint8_t>& kinds) const
{
    entry.typeHash = ReplicationTypeHash(entry.typeId);
    entry.kinds = uint32_t(kinds.Size());
    uint32_t raw = 0;
    bool flat = true;
    for (const core::PropertyInfo* property : entry.properties)
    {
        const FieldKind kind = KindOf(property->type);
        kinds.PushBack(uint8_t(kind));
        entry.interpolatable = entry.interpolatable || IsInterpolatableType(property->type);
        flat = flat && property->address && KindBytes(kind) != 0;
        raw += KindBytes(kind);
    }
    entry.rawSize = flat ? raw : 0;
}

void StateReplication::CollectReplicatedManagers(const scene::Scene& scene, core::Array<ReplicatedManager>& out) const
{
    out.Clear();
    m_kinds.Clear();
    for (scene::SceneSystem* system : scene.Systems())
    {
        scene::ComponentManagerBase* manager = system->AsComponentManager();
        if (!manager || !manager->IsSerializable())
            continue;
        const core::StringView typeId = manager->SerializationTypeId();
        const core::TypeInfo* type = manager->ComponentType();
        if (typeId.IsEmpty() || !type)
            continue;
        const core::Span<const core::PropertyInfo* const> properties = ReplicatedProperties(*type);
        if (properties.IsEmpty())
            continue;
        // What a receiver refuses is never sent.
        if (typeId.Size() > kMaxTypeIdBytes || out.Size() >= kMaxRecordsPerEntry)
        {
            if (!m_limitWarned)
                core::Logf(core::LogLevel::Warning, u8"Net",
                           u8"component type '{}' cannot replicate: more than {} types or a type id over {} bytes",
                           type->name ? type->name : "", kMaxRecordsPerEntry, kMaxTypeIdBytes);
            m_limitWarned = true;
            continue;
        }
        ReplicatedManager& entry = out.EmplaceBack();
        entry.manager = manager;
        entry.type = type;
        entry.properties = properties;
        entry.typeId = typeId;
        Describe(entry, m_kinds);
        if (!m_typeIds.Contains(entry.typeHash))
            m_typeIds.InsertOrAssign(entry.typeHash, core::String(typeId));
    }
}

bool StateReplication::Encode(const ReplicatedManager& source, const core::Instance& instance)
{
    const uint64_t at = m_payloads.Size();
    if (source.rawSize != 0 && instance.Type() == source.type)
    {
        m_payloads.ResizeForOverwrite(at + source.rawSize);
        uint8_t* out = m_payloads.Data() + at;
        bool stored = true;
        for (uint64_t i = 0; i < source.properties.Size() && stored; ++i)
        {
            const void* field = source.properties[i]->address(instance);
            const uint32_t size = KindBytes(FieldKind(m_kinds.Data()[source.kinds + i]));
            stored = field != nullptr;
            if (stored)
                std::memcpy(out, field, size);
            out += size;
        }
        if (stored)
            return true;
        m_payloads.Resize(at);
    }
    m_slowPayload.Reset();
    if (instance.Type() == source.type)
        EncodeState(m_slowPayload, instance, source.properties);
    else
        (void)WriteReplicatedState(m_slowPayload, instance);
    const core::Span<const uint8_t> bytes = m_slowPayload.Data();
    AppendBytes(m_payloads, bytes.Data(), bytes.Size());
    return true;
}

void StateReplication::CaptureSnapshot(scene::Scene& scene, BitWriter& writer)
{
    if (!scene.GetSystem<NetworkComponentManager>())
    {
        writer.WriteVarU32(0);
        return;
    }
    uint64_t entries = 0;
    WriteEntries(scene, writer, nullptr, 0, entries);
}

uint64_t StateReplication::CaptureDelta(scene::Scene& scene, uint32_t peer, BitWriter& writer)
{
    if (!scene.GetSystem<NetworkComponentManager>())
    {
        writer.WriteVarU32(0);
        return 0;
    }
    PeerBaseline* baseline = m_peers.Find(peer);
    if (!baseline)
        baseline = &m_peers.InsertOrAssign(peer, PeerBaseline{});
    uint64_t entries = 0;
    WriteEntries(scene, writer, baseline, peer, entries);
    return entries;
}

void StateReplication::DropSlot(PeerBaseline& baseline, uint32_t slot)
{
    EntityBaseline& gone = baseline.slots[slot];
    baseline.garbage += gone.size;
    baseline.slotOf.Remove(gone.id);
    gone = EntityBaseline{};
    baseline.freeSlots.PushBack(slot);
}

void StateReplication::WriteEntries(scene::Scene& scene, BitWriter& writer, PeerBaseline* baseline, uint32_t peer,
                                    uint64_t& entries)
{
    auto* network = scene.GetSystem<NetworkComponentManager>();
    CollectReplicatedManagers(scene, m_managers);
    m_entries.Clear();
    entries = 0;

    const core::Span<const EntityHandle> owners = network->OwnerHandles();
    const core::Span<NetworkComponent> components = network->Components();
    uint32_t stamp = 0;
    const uint64_t storeBefore = baseline ? baseline->store.Size() : 0;
    if (baseline)
    {
        if (++baseline->stamp == 0)
            ++baseline->stamp;
        stamp = baseline->stamp;
        if (baseline->hints.Size() != owners.Size())
            baseline->hints.Resize(owners.Size(), kNoSlot);
    }

    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        const NetworkComponent& component = components[i];
        const NetworkId id = component.id;
        if (id == 0)
            continue;
        const EntityHandle entity = owners[i];
        uint32_t slot = kNoSlot;
        if (baseline)
        {
            uint32_t& hint = baseline->hints.Data()[i]; // sized to the storage above
            if (hint < baseline->slots.Size() && baseline->slots.Data()[hint].id == id)
                slot = hint;
            else if (const uint32_t* found = baseline->slotOf.Find(id))
                slot = hint = *found;
            if (slot != kNoSlot)
            {
                // A second entity with an id already visited in this capture: the first one speaks.
                EntityBaseline& visited = baseline->slots.Data()[slot];
                if (visited.stamp == stamp)
                    continue;
                visited.stamp = stamp;
            }
        }
        // A list is never longer than a receiver applies: what does not fit waits for the next
        // capture, its baseline untouched.
        if (entries >= kMaxEntriesPerMessage)
            continue;
        if (baseline && m_relevance && !m_relevance(peer, id, entity))
        {
            if (slot != kNoSlot)
            {
                Put(m_entries, id);
                Put(m_entries, uint8_t(1));
                ++entries;
                DropSlot(*baseline, slot);
            }
            continue;
        }

        // Every replicated component's payload, one after the other.
        m_payloads.Clear();
        m_spans.Clear();
        for (const ReplicatedManager& source : m_managers)
        {
            const core::Instance instance = source.manager->GetComponentInstance(entity);
            if (!instance.Type() || instance.IsEmpty())
                continue;
            const uint32_t begin = uint32_t(m_payloads.Size());
            Encode(source, instance);
            const uint32_t end = uint32_t(m_payloads.Size());
            if (end - begin > kMaxPayloadBytes || end == begin)
            {
                if (!m_limitWarned)
                    core::Logf(core::LogLevel::Warning, u8"Net",
                               u8"component '{}' has a replicated state of {} bytes (at most {}) - not replicated",
                               source.typeId, end - begin, kMaxPayloadBytes);
                m_limitWarned = true;
                m_payloads.Resize(begin);
                continue;
            }
            m_spans.PushBack(PayloadSpan{source.typeHash, begin, end, &source});
        }
        const uint8_t* payloads = m_payloads.Data();

        m_records.Clear();
        uint32_t records = 0;
        bool sameLayout = false;
        const EntityBaseline* old = slot != kNoSlot ? baseline->slots.Data() + slot : nullptr;
        const uint8_t* oldBlock = old ? baseline->store.Data() + old->offset : nullptr;
        if (old)
        {
            // Whether the old block has exactly the new layout, so it can be overwritten in place.
            uint64_t oldCount = 0;
            sameLayout = true;
            for (uint32_t at = 0; at + kBlockHeader <= old->size; ++oldCount)
            {
                const uint32_t hash = LoadU32(oldBlock + at);
                const uint32_t size = LoadU32(oldBlock + at + 4);
                const PayloadSpan* span = oldCount < m_spans.Size() ? m_spans.Data() + oldCount : nullptr;
                if (!span || span->typeHash != hash || span->end - span->begin != size)
                    sameLayout = false;
                at += kBlockHeader + size;
            }
            if (oldCount != m_spans.Size())
                sameLayout = false;
        }
        for (const PayloadSpan& span : m_spans)
        {
            const uint32_t size = span.end - span.begin;
            bool unchanged = false;
            if (old)
            {
                // The first old component of the same type is what the peer has.
                for (uint32_t at = 0; at + kBlockHeader <= old->size;)
                {
                    const uint32_t hash = LoadU32(oldBlock + at);
                    const uint32_t oldSize = LoadU32(oldBlock + at + 4);
                    if (hash == span.typeHash)
                    {
                        unchanged = oldSize == size &&
                                    std::memcmp(oldBlock + at + kBlockHeader, payloads + span.begin, size) == 0;
                        break;
                    }
                    at += kBlockHeader + oldSize;
                }
            }
            if (unchanged)
                continue;
            PutText(m_records, span.source->typeId);
            PutVar(m_records, size);
            AppendBytes(m_records, payloads + span.begin, size);
            ++records;
        }
        if (old && !sameLayout)
        {
            // A component the entity lost: a record of its type with no payload, so clients do
            // not keep its last state for ever.
            for (uint32_t at = 0; at + kBlockHeader <= old->size;)
            {
                const uint32_t hash = LoadU32(oldBlock + at);
                at += kBlockHeader + LoadU32(oldBlock + at + 4);
                bool present = false;
                for (const PayloadSpan& span : m_spans)
                    present = present || span.typeHash == hash;
                const core::String* typeId = present ? nullptr : m_typeIds.Find(hash);
                if (!typeId)
                    continue;
                PutText(m_records, core::StringView(typeId->Data(), typeId->Size()));
                PutVar(m_records, 0);
                ++records;
            }
        }

        if (baseline)
        {
            if (old && sameLayout)
            {
                uint8_t* block = baseline->store.Data() + old->offset;
                uint32_t at = 0;
                for (const PayloadSpan& span : m_spans)
                {
                    const uint32_t size = span.end - span.begin;
                    std::memcpy(block + at + kBlockHeader, payloads + span.begin, size);
                    at += kBlockHeader + size;
                }
            }
            else
            {
                // Appending may move the store: `oldBlock` is not used past this point.
                EntityBaseline fresh;
                fresh.id = id;
                fresh.offset = uint32_t(baseline->store.Size());
                fresh.stamp = stamp;
                for (const PayloadSpan& span : m_spans)
                {
                    Put(baseline->store, span.typeHash);
                    Put(baseline->store, span.end - span.begin);
                    AppendBytes(baseline->store, payloads + span.begin, span.end - span.begin);
                }
                fresh.size = uint32_t(baseline->store.Size()) - fresh.offset;
                if (slot != kNoSlot)
                {
                    baseline->garbage += baseline->slots[slot].size;
                    baseline->slots[slot] = fresh;
                }
                else
                {
                    if (!baseline->freeSlots.IsEmpty())
                    {
                        slot = baseline->freeSlots.Back();
                        baseline->freeSlots.PopBack();
                        baseline->slots[slot] = fresh;
                    }
                    else
                    {
                        slot = uint32_t(baseline->slots.Size());
                        baseline->slots.PushBack(fresh);
                    }
                    baseline->slotOf.InsertOrAssign(id, slot);
                    baseline->hints[i] = slot;
                }
            }
        }

        if (!old)
        {
            Put(m_entries, id);
            Put(m_entries, uint8_t(2));
            Put(m_entries, component.prefab.high);
            Put(m_entries, component.prefab.low);
        }
        else if (records == 0)
            continue;
        else
        {
            Put(m_entries, id);
            Put(m_entries, uint8_t(0));
        }
        PutVar(m_entries, records);
        AppendBytes(m_entries, m_records.Data(), m_records.Size());
        ++entries;
    }

    if (baseline)
    {
        // Entities the peer has that were not visited: destroyed, no longer networked, or their
        // id became 0.
        m_gone.Clear();
        for (uint64_t slot = 0; slot < baseline->slots.Size(); ++slot)
        {
            const EntityBaseline& entry = baseline->slots[slot];
            if (entry.id != 0 && entry.stamp != stamp)
                m_gone.PushBack(uint32_t(slot));
        }
        for (uint32_t slot : m_gone)
        {
            if (entries >= kMaxEntriesPerMessage)
                break;
            Put(m_entries, baseline->slots[slot].id);
            Put(m_entries, uint8_t(1));
            ++entries;
            DropSlot(*baseline, slot);
        }
        if (baseline->garbage > baseline->store.Size() / 2 ||
            (baseline->store.Size() > storeBefore &&
             baseline->store.Capacity() > baseline->store.Size() + baseline->store.Size() / 8))
            CompactStore(*baseline);
    }

    writer.WriteVarU32(uint32_t(entries));
    writer.WriteBytes(core::Span<const uint8_t>(m_entries.Data(), m_entries.Size()));
}

void StateReplication::CompactStore(PeerBaseline& baseline)
{
    // Live blocks only, into a store of exactly their size: a peer's baseline stays near what
    // its entities need.
    m_compact.Clear();
    for (EntityBaseline& entry : baseline.slots)
    {
        if (entry.id == 0)
            continue;
        const uint32_t offset = uint32_t(m_compact.Size());
        AppendBytes(m_compact, baseline.store.Data() + entry.offset, entry.size);
        entry.offset = offset;
    }
    core::Array<uint8_t> exact;
    exact.Reserve(m_compact.Size());
    AppendBytes(exact, m_compact.Data(), m_compact.Size());
    baseline.store = static_cast<core::Array<uint8_t>&&>(exact);
    baseline.garbage = 0;
}

void StateReplication::ForgetPeer(uint32_t peer)
{
    m_peers.Remove(peer);
}

uint64_t StateReplication::BaselineBytes(uint32_t peer) const noexcept
{
    const PeerBaseline* baseline = m_peers.Find(peer);
    if (!baseline)
        return 0;
    using Entry = core::HashMap<NetworkId, uint32_t>::Entry;
    return baseline->slots.Capacity() * sizeof(EntityBaseline) + baseline->freeSlots.Capacity() * sizeof(uint32_t) +
           baseline->slotOf.Capacity() * (sizeof(Entry) + 1) + baseline->hints.Capacity() * sizeof(uint32_t) +
           baseline->store.Capacity();
}

void StateReplication::ApplySnapshot(scene::Scene& scene, BitReader& reader)
{
    ApplyEntries(scene, reader, nullptr, 0.0);
}

void StateReplication::ApplyDelta(scene::Scene& scene, BitReader& reader)
{
    ApplyEntries(scene, reader, nullptr, 0.0);
}

void StateReplication::ApplyDelta(scene::Scene& scene, BitReader& reader, InterpolationBuffer& buffer, double serverTimeMs)
{
    ApplyEntries(scene, reader, &buffer, serverTimeMs);
}

const StateReplication::ReplicatedManager* StateReplication::FindReplicatedManager(scene::Scene& scene,
                                                                                   core::StringView typeId)
{
    for (const ReplicatedManager& known : m_applyManagers)
        if (known.typeId == typeId)
            return &known;
    scene::ComponentManagerBase* manager = scene.FindManagerBySerializationId(typeId);
    const core::TypeInfo* type = manager ? manager->ComponentType() : nullptr;
    if (!type)
        return nullptr;
    // Only a component type with replicated state can be reached from the wire: never the
    // identity component, a script or anything else a server might name.
    const core::Span<const core::PropertyInfo* const> properties = ReplicatedProperties(*type);
    if (properties.IsEmpty())
        return nullptr;
    ReplicatedManager& entry = m_applyManagers.EmplaceBack();
    entry.manager = manager;
    entry.type = type;
    entry.properties = properties;
    entry.typeId = manager->SerializationTypeId();
    Describe(entry, m_applyKinds);
    return &entry;
}

void StateReplication::ApplyEntries(scene::Scene& scene, BitReader& reader, InterpolationBuffer* buffer, double timeMs)
{
    // Managers may come and go between lists; within one they stay.
    m_applyManagers.Clear();
    m_applyKinds.Clear();
    if (m_ids.Size() < kMaxClientEntities)
        m_capWarned = false;

    const uint32_t count = reader.ReadVarU32();
    if (!reader.Ok() || count == 0)
        return;
    const uint32_t applied = count < kMaxEntriesPerMessage ? count : kMaxEntriesPerMessage;
    for (uint32_t i = 0; i < applied && reader.Ok(); ++i)
    {
        const NetworkId id = reader.ReadU32();
        const uint8_t flags = reader.ReadU8();
        if (!reader.Ok())
            return;
        if (flags & 1u)
        {
            if (const EntityHandle* mapped = m_ids.Find(id))
            {
                if (scene.IsValid(*mapped))
                    scene.DestroyEntity(*mapped);
                m_ids.Remove(id);
            }
            if (buffer)
                buffer->Forget(id);
            continue;
        }
        core::Guid prefab;
        const bool spawn = (flags & 2u) != 0;
        if (spawn)
        {
            prefab.high = reader.ReadU64();
            prefab.low = reader.ReadU64();
        }
        if (!reader.Ok())
            return;

        EntityHandle entity;
        const EntityHandle* mapped = m_ids.Find(id);
        // Id 0 names no entity; past the cap unknown ids are read and dropped.
        if (id != 0)
        {
            if (!mapped && m_ids.Size() >= kMaxClientEntities)
            {
                if (!m_capWarned)
                    core::Logf(core::LogLevel::Warning, u8"Net",
                               u8"the server announced more than {} networked entities - further entities are ignored",
                               kMaxClientEntities);
                m_capWarned = true;
            }
            else
                entity = FindOrCreateEntity(scene, id, prefab, spawn);
        }
        const uint32_t records = reader.ReadVarU32();
        if (!reader.Ok())
            return;
        if (!ApplyComponentRecords(scene, entity, id, records, reader, buffer, timeMs))
            return;
    }
}

bool StateReplication::ApplyComponentRecords(scene::Scene& scene, EntityHandle entity, NetworkId id, uint32_t recordCount,
                                             BitReader& reader, InterpolationBuffer* buffer, double timeMs)
{
    uint8_t typeId[kMaxTypeIdBytes];
    uint8_t payload[kMaxPayloadBytes];
    const uint32_t applied = recordCount < kMaxRecordsPerEntry ? recordCount : kMaxRecordsPerEntry;
    for (uint32_t r = 0; r < applied; ++r)
    {
        // Each length is checked against its cap and what remains before a byte is read.
        const uint32_t typeLength = reader.ReadVarU32();
        if (!reader.Ok() || typeLength > kMaxTypeIdBytes || uint64_t(typeLength) * 8 > reader.RemainingBits())
            return false;
        reader.ReadBytes(core::Span<uint8_t>(typeId, typeLength));
        const uint32_t payloadLength = reader.ReadVarU32();
        if (!reader.Ok() || payloadLength > kMaxPayloadBytes || uint64_t(payloadLength) * 8 > reader.RemainingBits())
            return false;
        reader.ReadBytes(core::Span<uint8_t>(payload, payloadLength));
        if (!reader.Ok())
            return false;
        if (entity.IsNull() || !scene.IsValid(entity))
            continue;
        const ReplicatedManager* target =
            FindReplicatedManager(scene, core::StringView(reinterpret_cast<const char8_t*>(typeId), typeLength));
        if (!target)
            continue;
        if (payloadLength == 0)
        {
            target->manager->RemoveComponent(entity);
            continue;
        }
        core::Instance instance = target->manager->GetComponentInstance(entity);
        if (instance.IsEmpty() && target->manager->AddDefaultComponent(entity))
            instance = target->manager->GetComponentInstance(entity);
        if (!instance.Type() || instance.IsEmpty())
            continue;
        BitReader state(core::Span<const uint8_t>(payload, payloadLength));
        if (target->rawSize != 0 && instance.Type() == target->type)
            DecodeRaw(payload, payloadLength, instance, target->properties, m_applyKinds.Data() + target->kinds);
        else if (instance.Type() == target->type)
            DecodeState(state, instance, target->properties);
        else
            (void)ReadReplicatedState(state, instance);
        if (buffer && target->interpolatable)
            buffer->Record(id, target->typeHash, timeMs, instance);
    }
    return recordCount <= kMaxRecordsPerEntry;
}

void StateReplication::SampleInterpolation(scene::Scene& scene, InterpolationBuffer& buffer, double renderTimeMs) const
{
    auto* network = scene.GetSystem<NetworkComponentManager>();
    if (!network)
        return;
    CollectReplicatedManagers(scene, m_managers);
    const core::Span<const EntityHandle> owners = network->OwnerHandles();
    const core::Span<NetworkComponent> components = network->Components();
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        if (components[i].id == 0 || !scene.IsEffectivelyActive(owners[i]))
            continue;
        for (const ReplicatedManager& source : m_managers)
        {
            if (!source.interpolatable)
                continue;
            const core::Instance instance = source.manager->GetComponentInstance(owners[i]);
            if (instance.Type() && !instance.IsEmpty())
                (void)buffer.Sample(components[i].id, source.typeHash, renderTimeMs, instance);
        }
    }
}

} // namespace foundation::net
