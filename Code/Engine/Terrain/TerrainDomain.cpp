/*
 * Describes terrain to the engine as one record: a scene installer, a reflection function, no
 * script facade and two resource modules. TerrainDomain() builds the record on its first call and
 * returns a reference to it, while the two functions it points at do their work only when the
 * engine calls them.
 */
#include "Engine/Terrain/TerrainDomain.h"

#include "Engine/Terrain/TerrainComponents.h"
#include "Foundation/HeightfieldResource/HeightfieldResource.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <mutex>

namespace engine::terrain {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddTerrainSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<TerrainComponentManager>();
}

void RegisterTerrainComponentReflection()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { RttiRegisterValue_TerrainComponent(); });
}

const engine::domain::DomainModule& TerrainDomain()
{
    // Static because the record keeps only a span over this array, so the array must live as long
    // as the record.
    static const resource::ResourceModule* const s_resources[] = {&foundation::terrain::kTerrainResourceModule,
                                                                   &foundation::heightfield::kHeightfieldResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"terrain",
        {},
        &AddTerrainSceneManagers,
        &RegisterTerrainComponentReflection,
        nullptr,
        core::Span<const resource::ResourceModule* const>(s_resources, sizeof(s_resources) / sizeof(s_resources[0]))};
    return s_domain;
}

} // namespace engine::terrain
