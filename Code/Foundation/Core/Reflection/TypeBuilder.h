// Builders that describe reflected types in code, once per process: TypeBuilder over a class or
// struct (properties, methods, constructors, attributes, constants) and EnumBuilder over an
// enumeration, plus the installers that give container types their element access.
//
// Registration pattern, one short block per type:
//
//   void RttiRegisterValue_Float2()        // value type: built once, copied over TypeOf<Float2>()
//   {
//       static const TypeData s_type = TypeBuilder<Float2>("Float2", "rtti::core")
//           .Property<&Float2::x>("x")
//           .Property<&Float2::y>("y")
//           .BuildInPlace();
//   }
//   void RttiRegisterEnum_LogLevel()       // enumeration: written into TypeOf<LogLevel>()
//   {
//       static const bool s_once = EnumBuilder<LogLevel>("LogLevel", "rtti::core")
//           .Value("Trace", LogLevel::Trace)
//           .Build();
//   }
//   TypeInfo const& Widget::StaticType()   // Object class: its own record, complete from first use
//   {
//       static const TypeData s_type = TypeBuilder<Widget>("Widget", "rtti::ui", Object::StaticType())
//           .Method<&Widget::Resize>("Resize", {"width", "height"})
//           .Build();
//       return s_type.info;
//   }
//
// A module's registration function calls these, then GlobalTypeRegistry().Register(...) for each.
//
// Threads: registration runs on the main thread during start-up (or when a native module loads),
// before any other thread reads the records; writing a record in place is not synchronised with
// readers. The function-local statics make a concurrent second call wait for the first.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Reflection/ContainerAccess.h"
#include "Foundation/Core/Reflection/Invocation.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace foundation::core {

// Owns the lists one built type's record points into. Lives in a function-local static until exit.
struct TypeData
{
    Array<PropertyInfo> properties;
    Array<Array<Attribute>> propertyAttributes;
    Array<MethodInfo> methods;
    Array<Attribute> attributes;
    Array<ConstantInfo> constants;
    Array<ConstructorInfo> constructors;
    Array<Array<ParamInfo>> storedParams;
    TypeInfo info;
};

namespace detail {

template <typename M>
struct MemberTraits;
template <typename C, typename M>
struct MemberTraits<M C::*>
{
    using Class = C;
    using Member = M;
};

template <typename Getter>
using GetterValue = Plain<typename FunctionTraits<Getter>::Result>;

template <typename Setter>
struct SetterValue;
template <typename C, typename V>
struct SetterValue<void (C::*)(V)>
{
    using Type = Plain<V>;
};
template <typename C, typename V>
struct SetterValue<void (C::*)(V) noexcept>
{
    using Type = Plain<V>;
};

template <typename E>
Array<EnumValue>& EnumStorage()
{
    static Array<EnumValue> s_values;
    return s_values;
}

// Copies a finished record over the interned one; a reference type keeps its operations.
void InstallRecord(TypeInfo& interned, TypeInfo const& built) noexcept;

// Keeps a value of a built enumeration, from which EnumVariantOf copies values of that type.
void RememberEnumPrototype(TypeInfo const& record, Variant const& prototype);

} // namespace detail

// A Variant of the enumeration `type` (built by an EnumBuilder) holding `value` truncated to the
// type's width, so that exact matching (Variant::Is) accepts it; empty for any other record.
// Main thread, like registration.
Variant EnumVariantOf(TypeInfo const& type, int64_t value);

template <typename T>
class TypeBuilder
{
public:
    TypeBuilder(const char* name, const char* ns, TypeInfo const* base = nullptr, uint32_t dataVersion = 0,
                uint32_t minDataVersion = 0)
        : m_name(name), m_ns(ns), m_base(base), m_dataVersion(dataVersion), m_minDataVersion(minDataVersion)
    {
    }
    TypeBuilder(const char* name, const char* ns, TypeInfo const& base, uint32_t dataVersion = 0,
                uint32_t minDataVersion = 0)
        : TypeBuilder(name, ns, &base, dataVersion, minDataVersion)
    {
    }

    // A stored member, copied in and out. Pass PropertyFlags::ReadOnly for members scripts and
    // tools must not write (the setter does not test it; callers do).
    template <auto Member>
    TypeBuilder& Property(const char* name, PropertyFlags flags = PropertyFlags::None)
    {
        using M = typename detail::MemberTraits<decltype(Member)>::Member;
        return AddProperty({name, &TypeOf<M>(), flags, &detail::PropertyGet<T, M, Member>,
                            &detail::PropertySet<T, M, Member>, &detail::PropertyAddress<T, M, Member>, nullptr, 0,
                            detail::StoredNumberGetter<T, M, Member>(), detail::StoredNumberSetter<T, M, Member>()});
    }

    // Read-only, computed by a const getter.
    template <auto Getter>
    TypeBuilder& ComputedProperty(const char* name)
    {
        using V = detail::GetterValue<decltype(Getter)>;
        return AddProperty({name, &TypeOf<V>(), PropertyFlags::ReadOnly, &detail::GetterPropertyGet<T, V, Getter>,
                            &detail::GetterPropertySet<T, V, Getter>, nullptr, nullptr, 0,
                            detail::AccessorNumberGetter<T, V, Getter>(), nullptr});
    }

    template <auto Getter, auto Setter>
    TypeBuilder& AccessorProperty(const char* name)
    {
        using V = detail::GetterValue<decltype(Getter)>;
        static_assert(std::is_same_v<V, typename detail::SetterValue<decltype(Setter)>::Type>,
                      "getter and setter disagree on the value type");
        return AddProperty({name, &TypeOf<V>(), PropertyFlags::None, &detail::GetterPropertyGet<T, V, Getter>,
                            &detail::SetterPropertySet<T, V, Setter>, nullptr, nullptr, 0,
                            detail::AccessorNumberGetter<T, V, Getter>(), detail::AccessorNumberSetter<T, V, Setter>()});
    }

    // A reflected struct member reached by address, never copied.
    template <auto Member>
    TypeBuilder& Nested(const char* name)
    {
        using M = typename detail::MemberTraits<decltype(Member)>::Member;
        return AddProperty({name, &TypeOf<M>(), PropertyFlags::Nested, &detail::NestedPropertyGet,
                            &detail::NestedPropertySet, &detail::NestedPropertyAddress<T, M, Member>, nullptr, 0,
                            nullptr, nullptr});
    }

    // A fixed element array member with a separate count member, described by a "BoundedArray"
    // record whose container functions work on the owning object.
    template <auto Elements, auto CountMember>
    TypeBuilder& BoundedArray(const char* name)
    {
        return AddProperty({name, BoundedArrayRecord<Elements, CountMember>(), PropertyFlags::Nested,
                            &detail::NestedPropertyGet, &detail::NestedPropertySet, &detail::BoundedArrayAddress,
                            nullptr, 0, nullptr, nullptr});
    }

    // Attaches to the most recently added property; ignored before the first one.
    template <typename V>
    TypeBuilder& PropAttribute(const char* name, V value)
    {
        uint64_t count = m_data.properties.Size();
        if (count == 0)
            return *this;
        PadPropertyAttributes(count);
        m_data.propertyAttributes[count - 1].PushBack(core::Attribute{name, Variant::From(std::move(value))});
        return *this;
    }

    template <typename V>
    TypeBuilder& Attribute(const char* name, V value)
    {
        m_data.attributes.PushBack(core::Attribute{name, Variant::From(std::move(value))});
        return *this;
    }

    template <auto F>
    TypeBuilder& Method(const char* name)
    {
        using Traits = detail::FunctionTraits<decltype(F)>;
        using Params = typename Traits::template Params<detail::MakeParams>;
        return AddMethod<F>(name, Params::List());
    }

    template <auto F, uint64_t N>
    TypeBuilder& Method(const char* name, const char* const (&names)[N])
    {
        using Traits = detail::FunctionTraits<decltype(F)>;
        using Params = typename Traits::template Params<detail::MakeParams>;
        static_assert(N == Params::kCount, "one name per parameter");
        return AddMethod<F>(name, StoreNamedParams<N>(Params::List(), names));
    }

    // A copy of a static parameter list with names, owned by the built TypeData.
    template <uint64_t N>
    ParamInfo const* StoreNamedParams(ParamInfo const* params, const char* const (&names)[N])
    {
        Array<ParamInfo>& stored = m_data.storedParams.PushBack(Array<ParamInfo>());
        stored.Reserve(N);
        for (uint64_t i = 0; i < N; ++i)
            stored.PushBack(ParamInfo{params[i].type, names[i]});
        return stored.Data();
    }

    TypeBuilder& OverloadedName(const char* name)
    {
        CORE_ASSERT(m_data.methods.Size() > 0 && "OverloadedName() must follow a Method()");
        if (m_data.methods.Size() > 0)
            m_data.methods.Back().overloadedName = name;
        return *this;
    }

    // The record of what the last Method answers, for one declared to return a Variant that holds
    // an R (a reference to a component): backends that type their results declare it as an R.
    template <typename R>
    TypeBuilder& Returns()
    {
        CORE_ASSERT(m_data.methods.Size() > 0 && "Returns() must follow a Method()");
        if (m_data.methods.Size() > 0)
            m_data.methods.Back().returnType = &detail::ReturnTypeInfo<R>;
        return *this;
    }

    TypeBuilder& Operator(MethodOperator op)
    {
        CORE_ASSERT(m_data.methods.Size() > 0 && "Operator() must follow a Method()");
        if (m_data.methods.Size() == 0)
            return *this;
        CORE_ASSERT(m_data.methods[m_data.methods.Size() - 1].isStatic &&
                    "an operator is a static whose first parameter is the left operand");
        m_data.methods.Back().op = op;
        return *this;
    }

    template <typename V>
    TypeBuilder& Constant(const char* name, V value)
    {
        m_data.constants.PushBack(ConstantInfo{name, &TypeOf<V>(), Variant::From(std::move(value))});
        return *this;
    }

    template <typename... Args>
    TypeBuilder& Constructor()
    {
        m_data.constructors.PushBack(ConstructorInfo{detail::MakeParams<Args...>::List(),
                                                     detail::MakeParams<Args...>::kCount,
                                                     &detail::ConstructorReflect<T, Args...>::Invoke});
        return *this;
    }

    // Finishes the record; every list moves into the result, the builder is left empty.
    TypeData Build()
    {
        TypeInfo& info = m_data.info;
        info = TypeInfo();
        info.id = ComputeTypeId(m_ns, m_name);
        info.name = m_name;
        info.ns = m_ns;
        info.size = static_cast<uint32_t>(sizeof(T));
        info.alignment = static_cast<uint32_t>(alignof(T));
        info.base = m_base;
        info.dataVersion = m_dataVersion;
        info.minDataVersion = m_minDataVersion;
        PadPropertyAttributes(m_data.properties.Size());
        for (uint64_t i = 0; i < m_data.properties.Size(); ++i)
        {
            m_data.properties[i].attributes = m_data.propertyAttributes[i].Data();
            m_data.properties[i].attributeCount = static_cast<uint32_t>(m_data.propertyAttributes[i].Size());
        }
        info.properties = m_data.properties.Data();
        info.propertyCount = static_cast<uint32_t>(m_data.properties.Size());
        info.methods = m_data.methods.Data();
        info.methodCount = static_cast<uint32_t>(m_data.methods.Size());
        info.attributes = m_data.attributes.Data();
        info.attributeCount = static_cast<uint32_t>(m_data.attributes.Size());
        info.constants = m_data.constants.Data();
        info.constantCount = static_cast<uint32_t>(m_data.constants.Size());
        info.constructors = m_data.constructors.Data();
        info.constructorCount = static_cast<uint32_t>(m_data.constructors.Size());
        return std::move(m_data);
    }

    // Build, then copy the record over TypeOf<T>()'s, so every earlier user of that address sees
    // the registered type. For value types; Object classes return their own record instead.
    TypeData BuildInPlace()
    {
        TypeData data = Build();
        detail::InstallRecord(detail::MutableTypeOf<T>(), data.info);
        return data;
    }

private:
    TypeBuilder& AddProperty(PropertyInfo const& property)
    {
        m_data.properties.PushBack(property);
        return *this;
    }

    template <auto F>
    TypeBuilder& AddMethod(const char* name, ParamInfo const* params)
    {
        using Traits = detail::FunctionTraits<decltype(F)>;
        using Params = typename Traits::template Params<detail::MakeParams>;
        m_data.methods.PushBack(MethodInfo{name, &detail::MethodReflect<F>::ReturnType, params, Params::kCount,
                                           Traits::kIsStatic, Traits::kIsConst, &detail::MethodReflect<F>::Invoke,
                                           nullptr, MethodOperator::None, detail::MethodReflect<F>::kNumberInvoke,
                                           detail::MethodReflect<F>::kTextInvoke});
        return *this;
    }

    void PadPropertyAttributes(uint64_t count)
    {
        while (m_data.propertyAttributes.Size() < count)
            m_data.propertyAttributes.PushBack(Array<core::Attribute>());
    }

    template <auto Elements, auto CountMember>
    static TypeInfo const* BoundedArrayRecord()
    {
        using ElementsTraits = detail::MemberTraits<decltype(Elements)>;
        using CArray = typename ElementsTraits::Member;
        using E = std::remove_extent_t<CArray>;
        using Count = typename detail::MemberTraits<decltype(CountMember)>::Member;
        using Ops = detail::BoundedArrayOps<T, E, std::extent_v<CArray>, Elements, Count, CountMember>;
        static const ContainerInfo s_container = {&TypeOf<E>(), &Ops::Size, &Ops::GetAt, &Ops::SetAt, 0, nullptr,
                                                  nullptr, &Ops::EmplaceDefault, &Ops::RemoveAt, &Ops::Move, nullptr};
        static const TypeInfo s_record = [] {
            TypeInfo record;
            record.id = ComputeTypeId("rtti::core", "BoundedArray");
            record.name = "BoundedArray";
            record.ns = "rtti::core";
            record.size = 16;
            record.alignment = 4;
            record.container = &s_container;
            return record;
        }();
        return &s_record;
    }

    const char* m_name;
    const char* m_ns;
    TypeInfo const* m_base;
    uint32_t m_dataVersion;
    uint32_t m_minDataVersion;
    TypeData m_data;
};

template <typename E>
class EnumBuilder
{
    static_assert(std::is_enum_v<E>);

public:
    EnumBuilder(const char* name, const char* ns) : m_name(name), m_ns(ns) {}

    EnumBuilder& Value(const char* name, E value)
    {
        m_values.PushBack(EnumValue{name, static_cast<int64_t>(value)});
        return *this;
    }

    // Writes names, id and enumerators into TypeOf<E>()'s record in place; size and alignment stay
    // the enumeration's. Returns true, so a static bool can guard it.
    bool Build()
    {
        Array<EnumValue>& storage = detail::EnumStorage<E>();
        if (&storage != &m_values)
            storage = std::move(m_values);
        TypeInfo& record = detail::MutableTypeOf<E>();
        record.name = m_name;
        record.ns = m_ns;
        record.id = ComputeTypeId(m_ns, m_name);
        record.enumerators = storage.Data();
        record.enumeratorCount = static_cast<uint32_t>(storage.Size());
        detail::RememberEnumPrototype(record, Variant::From(E{}));
        return true;
    }

private:
    const char* m_name;
    const char* m_ns;
    Array<EnumValue> m_values;
};

// Installers: each builds its ContainerInfo once and stores it in the interned record of the
// container type, which stays anonymous ("<value>"). None registers a type.
template <typename T>
void RegisterArrayType()
{
    using Ops = detail::ArrayOps<T>;
    static const ContainerInfo s_container = {&TypeOf<T>(), &Ops::Size, &Ops::GetAt, &Ops::SetAt, 0, nullptr, nullptr,
                                              &Ops::EmplaceDefault, &Ops::RemoveAt, &Ops::Move, &Ops::ElementAt};
    detail::MutableTypeOf<Array<T>>().container = &s_container;
}

// `create` makes an object of a derived type (null when it cannot); `canCreate` tells whether it can.
template <typename B>
void RegisterPolymorphicArrayType(RefPtr<B> (*create)(TypeInfo const& type), bool (*canCreate)(TypeInfo const& type))
{
    using Ops = detail::PolymorphicArrayOps<B>;
    Ops::s_create = create;
    Ops::s_canCreate = canCreate;
    static const ContainerInfo s_container = {&B::StaticType(), &Ops::Size, &Ops::GetAt, &Ops::NotSupported,
                                              1, &Ops::InsertNew, &Ops::CanCreate, nullptr,
                                              &Ops::RemoveAt, &Ops::Move, &Ops::ElementAt};
    detail::MutableTypeOf<Array<RefPtr<B>>>().container = &s_container;
}

template <typename T>
void RegisterUniquePtrArrayType()
{
    using Ops = detail::UniquePtrArrayOps<T>;
    static const ContainerInfo s_container = {&TypeOf<T>(), &Ops::Size, &Ops::GetAt, &Ops::NotSupported, 0,
                                              nullptr, nullptr, &Ops::EmplaceDefault, &Ops::RemoveAt, &Ops::Move,
                                              &Ops::ElementAt};
    detail::MutableTypeOf<Array<UniquePtr<T>>>().container = &s_container;
}

template <typename M, uint64_t N>
void RegisterMatrixElements()
{
    using Ops = detail::MatrixElementOps<M, N>;
    static const ContainerInfo s_container = {&TypeOf<float>(), &Ops::Size, &Ops::GetAt, &Ops::SetAt, 0, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr};
    detail::MutableTypeOf<M>().container = &s_container;
}

} // namespace foundation::core
