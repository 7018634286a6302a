/*
 * Builds the runtime type descriptors of the terrain resource and source classes and enters them
 * in the global type registry. Each StaticType makes its descriptor on the first call and returns
 * the same object from then on. RegisterTerrainResourceModuleTypes fetches the five descriptors
 * through those functions, so registering also creates any that nobody has asked for yet.
 */
#include "Engine/Terrain/TerrainResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::terrain {

using namespace core;

TypeInfo const& TerrainResource::StaticType() noexcept
{
    // The base's StaticType() is called while this static initialises, so the base descriptor
    // exists first, whichever type is asked for first.
    static const TypeInfo s_type =
        MakeTypeInfo<TerrainResource>("TerrainResource", "rtti::terrain", &Object::StaticType(), 0);
    return s_type;
}

TypeInfo const& TerrainPaletteData::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<TerrainPaletteData>("TerrainPaletteData", "rtti::terrain", &Object::StaticType(), 0);
    return s_type;
}

TypeInfo const& TerrainSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<TerrainSource>("TerrainSource", "rtti::terrain", &ISerializable::StaticType(), 0);
    return s_type;
}

TypeInfo const& SplatWeights::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<SplatWeights>("SplatWeights", "rtti::terrain", &Object::StaticType(), 0);
    return s_type;
}

TypeInfo const& SplatWeightsSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<SplatWeightsSource>("SplatWeightsSource", "rtti::terrain", &ISerializable::StaticType(), 0);
    return s_type;
}

void RegisterTerrainResourceModuleTypes()
{
    // The flag makes repeated calls harmless: later ones register nothing, and a concurrent one
    // waits until the first has finished.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(TerrainResource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(TerrainPaletteData::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(TerrainSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(SplatWeights::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(SplatWeightsSource::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace engine::terrain
