/*
 * Ties the input map to the engine's type system: it describes the resource type, turns a content
 * instance into the resource, and registers the type for lookup and deserialization.
 */
#include "Foundation/InputResource/InputMapResource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

#include <mutex>

namespace foundation::input {

using namespace core;

TypeInfo const& InputMapResource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<InputMapResource>("InputMapResource", "rtti::input", ISerializable::StaticType()).Build();
    return s_type.info;
}

RefPtr<Object> InputMapFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    // A failed read and an object of another type both give an empty pointer; otherwise the object
    // read is itself the product, shared and not copied.
    if (!object || !Cast<InputMapResource>(object.Get()))
        return RefPtr<Object>();
    return RefPtr<Object>(object);
}

void RegisterInputMapResource()
{
    static std::once_flag s_once;
    // Repeated calls register once.
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(InputMapResource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<InputMapResource>(GlobalSerializableRegistry());
    });
}

} // namespace foundation::input
