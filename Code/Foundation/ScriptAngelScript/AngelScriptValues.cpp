// Conversions between Variants and the engine's typed memory. Out-of-range numbers in truncating
// conversions give unspecified integers, but never undefined behaviour: truncation saturates and
// NaN truncates to 0.
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

#include "Foundation/ScriptAngelScript/AngelScriptContext.h"
#include "Foundation/ScriptAngelScript/AngelScriptString.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"

#include "Foundation/ScriptAngelScript/AngelScriptText.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <cstring>

namespace foundation::script {

using namespace AngelScript;

namespace {

using angelscript_detail::kCategory;
using angelscript_detail::ViewOfText;
// The two flags that turn a type id into that of a handle or of a handle to const; clearing them
// leaves the id of the type referred to.
constexpr int kHandleFlags = asTYPEID_OBJHANDLE | asTYPEID_HANDLETOCONST;

// "T", "T@" and "const T@" all give the id of T, so one lookup serves every way of declaring it.
int BaseTypeId(int typeId) noexcept { return typeId & ~kHandleFlags; }
bool IsHandleId(int typeId) noexcept { return (typeId & asTYPEID_OBJHANDLE) != 0; }
// Relies on the library numbering bool to double without gaps. The id of void lies below the
// range; those of enumerations and objects lie above it, so an enumeration is no primitive here.
bool IsPrimitiveId(int typeId) noexcept { return typeId >= asTYPEID_BOOL && typeId <= asTYPEID_DOUBLE; }
using angelscript_detail::IsEnumType;

// Rounds toward zero: -3.7 gives -3 and 1e19 gives INT64_MAX. Each range test must come before the
// cast, since casting a double that does not fit is undefined in C++.
int64_t TruncateToInt64(double x) noexcept
{
    // NaN is the one value that differs from itself. It would fail both range tests below and
    // reach the cast.
    if (!(x == x))
        return 0;
    // The limit is 2^63, because INT64_MAX has no exact double and would round up to it. The
    // largest double below 2^63 still fits.
    if (x >= 9223372036854775808.0)
        return INT64_MAX;
    if (x <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

// Values from 2^63 up are kept; negative ones wrap as their signed truncation.
uint64_t TruncateToUint64(double x) noexcept
{
    // 2^64 is the first double past the range, so it and everything above saturate.
    if (x >= 18446744073709551616.0)
        return UINT64_MAX;
    // Values in [2^63, 2^64) fit uint64_t but not int64_t, so they are cast directly instead of
    // going through the signed path.
    if (x >= 9223372036854775808.0)
        return static_cast<uint64_t>(x);
    // NaN fails both tests above and becomes 0 here; -1.0 truncates to -1 and wraps to 2^64 - 1.
    return static_cast<uint64_t>(TruncateToInt64(x));
}

// A number with, for long and unsigned long, its exact 64 bits: a double would lose those above 2^53.
struct Number
{
    // Set for every numeric source, but rounded for 64-bit integers above 2^53; the floating-point
    // writers use this one.
    double x = 0.0;
    bool ok = false;
    // True when `bits` holds the source integer; otherwise `bits` stays 0 and must not be read
    // directly.
    bool exact = false;
    uint64_t bits = 0;

    // The value as a 64-bit pattern for signed targets. Callers cut it to their width by keeping
    // the low bits, so 300 written to a byte becomes 44.
    uint64_t Signed() const noexcept { return exact ? bits : static_cast<uint64_t>(TruncateToInt64(x)); }
    // Differs from Signed() for inexact values from 2^63 up: 1e19 stays 1e19 here, where Signed()
    // saturates at INT64_MAX.
    uint64_t Unsigned() const noexcept { return exact ? bits : TruncateToUint64(x); }
};

// For the long 9007199254740993 (2^53 + 1), `x` rounds to 9007199254740992 while `bits` keeps the
// last digit. A Variant that is no number comes back with `ok` false and zeros.
Number NumberOf(Variant const& value) noexcept
{
    Number number;
    number.x = NumericOf(value, number.ok);
    if (value.Is<long>())
    {
        number.exact = true;
        number.bits = static_cast<uint64_t>(*static_cast<long const*>(value.Data()));
    }
    else if (value.Is<unsigned long>())
    {
        number.exact = true;
        number.bits = *static_cast<unsigned long const*>(value.Data());
    }
    return number;
}

// Copies bytes instead of dereferencing a T*, because script memory may be aligned to 4 bytes
// only, less than a double, a 64-bit integer or a pointer wants. `address` must hold sizeof(T)
// readable bytes.
template <typename T>
T Load(void const* address) noexcept
{
    T value;
    std::memcpy(&value, address, sizeof(T));
    return value;
}

// The counterpart of Load. T alone decides how many bytes are written, so a caller must pass a
// value of exactly the target's width.
template <typename T>
void Store(void* address, T value) noexcept
{
    std::memcpy(address, &value, sizeof(T));
}

// The text of a BasicString Variant, else empty.
StringView TextOfVariant(Variant const& value)
{
    // The view borrows the Variant's own text and must be used before that Variant is changed or
    // destroyed.
    return value.Is<String>() ? static_cast<String const*>(value.Data())->GetView() : StringView();
}

// A null box, which is a null handle in the script, becomes an empty Variant; otherwise the value
// is copied out, so the result does not depend on the box's lifetime.
Variant BoxValue(BoxedVariant const* box) { return box ? box->value : Variant(); }

// The primitive at `address` for `expected`; int64 and uint64 keep their 64 bits.
Variant PrimitiveValue(int typeId, void const* address, core::TypeInfo const* expected)
{
    switch (typeId)
    {
    case asTYPEID_BOOL:
    {
        // Read as a byte and compared with 0, since loading a C++ bool from a byte other than 0 or
        // 1 is undefined.
        const bool value = Load<uint8_t>(address) != 0;
        if (!expected || expected == &core::TypeOf<bool>())
            return Variant::From(value);
        // A script bool passed where another type is expected counts as 1 or 0; for a reflected
        // int, true arrives as 1.
        return CoerceNumber(value ? 1.0 : 0.0, expected);
    }
    // Integers up to 32 bits and floats fit a double exactly, so the detour through CoerceNumber
    // loses nothing. Without an expected type they all come back as doubles.
    case asTYPEID_INT8: return CoerceNumber(Load<int8_t>(address), expected);
    case asTYPEID_INT16: return CoerceNumber(Load<int16_t>(address), expected);
    case asTYPEID_INT32: return CoerceNumber(Load<int32_t>(address), expected);
    case asTYPEID_UINT8: return CoerceNumber(Load<uint8_t>(address), expected);
    case asTYPEID_UINT16: return CoerceNumber(Load<uint16_t>(address), expected);
    case asTYPEID_UINT32: return CoerceNumber(Load<uint32_t>(address), expected);
    case asTYPEID_FLOAT: return CoerceNumber(Load<float>(address), expected);
    case asTYPEID_DOUBLE: return CoerceNumber(Load<double>(address), expected);
    // 64-bit integers bypass double to keep every bit. Without an expected type they stay long or
    // unsigned long, unlike the narrower integers. This relies on long being 64 bits wide.
    case asTYPEID_INT64: return CoerceInteger(Variant::From(Load<long>(address)), expected);
    case asTYPEID_UINT64: return CoerceInteger(Variant::From(Load<unsigned long>(address)), expected);
    default: return Variant();
    }
}

// Whether the called function's parameter `index` is declared &in.
bool ArgIsInReference(asIScriptGeneric* generic, uint32_t index) noexcept
{
    asIScriptFunction* function = generic->GetFunction();
    // The bit test also accepts &inout, whose flag value contains the &in bit. A negative result
    // from GetParam counts as "not a reference".
    asDWORD flags = 0;
    // No type id asked for: working it out is the costly part of the query.
    return function && function->GetParam(index, nullptr, &flags) >= 0 && (flags & asTM_INREF) != 0;
}

bool IsFuncdefTypeId(asIScriptEngine* engine, int typeId) noexcept
{
    // The handle bits come off first, so a funcdef and a handle to it get the same answer.
    asITypeInfo* type = engine ? engine->GetTypeInfoById(BaseTypeId(typeId)) : nullptr;
    return type && type->GetFuncdefSignature() != nullptr;
}

// An "&in" function argument arrives as the function object or as the address of a handle
// holding one; a function object is told by its dynamic type, that of the called function.
asIScriptFunction* ResolveDelegateArgFunction(asIScriptGeneric* generic, void* candidate) noexcept
{
    asIScriptFunction* called = generic->GetFunction();
    // The called function serves as the sample function object below, so nothing can be told apart
    // without it.
    if (!candidate || !called)
        return nullptr;
    // Reads the first pointer of an object, where the common C++ ABIs keep the virtual table
    // pointer; two objects of the same class share it. The object must therefore have at least one
    // readable pointer at its start.
    const auto dynamicType = [](void const* object) { return Load<void const*>(object); };
    // The candidate is itself a function object when its first word equals that of the called
    // function.
    if (dynamicType(candidate) == dynamicType(called))
        return static_cast<asIScriptFunction*>(candidate);
    // Otherwise the candidate is taken as the address of a handle and its first word as the
    // function held. A null handle ends in the null return below.
    void* held = Load<void*>(candidate);
    if (held && dynamicType(held) == dynamicType(called))
        return static_cast<asIScriptFunction*>(held);
    return nullptr;
}

bool IsEnumTypeId(asIScriptEngine* engine, int typeId) noexcept
{
    // Primitive ids are turned away before the lookup, since they can never name an enumeration.
    asITypeInfo* type = (engine && !IsPrimitiveId(typeId)) ? engine->GetTypeInfoById(typeId) : nullptr;
    return type && (type->GetFlags() & asOBJ_ENUM) != 0;
}

bool IsScriptArrayTypeId(asIScriptEngine* engine, int typeId) noexcept
{
    // Every instance of the array template, such as array<int> or array<string>, reports the bare
    // name "array", so the name identifies them all whatever the element type.
    asITypeInfo* type = engine ? engine->GetTypeInfoById(BaseTypeId(typeId)) : nullptr;
    return type && type->GetName() && std::strcmp(type->GetName(), "array") == 0;
}

// The engine object a script function or script object Variant stands for, when it belongs to
// `engine` and fits the parameter `typeId` (a funcdef of its signature, a script class it derives
// from or an interface it implements); null otherwise.
void* ScriptHandleArg(asIScriptEngine* engine, int typeId, asDWORD flags, Variant const& argument)
{
    // An empty result here leaves `parameterType` null as well, so one test below covers both a
    // Variant without an object and an unknown type id.
    core::Object* object = argument.AsObject();
    asITypeInfo* parameterType = object ? engine->GetTypeInfoById(BaseTypeId(typeId)) : nullptr;
    // asTM_INOUTREF is the &in and &out bits together, so the mask catches a handle taken by any
    // kind of reference.
    if (!parameterType || ((flags & asTM_INOUTREF) != 0 && IsHandleId(typeId)))
        return nullptr;
    if (parameterType->GetFuncdefSignature())
    {
        // An object of any other class gives a null delegate and so a null function, refused by
        // the next test.
        auto* delegate = dynamic_cast<AngelScriptDelegate*>(object);
        asIScriptFunction* function = delegate ? delegate->Function() : nullptr;
        // A function of another engine must not enter this one, and the signature must match the
        // funcdef, or the script would call it with the wrong arguments.
        if (!function || function->GetEngine() != engine || !function->IsCompatibleWithTypeId(BaseTypeId(typeId)))
            return nullptr;
        // No reference is added for the caller, here or for the script object below.
        return function;
    }
    // The type is compared for identity, which is what makes the static_cast below valid; a class
    // derived from AngelScriptObject would be refused.
    if ((parameterType->GetFlags() & asOBJ_SCRIPT_OBJECT) == 0 || object->GetType() != &AngelScriptObject::StaticType())
        return nullptr;
    asIScriptObject* instance = static_cast<AngelScriptObject*>(object)->ScriptInstance();
    asITypeInfo* instanceType = instance ? instance->GetObjectType() : nullptr;
    // DerivesFrom also holds for the class itself, so an exact match passes. The engine is tested
    // before the types are compared.
    if (!instanceType || instance->GetEngine() != engine ||
        !(instanceType->DerivesFrom(parameterType) || instanceType->Implements(parameterType)))
        return nullptr;
    return instance;
}

} // namespace

// --- numbers ---------------------------------------------------------------------------------------

double NumericOf(Variant const& value, bool& ok) noexcept
{
    // Assumed true and cleared only when no branch matches, so every early return below reports
    // success.
    ok = true;
    void const* data = value.Data();
    if (value.Is<double>())
        return *static_cast<double const*>(data);
    if (value.Is<float>())
        return *static_cast<float const*>(data);
    if (value.Is<int>())
        return *static_cast<int const*>(data);
    // Rounds above 2^53. NumberOf reads the integer again for callers that need all 64 bits.
    if (value.Is<long>())
        return static_cast<double>(*static_cast<long const*>(data));
    if (value.Is<unsigned int>())
        return *static_cast<unsigned int const*>(data);
    if (value.Is<unsigned long>())
        return static_cast<double>(*static_cast<unsigned long const*>(data));
    if (value.Is<short>())
        return *static_cast<short const*>(data);
    if (value.Is<unsigned short>())
        return *static_cast<unsigned short const*>(data);
    if (value.Is<signed char>())
        return *static_cast<signed char const*>(data);
    if (value.Is<unsigned char>())
        return *static_cast<unsigned char const*>(data);
    if (value.Is<bool>())
        return *static_cast<bool const*>(data) ? 1.0 : 0.0;
    // Text, objects and an empty Variant end here. The 0.0 is only a filler, and callers must look
    // at `ok`.
    ok = false;
    return 0.0;
}

namespace {

// The numeric records, looked up once: every converted argument compares against them.
struct NumericTypes
{
    // Types are told apart by the address of their record, which is why the fields are pointers
    // and every test is a plain pointer comparison.
    core::TypeInfo const* f32 = &core::TypeOf<float>();
    core::TypeInfo const* f64 = &core::TypeOf<double>();
    core::TypeInfo const* i32 = &core::TypeOf<int>();
    core::TypeInfo const* i64 = &core::TypeOf<long>();
    core::TypeInfo const* u32 = &core::TypeOf<unsigned int>();
    core::TypeInfo const* u64 = &core::TypeOf<unsigned long>();
    core::TypeInfo const* i16 = &core::TypeOf<short>();
    core::TypeInfo const* u16 = &core::TypeOf<unsigned short>();
    core::TypeInfo const* i8 = &core::TypeOf<signed char>();
    core::TypeInfo const* u8 = &core::TypeOf<unsigned char>();
    core::TypeInfo const* b = &core::TypeOf<bool>();
};

NumericTypes const& Numeric() noexcept
{
    // Built on the first call and shared afterwards; C++ makes the initialization of a local
    // static happen once.
    static const NumericTypes s_types;
    return s_types;
}

} // namespace

// Turns a double into a Variant of exactly the expected numeric type. With no expected type, or
// one that is not in the table, the result is a Variant of double.
Variant CoerceNumber(double x, core::TypeInfo const* expected)
{
    NumericTypes const& t = Numeric();
    if (!expected || expected == t.f64)
        return Variant::From(x);
    // Computed once for all the integer branches; it saturates, so the narrowing casts below start
    // from a defined value.
    const int64_t truncated = TruncateToInt64(x);
    if (expected == t.f32)
        return Variant::From(static_cast<float>(x));
    // Narrowing keeps the low 32 bits: 3000000000.0 becomes -1294967296.
    if (expected == t.i32)
        return Variant::From(static_cast<int>(truncated));
    if (expected == t.i64)
        return Variant::From(static_cast<long>(truncated));
    // Going through 64 bits keeps the upper half of the unsigned range: 4294967295.0 stays itself,
    // and -1.0 wraps to the same value.
    if (expected == t.u32)
        return Variant::From(static_cast<unsigned int>(truncated));
    // Needs its own truncation, since the signed one stops at 2^63 - 1.
    if (expected == t.u64)
        return Variant::From(static_cast<unsigned long>(TruncateToUint64(x)));
    // The low 16 bits survive: 70000.0 becomes 4464.
    if (expected == t.i16)
        return Variant::From(static_cast<short>(static_cast<int32_t>(truncated)));
    if (expected == t.u16)
        return Variant::From(static_cast<unsigned short>(static_cast<int32_t>(truncated)));
    if (expected == t.i8)
        return Variant::From(static_cast<signed char>(static_cast<int32_t>(truncated)));
    if (expected == t.u8)
        return Variant::From(static_cast<unsigned char>(static_cast<int32_t>(truncated)));
    // Tested on the double and not on the truncated integer, so 0.5 is true; NaN is true as well.
    if (expected == t.b)
        return Variant::From(!(x == 0.0));
    return Variant::From(x);
}

Variant ExactPrimitiveArg(asIScriptGeneric* generic, uint32_t index, core::TypeInfo const* type)
{
    // GetAddressOfArg gives the argument's own slot, so this suits parameters passed by value. A
    // null `generic` becomes a null address and then an empty Variant.
    return ExactPrimitiveValue(generic ? generic->GetAddressOfArg(index) : nullptr, type);
}

// Reads the memory as `type` with no conversion, so the script's declaration must use the
// primitive that matches `type` in width and kind. Use ValueFromArg where the two may differ.
Variant ExactPrimitiveValue(void const* address, core::TypeInfo const* type)
{
    if (!address)
        return Variant();
    NumericTypes const& t = Numeric();
    if (type == t.f64)
        return Variant::From(Load<double>(address));
    if (type == t.f32)
        return Variant::From(Load<float>(address));
    if (type == t.i32)
        return Variant::From(Load<int>(address));
    if (type == t.i64)
        return Variant::From(Load<long>(address));
    if (type == t.u32)
        return Variant::From(Load<unsigned int>(address));
    if (type == t.u64)
        return Variant::From(Load<unsigned long>(address));
    if (type == t.i16)
        return Variant::From(Load<short>(address));
    if (type == t.u16)
        return Variant::From(Load<unsigned short>(address));
    if (type == t.i8)
        return Variant::From(Load<signed char>(address));
    if (type == t.u8)
        return Variant::From(Load<unsigned char>(address));
    if (type == t.b)
        return Variant::From(Load<uint8_t>(address) != 0);
    // A null type or one outside the table matches nothing, and the empty Variant tells the caller
    // so.
    return Variant();
}

bool SetExactPrimitiveReturn(asIScriptGeneric* generic, Variant const& value)
{
    // Only the value's own type is trusted here: the declaration was made from the reflected
    // return type, and a method returning that type gives a Variant of it.
    NumericTypes const& t = Numeric();
    core::TypeInfo const* type = value.Ops() ? value.Ops()->Type() : nullptr;
    void const* data = value.Data();
    // False means that nothing was set on `generic`, so the caller still has to supply the return
    // value. Borrowed and resolving Variants are refused before their data is read.
    if (!type || value.IsBorrow() || value.IsResolving())
        return false;
    // A setter depends on the width alone, so the signed and unsigned type of one size share a
    // branch and their bits pass through unchanged.
    if (type == t.f64)
        generic->SetReturnDouble(Load<double>(data));
    else if (type == t.f32)
        generic->SetReturnFloat(Load<float>(data));
    else if (type == t.i32 || type == t.u32)
        generic->SetReturnDWord(Load<uint32_t>(data));
    else if (type == t.i64 || type == t.u64)
        generic->SetReturnQWord(Load<uint64_t>(data));
    else if (type == t.i16 || type == t.u16)
        generic->SetReturnWord(Load<uint16_t>(data));
    else if (type == t.i8 || type == t.u8)
        generic->SetReturnByte(Load<uint8_t>(data));
    else if (type == t.b)
        generic->SetReturnByte(Load<uint8_t>(data) != 0 ? 1 : 0);
    else
        return false;
    return true;
}

Variant CoerceInteger(Variant const& value, core::TypeInfo const* expected)
{
    using core::TypeOf;
    // A value already of the expected type, or with none expected, is returned as it is, with no
    // trip through `bits`.
    if (!expected || expected == value.Type())
        return value;
    // Remembered because `bits` no longer tells a large unsigned value from a negative one, which
    // matters to the floating-point branches.
    const bool isUnsigned = value.Is<unsigned long>();
    uint64_t bits = 0;
    if (isUnsigned)
        bits = *static_cast<unsigned long const*>(value.Data());
    else if (value.Is<long>())
        bits = static_cast<uint64_t>(*static_cast<long const*>(value.Data()));
    // Integer targets keep the low bits with no saturation: 300 becomes 44 in either 8-bit type.
    if (expected == &TypeOf<signed char>())
        return Variant::From(static_cast<signed char>(bits));
    if (expected == &TypeOf<unsigned char>())
        return Variant::From(static_cast<unsigned char>(bits));
    if (expected == &TypeOf<short>())
        return Variant::From(static_cast<short>(bits));
    if (expected == &TypeOf<unsigned short>())
        return Variant::From(static_cast<unsigned short>(bits));
    if (expected == &TypeOf<int>())
        return Variant::From(static_cast<int>(bits));
    if (expected == &TypeOf<unsigned int>())
        return Variant::From(static_cast<unsigned int>(bits));
    if (expected == &TypeOf<long>())
        return Variant::From(static_cast<long>(bits));
    if (expected == &TypeOf<unsigned long>())
        return Variant::From(static_cast<unsigned long>(bits));
    if (expected == &TypeOf<bool>())
        return Variant::From(bits != 0);
    // All bits set means -1.0 when the source was long and about 1.8e19 when it was unsigned long,
    // so the signedness must be restored first. The direct conversion to float also rounds only
    // once.
    if (expected == &TypeOf<float>())
        return Variant::From(isUnsigned ? static_cast<float>(bits) : static_cast<float>(static_cast<int64_t>(bits)));
    if (expected == &TypeOf<double>())
        return Variant::From(isUnsigned ? static_cast<double>(bits) : static_cast<double>(static_cast<int64_t>(bits)));
    // An expected type that is no number leaves the value unconverted.
    return value;
}

// --- boxes ---------------------------------------------------------------------------------------

BoxedVariant* NewBox(Variant value)
{
    // The new box carries one reference that belongs to the caller, who gives it up with
    // ReleaseBox. When the allocation fails the result is null, which the other box functions
    // accept.
    BoxedVariant* box = core::DefaultAllocator().New<BoxedVariant>();
    if (box)
        box->value = static_cast<Variant&&>(value);
    return box;
}

void AddRefBox(BoxedVariant* box) noexcept
{
    if (box)
        ++box->refCount;
}

void ReleaseBox(BoxedVariant* box) noexcept
{
    // The last reference deletes the box through the allocator that NewBox took it from; the two
    // must stay the same.
    if (box && --box->refCount == 0)
        core::DefaultAllocator().Delete(box);
}

void AngelScriptCallSlots::ReleaseBoxes() noexcept
{
    for (BoxedVariant*& box : boxes)
    {
        // Each slot owns one reference, taken in BindArgsInto. Nulling the slot makes a second
        // call harmless and leaves the slots ready for another binding.
        ReleaseBox(box);
        box = nullptr;
    }
}

// --- script to host ------------------------------------------------------------------------------

bool AngelScriptManager::IsDeclaredClassId(int typeId) const noexcept
{
    core::TypeInfo const* type = TypeInfoForTypeId(typeId);
    // Enumerations have a reflected type too and are ruled out explicitly. The object bits are
    // tested on the id without its handle flags, so a class and a handle to it both pass.
    return type && !IsEnumType(type) && (BaseTypeId(typeId) & asTYPEID_MASK_OBJECT) != 0;
}

Variant AngelScriptManager::ValueFromArg(asIScriptGeneric* generic, uint32_t index,
                                         core::TypeInfo const* expected) const
{
    // The unsigned comparison also covers a function with no arguments, where every index is out
    // of range.
    if (!generic || index >= static_cast<uint32_t>(generic->GetArgCount()))
        return Variant();
    // A container expected by the host decides before the script type is looked at, so an argument
    // that is no array gives an empty list and not an empty Variant.
    if (expected && expected->container && expected->container->elementType)
        return ListFromArg(generic, index, expected);

    const int typeId = generic->GetArgTypeId(index);
    const bool inReference = ArgIsInReference(generic, index);
    if (IsPrimitiveId(typeId))
    {
        // For &in the slot holds the address of the value, and GetArgAddress follows it. Reading
        // the slot itself would give the pointer's bytes.
        void const* address = inReference ? generic->GetArgAddress(index) : nullptr;
        if (!address)
            address = generic->GetAddressOfArg(index); // the by-value slot holds the value itself
        return address ? PrimitiveValue(typeId, address, expected) : Variant();
    }
    if (typeId == m_stringTypeId)
    {
        // A string taken by reference is found by its address, one passed by value as an object;
        // both lead to the same kind of value for TextAt.
        void* address = generic->GetArgAddress(index);
        if (!address)
            address = generic->GetArgObject(index);
        return address ? Variant::From(TextAt(address)) : Variant();
    }
    core::TypeInfo const* declared = TypeInfoForTypeId(typeId);
    if (IsEnumType(declared) && !IsHandleId(typeId))
    {
        // An enumeration is stored as 32 bits, either in the slot or behind the reference, and
        // leaves here as a long.
        void const* address = inReference ? generic->GetArgAddress(index) : generic->GetAddressOfArg(index);
        return address ? Variant::From(static_cast<long>(Load<uint32_t>(address))) : Variant();
    }
    if (declared && IsDeclaredClassId(typeId))
    {
        BoxedVariant const* box = nullptr;
        if (inReference)
        {
            // For &in the argument is the address of the handle, so one more load is needed to
            // reach the box. Taking the address for the box itself would read its fields from the
            // wrong memory.
            void const* handle = generic->GetArgAddress(index);
            box = handle ? Load<BoxedVariant const*>(handle) : nullptr;
        }
        else
        {
            box = static_cast<BoxedVariant const*>(generic->GetArgObject(index));
        }
        return BoxValue(box);
    }
    if (IsHandleId(typeId) && IsFuncdefTypeId(m_engine, typeId))
    {
        // Without a reference the argument is the function object itself. With one it may be
        // either of two things, which ResolveDelegateArgFunction sorts out.
        asIScriptFunction* function =
            inReference ? ResolveDelegateArgFunction(generic, generic->GetArgAddress(index))
                        : static_cast<asIScriptFunction*>(generic->GetArgObject(index));
        return MakeDelegateVariant(function);
    }
    return Variant();
}

Variant AngelScriptManager::ListFromArg(asIScriptGeneric* generic, uint32_t index,
                                        core::TypeInfo const* container) const
{
    // Every early exit returns this list while still empty, so the host receives a container in
    // all cases.
    Array<Variant> elements;
    const int typeId = generic ? generic->GetArgTypeId(index) : 0;
    if (!generic || !IsScriptArrayTypeId(m_engine, typeId))
        return Variant::From(static_cast<Array<Variant>&&>(elements));
    void* address = generic->GetArgAddress(index);
    if (!address)
        address = generic->GetArgObject(index);
    auto const* array = static_cast<CScriptArray const*>(address);
    if (!array)
        return Variant::From(static_cast<Array<Variant>&&>(elements));
    core::TypeInfo const* elementType = container && container->container ? container->container->elementType : nullptr;
    const int elementTypeId = array->GetElementTypeId();
    const asUINT count = array->GetSize();
    elements.Reserve(count);
    // Each element is converted on its own against the container's element type. One of an
    // unsupported type becomes an empty Variant, so positions and count stay those of the script
    // array.
    for (asUINT i = 0; i < count; ++i)
        elements.PushBack(ValueFromAddress(elementTypeId, array->At(i), elementType));
    return Variant::From(static_cast<Array<Variant>&&>(elements));
}

String AngelScriptManager::TextAt(void const* address) const { return String(ScriptStringText(address)); }

Variant AngelScriptManager::ValueFromAddress(int typeId, void const* address, core::TypeInfo const* expected) const
{
    if (!address)
        return Variant();
    if (IsPrimitiveId(typeId))
        return PrimitiveValue(typeId, address, expected);
    if (typeId == m_stringTypeId)
        return Variant::From(TextAt(address));
    // `address` is where the handle is stored, so one load gives the box. A null handle yields an
    // empty Variant.
    if (IsHandleId(typeId) && IsDeclaredClassId(typeId))
        return BoxValue(Load<BoxedVariant const*>(address));
    return Variant();
}

Variant AngelScriptManager::VariantFromTypedAddress(int typeId, void const* address) const
{
    if (!address)
        return Variant();
    // Kept as a bool, while every number below becomes a double; there is no expected type to
    // steer the result.
    if (typeId == asTYPEID_BOOL)
        return Variant::From(Load<uint8_t>(address) != 0);
    switch (typeId)
    {
    case asTYPEID_INT8: return Variant::From(static_cast<double>(Load<int8_t>(address)));
    case asTYPEID_INT16: return Variant::From(static_cast<double>(Load<int16_t>(address)));
    case asTYPEID_INT32: return Variant::From(static_cast<double>(Load<int32_t>(address)));
    // Integers above 2^53 are rounded here, unlike in PrimitiveValue, which keeps their 64 bits.
    case asTYPEID_INT64: return Variant::From(static_cast<double>(Load<int64_t>(address)));
    case asTYPEID_UINT8: return Variant::From(static_cast<double>(Load<uint8_t>(address)));
    case asTYPEID_UINT16: return Variant::From(static_cast<double>(Load<uint16_t>(address)));
    case asTYPEID_UINT32: return Variant::From(static_cast<double>(Load<uint32_t>(address)));
    case asTYPEID_UINT64: return Variant::From(static_cast<double>(Load<uint64_t>(address)));
    case asTYPEID_FLOAT: return Variant::From(static_cast<double>(Load<float>(address)));
    case asTYPEID_DOUBLE: return Variant::From(Load<double>(address));
    default: break;
    }
    if (typeId == m_stringTypeId)
        return Variant::From(TextAt(address));
    if (!IsDeclaredClassId(typeId))
        return Variant();
    // Behind a handle the address holds a pointer to the box, so it has to be loaded first.
    if (IsHandleId(typeId))
        return BoxValue(Load<BoxedVariant const*>(address));
    return BoxValue(static_cast<BoxedVariant const*>(address)); // held by value: the address is the box
}

// --- host to script ------------------------------------------------------------------------------

void AngelScriptManager::SetGenericReturn(asIScriptGeneric* generic, Variant const& value) const
{
    if (!generic)
        return;
    const int typeId = generic->GetReturnTypeId();
    if (typeId == asTYPEID_VOID)
        return;
    // Handled before the primitives because the integer is read with AsEnumInt and not through
    // NumberOf.
    if (!IsHandleId(typeId) && !IsPrimitiveId(typeId) && IsEnumType(TypeInfoForTypeId(typeId)))
    {
        generic->SetReturnDWord(static_cast<asDWORD>(value.AsEnumInt()));
        return;
    }
    if (IsPrimitiveId(typeId))
    {
        Number number = NumberOf(value);
        // A value that is no number returns 0, so the script always gets a defined result.
        if (!number.ok)
            number = Number();
        switch (typeId)
        {
        // Tests the double, so a returned 0.5 is true although it truncates to 0.
        case asTYPEID_BOOL: generic->SetReturnByte(number.x != 0.0 ? 1 : 0); break;
        case asTYPEID_INT8:
        case asTYPEID_UINT8: generic->SetReturnByte(static_cast<asBYTE>(number.Signed())); break;
        case asTYPEID_INT16:
        case asTYPEID_UINT16: generic->SetReturnWord(static_cast<asWORD>(number.Signed())); break;
        case asTYPEID_INT32:
        case asTYPEID_UINT32: generic->SetReturnDWord(static_cast<asDWORD>(number.Signed())); break;
        // The two 64-bit cases part ways for doubles from 2^63 up: 1e19 saturates as int64 but is
        // kept as uint64.
        case asTYPEID_INT64: generic->SetReturnQWord(number.Signed()); break;
        case asTYPEID_UINT64: generic->SetReturnQWord(number.Unsigned()); break;
        case asTYPEID_FLOAT: generic->SetReturnFloat(static_cast<float>(number.x)); break;
        default: generic->SetReturnDouble(number.x); break;
        }
        return;
    }
    if (typeId == m_stringTypeId)
    {
        // The return location is raw memory, so the string must be constructed. Assigning would
        // treat whatever bytes lie there as an old text to release. A value that is no String
        // gives an empty one.
        if (void* location = generic->GetAddressOfReturnLocation())
            (void)ConstructScriptString(location, TextOfVariant(value));
        return;
    }
    if (!IsHandleId(typeId))
        return;

    // SetReturnObject adds the engine's reference; the one the new object was made with is dropped.
    const int base = BaseTypeId(typeId);
    core::TypeInfo const* valueType = value.Type();
    // A list answered where a class is declared is a value of another class, not an array.
    if (!value.IsEmpty() && valueType && valueType->container && IsScriptArrayTypeId(m_engine, base))
    {
        // The array comes back with one reference for this function, or null when it cannot be
        // built; null is passed on as a null handle.
        CScriptArray* array =
            BuildScriptArray(m_engine->GetTypeInfoById(base), valueType, value, generic->GetFunction());
        generic->SetReturnObject(array);
        if (array)
            array->Release();
        return;
    }
    if (!value.IsEmpty() && IsDeclaredClassId(base) &&
        HoldsDeclared({BoxSite::Kind::Result, generic->GetFunction()}, TypeInfoForTypeId(base), value))
    {
        // The box holds a copy of the value. Once ReleaseBox has run, the engine's reference alone
        // keeps it alive.
        BoxedVariant* box = NewBox(value);
        generic->SetReturnObject(box);
        ReleaseBox(box);
        return;
    }
    // Reached by an empty value, one of the wrong class, or a handle type that is neither array
    // nor reflected class.
    generic->SetReturnObject(nullptr);
}

bool AngelScriptManager::HoldsDeclared(BoxSite const& site, core::TypeInfo const* declared, Variant const& value) const
{
    core::TypeInfo const* held = value.Type();
    // An empty value fits any declaration because it stands for a null handle. A non-empty value
    // with no declared type is a mismatch.
    if (value.IsEmpty() || (declared && core::IsSameOrDerived(held, *declared)))
        return true;
    // The site is keyed by its function, or by its slot when there is none. A repeated mismatch
    // still answers false but skips the message, and none of the text below is built for it.
    if (!FirstAtSite(site.function ? static_cast<void const*>(site.function) : site.slot, SiteNote::Mismatch))
        return false;
    const auto nameOf = [](core::TypeInfo const* type) {
        return ViewOfText(type && type->name ? type->name : "<unnamed>");
    };
    // Declarations and names can come from script source, so they are escaped before they go into
    // the log.
    const auto escaped = [](const char* text) { return core::EscapeForLog(ViewOfText(text ? text : "")); };
    const String declaration = escaped(site.function ? site.function->GetDeclaration(true, true) : nullptr);
    // The kinds differ in wording only. Each message states what the caller does after a false
    // answer, so the two must be changed together.
    switch (site.kind)
    {
    case BoxSite::Kind::Self:
        core::Logf(core::LogLevel::Warning, kCategory, u8"reflected call '{}' was made on a {}, not a {}; it does nothing",
                   declaration, nameOf(held), nameOf(declared));
        break;
    case BoxSite::Kind::Result:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"reflected call '{}' answered a {} where it declares a {}; the script gets a null handle",
                   declaration, nameOf(held), nameOf(declared));
        break;
    case BoxSite::Kind::Element:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"reflected call '{}' answered an array holding a {} where it declares {} elements; the "
                   u8"script gets null handles for them",
                   declaration, nameOf(held), nameOf(declared));
        break;
    case BoxSite::Kind::Made:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"reflected call '{}' answered a {} where it declares a {}; the call fails", declaration,
                   nameOf(held), nameOf(declared));
        break;
    case BoxSite::Kind::Argument:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"script call '{}' was passed a {} where it declares a {}; the parameter is left null", declaration,
                   nameOf(held), nameOf(declared));
        break;
    case BoxSite::Kind::Global:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"script global '{}' was given a {} where it declares a {}; it is set to a null handle",
                   escaped(site.name), nameOf(held), nameOf(declared));
        break;
    case BoxSite::Kind::Property:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"script property '{}::{}' was given a {} where it declares a {}; it is set to a null handle",
                   escaped(site.owner), escaped(site.name), nameOf(held), nameOf(declared));
        break;
    }
    return false;
}

bool AngelScriptManager::FirstAtSite(void const* site, SiteNote note) const
{
    // Site and note are compared as a pair, so one function can report a mismatch and a nested
    // container once each. The search is linear, and the list grows by one entry for each new
    // pair.
    for (LoggedNote const& logged : m_loggedNotes)
        if (logged.site == site && logged.note == note)
            return false;
    m_loggedNotes.PushBack(LoggedNote{site, note});
    return true;
}

CScriptArray* AngelScriptManager::BuildScriptArray(asITypeInfo* arrayType, core::TypeInfo const* valueType,
                                                   Variant const& value, asIScriptFunction const* function) const
{
    // A null result means no array at all; otherwise the caller owns one reference and must
    // release it.
    if (!arrayType || !valueType || !valueType->container)
        return nullptr;
    core::ContainerInfo const& container = *valueType->container;
    if (container.elementType && container.elementType->container)
    {
        if (FirstAtSite(function, SiteNote::NestedContainer))
            core::Logf(core::LogLevel::Warning, kCategory, u8"nested container return (array of arrays) is not marshaled");
        return nullptr;
    }
    // The instance is made from this local copy, as `value` is const, so the copy has to live
    // until the last element is read.
    Variant copy(value);
    const core::Instance instance = core::ToInstance(copy);
    // Without an object to read, the script gets an empty array and not a null handle.
    if (!instance.Pointer())
        return CScriptArray::Create(arrayType);
    const uint64_t count = container.size ? container.size(instance) : 0;
    // Script arrays count in 32 bits; a larger size would be cut by the cast below and the array
    // would come out short.
    if (count > UINT32_MAX)
        return nullptr;
    CScriptArray* array = CScriptArray::Create(arrayType, static_cast<asUINT>(count));
    if (!array)
        return nullptr;
    const int elementTypeId = arrayType->GetSubTypeId();
    const BoxSite site{BoxSite::Kind::Element, function};
    core::TypeInfo const* declared = TypeInfoForTypeId(elementTypeId);
    for (asUINT i = 0; i < count; ++i)
    {
        // A container without an element getter yields empty elements: null handles, empty strings
        // or zeros.
        const Variant element = container.getAt ? container.getAt(instance, i) : Variant();
        if (IsHandleId(elementTypeId))
        {
            // Only boxes of its class may stand behind a handle to a reflected class; other handles stay null.
            const bool boxed =
                !element.IsEmpty() && IsDeclaredClassId(elementTypeId) && HoldsDeclared(site, declared, element);
            BoxedVariant* box = boxed ? NewBox(element) : nullptr;
            // SetValue expects the address of the handle and takes its own reference, so the one
            // from NewBox is dropped right after. A null box stores a null handle.
            array->SetValue(i, &box);
            ReleaseBox(box);
        }
        else if (elementTypeId == m_stringTypeId)
        {
            // A temporary that the array copies from and that frees its text at the end of the
            // block. When Assign fails, the element keeps the empty string it was created with.
            ScriptStringValue text;
            if (text.Assign(TextOfVariant(element)))
                array->SetValue(i, text.Address());
        }
        else if (!WriteScalarElement(array, i, elementTypeId, element) &&
                 FirstAtSite(function, SiteNote::NonNumericElement))
        {
            // The element has already been written by the call in the condition; only this message
            // is limited to once per function.
            core::Logf(core::LogLevel::Warning, kCategory,
                       u8"non-numeric element written as 0 into a numeric script array");
        }
    }
    return array;
}

bool AngelScriptManager::WriteScalarElement(CScriptArray* array, uint32_t index, int elementTypeId,
                                            Variant const& value)
{
    // Returns whether `value` was a number. Anything else is written as 0, and a null array skips
    // the writing but still gives the answer.
    Number number = NumberOf(value);
    const bool numeric = number.ok;
    if (!array)
        return numeric;
    if (!numeric)
        number = Number();
    switch (elementTypeId)
    {
    case asTYPEID_BOOL:
    {
        // A bool holds 0 or 1: the truncated number tested against 0, never its low byte.
        uint8_t element = number.Signed() != 0 ? 1 : 0;
        array->SetValue(index, &element);
        break;
    }
    case asTYPEID_INT8:
    case asTYPEID_UINT8:
    {
        // SetValue copies as many bytes as the element type has, so each case needs a local of
        // exactly that width.
        uint8_t element = static_cast<uint8_t>(number.Signed());
        array->SetValue(index, &element);
        break;
    }
    case asTYPEID_INT16:
    case asTYPEID_UINT16:
    {
        uint16_t element = static_cast<uint16_t>(number.Signed());
        array->SetValue(index, &element);
        break;
    }
    case asTYPEID_INT64:
    case asTYPEID_UINT64:
    {
        uint64_t element = elementTypeId == asTYPEID_UINT64 ? number.Unsigned() : number.Signed();
        array->SetValue(index, &element);
        break;
    }
    case asTYPEID_FLOAT:
    {
        float element = static_cast<float>(number.x);
        array->SetValue(index, &element);
        break;
    }
    case asTYPEID_DOUBLE:
    {
        double element = number.x;
        array->SetValue(index, &element);
        break;
    }
    // int32 and uint32 come here, along with any other id, such as an enumeration's, which is
    // stored in 32 bits too.
    default:
    {
        uint32_t element = static_cast<uint32_t>(number.Signed());
        array->SetValue(index, &element);
        break;
    }
    }
    return numeric;
}

// Overwrites a live script variable, where a false answer tells the caller the value did not fit.
// Numbers and strings of the wrong kind leave the memory untouched, while a mismatched handle is
// set to null.
bool AngelScriptManager::WriteTypedAddress(int typeId, void* address, Variant const& value, BoxSite const& site) const
{
    if (!address)
        return false;
    if (IsPrimitiveId(typeId))
    {
        const Number number = NumberOf(value);
        if (!number.ok)
            return false;
        switch (typeId)
        {
        // The explicit type is needed because the conditional yields an int, and Store would then
        // write four bytes over a one-byte bool.
        case asTYPEID_BOOL: Store<uint8_t>(address, number.x != 0.0 ? 1 : 0); break;
        case asTYPEID_INT8:
        case asTYPEID_UINT8: Store(address, static_cast<uint8_t>(number.Signed())); break;
        case asTYPEID_INT16:
        case asTYPEID_UINT16: Store(address, static_cast<uint16_t>(number.Signed())); break;
        case asTYPEID_INT32:
        case asTYPEID_UINT32: Store(address, static_cast<uint32_t>(number.Signed())); break;
        case asTYPEID_INT64: Store(address, number.Signed()); break;
        case asTYPEID_UINT64: Store(address, number.Unsigned()); break;
        case asTYPEID_FLOAT: Store(address, static_cast<float>(number.x)); break;
        default: Store(address, number.x); break;
        }
        return true;
    }
    if (typeId == m_stringTypeId)
    {
        if (!value.Is<String>())
            return false;
        // The address must already hold a string value, since its old text is replaced. When
        // memory runs out the old text stays and the result is false.
        return AssignScriptString(address, TextOfVariant(value));
    }
    if (IsHandleId(typeId) && IsDeclaredClassId(typeId))
    {
        const bool fits = HoldsDeclared(site, TypeInfoForTypeId(typeId), value);
        // The variable's own reference to its old box is dropped before the pointer is
        // overwritten, or that box would leak. The memory must therefore hold a valid box or null.
        ReleaseBox(Load<BoxedVariant*>(address));
        // The reference from NewBox passes to the variable, so it is not released here. An empty
        // value stores null and still reports success.
        Store(address, (value.IsEmpty() || !fits) ? nullptr : NewBox(value));
        return fits;
    }
    return false;
}

// Fills the arguments of a context already prepared for `function`. `slots` must live until the
// call has ended: it owns the boxes and strings, and a parameter taken by reference points
// straight into it.
void AngelScriptManager::BindArgsInto(asIScriptContext* context, asIScriptFunction* function,
                                      Span<const Variant> arguments, AngelScriptCallSlots& slots) const
{
    if (!context || !function)
        return;
    const uint64_t parameters = function->GetParamCount();
    const uint64_t given = arguments.Size();
    // Reported only when the cap really drops something. Surplus arguments to a function with few
    // parameters are ignored silently.
    if (given > kMaxArgs && parameters > kMaxArgs)
    {
        const char* name = function->GetName();
        core::Logf(core::LogLevel::Warning, kCategory, u8"script call '{}' has {} args; only {} are marshaled",
                   core::EscapeForLog(StringView(reinterpret_cast<const char8_t*>(name))), given, kMaxArgs);
    }
    // The smallest of given, declared and kMaxArgs, which also keeps `i` inside the slot arrays.
    // Parameters beyond it are not set here.
    uint64_t count = given < parameters ? given : parameters;
    if (count > kMaxArgs)
        count = kMaxArgs;
    asIScriptEngine* engine = context->GetEngine();
    for (asUINT i = 0; i < count; ++i)
    {
        int typeId = 0;
        asDWORD flags = 0;
        if (function->GetParam(i, &typeId, &flags) < 0)
            continue;
        Variant const& argument = arguments[i];
        // Converted before the type is known; arguments that are no numbers fall back to zeros, so
        // a primitive parameter is always set.
        Number number = NumberOf(argument);
        if (!number.ok)
            number = Number();
        if (IsPrimitiveId(typeId))
        {
            switch (typeId)
            {
            // A 64-bit integer is tested on its bits, anything else on the double, so 0.5 is
            // passed as true.
            case asTYPEID_BOOL: context->SetArgByte(i, number.exact ? number.bits != 0 : number.x != 0.0); break;
            case asTYPEID_INT8:
            case asTYPEID_UINT8: context->SetArgByte(i, static_cast<asBYTE>(number.Signed())); break;
            case asTYPEID_INT16:
            case asTYPEID_UINT16: context->SetArgWord(i, static_cast<asWORD>(number.Signed())); break;
            case asTYPEID_INT64: context->SetArgQWord(i, number.Signed()); break;
            case asTYPEID_UINT64: context->SetArgQWord(i, number.Unsigned()); break;
            case asTYPEID_FLOAT: context->SetArgFloat(i, static_cast<float>(number.x)); break;
            case asTYPEID_DOUBLE: context->SetArgDouble(i, number.x); break;
            // int32 and uint32 share this branch, as the low 32 bits are the same for both.
            default: context->SetArgDWord(i, static_cast<asDWORD>(number.Signed())); break;
            }
            continue;
        }
        if (typeId == m_stringTypeId)
        {
            (void)slots.strings[i].Assign(TextOfVariant(argument));
            // Set even when Assign failed, so that the parameter has a string value behind it and
            // not a null pointer.
            context->SetArgObject(i, slots.strings[i].Address());
            continue;
        }
        if (IsEnumTypeId(engine, typeId))
        {
            // Enumerations travel as their integer value, whether the Variant holds the enum or a number.
            if (IsEnumType(argument.Type()))
                context->SetArgDWord(i, static_cast<asDWORD>(argument.AsEnumInt()));
            else if (number.ok)
                context->SetArgDWord(i, static_cast<asDWORD>(number.Signed()));
            // An argument that is neither enumeration nor number leaves the parameter unset.
            continue;
        }
        // Funcdef parameters are kept out of this branch, since they take a function object and
        // not a box; ScriptHandleArg deals with them below.
        if (!argument.IsEmpty() && IsDeclaredClassId(typeId) && !IsFuncdefTypeId(engine, typeId))
        {
            if (HoldsDeclared({BoxSite::Kind::Argument, function}, TypeInfoForTypeId(typeId), argument))
            {
                // The slot may still hold a box from an earlier binding, whose reference would be
                // lost if it were simply overwritten.
                ReleaseBox(slots.boxes[i]);
                // The slot keeps this reference until ReleaseBoxes, separately from the one the
                // context takes for a handle parameter.
                slots.boxes[i] = NewBox(argument);
                if (slots.boxes[i])
                    context->SetArgObject(i, slots.boxes[i]);
            }
            // A mismatched class ends here with the parameter left null and must not go on to
            // ScriptHandleArg.
            continue;
        }
        // Script functions and script objects go in as themselves; the context takes the
        // reference a handle parameter holds and the callee's cleanup drops it, while the delegate
        // or object keeps its own. A reference to a handle would need the handle's address, so
        // those parameters stay null.
        if (void* held = ScriptHandleArg(engine, typeId, flags, argument))
            context->SetArgObject(i, held);
    }
}

} // namespace foundation::script
