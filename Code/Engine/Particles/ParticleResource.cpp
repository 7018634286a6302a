/*
 * Registers the particle effect record in the run-time domain of the global type registry. Its
 * type info is a function-local static built on first use, and a once flag turns repeated
 * registration calls into no-ops.
 */
#include "Engine/Particles/ParticleResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::particles {

using namespace core;

TypeInfo const& ParticleEffectResource::StaticType() noexcept
{
    static const TypeInfo s_type = MakeTypeInfo<ParticleEffectResource>("ParticleEffectResource", "rtti::particles",
                                                                        &ISerializable::StaticType(), 0);
    return s_type;
}

void RegisterParticleEffectResource()
{
    static std::once_flag s_once;
    std::call_once(s_once,
                   [] { GlobalTypeRegistry().Register(ParticleEffectResource::StaticType(), kRuntimeTypeDomain); });
}

} // namespace engine::particles
