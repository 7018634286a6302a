// The table library's calls whose C loops grow with the table: charged per element to the entry's
// instruction budget, positions held to what the int-addressed slots can reach, and frozen tables
// refused.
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
        // Only positions within the array or just past its end; table slots are addressed by int.
        if (position < 1 || position > end || end >= INT32_MAX)
            RaiseArgumentError(L, 2, "position out of bounds");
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

int TableSort(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    RefuseFrozen(L, 1);
    uint64_t n = lua_objlen(L, 1);
    uint64_t levels = 1;
    for (uint64_t k = n; k > 1; k >>= 1)
        ++levels;
    ChargeSteps(L, n * levels);
    lua_pushvalue(L, lua_upvalueindex(1)); // the original sort
    lua_insert(L, 1);
    CallScript(L, lua_gettop(L) - 1, 0);
    return 0;
}

} // namespace

void OpenBoundedTables(lua_State* L, int tables)
{
    lua_pushcfunction(L, TableInsert);
    lua_setfield(L, tables, "insert");
    lua_pushcfunction(L, TableRemove);
    lua_setfield(L, tables, "remove");
    lua_pushcfunction(L, TableMove);
    lua_setfield(L, tables, "move");
    lua_getfield(L, tables, "sort");
    lua_pushcclosure(L, TableSort, 1);
    lua_setfield(L, tables, "sort");
}

} // namespace foundation::script::luavm
