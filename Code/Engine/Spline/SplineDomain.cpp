/*
 * Hands the engine one constant record whose function pointers install the spline scene systems,
 * build the component type records and register the script types. The two registration functions
 * each run their body once per process behind their own flag, and the script one calls the
 * component one first, so either may be called first and both may be repeated.
 */
#include "Engine/Spline/SplineDomain.h"

#include "Engine/Spline/SceneSplines.h"
#include "Engine/Spline/SplineComponents.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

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

void RegisterSplineScriptFacade()
{
    // PathFollowComponent's type record is built here, before it is registered as a facade type
    // below.
    RegisterSplineComponentReflection();
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        namespace core = foundation::core;
        namespace script = foundation::script;
        RttiRegisterValue_SplineHit();
        script::RegisterFacadeType(core::TypeOf<SplineHit>(), u8"SplineHit");
        script::RegisterFacadeType(core::TypeOf<PathFollowComponent>(), u8"PathFollowComponent");
        RttiRegisterValue_SceneSplines();
        script::RegisterFacadeType(core::TypeOf<SceneSplines>(), u8"SceneSplines");
    });
}

namespace {

// Initialised at compile time, so the record is complete before other static initialisers run.
constinit const engine::domain::DomainModule kDomain{
    u8"spline", {}, &AddSplineSceneManagers, &RegisterSplineComponentReflection, &RegisterSplineScriptFacade, {}};

} // namespace

const engine::domain::DomainModule& SplineDomain()
{
    return kDomain;
}

} // namespace engine::spline
