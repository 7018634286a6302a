/*
 * Turns zone and agent components into running crowds and carries data between them and the scene.
 * OnSceneStarted builds m_zones first and then places the agents, giving each a zone index and a
 * crowd slot by which later methods find its crowd. OnUpdate swaps crowds whose resource changed,
 * places late agents, sends commands, steps the crowds and reads results back, in that order.
 * World values pass through a zone's matrices on the way in and out, because crowds and queries
 * work in zone space. Placement failures are collected by Report and written by FlushReports after
 * each pass.
 */
#include "Engine/Navigation/NavigationSceneSystem.h"

#include "Engine/Navigation/NavigationDomain.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Scene/Scene.h"

#include <cmath>
#include <utility>

namespace engine::navigation {

namespace fs = foundation::scene;
using core::Float3;
using core::Float4x4;

namespace {

constexpr char8_t kCategory[] = u8"Navigation";

// Row-vector convention: the point multiplies the matrix from the left and row 3 holds the
// translation. With an identity rotation and row 3 of (10, 0, 5), the point (1, 2, 3) becomes (11,
// 2, 8).
Float3 PointThrough(const Float3& p, const Float4x4& m) noexcept
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// Leaves out row 3, so a velocity is turned but not shifted by the zone's position.
Float3 DirectionThrough(const Float3& v, const Float4x4& m) noexcept
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Entity names come from scene files: quoted escaped, so no name can forge a log line.
core::String NameOf(const fs::Scene& scene, fs::EntityHandle entity)
{
    return core::EscapeForLog(scene.GetEntityName(entity));
}

// Travels through Report as a uint8_t and is cast back in FlushReports, so the values must fit in
// eight bits.
enum class AgentMessage
{
    NoZone,
    FullCrowd,
    NoNavmesh,
};

// `count` agents of one name got the message in one placement pass; `name` is already escaped.
void LogAgent(const core::String& name, Float3 p, AgentMessage message, uint32_t count)
{
    // Stays empty for a single agent, so the trailing placeholder of each message then adds
    // nothing.
    core::String more;
    if (count > 1)
        more = core::Format(u8" ({} agents named '{}')", count, name);
    switch (message)
    {
    case AgentMessage::NoZone:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"agent '{}' at ({}, {}, {}) is in no navigation zone; it will not move{}", name, p.x, p.y, p.z, more);
        break;
    case AgentMessage::FullCrowd:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"agent '{}' at ({}, {}, {}): the zone's crowd is full; it will not move{}", name, p.x, p.y, p.z, more);
        break;
    case AgentMessage::NoNavmesh:
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"agent '{}' at ({}, {}, {}) found no navmesh where it stands; it will not move (is it on baked "
                   u8"ground, and was the zone baked?){}",
                   name, p.x, p.y, p.z, more);
        break;
    }
}

// The gate before indexing m_zones or a crowd with an agent's stored indices. The sign is tested
// before the conversion to unsigned, and an agent that has a zone but no crowd slot is rejected as
// well. Once the zones are destroyed zoneCount is 0, so stale indices fail too.
bool Running(const NavAgentComponent& agent, uint64_t zoneCount) noexcept
{
    return agent.zoneIndex >= 0 && agent.agentIndex >= 0 && uint64_t(agent.zoneIndex) < zoneCount;
}

} // namespace

void AddNavigationSceneManagers(fs::Scene& scene)
{
    scene.AddSystem<NavMeshZoneComponentManager>();
    scene.AddSystem<NavAgentComponentManager>();
    scene.AddSystem<NavigationSceneSystem>();
}

NavigationSceneSystem::NavigationSceneSystem()
{
    RttiRegisterValue_NavigationSceneSettings();
}

NavigationSceneSystem::~NavigationSceneSystem()
{
    m_bakeStages.segments.Destroy();
    m_bakeStages.points.Destroy();
    // The zones go before the allocator, because their crowds and queries were allocated from it
    // and must be returned to it.
    DestroyZones();
    m_allocator.Reset();
}

void NavigationSceneSystem::DestroyZones() noexcept
{
    for (RuntimeZone& zone : m_zones)
    {
        // The query and the crowd were built over the resource's mesh, so both are dropped before
        // the reference that keeps the mesh alive.
        zone.query.Reset();
        zone.crowd.Reset();
        zone.resource = nullptr;
    }
    m_zones.Clear();
}

void NavigationSceneSystem::OnSceneCreate(fs::Scene& scene)
{
    m_scene = &scene;
    DestroyZones(); // they came from the previous allocator
    m_allocator.Reset();
    core::IAllocator& inner = scene.Allocator();
    core::TaggedAllocator* tagged = inner.New<core::TaggedAllocator>(inner, core::RegisterMemoryTag("Navigation"));
    // The tagged allocator is itself an object in the scene's allocator, so the pointer gets that
    // one as its deleter. If the allocation failed both arguments are null, and BuildZones then
    // builds nothing.
    m_allocator = core::UniquePtr<core::TaggedAllocator>(tagged, tagged ? &inner : nullptr);
}

const core::TypeInfo* NavigationSceneSystem::SettingsType() const
{
    return &core::TypeOf<NavigationSceneSettings>();
}

void NavigationSceneSystem::SerializeSettings(core::ISerializer& serializer)
{
    Serialize(serializer, m_settings);
}

void NavigationSceneSystem::SetBakeStages(fs::EntityHandle entity, core::Array<Float3> segments,
                                          core::Array<Float3> points)
{
    m_bakeStages.entity = entity;
    m_bakeStages.segments = std::move(segments);
    m_bakeStages.points = std::move(points);
}

// --- start and stop -------------------------------------------------------------------------------

void NavigationSceneSystem::OnSceneStarted()
{
    if (!m_scene)
        return;
    // Queue and reports belong to one run. Clearing them lets a restarted scene tell again about
    // agents that still cannot move.
    m_lateAgents.Clear();
    m_reports.Clear();
    m_unlistedAgents = 0;
    m_unlistedReported = false;
    m_running = true;
    // Zones come first: PlaceAgent searches m_zones, and an agent placed before they exist would
    // be reported as being in no zone.
    BuildZones();
    RegisterAgents();
}

void NavigationSceneSystem::OnSceneStopped()
{
    // Done before the scene check, so crowds are released even without a scene. The component
    // resets below make every agent fail Running and, by clearing `placed`, let the next start
    // place it afresh.
    DestroyZones();
    m_lateAgents.Clear();
    m_running = false;
    if (!m_scene)
        return;
    if (NavAgentComponentManager* agents = m_scene->GetSystem<NavAgentComponentManager>())
        for (NavAgentComponent& agent : agents->Components())
        {
            agent.agentIndex = -1;
            agent.zoneIndex = -1;
            agent.navigating = false;
            agent.arrived = true;
            agent.placed = false;
            agent.targetFailed = false;
            agent.placedBy = nullptr;
        }
    if (NavMeshZoneComponentManager* zones = m_scene->GetSystem<NavMeshZoneComponentManager>())
        for (NavMeshZoneComponent& zone : zones->Components())
            zone.runtimeIndex = -1;
}

// --- zones ----------------------------------------------------------------------------------------

void NavigationSceneSystem::BuildCrowd(RuntimeZone& zone, fnav::NavigationZoneResource& resource)
{
    // The reference is taken before anything is built, since crowd and query work on the mesh
    // inside the resource. On a rebuild this assignment may release the previous mesh, so the
    // caller must already have dropped the old crowd and query.
    zone.resource = core::RefPtr<fnav::NavigationZoneResource>(&resource);
    const float baked = resource.mesh.BakedAgentRadius();
    // The crowd accepts radii up to the one the mesh was baked for. A baked radius of zero, below
    // zero or NaN fails the comparison and gives 0.6 instead.
    const float radiusLimit = baked > 0.0f ? baked : 0.6f;
    core::IAllocator& allocator = *m_allocator;
    zone.query.Reset();
    zone.crowd.Reset();
    fnav::NavigationCrowd* crowd =
        allocator.New<fnav::NavigationCrowd>(allocator, resource.mesh, kZoneCrowdAgents, radiusLimit);
    zone.crowd = core::UniquePtr<fnav::NavigationCrowd>(crowd, crowd ? &allocator : nullptr);
    fnav::NavigationMeshQuery* query = allocator.New<fnav::NavigationMeshQuery>(allocator, resource.mesh);
    // A missing query is tolerated, as AcceptTarget then leaves the decision to the crowd; a
    // missing crowd makes BuildZones discard the zone.
    zone.query = core::UniquePtr<fnav::NavigationMeshQuery>(query, query ? &allocator : nullptr);
}

void NavigationSceneSystem::BuildZones()
{
    NavMeshZoneComponentManager* manager = m_scene ? m_scene->GetSystem<NavMeshZoneComponentManager>() : nullptr;
    if (!manager || manager->ComponentCount() == 0 || !m_allocator)
        return;
    const core::Span<NavMeshZoneComponent> zones = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    for (uint64_t i = 0; i < zones.Size(); ++i)
    {
        NavMeshZoneComponent& component = zones[i];
        const fs::EntityHandle entity = owners[i];
        fnav::NavigationZoneResource* resource = ResolveZoneResource(component);
        if (!resource || !resource->IsValid())
        {
            core::Logf(core::LogLevel::Warning, kCategory,
                       u8"navigation zone '{}' has no usable navmesh (no asset, not baked, or it did not load); agents "
                       u8"in it will not move",
                       NameOf(*m_scene, entity));
            component.runtimeIndex = -1;
            continue;
        }
        RuntimeZone zone;
        zone.entity = entity;
        core::Transform frame = core::Transform::FromMatrix(m_scene->GetWorldMatrix(entity));
        // Scale is removed so that lengths mean the same in zone and world space: radii, speeds
        // and distances need no conversion.
        frame.scale = Float3(1.0f, 1.0f, 1.0f);
        zone.localToWorld = frame.ToMatrix();
        zone.worldToLocal = core::Inverse(zone.localToWorld);
        zone.center = m_scene->GetWorldPosition(entity);
        // The extents are half sizes and ignore the entity's scale. An extents.x of 10 reaches 10
        // units to either side of the centre, even on an entity scaled by 2.
        zone.halfExtents = component.extents;
        BuildCrowd(zone, *resource);
        if (!zone.crowd)
        {
            component.runtimeIndex = -1;
            continue;
        }
        // The index is the position in m_zones, not among the components. Of three components with
        // the second unusable, the first gets 0, the second -1 and the third 1.
        component.runtimeIndex = int32_t(m_zones.Size());
        m_zones.PushBack(std::move(zone));
    }
}

int32_t NavigationSceneSystem::FindZoneContaining(Float3 p) const noexcept
{
    // Where boxes overlap the lowest index wins, so the order of the zone components decides which
    // crowd an agent joins. A point exactly on a face counts as inside.
    for (uint64_t i = 0; i < m_zones.Size(); ++i)
    {
        const RuntimeZone& zone = m_zones[i];
        // The box turns with its entity: the point is tested in zone space. Written as "inside" so
        // a NaN coordinate fails every comparison.
        const Float3 local = PointThrough(p, zone.worldToLocal);
        if (std::fabs(local.x) <= zone.halfExtents.x && std::fabs(local.y) <= zone.halfExtents.y &&
            std::fabs(local.z) <= zone.halfExtents.z)
            return int32_t(i);
    }
    return -1;
}

int NavigationSceneSystem::AddToCrowd(RuntimeZone& zone, NavAgentComponent& agent, Float3 worldPosition)
{
    // The raw values are remembered, not the clamped ones, because OnUpdate compares them with the
    // component's raw fields. Without this the first update would send the same parameters again.
    agent.appliedMaxSpeed = agent.maxSpeed;
    agent.appliedMaxAcceleration = agent.maxAcceleration;
    if (!zone.crowd)
        return -1;
    return zone.crowd->AddAgent(PointThrough(worldPosition, zone.worldToLocal), agent.CrowdParams());
}

// --- agents ---------------------------------------------------------------------------------------

void NavigationSceneSystem::Report(fs::EntityHandle entity, Float3 p, uint8_t message, int32_t zone)
{
    core::String name = NameOf(*m_scene, entity);
    for (AgentReport& report : m_reports)
        if (report.message == message && report.zone == zone && report.name == name)
        {
            ++report.pending;
            return;
        }
    // The cap bounds both the memory and the linear search above. Past it agents are only counted,
    // while kinds already listed still merge into their entry.
    if (m_reports.Size() >= kMaxAgentReports)
    {
        ++m_unlistedAgents;
        return;
    }
    m_reports.PushBack(AgentReport{std::move(name), p, zone, message, 1, false});
}

// Ends a placement pass. Written entries stay in the list, so the same kind is recognised and kept
// quiet in later passes; only `pending` goes back to zero, because it counts within one pass.
void NavigationSceneSystem::FlushReports()
{
    for (AgentReport& report : m_reports)
    {
        if (report.pending != 0 && !report.written)
        {
            LogAgent(report.name, report.first, AgentMessage(report.message), report.pending);
            report.written = true;
        }
        report.pending = 0;
    }
    if (m_unlistedAgents != 0 && !m_unlistedReported)
    {
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"{} more agents will not move; they are not told one by one (too many different names)",
                   m_unlistedAgents);
        m_unlistedReported = true;
    }
}

void NavigationSceneSystem::PlaceAgent(NavAgentComponent& agent, fs::EntityHandle entity)
{
    // Set before the outcome is known, so an agent that fails here is not tried again by
    // PlaceLateAgents.
    agent.placed = true;
    const Float3 p = m_scene->GetWorldPosition(entity);
    const int32_t found = FindZoneContaining(p);
    if (found < 0)
    {
        agent.agentIndex = -1;
        agent.zoneIndex = -1;
        Report(entity, p, uint8_t(AgentMessage::NoZone), -1);
        return;
    }
    RuntimeZone& zone = m_zones[uint64_t(found)];
    agent.zoneIndex = found;
    agent.agentIndex = -1;
    agent.agentIndex = AddToCrowd(zone, agent, p);
    // The zone index stays set while the slot is -1, so Running keeps commands and read-back away
    // from this agent.
    if (agent.agentIndex < 0)
    {
        Report(entity, p, uint8_t(AgentMessage::FullCrowd), found);
        return;
    }
    agent.placedBy = this;
    agent.owner = entity;
    // An agent off the mesh has still been given a slot, so it counts as running and leaves the
    // crowd through OnAgentDestroyed like the others.
    if (zone.crowd && zone.crowd->AgentState(agent.agentIndex).state == kAgentStateInvalid)
        Report(entity, p, uint8_t(AgentMessage::NoNavmesh), found);
}

bool NavigationSceneSystem::AcceptTarget(NavAgentComponent& agent, Float3 target)
{
    // An agent without a crowd has no mesh to test against, so the target is accepted for now. If
    // the agent is running by a later update, SetTarget there decides, and a failure ends in
    // RefuseTarget.
    if (!Running(agent, m_zones.Size()))
        return true;
    const RuntimeZone& zone = m_zones[uint64_t(agent.zoneIndex)];
    Float3 placed;
    if (!zone.query || zone.query->FindNearestPoint(PointThrough(target, zone.worldToLocal), placed))
    {
        // A target that can be placed re-arms the message, so the next refusal is logged again.
        agent.refusalReported = false;
        return true;
    }
    RefuseTarget(agent, target);
    return false;
}

void NavigationSceneSystem::RefuseTarget(NavAgentComponent& agent, Float3 target)
{
    if (!agent.refusalReported && m_scene)
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"agent '{}' cannot go to ({}, {}, {}): no navigation mesh lies within ({}, {}, {}) of it; the "
                   u8"agent stops",
                   NameOf(*m_scene, agent.owner), target.x, target.y, target.z, fnav::kQueryHalfExtents.x,
                   fnav::kQueryHalfExtents.y, fnav::kQueryHalfExtents.z);
    // The pending target is dropped and a stop requested, so the crowd does not go on steering to
    // an earlier target. The agent counts as arrived but not as failed, which is kept for targets
    // accepted first and found unreachable later.
    agent.refusalReported = true;
    agent.navigating = false;
    agent.targetPending = false;
    agent.stopPending = true;
    agent.arrived = true;
    agent.targetFailed = false;
}

void NavigationSceneSystem::RegisterAgents()
{
    NavAgentComponentManager* manager = m_scene ? m_scene->GetSystem<NavAgentComponentManager>() : nullptr;
    if (!manager || manager->ComponentCount() == 0)
        return;
    const core::Span<NavAgentComponent> agents = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    for (uint64_t i = 0; i < agents.Size(); ++i)
        PlaceAgent(agents[i], owners[i]);
    // Flushed once after the whole loop, so agents sharing a name are counted together in one
    // line.
    FlushReports();
}

// Only queues the entity; PlaceLateAgents does the placing. The clean-up needs at least 64 entries
// and twice as many entries as components: with 64 queued it runs for 32 components but not for
// 40. That keeps its cost small against the number of agents added.
void NavigationSceneSystem::OnAgentInitialized(fs::EntityHandle entity)
{
    // Before the start RegisterAgents sees every agent; without zones no agent can be placed.
    if (!m_running || m_zones.IsEmpty())
        return;
    // Agents made and removed between two updates would pile up here: drop the gone ones first.
    if (m_lateAgents.Size() >= 64 && m_scene)
        if (NavAgentComponentManager* manager = m_scene->GetSystem<NavAgentComponentManager>())
            if (m_lateAgents.Size() >= 2 * uint64_t(manager->ComponentCount()))
            {
                // Compacts in place: `kept` never passes `i`, so no entry is overwritten before it
                // has been read.
                uint64_t kept = 0;
                for (uint64_t i = 0; i < m_lateAgents.Size(); ++i)
                    if (manager->HasComponent(m_lateAgents[i]))
                        m_lateAgents[kept++] = m_lateAgents[i];
                m_lateAgents.Resize(kept);
            }
    m_lateAgents.PushBack(entity);
}

// The slot is given back before the indices are cleared, since they are what finds it. Afterwards
// Running is false, so a second call removes nothing.
void NavigationSceneSystem::OnAgentDestroyed(NavAgentComponent& agent) noexcept
{
    if (Running(agent, m_zones.Size()))
        if (fnav::NavigationCrowd* crowd = m_zones[uint64_t(agent.zoneIndex)].crowd.Get())
            crowd->RemoveAgent(agent.agentIndex);
    agent.agentIndex = -1;
    agent.zoneIndex = -1;
    agent.placedBy = nullptr;
}

// Handles the queue as one pass with a single flush. An entity queued twice is placed once,
// because the first placement sets `placed`.
void NavigationSceneSystem::PlaceLateAgents(NavAgentComponentManager& manager)
{
    if (m_lateAgents.IsEmpty())
        return;
    for (uint64_t i = 0; i < m_lateAgents.Size(); ++i)
    {
        const fs::EntityHandle entity = m_lateAgents[i];
        NavAgentComponent* agent = manager.Get(entity);
        // Gone again, or already placed at the start.
        if (!agent || agent->placed)
            continue;
        PlaceAgent(*agent, entity);
    }
    m_lateAgents.Clear();
    FlushReports();
}

// Notices a reload by the resource pointer differing from the one the zone holds. While the new
// resource is missing or invalid the old crowd keeps running. The zone keeps its index and its
// frame, so agents' zone indices remain correct.
void NavigationSceneSystem::RebuildReloadedZones(NavAgentComponentManager& agents)
{
    NavMeshZoneComponentManager* zones = m_scene ? m_scene->GetSystem<NavMeshZoneComponentManager>() : nullptr;
    if (!zones || m_zones.IsEmpty())
        return;
    for (uint64_t i = 0; i < m_zones.Size(); ++i)
    {
        RuntimeZone& zone = m_zones[i];
        const NavMeshZoneComponent* component = zones->Get(zone.entity);
        if (!component)
            continue;
        fnav::NavigationZoneResource* resource = ResolveZoneResource(*component);
        if (!resource || resource == zone.resource.Get() || !resource->IsValid())
            continue;
        // Dropped here while zone.resource still holds the old mesh, because BuildCrowd starts by
        // replacing that reference.
        zone.query.Reset();
        zone.crowd.Reset();
        BuildCrowd(zone, *resource);
        const core::Span<NavAgentComponent> list = agents.Components();
        const core::Span<const fs::EntityHandle> owners = agents.OwnerHandles();
        for (uint64_t a = 0; a < list.Size(); ++a)
        {
            NavAgentComponent& agent = list[a];
            // Selects by zone index alone, so agents that found the old crowd full are offered to
            // the new one too.
            if (agent.zoneIndex != int32_t(i))
                continue;
            // Slots of the old crowd mean nothing in the new one, so each agent of the zone is
            // added again where its entity stands now.
            agent.agentIndex = AddToCrowd(zone, agent, m_scene->GetWorldPosition(owners[a]));
            // The new crowd knows no targets. Agents still on their way get theirs sent again by
            // the command loop of this same update; those that had arrived do not.
            agent.targetPending = agent.navigating && !agent.arrived;
        }
    }
}

// --- the frame ------------------------------------------------------------------------------------

void NavigationSceneSystem::OnUpdate(fs::ScenePhase phase, float dt)
{
    if (phase != fs::ScenePhase::Gameplay || !m_scene || m_zones.IsEmpty())
        return;
    fs::Scene& scene = *m_scene;
    NavAgentComponentManager* manager = scene.GetSystem<NavAgentComponentManager>();
    if (!manager)
        return;
    // Rebuilding and placing come before the command loop, so new slots receive their parameters,
    // targets and stops before the crowds step.
    RebuildReloadedZones(*manager);
    PlaceLateAgents(*manager);

    const core::Span<NavAgentComponent> agents = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    const uint64_t zoneCount = m_zones.Size();

    // Commands given since the last update.
    for (NavAgentComponent& agent : agents)
    {
        if (!Running(agent, zoneCount))
            continue;
        RuntimeZone& zone = m_zones[uint64_t(agent.zoneIndex)];
        if (!zone.crowd)
            continue;
        fnav::NavigationCrowd& crowd = *zone.crowd;
        // "!=" so a NaN counts as a change; the crowd sees the clamped values.
        if (agent.maxSpeed != agent.appliedMaxSpeed || agent.maxAcceleration != agent.appliedMaxAcceleration)
        {
            crowd.SetAgentParams(agent.agentIndex, agent.CrowdParams());
            agent.appliedMaxSpeed = agent.maxSpeed;
            agent.appliedMaxAcceleration = agent.maxAcceleration;
        }
        if (agent.targetPending)
        {
            agent.targetPending = false;
            // Given before the agent joined its crowd, or placed since: refused as navigate refuses.
            if (!crowd.SetTarget(agent.agentIndex, PointThrough(agent.target, zone.worldToLocal)))
                RefuseTarget(agent, agent.target);
        }
        // Comes after the target, so a refusal just above clears the crowd's target in the same
        // update, and a stop wins when both flags are set.
        if (agent.stopPending)
        {
            crowd.ClearTarget(agent.agentIndex);
            agent.stopPending = false;
        }
    }

    // Stepped once per zone after all commands are in, so agents sharing a crowd react to each
    // other's new targets together.
    for (RuntimeZone& zone : m_zones)
        if (zone.crowd)
            zone.crowd->Update(dt);

    // Read back.
    for (uint64_t i = 0; i < agents.Size(); ++i)
    {
        NavAgentComponent& agent = agents[i];
        if (!Running(agent, zoneCount))
            continue;
        const RuntimeZone& zone = m_zones[uint64_t(agent.zoneIndex)];
        if (!zone.crowd)
            continue;
        fnav::NavigationCrowd& crowd = *zone.crowd;
        const Float3 p = PointThrough(crowd.AgentPosition(agent.agentIndex), zone.localToWorld);
        agent.velocity = DirectionThrough(crowd.AgentVelocity(agent.agentIndex), zone.localToWorld);
        const fnav::NavigationAgentState state = crowd.AgentState(agent.agentIndex);
        agent.crowdState = state.state;
        // Clearing a failed target below also changes what the crowd reports, so the component's
        // own flag keeps the failure readable in later updates.
        agent.crowdTargetState = agent.targetFailed ? kAgentTargetFailed : state.targetState;
        agent.crowdDesiredSpeed = state.desiredSpeed;
        agent.crowdCorners = state.corners;
        // An idle agent still gets its velocity and crowd state, but its entity is not moved and
        // arrival is not judged.
        if (!agent.navigating)
            continue;
        if (agent.moveEntity)
        {
            const fs::EntityHandle owner = owners[i];
            core::Transform local = scene.GetLocalTransform(owner);
            // p is a world point: under a parent it goes through the parent's inverse world matrix.
            const fs::EntityHandle parent = scene.GetParent(owner);
            local.position = scene.IsValid(parent) ? PointThrough(p, core::Inverse(scene.GetWorldMatrix(parent))) : p;
            scene.SetLocalTransform(owner, local);
        }
        // Distance is measured on the ground plane only: a target straight above or below the
        // agent has distance 0.
        const float dx = p.x - agent.target.x;
        const float dz = p.z - agent.target.z;
        const float d = std::sqrt(dx * dx + dz * dz);
        const float stopDistance = ClampCrowdValue(agent.stopDistance);
        // The agent arrives when its edge, plus 0.1 of slack, comes within the stop distance. With
        // a radius of 0.4 and a stop distance of 1.0, if the clamp leaves them alone, the limit is
        // 1.5: a distance of 1.4 has arrived, 1.5 has not.
        const float limit = ClampCrowdValue(agent.radius) + 0.1f + stopDistance;
        const bool wasArrived = agent.arrived;
        agent.arrived = limit > d;
        agent.remainingDistance = d;
        // With a stop distance the crowd must be told to halt short of the target, once, on the
        // update where arrival begins. With none the target stays, and the crowd goes on steering
        // to the exact point.
        if (!wasArrived && stopDistance > 0.0f && limit > d)
            crowd.ClearTarget(agent.agentIndex);
        // An unreachable target ends the walk where it stopped, as a failure scripts can read.
        if (!agent.arrived && state.targetState == kAgentTargetFailed)
        {
            agent.targetFailed = true;
            agent.navigating = false;
            agent.arrived = true;
            crowd.ClearTarget(agent.agentIndex);
        }
    }
}

} // namespace engine::navigation
