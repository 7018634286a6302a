/*
 * Keeps a list of live scenes and draws the navigation debug view of those that ask for it. The
 * scene watch started in OnReady reports to OnSystemsReady and OnDestroying, which add and remove
 * the entries of m_scenes; Update walks that list and hands each wanted scene to
 * DrawNavigationDebug. The drawing helpers read the component managers and bake stages anew on
 * each call and keep nothing between frames. The entries are raw pointers, so the watch must stay
 * in place for as long as Update can run.
 */
#include "Engine/Navigation/NavigationSubsystem.h"

#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"

#include <cmath>

namespace engine::navigation {

namespace {

namespace fs = foundation::scene;
using core::Color;
using core::Float3;
using core::Float4x4;

constexpr Color kTriangleColour(0.2f, 0.85f, 1.0f, 1.0f);
constexpr Color kSegmentColour(1.0f, 0.55f, 0.15f, 1.0f);
constexpr Color kPointColour(0.35f, 0.9f, 0.35f, 1.0f);
constexpr Color kAgentColour(1.0f, 0.85f, 0.2f, 1.0f);
constexpr Color kFailedColour(1.0f, 0.35f, 0.3f, 1.0f);

// Both tables are indexed by the raw state bytes of an agent. DrawAgents checks the bytes against
// the literals 3 and 5, so a name added here needs its bound raised there.
constexpr const char8_t* kStates[] = {u8"invalid", u8"walking", u8"offmesh"};
constexpr const char8_t* kTargets[] = {u8"none", u8"requesting", u8"valid", u8"velocity", u8"failed"};
// The index of "failed" in kTargets; the label colour depends on the two agreeing.
constexpr uint8_t kTargetFailed = 4;

// However many points a bake produced, at most this many ticks are queued per frame.
constexpr uint64_t kPointsPerStride = 20000;
constexpr float kTickHeight = 0.15f;
constexpr float kLabelLift = 0.3f;

// Treats the point as a row vector, with the translation in row 3. No w is computed, so the matrix
// must be affine. Under a pure translation of (10, 0, 0), the point (1, 2, 3) becomes (11, 2, 3).
Float3 DebugPoint(const Float3& p, const Float4x4& m) noexcept
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// The entity's current world frame with its scale replaced by 1, as crowds see zones.
Float4x4 UnscaledWorld(const fs::Scene& scene, fs::EntityHandle entity) noexcept
{
    core::Transform frame = core::Transform::FromMatrix(scene.GetWorldMatrix(entity));
    // An unrotated zone at x = 5 with scale 2 thus puts its mesh point (1, 0, 0) at x = 6, not at
    // 7.
    frame.scale = Float3(1.0f, 1.0f, 1.0f);
    return frame.ToMatrix();
}

void DrawZones(fs::Scene& scene, foundation::render::debug::DebugDraw& draw)
{
    NavMeshZoneComponentManager* zones = scene.GetSystem<NavMeshZoneComponentManager>();
    if (!zones)
        return;
    core::Array<Float3> triangles;
    for (uint64_t i = 0; i < zones->Components().Size(); ++i)
    {
        // Resolved every frame, so a zone whose resource became valid after the start is drawn.
        const fnav::NavigationZoneResource* resource = ResolveZoneResource(zones->Components()[i]);
        if (!resource || !resource->IsValid())
            continue;
        const Float4x4 m = UnscaledWorld(scene, zones->OwnerHandles()[i]);
        triangles.Clear();
        resource->mesh.DebugTriangles(triangles);
        // An incomplete last triangle is left out: with 7 points, t takes 0 and 3, and point 6 is
        // ignored. Adding to t instead of subtracting from the unsigned size also keeps an empty
        // array from wrapping round.
        for (uint64_t t = 0; t + 3 <= triangles.Size(); t += 3)
        {
            const Float3 a = DebugPoint(triangles[t], m);
            const Float3 b = DebugPoint(triangles[t + 1], m);
            const Float3 c = DebugPoint(triangles[t + 2], m);
            draw.DrawLine(a, b, kTriangleColour);
            draw.DrawLine(b, c, kTriangleColour);
            draw.DrawLine(c, a, kTriangleColour);
        }
    }
}

void DrawBakeStages(fs::Scene& scene, const SceneBakeStages& stages, foundation::render::debug::DebugDraw& draw)
{
    if (stages.segments.IsEmpty() && stages.points.IsEmpty())
        return;
    // The stages keep only a handle, and the entity may have gone since the bake, so it is looked
    // up again by its id.
    const bool present = !scene.FindEntity(scene.GetEntityId(stages.entity)).IsNull();
    const Float4x4 m = present ? UnscaledWorld(scene, stages.entity) : Float4x4::Identity();
    for (uint64_t i = 1; i < stages.segments.Size(); i += 2)
        draw.DrawLine(DebugPoint(stages.segments[i - 1], m), DebugPoint(stages.segments[i], m), kSegmentColour);
    const uint64_t n = stages.points.Size();
    // The + 1 keeps the stride above zero, so the loop below ends. 50000 points give a stride of 3
    // and 16667 ticks; 20000 points already give 2 and 10000 ticks.
    const uint64_t stride = n / kPointsPerStride + 1;
    for (uint64_t i = 0; i < n; i += stride)
    {
        const Float3 q = DebugPoint(stages.points[i], m);
        draw.DrawLine(q, q + Float3(0.0f, kTickHeight, 0.0f), kPointColour);
    }
}

void DrawAgents(fs::Scene& scene, foundation::render::debug::DebugDraw& draw)
{
    NavAgentComponentManager* agents = scene.GetSystem<NavAgentComponentManager>();
    if (!agents)
        return;
    for (uint64_t i = 0; i < agents->Components().Size(); ++i)
    {
        const NavAgentComponent& agent = agents->Components()[i];
        const Float3 p = scene.GetWorldPosition(agents->OwnerHandles()[i]);
        // Tested before the crowd index, so an agent that navigates without a place in a crowd
        // still shows its target line, only without a label.
        if (agent.navigating)
            draw.DrawLine(p, agent.target, kAgentColour);
        if (agent.agentIndex < 0)
            continue;
        // A state outside the table reads as entry 0: a value of 7 shows "none" instead of
        // indexing past the end.
        const uint8_t target = agent.crowdTargetState < 5 ? agent.crowdTargetState : 0;
        // Cut toward zero to one decimal, not rounded: 3.48 is shown as 3.4.
        const float speed = std::trunc(agent.crowdDesiredSpeed * 10.0f) / 10.0f;
        core::String label{core::StringView(kStates[agent.crowdState < 3 ? agent.crowdState : 0])};
        core::FormatToV(label, u8" [{}] {}u/s", core::StringView(kTargets[target]), speed);
        draw.DrawText3D(Float3(p.x, p.y + agent.height + kLabelLift, p.z), label.GetView(),
                        target == kTargetFailed ? kFailedColour : kAgentColour);
    }
}

} // namespace

void DrawNavigationDebug(fs::Scene& scene, const NavigationSceneSettings& settings,
                         foundation::render::debug::DebugDraw& draw)
{
    DrawZones(scene, draw);
    NavigationSceneSystem* system = scene.GetSystem<NavigationSceneSystem>();
    // Only the bake stages need the scene system; zones and agents come from their own managers
    // and are drawn without it.
    if (settings.debugDrawBakeStages && system)
        DrawBakeStages(scene, system->BakeStages(), draw);
    if (settings.debugDrawPaths)
        DrawAgents(scene, draw);
}

NavigationSubsystem::~NavigationSubsystem()
{
    // Covers destruction without an OnShutdown before it: the watch holds this object as its
    // observer and must not call it afterwards. Stop can therefore run twice.
    m_sceneWatch.Stop();
}

int32_t NavigationSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

void NavigationSubsystem::OnInit()
{
    RegisterNavigationComponentReflection();
}

void NavigationSubsystem::OnReady()
{
    m_sceneWatch.Start(GetContext(), this);
}

void NavigationSubsystem::OnShutdown()
{
    m_sceneWatch.Stop();
}

void NavigationSubsystem::Update(float dt)
{
    (void)dt;
    foundation::runtime::Context* context = GetContext();
    engine::render::RenderSubsystem* render = context ? context->GetSubsystem<engine::render::RenderSubsystem>() : nullptr;
    if (!render)
        return;
    for (const SceneEntry& entry : m_scenes)
    {
        // The system is tested before its settings are read, since an entry may hold null.
        // debugDraw is the master switch: with it off, debugDrawPaths alone draws nothing.
        if (!entry.scene || !entry.system || !entry.system->Settings().debugDraw)
            continue;
        DrawNavigationDebug(*entry.scene, entry.system->Settings(), render->DebugScene(*entry.scene));
    }
}

void NavigationSubsystem::OnSystemsReady(fs::Scene& scene)
{
    // The system pointer is taken once, here; a NavigationSceneSystem added to the scene later is
    // not noticed.
    m_scenes.PushBack(SceneEntry{&scene, scene.GetSystem<NavigationSceneSystem>()});
}

void NavigationSubsystem::OnDestroying(fs::Scene& scene)
{
    for (uint64_t i = 0; i < m_scenes.Size(); ++i)
    {
        if (m_scenes[i].scene != &scene)
            continue;
        // The entry must go now, because Update dereferences the scene pointer. Returning at once
        // avoids walking on over shifted indices.
        m_scenes.RemoveAt(i);
        return;
    }
}

} // namespace engine::navigation
