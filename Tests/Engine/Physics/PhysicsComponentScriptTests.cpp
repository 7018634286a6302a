// The physics components as a game script reaches them on either backend: "of" on an entity the
// script finds in its scene, writes through the reference landing in the scene's component, and a
// reference to an entity without that component reading neutral values and making none.
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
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

class PhysicsComponentScripts : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Backends, PhysicsComponentScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST_P(PhysicsComponentScripts, OfOnAnEntityReachesItsComponentAndOnOneWithoutReadsNeutral)
{
    const bool angel = GetParam();
    fc::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ep::RegisterPhysicsScriptFacade();
    fs::Scene scene(fc::DefaultAllocator(), u8"yard");
    ep::AddPhysicsSceneManagers(scene);
    const fs::EntityHandle crate = scene.CreateEntity(u8"Crate");
    ep::RigidBodyComponent& body = *scene.GetSystem<ep::RigidBodyComponentManager>()->Add(crate);
    const fs::EntityHandle hero = scene.CreateEntity(u8"Hero");
    ep::CharacterComponent& character = *scene.GetSystem<ep::CharacterComponentManager>()->Add(hero);
    const fs::EntityHandle post = scene.CreateEntity(u8"Post");

    test::ScriptRunContext run;
    ASSERT_TRUE(run.Make(angel));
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
    run.context->SetGlobal(u8"level", fc::Variant::From(fsc::Scene(&scene)));
    // Through a reference to no component, each backend reads its neutral answer.
    EXPECT_EQ(run.Call("play"), angel ? "5 70 0 0" : "5 70 nil nil");
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
    EXPECT_EQ(body.mass, 5.0f);
    EXPECT_TRUE(body.isTrigger);
    EXPECT_TRUE(character.driveMode);
    EXPECT_EQ(character.driveVelocity.x, 1.0f);
    EXPECT_EQ(character.driveVelocity.y, 2.0f);
    EXPECT_EQ(character.driveVelocity.z, 3.0f);
    // Neither "of" nor the write through its answer made a component.
    EXPECT_FALSE(scene.GetSystem<ep::RigidBodyComponentManager>()->HasComponent(post));
    EXPECT_FALSE(scene.GetSystem<ep::CharacterComponentManager>()->HasComponent(crate));
    run.Reset();
}


// Non-finite requests from either backend are refused with a Warning naming the argument; the
// character keeps its last request and stays finite through the steps that follow.
TEST_P(PhysicsComponentScripts, NonFiniteCharacterRequestsAreRefusedAndTheCharacterStaysFinite)
{
    const bool angel = GetParam();
    fc::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ep::RegisterPhysicsScriptFacade();
    fs::Scene scene(fc::DefaultAllocator(), u8"yard");
    ep::AddPhysicsSceneManagers(scene);
    const fs::EntityHandle floor = scene.CreateEntity(u8"Floor");
    scene.SetLocalPosition(floor, {0, -0.5f, 0});
    ep::RigidBodyComponent& ground = *scene.GetSystem<ep::RigidBodyComponentManager>()->Add(floor);
    ground.motion = ep::MotionKind::Static;
    ground.layer = ep::PhysicsLayer::Static;
    ground.halfExtents = {10, 0.5f, 10};
    const fs::EntityHandle hero = scene.CreateEntity(u8"Hero");
    scene.SetLocalPosition(hero, {0, 0.92f, 0});
    ep::CharacterComponent& character = *scene.GetSystem<ep::CharacterComponentManager>()->Add(hero);
    scene.Start();

    test::LogRecorder log;
    test::ScriptRunContext run;
    ASSERT_TRUE(run.Make(angel));
    ASSERT_TRUE(run.Load(angel ? "Scene@ level;\n"
                                 "string play() {\n"
                                 "  float inf = 1e30f * 1e30f;\n"
                                 "  float nan = inf - inf;\n"
                                 "  CharacterComponent@ hero = CharacterComponent::of(level.find('Hero'));\n"
                                 "  hero.move(1, 0);\n"
                                 "  hero.move(nan, 0);\n"
                                 "  hero.jump(nan);\n"
                                 "  hero.launch(inf);\n"
                                 "  hero.drive(0, nan, 0);\n"
                                 "  hero.setPosition(nan, 0, 0);\n"
                                 "  return 'asked';\n"
                                 "}\n"
                               : "function play()\n"
                                 "  local nan = 0 / 0\n"
                                 "  local hero = CharacterComponent.of(level:find('Hero'))\n"
                                 "  hero:move(1, 0)\n"
                                 "  hero:move(nan, 0)\n"
                                 "  hero:jump(nan)\n"
                                 "  hero:launch(math.huge)\n"
                                 "  hero:drive(0, nan, 0)\n"
                                 "  hero:setPosition(nan, 0, 0)\n"
                                 "  return 'asked'\n"
                                 "end\n",
                         angel ? "Yard.as" : "Yard"));
    run.context->SetGlobal(u8"level", fc::Variant::From(fsc::Scene(&scene)));
    EXPECT_EQ(run.Call("play"), "asked");
    std::vector<std::string> warnings;
    for (const auto& entry : log.entries)
        if (entry.level == fc::LogLevel::Warning)
            warnings.push_back(entry.message);
    const std::vector<std::string> expected = {
        "CharacterComponent.move: velocityX is not finite; ignored",
        "CharacterComponent.jump: speed is not finite; ignored",
        "CharacterComponent.launch: speed is not finite; ignored",
        "CharacterComponent.drive: velocity is not finite; ignored",
        "CharacterComponent.setPosition: position is not finite; ignored",
    };
    EXPECT_EQ(warnings, expected);
    EXPECT_FALSE(character.driveMode);
    EXPECT_FALSE(character.launchPending);
    EXPECT_FALSE(character.teleportPending);
    EXPECT_EQ(character.moveVelocity.x, 1.0f);
    for (int i = 0; i < 60; ++i)
        scene.FixedUpdate(1.0f / 60.0f);
    EXPECT_TRUE(std::isfinite(character.position.x) && std::isfinite(character.position.y));
    EXPECT_NEAR(character.position.x, 1.0f, 0.05f);
    EXPECT_TRUE(character.grounded());
    scene.Stop();
    run.Reset();
}

} // namespace
} // namespace physics_script_test
