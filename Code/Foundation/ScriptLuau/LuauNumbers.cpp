// Numbers as text the way a Luau script sees them: the shortest text that reads back as the same
// double (the VM's own conversion keeps 14 digits), used by tostring, print, string interpolation,
// string.format's "%s" and "%*", and error values.
#include "Foundation/ScriptLuau/LuaVm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace foundation::script::luavm {

namespace {

// tostring: numbers in the shortest form, strings as they are, anything else as the VM's tostring
// (upvalue 1) says, metamethods included.
int ToString(lua_State* L)
{
    CheckAny(L, 1);
    double value = 0;
    if (NumberAt(L, 1, value))
    {
        char text[40];
        const int length = FormatNumber(text, sizeof(text), value);
        PushString(L, core::StringView(reinterpret_cast<const char8_t*>(text), uint64_t(length)));
        return 1;
    }
    if (TypeAt(L, 1) == ValueType::String)
    {
        SetTop(L, 1);
        return 1;
    }
    SetTop(L, 1);
    PushValue(L, UpvalueIndex(1));
    Insert(L, 1);
    CallScript(L, 1, 1);
    return 1;
}

bool IsFlag(char c) noexcept { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// string.format with "%*" (any value, as tostring writes it) and "%s" of a number in the shortest
// form; every other conversion is the VM's format (upvalue 1), given the rewritten format.
int Format(lua_State* L)
{
    const core::StringView format = CheckString(L, 1);
    const char* text = reinterpret_cast<const char*>(format.Data());
    const uint64_t size = format.Size();
    core::String rewritten;
    uint64_t copied = 0; // the format up to here is in `rewritten` already
    int arg = 1;
    for (uint64_t i = 0; i < size; ++i)
    {
        if (text[i] != '%')
            continue;
        if (i + 1 < size && text[i + 1] == '%')
        {
            ++i;
            continue;
        }
        ++arg;
        uint64_t j = i + 1;
        while (j < size && (IsFlag(text[j]) || IsDigit(text[j]) || text[j] == '.'))
            ++j;
        if (j >= size)
            break;
        const bool star = text[j] == '*' && j == i + 1;
        double number = 0;
        if (star || (text[j] == 's' && NumberAt(L, arg, number)))
        {
            rewritten.Append(format.SubStr(copied, i - copied));
            if (star)
            {
                if (GetTop(L) < arg)
                    RaiseArgumentError(L, arg, "no value");
                GetGlobalValue(L, "tostring");
                PushValue(L, arg);
                CallScript(L, 1, 1);
                rewritten.Append(u8"%s");
            }
            else
            {
                char digits[40];
                const int length = FormatNumber(digits, sizeof(digits), number);
                PushString(L, core::StringView(reinterpret_cast<const char8_t*>(digits), uint64_t(length)));
                rewritten.Append(format.SubStr(i, j + 1 - i));
            }
            Replace(L, arg);
            copied = j + 1;
        }
        i = j;
    }
    if (copied > 0)
    {
        rewritten.Append(format.SubStr(copied, size - copied));
        PushString(L, rewritten.GetView());
        Replace(L, 1);
    }
    PushValue(L, UpvalueIndex(1));
    Insert(L, 1);
    CallNative(L, GetTop(L) - 1, 1);
    return 1;
}

} // namespace

int FormatNumber(char* out, uint64_t size, double value)
{
    if (!std::isfinite(value))
        return std::snprintf(out, size, "%.14g", value);
    // The fewest significant digits that read back exactly; integers keep all their digits up to
    // 17, so 100 is "100", not "1e+02".
    int digits = 1;
    for (; digits < 17; ++digits)
    {
        std::snprintf(out, size, "%.*g", digits, value);
        if (std::strtod(out, nullptr) == value)
            break;
    }
    char scientific[40];
    std::snprintf(scientific, sizeof(scientific), "%.16e", value);
    const char* mark = std::strchr(scientific, 'e');
    const int exponent = mark ? std::atoi(mark + 1) : 0;
    if (exponent + 1 > digits && exponent < 17)
        digits = exponent + 1;
    return std::snprintf(out, size, "%.*g", digits, value);
}

void OpenLuauNumbers(lua_State* L)
{
    GetGlobalValue(L, "tostring");
    PushClosure(L, ToString, 1);
    SetGlobalValue(L, "tostring");
    GetGlobalValue(L, "string");
    RawGetField(L, -1, core::StringView(u8"format"));
    PushClosure(L, Format, 1);
    RawSetField(L, -2, "format");
    Pop(L, 1);
}

} // namespace foundation::script::luavm
