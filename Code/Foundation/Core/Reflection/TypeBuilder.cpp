#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cstring>

namespace foundation::core::detail {

void InstallRecord(TypeInfo& interned, TypeInfo const& built) noexcept
{
    // Installed container access and reference operations belong to the native type, not to its
    // description; a registration that does not set them keeps them.
    ContainerInfo const* container = interned.container;
    ReferenceOps const* referenceOps = interned.referenceOps;
    interned = built;
    if (!interned.container)
        interned.container = container;
    if (!interned.referenceOps)
        interned.referenceOps = referenceOps;
}

namespace {

struct EnumPrototype
{
    TypeInfo const* record;
    Variant value;
};

Array<EnumPrototype>& EnumPrototypes()
{
    static Array<EnumPrototype> s_prototypes;
    return s_prototypes;
}

} // namespace

void RememberEnumPrototype(TypeInfo const& record, Variant const& prototype)
{
    for (EnumPrototype& known : EnumPrototypes())
        if (known.record == &record)
            return;
    EnumPrototypes().PushBack(EnumPrototype{&record, prototype});
}

} // namespace foundation::core::detail

namespace foundation::core {

Variant EnumVariantOf(TypeInfo const& type, int64_t value)
{
    for (const detail::EnumPrototype& known : detail::EnumPrototypes())
    {
        if (known.record != &type)
            continue;
        Variant result = known.value;
        const uint32_t size = type.size;
        if (size == 1 || size == 2 || size == 4 || size == 8)
            std::memcpy(result.Data(), &value, size); // little-endian: the low bytes, as a cast keeps them
        return result;
    }
    return Variant();
}

} // namespace foundation::core
