// Queries and crowds on baked meshes: invalid objects on an empty mesh, paths around a box and
// between islands, refused lookups, the values handed to DetourCrowd and read back from it, an
// agent walking to its target, and hostile values that must not reach Detour.
#include "Foundation/Navigation/NavigationCrowd.h"
#include "Foundation/Navigation/NavigationMesh.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationQuery.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"

#include <gtest/gtest.h>
#include <recastnavigation/DetourCrowd.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace foundation;
using core::ErrorCode;
using core::Float3;
using navigation::NavigationAgentParams;
using navigation::NavigationCrowd;
using navigation::NavigationMesh;
using navigation::NavigationMeshQuery;
using navigation::NavigationPath;
using test::navigation::TriangleSoup;

// NaN compares unequal even to itself, so no equality check could confirm it; the tests pass it in
// and look at what stays unchanged.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds the soup into a blob and loads that blob into a heap-allocated mesh, so its address stays
// the same while callers keep references to it. A failed build or load marks the test as failed
// but still returns a mesh, possibly an empty one.
std::unique_ptr<NavigationMesh> Bake(const TriangleSoup& soup)
{
    navigation::NavigationBakeParams params;
    // At 9.6 m a tile, the 40 m plane needs five tiles a side (40 / 9.6 = 4.2) and a 10 m island
    // two, so paths have to cross tile borders.
    params.tileSize = 32; // 9.6 m tiles: every scene here has several
    core::Array<std::byte> blob;
    auto mesh = std::make_unique<NavigationMesh>(core::DefaultAllocator());
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(navigation::NavigationMeshBuilder::Build(soup.vertices, soup.indices, params, blob).IsOk());
    EXPECT_TRUE(mesh->Load(blob).IsOk());
    return mesh;
}

// A 40 x 40 plane with a 4 x 4 box, 2 m high, in its middle.
const NavigationMesh& PlaneWithBox()
{
    // Baked on the first call and kept until the program ends, so the tests share one mesh and it
    // outlives their queries and crowds. Being const, it cannot carry changes from one test to the
    // next.
    static const std::unique_ptr<NavigationMesh> mesh = [] {
        TriangleSoup soup;
        test::navigation::AddPlane(soup, 0, 0, 40, 40);
        test::navigation::AddBox(soup, 20, 20, 2, 2, 2.0f);
        return Bake(soup);
    }();
    return *mesh;
}

// Two 10 x 10 islands 10 m apart along x.
const NavigationMesh& TwoIslands()
{
    // Nothing covers x from 10 to 20, so no polygons link the two planes.
    static const std::unique_ptr<NavigationMesh> mesh = [] {
        TriangleSoup soup;
        test::navigation::AddPlane(soup, 0, 0, 10, 10);
        test::navigation::AddPlane(soup, 20, 0, 10, 10);
        return Bake(soup);
    }();
    return *mesh;
}

// In order: radius, height, maximum speed and maximum acceleration. Later tests compare Detour's
// copy with these numbers.
const NavigationAgentParams kWalker{0.5f, 2.0f, 3.5f, 8.0f};

// Reads the agent as Detour stores it, past the wrapper. The crowd must be valid, since an invalid
// one has a null handle. The pointer leads into the crowd's own agent pool, so it shows later
// changes without being fetched again.
const dtCrowdAgent* Detour(const NavigationCrowd& crowd, int agent)
{
    return static_cast<dtCrowd*>(crowd.NativeHandle())->getAgent(agent);
}

bool IsFinite(Float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(NavigationQueryAndCrowd, OnAnEmptyMeshEverythingIsInvalid)
{
    // Load is never called on this mesh, so there is nothing for a query or a crowd to work on.
    const NavigationMesh empty(core::DefaultAllocator());
    const NavigationMeshQuery query(core::DefaultAllocator(), empty);
    EXPECT_FALSE(query.IsValid());
    // The 7s are a marker: a failed lookup has to leave the caller's point as it was.
    Float3 out{7, 7, 7};
    EXPECT_FALSE(query.FindNearestPoint({1, 0, 1}, out));
    EXPECT_EQ(out.x, 7.0f);
    NavigationPath path;
    // Filled beforehand so that a failed search can be seen to clear both the points and the flag,
    // leaving no old path to be followed by mistake.
    path.points.PushBack({1, 2, 3});
    path.complete = true;
    EXPECT_EQ(query.FindPath({1, 0, 1}, {2, 0, 2}, path).Code(), ErrorCode::Internal);
    EXPECT_TRUE(path.points.IsEmpty());
    EXPECT_FALSE(path.complete);

    NavigationCrowd crowd(core::DefaultAllocator(), empty, 16, 0.6f);
    EXPECT_FALSE(crowd.IsValid());
    EXPECT_EQ(crowd.NativeHandle(), nullptr);
    EXPECT_EQ(crowd.AddAgent({1, 0, 1}, kWalker), -1);
    const navigation::NavigationAgentState state = crowd.AgentState(0);
    EXPECT_FALSE(state.valid);
    EXPECT_EQ(state.state, 0);
    EXPECT_EQ(state.targetState, 0);
    EXPECT_EQ(state.desiredSpeed, 0.0f);
    EXPECT_EQ(state.corners, 0);
    EXPECT_FALSE(crowd.SetTarget(0, {1, 0, 1}));
    EXPECT_FALSE(crowd.IsAgentValid(0));
    // These four return nothing; the check is that they come back at all when there is no Detour
    // crowd behind them.
    crowd.Update(0.1f);
    crowd.ClearTarget(0);
    crowd.RemoveAgent(0);
    crowd.SetAgentParams(0, kWalker);
    EXPECT_EQ(crowd.AgentPosition(0).x, 0.0f);
    EXPECT_EQ(crowd.AgentVelocity(0).x, 0.0f);
}

TEST(NavigationCrowd, AgentCountsAndTheMaximumRadiusDecideTheCrowd)
{
    const NavigationMesh& mesh = PlaneWithBox();
    // Both ends of the range are tried: zero and below, one past the maximum, and the largest int.
    // A count of 1 is the smallest accepted.
    for (int count : {0, -1, navigation::kCrowdMaxAgents + 1, std::numeric_limits<int>::max()})
        EXPECT_FALSE(NavigationCrowd(core::DefaultAllocator(), mesh, count, 0.6f).IsValid()) << count;
    EXPECT_TRUE(NavigationCrowd(core::DefaultAllocator(), mesh, 1, 0.6f).IsValid());

    // Detour places agents within (2r, 1.5r, 2r) of the maximum radius r.
    struct Case
    {
        float given, used;
    };
    // A radius that is zero, negative, NaN or infinite falls back to 0.6 and does not make the
    // crowd invalid. For NaN the extents are therefore 1.2, 0.9 and 1.2; for a given 1.0 they are
    // 2.0, 1.5 and 2.0.
    for (const Case c : {Case{1.0f, 1.0f}, Case{0.0f, 0.6f}, Case{-2.0f, 0.6f}, Case{kNaN, 0.6f}, Case{kInf, 0.6f}})
    {
        const NavigationCrowd crowd(core::DefaultAllocator(), mesh, 8, c.given);
        ASSERT_TRUE(crowd.IsValid()) << c.given;
        const float* extents = static_cast<dtCrowd*>(crowd.NativeHandle())->getQueryHalfExtents();
        EXPECT_FLOAT_EQ(extents[0], c.used * 2.0f) << c.given;
        EXPECT_FLOAT_EQ(extents[1], c.used * 1.5f) << c.given;
        EXPECT_FLOAT_EQ(extents[2], c.used * 2.0f) << c.given;
    }
}

TEST(NavigationMeshQuery, PathsGoAroundTheBoxAndStopShortBetweenIslands)
{
    const NavigationMeshQuery query(core::DefaultAllocator(), PlaneWithBox());
    ASSERT_TRUE(query.IsValid());
    Float3 nearest;
    // The point hangs 1.5 m over open plane, so only its height should change. The height gets a
    // wide tolerance because Recast builds the surface from voxels and it need not lie exactly at
    // y = 0.
    ASSERT_TRUE(query.FindNearestPoint({5, 1.5f, 5}, nearest));
    EXPECT_NEAR(nearest.x, 5.0f, 1e-3f);
    EXPECT_NEAR(nearest.z, 5.0f, 1e-3f);
    EXPECT_NEAR(nearest.y, 0.0f, 0.5f);

    NavigationPath path;
    // The straight line at z = 20 runs through the box, which spans 18 to 22 on both axes. A
    // detour needs at least one corner between start and end, hence three points or more.
    ASSERT_TRUE(query.FindPath({8, 0, 20}, {32, 0, 20}, path).IsOk());
    EXPECT_TRUE(path.complete);
    ASSERT_GE(path.points.Size(), 3u);
    // A fresh path is allocated to the exact number of points, with no spare room from growth.
    EXPECT_EQ(path.points.Capacity(), path.points.Size());
    EXPECT_NEAR(path.points[0].x, 8.0f, 1e-3f);
    EXPECT_NEAR(path.points[path.points.Size() - 1].x, 32.0f, 1e-3f);
    // A point is inside the box only when it is within 2 m of the centre on both axes; being close
    // on one axis is normal while passing a side.
    for (const Float3& p : path.points)
        EXPECT_FALSE(std::fabs(p.x - 20.0f) < 2.0f && std::fabs(p.z - 20.0f) < 2.0f) << p.x << ", " << p.z;

    // A reused path keeps its storage when the next one is no longer.
    const float* storage = &path.points.Data()->x;
    ASSERT_TRUE(query.FindPath({8, 0, 20}, {32, 0, 20}, path).IsOk());
    EXPECT_EQ(&path.points.Data()->x, storage);

    const NavigationMeshQuery islands(core::DefaultAllocator(), TwoIslands());
    // An unreachable end on the mesh is not an error: the call succeeds, complete is false, and
    // the path stops on the first island, at x below 10.
    ASSERT_TRUE(islands.FindPath({5, 0, 5}, {25, 0, 5}, path).IsOk());
    EXPECT_FALSE(path.complete);
    ASSERT_FALSE(path.points.IsEmpty());
    EXPECT_LT(path.points[path.points.Size() - 1].x, 10.0f);
}

TEST(NavigationMeshQuery, EndsWhoseSearchBoxTouchesNothingAreNotFound)
{
    const NavigationMeshQuery query(core::DefaultAllocator(), PlaneWithBox());
    const Float3 inside{5, 0, 5};
    struct Case
    {
        const char* name;
        Float3 point;
    };
    const float huge = 1e30f;
    // The first point is 5 m up, where the 1.5 m of the test above was still found; the second is
    // 5 m past the plane's edge at x = 40. The value 1e30 is finite, so a check for NaN and
    // infinity alone would let it through.
    for (const Case& c : {Case{"above the box's reach", {5, 4.5f + 0.5f, 5}}, Case{"off the plane", {45, 0, 5}},
                          Case{"NaN", {kNaN, 0, 5}}, Case{"infinite", {5, 0, kInf}}, Case{"far beyond the tiles", {huge, 0, -huge}}})
    {
        NavigationPath path;
        path.points.PushBack({});
        EXPECT_EQ(query.FindPath(inside, c.point, path).Code(), ErrorCode::NotFound) << c.name << " at the end";
        EXPECT_TRUE(path.points.IsEmpty());
        EXPECT_EQ(query.FindPath(c.point, inside, path).Code(), ErrorCode::NotFound) << c.name << " at the start";
        Float3 out{9, 9, 9};
        EXPECT_FALSE(query.FindNearestPoint(c.point, out)) << c.name;
        EXPECT_EQ(out.x, 9.0f);
    }
}

TEST(NavigationCrowd, AgentParametersAndTargetStatesTravelAsFixed)
{
    NavigationCrowd crowd(core::DefaultAllocator(), PlaneWithBox(), 8, 0.6f);
    ASSERT_TRUE(crowd.IsValid());
    const int agent = crowd.AddAgent({5, 0, 5}, kWalker);
    ASSERT_GE(agent, 0);
    // A reference into Detour's pool, so the checks after SetAgentParams read the new values
    // through it.
    const dtCrowdAgentParams& p = Detour(crowd, agent)->params;
    EXPECT_EQ(p.radius, 0.5f);
    EXPECT_EQ(p.height, 2.0f);
    EXPECT_EQ(p.maxSpeed, 3.5f);
    EXPECT_EQ(p.maxAcceleration, 8.0f);
    // Both ranges follow from the radius: 12 x 0.5 = 6 and 30 x 0.5 = 15. With the later radius of
    // 0.4 they become 4.8 and 12.
    EXPECT_FLOAT_EQ(p.collisionQueryRange, 6.0f);
    EXPECT_FLOAT_EQ(p.pathOptimizationRange, 15.0f);
    EXPECT_EQ(p.separationWeight, 2.0f);
    EXPECT_EQ(p.updateFlags, 0x1F);
    EXPECT_EQ(p.obstacleAvoidanceType, 3);
    EXPECT_EQ(p.queryFilterType, 0);
    EXPECT_EQ(p.userData, nullptr);

    // New values replace the four and both ranges; the rest stays as Detour holds it.
    static_cast<dtCrowd*>(crowd.NativeHandle())->getEditableAgent(agent)->params.separationWeight = 5.0f;
    crowd.SetAgentParams(agent, {0.4f, 1.8f, 2.0f, 4.0f});
    EXPECT_EQ(p.radius, 0.4f);
    EXPECT_EQ(p.height, 1.8f);
    EXPECT_EQ(p.maxSpeed, 2.0f);
    EXPECT_EQ(p.maxAcceleration, 4.0f);
    EXPECT_FLOAT_EQ(p.collisionQueryRange, 4.8f);
    EXPECT_FLOAT_EQ(p.pathOptimizationRange, 12.0f);
    EXPECT_EQ(p.separationWeight, 5.0f);
    EXPECT_EQ(p.updateFlags, 0x1F);

    navigation::NavigationAgentState state = crowd.AgentState(agent);
    EXPECT_TRUE(state.valid);
    EXPECT_EQ(state.state, navigation::kAgentStateWalking);
    EXPECT_EQ(state.targetState, navigation::kAgentTargetNone);
    // SetTarget only files the request. The state stays pending until an Update runs the path
    // search, and here one step is enough to reach valid with corners and a desired speed.
    ASSERT_TRUE(crowd.SetTarget(agent, {35, 0, 35}));
    EXPECT_EQ(crowd.AgentState(agent).targetState, navigation::kAgentTargetPending);
    crowd.Update(1.0f / 60.0f);
    state = crowd.AgentState(agent);
    EXPECT_EQ(state.targetState, navigation::kAgentTargetValid);
    EXPECT_GT(state.corners, 0);
    EXPECT_GT(state.desiredSpeed, 0.0f);
    // Clearing shows at once, without another Update.
    crowd.ClearTarget(agent);
    EXPECT_EQ(crowd.AgentState(agent).targetState, navigation::kAgentTargetNone);

    // Every Detour target state, and one it does not have (a failed path search cannot be caused
    // on purpose: DetourCrowd turns partial paths into valid ones and retries failed searches).
    struct Mapping
    {
        unsigned char detour;
        uint8_t code;
    };
    // Detour's three states of a search in progress all become 1, and so does the unknown 200. The
    // codes are written as plain numbers, so renumbering the constants fails here.
    for (const Mapping m : {Mapping{DT_CROWDAGENT_TARGET_NONE, 0}, Mapping{DT_CROWDAGENT_TARGET_FAILED, 4},
                            Mapping{DT_CROWDAGENT_TARGET_VALID, 2}, Mapping{DT_CROWDAGENT_TARGET_REQUESTING, 1},
                            Mapping{DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE, 1},
                            Mapping{DT_CROWDAGENT_TARGET_WAITING_FOR_PATH, 1},
                            Mapping{DT_CROWDAGENT_TARGET_VELOCITY, 3}, Mapping{200, 1}})
    {
        // The state is forged in the pool and read back at once; no Update follows, so Detour
        // never acts on it.
        static_cast<dtCrowd*>(crowd.NativeHandle())->getEditableAgent(agent)->targetState = m.detour;
        EXPECT_EQ(crowd.AgentState(agent).targetState, m.code) << int(m.detour);
    }
}

TEST(NavigationCrowd, AnAgentWalksTenMetresInSixSecondsWithoutANaN)
{
    NavigationCrowd crowd(core::DefaultAllocator(), PlaneWithBox(), 8, PlaneWithBox().BakedAgentRadius());
    const int agent = crowd.AddAgent({5, 0, 8}, kWalker);
    ASSERT_GE(agent, 0);
    const Float3 target{15, 0, 8};
    ASSERT_TRUE(crowd.SetTarget(agent, target));
    int steps = 0;
    float distance = 10.0f;
    // 360 steps of 1/60 s are the six seconds. At 3.5 m/s the 10 m take about 2.9 s, plus a little
    // for speeding up, which leaves ample slack.
    for (; steps < 360 && distance > 0.3f; ++steps)
    {
        crowd.Update(1.0f / 60.0f);
        const Float3 at = crowd.AgentPosition(agent);
        // Has to stop the test here: a NaN position makes the distance NaN, the loop condition
        // false, and the loop would end as if the agent had arrived.
        ASSERT_TRUE(IsFinite(at)) << "step " << steps;
        ASSERT_TRUE(IsFinite(crowd.AgentVelocity(agent))) << "step " << steps;
        // Height is left out, since the agent stands on the baked surface and not exactly at the
        // target's y.
        distance = std::hypot(at.x - target.x, at.z - target.z);
    }
    EXPECT_LE(distance, 0.3f) << "after " << steps << " steps";
    // Stricter than the distance check: arriving on the very last step passes that one but fails
    // here.
    EXPECT_LT(steps, 360);
}

TEST(NavigationCrowd, StepsThatAreNotPositiveAndRemovedAgentsChangeNothing)
{
    NavigationCrowd crowd(core::DefaultAllocator(), PlaneWithBox(), 8, 0.6f);
    const int agent = crowd.AddAgent({5, 0, 5}, kWalker);
    ASSERT_TRUE(crowd.SetTarget(agent, {15, 0, 5}));
    const Float3 before = crowd.AgentPosition(agent);
    // One accepted step would take the target out of pending, so a state that is still pending
    // proves the step was dropped, even where the agent would hardly have moved.
    for (float dt : {0.0f, -1.0f / 60.0f, -kInf, kNaN, kInf})
    {
        crowd.Update(dt);
        EXPECT_EQ(crowd.AgentState(agent).targetState, navigation::kAgentTargetPending) << dt;
        EXPECT_EQ(crowd.AgentPosition(agent).x, before.x) << dt;
    }

    const int removed = crowd.AddAgent({8, 0, 5}, kWalker);
    ASSERT_GE(removed, 0);
    crowd.RemoveAgent(removed);
    EXPECT_FALSE(crowd.IsAgentValid(removed));
    // Detour keeps the slot and its old values after removal, so the walker's radius and speed
    // must still be there once the call has been ignored.
    const dtCrowdAgentParams& p = Detour(crowd, removed)->params;
    crowd.SetAgentParams(removed, {1.0f, 1.0f, 1.0f, 1.0f});
    EXPECT_EQ(p.radius, 0.5f);
    EXPECT_EQ(p.maxSpeed, 3.5f);
    EXPECT_FALSE(crowd.AgentState(removed).valid);
    // A removed agent reports the origin, not the x = 8 where it stood.
    EXPECT_EQ(crowd.AgentPosition(removed).x, 0.0f);
}

TEST(NavigationCrowd, HostileValuesNeverReachDetour)
{
    NavigationCrowd crowd(core::DefaultAllocator(), PlaneWithBox(), 4, 0.6f);
    for (const Float3 at : {Float3{kNaN, 0, 5}, Float3{5, kInf, 5}, Float3{1e30f, 0, 5}})
        EXPECT_EQ(crowd.AddAgent(at, kWalker), -1);
    // One bad value among the four is enough to refuse the agent. Seven adds fail before the next
    // one succeeds in a crowd of four, so refusals use up no slots.
    for (const NavigationAgentParams params : {NavigationAgentParams{kNaN, 2, 3, 8}, NavigationAgentParams{0.5f, kInf, 3, 8},
                                               NavigationAgentParams{0.5f, 2, -kInf, 8}, NavigationAgentParams{0.5f, 2, 3, kNaN}})
        EXPECT_EQ(crowd.AddAgent({5, 0, 5}, params), -1);

    // Negative values are taken as 0, a radius past the limit as the limit.
    const int agent = crowd.AddAgent({5, 0, 5}, {-1.0f, -2.0f, -3.0f, -4.0f});
    ASSERT_GE(agent, 0);
    const dtCrowdAgentParams& p = Detour(crowd, agent)->params;
    EXPECT_EQ(p.radius, 0.0f);
    EXPECT_EQ(p.height, 0.0f);
    EXPECT_EQ(p.maxSpeed, 0.0f);
    EXPECT_EQ(p.maxAcceleration, 0.0f);
    EXPECT_EQ(p.collisionQueryRange, 0.0f);
    // The radius is cut first and the range derived from the result; taken from the raw value the
    // range would be 1.2e31.
    crowd.SetAgentParams(agent, {1e30f, 2.0f, 3.5f, 8.0f});
    EXPECT_FLOAT_EQ(p.radius, 0.6f * navigation::kCrowdAgentRadiusLimit);
    EXPECT_FLOAT_EQ(p.collisionQueryRange, 0.6f * navigation::kCrowdAgentRadiusLimit * 12.0f);
    // A NaN in one field drops the whole call: the height stays 2 although the 1 passed with it
    // was valid.
    crowd.SetAgentParams(agent, {kNaN, 1.0f, 1.0f, 1.0f});
    EXPECT_FLOAT_EQ(p.radius, 0.6f * navigation::kCrowdAgentRadiusLimit);
    EXPECT_EQ(p.height, 2.0f);

    for (const Float3 target : {Float3{kNaN, 0, 0}, Float3{0, 0, -kInf}, Float3{-1e30f, 0, 1e30f}})
        EXPECT_FALSE(crowd.SetTarget(agent, target));
    // In a crowd of four, 4 is the first index past the end, and -1 is what a failed AddAgent
    // returns, so an unchecked result is turned away too.
    for (int index : {-1, 4, 1 << 20, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
    {
        EXPECT_FALSE(crowd.SetTarget(index, {5, 0, 5})) << index;
        EXPECT_FALSE(crowd.IsAgentValid(index));
        EXPECT_FALSE(crowd.AgentState(index).valid);
        EXPECT_EQ(crowd.AgentPosition(index).x, 0.0f);
        crowd.SetAgentParams(index, kWalker);
        crowd.ClearTarget(index);
        crowd.RemoveAgent(index);
    }
    // A huge finite step moves agents along the mesh, never to a non-finite place.
    ASSERT_TRUE(crowd.SetTarget(agent, {30, 0, 30}));
    crowd.SetAgentParams(agent, kWalker);
    // An ordinary step first, so that the huge one meets an agent that already has a path to
    // follow.
    crowd.Update(1.0f / 60.0f);
    crowd.Update(1e30f);
    EXPECT_TRUE(IsFinite(crowd.AgentPosition(agent)));
    EXPECT_TRUE(IsFinite(crowd.AgentVelocity(agent)));
}

TEST(NavigationQueryAndCrowd, MovingHandsTheDetourObjectsOver)
{
    NavigationMeshQuery query(core::DefaultAllocator(), PlaneWithBox());
    NavigationMeshQuery moved(std::move(query));
    EXPECT_TRUE(moved.IsValid());
    // Starts out invalid because its mesh was never loaded, so the lookup after the assignment can
    // only succeed with what was moved in.
    NavigationMeshQuery assigned(core::DefaultAllocator(), NavigationMesh(core::DefaultAllocator()));
    assigned = std::move(moved);
    Float3 out;
    EXPECT_TRUE(assigned.FindNearestPoint({5, 0, 5}, out));

    NavigationCrowd crowd(core::DefaultAllocator(), PlaneWithBox(), 4, 0.6f);
    const int agent = crowd.AddAgent({5, 0, 5}, kWalker);
    NavigationCrowd other(std::move(crowd));
    EXPECT_TRUE(other.IsAgentValid(agent));
    // A count of 0 makes this crowd invalid, so the agent it reports afterwards came with the
    // move, under the same index.
    NavigationCrowd target(core::DefaultAllocator(), PlaneWithBox(), 0, 0.6f);
    target = std::move(other);
    EXPECT_TRUE(target.IsAgentValid(agent));
}

} // namespace
