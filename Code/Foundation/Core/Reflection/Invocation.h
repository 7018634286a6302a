// The glue stored in type records: property getters, setters and address functions, method and
// constructor thunks with their argument matching and conversion. The builders (TypeBuilder.h)
// instantiate these per member; callers reach objects only through the function pointers.
//
// Matching is exact (Variant::Is and a held value), except that an enumeration also accepts an
// i64 (truncated to its width) or an f64 (truncated toward zero, then to its width). Wrong counts
// and types give InvalidArgument and nothing is called or written; writes that a property cannot
// take give NotSupported. The thunks do not test the Instance: it must denote the owning class.
// Any thread, as far as the objects they touch allow.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace foundation::core::detail {

template <typename P>
using Plain = std::remove_cvref_t<P>;

template <typename P>
inline constexpr bool kIsObjectRef = [] {
    if constexpr (IsRefPtr<Plain<P>>::value)
        return std::is_base_of_v<Object, typename IsRefPtr<Plain<P>>::Target>;
    else
        return false;
}();

// The record of a parameter type: its plain type's, or for a RefPtr to an Object class X, X's own.
template <typename P>
TypeInfo const* ParamTypeOf() noexcept
{
    if constexpr (kIsObjectRef<P>)
        return &IsRefPtr<Plain<P>>::Target::StaticType();
    else
        return &TypeOf<Plain<P>>();
}

// The record of a declared result type; null for void.
template <typename R>
TypeInfo const* ReturnTypeInfo() noexcept
{
    if constexpr (std::is_void_v<R>)
        return nullptr;
    else
        return &TypeOf<Plain<R>>();
}

// f64 to an integer by truncation toward zero; NaN gives 0 and values beyond the i64 range
// saturate, so no script number can reach undefined behaviour.
inline int64_t TruncateToInt64(double value) noexcept
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

template <typename E>
bool EnumMatches(Variant const& value) noexcept
{
    return value.Is<E>() || value.Is<int64_t>() || value.Is<double>();
}

// Call only after EnumMatches.
template <typename E>
E EnumFromVariant(Variant const& value) noexcept
{
    using U = std::underlying_type_t<E>;
    if (value.Is<E>())
        return *static_cast<E const*>(value.Data());
    int64_t wide = value.Is<int64_t>() ? *static_cast<int64_t const*>(value.Data())
                                       : TruncateToInt64(*static_cast<double const*>(value.Data()));
    return static_cast<E>(static_cast<U>(wide));
}

// Whether `value` may be assigned to a stored M (properties and container elements).
template <typename M>
bool ValueMatches(Variant const& value) noexcept
{
    if constexpr (std::is_enum_v<M>)
        return EnumMatches<M>(value);
    else
        return value.Is<M>();
}

template <typename M>
void AssignFromVariant(M& target, Variant const& value)
{
    if constexpr (std::is_enum_v<M>)
        target = EnumFromVariant<M>(value);
    else
        target = *static_cast<M const*>(value.Data());
}

// Whether a value of M can be copied in and out; an Array is as copyable as its elements (its
// copy operations exist for every element type but compile only for copyable ones).
template <typename M>
struct IsCopyable : std::bool_constant<std::is_copy_constructible_v<M> && std::is_copy_assignable_v<M>>
{
};
template <typename T>
struct IsCopyable<Array<T>> : IsCopyable<T>
{
};

// A Variant holding a copy of `value`; empty for types that cannot be copied.
template <typename M>
Variant CopyToVariant(M const& value)
{
    if constexpr (IsCopyable<M>::value)
        return Variant::From(value);
    else
        return Variant();
}

// The types that number thunks carry; other arithmetic types (char, long long) have no record of
// their own among the numbers and take the Variant path.
template <typename P>
inline constexpr bool kIsNumber = [] {
    using U = std::remove_cvref_t<P>;
    return std::is_same_v<U, double> || std::is_same_v<U, float> || std::is_same_v<U, bool> ||
           std::is_same_v<U, int8_t> || std::is_same_v<U, uint8_t> || std::is_same_v<U, int16_t> ||
           std::is_same_v<U, uint16_t> || std::is_same_v<U, int32_t> || std::is_same_v<U, uint32_t> ||
           std::is_same_v<U, int64_t> || std::is_same_v<U, uint64_t>;
}();

// A script number as a value of T: integers truncated toward zero (TruncateToInt64, then wrapped to
// T's width; uint64_t saturates at its own range), bool true unless 0.
template <typename T>
T NumberTo(double number) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return number;
    else if constexpr (std::is_same_v<T, float>)
        return float(number);
    else if constexpr (std::is_same_v<T, bool>)
        return number != 0.0;
    else if constexpr (std::is_same_v<T, uint64_t>)
    {
        if (number >= 18446744073709551615.0)
            return UINT64_MAX;
        return number >= 9223372036854775808.0 ? uint64_t(number) : static_cast<uint64_t>(TruncateToInt64(number));
    }
    else
        return static_cast<T>(TruncateToInt64(number));
}

template <typename T>
double ToNumber(T value) noexcept
{
    if constexpr (std::is_same_v<T, bool>)
        return value ? 1.0 : 0.0;
    else
        return double(value);
}

// --- properties -------------------------------------------------------------------------------

template <typename T, typename M, M T::*Member>
Variant PropertyGet(Instance const& object)
{
    return CopyToVariant(static_cast<T const*>(object.Pointer())->*Member);
}

template <typename T, typename M, M T::*Member>
Status PropertySet(Instance const& object, Variant const& value)
{
    if constexpr (IsCopyable<M>::value)
    {
        if (!ValueMatches<M>(value))
            return ErrorCode::InvalidArgument;
        AssignFromVariant(static_cast<T*>(object.Pointer())->*Member, value);
        return ErrorCode::Ok;
    }
    else
    {
        return ErrorCode::NotSupported;
    }
}

template <typename T, typename M, M T::*Member>
double PropertyGetNumber(void const* object)
{
    return ToNumber<std::remove_cv_t<M>>(static_cast<T const*>(object)->*Member);
}

template <typename T, typename M, M T::*Member>
void PropertySetNumber(void* object, double value)
{
    static_cast<T*>(object)->*Member = NumberTo<M>(value);
}

template <typename T, typename M, M T::*Member>
constexpr NumberGetFn StoredNumberGetter() noexcept
{
    if constexpr (kIsNumber<M>)
        return &PropertyGetNumber<T, M, Member>;
    else
        return nullptr;
}

template <typename T, typename M, M T::*Member>
constexpr NumberSetFn StoredNumberSetter() noexcept
{
    if constexpr (kIsNumber<M> && IsCopyable<M>::value)
        return &PropertySetNumber<T, M, Member>;
    else
        return nullptr;
}

template <typename T, typename M, M T::*Member>
void* PropertyAddress(Instance const& object)
{
    return &(static_cast<T*>(object.Pointer())->*Member);
}

template <typename T, typename V, auto Getter>
Variant GetterPropertyGet(Instance const& object)
{
    return Variant::From((static_cast<T const*>(object.Pointer())->*Getter)());
}

template <typename T, typename V, auto Getter>
Status GetterPropertySet(Instance const&, Variant const&)
{
    return ErrorCode::NotSupported;
}

template <typename T, typename V, auto Setter>
Status SetterPropertySet(Instance const& object, Variant const& value)
{
    if (!ValueMatches<V>(value))
        return ErrorCode::InvalidArgument;
    V converted{};
    AssignFromVariant(converted, value);
    (static_cast<T*>(object.Pointer())->*Setter)(converted);
    return ErrorCode::Ok;
}

template <typename T, typename V, auto Getter>
double GetterPropertyGetNumber(void const* object)
{
    return ToNumber<Plain<V>>((static_cast<T const*>(object)->*Getter)());
}

template <typename T, typename V, auto Setter>
void SetterPropertySetNumber(void* object, double value)
{
    (static_cast<T*>(object)->*Setter)(NumberTo<Plain<V>>(value));
}

template <typename T, typename V, auto Getter>
constexpr NumberGetFn AccessorNumberGetter() noexcept
{
    if constexpr (kIsNumber<V>)
        return &GetterPropertyGetNumber<T, V, Getter>;
    else
        return nullptr;
}

template <typename T, typename V, auto Setter>
constexpr NumberSetFn AccessorNumberSetter() noexcept
{
    if constexpr (kIsNumber<V>)
        return &SetterPropertySetNumber<T, V, Setter>;
    else
        return nullptr;
}

inline Variant NestedPropertyGet(Instance const&) { return Variant(); }
inline Status NestedPropertySet(Instance const&, Variant const&) { return ErrorCode::NotSupported; }

template <typename T, typename M, M T::*Member>
void* NestedPropertyAddress(Instance const& object)
{
    return &(static_cast<T*>(object.Pointer())->*Member);
}

// A bounded array's container functions work on the owning object itself.
inline void* BoundedArrayAddress(Instance const& object) { return object.Pointer(); }

// --- arguments --------------------------------------------------------------------------------

template <typename P>
bool ArgMatches(Variant const& arg) noexcept
{
    using U = Plain<P>;
    if constexpr (std::is_same_v<U, Variant>)
        return true;
    else if constexpr (kIsObjectRef<P>)
    {
        if (!arg.IsObject())
            return false;
        Object* object = arg.AsObject();
        return !object || IsSameOrDerived(object->GetType(), IsRefPtr<U>::Target::StaticType());
    }
    else
        return ValueMatches<U>(arg);
}

template <typename... Args>
bool ArgsMatch(Variant const* args) noexcept
{
    uint64_t index = 0;
    return (ArgMatches<Args>(args[index++]) && ...);
}

// One converted argument. Held values are passed by reference into the argument Variant where the
// parameter allows (by value or const reference); conversions and mutable references get a copy.
template <typename P, typename = void>
struct ArgValue
{
    using U = Plain<P>;
    static constexpr bool kOwns = std::is_enum_v<U> || kIsObjectRef<P> ||
                                  (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>);

    explicit ArgValue(Variant const& arg) : m_arg(arg), m_value(Convert(arg)) {}

    decltype(auto) Get()
    {
        if constexpr (kOwns)
            return static_cast<U&>(m_value);
        else if constexpr (std::is_same_v<U, Variant>)
            return static_cast<Variant const&>(m_arg);
        else
            return *static_cast<U const*>(m_arg.Data());
    }

private:
    struct Nothing
    {
    };
    using Stored = std::conditional_t<kOwns, U, Nothing>;

    static Stored Convert(Variant const& arg)
    {
        if constexpr (!kOwns)
            return Nothing{};
        else if constexpr (std::is_enum_v<U>)
            return EnumFromVariant<U>(arg);
        else if constexpr (kIsObjectRef<P>)
            return U(static_cast<typename IsRefPtr<U>::Target*>(arg.AsObject()));
        else if constexpr (std::is_same_v<U, Variant>)
            return arg;
        else
            return *static_cast<U const*>(arg.Data());
    }

    Variant const& m_arg;
    Stored m_value;
};

template <typename R, typename Call>
Result<Variant> WrapResult(Call&& call)
{
    if constexpr (std::is_void_v<R>)
    {
        call();
        return Variant();
    }
    else if constexpr (std::is_same_v<Plain<R>, Variant>)
        return Variant(call());
    else
        return Variant::From(call());
}

// Count, match, convert left to right, call, wrap.
template <typename R, typename... Args, typename Fn>
Result<Variant> InvokeChecked(Span<Variant const> args, Fn&& fn)
{
    if (args.Size() != sizeof...(Args))
        return ErrorCode::InvalidArgument;
    if constexpr (sizeof...(Args) == 0)
        return WrapResult<R>([&]() -> R { return fn(); });
    else
    {
        Variant const* data = args.Data();
        if (!ArgsMatch<Args...>(data))
            return ErrorCode::InvalidArgument;
        return [&]<size_t... I>(std::index_sequence<I...>) {
            std::tuple<ArgValue<Args>...> values{ArgValue<Args>(data[I])...};
            return WrapResult<R>([&]() -> R { return fn(std::get<I>(values).Get()...); });
        }(std::index_sequence_for<Args...>{});
    }
}

// --- number calls -------------------------------------------------------------------------------

template <typename R, typename... Args>
inline constexpr bool kNumberCallable = (std::is_void_v<R> || kIsNumber<R>) && (kIsNumber<Args> && ...);

// Converts each argument to its parameter's plain type (into locals, so reference parameters
// bind), calls and converts the result.
template <typename R, typename... Args, typename Fn>
double InvokeNumbersChecked(double const* args, Fn&& fn)
{
    (void)args;
    return [&]<size_t... I>(std::index_sequence<I...>) {
        std::tuple<std::remove_cvref_t<Args>...> values{NumberTo<std::remove_cvref_t<Args>>(args[I])...};
        if constexpr (std::is_void_v<R>)
        {
            fn(std::get<I>(values)...);
            return 0.0;
        }
        else
            return ToNumber<Plain<R>>(fn(std::get<I>(values)...));
    }(std::index_sequence_for<Args...>{});
}

template <auto F, typename C, typename R, bool IsConst, typename... Args>
double InvokeMemberNumbers(void* object, double const* args)
{
    using Object_ = std::conditional_t<IsConst, C const, C>;
    auto* self = static_cast<Object_*>(object);
    return InvokeNumbersChecked<R, Args...>(args, [self](auto&... values) -> R { return (self->*F)(values...); });
}

template <auto F, typename R, typename... Args>
double InvokeFreeNumbers(void*, double const* args)
{
    return InvokeNumbersChecked<R, Args...>(args, [](auto&... values) -> R { return F(values...); });
}

// --- text calls -------------------------------------------------------------------------------

// A String parameter the callee cannot write back through (by value or by const reference).
template <typename P>
inline constexpr bool kIsText =
    std::is_same_v<Plain<P>, String> && (!std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>);

template <typename R, typename... Args>
inline constexpr bool kTextCallable =
    (std::is_void_v<R> || kIsNumber<R>) && ((kIsNumber<Args> || kIsText<Args>) && ...) && (kIsText<Args> || ...);

template <typename P>
Plain<P> TextCallValue(TextCallArgument const& arg)
{
    if constexpr (kIsText<P>)
        return String(StringView(arg.text, arg.size));
    else
        return NumberTo<Plain<P>>(arg.number);
}

// A converted argument as its parameter takes it: a by-value String is moved in, as a caller
// holding a fresh String would pass it.
template <typename P, typename V>
decltype(auto) PassTextCallValue(V& value) noexcept
{
    if constexpr (std::is_reference_v<P>)
        return static_cast<V&>(value);
    else
        return static_cast<V&&>(value);
}

template <typename R, typename... Args, typename Fn>
double InvokeTextChecked(TextCallArgument const* args, Fn&& fn)
{
    return [&]<size_t... I>(std::index_sequence<I...>) {
        std::tuple<Plain<Args>...> values{TextCallValue<Args>(args[I])...};
        if constexpr (std::is_void_v<R>)
        {
            fn(PassTextCallValue<Args>(std::get<I>(values))...);
            return 0.0;
        }
        else
            return ToNumber<Plain<R>>(fn(PassTextCallValue<Args>(std::get<I>(values))...));
    }(std::index_sequence_for<Args...>{});
}

template <auto F, typename C, typename R, bool IsConst, typename... Args>
double InvokeMemberText(void* object, TextCallArgument const* args)
{
    using Object_ = std::conditional_t<IsConst, C const, C>;
    auto* self = static_cast<Object_*>(object);
    return InvokeTextChecked<R, Args...>(args, [self](auto&&... values) -> R {
        return (self->*F)(std::forward<decltype(values)>(values)...);
    });
}

template <auto F, typename R, typename... Args>
double InvokeFreeText(void*, TextCallArgument const* args)
{
    return InvokeTextChecked<R, Args...>(
        args, [](auto&&... values) -> R { return F(std::forward<decltype(values)>(values)...); });
}

template <auto F, typename C, typename R, bool IsConst, typename... Args>
Result<Variant> InvokeMemberImpl(Instance const& object, Span<Variant const> args)
{
    using Object_ = std::conditional_t<IsConst, C const, C>;
    auto* self = static_cast<Object_*>(object.Pointer());
    return InvokeChecked<R, Args...>(args, [self](auto&&... values) -> R {
        return (self->*F)(std::forward<decltype(values)>(values)...);
    });
}

template <auto F, typename R, typename... Args>
Result<Variant> InvokeFreeImpl(Span<Variant const> args)
{
    return InvokeChecked<R, Args...>(args, [](auto&&... values) -> R {
        return F(std::forward<decltype(values)>(values)...);
    });
}

template <typename Sig>
struct FunctionTraits;

template <typename R, typename... Args>
struct FunctionTraits<R (*)(Args...)>
{
    using Result = R;
    static constexpr bool kIsStatic = true;
    static constexpr bool kIsConst = false;
    template <auto F>
    static ::foundation::core::Result<Variant> Invoke(Instance const&, Span<Variant const> args)
    {
        return InvokeFreeImpl<F, R, Args...>(args);
    }
    template <auto F>
    static constexpr NumberInvokeFn NumberInvoke() noexcept
    {
        if constexpr (kNumberCallable<R, Args...>)
            return &InvokeFreeNumbers<F, R, Args...>;
        else
            return nullptr;
    }
    template <auto F>
    static constexpr TextInvokeFn TextInvoke() noexcept
    {
        if constexpr (kTextCallable<R, Args...>)
            return &InvokeFreeText<F, R, Args...>;
        else
            return nullptr;
    }
    template <template <typename...> class List>
    using Params = List<Args...>;
};
template <typename R, typename... Args>
struct FunctionTraits<R (*)(Args...) noexcept> : FunctionTraits<R (*)(Args...)>
{
};

#define CORE_REFLECT_MEMBER_TRAITS(QUALIFIERS, CONSTNESS)                                                    \
    template <typename C, typename R, typename... Args>                                                  \
    struct FunctionTraits<R (C::*)(Args...) QUALIFIERS>                                                  \
    {                                                                                                    \
        using Result = R;                                                                                \
        static constexpr bool kIsStatic = false;                                                         \
        static constexpr bool kIsConst = CONSTNESS;                                                      \
        template <auto F>                                                                                \
        static ::foundation::core::Result<Variant> Invoke(Instance const& object, Span<Variant const> args) \
        {                                                                                                \
            return InvokeMemberImpl<F, C, R, CONSTNESS, Args...>(object, args);                          \
        }                                                                                                \
        template <auto F>                                                                                \
        static constexpr NumberInvokeFn NumberInvoke() noexcept                                          \
        {                                                                                                \
            if constexpr (kNumberCallable<R, Args...>)                                                   \
                return &InvokeMemberNumbers<F, C, R, CONSTNESS, Args...>;                                \
            else                                                                                         \
                return nullptr;                                                                          \
        }                                                                                                \
        template <auto F>                                                                                \
        static constexpr TextInvokeFn TextInvoke() noexcept                                              \
        {                                                                                                \
            if constexpr (kTextCallable<R, Args...>)                                                     \
                return &InvokeMemberText<F, C, R, CONSTNESS, Args...>;                                   \
            else                                                                                         \
                return nullptr;                                                                          \
        }                                                                                                \
        template <template <typename...> class List>                                                     \
        using Params = List<Args...>;                                                                    \
    };
CORE_REFLECT_MEMBER_TRAITS(, false)
CORE_REFLECT_MEMBER_TRAITS(const, true)
CORE_REFLECT_MEMBER_TRAITS(noexcept, false)
CORE_REFLECT_MEMBER_TRAITS(const noexcept, true)
#undef CORE_REFLECT_MEMBER_TRAITS

// The static parameter list of a signature (names ""); null for no parameters.
template <typename... Args>
struct MakeParams
{
    static constexpr uint32_t kCount = sizeof...(Args);
    static constexpr ParamInfo kList[sizeof...(Args) + 1] = {{&ParamTypeOf<Args>, ""}..., {nullptr, ""}};
    static ParamInfo const* List() noexcept { return kCount ? kList : nullptr; }
};

template <auto F>
struct MethodReflect
{
    using Traits = FunctionTraits<decltype(F)>;
    static TypeInfo const* ReturnType() noexcept { return ReturnTypeInfo<typename Traits::Result>(); }
    static Result<Variant> Invoke(Instance const& object, Span<Variant const> args)
    {
        return Traits::template Invoke<F>(object, args);
    }
    static constexpr NumberInvokeFn kNumberInvoke = Traits::template NumberInvoke<F>();
    static constexpr TextInvokeFn kTextInvoke = Traits::template TextInvoke<F>();
};

// Calls a free function returning a Variant; a success whose record is not exactly D's becomes an
// empty Variant (a component accessor asked for the wrong component type comes back empty).
template <auto F, typename D, typename... Args>
Result<Variant> InvokeReturningAs(Span<Variant const> args)
{
    Result<Variant> result = InvokeFreeImpl<F, Variant, Args...>(args);
    if (!result.HasValue() || result.Value().Type() == ReturnTypeInfo<D>())
        return result;
    return Variant();
}

template <typename T, typename... Args>
Result<Variant> ConstructImpl(Span<Variant const> args)
{
    return InvokeChecked<T, Args...>(args, [](auto&&... values) -> T {
        // Aggregates (AABB, Plane) take braces: not every compiler we build with accepts
        // parenthesised aggregate initialisation.
        if constexpr (std::is_constructible_v<T, decltype(values)...>)
            return T(std::forward<decltype(values)>(values)...);
        else
            return T{std::forward<decltype(values)>(values)...};
    });
}

template <typename T, typename... Args>
struct ConstructorReflect
{
    static Result<Variant> Invoke(Span<Variant const> args) { return ConstructImpl<T, Args...>(args); }
};

} // namespace foundation::core::detail
