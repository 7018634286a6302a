// ModelResource: an imported model loaded from its manifest, and ModelFactory, which makes it by
// binding every asset the manifest lists through the resource manager, synchronously: meshes,
// materials (wiring each material's albedo texture), the skeleton and the animation clips. The
// resource module "model" registers the manifest and model types together with the records a
// manifest refers to, so a model loads even in a composition without those modules' factories.
//
// Ownership: the resource holds its meshes strongly, the materials, skeleton, clips and albedo
// textures through their handles, so they stay loaded while the model lives. Setting a material's
// albedo changes the shared material for every user. Threads: the manager's thread.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/ModelResource/ModelManifest.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::model {

class ModelResource final : public core::Object
{
public:
    core::Array<ModelNode> nodes;
    // One per manifest mesh, null where a mesh did not load.
    core::Array<core::RefPtr<geometry::StaticMesh>> meshes;
    core::Array<uint8_t> meshSkinned;
    core::Array<int32_t> meshMaterial;
    // One per manifest material, empty where it did not bind.
    core::Array<resource::Proxy<materials::Material>> materials;
    // The handles of the albedo textures set on the materials: they keep the views alive.
    core::Array<core::RefPtr<resource::ResourceHandle>> albedoTextures;
    core::RefPtr<resource::ResourceHandle> skeleton; // null without one
    // The clips' handles; their product type lives in the game layer.
    core::Array<core::RefPtr<resource::ResourceHandle>> animations;
    core::AABB bounds;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ModelResource" in "rtti::modelimporter", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class ModelFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &ModelResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &ModelManifestSource::StaticType(); }
    // Null only without a manifest; assets that fail leave null meshes and empty handles.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

// ModelManifestSource (type, serializable) and ModelResource, then the geometry, material,
// texture and animation records.
void RegisterModelResourceTypes();

inline constexpr resource::ResourceFactoryDesc kModelResourceFactories[] = {
    resource::FactoryByDefault<ModelResource, ModelManifestSource, ModelFactory>(),
};

inline constexpr resource::ResourceModule kModelResourceModule = {
    u8"model", &RegisterModelResourceTypes, kModelResourceFactories,
    sizeof(kModelResourceFactories) / sizeof(kModelResourceFactories[0])};

} // namespace foundation::model
