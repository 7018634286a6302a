// PakFileSystem: the read-only virtual file system over one archive file ("Content.pak"), and
// PakBuilder, which writes such archives for tools.
//
// Archive layout, every integer little-endian, nothing aligned: a 32-byte header (magic "RPAK" as
// u32 0x4B415052, version u32 1, entryCount u64, tableOffset u64, tableSize u64); the entries'
// bytes back to back from offset 32; then the entry table at tableOffset, one record per entry:
// nameLength u16, the name's UTF-8 bytes, offset u64, size u64, secondSize u64 (kept, unused),
// flags u16 (must be 0). Entries are stored uncompressed, without checksums; directories exist
// only as prefixes of names.
//
// The archive is untrusted. The constructor reads the header and the table once and validates
// every count, offset and size against what the file holds before anything is allocated: each
// entry's bytes must lie inside the data area and every name must pass IsSafeVirtualPath. Entries
// may share bytes and names (the first of a name is served), and records are not held to
// tableSize. Anything else leaves the archive invalid (with one Warning in category "VFS" saying
// why); an invalid archive serves nothing. The archive
// file is not held open: each Open reads the entry whole into a read-only stream of its own, one
// block of the entry's size from the allocator (null when that block cannot be had).
//
// Threads: after construction nothing changes, so Open, Exists, Find and Enumerate may run on
// any number of threads at once (the allocator must then be thread-safe). A PakBuilder is for
// one thread.
#pragma once

#include "Foundation/Core/IO/BinaryIO.h"
#include "Foundation/Vfs/IFileSystem.h"

namespace foundation::vfs {

inline constexpr uint32_t kPakMagic = 0x4B415052u; // "RPAK"
inline constexpr uint32_t kPakVersion = 1;
inline constexpr uint64_t kPakHeaderSize = 32;
// A record with an empty name; no record is smaller.
inline constexpr uint64_t kPakMinRecordSize = 28;

class PakFileSystem final : public IFileSystem, public IEnumerableFileSystem
{
public:
    // One table record as read.
    struct Entry
    {
        String name;
        uint64_t offset = 0; // absolute file offset of the bytes
        uint64_t size = 0;
        uint64_t secondSize = 0;
        uint16_t flags = 0;
    };

    // Stores the path (on `allocator`) and loads the table. `allocator` also holds every buffer
    // and stream Open makes; it must outlive this object and those streams.
    PakFileSystem(StringView archivePath, IAllocator& allocator);

    // The whole header and table passed validation.
    bool IsValid() const noexcept { return m_valid; }
    // Records read, including those before a record that failed validation.
    uint64_t EntryCount() const noexcept { return m_entries.Size(); }

    // FileMode::Read only. The first entry whose name equals `path` byte for byte, read whole
    // into an independent read-only stream; null for any failure, a refused allocation included.
    UniquePtr<IStream> Open(StringView path, core::sys::FileMode mode) override;
    // Some entry is named exactly `path`; a directory prefix does not count.
    bool Exists(StringView path) override;
    IEnumerableFileSystem* AsEnumerable() override { return this; }

    // Files and directories directly under `dir` (empty = the root) in table order; each
    // directory once, at its first entry, and not when `out` already lists a directory of that
    // name. NotFound for an invalid archive, InvalidArgument for an unsafe `dir`.
    Status Enumerate(StringView dir, Array<DirEntry>& out) override;

    // The first entry with that name, or null (also for an invalid archive's partial table).
    const Entry* Find(StringView name) const;

private:
    void Load();
    // Load's verdict on a bad archive: one log line, archive stays invalid.
    void Refuse(StringView reason) const;
    static bool RelativeUnder(StringView name, StringView dir, StringView& rest);

    String m_path;
    IAllocator& m_allocator;
    Array<Entry> m_entries;
    bool m_valid = false;
};

// Collects named byte blocks and writes them as one archive. Entries keep Add order; the output
// depends only on the sequence of Add calls.
class PakBuilder
{
public:
    struct PendingEntry
    {
        String name;
        Array<std::byte> data;
    };

    // Queues copies of the name and the bytes.
    void Add(StringView name, Span<const std::byte> bytes);
    // Builds the archive in memory and replaces the file at `path` with it in one step.
    // InvalidArgument (nothing written) when a name is unsafe or 65536 bytes or longer, since the
    // archive could not be read back; Internal for any write or file failure; else Ok.
    Status Write(StringView path) const;
    // The 32-byte header in field order.
    static void WriteHeader(core::BinaryWriter& writer, uint32_t magic, uint32_t version, uint64_t entryCount,
                            uint64_t tableOffset, uint64_t tableSize);

private:
    Array<PendingEntry> m_entries;
};

} // namespace foundation::vfs
