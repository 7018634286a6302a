// EscapeForLog: outside text (paths, keys and values from files, packets or scripts) made safe to
// quote in a log line. Control bytes (below 0x20 and 0x7f) become "\n", "\r", "\t" or "\xHH", the
// C1 controls U+0080..U+009F (in their UTF-8 form) become "\u{HH}", and a backslash is doubled, so
// no input can end a line early, forge the start of another or drive the terminal; every other
// byte, UTF-8 included, passes unchanged.
// Pure function; any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

namespace foundation::core {

String EscapeForLog(StringView text);

} // namespace foundation::core
