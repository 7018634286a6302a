/*
 * Assembles the record through which the engine composes navigation: its scene managers, type
 * records, script facade and resource module. Registration steps are guarded so repeated calls are
 * harmless, and the facade step runs the reflection step itself, so either may come first.
 */
#include "Engine/Navigation/NavigationDomain.h"

#include "Engine/Navigation/NavigationComponents.h"
#include "Foundation/Navigation/NavigationZoneResource.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <mutex>

namespace engine::navigation {

namespace core = foundation::core;
namespace resource = foundation::resource;

void RegisterNavigationComponentReflection()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        RttiRegisterValue_NavMeshZoneComponent();
        RttiRegisterValue_NavAgentComponent();
        RttiRegisterValue_NavigationSceneSettings();
    });
}

void RegisterNavigationScriptFacade()
{
    // The records are built first, so the facade registered before the reflection still finds them.
    RegisterNavigationComponentReflection();
    // Separate from the reflection's flag, because reflection may already have run without the
    // facade being registered.
    static std::once_flag s_once;
    std::call_once(s_once,
                   [] { foundation::script::RegisterFacadeType(core::TypeOf<NavAgentComponent>(), u8"NavAgentComponent"); });
}

const engine::domain::DomainModule& NavigationDomain()
{
    // Static because the span in the record only points at this array, which must live as long as
    // the record.
    static const resource::ResourceModule* const s_resources[] = {&foundation::navigation::kNavigationResourceModule};
    // Initialization of a function-local static is thread-safe, so concurrent first calls still
    // build one record.
    static const engine::domain::DomainModule s_domain{
        u8"navigation",
        {},
        &AddNavigationSceneManagers,
        &RegisterNavigationComponentReflection,
        &RegisterNavigationScriptFacade,
        core::Span<const resource::ResourceModule* const>(s_resources, sizeof(s_resources) / sizeof(s_resources[0]))};
    return s_domain;
}

} // namespace engine::navigation
