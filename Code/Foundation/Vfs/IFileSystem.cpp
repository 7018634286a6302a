/*
 * Judges virtual paths by their text alone and reports the refused ones, without touching storage.
 * CheckVirtualPath hands an unsafe path to RefusePath, which file systems also call with reasons
 * of their own, so both kinds of refusal log in one form. The optional write operations answer
 * NotSupported until a file system overrides them.
 */
#include "Foundation/Vfs/IFileSystem.h"

#include "Foundation/Core/Log.h"

namespace foundation::vfs {

bool IsSafeVirtualPath(StringView path) noexcept
{
    const uint64_t size = path.Size();
    if (size != 0 && path[0] == u8'/')
        return false;
    uint64_t segmentStart = 0;
    // Runs one step past the end so that the last segment is tested like the others: "a/.." is
    // refused at i = 4, where 4 - 2 is 2, while "a/..b" passes with a last length of 3.
    for (uint64_t i = 0; i <= size; ++i)
    {
        if (i < size)
        {
            const char8_t c = path[i];
            if (c == u8'\\' || c == u8'\0')
                return false;
            if (c != u8'/')
                continue;
        }
        if (i - segmentStart == 2 && path[segmentStart] == u8'.' && path[segmentStart + 1] == u8'.')
            return false;
        segmentStart = i + 1;
    }
    return true;
}

Status CheckVirtualPath(StringView path, StringView operation)
{
    if (IsSafeVirtualPath(path))
        return Status();
    return RefusePath(path, operation, u8"it leaves the file system's root");
}

Status RefusePath(StringView path, StringView operation, StringView reason)
{
    String shown;
    for (char8_t c : path)
    {
        if (c == u8'\0')
            shown.Append(StringView(u8"\\0"));
        else
            shown.PushBack(c);
    }
    core::Logf(core::LogLevel::Warning, u8"VFS", u8"{} refused the path '{}': {}", operation, shown, reason);
    return Status(core::ErrorCode::InvalidArgument);
}

Status IWritableFileSystem::CreateDirectory(StringView)
{
    return Status(core::ErrorCode::NotSupported);
}

Status IWritableFileSystem::Move(StringView, StringView)
{
    return Status(core::ErrorCode::NotSupported);
}

Status IWritableFileSystem::DeleteDirectory(StringView)
{
    return Status(core::ErrorCode::NotSupported);
}

} // namespace foundation::vfs
