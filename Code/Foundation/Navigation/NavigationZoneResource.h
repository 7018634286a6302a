// The navigation zone asset: NavigationZoneSource, the record an asset's envelope holds (one baked
// "navMeshBlob", see NavigationMesh.h); NavigationZoneResource, the product that owns the loaded
// NavigationMesh; NavigationZoneFactory, which makes one for the resource manager; and the
// resource module "navigation".
//
// Assets are content. A payload of another type, or none, gives a null product. A blob that does
// not load still gives a resource, one whose IsValid is false (its mesh empty, baked radius and
// height 0); every user tests IsValid before touching the mesh. The blob's stored count is
// checked against the bytes the input still holds and against kNavigationZoneMaxBlobBytes before
// anything is sized for it, and a writer refuses a blob above that cap so it never writes what
// its reader refuses. Nothing here logs.
//
// Threads: registration and Create on the main thread; the factory works synchronously only.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Navigation/NavigationMesh.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::core {
class TypeRegistry;
class SerializableRegistry;
} // namespace foundation::core

namespace foundation::navigation {

namespace content = foundation::content;
namespace resource = foundation::resource;

inline constexpr uint64_t kNavigationZoneMaxBlobBytes = uint64_t(64) << 20;

// One key, "navMeshBlob": the byte array (a u32 count, then the bytes as one blob where the
// encoding takes bulk scalar arrays, else one u8 per byte). Empty in a new record.
class NavigationZoneSource final : public core::ISerializable
{
public:
    core::Array<uint8_t> navMeshBlob;

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "NavigationZoneSource" in "rtti::navigation", base ISerializable, data version 2.
    static core::TypeInfo const& StaticType() noexcept;
};

class NavigationZoneResource final : public core::Object
{
public:
    explicit NavigationZoneResource(core::IAllocator& allocator) : mesh(allocator) {}

    // Whether the mesh holds a loaded Detour mesh.
    bool IsValid() const noexcept { return mesh.IsValid(); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "NavigationZoneResource" in "rtti::navigation", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    // Public so the navigation runtime builds its queries and crowds on it.
    NavigationMesh mesh;
};

class NavigationZoneFactory final : public resource::IResourceFactory
{
public:
    explicit NavigationZoneFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &NavigationZoneResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &NavigationZoneSource::StaticType(); }
    // Null without a payload object or for one that is not a NavigationZoneSource; otherwise a
    // resource whose mesh holds the blob when it loads.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

// NavigationZoneSource's type record, its creator, then NavigationZoneResource's type record;
// once per process, into the global registries (run-time domain).
void RegisterNavigationResource();
// The same calls in the same order into the registries given, on every call.
void RegisterNavigationResource(core::TypeRegistry& types, core::SerializableRegistry& serializables);

inline constexpr resource::ResourceFactoryDesc kNavigationResourceFactories[] = {
    resource::FactoryWithAllocator<NavigationZoneResource, NavigationZoneSource, NavigationZoneFactory>(),
};

inline constexpr resource::ResourceModule kNavigationResourceModule = {
    u8"navigation", static_cast<void (*)()>(&RegisterNavigationResource), kNavigationResourceFactories,
    sizeof(kNavigationResourceFactories) / sizeof(kNavigationResourceFactories[0])};

} // namespace foundation::navigation
