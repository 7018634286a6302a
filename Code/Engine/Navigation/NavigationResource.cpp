/*
 * Builds the descriptors of the two navigation zone types on first use, as function-local statics
 * that the language initialises once even across threads, and enters both in the global type
 * registry. The once flag lets RegisterNavigationResource be called repeatedly while the
 * registration itself runs once.
 */
#include "Engine/Navigation/NavigationResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::navigation {

using namespace core;

TypeInfo const& NavigationZoneSource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<NavigationZoneSource>("NavigationZoneSource", "rtti::navigation", &ISerializable::StaticType(), 2);
    return s_type;
}

TypeInfo const& NavigationZoneResource::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<NavigationZoneResource>("NavigationZoneResource", "rtti::navigation", &Object::StaticType(), 0);
    return s_type;
}

void RegisterNavigationResource()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(NavigationZoneSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(NavigationZoneResource::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace engine::navigation
