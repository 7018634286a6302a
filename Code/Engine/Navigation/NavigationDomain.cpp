#include "Engine/Navigation/NavigationDomain.h"

#include "Foundation/Navigation/NavigationZoneResource.h"

namespace engine::navigation {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddNavigationSceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterNavigationComponentReflection() {}

void RegisterNavigationScriptFacade() {}

const engine::domain::DomainModule& NavigationDomain()
{
    static const resource::ResourceModule* const s_resources[] = {&foundation::navigation::kNavigationResourceModule};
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
