// Per-user files of a game: the folder "corvane" under the user data directory, and the base name
// of the game's files there made from the project's name. The name comes from a manifest, which is
// outside input, so it is used only when it is a plain file-name token; anything else names the
// files "project".
// Pure functions over the environment; any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

namespace engine::project {

using String = foundation::core::String;
using StringView = foundation::core::StringView;

// Longest project name used as a file name; longer names give "project".
inline constexpr uint64_t kMaxUserFileStem = 96;

// `projectName` when it is a safe file-name token: ASCII letters and digits, space, "_", "." and
// "-", and whole non-ASCII UTF-8 characters (no C1 controls); not starting with "." or a space, at
// most kMaxUserFileStem bytes. Otherwise (also when empty) "project".
String UserFileStem(StringView projectName);

// "<user data directory>/corvane"; empty when the platform names no user data directory.
String UserFolder();

// The game's folder for what can be made again (the pipeline cache): "$XDG_CACHE_HOME/<stem>", or
// "$HOME/.cache/<stem>" when XDG_CACHE_HOME is unset, empty or not absolute; <stem> is
// UserFileStem(projectName). Empty when neither names an absolute folder.
String UserCacheFolder(StringView projectName);

// "<UserFolder()>/<UserFileStem(projectName)><suffix>"; empty without a user folder. `suffix` is the
// engine's own (".save.xml", ".user.settings.xml").
String UserFilePath(StringView projectName, StringView suffix);

} // namespace engine::project
