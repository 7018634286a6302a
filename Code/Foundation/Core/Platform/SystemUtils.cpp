// The string-typed helpers over the platform layer.
#include "Foundation/Core/Platform/SystemUtils.h"

#include "Foundation/Core/Platform/System.h"

#include <cerrno>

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

Status WriteFileAtomic(StringView path, Span<const std::byte> bytes, IAllocator& allocator)
{
    if (path.IsEmpty() || detail::HasEmbeddedNul(path))
        return ErrorCode::Internal;
    const String target(path, allocator);

    // A unique name, created exclusively and never through a link: nobody can plant a file or a
    // link there first, and two writers never share a temporary file.
    String temporary(allocator);
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temporary.Clear();
        temporary.Append(target.GetView());
        temporary.Append(u8".tmp-", 5);
        AppendUniqueSuffix(temporary);
        do
            fd = ::open(reinterpret_cast<const char*>(temporary.CStr()),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST)
            return ErrorCode::Internal;
    }
    if (fd < 0)
        return ErrorCode::Internal;
    const char* temporaryPath = reinterpret_cast<const char*>(temporary.CStr());

    bool ok = true;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.Data());
    for (uint64_t written = 0; ok && written < bytes.Size();)
    {
        const int64_t put = sys::FileWrite(fd, data + written, size_t(bytes.Size() - written));
        if (put <= 0)
            ok = false;
        else
            written += uint64_t(put);
    }
    // The contents must be on the device before the name points at them.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && sys::FileMove(temporaryPath, reinterpret_cast<const char*>(target.CStr()));
    if (!ok)
    {
        sys::FileDelete(temporaryPath);
        return ErrorCode::Internal;
    }
    FlushParentDirectory(target, allocator);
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
