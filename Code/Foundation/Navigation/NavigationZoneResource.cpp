/*
 * Moves a baked navigation blob between its stored record and a live mesh. Serialize handles the
 * record in both directions, and Create takes the record read from a content instance and loads
 * its bytes into a new zone's mesh. Both types must be registered through the functions at the
 * end. The two StaticType functions supply the type records used there.
 */
#include "Foundation/Navigation/NavigationZoneResource.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"

#include <cstddef>
#include <mutex>

namespace foundation::navigation {

using namespace core;

void NavigationZoneSource::Serialize(ISerializer& s)
{
    s.Key("navMeshBlob");
    if (s.Mode() != SerializeMode::Read)
    {
        // The size is tested before any array output starts, so a refused blob writes no count or
        // bytes after the key.
        if (navMeshBlob.Size() > kNavigationZoneMaxBlobBytes)
        {
            s.FailPayload(ErrorCode::InvalidArgument);
            return;
        }
        core::Serialize(s, navMeshBlob);
        return;
    }

    // The count is a claim: it is held against the cap here and against the bytes left below
    // before the array is sized.
    uint32_t count = 0;
    s.BeginArray(count);
    // Cleared before the cap test, so a refused count leaves an empty blob and not the bytes of an
    // earlier read.
    navMeshBlob.Clear();
    // A count equal to the cap, 64 << 20 = 67108864, still passes; 67108865 is refused.
    if (count > kNavigationZoneMaxBlobBytes)
    {
        s.FailPayload(ErrorCode::InvalidArgument);
        // Closes the array opened above on the refusal path too, keeping the begin and end calls
        // paired.
        s.EndArray();
        return;
    }
    if (s.BulkScalarArrays())
    {
        detail::ReadBulkScalars(s, navMeshBlob, count);
    }
    else
    {
        navMeshBlob.Reserve(detail::ReserveForCount<uint8_t>(s.RemainingBytes(), count));
        for (uint32_t i = 0; i < count; ++i)
        {
            uint8_t value = 0;
            s.Scalar(&value, ScalarKind::U8);
            // Stops at the first failed read, so a large count over short input does not run to
            // its end. The bytes read before it stay in the array.
            if (!s.IsPayloadOk())
                break;
            navMeshBlob.PushBack(value);
        }
    }
    s.EndArray();
}

TypeInfo const& NavigationZoneSource::StaticType() noexcept
{
    // Built on the first call and shared by later ones, so the returned reference stays the same.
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

RefPtr<Object> NavigationZoneFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const NavigationZoneSource* source = Cast<NavigationZoneSource>(object.Get());
    if (!source)
        return RefPtr<Object>();
    // One allocator argument is for the resource object, the other goes to its constructor for the
    // mesh.
    RefPtr<NavigationZoneResource> zone = MakeRef<NavigationZoneResource>(m_allocator, m_allocator);
    if (!zone)
        return RefPtr<Object>();
    // A blob that does not load leaves the mesh empty: the resource exists and is not valid, and
    // the reason is told here, where it is known (agents in the zone can only say it has no mesh).
    if (!source->navMeshBlob.IsEmpty())
    {
        const char* reason = nullptr;
        const Status loaded = zone->mesh.Load(
            Span<const std::byte>(reinterpret_cast<const std::byte*>(source->navMeshBlob.Data()), source->navMeshBlob.Size()),
            reason);
        if (!loaded.IsOk())
            Logf(LogLevel::Warning, u8"Navigation", u8"the navigation mesh of zone '{}' was refused ({}): {}",
                 EscapeForLog(instance.Name()), ErrorCodeName(loaded.Code()),
                 reinterpret_cast<const char8_t*>(reason ? reason : "unknown"));
    }
    // `source` points into this object, so the reference is dropped only after Load and the
    // warning are done with it.
    object = RefPtr<ISerializable>();
    return RefPtr<Object>(zone);
}

void RegisterNavigationResource(TypeRegistry& types, SerializableRegistry& serializables)
{
    types.Register(NavigationZoneSource::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<NavigationZoneSource>(serializables);
    types.Register(NavigationZoneResource::StaticType(), kRuntimeTypeDomain);
}

void RegisterNavigationResource()
{
    static std::once_flag s_once;
    // Concurrent first callers wait here until the registration has finished.
    std::call_once(s_once, [] { RegisterNavigationResource(GlobalTypeRegistry(), GlobalSerializableRegistry()); });
}

} // namespace foundation::navigation
