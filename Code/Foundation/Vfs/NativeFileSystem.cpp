/*
 * Maps virtual paths onto host paths below a root directory, and finds changed files by comparing
 * sweeps of that tree with a snapshot. Calls that read join the checked path to the root; calls
 * that write go through WriteLocation, which also resolves links and refuses a location outside
 * the root. NativeChangeSource works through the file system's own Enumerate and Stat: Track and
 * Untrack set the snapshot silently, and Poll sweeps again and reports the differences.
 */
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Platform/SystemUtils.h"

namespace foundation::vfs {

namespace sys = core::sys;
using core::ErrorCode;

namespace {

// The pointer leads into `path` and must not outlive it; a temporary such as HostPath(path) lasts
// through the call it is passed to.
const char* HostText(const String& path)
{
    return reinterpret_cast<const char*>(path.CStr());
}

bool IsPathSeparator(char8_t c)
{
    return c == u8'/' || c == u8'\\';
}

// Carries the output array through ListDirectory's untyped userData; AppendListed casts back to
// this type, so the two must change together.
struct ListingSink
{
    Array<DirEntry>* out;
};

void AppendListed(void* userData, StringView name, bool isDirectory)
{
    Array<DirEntry>& out = *static_cast<ListingSink*>(userData)->out;
    out.PushBack(DirEntry{String(name), isDirectory});
}

} // namespace

// ---- NativeFileSystem -------------------------------------------------------------------------

NativeFileSystem::NativeFileSystem(StringView root, IAllocator& allocator)
    : m_root(root, allocator), m_allocator(allocator)
{
}

String NativeFileSystem::HostPath(StringView path) const
{
    // Paths reaching here passed CheckVirtualPath, so none starts with a separator.
    String host(m_allocator);
    // With no root the path stays relative; a '/' put in front would make it absolute.
    if (m_root.IsEmpty())
    {
        host.Append(path);
        return host;
    }
    host.Reserve(m_root.Size() + 1 + path.Size());
    host.Append(m_root);
    // A root of "/data" or "/data/" gives "/data/a" for "a" alike.
    if (!IsPathSeparator(m_root[m_root.Size() - 1]))
        host.PushBack(u8'/');
    host.Append(path);
    return host;
}

// Finds where a write to `path` would land and sets `out` only on Ok. Open, Save and
// CreateDirectory pass `followLast` as true to reach what a final link names; Delete, Move and
// DeleteDirectory pass false to act on the entry itself. `failure` is the code for a location that
// cannot be resolved.
Status NativeFileSystem::WriteLocation(StringView path, bool followLast, StringView operation, ErrorCode failure,
                                       String& out) const
{
    const Status check = CheckVirtualPath(path, operation);
    if (!check.IsOk())
        return check;
    char resolved[4096];
    const String root(m_root.GetView(), m_allocator);
    // A view promises no closing NUL, so the path is copied before its text is passed as a C
    // string.
    const String relative(path, m_allocator);
    const sys::Confinement where =
        sys::ResolveBeneath(HostText(root), HostText(relative), followLast, resolved, sizeof(resolved));
    if (where == sys::Confinement::Outside)
        return RefusePath(path, operation, u8"a link on it leads outside the file system's root");
    // Unlike a refusal, this is returned without a log line.
    if (where != sys::Confinement::Inside)
        return Status(failure);
    out = String(StringView(reinterpret_cast<const char8_t*>(resolved)), m_allocator);
    return Status();
}

// Creates the directories above `hostPath` from the top down: "/r/a/f" tries "/r", then "/r/a",
// and leaves "f" alone. Starting at 1 skips a leading separator. Results are ignored because a
// prefix may exist already; a real failure shows when the caller uses the path.
void NativeFileSystem::EnsureParentDirectories(const String& hostPath)
{
    for (uint64_t i = 1; i < hostPath.Size(); ++i)
    {
        if (!IsPathSeparator(hostPath[i]))
            continue;
        const String prefix(StringView(hostPath.Data(), i), hostPath.GetAllocator());
        sys::CreateDirectory(HostText(prefix));
    }
}

UniquePtr<IStream> NativeFileSystem::Open(StringView path, sys::FileMode mode)
{
    String host(m_allocator);
    if (mode != sys::FileMode::Read)
    {
        if (!WriteLocation(path, true, u8"Open", ErrorCode::NotFound, host).IsOk())
            return nullptr;
    }
    else if (CheckVirtualPath(path, u8"Open").IsOk())
        host = HostPath(path);
    else
        return nullptr;
    core::FileStream* stream = m_allocator.New<core::FileStream>(host, mode);
    if (!stream)
        return nullptr;
    // The stream object exists even when its file did not open, so it is freed here and the caller
    // sees null.
    if (!stream->IsValid())
    {
        m_allocator.Delete(stream);
        return nullptr;
    }
    // The stream is freed through m_allocator, which must therefore outlive it.
    return UniquePtr<IStream>(stream, &m_allocator);
}

bool NativeFileSystem::Exists(StringView path)
{
    if (!CheckVirtualPath(path, u8"Exists").IsOk())
        return false;
    const String host = HostPath(path);
    return sys::FileExists(HostText(host)) || sys::DirectoryExists(HostText(host));
}

IChangeSource* NativeFileSystem::ChangeSource()
{
    // Made on first request and then kept, so callers share one source and one snapshot. After a
    // failed allocation the result is null and the next call tries again.
    if (!m_changeSource)
    {
        NativeChangeSource* source = m_allocator.New<NativeChangeSource>(*this);
        m_changeSource = UniquePtr<NativeChangeSource>(source, source ? &m_allocator : nullptr);
    }
    return m_changeSource.Get();
}

bool NativeFileSystem::Stat(StringView path, FileStatInfo& out)
{
    if (!CheckVirtualPath(path, u8"Stat").IsOk())
        return false;
    // Locals keep `out` untouched when FileStat fails.
    uint64_t size = 0;
    int64_t modified = 0;
    if (!sys::FileStat(HostText(HostPath(path)), &size, &modified))
        return false;
    out.size = size;
    out.modifiedTime = modified;
    return true;
}

Status NativeFileSystem::Enumerate(StringView dir, Array<DirEntry>& out)
{
    const Status check = CheckVirtualPath(dir, u8"Enumerate");
    if (!check.IsOk())
        return check;
    // Entries the caller already had lie before `first` and are not examined for links.
    const uint64_t first = out.Size();
    ListingSink sink{&out};
    if (!core::ListDirectory(HostPath(dir), &AppendListed, &sink))
        return Status(ErrorCode::NotFound);
    DropLinksBackUp(dir, out, first);
    return Status();
}

// Drops new entries that are links to `dir` or to a directory above it, up to the root: in "a/b",
// a link to "a" goes and a link to "c" stays. A recursive walk would otherwise circle through
// them.
void NativeFileSystem::DropLinksBackUp(StringView dir, Array<DirEntry>& out, uint64_t first) const
{
    // The identities of `dir` and of every directory above it up to the root, taken only when a
    // listed directory is a link (rare), so plain listings cost one lstat per directory entry.
    Array<sys::FileIdentity> above;
    bool aboveKnown = false;
    for (uint64_t i = first; i < out.Size();)
    {
        String child(dir);
        if (!dir.IsEmpty())
            child.PushBack(u8'/');
        child.Append(out[i].name);
        const String host = HostPath(child);
        sys::FileIdentity target;
        // The cheap flag comes first, so plain files cost no link test. A link whose target cannot
        // be identified is kept.
        if (!out[i].isDirectory || !sys::IsSymbolicLink(HostText(host)) ||
            !sys::GetFileIdentity(HostText(host), target))
        {
            ++i;
            continue;
        }
        if (!aboveKnown)
        {
            aboveKnown = true;
            // The root, then every prefix of `dir` that ends before a '/', then `dir` itself.
            for (uint64_t end = 0; end <= dir.Size(); ++end)
            {
                // For "a/b" the ends 0, 1 and 3 pass, giving the root, "a" and "a/b". The test
                // against Size() comes before dir[end], which would otherwise read past the text.
                if (end != 0 && end != dir.Size() && dir[end] != u8'/')
                    continue;
                sys::FileIdentity identity;
                if (sys::GetFileIdentity(HostText(HostPath(dir.SubStr(0, end))), identity))
                    above.PushBack(identity);
            }
        }
        bool leadsUp = false;
        for (const sys::FileIdentity& identity : above)
            leadsUp = leadsUp || identity == target;
        // Removal puts another entry at i, so i moves on only when the entry stays.
        if (leadsUp)
            out.RemoveAt(i);
        else
            ++i;
    }
}

Status NativeFileSystem::Save(StringView path, Span<const std::byte> bytes)
{
    String host(m_allocator);
    const Status check = WriteLocation(path, true, u8"Save", ErrorCode::Internal, host);
    if (!check.IsOk())
        return check;
    // Comes after WriteLocation, so a refused path creates no directories.
    EnsureParentDirectories(host);
    {
        // The inner scope ends the stream before the file is synced by name below.
        core::FileStream stream(host, sys::FileMode::Write);
        if (!stream.IsValid())
            return Status(ErrorCode::Internal);
        const int64_t size = static_cast<int64_t>(bytes.Size());
        // Empty input skips the write and still succeeds; a short write is a failure.
        if (size > 0 && stream.Write(bytes.Data(), size) != size)
            return Status(ErrorCode::Internal);
    }
    // Callers rename a saved temporary over a file the user cares about; without this the rename
    // can reach the disk before the contents, and a power loss leaves an empty file.
    return sys::FileSyncToDisk(HostText(host)) ? Status() : Status(ErrorCode::Internal);
}

Status NativeFileSystem::Delete(StringView path)
{
    String host(m_allocator);
    const Status check = WriteLocation(path, false, u8"Delete", ErrorCode::NotFound, host);
    if (!check.IsOk())
        return check;
    return sys::FileDelete(HostText(host)) ? Status() : Status(ErrorCode::NotFound);
}

Status NativeFileSystem::Move(StringView from, StringView to)
{
    String hostFrom(m_allocator);
    String hostTo(m_allocator);
    // Both ends are checked before either is resolved.
    Status check = CheckVirtualPath(from, u8"Move");
    if (check.IsOk())
        check = CheckVirtualPath(to, u8"Move");
    if (check.IsOk())
        check = WriteLocation(from, false, u8"Move", ErrorCode::NotFound, hostFrom);
    if (check.IsOk())
        check = WriteLocation(to, false, u8"Move", ErrorCode::NotFound, hostTo);
    if (!check.IsOk())
        return check;
    // Both ends are resolved by now. Directories made here stay even if the rename then fails.
    EnsureParentDirectories(hostTo);
    if (!sys::FileMove(HostText(hostFrom), HostText(hostTo)))
        return Status(ErrorCode::NotFound);
    // Best effort: the rename has happened; this only makes it survive a power loss.
    const String toDirectory(core::detail::DirectoryPart(hostTo), m_allocator);
    const String fromDirectory(core::detail::DirectoryPart(hostFrom), m_allocator);
    sys::DirectorySyncToDisk(HostText(toDirectory));
    // The rename alters the directory at each end; moving "a/x.tmp" to "a/x" alters one, which is
    // synced once.
    if (fromDirectory != toDirectory)
        sys::DirectorySyncToDisk(HostText(fromDirectory));
    return Status();
}

Status NativeFileSystem::DeleteDirectory(StringView path)
{
    String host(m_allocator);
    const Status check = WriteLocation(path, false, u8"DeleteDirectory", ErrorCode::NotFound, host);
    if (!check.IsOk())
        return check;
    return sys::RemoveDirectory(HostText(host)) ? Status() : Status(ErrorCode::NotFound);
}

Status NativeFileSystem::CreateDirectory(StringView path)
{
    String host(m_allocator);
    const Status check = WriteLocation(path, true, u8"CreateDirectory", ErrorCode::Unknown, host);
    if (!check.IsOk())
        return check;
    // Missing parents are made too, so "a/b/c" works when just the root exists.
    EnsureParentDirectories(host);
    return sys::CreateDirectory(HostText(host)) ? Status() : Status(ErrorCode::Unknown);
}

// ---- NativeChangeSource -----------------------------------------------------------------------

NativeChangeSource::NativeChangeSource(IFileSystem& fileSystem)
    : m_fileSystem(fileSystem), m_host(dynamic_cast<const NativeFileSystem*>(&fileSystem))
{
}

uint64_t NativeChangeSource::DirectoryIdHash::operator()(const sys::FileIdentity& id) const noexcept
{
    // The device is mixed before the xor because a plain xor is symmetric: inode 5 on device 6 and
    // inode 6 on device 5 would both give 3.
    return core::MurmurFinalize64(id.inode ^ core::MurmurFinalize64(id.device));
}

void NativeChangeSource::SweepRoot(StringView root, Array<String>* changed)
{
    // The entered set belongs to one walk. Left uncleared, it would stop the next sweep of a
    // native directory at its root, and Poll would take the unseen files for vanished.
    m_entered.Clear();
    Sweep(root, changed);
}

// Walks `dir` depth first, updating the snapshot and marking each file it can stat as seen. A null
// `changed` records without reporting. A path covered by two roots is reported once, since the
// first visit has already updated its record.
void NativeChangeSource::Sweep(StringView dir, Array<String>* changed)
{
    IEnumerableFileSystem* enumerable = m_fileSystem.AsEnumerable();
    IStatFileSystem* stat = m_fileSystem.AsStat();
    if (!enumerable || !stat)
        return;
    // A listing follows links, so a link to this directory or above it would otherwise be entered
    // again at every level, and two such links double the work per level.
    sys::FileIdentity identity;
    // Insert is false for a directory already entered in this walk. Without a native file system
    // or a readable identity the guard is skipped and the directory is walked.
    if (m_host && sys::GetFileIdentity(HostText(m_host->HostPath(dir)), identity) && !m_entered.Insert(identity))
        return;
    Array<DirEntry> listing;
    if (!enumerable->Enumerate(dir, listing).IsOk() || listing.IsEmpty())
        return;
    for (uint64_t i = 0; i < listing.Size(); ++i)
    {
        const DirEntry& entry = listing[i];
        String child(dir);
        if (!dir.IsEmpty())
            child.PushBack(u8'/');
        child.Append(entry.name);
        if (entry.isDirectory)
        {
            Sweep(child, changed);
            continue;
        }
        FileStatInfo info;
        // The record stays unseen, so Poll reports a file it knew before as vanished.
        if (!stat->Stat(child, info))
            continue;
        Entry* record = m_snapshot.Find(child);
        // Any difference counts, not just a later time, so restoring an older copy is noticed.
        const bool isChanged = !record || record->size != info.size || record->modifiedTime != info.modifiedTime;
        if (record)
            *record = Entry{info.size, info.modifiedTime, true};
        else
            m_snapshot.InsertOrAssign(child, Entry{info.size, info.modifiedTime, true});
        // The move comes last because the lookup and the insert above still need `child`.
        if (changed && isChanged)
            changed->PushBack(std::move(child));
    }
}

void NativeChangeSource::Track(StringView dir)
{
    if (!CheckVirtualPath(dir, u8"Track").IsOk())
        return;
    for (const String& root : m_roots)
    {
        if (root == dir)
            return;
    }
    m_roots.PushBack(String(dir));
    // Files already present become the baseline, so Poll reports just what changes afterwards.
    SweepRoot(dir, nullptr);
}

void NativeChangeSource::Untrack(StringView dir)
{
    for (uint64_t i = 0; i < m_roots.Size(); ++i)
    {
        if (m_roots[i] == dir)
        {
            m_roots.RemoveAt(i);
            break;
        }
    }
    // Rebuilt rather than pruned, because another root may cover the same files. The rebuild is
    // silent: changes not yet polled become part of the baseline.
    RebuildSnapshotFromRoots();
}

void NativeChangeSource::RebuildSnapshotFromRoots()
{
    m_snapshot.Clear();
    for (const String& root : m_roots)
        SweepRoot(root, nullptr);
}

bool NativeChangeSource::Poll(Array<String>& changed)
{
    const uint64_t before = changed.Size();
    // Clears the marks before the sweeps set them again; whatever is still unmarked afterwards has
    // vanished.
    for (auto& entry : m_snapshot)
        entry.value.seen = false;
    for (const String& root : m_roots)
        SweepRoot(root, &changed);
    // Gathered first so that m_snapshot is not altered while it is being iterated.
    Array<String> vanished;
    for (const auto& entry : m_snapshot)
    {
        if (!entry.value.seen)
            vanished.PushBack(entry.key);
    }
    for (String& path : vanished)
    {
        // Removal needs the key before the move takes it. A file that later returns has no record
        // and is reported again.
        m_snapshot.Remove(path);
        changed.PushBack(std::move(path));
    }
    // The caller's array may already hold paths, so growth is tested rather than emptiness.
    return changed.Size() > before;
}

} // namespace foundation::vfs
