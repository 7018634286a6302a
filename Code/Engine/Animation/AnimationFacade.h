#pragma once

// SceneAnimation: the script value through which games drive the animation of one scene by entity:
// start, stop, pause, resume and seek an entity's skeletal animator, point it at another clip, set
// parameters of its animation graph, give its inverse kinematics components a target point and ask
// whether they reached it, and read the root motion of its last frame.
//
// The value keeps nothing but its scene, as a script Scene value (pointer and serial), so one kept
// past its scene reads as a facade of no scene instead of reaching a later scene at the same address.
// Every call looks the entity's components up afresh in the scene's managers, and acts only on an
// entity value of this very scene: an entity of another scene names its slot there, not here. A
// missing scene, entity, component or player makes a setter do nothing and a getter answer false,
// 0 or (0, 0, 0); nothing here logs.
//
// Values set here are picked up by the animation and IK systems in the scene's next animation phase;
// readings are those of the last update.
//
// Threads: main thread, from script code.

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

namespace foundation::animation {
class AnimationPlayer;
class AnimationGraphPlayer;
} // namespace foundation::animation

namespace engine::animation {

struct SkeletalAnimationComponent;
struct RootMotionRuntime;

class SceneAnimation
{
public:
    using Entity = foundation::script::Entity;
    using Guid = foundation::core::Guid;
    using String = foundation::core::String;
    using Float3 = foundation::core::Float3;

    // A facade of no scene: every call does nothing.
    constexpr SceneAnimation() noexcept = default;
    constexpr explicit SceneAnimation(foundation::script::Scene scene) noexcept : m_scene(scene) {}

    void play(Entity entity) const;
    void stop(Entity entity) const;
    // Only a playing player pauses, only a paused one resumes.
    void pause(Entity entity) const;
    void resume(Entity entity) const;
    // False while paused.
    bool isPlaying(Entity entity) const;
    float time(Entity entity) const;
    void setTime(Entity entity, float seconds) const;
    // Records the id and binds it through the calling script's resources; it does not start
    // playback (with autoPlay the animator starts the clip once it has loaded). Outside a script
    // run only the id is recorded.
    void setClip(Entity entity, const Guid& resourceId) const;
    void setFloat(Entity entity, const String& name, float value) const;
    void setBool(Entity entity, const String& name, bool value) const;
    void setTrigger(Entity entity, const String& name) const;
    // The point (world space) every IK component of the entity aims for while its target reference
    // is unset; it stays set.
    void setIkTarget(Entity entity, const Float3& worldPosition) const;
    // True when the entity has an IK component and each one it has acts on the pose and reached.
    bool ikReached(Entity entity) const;
    // The largest last solve error of the entity's IK components; 0 before any solve.
    float ikError(Entity entity) const;
    // The last frame's root motion: from the graph animator when the entity has one.
    Float3 rootMotionTranslation(Entity entity) const;
    float rootMotionYaw(Entity entity) const;

    // A facade of the scene the value wraps (of none for the unbound value).
    static SceneAnimation of(foundation::script::Scene scene) noexcept { return SceneAnimation(scene); }

    // The lookups behind every call; null when the scene is gone, the entity is not of it, or the
    // entity lacks the component or player.
    SkeletalAnimationComponent* Skeletal(Entity entity) const;
    foundation::animation::AnimationPlayer* SkeletalPlayer(Entity entity) const;
    foundation::animation::AnimationGraphPlayer* GraphPlayer(Entity entity) const;
    // The graph animator's record when the entity has one, else the skeletal animator's.
    const RootMotionRuntime* RootMotionOf(Entity entity) const;

    // The scene; unbound for a facade of none.
    const foundation::script::Scene& SceneValue() const noexcept { return m_scene; }

private:
    // The live scene when `entity` is one of its live entities, else null.
    foundation::scene::Scene* SceneOf(Entity entity) const noexcept;

    foundation::script::Scene m_scene;
};

// The record of SceneAnimation ("SceneAnimation" in "rtti::engine::animation"), built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_SceneAnimation() noexcept;

} // namespace engine::animation
