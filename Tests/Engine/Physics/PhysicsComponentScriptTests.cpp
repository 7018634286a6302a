// The physics components as a game script reaches them on either backend: "of" on an entity the
// script finds in its scene, writes through the reference landing in the scene's component, and a
// reference to an entity without that component reading neutral values and making none.
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/ScriptRunContext.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace physics_script_test {
namespace {

namespace fc = foundation::core;
namespace fs = foundation::scene;
namespace fsc = foundation::script;
namespace ep = engine::physics;

// The bool parameter picks the script backend, true for AngelScript and false for Luau. Each test
// reads it once and uses it for both the source text and the chunk name. Most expectations are
// shared, so an edit to one script needs the same edit in its twin, or the two backends stop
// testing the same thing.
class PhysicsComponentScripts : public ::testing::TestWithParam<bool>
{
};

// Without this lambda the instances would be numbered. With it a failing run names its backend,
// and the two names must differ because they become part of the test names.
INSTANTIATE_TEST_SUITE_P(Backends, PhysicsComponentScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

// The crate has only a body, the hero only a character and the post neither, so "of" can be asked
// both for a component that is there and for one that is not. The scene is never started or
// stepped, so the fields checked at the end are exactly what the script stored.
TEST_P(PhysicsComponentScripts, OfOnAnEntityReachesItsComponentAndOnOneWithoutReadsNeutral)
{
    const bool angel = GetParam();
    // These registrations run again for each test and each backend in the same process, so they
    // have to tolerate being repeated.
    fc::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ep::RegisterPhysicsScriptFacade();
    fs::Scene scene(fc::DefaultAllocator(), u8"yard");
    ep::AddPhysicsSceneManagers(scene);
    const fs::EntityHandle crate = scene.CreateEntity(u8"Crate");
    // The reference is kept across the script run to see the writes from the C++ side. This is the
    // only body added in the test, so no later Add can disturb it. The same goes for the single
    // character below.
    ep::RigidBodyComponent& body = *scene.GetSystem<ep::RigidBodyComponentManager>()->Add(crate);
    const fs::EntityHandle hero = scene.CreateEntity(u8"Hero");
    ep::CharacterComponent& character = *scene.GetSystem<ep::CharacterComponentManager>()->Add(hero);
    const fs::EntityHandle post = scene.CreateEntity(u8"Post");

    // Declared after the scene, so it is destroyed first. The script's global and its component
    // references lead into that scene.
    test::ScriptRunContext run;
    ASSERT_TRUE(run.Make(angel));
    // play returns four values joined by spaces: the crate's mass, the hero's mass, the mass read
    // from the post, and the stepUp of a character the crate does not have. The first is the 5
    // just written. The second is 70, which nobody sets here, so it is the component's default.
    // The 9 written to the post must vanish, so the last two differ only by backend: 0 in
    // AngelScript, nil in Luau.
    ASSERT_TRUE(run.Load(angel ? "Scene@ level;\n"
                                 "string play() {\n"
                                 "  RigidBodyComponent@ body = RigidBodyComponent::of(level.find('Crate'));\n"
                                 "  body.mass = 5;\n"
                                 "  body.isTrigger = true;\n"
                                 "  CharacterComponent@ hero = CharacterComponent::of(level.find('Hero'));\n"
                                 "  hero.drive(1, 2, 3);\n"
                                 "  RigidBodyComponent@ none = RigidBodyComponent::of(level.find('Post'));\n"
                                 "  none.mass = 9;\n"
                                 "  return body.mass + ' ' + hero.mass + ' ' + none.mass + ' ' +\n"
                                 "         CharacterComponent::of(level.find('Crate')).stepUp;\n"
                                 "}\n"
                               : "function play()\n"
                                 "  local body = RigidBodyComponent.of(level:find('Crate'))\n"
                                 "  body.mass = 5\n"
                                 "  body.isTrigger = true\n"
                                 "  local hero = CharacterComponent.of(level:find('Hero'))\n"
                                 "  hero:drive(1, 2, 3)\n"
                                 "  local none = RigidBodyComponent.of(level:find('Post'))\n"
                                 "  none.mass = 9\n"
                                 "  return `{body.mass} {hero.mass} {none.mass} {CharacterComponent.of(level:find('Crate')).stepUp}`\n"
                                 "end\n",
                         angel ? "Yard.as" : "Yard"));
    // The global is filled after loading because the source only declares or mentions "level", and
    // play reads it when called. The facade wraps the scene's address, so the script works on this
    // very scene.
    run.context->SetGlobal(u8"level", fc::Variant::From(fsc::Scene(&scene)));
    // Through a reference to no component, each backend reads its neutral answer.
    EXPECT_EQ(run.Call("play"), angel ? "5 70 0 0" : "5 70 nil nil");
    // The streamed operand is evaluated only when the check fails, that is when there is at least
    // one entry, so entries[0] exists whenever it is read.
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
    // This also shows that the 9 written through the post's reference did not land in the crate's
    // body.
    EXPECT_EQ(body.mass, 5.0f);
    EXPECT_TRUE(body.isTrigger);
    // drive(1, 2, 3) both switches the mode on and stores the three components in order. Three
    // different numbers would expose swapped axes.
    EXPECT_TRUE(character.driveMode);
    EXPECT_EQ(character.driveVelocity.x, 1.0f);
    EXPECT_EQ(character.driveVelocity.y, 2.0f);
    EXPECT_EQ(character.driveVelocity.z, 3.0f);
    // Neither "of" nor the write through its answer made a component.
    EXPECT_FALSE(scene.GetSystem<ep::RigidBodyComponentManager>()->HasComponent(post));
    EXPECT_FALSE(scene.GetSystem<ep::CharacterComponentManager>()->HasComponent(crate));
    run.Reset();
}


// Non-finite requests from either backend, to the character component and through the scene's
// physics facade (characters, impulses, gravity), each fail as the script's call error
// "InvalidArgument" naming the argument, after a Warning naming call and argument. The character
// keeps its last request, and the character and the crate stay finite through the steps that
// follow under the gravity they had.
TEST_P(PhysicsComponentScripts, NonFiniteRequestsFailTheScriptCallAndEverythingStaysFinite)
{
    // The ten bad requests are all made before the first step. The stored fields can then be
    // checked as the requests left them, and the steps afterwards show whether anything non-finite
    // reached the simulation.
    const bool angel = GetParam();
    fc::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ep::RegisterPhysicsScriptFacade();
    fs::Scene scene(fc::DefaultAllocator(), u8"yard");
    ep::AddPhysicsSceneManagers(scene);
    const fs::EntityHandle floor = scene.CreateEntity(u8"Floor");
    // With a half height of 0.5, a centre at -0.5 puts the floor's top at y = 0. Every resting
    // height below is counted from there.
    scene.SetLocalPosition(floor, {0, -0.5f, 0});
    ep::RigidBodyComponent& ground = *scene.GetSystem<ep::RigidBodyComponentManager>()->Add(floor);
    ground.motion = ep::MotionKind::Static;
    ground.layer = ep::PhysicsLayer::Static;
    ground.halfExtents = {10, 0.5f, 10};
    const fs::EntityHandle hero = scene.CreateEntity(u8"Hero");
    scene.SetLocalPosition(hero, {0, 0.92f, 0});
    ep::CharacterComponent& character = *scene.GetSystem<ep::CharacterComponentManager>()->Add(hero);
    const fs::EntityHandle crate = scene.CreateEntity(u8"Crate");
    // The centre at 0.5 rests the one-metre crate exactly on the floor. Its near face is at x =
    // 3.5, out of reach of the hero, who walks only to about x = 1.
    scene.SetLocalPosition(crate, {4, 0.5f, 0});
    // This second Add comes after the floor's body has been filled in, and that body's reference
    // is not used again, so it does not matter whether adding moves components already stored.
    // Motion and layer keep their default, Dynamic, so the crate reacts to gravity and impulses.
    scene.GetSystem<ep::RigidBodyComponentManager>()->Add(crate)->halfExtents = {0.5f, 0.5f, 0.5f};
    scene.Start();

    // The AngelScript source makes its non-finite values by arithmetic: 1e30 * 1e30 is 1e60,
    // beyond the float maximum of about 3.4e38, so it becomes infinity, and infinity minus
    // infinity is NaN. Luau uses 0 / 0 and math.huge.
    test::ScriptRunContext run;
    ASSERT_TRUE(run.Make(angel));
    // ask(i) makes request i; request 0 is the finite walk the character keeps.
    ASSERT_TRUE(run.Load(angel ? "Scene@ level;\n"
                                 "string ask(int i) {\n"
                                 "  float inf = 1e30f * 1e30f;\n"
                                 "  float nan = inf - inf;\n"
                                 "  CharacterComponent@ hero = CharacterComponent::of(level.find('Hero'));\n"
                                 "  ScenePhysics@ physics = ScenePhysics::of(level);\n"
                                 "  if (i == 0) hero.move(1, 0);\n"
                                 "  if (i == 1) hero.move(nan, 0);\n"
                                 "  if (i == 2) hero.jump(nan);\n"
                                 "  if (i == 3) hero.launch(inf);\n"
                                 "  if (i == 4) hero.drive(0, nan, 0);\n"
                                 "  if (i == 5) hero.setPosition(nan, 0, 0);\n"
                                 "  if (i == 6) physics.moveCharacter(level.find('Hero'), 0, nan);\n"
                                 "  if (i == 7) physics.jumpCharacter(level.find('Hero'), nan);\n"
                                 "  if (i == 8) physics.applyImpulse(level.find('Crate'), nan, 0, 0);\n"
                                 "  if (i == 9) physics.setGravity(0, nan, 0);\n"
                                 "  if (i == 10) physics.setGravity(Float3(inf, 0, 0));\n"
                                 "  return 'asked';\n"
                                 "}\n"
                               : "function ask(i)\n"
                                 "  local nan = 0 / 0\n"
                                 "  local hero = CharacterComponent.of(level:find('Hero'))\n"
                                 "  local physics = ScenePhysics.of(level)\n"
                                 "  if i == 0 then hero:move(1, 0) end\n"
                                 "  if i == 1 then hero:move(nan, 0) end\n"
                                 "  if i == 2 then hero:jump(nan) end\n"
                                 "  if i == 3 then hero:launch(math.huge) end\n"
                                 "  if i == 4 then hero:drive(0, nan, 0) end\n"
                                 "  if i == 5 then hero:setPosition(nan, 0, 0) end\n"
                                 "  if i == 6 then physics:moveCharacter(level:find('Hero'), 0, nan) end\n"
                                 "  if i == 7 then physics:jumpCharacter(level:find('Hero'), nan) end\n"
                                 "  if i == 8 then physics:applyImpulse(level:find('Crate'), nan, 0, 0) end\n"
                                 "  if i == 9 then physics:setGravity(0, nan, 0) end\n"
                                 "  if i == 10 then physics:setGravity(vector.create(math.huge, 0, 0)) end\n"
                                 "  return 'asked'\n"
                                 "end\n",
                         angel ? "Yard.as" : "Yard"));
    run.context->SetGlobal(u8"level", fc::Variant::From(fsc::Scene(&scene)));
    // Row i - 1 belongs to request i, because request 0 is valid and has no row. The rows must
    // follow the order of the "if" lines in both scripts. Requests 6 and 7 go through
    // ScenePhysics, yet their warnings carry the CharacterComponent names, as the facade's
    // character calls report under the component's call.
    const struct
    {
        // The whole log message, compared exactly.
        const char* warning;
        // The argument's name as it must appear in the error the script gets.
        const char* argument;
    } refusals[] = {
        {"CharacterComponent.move: velocityX is not finite; ignored", "velocityX"},
        {"CharacterComponent.jump: speed is not finite; ignored", "speed"},
        {"CharacterComponent.launch: speed is not finite; ignored", "speed"},
        {"CharacterComponent.drive: velocity is not finite; ignored", "velocity"},
        {"CharacterComponent.setPosition: position is not finite; ignored", "position"},
        {"CharacterComponent.move: velocityZ is not finite; ignored", "velocityZ"},
        {"CharacterComponent.jump: speed is not finite; ignored", "speed"},
        {"ScenePhysics.applyImpulse: impulse is not finite; ignored", "impulse"},
        {"ScenePhysics.setGravity: gravity is not finite; ignored", "gravity"},
        {"ScenePhysics.setGravity: gravity is not finite; ignored", "gravity"},
    };
    // This has to come first: it stores the velocity of 1 along x that the refused requests must
    // leave alone.
    EXPECT_EQ(run.Call("ask", {fc::Variant::From(int32_t(0))}), "asked");
    // The bound 10 is both the number of rows and the highest request in the scripts. A new
    // request needs a line in each script, a row in the table and a higher bound.
    for (int32_t i = 1; i <= 10; ++i)
    {
        SCOPED_TRACE(i);
        // A new recorder for each request keeps the warnings of earlier ones out of the comparison
        // below.
        test::LogRecorder log;
        const std::string answer = run.Call("ask", {fc::Variant::From(i)});
        // A failed call comes back as text, so position 0 means the answer starts with "error: ".
        // A request that was silently accepted would answer "asked" and fail here.
        EXPECT_EQ(answer.find("error: "), 0u) << answer;
        // For request 1 the answer must contain "InvalidArgument: velocityX is not finite". It is
        // searched for rather than compared whole, which leaves each backend free to put its own
        // text around it.
        EXPECT_NE(answer.find(std::string("InvalidArgument: ") + refusals[i - 1].argument + " is not finite"),
                  std::string::npos)
            << answer;
        // Other levels and categories are left out, so unrelated logging does not matter.
        // Comparing the whole list also demands exactly one physics warning: a call that warned
        // twice would fail as surely as one that stayed silent.
        std::vector<std::string> warnings;
        for (const auto& entry : log.entries)
            if (entry.level == fc::LogLevel::Warning && entry.category == "Physics")
                warnings.push_back(entry.message);
        EXPECT_EQ(warnings, std::vector<std::string>{refusals[i - 1].warning});
    }
    // Each flag answers for a refused request: driveMode for drive, launchPending for launch and
    // teleportPending for setPosition. The velocity below answers for move(nan, 0), which must not
    // replace the 1 from request 0.
    EXPECT_FALSE(character.driveMode);
    EXPECT_FALSE(character.launchPending);
    EXPECT_FALSE(character.teleportPending);
    EXPECT_EQ(character.moveVelocity.x, 1.0f);
    // Sixty steps of 1/60 s make one second, so a walk at 1 m/s from x = 0 should end near x = 1.
    // A kept request that was lost or altered would end elsewhere.
    for (int i = 0; i < 60; ++i)
        scene.FixedUpdate(1.0f / 60.0f);
    EXPECT_TRUE(std::isfinite(character.position.x) && std::isfinite(character.position.y));
    EXPECT_NEAR(character.position.x, 1.0f, 0.05f);
    EXPECT_TRUE(character.grounded());
    // The crate was the target of the NaN impulse and feels the gravity that requests 9 and 10
    // tried to change. Its expected height is the floor's top at 0 plus its half extent of 0.5.
    const fc::Float3 box = scene.GetWorldPosition(crate);
    EXPECT_TRUE(std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.z));
    EXPECT_NEAR(box.y, 0.5f, 0.05f) << "resting on the floor under the gravity it had";
    scene.Stop();
    run.Reset();
}

// Casts a hostile script makes over a terrain collider: directions whose squared length passes the
// float range, lengths of 1e38, and directions or lengths that are NaN, infinite or zero. Each
// answers (the test would hang otherwise) with the ground where the stretch really meets it, or
// with a miss.
TEST_P(PhysicsComponentScripts, OverflowingAndNonFiniteCastsOverATerrainAnswerWithTheGroundOrAMiss)
{
    // Unlike the refused requests in the test above, a cast with non-finite input is no call error
    // here: it answers as a miss. The AngelScript and Luau probes number their cases alike, and
    // the expected list follows that numbering.
    const bool angel = GetParam();
    fc::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ep::RegisterPhysicsScriptFacade();
    fs::Scene scene(fc::DefaultAllocator(), u8"hills");
    ep::AddPhysicsSceneManagers(scene);
    const fs::EntityHandle hills = scene.CreateEntity(u8"Hills");
    ep::RigidBodyComponent& ground = *scene.GetSystem<ep::RigidBodyComponentManager>()->Add(hills);
    ground.motion = ep::MotionKind::Static;
    ground.layer = ep::PhysicsLayer::Static;
    // The default shape is a box, so this is what makes the heightfield assigned below count as
    // the collider. Both are set before the scene starts.
    ground.shape = ep::ShapeKind::Heightfield;
    // Flat at height 0 over 64 m: every sample is at minY.
    ground.heightfield.SetDirect(
        fc::MakeRef<foundation::heightfield::Heightfield>(fc::DefaultAllocator(), 65, fc::Float2{64, 64}, 0.0f, 10.0f));
    scene.Start();

    // show allows a squared distance of 0.01, so a hit within 0.1 m of the expected point counts
    // as ground. "elsewhere" keeps a hit in the wrong place apart from a miss.
    test::ScriptRunContext run;
    // Case 1 casts along (1e20, -1e20, 1e20) with length 1. Its squared length, 3e40, passes the
    // float maximum of about 3.4e38. The ray spans direction times length, so it falls the 3 m to
    // the ground after moving 3 m along x and z. Were the direction normalised first, a length of
    // 1 would end 3 m short of nothing lower than y = 2 and miss. In case 3 even the product, 1e76
    // per axis, overflows, and the hit at (3, 0, 0) is still expected.
    ASSERT_TRUE(run.Make(angel));
    // probe(i) casts case i from (0, 3, 0); a hit reports whether it lies on the ground at (x, 0, z).
    ASSERT_TRUE(run.Load(angel ? "Scene@ level;\n"
                                 "string show(RayCastHit@ h, float x, float z) {\n"
                                 "  if (!h.hit) return 'miss';\n"
                                 "  float dx = h.position.x - x; float dy = h.position.y; float dz = h.position.z - z;\n"
                                 "  return (dx * dx + dy * dy + dz * dz < 0.01f) ? 'ground' : 'elsewhere';\n"
                                 "}\n"
                                 "string probe(int i) {\n"
                                 "  float inf = 1e30f * 1e30f;\n"
                                 "  float nan = inf - inf;\n"
                                 "  ScenePhysics@ p = ScenePhysics::of(level);\n"
                                 "  Float3@ o = Float3(0, 3, 0);\n"
                                 "  if (i == 0) return show(p.rayCast(o, Float3(1e20f, 1e20f, 1e20f), 1), 0, 0);\n"
                                 "  if (i == 1) return show(p.rayCast(o, Float3(1e20f, -1e20f, 1e20f), 1), 3, 3);\n"
                                 "  if (i == 2) return show(p.rayCast(o, Float3(0, -1, 0), 1e38f), 0, 0);\n"
                                 "  if (i == 3) return show(p.rayCast(0, 3, 0, 1e38f, -1e38f, 0, 1e38f), 3, 0);\n"
                                 "  if (i == 4) return show(p.rayCast(o, Float3(nan, -1, 0), 10), 0, 0);\n"
                                 "  if (i == 5) return show(p.rayCast(o, Float3(0, -inf, 0), 10), 0, 0);\n"
                                 "  if (i == 6) return show(p.rayCast(o, Float3(0, 0, 0), 1e20f), 0, 0);\n"
                                 "  if (i == 7) return show(p.rayCast(o, Float3(0, -1, 0), nan), 0, 0);\n"
                                 "  if (i == 8) return show(p.rayCast(o, Float3(0, -1, 0), inf), 0, 0);\n"
                                 "  if (i == 9) return show(p.sphereCast(o, Float3(1e20f, -1e20f, 1e20f), 1, 0.5f), 2.5f, 2.5f);\n"
                                 "  if (i == 10) return show(p.sphereCast(o, Float3(0, -1, 0), nan, 0.5f), 0, 0);\n"
                                 "  return show(p.nearestOverlap(Float3(nan, 0, 0), 1), 0, 0);\n"
                                 "}\n"
                               : "local function show(h, x, z)\n"
                                 "  if not h.hit then return 'miss' end\n"
                                 "  local dx, dy, dz = h.position.x - x, h.position.y, h.position.z - z\n"
                                 "  return if dx * dx + dy * dy + dz * dz < 0.01 then 'ground' else 'elsewhere'\n"
                                 "end\n"
                                 "function probe(i)\n"
                                 "  local nan, inf = 0 / 0, math.huge\n"
                                 "  local p = ScenePhysics.of(level)\n"
                                 "  local o = vector.create(0, 3, 0)\n"
                                 "  if i == 0 then return show(p:rayCast(o, vector.create(1e20, 1e20, 1e20), 1), 0, 0) end\n"
                                 "  if i == 1 then return show(p:rayCast(o, vector.create(1e20, -1e20, 1e20), 1), 3, 3) end\n"
                                 "  if i == 2 then return show(p:rayCast(o, vector.create(0, -1, 0), 1e38), 0, 0) end\n"
                                 "  if i == 3 then return show(p:rayCast(0, 3, 0, 1e38, -1e38, 0, 1e38), 3, 0) end\n"
                                 "  if i == 4 then return show(p:rayCast(o, vector.create(nan, -1, 0), 10), 0, 0) end\n"
                                 "  if i == 5 then return show(p:rayCast(o, vector.create(0, -inf, 0), 10), 0, 0) end\n"
                                 "  if i == 6 then return show(p:rayCast(o, vector.create(0, 0, 0), 1e20), 0, 0) end\n"
                                 "  if i == 7 then return show(p:rayCast(o, vector.create(0, -1, 0), nan), 0, 0) end\n"
                                 "  if i == 8 then return show(p:rayCast(o, vector.create(0, -1, 0), inf), 0, 0) end\n"
                                 "  if i == 9 then return show(p:sphereCast(o, vector.create(1e20, -1e20, 1e20), 1, 0.5), 2.5, 2.5) end\n"
                                 "  if i == 10 then return show(p:sphereCast(o, vector.create(0, -1, 0), nan, 0.5), 0, 0) end\n"
                                 "  return show(p:nearestOverlap(vector.create(nan, 0, 0), 1), 0, 0)\n"
                                 "end\n",
                         angel ? "Hills.as" : "Hills"));
    run.context->SetGlobal(u8"level", fc::Variant::From(fsc::Scene(&scene)));
    // The sphere touches the ground when its centre is half a metre above it, at (2.5, 0.5, 2.5).
    const char* const expected[] = {"miss", "ground", "ground", "ground", "miss", "miss",
                                    "miss", "miss",   "miss",   "ground", "miss", "miss"};
    // The count comes from the expected list, but the scripts' last line answers any number above
    // 10 with the nearestOverlap case. A new case therefore needs its own line before that one in
    // both scripts.
    for (int32_t i = 0; i < int32_t(std::size(expected)); ++i)
    {
        SCOPED_TRACE(i);
        // A script error would come back as other text and match neither word, so this comparison
        // also proves that each call completed.
        EXPECT_EQ(run.Call("probe", {fc::Variant::From(i)}), expected[i]);
    }
    scene.Stop();
    run.Reset();
}

} // namespace
} // namespace physics_script_test
