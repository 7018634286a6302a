#pragma once

// Resource factory descriptions for products this build cannot make yet.
//
// Each description names its product and cooked record types (by the names their own modules will
// register) but has no create function, so a factory set lists it under Skipped() and registers no
// factory: binding such an asset then fails in the resource manager with its "no resource factory
// registered" error, never with a product that only pretends to be loaded.

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace engine::render {

namespace detail {

// A type record with the id of `Ns`::`Name` and no members.
template <const char* Name, const char* Ns>
foundation::core::TypeInfo const* NamedRecord()
{
    static const foundation::core::TypeInfo s_record = foundation::core::MakeTypeInfo<foundation::core::Object>(
        Name, Ns, &foundation::core::Object::StaticType(), 0);
    return &s_record;
}

} // namespace detail

template <const char* Product, const char* Cooked, const char* Ns>
constexpr foundation::resource::ResourceFactoryDesc PendingFactory() noexcept
{
    return foundation::resource::ResourceFactoryDesc{&detail::NamedRecord<Product, Ns>,
                                                     &detail::NamedRecord<Cooked, Ns>, nullptr, nullptr, nullptr};
}

} // namespace engine::render
