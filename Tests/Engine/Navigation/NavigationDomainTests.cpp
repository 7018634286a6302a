/*
 * Pins the expected record of the navigation domain, with one module holding one resource type,
 * and a default update order of 0 for the subsystem.
 */
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSubsystem.h"
#include "Support/DomainTestSupport.h"

TEST(NavigationDomain, CarriesItsFunctionsAndTheNavigationModule)
{
    test::ExpectDomain(&engine::navigation::NavigationDomain,
                       {"navigation", true, true, true, {{"navigation", {"NavigationZoneResource"}}}});
}

TEST(NavigationSubsystem, UpdatesAtTheDefaultOrder)
{
    EXPECT_EQ(engine::navigation::NavigationSubsystem().UpdateOrder(), 0);
}
