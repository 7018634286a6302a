// The mesh factories: StaticMeshFactory and SkinnedMeshFactory build StaticMesh and SkinnedMesh
// products from StaticMeshSource and SkinnedMeshSource assets, and the resource module "geometry"
// registers the record types, the mesh types and both factories.
//
// Building needs no GPU, so the whole build (reading the record, filling the mesh, the bounds) is
// the decode stage on a job worker; finalizing hands the finished mesh over unchanged. An unreadable
// asset or a record of another type gives a null product silently; a record whose draw list is
// unsafe (StaticMeshSource::Fault) gives a null product and a Warning naming the asset.
//
// Threads: Create and FinalizeStage on the manager's thread; DecodeStage and BuildMesh on any, also
// concurrently: a factory keeps no state besides its allocator.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/GeometryResource/MeshSource.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace foundation::geometry {

class StaticMeshFactory final : public resource::IResourceFactory
{
public:
    explicit StaticMeshFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &StaticMesh::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &StaticMeshSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override;
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager& manager, core::RefPtr<core::Object> decoded) override;

    // The mesh of the asset: a SkinnedMesh for a skinned record (a static reference to a skinned
    // asset still skins), a StaticMesh for a static one, null otherwise.
    core::RefPtr<core::Object> BuildMesh(content::Instance& instance) const;

private:
    core::IAllocator& m_allocator;
};

class SkinnedMeshFactory final : public resource::IResourceFactory
{
public:
    explicit SkinnedMeshFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &SkinnedMesh::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &SkinnedMeshSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override;
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager& manager, core::RefPtr<core::Object> decoded) override;

    // A SkinnedMesh for a skinned record, null for anything else.
    core::RefPtr<core::Object> BuildMesh(content::Instance& instance) const;

private:
    core::IAllocator& m_allocator;
};

// Both record types in the type and serializable registries, then both mesh types; once per process.
void RegisterGeometryResourceTypes();

inline constexpr resource::ResourceFactoryDesc kGeometryResourceFactories[] = {
    resource::FactoryWithAllocator<StaticMesh, StaticMeshSource, StaticMeshFactory>(),
    resource::FactoryWithAllocator<SkinnedMesh, SkinnedMeshSource, SkinnedMeshFactory>(),
};

inline constexpr resource::ResourceModule kGeometryResourceModule = {
    u8"geometry", &RegisterGeometryResourceTypes, kGeometryResourceFactories,
    sizeof(kGeometryResourceFactories) / sizeof(kGeometryResourceFactories[0])};

} // namespace foundation::geometry
