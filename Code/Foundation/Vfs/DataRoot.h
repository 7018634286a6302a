// Finding the engine's data root: a directory named "Data" holding a marker entry ".dataroot".
// Free functions that read the "--data-root" option, test a directory for the marker and search
// upward from the executable's directory and from the working directory. They return host paths
// as text (empty = not found) and keep no state; opening the directory as a file system is the
// caller's job (NativeFileSystem). Both '/' and '\' count as separators when a path is examined;
// only '/' is ever inserted. Any thread; in practice the player's main thread at start-up.
#pragma once

#include "Foundation/Core/Text/String.h"

namespace foundation::vfs {

// The marker's name, for callers' own messages.
inline constexpr core::StringView kDataRootMarker{u8".dataroot", 9};

// The value of the first "--data-root <dir>" or "--data-root=<dir>" among argv[1..argc-1] (null
// entries skipped; the value after the bare option is taken even when it begins with '-'; a bare
// option in last place ends the scan with nothing; "--data-root=" with no value is skipped).
// Empty when none matched.
core::String DataRootFromArguments(int argc, char** argv);

// Whether `dir` + "/.dataroot" exists, of any kind; its content is never read. An empty `dir`
// tests the working directory; a `dir` holding a NUL is refused (false).
bool IsDataRoot(core::StringView dir);

// The first "<dir>/Data" holding the marker, walking `dir` up one separator at a time from
// `start`, returned exactly as built (not normalised, not made absolute). Empty when none, and for
// a `start` holding a NUL. Time linear in the length of `start`: directories too long for the
// system to examine are passed over without a look.
core::String FindDataRootFrom(core::StringView start);

// FindDataRootFrom the executable's directory, then from the working directory. When both fail,
// logs one Error in category "VFS" naming both directories and returns empty.
core::String FindDataRoot();

} // namespace foundation::vfs
