// LuaVm: the adapter over the VM library (LuaVm.cpp and the LuaVm*.cpp beside it, which share
// LuaVmState.h), and the only code that includes its headers. It makes
// sandboxed states (the safe library set, the JIT off, an accounting allocator over an engine
// IAllocator), runs every entry into script code under the state's budgets, and offers the few
// stack operations the backend needs, named as the backend uses them.
//
// Sandbox, per state:
// - libraries: base without dofile/loadfile/newproxy, load and loadstring text-only,
//   collectgarbage("count") only, print logging Info in "Script"; string without dump; table; math;
//   coroutine; Luau's unsigned bit32 (not the VM's bit); os.clock/time/date/difftime; and Luau's additions (the vector
//   value, utf8, typeof and the rest, LuauLibrary.cpp; bit32, buffer, utf8 and vector are installed
//   at their first use). No io, package/require, debug, jit, ffi or
//   other os functions, and no finalizers in script hands (the engine's own userdata have them).
// - each outermost entry (ProtectedCall, Resume) gets an instruction budget and a wall-clock
//   deadline. Lowered text counts one at every function entry and loop back-edge and calls the
//   budget step once per interval of counts (no hook while the budget holds: any hook sends every
//   instruction through the VM's hook path); the library calls that can run long charge their
//   steps to it too. Past either limit, the running line raises "<chunk>:<line>: script exceeded
//   its instruction budget" (or "... its time budget"), and from then on every instruction raises
//   it again until the entry returns, so pcall cannot swallow it. The next entry starts afresh.
//   Only lowered text is loaded (LoadText and the sandbox's load and loadstring), so no script code
//   runs without the step.
// - memory: the state's bytes are capped while script code runs; past the cap the VM raises "not
//   enough memory", and after an entry that ran out a full collection runs. Engine-side pushes
//   between entries are never refused (the VM cannot recover from a failure outside a protected
//   call).
// - nesting: entries and the library calls that call back into script code (coroutine resume and
//   wrap, gsub, sort, print, load readers) are bounded together; one too deep raises "C stack
//   overflow".
//
// Operations that may run script code (metamethods) are offered only in protected forms.
// Threads: a state and its threads belong to the thread that made the state.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace foundation::core {
struct TextCallArgument;
}

namespace foundation::script::luavm {

enum class ValueType : int
{
    None = -1,
    Nil = 0,
    Boolean = 1,
    LightUserdata = 2,
    Number = 3,
    String = 4,
    Table = 5,
    Function = 6,
    Userdata = 7,
    Thread = 8,
};

// Statuses of loads, calls and resumes; 6 (break) is the debugger's.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusYield = 1;
inline constexpr int kStatusRuntimeError = 2;
inline constexpr int kStatusSyntaxError = 3;
inline constexpr int kStatusMemoryError = 4;
inline constexpr int kStatusHandlerError = 5;
inline constexpr int kStatusBreak = 6;

inline constexpr int kNoReference = -2;

inline constexpr const char* kInstructionBudgetText = "script exceeded its instruction budget";
inline constexpr const char* kTimeBudgetText = "script exceeded its time budget";
inline constexpr const char* kNativeDepthText = "C stack overflow";
inline constexpr const char* kMemoryText = "not enough memory";

struct SandboxLimits
{
    uint64_t instructionBudget = 100'000'000; // VM instructions per entry
    uint64_t memoryBudget = 256ull << 20;     // bytes per state
    double deadlineSeconds = 10.0;            // wall clock per entry
    uint32_t nestingLimit = 120;              // entries plus library callbacks in progress
};

// A sandboxed state on `allocator`, or null when it cannot be made.
lua_State* NewState(core::IAllocator& allocator, const SandboxLimits& limits);
// Closes the state and frees what it holds; null does nothing.
void CloseState(lua_State* L);
// The bytes the state's objects take (what the memory budget counts).
uint64_t BytesInUse(lua_State* L);
// The bytes the state holds from its allocator: its record and set-up region, whether or not
// objects still fill them, and every block beyond them.
uint64_t BytesHeld(lua_State* L);
// A full collection.
void CollectGarbage(lua_State* L);
// A full collection when the last outermost entry ran out of memory; the owner of a resumed thread
// calls it once the thread no longer holds what the entry built (ProtectedCall does it itself).
void CollectAfterMemoryFault(lua_State* L);

// Parses `text`, the output of LowerLuauSource, as the chunk "=" + chunkName, in text mode only, and
// binds it to the state's budget step: pushes the function (Ok) or the message
// (kStatusSyntaxError, kStatusMemoryError).
int LoadText(lua_State* L, core::StringView text, core::StringView chunkName);

// Entries into script code. ProtectedCall: the function below `argCount` arguments, with
// `resultCount` results (-1: all) or the message. Resume: `thread`'s function or yielded state.
int ProtectedCall(lua_State* L, int argCount, int resultCount);
int Resume(lua_State* thread, int argCount);
// With `singleStep`, the lines the thread runs (not those of threads it resumes) are offered to the
// state's step callback, if any.
int Resume(lua_State* thread, int argCount, bool singleStep);
// Protected reads and writes that honour metatables, as entries. The table is at `index` (0: the
// globals). GetField pushes the value or the message; SetField pops the value.
int GetField(lua_State* L, int index, core::StringView name);
int SetField(lua_State* L, int index, core::StringView name);

// Stack.
int GetTop(lua_State* L);
void SetTop(lua_State* L, int index);
void Pop(lua_State* L, int count);
void PushNil(lua_State* L);
void PushBoolean(lua_State* L, bool value);
void PushNumber(lua_State* L, double value);
// PushNumber for a native function's first result, before it pushed anything else: the VM keeps
// free slots above every native frame, so the number goes straight into the next one.
void PushResultNumber(lua_State* L, double value);
void PushString(lua_State* L, core::StringView text);
void PushValue(lua_State* L, int index);
ValueType TypeAt(lua_State* L, int index);
bool ToBoolean(lua_State* L, int index);
double ToNumber(lua_State* L, int index);
// A number, or a text that reads as one (what ToNumber converts).
bool IsNumberOrNumericText(lua_State* L, int index);
// The bytes of a string value (numbers are not converted); empty for other values.
core::StringView StringAt(lua_State* L, int index);
// An error value as text: strings and numbers as they print, anything else as
// "(error object is a <type> value)".
core::String ErrorText(lua_State* L, int index);
// A raw read that runs no script code.
void RawGetField(lua_State* L, int index, core::StringView name);
const void* ToPointer(lua_State* L, int index);
// The identity of the string at `index`, else null. Strings are interned: equal strings have one
// identity, which lasts while the string is reachable.
const void* StringIdentity(lua_State* L, int index);
// StringIdentity for a string; for any other value null (nil, numbers, booleans) or an address
// that no live string has, so a lookup keyed by string identities needs no type test first.
const void* KeyIdentity(lua_State* L, int index);

// Engine functions callable from script code: a closure over `data`, assigned as a global. Inside
// it ClosureData gives `data` back; RaiseErrorAt (below) does not return (the function's frame
// should hold nothing that needs destroying); `return Yield(L)` suspends the calling thread with no
// values.
using NativeFunction = int (*)(lua_State* L);
void SetGlobalFunction(lua_State* L, const char* name, NativeFunction function, void* data);
void* ClosureData(lua_State* L);
int Yield(lua_State* L);

// Threads and references.
lua_State* NewThread(lua_State* L); // pushed as well
// kStatusBreak for a thread that a step callback broke and nobody resumed since.
int ThreadStatus(lua_State* thread);
void MoveValues(lua_State* from, lua_State* to, int count);
// Whether `thread` could be reset for reuse (clean stack, not suspended, not dead).
bool ResetThread(lua_State* L, lua_State* thread);
// Pops the top value into the registry.
int Reference(lua_State* L);
void Unreference(lua_State* L, int reference);
void PushReference(lua_State* L, int reference);

// --- raw table, registry, closure and userdata operations (no metamethod runs) ------------------
// What the type bindings and the Luau library additions are built from. Index arguments follow
// the VM's convention (negative: from the top); pops and pushes are as named.
void CreateTable(lua_State* L, int arrayCount, int hashCount);
void RawGet(lua_State* L, int index);                         // pops the key, pushes the value
void RawSet(lua_State* L, int index);                         // pops the key and the value
void RawSetField(lua_State* L, int index, const char* name);  // pops the value
void RawGetIndex(lua_State* L, int index, int n);
void RawSetIndex(lua_State* L, int index, int n);             // pops the value
bool RawEqual(lua_State* L, int a, int b);
uint64_t Length(lua_State* L, int index); // the raw length of a table, string or userdata
// Pops a key and pushes the next key and value (true), or pushes nothing at the end (false).
bool Next(lua_State* L, int index);
void Insert(lua_State* L, int index);
void Remove(lua_State* L, int index);
void Replace(lua_State* L, int index);
// Room for `count` more values; false when the stack cannot grow that far.
bool EnsureStack(lua_State* L, int count);
void PushLightUserdata(lua_State* L, const void* pointer);
// The address of a light or full userdata, else null.
void* ToUserdataPointer(lua_State* L, int index);
int UpvalueIndex(int n);
// The address held by upvalue `n` of the running closure (a light or full userdata), else null.
void* UpvaluePointer(lua_State* L, int n);
inline bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
// A number as a 64-bit integer truncated toward zero; values no integer holds (NaN, beyond +-2^63)
// read as the processor's conversion gives them, the lowest integer.
inline int64_t TruncateToInteger(double value) noexcept
{
    return value > -9223372036854775808.0 && value < 9223372036854775808.0 ? int64_t(value) : INT64_MIN;
}
// The number at `index` into `out`: false, `out` untouched, for any other value (texts that read
// as numbers included).
bool NumberAt(lua_State* L, int index, double& out);
// The values from `first` to the top into `out`, when there are exactly `count` of them and each
// is a number, or a boolean where bit i of `booleans` is set (read as 1 or 0); false otherwise.
bool NumberArguments(lua_State* L, int first, uint32_t count, uint32_t booleans, double* out);
// As NumberArguments, with a string wherever bit i of `texts` is set: its bytes (valid while it
// stays on the stack) go into out[i].text and .size, every other value into out[i].number.
bool TextArguments(lua_State* L, int first, uint32_t count, uint32_t booleans, uint32_t texts,
                   core::TextCallArgument* out);
// What NumberArguments checks, kept at the start of a block in an upvalue.
struct NumberShape
{
    bool read; // false: the block's function takes no numbers, nothing is read
    int32_t first;
    uint32_t count;
    uint32_t booleans;
};
// The block in upvalue `n` (a userdata beginning with a NumberShape, or null), with `suits` telling
// whether the call's arguments fit its shape (then read into `out` as NumberArguments does). One
// call for what a native function taking numbers reads first.
void* UpvalueWithNumbers(lua_State* L, int n, double* out, bool& suits);
// Raw read of the table in upvalue `n` at the key at `key`: the address of a (light or full)
// userdata found there is returned (nothing pushed); any other value is pushed and null returned.
const void* RawGetUpvaluePointer(lua_State* L, int n, int key);
// Calls the function below `argCount` arguments (`resultCount` -1: all), for engine functions that
// wrap a library function running no script code; its error is raised again at the script's line.
void CallNative(lua_State* L, int argCount, int resultCount);
void PushGlobals(lua_State* L);
// The table in the registry slot named by `key`, pushed: true when it was there, false when it was
// made now (empty, with room for `hashCount` keys).
bool PushRegistryTable(lua_State* L, const void* key, int hashCount);
// The table global with the VM library's functions, written over the raw operations: insert,
// remove, move and sort with their loops charged and their positions bounded, foreach, foreachi,
// getn and maxn (LuaVmTables.cpp).
void OpenTableLibrary(lua_State* L);
// The os global: clock, time, difftime and date only (LuaVmOs.cpp).
void OpenOs(lua_State* L);
// Calls the function below `argCount` arguments unprotected, as a library call that calls back
// into script code (bounded by the nesting limit); errors pass through.
void CallScript(lua_State* L, int argCount, int resultCount);
// The engine function of a closure, else null.
NativeFunction ToNativeFunction(lua_State* L, int index);
// A closure over the `upvalueCount` values on top (popped).
void PushClosure(lua_State* L, NativeFunction function, int upvalueCount);
void SetGlobalValue(lua_State* L, const char* name); // pops the value, raw
void GetGlobalValue(lua_State* L, const char* name); // raw
// The registry slot named by a light userdata key.
void SetRegistryEntry(lua_State* L, const void* key); // pops the value
void GetRegistryEntry(lua_State* L, const void* key);
// A full userdata of `size` bytes, pushed; its block lives until the VM collects it.
void* NewUserdata(lua_State* L, uint64_t size);
// The block of the full userdata at `index` when it has exactly `size` bytes, else null.
void* ToUserdataOfSize(lua_State* L, int index, uint64_t size);
void SetMetatable(lua_State* L, int index); // pops the table
bool PushMetatable(lua_State* L, int index); // pushes nothing when there is none
// The text form of a string or number (a number is converted in its slot), else null.
const char* ToText(lua_State* L, int index, uint64_t* length);
// When the value at `index` has a __tostring metamethod: calls it, pushes its result as text and
// returns true; raises "'__tostring' must return a string" when it returns anything else.
bool PushToStringMetamethodText(lua_State* L, int index);

// --- argument checks and errors of library functions (raise with the caller's position) -------
double CheckNumber(lua_State* L, int arg);
double OptNumber(lua_State* L, int arg, double fallback);
int64_t CheckInteger(lua_State* L, int arg);
int64_t OptInteger(lua_State* L, int arg, int64_t fallback);
core::StringView CheckString(lua_State* L, int arg);
core::StringView OptString(lua_State* L, int arg, core::StringView fallback);
void CheckType(lua_State* L, int arg, ValueType type);
void CheckAny(lua_State* L, int arg);
// The string at `arg` (a number is converted in its slot) and its length.
const char* CheckText(lua_State* L, int arg, size_t& length);
// "invalid argument #<arg> to '<function>' (<message>)", Luau's form; the function is named by its
// library field. A missing argument reads "missing argument #<arg> to '<function>'".
[[noreturn]] void RaiseArgumentError(lua_State* L, int arg, const char* message);
// "invalid argument #<arg> to '<function>' (<expected> expected, got <type>)", or the missing form.
[[noreturn]] void RaiseTypeError(lua_State* L, int arg, const char* expected);
// The length of a message's leading "<source>:<line>: " (0 when it has none).
size_t PositionLength(const char* text, size_t length) noexcept;
// Rewords the error message at `index` in place where Luau words the VM's message differently
// ("bad argument" forms, "attempt to call global 'f' (a nil value)"); other values are left alone.
void RewordErrorAt(lua_State* L, int index);
// Replaces pcall and xpcall with forms that reword a failure's message (script code of the
// library's own, chunk kInternalChunkName, so that yields still cross them).
void OpenProtectedCalls(lua_State* L);
extern const char* const kInternalChunkName;
// Gives the types' metatable to nil, booleans, numbers, functions, threads and light userdata:
// operators those cannot take raise Luau's texts, naming operands, operator and key
// (LuaVmOperators.cpp).
void OpenOperatorFaults(lua_State* L);
// Calls the metamethod `event` of the value at `owner`, when it is a table or userdata with one,
// with the operands at `a` and `b`, leaving its result: false when it has none.
bool CallOwnMetamethod(lua_State* L, int owner, const char* event, int a, int b);
// "attempt to perform arithmetic (<op>) on <type> and <type>" at the caller's line (one type when
// both are alike, as Luau writes it).
[[noreturn]] void RaiseArithmeticError(lua_State* L, const char* op, int a, int b);
// "<chunk>:<line>: " + message, as the library's own errors read: the chunk and line of the script
// function that called the engine function, so a report names the script's line (no prefix when
// the caller is itself an engine function, as for `pcall(f, ...)`).
[[noreturn]] void RaiseErrorAt(lua_State* L, const char* message);
// Raises "not enough memory" when `bytes` more would pass the state's memory budget; library
// functions call it with a size a script chose before they allocate it.
void CheckMemoryFits(lua_State* L, uint64_t bytes);
// Library work that grows with its input, charged to the entry's instruction budget.
void ChargeSteps(lua_State* L, uint64_t steps);
// The base library's type name of the value.
const char* BaseTypeName(lua_State* L, int index);

// --- Luau's additions to the standard library (LuauLibrary.cpp) --------------------------------
// The "vector" value: a full userdata of three floats with its own (unprotected) metatable; the
// library "vector"; table.find/clear/create/clone, string.split, math.clamp/sign/round, utf8 and
// typeof; type and typeof answer "vector" for vectors.
void OpenLuauLibrary(lua_State* L);
// Parts of it, each in its own file.
struct NamedFunction
{
    const char* name;
    NativeFunction function;
};
// A new global table `name` holding the functions.
void OpenLibraryTable(lua_State* L, const char* name, const NamedFunction* functions, int count);
template <int N>
void OpenLibraryTable(lua_State* L, const char* name, const NamedFunction (&functions)[N])
{
    OpenLibraryTable(L, name, functions, N);
}
void OpenBit32(lua_State* L);
// A number as an unsigned 32-bit value: truncated toward zero, then taken modulo 2^32 (bit32 and
// the buffer's integer writes).
uint32_t WrapToUnsigned(double value) noexcept;
void OpenLuauTables(lua_State* L);
// Sets the global newproxy: empty userdata whose metatables never run a __gc (LuauTables.cpp).
void OpenNewProxy(lua_State* L);
void OpenStringPack(lua_State* L);
void OpenBuffer(lua_State* L);
void OpenLuauNumbers(lua_State* L);
// The shortest text that reads back as `value` (LuauNumbers.cpp), zero-terminated; its length.
int FormatNumber(char* out, uint64_t size, double value);
// The block of the buffer at `index` (LuauBuffer.cpp), else null.
void* ToBufferBlock(lua_State* L, int index);
// Frozen tables (LuauTables.cpp): whether the value at `index` is one, and its shadow (the table
// that holds its entries) pushed when it is (true) or nothing pushed (false).
bool IsFrozen(lua_State* L, int index);
bool PushFrozenShadow(lua_State* L, int index);
// Raises Luau's read-only error when the value at `index` is a frozen table.
void RefuseFrozen(lua_State* L, int index);
// Deferred libraries (LuauLibrary.cpp): bit32, buffer, utf8 and vector are installed into the
// globals at their first use, so a state whose scripts never use them pays nothing for them. Until
// then the globals carry a hidden metatable whose __index installs a library when its name is read
// and whose __newindex lets a script's own value stand for one; every raw look at the globals
// (rawget, rawset, next, getmetatable, setmetatable, the table library: whatever looks for a frozen
// table's shadow) and every pairs call installs them all first, so no script sees the difference.
// An installation counts against the memory budget like the script's own allocations: refused, it
// raises "not enough memory" where a state that had the library from the start would already have
// run out, and leaves the library to install at the next use.
void DeferLibraries(lua_State* L);
void InstallDeferredLibraries(lua_State* L);
// The hidden metatable's mark, in the slot a frozen table's metatable keeps its shadow in
// (LuauTables.cpp), so the one lookup that finds a shadow also finds the mark.
void MarkDeferring(lua_State* L, int metatable);
// Bits of the libraries not yet installed, kept with the state.
uint32_t DeferredLibraries(lua_State* L);
void SetDeferredLibraries(lua_State* L, uint32_t bits);
// Drops the table naming library functions in error texts (LuaVmErrors.cpp); the next error that
// needs it names the libraries installed since.
void ForgetFunctionNames(lua_State* L);
void PushVector(lua_State* L, float x, float y, float z);
// The three floats of a vector, else null.
const float* ToVector(lua_State* L, int index);

// --- debugging ---------------------------------------------------------------------------------
// A step callback set on a state sees every line a single-stepped thread of it runs (a line hook,
// set only while a callback is; chunk loads and other ProtectedCall entries are never single-stepped).
// Answering true breaks the thread there: it is suspended before the line, its Resume returns
// kStatusBreak, and a later Resume (no arguments) continues it. Only a thread that CanBreak may
// be broken. The JIT is off, so no compiled code skips the hook.
using StepCallback = bool (*)(void* data, lua_State* thread, int line);
void SetStepCallback(lua_State* L, StepCallback callback, void* data); // null clears
void* StepCallbackData(lua_State* L);
// The number of frames on the thread's stack.
int StackDepth(lua_State* thread);
// Whether the running thread could be suspended now: no engine function between it and its resumer.
bool CanBreak(lua_State* thread);
// Frame `level` (0 innermost): the chunk name, the function name ("?" when unnamed) and its current
// line; false when there is no such frame.
bool FrameAt(lua_State* thread, int level, core::String& source, core::String& function, int& line);
// Local `n` (from 1) of frame `level`: pushes its value and returns its name (temporaries are named
// from "("), or null (nothing pushed) past the last.
const char* PushLocal(lua_State* thread, int level, int n);

} // namespace foundation::script::luavm
