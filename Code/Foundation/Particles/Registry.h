// The particle module types made known to the engine: the records of the two module bases and of
// the twenty module types in the global type registry, a factory per module type in the global
// serializable registry (so that an effect file can name a module by its type id alone), the value
// records modules are built from, and the container description of a system's two module lists.
//
// Through that description reflection users (scripts, tools) count, read, add by type, remove and
// move modules. Adding by type creates the module through the serializable registry and keeps it
// only when it derives from the list's base; it declares no streams, which the system's next step
// does for every module however it entered its list.
//
// Threads: registration is one-time and safe from any thread; the container operations change the
// system's list directly and belong to the system's thread.
#pragma once

#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Particles/Modules.h"

namespace foundation::particles {

// Module reflection, then the bases and the module types (in table order) in the type registry
// with their factories, then the emitter, system and effect records. Registering again is harmless.
void RegisterParticleModules();

// The value records (ranges, emission shape, collision shapes, curves) and the container
// descriptions of the two module lists; once per process.
void RegisterParticleModuleReflection();

// A new module of `type` from the global serializable registry when it is a B, else null.
template <typename B>
core::RefPtr<B> CreateSerializableElement(core::TypeInfo const& type)
{
    return core::CreateSerializableElement<B>(type);
}

// Whether the global serializable registry can make `type` at all (the base is not checked).
template <typename B>
bool CanCreateSerializableElement(core::TypeInfo const& type)
{
    return core::CanCreateSerializableElement<B>(type);
}

} // namespace foundation::particles
