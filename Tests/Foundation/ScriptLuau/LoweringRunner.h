// Test-only runner for lowered Luau: lowers a snippet, loads the text into a plain LuaJIT state in
// text mode under the chunk name "=<chunk>", runs it and gives back its results as text, so value
// tables can state what a snippet must return. Kept apart from the tests so that it can later run
// snippets in a real script context instead.
#pragma once

#include <string>
#include <string_view>

namespace foundation::script::test {

struct LoweringRun
{
    enum class Stage
    {
        Ok,
        Lowering, // the lowering refused the source
        Load,     // the VM refused the lowered text
        Run,      // the chunk raised an error
    };
    Stage stage = Stage::Ok;
    std::string value;   // the results joined by ", " (tostring forms; nil, true, false as words)
    std::string error;   // the message of the failing stage
    std::string lowered; // the lowered text
};

// Lowers and runs `source`. With `lower` false the source goes to the VM as it is, for comparing
// plain Lua against its lowered form.
LoweringRun RunLuau(std::string_view source, std::string_view chunk = "test", bool lower = true);

// How many line feeds a text holds.
size_t CountLineFeeds(std::string_view text);

} // namespace foundation::script::test
