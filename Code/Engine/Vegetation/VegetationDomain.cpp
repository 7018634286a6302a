#include "Engine/Vegetation/VegetationDomain.h"

#include "Engine/Vegetation/VegetationResource.h"

namespace engine::vegetation {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddVegetationSceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterVegetationComponentReflection() {}

const engine::domain::DomainModule& VegetationDomain()
{
    static const resource::ResourceModule* const s_resources[] = {&kVegetationResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"vegetation",
        {},
        &AddVegetationSceneManagers,
        &RegisterVegetationComponentReflection,
        nullptr,
        core::Span<const resource::ResourceModule* const>(s_resources, sizeof(s_resources) / sizeof(s_resources[0]))};
    return s_domain;
}

} // namespace engine::vegetation
