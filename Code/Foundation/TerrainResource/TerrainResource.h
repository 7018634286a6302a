// The terrain asset: TerrainSource, the record that ties a terrain together (its heightfield, its
// splat weights, a base surface layer and the palette layers with their textures and tile scales,
// the blend contrast between layers, whether it casts shadows), with optional side files of
// pre-built RGBA8 texture arrays ("palette" for albedo, "palette.normal", "palette.orm",
// "palette.height", "palette.mask"); TerrainResource, the product, with TerrainResource::Layer and
// TerrainPaletteData; TerrainFactory, which binds everything the record names and reads the arrays;
// and the resource module "terrain" (terrains and splat weights).
//
// A palette array stream is little-endian: u32 size (edge of mip level 0, square), u32 mipCount,
// u32 layerCount, then layerCount slices one after another, each with its levels 0 to mipCount-1
// (level j is s_j x s_j texels of 4 bytes, s_0 = size, s_(j+1) = max(1, s_j / 2)).
//
// Assets come from outside the player (games, mods). A record that does not read, is of another
// type or names more than kMaxPaletteLayers palette layers gives a null product. A palette array
// whose sizes pass the limits below (which every Vulkan and WebGPU device takes) or do not match its
// header is not read: for the albedo array the terrain then has no palette at all, for another one
// that array alone is left out. A referenced asset that fails to load is the resource manager's
// concern: its reference keeps its id and handle, and the terrain loads. What is dropped is told
// in a Warning of category "Terrain" naming the asset.
//
// Threads: a terrain loads synchronously on the thread that asks the resource manager for it (the
// factory has no asynchronous stages), and the assets it names are bound during its Create.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <cstdint>

namespace foundation::core {
class TypeRegistry;
class SerializableRegistry;
} // namespace foundation::core

namespace foundation::terrain {

using heightfield::Heightfield;
using texture::Texture;

// Palette layers a terrain may have: the layers of its palette arrays are array layers, and 256 is
// the fewest a Vulkan or WebGPU device offers.
inline constexpr uint32_t kMaxPaletteLayers = 256;

// Keys in serialized order (no key depends on the data version): "heightfieldId", "weightsId",
// "baseAlbedoId" (Guids), "baseTileScale" (f32), "paletteAlbedoIds" (Guid array),
// "paletteTileScales" (f32 array), "baseNormalId", "baseOrmId" (Guids), "paletteNormalIds",
// "paletteOrmIds" (Guid arrays), "baseHeightId" (Guid), "paletteHeightIds" (Guid array),
// "heightBlendContrast" (f32), "paletteMaskIds" (Guid array), "castShadows" (bool). A zero Guid
// names no asset. The palette arrays are parallel; "paletteAlbedoIds" alone decides how many
// palette layers there are, and a shorter array leaves the remaining layers without that texture
// (tile scale 1.0).
class TerrainSource final : public core::ISerializable
{
public:
    core::Guid heightfieldId;
    core::Guid weightsId;
    core::Guid baseAlbedoId;
    float baseTileScale = 1.0f;
    core::Array<core::Guid> paletteAlbedoIds;
    core::Array<float> paletteTileScales;
    core::Guid baseNormalId;
    core::Guid baseOrmId;
    core::Array<core::Guid> paletteNormalIds;
    core::Array<core::Guid> paletteOrmIds;
    core::Guid baseHeightId;
    core::Array<core::Guid> paletteHeightIds;
    float heightBlendContrast = 0.25f;
    core::Array<core::Guid> paletteMaskIds;
    bool castShadows = true;

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainSource" in "rtti::terrain", base ISerializable, data version 5.
    static core::TypeInfo const& StaticType() noexcept;
};

// The pre-built texture arrays of a terrain's palette: five RGBA8 arrays of one shape (size,
// mipCount, layerCount), each empty or exactly ArrayBytes long. Albedo decides: without it the
// palette is not valid, and the others count only beside it.
class TerrainPaletteData final : public core::Object
{
public:
    // The largest edge of level 0: the 2D array limit every Vulkan and WebGPU device takes.
    static constexpr uint32_t kMaxSize = 4096;

    // A new uid from SplatWeights::NextUid, version 1, everything else 0 or empty.
    TerrainPaletteData() noexcept;

    uint32_t size = 0;
    uint32_t mipCount = 0;
    uint32_t layerCount = 0;
    core::Array<uint8_t> albedo;
    core::Array<uint8_t> normal;
    core::Array<uint8_t> orm;
    core::Array<uint8_t> height;
    core::Array<uint8_t> mask;

    uint64_t Uid() const noexcept { return m_uid; }
    // 1 at construction; raised only by BumpVersion (GPU caches key on uid and version).
    uint64_t Version() const noexcept { return m_version; }
    void BumpVersion() noexcept { ++m_version; }

    // Bytes of one layer with all its levels (the sum of s_j x s_j x 4); 0 when mipCount is 0.
    // Saturates at UINT64_MAX rather than wrap.
    static uint64_t SliceBytes(uint32_t size, uint32_t mipCount) noexcept;
    // floor(log2 size) + 1: the levels of a full chain down to 1 x 1 (0 for size 0).
    static uint32_t FullMipCount(uint32_t size) noexcept;
    // Whether a GPU array of this shape can exist: size 1 to kMaxSize, mipCount 1 to
    // FullMipCount(size) and layerCount 1 to kMaxPaletteLayers.
    static bool IsWithinLimits(uint32_t size, uint32_t mipCount, uint32_t layerCount) noexcept;

    // SliceBytes(size, mipCount) x layerCount (saturating); 0 when mipCount is 0.
    uint64_t ArrayBytes() const noexcept;
    // The shape is within the limits and the albedo array holds exactly ArrayBytes.
    bool IsValid() const noexcept;
    // IsValid, and the named array holds exactly ArrayBytes.
    bool HasNormal() const noexcept { return Holds(normal); }
    bool HasOrm() const noexcept { return Holds(orm); }
    bool HasHeight() const noexcept { return Holds(height); }
    bool HasMask() const noexcept { return Holds(mask); }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainPaletteData" in "rtti::terrain", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

private:
    bool Holds(const core::Array<uint8_t>& bytes) const noexcept { return IsValid() && bytes.Size() == ArrayBytes(); }

    uint64_t m_uid;
    uint64_t m_version = 1;
};

class TerrainResource final : public core::Object
{
public:
    // One surface layer: its five textures (a reference with a zero id holds nothing) and how often
    // its textures repeat.
    struct Layer
    {
        resource::Ref<Texture> albedo;
        resource::Ref<Texture> normal;
        resource::Ref<Texture> orm;
        resource::Ref<Texture> height;
        resource::Ref<Texture> mask;
        float tileScale = 1.0f;
    };

    resource::Ref<Heightfield> heightfield;
    resource::Ref<SplatWeights> weights;
    // Albedo, normal, ORM and height from the record's base ids; its mask stays empty.
    Layer base;
    // The palette layers, in the record's order.
    core::Array<Layer> layers;
    // The pre-built palette arrays (valid when set), or null.
    core::RefPtr<TerrainPaletteData> palette;
    float heightBlendContrast = 0.25f;
    bool castShadows = true;

    uint32_t PaletteCount() const noexcept { return uint32_t(layers.Size()); }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainResource" in "rtti::terrain", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

class TerrainFactory final : public resource::IResourceFactory
{
public:
    explicit TerrainFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &TerrainResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &TerrainSource::StaticType(); }
    // Reads the record (null for none, another type, or more than kMaxPaletteLayers palette
    // layers), binds every nonzero id with ResourceManager::Bind, in the record's order (heightfield,
    // splat weights, the base layer's albedo, normal, ORM and height, then per palette layer its
    // albedo, normal, ORM, height and mask), and reads the palette arrays.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

    // Reads the palette array stream `name`: true, with its header (size, mipCount, layerCount) and
    // texel bytes, when the stream opens, holds more than the 12 header bytes, its header is within
    // TerrainPaletteData::IsWithinLimits and exactly layerCount x SliceBytes bytes follow it, all of
    // which arrive. Otherwise false, and nothing is allocated for the texels. `fault`, when not
    // null, is set to why (null when the stream is missing or read).
    static bool ReadArrayStream(const content::Instance& instance, core::StringView name, uint32_t (&header)[3],
                                core::Array<uint8_t>& bytes, const char** fault = nullptr);

private:
    core::IAllocator& m_allocator;
};

// TerrainResource, TerrainPaletteData and TerrainSource in the type registry (run-time domain), then
// TerrainSource's creator in the serializable registry; then SplatWeights and SplatWeightsSource,
// then SplatWeightsSource's creator. Once per process, into the global registries.
void RegisterTerrainResourceModuleTypes();
// The same calls in the same order into the registries given, on every call (the registries keep one
// entry per type).
void RegisterTerrainResourceModuleTypes(core::TypeRegistry& types, core::SerializableRegistry& serializables);

inline constexpr resource::ResourceFactoryDesc kTerrainResourceFactories[] = {
    resource::FactoryWithAllocator<TerrainResource, TerrainSource, TerrainFactory>(),
    resource::FactoryWithAllocator<SplatWeights, SplatWeightsSource, SplatWeightsFactory>(),
};

inline constexpr resource::ResourceModule kTerrainResourceModule = {
    u8"terrain", &RegisterTerrainResourceModuleTypes, kTerrainResourceFactories,
    sizeof(kTerrainResourceFactories) / sizeof(kTerrainResourceFactories[0])};

} // namespace foundation::terrain
