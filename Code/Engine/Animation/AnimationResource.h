// The resource modules of animation: "animation" (skeletons and clips, built by the animation
// resource module of the base layer) and "propertyanimation".
//
// The property animation types are registered under their names, so assets of them are
// recognised; their contents and the factory that builds them are not written yet. Their product
// has a factory that refuses the build with a Warning naming the asset (UnsupportedAssetFactory),
// so a bind of such an asset ends Failed and says why.
//
// Threads: registration and builds on the main thread.
#pragma once

#include "Engine/Domain/UnsupportedAssetFactory.h"
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace engine::animation {

namespace core = foundation::core;
namespace resource = foundation::resource;

using foundation::animation::kAnimationResourceModule;
using foundation::animation::RegisterAnimationResourceTypes;

class PropertyAnimationClipSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PropertyAnimationClipSource" in "rtti::propertyanimation", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class PropertyAnimationClipResource final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PropertyAnimationClipResource" in "rtti::propertyanimation", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

// The module "propertyanimation": property animation clips. Registers its types in the run-time domain of
// the global type registry, once.
void RegisterPropertyAnimationResource();

inline constexpr resource::ResourceFactoryDesc kPropertyAnimationResourceFactories[] = {
    domain::UnsupportedFactory<PropertyAnimationClipResource, PropertyAnimationClipSource>(),
};

inline constexpr resource::ResourceModule kPropertyAnimationResourceModule = {
    u8"propertyanimation", &RegisterPropertyAnimationResource, kPropertyAnimationResourceFactories,
    sizeof(kPropertyAnimationResourceFactories) / sizeof(kPropertyAnimationResourceFactories[0])};

} // namespace engine::animation
