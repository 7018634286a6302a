// Calling the built-in facades the way a backend does: methods found by name in their reflection
// records and invoked with Variants, inside a script call of a fake context that publishes a real
// ScriptRunBinding as "script.runtime".
#pragma once

#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"
#include "Support/FakeScriptContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace facadetest {

namespace fc = foundation::core;
namespace fscript = foundation::script;

inline void RegisterRecords()
{
    fc::RegisterCoreTypes();
    fscript::RegisterScriptFacadeReflection();
}

// A run in progress: the context is current on this thread while the value lives.
struct ScriptRun
{
    ScriptRun() { context.SetService(fscript::kScriptRuntimeService, &binding); }

    test::FakeScriptContext context;
    fscript::ScriptRunBinding binding;
    fscript::ScriptCallScope scope{&context};
};

// The method of `type` named `name` with `arity` parameters (the argument count when negative),
// invoked on `self` (null for statics) with `args`.
inline fc::Result<fc::Variant> Invoke(const fc::TypeInfo& type, void* self, const char* name,
                                      std::initializer_list<fc::Variant> args, int arity = -1)
{
    const uint32_t wanted = arity < 0 ? static_cast<uint32_t>(args.size()) : static_cast<uint32_t>(arity);
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        const fc::MethodInfo& method = type.methods[i];
        if (std::strcmp(method.name, name) != 0 || method.paramCount != wanted)
            continue;
        fc::Array<fc::Variant> list;
        for (const fc::Variant& v : args)
            list.PushBack(v);
        return method.invoke(fc::Instance(self, &type), fc::Span<const fc::Variant>(list.Data(), list.Size()));
    }
    ADD_FAILURE() << "no method " << name << " with " << wanted << " parameters";
    return fc::ErrorCode::NotFound;
}

// A call expected to succeed; its result (empty for methods without one).
template <typename T>
fc::Variant Call(T& self, const char* name, std::initializer_list<fc::Variant> args = {})
{
    fc::Result<fc::Variant> result = Invoke(fc::TypeOf<T>(), &self, name, args);
    EXPECT_TRUE(result.HasValue()) << name;
    return result.HasValue() ? result.Value() : fc::Variant();
}

// A property read through the record.
template <typename T>
fc::Variant Read(T& self, const char* name)
{
    const fc::TypeInfo& type = fc::TypeOf<T>();
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return type.properties[i].get(fc::Instance(&self, &type));
    ADD_FAILURE() << "no property " << name;
    return fc::Variant();
}

// An Object class's own record, else the value type's.
template <typename T>
const fc::TypeInfo& RecordOf()
{
    if constexpr (requires { T::StaticType(); })
        return T::StaticType();
    else
        return fc::TypeOf<T>();
}

template <typename T>
fc::Variant CallStatic(const char* name, std::initializer_list<fc::Variant> args = {})
{
    fc::Result<fc::Variant> result = Invoke(RecordOf<T>(), nullptr, name, args);
    EXPECT_TRUE(result.HasValue()) << name;
    return result.HasValue() ? result.Value() : fc::Variant();
}

template <typename T>
T As(const fc::Variant& v)
{
    EXPECT_TRUE(v.Is<T>());
    return v.Is<T>() ? *static_cast<const T*>(v.Data()) : T();
}

template <typename V>
fc::Variant Arg(V value)
{
    return fc::Variant::From(std::move(value));
}

inline fc::Variant Text(const char* text)
{
    return fc::Variant::From(fc::String(reinterpret_cast<const char8_t*>(text)));
}

} // namespace facadetest
