#include "Engine/Animation/AnimationResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::animation {

using namespace core;

TypeInfo const& SkeletonSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<SkeletonSource>("SkeletonSource", "rtti::animation", &ISerializable::StaticType(), 0);
    return s_type;
}

TypeInfo const& AnimationClipSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<AnimationClipSource>("AnimationClipSource", "rtti::animation", &ISerializable::StaticType(), 0);
    return s_type;
}

TypeInfo const& AnimationGraphSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<AnimationGraphSource>("AnimationGraphSource", "rtti::animation", &ISerializable::StaticType(), 0);
    return s_type;
}

TypeInfo const& AnimationGraph::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<AnimationGraph>("AnimationGraph", "rtti::animation", &Object::StaticType(), 0);
    return s_type;
}

TypeInfo const& PropertyAnimationClipSource::StaticType() noexcept
{
    static const TypeInfo s_type = MakeTypeInfo<PropertyAnimationClipSource>(
        "PropertyAnimationClipSource", "rtti::propertyanimation", &ISerializable::StaticType(), 0);
    return s_type;
}

TypeInfo const& PropertyAnimationClipResource::StaticType() noexcept
{
    static const TypeInfo s_type = MakeTypeInfo<PropertyAnimationClipResource>(
        "PropertyAnimationClipResource", "rtti::propertyanimation", &Object::StaticType(), 0);
    return s_type;
}

void RegisterAnimationResourceTypes()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(SkeletonSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(Skeleton::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(AnimationClipSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(AnimationClip::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(AnimationGraphSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(AnimationGraph::StaticType(), kRuntimeTypeDomain);
    });
}

void RegisterPropertyAnimationResource()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(PropertyAnimationClipSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(PropertyAnimationClipResource::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace engine::animation
