#include "Engine/Terrain/TerrainResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::terrain {

using namespace core;

TypeInfo const& TerrainResource::StaticType() noexcept
{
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

TypeInfo const& Heightfield::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<Heightfield>("Heightfield", "rtti::heightfield", &Object::StaticType(), 0);
    return s_type;
}

void Heightfield::SetGrid(int32_t size, Span<const uint16_t> samples, Span<const uint8_t> holes, Float2 worldSize,
                          float minY, float maxY)
{
    m_samples.Clear();
    m_holes.Clear();
    m_size = 0;
    m_worldSize = worldSize;
    m_minY = minY;
    m_maxY = maxY;
    if (size <= 0 || uint64_t(size) * uint64_t(size) != samples.Size())
        return;
    m_size = size;
    for (const uint16_t sample : samples)
        m_samples.PushBack(sample);
    for (const uint8_t hole : holes)
        m_holes.PushBack(hole);
}

TypeInfo const& HeightfieldSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<HeightfieldSource>("HeightfieldSource", "rtti::heightfield", &ISerializable::StaticType(), 2);
    return s_type;
}

void RegisterTerrainResourceModuleTypes()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(TerrainResource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(TerrainPaletteData::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(TerrainSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(SplatWeights::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(SplatWeightsSource::StaticType(), kRuntimeTypeDomain);
    });
}

void RegisterHeightfieldResourceTypes()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(Heightfield::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(HeightfieldSource::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace engine::terrain
