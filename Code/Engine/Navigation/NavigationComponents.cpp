/*
 * Turns agent commands into field changes for the scene system to pick up, and gives zones, agents
 * and settings their stored keys and type records. A command sets a target or a stop together with
 * a pending flag; an agent already held by a running system has its target checked by that system
 * first. The agent manager forwards initialization, destruction and record reads to the scene's
 * navigation system, so crowd slots follow the components. The zone and agent managers request
 * their component's type record when constructed, and each record is built once.
 */
#include "Engine/Navigation/NavigationComponents.h"

#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <cmath>
#include <mutex>

namespace engine::navigation {

namespace {

constexpr char kNavigationNs[] = "rtti::engine::navigation";

// The static "of": the entity's agent as a reference found anew at each use, so a stale entity or a
// component that went finds nothing; empty without a scene or an agent manager.
core::Variant NavAgentOf(foundation::script::Entity entity)
{
    // The lookup yields a Variant whose type is not fixed at compile time, so it is checked below
    // before a script gets it as an agent.
    core::Variant found = foundation::script::ComponentOf<NavAgentComponent>(entity);
    const core::TypeInfo* type = found.Type();
    // A null type means the lookup found nothing. The comparison is by type id, not by the address
    // of the type record.
    if (!type || type->id != core::TypeOf<NavAgentComponent>().id)
        return core::Variant();
    return found;
}

bool AllFinite(float x, float y, float z) noexcept
{
    // One NaN or infinite coordinate is enough to refuse the whole point.
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

NavigationSceneSystem* SystemOf(foundation::scene::Scene* scene)
{
    // Null both before the manager has been given its scene and when that scene has no navigation
    // system; callers test for it and skip the notification.
    return scene ? scene->GetSystem<NavigationSceneSystem>() : nullptr;
}

} // namespace

// --- agent commands -------------------------------------------------------------------------------

bool NavAgentComponent::navigate(float x, float y, float z) noexcept
{
    // A NaN target would reach the crowd's nearest-polygon search and the arrival test.
    if (!AllFinite(x, y, z))
        return false;
    const core::Float3 wanted(x, y, z);
    // Asked before the fields below are written, so a refused target never becomes the current
    // one. An agent in no crowd has a null placedBy and skips the question; its target waits under
    // targetPending.
    if (placedBy && !placedBy->AcceptTarget(*this, wanted))
        return false;
    target = wanted;
    navigating = true;
    targetPending = true;
    // Cancels a stop that the crowd has not been told about yet; left set, it could halt the agent
    // that was just sent off.
    stopPending = false;
    // Cleared at once, so a script that asks finished() right after this call does not see the
    // answer from the previous trip.
    arrived = false;
    targetFailed = false;
    return true;
}

bool NavAgentComponent::navigateAt(float x, float y, float z, float speed, float stop) noexcept
{
    // Tested here as well as in navigate, because speed and stop distance are stored before that
    // call. A NaN target thus leaves both as they were, while a target refused later by the scene
    // system leaves the new values in place.
    if (!AllFinite(x, y, z))
        return false;
    // Stored unclamped, so speed() answers what the script passed, even when the crowd is given a
    // smaller value.
    maxSpeed = speed;
    stopDistance = stop;
    return navigate(x, y, z);
}

void NavAgentComponent::stop() noexcept
{
    navigating = false;
    // The crowd still steers the agent until the scene system acts on this flag, but the
    // script-visible state changes immediately.
    stopPending = true;
    // A stopped agent counts as finished, wherever it stands, so a script waiting on finished()
    // does not wait forever.
    arrived = true;
    targetFailed = false;
}

float ClampCrowdValue(float value) noexcept
{
    // Any comparison with NaN is false, so the negated test sends NaN here with zero and the
    // negatives; a plain value <= 0 test would let NaN through.
    if (!(value > 0.0f))
        return 0.0f; // NaN and negatives
    // 3.5 stays 3.5, while 25000 and positive infinity both become 10000.
    return value < kMaxCrowdValue ? value : kMaxCrowdValue;
}

fnav::NavigationAgentParams NavAgentComponent::CrowdParams() const noexcept
{
    // Only the copy is clamped; the component keeps its values. The order must match the fields of
    // NavigationAgentParams, since the braces fill them by position and all are floats here.
    return {ClampCrowdValue(radius), ClampCrowdValue(height), ClampCrowdValue(maxSpeed),
            ClampCrowdValue(maxAcceleration)};
}

// --- records ----------------------------------------------------------------------------------------

void Serialize(core::ISerializer& s, NavMeshZoneComponent& zone)
{
    // The key strings are the stored format: renaming a field is harmless, but renaming a key
    // loses the value in existing records. runtimeIndex is left out because it has meaning only
    // within one run.
    core::KeyedFloat3(s, "extents", zone.extents);
    core::KeyedScalar(s, "cellSize", zone.cellSize);
    core::KeyedScalar(s, "cellHeight", zone.cellHeight);
    core::KeyedScalar(s, "agentRadius", zone.agentRadius);
    core::KeyedScalar(s, "agentHeight", zone.agentHeight);
    core::KeyedScalar(s, "agentMaxClimb", zone.agentMaxClimb);
    core::KeyedScalar(s, "agentMaxSlopeDegrees", zone.agentMaxSlopeDegrees);
    foundation::resource::KeyedRef(s, "zone", zone.zone);
}

void Serialize(core::ISerializer& s, NavAgentComponent& agent)
{
    // Only the authored settings are stored. Crowd slot, target and flags belong to a run and
    // would point at slots that a later run does not have.
    core::KeyedScalar(s, "radius", agent.radius);
    core::KeyedScalar(s, "height", agent.height);
    core::KeyedScalar(s, "maxSpeed", agent.maxSpeed);
    core::KeyedScalar(s, "maxAcceleration", agent.maxAcceleration);
    core::KeyedScalar(s, "moveEntity", agent.moveEntity);
    core::KeyedScalar(s, "stopDistance", agent.stopDistance);
}

void Serialize(core::ISerializer& s, NavigationSceneSettings& settings)
{
    core::KeyedScalar(s, "debugDraw", settings.debugDraw);
    core::KeyedScalar(s, "debugDrawPaths", settings.debugDrawPaths);
    core::KeyedScalar(s, "debugDrawBakeStages", settings.debugDrawBakeStages);
}

void ResolveResources(foundation::resource::ResourceManager& resources, NavMeshZoneComponent& zone)
{
    // Connects the stored Guid to the resource manager, so that ResolveZoneResource has something
    // to look up.
    zone.zone.Bind(resources);
}

fnav::NavigationZoneResource* ResolveZoneResource(const NavMeshZoneComponent& zone) noexcept
{
    return zone.zone.Get();
}

// --- managers ---------------------------------------------------------------------------------------

NavMeshZoneComponentManager::NavMeshZoneComponentManager() : SerializableComponentManager(u8"navigation.Zone")
{
    // Done on construction so the type record exists before this manager handles its first
    // component; further scenes constructing a manager reuse the same record.
    RttiRegisterValue_NavMeshZoneComponent();
}

NavMeshZoneComponentManager::~NavMeshZoneComponentManager() = default;

NavAgentComponentManager::NavAgentComponentManager() : SerializableComponentManager(u8"navigation.Agent")
{
    RttiRegisterValue_NavAgentComponent();
}

NavAgentComponentManager::~NavAgentComponentManager() = default;

void NavAgentComponentManager::OnComponentInitialized(NavAgentComponent& component, foundation::scene::EntityHandle entity)
{
    (void)component;
    // The component itself is not passed on: the system receives the entity and finds the agent
    // from it.
    if (NavigationSceneSystem* system = SystemOf(m_scene))
        system->OnAgentInitialized(entity);
}

bool NavAgentComponentManager::ReadComponentFields(core::ISerializer& serializer, foundation::scene::EntityHandle entity)
{
    // Null when the entity has no agent yet; the read then creates nothing that needs its old slot
    // returned.
    const NavAgentComponent* held = Get(entity);
    // A copy, not a pointer, because the read below overwrites the component, including the crowd
    // slot and zone index needed to free its place.
    NavAgentComponent before;
    if (held)
        before = *held;
    // On failure the result is passed up at once, without touching the agent's place in the crowd.
    if (!SerializableComponentManager::ReadComponentFields(serializer, entity))
        return false;
    NavigationSceneSystem* system = SystemOf(m_scene);
    // All three are needed: an agent that existed before the read, a system to tell, and a
    // placement already tried in this run. An agent without such a placement has no slot to give
    // back.
    if (held && system && before.placed)
    {
        // The old copy goes first, since it still names the slot; only then is the entity
        // announced again. Skipping this step would leave the old slot occupied with no component
        // referring to it.
        system->OnAgentDestroyed(before);
        system->OnAgentInitialized(entity);
    }
    return true;
}

void NavAgentComponentManager::OnComponentDestroyed(NavAgentComponent& component, foundation::scene::EntityHandle entity)
{
    (void)entity;
    // Here the component itself is passed, because its slot and zone fields are what the system
    // needs to free its place.
    if (NavigationSceneSystem* system = SystemOf(m_scene))
        system->OnAgentDestroyed(component);
}

// --- reflection -------------------------------------------------------------------------------------

void RttiRegisterValue_NavMeshZoneComponent()
{
    // The managers and the domain's registration both call this, possibly many times; the flag
    // lets the first call build the record and turns the rest into no-ops.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = NavMeshZoneComponent;
        // Static storage keeps the record at one address for the rest of the program, so pointers
        // to it stay valid after the lambda returns.
        static const core::TypeData s_type = core::TypeBuilder<C>("NavMeshZoneComponent", kNavigationNs, nullptr, 1)
                                                 .Attribute("displayName", core::String(u8"Nav Mesh Zone"))
                                                 .Attribute("category", core::String(u8"Navigation"))
                                                 .Property<&C::extents>("extents")
                                                 .Property<&C::cellSize>("cellSize")
                                                 .Property<&C::cellHeight>("cellHeight")
                                                 .Property<&C::agentRadius>("agentRadius")
                                                 .Property<&C::agentHeight>("agentHeight")
                                                 .Property<&C::agentMaxClimb>("agentMaxClimb")
                                                 .Property<&C::agentMaxSlopeDegrees>("agentMaxSlopeDegrees")
                                                 .Property<&C::zone>("zone")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_NavAgentComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = NavAgentComponent;
        // The names given here are the script interface and may differ from the C++ ones:
        // finishedNav is called "finished". NavAgentOf returns a bare Variant, so Returns states
        // the type it carries.
        static const core::TypeData s_type = core::TypeBuilder<C>("NavAgentComponent", kNavigationNs, nullptr, 2)
                                                 .Attribute("displayName", core::String(u8"Nav Agent"))
                                                 .Attribute("category", core::String(u8"Navigation"))
                                                 .Property<&C::radius>("radius")
                                                 .Property<&C::height>("height")
                                                 .Property<&C::maxSpeed>("maxSpeed")
                                                 .Property<&C::maxAcceleration>("maxAcceleration")
                                                 .Property<&C::stopDistance>("stopDistance")
                                                 .Property<&C::moveEntity>("moveEntity")
                                                 .Method<&NavAgentOf>("of")
                                                 .Returns<NavAgentComponent>()
                                                 .Method<&C::navigate>("navigate", {"x", "y", "z"})
                                                 .Method<&C::navigateAt>("navigateAt",
                                                                         {"x", "y", "z", "speed", "stopDistance"})
                                                 .Method<&C::setSpeed>("setSpeed", {"speed"})
                                                 .Method<&C::setStopDistance>("setStopDistance", {"distance"})
                                                 .Method<&C::speed>("speed")
                                                 .Method<&C::state>("state")
                                                 .Method<&C::targetState>("targetState")
                                                 .Method<&C::desiredSpeed>("desiredSpeed")
                                                 .Method<&C::corners>("corners")
                                                 .Method<&C::stop>("stop")
                                                 .Method<&C::finishedNav>("finished")
                                                 .Method<&C::remaining>("remaining")
                                                 .Method<&C::velocityX>("velocityX")
                                                 .Method<&C::velocityY>("velocityY")
                                                 .Method<&C::velocityZ>("velocityZ")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_NavigationSceneSettings()
{
    // No component manager requests this record; it is built when the domain's reflection
    // registration runs.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using S = NavigationSceneSettings;
        static const core::TypeData s_type = core::TypeBuilder<S>("NavigationSceneSettings", kNavigationNs, nullptr, 2)
                                                 .Property<&S::debugDraw>("debugDraw")
                                                 .Property<&S::debugDrawPaths>("debugDrawPaths")
                                                 .Property<&S::debugDrawBakeStages>("debugDrawBakeStages")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

} // namespace engine::navigation
