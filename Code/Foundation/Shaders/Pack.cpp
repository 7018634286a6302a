// Adding, finding, writing and reading cooked variants.
#include "Foundation/Shaders/Pack.h"

#include "Foundation/Core/IO/BinaryIO.h"
#include "Foundation/Core/Text/Format.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace foundation::shaders {

namespace {

constexpr uint64_t kNameHeadSize = 12;
constexpr uint64_t kMaskRecordSize = 12;
constexpr uint64_t kEntryHeadSize = 24;

// Bytes left between the position and the end; 0 when either is unknown or the position is past it.
template <typename Stream>
uint64_t Remaining(const Stream& stream, int64_t size) noexcept
{
    const int64_t position = stream.Tell();
    if (size < 0 || position < 0 || position >= size)
        return 0;
    return static_cast<uint64_t>(size - position);
}

uint32_t LoadU32(const uint8_t* bytes) noexcept
{
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

uint64_t LoadU64(const uint8_t* bytes) noexcept
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// The byte reader's contract (a short read copies what there is and clears the flag for good)
// over a concrete stream: over a final stream in memory each field read inlines to a bounds check
// and a copy.
template <typename Stream>
class FieldReader
{
public:
    explicit FieldReader(Stream& stream) : m_stream(stream) {}
    bool ReadBytes(void* destination, int64_t size)
    {
        if (size < 0 || (size > 0 && m_stream.Read(destination, size) != size))
            m_ok = false;
        return m_ok;
    }
    // A fixed-size record where it lies, else copied into `scratch`; null when the stream is short.
    const uint8_t* Take(uint8_t* scratch, int64_t size)
    {
        if (m_ok)
        {
            if (const uint8_t* at = m_stream.Consume(static_cast<uint64_t>(size)))
                return at;
        }
        return ReadBytes(scratch, size) ? scratch : nullptr;
    }
    bool IsOk() const noexcept { return m_ok; }

private:
    Stream& m_stream;
    bool m_ok = true;
};

const uint8_t* Take(core::BinaryReader& reader, uint8_t* scratch, int64_t size)
{
    return reader.ReadBytes(scratch, size) ? scratch : nullptr;
}

template <typename Stream>
const uint8_t* Take(FieldReader<Stream>& reader, uint8_t* scratch, int64_t size)
{
    return reader.Take(scratch, size);
}

} // namespace

// The code of read entries, and the allocator their arrays hold. The arrays adopt their places in
// the buffer, so reading an entry makes no allocator call; anything allocated through the store (a
// copy of an entry, say) comes from the default allocator and is counted, and once the pack lets
// go the store lives on until the last of those is freed.
class CookedShaderPack::CodeStore final : public core::IAllocator
{
public:
    static CodeStore* Create()
    {
        void* at = core::DefaultAllocator().Allocate(sizeof(CodeStore), alignof(CodeStore));
        return at != nullptr ? ::new (at) CodeStore() : nullptr;
    }

    // At least `size` bytes; the entries that lay in the previous buffer must be gone. Null when
    // the memory is not there.
    uint8_t* Prepare(uint64_t size)
    {
        if (size > m_capacity)
        {
            FreeBuffer();
            m_buffer = static_cast<uint8_t*>(core::DefaultAllocator().Allocate(size, 16));
            m_capacity = m_buffer != nullptr ? size : 0;
        }
        return m_buffer;
    }

    // GCC 12 cannot tell the default allocator's type (it lives in a union), so it guesses that
    // calls through it reach this store's overrides, inlines them, and warns that their members lie
    // outside the default allocator's 8-byte object: a false -Warray-bounds in a never-taken branch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        void* block = core::DefaultAllocator().Allocate(size, alignment);
        if (block != nullptr)
            ++m_outside;
        return block;
    }
    // Whether `ptr` lies in the buffer.
    bool Holds(const void* ptr) const noexcept
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(ptr);
        const uintptr_t buffer = reinterpret_cast<uintptr_t>(m_buffer);
        return at >= buffer && at - buffer < m_capacity;
    }
#pragma GCC diagnostic pop
    // Lean, as it runs once per read entry when the pack is emptied: a place in the buffer needs
    // nothing, anything else goes out of line.
    void Free(void* ptr) override
    {
        if (ptr != nullptr && !Holds(ptr)) [[unlikely]]
            FreeOutside(ptr);
    }

    // The pack lets go; its entries must be gone.
    void Release()
    {
        m_owned = false;
        FreeBuffer();
        if (m_outside == 0)
            DestroySelf();
    }

private:
    CodeStore() = default;
    ~CodeStore() override = default;
    [[gnu::noinline]] void FreeOutside(void* ptr)
    {
        core::DefaultAllocator().Free(ptr);
        if (--m_outside == 0 && !m_owned)
            DestroySelf();
    }
    void FreeBuffer() noexcept
    {
        if (m_buffer != nullptr)
            core::DefaultAllocator().Free(m_buffer);
        m_buffer = nullptr;
        m_capacity = 0;
    }
    void DestroySelf()
    {
        this->~CodeStore();
        core::DefaultAllocator().Free(this);
    }

    uint8_t* m_buffer = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_outside = 0; // blocks from the default allocator not yet freed
    bool m_owned = true;
};

inline uint64_t CookedShaderPack::IndexFind(uint64_t key) const noexcept
{
    if (m_index.IsEmpty())
        return kNotIndexed;
    const uint64_t mask = m_index.Size() - 1;
    const IndexSlot* slots = m_index.Data();
    const uint32_t tag = IndexTag(key);
    // At most half the slots are taken, so every probe meets an empty one.
    for (uint64_t slot = IndexSlotOf(key);; slot = (slot + 1) & mask)
    {
        const IndexSlot held = slots[slot];
        if (held.position == 0)
            return kNotIndexed;
        if (held.tag == tag && EntryKey(held.position - 1) == key)
            return held.position - 1;
    }
}

inline void CookedShaderPack::IndexInsert(uint64_t key, uint64_t position) noexcept
{
    const uint64_t mask = m_index.Size() - 1;
    IndexSlot* const slots = m_index.Data();
    const uint32_t tag = IndexTag(key);
    uint64_t slot = IndexSlotOf(key);
    while (slots[slot].position != 0 && (slots[slot].tag != tag || EntryKey(slots[slot].position - 1) != key))
        slot = (slot + 1) & mask;
    if (slots[slot].position == 0)
        ++m_indexed;
    slots[slot] = IndexSlot{tag, static_cast<uint32_t>(position + 1)};
}

CookedShaderPack::~CookedShaderPack()
{
    // The entries give their code back before the pack lets go of the store.
    m_entries.Destroy();
    if (m_codeStore != nullptr)
        m_codeStore->Release();
}

void CookedShaderPack::Add(StringView name, ShaderStage stage, ShaderFlags flags, CookedShaderFormat format,
                           Span<const uint8_t> code)
{
    const uint64_t nameHash = ShaderNameHash(name);
    if (!m_names.Contains(nameHash))
        m_names.InsertOrAssign(nameHash, String(name));
    const uint64_t key = CombineKey(nameHash, stage, flags, format);
    const uint64_t at = IndexFind(key);
    const bool added = at == kNotIndexed;
    Entry* entry = added ? &m_entries.EmplaceBack() : &m_entries[at];
    entry->nameHash = nameHash;
    entry->stage = stage;
    entry->flags = flags;
    entry->format = format;
    // A fresh array on the default allocator: the old code may lie in the read buffer.
    entry->code = Array<uint8_t>();
    entry->code.Resize(code.Size());
    if (!code.IsEmpty())
        std::memcpy(entry->code.Data(), code.Data(), code.Size());
    if (!added)
        return;
    if ((m_indexed + 1) * 2 > m_index.Size())
        IndexEntries(); // the entry is already in the list, so the rebuilt table holds it
    else
        IndexInsert(key, m_entries.Size() - 1);
}

void CookedShaderPack::AddDeclaredMask(StringView name, ShaderStage stage, ShaderFlags declared)
{
    m_declaredMasks.InsertOrAssign(MaskKey(ShaderNameHash(name), stage), ToBits(declared));
}

ShaderFlags CookedShaderPack::DeclaredMask(uint64_t nameHash, ShaderStage stage) const noexcept
{
    const uint32_t* mask = m_declaredMasks.Find(MaskKey(nameHash, stage));
    return mask != nullptr ? static_cast<ShaderFlags>(*mask) : ShaderFlags::None;
}

const Array<uint8_t>* CookedShaderPack::Find(uint64_t nameHash, ShaderStage stage, ShaderFlags flags,
                                             CookedShaderFormat format) const noexcept
{
    const uint64_t at = IndexFind(CombineKey(nameHash, stage, flags, format));
    return at != kNotIndexed ? &m_entries.Data()[at].code : nullptr;
}

const Array<uint8_t>* CookedShaderPack::Find(StringView name, ShaderStage stage, ShaderFlags flags,
                                             CookedShaderFormat format) const noexcept
{
    return Find(ShaderNameHash(name), stage, flags, format);
}

void CookedShaderPack::CollectNames(Array<String>& out) const
{
    for (const auto& entry : m_names)
        out.PushBack(entry.value);
}

ErrorCode CookedShaderPack::Write(IStream& stream) const
{
    core::BinaryWriter writer(stream);
    const uint32_t header[3] = {kMagic, kVersion, static_cast<uint32_t>(m_names.Size())};
    writer.WriteBytes(header, sizeof(header));
    for (const auto& entry : m_names)
    {
        writer.WriteBytes(&entry.key, sizeof(entry.key));
        writer.WriteString(entry.value);
    }
    const uint32_t maskCount = static_cast<uint32_t>(m_declaredMasks.Size());
    writer.WriteBytes(&maskCount, sizeof(maskCount));
    for (const auto& entry : m_declaredMasks)
    {
        uint8_t record[kMaskRecordSize];
        std::memcpy(record, &entry.key, 8);
        std::memcpy(record + 8, &entry.value, 4);
        writer.WriteBytes(record, sizeof(record));
    }
    const uint32_t entryCount = static_cast<uint32_t>(m_entries.Size());
    writer.WriteBytes(&entryCount, sizeof(entryCount));
    for (const Entry& entry : m_entries)
    {
        uint8_t head[kEntryHeadSize];
        const uint32_t fields[4] = {static_cast<uint32_t>(entry.stage), ToBits(entry.flags),
                                    static_cast<uint32_t>(entry.format), static_cast<uint32_t>(entry.code.Size())};
        std::memcpy(head, &entry.nameHash, 8);
        std::memcpy(head + 8, fields, sizeof(fields));
        writer.WriteBytes(head, sizeof(head));
        writer.WriteBytes(entry.code.Data(), static_cast<int64_t>(entry.code.Size()));
    }
    return writer.IsOk() ? ErrorCode::Ok : ErrorCode::Internal;
}

void CookedShaderPack::Clear() noexcept
{
    m_entries.Clear();
    m_index.Clear();
    m_indexed = 0;
    m_names.Clear();
    m_declaredMasks.Clear();
}

ErrorCode CookedShaderPack::Read(IStream& stream, String* why)
{
    String reason;
    ErrorCode result;
    // A pack in memory is read where its bytes lie, without a call through the stream interface
    // per field; any other stream goes through the byte reader.
    if (auto* memory = dynamic_cast<core::MemoryStream*>(&stream))
    {
        FieldReader<core::MemoryStream> reader(*memory);
        result = ReadFrom(*memory, reader, reason);
    }
    else
    {
        core::BinaryReader reader(stream);
        result = ReadFrom(stream, reader, reason);
    }
    if (result != ErrorCode::Ok && reason.IsEmpty())
        reason = String(u8"the file ends early");
    if (why != nullptr)
        *why = result == ErrorCode::Ok ? String() : static_cast<String&&>(reason);
    return result;
}

template <typename Stream, typename Reader>
ErrorCode CookedShaderPack::ReadFrom(Stream& stream, Reader& reader, String& why)
{
    Clear();
    uint32_t header[2] = {0, 0};
    reader.ReadBytes(header, sizeof(header));
    if (!reader.IsOk())
    {
        why = String(u8"the file ends inside its header");
        return ErrorCode::InvalidArgument;
    }
    if (header[0] != kMagic)
    {
        why = String(u8"its magic is not a shader pack's");
        return ErrorCode::InvalidArgument;
    }
    if (header[1] != kVersion)
    {
        why = core::Format(u8"its version is {}, not {}", header[1], kVersion);
        return ErrorCode::InvalidArgument;
    }

    const int64_t size = stream.Size();
    uint32_t nameCount = 0;
    reader.ReadBytes(&nameCount, sizeof(nameCount));
    if (nameCount > Remaining(stream, size) / kNameHeadSize)
    {
        why = core::Format(u8"its name count {} is more than the file holds", nameCount);
        return ErrorCode::InvalidArgument;
    }
    m_names.Reserve(nameCount);
    Array<char8_t> name;
    for (uint32_t i = 0; i < nameCount && reader.IsOk(); ++i)
    {
        uint8_t head[kNameHeadSize];
        if (!reader.ReadBytes(head, sizeof(head)))
            break;
        const uint32_t length = LoadU32(head + 8);
        // Refused before anything is reserved: a corrupt length must not become an allocation.
        if (length > Remaining(stream, size))
        {
            why = core::Format(u8"the length {} of name {} is more than the file holds", length, i);
            return ErrorCode::InvalidArgument;
        }
        name.ResizeForOverwrite(length);
        if (!reader.ReadBytes(name.Data(), length))
            break;
        m_names.InsertOrAssign(LoadU64(head), String(StringView(name.Data(), length)));
    }

    uint32_t maskCount = 0;
    reader.ReadBytes(&maskCount, sizeof(maskCount));
    if (maskCount > Remaining(stream, size) / kMaskRecordSize)
    {
        why = core::Format(u8"its mask count {} is more than the file holds", maskCount);
        return ErrorCode::InvalidArgument;
    }
    m_declaredMasks.Reserve(maskCount);
    for (uint32_t i = 0; i < maskCount && reader.IsOk(); ++i)
    {
        uint8_t scratch[kMaskRecordSize];
        const uint8_t* record = Take(reader, scratch, kMaskRecordSize);
        if (record == nullptr)
            break;
        m_declaredMasks.InsertOrAssign(LoadU64(record), LoadU32(record + 8));
    }

    uint32_t entryCount = 0;
    reader.ReadBytes(&entryCount, sizeof(entryCount));
    if (entryCount > Remaining(stream, size) / kEntryHeadSize)
    {
        why = core::Format(u8"its entry count {} is more than the file holds", entryCount);
        return ErrorCode::InvalidArgument;
    }
    ErrorCode read;
    if constexpr (std::is_same_v<Stream, core::MemoryStream>)
        read = ReadEntriesInPlace(stream, entryCount, why);
    else
        read = ReadEntries(reader, entryCount, Remaining(stream, size), why);
    if (read != ErrorCode::Ok)
        return read;
    return reader.IsOk() ? ErrorCode::Ok : ErrorCode::Internal;
}

template <typename Reader>
ErrorCode CookedShaderPack::ReadEntries(Reader& reader, uint32_t entryCount, uint64_t remaining, String& why)
{
    m_entries.Reserve(entryCount);
    IndexReset(entryCount);
    uint8_t* cursor = entryCount != 0 ? PrepareCode(remaining) : nullptr;
    if (entryCount != 0 && cursor == nullptr && remaining != 0)
    {
        why = String(u8"its code does not fit in memory");
        return ErrorCode::Internal;
    }
    // Counted here rather than asked of the stream per entry: every successful read moves the
    // position by exactly what it read.
    for (uint32_t i = 0; i < entryCount && reader.IsOk(); ++i)
    {
        uint8_t scratch[kEntryHeadSize];
        const uint8_t* head = Take(reader, scratch, kEntryHeadSize);
        if (head == nullptr)
        {
            why = core::Format(u8"the file ends inside the head of entry {}", i);
            return ErrorCode::InvalidArgument;
        }
        remaining = remaining > kEntryHeadSize ? remaining - kEntryHeadSize : 0; // a stream may outrun its size
        const uint32_t codeSize = LoadU32(head + 20);
        if (codeSize > remaining)
        {
            why = core::Format(u8"the code size {} of entry {} is more than the file holds", codeSize, i);
            return ErrorCode::InvalidArgument;
        }
        remaining -= codeSize;
        Entry& entry = AppendEntry(head, cursor);
        if (!reader.ReadBytes(entry.code.Data(), codeSize))
        {
            m_entries.PopBack();
            break;
        }
        cursor += codeSize;
        IndexInsert(CombineKey(entry.nameHash, entry.stage, entry.flags, entry.format), m_entries.Size() - 1);
    }
    return ErrorCode::Ok;
}

// The entries of a pack in memory, read where they lie, each code copied once into the buffer.
ErrorCode CookedShaderPack::ReadEntriesInPlace(core::MemoryStream& stream, uint32_t entryCount, String& why)
{
    m_entries.Reserve(entryCount);
    IndexReset(entryCount);
    const Span<const uint8_t> bytes = stream.Bytes();
    const uint64_t start = static_cast<uint64_t>(stream.Tell());
    const uint8_t* at = bytes.Data() + start;
    const uint8_t* const end = bytes.Data() + bytes.Size();
    uint8_t* code = entryCount != 0 ? PrepareCode(bytes.Size() - start) : nullptr;
    if (entryCount != 0 && code == nullptr && at != end)
    {
        why = String(u8"its code does not fit in memory");
        return ErrorCode::Internal;
    }
    ErrorCode result = ErrorCode::Ok;
    uint64_t pendingKey = 0; // of the last entry, not yet indexed
    for (uint32_t i = 0; i < entryCount; ++i)
    {
        const uint64_t left = static_cast<uint64_t>(end - at);
        if (left < kEntryHeadSize)
        {
            // A short head is taken as far as it goes, as a stream read would.
            at = end;
            why = core::Format(u8"the file ends inside the head of entry {}", i);
            result = ErrorCode::InvalidArgument;
            break;
        }
        const uint8_t* head = at;
        const uint32_t codeSize = LoadU32(head + 20);
        at += kEntryHeadSize;
        if (codeSize > left - kEntryHeadSize)
        {
            why = core::Format(u8"the code size {} of entry {} is more than the file holds", codeSize, i);
            result = ErrorCode::InvalidArgument;
            break;
        }
        // The index slot is asked for now and filled an entry later, which gives it the time of
        // two copies to arrive.
        const uint64_t key = CombineKey(LoadU64(head), static_cast<ShaderStage>(LoadU32(head + 8)),
                                        static_cast<ShaderFlags>(LoadU32(head + 12)),
                                        static_cast<CookedShaderFormat>(LoadU32(head + 16)));
        __builtin_prefetch(m_index.Data() + IndexSlotOf(key), 1, 3);
        std::memcpy(code, at, codeSize);
        AppendEntry(head, code);
        code += codeSize;
        at += codeSize;
        if (m_entries.Size() > 1)
            IndexInsert(pendingKey, m_entries.Size() - 2);
        pendingKey = key;
    }
    if (!m_entries.IsEmpty())
        IndexInsert(pendingKey, m_entries.Size() - 1);
    stream.Seek(at - bytes.Data(), core::sys::SeekOrigin::Begin);
    return result;
}

uint8_t* CookedShaderPack::PrepareCode(uint64_t size)
{
    if (m_codeStore == nullptr)
        m_codeStore = CodeStore::Create();
    return m_codeStore != nullptr && size != 0 ? m_codeStore->Prepare(size) : nullptr;
}

// Appends the entry of a record head, its code `codeSize` bytes at `code` in the read buffer (left
// unwritten). Inlined into the loops that read entries, where it is a handful of stores.
[[gnu::always_inline]] inline CookedShaderPack::Entry& CookedShaderPack::AppendEntry(const uint8_t* head, uint8_t* code)
{
    const uint32_t codeSize = LoadU32(head + 20);
    return m_entries.EmplaceBack(LoadU64(head), static_cast<ShaderStage>(LoadU32(head + 8)),
                                 static_cast<ShaderFlags>(LoadU32(head + 12)),
                                 static_cast<CookedShaderFormat>(LoadU32(head + 16)),
                                 Array<uint8_t>::Adopt(*m_codeStore, codeSize != 0 ? code : nullptr, codeSize, codeSize));
}

void CookedShaderPack::IndexReset(uint64_t count)
{
    uint64_t size = 16;
    uint32_t bits = 4;
    while (size < 2 * count)
    {
        size *= 2;
        ++bits;
    }
    m_index.Clear();
    m_index.ResizeForOverwrite(size);
    std::memset(m_index.Data(), 0, size * sizeof(IndexSlot)); // all empty
    m_indexShift = 64 - bits;
    m_indexed = 0;
}

void CookedShaderPack::IndexEntries()
{
    const uint64_t count = m_entries.Size();
    IndexReset(count);
    const Entry* const entries = m_entries.Data();
    // In order, so a later entry with the same key takes the index over.
    for (uint64_t i = 0; i < count; ++i)
        IndexInsert(CombineKey(entries[i].nameHash, entries[i].stage, entries[i].flags, entries[i].format), i);
}

} // namespace foundation::shaders
