// The string library's pattern functions (find, match, gmatch, gsub) through the bounded matcher
// (LuaPattern.h): its steps count against the entry's instruction budget, and a replacement
// function's calls against the nesting bound.
#include "Foundation/ScriptLuau/LuaPattern.h"
#include "Foundation/ScriptLuau/LuaVmState.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstring>

namespace foundation::script::luavm {

namespace {

// Adds the matcher's reported steps to the running entry's count and returns CheckLimits' verdict.
// With no entry running, nothing is counted and the match may go on.
bool PatternTick(void* context, uint64_t steps)
{
    lua_State* L = static_cast<lua_State*>(context);
    VmState& vm = Vm(L);
    if (vm.entries == 0)
        return true;
    vm.executed += steps;
    return CheckLimits(vm);
}

// Fills in everything but the capture level, which the callers reset to 0 before each attempt. The
// pattern's end is computed from the arguments, so a leading '^' has to be stripped from both
// pointer and length beforehand.
void InitPattern(lua_State* L, PatternState& state, const char* subject, size_t subjectLength, const char* pattern,
                 size_t patternLength)
{
    state.subject = subject;
    state.subjectEnd = subject + subjectLength;
    state.patternEnd = pattern + patternLength;
    state.tick = &PatternTick;
    state.tickContext = L;
}

// Raises for a malformed or refused match.
void CheckPattern(lua_State* L, const PatternState& state)
{
    // Tested before the error text, so a match cut short by the budget is reported as that.
    if (state.stopped)
        RaiseSpent(L);
    if (state.error)
        luaL_error(L, "%s", state.error);
}

// Turns a position counted from the end into a 1-based one. With length 5, -1 gives 5 and -7 gives
// 0; a position past the end comes back unchanged, so the caller must clamp it.
int64_t RelativePosition(int64_t position, size_t length) noexcept
{
    if (position < 0)
        position += int64_t(length) + 1;
    return position >= 0 ? position : 0;
}

// Pushes exactly one value or raises. `index` is 0-based; index 0 without any captures stands for
// the whole match, which is why "%1" works in a replacement for a pattern that has no parentheses.
void PushCapture(lua_State* L, const PatternState& state, int index, const char* start, const char* end)
{
    if (index >= state.level)
    {
        if (index == 0)
            lua_pushlstring(L, start, size_t(end - start));
        else
            luaL_error(L, "invalid capture index");
        return;
    }
    const ptrdiff_t length = state.captures[index].length;
    if (length == kCaptureUnfinished)
        luaL_error(L, "unfinished capture");
    if (length == kCapturePosition)
        lua_pushinteger(L, state.captures[index].start - state.subject + 1);
    else
        lua_pushlstring(L, state.captures[index].start, size_t(length));
}

// Returns how many values were pushed. A null `start` suppresses the whole match that otherwise
// stands in for missing captures; find relies on this, having already pushed the positions.
int PushCaptures(lua_State* L, const PatternState& state, const char* start, const char* end)
{
    const int count = (state.level == 0 && start) ? 1 : state.level;
    luaL_checkstack(L, count, "too many captures");
    for (int i = 0; i < count; ++i)
        PushCapture(L, state, i, start, end);
    return count;
}

int FindOrMatch(lua_State* L, bool find)
{
    size_t length = 0;
    size_t patternLength = 0;
    const char* subject = CheckText(L, 1, length);
    const char* pattern = CheckText(L, 2, patternLength);
    // Becomes a 0-based offset kept within 0..length. For length 5, -2 gives 4 and then 3, while 9
    // is clamped to 5, where an empty match is still possible.
    int64_t init = RelativePosition(OptInteger(L, 3, 1), length) - 1;
    if (init < 0)
        init = 0;
    else if (uint64_t(init) > length)
        init = int64_t(length);
    if (find && (lua_toboolean(L, 4) || PatternIsPlain(pattern, patternLength)))
    {
        // The search bypasses the matcher and its tick, so its cost is charged up front: one step
        // per 64 bytes left, hence 10 for 640 bytes.
        ChargeSteps(L, (length - size_t(init)) / 64);
        const void* at = memmem(subject + init, length - size_t(init), pattern, patternLength);
        if (at)
        {
            const char* found = static_cast<const char*>(at);
            lua_pushinteger(L, found - subject + 1);
            lua_pushinteger(L, ptrdiff_t(found - subject) + ptrdiff_t(patternLength));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    const bool anchor = patternLength > 0 && *pattern == '^';
    if (anchor)
    {
        ++pattern;
        --patternLength;
    }
    PatternState state;
    InitPattern(L, state, subject, length, pattern, patternLength);
    const char* start = subject + init;
    do
    {
        state.level = 0;
        const char* end = PatternMatch(state, start, pattern);
        CheckPattern(L, state);
        if (end)
        {
            if (find)
            {
                // The end pointer lies one past the match, which equals the 1-based position of
                // its last character: "ll" in "hello" gives 3 and 4. An empty match gives an end
                // one below its start.
                lua_pushinteger(L, start - subject + 1);
                lua_pushinteger(L, end - subject);
                return PushCaptures(L, state, nullptr, nullptr) + 2;
            }
            return PushCaptures(L, state, start, end);
        }
    } while (start++ < state.subjectEnd && !anchor);
    lua_pushnil(L);
    return 1;
}

// Upvalues are the subject, the pattern and the byte offset to resume from; the matcher's state is
// rebuilt on each call. A leading '^' is not stripped here, unlike in find, match and gsub.
int GmatchNext(lua_State* L)
{
    size_t length = 0;
    size_t patternLength = 0;
    const char* subject = lua_tolstring(L, lua_upvalueindex(1), &length);
    const char* pattern = lua_tolstring(L, lua_upvalueindex(2), &patternLength);
    PatternState state;
    InitPattern(L, state, subject, length, pattern, patternLength);
    for (const char* start = subject + lua_tointeger(L, lua_upvalueindex(3)); start <= state.subjectEnd; ++start)
    {
        state.level = 0;
        const char* end = PatternMatch(state, start, pattern);
        CheckPattern(L, state);
        if (end)
        {
            // Without the extra step an empty match would be found again forever. On "ab", empty
            // matches at offsets 0, 1 and 2 store 3 at last, past the end, so the next call
            // returns nothing.
            lua_Integer next = end - subject;
            if (end == start)
                ++next; // an empty match moves on by one
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(L, state, start, end);
        }
    }
    return 0;
}

// Appends the replacement for one match to the buffer. The buffer may keep pieces on the stack, so
// the replacement is addressed by its fixed index 3 and each pushed value is consumed by
// luaL_addvalue.
void AddReplacement(lua_State* L, PatternState& state, luaL_Buffer& buffer, const char* start, const char* end)
{
    const int kind = lua_type(L, 3);
    if (kind == LUA_TNUMBER || kind == LUA_TSTRING)
    {
        uint64_t length = 0;
        const char* replacement = ToText(L, 3, &length);
        for (size_t i = 0; i < length; ++i)
        {
            // A '%' that ends the text is copied as it is; before a non-digit it is dropped, so
            // "%%" yields "%".
            if (replacement[i] != '%' || i + 1 >= length)
            {
                luaL_addchar(&buffer, replacement[i]);
                continue;
            }
            const char c = replacement[++i];
            if (c < '0' || c > '9')
                luaL_addchar(&buffer, c);
            else if (c == '0')
                luaL_addlstring(&buffer, start, size_t(end - start));
            else
            {
                PushCapture(L, state, c - '1', start, end);
                luaL_addvalue(&buffer);
            }
        }
        return;
    }
    if (kind == LUA_TFUNCTION)
    {
        NestingGuard nesting(L);
        lua_pushvalue(L, 3);
        const int count = PushCaptures(L, state, start, end);
        lua_call(L, count, 1);
    }
    else
    {
        PushCapture(L, state, 0, start, end);
        lua_gettable(L, 3);
    }
    // False or nil keeps the matched text. ToText turns a number into its text in place, so the
    // buffer receives Luau's digits.
    if (!lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlstring(L, start, size_t(end - start));
    }
    else if (!ToText(L, -1, nullptr))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(&buffer);
}

} // namespace

int StringFind(lua_State* L) { return FindOrMatch(L, true); }
int StringMatch(lua_State* L) { return FindOrMatch(L, false); }

int StringGmatch(lua_State* L)
{
    (void)CheckString(L, 1);
    (void)CheckString(L, 2);
    // Drops extra arguments so that the closure takes exactly subject, pattern and offset, in that
    // order.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, GmatchNext, 3);
    return 1;
}

int StringGsub(lua_State* L)
{
    size_t length = 0;
    size_t patternLength = 0;
    const char* subject = CheckText(L, 1, length);
    const char* pattern = CheckText(L, 2, patternLength);
    const int kind = lua_type(L, 3);
    // The default cannot cut the work short: an empty pattern matches at most length + 1 times, as
    // in "abc" with 4. A limit of 0 or less returns the subject unchanged.
    const int64_t limit = OptInteger(L, 4, int64_t(length) + 1);
    if (!(kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE))
        RaiseArgumentError(L, 3, "string/function/table expected");
    const bool anchor = patternLength > 0 && *pattern == '^';
    if (anchor)
    {
        ++pattern;
        --patternLength;
    }
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    PatternState state;
    InitPattern(L, state, subject, length, pattern, patternLength);
    const char* at = subject;
    lua_Integer replaced = 0;
    while (replaced < limit)
    {
        state.level = 0;
        const char* end = PatternMatch(state, at, pattern);
        CheckPattern(L, state);
        if (end)
        {
            ++replaced;
            AddReplacement(L, state, buffer, at, end);
        }
        // Each pass moves on or ends the loop: a non-empty match is skipped whole, otherwise one
        // character is copied, even after an empty match was replaced.
        if (end && end > at)
            at = end;
        else if (at < state.subjectEnd)
            luaL_addchar(&buffer, *at++);
        else
            break;
        if (anchor)
            break;
    }
    // Copies what a reached limit or an anchor left unvisited: "hello" with "l", "L" and limit 1
    // has "heL" in the buffer and gains "lo".
    luaL_addlstring(&buffer, at, size_t(state.subjectEnd - at));
    luaL_pushresult(&buffer);
    lua_pushinteger(L, replaced);
    return 2;
}

} // namespace foundation::script::luavm
