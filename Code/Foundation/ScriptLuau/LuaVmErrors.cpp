// The adapter's argument checks and error texts: library errors read as Luau's ("missing argument
// #1 to 'band'", "invalid argument #2 to 'insert' (position out of bounds)"), and the VM's own
// messages that Luau words differently are reworded where a script or the engine receives them
// (pcall, xpcall, coroutine results, reports).
#include "Foundation/ScriptLuau/LuaVmState.h"
#include "Foundation/ScriptLuau/LuauLowering.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
#include <luajit-2.1/lualib.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace foundation::script::luavm {

namespace {

const char* TypeNameOf(lua_State* L, int arg);
const char* RunningFunctionName(lua_State* L);
void RewordFrameFaultAt(lua_State* L, int index, int level);
int RewordAtFault(lua_State* L);

// The registry key of the table naming each library function (function -> its field name), made
// at the first error that needs it: only errors pay for it.
const char kFunctionNamesKey = 0;

void NameFunctionsOf(lua_State* L, int names, int table)
{
    lua_pushnil(L);
    while (lua_next(L, table) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION)
        {
            lua_pushvalue(L, -1);
            lua_rawget(L, names);
            const bool named = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!named)
            {
                lua_pushvalue(L, -1);
                lua_pushvalue(L, -3);
                lua_rawset(L, names);
            }
        }
        lua_pop(L, 1);
    }
}

void PushFunctionNames(lua_State* L)
{
    if (PushRegistryTable(L, &kFunctionNamesKey, 256))
        return;
    const int names = lua_gettop(L);
    NameFunctionsOf(L, names, LUA_GLOBALSINDEX);
    // Raw reads: a library not yet installed has no function that could be running.
    for (const char* library : {"string", "table", "math", "bit32", "buffer", "vector", "utf8", "coroutine", "os"})
    {
        lua_pushstring(L, library);
        lua_rawget(L, LUA_GLOBALSINDEX);
        if (lua_type(L, -1) == LUA_TTABLE)
            NameFunctionsOf(L, names, lua_gettop(L));
        lua_pop(L, 1);
    }
}

} // namespace

void ForgetFunctionNames(lua_State* L)
{
    GetRegistryEntry(L, &kFunctionNamesKey);
    const bool made = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!made)
        return;
    lua_pushnil(L);
    SetRegistryEntry(L, &kFunctionNamesKey);
}

namespace {

// The running library function's name: its own field name, else the name it was called by. The
// text lives in the names table (or the VM's debug record) until the error is raised.
const char* RunningFunctionName(lua_State* L)
{
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar) || !lua_getinfo(L, "nf", &ar))
        return "?";
    PushFunctionNames(L);
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING)
        return lua_tostring(L, -1);
    return ar.name ? ar.name : "?";
}

const char* TypeNameOf(lua_State* L, int arg)
{
    if (ToVector(L, arg))
        return "vector";
    if (ToBufferBlock(L, arg))
        return "buffer";
    return lua_type(L, arg) == LUA_TNONE ? "no value" : luaL_typename(L, arg);
}

bool StartsWith(const char* text, size_t length, const char* prefix, size_t& at)
{
    const size_t size = std::strlen(prefix);
    if (length - at < size || std::memcmp(text + at, prefix, size) != 0)
        return false;
    at += size;
    return true;
}

// Luau's wording of the VM message `text`, into `out`; false when it has none.
bool Reword(const char* text, size_t length, core::String& out)
{
    size_t at = PositionLength(text, length);
    // A position inside the library's own script code names nothing the script wrote.
    const char* internal = kInternalChunkName + 1;
    const size_t internalLength = std::strlen(internal);
    bool changed = false;
    if (at > 0 && length >= internalLength && std::memcmp(text, internal, internalLength) == 0)
    {
        text += at;
        length -= at;
        at = 0;
        changed = true;
    }
    const size_t position = at;
    auto rest = [&](size_t from) {
        return core::StringView(reinterpret_cast<const char8_t*>(text + from), length - from);
    };
    if (StartsWith(text, length, "bad argument #", at))
    {
        out.Append(rest(0).SubStr(0, position));
        static const char kNoValue[] = " expected, got no value)";
        static const char kValueExpected[] = "(value expected)";
        const size_t noValue = sizeof(kNoValue) - 1;
        const size_t valueExpected = sizeof(kValueExpected) - 1;
        const char* open = static_cast<const char*>(std::memchr(text + at, '(', length - at));
        const bool noValueGiven = length >= noValue && std::memcmp(text + length - noValue, kNoValue, noValue) == 0;
        const bool missing =
            noValueGiven ||
            (length >= valueExpected && std::memcmp(text + length - valueExpected, kValueExpected, valueExpected) == 0);
        if (open && missing)
        {
            out.Append(u8"missing argument #");
            out.Append(rest(at).SubStr(0, uint64_t(open - (text + at)) - 1));
            // Luau names the type a missing argument should have had; any value is no type.
            if (noValueGiven && size_t(open - text) + 1 < length - noValue)
            {
                const size_t from = size_t(open - text);
                out.PushBack(u8' ');
                out.Append(rest(from).SubStr(0, length - noValue - from));
                out.Append(u8" expected)");
            }
            return true;
        }
        out.Append(u8"invalid argument #");
        out.Append(rest(at));
        return true;
    }
    // "attempt to call global 'f' (a nil value)" and the like: Luau names only the type.
    if (StartsWith(text, length, "attempt to call ", at))
    {
        const char* open = static_cast<const char*>(std::memchr(text + at, '(', length - at));
        if (!open || text[at] == 'a' || length < 2 || text[length - 1] != ')')
        {
            if (changed)
                out.Append(rest(0));
            return changed;
        }
        out.Append(rest(0).SubStr(0, position));
        out.Append(u8"attempt to call ");
        out.Append(rest(uint64_t(open - text) + 1).SubStr(0, length - uint64_t(open - text) - 2));
        return true;
    }
    if (changed)
        out.Append(rest(0));
    return changed;
}

// Raises `text` at the line of whoever called the library's wrapper that called the helper (level
// 2, as error(text, 2) in the wrapper would): none when a builtin called it.
int RaiseAtCallerOfWrapper(lua_State* L, const char* text)
{
    luaL_where(L, 2);
    lua_pushstring(L, text);
    lua_concat(L, 2);
    return lua_error(L);
}

// What a protected call past the nesting bound calls instead of its function.
int RaiseNativeDepth(lua_State* L)
{
    lua_pushstring(L, kNativeDepthText);
    return lua_error(L);
}

// The protected calls' and the yield's one helper (one function, and no texts of its own in the
// chunk, keep a new state small):
// book(0, e) gives the error value with Luau's wording (non-strings unchanged);
// book(1, f, ...) counts a protected call and gives f and its arguments back, or, past the nesting
// bound, a function that raises "C stack overflow"; book(2, f, handler) is that answer for f
// alone, without counting; both refuse a call missing its function or handler;
// book(-1) counts one off (a coroutine resumed past calls of an earlier resume may find fewer
// counted than it ends);
// book(4, ...) yields the values; book(3, ...) gives a yield's results, or the values the resume
// that woke the coroutine handed it.
int BookProtectedCall(lua_State* L)
{
    const lua_Number op = lua_tonumber(L, 1);
    if (op == 4)
        return lua_yield(L, lua_gettop(L) - 1);
    if (op == 3)
        return TakeHandedValues(L, lua_gettop(L) - 1);
    if (op == 0)
    {
        // Called by xpcall's handler wrapper: the failing frame is the wrapper's caller.
        RewordFrameFaultAt(L, 2, 2);
        RewordErrorAt(L, 2);
        lua_settop(L, 2);
        return 1;
    }
    VmState& vm = Vm(L);
    if (op < 0)
    {
        if (vm.protectedDepth > 0)
            --vm.protectedDepth;
        return 0;
    }
    if (op == 1 && lua_gettop(L) < 2)
        return RaiseAtCallerOfWrapper(L, "missing argument #1 to 'pcall'");
    if (op == 2)
    {
        if (lua_isnoneornil(L, 3))
            return RaiseAtCallerOfWrapper(L, "missing argument #2 to 'xpcall'");
        lua_settop(L, 2);
    }
    // A line a call in tail position left before this call is not the protected function's caller.
    ForgetTailCall(L);
    const bool room = vm.nesting + vm.protectedDepth < vm.limits.nestingLimit;
    // Counted even when refused: the call still returns through the count-off.
    if (op == 1)
        ++vm.protectedDepth;
    if (!room)
    {
        lua_pushcfunction(L, RaiseNativeDepth);
        lua_replace(L, 2);
    }
    // pcall runs as xpcall with the handler that words a fault while its frame is still there.
    if (op == 1)
    {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 3);
    }
    return lua_gettop(L) - 1;
}

// pcall and xpcall as scripts see them: the builtins, with the message of a failure reworded and
// their nesting bounded as Luau bounds it (a call past the bound fails with "C stack overflow").
// Written in script code so that a yield may still cross them; coroutine.yield is written here too,
// so that a coroutine takes what it is resumed with itself. xpcall's call stays in tail
// position, so that a fault its handler raised again names the script's next line, not the
// library's: it is checked against the bound but not counted.
constexpr const char* kProtectedCallChunk =
    "local pcall, xpcall, book = ... "
    "local function pass(ok, ...) book(-1) if ok then return true, ... end return false, book(0, (...)) end "
    "return function(...) return pass(xpcall(book(1, ...))) end, "
    "function(f, handler, ...) return xpcall(book(2, f, handler), function(e) return handler(book(0, e)) end, ...) end, "
    "function(...) return book(3, book(4, ...)) end";

} // namespace

const char* const kInternalChunkName = "=[library]";

// The length of a leading "<source>:<line>: " (0 when there is none).
size_t PositionLength(const char* text, size_t length) noexcept
{
    for (size_t i = 0; i + 1 < length && text[i] != ' '; ++i)
    {
        if (text[i] != ':' || text[i + 1] < '0' || text[i + 1] > '9')
            continue;
        size_t j = i + 1;
        while (j < length && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j + 1 < length && text[j] == ':' && text[j + 1] == ' ')
            return j + 2;
        return 0;
    }
    return 0;
}



// luaL_error's form, at the position PushCallerPosition names.
[[noreturn, gnu::format(printf, 2, 3)]] static void RaiseFormatted(lua_State* L, const char* format, ...)
{
    PushCallerPosition(L);
    va_list arguments;
    va_start(arguments, format);
    lua_pushvfstring(L, format, arguments);
    va_end(arguments);
    lua_concat(L, 2);
    lua_error(L);
    __builtin_unreachable();
}

void RaiseTypeError(lua_State* L, int arg, const char* expected)
{
    if (lua_type(L, arg) == LUA_TNONE)
        RaiseFormatted(L, "missing argument #%d to '%s' (%s expected)", arg, RunningFunctionName(L), expected);
    const char* got = TypeNameOf(L, arg);
    RaiseFormatted(L, "invalid argument #%d to '%s' (%s expected, got %s)", arg, RunningFunctionName(L), expected, got);
}



double CheckNumber(lua_State* L, int arg)
{
    const int kind = lua_type(L, arg);
    if (kind == LUA_TNUMBER)
        return lua_tonumber(L, arg);
    if (kind == LUA_TSTRING && lua_isnumber(L, arg))
        return lua_tonumber(L, arg);
    RaiseTypeError(L, arg, "number");
}
double OptNumber(lua_State* L, int arg, double fallback)
{
    return lua_isnoneornil(L, arg) ? fallback : CheckNumber(L, arg);
}
int64_t CheckInteger(lua_State* L, int arg)
{
    const double value = CheckNumber(L, arg);
    if (!(value >= -9.2e18 && value <= 9.2e18))
        return value < 0 ? INT64_MIN : INT64_MAX;
    return int64_t(value);
}
int64_t OptInteger(lua_State* L, int arg, int64_t fallback)
{
    return lua_isnoneornil(L, arg) ? fallback : CheckInteger(L, arg);
}
const char* CheckText(lua_State* L, int arg, size_t& length)
{
    const int kind = lua_type(L, arg);
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER)
        RaiseTypeError(L, arg, "string");
    uint64_t size = 0;
    const char* text = ToText(L, arg, &size);
    length = size_t(size);
    return text;
}
core::StringView CheckString(lua_State* L, int arg)
{
    size_t length = 0;
    const char* text = CheckText(L, arg, length);
    return core::StringView(reinterpret_cast<const char8_t*>(text), length);
}
core::StringView OptString(lua_State* L, int arg, core::StringView fallback)
{
    if (lua_isnoneornil(L, arg))
        return fallback;
    return CheckString(L, arg);
}
void CheckType(lua_State* L, int arg, ValueType type)
{
    if (lua_type(L, arg) != static_cast<int>(type))
        RaiseTypeError(L, arg, lua_typename(L, static_cast<int>(type)));
}
void CheckAny(lua_State* L, int arg)
{
    if (lua_type(L, arg) == LUA_TNONE)
        luaL_error(L, "missing argument #%d to '%s'", arg, RunningFunctionName(L));
}
void RaiseArgumentError(lua_State* L, int arg, const char* message)
{
    RaiseFormatted(L, "invalid argument #%d to '%s' (%s)", arg, RunningFunctionName(L), message);
}

void RaiseErrorAt(lua_State* L, const char* message)
{
    PushCallerPosition(L);
    lua_pushstring(L, message);
    lua_concat(L, 2);
    lua_error(L);
    __builtin_unreachable();
}

namespace {

// The registry key of the table of chunks' comparison lines: short source name -> {line -> 1 for
// `<` alone, 2 for `<=` alone}.
const char kComparisonLinesKey = 0;

struct ComparisonNote
{
    const char* source;
    const char* marks;
    size_t length;
};

int NoteComparisonLinesProtected(lua_State* L)
{
    const ComparisonNote& note = *static_cast<const ComparisonNote*>(lua_touserdata(L, 1));
    if (note.length == 0)
    {
        // Nothing noted: an earlier chunk's lines no longer speak for the name.
        GetRegistryEntry(L, &kComparisonLinesKey);
        if (lua_istable(L, -1))
        {
            lua_pushnil(L);
            lua_setfield(L, -2, note.source);
        }
        return 0;
    }
    PushRegistryTable(L, &kComparisonLinesKey, 4);
    // The chunk loaded last under a name speaks for it (a script loaded again replaces its lines).
    lua_createtable(L, 0, 8);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, note.source);
    const int lines = lua_gettop(L);
    size_t at = 0;
    while (at < note.length)
    {
        lua_Number line = 0;
        while (at < note.length && note.marks[at] >= '0' && note.marks[at] <= '9' && line < 1e9)
            line = line * 10 + (note.marks[at++] - '0');
        if (at >= note.length || (note.marks[at] != '<' && note.marks[at] != '='))
            break;
        lua_pushnumber(L, line);
        lua_pushinteger(L, note.marks[at++] == '<' ? 1 : 2);
        lua_rawset(L, lines);
    }
    return 0;
}

// The operator a comparison on line `line` of chunk `source` used, or nullptr when the lowering
// did not note it as the only kind on its line.
const char* ComparisonOperatorAt(lua_State* L, const char* source, size_t sourceLength, lua_Number line)
{
    GetRegistryEntry(L, &kComparisonLinesKey);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return nullptr;
    }
    lua_pushlstring(L, source, sourceLength);
    lua_rawget(L, -2);
    const char* op = nullptr;
    if (lua_istable(L, -1))
    {
        lua_pushnumber(L, line);
        lua_rawget(L, -2);
        const lua_Integer kind = lua_tointeger(L, -1);
        op = kind == 1 ? "<" : kind == 2 ? "<=" : nullptr;
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return op;
}

// "<position>attempt to compare A with B" (or "two A values") as Luau words it, with the operator,
// into `out`: false when the message is none of those or the operator is not known.
bool RewordComparison(lua_State* L, const char* text, size_t length, core::String& out)
{
    const size_t position = PositionLength(text, length);
    size_t at = position;
    if (position < 4 || !StartsWith(text, length, "attempt to compare ", at))
        return false;
    // "<source>:<line>: ": the line's digits end two before the text.
    size_t digits = position - 2;
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
        --digits;
    if (digits == 0 || text[digits - 1] != ':')
        return false;
    lua_Number line = 0;
    for (size_t i = digits; i < position - 2; ++i)
        line = line * 10 + (text[i] - '0');
    const char* op = ComparisonOperatorAt(L, text, digits - 1, line);
    if (!op)
        return false;
    const std::string rest(text + at, length - at);
    std::string first;
    std::string second;
    const size_t with = rest.find(" with ");
    if (rest.compare(0, 4, "two ") == 0 && rest.size() > 11 && rest.compare(rest.size() - 7, 7, " values") == 0)
        first = second = rest.substr(4, rest.size() - 11);
    else if (with != std::string::npos)
    {
        first = rest.substr(0, with);
        second = rest.substr(with + 6);
    }
    else
        return false;
    out.Append(core::StringView(reinterpret_cast<const char8_t*>(text), at));
    const std::string worded = first + " " + op + " " + second;
    out.Append(core::StringView(reinterpret_cast<const char8_t*>(worded.data()), worded.size()));
    return true;
}

// Luau's text for the VM's "'for' initial value must be a number" (and the limit's and step's),
// with the type of the value the failing loop holds, read from the frame at `level`, which must
// still be on the stack (a message handler's): false when the message is none of those or the
// frame is no script function's (error() raised it). A thread that already failed cannot say:
// the VM keeps no position for its innermost frame.
bool RewordForLoopFault(lua_State* L, int level, const char* text, size_t length, core::String& out)
{
    static const struct
    {
        const char* vm;
        const char* local;
        const char* luau;
    } kChecks[] = {{"'for' initial value must be a number", "(for index)", "initial value"},
                   {"'for' limit must be a number", "(for limit)", "limit"},
                   {"'for' step must be a number", "(for step)", "step"}};
    const size_t position = PositionLength(text, length);
    for (const auto& check : kChecks)
    {
        size_t at = position;
        if (!StartsWith(text, length, check.vm, at) || at != length)
            continue;
        lua_Debug ar;
        if (!lua_getstack(L, level, &ar) || !lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0)
            return false;
        // The failing loop's hidden variables are the last ones active at its first instruction.
        const char* type = nullptr;
        for (int n = 1;; ++n)
        {
            const char* name = lua_getlocal(L, &ar, n);
            if (!name)
                break;
            if (std::strcmp(name, check.local) == 0)
                type = TypeNameOf(L, -1);
            lua_pop(L, 1);
        }
        if (!type)
            return false;
        out.Append(core::StringView(reinterpret_cast<const char8_t*>(text), position));
        const std::string worded = std::string("invalid 'for' ") + check.luau + " (number expected, got " + type + ")";
        out.Append(core::StringView(reinterpret_cast<const char8_t*>(worded.data()), worded.size()));
        return true;
    }
    return false;
}

// The message at `index` reworded by RewordForLoopFault or RewordMethodFault, for the failing
// frame at `level`.
void RewordFrameFaultAt(lua_State* L, int index, int level)
{
    size_t length = 0;
    const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
    // Cheap refusal first: most faults are none of these.
    if (!text || std::memchr(text, '\'', length) == nullptr)
        return;
    core::String reworded;
    if (!RewordForLoopFault(L, level, text, length, reworded) && !RewordMethodFault(L, level, text, length, reworded))
        return;
    lua_pushlstring(L, reinterpret_cast<const char*>(reworded.Data()), reworded.Size());
    lua_replace(L, index);
}

// The protected call's message handler: runs at the failing frame (level 1), before the stack
// unwinds, so what only that frame holds can still be read.
int RewordAtFault(lua_State* L)
{
    lua_settop(L, 1);
    RewordFrameFaultAt(L, 1, 1);
    return 1;
}

} // namespace

void NoteComparisonLines(lua_State* L, const char* source, const char* text, size_t length)
{
    const size_t markerLength = sizeof(kComparisonLinesMarker) - 1;
    // The marker follows the chunk's last line feed: only that line is searched.
    size_t from = length;
    while (from > 0 && text[from - 1] != '\n')
        --from;
    // The last marker is the lowering's: a string literal of the script's comes before it.
    for (size_t i = length; i >= from + markerLength; --i)
    {
        const size_t at = i - markerLength;
        if (std::memcmp(text + at, kComparisonLinesMarker, markerLength) != 0)
            continue;
        ComparisonNote note{source, text + i, length - i};
        // Protected: a state out of memory only loses the operator from its messages.
        if (lua_cpcall(L, NoteComparisonLinesProtected, &note) != 0)
            lua_pop(L, 1);
        return;
    }
}

void RewordErrorAt(lua_State* L, int index)
{
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    if (lua_type(L, index) != LUA_TSTRING)
        return;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    core::String reworded;
    if (lua_topointer(L, index) != Vm(L).raisedByScript && RewordComparison(L, text, length, reworded))
    {
        lua_pushlstring(L, reinterpret_cast<const char*>(reworded.Data()), reworded.Size());
        lua_replace(L, index);
        return;
    }
    if (!Reword(text, length, reworded))
        return;
    lua_pushlstring(L, reinterpret_cast<const char*>(reworded.Data()), reworded.Size());
    lua_replace(L, index);
}

namespace {

// The chunk's bytecode without its debug information, compiled once per process in a state of its
// own: every context loads it instead of parsing the text again, and keeps no line or name tables
// for code that no script wrote (its frames are skipped wherever a script line is wanted). Empty
// when it could not be made (the text is parsed then).
const std::string& ProtectedCallBytecode()
{
    static const std::string bytecode = [] {
        std::string dumped;
        lua_State* scratch = luaL_newstate();
        if (!scratch)
            return dumped;
        lua_pushcfunction(scratch, luaopen_string);
        if (lua_pcall(scratch, 0, 0, 0) == 0)
        {
            lua_getglobal(scratch, "string");
            lua_getfield(scratch, -1, "dump");
        }
        if (lua_isfunction(scratch, -1) &&
            luaL_loadbuffer(scratch, kProtectedCallChunk, std::strlen(kProtectedCallChunk), kInternalChunkName) == 0)
        {
            lua_pushboolean(scratch, 1); // stripped
            size_t size = 0;
            if (lua_pcall(scratch, 2, 1, 0) == 0 && lua_tolstring(scratch, -1, &size))
                dumped.assign(lua_tostring(scratch, -1), size);
        }
        lua_close(scratch);
        return dumped;
    }();
    return bytecode;
}

int LoadProtectedCallChunk(lua_State* L)
{
    const std::string& bytecode = ProtectedCallBytecode();
    if (!bytecode.empty())
        return luaL_loadbufferx(L, bytecode.data(), bytecode.size(), kInternalChunkName, "b");
    return luaL_loadbufferx(L, kProtectedCallChunk, std::strlen(kProtectedCallChunk), kInternalChunkName, "t");
}

} // namespace

void OpenProtectedCalls(lua_State* L)
{
    lua_pushcfunction(L, RewordAtFault);
    Vm(L).faultHandler = luaL_ref(L, LUA_REGISTRYINDEX);
    if (LoadProtectedCallChunk(L) != 0)
    {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "pcall");
    lua_getfield(L, LUA_GLOBALSINDEX, "xpcall");
    lua_pushcfunction(L, RewordAtFault);
    lua_pushcclosure(L, BookProtectedCall, 1);
    lua_call(L, 3, 3);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_COLIBNAME);
    lua_insert(L, -2);
    lua_setfield(L, -2, "yield");
    lua_pop(L, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
    lua_setfield(L, LUA_GLOBALSINDEX, "pcall");
}

} // namespace foundation::script::luavm
