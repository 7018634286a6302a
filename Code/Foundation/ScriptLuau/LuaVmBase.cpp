// The sandbox's own forms of base library functions: print logging a bounded, escaped line;
// collectgarbage answering "count" only; load and loadstring taking Luau text only, lowered.
#include "Foundation/ScriptLuau/LuaVmState.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/ScriptLuau/LuauLowering.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstring>

namespace foundation::script::luavm {

namespace {

// A script decides how long its text is; the log takes a bounded line.
constexpr uint64_t kMaxPrinted = 4096;

// How the VM shows a chunk name in messages: "=name" and "@file" as the name, any other text as
// [string "its first line"], cut as the VM cuts it.
core::String ShortChunkName(const char* name)
{
    // The limit counts a terminator, so every form shows at most 59 bytes. A long "@" name keeps
    // its tail instead of its head: three dots and the last 56 bytes.
    constexpr size_t kIdSize = 60;
    core::String out;
    const size_t length = std::strlen(name);
    if (*name == '=')
    {
        out.Append(reinterpret_cast<const char8_t*>(name + 1), length - 1 < kIdSize - 1 ? length - 1 : kIdSize - 1);
        return out;
    }
    if (*name == '@')
    {
        if (length - 1 >= kIdSize)
        {
            out.Append(u8"...");
            out.Append(reinterpret_cast<const char8_t*>(name + length - (kIdSize - 4)));
        }
        else
            out.Append(reinterpret_cast<const char8_t*>(name + 1));
        return out;
    }
    size_t shown = 0;
    // The scan stops at a line break, any other control byte or the terminator. The unsigned cast
    // keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative and ending it early.
    while (shown < kIdSize - 12 && static_cast<unsigned char>(name[shown]) >= ' ')
        ++shown;
    out.Append(u8"[string \"");
    // A 48-byte single line fits whole, as 9 + 48 + 2 = 59. Anything left over needs room for the
    // dots, so the text drops to 45 bytes: 9 + 45 + 3 + 2 is 59 again.
    if (name[shown] != '\0')
    {
        out.Append(reinterpret_cast<const char8_t*>(name), shown > kIdSize - 15 ? kIdSize - 15 : shown);
        out.Append(u8"...");
    }
    else
        out.Append(reinterpret_cast<const char8_t*>(name), shown);
    out.Append(u8"\"]");
    return out;
}

// Text chunks only (a binary chunk is unverified code), lowered like every script, so text loaded
// at run time counts against the budget too.
int LoadTextChunk(lua_State* L, const char* text, size_t length, const char* name)
{
    // Checking the first byte is enough, since every binary chunk starts with the signature. Empty
    // text goes on to the lowering.
    if (length > 0 && text[0] == LUA_SIGNATURE[0])
    {
        lua_pushnil(L);
        lua_pushliteral(L, "attempt to load chunk with wrong mode");
        return 2;
    }
    // Lowering gets the shortened name for its messages, while the loader below gets the full one.
    const core::String shortName = ShortChunkName(name);
    const LuauLoweringResult lowered =
        LowerLuauSource(core::StringView(reinterpret_cast<const char8_t*>(text), length), shortName.GetView());
    if (!lowered.status.IsOk())
    {
        lua_pushnil(L);
        lua_pushlstring(L, reinterpret_cast<const char*>(lowered.message.Data()), lowered.message.Size());
        return 2;
    }
    const int status =
        LoadLoweredText(L, reinterpret_cast<const char*>(lowered.text.Data()), lowered.text.Size(), name);
    if (status == 0)
        return 1;
    // The loader's message is on top; nil goes beneath it, giving the nil, message pair the other
    // failures return.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

} // namespace

int Error(lua_State* L)
{
    const int level = int(luaL_optinteger(L, 2, 1));
    // Dropping the level, already read, leaves the error value alone on the stack, so index 1 and
    // the top are the same slot.
    lua_settop(L, 1);
    // A number counts as a string here and becomes text once a position is put before it. Tables
    // and other values, or a level of 0 or less, are raised unchanged.
    if (lua_isstring(L, 1) && level > 0)
    {
        // Level 1 is error's caller, which a call in tail position may have replaced.
        if (level == 1)
            PushCallerPosition(L);
        else
            luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    // This has to follow the concatenation, which makes a new string: the pointer must be that of
    // the value actually raised.
    Vm(L).raisedByScript = lua_topointer(L, -1);
    return lua_error(L);
}

int Assert(lua_State* L)
{
    // Only a call with no argument at all lands here; an explicit nil is an ordinary failed
    // assertion.
    if (lua_type(L, 1) == LUA_TNONE)
    {
        PushCallerPosition(L);
        lua_pushliteral(L, "missing argument #1");
        lua_concat(L, 2);
        return lua_error(L);
    }
    // The arguments are still in place, so returning the stack's height hands all of them back.
    if (lua_toboolean(L, 1))
        return lua_gettop(L);
    size_t length = 0;
    const char* message = lua_isnoneornil(L, 2) ? "assertion failed!" : CheckText(L, 2, length);
    PushCallerPosition(L);
    lua_pushstring(L, message);
    lua_concat(L, 2);
    return lua_error(L);
}

int Print(lua_State* L)
{
    const int count = lua_gettop(L);
    core::String line;
    {
        NestingGuard nesting(L);
        for (int i = 1; i <= count; ++i)
        {
            lua_pushvalue(L, lua_upvalueindex(1)); // the original tostring
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            if (!text)
                return luaL_error(L, "'tostring' must return a string to 'print'");
            if (i > 1)
                line.PushBack(u8'\t');
            // One byte past the limit is let in as the sign that text was cut. With 4000 bytes
            // held, room is 97, and a long argument brings the line to 4097. Tabs can push it
            // further, where the unsigned subtraction would wrap, hence the test for 0.
            const uint64_t room = line.Size() > kMaxPrinted ? 0 : kMaxPrinted + 1 - line.Size();
            line.Append(reinterpret_cast<const char8_t*>(text), length < room ? length : room);
            // The pop waits until the bytes are copied, because the string on the stack is what
            // keeps them alive.
            lua_pop(L, 1);
        }
    }
    if (line.Size() > kMaxPrinted)
    {
        core::String cut(line.GetView().SubStr(0, kMaxPrinted));
        cut.Append(u8"...");
        line = static_cast<core::String&&>(cut);
    }
    core::Logf(core::LogLevel::Info, u8"Script", u8"{}", core::EscapeForLog(line.GetView()));
    return 0;
}

int CollectGarbageCount(lua_State* L)
{
    size_t length = 0;
    const char* option = luaL_optlstring(L, 1, "count", &length);
    if (std::strcmp(option, "count") != 0)
        return luaL_error(L, "collectgarbage: only \"count\" is available");
    const int kilobytes = lua_gc(L, LUA_GCCOUNT, 0);
    const int remainder = lua_gc(L, LUA_GCCOUNTB, 0);
    // The first count is whole kilobytes and the second the bytes left over, so 2 and 512 give
    // 2.5.
    lua_pushnumber(L, double(kilobytes) + double(remainder) / 1024.0);
    return 1;
}

int LoadString(lua_State* L)
{
    size_t length = 0;
    const char* text = CheckText(L, 1, length);
    // Without a name the text names itself, so messages show its first line.
    const char* name = luaL_optstring(L, 2, text);
    return LoadTextChunk(L, text, length, name);
}

int Load(lua_State* L)
{
    // The exact type is tested because lua_isstring would also accept a number as text.
    if (lua_type(L, 1) == LUA_TSTRING)
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        const char* name = luaL_optstring(L, 2, text);
        const int results = LoadTextChunk(L, text, length, name);
        if (results == 1 && !lua_isnoneornil(L, 4))
        {
            lua_pushvalue(L, 4);
            lua_setfenv(L, -2);
        }
        return results;
    }
    CheckType(L, 1, ValueType::Function);
    const char* name = luaL_optstring(L, 2, "=(load)");
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    {
        NestingGuard nesting(L);
        for (;;)
        {
            // The reader is fetched by its absolute index, since the buffer may leave pieces of
            // its own on the stack between calls.
            lua_pushvalue(L, 1);
            lua_call(L, 0, 1);
            if (lua_isnil(L, -1))
            {
                // The end marker must go before the buffer is finished, which expects its own
                // pieces on top.
                lua_pop(L, 1);
                break;
            }
            if (!lua_isstring(L, -1))
                return luaL_error(L, "reader function must return a string");
            // An empty string ends the input just as nil does.
            if (lua_objlen(L, -1) == 0)
            {
                lua_pop(L, 1);
                break;
            }
            luaL_addvalue(&buffer);
        }
    }
    // The joined string stays on the stack while it is loaded, which keeps the text pointer valid.
    luaL_pushresult(&buffer);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    const int results = LoadTextChunk(L, text, length, name);
    if (results == 1 && !lua_isnoneornil(L, 4))
    {
        lua_pushvalue(L, 4);
        lua_setfenv(L, -2);
    }
    return results;
}

} // namespace foundation::script::luavm
