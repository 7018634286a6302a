// Debugging: the line hook while a step callback is set, the marks of the
// threads it broke (with the names of their locals where they stopped), and the frames and locals
// a debugger reads.
#include "Foundation/ScriptLuau/LuaVmState.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstring>

namespace foundation::script::luavm {

namespace {

// The registry key of the weak-keyed table naming the threads a step callback broke.
const char kBrokenThreadsKey = 0;

void PushBrokenThreads(lua_State* L)
{
    if (PushRegistryTable(L, &kBrokenThreadsKey, 2))
        return;
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
}

// The names of the running frame's locals, as a table. A broken thread's frame reads the position
// before its line, where locals that line's first instruction sees may not have begun yet; the
// slots are the same, so the names taken here are the ones to read them by.
void PushLocalNames(lua_State* L)
{
    lua_newtable(L);
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar))
        return;
    for (int n = 1;; ++n)
    {
        const char* name = lua_getlocal(L, &ar, n);
        if (!name)
            return;
        lua_pop(L, 1);
        lua_pushstring(L, name);
        lua_rawseti(L, -2, n);
    }
}

} // namespace

void MarkBroken(lua_State* thread, bool broken)
{
    if (broken)
        Vm(thread).everBroke = true;
    PushBrokenThreads(thread);
    lua_pushthread(thread);
    if (broken)
        lua_pushvalue(thread, -3);
    else
        lua_pushnil(thread);
    lua_rawset(thread, -3);
    lua_pop(thread, broken ? 2 : 1);
}

bool IsMarkedBroken(lua_State* thread)
{
    if (!Vm(thread).everBroke)
        return false;
    PushBrokenThreads(thread);
    lua_pushthread(thread);
    lua_rawget(thread, -2);
    const bool broken = !lua_isnil(thread, -1);
    lua_pop(thread, 2);
    return broken;
}

void StepHook(lua_State* L, lua_Debug* ar)
{
    VmState& vm = Vm(L);
    if (!vm.stepCallback || L != vm.steppingThread || vm.entries == 0)
        return;
    // The library's own script code (pcall, xpcall) is not the script's: no line of it is offered.
    if (lua_getinfo(L, "S", ar) && ar->source && std::strcmp(ar->source, kInternalChunkName) == 0)
        return;
    if (!vm.stepCallback(vm.stepData, L, ar->currentline))
        return;
    // A yield from a line hook suspends the thread before the line; the resumer tells it from a
    // script's own yield by the flag.
    PushLocalNames(L);
    MarkBroken(L, true);
    vm.breaking = true;
    (void)lua_yield(L, 0);
}

void SetStepCallback(lua_State* L, StepCallback callback, void* data)
{
    VmState& vm = Vm(L);
    vm.stepCallback = callback;
    vm.stepData = callback ? data : nullptr;
    ArmHook(L);
}

void* StepCallbackData(lua_State* L) { return Vm(L).stepData; }

int StackDepth(lua_State* thread)
{
    lua_Debug ar;
    int depth = 0;
    while (lua_getstack(thread, depth, &ar))
        ++depth;
    return depth;
}

bool CanBreak(lua_State* thread)
{
    // A yield cannot cross an engine function that called back into script code on this thread
    // (table.sort's comparator, gsub's replacement); pcall and xpcall it may cross.
    const VmState& vm = Vm(thread);
    lua_Debug ar;
    for (int level = 0; lua_getstack(thread, level, &ar); ++level)
    {
        if (!lua_getinfo(thread, "Sf", &ar))
            return false;
        const void* function = lua_topointer(thread, -1);
        lua_pop(thread, 1);
        if (ar.what && std::strcmp(ar.what, "C") == 0 && function != vm.pcallFunction &&
            function != vm.xpcallFunction)
            return false;
    }
    return true;
}

bool FrameAt(lua_State* thread, int level, core::String& source, core::String& function, int& line)
{
    lua_Debug ar;
    if (!lua_getstack(thread, level, &ar) || !lua_getinfo(thread, "Sln", &ar))
        return false;
    // The chunk's own name: "=" and "@" names without their mark, whole (the short form is cut).
    const char* text = ar.source ? ar.source : "";
    if (*text == '=' || *text == '@')
        ++text;
    else if (ar.what && std::strcmp(ar.what, "C") == 0)
        text = "";
    else
        text = ar.short_src;
    source = core::String(reinterpret_cast<const char8_t*>(text));
    function = core::String(reinterpret_cast<const char8_t*>(ar.name ? ar.name : "?"));
    line = ar.currentline;
    return true;
}

const char* PushLocal(lua_State* thread, int level, int n)
{
    lua_Debug ar;
    if (!lua_getstack(thread, level, &ar))
        return nullptr;
    if (level != 0 || lua_status(thread) != LUA_YIELD || !IsMarkedBroken(thread))
        return lua_getlocal(thread, &ar, n);
    PushBrokenThreads(thread);
    lua_pushthread(thread);
    lua_rawget(thread, -2);
    lua_rawgeti(thread, -1, n);
    // The name lives in the table, which the registry keeps while the thread is held.
    const char* name = lua_isstring(thread, -1) ? lua_tostring(thread, -1) : nullptr;
    lua_pop(thread, 3);
    if (!name)
        return nullptr;
    if (!lua_getlocal(thread, &ar, n))
        lua_pushnil(thread);
    return name;
}

} // namespace foundation::script::luavm
