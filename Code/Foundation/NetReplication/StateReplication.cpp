/*
 * Turns component state into entry lists and applies such lists to another scene. A capture lists
 * the component types (CollectReplicatedManagers), locates their storage (PrepareView) and lets
 * WriteEntries compare networked entities with the blocks kept for that peer, so a delta carries
 * spawns, changed components and removals. Applying runs from ApplyEntries through ApplyList,
 * which maps ids to entities, to ApplyRecords, which stores payloads. Fast paths on both sides
 * take known entities with an unchanged layout and leave the rest to the general loops. Baselines
 * advance as entries are written, so a peer needs its lists complete and in order.
 */
#include "Foundation/NetReplication/StateReplication.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Time/Time.h"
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

// Describe saves these values as single bytes beside each manager's properties, so the per-entity
// loops switch on a byte instead of comparing type pointers again. None marks a type outside the
// list; it has no raw size, which keeps a component with such a field off the raw copy paths.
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

// Copies the value out instead of casting the pointer, since payload fields follow each other
// without padding and may sit at an address a T could not be read from directly.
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
    // Doubles and signed integers travel as the bit pattern of the unsigned type of their size.
    // DecodeState reads the same width back and copies the bits, so no value changes on the way.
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
        // The accessor may be missing or give null for this object; the value is then fetched
        // through get, which needs no address.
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
    // A failure returns from the middle of the loop, so properties already handled keep their new
    // values. Values carry no tags, so the property order has to match the sender's.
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
        // Each value is decoded into this buffer and copied to the component at the end, once the
        // reader and the finite check have passed. Sixteen bytes hold the largest kinds, F4 and
        // Quat.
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
            // The bits are viewed as a double for the finite test alone; the bytes stored are the
            // ones received.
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

// Gives DecodeRaw the finite test that DecodeState makes while reading. Integer kinds have no bit
// pattern to refuse and pass through the default.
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
    // Works for components whose rawSize is not zero: every property then has an address accessor
    // and a fixed size, and the payload is the fields in property order without gaps. `kinds` must
    // point at the kind of the first property. F3, Quat and F3 are read at 0, 12 and 28.
    uint32_t at = 0;
    for (uint64_t i = 0; i < properties.Size(); ++i)
    {
        const FieldKind kind = FieldKind(kinds[i]);
        const uint32_t size = KindBytes(kind);
        // Length and value are checked before each copy. A payload cut at 20 bytes still sets an
        // F3 at 0 and stops at the Quat after it, which would end at 28. Bytes behind the last
        // property are ignored.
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
uint64_t LoadU64(const uint8_t* p) noexcept { return Load<uint64_t>(p); }

// `bytes` must not point into `out`, because the resize may move the array before the copy reads
// from it. An empty source returns early, so it may come with a null pointer.
void AppendBytes(core::Array<uint8_t>& out, const uint8_t* bytes, uint64_t size)
{
    if (size == 0)
        return;
    const uint64_t at = out.Size();
    out.ResizeForOverwrite(at + size);
    std::memcpy(out.Data() + at, bytes, size);
}

// An entity's block in a peer's store is a run of these headers, each followed by its payload. One
// component of 40 bytes takes 48, and the next header starts at 48; a walk adds header and length
// until the block's size is reached.
constexpr uint32_t kBlockHeader = 8; // u32 type hash, u32 payload length

// The entry list's fields are all whole bytes, little-endian like the bit streams' own order on
// this platform, so the list is assembled in plain byte arrays and handed to the writer at once.
static_assert(std::endian::native == std::endian::little);

template <typename T>
void Put(core::Array<uint8_t>& out, T value)
{
    AppendBytes(out, reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

// Gives the size of a field inside a raw payload. A bool counts as 0 like an unknown kind, which
// makes Describe set rawSize to 0 and sends its component through the bit stream encoding.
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


// F64 is left out because FiniteWords tests 32-bit words and would look for a double's exponent in
// the wrong place.
bool IsFloatKind(FieldKind kind) noexcept
{
    return kind == FieldKind::F32 || kind == FieldKind::F2 || kind == FieldKind::F3 || kind == FieldKind::F4 ||
           kind == FieldKind::Quat;
}

// Every one of `count` f32 words finite (its exponent not all ones). Two words at a time: an
// exponent of all ones plus one carries into the sign bit, and no other does.
[[gnu::always_inline]] inline bool FiniteWords(const uint8_t* bytes, uint32_t count) noexcept
{
    // Worked on one word: 1.0f is 0x3F800000, and adding 0x00800000 gives 0x40000000, so bit 31
    // stays clear. Infinity or NaN leaves 0x7F800000 after the mask, and the sum 0x80000000 sets
    // it. That is also the largest possible sum, so the low word cannot carry into the high one.
    constexpr uint64_t kExponents = 0x7F8000007F800000ull;
    constexpr uint64_t kOne = 0x0080000000800000ull;
    constexpr uint64_t kCarry = 0x8000000080000000ull;
    uint64_t special = 0;
    uint32_t i = 0;
#pragma GCC unroll 16
    for (; i + 2 <= count; i += 2)
        special |= ((Load<uint64_t>(bytes + uint64_t(i) * 4) & kExponents) + kOne) & kCarry;
    // An odd count leaves one word, loaded into the low half. The high half is zero there and its
    // sum 0x00800000 misses the carry bit, so it raises no false alarm. Three floats take one pair
    // and this step.
    if (i < count)
        special |= ((uint64_t(LoadU32(bytes + uint64_t(i) * 4)) & kExponents) + kOne) & kCarry;
    return special == 0;
}

// Equality of two short byte runs (a component payload), word by word.
[[gnu::always_inline]] inline bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t size) noexcept
{
    // Differences are gathered over the whole run and tested once, without a branch per word, so
    // all `size` bytes must be readable on both sides even if the first word differs.
    uint64_t differ = 0;
    uint32_t at = 0;
#pragma GCC unroll 8
    for (; at + 8 <= size; at += 8)
        differ |= Load<uint64_t>(a + at) ^ Load<uint64_t>(b + at);
    for (; at < size; ++at)
        differ |= uint64_t(a[at] ^ b[at]);
    return differ == 0;
}

// A short copy (a type id, a payload) in words, without a library call; the target has room.
[[gnu::always_inline]] inline void CopyShort(uint8_t* to, const uint8_t* from, uint32_t size) noexcept
{
    // Whole words go first and a tail of up to 7 bytes follows singly: 40 bytes are five words, 12
    // bytes are one word and four bytes. The two runs must not overlap.
    uint32_t at = 0;
#pragma GCC unroll 8
    for (; at + 8 <= size; at += 8)
    {
        uint64_t word;
        __builtin_memcpy(&word, from + at, 8);
        __builtin_memcpy(to + at, &word, 8);
    }
    for (; at < size; ++at)
        to[at] = from[at];
}

// Advances the caller's pointer and checks no room, so the bytes must be covered by an earlier
// Reserve. The same holds for PutVarRaw and PutTextRaw.
template <typename T>
void PutRaw(uint8_t*& out, T value) noexcept
{
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
}

void PutVarRaw(uint8_t*& out, uint32_t value) noexcept
{
    // Seven bits go into each byte, low group first, with the top bit set while more follow: 300
    // becomes 0xAC 0x02, and values below 0x80 take one byte. ByteCursor::VarU32 reads this form.
    while (value >= 0x80)
    {
        *out++ = uint8_t((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = uint8_t(value);
}

void PutTextRaw(uint8_t*& out, core::StringView text) noexcept
{
    PutVarRaw(out, uint32_t(text.Size()));
    CopyShort(out, reinterpret_cast<const uint8_t*>(text.Data()), uint32_t(text.Size()));
    out += text.Size();
}

// Where an entry list is assembled: straight in the writer when it stands on a byte boundary,
// else in a scratch array handed to it at the end. Reserve gives room for the worst case of the
// next piece (taken from the target in growing chunks), Commit keeps what was written of it.
class EntrySink
{
public:
    // What the writer already holds is kept: in the direct case counting starts at its present
    // byte length, so offsets such as countAt include those bytes. Room starts at zero, which
    // sends the first request to Grow, where m_base is set.
    EntrySink(BitWriter& writer, core::Array<uint8_t>& scratch) noexcept
        : m_writer(writer), m_scratch(scratch), m_direct(writer.IsByteAligned())
    {
        m_scratch.Clear();
        m_used = m_direct ? writer.BitCount() / 8 : 0;
        m_end = m_used;
    }
    // The pointer is good until the next call that grows, since growth may move the target. Write,
    // Commit what was used, then reserve again; a position that must outlive that is kept as an
    // offset.
    [[gnu::always_inline]] uint8_t* Reserve(uint64_t bytes)
    {
        if (m_used + bytes <= m_end) [[likely]]
            return m_base + m_used;
        return Grow(bytes);
    }
    // Bytes reserved but not committed are overwritten by the next piece or cut off in Finish.
    // That is how an entry found to hold no records disappears without being undone.
    void Commit(const uint8_t*, uint64_t bytes) noexcept { m_used += bytes; }
    // Bytes writable at Reserve(0) before the next growth.
    uint64_t Room() const noexcept { return m_end - m_used; }
    void Shrink(uint64_t bytes) noexcept { m_used -= bytes; }
    uint64_t Used() const noexcept { return m_used; }
    // Cuts the writer back to the committed length, because growth took room in whole chunks. The
    // scratch bytes go through WriteBytes, as the writer stands between byte boundaries in that
    // case.
    void Finish()
    {
        if (m_direct)
        {
            m_writer.TruncateBytes(m_used);
            return;
        }
        m_scratch.Resize(m_used);
        m_writer.WriteBytes(core::Span<const uint8_t>(m_scratch.Data(), m_scratch.Size()));
    }

private:
    uint8_t* Grow(uint64_t bytes)
    {
        // At least 8192 bytes are added at a time, so small entries seldom come here. With 100
        // bytes used, a request for 50 moves m_end to 8292.
        const uint64_t chunk = bytes > 8192 ? bytes : 8192;
        uint8_t* at;
        if (m_direct)
        {
            // The unused tail of the previous chunk goes first, so the new space begins exactly at
            // m_used and the list has no gap.
            m_writer.TruncateBytes(m_used);
            at = m_writer.AppendSpace(chunk);
        }
        else
        {
            m_scratch.ResizeForOverwrite(m_used + chunk);
            at = m_scratch.Size() == m_used + chunk ? m_scratch.Data() + m_used : nullptr;
        }
        if (!at)
            core::ReportFatal("out of memory for a replication entry list", __FILE__, __LINE__, "EntrySink::Grow");
        m_base = at - m_used;
        m_end = m_used + chunk;
        return at;
    }

    BitWriter& m_writer;
    core::Array<uint8_t>& m_scratch;
    bool m_direct;
    uint8_t* m_base = nullptr; // where byte 0 of the target would be
    uint64_t m_used = 0;
    uint64_t m_end = 0;
};

// The component at the dense index the table remembers for the entity, when the manager's owner
// there is still the entity; else null (ComponentOf then asks the manager).
template <typename Manager>
[[gnu::always_inline]] inline uint8_t* DenseHit(const Manager& entry, const core::Array<uint32_t>& table,
                                                scene::EntityHandle entity) noexcept
{
    // The remembered index is a hint that moved components, or a table taken over by another
    // manager, can make wrong. Comparing the full owner handle at that index is what makes a hit
    // valid, so the table needs no clearing when storage changes.
    if (!entry.data || entity.index >= table.Size())
        return nullptr;
    const uint32_t dense = table.Data()[entity.index];
    if (dense >= entry.owners.Size() || !(entry.owners.Data()[dense] == entity))
        return nullptr;
    return entry.data + uint64_t(dense) * entry.stride;
}

// What a run of steady entities reads, copied out of the members so that the bytes written into
// the entry list (which may alias anything) do not force them to be reloaded per entity.
template <typename Slot>
struct SteadyRun
{
    const NetworkComponent* components;
    const EntityHandle* owners;
    uint64_t count;
    // hints[i] is the baseline slot last found for owner i. It may be out of date and counts only
    // after the slot's id has been compared.
    uint32_t* hints;
    Slot* slots;
    uint64_t slotCount;
    uint8_t* store;
    uint32_t stamp;
    // The one replicated manager: component i of the network manager's owner i at
    // data + i * stride + first, when its own owner i is the same entity.
    const EntityHandle* sourceOwners;
    uint64_t sourceCount;
    const uint8_t* data;
    uint64_t stride;
    uint32_t typeHash;
    uint32_t size;
    // The record's type id length, type id and payload length, padded to whole 16-byte pieces.
    uint8_t header[96];
    uint32_t headerSize;
    uint64_t stamped = 0; // slots the runs gave this capture's stamp
};

// The entities from `i` on that the peer knows with a block of exactly the one manager's layout:
// compared in place and, when changed, written as an update entry and copied into the block.
// Returns the first entity it does not take (the general path decides that one), or `count`.
template <uint32_t kFixed, typename Slot>
uint64_t RunSteady(SteadyRun<Slot>& run, uint64_t i, EntrySink& sink, uint64_t& entries) noexcept
{
    // A nonzero kFixed must equal run.size. It makes the size a constant, so the copies and
    // comparisons below can be unrolled fully.
    const uint32_t size = kFixed != 0 ? kFixed : run.size;
    const uint32_t blockSize = kBlockHeader + size;
    const uint32_t headerPieces = (run.headerSize + 15) / 16;
    // The header is copied in whole 16-byte pieces, so room is asked for the rounded size. A
    // 20-byte type id with a 40-byte payload has a header of 22 bytes: two pieces, worst 4 + 2 +
    // 32 + 40 = 78, while the entry itself takes 68.
    const uint64_t worst = 4 + 2 + uint64_t(headerPieces) * 16 + size;
    const NetworkComponent* const components = run.components;
    const EntityHandle* const owners = run.owners;
    const uint64_t count = run.count;
    uint32_t* const hints = run.hints;
    Slot* const slots = run.slots;
    const uint64_t slotCount = run.slotCount;
    uint8_t* const store = run.store;
    const uint32_t stamp = run.stamp;
    const EntityHandle* const sourceOwners = run.sourceOwners;
    // Index i has to be valid in both owner lists; entities past the end of the shorter one go to
    // the general path.
    const uint64_t sourceCount = run.sourceCount < count ? run.sourceCount : count;
    const uint8_t* const data = run.data;
    const uint64_t stride = run.stride;
    const uint32_t typeHash = run.typeHash;
    uint64_t written = 0;
    uint64_t stamped = 0;

    uint8_t* start = sink.Reserve(worst);
    uint8_t* out = start;
    uint8_t* limit = start + sink.Room();
    for (; i < sourceCount; ++i)
    {
        const NetworkId id = components[i].id;
        if (id == 0)
            continue;
        const uint32_t hint = hints[i];
        // The breaks in this loop come before the slot is touched, so the general path meets the
        // entity as if the run had not looked at it.
        if (hint >= slotCount)
            break;
        Slot& was = slots[hint];
        // A slot already carrying this stamp means a second entity with the same id, which the
        // general path skips. The size test rejects blocks with more or other components before
        // their header is read.
        if (was.id != id || was.stamp == stamp || was.size != blockSize || !(sourceOwners[i] == owners[i]))
            break;
        uint8_t* const block = store + was.offset;
        if (LoadU32(block) != typeHash || LoadU32(block + 4) != size)
            break;
        // Marked before the comparison: an unchanged entity writes nothing but still counts as
        // visited, otherwise the removal pass would report it as gone.
        was.stamp = stamp;
        ++stamped;
        const uint8_t* const now = data + i * stride;
        if (SameBytes(block + kBlockHeader, now, size))
            continue;
        // The entries written so far are committed before more room is asked for, because Reserve
        // hands out space from the committed end.
        if (uint64_t(limit - out) < worst)
        {
            sink.Commit(start, uint64_t(out - start));
            start = sink.Reserve(worst);
            out = start;
            limit = start + sink.Room();
        }
        PutRaw(out, id);
        out[0] = 0; // flags: an update
        out[1] = 1; // one record
        out += 2;
        // The last piece may run past the header with zero padding. The payload starts at
        // headerSize and covers it, and any rest lies beyond `out`, where the next entry
        // overwrites it or the final cut removes it.
        for (uint32_t piece = 0; piece < headerPieces; ++piece)
            CopyShort(out + piece * 16, run.header + piece * 16, 16);
        out += run.headerSize;
        CopyShort(out, now, size);
        out += size;
        // The baseline takes the bytes just written, so the next capture compares against what
        // this list tells the peer.
        CopyShort(block + kBlockHeader, now, size);
        ++written;
    }
    sink.Commit(start, uint64_t(out - start));
    entries += written;
    run.stamped += stamped;
    return i;
}

} // namespace

// A received list read from whole bytes; a read past the end stops at the end and sets `error`.
struct ByteCursor
{
    explicit ByteCursor(core::Span<const uint8_t> bytes) noexcept : data(bytes.Data()), size(bytes.Size()) {}

    uint64_t Remaining() const noexcept { return size - at; }
    const uint8_t* Take(uint64_t count) noexcept
    {
        // Compared with the remaining bytes rather than through at + count, which could wrap for a
        // huge count. A failure moves the cursor to the end, so later reads of one byte or more
        // fail too.
        if (count > size - at)
        {
            at = size;
            error = true;
            return nullptr;
        }
        const uint8_t* p = data + at;
        at += count;
        return p;
    }
    // BitReader::ReadVarU32 on whole bytes.
    uint32_t VarU32() noexcept
    {
        // The bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300. Callers must test `error` before using
        // the result, since it may hold just the groups read before the input ended.
        uint32_t value = 0;
        for (uint32_t group = 0; group < 5; ++group)
        {
            if (at >= size)
            {
                error = true;
                return value;
            }
            const uint32_t bits = data[at++];
            // The fifth byte ends the number whatever its top bit says. Its low four bits land in
            // bits 28 to 31 and the others are shifted out.
            if (group == 4)
                return value | (bits << 28);
            value |= (bits & 0x7F) << (7 * group);
            if ((bits & 0x80) == 0)
                break;
        }
        return value;
    }

    const uint8_t* data;
    uint64_t size;
    uint64_t at = 0;
    bool error = false;
};

namespace {
} // namespace

// This is 32-bit FNV-1a over the id's bytes. Hashes name component types inside baseline blocks
// and towards the InterpolationBuffer, while entry lists carry the id text itself. Blocks are told
// apart by hash alone, so replicated types need ids with different hashes.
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

// Without a handler a received spawn still gets an entity, but a bare one made by
// FindOrCreateEntity.
void StateReplication::SetSpawnHandler(SpawnHandler handler)
{
    m_spawn = static_cast<SpawnHandler&&>(handler);
}

// The filter is asked per peer in delta captures. Setting one turns the steady runs off, since
// they do not call it; snapshots have no baseline and ignore it.
void StateReplication::SetRelevance(RelevanceFilter filter)
{
    m_relevance = static_cast<RelevanceFilter&&>(filter);
}

// Folds the 128-bit id into 32 bits, so both sides get the same number from the same scene without
// exchanging it. A high half of 0x0000000100000001 with a low half of 0 folds to 1 ^ 1 = 0, which
// means "none" and becomes 1. Different ids can fold to one value; RegisterAuthored settles that.
NetworkId StateReplication::AuthoredNetworkId(const core::Guid& id) noexcept
{
    const uint64_t d = id.high ^ (id.low * 0x9E3779B97F4A7C15ull);
    const uint32_t folded = uint32_t(d >> 32) ^ uint32_t(d);
    return folded == 0 ? 1u : folded;
}

// Returns 0 if the scene has no network manager or the entity is invalid. An id already on the
// component is kept and mapped again, so repeated calls return the same number. A nil prefab
// leaves the stored one in place.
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
        // With the counter at 4 and ids 5 and 6 already mapped, the loop above ends at 7.
        component->id = m_nextId;
    }
    if (!prefab.IsNil())
        component->prefab = prefab;
    m_ids.InsertOrAssign(component->id, entity);
    // A new revision makes every IdHint miss until its id is looked up again, so each change of
    // m_ids has to come with this step.
    ++m_idsRevision;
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
        // A mapping to the same entity is a repeated registration, and one to a dead entity may be
        // taken over. A different live holder keeps the id.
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
            // Id 0 keeps the entity out of captures and sampling, which skip it; otherwise two
            // entities would answer to one number.
            component.id = 0;
            continue;
        }
        component.id = id;
        m_ids.InsertOrAssign(id, entity);
        ++m_idsRevision;
    }
}

// Runs the same pass as RegisterAuthoredEntities. Matching ids, and the same outcome of a clash,
// depend on both sides registering in one way.
void StateReplication::AssignSceneNetworkIds(scene::Scene& scene)
{
    RegisterAuthored(scene);
}

void StateReplication::RegisterAuthoredEntities(scene::Scene& scene)
{
    RegisterAuthored(scene);
}

// An unknown id gives a null handle. A known one may belong to an entity destroyed since, so test
// it with scene.IsValid before use.
EntityHandle StateReplication::FindEntity(NetworkId id) const noexcept
{
    const EntityHandle* found = m_ids.Find(id);
    return found ? *found : EntityHandle{};
}

// Returns the mapped entity if it is alive, else makes one and maps the id to it. If no prefab can
// be spawned, a bare entity takes its place, so the component records that follow have a target.
EntityHandle StateReplication::FindOrCreateEntity(scene::Scene& scene, NetworkId id, const core::Guid& prefab,
                                                  bool allowSpawn)
{
    if (const EntityHandle* mapped = m_ids.Find(id); mapped && scene.IsValid(*mapped))
        return *mapped;
    EntityHandle entity;
    // MayTrySpawn stands last because it counts a refusal. If it came first, updates without a
    // prefab would be counted as refused spawns.
    if (allowSpawn && !prefab.IsNil() && m_spawn && MayTrySpawn(prefab))
    {
        const EntityHandle spawned = m_spawn(scene, prefab, id);
        if (!spawned.IsNull() && scene.IsValid(spawned))
            entity = spawned;
        // A null or dead handle from the handler counts as a failure here and feeds the limits
        // that MayTrySpawn applies.
        NoteSpawn(prefab, !entity.IsNull());
    }
    if (entity.IsNull())
        entity = scene.CreateEntity(core::StringView());
    if (auto* network = scene.GetSystem<NetworkComponentManager>())
    {
        NetworkComponent* component = network->Get(entity);
        if (!component)
            component = network->Add(entity);
        // Written over whatever the spawned prefab brought along, so the component agrees with
        // m_ids and the entity is under the server's authority.
        component->id = id;
        component->authority = NetworkAuthority::Server;
        component->prefab = prefab;
    }
    m_ids.InsertOrAssign(id, entity);
    ++m_idsRevision;
    return entity;
}

// Closes a window of one second. With a start of 10.0, a call at 10.4 returns at once, while one
// at 11.2 logs the refusals collected so far and opens a new window at 11.2. A negative start
// means no window is open. No timer drives this, so a count waits for the next call.
void StateReplication::ReportRefusedSpawns(double nowSeconds)
{
    if (m_spawnSecondStart >= 0.0 && nowSeconds - m_spawnSecondStart < 1.0)
        return;
    if (m_spawnsRefusedThisSecond != 0)
        core::Logf(core::LogLevel::Warning, u8"Net", u8"refused {} more spawns from the server in the last second",
                   m_spawnsRefusedThisSecond);
    m_spawnSecondStart = nowSeconds;
    m_spawnFailuresThisSecond = 0;
    m_spawnsRefusedThisSecond = 0;
}

namespace {

bool Holds(const core::Array<core::Guid>& ring, const core::Guid& prefab) noexcept
{
    for (const core::Guid& held : ring)
        if (held == prefab)
            return true;
    return false;
}

// Fills up to `cap`, then overwrites in turn. With a cap of 3 holding A, B, C and `next` at 0, D
// replaces A and E replaces B.
void Remember(core::Array<core::Guid>& ring, uint64_t& next, const core::Guid& prefab, uint32_t cap)
{
    if (ring.Size() < cap)
        ring.PushBack(prefab);
    else
        ring[next++ % cap] = prefab;
}

} // namespace

// A prefab that failed is refused while m_failedPrefabs still holds it. Once the failures of this
// second reach their limit, prefabs that have spawned successfully may go on and others wait, so a
// flood of unknown prefabs does not block the known ones.
bool StateReplication::MayTrySpawn(const core::Guid& prefab)
{
    // Rolls the window over first, so that the counters compared below belong to the current
    // second.
    ReportRefusedSpawns((core::TimePoint::Now() - core::TimePoint()).Seconds());
    const bool refused = Holds(m_failedPrefabs, prefab) ||
                         (m_spawnFailuresThisSecond >= kMaxSpawnFailuresPerSecond && !Holds(m_spawnedPrefabs, prefab));
    if (refused)
        ++m_spawnsRefusedThisSecond;
    return !refused;
}

// A failed prefab is stored without a duplicate check, because MayTrySpawn refuses the ones
// already held and they do not come here again. Successful ones do repeat and are looked up first.
void StateReplication::NoteSpawn(const core::Guid& prefab, bool spawned)
{
    if (spawned)
    {
        if (!Holds(m_spawnedPrefabs, prefab))
            Remember(m_spawnedPrefabs, m_nextSpawnedSlot, prefab, kMaxFailedPrefabs);
        return;
    }
    ++m_spawnFailuresThisSecond;
    Remember(m_failedPrefabs, m_nextFailedSlot, prefab, kMaxFailedPrefabs);
}

// Works out what depends on the type alone, and appends one kind and one offset per property to
// the arrays given; entry.kinds is where this type's part begins in both. The offsets stay 0 until
// PrepareView measures them. F3, Quat and F3 give a rawSize of 12 + 16 + 12 = 40.
void StateReplication::Describe(ReplicatedManager& entry, core::Array<uint8_t>& kinds,
                                core::Array<uint32_t>& offsets) const
{
    entry.typeHash = ReplicationTypeHash(entry.typeId);
    entry.kinds = uint32_t(kinds.Size());
    uint32_t raw = 0;
    bool flat = true;
    bool floats = true;
    bool writable = true;
    for (const core::PropertyInfo* property : entry.properties)
    {
        const FieldKind kind = KindOf(property->type);
        kinds.PushBack(uint8_t(kind));
        offsets.PushBack(0);
        entry.interpolatable = entry.interpolatable || IsInterpolatableType(property->type);
        // One property without an address accessor or a fixed size makes the whole component not
        // flat. Its rawSize becomes 0, which the other methods read as "use the stream encoding".
        flat = flat && property->address && KindBytes(kind) != 0;
        floats = floats && IsFloatKind(kind);
        writable = writable && !core::HasFlag(property->flags, core::PropertyFlags::ReadOnly);
        raw += KindBytes(kind);
    }
    entry.rawSize = flat ? raw : 0;
    // Together with `writable` this lets a received payload be stored in one piece: 32-bit floats
    // throughout suit FiniteWords, and no read-only field lies where the copy would overwrite it.
    entry.floatsOnly = flat && floats;
    entry.writable = writable;
}

// Finds where a manager's components lie, so that they can be reached by pointer arithmetic. The
// owners and `data` hold until components are added or removed: a capture prepares them anew, and
// applying voids them through StaleViews.
void StateReplication::PrepareView(ReplicatedManager& entry, const core::Array<uint8_t>& kinds,
                                   core::Array<uint32_t>& offsets) const
{
    // Set even if no view comes of it, so that storage of an unsuitable shape is not examined
    // again for each record. `data` is assigned at the very end; an early return leaves it null
    // and sends callers to the manager.
    entry.viewReady = true;
    entry.data = nullptr;
    entry.contiguous = false;
    entry.owners = entry.manager->OwnerHandles();
    if (entry.owners.IsEmpty() || entry.type->size == 0)
        return;
    // The storage is taken as dense and parallel to the owners only when the first and the last
    // component lie where that says; each entity's own place is checked again when it is first
    // found (ComponentOf).
    const core::Instance first = entry.manager->GetComponentInstance(entry.owners[0]);
    if (first.IsEmpty() || first.Type() != entry.type)
        return;
    uint8_t* const base = static_cast<uint8_t*>(first.Pointer());
    const uint64_t last = entry.owners.Size() - 1;
    const uint32_t stride = entry.type->size;
    if (last != 0)
    {
        // With 10 components of 64 bytes the last one has to lie 9 * 64 = 576 bytes after the
        // first.
        const core::Instance end = entry.manager->GetComponentInstance(entry.owners[last]);
        if (static_cast<uint8_t*>(end.Pointer()) != base + last * stride)
            return;
    }
    if (entry.rawSize != 0)
    {
        // Member fields lie at the same offset in every component.
        uint32_t next = 0;
        bool contiguous = true;
        for (uint64_t i = 0; i < entry.properties.Size(); ++i)
        {
            const uint8_t* field = static_cast<const uint8_t*>(entry.properties[i]->address(first));
            const uint32_t size = KindBytes(FieldKind(kinds.Data()[entry.kinds + i]));
            // A field outside the component's own bytes, such as one reached through a pointer,
            // has no offset common to all components, so the view is given up.
            if (!field || field < base || uint64_t(field - base) + size > stride)
                return;
            const uint32_t offset = uint32_t(field - base);
            offsets.Data()[entry.kinds + i] = offset;
            if (i == 0)
                next = offset;
            // Fields at 16, 28 and 44 with sizes 12, 16 and 12 each start where the one before
            // ends: contiguous, first = 16, and a single 40-byte copy serves. A Quat at 32 would
            // break the chain, and Encode then copies field by field.
            contiguous = contiguous && offset == next;
            next = offset + size;
        }
        entry.contiguous = contiguous;
        entry.first = offsets.Data()[entry.kinds];
    }
    uint64_t table = 0;
    // Tables outlast a single capture or list and are looked up by manager address, so places
    // learned earlier save manager calls later.
    while (table < m_denseTables.Size() && m_denseTables[table].manager != entry.manager)
        ++table;
    if (table == m_denseTables.Size())
    {
        // Managers of scenes long gone leave tables behind: past a bound one is taken over (its
        // entries only miss from then on, and are found again).
        if (m_denseTables.Size() >= kMaxDenseTables)
        {
            table = (reinterpret_cast<uintptr_t>(entry.manager) >> 4) % kMaxDenseTables;
            m_denseTables[table].denseOf.Clear();
        }
        else
        {
            table = m_denseTables.Size();
            m_denseTables.EmplaceBack();
        }
        m_denseTables[table].manager = entry.manager;
    }
    // Kept as an index, because m_denseTables may grow and move while further managers are
    // prepared.
    entry.table = uint32_t(table);
    entry.stride = stride;
    entry.data = base;
}

// Lists the types in the order of the scene's systems, which becomes the order of components in a
// block. It resets m_kinds and m_offsets, into which the entries point by index, so entries from
// an earlier call must not be used afterwards.
void StateReplication::CollectReplicatedManagers(const scene::Scene& scene, core::Array<ReplicatedManager>& out) const
{
    out.Clear();
    m_kinds.Clear();
    m_offsets.Clear();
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
        Describe(entry, m_kinds, m_offsets);
        // The text is kept under its hash because a removal record has to name its type, whose
        // manager may no longer be among those collected.
        if (!m_typeIds.Contains(entry.typeHash))
            m_typeIds.InsertOrAssign(entry.typeHash, core::String(typeId));
    }
}

// Tries the remembered index, then asks the manager and remembers the answer if it fits the view.
// Callers have to test the result, as an entity need not have the component.
core::Instance StateReplication::ComponentOf(ReplicatedManager& entry, EntityHandle entity) const
{
    if (entry.data)
    {
        const core::Array<uint32_t>& table = m_denseTables[entry.table].denseOf;
        if (entity.index < table.Size())
        {
            const uint32_t dense = table.Data()[entity.index];
            if (dense < entry.owners.Size() && entry.owners.Data()[dense] == entity)
                return core::Instance(entry.data + uint64_t(dense) * entry.stride, entry.type);
        }
    }
    const core::Instance instance = entry.manager->GetComponentInstance(entity);
    if (entry.data && !instance.IsEmpty() && instance.Type() == entry.type)
    {
        // Remembered only where the view and the manager agree on the entity's place.
        const uint8_t* at = static_cast<const uint8_t*>(instance.Pointer());
        // For a pointer before the view the subtraction wraps to a huge number; the `at >=
        // entry.data` test below rejects it before anything is stored.
        const uint64_t offset = uint64_t(at - entry.data);
        const uint64_t dense = offset / entry.stride;
        if (at >= entry.data && offset % entry.stride == 0 && dense < entry.owners.Size() &&
            entry.owners.Data()[dense] == entity && entity.index < kMaxDenseTable)
        {
            core::Array<uint32_t>& table = m_denseTables[entry.table].denseOf;
            // Grows to the entity's index with the new places marked kNoSlot. The kMaxDenseTable
            // test above bounds this memory; entities with higher indices are asked for each time.
            if (table.Size() <= entity.index)
                table.Resize(uint64_t(entity.index) + 1, kNoSlot);
            table[entity.index] = uint32_t(dense);
        }
    }
    return instance;
}

// Appends one payload to m_payloads by the cheapest way that applies: copies at the view's
// offsets, copies through each property's address, or the stream encoding. The raw forms must
// equal the stream's bytes, since the receiver chooses its way of decoding by itself.
bool StateReplication::Encode(const ReplicatedManager& source, const core::Instance& instance)
{
    const uint64_t at = m_payloads.Size();
    if (source.rawSize != 0 && instance.Type() == source.type)
    {
        m_payloads.ResizeForOverwrite(at + source.rawSize);
        uint8_t* out = m_payloads.Data() + at;
        if (source.data)
        {
            // The view's offsets hold for every component of the type.
            const uint8_t* object = static_cast<const uint8_t*>(instance.Pointer());
            for (uint64_t i = 0; i < source.properties.Size(); ++i)
            {
                const uint32_t size = KindBytes(FieldKind(m_kinds.Data()[source.kinds + i]));
                std::memcpy(out, object + m_offsets.Data()[source.kinds + i], size);
                out += size;
            }
            return true;
        }
        // If one accessor gives null, the partial payload is cut off again and the component is
        // encoded from its start by the stream.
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

// Without a baseline there is nothing to compare with, so entities with a nonzero id go out as
// spawns with their full state, up to the entry cap. No peer's state changes. A scene without a
// network manager gives a count of 0, which is a complete, empty list.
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

// A peer seen for the first time gets an empty baseline, so its first delta carries spawns.
// Returns the number of entries written; 0 means the list is empty.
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

// Passes the limit to WriteEntries through m_byteBudget, where 0 stands for no limit; a maxBytes
// of 0 therefore becomes 1, which still lets one entry through. The member is reset afterwards so
// that the next capture without a limit is not bound by it.
uint64_t StateReplication::CaptureDelta(scene::Scene& scene, uint32_t peer, BitWriter& writer, uint64_t maxBytes)
{
    m_byteBudget = maxBytes == 0 ? 1 : maxBytes;
    const uint64_t entries = CaptureDelta(scene, peer, writer);
    m_byteBudget = 0;
    return entries;
}

// The size and the id are read before the slot is cleared, and the bytes stay in the store as
// garbage until CompactStore. Hints still pointing here do no harm, because they count only if the
// slot's id matches.
void StateReplication::DropSlot(PeerBaseline& baseline, uint32_t slot)
{
    EntityBaseline& gone = baseline.slots[slot];
    baseline.garbage += gone.size;
    baseline.slotOf.Remove(gone.id);
    gone = EntityBaseline{};
    baseline.freeSlots.PushBack(slot);
}

// Writes the count, then the entities with something to tell, then the removals, and brings the
// baseline up to date on the way. An entry is an id, flags (0 update, 1 removal, 2 spawn with its
// prefab) and, except for removals, a record count and records of type id, payload length and
// payload.
void StateReplication::WriteEntries(scene::Scene& scene, BitWriter& writer, PeerBaseline* baseline, uint32_t peer,
                                    uint64_t& entries)
{
    auto* network = scene.GetSystem<NetworkComponentManager>();
    CollectReplicatedManagers(scene, m_managers);
    // With every manager's components reachable in place as raw bytes, a known entity takes the
    // steady path below. The managers are at most kMaxRecordsPerEntry.
    bool allDirect = true;
    // Upper bound of a steady entry: id, flags and record count, then for each type two lengths of
    // at most two bytes, the id text and the state. One type with a 20-byte id and 40 bytes of
    // state gives 6 + 2 + 20 + 2 + 40 = 70.
    uint64_t steadyWorst = 4 + 1 + 1;
    for (ReplicatedManager& source : m_managers)
    {
        PrepareView(source, m_kinds, m_offsets);
        allDirect = allDirect && source.data && source.contiguous;
        steadyWorst += 2 + source.typeId.Size() + 2 + source.rawSize;
    }
    const uint64_t managerCount = m_managers.Size();
    const uint8_t* direct[kMaxRecordsPerEntry];
    entries = 0;
    m_capHit = false;
    m_entryCap = kMaxEntriesPerMessage;
    if (m_byteBudget != 0)
    {
        // The most one entry can take: id, flags, a spawn's prefab, the record count and each
        // record at its largest. Entries of that size fill the budget at this many.
        uint64_t worst = 4 + 1 + 16 + 1;
        // One type with a 20-byte id and a rawSize of 40 brings this to 22 + 64 = 86. A budget of
        // 1200 leaves 1198 after the count, and 1198 / 86 allows 13 entries. A type without a raw
        // size is counted at kMaxPayloadBytes.
        for (const ReplicatedManager& source : m_managers)
            worst += 2 + source.typeId.Size() + 2 + (source.rawSize != 0 ? source.rawSize : kMaxPayloadBytes);
        const uint64_t room = m_byteBudget > 2 ? m_byteBudget - 2 : 0; // less the count
        const uint64_t fit = room / worst;
        // At least one entry is let through, so captures make progress even under a budget smaller
        // than a single entry.
        m_entryCap = fit < 1 ? 1 : fit < kMaxEntriesPerMessage ? fit : kMaxEntriesPerMessage;
    }

    const core::Span<const EntityHandle> owners = network->OwnerHandles();
    const core::Span<NetworkComponent> components = network->Components();
    uint32_t stamp = 0;
    // Slots given `stamp` by this capture outside the steady runs (less those dropped again).
    uint64_t stamped = 0;
    const uint64_t storeBefore = baseline ? baseline->store.Size() : 0;
    if (baseline)
    {
        // Each capture gets its own number, and a slot carrying it has been visited. On
        // wrap-around 0 is stepped over.
        if (++baseline->stamp == 0)
            ++baseline->stamp;
        stamp = baseline->stamp;
        // There is one hint for each place in the network manager's storage. Entities can change
        // places, so a hint is tested against the id wherever it is used.
        if (baseline->hints.Size() != owners.Size())
            baseline->hints.Resize(owners.Size(), kNoSlot);
    }

    // The count goes first, in as many bytes as the most entries this list can hold need; it is
    // narrowed at the end if fewer came.
    EntrySink sink(writer, m_entries);
    const uint64_t live = baseline ? baseline->slots.Size() - baseline->freeSlots.Size() : 0;
    // Each owner can give one entry and each known entity one removal. With 100 owners and 50
    // known entities that is 150, so two count bytes are set aside. Two bytes hold up to 16383,
    // which kMaxEntriesPerMessage must not exceed.
    const uint64_t most = owners.Size() + live < m_entryCap ? owners.Size() + live : m_entryCap;
    const uint32_t countBytes = most >= 0x80 ? 2 : 1;
    const uint64_t countAt = sink.Used();
    sink.Commit(sink.Reserve(countBytes), countBytes);

    // One manager, a baseline, no relevance filter and fewer entities than the entry cap: the
    // per-entity checks of the general loop hold for the whole batch, and known entities whose
    // block has that manager's layout take the run below.
    const bool steadyRuns = baseline && allDirect && managerCount == 1 && !m_relevance &&
                            owners.Size() + live < m_entryCap;
    // The pointers stay unset when steadyRuns is false. `stamped` is the one member read later in
    // that case, and it starts at 0.
    SteadyRun<EntityBaseline> run;
    if (steadyRuns)
    {
        const ReplicatedManager& source = m_managers.Data()[0];
        run.components = components.Data();
        run.owners = owners.Data();
        run.count = owners.Size();
        run.hints = baseline->hints.Data();
        run.slots = baseline->slots.Data();
        run.slotCount = baseline->slots.Size();
        run.store = baseline->store.Data();
        run.stamp = stamp;
        run.sourceOwners = source.owners.Data();
        run.sourceCount = source.owners.Size();
        run.data = source.data + source.first;
        run.stride = source.stride;
        run.typeHash = source.typeHash;
        run.size = source.rawSize;
        // Zeroed because RunSteady copies whole 16-byte pieces, including bytes behind headerSize.
        std::memset(run.header, 0, sizeof run.header);
        uint8_t* header = run.header;
        PutVarRaw(header, uint32_t(source.typeId.Size()));
        std::memcpy(header, source.typeId.Data(), source.typeId.Size());
        header += source.typeId.Size();
        PutVarRaw(header, source.rawSize);
        run.headerSize = uint32_t(header - run.header);
    }

    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        if (steadyRuns)
        {
            // The general path below may have grown the store or the slots.
            run.slots = baseline->slots.Data();
            run.slotCount = baseline->slots.Size();
            run.store = baseline->store.Data();
            // The run stops at an entity it does not take; the code below handles that one, and
            // the run resumes at the next. A payload of 40 bytes, such as F3, Quat and F3, has its
            // own instantiation.
            i = run.size == 40 ? RunSteady<40>(run, i, sink, entries) : RunSteady<0>(run, i, sink, entries);
            if (i >= owners.Size())
                break;
        }
        const NetworkComponent& component = components[i];
        const NetworkId id = component.id;
        if (id == 0)
            continue;
        const EntityHandle entity = owners[i];
        uint32_t slot = kNoSlot;
        if (baseline)
        {
            uint32_t& hint = baseline->hints.Data()[i]; // sized to the storage above
            // The hint saves a hash lookup while the storage order stays the same, and a miss
            // repairs it from slotOf. Freed slots have id 0 and cannot match, since id is not 0
            // here.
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
                // Stamped before the cap and the relevance filter are looked at: an entity put off
                // by the cap still exists and must not look destroyed to the removal pass.
                visited.stamp = stamp;
                ++stamped;
            }
        }
        // A list is never longer than a receiver applies: what does not fit waits for the next
        // capture, its baseline untouched.
        if (entries >= m_entryCap)
        {
            m_capHit = true;
            // Goes on instead of leaving the loop, so that the known entities after this one still
            // get their stamp.
            continue;
        }
        if (baseline && m_relevance && !m_relevance(peer, id, entity))
        {
            // Leaving relevance is told to the peer as a removal and the slot is dropped, so a
            // later return goes out as a new spawn with full state. `stamped` goes down because
            // the number of live slots does. An entity the peer does not know needs no entry.
            if (slot != kNoSlot)
            {
                uint8_t* out = sink.Reserve(5);
                PutRaw(out, id);
                *out++ = 1;
                sink.Commit(out - 5, 5);
                ++entries;
                DropSlot(*baseline, slot);
                --stamped;
            }
            continue;
        }

        if (slot != kNoSlot && allDirect)
        {
            // The steady case: every component where the tables say, each with its raw bytes, and
            // the peer's block of exactly this layout. Compared in place; only changed ones go.
            EntityBaseline& was = baseline->slots.Data()[slot];
            uint8_t* const block = baseline->store.Data() + was.offset;
            const uint32_t blockSize = was.size;
            uint32_t at = 0;
            // One bit per manager, so kMaxRecordsPerEntry must not exceed 64.
            uint64_t changed = 0;
            bool steady = true;
            for (uint64_t m = 0; m < managerCount; ++m)
            {
                const ReplicatedManager& source = m_managers.Data()[m];
                // Managers filled alongside the network one keep its order: no table needed.
                uint8_t* const object = i < source.owners.Size() && source.owners.Data()[i] == entity
                                            ? source.data + i * source.stride
                                            : DenseHit(source, m_denseTables.Data()[source.table].denseOf, entity);
                // A missing component, another type or another size means that the peer's block
                // has a different layout. Nothing has been written yet, so the general path can
                // start from the beginning; its ComponentOf call also fills the table DenseHit
                // looks in.
                if (!object || at + kBlockHeader > blockSize || LoadU32(block + at) != source.typeHash ||
                    LoadU32(block + at + 4) != source.rawSize)
                {
                    steady = false;
                    break;
                }
                direct[m] = object + source.first;
                if (!SameBytes(block + at + kBlockHeader, direct[m], source.rawSize))
                    changed |= uint64_t(1) << m;
                at += kBlockHeader + source.rawSize;
            }
            // A block that goes on after the last manager holds a component no longer collected,
            // which needs the removal record of the general path.
            if (steady && at == blockSize)
            {
                if (changed == 0)
                    continue;
                uint8_t* const start = sink.Reserve(steadyWorst);
                uint8_t* out = start;
                PutRaw(out, id);
                *out++ = 0;
                uint8_t* const countByte = out++;
                uint32_t records = 0;
                uint8_t* const stored = baseline->store.Data() + was.offset;
                at = 0;
                for (uint64_t m = 0; m < managerCount; ++m)
                {
                    const ReplicatedManager& source = m_managers.Data()[m];
                    if (changed & (uint64_t(1) << m))
                    {
                        PutTextRaw(out, source.typeId);
                        PutVarRaw(out, source.rawSize);
                        CopyShort(out, direct[m], source.rawSize);
                        out += source.rawSize;
                        CopyShort(stored + at + kBlockHeader, direct[m], source.rawSize);
                        ++records;
                    }
                    at += kBlockHeader + source.rawSize;
                }
                *countByte = uint8_t(records); // at most one per manager: below 0x80
                sink.Commit(start, uint64_t(out - start));
                ++entries;
                continue;
            }
        }

        // Every replicated component's payload: its own bytes where they lie in order, else
        // gathered or encoded into m_payloads.
        m_payloads.Clear();
        m_spans.Clear();
        uint64_t payloadBytes = 0;
        for (ReplicatedManager& source : m_managers)
        {
            const core::Instance instance = ComponentOf(source, entity);
            if (!instance.Type() || instance.IsEmpty())
                continue;
            // Keeps an offset while payloads are gathered, as m_payloads may move with each
            // Encode. The offsets become pointers once all payloads are in.
            PayloadSpan span{source.typeHash, 0, nullptr, uint32_t(m_payloads.Size()), &source};
            if (source.contiguous && source.data && instance.Type() == source.type)
            {
                span.bytes = static_cast<const uint8_t*>(instance.Pointer()) + source.first;
                span.size = source.rawSize;
            }
            else
            {
                Encode(source, instance);
                span.size = uint32_t(m_payloads.Size()) - span.begin;
            }
            // A record of length 0 tells the receiver to remove the component, so an empty state
            // must not be sent as one, and a payload above the cap would be refused there. Both
            // are left out as if the entity lacked the component.
            if (span.size > kMaxPayloadBytes || span.size == 0)
            {
                if (!m_limitWarned)
                    core::Logf(core::LogLevel::Warning, u8"Net",
                               u8"component '{}' has a replicated state of {} bytes (at most {}) - not replicated",
                               source.typeId, span.size, kMaxPayloadBytes);
                m_limitWarned = true;
                m_payloads.Resize(span.begin);
                continue;
            }
            payloadBytes += span.size;
            m_spans.PushBack(span);
        }
        for (PayloadSpan& span : m_spans)
            if (!span.bytes)
                span.bytes = m_payloads.Data() + span.begin;

        const EntityBaseline* old = slot != kNoSlot ? baseline->slots.Data() + slot : nullptr;
        uint8_t* oldBlock = old ? baseline->store.Data() + old->offset : nullptr;
        const uint32_t oldSize = old ? old->size : 0;
        // Header, record count (two bytes at most), per record a type id and a length of at most
        // two bytes each, the payloads; and the removal records, one per old block at most.
        const uint64_t worst = 4 + 1 + 16 + 2 + m_spans.Size() * (2 + kMaxTypeIdBytes + 2) + payloadBytes +
                               (oldSize / kBlockHeader) * (2 + kMaxTypeIdBytes + 1);
        // The old records are overestimated by oldSize / kBlockHeader, since each takes at least
        // its 8 header bytes: a block of 96 bytes, two components of 40, counts as 12. The rest is
        // cut off by committing what was really used.
        uint8_t* const start = sink.Reserve(worst);
        uint8_t* out = start;
        PutRaw(out, id);
        // The prefab travels as two 64-bit halves, high first, and ApplyList reads them in that
        // order.
        if (!old)
        {
            *out++ = 2;
            PutRaw(out, component.prefab.high);
            PutRaw(out, component.prefab.low);
        }
        else
            *out++ = 0;
        uint8_t* const countByte = out++;
        uint32_t records = 0;

        // Whether the old block has exactly the new layout, so it is compared and overwritten in
        // place.
        bool sameLayout = old != nullptr;
        if (old)
        {
            uint32_t at = 0;
            // Type, size and order must match up to the exact end of the old block. Its payloads
            // can then be replaced without moving the block or rewriting its headers.
            for (const PayloadSpan& span : m_spans)
            {
                if (at + kBlockHeader > oldSize || LoadU32(oldBlock + at) != span.typeHash ||
                    LoadU32(oldBlock + at + 4) != span.size)
                {
                    sameLayout = false;
                    break;
                }
                at += kBlockHeader + span.size;
            }
            sameLayout = sameLayout && at == oldSize;
        }
        if (sameLayout)
        {
            uint8_t* block = oldBlock;
            for (const PayloadSpan& span : m_spans)
            {
                uint8_t* was = block + kBlockHeader;
                block = was + span.size;
                if (SameBytes(was, span.bytes, span.size))
                    continue;
                PutTextRaw(out, span.source->typeId);
                PutVarRaw(out, span.size);
                std::memcpy(out, span.bytes, span.size);
                out += span.size;
                std::memcpy(was, span.bytes, span.size);
                ++records;
            }
        }
        else
        {
            for (const PayloadSpan& span : m_spans)
            {
                // With a different layout each payload is looked for among the old headers by type
                // hash. Equal bytes need no record, even though the block itself is rebuilt below.
                bool unchanged = false;
                // The first old component of the same type is what the peer has.
                for (uint32_t at = 0; at + kBlockHeader <= oldSize;)
                {
                    const uint32_t hash = LoadU32(oldBlock + at);
                    const uint32_t size = LoadU32(oldBlock + at + 4);
                    if (hash == span.typeHash)
                    {
                        unchanged = size == span.size && SameBytes(oldBlock + at + kBlockHeader, span.bytes, size);
                        break;
                    }
                    at += kBlockHeader + size;
                }
                if (unchanged)
                    continue;
                PutTextRaw(out, span.source->typeId);
                PutVarRaw(out, span.size);
                std::memcpy(out, span.bytes, span.size);
                out += span.size;
                ++records;
            }
            // A component the entity lost: a record of its type with no payload, so clients do
            // not keep its last state for ever.
            for (uint32_t at = 0; at + kBlockHeader <= oldSize;)
            {
                const uint32_t hash = LoadU32(oldBlock + at);
                at += kBlockHeader + LoadU32(oldBlock + at + 4);
                bool present = false;
                for (const PayloadSpan& span : m_spans)
                    present = present || span.typeHash == hash;
                const core::String* typeId = present ? nullptr : m_typeIds.Find(hash);
                if (!typeId)
                    continue;
                PutTextRaw(out, core::StringView(typeId->Data(), typeId->Size()));
                *out++ = 0;
                ++records;
            }
        }

        if (baseline && !sameLayout)
        {
            // Appending may move the store: `oldBlock` is not used past this point.
            EntityBaseline fresh;
            // The new block is appended and the old one becomes garbage. The spans point into
            // component storage or m_payloads, not into the store, so they survive its growth.
            fresh.id = id;
            fresh.offset = uint32_t(baseline->store.Size());
            fresh.stamp = stamp;
            for (const PayloadSpan& span : m_spans)
            {
                Put(baseline->store, span.typeHash);
                Put(baseline->store, span.size);
                AppendBytes(baseline->store, span.bytes, span.size);
            }
            fresh.size = uint32_t(baseline->store.Size()) - fresh.offset;
            // A known entity keeps its slot number, so slotOf and the hints stay right, and it has
            // already been counted in `stamped`.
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
                // A new slot is live and carries the stamp, so both sides of the allVisited
                // comparison grow by one.
                ++stamped;
            }
        }

        // There is nothing to tell a peer that knows the entity, and without Commit the header
        // written above is simply reused. A new entity goes out even with no records, since the
        // peer has to create it.
        if (old && records == 0)
            continue;
        // One byte was left for the count; from 128 records on the rest moves up by one to make
        // room for a second. 130 becomes 0x82 0x01, and `worst` includes that extra byte.
        if (records < 0x80)
            *countByte = uint8_t(records);
        else
        {
            // More records than types a receiver takes: only when the types changed wholesale.
            std::memmove(countByte + 2, countByte + 1, uint64_t(out - countByte - 1));
            countByte[0] = uint8_t((records & 0x7F) | 0x80);
            countByte[1] = uint8_t(records >> 7);
            ++out;
        }
        sink.Commit(start, uint64_t(out - start));
        ++entries;
    }

    if (baseline)
    {
        // Entities the peer has that were not visited: destroyed, no longer networked, or their
        // id became 0.
        m_gone.Clear();
        // Every live slot holds this capture's stamp when as many were stamped as are live.
        const bool allVisited =
            stamped + run.stamped == baseline->slots.Size() - baseline->freeSlots.Size();
        // With 100 live slots and 100 stamped ones the scan is skipped altogether; it runs when at
        // least one live slot was not met in this capture.
        for (uint64_t slot = 0; !allVisited && slot < baseline->slots.Size(); ++slot)
        {
            const EntityBaseline& entry = baseline->slots[slot];
            if (entry.id != 0 && entry.stamp != stamp)
                m_gone.PushBack(uint32_t(slot));
        }
        for (uint32_t slot : m_gone)
        {
            // Removals that do not fit keep their slots with an old stamp, so the next capture
            // finds them again.
            if (entries >= m_entryCap)
            {
                m_capHit = true;
                break;
            }
            uint8_t* out = sink.Reserve(5);
            PutRaw(out, baseline->slots[slot].id);
            *out++ = 1;
            sink.Commit(out - 5, 5);
            ++entries;
            DropSlot(*baseline, slot);
        }
        // Garbage above half of the store triggers a rebuild, for example 4600 dead bytes out of
        // 9000. So does growth in this capture that left more than an eighth of the size as spare
        // capacity, as a batch of spawns can.
        if (baseline->garbage > baseline->store.Size() / 2 ||
            (baseline->store.Size() > storeBefore &&
             baseline->store.Capacity() > baseline->store.Size() + baseline->store.Size() / 8))
            CompactStore(*baseline);
    }

    // The place of the count is found again from its offset, since the target may have moved after
    // it was reserved.
    uint8_t* const base = sink.Reserve(0) - sink.Used();
    uint8_t* count = base + countAt;
    // For 20 entries behind a two-byte gap the list moves down by one; otherwise a stray byte
    // would stand between the count and the first entry.
    if (countBytes == 2 && entries < 0x80)
    {
        std::memmove(count + 1, count + 2, sink.Used() - countAt - 2);
        sink.Shrink(1);
    }
    PutVarRaw(count, uint32_t(entries));
    sink.Finish();
}

// Slots keep their numbers and get new offsets, so slotOf and the hints stay right, while pointers
// into the old store become void. Blocks end up in slot order.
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

// The next delta for this number starts from an empty baseline and sends spawns again. Without
// this call a new peer given the same number would inherit the old one's state and miss entities.
void StateReplication::ForgetPeer(uint32_t peer)
{
    m_peers.Remove(peer);
}

// An estimate from capacities, so it includes spare room; each place in the id map is counted as
// an entry plus one byte. An unknown peer gives 0, and the scratch arrays shared by all peers are
// not included.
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

// A snapshot is read as an ordinary list. Entities it does not mention are left as they are, and
// no interpolation history is recorded.
void StateReplication::ApplySnapshot(scene::Scene& scene, BitReader& reader)
{
    ApplyEntries(scene, reader, nullptr, 0.0);
}

void StateReplication::ApplyDelta(scene::Scene& scene, BitReader& reader)
{
    ApplyEntries(scene, reader, nullptr, 0.0);
}

// Stores the state at once like the plain form, and also records interpolatable components under
// the given server time for SampleInterpolation.
void StateReplication::ApplyDelta(scene::Scene& scene, BitReader& reader, InterpolationBuffer& buffer, double serverTimeMs)
{
    ApplyEntries(scene, reader, &buffer, serverTimeMs);
}

// Resolves a type id once and answers repeats from m_applyManagers. Null means that the record is
// to be skipped. The pointer is good until another type is added to the array, which is why
// m_applyLast keeps an index.
StateReplication::ReplicatedManager* StateReplication::FindApplyManager(scene::Scene& scene, const uint8_t* typeId,
                                                                        uint32_t length)
{
    const core::StringView name(reinterpret_cast<const char8_t*>(typeId), length);
    for (ReplicatedManager& known : m_applyManagers)
        if (known.typeId.Size() == length &&
            SameBytes(reinterpret_cast<const uint8_t*>(known.typeId.Data()), typeId, length))
            return &known;
    scene::ComponentManagerBase* manager = scene.FindManagerBySerializationId(name);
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
    // The manager's own text is kept rather than `name`, which points into the received bytes.
    entry.typeId = manager->SerializationTypeId();
    Describe(entry, m_applyKinds, m_applyOffsets);
    return &entry;
}

// The received list read straight from its bytes. The reader is moved past what was read
// afterwards, and its error flag set where reading ran out, as reading field by field would.
void StateReplication::ApplyEntries(scene::Scene& scene, BitReader& reader, InterpolationBuffer* buffer, double timeMs)
{
    // An empty span with input left means that the reader stands inside a byte. The rest is then
    // read into m_realign through a copy, so the reader itself stays put until SkipBytes.
    core::Span<const uint8_t> bytes = reader.UnreadBytes();
    if (bytes.IsEmpty() && !reader.AtEnd())
    {
        BitReader copy = reader;
        m_realign.ResizeForOverwrite(reader.RemainingBits() / 8);
        copy.ReadBytes(core::Span<uint8_t>(m_realign.Data(), m_realign.Size()));
        bytes = core::Span<const uint8_t>(m_realign.Data(), m_realign.Size());
    }
    ByteCursor cursor(bytes);
    ApplyList(scene, cursor, buffer, timeMs);
    // Asking to skip one byte more than there is makes the reader fail, which passes the cursor's
    // error on to the caller.
    reader.SkipBytes(cursor.error ? bytes.Size() + 1 : cursor.at);
}

// Applies the records of one entity whose id and record count the caller already has. It resets
// the same caches as ApplyList, as managers may have changed since they were filled. False tells
// the caller not to read on in the same list.
bool StateReplication::ApplyComponentRecords(scene::Scene& scene, EntityHandle entity, NetworkId id, uint32_t recordCount,
                                             BitReader& reader, InterpolationBuffer* buffer, double timeMs)
{
    m_applyManagers.Clear();
    m_applyLast = kNoSlot;
    m_applyKinds.Clear();
    m_applyOffsets.Clear();
    core::Span<const uint8_t> bytes = reader.UnreadBytes();
    if (bytes.IsEmpty() && !reader.AtEnd())
    {
        BitReader copy = reader;
        m_realign.ResizeForOverwrite(reader.RemainingBits() / 8);
        copy.ReadBytes(core::Span<uint8_t>(m_realign.Data(), m_realign.Size()));
        bytes = core::Span<const uint8_t>(m_realign.Data(), m_realign.Size());
    }
    ByteCursor cursor(bytes);
    const bool more = ApplyRecords(scene, entity, id, recordCount, cursor, buffer, timeMs);
    reader.SkipBytes(cursor.error ? bytes.Size() + 1 : cursor.at);
    return more;
}

// Applies entries until the list ends or cannot be read further; what was applied before that
// stays. Entries take the cheapest way that fits: the run for repeats of the last component type,
// the check for a single such record, or ApplyRecords.
void StateReplication::ApplyList(scene::Scene& scene, ByteCursor& cursor, InterpolationBuffer* buffer, double timeMs)
{
    // Managers may come and go between lists; within one they stay.
    m_applyManagers.Clear();
    m_applyLast = kNoSlot;
    m_applyKinds.Clear();
    m_applyOffsets.Clear();
    // Once the map has dropped below the limit, reaching it again is worth a new warning.
    if (m_ids.Size() < kMaxClientEntities)
        m_capWarned = false;

    const uint32_t count = cursor.VarU32();
    if (cursor.error || count == 0)
        return;
    // A larger count is not an error; the entries past the cap are left unread.
    const uint32_t applied = count < kMaxEntriesPerMessage ? count : kMaxEntriesPerMessage;
    for (uint32_t i = 0; i < applied; ++i)
    {
        // Set once a record has found its manager. The run returns the index of the first entry it
        // did not take, with the cursor at its start, so the loop goes on from there.
        if (m_applyLast != kNoSlot)
        {
            i = ApplyRunOfLastManager(scene, cursor, i, applied, buffer, timeMs);
            if (i >= applied)
                return;
        }
        const uint8_t* header = cursor.Take(5);
        if (!header)
            return;
        const NetworkId id = LoadU32(header);
        const uint8_t flags = header[4];
        // Destroying an entity can move components in several managers, hence the stale views, and
        // changing the map voids the hints. The interpolation history is dropped even if the id is
        // not mapped here.
        if (flags & 1u)
        {
            if (const EntityHandle* mapped = m_ids.Find(id))
            {
                if (scene.IsValid(*mapped))
                {
                    scene.DestroyEntity(*mapped);
                    StaleViews();
                }
                m_ids.Remove(id);
                ++m_idsRevision;
            }
            if (buffer)
                buffer->Forget(id);
            continue;
        }
        core::Guid prefab;
        const bool spawn = (flags & 2u) != 0;
        // The prefab is consumed even if the entity exists already, because the record count
        // follows it.
        if (spawn)
        {
            const uint8_t* guid = cursor.Take(16);
            if (!guid)
                return;
            prefab.high = Load<uint64_t>(guid);
            prefab.low = Load<uint64_t>(guid + 8);
        }

        // Stays null for id 0 and for ids refused at the cap. ApplyRecords then reads the records
        // without storing them, which keeps the cursor in step for the next entry.
        EntityHandle entity;
        // Id 0 names no entity; past the cap unknown ids are read and dropped.
        if (id != 0)
        {
            // A server sends its entities in the same order each time: the entity the id at this
            // place of the list mapped to last time is still its mapping while the map is as it was.
            IdHint* hint = i < m_idHints.Size() ? m_idHints.Data() + i : nullptr;
            // An equal revision shows that m_ids has not changed since the hint was stored. The
            // entity may still have been destroyed in the scene, so that is checked as well.
            if (hint && hint->id == id && hint->revision == m_idsRevision && scene.IsValid(hint->entity))
            {
                entity = hint->entity;
                // On false the cursor has not moved, so the record count is read again in the
                // ordinary way.
                if (ApplyLastManagerRecord(entity, id, cursor, buffer, timeMs))
                    continue;
                const uint32_t records = cursor.VarU32();
                if (cursor.error)
                    return;
                if (!ApplyRecords(scene, entity, id, records, cursor, buffer, timeMs))
                    return;
                continue;
            }
            // An id mapped to a dead entity passes even at the cap, because replacing its entity
            // does not make the map larger.
            const EntityHandle* mapped = m_ids.Find(id);
            if (mapped && scene.IsValid(*mapped))
                entity = *mapped;
            else if (!mapped && m_ids.Size() >= kMaxClientEntities)
            {
                if (!m_capWarned)
                    core::Logf(core::LogLevel::Warning, u8"Net",
                               u8"the server announced more than {} networked entities - further entities are ignored",
                               kMaxClientEntities);
                m_capWarned = true;
            }
            else
            {
                // An update for an unknown id has no spawn flag and gets a bare entity. New
                // entities can add components and move storage, so the views are voided
                // afterwards.
                entity = FindOrCreateEntity(scene, id, prefab, spawn);
                StaleViews();
            }
            if (!entity.IsNull() && i < kMaxEntriesPerMessage)
            {
                if (m_idHints.Size() <= i)
                    m_idHints.Resize(uint64_t(i) + 1);
                // Stored with the revision reached after any insertion above, so the hint does not
                // count as outdated from the start.
                m_idHints[i] = IdHint{id, m_idsRevision, entity};
            }
        }
        const uint32_t records = cursor.VarU32();
        if (cursor.error)
            return;
        if (!ApplyRecords(scene, entity, id, records, cursor, buffer, timeMs))
            return;
    }
}

// Marks every view, since creating or destroying an entity may touch several managers. The fast
// paths stand back until ApplyRecords has prepared the view again.
void StateReplication::StaleViews() noexcept
{
    for (ReplicatedManager& known : m_applyManagers)
        known.viewReady = false;
}

// Takes the records of an entry if there is exactly one, of the same type as the last record
// applied and with finite floats throughout. Everything is tested before the copy, so on false
// neither the component nor the cursor has changed.
bool StateReplication::ApplyLastManagerRecord(EntityHandle entity, NetworkId id, ByteCursor& cursor,
                                              InterpolationBuffer* buffer, double timeMs)
{
    if (m_applyLast >= m_applyManagers.Size())
        return false;
    const ReplicatedManager& target = m_applyManagers.Data()[m_applyLast];
    if (!target.viewReady || !target.data || !target.contiguous || !target.floatsOnly || !target.writable)
        return false;
    // Record count 1, the type id, the payload length: one byte each below 0x80 (a type id is at
    // most 64 bytes, and a payload of this kind below 128 bytes is what is taken here).
    const uint32_t typeLength = uint32_t(target.typeId.Size());
    const uint32_t size = target.rawSize;
    // For a 20-byte type id and 40 bytes of state this is 1 + 1 + 20 + 1 + 40 = 63. With that many
    // bytes present, the fixed offsets below need no further bounds checks.
    const uint64_t total = 1 + 1 + uint64_t(typeLength) + 1 + size;
    if (size >= 0x80 || cursor.Remaining() < total)
        return false;
    const uint8_t* const p = cursor.data + cursor.at;
    if (p[0] != 1 || p[1] != typeLength || p[2 + typeLength] != size ||
        !SameBytes(p + 2, reinterpret_cast<const uint8_t*>(target.typeId.Data()), typeLength))
        return false;
    const uint8_t* const payload = p + 3 + typeLength;
    uint8_t* const object = DenseHit(target, m_denseTables.Data()[target.table].denseOf, entity);
    // A payload with an infinity or NaN goes to the general path, which stores the fields before
    // the bad one. So does an entity missing from the table, where ComponentOf can add it.
    if (!object || !FiniteWords(payload, size / 4))
        return false;
    if (size == 40)
        CopyShort(object + target.first, payload, 40);
    else
        CopyShort(object + target.first, payload, size);
    cursor.at += total;
    if (buffer && target.interpolatable)
        buffer->Record(id, target.typeHash, timeMs, core::Instance(object, target.type));
    return true;
}

// Requires m_applyLast to be a valid index. Takes consecutive one-record updates for the last type
// and returns the index of the first entry it leaves. The loop adds or removes no entity or
// component, so the pointers taken from the view, the table and the hints stay valid throughout.
uint32_t StateReplication::ApplyRunOfLastManager(const scene::Scene& scene, ByteCursor& cursor, uint32_t i,
                                                 uint32_t applied, InterpolationBuffer* buffer, double timeMs)
{
    const ReplicatedManager& target = m_applyManagers.Data()[m_applyLast];
    const uint32_t typeLength = uint32_t(target.typeId.Size());
    const uint32_t size = target.rawSize;
    if (!target.viewReady || !target.data || !target.contiguous || !target.floatsOnly || !target.writable ||
        size >= 0x80 || typeLength < 8)
        return i;
    // Id, flags 0, record count 1, the type id, the payload length (one byte each), the payload.
    const uint64_t total = 4 + 1 + 1 + 1 + uint64_t(typeLength) + 1 + size;
    const uint8_t* const typeId = reinterpret_cast<const uint8_t*>(target.typeId.Data());
    const uint64_t typeHead = LoadU64(typeId);
    const uint64_t typeTail = LoadU64(typeId + typeLength - 8);
    const uint32_t* const denseOf = m_denseTables.Data()[target.table].denseOf.Data();
    const uint64_t denseCount = m_denseTables.Data()[target.table].denseOf.Size();
    const EntityHandle* const owners = target.owners.Data();
    const uint64_t ownerCount = target.owners.Size();
    // Points at the first replicated field of component 0. Subtracting target.first again gives
    // the component itself, which Record needs.
    uint8_t* const objects = target.data + target.first;
    const uint64_t stride = target.stride;
    const IdHint* const hints = m_idHints.Data();
    // An entry without a hint from an earlier list needs the map lookup in ApplyList.
    const uint32_t hintCount = m_idHints.Size() < applied ? uint32_t(m_idHints.Size()) : applied;
    const uint64_t revision = m_idsRevision;
    const bool record = buffer && target.interpolatable;
    const uint8_t* const data = cursor.data;
    const uint64_t end = cursor.size;
    uint64_t at = cursor.at;
    // A break leaves `at` at the start of the entry, so ApplyList reads it again from its id.
    // Entries of a run have equal length, so one comparison covers each: 68 bytes for a 20-byte
    // type id and 40 bytes of state.
    for (; i < hintCount && end - at >= total; ++i)
    {
        const uint8_t* const p = data + at;
        const NetworkId id = LoadU32(p);
        const IdHint& hint = hints[i];
        if (id == 0 || p[4] != 0 || hint.id != id || hint.revision != revision || p[5] != 1 || p[6] != typeLength ||
            p[7 + typeLength] != size || LoadU64(p + 7) != typeHead || LoadU64(p + 7 + typeLength - 8) != typeTail)
            break;
        const EntityHandle entity = hint.entity;
        if (!scene.IsValid(entity) || entity.index >= denseCount)
            break;
        const uint32_t dense = denseOf[entity.index];
        if (dense >= ownerCount || !(owners[dense] == entity))
            break;
        const uint8_t* const payload = p + 8 + typeLength;
        if (!(size == 40 ? FiniteWords(payload, 10) : FiniteWords(payload, size / 4)))
            break;
        uint8_t* const object = objects + uint64_t(dense) * stride;
        if (size == 40)
            CopyShort(object, payload, 40);
        else
            CopyShort(object, payload, size);
        at += total;
        if (record)
        {
            cursor.at = at;
            buffer->Record(id, target.typeHash, timeMs, core::Instance(object - target.first, target.type));
        }
    }
    cursor.at = at;
    return i;
}

// Reads the records of one entity and stores them in its components. False means that the position
// in the list is lost, through a bad length or too many records, and the caller has to stop.
// Unknown types and dead entities are skipped without failing.
bool StateReplication::ApplyRecords(scene::Scene& scene, EntityHandle entity, NetworkId id, uint32_t recordCount,
                                    ByteCursor& cursor, InterpolationBuffer* buffer, double timeMs)
{
    const bool live = !entity.IsNull() && scene.IsValid(entity);
    const uint32_t applied = recordCount < kMaxRecordsPerEntry ? recordCount : kMaxRecordsPerEntry;
    for (uint32_t r = 0; r < applied; ++r)
    {
        // Each length is checked against its cap and what remains before a byte is read.
        const uint32_t typeLength = cursor.VarU32();
        if (cursor.error || typeLength > kMaxTypeIdBytes || typeLength > cursor.Remaining())
            return false;
        const uint8_t* typeId = cursor.Take(typeLength);
        const uint32_t payloadLength = cursor.VarU32();
        if (cursor.error || payloadLength > kMaxPayloadBytes || payloadLength > cursor.Remaining())
            return false;
        const uint8_t* payload = cursor.Take(payloadLength);
        // The record's bytes are already consumed at this point, so skipping it does not disturb
        // the next one.
        if (!live)
            continue;
        ReplicatedManager* target = FindApplyManager(scene, typeId, typeLength);
        if (!target)
            continue;
        m_applyLast = uint32_t(target - m_applyManagers.Data());
        // Counterpart of the empty records WriteEntries sends for a component the entity lost. A
        // removal may move other components, so the views are void after it.
        if (payloadLength == 0)
        {
            target->manager->RemoveComponent(entity);
            StaleViews();
            continue;
        }
        if (!target->viewReady)
            PrepareView(*target, m_applyKinds, m_applyOffsets);
        uint8_t* hit = target->data ? DenseHit(*target, m_denseTables.Data()[target->table].denseOf, entity) : nullptr;
        core::Instance instance = hit ? core::Instance(hit, target->type) : ComponentOf(*target, entity);
        // A component the entity lacks is first added with its defaults. That can move the
        // storage, so the view is rebuilt before the component is looked up again.
        if (instance.IsEmpty() && target->manager->AddDefaultComponent(entity))
        {
            StaleViews();
            PrepareView(*target, m_applyKinds, m_applyOffsets);
            instance = ComponentOf(*target, entity);
        }
        if (!instance.Type() || instance.IsEmpty())
            continue;
        uint8_t* object = static_cast<uint8_t*>(instance.Pointer());
        // One copy stores the whole payload if view, type and values allow it. Of a longer payload
        // the tail is ignored. A shorter one, or one with a value that is not finite, falls to
        // DecodeRaw, which stores the fields up to that point.
        if (instance.Type() == target->type && target->data && target->contiguous && target->floatsOnly &&
            target->writable && payloadLength >= target->rawSize && FiniteWords(payload, target->rawSize / 4))
            CopyShort(object + target->first, payload, target->rawSize);
        else if (target->rawSize != 0 && instance.Type() == target->type)
            DecodeRaw(payload, payloadLength, instance, target->properties, m_applyKinds.Data() + target->kinds);
        else
        {
            // Reached by components with a bool, a type without a kind or a property without an
            // address, whose fields have no fixed place in the payload, and by instances of
            // another type than the manager names.
            BitReader state(core::Span<const uint8_t>(payload, payloadLength));
            if (instance.Type() == target->type)
                DecodeState(state, instance, target->properties);
            else
                (void)ReadReplicatedState(state, instance);
        }
        // Comes after the storing, because the buffer is handed the component and not the payload.
        if (buffer && target->interpolatable)
            buffer->Record(id, target->typeHash, timeMs, instance);
    }
    // With more records than the cap the rest were not read, so the start of the next entry is
    // unknown.
    return recordCount <= kMaxRecordsPerEntry;
}

// Lets the buffer set the interpolatable components of active networked entities for the render
// time. Although const, it refills m_managers, m_kinds and m_offsets, so it must not run during a
// capture. No views are prepared here; components come straight from their managers.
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
