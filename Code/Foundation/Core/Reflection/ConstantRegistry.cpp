/*
 * Keeps constants in registration order and finds them by linear scan, which registration also
 * uses to reject duplicates.
 */
#include "Foundation/Core/Reflection/ConstantRegistry.h"

#include "Foundation/Core/Base/Assert.h"

#include <cstring>

namespace foundation::core {

bool ConstantRegistry::NameEquals(const char* a, const char* b) noexcept
{
    // strcmp is undefined for null pointers, hence the substitution.
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

void ConstantRegistry::Register(const char* ns, const char* name, TypeInfo const* type, Variant value)
{
    if (Find(ns, name))
        return;
    m_constants.PushBack(NamedConstant{name, ns, type, std::move(value)});
}

NamedConstant const* ConstantRegistry::Find(const char* ns, const char* name) const
{
    for (NamedConstant const& constant : m_constants)
    {
        if (NameEquals(constant.ns, ns) && NameEquals(constant.name, name))
            return &constant;
    }
    return nullptr;
}

NamedConstant const& ConstantRegistry::At(uint64_t index) const
{
    CORE_ASSERT(index < m_constants.Size());
    // If execution gets past the assert, index 7 of 5 constants reads entry 0, so one must exist.
    return m_constants[index < m_constants.Size() ? index : 0];
}

ConstantRegistry& GlobalConstantRegistry()
{
    // Being function-local, it is constructed even when another file's static initialiser calls
    // first.
    static ConstantRegistry s_registry;
    return s_registry;
}

} // namespace foundation::core
