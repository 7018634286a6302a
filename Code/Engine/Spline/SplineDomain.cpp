#include "Engine/Spline/SplineDomain.h"

namespace engine::spline {

void AddSplineSceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterSplineComponentReflection() {}

void RegisterSplineScriptFacade() {}

namespace {

constinit const engine::domain::DomainModule kDomain{
    u8"spline", {}, &AddSplineSceneManagers, &RegisterSplineComponentReflection, &RegisterSplineScriptFacade, {}};

} // namespace

const engine::domain::DomainModule& SplineDomain()
{
    return kDomain;
}

} // namespace engine::spline
