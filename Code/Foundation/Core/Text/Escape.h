// EscapeForLog: outside text (paths, keys and values from files, packets or scripts) made safe to
// quote in a log line. Control bytes (below 0x20 and 0x7f) become "\n", "\r", "\t" or "\xHH", and a
// backslash is doubled, so no input can end a line early or forge the start of another; every
// other byte, UTF-8 included, passes unchanged.
// Pure function; any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

namespace foundation::core {

String EscapeForLog(StringView text);

} // namespace foundation::core
