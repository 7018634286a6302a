#include "SampleToolVegetation.h"

#include "SampleToolTerrain.h"

#include "Engine/Vegetation/VegetationComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/GeometryResource/MeshSource.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/MaterialsResource/MaterialSource.h"
#include "Foundation/VegetationResource/VegetationResource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sample_vegetation {

namespace {

using namespace foundation;

// The paved ground is a 20 m square round the origin; the mask keeps grass this far off its edge,
// so no blade (0.15 m either side of its root, 0.18 m at the largest scale) reaches through the paving.
constexpr float kPavingHalf = 10.0f;
constexpr float kPavingMargin = 0.4f;
constexpr int32_t kMaskSide = sample_terrain::kHillsSize;

// Where the rocks lie, terrain-local x and z: on the rising ground ahead of the camera, inside the
// ring path, so that the first view of the courtyard shows them.
constexpr float kRockSpots[3][3] = {{-12.0f, -13.0f, 0.4f}, {-3.0f, -16.5f, 2.1f}, {9.0f, -14.0f, 4.3f}};

geometry::StaticMeshVertex Vertex(core::Float3 position, core::Float3 normal, core::Float2 uv)
{
    geometry::StaticMeshVertex vertex;
    vertex.position = position;
    vertex.normal = normal;
    vertex.uv = uv;
    vertex.color = 0xffffffffu;
    vertex.tangent = {1.0f, 0.0f, 0.0f, 1.0f};
    return vertex;
}

// Two upright quads crossing at the root, 0.3 m wide and 0.22 m tall, narrowing to the top, drawn
// from both sides (the material's). The normals face out of each quad and lean up: straight up,
// a blade seen across the hills would be lit at a grazing angle and mirror the sky.
geometry::StaticMeshSource GrassMesh()
{
    geometry::StaticMesh mesh;
    mesh.name = core::String(u8"Grass");
    constexpr float kHalf = 0.15f, kTop = 0.22f, kTopHalf = 0.05f;
    const core::Float3 up{0.0f, 1.0f, 0.0f};
    for (const core::Float3 across : {core::Float3{1.0f, 0.0f, 0.0f}, core::Float3{0.0f, 0.0f, 1.0f}})
    {
        const core::Float3 normal = core::Normalized(core::Float3{across.z, 0.6f, across.x});
        mesh.vertices.PushBack(Vertex(across * -kHalf, normal, {0.0f, 1.0f}));
        mesh.vertices.PushBack(Vertex(across * kHalf, normal, {1.0f, 1.0f}));
        mesh.vertices.PushBack(Vertex(across * kTopHalf + up * kTop, normal, {0.7f, 0.0f}));
        mesh.vertices.PushBack(Vertex(across * -kTopHalf + up * kTop, normal, {0.3f, 0.0f}));
    }
    mesh.indices.Resize(12);
    for (uint32_t quad = 0; quad < 2; ++quad)
    {
        mesh.indices.AddTriangle(quad * 4 + 0, quad * 4 + 1, quad * 4 + 2);
        mesh.indices.AddTriangle(quad * 4 + 0, quad * 4 + 2, quad * 4 + 3);
    }
    mesh.subMeshes.PushBack(geometry::SubMesh{0, 12, 0, 0});
    mesh.CalculateBounds();
    geometry::StaticMeshSource record;
    geometry::StaticMeshSource::FromMesh(mesh, record);
    return record;
}

uint32_t Hash(uint32_t x, uint32_t y)
{
    uint32_t h = x * 374761393u + y * 668265263u + 0x9e3779b9u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// A lumpy boulder about 0.8 m across and 0.8 m tall, its foot a little below y 0 so that it sits
// in the slope rather than on it; flat-shaded faces, each triangle its own three vertices.
geometry::StaticMeshSource RockMesh()
{
    constexpr uint32_t kAround = 9, kUp = 5;
    std::vector<core::Float3> points;
    for (uint32_t ring = 0; ring <= kUp; ++ring)
    {
        const float polar = 3.14159265f * float(ring) / float(kUp);
        for (uint32_t step = 0; step < kAround; ++step)
        {
            const float azimuth = 6.2831853f * float(step) / float(kAround);
            const float lump = (ring == 0 || ring == kUp) ? 1.0f : 0.8f + 0.35f * float(Hash(ring, step) & 255) / 255.0f;
            const float r = 0.42f * lump * std::sin(polar);
            points.push_back({r * std::cos(azimuth), 0.3f + 0.5f * lump * std::cos(polar), r * std::sin(azimuth)});
        }
    }
    geometry::StaticMesh mesh;
    mesh.name = core::String(u8"Rock");
    const auto at = [&](uint32_t ring, uint32_t step) { return points[ring * kAround + step % kAround]; };
    const auto face = [&](core::Float3 a, core::Float3 b, core::Float3 c) {
        const core::Float3 n = core::Normalized(core::Cross(b - a, c - a));
        const uint32_t first = mesh.VertexCount();
        mesh.vertices.PushBack(Vertex(a, n, {0.0f, 0.0f}));
        mesh.vertices.PushBack(Vertex(b, n, {1.0f, 0.0f}));
        mesh.vertices.PushBack(Vertex(c, n, {0.0f, 1.0f}));
        return first;
    };
    std::vector<uint32_t> triangles;
    for (uint32_t ring = 0; ring < kUp; ++ring)
        for (uint32_t step = 0; step < kAround; ++step)
        {
            const core::Float3 a = at(ring, step), b = at(ring, step + 1), c = at(ring + 1, step + 1), d = at(ring + 1, step);
            if (ring != 0)
                triangles.push_back(face(a, b, c));
            if (ring + 1 != kUp)
                triangles.push_back(face(a, c, d));
        }
    mesh.indices.Resize(uint32_t(triangles.size() * 3));
    for (const uint32_t first : triangles)
        mesh.indices.AddTriangle(first, first + 1, first + 2);
    mesh.subMeshes.PushBack(geometry::SubMesh{0, int32_t(triangles.size() * 3), 0, 0});
    mesh.CalculateBounds();
    geometry::StaticMeshSource record;
    geometry::StaticMeshSource::FromMesh(mesh, record);
    return record;
}

bool WriteMaterial(content::ContentDatabase& database, AssetWriter write, const core::Guid& id,
                   core::StringView name, core::Float4 color, float roughness, bool twoSided)
{
    const core::RefPtr<materials::Material> pbr =
        materials::CreatePBR(name, color, 0.0f, roughness, core::StringView(u8"forward"));
    if (!pbr)
        return false;
    materials::MaterialSource source;
    materials::MaterialSource::FromMaterial(*pbr, core::Guid(), source);
    source.name = core::String(name);
    if (twoSided)
        source.cullMode = materials::CullModeConfig::None;
    return write(database, id, name, source);
}

// One plane over the whole heightfield: full where grass grows, 0 under the paving and its margin.
core::RefPtr<vegetation::VegetationMask> GrassMask()
{
    auto mask = core::MakeRef<vegetation::VegetationMask>(core::DefaultAllocator(), kMaskSide, kMaskSide, 1u);
    const float world = sample_terrain::kHillsWorld;
    for (int32_t y = 0; y < kMaskSide; ++y)
        for (int32_t x = 0; x < kMaskSide; ++x)
        {
            // The texel's centre as the scatter reads it: texel t covers u = t / (side - 1).
            const float lx = (float(x) / float(kMaskSide - 1) - 0.5f) * world;
            const float lz = (float(y) / float(kMaskSide - 1) - 0.5f) * world;
            const float reach = kPavingHalf + kPavingMargin + 0.5f * world / float(kMaskSide - 1);
            const bool paved = std::fabs(lx) <= reach && std::fabs(lz) <= reach;
            mask->SetDensity(0, x, y, paved ? 0 : 255);
        }
    return mask;
}

} // namespace

void RegisterVegetationAssetTypes()
{
    vegetation::RegisterVegetationMaskResourceTypes();
    engine::vegetation::RegisterVegetationComponentReflection();
}

void AddVegetationSceneManagers(scene::Scene& scene)
{
    engine::vegetation::AddVegetationSceneManagers(scene);
}

bool AddCourtyardVegetation(scene::Scene& main)
{
    const scene::EntityHandle hills = main.FindEntityByName(u8"Hills");
    auto* manager = main.GetSystem<engine::vegetation::TerrainVegetationComponentManager>();
    if (!main.IsValid(hills) || manager == nullptr)
        return false;
    engine::vegetation::TerrainVegetationComponent* vegetation = manager->Add(hills);
    vegetation->mask.SetAssetGuid(kGrassMaskId);

    engine::vegetation::ProceduralVegetationLayer grass;
    grass.name = core::String(u8"Grass");
    grass.mesh.SetAssetGuid(kGrassMeshId);
    grass.materials.Resize(1);
    grass.materials[0].SetAssetGuid(kGrassMaterialId);
    grass.placement = vegetation::VegetationPlacement::Mask;
    grass.maskPlane = 0;
    grass.density = 6.0f;
    grass.fadeStart = 20.0f;
    grass.fadeEnd = 40.0f;
    grass.castShadows = false;
    // A chunk of the hills is 40 m square: room for the whole density in each.
    grass.maxInstancesPerChunk = 10000;
    vegetation->proceduralLayers.PushBack(static_cast<engine::vegetation::ProceduralVegetationLayer&&>(grass));

    engine::vegetation::PropVegetationLayer rocks;
    rocks.name = core::String(u8"Rocks");
    rocks.mesh.SetAssetGuid(kRockMeshId);
    rocks.materials.Resize(1);
    rocks.materials[0].SetAssetGuid(kRockMaterialId);
    rocks.scaleRange = {1.0f, 1.0f};
    // Props are placed by hand: every one is drawn as far as the camera sees the hills.
    rocks.fadeStart = 150.0f;
    rocks.fadeEnd = 200.0f;
    rocks.castShadows = true;
    rocks.collisionRadius = 0.4f;
    rocks.collisionHeight = 0.8f;
    for (const auto& spot : kRockSpots)
    {
        const core::Quaternion turn = core::Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, spot[2]);
        core::Transform place;
        place.position = {spot[0], sample_terrain::HillsHeightAt(spot[0], spot[1]), spot[1]};
        place.rotation = turn;
        rocks.instances.PushBack(place.ToMatrix());
    }
    vegetation->propLayers.PushBack(static_cast<engine::vegetation::PropVegetationLayer&&>(rocks));
    return true;
}

bool WriteCourtyardVegetation(content::ContentDatabase& database, AssetWriter write)
{
    geometry::StaticMeshSource grass = GrassMesh();
    geometry::StaticMeshSource rock = RockMesh();
    if (!write(database, kGrassMeshId, u8"GrassMesh", grass) || !write(database, kRockMeshId, u8"RockMesh", rock) ||
        !WriteMaterial(database, write, kGrassMaterialId, u8"GrassMaterial", {0.2f, 0.4f, 0.1f, 1.0f}, 1.0f, true) ||
        !WriteMaterial(database, write, kRockMaterialId, u8"RockMaterial", {0.46f, 0.44f, 0.41f, 1.0f}, 0.9f, false))
        return false;

    const core::RefPtr<vegetation::VegetationMask> mask = GrassMask();
    vegetation::VegetationMaskSource record;
    vegetation::VegetationMaskSource::FromMask(*mask, record);
    if (!write(database, kGrassMaskId, u8"GrassMask", record))
        return false;
    content::Instance* instance = database.GetInstance(kGrassMaskId);
    const core::Span<const uint8_t> densities = vegetation::VegetationMaskSource::DensityBlob(*mask);
    return instance != nullptr &&
           instance
               ->WriteData(u8"densities",
                           core::Span<const std::byte>(reinterpret_cast<const std::byte*>(densities.Data()), densities.Size()),
                           content::StreamEncoding::Data)
               .IsOk();
}

} // namespace sample_vegetation
