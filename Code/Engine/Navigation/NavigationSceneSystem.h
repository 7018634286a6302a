// NavigationSceneSystem: the per-scene system that makes agents walk.
//
// When its scene starts, every NavMeshZoneComponent with a usable zone resource becomes a running
// zone with its own crowd (at most kZoneCrowdAgents agents) and query over the zone's mesh, and
// every NavAgentComponent joins the crowd of the first running zone whose box holds it. In the
// gameplay phase of each update it places agents that were initialized after the start, hands the
// agents' commands to the crowds, steps them and writes positions, velocities and states back into
// the components and, for agents that navigate and move their entity, into the entities' local
// transforms (through the parent's inverse world matrix, so a parented agent lands on its world
// point). A removed agent leaves its crowd at once.
//
// Zone space is the zone entity's world frame without its scale, taken when the zone is built and
// never refreshed; a zone's box lies in zone space around the entity, so it turns with the entity.
//
// Unusable zones are logged once at level Warning in the category "Navigation" and stay inert for
// the run. Agents that cannot move (in no zone, in a full crowd, off the mesh) are told once per
// message, zone and entity name for the run, with the count of agents of that name placed in the
// same pass (spawned copies of one prefab share a name), so spawning cannot flood the log. An
// agent whose target cannot be placed on its zone's mesh is stopped and logged once until it is
// given a target that can; one whose target proves unreachable stops as failed. Update order -100 (before level scripts and
// behaviours); simulation only. Crowds and queries come from a "Navigation" tagged allocator over
// the scene's.
//
// Threads: main thread, inside the scene update.
#pragma once

#include "Engine/Navigation/NavigationComponents.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Memory/MemoryTag.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Navigation/NavigationCrowd.h"
#include "Foundation/Navigation/NavigationQuery.h"
#include "Foundation/Scene/System.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
}

namespace engine::navigation {

inline constexpr int kZoneCrowdAgents = 128;

// Bake-stage geometry in the frame of `entity` (its world frame without scale), handed over by a
// baking tool for the debug drawing.
struct SceneBakeStages
{
    foundation::scene::EntityHandle entity;
    core::Array<core::Float3> segments; // consecutive pairs are line segments
    core::Array<core::Float3> points;
};

class NavigationSceneSystem final : public foundation::scene::SceneSystem
{
public:
    struct RuntimeZone
    {
        RuntimeZone() = default;
        RuntimeZone(RuntimeZone&&) noexcept = default;
        RuntimeZone& operator=(RuntimeZone&&) noexcept = default;
        RuntimeZone(const RuntimeZone&) = delete;
        RuntimeZone& operator=(const RuntimeZone&) = delete;

        core::RefPtr<fnav::NavigationZoneResource> resource;
        foundation::scene::EntityHandle entity;
        core::UniquePtr<fnav::NavigationCrowd> crowd;
        core::UniquePtr<fnav::NavigationMeshQuery> query;
        core::Float4x4 localToWorld;
        core::Float4x4 worldToLocal;
        core::Float3 center{};
        core::Float3 halfExtents{};
    };

    // The most (message, zone, name) kinds of agent messages told one by one in a run; agents of
    // further kinds are counted in one line.
    static constexpr uint64_t kMaxAgentReports = 256;

    NavigationSceneSystem();
    ~NavigationSceneSystem() override;

    void OnSceneCreate(foundation::scene::Scene& scene) override;
    void OnSceneStarted() override;
    void OnSceneStopped() override;
    void OnUpdate(foundation::scene::ScenePhase phase, float dt) override;
    const core::TypeInfo* SettingsType() const override;
    void* SettingsInstance() override { return &m_settings; }
    core::StringView SettingsId() const override { return u8"navigation"; }
    void SerializeSettings(core::ISerializer& serializer) override;
    int32_t UpdateOrder() const override { return -100; }
    bool IsSimulationOnly() const override { return true; }

    NavigationSceneSettings& Settings() noexcept { return m_settings; }
    void SetBakeStages(foundation::scene::EntityHandle entity, core::Array<core::Float3> segments,
                       core::Array<core::Float3> points);
    const SceneBakeStages& BakeStages() const noexcept { return m_bakeStages; }
    core::Span<const RuntimeZone> Zones() const noexcept
    {
        return core::Span<const RuntimeZone>(m_zones.Data(), m_zones.Size());
    }

    // Index of the first running zone whose box (in zone space) holds the world point, -1 when none
    // (or for NaN).
    int32_t FindZoneContaining(core::Float3 point) const noexcept;
    // Sets the agent's applied speed and acceleration and adds it to the zone's crowd at the world
    // position; the crowd's index, -1 when it gives none.
    int AddToCrowd(RuntimeZone& zone, NavAgentComponent& agent, core::Float3 worldPosition);

    void BuildZones();
    void RegisterAgents();
    void RebuildReloadedZones(NavAgentComponentManager& agents);
    void BuildCrowd(RuntimeZone& zone, fnav::NavigationZoneResource& resource);

    // From the agent manager: an agent initialized while the scene runs is placed at the next
    // update; a removed agent leaves its crowd now.
    void OnAgentInitialized(foundation::scene::EntityHandle entity);
    void OnAgentDestroyed(NavAgentComponent& agent) noexcept;
    // From NavAgentComponent::navigate on an agent in a running crowd: whether the zone's query
    // places the world target on the mesh (kQueryHalfExtents around it, as the crowd will); when it
    // does not, the agent is stopped and told once (RefuseTarget).
    bool AcceptTarget(NavAgentComponent& agent, core::Float3 target);

private:
    struct AgentReport
    {
        core::String name; // escaped
        core::Float3 first{};
        int32_t zone = -1;
        uint8_t message = 0;
        uint32_t pending = 0; // agents of this kind in the current placement pass
        bool written = false;
    };

    // Places one agent at its entity's world position: zone test, crowd slot and messages.
    void PlaceAgent(NavAgentComponent& agent, foundation::scene::EntityHandle entity);
    // Counts an agent message for the pass; FlushReports writes each kind's first pass.
    void Report(foundation::scene::EntityHandle entity, core::Float3 p, uint8_t message, int32_t zone);
    void FlushReports();
    void RefuseTarget(NavAgentComponent& agent, core::Float3 target);
    void PlaceLateAgents(NavAgentComponentManager& agents);
    void DestroyZones() noexcept;

    foundation::scene::Scene* m_scene = nullptr;
    core::UniquePtr<core::TaggedAllocator> m_allocator;
    core::Array<RuntimeZone> m_zones;
    NavigationSceneSettings m_settings;
    SceneBakeStages m_bakeStages;
    // Agents initialized after the start, waiting for the next update.
    core::Array<foundation::scene::EntityHandle> m_lateAgents;
    core::Array<AgentReport> m_reports;
    uint64_t m_unlistedAgents = 0;
    bool m_unlistedReported = false;
    bool m_running = false;
};

} // namespace engine::navigation
