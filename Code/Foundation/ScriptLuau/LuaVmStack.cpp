// The stack, table, registry, closure and userdata operations the backend and the library
// additions are built from, each a thin wrapper over the VM's own, and the calls between engine
// functions and script code.
#include "Foundation/ScriptLuau/LuaVmState.h"

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/Format.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <atomic>
#include <cstring>
#include <limits>

namespace foundation::script::luavm {

namespace {

// Where the VM keeps the running frame's first slot and the slot past its last, found once by
// ProbeFrameLayout: the offset of the first pointer in the state (the other follows it), or 0
// when no probe matched and every read goes through the VM's functions. Numbers are read
// straight from the slots because each call of an engine function reads its arguments, and a
// call into the VM's library per argument costs as much as the engine function itself.
std::atomic<int32_t> s_frameOffset{-1};

struct FrameSlots
{
    const uint64_t* base = nullptr;
    const uint64_t* top = nullptr;
};

inline FrameSlots ReadFrame(lua_State* L) noexcept
{
    const int32_t offset = s_frameOffset.load(std::memory_order_relaxed);
    FrameSlots frame;
    if (offset <= 0)
        return frame;
    const char* state = reinterpret_cast<const char*>(L);
    std::memcpy(&frame.base, state + offset, sizeof(frame.base));
    std::memcpy(&frame.top, state + offset + sizeof(frame.base), sizeof(frame.top));
    return frame;
}

// A slot holds a number when its upper word lies below every tagged value's: the VM keeps every
// NaN it makes in one canonical form below them, in either of its value layouts; a number that
// read otherwise would only take the slower path.
constexpr uint32_t kFirstTaggedWord = 0xFFF90000u;
constexpr uint64_t kCanonicalNaN = 0xFFF8000000000000ull;

inline bool SlotNumber(uint64_t slot, double& out) noexcept
{
    if (uint32_t(slot >> 32) >= kFirstTaggedWord)
        return false;
    std::memcpy(&out, &slot, sizeof(out));
    return true;
}

// The VM's tags of the kinds read here, one enumeration in both layouts; the wide layout (the
// pointers at offset 32) keeps a tag in a slot's top 17 bits and a reference in its low 47, the
// narrow one a tag in the upper word and a reference in the lower.
constexpr uint32_t kTagNil = ~0u;
constexpr uint32_t kTagFalse = ~1u;
constexpr uint32_t kTagTrue = ~2u;
constexpr uint32_t kTagString = ~4u;
constexpr uint32_t kTagTable = ~11u;
constexpr int32_t kWideFrameOffset = 32;

inline uint32_t SlotTag(uint64_t slot, bool wide) noexcept
{
    return wide ? uint32_t(uint64_t(int64_t(slot) >> 47)) : uint32_t(slot >> 32);
}

inline const void* SlotObject(uint64_t slot, bool wide) noexcept
{
    const uint64_t reference = wide ? (slot & ((uint64_t(1) << 47) - 1)) : (slot & 0xFFFFFFFFu);
    return reinterpret_cast<const void*>(uintptr_t(reference));
}

// In the wide layout a full userdata's block and length, and a native closure's upvalues, are read
// in place too, once a first read agreed with the VM's functions (-1 until then, 0 when one did
// not: every later read goes through them).
constexpr uint32_t kTagFunction = ~8u;
constexpr uint32_t kTagUserdata = ~12u;
constexpr uint64_t kUserdataLengthAt = 24;
constexpr uint64_t kUserdataBlockAt = 48;
constexpr uint64_t kClosureKindAt = 10; // 1: a native closure
constexpr uint64_t kClosureUpvalueCountAt = 11;
constexpr uint64_t kClosureUpvaluesAt = 48;
std::atomic<int32_t> s_userdataInPlace{-1};
std::atomic<int32_t> s_upvaluesInPlace{-1};

inline bool Wide() noexcept { return s_frameOffset.load(std::memory_order_relaxed) == kWideFrameOffset; }

// The block and length of the full userdata in `slot`; false for any other value.
inline bool SlotUserdata(uint64_t slot, void*& block, uint32_t& length) noexcept
{
    if (SlotTag(slot, true) != kTagUserdata)
        return false;
    const char* object = static_cast<const char*>(SlotObject(slot, true));
    block = const_cast<char*>(object + kUserdataBlockAt);
    std::memcpy(&length, object + kUserdataLengthAt, sizeof(length));
    return true;
}

// The slot of upvalue `n` of the running native closure, or null when it cannot be read in place.
inline const uint64_t* UpvalueSlot(lua_State* L, int n) noexcept
{
    const FrameSlots frame = ReadFrame(L);
    if (!frame.base)
        return nullptr;
    // The running function sits two slots below the frame's first in the wide layout.
    const uint64_t function = frame.base[-2];
    if (SlotTag(function, true) != kTagFunction)
        return nullptr;
    const auto* object = static_cast<const unsigned char*>(SlotObject(function, true));
    if (object[kClosureKindAt] != 1 || n < 1 || n > int(object[kClosureUpvalueCountAt]))
        return nullptr;
    return reinterpret_cast<const uint64_t*>(object + kClosureUpvaluesAt) + (n - 1);
}

// A string's bytes follow its header; its length sits at one of two places, as the library's
// version has it: found by reads that agree with the library's (0 until then, -1 when one did not).
constexpr uint64_t kStringBytesAt = 24;
constexpr int32_t kStringAgreementsNeeded = 8;
std::atomic<int32_t> s_stringLengthAt{0};
std::atomic<int32_t> s_stringAgreements{0};

// The bytes and length of the string in `slot` once its layout is known; false otherwise (for a
// string too, while the layout is still being checked).
inline bool SlotString(uint64_t slot, const char*& text, uint32_t& length) noexcept
{
    const int32_t lengthAt = s_stringLengthAt.load(std::memory_order_relaxed);
    if (lengthAt <= 0 || s_stringAgreements.load(std::memory_order_relaxed) < kStringAgreementsNeeded ||
        SlotTag(slot, true) != kTagString)
        return false;
    const char* object = static_cast<const char*>(SlotObject(slot, true));
    text = object + kStringBytesAt;
    std::memcpy(&length, object + lengthAt, sizeof(length));
    return true;
}

// Compares a string read through the library with its slot, to learn the layout.
void LearnStringLayout(uint64_t slot, const char* text, size_t length) noexcept
{
    if (s_stringLengthAt.load(std::memory_order_relaxed) < 0 || SlotTag(slot, true) != kTagString)
        return;
    const char* object = static_cast<const char*>(SlotObject(slot, true));
    int32_t found = -1;
    for (const int32_t at : {20, 16})
    {
        uint32_t stored = 0;
        std::memcpy(&stored, object + at, sizeof(stored));
        if (text == object + kStringBytesAt && stored == length)
        {
            found = at;
            break;
        }
    }
    int32_t known = 0;
    if (!s_stringLengthAt.compare_exchange_strong(known, found, std::memory_order_relaxed) && known != found)
    {
        s_stringLengthAt.store(-1, std::memory_order_relaxed);
        return;
    }
    if (found > 0)
        s_stringAgreements.fetch_add(1, std::memory_order_relaxed);
}

// TextArguments' reads from the slots; false when some argument has to be read through the library
// (a bool, a string of a layout still being learnt), or does not suit (then the library's read
// says so too).
bool TextArgumentsInPlace(const uint64_t* slots, uint32_t count, uint32_t booleans, uint32_t texts,
                          core::TextCallArgument* out) noexcept
{
    for (uint32_t i = 0; i < count; ++i, booleans >>= 1, texts >>= 1)
    {
        if (booleans & 1u)
            return false;
        if (texts & 1u)
        {
            const char* text = nullptr;
            uint32_t length = 0;
            if (!SlotString(slots[i], text, length))
                return false;
            out[i].text = reinterpret_cast<const char8_t*>(text);
            out[i].size = length;
        }
        else if (!SlotNumber(slots[i], out[i].number))
            return false;
    }
    return true;
}

// Whether the value at `index` (an argument in the running frame) is what the VM's functions say
// it is, read from its slot: the tag of every kind the probe made, and a table's address.
bool SlotAgrees(lua_State* L, int index, uint64_t slot, bool wide)
{
    double number = 0.0;
    const bool isNumber = SlotNumber(slot, number);
    const int type = lua_type(L, index);
    if (isNumber != (type == LUA_TNUMBER))
        return false;
    if (isNumber)
    {
        const double expected = lua_tonumber(L, index);
        return std::memcmp(&number, &expected, sizeof(number)) == 0;
    }
    const uint32_t tag = SlotTag(slot, wide);
    switch (type)
    {
    case LUA_TNIL: return tag == kTagNil;
    case LUA_TBOOLEAN: return tag == (lua_toboolean(L, index) ? kTagTrue : kTagFalse);
    case LUA_TTABLE: return tag == kTagTable && SlotObject(slot, wide) == lua_topointer(L, index);
    case LUA_TSTRING: return tag == kTagString && SlotObject(slot, wide) == lua_topointer(L, index);
    default: return true;
    }
}

// Whether the frame pointers at `offset` describe the stack as the VM's functions report it.
bool FrameLayoutMatches(lua_State* L, int32_t offset)
{
    const char* state = reinterpret_cast<const char*>(L);
    FrameSlots frame;
    std::memcpy(&frame.base, state + offset, sizeof(frame.base));
    std::memcpy(&frame.top, state + offset + sizeof(frame.base), sizeof(frame.top));
    const int top = lua_gettop(L);
    if (!frame.base || frame.top < frame.base || frame.top - frame.base != top)
        return false;
    for (int index = 1; index <= top; ++index)
        if (!SlotAgrees(L, index, frame.base[index - 1], offset == kWideFrameOffset))
            return false;
    return true;
}

} // namespace

int GetTop(lua_State* L) { return lua_gettop(L); }
void SetTop(lua_State* L, int index) { lua_settop(L, index); }
void Pop(lua_State* L, int count) { lua_pop(L, count); }
void PushNil(lua_State* L) { lua_pushnil(L); }
void PushBoolean(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }
void PushNumber(lua_State* L, double value) { lua_pushnumber(L, value); }
void PushResultNumber(lua_State* L, double value)
{
    const int32_t offset = s_frameOffset.load(std::memory_order_relaxed);
    if (offset <= 0)
        return lua_pushnumber(L, value);
    char* state = reinterpret_cast<char*>(L);
    uint64_t* top = nullptr;
    std::memcpy(&top, state + offset + sizeof(top), sizeof(top));
    uint64_t slot = 0;
    std::memcpy(&slot, &value, sizeof(slot));
    // Every NaN in its one canonical form, as the VM keeps them (a slot never holds a tag by accident).
    *top = value != value ? kCanonicalNaN : slot;
    ++top;
    std::memcpy(state + offset + sizeof(top), &top, sizeof(top));
}
void PushString(lua_State* L, core::StringView text)
{
    lua_pushlstring(L, reinterpret_cast<const char*>(text.Data()), text.Size());
}
void PushValue(lua_State* L, int index) { lua_pushvalue(L, index); }
ValueType TypeAt(lua_State* L, int index) { return static_cast<ValueType>(lua_type(L, index)); }
bool ToBoolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
double ToNumber(lua_State* L, int index) { return lua_tonumber(L, index); }
bool IsNumberOrNumericText(lua_State* L, int index) { return lua_isnumber(L, index) != 0; }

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
    const int table = AbsoluteIndex(L, index);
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
const void* KeyIdentity(lua_State* L, int index)
{
    // Keys are mostly strings, whose identity is their object's address.
    if (index > 0)
    {
        const FrameSlots frame = ReadFrame(L);
        if (frame.base && index <= frame.top - frame.base)
        {
            const uint64_t slot = frame.base[index - 1];
            const bool wide = s_frameOffset.load(std::memory_order_relaxed) == kWideFrameOffset;
            if (SlotTag(slot, wide) == kTagString)
                return SlotObject(slot, wide);
        }
    }
    return lua_topointer(L, index);
}

void SetGlobalFunction(lua_State* L, const char* name, NativeFunction function, void* data)
{
    lua_pushlightuserdata(L, data);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

void* ClosureData(lua_State* L) { return lua_touserdata(L, lua_upvalueindex(1)); }

int Yield(lua_State* L) { return lua_yield(L, 0); }

int Reference(lua_State* L) { return luaL_ref(L, LUA_REGISTRYINDEX); }
void Unreference(lua_State* L, int reference) { luaL_unref(L, LUA_REGISTRYINDEX, reference); }
void PushReference(lua_State* L, int reference) { lua_rawgeti(L, LUA_REGISTRYINDEX, reference); }

void CreateTable(lua_State* L, int arrayCount, int hashCount) { lua_createtable(L, arrayCount, hashCount); }
void RawGet(lua_State* L, int index) { lua_rawget(L, index); }
void RawSet(lua_State* L, int index) { lua_rawset(L, index); }
void RawSetField(lua_State* L, int index, const char* name)
{
    const int table = AbsoluteIndex(L, index);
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
void* UpvaluePointer(lua_State* L, int n)
{
    const int32_t inPlace = Wide() ? s_upvaluesInPlace.load(std::memory_order_relaxed) : 0;
    if (inPlace != 0)
    {
        void* block = nullptr;
        uint32_t length = 0;
        const uint64_t* slot = UpvalueSlot(L, n);
        // Light userdata and the other kinds are left to the VM's function.
        if (slot && SlotUserdata(*slot, block, length))
        {
            if (inPlace > 0)
                return block;
            void* expected = lua_touserdata(L, lua_upvalueindex(n));
            s_upvaluesInPlace.store(expected == block ? 1 : 0, std::memory_order_relaxed);
            return expected;
        }
    }
    return lua_touserdata(L, lua_upvalueindex(n));
}
bool NumberAt(lua_State* L, int index, double& out)
{
    if (index > 0)
    {
        const FrameSlots frame = ReadFrame(L);
        if (frame.base && index <= frame.top - frame.base)
            return SlotNumber(frame.base[index - 1], out);
    }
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
    if (booleans == 0)
    {
        const FrameSlots frame = ReadFrame(L);
        if (frame.base)
        {
            if (frame.top - frame.base != end - 1)
                return false;
            for (int index = first; index < end; ++index, ++out)
                if (!SlotNumber(frame.base[index - 1], *out))
                    return false;
            return true;
        }
    }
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

void ProbeFrameLayout(lua_State* L)
{
    if (s_frameOffset.load(std::memory_order_relaxed) >= 0)
        return;
    // Values of every kind a probe can make without allocating, numbers among them; the layouts of
    // the VM's two builds keep the pointers at one of these offsets.
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 8))
        return;
    lua_pushnumber(L, 1.5);
    lua_pushnil(L);
    lua_pushnumber(L, -2.25e300);
    lua_pushboolean(L, 0);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, L);
    lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN());
    int32_t found = 0;
    for (const int32_t offset : {32, 16})
    {
        if (FrameLayoutMatches(L, offset))
        {
            found = offset;
            break;
        }
    }
    lua_settop(L, top);
    // Matched once more at the original height, so a pair that only happened to fit is not taken.
    if (found && !FrameLayoutMatches(L, found))
        found = 0;
    s_frameOffset.store(found, std::memory_order_relaxed);
}

bool NumberArguments(lua_State* L, int first, uint32_t count, uint32_t booleans, double* out)
{
    return ReadNumberArguments(L, first, count, booleans, out);
}
bool TextArguments(lua_State* L, int first, uint32_t count, uint32_t booleans, uint32_t texts,
                   core::TextCallArgument* out)
{
    const int end = first + int(count);
    const FrameSlots frame = Wide() ? ReadFrame(L) : FrameSlots{};
    if (frame.base)
    {
        if (frame.top - frame.base != end - 1)
            return false;
        if (TextArgumentsInPlace(frame.base + first - 1, count, booleans, texts, out))
            return true;
        // A bool, or a string while the layout is being learnt: read through the library.
    }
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
            if (frame.base)
                LearnStringLayout(frame.base[index - 1], text, length);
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
    void* block = UpvaluePointer(L, n);
    const auto* shape = static_cast<const NumberShape*>(block);
    suits = shape && shape->read && ReadNumberArguments(L, shape->first, shape->count, shape->booleans, out);
    return block;
}
const void* RawGetUpvaluePointer(lua_State* L, int n, int key)
{
    lua_pushvalue(L, key);
    lua_rawget(L, lua_upvalueindex(n));
    // What a method's name finds, its closure, needs no further look.
    if (s_frameOffset.load(std::memory_order_relaxed) == kWideFrameOffset)
    {
        const FrameSlots frame = ReadFrame(L);
        const uint32_t tag = SlotTag(frame.top[-1], true);
        if (tag == kTagFunction || tag == kTagNil)
            return nullptr;
    }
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
    if (Vm(L).nesting + Vm(L).protectedDepth >= Vm(L).limits.nestingLimit)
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
    const int32_t inPlace = Wide() && index > 0 ? s_userdataInPlace.load(std::memory_order_relaxed) : 0;
    if (inPlace != 0 && size != 0)
    {
        const FrameSlots frame = ReadFrame(L);
        if (index <= frame.top - frame.base)
        {
            void* block = nullptr;
            uint32_t length = 0;
            const bool isUserdata = SlotUserdata(frame.base[index - 1], block, length);
            // Anything but a full userdata (a light one has no length) is never a block of a size.
            if (inPlace > 0)
                return isUserdata && length == size ? block : nullptr;
            if (isUserdata)
                s_userdataInPlace.store(
                    lua_touserdata(L, index) == block && lua_objlen(L, index) == length ? 1 : 0,
                    std::memory_order_relaxed);
        }
    }
    // A light userdata has a length of 0, never a block's size.
    void* block = lua_touserdata(L, index);
    if (!block || size == 0 || lua_objlen(L, index) != size)
        return nullptr;
    return block;
}
void SetMetatable(lua_State* L, int index) { lua_setmetatable(L, index); }
bool PushMetatable(lua_State* L, int index) { return lua_getmetatable(L, index) != 0; }
bool PushToStringMetamethodText(lua_State* L, int index)
{
    index = AbsoluteIndex(L, index);
    if (!luaL_getmetafield(L, index, "__tostring"))
        return false;
    lua_pushvalue(L, index);
    CallScript(L, 1, 1);
    if (!ToText(L, -1, nullptr))
        RaiseErrorAt(L, "'__tostring' must return a string");
    return true;
}

const char* ToText(lua_State* L, int index, uint64_t* length)
{
    const int kind = lua_type(L, index);
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER)
        return nullptr;
    if (kind == LUA_TNUMBER)
    {
        // Luau's text of a number, not the VM's 14 digits.
        const int slot = AbsoluteIndex(L, index);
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

const char* BaseTypeName(lua_State* L, int index) { return luaL_typename(L, index); }

} // namespace foundation::script::luavm
