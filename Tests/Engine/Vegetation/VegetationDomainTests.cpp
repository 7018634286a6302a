/*
 * Compares the vegetation domain's descriptor with the expected name, flags and module list, and
 * checks that a freshly made subsystem reports update order 0.
 */
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationSubsystem.h"
#include "Support/DomainTestSupport.h"

TEST(VegetationDomain, CarriesItsFunctionsWithoutFacadesAndTheVegetationModule)
{
    test::ExpectDomain(&engine::vegetation::VegetationDomain,
                       {"vegetation", true, true, false, {{"vegetation", {"VegetationMask"}}}});
}

TEST(VegetationSubsystem, UpdatesAtTheDefaultOrder)
{
    EXPECT_EQ(engine::vegetation::VegetationSubsystem().UpdateOrder(), 0);
}
