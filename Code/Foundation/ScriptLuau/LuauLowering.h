// Luau syntax for game scripts, lowered line for line to the Lua 5.1 text the VM parses.
//
// Every emitted token stands on its source token's line, so runtime errors and tracebacks name the
// script's own lines; the result always holds exactly as many line feeds as the source. The few
// runtime helpers the lowered text needs (generalised iteration, floor division, interpolation's
// tostring) are chunk locals declared on line 1, out of reach of the script's globals.
//
// The script budget is checked where Luau checks its interrupt: every function entry and loop
// back-edge (while, repeat, both for loops; continue reaches the next back-edge too) counts one
// through a local no script name can reach (names that begin with "__budget" are refused), and
// calls the step once its count runs out. The lowered text is therefore a chunk that takes the
// step and its interval as arguments and returns the script's own function (LoadText binds it);
// it is not run as it stands. Parsing is
// bounded by an explicit nesting limit, so hostile text gets an error, never a stack overflow.
// Pure function of its input; any thread.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Script/ScriptManager.h"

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

// Ends every lowered text, after its last line: the lines whose order comparisons are all strict
// or all not ("<line><" or "<line>=", one after another), for the VM's "attempt to compare"
// message, which names no operator.
inline constexpr char kComparisonLinesMarker[] = " --compare:";

// Names that begin with this are the script budget's: refused in scripts, hidden from debuggers.
inline constexpr char kLuauReservedStem[] = "__budget";

// Deepest nesting of blocks, expressions and types the lowering accepts.
inline constexpr uint32_t kLuauMaxNesting = kScriptMaxNesting;

} // namespace foundation::script
