// MaterialFactory: builds a Material from a MaterialSource asset, synchronously, and the resource
// module "materials" that registers both types and the factory.
//
// A record is outside input. One that cannot be read, is of another type, is a stale "forward"
// record, has fewer property types than names, or lays a property past kMaxUniformBlockBytes gives
// no product, with an Error (category "Materials") for the last three. Texture problems never fail
// the material: the slot keeps the material system's fallback and a Warning says why. Each slot
// keeps its texture's handle, so a texture still loading takes its slot once it is ready, and a
// loaded one stays valid while the material lives. A record for a built-in shader ("forward",
// "unlit") that lacks a texture or sampler the shader binds gets it, with a Warning naming the
// material and the property, so its slot draws the material system's fallback (the white or flat
// normal texture, the linear sampler) instead of a pipeline short of the shader's slots.
//
// Threads: the manager's thread.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/MaterialsResource/MaterialSource.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace foundation::materials {

class MaterialFactory final : public resource::IResourceFactory
{
public:
    // The largest uniform block a record may lay out: what every device binds as one uniform buffer.
    static constexpr uint64_t kMaxUniformBlockBytes = 65536;

    core::TypeInfo const* ProductType() const override { return &Material::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &MaterialSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

// MaterialSource (its type, then its serializable factory) and Material in the run-time domain of
// the global registries. Once per process; later calls add nothing.
void RegisterMaterialResourceTypes();

inline constexpr resource::ResourceFactoryDesc kMaterialsResourceFactories[] = {
    resource::FactoryByDefault<Material, MaterialSource, MaterialFactory>(),
};

inline constexpr resource::ResourceModule kMaterialsResourceModule = {
    u8"materials", &RegisterMaterialResourceTypes, kMaterialsResourceFactories,
    sizeof(kMaterialsResourceFactories) / sizeof(kMaterialsResourceFactories[0])};

} // namespace foundation::materials
