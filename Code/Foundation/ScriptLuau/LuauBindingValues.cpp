// The Luau binding's conversions of values (LuauBindingRecords.h): a Variant pushed as the script
// sees it, a script value as a Variant (for an expected parameter type where one is known), and the
// number kinds of reflected types.
#include "Foundation/ScriptLuau/LuauBindingRecords.h"

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <new>

namespace foundation::script::binding {

namespace {

// The numeric records, looked up once: conversion compares addresses on every argument.
struct NumericTypes
{
    const TypeInfo* f64 = &core::TypeOf<double>();
    const TypeInfo* f32 = &core::TypeOf<float>();
    const TypeInfo* i32 = &core::TypeOf<int32_t>();
    const TypeInfo* i64 = &core::TypeOf<int64_t>();
    const TypeInfo* u32 = &core::TypeOf<uint32_t>();
    const TypeInfo* u64 = &core::TypeOf<uint64_t>();
    const TypeInfo* i8 = &core::TypeOf<int8_t>();
    const TypeInfo* u8 = &core::TypeOf<uint8_t>();
    const TypeInfo* i16 = &core::TypeOf<int16_t>();
    const TypeInfo* u16 = &core::TypeOf<uint16_t>();
    const TypeInfo* boolean = &core::TypeOf<bool>();
};

const NumericTypes& Numeric()
{
    // Built on the first call rather than at program start, then shared by every later conversion.
    static const NumericTypes s_types;
    return s_types;
}

} // namespace

// Compares the address of the type record, not its name or size. The type is dereferenced for its
// enumerator count, so a null must be handled by the caller, as CallPlanSize does.
ArgKind ArgKindOf(const TypeInfo* type)
{
    const NumericTypes& n = Numeric();
    if (type == n.f64)
        return ArgKind::F64;
    if (type == n.f32)
        return ArgKind::F32;
    if (type->enumeratorCount != 0)
        return ArgKind::Enum;
    // The order must match the ArgKind enumerators from I32 on, because the position is added to
    // I32: uint32_t sits at position 2 and yields I32 + 2. Reordering either side alone would give
    // types the wrong kind.
    const TypeInfo* const integers[] = {n.i32, n.i64, n.u32, n.u64, n.i8, n.u8, n.i16, n.u16};
    for (uint32_t i = 0; i < 8; ++i)
        if (type == integers[i])
            return ArgKind(uint8_t(ArgKind::I32) + i);
    return type == n.boolean ? ArgKind::Bool : ArgKind::Other;
}

// Turns a script number into the Variant an expected type needs. BuildCallPlan also uses it with
// 0.0 to give each non-boolean argument slot its type.
Variant NumberFor(double number, const TypeInfo* expected)
{
    const ArgKind kind = ArgKindOf(expected);
    if (kind == ArgKind::Enum)
    {
        // The fraction is dropped, so 2.7 selects the enumerator value 2. When EnumVariantOf
        // yields nothing, the value goes on as a plain int64_t.
        const int64_t value = core::detail::TruncateToInt64(number);
        Variant exact = core::EnumVariantOf(*expected, value);
        return exact.IsEmpty() ? Variant::From(value) : exact;
    }
    // No numeric conversion applies to these kinds, so the number stays a double and is not turned
    // into a bool here.
    if (kind == ArgKind::Bool || kind == ArgKind::Other)
        return Variant::From(number);
    if (!FitsKind(kind, number))
        return Variant(); // matches no parameter: the call fails with InvalidArgument
    return NumberOfKind(kind, number);
}

} // namespace foundation::script::binding

namespace foundation::script {

namespace {

// Script lists converted for a container parameter: each element costs a Variant of engine memory,
// outside the script's memory budget.
constexpr uint64_t kMaxConvertedElements = uint64_t(1) << 20;

// Leaves one new table on the stack. Elements go through PushVariant, so a container inside a
// container becomes a nested table.
void PushContainerTable(LuauScriptContext& context, lua_State* L, const Variant& value)
{
    const core::ContainerInfo& container = *value.Type()->container;
    const core::Instance instance = core::ToInstance(const_cast<Variant&>(value));
    const uint64_t count = instance.IsEmpty() || !container.size ? 0 : container.size(instance);
    // The count is only a size hint for the table; from 2^26 up it is dropped, and the table grows
    // as it is filled.
    luavm::CreateTable(L, count < (1u << 26) ? int(count) : 0, 0);
    for (uint64_t i = 0; i < count && container.getAt; ++i)
    {
        context.PushVariant(L, container.getAt(instance, i));
        // Script lists start at 1, so element 0 lands at index 1. The table is at -2 because the
        // element was just pushed above it.
        luavm::RawSetIndex(L, -2, int(i + 1));
    }
}

} // namespace

// --- values ----------------------------------------------------------------------------------

void LuauScriptContext::PushVariant(lua_State* L, const Variant& value)
{
    // The common kinds by their table first; Is<> below also catches records of the same id.
    const core::VariantVTable* ops = value.Ops();
    if (value.IsEmpty())
        luavm::PushNil(L);
    else if (ops == &core::kVariantVTable<double>)
        luavm::PushNumber(L, *static_cast<const double*>(value.Data()));
    else if (ops == &core::kVariantVTable<float>)
        luavm::PushNumber(L, double(*static_cast<const float*>(value.Data())));
    else if (value.Is<bool>())
        luavm::PushBoolean(L, *static_cast<const bool*>(value.Data()));
    else if (value.Is<double>())
        luavm::PushNumber(L, *static_cast<const double*>(value.Data()));
    else if (value.Is<float>())
        luavm::PushNumber(L, double(*static_cast<const float*>(value.Data())));
    else if (value.Is<int32_t>())
        luavm::PushNumber(L, double(*static_cast<const int32_t*>(value.Data())));
    else if (value.Is<int64_t>())
        luavm::PushNumber(L, double(*static_cast<const int64_t*>(value.Data())));
    else if (value.Is<uint32_t>())
        luavm::PushNumber(L, double(*static_cast<const uint32_t*>(value.Data())));
    else if (value.Is<String>())
        luavm::PushString(L, static_cast<const String*>(value.Data())->GetView());
    else if (value.Is<core::Float3>())
    {
        const core::Float3& v = *static_cast<const core::Float3*>(value.Data());
        luavm::PushVector(L, v.x, v.y, v.z);
    }
    else if (value.Type() && value.Type()->enumeratorCount != 0)
        luavm::PushNumber(L, double(value.AsEnumInt()));
    else if (value.Type() && value.Type()->container)
        PushContainerTable(*this, L, value);
    else
    {
        // Whatever matched no branch above, such as a uint64_t, travels as a userdata holding its
        // own copy of the Variant. The __gc of the metatable set below destroys that copy.
        void* block = luavm::NewUserdata(L, sizeof(Variant));
        ::new (block) Variant(value);
        // EmitType registers each bound type's metatable under the address of its TypeInfo; a type
        // without one falls back to the plain metatable, which still has __gc.
        luavm::GetRegistryEntry(L, value.Type());
        if (luavm::TypeAt(L, -1) == luavm::ValueType::Nil)
        {
            luavm::Pop(L, 1);
            luavm::GetRegistryEntry(L, &binding::kPlainMetatableKey);
        }
        luavm::SetMetatable(L, -2);
    }
}

Variant LuauScriptContext::ToVariant(lua_State* L, int index)
{
    switch (luavm::TypeAt(L, index))
    {
    case luavm::ValueType::Boolean: return Variant::From(luavm::ToBoolean(L, index));
    case luavm::ValueType::Number: return Variant::From(luavm::ToNumber(L, index));
    case luavm::ValueType::String: return Variant::From(String(luavm::StringAt(L, index)));
    case luavm::ValueType::Userdata:
    {
        // Vectors share the Userdata case with boxed values, so they are told apart here first.
        if (const float* v = luavm::ToVector(L, index))
            return Variant::From(core::Float3(v[0], v[1], v[2]));
        if (const Variant* boxed = binding::ToBoxed(L, index))
            return *boxed;
        return Variant();
    }
    case luavm::ValueType::Function:
    {
        luavm::PushValue(L, index);
        const int reference = luavm::Reference(L);
        // The delegate gets the context's own state, not L, which may belong to a coroutine.
        core::RefPtr<LuauScriptDelegate> delegate =
            core::MakeRef<LuauScriptDelegate>(MemoryAllocator(), this, m_state, reference);
        // Without a delegate nothing would own the registry reference, so it is released here.
        if (!delegate)
        {
            luavm::Unreference(L, reference);
            return Variant();
        }
        // Must come before the return, which moves the pointer out of `delegate`.
        TrackDelegate(delegate.Get());
        return Variant::From(core::RefPtr<IScriptDelegate>(static_cast<core::RefPtr<LuauScriptDelegate>&&>(delegate)));
    }
    default: return Variant();
    }
}

Variant LuauScriptContext::ToVariantForParam(lua_State* L, int index, core::TypeInfo const* expected)
{
    if (!expected)
        return ToVariant(L, index);
    double number = 0.0;
    if (luavm::NumberAt(L, index, number))
        return binding::NumberFor(number, expected);
    const luavm::ValueType kind = luavm::TypeAt(L, index);
    if (kind == luavm::ValueType::Table && expected->container && expected->container->elementType)
    {
        const core::TypeInfo* element = expected->container->elementType;
        // A relative index would shift as the loop pushes entries, so it is made absolute: with
        // five values on the stack, -1 becomes 5. The recursive call below passes -1.
        const int table = index < 0 ? luavm::GetTop(L) + index + 1 : index;
        // The length of a table with holes may be any border, even far past its entries: the copy
        // stops at the first missing entry, and a list longer than the cap does not convert.
        const uint64_t count = luavm::Length(L, table);
        if (count > kMaxConvertedElements)
            return Variant();
        Array<Variant> elements;
        for (uint64_t i = 1; i <= count; ++i)
        {
            // The cap checked above keeps i within 2^20, so the cast to int cannot overflow.
            luavm::RawGetIndex(L, table, int(i));
            if (luavm::TypeAt(L, -1) == luavm::ValueType::Nil)
            {
                luavm::Pop(L, 1);
                break;
            }
            // Lists of lists convert by recursion. An entry that does not convert is kept as an
            // empty Variant, so later entries keep their positions.
            elements.PushBack(ToVariantForParam(L, -1, element));
            luavm::Pop(L, 1);
        }
        return Variant::From(static_cast<Array<Variant>&&>(elements));
    }
    return ToVariant(L, index);
}

} // namespace foundation::script
