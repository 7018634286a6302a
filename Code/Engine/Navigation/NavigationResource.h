// The resource types of navigation meshes and agents and the resource module "navigation".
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

namespace engine::navigation {

namespace core = foundation::core;
namespace resource = foundation::resource;

class NavigationZoneSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "NavigationZoneSource" in "rtti::navigation", base ISerializable, data version 2.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class NavigationZoneResource final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "NavigationZoneResource" in "rtti::navigation", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

// The module "navigation": baked navigation zones. Registers its types in the run-time domain of
// the global type registry, once.
void RegisterNavigationResource();

inline constexpr resource::ResourceFactoryDesc kNavigationResourceFactories[] = {
    domain::UnsupportedFactory<NavigationZoneResource, NavigationZoneSource>(),
};

inline constexpr resource::ResourceModule kNavigationResourceModule = {
    u8"navigation", &RegisterNavigationResource, kNavigationResourceFactories,
    sizeof(kNavigationResourceFactories) / sizeof(kNavigationResourceFactories[0])};

} // namespace engine::navigation
