// File and process helpers over the platform layer that speak the engine's own string types:
// the executable's directory, creating a directory chain, replacing a file atomically, listing a
// directory, and the ProcessResult record.
//
// They add no state to the layer below and may be called from any thread; two WriteFileAtomic
// calls on the same path at once leave one writer's contents in place, never a mixture. Strings
// returned are owned by the caller. A path holding a NUL byte is refused as if it could not be
// used, never cut short at the NUL.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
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

// Where a library the engine opens at run time is looked for, in order: `path` when not empty
// (and only it when `pathOnly`), then `fileName` in the executable's folder, then in
// `installDirectory`. Never a bare name, which the loader would look up on its search path.
Array<String> RuntimeLibraryCandidates(StringView path, bool pathOnly, StringView fileName, StringView installDirectory);

// Creates every missing directory along the path (0755), prefix by prefix at each '/' or '\' that
// does not follow '/', '\' or ':', then the whole path. Existing directories count as success.
// False for an empty path and at the first prefix that cannot be created.
bool CreateDirectories(StringView path);

// Replaces the file's contents in one step, even across a power loss: the bytes go to a temporary
// file in the target's directory, are flushed to the device, the file is renamed over the path and
// the directory is flushed. Where the file system offers unnamed files the temporary has no name
// until its contents are complete, so a writer killed while writing leaves nothing behind;
// elsewhere it is a fresh, uniquely named file beside the target (path + ".tmp-" + 16 hexadecimal
// digits, created exclusively, never through a link). Either way a successful write then removes
// the temporaries earlier writers of the same path left when they were killed. Readers see the old
// or the new contents, never a mixture. The temporary path is built on `allocator`. Ok, or
// Internal after removing the temporary file when anything fails (the old file is then
// untouched). An empty span leaves an empty file.
Status WriteFileAtomic(StringView path, Span<const std::byte> bytes, IAllocator& allocator);
// Appends 16 hexadecimal digits that no other writer is likely to pick at the same moment: the
// random part of a temporary file's name.
void AppendUniqueSuffix(String& text);
// True when `entry` is the name of a temporary file of the file named `target` (both names without
// a directory): `target` + ".tmp-" + 16 lowercase hexadecimal digits, as AppendUniqueSuffix makes.
bool IsTemporaryNameOf(StringView entry, StringView target) noexcept;

// sys::ListDirectory with the name as a view (empty for a null name). Must not throw.
using DirectoryListCallback = void (*)(void* userData, StringView name, bool isDirectory);
bool ListDirectory(StringView path, DirectoryListCallback callback, void* userData);

namespace detail {
// Everything before the last '/' or '\' of a path; empty when there is none or it is the first
// character.
StringView DirectoryPart(StringView path) noexcept;
// True when the path holds a NUL byte. The system would see only the text before it, a different
// path from the one the caller checked, so every path taken as a view is refused when this holds.
bool HasEmbeddedNul(StringView path) noexcept;
} // namespace detail

} // namespace foundation::core
