// The resource types of terrain vegetation and the resource module "vegetation".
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

namespace engine::vegetation {

namespace core = foundation::core;
namespace resource = foundation::resource;

class VegetationMask final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "VegetationMask" in "rtti::vegetation", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class VegetationMaskSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "VegetationMaskSource" in "rtti::vegetation", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

// The module "vegetation": painted vegetation masks. Registers its types in the run-time domain of
// the global type registry, once.
void RegisterVegetationMaskResourceTypes();

inline constexpr resource::ResourceFactoryDesc kVegetationResourceFactories[] = {
    domain::UnsupportedFactory<VegetationMask, VegetationMaskSource>(),
};

inline constexpr resource::ResourceModule kVegetationResourceModule = {
    u8"vegetation", &RegisterVegetationMaskResourceTypes, kVegetationResourceFactories,
    sizeof(kVegetationResourceFactories) / sizeof(kVegetationResourceFactories[0])};

} // namespace engine::vegetation
