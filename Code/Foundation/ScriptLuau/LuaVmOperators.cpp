// Luau's texts for operators applied to values that cannot take them ("attempt to perform
// arithmetic (add) on nil and number", "attempt to index nil with 'x'"). The VM names only the
// failing value, but it looks for a metamethod before it fails, and it looks in the metatable of a
// value's type for nil, booleans, numbers, functions, threads and light userdata: one metatable,
// set on all of them, whose metamethods raise Luau's texts with both operands and the operator in
// hand. The VM consults it only after its own fast paths failed, so correct code never reaches it;
// scripts never see it (getmetatable answers nil for those types, LuauTables.cpp).
#include "Foundation/ScriptLuau/LuaVmState.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstring>

namespace foundation::script::luavm {

namespace {

// Pushes the name Luau's messages give the value's type: a userdata's "__type" where its
// metatable has one as text, "vector" and "buffer" for the library's values.
void PushOperandTypeName(lua_State* L, int index)
{
    index = AbsoluteIndex(L, index);
    if (ToVector(L, index))
    {
        lua_pushliteral(L, "vector");
        return;
    }
    if (ToBufferBlock(L, index))
    {
        lua_pushliteral(L, "buffer");
        return;
    }
    if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index))
    {
        lua_pushliteral(L, "__type");
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            lua_replace(L, -2);
            return;
        }
        lua_pop(L, 2);
    }
    lua_pushstring(L, luaL_typename(L, index));
}

// The message on top of the stack, raised at the script line that applied the operator (a
// metamethod handed over to from here runs a level further from it).
[[noreturn]] void RaiseOperatorFault(lua_State* L)
{
    RaiseAtScriptLine(L, lua_tostring(L, -1));
    __builtin_unreachable();
}

// Metamethods of the types' metatable: upvalue 1 is the operator's name as Luau writes it, upvalue
// 2 the event. The VM consults the first operand's metatable before the second's, so a number
// beside a table or userdata with its own metamethod reaches this one first and hands over.
int ArithmeticFault(lua_State* L)
{
    lua_settop(L, 2);
    const char* event = lua_tostring(L, lua_upvalueindex(2));
    if (CallOwnMetamethod(L, 1, event, 1, 2) || CallOwnMetamethod(L, 2, event, 1, 2))
        return 1;
    RaiseArithmeticError(L, lua_tostring(L, lua_upvalueindex(1)), 1, 2);
}

int ConcatenationFault(lua_State* L)
{
    lua_settop(L, 2);
    if (CallOwnMetamethod(L, 1, "__concat", 1, 2) || CallOwnMetamethod(L, 2, "__concat", 1, 2))
        return 1;
    PushOperandTypeName(L, 1);
    PushOperandTypeName(L, 2);
    lua_pushfstring(L, "attempt to concatenate %s with %s", lua_tostring(L, -2), lua_tostring(L, -1));
    RaiseOperatorFault(L);
}

// Reading and writing a field alike: Luau names the key when it is a short text, else its type.
int IndexFault(lua_State* L)
{
    PushOperandTypeName(L, 1);
    size_t length = 0;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    if (key && length <= 64)
        lua_pushfstring(L, "attempt to index %s with '%s'", lua_tostring(L, -1), key);
    else
    {
        PushOperandTypeName(L, 2);
        lua_pushfstring(L, "attempt to index %s with %s", lua_tostring(L, -2), lua_tostring(L, -1));
    }
    RaiseOperatorFault(L);
}

// Values of one type without an order (the VM consults these only when both operands share the
// metatable): upvalue 1 is the operator.
int ComparisonFault(lua_State* L)
{
    lua_settop(L, 2);
    PushOperandTypeName(L, 1);
    PushOperandTypeName(L, 2);
    lua_pushfstring(L, "attempt to compare %s %s %s", lua_tostring(L, -2), lua_tostring(L, lua_upvalueindex(1)),
                    lua_tostring(L, -1));
    RaiseOperatorFault(L);
}

} // namespace

bool HandsOperatorsOver(lua_CFunction function) noexcept
{
    return function == ArithmeticFault || function == ConcatenationFault;
}

bool CallOwnMetamethod(lua_State* L, int owner, const char* event, int a, int b)
{
    owner = AbsoluteIndex(L, owner);
    a = AbsoluteIndex(L, a);
    b = AbsoluteIndex(L, b);
    // Only tables and userdata have metatables of their own: the other types' is this file's.
    const int type = lua_type(L, owner);
    if ((type != LUA_TTABLE && type != LUA_TUSERDATA) || !lua_getmetatable(L, owner))
        return false;
    lua_pushstring(L, event);
    lua_rawget(L, -2);
    lua_replace(L, -2);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return false;
    }
    lua_pushvalue(L, a);
    lua_pushvalue(L, b);
    CallScript(L, 2, 1);
    return true;
}

void RaiseArithmeticError(lua_State* L, const char* op, int a, int b)
{
    a = AbsoluteIndex(L, a);
    b = AbsoluteIndex(L, b);
    PushOperandTypeName(L, a);
    PushOperandTypeName(L, b);
    const char* first = lua_tostring(L, -2);
    const char* second = lua_tostring(L, -1);
    if (std::strcmp(first, second) == 0)
        lua_pushfstring(L, "attempt to perform arithmetic (%s) on %s", op, first);
    else
        lua_pushfstring(L, "attempt to perform arithmetic (%s) on %s and %s", op, first, second);
    RaiseOperatorFault(L);
}

void OpenOperatorFaults(lua_State* L)
{
    static const char* const kArithmetic[][2] = {{"add", "__add"}, {"sub", "__sub"}, {"mul", "__mul"},
                                                 {"div", "__div"}, {"mod", "__mod"}, {"pow", "__pow"},
                                                 {"unm", "__unm"}};
    lua_createtable(L, 0, 12);
    const int meta = lua_gettop(L);
    for (const auto& entry : kArithmetic)
    {
        lua_pushstring(L, entry[0]);
        lua_pushstring(L, entry[1]);
        lua_pushcclosure(L, ArithmeticFault, 2);
        lua_setfield(L, meta, entry[1]);
    }
    lua_pushcfunction(L, ConcatenationFault);
    lua_setfield(L, meta, "__concat");
    lua_pushcfunction(L, IndexFault);
    lua_pushvalue(L, -1);
    lua_setfield(L, meta, "__index");
    lua_setfield(L, meta, "__newindex");
    lua_pushliteral(L, "<");
    lua_pushcclosure(L, ComparisonFault, 1);
    lua_setfield(L, meta, "__lt");
    lua_pushliteral(L, "<=");
    lua_pushcclosure(L, ComparisonFault, 1);
    lua_setfield(L, meta, "__le");

    lua_pushnil(L);
    lua_pushboolean(L, 0);
    lua_pushnumber(L, 0);
    lua_pushcfunction(L, ComparisonFault); // any function stands for its type
    lua_pushthread(L);
    lua_pushlightuserdata(L, L);
    for (int value = meta + 1; value <= meta + 6; ++value)
    {
        lua_pushvalue(L, meta);
        lua_setmetatable(L, value);
    }
    lua_settop(L, meta - 1);
}

} // namespace foundation::script::luavm
