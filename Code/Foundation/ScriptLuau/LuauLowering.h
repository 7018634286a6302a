// Luau syntax for game scripts, lowered line for line to the Lua 5.1 text the VM parses.
#pragma once
#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Text/String.h"
#include <cstdint>
namespace foundation::script {
struct LuauLoweringResult
{
    core::Status status;  // Ok, or InvalidArgument for a Luau syntax error
    core::String text;    // the lowered text: exactly as many line feeds as the source
    core::String message; // on failure: "<chunk>:<line>: <text>"
    uint32_t line = 0;    // on failure: the source line of the error
};
LuauLoweringResult LowerLuauSource(core::StringView source, core::StringView chunkName);
} // namespace foundation::script
