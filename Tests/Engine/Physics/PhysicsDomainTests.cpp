/*
 * Checks what physics offers the rest of the engine: the contents of its domain descriptor, its
 * subsystem's update order, and the component managers and roles a scene has once the physics
 * managers are added.
 */
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSubsystem.h"
#include "Foundation/Scene/Scene.h"
#include "Support/DomainTestSupport.h"

#include <string>
#include <vector>

TEST(PhysicsDomain, CarriesItsFunctionsAndThePhysicsModule)
{
    test::ExpectDomain(&engine::physics::PhysicsDomain,
                       {"physics", true, true, true, {{"physics", {"CollisionShape", "PhysicalMaterial"}}}});
}

TEST(PhysicsSubsystem, UpdatesBeforeTheScene)
{
    EXPECT_EQ(engine::physics::PhysicsSubsystem().UpdateOrder(), -600);
}

TEST(PhysicsDomain, EveryPhysicsSceneGetsTheFourComponentManagersInOrder)
{
    namespace fs = foundation::scene;
    fs::Scene scene(foundation::core::DefaultAllocator(), u8"physics");
    engine::physics::AddPhysicsSceneManagers(scene);
    std::vector<std::string> ids;
    // A scene's systems need not be component managers. AsComponentManager gives null for the
    // others, so ids holds only the managers, in the order the scene keeps them.
    for (fs::SceneSystem* system : scene.Systems())
        if (fs::ComponentManagerBase* manager = system->AsComponentManager())
            ids.push_back(test::Std(manager->SerializationTypeId()));
    EXPECT_EQ(ids, (std::vector<std::string>{"physics.RigidBody", "physics.Collider", "physics.Joint",
                                             "physics.Character"}));
    // Roles are found by asking a system for an interface: the body manager offers static
    // geometry, while the collider manager must answer null.
    EXPECT_NE(scene.GetSystem<engine::physics::RigidBodyComponentManager>()->AsStaticGeometrySource(), nullptr);
    EXPECT_NE(scene.GetSystem<engine::physics::CharacterComponentManager>()->AsCharacterMotion(), nullptr);
    EXPECT_EQ(scene.GetSystem<engine::physics::ColliderComponentManager>()->AsStaticGeometrySource(), nullptr);
}
