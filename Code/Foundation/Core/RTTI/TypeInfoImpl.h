// Type records: the one TypeInfo per reflected type (id, names, size, base, members), type ids,
// the process-wide interning of records per native type (TypeOf), the Object base class of
// reference-counted reflected classes and type-tested down-casting.
//
// The engine does not use the compiler's run-time type information. Every pointer in a record is
// non-owning: lists live in a TypeData (TypeBuilder.h), interned records in a pool that is never
// freed or moved, so every TypeInfo address handed out stays valid for the whole process and
// records may be compared and cached by address.
//
// Threads: TypeOf and TypeInfoSlot are safe from any thread. A record is overwritten in place when
// its type registers; registration runs on the main thread during start-up (and when a native
// module loads) before other threads read the records, and is not synchronised with readers.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Reflection/Variant.h"

#include <cstdint>
#include <type_traits>

namespace foundation::core {

struct Guid;
struct TypeInfo;

// 32-bit property flags. ReadOnly: scripts and tools must not write (setters do not test it,
// callers do). Nested: the value is reached through its address, never copied.
enum class PropertyFlags : uint32_t
{
    None = 0,
    ReadOnly = 1,
    Nested = 2,
};
constexpr PropertyFlags operator|(PropertyFlags a, PropertyFlags b) noexcept
{
    return static_cast<PropertyFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool HasFlag(PropertyFlags flags, PropertyFlags flag) noexcept
{
    return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(flag)) != 0;
}

// An operator method is static and its first parameter is the left operand; scalar forms share
// their vector form's operator ("MulScalar" carries Mul).
enum class MethodOperator : uint8_t
{
    None = 0,
    Add = 1,
    Sub = 2,
    Mul = 3,
    Div = 4,
    Neg = 5,
    Equals = 6,
};

// Calls and property access without Variants for callers whose values are numbers (a script's
// doubles): an argument or written value is converted to its parameter's or property's type as
// detail::NumberTo does; a result or read value comes back as a double (a bool as 1 or 0, void
// as 0).
// `object` is the address of an instance of the owning class (ignored by statics).
using NumberInvokeFn = double (*)(void* object, double const* args);
// One argument of a text call: the number for a number or bool parameter, the bytes the callee's
// String is made of for a text parameter.
struct TextCallArgument
{
    double number;
    char8_t const* text;
    uint64_t size;
};
// A call of a method that takes texts as well as numbers, without Variants: as NumberInvokeFn,
// with each text parameter's String made of its argument's bytes.
using TextInvokeFn = double (*)(void* object, TextCallArgument const* args);
using NumberGetFn = double (*)(void const* object);
using NumberSetFn = void (*)(void* object, double value);

struct Attribute
{
    const char* name;
    Variant value;
};

struct ConstantInfo
{
    const char* name;
    TypeInfo const* type;
    Variant value;
};

struct EnumValue
{
    const char* name;
    int64_t value;
};

struct PropertyInfo
{
    const char* name;
    TypeInfo const* type; // the value's record, resolved when the property is added
    PropertyFlags flags;
    Variant (*get)(Instance const& object);
    Status (*set)(Instance const& object, Variant const& value);
    void* (*address)(Instance const& object); // null when the property has no storage of its own
    Attribute const* attributes;
    uint32_t attributeCount;
    // For a property of a number or bool type (double, float, 8- to 64-bit integers, bool): reads
    // and writes it as a number. Null otherwise; setNumber also for properties the setter cannot
    // write. Neither tests ReadOnly.
    NumberGetFn getNumber = nullptr;
    NumberSetFn setNumber = nullptr;
};

// The type getter runs at call time, so records of other modules need not exist when a method is
// described. `name` is "" unless names were given.
struct ParamInfo
{
    TypeInfo const* (*type)();
    const char* name;
};

struct MethodInfo
{
    const char* name;
    TypeInfo const* (*returnType)(); // null result: the method returns nothing
    ParamInfo const* params;
    uint32_t paramCount;
    bool isStatic; // a static or free function, called without an object
    bool isConst;
    Result<Variant> (*invoke)(Instance const& object, Span<Variant const> args);
    const char* overloadedName; // the name scripts bind this overload under, or null
    MethodOperator op;
    // Set when every parameter and the result (or void) is a number or a bool (see PropertyInfo):
    // the call `invoke` makes, for exactly paramCount numbers.
    NumberInvokeFn invokeNumbers = nullptr;
    // Set when every parameter is a number, a bool or a String taken by value or by const
    // reference, at least one is a String, and the result is a number, a bool or void.
    TextInvokeFn invokeText = nullptr;
};

struct ConstructorInfo
{
    ParamInfo const* params;
    uint32_t paramCount;
    Result<Variant> (*invoke)(Span<Variant const> args);
};

// Element access of an array-like type. A function the container family does not offer is null.
struct ContainerInfo
{
    TypeInfo const* elementType; // for object arrays, the common base class
    uint64_t (*size)(Instance container);
    Variant (*getAt)(Instance container, uint64_t index); // index below size
    Status (*setAt)(Instance container, uint64_t index, Variant const& value);
    uint32_t kind; // 0 value elements, 1 objects created by type (polymorphic)
    Instance (*insertNew)(Instance container, uint64_t index, TypeInfo const& type);
    bool (*canCreate)(TypeInfo const& type);
    Instance (*emplaceDefault)(Instance container, uint64_t index);
    Status (*removeAt)(Instance container, uint64_t index);
    Status (*move)(Instance container, uint64_t from, uint64_t to);
    Instance (*elementAt)(Instance container, uint64_t index);
};

// Operations of a resource reference type, through its record.
struct ReferenceOps
{
    Guid const* (*guid)(void const* reference);
    void (*setGuid)(void* reference, Guid const& id); // the binding is left as it is
    void (*unbind)(void* reference);                  // releases handle and product, keeps the id
    TypeInfo const* (*productType)();
};

// A resource reference type R specialises this with `static ReferenceOps const* Ops()`.
template <typename R>
struct ReferenceTraits
{
};

struct TypeInfo
{
    uint64_t id = 0; // the type id; in a placeholder, the signature id
    const char* name = nullptr;
    const char* ns = nullptr;
    uint32_t size = 0;
    uint32_t alignment = 0;
    TypeInfo const* base = nullptr;
    PropertyInfo const* properties = nullptr;
    uint32_t propertyCount = 0;
    MethodInfo const* methods = nullptr;
    uint32_t methodCount = 0;
    EnumValue const* enumerators = nullptr; // non-empty exactly for an enumeration
    uint32_t enumeratorCount = 0;
    Attribute const* attributes = nullptr;
    uint32_t attributeCount = 0;
    ContainerInfo const* container = nullptr;
    ConstantInfo const* constants = nullptr;
    uint32_t constantCount = 0;
    ConstructorInfo const* constructors = nullptr;
    uint32_t constructorCount = 0;
    uint32_t dataVersion = 0;    // version of the serialized payload
    uint32_t minDataVersion = 0; // oldest accepted payload version (0: only dataVersion)
    ReferenceOps const* referenceOps = nullptr;
};

namespace detail {

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

constexpr uint64_t Fnv1aAppend(uint64_t hash, const char* text) noexcept
{
    if (!text)
        return hash;
    for (; *text; ++text)
    {
        hash ^= static_cast<unsigned char>(*text);
        hash *= kFnvPrime;
    }
    return hash;
}

// FNV-1a 64 of the compiler's signature text of this function for T, which ends with T's spelled
// name: identical in every translation unit and module. Two types of the same name in different
// anonymous namespaces share it, so reflected types never live in anonymous namespaces.
template <typename T>
consteval uint64_t SignatureIdOf() noexcept
{
    uint64_t hash = Fnv1aAppend(kFnvOffsetBasis, __PRETTY_FUNCTION__);
    return hash != 0 ? hash : 1;
}

template <typename T>
inline constexpr uint64_t kSignatureId = SignatureIdOf<T>();

// The interned record of `signatureId`: an existing one only takes size and alignment from
// `initial` (a registered record is never reset); otherwise a copy of `initial` in the record pool.
// A zero id is a contract violation and gives null. Any thread; the interning index and pool are guarded by a spin lock.
TypeInfo* TypeInfoSlot(uint64_t signatureId, TypeInfo const& initial) noexcept;

template <typename T>
concept HasReferenceOps = requires { ReferenceTraits<T>::Ops(); };

template <typename T>
TypeInfo* InternTypeOf() noexcept
{
    TypeInfo placeholder;
    placeholder.id = kSignatureId<T>;
    placeholder.name = "<value>";
    placeholder.ns = "";
    placeholder.size = static_cast<uint32_t>(sizeof(T));
    placeholder.alignment = static_cast<uint32_t>(alignof(T));
    if constexpr (HasReferenceOps<T>)
        placeholder.referenceOps = ReferenceTraits<T>::Ops();
    return TypeInfoSlot(kSignatureId<T>, placeholder);
}

// The interned record, writable: only registration code writes through it.
template <typename T>
TypeInfo& MutableTypeOf() noexcept
{
    static TypeInfo* const s_record = InternTypeOf<T>();
    return *s_record;
}

} // namespace detail

// FNV-1a 64 over the namespace name, "::" and the type name (no terminator). Null and empty texts
// contribute nothing; "::" is always hashed.
constexpr uint64_t ComputeTypeId(const char* ns, const char* name) noexcept
{
    return detail::Fnv1aAppend(detail::Fnv1aAppend(detail::Fnv1aAppend(detail::kFnvOffsetBasis, ns), "::"), name);
}

// The one process-wide record of T (cv-qualifiers ignored): a placeholder named "<value>" with
// T's size and the signature id until T registers, then the registered record at the same address.
template <typename T>
TypeInfo const& TypeOf() noexcept
{
    return detail::MutableTypeOf<std::remove_cv_t<T>>();
}

// A complete record for a class with no reflected members.
template <typename T>
TypeInfo MakeTypeInfo(const char* name, const char* ns, TypeInfo const* base, uint32_t dataVersion) noexcept
{
    TypeInfo info;
    info.id = ComputeTypeId(ns, name);
    info.name = name;
    info.ns = ns;
    info.size = static_cast<uint32_t>(sizeof(T));
    info.alignment = static_cast<uint32_t>(alignof(T));
    info.base = base;
    info.dataVersion = dataVersion;
    return info;
}

// The process-wide reflection generation, starting at 1. Code that inserts, removes or moves
// container elements through a ContainerInfo increments it afterwards, which invalidates every
// outstanding borrow at once. Read without synchronisation; changed only on the main thread.
uint64_t& ReflectionMutationGenerationRef() noexcept;

// Base of every reference-counted reflected class. Each derived reflected class declares its own
// static StaticType() returning its record (built on first use, TypeBuilder.h) and overrides
// GetType() to return it.
class Object : public RefCounted
{
public:
    ~Object() override = default;
    virtual TypeInfo const* GetType() const { return &StaticType(); }
    // "Object" in "rtti::core": Object's size, no base, no members.
    static TypeInfo const& StaticType() noexcept;
};

// Whether `type` or a record on its base chain is `target` itself or has its id.
bool IsSameOrDerived(TypeInfo const* type, TypeInfo const& target) noexcept;

// The object as a T when its dynamic record is T's or derives from it, else null.
template <typename T>
T* Cast(Object* object) noexcept
{
    if (!object || !IsSameOrDerived(object->GetType(), T::StaticType()))
        return nullptr;
    return static_cast<T*>(object);
}
template <typename T>
T const* Cast(Object const* object) noexcept
{
    return Cast<T>(const_cast<Object*>(object));
}

} // namespace foundation::core
