#pragma once

#include "Foundation/Core/Text/String.h"

namespace foundation::materials::shader_paths {

// The shader compiler library the build made for these tests.
inline core::StringView CompilerPath() { return core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)); }

} // namespace foundation::materials::shader_paths
