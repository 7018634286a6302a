/*
 * Builds the type records of the collision-shape and physical-material classes and enters them in
 * the global registry. Each record lives in a function-local static, so the address GetType
 * returns stays the same for the whole process. Registration runs once even when several threads
 * call it.
 */
#include "Engine/Physics/PhysicsResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::physics {

using namespace core;

TypeInfo const& CollisionShapeSource::StaticType() noexcept
{
    // Asking for the base's record here builds that one first, so the types can be requested in
    // any order. The base named must match the class declaration: ISerializable for the two
    // sources, Object for the two products.
    static const TypeInfo s_type =
        MakeTypeInfo<CollisionShapeSource>("CollisionShapeSource", "rtti::physics", &ISerializable::StaticType(), 0);
    return s_type;
}

TypeInfo const& CollisionShape::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<CollisionShape>("CollisionShape", "rtti::physics", &Object::StaticType(), 0);
    return s_type;
}

TypeInfo const& PhysicalMaterialSource::StaticType() noexcept
{
    static const TypeInfo s_type = MakeTypeInfo<PhysicalMaterialSource>("PhysicalMaterialSource", "rtti::physics",
                                                                        &ISerializable::StaticType(), 0);
    return s_type;
}

TypeInfo const& PhysicalMaterial::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<PhysicalMaterial>("PhysicalMaterial", "rtti::physics", &Object::StaticType(), 0);
    return s_type;
}

void RegisterPhysicsResource()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(CollisionShapeSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(CollisionShape::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(PhysicalMaterialSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(PhysicalMaterial::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace engine::physics
