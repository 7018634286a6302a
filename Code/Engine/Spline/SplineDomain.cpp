#include "Engine/Spline/SplineDomain.h"

#include "Engine/Spline/SplineComponents.h"
#include "Foundation/Scene/Scene.h"

#include <mutex>

namespace engine::spline {

void AddSplineSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<SplineComponentManager>();
    scene.AddSystem<PathFollowComponentManager>();
}

void RegisterSplineComponentReflection()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        RttiRegisterValue_SplineComponent();
        RttiRegisterValue_PathFollowComponent();
    });
}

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
