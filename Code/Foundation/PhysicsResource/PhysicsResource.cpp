#include "Foundation/PhysicsResource/PhysicsResource.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Physics/CookedShapeFormat.h"

#include <mutex>

namespace foundation::physics {

using namespace core;

namespace {

void KeyedF32(ISerializer& s, const char* key, float& value)
{
    s.Key(key);
    s.Scalar(&value, ScalarKind::F32);
}

} // namespace

void CollisionShapeSource::Serialize(ISerializer& s)
{
    s.Key("convex");
    s.Scalar(&convex, ScalarKind::Bool);
    s.Key("shapeBlob");
    core::Serialize(s, shapeBlob);
    s.Key("outline");
    core::Serialize(s, outline);
}

void PhysicalMaterialSource::Serialize(ISerializer& s)
{
    KeyedF32(s, "friction", friction);
    KeyedF32(s, "restitution", restitution);
    KeyedF32(s, "density", density);
}

TypeInfo const& CollisionShapeSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<CollisionShapeSource>("CollisionShapeSource", "rtti::physics", ISerializable::StaticType()).Build();
    return s_type.info;
}

TypeInfo const& CollisionShape::StaticType() noexcept
{
    static const TypeData s_type = TypeBuilder<CollisionShape>("CollisionShape", "rtti::physics", Object::StaticType()).Build();
    return s_type.info;
}

TypeInfo const& PhysicalMaterialSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<PhysicalMaterialSource>("PhysicalMaterialSource", "rtti::physics", ISerializable::StaticType()).Build();
    return s_type.info;
}

TypeInfo const& PhysicalMaterial::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<PhysicalMaterial>("PhysicalMaterial", "rtti::physics", Object::StaticType()).Build();
    return s_type.info;
}

RefPtr<CollisionShape> MakeCollisionShape(const CollisionShapeSource& source, StringView assetName)
{
    RefPtr<CollisionShape> product = MakeRef<CollisionShape>(DefaultAllocator());
    if (!product)
        return product;
    product->convex = source.convex;
    product->blob = source.shapeBlob;
    product->outline.Reserve(source.outline.Size() / 3);
    for (uint64_t i = 0; i + 3 <= source.outline.Size(); i += 3)
        product->outline.PushBack(Float3(source.outline[i], source.outline[i + 1], source.outline[i + 2]));
    // A blob of another format is never read as this one: bodies over it get no shape.
    CookedShape cooked;
    if (!source.shapeBlob.IsEmpty() && ReadCookedShape(source.shapeBlob, cooked).Code() != ErrorCode::Ok)
    {
        const String name = EscapeForLog(assetName);
        Logf(LogLevel::Warning, u8"Physics",
             u8"collision shape '{}': shape blob is not in the engine's cooked format (version 1) - the shape will not build",
             StringView(name));
    }
    return product;
}

RefPtr<PhysicalMaterial> MakePhysicalMaterial(const PhysicalMaterialSource& source)
{
    RefPtr<PhysicalMaterial> product = MakeRef<PhysicalMaterial>(DefaultAllocator());
    if (product)
        static_cast<PhysicalMaterialFields&>(*product) = static_cast<const PhysicalMaterialFields&>(source);
    return product;
}

RefPtr<Object> CollisionShapeFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const CollisionShapeSource* source = Cast<CollisionShapeSource>(object.Get());
    if (!source)
        return RefPtr<Object>();
    return RefPtr<Object>(MakeCollisionShape(*source, instance.Name()));
}

RefPtr<Object> PhysicalMaterialFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const PhysicalMaterialSource* source = Cast<PhysicalMaterialSource>(object.Get());
    if (!source)
        return RefPtr<Object>();
    return RefPtr<Object>(MakePhysicalMaterial(*source));
}

void RegisterPhysicsResource()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(CollisionShapeSource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<CollisionShapeSource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(CollisionShape::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(PhysicalMaterialSource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<PhysicalMaterialSource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(PhysicalMaterial::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace foundation::physics
