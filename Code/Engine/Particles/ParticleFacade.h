#pragma once

// SceneParticles: the script value through which games play, stop, restart, pause and query the
// particle effect of an entity of one scene, and point it at another effect asset.
//
// The value keeps nothing but its scene, as a script Scene value (pointer and serial), so one kept
// past its scene reads as a facade of no scene instead of reaching a later scene at the same address.
// Every call looks the entity's component up afresh in the scene's particle manager, and acts only on
// an entity value of this very scene: an entity of another scene names its slot there, not here. A
// missing scene, entity, component or effect instance makes a call do nothing and isPlaying answer
// false; nothing here logs. play and restart of a component the scene's effect budget refused are
// the script's error (kParticleBudgetSpent).
//
// Threads: main thread, from script code.

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

namespace foundation::particles {
class ParticleEffectInstance;
}

namespace engine::particles {

struct ParticleEffectComponent;

class SceneParticles
{
public:
    using Entity = foundation::script::Entity;
    using Guid = foundation::core::Guid;

    // A facade of no scene: every call does nothing.
    constexpr SceneParticles() noexcept = default;
    constexpr explicit SceneParticles(foundation::script::Scene scene) noexcept : m_scene(scene) {}

    // Playing again with emission on in every system; this also ends a pause.
    void play(Entity entity) const;
    // Emission off; live particles finish their lives.
    void stop(Entity entity) const;
    // Every system starts over with no particles and fresh timers (the prewarm runs again), then play.
    void restart(Entity entity) const;
    // While paused particles, emitters and timers hold still; unpausing leaves the emitters alone.
    void pause(Entity entity, bool paused) const;
    // True while any system emits or has live particles, paused or not.
    bool isPlaying(Entity entity) const;
    // Records the effect asset id and binds it through the calling script's resources; the new
    // effect starts once its resource is ready. Outside a script run only the id is recorded.
    void setEffect(Entity entity, const Guid& resourceId) const;

    // A facade of the scene the value wraps (of none for the unbound value).
    static SceneParticles of(foundation::script::Scene scene) noexcept { return SceneParticles(scene); }

    // The lookups behind every call; null when the scene is gone, the entity is not of it, or the
    // entity lacks the component or its instance.
    ParticleEffectComponent* Component(Entity entity) const;
    foundation::particles::ParticleEffectInstance* Instance(Entity entity) const;

    // The scene; unbound for a facade of none.
    const foundation::script::Scene& SceneValue() const noexcept { return m_scene; }

private:
    foundation::script::Scene m_scene;
};

// The record of SceneParticles ("SceneParticles" in "rtti::engine::particles"), built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_SceneParticles() noexcept;

} // namespace engine::particles
