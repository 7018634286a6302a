// The navigation scene system through whole scene updates, on zones baked from flat planes: which
// zone an agent joins, zone frames (turned, scaled), full crowds, arrival and halting, parameter
// hand-over, moved and unmoved entities, reloaded zones, late and removed agents, parented agents,
// the stop reset and the four Warning texts.
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Render/RenderRecordSupport.h"

#include <gtest/gtest.h>
#include <recastnavigation/DetourCrowd.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fr = foundation::resource;
namespace fnav = foundation::navigation;
using core::Float3;
using engine::navigation::NavAgentComponent;
using engine::navigation::NavAgentComponentManager;
using engine::navigation::NavigationSceneSystem;
using engine::navigation::NavMeshZoneComponent;
using engine::navigation::NavMeshZoneComponentManager;

namespace {

// One update is a thirtieth of a second, so Step(30) is a second of scene time and a limit of 600
// updates is 20 seconds. At the usual speed of 3.5 an agent covers about 0.117 m per update, which
// the tolerances below build on.
constexpr float kDt = 1.0f / 30.0f;

// A zone resource baked from flat planes at y = 0, in zone space: each four values x0, z0, sizeX,
// sizeZ cover [x0, x0 + sizeX] x [z0, z0 + sizeZ].
core::RefPtr<fnav::NavigationZoneResource> PlanesZone(const std::vector<float>& planes)
{
    // Baked data is kept per exact list of plane values until the process ends, so the many tests
    // on the same 40 x 40 plane bake it once. References into a std::map stay valid when other
    // lists are added later.
    static std::map<std::vector<float>, core::Array<std::byte>> s_blobs;
    core::Array<std::byte>& blob = s_blobs[planes];
    // operator[] has just made an empty entry for a list not seen before, so emptiness is the sign
    // that this list still needs baking.
    if (blob.IsEmpty())
    {
        test::navigation::TriangleSoup soup;
        // Only whole groups of four become a plane: eight values give two planes, while six would
        // give one and leave the last two unused.
        for (size_t i = 0; i + 3 < planes.size(); i += 4)
            test::navigation::AddPlane(soup, planes[i], planes[i + 1], planes[i + 2], planes[i + 3]);
        fnav::NavigationBakeParams params;
        EXPECT_TRUE(fnav::NavigationMeshBuilder::BuildTiled(soup.vertices, soup.indices, params, blob, nullptr).IsOk());
    }
    // Every call makes a new resource object, even for cached data.
    // AReplacedZoneResourceRebuildsTheCrowd depends on this: it swaps in a second resource with
    // the same planes and tells the two apart by their addresses.
    core::RefPtr<fnav::NavigationZoneResource> zone =
        core::MakeRef<fnav::NavigationZoneResource>(core::DefaultAllocator(), core::DefaultAllocator());
    EXPECT_TRUE(zone->mesh.Load(blob).IsOk());
    return zone;
}

core::RefPtr<fnav::NavigationZoneResource> PlaneZone(float x0, float z0, float sizeX, float sizeZ)
{
    return PlanesZone({x0, z0, sizeX, sizeZ});
}

// Collects the Warning lines of the Navigation category for as long as it lives. Where a test
// declares it therefore matters: declared before Start it sees the start's warnings, declared
// after it sees only later ones. The logger holds a plain pointer to it, so the destructor has to
// unregister it.
class WarningLog final : public core::ILogSink
{
public:
    WarningLog() { core::GlobalLogger().AddSink(this); }
    ~WarningLog() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // The message is a view of char8_t text; it is copied into a std::string so that the lines
        // can be compared with ordinary literals after the call has returned.
        if (level == core::LogLevel::Warning && category == core::StringView(u8"Navigation"))
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

// A scene with the navigation managers, and short helpers to fill and run it. The usual order is
// Zone and Agent, then Start, then Step. The three pointers are borrowed from the scene member and
// are valid only while it lives.
struct NavScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"nav"};
    NavMeshZoneComponentManager* zones = nullptr;
    NavAgentComponentManager* agents = nullptr;
    NavigationSceneSystem* system = nullptr;

    NavScene()
    {
        // The managers and the system have to be in the scene before the lookups below can find
        // them.
        engine::navigation::AddNavigationSceneManagers(scene);
        zones = scene.GetSystem<NavMeshZoneComponentManager>();
        agents = scene.GetSystem<NavAgentComponentManager>();
        system = scene.GetSystem<NavigationSceneSystem>();
    }
    // Makes an entity turned about the Y axis by a yaw in degrees and scaled alike on all axes.
    // The yaw is converted to radians for the quaternion, so 90 becomes pi / 2.
    fs::EntityHandle Entity(const char8_t* name, Float3 position, float yawDegrees = 0, float scale = 1)
    {
        const fs::EntityHandle e = scene.CreateEntity(name);
        core::Transform t;
        t.position = position;
        t.rotation = core::Quaternion::FromAxisAngle({0, 1, 0}, yawDegrees * std::numbers::pi_v<float> / 180.0f);
        t.scale = {scale, scale, scale};
        scene.SetLocalTransform(e, t);
        return e;
    }
    // The extents are half sizes: {20, 10, 5} is a box 40 long, 20 high and 10 wide around the
    // entity. A null resource leaves the component without one, which tests use for an unusable
    // zone or to assign a resource handle themselves.
    fs::EntityHandle Zone(const char8_t* name, Float3 position, Float3 extents,
                          core::RefPtr<fnav::NavigationZoneResource> resource, float yaw = 0, float scale = 1)
    {
        const fs::EntityHandle e = Entity(name, position, yaw, scale);
        NavMeshZoneComponent& zone = *zones->Add(e);
        zone.extents = extents;
        if (resource)
            zone.zone.SetDirect(resource);
        return e;
    }
    fs::EntityHandle Agent(const char8_t* name, Float3 position)
    {
        const fs::EntityHandle e = Entity(name, position);
        agents->Add(e);
        return e;
    }
    NavAgentComponent& A(fs::EntityHandle e) { return *agents->Get(e); }
    void Start()
    {
        scene.InitializePendingComponents();
        scene.Start();
    }
    void Step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            scene.Update(kDt);
    }
    // Steps until the agent arrived, at most `limit` updates; the updates taken.
    int UntilArrived(fs::EntityHandle e, int limit = 600)
    {
        for (int i = 0; i < limit; ++i)
        {
            // The check comes before the step, so an agent that has already arrived costs no
            // update and gives 0. An arrival in the very last update is not looked at and also
            // gives the limit, so callers test for less than the limit.
            if (A(e).arrived)
                return i;
            Step();
        }
        return limit;
    }
    Float3 World(fs::EntityHandle e) const { return scene.GetWorldPosition(e); }
    // Reads the agent as Detour itself holds it, past the component's copies. The agent must have
    // a zone and a crowd slot: an index of -1 would turn into a huge unsigned zone index. The
    // pointer leads into the crowd's own storage, so it should not be kept across a rebuild or a
    // stop.
    const dtCrowdAgent* Detour(fs::EntityHandle e)
    {
        const NavAgentComponent& a = A(e);
        auto* crowd = static_cast<dtCrowd*>(system->Zones()[uint64_t(a.zoneIndex)].crowd->NativeHandle());
        return crowd->getAgent(a.agentIndex);
    }
};

// Height is left out, so a small gap between the baked surface and the plane at y = 0 does not
// count as distance.
float Horizontal(Float3 a, Float3 b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
}

} // namespace

TEST(NavigationSceneSystem, AgentsJoinTheFirstBuiltZoneAndFailedZonesAreSkipped)
{
    NavScene s;
    WarningLog log;
    // Two kinds of unusable zone: this one has no resource at all, the next has one whose mesh was
    // never loaded. Both are created first and cover the agents' places, so the test would notice
    // if either took an index or an agent.
    const fs::EntityHandle broken = s.Zone(u8"broken", {0, 0, 0}, {30, 10, 30}, nullptr);
    core::RefPtr<fnav::NavigationZoneResource> empty =
        core::MakeRef<fnav::NavigationZoneResource>(core::DefaultAllocator(), core::DefaultAllocator());
    const fs::EntityHandle unbaked = s.Zone(u8"unbaked", {0, 0, 0}, {30, 10, 30}, empty);
    // Along X this box covers [-20, 20] and the next one [-15, 25]. An agent at 3 lies in both and
    // must get the first; one at 22 lies only in the second.
    const fs::EntityHandle first = s.Zone(u8"first", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle second = s.Zone(u8"second", {5, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle both = s.Agent(u8"both", {3, 0, 0});
    const fs::EntityHandle onlySecond = s.Agent(u8"onlySecond", {22, 0, 0});
    s.Start();
    EXPECT_EQ(s.zones->Get(broken)->runtimeIndex, -1);
    EXPECT_EQ(s.zones->Get(unbaked)->runtimeIndex, -1);
    // Runtime indices count only the zones that were built, so the third zone created gets index
    // 0.
    EXPECT_EQ(s.zones->Get(first)->runtimeIndex, 0);
    EXPECT_EQ(s.zones->Get(second)->runtimeIndex, 1);
    ASSERT_EQ(s.system->Zones().Size(), 2u);
    EXPECT_EQ(s.A(both).zoneIndex, 0);
    EXPECT_GE(s.A(both).agentIndex, 0);
    EXPECT_EQ(s.A(onlySecond).zoneIndex, 1);
    // On joining, the component records the speed and acceleration handed to the crowd; later
    // updates compare against these to notice a change.
    EXPECT_EQ(s.A(both).appliedMaxSpeed, 3.5f);
    EXPECT_EQ(s.A(both).appliedMaxAcceleration, 8.0f);
    EXPECT_EQ(log.lines.size(), 2u) << "the two unusable zones";
    // A NaN lies in no box; the boxes' faces are inside.
    EXPECT_EQ(s.system->FindZoneContaining({std::numeric_limits<float>::quiet_NaN(), 0, 0}), -1);
    // The first point is a corner of the first box. The second is a corner of the second box,
    // whose centre at x = 5 plus the half size 20 puts its far face at 25, so 25.01 is already
    // outside.
    EXPECT_EQ(s.system->FindZoneContaining({-20, 10, 20}), 0);
    EXPECT_EQ(s.system->FindZoneContaining({25, -10, -20}), 1);
    EXPECT_EQ(s.system->FindZoneContaining({25.01f, 0, 0}), -1);
}

// Zone space is the zone entity's frame without scale: a turned zone turns its mesh and its box
// together (until a mend, the box stayed world-aligned, so an agent on a strip turned 90 degrees was
// in no zone while one off the mesh joined it); a scaled zone scales neither.
TEST(NavigationSceneSystem, TurnedAndScaledZones)
{
    for (const float yaw : {0.0f, 45.0f, 90.0f})
    {
        SCOPED_TRACE(yaw);
        NavScene s;
        // A strip long along zone X, its box as narrow as the strip along zone Z.
        const fs::EntityHandle zone = s.Zone(u8"turned", {3, 0, -2}, {20, 10, 5}, PlaneZone(-20, -2, 40, 4), yaw);
        // The yaw was only just set as a local transform; the world matrix read next has to
        // include it.
        s.scene.UpdateTransforms();
        const core::Float4x4 frame = s.scene.GetWorldMatrix(zone);
        // Takes a point from zone space to the world with the position as a row vector, the
        // translation in row 3. The zone only turns about Y, so the height is merely shifted. At
        // yaw 0, {15, 0, 0} becomes (18, 0, -2).
        auto world = [&](Float3 local) {
            return Float3(local.x * frame.m[0][0] + local.z * frame.m[2][0] + frame.m[3][0], local.y + frame.m[3][1],
                          local.x * frame.m[0][2] + local.z * frame.m[2][2] + frame.m[3][2]);
        };
        const fs::EntityHandle walker = s.Agent(u8"walker", world({15, 0, 0}));
        // 8 m to the side is past the strip's edge at 2 and past the box's half width of 5, at
        // every yaw.
        const fs::EntityHandle beside = s.Agent(u8"beside", world({0, 0, 8}));
        s.Start();
        // The probes are given in zone space against half sizes of 20 and 5: (19, 4.9) is just
        // inside, 6 is too far across and 21 too far along. The expected answers are the same for
        // all three yaws.
        EXPECT_EQ(s.system->FindZoneContaining(world({19, 0, 4.9f})), 0) << "inside, near a corner of the box";
        EXPECT_EQ(s.system->FindZoneContaining(world({0, 0, 6})), -1) << "beyond the narrow side";
        EXPECT_EQ(s.system->FindZoneContaining(world({21, 0, 0})), -1) << "beyond the long side";
        EXPECT_EQ(s.A(beside).zoneIndex, -1) << "off the strip and outside its box";
        ASSERT_EQ(s.A(walker).zoneIndex, 0);
        ASSERT_GE(s.A(walker).agentIndex, 0);
        const Float3 goal = world({-15, 0, 0});
        ASSERT_TRUE(s.A(walker).navigate(goal.x, goal.y, goal.z));
        EXPECT_LT(s.UntilArrived(walker), 600);
        EXPECT_EQ(s.A(walker).crowdState, fnav::kAgentStateWalking) << "it stands on the turned mesh";
        // An agent without a stop distance arrives within its radius 0.6 plus 0.1 of the target;
        // the 0.05 is slack.
        EXPECT_LT(Horizontal(s.World(walker), goal), 0.7f + 0.05f);
    }
    {
        NavScene s;
        s.Zone(u8"scaled", {0, 0, 0}, {10, 10, 10}, PlaneZone(-10, -10, 20, 20), 0.0f, 2.0f);
        const fs::EntityHandle walker = s.Agent(u8"walker", {5, 0, 5});
        // A box grown by the scale of 2 would reach 20 and take in this agent at 15; the unscaled
        // one ends at 10.
        const fs::EntityHandle outside = s.Agent(u8"outside", {15, 0, 0});
        s.Start();
        EXPECT_EQ(s.A(outside).zoneIndex, -1) << "the box does not grow";
        s.A(walker).navigate(6, 0, 5);
        s.Step();
        // The target is 1 m away, so one update can move the agent only a little. Had the scale
        // been applied on the way back to the world, (5, 5) would have come out as (10, 10), about
        // 7 m off.
        EXPECT_LT(Horizontal(s.World(walker), {5, 0, 5}), 0.5f) << "positions come back unscaled";
        EXPECT_LT(s.UntilArrived(walker), 600);
        EXPECT_LT(Horizontal(s.World(walker), {6, 0, 5}), 0.75f);
    }
}

// A target on an island the agent cannot reach: the crowd walks it to the end of the partial path,
// then the walk ends as failed, and stays so, until a reachable target starts a new one.
TEST(NavigationSceneSystem, AnUnreachableTargetFinishesAsFailed)
{
    NavScene s;
    // The mainland [-20, 0] and an island [6, 16] along X, 6 m of nothing between.
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlanesZone({-20, -5, 20, 10, 6, -5, 10, 10}));
    const fs::EntityHandle walker = s.Agent(u8"walker", {-10, 0, 0});
    s.Start();
    ASSERT_TRUE(s.A(walker).navigate(11, 0, 0)) << "the island is on the mesh";
    // The same 900 is the limit and the bound checked below, so reaching it means that the walk
    // did not end in 30 seconds.
    const int steps = s.UntilArrived(walker, 900);
    ASSERT_LT(steps, 900) << "the walk never ended";
    const NavAgentComponent& a = s.A(walker);
    EXPECT_TRUE(a.finishedNav());
    EXPECT_EQ(a.targetState(), int32_t(fnav::kAgentTargetFailed));
    EXPECT_FALSE(a.navigating);
    // The agent stands at the mainland's edge near x = 0 and the target is at 11. Being finished
    // must not be mistaken for being near the target.
    EXPECT_GT(a.remaining(), 5.0f) << "the distance left is told as it is";
    const Float3 stood = s.World(walker);
    EXPECT_LT(stood.x, 0.5f);
    // Two more seconds: the ended walk must neither start again nor lose its failed state.
    s.Step(60);
    EXPECT_TRUE(s.A(walker).finishedNav());
    EXPECT_EQ(s.A(walker).targetState(), int32_t(fnav::kAgentTargetFailed)) << "the result stays readable";
    EXPECT_LT(Horizontal(s.World(walker), stood), 0.3f);

    ASSERT_TRUE(s.A(walker).navigate(-15, 0, 0));
    EXPECT_FALSE(s.A(walker).finishedNav());
    ASSERT_LT(s.UntilArrived(walker), 600);
    // A new target that can be reached clears the failure of the walk before it.
    EXPECT_NE(s.A(walker).targetState(), int32_t(fnav::kAgentTargetFailed));
    EXPECT_LT(Horizontal(s.World(walker), {-15, 0, 0}), 0.75f);
}

// navigate places its target as a path query places its ends: a point within the query's box above
// the mesh is taken (also beyond the crowd's own, smaller box), one beyond it is refused with false
// and one Warning, and the agent stops instead of walking on to its older target.
TEST(NavigationSceneSystem, NavigateTakesWhatAPathQueryTakesAndStopsOnARefusal)
{
    struct Case
    {
        const char* name;
        Float3 target;
        bool accepted;
    };
    const Case cases[] = {
        {"on the mesh", {10, 0, 0}, true},
        {"1.5 m above it", {10, 1.5f, 0}, true},
        {"3.5 m above it", {10, 3.5f, 0}, true},
        {"10 m above it", {10, 10, 0}, false},
        {"beside the mesh", {10, 0, 30}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NavScene s;
        s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
        const fs::EntityHandle walker = s.Agent(u8"walker", {-10, 0, 0});
        s.Start();
        // Gives the agent an older target and 20 updates to get moving, so that a refusal below
        // has a walk to break off.
        ASSERT_TRUE(s.A(walker).navigate(-10, 0, 15));
        s.Step(20);
        WarningLog log;
        EXPECT_EQ(s.A(walker).navigate(c.target.x, c.target.y, c.target.z), c.accepted);
        if (c.accepted)
        {
            EXPECT_LT(s.UntilArrived(walker), 600);
            EXPECT_LT(Horizontal(s.World(walker), c.target), 0.75f);
            EXPECT_TRUE(log.lines.empty());
            continue;
        }
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("agent 'walker' cannot go to"), std::string::npos) << log.lines[0];
        EXPECT_TRUE(s.A(walker).finishedNav());
        // From 3.5 m/s at an acceleration of 8 the agent needs about 0.44 s, or 13 updates, to
        // stop. It gets 30 before its place is noted; an agent still walking would cover about 3.5
        // m in the 30 after that.
        s.Step(30);
        const Float3 halted = s.World(walker);
        s.Step(30);
        EXPECT_LT(Horizontal(s.World(walker), halted), 0.05f) << "it does not walk on to the old target";
        EXPECT_GT(Horizontal(s.World(walker), {-10, 0, 15}), 3.0f);
        // Asked again each frame, it is told once.
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_FALSE(s.A(walker).navigate(c.target.x, c.target.y, c.target.z));
            s.Step();
        }
        EXPECT_EQ(log.lines.size(), 1u);
    }
    // Given before the scene starts, the target waits for the crowd; refused there, the agent stops
    // with the same Warning.
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle early = s.Agent(u8"early", {-10, 0, 0});
    // With no crowd to ask yet, true means only that the target was noted. Whether it can be used
    // is decided once the scene runs, and then shows in the Warning and in finishedNav.
    EXPECT_TRUE(s.A(early).navigate(10, 10, 0));
    WarningLog log;
    s.Start();
    s.Step(10);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("agent 'early' cannot go to (10, 10, 0)"), std::string::npos) << log.lines[0];
    EXPECT_TRUE(s.A(early).finishedNav());
    EXPECT_LT(Horizontal(s.World(early), {-10, 0, 0}), 0.05f);
}

// Many agents of one name that cannot move are told in one line with their count, once per run.
TEST(NavigationSceneSystem, AgentsThatCannotMoveAreToldOncePerNameAndZoneWithACount)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    // All 300 stand beyond the zone's face at x = 20. The one line expected for them gives the
    // place of the first, at x = 100.
    for (int i = 0; i < 300; ++i)
        s.Agent(u8"lost", {100.0f + float(i), 0, 0});
    s.Agent(u8"stray", {-100, 0, 0});
    WarningLog log;
    s.Start();
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "agent 'lost' at (100, 0, 0) is in no navigation zone; it will not move (300 agents named "
                             "'lost')",
                             "agent 'stray' at (-100, 0, 0) is in no navigation zone; it will not move"}));
    // Spawned later, in bursts and one by one, copies of the same name add no line.
    for (int frame = 0; frame < 20; ++frame)
    {
        // 20 frames of 50 agents are 1000 more of a name already told; none of them may add a
        // line, not even a new count.
        for (int i = 0; i < 50; ++i)
            s.Agent(u8"lost", {-100.0f - float(i), 0, 0});
        s.Step();
    }
    EXPECT_EQ(log.lines.size(), 2u);
    // Past the number of names told one by one, one line counts the rest.
    for (uint64_t i = 0; i < NavigationSceneSystem::kMaxAgentReports + 10; ++i)
        s.Agent(core::String(core::Format(u8"named {}", i)).Data(), {200, 0, float(i)});
    s.Step();
    // The names 'lost' and 'stray' have used two of the reports, so kMaxAgentReports - 2 of the
    // new names get a line each, and one closing line covers the others. Of kMaxAgentReports + 10
    // new names that leaves 12.
    EXPECT_EQ(log.lines.size(), 2u + NavigationSceneSystem::kMaxAgentReports - 2 + 1);
    EXPECT_NE(log.lines.back().find("12 more agents will not move"), std::string::npos) << log.lines.back();
}

TEST(NavigationSceneSystem, TheHundredAndTwentyNinthAgentFindsTheCrowdFull)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    std::vector<fs::EntityHandle> walkers;
    // A grid of 12 columns, 3 m apart, so that agents of radius 0.6 do not push each other. The
    // 129th has i = 128: column 8 and row 10, hence x = -16.5 + 24 = 7.5 and z = -16.5 + 30 =
    // 13.5, the place named in the expected Warning.
    for (int i = 0; i < 129; ++i)
        walkers.push_back(s.Agent(u8"walker", {-16.5f + float(i % 12) * 3.0f, 0, -16.5f + float(i / 12) * 3.0f}));
    WarningLog log;
    s.Start();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "agent 'walker' at (7.5, 0, 13.5): the zone's crowd is full; it will not move");
    const fs::EntityHandle last = walkers.back();
    EXPECT_EQ(s.A(last).agentIndex, -1);
    // The two indices tell the cases apart: a zone of 0 with an agent index of -1 means that the
    // agent is in a zone but got no place in its crowd.
    EXPECT_EQ(s.A(last).zoneIndex, 0);
    EXPECT_GE(s.A(walkers[127]).agentIndex, 0);
    s.A(last).navigate(0, 0, 0);
    s.Step(30);
    // Compared exactly: a target given to an agent without a slot must not cause any write to its
    // entity.
    EXPECT_EQ(s.World(last), Float3(7.5f, 0, 13.5f));
    EXPECT_EQ(log.lines.size(), 1u) << "once, at the start";
}

TEST(NavigationSceneSystem, ArrivalAndHaltingAtTheStopDistance)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle plain = s.Agent(u8"plain", {-10, 0, -5});
    const fs::EntityHandle halting = s.Agent(u8"halting", {-10, 0, 5});
    s.Start();
    s.A(plain).navigate(8, 0, -5);
    s.A(halting).navigateAt(8, 0, 5, 3.5f, 1.5f);
    // Halted the first update it came closer than 2.2 (radius 0.6 + 0.1 + 1.5).
    ASSERT_LT(s.UntilArrived(halting), 600);
    const float at = s.A(halting).remaining();
    EXPECT_LT(at, 2.2f);
    // One update covers at most 3.5 / 30, about 0.117 m, so the first distance below 2.2 cannot be
    // under 2.083; 0.02 of slack is taken off that.
    EXPECT_GT(at, 2.2f - 3.5f * kDt - 0.02f);
    // The arrival flag is seen first; after one more update the component's read-back state shows
    // that the crowd has no target.
    s.Step();
    EXPECT_EQ(s.A(halting).crowdTargetState, fnav::kAgentTargetNone);
    // It slows down from there (acceleration 8) and stays, the target not sent again.
    s.Step(60);
    const float stopped = s.A(halting).remaining();
    // Braking from 3.5 at 8 takes 3.5 * 3.5 / 16, about 0.77 m, so the agent must come to rest
    // less than 1 m past the halting point.
    EXPECT_GT(stopped, 2.2f - 1.0f);
    s.Step(30);
    EXPECT_NEAR(s.A(halting).remaining(), stopped, 0.01f);
    EXPECT_EQ(s.A(halting).crowdTargetState, fnav::kAgentTargetNone);
    ASSERT_LT(s.UntilArrived(plain), 600);
    EXPECT_LT(s.A(plain).remaining(), 0.7f);
    // Exact equality holds because the distance left is the horizontal one, measured from the same
    // position that was written to the entity.
    EXPECT_EQ(s.A(plain).remaining(), Horizontal(s.World(plain), {8, 0, -5}));
    // The crowd keeps its target: the agent goes on to the target itself.
    s.Step(60);
    EXPECT_NE(s.A(plain).crowdTargetState, fnav::kAgentTargetNone);
    EXPECT_LT(s.A(plain).remaining(), 0.3f);

    EXPECT_TRUE(s.A(halting).finishedNav());
    EXPECT_TRUE(s.A(halting).navigating) << "only stop clears it";
}

TEST(NavigationSceneSystem, SpeedChangesArePassedOnRadiusChangesAreNot)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle walker = s.Agent(u8"walker", {-10, 0, 0});
    s.Start();
    s.A(walker).navigate(10, 0, 0);
    s.Step(5);
    EXPECT_EQ(s.Detour(walker)->params.maxSpeed, 3.5f);
    s.A(walker).radius = 0.3f;
    s.Step();
    EXPECT_EQ(s.Detour(walker)->params.radius, 0.6f) << "a radius change alone is not passed on";
    s.A(walker).setSpeed(1.25f);
    // The setter only changes the component; the crowd gets the value when the next update finds
    // it different from the applied one.
    EXPECT_EQ(s.Detour(walker)->params.maxSpeed, 3.5f) << "only at the next update";
    s.Step();
    EXPECT_EQ(s.Detour(walker)->params.maxSpeed, 1.25f);
    EXPECT_EQ(s.Detour(walker)->params.radius, 0.3f) << "with the speed, the whole parameter set";
    EXPECT_EQ(s.A(walker).appliedMaxSpeed, 1.25f);
    // A NaN speed reaches Detour as 0, an absurd acceleration as 1e4.
    s.A(walker).maxSpeed = std::numeric_limits<float>::quiet_NaN();
    s.A(walker).maxAcceleration = 1e30f;
    s.Step();
    EXPECT_EQ(s.Detour(walker)->params.maxSpeed, 0.0f);
    EXPECT_EQ(s.Detour(walker)->params.maxAcceleration, 1e4f);
    // The odd values must not reach the position: a single NaN there would spread to the entity's
    // transform.
    EXPECT_TRUE(std::isfinite(s.World(walker).x));
}

TEST(NavigationSceneSystem, OnlyNavigatingAgentsThatMoveTheirEntityAreWritten)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle ghost = s.Agent(u8"ghost", {-10, 0, 3});
    const fs::EntityHandle pusher = s.Agent(u8"pusher", {-6, 0, 0});
    const fs::EntityHandle bystander = s.Agent(u8"bystander", {0, 0, 0});
    s.A(ghost).moveEntity = false;
    s.Start();
    s.A(ghost).navigate(10, 0, 3);
    s.A(pusher).navigate(6, 0, 0); // straight through the bystander
    // Four seconds, at most 14 m of walking: enough for the pusher to get past the bystander 6 m
    // ahead.
    s.Step(120);
    EXPECT_EQ(s.World(ghost), Float3(-10, 0, 3));
    EXPECT_GT(s.A(ghost).velocityX(), 0.5f);
    EXPECT_EQ(s.A(ghost).state(), fnav::kAgentStateWalking);
    // The ghost's entity has not moved, yet less than 17 of its 20 m are left: the distance is
    // measured from the crowd's agent, not from the entity.
    EXPECT_LT(s.A(ghost).remaining(), 20.0f - 3.0f);
    EXPECT_GT(s.World(pusher).x, 0.0f);
    EXPECT_EQ(s.World(bystander), Float3(0, 0, 0)) << "never navigated: never written";
    EXPECT_EQ(s.A(bystander).state(), fnav::kAgentStateWalking) << "but read back";
}

TEST(NavigationSceneSystem, NavigateThenStopInOneFrameDoesNotMove)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle walker = s.Agent(u8"walker", {-10, 0, 0});
    s.Start();
    s.A(walker).navigate(10, 0, 0);
    // No update lies between the two calls, so both requests reach the system together and the
    // stop has to win.
    s.A(walker).stop();
    s.Step(30);
    EXPECT_FALSE(s.A(walker).targetPending || s.A(walker).stopPending);
    EXPECT_EQ(s.A(walker).targetState(), fnav::kAgentTargetNone);
    // The crowd's agent is checked with a tolerance, since the crowd places it on the mesh; the
    // entity below is compared exactly, since nothing may have written it.
    EXPECT_LT(Horizontal({s.Detour(walker)->npos[0], 0, s.Detour(walker)->npos[2]}, {-10, 0, 0}), 0.05f);
    EXPECT_EQ(s.World(walker), Float3(-10, 0, 0));
}

TEST(NavigationSceneSystem, AReplacedZoneResourceRebuildsTheCrowd)
{
    NavScene s;
    // The zone refers to its resource through this handle, so Replace can change the content under
    // a running scene as a reload would.
    core::RefPtr<fr::ResourceHandle> handle = core::MakeRef<fr::ResourceHandle>(core::DefaultAllocator());
    handle->Replace(PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle field = s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, nullptr);
    s.zones->Get(field)->zone.Assign(fr::Proxy<fnav::NavigationZoneResource>(handle));
    const fs::EntityHandle walker = s.Agent(u8"walker", {-10, 0, 0});
    const fs::EntityHandle idle = s.Agent(u8"idle", {0, 0, 8});
    s.Start();
    s.A(walker).navigate(10, 0, 0);
    s.Step(30);
    const float before = s.World(walker).x;
    // Kept only to be compared. After the valid replacement the test compares resources instead,
    // because a new crowd could be allocated at the address of the old one.
    const void* oldCrowd = s.system->Zones()[0].crowd->NativeHandle();
    // An invalid replacement is not taken: the old crowd stays.
    handle->Replace(core::MakeRef<fnav::NavigationZoneResource>(core::DefaultAllocator(), core::DefaultAllocator()));
    s.Step();
    EXPECT_EQ(s.system->Zones()[0].crowd->NativeHandle(), oldCrowd);
    core::RefPtr<fnav::NavigationZoneResource> reloaded = PlaneZone(-20, -20, 40, 40);
    handle->Replace(reloaded);
    s.Step();
    EXPECT_EQ(s.system->Zones()[0].resource.Get(), reloaded.Get());
    EXPECT_GE(s.A(walker).agentIndex, 0);
    EXPECT_GE(s.A(idle).agentIndex, 0);
    EXPECT_EQ(s.A(idle).targetState(), fnav::kAgentTargetNone);
    // The 0.2 is slack for placing the agent on the new mesh. Falling back to its starting place
    // would put it near x = -10 again.
    EXPECT_GE(s.World(walker).x, before - 0.2f) << "re-added where it stood";
    ASSERT_LT(s.UntilArrived(walker), 600) << "sent to its target again";
    EXPECT_LT(Horizontal(s.World(walker), {10, 0, 0}), 0.7f);
}

TEST(NavigationSceneSystem, WithoutZonesAgentsAreToldAndNothingRuns)
{
    NavScene s;
    const fs::EntityHandle a = s.Agent(u8"a", {1, 2, 3});
    const fs::EntityHandle b = s.Agent(u8"b", {-1, 0, 0});
    WarningLog log;
    s.Start();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"agent 'a' at (1, 2, 3) is in no navigation zone; it will not move",
                                                    "agent 'b' at (-1, 0, 0) is in no navigation zone; it will not move"}));
    s.A(a).navigate(5, 0, 0);
    s.Step(5);
    // A pending target is cleared when the system handles it, so the flag still being set shows
    // that the updates passed it by.
    EXPECT_TRUE(s.A(a).targetPending) << "OnUpdate did nothing";
    EXPECT_EQ(s.World(a), Float3(1, 2, 3));
    EXPECT_EQ(s.A(b).zoneIndex, -1);
    // Agents added while nothing runs are not queued either.
    s.Agent(u8"late", {0, 0, 0});
    s.Step(2);
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(NavigationSceneSystem, StoppingResetsIndicesAndFlags)
{
    NavScene s;
    const fs::EntityHandle field = s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle walker = s.Agent(u8"walker", {-10, 0, 0});
    // A setting belongs to the system and not to the run, so it must outlive the stop that clears
    // the indices and zones.
    s.system->Settings().debugDraw = true;
    s.Start();
    s.A(walker).navigate(10, 0, 0);
    s.Step(10);
    s.scene.Stop();
    EXPECT_EQ(s.A(walker).agentIndex, -1);
    EXPECT_EQ(s.A(walker).zoneIndex, -1);
    EXPECT_FALSE(s.A(walker).navigating);
    // An agent that has been stopped counts as arrived, so code that waits for an arrival does not
    // hang after the stop.
    EXPECT_TRUE(s.A(walker).arrived);
    EXPECT_EQ(s.zones->Get(field)->runtimeIndex, -1);
    EXPECT_EQ(s.system->Zones().Size(), 0u);
    EXPECT_TRUE(s.system->Settings().debugDraw);
    // A second run builds everything again.
    s.scene.Start();
    EXPECT_EQ(s.zones->Get(field)->runtimeIndex, 0);
    EXPECT_GE(s.A(walker).agentIndex, 0);
}

TEST(NavigationSceneSystem, TheFourWarningsOnceAtTheStart)
{
    NavScene s;
    // The line break in the name has to come out escaped, as a backslash and an n, so that one
    // warning stays one line. The box lies around x = 100, away from all the agents.
    s.Zone(u8"hollow\nzone", {100, 0, 0}, {5, 5, 5}, nullptr);
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    s.Agent(u8"lost", {50, 0, 0.5f});
    // At a height of 6 this agent is inside the zone's box, whose half height is 10, but too far
    // above the mesh to be placed. That gives it a different message from 'lost', which is in no
    // box.
    s.Agent(u8"floating", {0, 6, 0});
    s.Agent(u8"fine", {0, 0, 0});
    WarningLog log;
    s.Start();
    s.Step(10);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "navigation zone 'hollow\\nzone' has no usable navmesh (no asset, not baked, or it did not load); agents "
                  "in it will not move",
                  "agent 'lost' at (50, 0, 0.5) is in no navigation zone; it will not move",
                  "agent 'floating' at (0, 6, 0) found no navmesh where it stands; it will not move (is it on baked "
                  "ground, and was the zone baked?)"}));
}

// Mend: a parented agent is written through its parent, so it lands on its world target.
TEST(NavigationSceneSystem, AParentedAgentReachesItsWorldTarget)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle parent = s.Entity(u8"parent", {10, 0, 0}, 90.0f);
    const fs::EntityHandle walker = s.Agent(u8"walker", {0, 0, 0});
    // The walker keeps its local transform of (0, 0, 0), so it now stands at the parent's place,
    // (10, 0, 0). Its world target (10, 0, 8) written as a local position would be turned by 90
    // degrees and shifted another 10 m.
    s.scene.SetParent(walker, parent);
    s.Start();
    ASSERT_EQ(s.World(walker), Float3(10, 0, 0));
    s.A(walker).navigate(10, 0, 8);
    ASSERT_LT(s.UntilArrived(walker), 600);
    s.Step(30);
    EXPECT_LT(Horizontal(s.World(walker), {10, 0, 8}), 0.7f);
}

// Mend: agents added after the start join a crowd; removed ones give their slot back.
TEST(NavigationSceneSystem, LateAgentsWalkAndRemovedAgentsLeaveTheCrowd)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle early = s.Agent(u8"early", {-10, 0, -10});
    s.Start();
    s.Step();
    const fs::EntityHandle late = s.Agent(u8"late", {-10, 0, 0});
    // The target is given before the agent has joined a crowd; it has to wait and take effect once
    // the next update has placed the agent.
    s.A(late).navigate(10, 0, 0);
    s.Step();
    EXPECT_EQ(s.A(late).zoneIndex, 0);
    EXPECT_GE(s.A(late).agentIndex, 0);
    EXPECT_NE(s.A(late).agentIndex, s.A(early).agentIndex);
    ASSERT_LT(s.UntilArrived(late), 600);
    EXPECT_LT(Horizontal(s.World(late), {10, 0, 0}), 0.7f);

    // An agent made and destroyed one at a time, 200 times, never fills the 128 slots.
    WarningLog log;
    for (int i = 0; i < 200; ++i)
    {
        const fs::EntityHandle e = s.Agent(u8"brief", {float(i % 20) - 10.0f, 0, 5});
        s.Step();
        // 'early' and 'late' hold two of the 128 slots. If destroyed agents kept theirs, the other
        // 126 would be used up and this would fail at i = 126.
        ASSERT_GE(s.A(e).agentIndex, 0) << i;
        s.scene.DestroyEntity(e);
        s.Step();
    }
    // Removing a component takes its crowd agent at once.
    const int slot = s.A(late).agentIndex;
    auto* crowd = static_cast<dtCrowd*>(s.system->Zones()[0].crowd->NativeHandle());
    ASSERT_TRUE(crowd->getAgent(slot)->active);
    s.agents->RemoveComponent(late);
    // No update has run since the removal, so the slot must be freed by the removal itself and not
    // by the next scene update.
    EXPECT_FALSE(crowd->getAgent(slot)->active);
    EXPECT_TRUE(log.lines.empty());
}

// Late agents beyond a full crowd are reported once per zone and run.
TEST(NavigationSceneSystem, ALateFullCrowdIsReportedOnce)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    // Exactly as many agents as the crowd has slots, so the start gives no full-crowd Warning and
    // every later agent is one too many.
    for (int i = 0; i < 128; ++i)
        s.Agent(u8"walker", {-16.5f + float(i % 12) * 3.0f, 0, -16.5f + float(i / 12) * 3.0f});
    s.Start();
    WarningLog log;
    std::vector<fs::EntityHandle> late;
    for (int i = 0; i < 20; ++i)
    {
        // One agent per update, so each is handled in a different frame: the single line expected
        // must come from a memory that lasts over the run, not from grouping within one frame.
        late.push_back(s.Agent(u8"extra", {0, 0, 0}));
        s.Step();
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"agent 'extra' at (0, 0, 0): the zone's crowd is full; it will not move"}));
    EXPECT_EQ(s.A(late.back()).agentIndex, -1);
}

// A record read over a running agent (a snapshot restored, say) gives its old crowd slot back and
// places it again.
TEST(NavigationSceneSystem, ARecordReadOverARunningAgentKeepsTheCrowdTidy)
{
    NavScene s;
    s.Zone(u8"field", {0, 0, 0}, {20, 10, 20}, PlaneZone(-20, -20, 40, 40));
    const fs::EntityHandle walker = s.Agent(u8"walker", {-10, 0, 0});
    s.Start();
    const int slot = s.A(walker).agentIndex;
    ASSERT_GE(slot, 0);
    // The record is written while the agent is in the crowd, so reading it back replaces a
    // component that holds a live slot.
    const std::string record =
        render_test::WriteWith(true, [&](core::ISerializer& w) { s.agents->WriteComponent(w, walker); });
    auto* crowd = static_cast<dtCrowd*>(s.system->Zones()[0].crowd->NativeHandle());
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(render_test::ReadWith(record, true, [&](core::ISerializer& r) { s.agents->ReadComponent(r, walker); }),
                  core::ErrorCode::Ok);
        // Checked before the step: reading the record must free the slot at once, or the crowd
        // would keep an agent that no component refers to.
        EXPECT_FALSE(crowd->getAgent(slot)->active);
        s.Step();
        // Detour hands out the first free slot, so the same number returns only if the old one was
        // really given back. A leaked slot would show as a higher index by the first round.
        EXPECT_EQ(s.A(walker).agentIndex, slot) << "the same slot, taken again";
    }
    // After three rounds of reading, the agent must still take a target and walk to it, not just
    // hold a slot.
    s.A(walker).navigate(10, 0, 0);
    EXPECT_LT(s.UntilArrived(walker), 600);
}
