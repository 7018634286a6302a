// The resource types of particle effects and the resource module "particles".
//
// The product and record types are registered under their names, so assets of these types are
// recognised; their contents and the factories that build them are not written yet. Each product
// has a factory that refuses the build with a Warning naming the asset (UnsupportedAssetFactory),
// so a bind of such an asset ends Failed and says why.
//
// Threads: registration and builds on the main thread.
#pragma once

#include "Engine/Domain/UnsupportedAssetFactory.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace engine::particles {

namespace core = foundation::core;
namespace resource = foundation::resource;

class ParticleEffectResource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ParticleEffectResource" in "rtti::particles", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

// The module "particles": particle effects (the effect record is its own product). Registers its types in the run-time
// domain of the global type registry, once.
void RegisterParticleEffectResource();

inline constexpr resource::ResourceFactoryDesc kParticlesResourceFactories[] = {
    domain::UnsupportedFactory<ParticleEffectResource, ParticleEffectResource>(),
};

inline constexpr resource::ResourceModule kParticlesResourceModule = {
    u8"particles", &RegisterParticleEffectResource, kParticlesResourceFactories,
    sizeof(kParticlesResourceFactories) / sizeof(kParticlesResourceFactories[0])};

} // namespace engine::particles
