#include "Foundation/ScriptLuau/LuaVm.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/ScriptLuau/LuaPattern.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
#include <luajit-2.1/luajit.h>
#include <luajit-2.1/lualib.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace foundation::script::luavm {

namespace {

enum class Spent : uint8_t
{
    No,
    Instructions,
    Time,
};

// Nearly every block a new state makes while its libraries are opened lives as long as the state,
// so those blocks are cut from one region allocated with the state's own record: hundreds of
// allocations and frees per state fewer for the general allocator. A block of it freed early stays
// unused until the state closes; once the state is made, every block comes from the allocator. The
// region is sized by what set-up took before, so only the first state's has an unused tail.
struct SetUpRegion
{
    static constexpr uint64_t kFirstSize = 48 * 1024; // before any set-up was measured
    static constexpr uint64_t kMaxSize = 256 * 1024;
    unsigned char* bytes = nullptr;
    uint64_t size = 0;
    uint64_t used = 0;
    uint64_t wanted = 0; // what the set-up asked for, the blocks that did not fit included
    bool open = false;

    static uint64_t Rounded(uint64_t size) noexcept { return (size + 15) & ~uint64_t(15); }
    bool Holds(const void* block) const noexcept
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        const uintptr_t first = reinterpret_cast<uintptr_t>(bytes);
        return at >= first && at - first < size;
    }
    void* Take(uint64_t size) noexcept
    {
        if (!open)
            return nullptr;
        const uint64_t rounded = Rounded(size);
        wanted += rounded;
        if (rounded > this->size - used)
            return nullptr;
        void* block = bytes + used;
        used += rounded;
        return block;
    }
};

// The state's own record, reached from any of its threads as the allocator's user data; its set-up
// region follows it in the same block.
struct alignas(16) VmState
{

    core::IAllocator* allocator = nullptr;
    SandboxLimits limits;
    uint64_t bytes = 0;
    uint64_t executed = 0;
    uint64_t clockDue = 0; // the count at which a library charge next reads the clock
    int64_t deadline = 0; // steady clock, nanoseconds
    uint32_t entries = 0; // entries in progress
    uint32_t nesting = 0; // entries plus library callbacks in progress
    int hookInterval = 1000;
    Spent spent = Spent::No;
    bool ranOutOfMemory = false;
    int getFieldThunk = LUA_NOREF;
    int setFieldThunk = LUA_NOREF;
    // Debugging: the line hook runs beside the count hook while a step callback is set, and
    // offers lines of the innermost thread resumed with single-stepping only.
    StepCallback stepCallback = nullptr;
    void* stepData = nullptr;
    lua_State* steppingThread = nullptr;
    bool breaking = false;
    bool everBroke = false; // no thread was ever broken: no lookup needed

    // Builtins that a yield may cross, unlike engine functions that call back into script code.
    const void* pcallFunction = nullptr;
    const void* xpcallFunction = nullptr;

    SetUpRegion setUp;
    uint64_t outsideBytes = 0; // live bytes of blocks that are not in the set-up region

    uint32_t deferredLibraries = 0; // bits of the libraries not yet installed (LuauLibrary.cpp)
};

// The most a state's set-up took so far (0 before the first): the next state's region is made that
// size. Set-ups differ by a few bytes, so the largest keeps later ones inside their region.
std::atomic<uint64_t> s_setUpBytes{0};

int64_t NowNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

VmState& Vm(lua_State* L)
{
    void* data = nullptr;
    (void)lua_getallocf(L, &data);
    return *static_cast<VmState*>(data);
}

void* AccountingAlloc(void* data, void* block, size_t oldSize, size_t newSize)
{
    VmState& vm = *static_cast<VmState*>(data);
    if (newSize == 0)
    {
        if (block)
        {
            if (!vm.setUp.Holds(block))
            {
                vm.allocator->Free(block);
                vm.outsideBytes -= oldSize;
            }
            vm.bytes -= oldSize;
        }
        return nullptr;
    }
    if (block && newSize <= oldSize)
    {
        if (!vm.setUp.Holds(block))
            vm.outsideBytes -= oldSize - newSize;
        vm.bytes -= oldSize - newSize;
        return block;
    }
    const uint64_t held = block ? oldSize : 0;
    // Only script code is refused: the VM cannot recover from a failed allocation outside a protected call.
    if (vm.entries > 0 && vm.bytes - held + newSize > vm.limits.memoryBudget)
    {
        vm.ranOutOfMemory = true;
        return nullptr;
    }
    void* grown = vm.setUp.Take(newSize);
    if (!grown)
    {
        grown = vm.allocator->Allocate(newSize, 16);
        if (!grown)
        {
            vm.ranOutOfMemory = true;
            return nullptr;
        }
        vm.outsideBytes += newSize;
    }
    if (block)
    {
        std::memcpy(grown, block, oldSize);
        if (!vm.setUp.Holds(block))
        {
            vm.allocator->Free(block);
            vm.outsideBytes -= oldSize;
        }
    }
    vm.bytes += newSize - held;
    return grown;
}

const char* SpentText(Spent spent) noexcept
{
    return spent == Spent::Time ? kTimeBudgetText : kInstructionBudgetText;
}

// Marks the entry spent when the count or the clock passed its limit.
bool CheckLimits(VmState& vm) noexcept
{
    if (vm.spent != Spent::No)
        return false;
    if (vm.executed >= vm.limits.instructionBudget)
        vm.spent = Spent::Instructions;
    else if (NowNanoseconds() >= vm.deadline)
        vm.spent = Spent::Time;
    return vm.spent == Spent::No;
}

void Hook(lua_State* L, lua_Debug* ar);

void ArmHook(lua_State* L, int interval)
{
    const int mask = Vm(L).stepCallback ? (LUA_MASKCOUNT | LUA_MASKLINE) : LUA_MASKCOUNT;
    lua_sethook(L, Hook, mask, interval);
}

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

// Marks the thread broken with the names of its innermost frame's locals (the table on top,
// popped), or clears the mark (nothing on top).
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

// Raises `text` at the innermost line of the script's own code on the stack, from `firstLevel` on.
int RaiseAtScriptLine(lua_State* L, const char* text, int firstLevel = 1)
{
    lua_Debug ar;
    for (int level = firstLevel; lua_getstack(L, level, &ar); ++level)
    {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0 && std::strcmp(ar.source, kInternalChunkName) != 0)
        {
            lua_pushfstring(L, "%s:%d: %s", ar.short_src, ar.currentline, text);
            return lua_error(L);
        }
    }
    lua_pushstring(L, text);
    return lua_error(L);
}

void CountHook(lua_State* L, lua_Debug* ar);

void Hook(lua_State* L, lua_Debug* ar)
{
    if (ar->event == LUA_HOOKLINE)
        StepHook(L, ar);
    else
        CountHook(L, ar);
}

void CountHook(lua_State* L, lua_Debug*)
{
    VmState& vm = Vm(L);
    if (vm.entries == 0)
        return;
    if (vm.spent == Spent::No)
    {
        vm.executed += static_cast<uint64_t>(vm.hookInterval);
        if (CheckLimits(vm))
            return;
    }
    // Spent: every instruction raises again until the entry returns.
    ArmHook(L, 1);
    // luaL_error would name the caller's position; the running line is the one to blame (the
    // innermost script line when the library's own script code runs).
    RaiseAtScriptLine(L, SpentText(vm.spent), 0);
}

// Raises the spent text at the innermost script line on the stack (a tail call leaves the
// library function without a Lua caller of its own).
int RaiseSpent(lua_State* L)
{
    ArmHook(L, 1);
    return RaiseAtScriptLine(L, SpentText(Vm(L).spent));
}

// Library work charged as instructions; raises when the entry is spent.
void Charge(lua_State* L, uint64_t steps)
{
    VmState& vm = Vm(L);
    if (vm.entries == 0)
        return;
    if (vm.spent == Spent::No)
    {
        vm.executed += steps;
        // The clock is read as often as the count hook reads it: once per interval of charged steps.
        if (vm.executed < vm.clockDue && vm.executed < vm.limits.instructionBudget)
            return;
        vm.clockDue = vm.executed + uint64_t(vm.hookInterval);
        if (CheckLimits(vm))
            return;
    }
    RaiseSpent(L);
}

// Counts one level of library call that calls back into script code.
class NestingGuard
{
public:
    explicit NestingGuard(lua_State* L) : m_vm(Vm(L))
    {
        if (m_vm.nesting >= m_vm.limits.nestingLimit)
            luaL_error(L, "%s", kNativeDepthText);
        ++m_vm.nesting;
    }
    ~NestingGuard()
    {
        if (m_vm.nesting > 0)
            --m_vm.nesting;
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    VmState& m_vm;
};

bool BeginEntry(lua_State* L)
{
    VmState& vm = Vm(L);
    if (vm.nesting >= vm.limits.nestingLimit)
        return false;
    if (vm.entries == 0)
    {
        vm.executed = 0;
        vm.clockDue = uint64_t(vm.hookInterval);
        vm.spent = Spent::No;
        vm.ranOutOfMemory = false;
        const double nanoseconds = vm.limits.deadlineSeconds * 1e9;
        vm.deadline = NowNanoseconds() + (nanoseconds > 9e18 ? int64_t(9e18) : int64_t(nanoseconds));
        ArmHook(L, vm.hookInterval);
    }
    ++vm.entries;
    ++vm.nesting;
    return true;
}

void EndEntry(lua_State* L)
{
    VmState& vm = Vm(L);
    --vm.entries;
    if (vm.nesting > 0)
        --vm.nesting;
    if (vm.entries != 0)
        return;
    // Re-armed whatever happened: a spent entry left the hook on every instruction.
    vm.nesting = 0;
    vm.spent = Spent::No;
    ArmHook(L, vm.hookInterval);
}

int RefuseEntry(lua_State* L)
{
    lua_pushstring(L, kNativeDepthText);
    return kStatusRuntimeError;
}

// --- the sandbox's own library functions ------------------------------------------------------

// A script decides how long its text is; the log takes a bounded line.
constexpr uint64_t kMaxPrinted = 4096;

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
            const uint64_t room = line.Size() > kMaxPrinted ? 0 : kMaxPrinted + 1 - line.Size();
            line.Append(reinterpret_cast<const char8_t*>(text), length < room ? length : room);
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
    lua_pushnumber(L, double(kilobytes) + double(remainder) / 1024.0);
    return 1;
}

// Text chunks only: a binary chunk is unverified code.
int LoadTextChunk(lua_State* L, const char* text, size_t length, const char* name)
{
    const int status = luaL_loadbufferx(L, text, length, name, "t");
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int LoadString(lua_State* L)
{
    size_t length = 0;
    const char* text = CheckText(L, 1, length);
    const char* name = luaL_optstring(L, 2, text);
    return LoadTextChunk(L, text, length, name);
}

int Load(lua_State* L)
{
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
            lua_pushvalue(L, 1);
            lua_call(L, 0, 1);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                break;
            }
            if (!lua_isstring(L, -1))
                return luaL_error(L, "reader function must return a string");
            if (lua_objlen(L, -1) == 0)
            {
                lua_pop(L, 1);
                break;
            }
            luaL_addvalue(&buffer);
        }
    }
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

// --- coroutines, with their nesting bounded (each resume is a C frame) --------------------------

// Null when `co` can be resumed from `L`; otherwise how it stands ("running", "normal", "dead").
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

int ResumeCoroutine(lua_State* L, lua_State* co, int argCount)
{
    // A thread the debugger holds is resumed by the debugger only.
    const char* what = lua_status(co) == LUA_YIELD && IsMarkedBroken(co) ? "held" : WhyNotResumable(L, co);
    if (what)
    {
        lua_pushfstring(L, "cannot resume %s coroutine", what);
        return -1;
    }
    if (!lua_checkstack(co, argCount))
        return luaL_error(L, "too many arguments to resume");
    lua_xmove(L, co, argCount);
    int resumed;
    {
        NestingGuard nesting(L);
        resumed = lua_resume(co, argCount);
    }
    if (resumed == 0 || resumed == LUA_YIELD)
    {
        const int results = lua_gettop(co);
        if (!lua_checkstack(L, results + 1))
            return luaL_error(L, "too many results to resume");
        lua_xmove(co, L, results);
        return results;
    }
    // The error stays on the dead thread too, for coroutine.close to report.
    lua_pushvalue(co, -1);
    lua_xmove(co, L, 1);
    return -1;
}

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

// Whether a message already starts with "<source>:<line>: ", as every raised script error does.
bool HasPosition(const char* text, size_t length) noexcept { return PositionLength(text, length) > 0; }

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

// --- strings: patterns through the bounded matcher ----------------------------------------------

bool PatternTick(void* context, uint64_t steps)
{
    lua_State* L = static_cast<lua_State*>(context);
    VmState& vm = Vm(L);
    if (vm.entries == 0)
        return true;
    vm.executed += steps;
    return CheckLimits(vm);
}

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
    if (state.stopped)
        RaiseSpent(L);
    if (state.error)
        luaL_error(L, "%s", state.error);
}

int64_t RelativePosition(int64_t position, size_t length) noexcept
{
    if (position < 0)
        position += int64_t(length) + 1;
    return position >= 0 ? position : 0;
}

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
    int64_t init = RelativePosition(OptInteger(L, 3, 1), length) - 1;
    if (init < 0)
        init = 0;
    else if (uint64_t(init) > length)
        init = int64_t(length);
    if (find && (lua_toboolean(L, 4) || PatternIsPlain(pattern, patternLength)))
    {
        Charge(L, (length - size_t(init)) / 64);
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

int StringFind(lua_State* L) { return FindOrMatch(L, true); }
int StringMatch(lua_State* L) { return FindOrMatch(L, false); }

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

int StringGmatch(lua_State* L)
{
    (void)CheckString(L, 1);
    (void)CheckString(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, GmatchNext, 3);
    return 1;
}

void AddReplacement(lua_State* L, PatternState& state, luaL_Buffer& buffer, const char* start, const char* end)
{
    const int kind = lua_type(L, 3);
    if (kind == LUA_TNUMBER || kind == LUA_TSTRING)
    {
        uint64_t length = 0;
        const char* replacement = ToText(L, 3, &length);
        for (size_t i = 0; i < length; ++i)
        {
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
    if (!lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlstring(L, start, size_t(end - start));
    }
    else if (!ToText(L, -1, nullptr))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(&buffer);
}

int StringGsub(lua_State* L)
{
    size_t length = 0;
    size_t patternLength = 0;
    const char* subject = CheckText(L, 1, length);
    const char* pattern = CheckText(L, 2, patternLength);
    const int kind = lua_type(L, 3);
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
        if (end && end > at)
            at = end;
        else if (at < state.subjectEnd)
            luaL_addchar(&buffer, *at++);
        else
            break;
        if (anchor)
            break;
    }
    luaL_addlstring(&buffer, at, size_t(state.subjectEnd - at));
    luaL_pushresult(&buffer);
    lua_pushinteger(L, replaced);
    return 2;
}

// --- state set-up -----------------------------------------------------------------------------

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void SetFunction(lua_State* L, int table, const char* name, lua_CFunction function)
{
    lua_pushcfunction(L, function);
    lua_setfield(L, table, name);
}

void ClearFields(lua_State* L, int table, std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        lua_pushnil(L);
        lua_setfield(L, table, name);
    }
}

int GetFieldThunk(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

int SetFieldThunk(lua_State* L)
{
    lua_settable(L, 1);
    return 0;
}

int SetUp(lua_State* L)
{
    // The VM's library openers fill the tables registered here under their names instead of making
    // their own: each is made once at the size it ends with (the engine's additions included), so
    // set-up rehashes none of them. The table itself holds only these; nothing reads it afterwards.
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "_LOADED");
    const int loaded = lua_gettop(L);
    static const struct
    {
        const char* name;
        lua_CFunction open;
        int size;
    } kVmLibraries[] = {{LUA_COLIBNAME, nullptr, 8}, {LUA_STRLIBNAME, luaopen_string, 17}, {LUA_MATHLIBNAME, luaopen_math, 39}};
    for (const auto& library : kVmLibraries)
    {
        lua_createtable(L, 0, library.size);
        lua_setfield(L, loaded, library.name);
    }
    OpenLibrary(L, luaopen_base, ""); // coroutine too
    OpenTableLibrary(L);
    for (const auto& library : kVmLibraries)
    {
        if (library.open)
            OpenLibrary(L, library.open, library.name);
        lua_getfield(L, loaded, library.name);
        lua_setfield(L, LUA_GLOBALSINDEX, library.name);
    }
    lua_pop(L, 1);
    OpenOs(L);

    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const int globals = lua_gettop(L);
    lua_getfield(L, globals, "pcall");
    Vm(L).pcallFunction = lua_topointer(L, -1);
    lua_getfield(L, globals, "xpcall");
    Vm(L).xpcallFunction = lua_topointer(L, -1);
    lua_pop(L, 2);
    // Only what the opened libraries set: clearing an absent name would still make its string.
    ClearFields(L, globals, {"dofile", "loadfile", "newproxy"});
    SetFunction(L, globals, "load", Load);
    SetFunction(L, globals, "loadstring", LoadString);
    SetFunction(L, globals, "collectgarbage", CollectGarbageCount);

    lua_getfield(L, globals, LUA_STRLIBNAME);
    const int strings = lua_gettop(L);
    ClearFields(L, strings, {"dump"});
    SetFunction(L, strings, "find", StringFind);
    SetFunction(L, strings, "match", StringMatch);
    SetFunction(L, strings, "gmatch", StringGmatch);
    SetFunction(L, strings, "gsub", StringGsub);
    lua_pop(L, 1);

    lua_getfield(L, globals, LUA_COLIBNAME);
    const int coroutines = lua_gettop(L);
    SetFunction(L, coroutines, "resume", CoResume);
    SetFunction(L, coroutines, "wrap", CoWrap);
    SetFunction(L, coroutines, "close", CoClose);
    lua_pop(L, 1);

    OpenLuauLibrary(L);
    OpenProtectedCalls(L);
    // print writes what Luau's tostring writes.
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    lua_pushcclosure(L, Print, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");

    VmState& vm = Vm(L);
    lua_pushcfunction(L, GetFieldThunk);
    vm.getFieldThunk = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, SetFieldThunk);
    vm.setFieldThunk = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

int Absolute(lua_State* L, int index)
{
    if (index == 0)
        return LUA_GLOBALSINDEX;
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

void FreeRecord(VmState* vm)
{
    core::IAllocator* allocator = vm->allocator;
    vm->~VmState();
    allocator->Free(vm);
}

} // namespace

lua_State* NewState(core::IAllocator& allocator, const SandboxLimits& limits)
{
    const uint64_t measured = s_setUpBytes.load(std::memory_order_relaxed);
    const uint64_t regionSize = measured ? measured : SetUpRegion::kFirstSize;
    void* block = allocator.Allocate(sizeof(VmState) + regionSize, alignof(VmState));
    if (!block)
        return nullptr;
    VmState* vm = ::new (block) VmState();
    vm->setUp.bytes = reinterpret_cast<unsigned char*>(vm + 1);
    vm->setUp.size = regionSize;
    vm->allocator = &allocator;
    vm->limits = limits;
    const uint64_t interval = limits.instructionBudget / 100;
    vm->hookInterval = interval < 1 ? 1 : (interval > 1000 ? 1000 : int(interval));
    vm->setUp.open = true;
    lua_State* L = lua_newstate(AccountingAlloc, vm);
    if (!L)
    {
        FreeRecord(vm);
        return nullptr;
    }
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    const int status = lua_cpcall(L, SetUp, nullptr);
    vm->setUp.open = false;
    const uint64_t wanted = vm->setUp.wanted < SetUpRegion::kMaxSize ? vm->setUp.wanted : SetUpRegion::kMaxSize;
    uint64_t largest = measured;
    while (status == 0 && wanted > largest &&
           !s_setUpBytes.compare_exchange_weak(largest, wanted, std::memory_order_relaxed))
    {
    }
    if (status != 0)
    {
        CloseState(L);
        return nullptr;
    }
    ArmHook(L, vm->hookInterval);
    return L;
}

void CloseState(lua_State* L)
{
    if (!L)
        return;
    VmState* vm = &Vm(L);
    lua_close(L);
    FreeRecord(vm);
}

uint64_t BytesInUse(lua_State* L) { return Vm(L).bytes; }

uint32_t DeferredLibraries(lua_State* L) { return Vm(L).deferredLibraries; }
void SetDeferredLibraries(lua_State* L, uint32_t bits) { Vm(L).deferredLibraries = bits; }

uint64_t BytesHeld(lua_State* L)
{
    const VmState& vm = Vm(L);
    return sizeof(VmState) + vm.setUp.size + vm.outsideBytes;
}

void CollectGarbage(lua_State* L) { lua_gc(L, LUA_GCCOLLECT, 0); }

void CollectAfterMemoryFault(lua_State* L)
{
    VmState& vm = Vm(L);
    if (vm.entries != 0 || !vm.ranOutOfMemory)
        return;
    // The VM has no emergency collection: what the failed entry built goes now.
    vm.ranOutOfMemory = false;
    lua_gc(L, LUA_GCCOLLECT, 0);
}

int LoadText(lua_State* L, core::StringView text, core::StringView chunkName)
{
    core::String name(u8"=");
    name.Append(chunkName);
    return luaL_loadbufferx(L, reinterpret_cast<const char*>(text.Data()), text.Size(),
                            reinterpret_cast<const char*>(name.CStr()), "t");
}

int ProtectedCall(lua_State* L, int argCount, int resultCount)
{
    if (!BeginEntry(L))
    {
        lua_pop(L, argCount + 1);
        return RefuseEntry(L);
    }
    const int status = lua_pcall(L, argCount, resultCount, 0);
    EndEntry(L);
    if (Vm(L).entries == 0)
        CollectAfterMemoryFault(L);
    return status;
}

int Resume(lua_State* thread, int argCount) { return Resume(thread, argCount, false); }

int Resume(lua_State* thread, int argCount, bool singleStep)
{
    // A scheduled thread that script code resumed itself (coroutine.running) may be dead or busy.
    if (const char* what = WhyNotResumable(nullptr, thread))
    {
        lua_settop(thread, 0);
        lua_pushfstring(thread, "cannot resume %s coroutine", what);
        return kStatusRuntimeError;
    }
    if (!BeginEntry(thread))
    {
        lua_pop(thread, argCount + 1);
        return RefuseEntry(thread);
    }
    VmState& vm = Vm(thread);
    if (lua_status(thread) == LUA_YIELD && IsMarkedBroken(thread))
        MarkBroken(thread, false);
    lua_State* const outer = vm.steppingThread;
    vm.steppingThread = singleStep ? thread : nullptr;
    vm.breaking = false;
    int status = lua_resume(thread, argCount);
    if (status == LUA_YIELD && vm.breaking)
        status = kStatusBreak;
    else if (status == LUA_YIELD && IsMarkedBroken(thread))
        MarkBroken(thread, false);
    vm.breaking = false;
    vm.steppingThread = outer;
    EndEntry(thread);
    return status;
}

int GetField(lua_State* L, int index, core::StringView name)
{
    const int table = Absolute(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, Vm(L).getFieldThunk);
    lua_pushvalue(L, table);
    lua_pushlstring(L, reinterpret_cast<const char*>(name.Data()), name.Size());
    return ProtectedCall(L, 2, 1);
}

int SetField(lua_State* L, int index, core::StringView name)
{
    const int table = Absolute(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, Vm(L).setFieldThunk);
    lua_pushvalue(L, table);
    lua_pushlstring(L, reinterpret_cast<const char*>(name.Data()), name.Size());
    lua_pushvalue(L, -4); // the value
    const int status = ProtectedCall(L, 3, 0);
    if (status == 0)
        lua_pop(L, 1);
    else
        lua_remove(L, -2); // the value; the message stays
    return status;
}

int GetTop(lua_State* L) { return lua_gettop(L); }
void SetTop(lua_State* L, int index) { lua_settop(L, index); }
void Pop(lua_State* L, int count) { lua_pop(L, count); }
void PushNil(lua_State* L) { lua_pushnil(L); }
void PushBoolean(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }
void PushNumber(lua_State* L, double value) { lua_pushnumber(L, value); }
void PushString(lua_State* L, core::StringView text)
{
    lua_pushlstring(L, reinterpret_cast<const char*>(text.Data()), text.Size());
}
void PushValue(lua_State* L, int index) { lua_pushvalue(L, index); }
ValueType TypeAt(lua_State* L, int index) { return static_cast<ValueType>(lua_type(L, index)); }
bool ToBoolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
double ToNumber(lua_State* L, int index) { return lua_tonumber(L, index); }

core::StringView StringAt(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TSTRING)
        return core::StringView();
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return core::StringView(reinterpret_cast<const char8_t*>(text), length);
}

core::String ErrorText(lua_State* L, int index)
{
    const int kind = lua_type(L, index);
    if (kind == LUA_TSTRING)
    {
        lua_pushvalue(L, index);
        RewordErrorAt(L, -1);
        core::String text(StringAt(L, -1));
        lua_pop(L, 1);
        return text;
    }
    if (kind == LUA_TNUMBER)
    {
        char text[64];
        FormatNumber(text, sizeof(text), lua_tonumber(L, index));
        return core::String(reinterpret_cast<const char8_t*>(text));
    }
    return core::Format(u8"(error object is a {} value)", lua_typename(L, kind));
}

void RawGetField(lua_State* L, int index, core::StringView name)
{
    const int table = Absolute(L, index);
    lua_pushlstring(L, reinterpret_cast<const char*>(name.Data()), name.Size());
    lua_rawget(L, table);
}

const void* ToPointer(lua_State* L, int index) { return lua_topointer(L, index); }
const void* StringIdentity(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING ? lua_topointer(L, index) : nullptr;
}
// Light userdata are the one kind whose address is not an object's own; scripts cannot make them
// and the engine's point at native objects, never at a string of the state.
const void* KeyIdentity(lua_State* L, int index) { return lua_topointer(L, index); }

void SetGlobalFunction(lua_State* L, const char* name, NativeFunction function, void* data)
{
    lua_pushlightuserdata(L, data);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

void* ClosureData(lua_State* L) { return lua_touserdata(L, lua_upvalueindex(1)); }

int Yield(lua_State* L) { return lua_yield(L, 0); }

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

int Reference(lua_State* L) { return luaL_ref(L, LUA_REGISTRYINDEX); }
void Unreference(lua_State* L, int reference) { luaL_unref(L, LUA_REGISTRYINDEX, reference); }
void PushReference(lua_State* L, int reference) { lua_rawgeti(L, LUA_REGISTRYINDEX, reference); }

} // namespace foundation::script::luavm

namespace foundation::script::luavm {

void CreateTable(lua_State* L, int arrayCount, int hashCount) { lua_createtable(L, arrayCount, hashCount); }
void RawGet(lua_State* L, int index) { lua_rawget(L, index); }
void RawSet(lua_State* L, int index) { lua_rawset(L, index); }
void RawSetField(lua_State* L, int index, const char* name)
{
    const int table = Absolute(L, index);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, table);
}
void RawGetIndex(lua_State* L, int index, int n) { lua_rawgeti(L, index, n); }
void RawSetIndex(lua_State* L, int index, int n) { lua_rawseti(L, index, n); }
bool RawEqual(lua_State* L, int a, int b) { return lua_rawequal(L, a, b) != 0; }
uint64_t Length(lua_State* L, int index) { return lua_objlen(L, index); }
bool Next(lua_State* L, int index) { return lua_next(L, index) != 0; }
void Insert(lua_State* L, int index) { lua_insert(L, index); }
void Remove(lua_State* L, int index) { lua_remove(L, index); }
void Replace(lua_State* L, int index) { lua_replace(L, index); }
bool EnsureStack(lua_State* L, int count) { return lua_checkstack(L, count) != 0; }
void PushLightUserdata(lua_State* L, const void* pointer) { lua_pushlightuserdata(L, const_cast<void*>(pointer)); }
void* ToUserdataPointer(lua_State* L, int index) { return lua_touserdata(L, index); }
int UpvalueIndex(int n) { return lua_upvalueindex(n); }
void* UpvaluePointer(lua_State* L, int n) { return lua_touserdata(L, lua_upvalueindex(n)); }
bool NumberAt(lua_State* L, int index, double& out)
{
    if (lua_type(L, index) != LUA_TNUMBER)
        return false;
    out = lua_tonumber(L, index);
    return true;
}
namespace {

// Out of line, so the loop over numbers alone keeps few registers live across its calls.
[[gnu::noinline]] bool MixedArguments(lua_State* L, int first, int end, uint32_t booleans, double* out)
{
    for (int index = first; index < end; ++index, ++out, booleans >>= 1)
    {
        const bool boolean = (booleans & 1u) != 0;
        if (lua_type(L, index) != (boolean ? LUA_TBOOLEAN : LUA_TNUMBER))
            return false;
        *out = boolean ? (lua_toboolean(L, index) ? 1.0 : 0.0) : lua_tonumber(L, index);
    }
    return true;
}

inline bool ReadNumberArguments(lua_State* L, int first, uint32_t count, uint32_t booleans, double* out)
{
    const int end = first + int(count);
    if (lua_gettop(L) + 1 != end)
        return false;
    if (booleans != 0)
        return MixedArguments(L, first, end, booleans, out);
    for (int index = first; index < end; ++index, ++out)
    {
        if (lua_type(L, index) != LUA_TNUMBER)
            return false;
        *out = lua_tonumber(L, index);
    }
    return true;
}

} // namespace

bool NumberArguments(lua_State* L, int first, uint32_t count, uint32_t booleans, double* out)
{
    return ReadNumberArguments(L, first, count, booleans, out);
}
bool TextArguments(lua_State* L, int first, uint32_t count, uint32_t booleans, uint32_t texts,
                   core::TextCallArgument* out)
{
    const int end = first + int(count);
    if (lua_gettop(L) + 1 != end)
        return false;
    for (int index = first; index < end; ++index, ++out, booleans >>= 1, texts >>= 1)
    {
        const int kind = lua_type(L, index);
        if (texts & 1u)
        {
            size_t length = 0;
            const char* text = kind == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
            if (!text)
                return false;
            out->text = reinterpret_cast<const char8_t*>(text);
            out->size = length;
        }
        else if (kind != ((booleans & 1u) ? LUA_TBOOLEAN : LUA_TNUMBER))
            return false;
        else
            out->number = kind == LUA_TBOOLEAN ? (lua_toboolean(L, index) ? 1.0 : 0.0) : lua_tonumber(L, index);
    }
    return true;
}
void* UpvalueWithNumbers(lua_State* L, int n, double* out, bool& suits)
{
    void* block = lua_touserdata(L, lua_upvalueindex(n));
    const auto* shape = static_cast<const NumberShape*>(block);
    suits = shape && shape->read && ReadNumberArguments(L, shape->first, shape->count, shape->booleans, out);
    return block;
}
const void* RawGetUpvaluePointer(lua_State* L, int n, int key)
{
    lua_pushvalue(L, key);
    lua_rawget(L, lua_upvalueindex(n));
    const void* pointer = lua_touserdata(L, -1);
    if (pointer)
        lua_pop(L, 1);
    return pointer;
}
bool PushRegistryTable(lua_State* L, const void* key, int hashCount)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1))
        return true;
    lua_pop(L, 1);
    lua_createtable(L, 0, hashCount);
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return false;
}

void CallNative(lua_State* L, int argCount, int resultCount)
{
    if (lua_pcall(L, argCount, resultCount, 0) == 0)
        return;
    // The wrapped function blamed its caller, the wrapper; the script line that called is to blame.
    size_t length = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    if (text && !HasPosition(text, length))
    {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    lua_error(L);
}
void CallScript(lua_State* L, int argCount, int resultCount)
{
    // Library functions calling library functions leave no script line of their own to blame.
    if (Vm(L).nesting >= Vm(L).limits.nestingLimit)
        RaiseAtScriptLine(L, kNativeDepthText);
    NestingGuard nesting(L);
    lua_call(L, argCount, resultCount);
}
void PushGlobals(lua_State* L) { lua_pushvalue(L, LUA_GLOBALSINDEX); }
NativeFunction ToNativeFunction(lua_State* L, int index) { return lua_tocfunction(L, index); }
void PushClosure(lua_State* L, NativeFunction function, int upvalueCount)
{
    lua_pushcclosure(L, function, upvalueCount);
}
void SetGlobalValue(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}
void GetGlobalValue(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
}
void SetRegistryEntry(lua_State* L, const void* key)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}
void GetRegistryEntry(lua_State* L, const void* key)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}
void* NewUserdata(lua_State* L, uint64_t size) { return lua_newuserdata(L, size); }
void* ToUserdataOfSize(lua_State* L, int index, uint64_t size)
{
    // A light userdata has a length of 0, never a block's size.
    void* block = lua_touserdata(L, index);
    if (!block || size == 0 || lua_objlen(L, index) != size)
        return nullptr;
    return block;
}
void SetMetatable(lua_State* L, int index) { lua_setmetatable(L, index); }
bool PushMetatable(lua_State* L, int index) { return lua_getmetatable(L, index) != 0; }
const char* ToText(lua_State* L, int index, uint64_t* length)
{
    const int kind = lua_type(L, index);
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER)
        return nullptr;
    if (kind == LUA_TNUMBER)
    {
        // Luau's text of a number, not the VM's 14 digits.
        const int slot = Absolute(L, index);
        char digits[40];
        const int written = FormatNumber(digits, sizeof(digits), lua_tonumber(L, slot));
        lua_pushlstring(L, digits, size_t(written));
        lua_replace(L, slot);
        index = slot;
    }
    size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    if (length)
        *length = size;
    return text;
}

void ChargeSteps(lua_State* L, uint64_t steps) { Charge(L, steps); }
void CheckMemoryFits(lua_State* L, uint64_t bytes)
{
    const VmState& vm = Vm(L);
    if (vm.entries > 0 && (bytes > vm.limits.memoryBudget || vm.bytes > vm.limits.memoryBudget - bytes))
        luaL_error(L, "%s", kMemoryText);
}
const char* BaseTypeName(lua_State* L, int index) { return luaL_typename(L, index); }

// --- debugging -----------------------------------------------------------------------------------

void SetStepCallback(lua_State* L, StepCallback callback, void* data)
{
    VmState& vm = Vm(L);
    vm.stepCallback = callback;
    vm.stepData = callback ? data : nullptr;
    ArmHook(L, vm.entries > 0 && vm.spent != Spent::No ? 1 : vm.hookInterval);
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
