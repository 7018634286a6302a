// Navigation in scenes: a NavMeshZoneComponent marks a box of the scene, in its entity's position
// and rotation, as a navigation zone backed by a baked NavigationZoneResource; a NavAgentComponent makes its entity an
// agent that the zone's crowd steers; NavigationSceneSettings switches the scene's navigation debug
// drawing. The scene system that acts on them each frame is NavigationSceneSystem.
//
// Agent commands (navigate, stop, setSpeed, ...) only change fields: the scene system hands them to
// the crowd at its next update. They are script-callable, and scripts are hostile: each command is
// O(1) but navigate (one nearest-polygon lookup), allocates nothing, and a non-finite target is
// refused (the call does nothing and answers false). Speeds and distances are stored as given; the
// scene system clamps what it hands to the crowd.
//
// Reflected in "rtti::engine::navigation"; stored in scene records "navigation.Zone" and
// "navigation.Agent" (the run-time fields of an agent are neither reflected nor stored).
//
// The agent manager tells its scene's NavigationSceneSystem about agents initialized after the
// scene started (so they join a crowd), about agents that go (so their crowd slot is freed) and
// about records read over running agents (both).
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Navigation/NavigationCrowd.h"
#include "Foundation/Navigation/NavigationZoneResource.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"

#include <cstdint>

namespace engine::navigation {

class NavigationSceneSystem;

namespace core = foundation::core;
namespace fnav = foundation::navigation;

struct NavMeshZoneComponent
{
    // Half sizes of the zone box around the entity, along the entity's own axes (its rotation
    // turns the box; its scale does not grow it).
    core::Float3 extents{20.0f, 10.0f, 20.0f};
    // Bake parameters, read only by baking tools.
    float cellSize = 0.3f;
    float cellHeight = 0.2f;
    float agentRadius = 0.6f;
    float agentHeight = 2.0f;
    float agentMaxClimb = 0.9f;
    float agentMaxSlopeDegrees = 45.0f;
    foundation::resource::Ref<fnav::NavigationZoneResource> zone;
    // Run time: the zone's index in the scene system, -1 while it does not run.
    int32_t runtimeIndex = -1;
};

// Agent states as the crowd reports them.
inline constexpr uint8_t kAgentStateInvalid = fnav::kAgentStateInvalid;
inline constexpr uint8_t kAgentTargetNone = fnav::kAgentTargetNone;
inline constexpr uint8_t kAgentTargetFailed = fnav::kAgentTargetFailed;

struct NavAgentComponent
{
    float radius = 0.6f;
    float height = 2.0f;
    float maxSpeed = 3.5f;
    float maxAcceleration = 8.0f;
    float stopDistance = 0.0f; // above 0 the agent is also halted there
    bool moveEntity = true;

    // Run time.
    int32_t agentIndex = -1; // slot in the zone's crowd
    int32_t zoneIndex = -1;  // running zone of the scene system
    core::Float3 target{};   // world space
    bool navigating = false;
    bool targetPending = false;
    bool stopPending = false;
    bool arrived = true;
    float remainingDistance = 0.0f;
    core::Float3 velocity{}; // world space
    float appliedMaxSpeed = -1.0f;
    float appliedMaxAcceleration = -1.0f;
    uint8_t crowdState = 0;
    uint8_t crowdTargetState = 0;
    float crowdDesiredSpeed = 0.0f;
    int32_t crowdCorners = 0;
    // Whether the scene system has tried to place the agent during this run, so an agent that was
    // placed at scene start is not placed (or reported) again when its initialization comes later.
    bool placed = false;
    // The crowd found the target unreachable: the agent stopped, finished() answers true and
    // targetState() "failed" until the next navigate or stop.
    bool targetFailed = false;
    // A refused target was logged; cleared by the next target that is accepted, so a script that
    // retries each frame logs once.
    bool refusalReported = false;
    // The running scene system that holds the agent in a crowd, and the agent's entity; null and
    // nil while it is in none. Not owning.
    NavigationSceneSystem* placedBy = nullptr;
    foundation::scene::EntityHandle owner;

    // A non-finite coordinate makes the call do nothing and answers false. While the agent is in a
    // running crowd, the target is placed on the zone's mesh as a path query places its ends;
    // when it cannot be, the call answers false, logs one Warning and stops the agent (it never
    // walks on to an older target). Before that, the target waits for the crowd and answers true
    // (a refusal then is logged at the update, with the same stop).
    bool navigate(float x, float y, float z) noexcept;
    bool navigateAt(float x, float y, float z, float speed, float stopDistance) noexcept;
    void stop() noexcept;
    void setSpeed(float speed) noexcept { maxSpeed = speed; }
    void setStopDistance(float distance) noexcept { stopDistance = distance; }

    float speed() const noexcept { return maxSpeed; }
    int32_t state() const noexcept { return crowdState; }
    // kAgentTargetFailed (4, "failed") once the target proved unreachable.
    int32_t targetState() const noexcept { return crowdTargetState; }
    float desiredSpeed() const noexcept { return crowdDesiredSpeed; }
    int32_t corners() const noexcept { return crowdCorners; }
    bool finishedNav() const noexcept { return arrived; }
    float remaining() const noexcept { return remainingDistance; }
    float velocityX() const noexcept { return velocity.x; }
    float velocityY() const noexcept { return velocity.y; }
    float velocityZ() const noexcept { return velocity.z; }

    // radius, height, maxSpeed and maxAcceleration as handed to a crowd: each clamped to [0, 1e4],
    // a NaN taken as 0.
    fnav::NavigationAgentParams CrowdParams() const noexcept;
};

struct NavigationSceneSettings
{
    bool debugDraw = false;
    bool debugDrawPaths = false;
    bool debugDrawBakeStages = false;
};

// The largest speed, acceleration, radius, height or stop distance handed to a crowd.
inline constexpr float kMaxCrowdValue = 1e4f;
// `value` clamped to [0, kMaxCrowdValue]; a NaN gives 0.
float ClampCrowdValue(float value) noexcept;

// "extents" {x, y, z}, "cellSize", "cellHeight", "agentRadius", "agentHeight", "agentMaxClimb",
// "agentMaxSlopeDegrees", "zone" (a Guid; a changed Guid drops the bound handle and object).
void Serialize(core::ISerializer& s, NavMeshZoneComponent& zone);
// "radius", "height", "maxSpeed", "maxAcceleration", "moveEntity", "stopDistance".
void Serialize(core::ISerializer& s, NavAgentComponent& agent);
// "debugDraw", "debugDrawPaths", "debugDrawBakeStages".
void Serialize(core::ISerializer& s, NavigationSceneSettings& settings);

void ResolveResources(foundation::resource::ResourceManager& resources, NavMeshZoneComponent& zone);
inline void ResolveResources(foundation::resource::ResourceManager&, NavAgentComponent&) {}

// The zone's resource: the reference's own object, else its handle's product when that is a
// NavigationZoneResource; null otherwise.
fnav::NavigationZoneResource* ResolveZoneResource(const NavMeshZoneComponent& zone) noexcept;

// "navigation.Zone".
class NavMeshZoneComponentManager final : public foundation::scene::SerializableComponentManager<NavMeshZoneComponent>
{
public:
    NavMeshZoneComponentManager();
    ~NavMeshZoneComponentManager() override;
};

// "navigation.Agent".
class NavAgentComponentManager final : public foundation::scene::SerializableComponentManager<NavAgentComponent>
{
public:
    NavAgentComponentManager();
    ~NavAgentComponentManager() override;

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    // A record read over a running agent resets its run-time fields: its crowd slot is given back
    // and the agent is placed again at the next update, as a late one.
    bool ReadComponentFields(core::ISerializer& serializer, foundation::scene::EntityHandle entity) override;

protected:
    void OnComponentInitialized(NavAgentComponent& component, foundation::scene::EntityHandle entity) override;
    void OnComponentDestroyed(NavAgentComponent& component, foundation::scene::EntityHandle entity) override;

private:
    foundation::scene::Scene* m_scene = nullptr;
};

void RttiRegisterValue_NavMeshZoneComponent();
void RttiRegisterValue_NavAgentComponent();
void RttiRegisterValue_NavigationSceneSettings();

} // namespace engine::navigation
