/*
 * Runs a Luau snippet in a LuaJIT state of its own and reports the outcome as text. The source is
 * lowered first unless the caller asks for it plain, then loaded; a lowered chunk is given its
 * budget step and support values, which leaves the script's function on the stack, and that
 * function is called. The first stage that fails sets the stage and the message and skips the
 * rest. Each result is turned into text before the state is closed.
 */
#include "Foundation/ScriptLuau/LoweringRunner.h"

#include "Foundation/ScriptLuau/LuauLowering.h"

#include <algorithm>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace foundation::script::test {

namespace {

std::string ValueText(lua_State* state, int index)
{
    switch (lua_type(state, index))
    {
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return lua_toboolean(state, index) ? "true" : "false";
    case LUA_TNUMBER:
    case LUA_TSTRING: {
        size_t size = 0;
        // lua_tolstring turns a number into a string in its own slot, so it works on a copy and
        // the caller's value stays a number.
        lua_pushvalue(state, index);
        const char* text = lua_tolstring(state, -1, &size);
        std::string result(text, size);
        lua_pop(state, 1);
        return result;
    }
    default:
        return lua_typename(state, lua_type(state, index));
    }
}

// A budget step that never ends the run: these runs check what the lowered text computes.
int UnlimitedStep(lua_State* state)
{
    lua_pushinteger(state, 1000);
    return 1;
}

// Lowered text returns the script's function once given the step, its interval, the support
// table (the library's tostring) and its chunk name.
int BindBudgetStep(lua_State* state)
{
    lua_pushcfunction(state, UnlimitedStep);
    lua_pushinteger(state, 1000);
    lua_createtable(state, 2, 1);
    lua_getglobal(state, "tostring");
    lua_setfield(state, -2, "tostring");
    lua_pushliteral(state, "test");
    // The four arguments and the chunk are replaced by one value: the script's function for the
    // caller to run, or the error message.
    return lua_pcall(state, 4, 1, 0);
}

} // namespace

size_t CountLineFeeds(std::string_view text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

LoweringRun RunLuau(std::string_view source, std::string_view chunk, bool lower)
{
    LoweringRun run;
    if (lower)
    {
        const LuauLoweringResult lowered =
            LowerLuauSource(core::StringView(reinterpret_cast<const char8_t*>(source.data()), source.size()),
                            core::StringView(reinterpret_cast<const char8_t*>(chunk.data()), chunk.size()));
        if (!lowered.status.IsOk())
        {
            run.stage = LoweringRun::Stage::Lowering;
            run.error.assign(reinterpret_cast<const char*>(lowered.message.Data()), lowered.message.Size());
            return run;
        }
        run.lowered.assign(reinterpret_cast<const char*>(lowered.text.Data()), lowered.text.Size());
    }
    else
        run.lowered = std::string(source);

    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    // The leading = makes Lua show the name in messages as it stands.
    const std::string name = "=" + std::string(chunk);
    if (luaL_loadbufferx(state, run.lowered.data(), run.lowered.size(), name.c_str(), "t") != 0)
    {
        run.stage = LoweringRun::Stage::Load;
        run.error = ValueText(state, -1);
    }
    else if (lower && BindBudgetStep(state) != 0)
    {
        run.stage = LoweringRun::Stage::Load;
        run.error = ValueText(state, -1);
    }
    else if (lua_pcall(state, 0, LUA_MULTRET, 0) != 0)
    {
        run.stage = LoweringRun::Stage::Run;
        run.error = ValueText(state, -1);
    }
    else
    {
        // The state is new and the call has consumed its function, so the whole stack is results.
        const int results = lua_gettop(state);
        for (int i = 1; i <= results; ++i)
        {
            if (i > 1)
                run.value += ", ";
            run.value += ValueText(state, i);
        }
    }
    lua_close(state);
    return run;
}

} // namespace foundation::script::test
