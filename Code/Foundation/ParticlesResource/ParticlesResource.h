// The particle effect asset: ParticleEffectResource (one effect and, per system, the texture, mesh
// and materials its asset ids name), ParticleEffectFactory, the effect record in both directions,
// CloneEffect, and the resource module "particles".
//
// The effect record is one function family for reading and writing (the direction comes from the
// serializer), so a cooked binary effect is exactly the sequence of values the XML form holds. A
// module is stored as its 64-bit type id and its own entries and made again by that id through
// the global serializable registry.
//
// Effect files ship with games and mods. Every count is checked against its cap before anything is
// allocated for it (the binary serializer also checks counts against the bytes left): at most
// kMaxEffectSystems systems, kMaxModulesPerList modules per list, kMaxSubEmitterLinks links,
// kMaxMaterialRefs material ids per system; "maxParticles" below 1 reads as 1 and the summed
// capacity stays within kMaxEffectParticles; a trail's maxPoints lies in 0..1024 and, while trails
// are on, capacity x maxPoints within kMaxTrailPoints. Beyond a cap the payload fails with
// InvalidArgument, an unknown module type or a module of the other kind with NotSupported; reading
// stops there and the asset gets no product.
//
// Threads: main thread (the factory is synchronous only). A resource is only read after creation.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <cstdint>

namespace foundation::particles {

namespace content = foundation::content;
namespace resource = foundation::resource;

inline constexpr uint32_t kMaxMaterialRefs = 64;

class ParticleEffectResource final : public core::ISerializable
{
public:
    using TextureProxy = resource::Proxy<texture::Texture>;
    using MeshProxy = resource::Proxy<geometry::StaticMesh>;
    using MaterialProxy = resource::Proxy<materials::Material>;

    ParticleEffectResource();

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ParticleEffectResource" in "rtti::particles", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    ParticleEffect& Effect() noexcept { return m_effect; }
    const ParticleEffect& Effect() const noexcept { return m_effect; }

    // Null proxies, or the shared empty list, for an index outside the arrays.
    TextureProxy SystemTexture(int index) const;
    MeshProxy SystemMesh(int index) const;
    const core::Array<MaterialProxy>& SystemMaterials(int index) const;

    void SetSystemTextures(core::Array<TextureProxy>&& textures);
    void SetSystemMeshes(core::Array<MeshProxy>&& meshes);
    void SetSystemMaterials(core::Array<core::Array<MaterialProxy>>&& materials);

private:
    ParticleEffect m_effect;
    core::Array<TextureProxy> m_systemTextures;
    core::Array<MeshProxy> m_systemMeshes;
    core::Array<core::Array<MaterialProxy>> m_systemMaterials;
};

// The effect record. Reading appends what it reads to the effect (systems, links) and stops at the
// first failure, leaving the rest unread.
void SerializeEffect(core::ISerializer& s, ParticleEffect& effect);
// Writes system `index` (nothing for an index outside the effect); reading appends a new system.
void SerializeSystem(core::ISerializer& s, ParticleEffect& effect, int index);
void SerializeInitializers(core::ISerializer& s, ParticleSystem& system);
void SerializeBehaviors(core::ISerializer& s, ParticleSystem& system);

// Binds every system's texture, mesh and materials synchronously; nil ids give null proxies, and
// the three arrays always have one entry per system.
void ResolveParticleEffectResources(ParticleEffectResource& resource, resource::ResourceManager& manager);

// A deep copy through the binary effect record: the destination gets the source's name and has its
// systems and links appended; run-time state (particles, trails, timers) is not copied. False when
// the record did not read back, which an effect built within the caps never gives.
bool CloneEffect(const ParticleEffect& source, ParticleEffect& destination);

class ParticleEffectFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &ParticleEffectResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &ParticleEffectResource::StaticType(); }
    // The stored object, resolved when it is an effect resource and returned unresolved otherwise;
    // null when nothing was read.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

// The particle modules, then the resource's record in the type registry (run-time domain) and its
// creator in the serializable registry; registering again is harmless.
void RegisterParticleEffectResource();

inline constexpr resource::ResourceFactoryDesc kParticlesResourceFactories[] = {
    resource::FactoryByDefault<ParticleEffectResource, ParticleEffectResource, ParticleEffectFactory>(),
};

inline constexpr resource::ResourceModule kParticlesResourceModule = {
    u8"particles", &RegisterParticleEffectResource, kParticlesResourceFactories,
    sizeof(kParticlesResourceFactories) / sizeof(kParticlesResourceFactories[0])};

} // namespace foundation::particles
