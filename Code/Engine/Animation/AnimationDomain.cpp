#include "Engine/Animation/AnimationDomain.h"

#include "Engine/Animation/AnimationResource.h"

namespace engine::animation {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddAnimationSceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterAnimationComponentReflection() {}

void RegisterAnimationScriptFacade() {}

const engine::domain::DomainModule& AnimationDomain()
{
    static const resource::ResourceModule* const s_resources[] = {&kAnimationResourceModule,
                                                                  &kPropertyAnimationResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"animation",
        {},
        &AddAnimationSceneManagers,
        &RegisterAnimationComponentReflection,
        &RegisterAnimationScriptFacade,
        core::Span<const resource::ResourceModule* const>(s_resources, sizeof(s_resources) / sizeof(s_resources[0]))};
    return s_domain;
}

} // namespace engine::animation
