#include "Foundation/Vfs/DataRoot.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Platform/SystemUtils.h"

#include <cstring>

namespace foundation::vfs {

using core::String;
using core::StringView;

namespace {

constexpr StringView kOption{u8"--data-root", 11};

bool IsSeparator(char8_t c)
{
    return c == u8'/' || c == u8'\\';
}

// `dir`, a '/' unless it is empty or already ends in a separator, then `name`.
String JoinPath(StringView dir, StringView name)
{
    String path(dir);
    if (!dir.IsEmpty() && !IsSeparator(dir[dir.Size() - 1]))
        path.PushBack(u8'/');
    path.Append(name);
    return path;
}

String WorkingDirectory()
{
    char buffer[4096];
    const size_t length = core::sys::GetCurrentDirectory(buffer, sizeof(buffer));
    if (length == 0)
        return String();
    const uint64_t kept = length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1;
    return String(StringView(reinterpret_cast<const char8_t*>(buffer), kept));
}

} // namespace

String DataRootFromArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (!argv[i])
            continue;
        const StringView arg(reinterpret_cast<const char8_t*>(argv[i]), std::strlen(argv[i]));
        if (arg == kOption)
        {
            if (i + 1 >= argc)
                return String();
            return String(reinterpret_cast<const char8_t*>(argv[i + 1]));
        }
        if (arg.Size() >= kOption.Size() + 2 && arg.SubStr(0, kOption.Size()) == kOption &&
            arg[kOption.Size()] == u8'=')
            return String(arg.SubStr(kOption.Size() + 1, arg.Size() - kOption.Size() - 1));
    }
    return String();
}

bool IsDataRoot(StringView dir)
{
    // The system would see only the text before a NUL: a different directory from the one named.
    if (core::detail::HasEmbeddedNul(dir))
        return false;
    const String marker = JoinPath(dir, kDataRootMarker);
    return core::sys::FileExists(reinterpret_cast<const char*>(marker.CStr()));
}

String FindDataRootFrom(StringView start)
{
    if (core::detail::HasEmbeddedNul(start))
        return String();
    // One backward pass over the text: a directory too long for the system to look at holds no
    // marker it could find, so its candidate is never built and each step costs only the cut.
    constexpr uint64_t kMaxHostPath = 4096;
    constexpr uint64_t kAppended = 5 + 1 + kDataRootMarker.Size(); // "/Data", '/' and the marker
    StringView dir = start;
    while (!dir.IsEmpty())
    {
        if (dir.Size() + kAppended < kMaxHostPath)
        {
            String candidate = JoinPath(dir, StringView(u8"Data"));
            if (IsDataRoot(candidate))
                return candidate;
        }
        uint64_t cut = dir.Size();
        while (cut > 0 && !IsSeparator(dir[cut - 1]))
            --cut;
        if (cut == 0)
            return String();
        dir = dir.SubStr(0, cut - 1);
    }
    return String();
}

String FindDataRoot()
{
    String found = FindDataRootFrom(core::GetExecutableDirectory());
    if (!found.IsEmpty())
        return found;
    found = FindDataRootFrom(WorkingDirectory());
    if (!found.IsEmpty())
        return found;
    core::Logf(core::LogLevel::Error, u8"VFS",
               u8"no data root found (searched up from exe dir '{}' and cwd '{}' for a Data/.dataroot marker) - put "
               u8"Data/ beside the executable or pass --data-root <dir>",
               core::GetExecutableDirectory(), WorkingDirectory());
    return String();
}

} // namespace foundation::vfs
