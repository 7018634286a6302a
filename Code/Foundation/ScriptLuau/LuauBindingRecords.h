// The Luau binding of reflected types: per bound type a class table (global), a methods table and
// a metatable (registry, keyed by the type's record), whose closures reach methods, properties,
// container operations, operators and constructors through the reflection records; and the
// conversions of values between Variant and Luau. What its files share: LuauBinding.cpp holds
// the closures, LuauBindingTables.cpp builds the tables and the records below, and
// LuauBindingValues.cpp converts values. Internal to the module.
//
// Thunks keep nothing that needs destroying in the frame that raises: the work runs in a callee
// that returns the error text, and the thunk raises once that callee has returned. Every call into
// engine code runs inside a ScriptCallScope of the context. A member reached through one type's
// tables runs only on a self whose type is the declaring type or derives from it.
//
// What calls look up is worked out when a type is bound and kept in userdata blocks of the state
// (so the context's memory accounting sees them): a call plan per method whose parameters are all
// numbers or bools, the members of each overload family by argument count, and a per-type index of
// property records keyed by the identity of the name's interned string.
#pragma once

#include "Foundation/Core/Reflection/Invocation.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <cstdint>

namespace foundation::script::binding {

using core::Instance;
using core::MethodInfo;
using core::PropertyInfo;
using core::TypeInfo;

// Registry key of the metatable of values whose type has no binding of its own: it only destroys.
inline const char kPlainMetatableKey = 0;

// Which table a closure sits in decides its debug name; the code is shared.
enum class Site
{
    Methods,
    Class,
};

// The Variant boxed in the full userdata at `index`, else null.
inline Variant* ToBoxed(lua_State* L, int index)
{
    return static_cast<Variant*>(luavm::ToUserdataOfSize(L, index, sizeof(Variant)));
}

// The address upvalue `n` of the running closure holds, as a T.
template <typename T>
T* Upvalue(lua_State* L, int n)
{
    return static_cast<T*>(luavm::UpvaluePointer(L, n));
}

// The type of parameter `index`, or null when the method has no such parameter or it has no type.
inline const TypeInfo* ParamType(const MethodInfo& method, uint32_t index)
{
    if (index >= method.paramCount || !method.params[index].type)
        return nullptr;
    return method.params[index].type();
}

// --- call plans ----------------------------------------------------------------------------------
// A method whose parameters are all numbers or bools gets, when it is bound, a plan. When the
// method has a number thunk and a result the script receives as a number or boolean (or none),
// a call whose arguments are all of their parameter's kind (numbers, or booleans for bool
// parameters) in the right count goes through the thunk with the numbers read in the frame.
// Otherwise the plan keeps one Variant per parameter, made of the parameter's type and kept
// for the closure's life, into which such a call writes its arguments; a call of the same method
// while one is running (re-entry from the engine side) converts into fresh Variants. A method
// that also takes texts gets a plan only with a text thunk and such a result: a call whose texts
// are strings goes through the thunk with each text read in place. Any other call converts into
// fresh Variants as before, so what the method receives and every failure text stay the same.

constexpr uint32_t kMaxPlannedArgs = 8;

// The number kinds a parameter can have, in the order NumberFor tests them.
enum class ArgKind : uint8_t
{
    F64,
    F32,
    I32,
    I64,
    U32,
    U64,
    I8,
    U8,
    I16,
    U16,
    Bool,
    Enum,
    Other,
    Text, // a String parameter of a method with a text thunk
    None, // a void result
};

struct CallPlan
{
    // First, for UpvalueWithNumbers: read when the plan calls through the number thunk.
    luavm::NumberShape shape; // bit i of booleans: parameter i is a bool
    const MethodInfo* method;
    const TypeInfo* declaring;
    LuauScriptContext* context;
    Variant* slots; // `shape.count` Variants in the plan's own block; null with a number thunk
    bool busy;
    bool ranged; // some parameter is an integer whose range a number must fit (FitsKind)
    ArgKind kinds[kMaxPlannedArgs];
    uint8_t textParameters;       // bit i: parameter i is a text
    ArgKind result;               // of the result, for either thunk
    core::NumberInvokeFn numbers; // the method's number thunk when the plan calls through it
    core::TextInvokeFn texts;     // the method's text thunk, for a plan with text parameters
};
static_assert(kMaxPlannedArgs <= 8, "textParameters holds a bit per parameter");

// What a property read or write needs in one place: the first property of each name in T, then
// its bases.
struct PropertyRecord
{
    const PropertyInfo* property;
    const TypeInfo* type; // the bound type
    LuauScriptContext* context;
    const void* name;     // the identity of the name's string, a key of the methods table
    Variant* slot;        // for a numeric property without a number setter: a Variant of its type
                          // that writes of numbers fill
    ArgKind kind;         // of the property's type
    bool hidden;          // a method of that name wins on reads
    bool busy;            // the slot is in use by a write in progress
    bool numberGet;       // reads go through the number getter
    bool storedNumberSet; // numbers are written straight into the stored member (writable, numeric)
};

// A type's property records by the identity of their names, built when the type is bound: a
// lookup compares addresses, never texts. The names stay reachable as keys of the methods table,
// so no other string can take their identity meanwhile. Open addressing, at most half full.
struct PropertyIndex
{
    uint64_t mask;
    PropertyRecord** slots;

    static uint64_t Hash(const void* name) noexcept
    {
        return (uint64_t(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull) >> 32;
    }
    PropertyRecord* Find(const void* name) const noexcept
    {
        for (uint64_t i = Hash(name);; ++i)
        {
            PropertyRecord* record = slots[i & mask];
            if (!record || record->name == name)
                return record;
        }
    }
};

// The members of an arity family by argument count, resolved when the family is bound as the
// call-time walk resolves them; counts past the table are walked for at call time.
struct FamilyPlan
{
    struct Member
    {
        const MethodInfo* method; // null: no overload takes that many arguments
        const TypeInfo* declaring;
        CallPlan* plan; // null: the member converts into fresh Variants
    };
    bool isStatic;
    Member byCount[kMaxPlannedArgs + 1];
};

// Whether the property is a nested container, which scripts reach through its container
// operations rather than read.
inline bool IsContainerProperty(const PropertyInfo& property) noexcept
{
    return core::HasFlag(property.flags, core::PropertyFlags::Nested) && property.type && property.type->container;
}

// --- number kinds --------------------------------------------------------------------------------

// Calls `visit(T{})` with the C++ type of a numeric kind (F64 to U16).
template <typename Visit>
decltype(auto) WithNumericType(ArgKind kind, Visit&& visit)
{
    switch (kind)
    {
    case ArgKind::F32: return visit(float{});
    case ArgKind::I32: return visit(int32_t{});
    case ArgKind::I64: return visit(int64_t{});
    case ArgKind::U32: return visit(uint32_t{});
    case ArgKind::U64: return visit(uint64_t{});
    case ArgKind::I8: return visit(int8_t{});
    case ArgKind::U8: return visit(uint8_t{});
    case ArgKind::I16: return visit(int16_t{});
    case ArgKind::U16: return visit(uint16_t{});
    default: return visit(double{});
    }
}

// Whether a script number, truncated toward zero, lies in the range of an integer kind (any number
// for the other kinds). A NaN or out-of-range argument for an integer parameter fails the call
// rather than wrap onto some valid value (an index 2^32 onto 0).
inline bool FitsKind(ArgKind kind, double number) noexcept
{
    // Open bounds one past each end, so everything that truncates into the range passes.
    auto within = [number](double below, double above) { return number > below && number < above; };
    switch (kind)
    {
    case ArgKind::I32: return within(-2147483649.0, 2147483648.0);
    case ArgKind::U32: return within(-1.0, 4294967296.0);
    case ArgKind::I64: return number >= -9223372036854775808.0 && number < 9223372036854775808.0;
    case ArgKind::U64: return within(-1.0, 18446744073709551616.0);
    case ArgKind::I8: return within(-129.0, 128.0);
    case ArgKind::U8: return within(-1.0, 256.0);
    case ArgKind::I16: return within(-32769.0, 32768.0);
    case ArgKind::U16: return within(-1.0, 65536.0);
    default: return true;
    }
}

// A number as a Variant of a numeric kind's type (F64 to U16).
inline Variant NumberOfKind(ArgKind kind, double number)
{
    return WithNumericType(kind, [number](auto zero) {
        return Variant::From(core::detail::NumberTo<decltype(zero)>(number));
    });
}

// The kind of a parameter or property of type `type` (LuauBindingValues.cpp).
ArgKind ArgKindOf(const TypeInfo* type);
// A script number as the Variant a parameter of type `expected` takes: an enum's value (its
// integer when no enumerator has it), the number in the type of a numeric kind (empty when it does
// not fit), else a double (LuauBindingValues.cpp).
Variant NumberFor(double number, const TypeInfo* expected);

// --- plans made after binding (LuauBindingTables.cpp) --------------------------------------------

// The running method closure's plan made now and kept in its upvalue 4, when that holds false;
// else null. Runs first in its call, so a memory fault it raises leaves nothing to destroy.
CallPlan* MakeDeferredPlan(lua_State* L);
// The member of T's family `name` that a call with `count` arguments runs: the first method down
// the chain with the family's static-ness, that many parameters and that script-facing name.
const MethodInfo* FamilyMember(const TypeInfo& type, bool isStatic, const char* name, uint32_t count,
                               const TypeInfo*& declaring);

// --- the closures the tables hold (LuauBinding.cpp) ----------------------------------------------

// Upvalues: the MethodInfo, the context, the declaring type, the call plan (nil without one, false
// for a plan made at the first call).
template <Site S>
int MethodThunk(lua_State* L);
// Upvalues: the bound type, the context, the script-facing name, whether the family is static, the
// family's plan.
template <Site S>
int ArityMethodThunk(lua_State* L);
extern template int MethodThunk<Site::Methods>(lua_State* L);
extern template int MethodThunk<Site::Class>(lua_State* L);
extern template int ArityMethodThunk<Site::Methods>(lua_State* L);
extern template int ArityMethodThunk<Site::Class>(lua_State* L);
// Upvalues: the PropertyInfo, the context, the operation number, the declaring type.
int ContainerOpThunk(lua_State* L);
// Upvalues: the bound type, the context, the methods table, the property index. The methods table
// also holds each property not hidden by a method as a light userdata of its record.
int IndexThunk(lua_State* L);
// Upvalues: the bound type, the context, the methods table, the property index.
int NewIndexThunk(lua_State* L);
// Upvalues: the bound type, the context, the operator number.
int OperatorThunk(lua_State* L);
// Upvalues: the bound type, the context.
int ConstructorThunk(lua_State* L);

} // namespace foundation::script::binding
