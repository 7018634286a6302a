/*
 * Turns a geometry asset into a mesh object. Create and DecodeStage both run the factory's
 * BuildMesh, which reads the record, picks the mesh type by casting it and lets Build allocate and
 * fill the mesh. FinalizeStage only passes that object on, so the direct and the staged way give
 * the same result, and a failed build stays a null reference throughout.
 */
#include "Foundation/GeometryResource/MeshFactory.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/AssetRecord.h"

#include <mutex>
#include <type_traits>

namespace foundation::geometry {

using namespace core;

namespace {

constexpr StringView kCategory = u8"Geometry";

// Fills a new mesh of type Mesh from the record; null, with the Warning, when the record is refused.
template <typename Mesh, typename Record>
RefPtr<Object> Build(IAllocator& allocator, const Record& record, const content::Instance& instance)
{
    RefPtr<Mesh> mesh = MakeRef<Mesh>(allocator);
    // Without memory for the mesh the result is null, and no warning is logged here.
    if (!mesh)
        return RefPtr<Object>();
    Status filled;
    // Chosen at compile time, because FillSkinned belongs to SkinnedMeshSource and the branch not
    // taken is not instantiated for the static record. FillSkinned runs FillStatic itself, so one
    // call fills everything.
    if constexpr (std::is_same_v<Mesh, SkinnedMesh>)
        filled = record.FillSkinned(*mesh);
    else
        filled = record.FillStatic(*mesh);
    if (filled.IsOk())
        return RefPtr<Object>(mesh);
    // Only a refused record fails to fill; the check runs again only to name the fault.
    const char* fault = record.Fault();
    // The fallback text keeps a null pointer out of StringView; both fill methods fail only when
    // Fault gives a message.
    Logf(LogLevel::Warning, kCategory, u8"mesh asset '{}' refused: {}", EscapeForLog(instance.Name()),
         StringView(reinterpret_cast<const char8_t*>(fault ? fault : "the record does not fill")));
    return RefPtr<Object>();
}

} // namespace

RefPtr<Object> StaticMeshFactory::BuildMesh(content::Instance& instance) const
{
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    // Has to come before the static cast: SkinnedMeshSource derives from StaticMeshSource, so that
    // cast would accept a skinned record too and build a mesh without its skinning.
    if (const SkinnedMeshSource* skinned = Cast<SkinnedMeshSource>(object.Get()))
        return Build<SkinnedMesh>(m_allocator, *skinned, instance);
    if (const StaticMeshSource* record = Cast<StaticMeshSource>(object.Get()))
        return Build<StaticMesh>(m_allocator, *record, instance);
    resource::WarnWrongRecord(instance, kCategory, object.Get(), u8"mesh");
    return RefPtr<Object>();
}

RefPtr<Object> StaticMeshFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return BuildMesh(instance);
}

RefPtr<Object> StaticMeshFactory::DecodeStage(content::Instance& instance) { return BuildMesh(instance); }

RefPtr<Object> StaticMeshFactory::FinalizeStage(resource::ResourceManager&, RefPtr<Object> decoded)
{
    return decoded;
}

RefPtr<Object> SkinnedMeshFactory::BuildMesh(content::Instance& instance) const
{
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    // Only the skinned cast is tried, so a static record goes on to WarnWrongRecord, although
    // StaticMeshFactory accepts both kinds.
    if (const SkinnedMeshSource* skinned = Cast<SkinnedMeshSource>(object.Get()))
        return Build<SkinnedMesh>(m_allocator, *skinned, instance);
    resource::WarnWrongRecord(instance, kCategory, object.Get(), u8"skinned mesh");
    return RefPtr<Object>();
}

RefPtr<Object> SkinnedMeshFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return BuildMesh(instance);
}

RefPtr<Object> SkinnedMeshFactory::DecodeStage(content::Instance& instance) { return BuildMesh(instance); }

RefPtr<Object> SkinnedMeshFactory::FinalizeStage(resource::ResourceManager&, RefPtr<Object> decoded)
{
    return decoded;
}

void RegisterGeometryResourceTypes()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(StaticMeshSource::StaticType(), kRuntimeTypeDomain);
        GlobalTypeRegistry().Register(SkinnedMeshSource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<StaticMeshSource>(GlobalSerializableRegistry());
        RegisterSerializable<SkinnedMeshSource>(GlobalSerializableRegistry());
        // Has its own once-guard, so an earlier direct call does not register the mesh types
        // twice.
        RegisterGeometryTypes();
    });
}

} // namespace foundation::geometry
