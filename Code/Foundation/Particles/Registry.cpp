/*
 * Fills the global type and serializable registries with the particle types, so that modules can
 * be found, created and inspected through them. RegisterParticleModules is the full path: value
 * records and list descriptions first, then the two module bases, then the concrete modules
 * through RegisterModule, and the effect records last. The first stage sits behind a once flag and
 * can also be run alone; the other stages run again on a repeated call.
 */
#include "Foundation/Particles/Registry.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/Particles/Shapes.h"
#include "Foundation/Particles/Types.h"

#include <mutex>

namespace foundation::particles {

namespace {

// Gives M both halves it needs: a type record to be looked up by and a factory to be created with.
// A new module type needs its own call in RegisterParticleModules, or neither registry learns of
// it here.
template <typename M>
void RegisterModule()
{
    core::GlobalTypeRegistry().Register(M::StaticType(), core::kRuntimeTypeDomain);
    core::RegisterSerializable<M>(core::GlobalSerializableRegistry());
}

} // namespace

void RegisterParticleModuleReflection()
{
    static std::once_flag s_once;
    // Threads that arrive while the first call is still running wait for it, so each caller
    // returns with the records complete.
    std::call_once(s_once, [] {
        RttiRegisterValue_RangeFloat();
        RttiRegisterValue_RangeFloat2();
        RttiRegisterValue_RangeColor();
        RttiRegisterEnum_EmissionShapeType();
        RttiRegisterValue_EmissionShape();
        RttiRegisterValue_CollisionPlane();
        RttiRegisterValue_CollisionSphere();
        RttiRegisterValue_CollisionBox();
        RttiRegisterValue_CurveKeyFloat();
        RttiRegisterValue_CurveKeyColor();
        RttiRegisterValue_ParticleCurveFloat();
        RttiRegisterValue_ParticleCurveColor();
        RttiRegisterValue_ParticleCurveFloat2();
        // The two callbacks differ in strictness: the check leaves the base out, while creation
        // gives null for a type that is not a ParticleInitializer. A behavior type can therefore
        // pass the check and still produce no element.
        core::RegisterPolymorphicArrayType<ParticleInitializer>(&CreateSerializableElement<ParticleInitializer>,
                                                                &CanCreateSerializableElement<ParticleInitializer>);
        core::RegisterPolymorphicArrayType<ParticleBehavior>(&CreateSerializableElement<ParticleBehavior>,
                                                             &CanCreateSerializableElement<ParticleBehavior>);
    });
}

void RegisterParticleModules()
{
    RegisterParticleModuleReflection();
    // The bases bypass RegisterModule: they get a type record here but no factory.
    core::GlobalTypeRegistry().Register(ParticleInitializer::StaticType(), core::kRuntimeTypeDomain);
    core::GlobalTypeRegistry().Register(ParticleBehavior::StaticType(), core::kRuntimeTypeDomain);

    RegisterModule<PositionInitializer>();
    RegisterModule<VelocityInitializer>();
    RegisterModule<LifetimeInitializer>();
    RegisterModule<ColorInitializer>();
    RegisterModule<SizeInitializer>();
    RegisterModule<RotationInitializer>();
    RegisterModule<MeshOrientationInitializer>();
    RegisterModule<GravityBehavior>();
    RegisterModule<DragBehavior>();
    RegisterModule<WindBehavior>();
    RegisterModule<TurbulenceBehavior>();
    RegisterModule<VortexBehavior>();
    RegisterModule<AttractorBehavior>();
    RegisterModule<RadialForceBehavior>();
    RegisterModule<CollisionBehavior>();
    RegisterModule<ColorOverLifetimeBehavior>();
    RegisterModule<AlphaOverLifetimeBehavior>();
    RegisterModule<SizeOverLifetimeBehavior>();
    RegisterModule<RotationOverLifetimeBehavior>();
    RegisterModule<SpeedOverLifetimeBehavior>();

    RegisterParticleEffectReflection();
}

} // namespace foundation::particles
