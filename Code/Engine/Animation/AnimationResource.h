// The resource types of skeletal and property animation and the resource modules "animation", "propertyanimation".
//
// The product and record types are registered under their names, so assets of these types are
// recognised; their contents and the factories that build them are not written yet. Each product
// has a factory that refuses the build with a Warning naming the asset (UnsupportedAssetFactory),
// so a bind of such an asset ends Failed and says why.
//
// Threads: registration and builds on the main thread.
#pragma once

#include "Engine/Domain/UnsupportedAssetFactory.h"
#include "Foundation/Animation/Clip.h"
#include "Foundation/Animation/Skeleton.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace engine::animation {

namespace core = foundation::core;
namespace resource = foundation::resource;

// The animation core's products; their sources and factories are still this module's.
using foundation::animation::AnimationClip;
using foundation::animation::Skeleton;

class SkeletonSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SkeletonSource" in "rtti::animation", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class AnimationClipSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationClipSource" in "rtti::animation", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class AnimationGraphSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationGraphSource" in "rtti::animation", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class AnimationGraph final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationGraph" in "rtti::animation", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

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

// The module "animation": skeletons, animation clips and animation graphs. Registers its types in the run-time domain
// of the global type registry, once.
void RegisterAnimationResourceTypes();

inline constexpr resource::ResourceFactoryDesc kAnimationResourceFactories[] = {
    domain::UnsupportedFactory<Skeleton, SkeletonSource>(),
    domain::UnsupportedFactory<AnimationClip, AnimationClipSource>(),
    domain::UnsupportedFactory<AnimationGraph, AnimationGraphSource>(),
};

inline constexpr resource::ResourceModule kAnimationResourceModule = {
    u8"animation", &RegisterAnimationResourceTypes, kAnimationResourceFactories,
    sizeof(kAnimationResourceFactories) / sizeof(kAnimationResourceFactories[0])};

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
