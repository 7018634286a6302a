#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSubsystem.h"
#include "Support/DomainTestSupport.h"

TEST(PhysicsDomain, CarriesItsFunctionsAndThePhysicsModule)
{
    test::ExpectDomain(&engine::physics::PhysicsDomain,
                       {"physics", true, true, true, {{"physics", {"CollisionShape", "PhysicalMaterial"}}}});
}

TEST(PhysicsSubsystem, UpdatesBeforeTheScene)
{
    EXPECT_EQ(engine::physics::PhysicsSubsystem().UpdateOrder(), -600);
}
