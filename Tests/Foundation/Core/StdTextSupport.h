// The engine's text as a std::string, so assertions compare it with literals and print it.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <string>

namespace test {

inline std::string Str(foundation::core::StringView view)
{
    return std::string(reinterpret_cast<const char*>(view.Data()), view.Size());
}

} // namespace test
