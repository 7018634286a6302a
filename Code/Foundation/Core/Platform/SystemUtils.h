// File and process helpers over the platform layer that speak the engine's own string types:
// the executable's directory, creating a directory chain, listing a directory, and the ProcessResult
// record.
//
// They add no state to the layer below and may be called from any thread. Strings returned are
// owned by the caller.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"

#include <cstddef>
#include <cstdint>

namespace foundation::core {

// What sys::RunProcess returned, with its two readings.
struct ProcessResult
{
    int32_t exitCode = -1; // 0-255, or -1 when the child did not start, was signalled, or waiting failed

    // The child was started and exited by itself.
    bool Ran() const noexcept { return exitCode >= 0; }
    bool Ok() const noexcept { return exitCode == 0; }
};

// The executable's directory without a trailing separator, on the default allocator; empty when
// the path cannot be read or has no directory part before its last '/' or '\'.
String GetExecutableDirectory();

// Creates every missing directory along the path (0755), prefix by prefix at each '/' or '\' that
// does not follow '/', '\' or ':', then the whole path. Existing directories count as success.
// False for an empty path and at the first prefix that cannot be created.
bool CreateDirectories(StringView path);

// sys::ListDirectory with the name as a view (empty for a null name). Must not throw.
using DirectoryListCallback = void (*)(void* userData, StringView name, bool isDirectory);
bool ListDirectory(StringView path, DirectoryListCallback callback, void* userData);

namespace detail {
// Everything before the last '/' or '\' of a path; empty when there is none or it is the first
// character.
StringView DirectoryPart(StringView path) noexcept;
} // namespace detail

} // namespace foundation::core
