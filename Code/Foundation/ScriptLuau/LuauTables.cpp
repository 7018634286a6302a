// Luau's table additions that need more than one function: table.pack and table.unpack, rawlen,
// and frozen tables.
//
// The VM has no read-only tables, and an assignment to a key a table already holds runs no
// metamethod, so a frozen table keeps nothing itself: freezing moves its entries into a shadow
// table and gives it a metatable of its own that reads through the shadow and refuses writes. The
// library functions that read or write raw storage (next, pairs, ipairs, rawget, rawset, rawlen,
// unpack, setmetatable, getmetatable and the table library) see through that arrangement, so a
// script observes the frozen table's entries and its own metatable, and every write is refused
// with Luau's text.
#include "Foundation/ScriptLuau/LuaVm.h"

#include <cstdint>
#include <cstdio>

namespace foundation::script::luavm {

namespace {

// Light-userdata keys of a frozen table's own metatable: the shadow, and the table's original
// metatable (absent when it had none). Scripts cannot spell such keys.
const char kShadowKey = 0;
const char kOriginalMetatableKey = 0;
// Registry key of the guard every proxy's metatable has as its own metatable (made at the first
// newproxy(true)), and the guard's raw key marking it as such.
const char kProxyGuardKey = 0;
const char kProxyGuardMarkKey = 0;

constexpr const char* kReadonlyText = "attempt to modify a readonly table";

bool PushVisibleMetatable(lua_State* L, int index);
bool IsProxyGuard(lua_State* L, int index);

// The table on top replaced by its raw field `key` when that is a table (true); else both gone.
bool ReplaceWithTableField(lua_State* L, const void* key)
{
    PushLightUserdata(L, key);
    RawGet(L, -2);
    Remove(L, -2);
    if (TypeAt(L, -1) == ValueType::Table)
        return true;
    Pop(L, 1);
    return false;
}

int RefuseWrite(lua_State* L) { RaiseErrorAt(L, kReadonlyText); }

// The length of a frozen table is its shadow's.
int ShadowLength(lua_State* L)
{
    if (PushFrozenShadow(L, 1))
    {
        PushNumber(L, double(Length(L, -1)));
        return 1;
    }
    PushNumber(L, 0);
    return 1;
}

// Calls the original library function (upvalue 1) with the call's arguments, all results kept.
int CallOriginal(lua_State* L)
{
    PushValue(L, UpvalueIndex(1));
    Insert(L, 1);
    CallNative(L, GetTop(L) - 1, -1);
    return GetTop(L);
}

// Reads through a frozen table given as argument 1.
int ReadThrough(lua_State* L)
{
    if (PushFrozenShadow(L, 1))
        Replace(L, 1);
    return CallOriginal(L);
}

// --- newproxy ------------------------------------------------------------------------------------
//
// Luau's newproxy makes an empty userdata, with a fresh metatable when asked, whose __gc is never
// run. The VM here runs the __gc it finds in a userdata's metatable when the userdata dies, at
// whatever point the collector reaches it (outside any budget), so a proxy's metatable must never
// hold one raw: it has a guard as its own metatable, and a write of a new key runs the guard,
// which keeps a "__gc" aside (where reads find it) and stores every other key in place. The guard
// is protected, so no script can take it off, and rawset keeps "__gc" aside the same way.

bool IsProxyGuard(lua_State* L, int index)
{
    PushLightUserdata(L, &kProxyGuardMarkKey);
    RawGet(L, index < 0 ? index - 1 : index);
    const bool guard = TypeAt(L, -1) == ValueType::Boolean;
    Pop(L, 1);
    return guard;
}

bool IsFinalizerKey(lua_State* L, int index)
{
    return TypeAt(L, index) == ValueType::String && StringAt(L, index) == core::StringView(u8"__gc");
}

// Whether the table at `index` is a proxy's metatable (its own metatable is the guard).
bool IsProxyMetatable(lua_State* L, int index)
{
    if (TypeAt(L, index) != ValueType::Table || !PushMetatable(L, index))
        return false;
    const bool guarded = IsProxyGuard(L, -1);
    Pop(L, 1);
    return guarded;
}

// guard.__newindex(meta, key, value), upvalue 1: the finalizers kept aside.
int ProxyMetaWrite(lua_State* L)
{
    SetTop(L, 3);
    if (IsFinalizerKey(L, 2))
    {
        PushValue(L, 1);
        PushValue(L, 3);
        RawSet(L, UpvalueIndex(1));
        return 0;
    }
    RawSet(L, 1);
    return 0;
}

// guard.__index(meta, key), upvalue 1: the finalizers kept aside.
int ProxyMetaRead(lua_State* L)
{
    if (!IsFinalizerKey(L, 2))
    {
        PushNil(L);
        return 1;
    }
    PushValue(L, 1);
    RawGet(L, UpvalueIndex(1));
    return 1;
}

// The guard, pushed; made at the first proxy with a metatable.
void PushProxyGuard(lua_State* L)
{
    GetRegistryEntry(L, &kProxyGuardKey);
    if (TypeAt(L, -1) == ValueType::Table)
        return;
    Pop(L, 1);
    CreateTable(L, 0, 5);
    const int guard = GetTop(L);
    // The finalizers kept aside, weak both ways: one that names its metatable keeps neither alive.
    CreateTable(L, 0, 1);
    const int kept = GetTop(L);
    PushString(L, u8"kv");
    RawSetField(L, kept, "__mode");
    PushValue(L, kept);
    SetMetatable(L, kept);
    PushValue(L, kept);
    PushClosure(L, ProxyMetaWrite, 1);
    RawSetField(L, guard, "__newindex");
    PushValue(L, kept);
    PushClosure(L, ProxyMetaRead, 1);
    RawSetField(L, guard, "__index");
    // Any value protects it: setmetatable refuses to replace it.
    PushBoolean(L, false);
    RawSetField(L, guard, "__metatable");
    PushLightUserdata(L, &kProxyGuardMarkKey);
    PushBoolean(L, true);
    RawSet(L, guard);
    Pop(L, 1); // the kept table: the closures hold it
    PushValue(L, guard);
    SetRegistryEntry(L, &kProxyGuardKey);
}

// newproxy([withMetatable]): an empty userdata (no engine value is empty, so none is mistaken for
// one), with a fresh metatable when the argument is true.
int NewProxy(lua_State* L)
{
    const ValueType given = TypeAt(L, 1);
    if (given != ValueType::None && given != ValueType::Nil && given != ValueType::Boolean)
        RaiseTypeError(L, 1, "nil or boolean");
    const bool withMetatable = ToBoolean(L, 1);
    SetTop(L, 0);
    NewUserdata(L, 0);
    if (withMetatable)
    {
        CreateTable(L, 0, 0);
        PushProxyGuard(L);
        SetMetatable(L, -2);
        SetMetatable(L, -2);
    }
    return 1;
}

// rawset: refuses a frozen table; keeps a proxy metatable's "__gc" aside as the guard does.
int RawSetThrough(lua_State* L)
{
    RefuseFrozen(L, 1);
    if (IsFinalizerKey(L, 2) && IsProxyMetatable(L, 1))
    {
        SetTop(L, 3);
        PushMetatable(L, 1);
        RawGetField(L, -1, core::StringView(u8"__newindex"));
        PushValue(L, 1);
        PushValue(L, 2);
        PushValue(L, 3);
        CallNative(L, 3, 0);
        SetTop(L, 1);
        return 1;
    }
    return CallOriginal(L);
}

// Refuses a frozen table given as argument `n` (upvalue 2).
int RefuseFrozenArgument(lua_State* L)
{
    double n = 1;
    (void)NumberAt(L, UpvalueIndex(2), n);
    RefuseFrozen(L, int(n));
    return CallOriginal(L);
}

// getmetatable: a frozen table answers with its original metatable and a buffer with none; a
// metatable's __metatable field stands in for it, as the base library's does. Written whole (not
// around the original), as the length operator's helper calls it.
int GetMetatableThrough(lua_State* L)
{
    CheckAny(L, 1);
    if (ToBufferBlock(L, 1) || !PushVisibleMetatable(L, 1))
    {
        PushNil(L);
        return 1;
    }
    PushString(L, u8"__metatable");
    RawGet(L, -2);
    if (TypeAt(L, -1) != ValueType::Nil)
        return 1;
    Pop(L, 1);
    return 1;
}

void Wrap(lua_State* L, int table, const char* name, NativeFunction wrapper, int argument = 0)
{
    RawGetField(L, table, core::StringView(reinterpret_cast<const char8_t*>(name)));
    if (argument > 0)
    {
        PushNumber(L, argument);
        PushClosure(L, wrapper, 2);
    }
    else
        PushClosure(L, wrapper, 1);
    RawSetField(L, table, name);
}

int TablePack(lua_State* L)
{
    const int count = GetTop(L);
    CreateTable(L, count, 1);
    Insert(L, 1);
    for (int i = count; i >= 1; --i)
        RawSetIndex(L, 1, i);
    PushNumber(L, count);
    RawSetField(L, 1, "n");
    return 1;
}

// The length operator as Luau has it: __len honoured on tables as on userdata.
int LengthOperator(lua_State* L)
{
    const ValueType type = TypeAt(L, 1);
    if (type == ValueType::String || (type == ValueType::Table && !PushMetatable(L, 1)))
    {
        PushNumber(L, double(Length(L, 1)));
        return 1;
    }
    if (type == ValueType::Table || (type == ValueType::Userdata && PushMetatable(L, 1)))
    {
        PushString(L, u8"__len");
        RawGet(L, -2);
        if (TypeAt(L, -1) != ValueType::Nil)
        {
            PushValue(L, 1);
            CallScript(L, 1, 1);
            return 1;
        }
        if (type == ValueType::Table)
        {
            PushNumber(L, double(Length(L, 1)));
            return 1;
        }
    }
    char message[80];
    std::snprintf(message, sizeof(message), "attempt to get length of a %s value",
                  ToVector(L, 1) ? "vector" : (ToBufferBlock(L, 1) ? "buffer" : BaseTypeName(L, 1)));
    RaiseErrorAt(L, message);
}

int RawLen(lua_State* L)
{
    // The lowering's length helper asks for the operator this way: no script value but rawlen itself
    // gives it, and the operator grants nothing `#` does not.
    if (ToNativeFunction(L, 1) == RawLen)
    {
        PushClosure(L, LengthOperator, 0);
        return 1;
    }
    const ValueType type = TypeAt(L, 1);
    if (type != ValueType::Table && type != ValueType::String)
        RaiseArgumentError(L, 1, "table or string expected");
    if (PushFrozenShadow(L, 1))
        Replace(L, 1);
    PushNumber(L, double(Length(L, 1)));
    return 1;
}

// __index of a frozen table whose original metatable had one: upvalue 1 the shadow, 2 that __index.
int FrozenIndex(lua_State* L)
{
    PushValue(L, 2);
    RawGet(L, UpvalueIndex(1));
    if (TypeAt(L, -1) != ValueType::Nil)
        return 1;
    Pop(L, 1);
    if (TypeAt(L, UpvalueIndex(2)) == ValueType::Function)
    {
        PushValue(L, UpvalueIndex(2));
        PushValue(L, 1);
        PushValue(L, 2);
        CallScript(L, 2, 1);
        return 1;
    }
    PushValue(L, 2);
    RawGet(L, UpvalueIndex(2));
    return 1;
}

// pairs and ipairs over a frozen table step through the frozen table itself (upvalue 2: the
// library's next), so its shadow never reaches script code. pairs hands out the VM's raw next,
// which a script may keep and call on the globals later: deferred libraries are installed first.
int PairsThrough(lua_State* L)
{
    if (DeferredLibraries(L) != 0)
        InstallDeferredLibraries(L);
    if (!IsFrozen(L, 1))
        return CallOriginal(L);
    PushValue(L, UpvalueIndex(2));
    PushValue(L, 1);
    PushNil(L);
    return 3;
}

int IpairsStep(lua_State* L)
{
    double i = 0;
    (void)NumberAt(L, 2, i);
    i += 1;
    if (!PushFrozenShadow(L, 1))
        return 0;
    RawGetIndex(L, -1, int(i));
    if (TypeAt(L, -1) == ValueType::Nil)
        return 0;
    PushNumber(L, i);
    Insert(L, -2);
    return 2;
}

int IpairsThrough(lua_State* L)
{
    if (!IsFrozen(L, 1))
        return CallOriginal(L);
    PushClosure(L, IpairsStep, 0);
    PushValue(L, 1);
    PushNumber(L, 0);
    return 3;
}

// The metatable a script sees on the table at `index` (a frozen table's original one), pushed, or
// nothing (false).
bool PushVisibleMetatable(lua_State* L, int index)
{
    // The other types' metatable only words the operators' errors (LuaVmOperators.cpp).
    const ValueType type = TypeAt(L, index);
    if ((type != ValueType::Table && type != ValueType::Userdata && type != ValueType::String) ||
        !PushMetatable(L, index))
        return false;
    PushLightUserdata(L, &kShadowKey);
    RawGet(L, -2);
    const ValueType shadow = TypeAt(L, -1);
    Pop(L, 1);
    if (shadow == ValueType::Nil && IsProxyGuard(L, -1))
    {
        // A proxy's metatable has no metatable of its own to a script, as in Luau.
        Pop(L, 1);
        return false;
    }
    if (shadow == ValueType::Boolean)
    {
        // The globals' hidden metatable: once the libraries are in, the globals have none.
        Pop(L, 1);
        InstallDeferredLibraries(L);
        return false;
    }
    return shadow != ValueType::Table || ReplaceWithTableField(L, &kOriginalMetatableKey);
}

// Argument 1's metatable, or nil, pushed; one with a __metatable field is refused.
bool PushOpenMetatable(lua_State* L, bool asArgument)
{
    if (!PushVisibleMetatable(L, 1))
    {
        PushNil(L);
        return false;
    }
    PushString(L, u8"__metatable");
    RawGet(L, -2);
    if (TypeAt(L, -1) != ValueType::Nil)
    {
        if (asArgument)
            RaiseArgumentError(L, 1, "table has a protected metatable");
        RaiseErrorAt(L, "table has a protected metatable");
    }
    Pop(L, 1);
    return true;
}

// A new table holding argument 1's entries, pushed; returns its index.
int PushEntryCopy(lua_State* L)
{
    constexpr uint64_t kMaxPresized = uint64_t(1) << 26;
    CreateTable(L, int(Length(L, 1) < kMaxPresized ? Length(L, 1) : 0), 0);
    const int copy = GetTop(L);
    PushNil(L);
    while (Next(L, 1))
    {
        ChargeSteps(L, 1);
        PushValue(L, -2);
        Insert(L, -2);
        RawSet(L, copy);
    }
    return copy;
}

int TableClone(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    const bool hasMeta = PushOpenMetatable(L, false);
    // A frozen table's entries are its shadow's; the copy is not frozen.
    if (PushFrozenShadow(L, 1))
        Replace(L, 1);
    const int copy = PushEntryCopy(L);
    if (hasMeta)
    {
        PushValue(L, copy - 1);
        SetMetatable(L, copy);
    }
    return 1;
}

int TableFreeze(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    if (IsFrozen(L, 1))
        RaiseArgumentError(L, 1, "table is already frozen");
    const bool hasMeta = PushOpenMetatable(L, true);
    const int original = GetTop(L);
    // The shadow takes every entry; the table keeps none.
    const int shadow = PushEntryCopy(L);
    PushNil(L);
    while (Next(L, shadow))
    {
        Pop(L, 1);
        PushValue(L, -1);
        PushNil(L);
        RawSet(L, 1);
    }
    // The table's own metatable: the original's metamethods, reads through the shadow, no writes.
    CreateTable(L, 0, 8);
    const int meta = GetTop(L);
    if (hasMeta)
    {
        PushNil(L);
        while (Next(L, original))
        {
            PushValue(L, -2);
            Insert(L, -2);
            RawSet(L, meta);
        }
    }
    // Reads: the shadow, then the original's __index with the frozen table itself as self (the
    // shadow is never handed to script code).
    RawGetField(L, meta, core::StringView(u8"__index"));
    if (TypeAt(L, -1) == ValueType::Nil)
    {
        Pop(L, 1);
        PushValue(L, shadow);
    }
    else
    {
        PushValue(L, shadow);
        Insert(L, -2);
        PushClosure(L, FrozenIndex, 2);
    }
    RawSetField(L, meta, "__index");
    PushClosure(L, RefuseWrite, 0);
    RawSetField(L, meta, "__newindex");
    RawGetField(L, meta, core::StringView(u8"__len"));
    const bool ownLength = TypeAt(L, -1) != ValueType::Nil;
    Pop(L, 1);
    if (!ownLength)
    {
        PushClosure(L, ShadowLength, 0);
        RawSetField(L, meta, "__len");
    }
    PushLightUserdata(L, &kShadowKey);
    PushValue(L, shadow);
    RawSet(L, meta);
    if (hasMeta)
    {
        PushLightUserdata(L, &kOriginalMetatableKey);
        PushValue(L, original);
        RawSet(L, meta);
    }
    SetMetatable(L, 1);
    SetTop(L, 1);
    return 1;
}

// table.concat as Luau has it: numbers in the shortest form, any other value an error; the result is
// held to the memory budget as it grows, each element charged as a step.
int TableConcat(lua_State* L)
{
    const core::StringView separator = OptString(L, 2, core::StringView());
    CheckType(L, 1, ValueType::Table);
    if (PushFrozenShadow(L, 1))
        Replace(L, 1);
    int64_t i = OptInteger(L, 3, 1);
    const int64_t last = TypeAt(L, 4) <= ValueType::Nil ? int64_t(Length(L, 1)) : CheckInteger(L, 4);
    core::String out;
    for (; i <= last; ++i)
    {
        ChargeSteps(L, 1);
        if (i >= INT32_MIN && i <= INT32_MAX)
            RawGetIndex(L, 1, int(i));
        else
        {
            PushNumber(L, double(i));
            RawGet(L, 1);
        }
        double number = 0;
        char digits[40];
        core::StringView piece;
        if (NumberAt(L, -1, number))
            piece = core::StringView(reinterpret_cast<const char8_t*>(digits),
                                     uint64_t(FormatNumber(digits, sizeof(digits), number)));
        else if (TypeAt(L, -1) == ValueType::String)
            piece = StringAt(L, -1);
        else
        {
            char message[96];
            std::snprintf(message, sizeof(message), "invalid value (at index %lld) in table for 'concat'", (long long)i);
            RaiseErrorAt(L, message);
        }
        const uint64_t joined = piece.Size() + (i < last ? separator.Size() : 0);
        CheckMemoryFits(L, out.Size() + joined);
        ChargeSteps(L, joined / 64);
        out.Append(piece);
        if (i < last)
            out.Append(separator);
        Pop(L, 1);
    }
    PushString(L, out.GetView());
    return 1;
}

int TableIsFrozen(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    PushBoolean(L, IsFrozen(L, 1));
    return 1;
}

} // namespace

bool PushFrozenShadow(lua_State* L, int index)
{
    if (TypeAt(L, index) != ValueType::Table || !PushMetatable(L, index))
        return false;
    PushLightUserdata(L, &kShadowKey);
    RawGet(L, -2);
    Remove(L, -2);
    const ValueType shadow = TypeAt(L, -1);
    if (shadow == ValueType::Table)
        return true;
    Pop(L, 1);
    if (shadow == ValueType::Boolean)
        InstallDeferredLibraries(L);
    return false;
}

void MarkDeferring(lua_State* L, int metatable)
{
    PushLightUserdata(L, &kShadowKey);
    PushBoolean(L, true);
    RawSet(L, metatable);
}

void RefuseFrozen(lua_State* L, int index)
{
    if (IsFrozen(L, index))
        RaiseErrorAt(L, kReadonlyText);
}

bool IsFrozen(lua_State* L, int index)
{
    if (!PushFrozenShadow(L, index))
        return false;
    Pop(L, 1);
    return true;
}

void OpenNewProxy(lua_State* L)
{
    PushClosure(L, NewProxy, 0);
    SetGlobalValue(L, "newproxy");
}

void OpenLuauTables(lua_State* L)
{
    PushClosure(L, RawLen, 0);
    SetGlobalValue(L, "rawlen");
    PushGlobals(L);
    const int globals = GetTop(L);
    for (const char* name : {"next", "rawget", "unpack"})
        Wrap(L, globals, name, ReadThrough);
    RawGetField(L, globals, core::StringView(u8"pairs"));
    RawGetField(L, globals, core::StringView(u8"next"));
    PushClosure(L, PairsThrough, 2);
    RawSetField(L, globals, "pairs");
    Wrap(L, globals, "ipairs", IpairsThrough);
    Wrap(L, globals, "rawset", RawSetThrough);
    Wrap(L, globals, "setmetatable", RefuseFrozenArgument, 1);
    PushClosure(L, GetMetatableThrough, 0);
    RawSetField(L, globals, "getmetatable");

    GetGlobalValue(L, "table");
    const int table = GetTop(L);
    PushClosure(L, TablePack, 0);
    RawSetField(L, table, "pack");
    RawGetField(L, globals, core::StringView(u8"unpack"));
    RawSetField(L, table, "unpack");
    PushClosure(L, TableFreeze, 0);
    RawSetField(L, table, "freeze");
    PushClosure(L, TableIsFrozen, 0);
    RawSetField(L, table, "isfrozen");
    PushClosure(L, TableClone, 0);
    RawSetField(L, table, "clone");
    PushClosure(L, TableConcat, 0);
    RawSetField(L, table, "concat");
    for (const char* name : {"find", "maxn", "foreach", "foreachi", "getn"})
        Wrap(L, table, name, ReadThrough);
    SetTop(L, globals - 1);
}

} // namespace foundation::script::luavm
