/*
 * Supplies the run-time type descriptors of the two mask types, each built the first time it is
 * asked for, and enters both in the global registry.
 */
#include "Engine/Vegetation/VegetationResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::vegetation {

using namespace core;

TypeInfo const& VegetationMask::StaticType() noexcept
{
    // Asking for the base descriptor inside the initialiser guarantees it exists before this one.
    static const TypeInfo s_type =
        MakeTypeInfo<VegetationMask>("VegetationMask", "rtti::vegetation", &Object::StaticType(), 0);
    return s_type;
}

TypeInfo const& VegetationMaskSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<VegetationMaskSource>("VegetationMaskSource", "rtti::vegetation", &ISerializable::StaticType(), 0);
    return s_type;
}

void RegisterVegetationMaskResourceTypes()
{
    // Later calls return without touching the registry.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(VegetationMask::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(VegetationMaskSource::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace engine::vegetation
