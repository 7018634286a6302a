// The adapter's states: the record each carries, its accounting allocator, the budgets (the step
// that lowered text calls, and the hook that holds a spent entry), the entries into script code and
// the set-up of the safe library set.
#include "Foundation/ScriptLuau/LuaVmState.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
#include <luajit-2.1/luajit.h>
#include <luajit-2.1/lualib.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>

namespace foundation::script::luavm {

namespace {

// The most a state's set-up took so far (0 before the first): the next state's region is made that
// size. Set-ups differ by a few bytes, so the largest keeps later ones inside their region.
std::atomic<uint64_t> s_setUpBytes{0};

int64_t NowNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    if (vm.entries > 0 && !vm.growingOtherThread && vm.bytes - held + newSize > vm.limits.memoryBudget)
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

void Hook(lua_State* L, lua_Debug* ar);
void SpentHook(lua_State* L, lua_Debug* ar);

} // namespace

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

void ArmHook(lua_State* L)
{
    const VmState& vm = Vm(L);
    // With any hook set the VM sends every instruction through its hook path, so none is set while
    // no debugger listens and no spent entry is running.
    const bool spent = vm.entries > 0 && vm.spent != Spent::No;
    const int mask = (vm.stepCallback ? LUA_MASKLINE : 0) | (spent ? LUA_MASKCOUNT : 0);
    if (mask == 0)
        lua_sethook(L, nullptr, 0, 0);
    else
        lua_sethook(L, Hook, mask, 1);
}

int RaiseAtScriptLine(lua_State* L, const char* text, int firstLevel)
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

void PushCallerPosition(lua_State* L)
{
    lua_Debug ar;
    // A metamethod the types' metatable handed an operator over to names the operator's line.
    int level = 1;
    if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "f", &ar))
    {
        level = HandsOperatorsOver(lua_tocfunction(L, -1)) ? 2 : 1;
        lua_pop(L, 1);
    }
    if (lua_getstack(L, level, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline > 0)
    {
        lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
        return;
    }
    // No script frame called: a call in tail position replaced it, and recorded its line.
    if (Vm(L).supportTable == LUA_NOREF)
    {
        lua_pushliteral(L, "");
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, Vm(L).supportTable);
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    if (lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TSTRING)
        lua_pushfstring(L, "%s:%d: ", lua_tostring(L, -1), int(lua_tointeger(L, -2)));
    else
        lua_pushliteral(L, "");
    lua_replace(L, -4);
    lua_pop(L, 2);
}

void ForgetTailCall(lua_State* L)
{
    if (Vm(L).supportTable == LUA_NOREF)
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, Vm(L).supportTable);
    lua_pushnil(L);
    lua_rawseti(L, -2, 1);
    lua_pop(L, 1);
}

int RaiseSpent(lua_State* L)
{
    ArmHook(L);
    return RaiseAtScriptLine(L, SpentText(Vm(L).spent));
}

int BudgetStep(lua_State* L)
{
    VmState& vm = Vm(L);
    if (vm.entries > 0 && vm.spent == Spent::No)
        vm.executed += uint64_t(vm.stepInterval);
    if (vm.entries == 0 || CheckLimits(vm))
    {
        lua_pushinteger(L, vm.stepInterval);
        return 1;
    }
    // From here every instruction raises again until the entry returns, so pcall cannot swallow
    // the fault; the step's own line is the one to blame.
    ArmHook(L);
    return RaiseAtScriptLine(L, SpentText(vm.spent), 1);
}

namespace {

void Hook(lua_State* L, lua_Debug* ar)
{
    if (ar->event == LUA_HOOKLINE)
        StepHook(L, ar);
    else
        SpentHook(L, ar);
}

// Set only while a spent entry runs: every instruction raises its fault again.
void SpentHook(lua_State* L, lua_Debug*)
{
    VmState& vm = Vm(L);
    if (vm.entries == 0 || vm.spent == Spent::No)
        return;
    // luaL_error would name the caller's position; the running line is the one to blame (the
    // innermost script line when the library's own script code runs).
    RaiseAtScriptLine(L, SpentText(vm.spent), 0);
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
        // The clock is read as often as the budget step reads it: once per interval of charged steps.
        if (vm.executed < vm.clockDue && vm.executed < vm.limits.instructionBudget)
            return;
        vm.clockDue = vm.executed + uint64_t(vm.stepInterval);
        if (CheckLimits(vm))
            return;
    }
    RaiseSpent(L);
}

bool BeginEntry(lua_State* L)
{
    VmState& vm = Vm(L);
    if (vm.nesting >= vm.limits.nestingLimit)
        return false;
    if (vm.entries == 0)
    {
        vm.executed = 0;
        vm.clockDue = uint64_t(vm.stepInterval);
        vm.spent = Spent::No;
        vm.ranOutOfMemory = false;
        vm.protectedDepth = 0;
        ForgetTailCall(L);
        const double nanoseconds = vm.limits.deadlineSeconds * 1e9;
        vm.deadline = NowNanoseconds() + (nanoseconds > 9e18 ? int64_t(9e18) : int64_t(nanoseconds));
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
    vm.nesting = 0;
    if (vm.spent == Spent::No)
        return;
    // A spent entry left the hook on every instruction.
    vm.spent = Spent::No;
    ArmHook(L);
}

int RefuseEntry(lua_State* L)
{
    lua_pushstring(L, kNativeDepthText);
    return kStatusRuntimeError;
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
    SetFunction(L, globals, "error", Error);
    SetFunction(L, globals, "assert", Assert);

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
    OpenOperatorFaults(L);
    OpenProtectedCalls(L);
    // print writes what Luau's tostring writes.
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    lua_pushcclosure(L, Print, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");

    VmState& vm = Vm(L);
    lua_createtable(L, 2, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    lua_setfield(L, -2, "tostring");
    vm.supportTable = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, GetFieldThunk);
    vm.getFieldThunk = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, SetFieldThunk);
    vm.setFieldThunk = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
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
    vm->stepInterval = interval < 1 ? 1 : (interval > 1000 ? 1000 : int(interval));
    vm->setUp.open = true;
    lua_State* L = lua_newstate(AccountingAlloc, vm);
    if (!L)
    {
        FreeRecord(vm);
        return nullptr;
    }
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    ProbeFrameLayout(L);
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
    return LoadLoweredText(L, reinterpret_cast<const char*>(text.Data()), text.Size(),
                           reinterpret_cast<const char*>(name.CStr()));
}

int LoadLoweredText(lua_State* L, const char* text, size_t length, const char* chunkName)
{
    int status = luaL_loadbufferx(L, text, length, chunkName, "t");
    if (status != 0)
        return status;
    // Lowered text is a chunk that, given the budget step, its interval, the support table and its
    // name, returns the script's own function; nothing of the script runs here.
    lua_Debug ar;
    lua_pushvalue(L, -1);
    lua_getinfo(L, ">S", &ar);
    lua_pushcfunction(L, BudgetStep);
    lua_pushinteger(L, Vm(L).stepInterval);
    lua_rawgeti(L, LUA_REGISTRYINDEX, Vm(L).supportTable);
    lua_pushstring(L, ar.short_src);
    NoteComparisonLines(L, ar.short_src, text, length);
    status = lua_pcall(L, 4, 1, 0);
    if (status == 0 && !lua_isfunction(L, -1))
    {
        lua_pop(L, 1);
        lua_pushstring(L, "the chunk is not lowered script text");
        return kStatusSyntaxError;
    }
    return status;
}

int ProtectedCall(lua_State* L, int argCount, int resultCount)
{
    // Under the function, the handler that words a fault while its frame is still there (the
    // for-loop and missing-method texts need it). Pushed before the entry begins, as the function
    // and its arguments were: growing the stack for an outermost call is never refused for the
    // memory budget, where nothing would catch the fault.
    const int handler = lua_gettop(L) - argCount;
    lua_rawgeti(L, LUA_REGISTRYINDEX, Vm(L).faultHandler);
    lua_insert(L, handler);
    if (!BeginEntry(L))
    {
        lua_pop(L, argCount + 2);
        return RefuseEntry(L);
    }
    const int status = lua_pcall(L, argCount, resultCount, handler);
    lua_remove(L, handler);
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
    const uint32_t protectedDepth = vm.protectedDepth;
    int status = lua_resume(thread, argCount);
    vm.protectedDepth = protectedDepth;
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
    const int table = AbsoluteIndex(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, Vm(L).getFieldThunk);
    lua_pushvalue(L, table);
    lua_pushlstring(L, reinterpret_cast<const char*>(name.Data()), name.Size());
    return ProtectedCall(L, 2, 1);
}

int SetField(lua_State* L, int index, core::StringView name)
{
    const int table = AbsoluteIndex(L, index);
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

void ChargeSteps(lua_State* L, uint64_t steps) { Charge(L, steps); }
void CheckMemoryFits(lua_State* L, uint64_t bytes)
{
    const VmState& vm = Vm(L);
    if (vm.entries > 0 && (bytes > vm.limits.memoryBudget || vm.bytes > vm.limits.memoryBudget - bytes))
        luaL_error(L, "%s", kMemoryText);
}

} // namespace foundation::script::luavm
