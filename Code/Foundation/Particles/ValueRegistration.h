// Internal to the particle module: what its reflection registrations share. Not for other modules.
#pragma once

#include "Foundation/Core/Reflection/TypeRegistry.h"

namespace foundation::particles {

inline constexpr char kParticleReflectionNs[] = "rtti::particles";

// Adds T's installed record to the global registry as a type of the engine itself.
template <typename T>
void RegisterParticleValueType()
{
    core::GlobalTypeRegistry().Register(core::TypeOf<T>(), core::kRuntimeTypeDomain);
}

} // namespace foundation::particles
