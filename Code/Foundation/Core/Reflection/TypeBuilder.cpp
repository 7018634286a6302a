#include "Foundation/Core/Reflection/TypeBuilder.h"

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

} // namespace foundation::core::detail
