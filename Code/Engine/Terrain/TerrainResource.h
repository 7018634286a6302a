// The resource types of terrains and the resource module "terrain" (heightfields and their module
// "heightfield" are the base layer's, Foundation/HeightfieldResource).
//
// The product and record types are registered under their names, so assets of these types are
// recognised; their contents and the factories that build them are not written yet. Each product
// has a factory that refuses the build with a Warning naming the asset (UnsupportedAssetFactory),
// so a bind of such an asset ends Failed and says why.
//
// Threads: registration and builds on the main thread.
#pragma once

#include "Engine/Domain/UnsupportedAssetFactory.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace engine::terrain {

namespace core = foundation::core;
namespace resource = foundation::resource;

class TerrainResource final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainResource" in "rtti::terrain", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class TerrainPaletteData final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainPaletteData" in "rtti::terrain", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class TerrainSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainSource" in "rtti::terrain", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class SplatWeights final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SplatWeights" in "rtti::terrain", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class SplatWeightsSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SplatWeightsSource" in "rtti::terrain", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

// The module "terrain": terrains, their palettes and splat weights. Registers its types in the run-time domain of
// the global type registry, once.
void RegisterTerrainResourceModuleTypes();

inline constexpr resource::ResourceFactoryDesc kTerrainResourceFactories[] = {
    domain::UnsupportedFactory<TerrainResource, TerrainSource>(),
    domain::UnsupportedFactory<SplatWeights, SplatWeightsSource>(),
};

inline constexpr resource::ResourceModule kTerrainResourceModule = {
    u8"terrain", &RegisterTerrainResourceModuleTypes, kTerrainResourceFactories,
    sizeof(kTerrainResourceFactories) / sizeof(kTerrainResourceFactories[0])};

} // namespace engine::terrain
