// CookedShaderPack: the in-memory form of the cooked shader file "Shaders/shaders.dpak", which
// lets a shipped game run without the compiler. It holds the cooked variants (name hash, stage,
// flags, code format, code bytes), an index from a 64-bit variant key to the variant, the shader
// names, and per shader and stage the flag mask its source declared, so that a request can be
// reduced to the variant that was actually cooked.
//
// File layout, little-endian, unpadded, no checksum: "DSPK", version u32 2; name count u32 and
// per name {hash u64, length u32, UTF-8 bytes}; mask count u32 and per mask {MaskKey u64, mask
// u32}; entry count u32 and per entry {hash u64, stage u32, flags u32, format u32, code size u32,
// code}. The index is rebuilt on reading, not stored.
//
// The file is untrusted: every count and size is checked against the bytes that remain before
// anything is reserved for it. The 64-bit keys are trusted as identities: two variants whose keys
// collide are one variant. The player only reads packs; adding and writing serve cooking. Not
// synchronised: one thread at a time.
//
// Memory: the code of entries that Read made lies end to end in one buffer of the pack, sized by the
// bytes the stream has left and kept from one read to the next, so reading a pack costs a handful
// of allocations, not one per variant. The entries' arrays hold the pack's code store as their
// allocator: they adopt their place in the buffer, it serves copies of them from the default
// allocator, and it outlives such copies. Everything else, and the code of entries that Add made,
// comes from the default allocator.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Shaders/Flags.h"

#include <cstdint>

namespace foundation::shaders {

using core::ErrorCode;
using core::HashMap;
using core::IStream;

// Numbered like the device's preferred shader format.
enum class CookedShaderFormat : uint32_t
{
    SpirV = 0,
    Dxil = 1,
    Wgsl = 2, // the code bytes are WGSL source text
};

class CookedShaderPack
{
public:
    struct Entry
    {
        uint64_t nameHash = 0;
        ShaderStage stage = ShaderStage::Vertex;
        ShaderFlags flags = ShaderFlags::None; // the canonical flags it was cooked with
        CookedShaderFormat format = CookedShaderFormat::SpirV;
        Array<uint8_t> code;
    };

    static constexpr uint32_t kMagic = 0x4B505344u; // "DSPK"
    static constexpr uint32_t kVersion = 2;

    // The format takes bits 0 to 2, the flags bits 3 to 15, the stage bits 16 and up, all mixed
    // with the name hash times the FNV prime.
    static constexpr uint64_t CombineKey(uint64_t nameHash, ShaderStage stage, ShaderFlags flags,
                                         CookedShaderFormat format) noexcept
    {
        return (nameHash * core::kFnv1a64Prime) ^
               ((static_cast<uint64_t>(stage) << 16) | (static_cast<uint64_t>(ToBits(flags)) << 3) |
                static_cast<uint64_t>(format));
    }
    static constexpr uint64_t MaskKey(uint64_t nameHash, ShaderStage stage) noexcept
    {
        return (nameHash << 4) ^ static_cast<uint64_t>(stage);
    }

    CookedShaderPack() = default;
    ~CookedShaderPack();
    CookedShaderPack(const CookedShaderPack&) = delete;
    CookedShaderPack& operator=(const CookedShaderPack&) = delete;

    // Records the name under its hash unless that hash has one (the first stays), copies the code,
    // and replaces the entry with the same key in place or appends a new one.
    void Add(StringView name, ShaderStage stage, ShaderFlags flags, CookedShaderFormat format, Span<const uint8_t> code);
    // Stores the declared mask of the shader's stage, replacing an earlier one.
    void AddDeclaredMask(StringView name, ShaderStage stage, ShaderFlags declared);

    // The stored mask; None when none was stored.
    ShaderFlags DeclaredMask(uint64_t nameHash, ShaderStage stage) const noexcept;
    // The variant's code, or null. Flags are matched exactly: callers reduce them first.
    const Array<uint8_t>* Find(uint64_t nameHash, ShaderStage stage, ShaderFlags flags,
                               CookedShaderFormat format) const noexcept;
    const Array<uint8_t>* Find(StringView name, ShaderStage stage, ShaderFlags flags,
                               CookedShaderFormat format) const noexcept;

    // Appends every stored name (the array is not cleared).
    void CollectNames(Array<String>& out) const;
    uint64_t Count() const noexcept { return m_entries.Size(); }
    bool IsEmpty() const noexcept { return m_entries.IsEmpty(); }
    // Entries in the order they were added or read.
    Span<const Entry> Entries() const noexcept { return Span<const Entry>(m_entries.Data(), m_entries.Size()); }

    // Ok, or Internal when the stream failed.
    ErrorCode Write(IStream& stream) const;
    // Replaces the contents with the file's. Ok; InvalidArgument for a stream that is not a version
    // 2 pack or whose counts or sizes exceed what remains; Internal when the stream fails while
    // reading. After a failure the pack holds what was read before it. `why`, when given, receives
    // the field a refused pack failed at (for a log line; plain text), and is emptied on success.
    ErrorCode Read(IStream& stream, String* why = nullptr);

private:
    void Clear() noexcept;
    template <typename Stream, typename Reader>
    ErrorCode ReadFrom(Stream& stream, Reader& reader, String& why);
    template <typename Reader>
    ErrorCode ReadEntries(Reader& reader, uint32_t entryCount, uint64_t remaining, String& why);
    ErrorCode ReadEntriesInPlace(core::MemoryStream& stream, uint32_t entryCount, String& why);
    // The read buffer for `size` bytes of code; null when none is needed or the memory is not there.
    uint8_t* PrepareCode(uint64_t size);
    Entry& AppendEntry(const uint8_t* head, uint8_t* code);
    // Sizes the empty index for `count` entries.
    void IndexReset(uint64_t count);
    // The variant index: open addressing with linear probing over a power-of-two table (at least
    // 16 slots) kept at most half full. A slot holds the key's low 32 bits and the entry's position
    // plus one (0: empty); a slot whose bits match is confirmed against the key of its entry, which
    // the caller of a lookup reads next anyway. At 8 bytes a slot, reading a pack clears and fills
    // half the cache lines, and the whole table is rebuilt with one multiply and one store per entry.
    struct IndexSlot
    {
        uint32_t tag;
        uint32_t position; // a pack holds fewer than 2^32 entries: the file counts them in 32 bits
    };
    static uint32_t IndexTag(uint64_t key) noexcept { return static_cast<uint32_t>(key); }
    uint64_t EntryKey(uint64_t position) const noexcept
    {
        const Entry& entry = m_entries.Data()[position];
        return CombineKey(entry.nameHash, entry.stage, entry.flags, entry.format);
    }
    static constexpr uint64_t kNotIndexed = UINT64_MAX;
    // The top bits of a Fibonacci multiply: the low bits of a key depend only on the low bits of
    // the name hash and on the format.
    uint64_t IndexSlotOf(uint64_t key) const noexcept { return (key * 0x9E3779B97F4A7C15ull) >> m_indexShift; }
    // The entry's position, or kNotIndexed.
    uint64_t IndexFind(uint64_t key) const noexcept;
    // Needs a free slot; a key already held takes the new position.
    void IndexInsert(uint64_t key, uint64_t position) noexcept;
    // Rebuilds the index over the entries in order, sized for them.
    void IndexEntries();
    class CodeStore;

    Array<Entry> m_entries;
    Array<IndexSlot> m_index;
    uint64_t m_indexed = 0; // keys held
    uint32_t m_indexShift = 60;
    HashMap<uint64_t, String> m_names;
    HashMap<uint64_t, uint32_t> m_declaredMasks;
    CodeStore* m_codeStore = nullptr; // made by the first Read that finds entries
};

} // namespace foundation::shaders
