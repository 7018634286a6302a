/*
 * Builds the type records of the two property animation classes on first use and enters both in
 * the run-time domain of the global registry, so that they can be recognised by type.
 */
#include "Engine/Animation/AnimationResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::animation {

using namespace core;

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

void RegisterPropertyAnimationResource()
{
    static std::once_flag s_once;
    // Concurrent callers wait here until both types are registered; later calls fall straight
    // through.
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(PropertyAnimationClipSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(PropertyAnimationClipResource::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace engine::animation
