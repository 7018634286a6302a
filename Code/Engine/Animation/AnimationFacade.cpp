/*
 * Lets scripts control and query the animators and IK components of an entity. Each query or
 * command defined here checks that the entity belongs to the facade's live scene, then finds the
 * component through that scene's manager, keeping no pointer between calls. Playback commands go
 * to the skeletal player and named parameters to the graph player, while IK targets and results
 * sit in each IK component's runtime record. If something on that path is missing, commands do
 * nothing and queries give false or zero.
 */
#include "Engine/Animation/AnimationFacade.h"

#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/IkManagers.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"

#include <algorithm>

namespace engine::animation {

namespace {

// The entity's component from the scene's manager of it, or null.
template <typename Manager>
auto* ComponentIn(scene::Scene* scene, scene::EntityHandle entity)
{
    // Null covers a missing scene, a scene without this manager and an entity without the
    // component, so callers need a single test. The managers keep components by value in dense
    // arrays, so use the pointer at once and do not store it.
    Manager* manager = scene ? scene->GetSystem<Manager>() : nullptr;
    return manager ? manager->Get(entity) : nullptr;
}

// One IK component's part in ikReached: it acts on the pose, and its last solve reached. A
// component whose modifier was taken off the pose (gone target, faded out, inactive entity) keeps
// its last result, which no longer says where the bones are.
bool Reached(const IkRuntime& runtime) noexcept
{
    // The order of the tests matters: modifier may be null and must be checked before hasResult,
    // and the result counts only once hasResult is set.
    return runtime.status == IkStatus::Active && runtime.attached && runtime.modifier && runtime.modifier->hasResult &&
           runtime.modifier->result.reached;
}

// Raises error to this component's error if that is larger. Unlike Reached it does not look at
// status or attached, so a component taken off the pose still counts with its last result.
void LargestError(const IkRuntime& runtime, float& error) noexcept
{
    if (runtime.modifier && runtime.modifier->hasResult)
        error = std::max(error, runtime.modifier->result.error);
}

// The flag is separate from the point, so a target at the origin still counts as one that was set.
// Nothing in these functions clears it again.
void AimAt(IkRuntime& runtime, const core::Float3& point) noexcept
{
    runtime.hasScriptTarget = 1;
    runtime.scriptTarget = point;
}

} // namespace

// An entity handle has meaning only within its own scene; used in another, it could pick out an
// unrelated entity. Hence both scenes must be live and the same.
scene::Scene* SceneAnimation::SceneOf(Entity entity) const noexcept
{
    scene::Scene* live = m_scene.Live();
    return live && entity.LiveScene() == live ? live : nullptr;
}

SkeletalAnimationComponent* SceneAnimation::Skeletal(Entity entity) const
{
    return ComponentIn<SkeletalAnimationComponentManager>(SceneOf(entity), entity.Handle());
}

// Null also when the component exists but its player is not built yet, as for one just read from a
// file.
fa::AnimationPlayer* SceneAnimation::SkeletalPlayer(Entity entity) const
{
    SkeletalAnimationComponent* c = Skeletal(entity);
    return c ? c->player.Get() : nullptr;
}

fa::AnimationGraphPlayer* SceneAnimation::GraphPlayer(Entity entity) const
{
    AnimationGraphComponent* c = ComponentIn<AnimationGraphComponentManager>(SceneOf(entity), entity.Handle());
    return c ? c->player.Get() : nullptr;
}

// A graph component takes precedence when the entity has both, even while it is inactive; the
// skeletal record is used only if there is no graph component.
const RootMotionRuntime* SceneAnimation::RootMotionOf(Entity entity) const
{
    scene::Scene* scene = SceneOf(entity);
    if (const AnimationGraphComponent* graph = ComponentIn<AnimationGraphComponentManager>(scene, entity.Handle()))
        return &graph->rootMotionRuntime;
    const SkeletalAnimationComponent* skeletal = ComponentIn<SkeletalAnimationComponentManager>(scene, entity.Handle());
    return skeletal ? &skeletal->rootMotionRuntime : nullptr;
}

void SceneAnimation::play(Entity entity) const
{
    SkeletalAnimationComponent* c = Skeletal(entity);
    // A call made before the manager has built the player is dropped, not remembered. The clip is
    // whatever the reference resolves to at this moment.
    if (c && c->player)
        c->player->Play(c->clip.Get(), true);
}

void SceneAnimation::stop(Entity entity) const
{
    if (fa::AnimationPlayer* player = SkeletalPlayer(entity))
        player->Stop();
}

void SceneAnimation::pause(Entity entity) const
{
    if (fa::AnimationPlayer* player = SkeletalPlayer(entity))
        player->Pause();
}

void SceneAnimation::resume(Entity entity) const
{
    if (fa::AnimationPlayer* player = SkeletalPlayer(entity))
        player->Resume();
}

bool SceneAnimation::isPlaying(Entity entity) const
{
    const fa::AnimationPlayer* player = SkeletalPlayer(entity);
    // A player in some other state and a missing player both give false, so a script cannot tell
    // them apart here.
    return player && player->State() == fa::PlaybackState::Playing;
}

float SceneAnimation::time(Entity entity) const
{
    const fa::AnimationPlayer* player = SkeletalPlayer(entity);
    return player ? player->CurrentTime() : 0.0f;
}

void SceneAnimation::setTime(Entity entity, float seconds) const
{
    if (fa::AnimationPlayer* player = SkeletalPlayer(entity))
        player->SetCurrentTime(seconds);
}

void SceneAnimation::setClip(Entity entity, const Guid& resourceId) const
{
    SkeletalAnimationComponent* c = Skeletal(entity);
    if (!c)
        return;
    // The new id is stored before a resource manager is looked for, so it is kept even if none is
    // found; binding is then left to a later ResolveResources. The player is not touched here.
    c->clip.SetAssetGuid(resourceId);
    foundation::script::ScriptRunBinding* run = foundation::script::CurrentScriptRunBinding();
    // The manager is supplied by the script run in progress. Outside a run, or when the run has no
    // resources function, this stays null and the bind is skipped.
    foundation::resource::ResourceManager* resources = run && run->resources ? run->resources() : nullptr;
    if (resources)
        c->clip.Bind(*resources);
}

void SceneAnimation::setFloat(Entity entity, const String& name, float value) const
{
    // Parameters go straight to the player and are not kept in the component, so a value set
    // before the player exists is lost. The bool and trigger setters behave alike.
    if (fa::AnimationGraphPlayer* player = GraphPlayer(entity))
        player->SetFloat(name.GetView(), value);
}

void SceneAnimation::setBool(Entity entity, const String& name, bool value) const
{
    if (fa::AnimationGraphPlayer* player = GraphPlayer(entity))
        player->SetBool(name.GetView(), value);
}

void SceneAnimation::setTrigger(Entity entity, const String& name) const
{
    if (fa::AnimationGraphPlayer* player = GraphPlayer(entity))
        player->SetTrigger(name.GetView());
}

void SceneAnimation::setIkTarget(Entity entity, const Float3& worldPosition) const
{
    scene::Scene* scene = SceneOf(entity);
    // Separate tests rather than an else chain: an entity with both a two-bone and an aim
    // component gets the same world point in both.
    if (TwoBoneIkComponent* c = ComponentIn<TwoBoneIkComponentManager>(scene, entity.Handle()))
        AimAt(c->runtime, worldPosition);
    if (AimIkComponent* c = ComponentIn<AimIkComponentManager>(scene, entity.Handle()))
        AimAt(c->runtime, worldPosition);
    if (FootIkComponent* c = ComponentIn<FootIkComponentManager>(scene, entity.Handle()))
        AimAt(c->runtime, worldPosition);
}

bool SceneAnimation::ikReached(Entity entity) const
{
    scene::Scene* scene = SceneOf(entity);
    bool found = false;
    bool reached = true;
    // Generic so that one body serves the three component types, which need only a runtime member.
    // With two-bone reached and aim not, found is true and reached false, giving false. With no IK
    // component found stays false, so the initial true of reached never gets out.
    const auto count = [&](const auto* c) {
        if (!c)
            return;
        found = true;
        reached = reached && Reached(c->runtime);
    };
    count(ComponentIn<TwoBoneIkComponentManager>(scene, entity.Handle()));
    count(ComponentIn<AimIkComponentManager>(scene, entity.Handle()));
    count(ComponentIn<FootIkComponentManager>(scene, entity.Handle()));
    return found && reached;
}

// Gives the largest error among the entity's IK components: 0.02 and 0.5 yield 0.5. Zero can also
// mean that none of them has a result yet, so it does not prove success on its own; ikReached
// tells the two apart.
float SceneAnimation::ikError(Entity entity) const
{
    scene::Scene* scene = SceneOf(entity);
    float error = 0.0f;
    if (const TwoBoneIkComponent* c = ComponentIn<TwoBoneIkComponentManager>(scene, entity.Handle()))
        LargestError(c->runtime, error);
    if (const AimIkComponent* c = ComponentIn<AimIkComponentManager>(scene, entity.Handle()))
        LargestError(c->runtime, error);
    if (const FootIkComponent* c = ComponentIn<FootIkComponentManager>(scene, entity.Handle()))
        LargestError(c->runtime, error);
    return error;
}

core::Float3 SceneAnimation::rootMotionTranslation(Entity entity) const
{
    const RootMotionRuntime* record = RootMotionOf(entity);
    // Returned by value, so a script's copy stays as it was when a later frame overwrites the
    // record.
    return record ? record->translation : core::Float3{0.0f, 0.0f, 0.0f};
}

float SceneAnimation::rootMotionYaw(Entity entity) const
{
    const RootMotionRuntime* record = RootMotionOf(entity);
    return record ? record->yaw : 0.0f;
}

core::TypeInfo const& RttiRegisterValue_SceneAnimation() noexcept
{
    using S = SceneAnimation;
    // Each list of names must match its method's parameters in number and order, as with entity,
    // name and value for setFloat. Since the function is noexcept, an exception during this first
    // build would end the program.
    static const core::TypeData s_type =
        core::TypeBuilder<S>("SceneAnimation", "rtti::engine::animation")
            .Constructor<>()
            .Method<&S::play>("play", {"entity"})
            .Method<&S::stop>("stop", {"entity"})
            .Method<&S::pause>("pause", {"entity"})
            .Method<&S::resume>("resume", {"entity"})
            .Method<&S::isPlaying>("isPlaying", {"entity"})
            .Method<&S::time>("time", {"entity"})
            .Method<&S::setTime>("setTime", {"entity", "seconds"})
            .Method<&S::setClip>("setClip", {"entity", "resourceId"})
            .Method<&S::setFloat>("setFloat", {"entity", "name", "value"})
            .Method<&S::setBool>("setBool", {"entity", "name", "value"})
            .Method<&S::setTrigger>("setTrigger", {"entity", "name"})
            .Method<&S::setIkTarget>("setIkTarget", {"entity", "worldPosition"})
            .Method<&S::ikReached>("ikReached", {"entity"})
            .Method<&S::ikError>("ikError", {"entity"})
            .Method<&S::rootMotionTranslation>("rootMotionTranslation", {"entity"})
            .Method<&S::rootMotionYaw>("rootMotionYaw", {"entity"})
            .Method<&S::of>("of", {"scene"})
            .BuildInPlace();
    (void)s_type;
    // Asked for only after the static above is built, so the first caller also gets a completed
    // type.
    return core::TypeOf<SceneAnimation>();
}

} // namespace engine::animation
