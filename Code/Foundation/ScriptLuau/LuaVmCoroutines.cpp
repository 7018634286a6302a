// Coroutines: the coroutine library's resume, wrap and close with their nesting bounded (each
// resume is a C frame), and the engine's operations on threads.
#include "Foundation/ScriptLuau/LuaVmState.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

namespace foundation::script::luavm {

const char* WhyNotResumable(lua_State* L, lua_State* co)
{
    const int status = lua_status(co);
    if (status == LUA_YIELD)
        return nullptr;
    if (status == 0 && co != L)
    {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar) == 0 && lua_gettop(co) > 0)
            return nullptr;
    }
    return co == L ? "running" : (status == 0 && lua_gettop(co) > 0 ? "normal" : "dead");
}

int TakeHandedValues(lua_State* L, int given)
{
    VmState& vm = Vm(L);
    if (vm.handTo != L)
        return given;
    const int count = vm.handCount;
    lua_State* const from = vm.handFrom;
    lua_settop(L, 0);
    // The coroutine runs: a stack that cannot grow raises here, on its own stack.
    luaL_checkstack(L, count, "too many arguments to resume");
    lua_xmove(from, L, count);
    vm.handTo = nullptr;
    vm.handFrom = nullptr;
    vm.handCount = 0;
    return count;
}

namespace {

int RaiseOutOfMemory(lua_State* L)
{
    Vm(L).ranOutOfMemory = true;
    return luaL_error(L, "%s", kMemoryText);
}

int ResumeCoroutine(lua_State* L, lua_State* co, int argCount)
{
    // A thread the debugger holds is resumed by the debugger only.
    const char* what = lua_status(co) == LUA_YIELD && IsMarkedBroken(co) ? "held" : WhyNotResumable(L, co);
    if (what)
    {
        lua_pushfstring(L, "cannot resume %s coroutine", what);
        return -1;
    }
    VmState& vm = Vm(L);
    // Growing a thread that is not running raises on the wrong stack (the resumer's, with the wrong
    // value, and the coroutine no longer suspended) when its stack cannot grow. A suspended
    // coroutine takes the values itself once it runs again (its yield is the library's); only a
    // coroutine's first start puts them on its stack from here, where its stack is a new thread's
    // and can only lack memory: that growth may pass the memory budget once, and is then refused.
    const bool suspended = lua_status(co) == LUA_YIELD;
    if (!suspended && argCount > 0)
    {
        if (vm.entries > 0 && vm.bytes > vm.limits.memoryBudget)
            return RaiseOutOfMemory(L);
        vm.growingOtherThread = true;
        const int room = lua_checkstack(co, argCount);
        vm.growingOtherThread = false;
        if (vm.entries > 0 && vm.bytes > vm.limits.memoryBudget)
            return RaiseOutOfMemory(L);
        if (!room)
            return luaL_error(L, "too many arguments to resume");
        lua_xmove(L, co, argCount);
    }
    int resumed;
    {
        NestingGuard nesting(L);
        // Protected calls the coroutine left pending when it yielded, or ends now, are its own.
        const uint32_t protectedDepth = vm.protectedDepth;
        lua_State* const handFrom = vm.handFrom;
        lua_State* const handTo = vm.handTo;
        const int handCount = vm.handCount;
        const bool handing = suspended && argCount > 0;
        if (handing)
        {
            vm.handFrom = L;
            vm.handTo = co;
            vm.handCount = argCount;
        }
        resumed = lua_resume(co, suspended ? 0 : argCount);
        // Values a coroutine yielded away from the library's yield (an engine wait) never took.
        if (handing && vm.handTo == co)
            lua_pop(L, argCount);
        vm.handFrom = handFrom;
        vm.handTo = handTo;
        vm.handCount = handCount;
        vm.protectedDepth = protectedDepth;
    }
    if (resumed == 0 || resumed == LUA_YIELD)
    {
        const int results = lua_gettop(co);
        if (!lua_checkstack(L, results + 1))
            return luaL_error(L, "too many results to resume");
        lua_xmove(co, L, results);
        return results;
    }
    // The error stays on the dead thread too, for coroutine.close to report. It is moved out and a
    // copy put back into the slot it left: a thread that failed for want of memory may have no
    // room to grow, and growing a thread that is not running would raise on the wrong stack.
    lua_xmove(co, L, 1);
    lua_pushvalue(L, -1);
    lua_xmove(L, co, 1);
    return -1;
}

int CoWrapped(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int results = ResumeCoroutine(L, co, lua_gettop(L));
    if (results < 0)
    {
        RewordErrorAt(L, -1);
        size_t length = 0;
        const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
        // A message that names its line keeps it: nesting would otherwise pile up positions.
        if (lua_isstring(L, -1) && !(text && HasPosition(text, length)))
        {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return results;
}

} // namespace

int CoResume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    if (!co)
        RaiseArgumentError(L, 1, "coroutine expected");
    const int results = ResumeCoroutine(L, co, lua_gettop(L) - 1);
    if (results < 0)
    {
        RewordErrorAt(L, -1);
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(results + 1));
    return results + 1;
}

// Ends a suspended or dead coroutine: true, or false and the error that ended it.
int CoClose(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    if (!co)
        RaiseArgumentError(L, 1, "coroutine expected");
    const int status = lua_status(co);
    lua_Debug ar;
    const char* busy = co == L ? "running"
                       : (status == LUA_YIELD && IsMarkedBroken(co)) ? "held"
                       : (status == 0 && lua_getstack(co, 0, &ar)) ? "normal"
                                                                  : nullptr;
    if (busy)
        return luaL_error(L, "cannot close %s coroutine", busy);
    const bool failed = status != 0 && status != LUA_YIELD;
    if (failed)
    {
        lua_pushboolean(L, 0);
        if (lua_gettop(co) > 0)
            lua_xmove(co, L, 1);
        else
            lua_pushnil(L);
    }
    else
        lua_pushboolean(L, 1);
    lua_resetthread(L, co);
    return failed ? 2 : 1;
}

int CoWrap(lua_State* L)
{
    CheckType(L, 1, ValueType::Function);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, CoWrapped, 1);
    return 1;
}

lua_State* NewThread(lua_State* L) { return lua_newthread(L); }
int ThreadStatus(lua_State* thread)
{
    const int status = lua_status(thread);
    return status == LUA_YIELD && IsMarkedBroken(thread) ? kStatusBreak : status;
}
void MoveValues(lua_State* from, lua_State* to, int count) { lua_xmove(from, to, count); }

bool ResetThread(lua_State* L, lua_State* thread)
{
    if (lua_status(thread) == LUA_YIELD && IsMarkedBroken(thread))
        MarkBroken(thread, false);
    lua_resetthread(L, thread);
    return lua_status(thread) == 0 && lua_gettop(thread) == 0;
}

} // namespace foundation::script::luavm
