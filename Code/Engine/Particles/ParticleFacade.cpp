/*
 * Forwards script calls on an entity's particle effect to the instance its component holds. Two
 * lookups carry the work: stop, pause and isPlaying go straight to the instance, while play and
 * restart first pass the particle manager's admission check. setEffect works on the component
 * itself, so it needs no instance. Nothing is cached between calls, and the last function
 * registers the methods with reflection.
 */
#include "Engine/Particles/ParticleFacade.h"

#include "Engine/Particles/ParticleComponents.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"

namespace engine::particles {

namespace core = foundation::core;

// The entity's live scene must be the same object as this facade's; comparing the pointers before
// using the handle keeps a handle from another scene from picking an unrelated component here.
ParticleEffectComponent* SceneParticles::Component(Entity entity) const
{
    foundation::scene::Scene* live = m_scene.Live();
    if (!live || entity.LiveScene() != live)
        return nullptr;
    ParticleEffectComponentManager* manager = live->GetSystem<ParticleEffectComponentManager>();
    return manager ? manager->Get(entity.Handle()) : nullptr;
}

foundation::particles::ParticleEffectInstance* SceneParticles::Instance(Entity entity) const
{
    ParticleEffectComponent* component = Component(entity);
    return component ? component->Instance() : nullptr;
}

namespace {

// The component's instance for a play: none, and the script's error, for a component the effect
// budget refused.
foundation::particles::ParticleEffectInstance* PlayableInstance(const SceneParticles& facade,
                                                                SceneParticles::Entity entity)
{
    ParticleEffectComponent* component = facade.Component(entity);
    if (!component)
        return nullptr;
    // Component() returned non-null, so Live() is known to give a scene here and is used without a
    // second null check.
    const ParticleEffectComponentManager* manager =
        facade.SceneValue().Live()->GetSystem<ParticleEffectComponentManager>();
    if (!manager || !manager->AdmitPlay(*component))
        return nullptr;
    return component->Instance();
}

} // namespace

void SceneParticles::play(Entity entity) const
{
    if (foundation::particles::ParticleEffectInstance* instance = PlayableInstance(*this, entity))
        instance->Play();
}

void SceneParticles::stop(Entity entity) const
{
    if (foundation::particles::ParticleEffectInstance* instance = Instance(entity))
        instance->Stop();
}

void SceneParticles::restart(Entity entity) const
{
    if (foundation::particles::ParticleEffectInstance* instance = PlayableInstance(*this, entity))
    {
        // Reset comes first so that Play starts from cleared systems; the other way round, the
        // reset would act on an effect already set playing.
        instance->Reset();
        instance->Play();
    }
}

void SceneParticles::pause(Entity entity, bool paused) const
{
    // The flag is inverted: paused true becomes SetPlaying(false). Unpausing does not go through
    // AdmitPlay.
    if (foundation::particles::ParticleEffectInstance* instance = Instance(entity))
        instance->SetPlaying(!paused);
}

bool SceneParticles::isPlaying(Entity entity) const
{
    const foundation::particles::ParticleEffectInstance* instance = Instance(entity);
    return instance && !instance->IsFinished();
}

void SceneParticles::setEffect(Entity entity, const Guid& resourceId) const
{
    ParticleEffectComponent* component = Component(entity);
    if (!component)
        return;
    component->effectAsset.SetAssetGuid(resourceId);
    foundation::script::ScriptRunBinding* run = foundation::script::CurrentScriptRunBinding();
    // A run may lack a resources callback, so both are tested before the call.
    foundation::resource::ResourceManager* resources = run && run->resources ? run->resources() : nullptr;
    if (resources)
        component->effectAsset.Bind(*resources);
}

core::TypeInfo const& RttiRegisterValue_SceneParticles() noexcept
{
    using S = SceneParticles;
    // The function-local static runs the builder on the first call alone, and the language guards
    // that initialisation against concurrent first calls.
    static const core::TypeData s_type = core::TypeBuilder<S>("SceneParticles", "rtti::engine::particles")
                                             .Constructor<>()
                                             .Method<&S::play>("play", {"entity"})
                                             .Method<&S::stop>("stop", {"entity"})
                                             .Method<&S::restart>("restart", {"entity"})
                                             .Method<&S::pause>("pause", {"entity", "paused"})
                                             .Method<&S::isPlaying>("isPlaying", {"entity"})
                                             .Method<&S::setEffect>("setEffect", {"entity", "resourceId"})
                                             .Method<&S::of>("of", {"scene"})
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<SceneParticles>();
}

} // namespace engine::particles
