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

#include <gtest/gtest.h>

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

} // namespace
} // namespace physics_script_test
