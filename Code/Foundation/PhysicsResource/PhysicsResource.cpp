/*
 * Turns stored records for collision shapes and physical materials into the runtime objects the
 * game uses. A factory reads the asset's record, casts it to the expected source type and hands it
 * to the matching Make function, which checks the values and fills a new product. A null reference
 * means no product was made, whether the record was wrong, its values were refused or the
 * allocation failed. The registration function enters the source and product types in the global
 * registries, once per process.
 */
#include "Foundation/PhysicsResource/PhysicsResource.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Resource/AssetRecord.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace foundation::physics {

using namespace core;

namespace {

// Key names the value that the next Scalar call passes, so the two calls must stay paired and in
// this order. The value goes by address, which lets a reading serializer fill it in.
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
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. Initialising a function-local static is thread-safe, and asking for the base's
    // StaticType here makes sure the base is built first.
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
    // A shape past the caps is refused before anything is copied or built from it.
    CookedShapeKind kind;
    uint32_t count = 0, vertices = 0;
    // kind has no initial value, so it may be read only after the peek succeeds; the && keeps that
    // order. When the peek fails, the cap check is skipped and the blob goes on to the full read
    // below.
    if (PeekCookedShapeCounts(source.shapeBlob, kind, count, vertices) && !WithinCookedShapeCaps(kind, count))
    {
        const String name = EscapeForLog(assetName);
        if (kind == CookedShapeKind::Hull)
            Logf(LogLevel::Warning, u8"Physics",
                 u8"collision shape '{}': the hull has {} points, more than {} - the shape is refused", StringView(name),
                 count, kMaxHullPoints);
        else
            Logf(LogLevel::Warning, u8"Physics",
                 u8"collision shape '{}': the mesh has {} triangles ({} vertices), more than {} - the shape is refused",
                 StringView(name), count, vertices, kMaxMeshTriangles);
        return RefPtr<CollisionShape>();
    }
    RefPtr<CollisionShape> product = MakeRef<CollisionShape>(DefaultAllocator());
    if (!product)
        return product;
    product->convex = source.convex;
    product->blob = source.shapeBlob;
    product->outline.Reserve(source.outline.Size() / 3);
    // The outline is a flat list of x, y, z triples. Testing i + 3 against the size drops an
    // incomplete tail: 7 floats give 2 points and the last float is ignored, matching the 7 / 3 =
    // 2 reserved above.
    for (uint64_t i = 0; i + 3 <= source.outline.Size(); i += 3)
        product->outline.PushBack(Float3(source.outline[i], source.outline[i + 1], source.outline[i + 2]));
    // A blob of another format is never read as this one: bodies over it get no shape.
    CookedShape cooked;
    // Only the result code matters here; the decoded shape is thrown away. A failed read logs but
    // still returns the product with its blob and outline, unlike the cap refusal above, and an
    // empty blob passes without a warning.
    if (!source.shapeBlob.IsEmpty() && ReadCookedShape(source.shapeBlob, cooked).Code() != ErrorCode::Ok)
    {
        const String name = EscapeForLog(assetName);
        Logf(LogLevel::Warning, u8"Physics",
             u8"collision shape '{}': shape blob is not in the engine's cooked format (version 1) - the shape will not build",
             StringView(name));
    }
    return product;
}

// A value that is not finite refuses the whole material, while a finite one out of range is only
// clamped and logged.
RefPtr<PhysicalMaterial> MakePhysicalMaterial(const PhysicalMaterialSource& source, StringView assetName)
{
    const String name = EscapeForLog(assetName);
    const struct
    {
        const char8_t* key;
        float value;
        float low, high;
    } fields[] = {{u8"friction", source.friction, 0.0f, kMaxFriction},
                  {u8"restitution", source.restitution, 0.0f, kMaxRestitution},
                  {u8"density", source.density, kMinDensity, kMaxDensity}};
    // This has to come before the clamp: std::clamp would pass a NaN through and would turn an
    // infinity into a plausible limit.
    for (const auto& field : fields)
        if (!std::isfinite(field.value))
        {
            Logf(LogLevel::Warning, u8"Physics", u8"physical material '{}': {} is not finite - the material is refused",
                 StringView(name), field.key);
            return RefPtr<PhysicalMaterial>();
        }
    RefPtr<PhysicalMaterial> product = MakeRef<PhysicalMaterial>(DefaultAllocator());
    if (!product)
        return product;
    // Same order as the fields table, since one index walks both; a new property needs an entry in
    // each and a higher loop bound.
    float* const out[] = {&product->friction, &product->restitution, &product->density};
    for (int i = 0; i < 3; ++i)
    {
        const auto& field = fields[i];
        *out[i] = std::clamp(field.value, field.low, field.high);
        // Clamp returns an in-range value unchanged, so exact comparison is enough to detect a
        // change. A friction of -0.5 becomes 0 and is logged; a friction of 0 stays silent.
        if (*out[i] != field.value)
            Logf(LogLevel::Warning, u8"Physics", u8"physical material '{}': {} {} is outside [{}, {}]; clamped to {}",
                 StringView(name), field.key, field.value, field.low, field.high, *out[i]);
    }
    return product;
}

RefPtr<Object> CollisionShapeFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    // A record that does not read, or is of another type, is refused with a line naming the asset.
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, u8"Physics");
    const CollisionShapeSource* source = Cast<CollisionShapeSource>(object.Get());
    if (!source)
    {
        resource::WarnWrongRecord(instance, u8"Physics", object.Get(), u8"collision shape");
        return RefPtr<Object>();
    }
    // source points into the record held by object, so object must stay in scope until this call
    // returns.
    return RefPtr<Object>(MakeCollisionShape(*source, instance.Name()));
}

RefPtr<Object> PhysicalMaterialFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, u8"Physics");
    const PhysicalMaterialSource* source = Cast<PhysicalMaterialSource>(object.Get());
    if (!source)
    {
        resource::WarnWrongRecord(instance, u8"Physics", object.Get(), u8"physical material");
        return RefPtr<Object>();
    }
    return RefPtr<Object>(MakePhysicalMaterial(*source, instance.Name()));
}

void RegisterPhysicsResource()
{
    static std::once_flag s_once;
    // Repeated or concurrent calls register only once, and a caller arriving during the first run
    // waits for it to finish. Source types also go into the serializable registry; the products
    // are registered as types only.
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
