// The string-typed helpers over the platform layer.
#include "Foundation/Core/Platform/SystemUtils.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Platform/System.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace foundation::core {

namespace {

constexpr size_t kPathBufferSize = 4096;

bool IsSeparator(char8_t c) { return c == u8'/' || c == u8'\\'; }

// Flushes the directory holding `path`, so that a rename into it survives a power loss.
// Best effort: the new contents are already in place when this runs.
void FlushParentDirectory(const String& path, IAllocator& allocator)
{
    uint64_t slash = path.Size();
    while (slash > 0 && path[slash - 1] != u8'/')
        --slash;
    String directory(allocator);
    if (slash == 0)
        directory.Append(u8".", 1);
    else
        directory.Append(path.Data(), slash == 1 ? 1 : slash - 1);
    const int fd = ::open(reinterpret_cast<const char*>(directory.CStr()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

namespace detail {

StringView DirectoryPart(StringView path) noexcept
{
    for (uint64_t i = path.Size(); i > 0; --i)
    {
        if (IsSeparator(path.Data()[i - 1]))
            return StringView(path.Data(), i - 1);
    }
    return StringView();
}

bool HasEmbeddedNul(StringView path) noexcept
{
    for (uint64_t i = 0; i < path.Size(); ++i)
    {
        if (path.Data()[i] == u8'\0')
            return true;
    }
    return false;
}

} // namespace detail

String GetExecutableDirectory()
{
    char buffer[kPathBufferSize];
    const size_t length = sys::GetExecutablePath(buffer, sizeof(buffer));
    // A cut-off path would name some other directory.
    if (length == 0 || length >= sizeof(buffer))
        return String();
    return String(detail::DirectoryPart(StringView(reinterpret_cast<const char8_t*>(buffer), length)));
}

Array<String> RuntimeLibraryCandidates(StringView path, bool pathOnly, StringView fileName, StringView installDirectory)
{
    Array<String> paths;
    if (!path.IsEmpty())
    {
        paths.PushBack(String(path));
        if (pathOnly)
            return paths;
    }
    String beside = GetExecutableDirectory();
    if (!beside.IsEmpty())
    {
        beside.PushBack(u8'/');
        beside.Append(fileName);
        paths.PushBack(static_cast<String&&>(beside));
    }
    String installed(installDirectory);
    installed.PushBack(u8'/');
    installed.Append(fileName);
    paths.PushBack(static_cast<String&&>(installed));
    return paths;
}

bool CreateDirectories(StringView path)
{
    if (path.IsEmpty() || detail::HasEmbeddedNul(path))
        return false;
    for (uint64_t i = 1; i < path.Size(); ++i)
    {
        const char8_t before = path.Data()[i - 1];
        if (!IsSeparator(path.Data()[i]) || IsSeparator(before) || before == u8':')
            continue;
        if (!sys::CreateDirectory(detail::NullTerminated(path.SubStr(0, i)).CStr()))
            return false;
    }
    return sys::CreateDirectory(detail::NullTerminated(path).CStr());
}

void AppendUniqueSuffix(String& text)
{
    uint64_t value = 0;
    if (!sys::FillEntropy(&value, sizeof(value)))
        value = sys::GetTicks() ^ (uint64_t(sys::ProcessId()) << 40);
    for (int shift = 60; shift >= 0; shift -= 4)
        text.PushBack(u8"0123456789abcdef"[(value >> shift) & 0xF]);
}

bool IsTemporaryNameOf(StringView entry, StringView target) noexcept
{
    constexpr StringView kMarker{u8".tmp-", 5};
    constexpr uint64_t kDigits = 16;
    if (entry.Size() != target.Size() + kMarker.Size() + kDigits || entry.SubStr(0, target.Size()) != target ||
        entry.SubStr(target.Size(), kMarker.Size()) != kMarker)
        return false;
    for (uint64_t i = target.Size() + kMarker.Size(); i < entry.Size(); ++i)
    {
        const char8_t c = entry[i];
        if (!((c >= u8'0' && c <= u8'9') || (c >= u8'a' && c <= u8'f')))
            return false;
    }
    return true;
}

namespace {

// Writes every byte and flushes them to the device.
bool WriteAllAndSync(int fd, Span<const std::byte> bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.Data());
    for (uint64_t written = 0; written < bytes.Size();)
    {
        const int64_t put = sys::FileWrite(fd, data + written, size_t(bytes.Size() - written));
        if (put <= 0)
            return false;
        written += uint64_t(put);
    }
    // The contents must be on the device before the name points at them.
    return ::fsync(fd) == 0;
}

// `target` up to and including its last '/', or empty.
StringView DirectoryPrefix(const String& target)
{
    uint64_t slash = target.Size();
    while (slash > 0 && target[slash - 1] != u8'/')
        --slash;
    return StringView(target.Data(), slash);
}

// `target` + ".tmp-" + a random part.
void TemporaryNameFor(const String& target, String& temporary)
{
    temporary.Clear();
    temporary.Append(target.GetView());
    temporary.Append(u8".tmp-", 5);
    AppendUniqueSuffix(temporary);
}

// A unique name beside `target`, created exclusively and never through a link: nobody can plant a
// file or a link there first, and two writers never share a temporary file. -1 on failure.
int CreateNamedTemporary(const String& target, String& temporary)
{
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        TemporaryNameFor(target, temporary);
        do
            fd = ::open(reinterpret_cast<const char*>(temporary.CStr()),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    return fd;
}

// An unnamed file in the target's directory, or -1 where the file system has none.
int CreateUnnamedTemporary(const String& target, IAllocator& allocator)
{
    const StringView prefix = DirectoryPrefix(target);
    const String directory(prefix.IsEmpty() ? StringView(u8".", 1) : prefix, allocator);
    int fd;
    do
        fd = ::open(reinterpret_cast<const char*>(directory.CStr()), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Gives the unnamed file `fd` a fresh name beside the target; the link itself fails on a taken
// name, so nothing planted there is ever replaced. False when linking fails.
bool NameUnnamedTemporary(int fd, const String& target, String& temporary)
{
    char source[64];
    std::snprintf(source, sizeof(source), "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        TemporaryNameFor(target, temporary);
        if (::linkat(AT_FDCWD, source, AT_FDCWD, reinterpret_cast<const char*>(temporary.CStr()),
                     AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Removes the temporaries that killed writers of `target` left beside it; best effort.
void RemoveStaleTemporaries(const String& target, IAllocator& allocator)
{
    struct Sweep
    {
        StringView prefix;
        StringView name;
        IAllocator& allocator;
        Array<String> stale;
    } sweep{DirectoryPrefix(target), StringView(), allocator, Array<String>(allocator)};
    sweep.name = target.GetView().SubStr(sweep.prefix.Size(), target.Size() - sweep.prefix.Size());
    const String directory(sweep.prefix.IsEmpty() ? StringView(u8".", 1) : sweep.prefix, allocator);
    ListDirectory(
        directory,
        [](void* user, StringView entry, bool isDirectory) {
            auto& s = *static_cast<Sweep*>(user);
            if (isDirectory || !IsTemporaryNameOf(entry, s.name))
                return;
            String path(s.prefix, s.allocator);
            path.Append(entry);
            s.stale.PushBack(std::move(path));
        },
        &sweep);
    for (const String& path : sweep.stale)
        sys::FileDelete(reinterpret_cast<const char*>(path.CStr()));
}

} // namespace

Status WriteFileAtomic(StringView path, Span<const std::byte> bytes, IAllocator& allocator)
{
    if (path.IsEmpty() || detail::HasEmbeddedNul(path))
        return ErrorCode::Internal;
    const String target(path, allocator);

    String temporary(allocator);
    bool named = false;
    int fd = CreateUnnamedTemporary(target, allocator);
    if (fd >= 0)
    {
        // Nothing to leave behind until it has a name, and it gets one only once complete.
        const bool written = WriteAllAndSync(fd, bytes);
        named = written && NameUnnamedTemporary(fd, target, temporary);
        ::close(fd);
        if (!written)
            return ErrorCode::Internal;
        // Naming can fail where the unnamed file cannot be linked (no /proc): write a named one.
    }
    if (!named)
    {
        fd = CreateNamedTemporary(target, temporary);
        if (fd < 0)
            return ErrorCode::Internal;
        bool ok = WriteAllAndSync(fd, bytes);
        ok = ::close(fd) == 0 && ok;
        if (!ok)
        {
            sys::FileDelete(reinterpret_cast<const char*>(temporary.CStr()));
            return ErrorCode::Internal;
        }
    }
    const char* temporaryPath = reinterpret_cast<const char*>(temporary.CStr());
    if (!sys::FileMove(temporaryPath, reinterpret_cast<const char*>(target.CStr())))
    {
        sys::FileDelete(temporaryPath);
        return ErrorCode::Internal;
    }
    FlushParentDirectory(target, allocator);
    RemoveStaleTemporaries(target, allocator);
    return Status();
}

bool ListDirectory(StringView path, DirectoryListCallback callback, void* userData)
{
    if (detail::HasEmbeddedNul(path))
        return false;
    struct Forward
    {
        DirectoryListCallback callback;
        void* userData;
    } forward{callback, userData};
    return sys::ListDirectory(
        detail::NullTerminated(path).CStr(),
        [](void* user, const char* name, bool isDirectory) {
            const auto* f = static_cast<Forward*>(user);
            if (f->callback != nullptr)
                f->callback(f->userData, StringView(reinterpret_cast<const char8_t*>(name)), isDirectory);
        },
        &forward);
}

} // namespace foundation::core
