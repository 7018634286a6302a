// Arbitrary bytes read as one "terrainVegetation" component record of a scene stream. The first
// byte chooses the encoding (bit 0: binary, else XML) and, with (byte >> 1) % 8, the version the
// record is read at: 0 reads it with no version scope, 1 to 6 inside a scope of that version (the
// oldest readable to two beyond the current), 7 with the payload's own version header from the
// bytes, as the component store reads it. Scene files and mods are outside input, so reading must
// end in a status, never a crash, a hang or an allocation sized by a claimed count. A record that
// reads cleanly writes and reads again to the same bytes, every layer turns into its scatter
// rules and their hash, and the terrain vegetation scene system extracts it on a small terrain,
// with and without a view origin (the meshes set directly, so every layer takes part; the
// instance budget lowered so one input stays small).
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Vegetation/VegetationComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>

using namespace foundation;
using namespace engine::vegetation;

namespace {

uint32_t g_version = 0;

void VisitAtVersion(core::ISerializer& s, TerrainVegetationComponent& record)
{
    const core::SerializedDataVersion entry{core::TypeOf<TerrainVegetationComponent>().id, g_version};
    if (g_version != 0)
        s.PushVersionScope(&entry, 1);
    Serialize(s, record);
    if (g_version != 0)
        s.PopVersionScope();
}

void ExtractOnTerrain(const TerrainVegetationComponent& record)
{
    static const core::RefPtr<heightfield::Heightfield> field = [] {
        auto made = core::MakeRef<heightfield::Heightfield>(core::DefaultAllocator(), 129, core::Float2{128, 128},
                                                            -4.0f, 4.0f);
        for (uint64_t i = 0; i < made->Samples().Size(); ++i)
            made->Samples()[i] = uint16_t(i * 977);
        made->SetHole(70, 70, true);
        return made;
    }();
    static const core::RefPtr<geometry::StaticMesh> mesh = [] {
        auto made = core::MakeRef<geometry::StaticMesh>(core::DefaultAllocator());
        made->bounds = {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
        return made;
    }();
    scene::Scene world(core::DefaultAllocator(), u8"fuzz");
    auto* terrains = world.AddSystem<engine::terrain::TerrainComponentManager>();
    AddVegetationSceneManagers(world);
    auto* manager = world.GetSystem<TerrainVegetationComponentManager>();
    manager->SetInstanceLimit(1u << 18);
    auto resource = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
    resource->heightfield.SetDirect(field);
    const scene::EntityHandle entity = world.CreateEntity(u8"terrain");
    terrains->Add(entity)->terrain.SetDirect(resource);
    TerrainVegetationComponent& component = *manager->Add(entity);
    component = record;
    for (ProceduralVegetationLayer& layer : component.proceduralLayers)
        layer.mesh.SetDirect(mesh);
    for (PropVegetationLayer& layer : component.propLayers)
        layer.mesh.SetDirect(mesh);
    render::ExtractedScene extracted(core::DefaultAllocator());
    manager->ExtractRenderData(extracted);
    extracted.Reset();
    extracted.SetViewOrigin({10.0f, 5.0f, -20.0f});
    manager->InvalidateFootprint(0.1f, 0.1f, 0.4f, 0.3f, field->Size());
    manager->ExtractRenderData(extracted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    RegisterVegetationComponentReflection();
    const bool binary = (data[0] & 1) != 0;
    const uint32_t mode = (data[0] >> 1) % 8;
    TerrainVegetationComponent record;
    bool read = false;
    if (mode == 7)
    {
        read = fuzz::ReadRecord(data + 1, size - 1, binary, record,
                                fuzz::VisitVersionedPayload<TerrainVegetationComponent>);
    }
    else
    {
        g_version = mode;
        read = fuzz::ReadRecord(data + 1, size - 1, binary, record, VisitAtVersion);
    }
    if (!read)
        return 0;
    uint64_t hashes = 0;
    for (const ProceduralVegetationLayer& layer : record.proceduralLayers)
        hashes ^= foundation::vegetation::LayerScatterHash(layer.ToScatterLayer());
    for (const PropVegetationLayer& layer : record.propLayers)
        hashes ^= foundation::vegetation::LayerScatterHash(layer.ToScatterLayer());
    (void)hashes;
    ExtractOnTerrain(record);
    fuzz::ExpectStableRoundTrip(record, binary, fuzz::VisitVersionedPayload<TerrainVegetationComponent>);
    return 0;
}
