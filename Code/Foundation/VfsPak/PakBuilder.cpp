/*
 * Serialises queued entries into a pak archive that PakFileSystem can load. Add copies each name
 * and its bytes into a list; Write validates the names, then lays out header, data and table in a
 * memory stream. The table's position and size are known only at the end, so the header is written
 * twice: first with zeros to hold its place, then with the real values.
 */
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/VfsPak/PakFileSystem.h"

namespace foundation::vfs {

using core::BinaryWriter;
using core::ErrorCode;

namespace {

// Emits the value's own bytes in host order. The width of T is the width of the field, so callers
// cast to the exact type the record needs.
template <typename T>
void WriteValue(BinaryWriter& writer, T value)
{
    writer.WriteBytes(&value, sizeof(T));
}

} // namespace

void PakBuilder::Add(StringView name, Span<const std::byte> bytes)
{
    PendingEntry entry{String(name), Array<std::byte>()};
    entry.data.Reserve(bytes.Size());
    for (std::byte b : bytes)
        entry.data.PushBack(b);
    m_entries.PushBack(std::move(entry));
}

void PakBuilder::WriteHeader(BinaryWriter& writer, uint32_t magic, uint32_t version, uint64_t entryCount,
                             uint64_t tableOffset, uint64_t tableSize)
{
    WriteValue(writer, magic);
    WriteValue(writer, version);
    WriteValue(writer, entryCount);
    WriteValue(writer, tableOffset);
    WriteValue(writer, tableSize);
}

Status PakBuilder::Write(StringView path) const
{
    // Every name is checked before anything is built. The table holds a name's length in 16 bits:
    // 65535 still fits, while 65536 would be stored as 0.
    for (const PendingEntry& entry : m_entries)
    {
        const Status check = CheckVirtualPath(entry.name, u8"PakBuilder::Write");
        if (!check.IsOk())
            return check;
        if (entry.name.Size() > 0xFFFFu)
            return Status(ErrorCode::InvalidArgument);
    }

    core::MemoryStream memory(core::DefaultAllocator());
    BinaryWriter writer(memory);
    WriteHeader(writer, kPakMagic, kPakVersion, m_entries.Size(), 0, 0);
    Array<uint64_t> offsets;
    offsets.Reserve(m_entries.Size());
    for (const PendingEntry& entry : m_entries)
    {
        // Offsets count from the start of the archive: entries of 5 and 3 bytes get 32 and 37, and
        // the table starts at 40.
        offsets.PushBack(static_cast<uint64_t>(memory.Tell()));
        writer.WriteBytes(entry.data.Data(), static_cast<int64_t>(entry.data.Size()));
    }
    const uint64_t tableOffset = static_cast<uint64_t>(memory.Tell());
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        const PendingEntry& entry = m_entries[i];
        WriteValue(writer, static_cast<uint16_t>(entry.name.Size()));
        writer.WriteBytes(entry.name.Data(), static_cast<int64_t>(entry.name.Size()));
        WriteValue(writer, offsets[i]);
        WriteValue(writer, static_cast<uint64_t>(entry.data.Size()));
        WriteValue(writer, static_cast<uint64_t>(entry.data.Size()));
        WriteValue(writer, static_cast<uint16_t>(0));
    }
    // Measured before the seek below, which moves the position that Tell reports. Two entries with
    // one-byte names give 2 * 29 = 58.
    const uint64_t tableSize = static_cast<uint64_t>(memory.Tell()) - tableOffset;
    memory.Seek(0, core::sys::SeekOrigin::Begin);
    WriteHeader(writer, kPakMagic, kPakVersion, m_entries.Size(), tableOffset, tableSize);
    if (!writer.IsOk())
        return Status(ErrorCode::Internal);

    const Span<const uint8_t> bytes = memory.Bytes();
    return core::WriteFileAtomic(path, Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.Data()), bytes.Size()),
                                 core::DefaultAllocator());
}

} // namespace foundation::vfs
