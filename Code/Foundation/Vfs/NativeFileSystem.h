// NativeFileSystem: the virtual file system over one directory of the host, with every optional
// capability (listing, writing, stat, change watching); NativeChangeSource: its change watcher,
// which finds new, modified and vanished files by polling.
//
// The root is trusted: it is whatever the owner passes to the constructor (absolute or relative,
// possibly empty for the working directory) and is not tested. Paths handed to the operations are
// not trusted: each is checked with CheckVirtualPath and refused (InvalidArgument, null or false,
// with a log line) before the host is touched. A valid path is joined to the root with one '/'
// unless the root already ends in a separator; nothing else is done to it.
//
// Links in the tree are the owner's: reads follow them anywhere. Writes do not leave the root:
// every operation that changes the host (Save, Open for writing, CreateDirectory, Move at both
// ends, Delete, DeleteDirectory) first resolves where it would act, links followed, and refuses a
// location outside the root with InvalidArgument and one Warning in category "VFS". A link whose
// target lies inside the root works as the target does. Delete and Move act on a link itself,
// never on what it names, so they may remove or rename a link that leads out.
//
// Threads: Open, Exists, Stat and Enumerate read only the root and allocate through the allocator,
// so several threads may call them at once when the allocator is thread-safe. ChangeSource() and
// the change source itself are for one thread at a time. Writes are in place (Save is not atomic,
// but durable once it returns Ok).
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Vfs/IFileSystem.h"

namespace foundation::vfs {

class NativeFileSystem;

class NativeChangeSource final : public IChangeSource
{
public:
    // What the last sweep that met a file saw of it.
    struct Entry
    {
        uint64_t size = 0;
        int64_t modifiedTime = 0;
        bool seen = false; // met by the current Poll
    };

    // Sweeps `fileSystem` through its enumerable and stat capabilities (it tracks nothing without
    // them). The file system must outlive this object. Over a NativeFileSystem a sweep enters each
    // host directory once per root, so links that lead back up or to a directory already swept
    // cannot make it loop or multiply.
    explicit NativeChangeSource(IFileSystem& fileSystem);

    // Adds a root (once per exact text) and records its files without reporting them. An unsafe
    // path is refused with a log line and not tracked.
    void Track(StringView dir) override;
    // Removes the first equal root, then rebuilds the snapshot from the remaining roots.
    void Untrack(StringView dir) override;
    // Appends new and modified files in sweep order, then vanished ones; each path once.
    bool Poll(Array<String>& changed) override;
    // Forgets every record and re-sweeps every root without reporting.
    void RebuildSnapshotFromRoots();

private:
    // A host directory as the host knows it, whatever path reached it.
    struct DirectoryIdHash
    {
        uint64_t operator()(const core::sys::FileIdentity& id) const noexcept;
    };

    // Sweep of one root with a fresh record of the directories entered.
    void SweepRoot(StringView root, Array<String>* changed);
    void Sweep(StringView dir, Array<String>* changed);

    IFileSystem& m_fileSystem;
    const NativeFileSystem* m_host; // m_fileSystem when it is a NativeFileSystem, else null
    Array<String> m_roots;
    core::HashMap<String, Entry> m_snapshot;
    core::HashSet<core::sys::FileIdentity, DirectoryIdHash> m_entered; // during one SweepRoot
};

class NativeFileSystem final : public IFileSystem,
                               public IEnumerableFileSystem,
                               public IWritableFileSystem,
                               public IStatFileSystem,
                               public IWatchableFileSystem
{
public:
    // `allocator` holds the root, the streams Open returns and the change source; it must outlive
    // this object and everything it returned.
    NativeFileSystem(StringView root, IAllocator& allocator);

    // The mode passes through: Write creates or truncates. Parent directories are not created.
    // Null for a directory, the root itself included.
    UniquePtr<IStream> Open(StringView path, core::sys::FileMode mode) override;
    // Files and directories both count.
    bool Exists(StringView path) override;
    IEnumerableFileSystem* AsEnumerable() override { return this; }
    IWritableFileSystem* AsWritable() override { return this; }
    IWatchableFileSystem* AsWatchable() override { return this; }
    IStatFileSystem* AsStat() override { return this; }

    // Created on first use, then the same object until this file system is destroyed.
    IChangeSource* ChangeSource() override;
    // Regular files only.
    bool Stat(StringView path, FileStatInfo& out) override;
    // Host order, "." and ".." left out. Links are followed, except a link to `dir` itself or to a
    // directory above it, which is left out: everything below it is listed already, and a walk of
    // the tree would otherwise never end. Ok, NotFound when the directory does not open.
    Status Enumerate(StringView dir, Array<DirEntry>& out) override;
    // Makes the parent directories, then writes in place and waits until the bytes are on the
    // storage device. Ok, InvalidArgument (outside the root) or Internal.
    Status Save(StringView path, Span<const std::byte> bytes) override;
    // Ok, InvalidArgument (outside the root) or NotFound.
    Status Delete(StringView path) override;
    // A rename (directories move with their contents) after making the target's parents; the
    // directories of both ends are then flushed, so the rename survives a power loss. Ok,
    // InvalidArgument (outside the root) or NotFound.
    Status Move(StringView from, StringView to) override;
    // Empty directories only. Ok or NotFound.
    Status DeleteDirectory(StringView path) override;
    // Makes the parents and the directory; Ok also when it exists. Ok, InvalidArgument (outside the
    // root) or Unknown.
    Status CreateDirectory(StringView path) override;

    StringView Root() const noexcept { return m_root; }

private:
    friend class NativeChangeSource;

    String HostPath(StringView path) const;
    // The host location a write of `path` reaches, links followed on the way (and at the end with
    // `followLast`): Ok with it in `out`; InvalidArgument and one Warning when it lies outside the
    // root; `failure` when it cannot be resolved. CheckVirtualPath comes first.
    Status WriteLocation(StringView path, bool followLast, StringView operation, core::ErrorCode failure,
                         String& out) const;
    // Removes from out[first, ...) the directory links that lead back to `dir` or above it.
    void DropLinksBackUp(StringView dir, Array<DirEntry>& out, uint64_t first) const;
    // Creates every directory named by a prefix of `hostPath` that ends before a separator at
    // position 1 or later; results are ignored.
    static void EnsureParentDirectories(const String& hostPath);

    String m_root;
    IAllocator& m_allocator;
    UniquePtr<NativeChangeSource> m_changeSource;
};

} // namespace foundation::vfs
