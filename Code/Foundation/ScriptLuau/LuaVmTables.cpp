// The table library, made here rather than opened from the VM (whose parts written in script
// would be compiled into every state): its calls whose loops grow with the table are charged per
// element to the entry's instruction budget, positions held to what the int-addressed slots can
// reach, and frozen tables refused.
#include "Foundation/ScriptLuau/LuaVm.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstdint>

namespace foundation::script::luavm {

namespace {

int TableInsert(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    RefuseFrozen(L, 1);
    const int64_t end = int64_t(lua_objlen(L, 1)) + 1;
    int64_t position = end;
    switch (lua_gettop(L))
    {
    case 2: break;
    case 3:
    {
        position = CheckInteger(L, 2);
        // As Luau: a position within the array moves the rest up; any other sets that slot and
        // leaves the array as it is. Table slots are addressed by int: NaN becomes the int the
        // platform's conversion makes of it, as in Luau; a number past an int is refused.
        if (lua_tonumber(L, 2) != lua_tonumber(L, 2))
            position = INT32_MIN;
        if (position < INT32_MIN || position > INT32_MAX || end >= INT32_MAX)
            RaiseArgumentError(L, 2, "position out of bounds");
        if (position < 1 || position >= end)
            break;
        ChargeSteps(L, uint64_t(end - position));
        for (int64_t i = end; i > position; --i)
        {
            lua_rawgeti(L, 1, int(i - 1));
            lua_rawseti(L, 1, int(i));
        }
        break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, int(position));
    return 0;
}

int TableRemove(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    RefuseFrozen(L, 1);
    const int64_t size = int64_t(lua_objlen(L, 1));
    int64_t position = OptInteger(L, 2, size);
    if (position != size && (position < 1 || position > size + 1))
        RaiseArgumentError(L, 2, "position out of bounds");
    if (size >= INT32_MAX || position < INT32_MIN + 1)
        RaiseArgumentError(L, 2, "position out of bounds");
    ChargeSteps(L, position < size ? uint64_t(size - position) : 0);
    lua_rawgeti(L, 1, int(position));
    for (; position < size; ++position)
    {
        lua_rawgeti(L, 1, int(position + 1));
        lua_rawseti(L, 1, int(position));
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, int(position));
    return 1;
}

// table.move(a1, f, e, t [, a2]): a1[f..e] into a2 (a1 when absent) from t on, as one move (the
// ranges may overlap). Ranges that cannot fit the int-addressed slots are refused before any work.
int TableMove(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    const int64_t first = CheckInteger(L, 2);
    const int64_t last = CheckInteger(L, 3);
    const int64_t target = CheckInteger(L, 4);
    const int destination = lua_isnoneornil(L, 5) ? 1 : 5;
    CheckType(L, destination, ValueType::Table);
    RefuseFrozen(L, destination);
    if (last >= first)
    {
        if (first < INT32_MIN || last > INT32_MAX || !(first > 0 || last < INT32_MAX + first))
            RaiseArgumentError(L, 3, "too many elements to move");
        const int64_t count = last - first;
        if (target < INT32_MIN || target > INT32_MAX - count)
            RaiseArgumentError(L, 4, "destination wrap around");
        ChargeSteps(L, uint64_t(count) + 1);
        // A frozen source is read through its shadow.
        const int source = PushFrozenShadow(L, 1) ? lua_gettop(L) : 1;
        const bool sameTable = lua_rawequal(L, 1, destination) != 0;
        if (!sameTable || target > last || target <= first)
        {
            for (int64_t i = 0; i <= count; ++i)
            {
                lua_rawgeti(L, source, int(first + i));
                lua_rawseti(L, destination, int(target + i));
            }
        }
        else
        {
            for (int64_t i = count; i >= 0; --i)
            {
                lua_rawgeti(L, source, int(first + i));
                lua_rawseti(L, destination, int(target + i));
            }
        }
    }
    lua_pushvalue(L, destination);
    return 1;
}

// The sort itself: the VM library's quicksort, so a comparator is asked the same questions in the
// same order and an inconsistent one is caught at the same step. Called by TableSort through the
// VM, its errors carry no script position, as they always did.
bool SortLess(lua_State* L, int a, int b)
{
    if (lua_isnil(L, 2))
        return lua_lessthan(L, a, b) != 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);
    lua_pushvalue(L, b - 2);
    lua_call(L, 2, 1);
    const bool less = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    // As Luau: a comparator that grows or shrinks the array being sorted is an error.
    if (lua_objlen(L, 1) != size_t(lua_tointeger(L, 3)))
        luaL_error(L, "table modified during sorting");
    return less;
}

void SetBoth(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

// Swaps a[first] and a[second] when a[second] sorts before a[first]; true when it did.
bool SwapIfLess(lua_State* L, int first, int second)
{
    lua_rawgeti(L, 1, first);
    lua_rawgeti(L, 1, second);
    if (SortLess(L, -1, -2))
    {
        SetBoth(L, first, second);
        return true;
    }
    lua_pop(L, 2);
    return false;
}

// Steps `at` by `step` while the element there (pushed) and the pivot compare as `a` < `b`; only an
// inconsistent comparator lets it reach `limit`.
void ScanWhileLess(lua_State* L, int& at, int step, int limit, int a, int b)
{
    while (lua_rawgeti(L, 1, at += step), SortLess(L, a, b))
    {
        if (step > 0 ? at >= limit : at <= limit)
            luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
    }
}

void SortRange(lua_State* L, int low, int high)
{
    while (low < high)
    {
        SwapIfLess(L, low, high);
        if (high - low == 1)
            break;
        int i = (low + high) / 2;
        if (!SwapIfLess(L, low, i))
            SwapIfLess(L, i, high);
        if (high - low == 2)
            break;
        lua_rawgeti(L, 1, i); // the pivot
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, high - 1);
        SetBoth(L, i, high - 1);
        i = low;
        int j = high - 1;
        for (;;)
        {
            ScanWhileLess(L, i, 1, high, -1, -2);
            ScanWhileLess(L, j, -1, low, -3, -1);
            if (j < i)
            {
                lua_pop(L, 3);
                break;
            }
            SetBoth(L, i, j);
        }
        lua_rawgeti(L, 1, high - 1);
        lua_rawgeti(L, 1, i);
        SetBoth(L, high - 1, i);
        // The smaller part recursively, the larger one in this loop.
        if (i - low < high - i)
        {
            j = low;
            i = i - 1;
            low = i + 2;
        }
        else
        {
            j = i + 1;
            i = high;
            high = j - 2;
        }
        SortRange(L, j, i);
    }
}

int SortTable(lua_State* L)
{
    const int count = int(lua_objlen(L, 1));
    lua_settop(L, 2);
    if (!lua_isnil(L, 2))
        CheckType(L, 2, ValueType::Function);
    lua_pushinteger(L, count); // 3: the length a comparator must leave
    SortRange(L, 1, count);
    return 0;
}

// The older iteration functions, with the arguments a script function of (t, f) would see.
void CheckTableAndFunction(lua_State* L)
{
    lua_settop(L, 2);
    CheckType(L, 1, ValueType::Table);
    CheckType(L, 2, ValueType::Function);
}

// f (argument 2) called with the key and value on top, which it takes; true when it gave a
// non-nil result, left on top, which ends the iteration.
bool Visit(lua_State* L)
{
    ChargeSteps(L, 1);
    lua_pushvalue(L, 2);
    lua_insert(L, -3);
    CallScript(L, 2, 1);
    if (!lua_isnil(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

// f(i, t[i]) for i from 1 to #t (t[i] through its metatable).
int TableForeachi(lua_State* L)
{
    CheckTableAndFunction(L);
    const int count = int(lua_objlen(L, 1));
    for (int i = 1; i <= count; ++i)
    {
        lua_pushinteger(L, i);
        lua_pushinteger(L, i);
        lua_gettable(L, 1);
        if (Visit(L))
            return 1;
    }
    return 0;
}

// f(k, v) over the table's own entries in next's order.
int TableForeach(lua_State* L)
{
    CheckTableAndFunction(L);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        if (Visit(L))
            return 1;
    }
    return 0;
}

// The raw length.
int TableGetn(lua_State* L)
{
    lua_settop(L, 1);
    CheckType(L, 1, ValueType::Table);
    lua_pushinteger(L, lua_Integer(lua_objlen(L, 1)));
    return 1;
}

// The largest positive number key, 0 when there is none.
int TableMaxn(lua_State* L)
{
    lua_settop(L, 1);
    CheckType(L, 1, ValueType::Table);
    lua_Number largest = 0;
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        ChargeSteps(L, 1);
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) > largest)
            largest = lua_tonumber(L, -1);
    }
    lua_pushnumber(L, largest);
    return 1;
}

int TableSort(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    RefuseFrozen(L, 1);
    uint64_t n = lua_objlen(L, 1);
    uint64_t levels = 1;
    for (uint64_t k = n; k > 1; k >>= 1)
        ++levels;
    ChargeSteps(L, n * levels);
    lua_pushvalue(L, lua_upvalueindex(1)); // SortTable
    lua_insert(L, 1);
    CallScript(L, lua_gettop(L) - 1, 0);
    return 0;
}

} // namespace

void OpenTableLibrary(lua_State* L)
{
    // Room for every function the Luau library adds, so the table is never rehashed.
    lua_createtable(L, 0, 17);
    static const luaL_Reg kFunctions[] = {
        {"foreachi", TableForeachi}, {"foreach", TableForeach}, {"getn", TableGetn}, {"maxn", TableMaxn},
        {"insert", TableInsert},     {"remove", TableRemove},   {"move", TableMove}, {nullptr, nullptr},
    };
    luaL_register(L, nullptr, kFunctions);
    lua_pushcfunction(L, SortTable);
    lua_pushcclosure(L, TableSort, 1);
    lua_setfield(L, -2, "sort");
    lua_setfield(L, LUA_GLOBALSINDEX, "table");
}

} // namespace foundation::script::luavm
