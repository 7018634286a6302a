// Calling reflected static methods the way a script backend does (by name and argument count, with
// Variants), and reading a Variant's value in a test.
#pragma once

#include "Foundation/Core/Reflection/Variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace test {

template <typename T>
T As(const foundation::core::Variant& v)
{
    EXPECT_TRUE(v.Is<T>());
    return v.Is<T>() ? *static_cast<const T*>(v.Data()) : T();
}

// The `overload`-th method of `type` named `name` taking args.size() parameters; an empty Variant
// for methods without a result (or when the call failed, which is reported).
inline foundation::core::Variant CallStatic(const foundation::core::TypeInfo& type, const char* name,
                                            std::initializer_list<foundation::core::Variant> args, int overload = 0)
{
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        const foundation::core::MethodInfo& m = type.methods[i];
        if (std::strcmp(m.name, name) != 0 || m.paramCount != args.size() || overload-- > 0)
            continue;
        foundation::core::Array<foundation::core::Variant> list;
        for (const foundation::core::Variant& v : args)
            list.PushBack(v);
        auto result = m.invoke(foundation::core::Instance(),
                               foundation::core::Span<const foundation::core::Variant>(list.Data(), list.Size()));
        EXPECT_TRUE(result.HasValue()) << name;
        return result.HasValue() ? result.Value() : foundation::core::Variant();
    }
    ADD_FAILURE() << "no method " << name;
    return foundation::core::Variant();
}

// The property of `type` named `name`; a failure and an empty record when there is none.
inline const foundation::core::PropertyInfo& PropertyNamed(const foundation::core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return type.properties[i];
    ADD_FAILURE() << "no property " << name;
    static const foundation::core::PropertyInfo s_none{};
    return s_none;
}

} // namespace test
