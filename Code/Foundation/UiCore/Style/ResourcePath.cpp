/*
 * Scans a path for the first reason to refuse it, without touching any file system.
 */
#include "Foundation/UiCore/Style/ResourcePath.h"

namespace foundation::ui {

const char8_t* ResourcePathRefusal(core::StringView path) noexcept
{
    if (!path.IsEmpty() && path[0] == '/')
        return u8"absolute";
    for (char8_t c : path)
        if (c == '\\' || c == 0)
            return c == 0 ? u8"NUL byte" : u8"backslash";
    uint64_t begin = 0;
    // Runs one step past the end so the last segment is tested too; whole segments are compared,
    // so "a..b" passes.
    for (uint64_t i = 0; i <= path.Size(); ++i)
    {
        if (i < path.Size() && path[i] != '/')
            continue;
        if (path.SubStr(begin, i - begin) == u8"..")
            return u8"\"..\" segment";
        begin = i + 1;
    }
    return nullptr;
}

} // namespace foundation::ui
