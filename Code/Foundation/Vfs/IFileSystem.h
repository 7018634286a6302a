// The virtual file system's interfaces: IFileSystem (open and test files below a root) and the
// optional capabilities a file system may expose through its As... queries: listing
// (IEnumerableFileSystem), writing (IWritableFileSystem), stat (IStatFileSystem) and change
// watching (IWatchableFileSystem, IChangeSource). A consumer asks for what it needs and copes
// with a null answer.
//
// Virtual paths are relative to the file system's root, separated by '/', without a leading
// separator; nothing normalises them. Every implementation refuses a path that could leave its
// root (see IsSafeVirtualPath) before touching any storage. Streams and listings returned belong
// to the caller. Thread rules are each implementation's own.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/String.h"

#include <cstddef>
#include <cstdint>

namespace foundation::vfs {

using core::Array;
using core::BasicString;
using core::BasicStringView;
using core::IAllocator;
using core::IStream;
using core::Span;
using core::Status;
using core::String;
using core::StringView;
using core::UniquePtr;

// One listing entry: the entry's own name (no directory part) and whether it is a directory.
struct DirEntry
{
    String name;
    bool isDirectory = false;
};

// What Stat reports for a regular file.
struct FileStatInfo
{
    uint64_t size = 0;        // bytes
    int64_t modifiedTime = 0; // whole seconds since the Unix epoch
};

// True when `path` stays below the root of whatever file system receives it: it does not begin
// with '/', has no ".." segment, and holds no '\' and no NUL byte. The empty path (the root
// itself) is safe. Nothing else is judged: "." segments and doubled '/' pass.
bool IsSafeVirtualPath(StringView path) noexcept;

// IsSafeVirtualPath, and for an unsafe path a Warning in category "VFS" naming the operation and
// the path (NUL bytes shown as "\0") so that a person can see what content tried. Ok or
// InvalidArgument. Any thread.
Status CheckVirtualPath(StringView path, StringView operation);
// The Warning CheckVirtualPath logs, with another reason: "{operation} refused the path '{path}':
// {reason}". Always InvalidArgument. Any thread.
Status RefusePath(StringView path, StringView operation, StringView reason);

class IEnumerableFileSystem;
class IWritableFileSystem;
class IWatchableFileSystem;
class IStatFileSystem;

class IFileSystem
{
public:
    virtual ~IFileSystem() = default;

    // A stream on the file, or null (missing file, refused path, unsupported mode).
    virtual UniquePtr<IStream> Open(StringView path, core::sys::FileMode mode) = 0;
    // Whether the path names something; never fails (a refused path is false).
    virtual bool Exists(StringView path) = 0;

    virtual IEnumerableFileSystem* AsEnumerable() { return nullptr; }
    virtual IWritableFileSystem* AsWritable() { return nullptr; }
    virtual IWatchableFileSystem* AsWatchable() { return nullptr; }
    virtual IStatFileSystem* AsStat() { return nullptr; }
};

class IEnumerableFileSystem
{
public:
    virtual ~IEnumerableFileSystem() = default;
    // Appends the entries of `dir` to `out`; entries already in `out` stay first.
    virtual Status Enumerate(StringView dir, Array<DirEntry>& out) = 0;
};

class IWritableFileSystem
{
public:
    virtual ~IWritableFileSystem() = default;
    virtual Status Save(StringView path, Span<const std::byte> bytes) = 0;
    virtual Status Delete(StringView path) = 0;
    virtual Status CreateDirectory(StringView path);
    virtual Status Move(StringView from, StringView to);
    virtual Status DeleteDirectory(StringView path);
};

class IStatFileSystem
{
public:
    virtual ~IStatFileSystem() = default;
    // True for a regular file, and then `out` is written; otherwise `out` is untouched.
    virtual bool Stat(StringView path, FileStatInfo& out) = 0;
};

// Detects changed files under tracked directories. A reported path does not say whether the file
// is new, modified or gone; the caller looks. One thread at a time.
class IChangeSource
{
public:
    virtual ~IChangeSource() = default;
    virtual void Track(StringView dir) = 0;
    virtual void Untrack(StringView dir) = 0;
    // Appends the paths of files created, modified or vanished since the last sweep; true when it
    // appended anything.
    virtual bool Poll(Array<String>& changed) = 0;
};

class IWatchableFileSystem
{
public:
    virtual ~IWatchableFileSystem() = default;
    virtual IChangeSource* ChangeSource() = 0;
};

} // namespace foundation::vfs
