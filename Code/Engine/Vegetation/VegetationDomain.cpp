/*
 * Builds the vegetation domain record on first request and supplies the two functions it points
 * to: one adds the terrain vegetation manager to a scene, the other registers the reflected types.
 * The manager's constructor calls the same registration, so both routes end in one guarded block.
 */
#include "Engine/Vegetation/VegetationDomain.h"

#include "Engine/Vegetation/VegetationComponents.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/Scene/Scene.h"

#include <mutex>

namespace engine::vegetation {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddVegetationSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<TerrainVegetationComponentManager>();
}

// Every property type is complete before the type that uses it.
void RegisterVegetationComponentReflection()
{
    static std::once_flag s_once;
    // Later calls return at once, and a call made while the first is running waits for it to
    // finish.
    std::call_once(s_once, [] {
        RttiRegisterEnum_VegetationPlacement();
        RttiRegisterValue_ProceduralVegetationLayer();
        RttiRegisterValue_PropVegetationLayer();
        core::RegisterArrayType<ProceduralVegetationLayer>();
        core::RegisterArrayType<PropVegetationLayer>();
        RttiRegisterValue_TerrainVegetationComponent();
    });
}

const engine::domain::DomainModule& VegetationDomain()
{
    // Static because s_domain keeps only a span over this array, which must live as long as the
    // record.
    static const resource::ResourceModule* const s_resources[] = {&foundation::vegetation::kVegetationResourceModule};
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
