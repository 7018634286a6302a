// Feeds arbitrary text to the Luau lowering. It must never crash or recurse without bound; its
// output must hold exactly as many line feeds as its input; and whatever the VM refuses of that
// output (it is only loaded, never run) must be blamed on a line the input has.
#include "Foundation/ScriptLuau/LuauLowering.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using namespace foundation;

namespace {

// The line of a "fuzz:<line>: ..." message, or 0.
uint64_t MessageLine(const char* message)
{
    static const char kPrefix[] = "fuzz:";
    if (!message || std::strncmp(message, kPrefix, sizeof(kPrefix) - 1) != 0)
        return 0;
    uint64_t line = 0;
    for (const char* p = message + sizeof(kPrefix) - 1; *p >= '0' && *p <= '9'; ++p)
        line = line * 10 + uint64_t(*p - '0');
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const core::StringView source(reinterpret_cast<const char8_t*>(data), size);
    uint64_t lineFeeds = 0;
    for (size_t i = 0; i < size; ++i)
        lineFeeds += data[i] == '\n';
    const uint64_t lines = lineFeeds + 1;

    const script::LuauLoweringResult result = script::LowerLuauSource(source, u8"fuzz");
    if (!result.status.IsOk())
    {
        if (result.line == 0 || result.line > lines || !result.text.IsEmpty() || result.message.IsEmpty())
            std::abort();
        return 0;
    }
    uint64_t outputFeeds = 0;
    for (const char8_t c : result.text)
        outputFeeds += c == '\n';
    if (outputFeeds != lineFeeds)
        std::abort();

    lua_State* state = luaL_newstate();
    if (!state)
        return 0;
    if (luaL_loadbufferx(state, reinterpret_cast<const char*>(result.text.Data()), result.text.Size(), "=fuzz", "t") != 0)
    {
        const uint64_t line = MessageLine(lua_tostring(state, -1));
        if (line == 0 || line > lines)
            std::abort();
    }
    lua_close(state);
    return 0;
}
