// Text conversions the UI core tests share between the engine's UTF-8 views and std::string.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <string>

namespace uitest {

namespace core = foundation::core;

inline core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }
inline core::StringView Utf8(const std::string& s)
{
    return core::StringView(reinterpret_cast<const char8_t*>(s.data()), s.size());
}
inline std::string Str(core::StringView s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.Size()); }

} // namespace uitest
