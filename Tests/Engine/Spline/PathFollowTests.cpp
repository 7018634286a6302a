// Path following through whole scene updates: advancing, wrapping and stopping, placement in
// world space (scaled splines, parented followers), the no-roll turn onto the tangent, and the
// followers that are skipped (inactive owners, missing splines, curves without length).
#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"

#include "SplineExpect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fsp = foundation::spline;
namespace es = engine::spline;
using core::Float3;

namespace {

using splinetest::ExpectNear;

// Matrices here follow the row-vector convention, with the translation in the fourth row.
Float3 Translation(const core::Float4x4& m)
{
    return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

// The world image of local -Z, normalised: where the entity faces.
Float3 Facing(const core::Float4x4& m)
{
    // The third row is the image of local +Z, hence the minus signs. Normalising takes out the
    // scale, so scaled entities can be compared with unit directions.
    return core::Normalized(Float3{-m.m[2][0], -m.m[2][1], -m.m[2][2]});
}

// A straight segment whose handles sit at its thirds, so the parameter runs evenly with distance.
void MakeLine(es::SplineComponent& spline, Float3 from, Float3 to)
{
    spline.points.Clear();
    fsp::SplinePoint a{};
    a.position = from;
    // Handles are offsets from their own point. For a line from 0 to 10 this one reaches to 3.33
    // and the other, counted back from 10, to 6.67.
    a.out = (to - from) * (1.0f / 3.0f);
    a.mode = 1;
    fsp::SplinePoint b{};
    b.position = to;
    b.in = (from - to) * (1.0f / 3.0f);
    b.mode = 1;
    spline.points.PushBack(a);
    spline.points.PushBack(b);
    spline.closed = false;
    // Rebuilt once the points are in place, because the length and the lookups by distance rest on
    // it.
    spline.RebuildArcLength();
}

// A closed loop of four automatic points on a circle of radius 2 in the XZ plane.
void MakeLoop(es::SplineComponent& spline)
{
    spline.points.Clear();
    const Float3 corners[] = {{2, 0, 0}, {0, 0, -2}, {-2, 0, 0}, {0, 0, 2}};
    for (const Float3& corner : corners)
    {
        fsp::SplinePoint p{};
        p.position = corner;
        spline.points.PushBack(p);
    }
    // The order counts: the automatic handles are worked out for a closed curve, and the arc
    // length is then measured along the curve those handles shape.
    spline.closed = true;
    spline.UpdateAutoHandles();
    spline.RebuildArcLength();
}

// A scene with a spline entity "rail" (a line from the origin to (10, 0, 0)) and a follower
// "rider" on it; each Step is one whole scene update.
struct FollowScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"follow"};
    fs::EntityHandle rail;
    fs::EntityHandle rider;

    FollowScene()
    {
        // Adds the component managers that the GetSystem calls below dereference without a check.
        es::AddSplineSceneManagers(scene);
        rail = scene.CreateEntity(u8"rail");
        rider = scene.CreateEntity(u8"rider");
        MakeLine(*scene.GetSystem<es::SplineComponentManager>()->Add(rail), {0, 0, 0}, {10, 0, 0});
        es::PathFollowComponent& f = *scene.GetSystem<es::PathFollowComponentManager>()->Add(rider);
        // The follower names its spline by entity id and not by component pointer, so the
        // reference can outlive the spline, which the tests of missing splines use.
        f.spline = fs::EntityRef(scene.GetEntityId(rail));
        // Components added above are pending until this call, and it comes before the scene
        // starts.
        scene.InitializePendingComponents();
        scene.Start();
    }
    // Dereferenced without a check: the rail has to keep its spline component for as long as a
    // test calls this.
    es::SplineComponent& Spline() { return *scene.GetSystem<es::SplineComponentManager>()->Get(rail); }
    es::PathFollowComponent& Follower() { return *scene.GetSystem<es::PathFollowComponentManager>()->Get(rider); }
    void Step(float dt) { scene.Update(dt); }
    core::Float4x4 RiderWorld() { return scene.GetWorldMatrix(rider); }
    // Replaces the entity's whole local transform. A scale or rotation left out goes back to 1 or
    // identity and does not keep its earlier value.
    void Place(fs::EntityHandle entity, Float3 position, Float3 scale = {1, 1, 1},
               core::Quaternion rotation = core::Quaternion::Identity)
    {
        core::Transform t;
        t.position = position;
        t.rotation = rotation;
        t.scale = scale;
        scene.SetLocalTransform(entity, t);
    }
};

} // namespace

// An open curve without loop clamps to the end it ran past and stops playing. A looping or closed
// one wraps and plays on, whatever the loop flag says for a closed one.
TEST(PathFollow, AdvancesWrapsAndStopsAtTheEnds)
{
    struct Case
    {
        const char* name;
        bool closed;
        bool loop;
        float distance; // from the end when negative: length + distance
        float speed;
        float dt;
        float expected; // from the end when negative
        bool playing;
    } cases[] = {
        {"open runs off the end", false, false, 9.5f, 1.0f, 1.0f, 10.0f, false},
        {"open runs off the start", false, false, 0.5f, -1.0f, 1.0f, 0.0f, false},
        {"open inside", false, false, 2.0f, 1.5f, 2.0f, 5.0f, true},
        {"loop past the end", false, true, 9.5f, 1.0f, 1.0f, 0.5f, true},
        {"loop before the start", false, true, 0.2f, -1.0f, 0.5f, 9.7f, true},
        {"closed without loop past the end", true, false, -0.5f, 1.0f, 1.0f, 0.5f, true},
        {"closed without loop before the start", true, false, 0.2f, -1.0f, 0.5f, -0.3f, true},
        {"closed several laps at once", true, true, 0.0f, 1.0f, 0.0f, 0.0f, true},
    };
    // Worked rows: 9.5 + 1 gives 10.5, which is clamped to 10 when stopping and wrapped to 0.5
    // when looping. 0.2 - 0.5 gives -0.3, which wraps to 9.7 on the line and to length - 0.3 on
    // the loop.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FollowScene world;
        if (c.closed)
            MakeLoop(world.Spline());
        // The loop's length comes out of its automatic handles, so its rows count from the end and
        // are turned into distances here.
        const float length = world.Spline().Length();
        if (!c.closed)
        {
            ASSERT_NEAR(length, 10.0f, 1e-4f);
        }
        es::PathFollowComponent& f = world.Follower();
        f.loop = c.loop;
        f.distance = c.distance < 0.0f ? length + c.distance : c.distance;
        f.speed = c.speed;
        // The last row runs three and a quarter laps in one frame.
        const float dt = c.dt > 0.0f ? c.dt : 3.25f * length;
        // A dt of 0 in the table only marks the last row, whose own expected value is not used. At
        // speed 1 it covers 3.25 lengths, and a quarter length is left after three whole laps.
        const float expected = c.dt > 0.0f ? (c.expected < 0.0f ? length + c.expected : c.expected) : 0.25f * length;
        world.Step(dt);
        EXPECT_NEAR(f.distance, expected, 1e-4f);
        EXPECT_EQ(f.playing, c.playing);
        if (c.expected == 10.0f)
        {
            // Clamping has to land on the length itself and not merely close to it, so this
            // compares without a tolerance.
            EXPECT_EQ(f.distance, length);
        }
        // The rail stands at the origin without scale, so its local positions can be compared with
        // the rider's world position directly.
        ExpectNear(Translation(world.RiderWorld()), world.Spline().EvaluateAtDistance(f.distance), 1e-3f);
    }
}

TEST(PathFollow, AStoppedFollowerStaysUntilPlayedAgain)
{
    FollowScene world;
    es::PathFollowComponent& f = world.Follower();
    // 9.5 + 1 runs past 10, so this step ends the run and leaves the rider on the end point.
    f.loop = false;
    f.distance = 9.5f;
    world.Step(1.0f);
    ASSERT_FALSE(f.playing);
    ExpectNear(Translation(world.RiderWorld()), {10, 0, 0});
    // Not visited while stopped: a moved rider stays where it was put.
    world.Place(world.rider, {1, 2, 3});
    world.Step(1.0f);
    ExpectNear(Translation(world.RiderWorld()), {1, 2, 3});
    // Played again in the same direction it stops again at once, on the end point.
    f.playing = true;
    // The distance is already 10, so moving on is clamped to the same place and playing goes off
    // again.
    world.Step(1.0f);
    EXPECT_FALSE(f.playing);
    EXPECT_EQ(f.distance, world.Spline().Length());
    ExpectNear(Translation(world.RiderWorld()), {10, 0, 0});
    // Backwards it leaves the end.
    f.playing = true;
    f.speed = -2.0f;
    world.Step(1.0f);
    EXPECT_TRUE(f.playing);
    // 10 - 2 * 1 = 8 lies inside the curve, so it keeps playing.
    EXPECT_NEAR(f.distance, world.Spline().Length() - 2.0f, 1e-5f);
}

TEST(PathFollow, ZeroTimeMovesNothingAndZeroSpeedPutsTheFollowerBack)
{
    FollowScene world;
    es::PathFollowComponent& f = world.Follower();
    f.distance = 4.0f;
    const core::Quaternion tilted = core::Quaternion::FromAxisAngle({0, 0, 1}, 0.5f);
    world.Place(world.rider, {7, 7, 7}, {1, 1, 1}, tilted);
    // With a time step of 0 the transform isn't written at all: the rider stays away from the
    // curve, with its tilt.
    world.Step(0.0f);
    EXPECT_EQ(f.distance, 4.0f);
    const core::Transform untouched = world.scene.GetLocalTransform(world.rider);
    ExpectNear(untouched.position, {7, 7, 7}, 0.0f);
    EXPECT_EQ(untouched.rotation.z, tilted.z);

    f.speed = 0.0f;
    // At speed 0 the follower is still placed in each frame, not just in the first: moved away a
    // second time, it is put back a second time.
    for (int frame = 0; frame < 2; ++frame)
    {
        world.Place(world.rider, {7, 7, 7}, {3, 3, 3}, tilted);
        world.Step(0.5f);
        EXPECT_EQ(f.distance, 4.0f);
        const core::Transform local = world.scene.GetLocalTransform(world.rider);
        // Position and rotation come from the curve at distance 4, while the scale stays the
        // rider's own and must match exactly.
        ExpectNear(local.position, {4, 0, 0});
        ExpectNear(local.scale, {3, 3, 3}, 0.0f);
        ExpectNear(Facing(world.RiderWorld()), {1, 0, 0});
    }
}

TEST(PathFollow, AScaledSplineCoversSpeedInItsOwnUnits)
{
    FollowScene world;
    world.Place(world.rail, {0, 1, 0}, {2, 2, 2});
    es::PathFollowComponent& f = world.Follower();
    f.distance = 1.0f;
    world.Step(1.0f);
    // 1 + 1 * 1 = 2 in the spline's own units. The rail's scale of 2 and its offset put that at x
    // = 4, y = 1; the next step gives 3 and x = 6, so the rider covers 2 world units per second.
    EXPECT_NEAR(f.distance, 2.0f, 1e-5f);
    ExpectNear(Translation(world.RiderWorld()), {4, 1, 0});
    world.Step(1.0f);
    ExpectNear(Translation(world.RiderWorld()), {6, 1, 0});
}

TEST(PathFollow, FacesIncreasingDistanceWithNoRoll)
{
    struct Case
    {
        const char* name;
        Float3 to;
        float speed;
    } cases[] = {
        {"forwards along +X", {10, 0, 0}, 1.0f},
        {"backwards along +X", {10, 0, 0}, -1.0f},
        {"rising towards -Z", {0, 3, -4}, 1.0f},
        {"falling towards +Z and -X", {-6, -2, 3}, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FollowScene world;
        MakeLine(world.Spline(), {0, 0, 0}, c.to);
        // Starting halfway leaves room both ways. The line to (0, 3, -4) is 5 long, so the rider
        // goes from 2.5 to 2.75 and no end comes into play.
        world.Follower().distance = 0.5f * world.Spline().Length();
        world.Follower().speed = c.speed;
        world.Step(0.25f);
        const core::Float4x4 m = world.RiderWorld();
        // The sign of the speed makes no difference: with speed -1 the rider moves backwards but
        // still looks towards the far end.
        ExpectNear(Facing(m), core::Normalized(c.to));
        // Local X stays horizontal.
        EXPECT_NEAR(m.m[0][1], 0.0f, 1e-5f);
    }
}

TEST(PathFollow, ActivityOfTheFollowerCountsAndThatOfTheSplineDoesNot)
{
    {
        FollowScene world;
        // An inactive rail only switches off the rail's own entity; its curve can still be
        // followed.
        world.scene.SetActive(world.rail, false);
        world.Step(1.0f);
        EXPECT_NEAR(world.Follower().distance, 1.0f, 1e-6f);
        ExpectNear(Translation(world.RiderWorld()), {1, 0, 0});
    }
    for (bool ancestor : {false, true})
    {
        SCOPED_TRACE(ancestor ? "inactive ancestor" : "inactive follower");
        FollowScene world;
        const fs::EntityHandle holder = world.scene.CreateEntity(u8"holder");
        world.scene.SetParent(world.rider, holder);
        // Either way the rider itself counts as inactive, through its own flag or through its
        // parent's.
        world.scene.SetActive(ancestor ? holder : world.rider, false);
        world.Place(world.rider, {0, 5, 0});
        world.Step(1.0f);
        // A skipped follower neither advances nor gets placed, so both its distance and its
        // position at y = 5 are unchanged.
        EXPECT_EQ(world.Follower().distance, 0.0f);
        ExpectNear(world.scene.GetLocalTransform(world.rider).position, {0, 5, 0}, 0.0f);
    }
}

TEST(PathFollow, TurnsOnlyWhenAskedAndAlongATangentThatExists)
{
    const core::Quaternion tilted = core::Quaternion::FromAxisAngle({0, 0, 1}, 0.5f);
    // Not aligned: the rotation is never touched.
    {
        FollowScene world;
        world.Follower().alignToTangent = false;
        world.Place(world.rider, {}, {1, 1, 1}, tilted);
        world.Step(1.0f);
        const core::Transform local = world.scene.GetLocalTransform(world.rider);
        ExpectNear(local.position, {1, 0, 0});
        // Tilting about Z makes both z and w nonzero, so an exact match of the two shows that the
        // rotation wasn't rewritten.
        EXPECT_EQ(local.rotation.z, tilted.z);
        EXPECT_EQ(local.rotation.w, tilted.w);
    }
    // A spline flattened along its own direction has no world tangent: placed, not turned.
    {
        FollowScene world;
        // The line runs along X, and a scale of 0 on X maps all its points to the rail's position
        // (0, 0, 2) and its tangent to the zero vector, which gives no direction to turn to.
        world.Place(world.rail, {0, 0, 2}, {0, 1, 1});
        world.Place(world.rider, {}, {1, 1, 1}, tilted);
        world.Step(1.0f);
        const core::Transform local = world.scene.GetLocalTransform(world.rider);
        ExpectNear(local.position, {0, 0, 2});
        EXPECT_EQ(local.rotation.z, tilted.z);
    }
}

TEST(PathFollow, FollowersOfNothingOrOfCurvesWithoutLengthStay)
{
    // With fewer than two points there is no segment and so no length. The distance has to stay at
    // 0.3 and must not be wrapped or clamped to 0.
    for (int points : {0, 1})
    {
        SCOPED_TRACE(points);
        FollowScene world;
        es::SplineComponent& spline = world.Spline();
        spline.points.Resize(size_t(points));
        spline.RebuildArcLength();
        world.Follower().distance = 0.3f;
        world.Place(world.rider, {0, 5, 0});
        world.Step(1.0f);
        EXPECT_EQ(world.Follower().distance, 0.3f);
        ExpectNear(world.scene.GetLocalTransform(world.rider).position, {0, 5, 0}, 0.0f);
    }
    // A reference to a gone entity, and to one without a spline.
    for (bool gone : {true, false})
    {
        FollowScene world;
        const fs::EntityHandle bare = world.scene.CreateEntity(u8"bare");
        world.Follower().spline = fs::EntityRef(world.scene.GetEntityId(bare));
        // Destroyed after its id was stored, so the reference is set but leads to no entity.
        if (gone)
            world.scene.DestroyEntity(bare);
        world.Step(1.0f);
        EXPECT_EQ(world.Follower().distance, 0.0f);
        // A spline that can't be found is not an end of the curve, so the follower isn't stopped.
        EXPECT_TRUE(world.Follower().playing);
    }
}

TEST(PathFollow, AParentedFollowerSitsOnTheSplineInWorldSpace)
{
    FollowScene world;
    MakeLine(world.Spline(), {0, 0, 0}, {0, 0, -10});
    world.Place(world.rail, {1, 2, 3});
    const fs::EntityHandle holder = world.scene.CreateEntity(u8"holder");
    // The parent is turned by 45 degrees, scaled and shifted, so a world position written straight
    // into the local transform would come out wrong. The placement has to be taken back through
    // the parent first.
    world.Place(holder, {5, 0, 0}, {2, 2, 2}, core::Quaternion::FromAxisAngle({0, 1, 0}, 0.785398163f));
    world.scene.SetParent(world.rider, holder);
    world.Follower().distance = 2.0f;
    // The first step brings the distance from 2 to 3, and the rail at z = 3 with a line along -Z
    // puts that at z = 0. The next two frames give -1 and -2.
    for (int frame = 0; frame < 3; ++frame)
    {
        world.Step(1.0f);
        const core::Float4x4 m = world.RiderWorld();
        ExpectNear(Translation(m), {1, 2, -float(frame)});
        ExpectNear(Facing(m), {0, 0, -1});
    }
    // Its own scale stays local: under the parent's 2 it is twice as large in the world.
    EXPECT_NEAR(core::Length(Float3{world.RiderWorld().m[0][0], world.RiderWorld().m[0][1],
                                    world.RiderWorld().m[0][2]}),
                2.0f, 1e-4f);
}

TEST(PathFollow, ANonFiniteAdvanceRestartsAtTheStart)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float speed;
        float distance;
        bool loop;
    } cases[] = {{nan, 3.0f, true}, {nan, 3.0f, false}, {1.0f, nan, true}, {inf, 3.0f, false}, {-inf, 3.0f, true}};
    // A NaN can't be clamped or wrapped, and neither can an infinity be wrapped. Even the row with
    // infinite speed and no loop, which ran past the end, goes back to 0 and not to 10.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.distance << " " << c.loop);
        FollowScene world;
        es::PathFollowComponent& f = world.Follower();
        f.speed = c.speed;
        f.distance = c.distance;
        f.loop = c.loop;
        world.Step(0.5f);
        EXPECT_EQ(f.distance, 0.0f);
        ExpectNear(Translation(world.RiderWorld()), {0, 0, 0});
        // A finite speed then moves on from there.
        f.speed = 1.0f;
        // Set whatever the first step left behind, so the second step depends on the distance
        // alone: 0 + 1 * 0.5 = 0.5.
        f.playing = true;
        world.Step(0.5f);
        EXPECT_NEAR(f.distance, 0.5f, 1e-6f);
    }
}

TEST(PathFollow, OnlyTheGameplayPhaseOfARunningSimulationMoves)
{
    FollowScene world;
    es::PathFollowComponentManager& manager = *world.scene.GetSystem<es::PathFollowComponentManager>();
    // The manager is called directly for these phases, past the scene, so a phase check of its own
    // has to hold it back.
    for (fs::ScenePhase phase : {fs::ScenePhase::Early, fs::ScenePhase::PostGameplay, fs::ScenePhase::PostTransform})
        manager.OnUpdate(phase, 1.0f);
    EXPECT_EQ(world.Follower().distance, 0.0f);
    // The scene still goes through a whole update here; only the simulation is off.
    world.scene.SetSimulationEnabled(false);
    world.Step(1.0f);
    EXPECT_EQ(world.Follower().distance, 0.0f);
    world.scene.SetSimulationEnabled(true);
    world.Step(1.0f);
    // The second spent with the simulation off isn't made up for: the follower advances by this
    // step's 1 and not by 2.
    EXPECT_NEAR(world.Follower().distance, 1.0f, 1e-6f);
}
