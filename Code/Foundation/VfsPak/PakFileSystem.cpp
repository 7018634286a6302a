#include "Foundation/VfsPak/PakFileSystem.h"

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Log.h"

#include <cstring>

namespace foundation::vfs {

namespace sys = core::sys;
using core::BinaryReader;
using core::ErrorCode;
using core::FileStream;

namespace {

template <typename T>
bool ReadValue(BinaryReader& reader, T& value)
{
    return reader.ReadBytes(&value, sizeof(T));
}

// Reads exactly `size` bytes, going on after short reads; false when the file ends first.
bool ReadFully(IStream& stream, void* destination, uint64_t size)
{
    auto* out = static_cast<unsigned char*>(destination);
    while (size > 0)
    {
        const int64_t got = stream.Read(out, static_cast<int64_t>(size));
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<uint64_t>(got);
    }
    return true;
}

// One entry's bytes in a block of exactly their size, owned and freed through the file system's
// allocator. Read-only: a pak entry opens for reading only.
class EntryStream final : public IStream
{
public:
    EntryStream(IAllocator& allocator, void* bytes, uint64_t size)
        : m_allocator(allocator), m_bytes(bytes), m_size(size)
    {
    }
    ~EntryStream() override { m_allocator.Free(m_bytes); }
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    int64_t Read(void* destination, int64_t size) override
    {
        if (size <= 0)
            return 0;
        const uint64_t available = m_size - m_position;
        const uint64_t count = static_cast<uint64_t>(size) < available ? static_cast<uint64_t>(size) : available;
        if (count != 0)
            std::memcpy(destination, static_cast<const unsigned char*>(m_bytes) + m_position, count);
        m_position += count;
        return static_cast<int64_t>(count);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // Targets below 0 or beyond the size are refused; seeking exactly to the size is allowed.
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override
    {
        int64_t base = 0;
        if (origin == sys::SeekOrigin::Current)
            base = static_cast<int64_t>(m_position);
        else if (origin == sys::SeekOrigin::End)
            base = static_cast<int64_t>(m_size);
        int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0 || static_cast<uint64_t>(target) > m_size)
            return -1;
        m_position = static_cast<uint64_t>(target);
        return target;
    }
    int64_t Tell() const override { return static_cast<int64_t>(m_position); }
    int64_t Size() const override { return static_cast<int64_t>(m_size); }
    bool IsValid() const override { return true; }

private:
    IAllocator& m_allocator;
    void* m_bytes;
    uint64_t m_size;
    uint64_t m_position = 0;
};

} // namespace

PakFileSystem::PakFileSystem(StringView archivePath, IAllocator& allocator)
    : m_path(archivePath, allocator), m_allocator(allocator)
{
    Load();
}

void PakFileSystem::Refuse(StringView reason) const
{
    core::Logf(core::LogLevel::Warning, u8"VFS", u8"pak archive '{}' is not readable: {}", m_path, reason);
}

void PakFileSystem::Load()
{
    FileStream file(m_path, sys::FileMode::Read);
    if (!file.IsValid())
        return Refuse(u8"the file does not open");
    BinaryReader reader(file);
    uint32_t magic = 0;
    uint32_t version = 0;
    uint64_t entryCount = 0;
    uint64_t tableOffset = 0;
    uint64_t tableSize = 0;
    ReadValue(reader, magic);
    ReadValue(reader, version);
    ReadValue(reader, entryCount);
    ReadValue(reader, tableOffset);
    ReadValue(reader, tableSize);
    if (!reader.IsOk())
        return Refuse(u8"the header is cut short");
    if (magic != kPakMagic || version != kPakVersion)
        return Refuse(u8"not a version 1 RPAK archive");

    const int64_t reportedSize = file.Size();
    const uint64_t fileSize = reportedSize > 0 ? static_cast<uint64_t>(reportedSize) : 0;
    if (tableOffset < kPakHeaderSize || tableOffset > fileSize || tableSize > fileSize - tableOffset)
        return Refuse(u8"the entry table lies outside the file");
    if (entryCount > tableSize / kPakMinRecordSize)
        return Refuse(u8"the entry count cannot fit in the entry table");
    if (file.Seek(static_cast<int64_t>(tableOffset), sys::SeekOrigin::Begin) != static_cast<int64_t>(tableOffset))
        return Refuse(u8"the entry table cannot be reached");
    if (entryCount == 0)
    {
        m_valid = true;
        return;
    }

    // Every read below is bounded by the file: a record that claims more than it holds fails
    // there. Records running past tableSize, overlapping data ranges and repeated names are
    // accepted: none of them lets a read leave the data area.
    Array<char8_t> name;
    for (uint64_t i = 0; i < entryCount; ++i)
    {
        uint16_t nameLength = 0;
        if (!ReadValue(reader, nameLength))
            return Refuse(u8"an entry record is cut short");
        name.Resize(nameLength);
        if (nameLength > 0 && !ReadFully(file, name.Data(), nameLength))
            return Refuse(u8"an entry name is cut short");
        Entry entry;
        entry.name = String(StringView(name.Data(), nameLength));
        ReadValue(reader, entry.offset);
        ReadValue(reader, entry.size);
        ReadValue(reader, entry.secondSize);
        ReadValue(reader, entry.flags);
        if (!reader.IsOk())
            return Refuse(u8"an entry record is cut short");
        if (entry.offset < kPakHeaderSize || entry.offset > tableOffset || entry.size > tableOffset - entry.offset)
            return Refuse(u8"an entry's bytes lie outside the data area");
        if (entry.flags != 0)
            return Refuse(u8"an entry has unknown flags");
        if (!IsSafeVirtualPath(entry.name))
            return Refuse(u8"an entry name leaves the archive's root");
        m_entries.PushBack(std::move(entry));
    }

    m_valid = true;
}

const PakFileSystem::Entry* PakFileSystem::Find(StringView name) const
{
    for (const Entry& entry : m_entries)
    {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

UniquePtr<IStream> PakFileSystem::Open(StringView path, sys::FileMode mode)
{
    if (!CheckVirtualPath(path, u8"Open").IsOk())
        return nullptr;
    if (mode != sys::FileMode::Read || !m_valid)
        return nullptr;
    const Entry* entry = Find(path);
    if (!entry || entry->flags != 0)
        return nullptr;

    FileStream file(m_path, sys::FileMode::Read);
    if (!file.IsValid())
        return nullptr;
    // The file may have shrunk since Load: check before allocating from the recorded size.
    const int64_t fileSize = file.Size();
    if (fileSize < 0 || entry->offset + entry->size > static_cast<uint64_t>(fileSize))
        return nullptr;
    if (file.Seek(static_cast<int64_t>(entry->offset), sys::SeekOrigin::Begin) != static_cast<int64_t>(entry->offset))
        return nullptr;

    // One allocation of the entry's size that may fail, never a buffer that grows: an entry too
    // large for the memory at hand is not served, and serving takes its size once, not twice.
    void* buffer = nullptr;
    if (entry->size > 0)
    {
        buffer = m_allocator.Allocate(entry->size, 16);
        if (!buffer)
            return nullptr;
        if (!ReadFully(file, buffer, entry->size))
        {
            m_allocator.Free(buffer);
            return nullptr;
        }
    }
    EntryStream* stream = m_allocator.New<EntryStream>(m_allocator, buffer, entry->size);
    if (!stream)
    {
        m_allocator.Free(buffer);
        return nullptr;
    }
    return UniquePtr<IStream>(stream, &m_allocator);
}

bool PakFileSystem::Exists(StringView path)
{
    if (!CheckVirtualPath(path, u8"Exists").IsOk())
        return false;
    return m_valid && Find(path) != nullptr;
}

bool PakFileSystem::RelativeUnder(StringView name, StringView dir, StringView& rest)
{
    if (dir.IsEmpty())
    {
        rest = name;
        return true;
    }
    if (name.Size() <= dir.Size() + 1 || name.SubStr(0, dir.Size()) != dir || name[dir.Size()] != u8'/')
        return false;
    rest = name.SubStr(dir.Size() + 1, name.Size() - dir.Size() - 1);
    return true;
}

Status PakFileSystem::Enumerate(StringView dir, Array<DirEntry>& out)
{
    const Status check = CheckVirtualPath(dir, u8"Enumerate");
    if (!check.IsOk())
        return check;
    if (!m_valid)
        return Status(ErrorCode::NotFound);
    // Directories `out` lists, looked up by hash: a scan of `out` per entry made a listing of many
    // directories quadratic, minutes for an archive of a million entries.
    core::HashSet<String> listedDirs;
    for (const DirEntry& entry : out)
    {
        if (entry.isDirectory)
            listedDirs.Insert(entry.name);
    }
    for (const Entry& entry : m_entries)
    {
        StringView rest;
        if (!RelativeUnder(entry.name, dir, rest))
            continue;
        uint64_t slash = 0;
        while (slash < rest.Size() && rest[slash] != u8'/')
            ++slash;
        if (slash == rest.Size())
        {
            out.PushBack(DirEntry{String(rest), false});
            continue;
        }
        String child(rest.SubStr(0, slash));
        if (listedDirs.Insert(child))
            out.PushBack(DirEntry{std::move(child), true});
    }
    return Status();
}

} // namespace foundation::vfs
