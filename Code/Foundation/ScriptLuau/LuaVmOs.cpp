// The os table scripts get: the clock and the calendar only. Written here rather than taken from
// the VM's library, which would make a state carry that library's other functions until its first
// collection; the rules are the VM's (a date table's fields, the '!' for UTC, strftime's
// conversions), the argument errors those of the engine's other library functions.
#include "Foundation/ScriptLuau/LuaVm.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstdio>
#include <cstring>
#include <ctime>

namespace foundation::script::luavm {

namespace {

// A script's number as a time, truncated; out-of-range values and NaN become the one value no
// calendar accepts.
time_t ToTime(double value) { return time_t(TruncateToInteger(value)); }

int OsClock(lua_State* L)
{
    lua_pushnumber(L, double(std::clock()) * (1.0 / double(CLOCKS_PER_SEC)));
    return 1;
}

void SetDateField(lua_State* L, const char* key, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void PushDateTable(lua_State* L, const std::tm& date)
{
    lua_createtable(L, 0, 9);
    SetDateField(L, "sec", date.tm_sec);
    SetDateField(L, "min", date.tm_min);
    SetDateField(L, "hour", date.tm_hour);
    SetDateField(L, "day", date.tm_mday);
    SetDateField(L, "month", date.tm_mon + 1);
    SetDateField(L, "year", date.tm_year + 1900);
    SetDateField(L, "wday", date.tm_wday + 1);
    SetDateField(L, "yday", date.tm_yday + 1);
    lua_pushboolean(L, date.tm_isdst);
    lua_setfield(L, -2, "isdst");
}

// strftime gives no length it needs: room for 30 bytes per conversion first, grown a few times
// (an empty result cannot be told from one that did not fit).
void PushFormattedDate(lua_State* L, const char* format, const std::tm& date)
{
    size_t size = 0;
    for (const char* at = format; *at; ++at)
        size += *at == '%' ? 30 : 1;
    char small[256];
    for (int attempt = 0; attempt < 4; ++attempt, size += size | 1)
    {
        // Larger buffers are the state's own memory, so the budget holds them.
        char* buffer = size <= sizeof(small) ? small : static_cast<char*>(lua_newuserdata(L, size));
        const size_t length = std::strftime(buffer, size, format, &date);
        if (buffer != small)
            lua_pop(L, 1);
        if (length > 0)
        {
            lua_pushlstring(L, buffer, length);
            return;
        }
    }
    lua_pushliteral(L, "");
}

// Only the conversions every platform has.
void CheckDateFormat(lua_State* L, const char* format, size_t length)
{
    static const char kConversions[] = "aAbBcdHIjmMpSUwWxXyYZ%";
    for (size_t i = 0; i < length; ++i)
    {
        if (format[i] != '%')
            continue;
        if (i + 1 >= length || !std::strchr(kConversions, format[i + 1]) || format[i + 1] == '\0')
        {
            char message[64];
            std::snprintf(message, sizeof(message), "invalid conversion specifier '%%%.1s'",
                          i + 1 < length ? format + i + 1 : "");
            RaiseArgumentError(L, 1, message);
        }
        ++i;
    }
}

int OsDate(lua_State* L)
{
    size_t length = 2;
    const char* format = "%c";
    if (!lua_isnoneornil(L, 1))
        format = CheckText(L, 1, length);
    CheckDateFormat(L, format, length);
    const time_t when = lua_isnoneornil(L, 2) ? std::time(nullptr) : ToTime(CheckNumber(L, 2));
    std::tm date{};
    const std::tm* converted = nullptr;
    if (*format == '!')
    {
        ++format;
        converted = gmtime_r(&when, &date);
    }
    else
    {
        // As Luau: local time before the epoch is no date (not every platform can convert it).
        tzset();
        converted = when < 0 ? nullptr : localtime_r(&when, &date);
    }
    if (!converted)
        lua_pushnil(L);
    else if (std::strcmp(format, "*t") == 0)
        PushDateTable(L, date);
    else if (*format)
        PushFormattedDate(L, format, date);
    else
        lua_pushliteral(L, "");
    return 1;
}

// A field of the date table (honouring its metatable): a number or numeric text, truncated;
// `fallback` when absent, an error when no fallback (-1).
int DateField(lua_State* L, const char* key, int fallback)
{
    lua_getfield(L, 1, key);
    int value = fallback;
    if (lua_isnumber(L, -1))
        value = int(lua_tointeger(L, -1));
    else if (fallback < 0)
        luaL_error(L, "field '%s' missing in date table", key);
    lua_pop(L, 1);
    return value;
}

int OsTime(lua_State* L)
{
    time_t when = 0;
    if (lua_isnoneornil(L, 1))
        when = std::time(nullptr);
    else
    {
        CheckType(L, 1, ValueType::Table);
        lua_settop(L, 1);
        std::tm date{};
        date.tm_sec = DateField(L, "sec", 0);
        date.tm_min = DateField(L, "min", 0);
        date.tm_hour = DateField(L, "hour", 12);
        date.tm_mday = DateField(L, "day", -1);
        date.tm_mon = DateField(L, "month", -1) - 1;
        date.tm_year = DateField(L, "year", -1) - 1900;
        lua_getfield(L, 1, "isdst");
        date.tm_isdst = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
        lua_pop(L, 1);
        when = std::mktime(&date);
    }
    if (when == time_t(-1))
        lua_pushnil(L);
    else
        lua_pushnumber(L, double(when));
    return 1;
}

int OsDiffTime(lua_State* L)
{
    const time_t later = ToTime(CheckNumber(L, 1));
    const time_t earlier = ToTime(OptNumber(L, 2, 0.0));
    lua_pushnumber(L, std::difftime(later, earlier));
    return 1;
}

} // namespace

void OpenOs(lua_State* L)
{
    // In the order the fields were always made, so that pairs walks them as before.
    lua_createtable(L, 0, 4);
    static const luaL_Reg kFunctions[] = {
        {"clock", OsClock}, {"time", OsTime}, {"difftime", OsDiffTime}, {"date", OsDate}, {nullptr, nullptr},
    };
    luaL_register(L, nullptr, kFunctions);
    lua_setfield(L, LUA_GLOBALSINDEX, "os");
}

} // namespace foundation::script::luavm
