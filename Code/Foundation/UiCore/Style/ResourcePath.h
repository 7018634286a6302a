// The one test every path that content names (style-sheet imports, icons and images, image-view
// sources) passes before it reaches a resource provider: it must stay below the provider's root.
// Pure; any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

namespace foundation::ui {

// Why `path` would leave its root: "absolute" (a leading '/'), "backslash", "NUL byte" or "\"..\"
// segment", in that order of precedence; null when the path stays below the root.
const char8_t* ResourcePathRefusal(core::StringView path) noexcept;

} // namespace foundation::ui
