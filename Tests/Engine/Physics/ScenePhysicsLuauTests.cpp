// The ScenePhysics facade from Luau on real scenes, bound the way a run binds them (every
// registered type): casts against the running world, gravity, body counts and impulses, and the
// neutral answers of a scene that is not simulating or is gone.
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Physics/ScenePhysics.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "../../Foundation/ScriptLuau/LuauTestSupport.h"

#include <memory>

namespace {

namespace fc = foundation::core;
namespace fs = foundation::scene;
namespace fsc = foundation::script;
namespace ep = engine::physics;

// Vegetation's static capsules, as a scene's collider source hands them to physics.
class FacadeCapsuleSource final : public fs::SceneSystem, public fs::IStaticColliderSource
{
public:
    // Code that holds only a SceneSystem pointer reaches the collider interface through this
    // override.
    fs::IStaticColliderSource* AsStaticColliderSource() override { return this; }
    // Adds one capsule at the origin to whatever the array already holds. It names no entity,
    // which is what the grove test relies on.
    bool CollectStaticCapsules(fs::Scene&, fc::Array<fs::StaticCapsule>& capsules) override
    {
        capsules.PushBack(fs::StaticCapsule{{0, 0, 0}, 0.3f, 2.0f, 0});
        return true;
    }
};

// A scene with the physics managers; bodies are added before Start.
struct FacadePhysicsScene
{
    // The optional capsule source is added ahead of the physics managers, and both are in place
    // before a test calls Start.
    explicit FacadePhysicsScene(const char8_t* name, bool capsule = false) : scene(fc::DefaultAllocator(), name)
    {
        if (capsule)
            scene.AddSystem<FacadeCapsuleSource>();
        ep::AddPhysicsSceneManagers(scene);
    }
    ~FacadePhysicsScene() { scene.Stop(); }

    // Makes a named entity with a body, a unit cube unless told otherwise. The name is what
    // scripts look up with find and what hits report. The returned reference lets a test change
    // the shape, group or trigger flag before Start.
    ep::RigidBodyComponent& Box(const char8_t* name, fc::Float3 position, ep::MotionKind motion,
                                fc::Float3 halfExtents = {0.5f, 0.5f, 0.5f})
    {
        const fs::EntityHandle e = scene.CreateEntity(name);
        scene.SetLocalPosition(e, position);
        ep::RigidBodyComponent& body = *scene.GetSystem<ep::RigidBodyComponentManager>()->Add(e);
        body.motion = motion;
        body.layer = motion == ep::MotionKind::Static ? ep::PhysicsLayer::Static : ep::PhysicsLayer::Dynamic;
        body.halfExtents = halfExtents;
        return body;
    }
    fs::Scene scene;
};

class LuauScenePhysics : public test::LuauFixture
{
protected:
    // Registration comes first because the context is made over the types registered by then; a
    // facade registered later would be missing from the scripts.
    void SetUp() override
    {
        fc::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        ep::RegisterPhysicsScriptFacade();
        MakeContextOverEveryRegisteredType();
    }
    // The global wraps a pointer to the scene, not a copy, so a scene bound before Start shows its
    // running world afterwards without a second Bind. The scene stays owned by the test.
    void Bind(const char8_t* global, fs::Scene& scene)
    {
        context->SetGlobal(global, fc::Variant::From(fsc::Scene(&scene)));
    }
};

TEST_F(LuauScenePhysics, ARayBeforeTheStartMissesAndAfterItMeetsTheNearestBodyTriggersIncluded)
{
    FacadePhysicsScene w(u8"rays");
    // The bottom of the ceiling is 5 above the origin; a trigger volume sits under it on another ray.
    w.Box(u8"Ceiling", {0, 5.5f, 0}, ep::MotionKind::Static, {5, 0.5f, 5});
    // The zone spans y 1.5 to 2.5 and x 2.5 to 3.5, so the ray at x 0 passes it by. The ray at x 3
    // would also reach the ceiling at 5, but meets the zone first at 1.5.
    w.Box(u8"Zone", {3, 2, 0}, ep::MotionKind::Static).isTrigger = true;
    Bind(u8"level", w.scene);
    // Prints every part of a hit in one line. A miss has distance -1, zero vectors, an entity that
    // is not valid and a nil material; its entity name is empty, which is why two spaces stand
    // between the last two words of the expected text.
    const char* const probe = "local function show(h)\n"
                              "\treturn `{h.hit} {h.distance} {h.position.x} {h.position.y} {h.position.z} {h.normal.y} "
                              "{h.surface} {h:entity():isValid()} {h:entity():name()} {h:material():IsNil()}`\n"
                              "end\n";
    EXPECT_EQ(Eval(std::string(probe) + "return show(ScenePhysics.of(level):rayCast(vector.create(0, 0, 0), "
                                        "vector.create(0, 1, 0), 10))"),
              "false -1 0 0 0 0 0 false  true");
    // From here the facade finds a world; nothing else about the script or its global changes.
    w.scene.Start();
    // The direction is not normalised: a fraction of 0.25 of 10 along (0, 2, 0).
    EXPECT_EQ(Eval(std::string(probe) + "return show(ScenePhysics.of(level):rayCast(0, 0, 0, 0, 2, 0, 10))"),
              "true 2.5 0 5 0 -1 0 true Ceiling true");
    EXPECT_EQ(Eval(std::string(probe) + "return show(ScenePhysics.of(level):rayCast(vector.create(3, 0, 0), "
                                        "vector.create(0, 1, 0), 10))"),
              "true 1.5 3 1.5 0 -1 0 true Zone true");
    // A mask without the ceiling's group finds nothing.
    EXPECT_EQ(Eval(std::string(probe) + "return show(ScenePhysics.of(level):rayCast(vector.create(0, 0, 0), "
                                        "vector.create(0, 1, 0), 10, 0))"),
              "false -1 0 0 0 0 0 false  true");
    // No rayCast takes two arguments.
    EXPECT_EQ(Eval("return pcall(function() return ScenePhysics.of(level):rayCast(vector.create(0, 0, 0), "
                   "vector.create(0, 1, 0)) end)"),
              "false");
}

TEST_F(LuauScenePhysics, OverlapsChooseByOriginDistanceAndMasksPickCollisionGroups)
{
    // A sphere of radius 2.5 touches both bodies. By surface the block would be nearer, 1 against
    // 1.75, but by origin the ball wins, 2 against 3, so the two rules give different answers.
    FacadePhysicsScene w(u8"overlaps");
    // The block's surface is 1 from the origin and its centre 3; the ball's centre is 2 away.
    w.Box(u8"Block", {0, 0, 3}, ep::MotionKind::Static, {2, 2, 2});
    ep::RigidBodyComponent& ball = w.Box(u8"Ball", {2, 0, 0}, ep::MotionKind::Static);
    ball.shape = ep::ShapeKind::Sphere;
    // The ball's top is at y 0.25. The sphere swept later has the same radius and starts at y 3,
    // so it touches with its centre at 0.5, after travelling 2.5.
    ball.radius = 0.25f;
    // A group-3 body on the Dynamic layer that does not fall.
    ep::RigidBodyComponent& marker = w.Box(u8"Marker", {0, -6, 0}, ep::MotionKind::Kinematic);
    // Group 3 is picked by mask bit 3, the value 8. The marker's top is at y -5.5, so a ray going
    // down from the origin meets it after 5.5.
    marker.collisionGroup = 3;
    w.scene.Start();
    Bind(u8"level", w.scene);
    const char* const show = "local function show(h)\n"
                             "\treturn `{h.hit} {h.distance} {h.position.x} {h.position.z} {h.normal.x} {h.normal.y} "
                             "{h.normal.z} {h.surface} {h:entity():name()}`\n"
                             "end\n"
                             "local p = ScenePhysics.of(level)\n";
    // For an overlap, the distance and position are those of the entity's origin, and the normal
    // is zero because no surface was hit.
    EXPECT_EQ(Eval(std::string(show) + "return show(p:nearestOverlap(vector.create(0, 0, 0), 2.5))"),
              "true 2 2 0 0 0 0 0 Ball");
    // A radius of 0 finds nothing even with mask -1, which has every bit set.
    EXPECT_EQ(Eval(std::string(show) + "return show(p:nearestOverlap(0, 0, 0, 0, -1))"), "false -1 0 0 0 0 0 0 ");
    // The names are sorted before they are joined, so the test does not depend on the order in
    // which overlaps are returned.
    EXPECT_EQ(Eval(std::string(show) + "local found = p:overlapSphere(vector.create(0, 0, 0), 2.5)\n"
                                       "local names = {}\n"
                                       "for i = 1, #found do table.insert(names, found[i]:name()) end\n"
                                       "table.sort(names)\n"
                                       "return `{#p:overlapSphere(0, 0, 0, 0, -1)} {table.concat(names, ',')}`"),
              "0 Ball,Block");
    // The same ray under three masks: 8 has the marker's bit, 0 has none, and 1 has only the bit
    // of group 0.
    EXPECT_EQ(Eval(std::string(show) + "return `{show(p:rayCast(vector.create(0, 0, 0), vector.create(0, -1, 0), 10, 8))} "
                                       "{p:rayCast(vector.create(0, 0, 0), vector.create(0, -1, 0), 10, 0).hit} "
                                       "{p:rayCast(vector.create(0, 0, 0), vector.create(0, -1, 0), 10, 1).hit}`"),
              "true 5.5 0 0 0 1 0 0 Marker false false");
    // A sphere swept down from above the ball meets it at its top.
    EXPECT_EQ(Eval(std::string(show) + "return show(p:sphereCast(2, 3, 0, 0, -1, 0, 10, 0.25))"),
              "true 2.5 2 0 0 1 0 0 Ball");
    // A sweep with radius 0 is a miss and does not turn into a ray cast. Asking whether the ball
    // is grounded gives false, since its entity has no character.
    EXPECT_EQ(Eval(std::string(show) + "return `{p:sphereCast(2, 3, 0, 0, -1, 0, 10, 0).hit} "
                                       "{p:isCharacterGrounded(level:find('Ball'))}`"),
              "false false");
}

TEST_F(LuauScenePhysics, AVegetationCapsuleIsABodyWithoutAnEntity)
{
    FacadePhysicsScene w(u8"grove", true);
    // The crate spans x 0.95 to 1.45. The query sphere around x 0.5 reaches it and the capsule at
    // the origin, while the smaller one around the capsule ends at x 0.5 and misses the crate.
    w.Box(u8"Crate", {1.2f, 0.5f, 0}, ep::MotionKind::Static, {0.25f, 0.25f, 0.25f});
    w.Box(u8"Ball", {-3, 0.5f, 0}, ep::MotionKind::Dynamic);
    w.scene.Start();
    Bind(u8"level", w.scene);
    // The list of overlapped entities leaves the capsule out, so only the crate is returned. The
    // nearest overlap does report it, as a hit whose entity is not valid. The body count of 3
    // includes it beside the crate and the ball.
    EXPECT_EQ(Eval("local p = ScenePhysics.of(level)\n"
                   "local found = p:overlapSphere(vector.create(0.5, 0.5, 0), 1)\n"
                   "local near = p:nearestOverlap(vector.create(0, 1, 0), 0.5)\n"
                   "local crate = p:rayCast(vector.create(1.2, 3, 0), vector.create(0, -1, 0), 5)\n"
                   "return `{#found} {found[1]:name()} {near.hit} {near:entity():isValid()} {p:bodyCount()} "
                   "{crate:entity():name()} {crate:material():IsNil()}`"),
              "1 Crate true false 3 Crate true");
    // An impulse through a hit reaches the body hit.
    EXPECT_EQ(Eval("local p = ScenePhysics.of(level)\n"
                   "p:rayCast(vector.create(-3, 3, 0), vector.create(0, -1, 0), 5):impulse(0, 0, 50)\n"
                   "return 'pushed'"),
              "pushed");
    // The ball is found again by name and its velocity read from the world itself. No fixed step
    // has run, so the impulse must have changed the velocity at once.
    const ep::RigidBodyComponent* ball =
        w.scene.GetSystem<ep::RigidBodyComponentManager>()->Get(w.scene.FindEntityByName(u8"Ball"));
    EXPECT_GT(w.scene.GetSystem<ep::PhysicsSceneSystem>()->World()->LinearVelocity(ball->body).z, 0.0f);
}

TEST_F(LuauScenePhysics, CharacterRequestsReachOnlyTheFacadesOwnScenesCharacterWithoutAWorld)
{
    // The same handle names a walker in each scene; neither scene simulates.
    FacadePhysicsScene a(u8"a");
    FacadePhysicsScene b(u8"b");
    const fs::EntityHandle walker = a.scene.CreateEntity(u8"Walker");
    // This walker gets no character component. If a's facade looked only at the handle, a request
    // for it would land on a's character.
    b.scene.CreateEntity(u8"Walker");
    ep::CharacterComponent& character = *a.scene.GetSystem<ep::CharacterComponentManager>()->Add(walker);
    Bind(u8"a", a.scene);
    Bind(u8"b", b.scene);
    // Every request of a's facade to the walker of scene `of`: jump 4, launch 6, move and teleport.
    const auto ask = [&](const char* of) {
        const std::string walker = std::string(of) + ":find('Walker')";
        return Eval("local p = ScenePhysics.of(a)\np:jumpCharacter(" + walker + ", 4)\np:launchCharacter(" + walker +
                    ", 6)\np:setCharacterPosition(" + walker + ", vector.create(1, 2, 3))\np:moveCharacter(" + walker +
                    ", 1, 0)\nreturn `{p:isCharacterGrounded(" + walker + ")}`");
    };
    // The requests for b's walker are dropped without an error, and the character in a keeps its
    // initial values.
    EXPECT_EQ(ask("b"), "false");
    EXPECT_EQ(character.jumpSpeed, 0.0f);
    EXPECT_EQ(character.launchSpeed, 0.0f);
    EXPECT_FALSE(character.teleportPending);
    ask("a");
    // Requests for a's own walker are stored on the component even though no world exists yet.
    EXPECT_EQ(character.jumpSpeed, 4.0f);
    EXPECT_EQ(character.launchSpeed, 6.0f);
    EXPECT_TRUE(character.teleportPending);
}

TEST_F(LuauScenePhysics, GravitySetOnTheRunningWorldIsTheSettingsOneAgainAfterARestart)
{
    FacadePhysicsScene w(u8"gravity");
    w.Box(u8"Floor", {0, -0.5f, 0}, ep::MotionKind::Static, {10, 0.5f, 10});
    w.Box(u8"Crate", {0, 1, 0}, ep::MotionKind::Dynamic);
    Bind(u8"level", w.scene);
    const char* const show = "local p = ScenePhysics.of(level)\n"
                             "return `{p:gravityY()} {p:bodyCount()} {typeof(p:bodyCount())}`";
    // Before the start both gravity and the body count read as zero. The type is printed too
    // because the count must reach Luau as a plain number.
    EXPECT_EQ(Eval(show), "0 0 number");
    EXPECT_EQ(Eval("ScenePhysics.of(level):setGravity(1, 2, 3)\nreturn 'set'"), "set"); // no world: nothing
    w.scene.Start();
    // The long fraction is the float nearest to -9.81, shown with the precision of Luau's wider
    // numbers. The two bodies are the floor and the crate.
    EXPECT_EQ(Eval(show), "-9.8100004196167 2 number");
    // Gravity may be given as one vector or as three numbers. This call changes the running world
    // and leaves the settings as they were.
    EXPECT_EQ(Eval("local p = ScenePhysics.of(level)\np:setGravity(vector.create(0, -3, 1))\n"
                   "local g = p:gravity()\nreturn `{g.x} {g.y} {g.z}`"),
              "0 -3 1");
    // The restart begins with gravity from the settings, so the value set by the script is gone.
    w.scene.Stop();
    w.scene.Start();
    EXPECT_EQ(Eval(show), "-9.8100004196167 2 number");
}

TEST_F(LuauScenePhysics, AnImpulseMovesOnlyTheEntityItWasGivenAndWaitsForABodyNotCreatedYet)
{
    // The same handle names a crate in each scene.
    FacadePhysicsScene a(u8"a");
    FacadePhysicsScene b(u8"b");
    a.Box(u8"Crate", {0, 1, 0}, ep::MotionKind::Dynamic);
    b.Box(u8"Crate", {0, 1, 0}, ep::MotionKind::Dynamic);
    ep::RigidBodyComponent& sleeper = a.Box(u8"Sleeper", {5, 1, 0}, ep::MotionKind::Dynamic);
    // Deactivated before the start, the sleeper has no body when the scene begins to run, so an
    // impulse for it has to wait in the component.
    a.scene.SetActive(a.scene.FindEntityByName(u8"Sleeper"), false);
    Bind(u8"a", a.scene);
    Bind(u8"b", b.scene);
    // Each push has its own axis or target, so a wrong delivery can be told apart. The first names
    // b's crate through a's facade and must be dropped, the second goes to b's crate along z, and
    // the third is for the sleeper.
    const std::string push = "ScenePhysics.of(a):applyImpulse(b:find('Crate'), 0, 100, 0)\n"
                             "ScenePhysics.of(b):applyImpulse(b:find('Crate'), vector.create(0, 0, 40))\n"
                             "ScenePhysics.of(a):applyImpulse(a:find('Sleeper'), 0, 7, 0)\n"
                             "return 'pushed'";
    EXPECT_EQ(Eval(push), "pushed"); // before the start nothing is stored
    // Waiting needs a running world: without one the impulse is dropped, unlike the character
    // requests, which are stored either way.
    EXPECT_EQ(sleeper.pendingImpulse.y, 0.0f);
    a.scene.Start();
    b.scene.Start();
    EXPECT_EQ(Eval(push), "pushed");
    // Reads the crate's velocity straight from the scene's own world, through the body its
    // component holds.
    const auto velocity = [](FacadePhysicsScene& w) {
        const ep::RigidBodyComponent* crate =
            w.scene.GetSystem<ep::RigidBodyComponentManager>()->Get(w.scene.FindEntityByName(u8"Crate"));
        return w.scene.GetSystem<ep::PhysicsSceneSystem>()->World()->LinearVelocity(crate->body);
    };
    // No fixed step runs in this test, so gravity has added nothing and the zeros can be compared
    // exactly. A y velocity in either scene would mean that the first push got through.
    EXPECT_EQ(velocity(a).y, 0.0f);
    EXPECT_EQ(velocity(a).z, 0.0f);
    EXPECT_GT(velocity(b).z, 0.0f);
    EXPECT_EQ(velocity(b).y, 0.0f);
    // Exactly 7, so the push made before the start was not added to this one.
    EXPECT_EQ(sleeper.pendingImpulse.y, 7.0f); // stored until the body is made
}

TEST_F(LuauScenePhysics, AValueKeptPastItsSceneAnswersAsOneWithoutAWorld)
{
    // The scene is on the heap so that it can be destroyed halfway through the test, while the
    // facade and the hit live on.
    auto w = std::make_unique<FacadePhysicsScene>(u8"gone");
    w->Box(u8"Floor", {0, -0.5f, 0}, ep::MotionKind::Static, {10, 0.5f, 10});
    w->scene.Start();
    const ep::ScenePhysics kept = ep::ScenePhysics(&w->scene);
    // The floor's top is at y 0, so this ray hits while the scene runs. Without that, the misses
    // after the reset would prove nothing.
    const ep::RayCastHit hit = kept.rayCast({0, 1, 0}, {0, -1, 0}, 5);
    ASSERT_TRUE(hit.hit);
    w.reset();
    // The facade was made from a pointer to the scene, so it has to notice that the scene is gone
    // before using it. The hit must do the same when asked for its entity.
    EXPECT_FALSE(kept.rayCast({0, 1, 0}, {0, -1, 0}, 5).hit);
    EXPECT_EQ(kept.bodyCount(), 0.0f);
    EXPECT_FALSE(hit.entity().Live());
}

} // namespace
