// The sandboxed state's own record and what the adapter's files (LuaVm*.cpp) share about it: the
// budgets' bookkeeping, the nesting bound, the hook, the marks of threads a step callback broke and
// the sandbox's library functions that the state's set-up installs. Internal to the adapter: it
// includes the VM's headers, so nothing outside the adapter includes it.
#pragma once

#include "Foundation/ScriptLuau/LuaVm.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstddef>
#include <cstdint>

namespace foundation::script::luavm {

// Whether the running entry spent a budget, and which.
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
    // Protected calls in progress on the running thread, counted against the nesting bound as
    // Luau counts them; each resume starts from its resumer's count and gives it back unchanged.
    uint32_t protectedDepth = 0;
    // Values coroutine.resume hands to a suspended coroutine: they wait on the resumer's stack
    // until the coroutine, running again, takes them onto its own (LuaVmCoroutines.cpp).
    lua_State* handFrom = nullptr;
    lua_State* handTo = nullptr;
    int handCount = 0;
    bool growingOtherThread = false; // the one growth that may pass the memory budget (above)
    int stepInterval = 1000; // budget counts between two calls of the budget step
    Spent spent = Spent::No;
    bool ranOutOfMemory = false;
    // The last message error() raised: a script's own text, never reworded as the VM's.
    const void* raisedByScript = nullptr;
    int getFieldThunk = LUA_NOREF;
    int setFieldThunk = LUA_NOREF;
    // The message handler of the engine's protected calls (RewordAtFault), made once: a closure
    // pushed per call would allocate.
    int faultHandler = LUA_NOREF;
    // Every lowered chunk's support table: the library's own tostring, and the line and chunk of
    // the last call made in tail position ([1], [2]; cleared as each entry and protected call starts).
    int supportTable = LUA_NOREF;
    // Debugging: the line hook is set only while a step callback is, and offers lines of the innermost thread resumed with single-stepping only.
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

// The record of the state that `L` (the state or any of its threads) belongs to.
inline VmState& Vm(lua_State* L)
{
    void* data = nullptr;
    (void)lua_getallocf(L, &data);
    return *static_cast<VmState*>(data);
}

// A stack index that pushes do not move (0: the globals); pseudo-indices are left as they are.
inline int AbsoluteIndex(lua_State* L, int index)
{
    if (index == 0)
        return LUA_GLOBALSINDEX;
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Whether a message already starts with "<source>:<line>: ", as every raised script error does.
inline bool HasPosition(const char* text, size_t length) noexcept { return PositionLength(text, length) > 0; }

// Counts one level of library call that calls back into script code.
class NestingGuard
{
public:
    explicit NestingGuard(lua_State* L) : m_vm(Vm(L))
    {
        if (m_vm.nesting + m_vm.protectedDepth >= m_vm.limits.nestingLimit)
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

// --- budgets and the hook (LuaVm.cpp) ------------------------------------------------------------

// Finds, once per process, where states keep their running frame, checked against what the VM's
// own functions report (LuaVmStack.cpp); until then, or when nothing matched, arguments are read
// through those functions.
void ProbeFrameLayout(lua_State* L);
// Marks the entry spent when the count or the clock passed its limit.
bool CheckLimits(VmState& vm) noexcept;
// Sets the hook to what the state needs now: the line hook while a step callback is set, a hook on
// every instruction while a spent entry runs, none otherwise.
void ArmHook(lua_State* L);
// The budget step lowered text calls at every function entry and loop back-edge, once per
// interval of counts: charges the interval, reads the clock, raises when the entry is spent, and
// returns the next interval.
int BudgetStep(lua_State* L);
// Loads lowered text (text mode only) and binds it to the budget step: pushes the script's function
// or the message, with the status.
int LoadLoweredText(lua_State* L, const char* text, size_t length, const char* chunkName);
// Raises `text` at the innermost line of the script's own code on the stack, from `firstLevel` on.
int RaiseAtScriptLine(lua_State* L, const char* text, int firstLevel = 1);
// Pushes "<chunk>:<line>: " for the caller of the running library function (level 1), or the
// line a call in tail position recorded when that call replaced the caller's frame; "" for none.
void PushCallerPosition(lua_State* L);
// Keeps what the lowering noted after lowered text's last line about the order comparisons of
// the chunk `source` (a short source name); RewordErrorAt reads it.
void NoteComparisonLines(lua_State* L, const char* source, const char* text, size_t length);
// Luau's "attempt to call missing method 'foo' of table" for the VM's message `text`, with the
// object's type read from the failing frame at `level` (still on the stack): false when the
// message is not the VM's missing method or the frame does not settle the type.
bool RewordMethodFault(lua_State* L, int level, const char* text, size_t length, core::String& out);
// Whether `function` is one of the types' metatable's operators that hand over to an operand's
// own metamethod (LuaVmOperators.cpp).
bool HandsOperatorsOver(lua_CFunction function) noexcept;
// Forgets the line the last call in tail position recorded.
void ForgetTailCall(lua_State* L);
// Raises the spent text at the innermost script line on the stack (a tail call leaves the
// library function without a Lua caller of its own).
int RaiseSpent(lua_State* L);

// --- debugging (LuaVmDebugging.cpp) --------------------------------------------------------------

// The line hook: offers the line to the step callback and breaks the thread when it answers true.
void StepHook(lua_State* L, lua_Debug* ar);
// Marks the thread broken with the names of its innermost frame's locals (the table on top,
// popped), or clears the mark (nothing on top).
void MarkBroken(lua_State* thread, bool broken);
bool IsMarkedBroken(lua_State* thread);

// --- the sandbox's library functions, installed by the state's set-up (LuaVm.cpp) ----------------

// print, collectgarbage("count") and the text-only load and loadstring (LuaVmBase.cpp).
int Print(lua_State* L); // upvalue 1: the original tostring
// error and assert, whose positions name the line of a call in tail position that replaced their
// caller's frame.
int Error(lua_State* L);
int Assert(lua_State* L);
int CollectGarbageCount(lua_State* L);
int Load(lua_State* L);
int LoadString(lua_State* L);
// coroutine.resume, wrap and close, with their nesting bounded: each resume is a C frame
// (LuaVmCoroutines.cpp).
int CoResume(lua_State* L);
int CoWrap(lua_State* L);
int CoClose(lua_State* L);
// The values handed to the running coroutine `L` by the resume that woke it onto its stack, with
// their count; `given` values on top (a yield's results) are left as they are when none wait.
int TakeHandedValues(lua_State* L, int given);
// Null when `co` can be resumed from `L`; otherwise how it stands ("running", "normal", "dead").
const char* WhyNotResumable(lua_State* L, lua_State* co);
// string.find, match, gmatch and gsub through the bounded matcher (LuaVmPatterns.cpp).
int StringFind(lua_State* L);
int StringMatch(lua_State* L);
int StringGmatch(lua_State* L);
int StringGsub(lua_State* L);

} // namespace foundation::script::luavm
