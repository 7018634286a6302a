/*
 * Checks the spline domain's descriptor against expected values through a shared helper.
 */
#include "Engine/Spline/SplineDomain.h"
#include "Support/DomainTestSupport.h"

TEST(SplineDomain, CarriesItsFunctionsAndNoResourceModules)
{
    test::ExpectDomain(&engine::spline::SplineDomain, {"spline", true, true, true, {}});
}
