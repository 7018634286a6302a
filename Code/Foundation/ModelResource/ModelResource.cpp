/*
 * Turns a cooked manifest into a live ModelResource. The factory reads the record, copies its
 * plain arrays, then binds meshes, skeleton, clips and materials through the resource manager in
 * manifest order. A mesh or material that fails still takes up its position, so indices stored in
 * nodes and sub-mesh lists keep their meaning. The registration function makes the types known to
 * the global registries.
 */
#include "Foundation/ModelResource/ModelResource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/GeometryResource/MeshFactory.h"
#include "Foundation/MaterialsResource/MaterialFactory.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Foundation/Resource/AssetRecord.h"

#include <mutex>

namespace foundation::model {

using namespace core;

namespace {

// The skinned flag picks the type asked for. The handle is local to the call, so what the caller
// keeps is a strong reference to the mesh itself.
RefPtr<geometry::StaticMesh> BindMesh(resource::ResourceManager& manager, const Guid& guid, bool skinned)
{
    const TypeInfo& type = skinned ? geometry::SkinnedMesh::StaticType() : geometry::StaticMesh::StaticType();
    const RefPtr<resource::ResourceHandle> handle = manager.Bind(type, guid);
    Object* product = handle ? handle->Get() : nullptr;
    // The static_cast below checks nothing at run time, so the product's reported type is compared
    // first. A null handle, a missing product and a wrong type all come back as null.
    if (product == nullptr || !IsSameOrDerived(product->GetType(), type))
        return RefPtr<geometry::StaticMesh>();
    return RefPtr<geometry::StaticMesh>(static_cast<geometry::StaticMesh*>(product));
}

} // namespace

TypeInfo const& ModelResource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<ModelResource>("ModelResource", "rtti::modelimporter", Object::StaticType(), 0).Build();
    return s_type.info;
}

RefPtr<Object> ModelFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    const RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, u8"Model");
    // This pointer borrows from `object`, which therefore has to stay in scope until the last read
    // of the manifest.
    const auto* manifest = object ? Cast<ModelManifestSource>(object.Get()) : nullptr;
    if (manifest == nullptr)
    {
        resource::WarnWrongRecord(instance, u8"Model", object.Get(), u8"model");
        return RefPtr<Object>();
    }
    RefPtr<ModelResource> model = MakeRef<ModelResource>(DefaultAllocator());
    if (!model)
        return RefPtr<Object>();
    model->nodes = manifest->nodes;
    model->meshSkinned = manifest->meshSkinned;
    model->meshMaterial = manifest->meshMaterial;

    for (uint64_t i = 0; i < manifest->meshGuids.Size(); ++i)
    {
        // A meshSkinned array shorter than the mesh list leaves the remaining meshes unskinned.
        const bool skinned = i < manifest->meshSkinned.Size() && manifest->meshSkinned[i] != 0;
        // Nulls are pushed too: if the second of three meshes fails, a node with mesh 2 still
        // finds the third.
        model->meshes.PushBack(BindMesh(manager, manifest->meshGuids[i], skinned));
    }

    if (manifest->skeletonGuid != Guid())
        model->skeleton = manager.Bind(animation::Skeleton::StaticType(), manifest->skeletonGuid);
    for (const Guid& guid : manifest->animationGuids)
        model->animations.PushBack(manager.Bind(animation::AnimationClip::StaticType(), guid));

    for (uint64_t i = 0; i < manifest->materialGuids.Size(); ++i)
    {
        RefPtr<resource::ResourceHandle> handle = manager.Bind(materials::Material::StaticType(), manifest->materialGuids[i]);
        auto* material = handle ? Cast<materials::Material>(handle->Get()) : nullptr;
        if (material != nullptr && i < manifest->materialAlbedo.Size() && manifest->materialAlbedo[i] != Guid())
        {
            RefPtr<resource::ResourceHandle> albedo =
                manager.Bind(texture::Texture::StaticType(), manifest->materialAlbedo[i]);
            const auto* texture = albedo ? Cast<texture::Texture>(albedo->Get()) : nullptr;
            if (texture != nullptr && texture->View() != nullptr)
            {
                // The material gets the handle before the next line moves it away; in the other
                // order it would receive an empty one.
                material->SetDefaultTextureHandle(u8"AlbedoMap", albedo);
                model->albedoTextures.PushBack(static_cast<RefPtr<resource::ResourceHandle>&&>(albedo));
            }
        }
        // Pushed whether or not the material loaded, which keeps positions equal to material
        // indices. albedoTextures has no such alignment, since it grows only when a texture was
        // set.
        model->materials.PushBack(resource::Proxy<materials::Material>(static_cast<RefPtr<resource::ResourceHandle>&&>(handle)));
    }

    model->bounds.min = manifest->boundsMin;
    model->bounds.max = manifest->boundsMax;
    return RefPtr<Object>(model);
}

void RegisterModelResourceTypes()
{
    // The flag covers the manifest and model types; the four calls after the block run each time
    // this function is called.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(ModelManifestSource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<ModelManifestSource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(ModelResource::StaticType(), kRuntimeTypeDomain);
    });
    geometry::RegisterGeometryResourceTypes();
    materials::RegisterMaterialResourceTypes();
    texture::RegisterTextureResource();
    animation::RegisterAnimationResourceTypes();
}

} // namespace foundation::model
