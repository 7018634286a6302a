// Heightfield terrain in scenes. A TerrainComponent names a terrain asset; TerrainComponentManager
// (scene system "terrain") stores the components, keeps per heightfield its chunk list and
// quadtree, owns the terrain's GPU caches for its scene and, as a render-data provider, turns every
// visible terrain into one TerrainRenderData record per frame.
//
// Chunk caches are keyed by heightfield uid and rebuilt only when the heightfield's version moves,
// so terrains sharing a heightfield share its chunks and its GPU textures. Nothing here logs: a
// terrain that cannot be resolved, has no chunks (64 samples per side or fewer), no height texture
// or no room in the frame arena is left out of that frame.
//
// As the scene's static-geometry source it hands out every active terrain's surface as world-space
// triangles (CollectStaticGeometry), for builders of navigation meshes and the like; nothing in the
// player's frame calls it.
//
// Ownership: the GPU objects the caches made are released by ClearGpu, which the terrain subsystem
// calls when the scene goes or the engine shuts down, through the device SetRenderContext gave;
// destroying the manager frees only CPU storage. Not here: the renderer's frame work and the
// domain's scene installer.
//
// Reflected as "TerrainComponent" in "rtti::engine::terrain" (data version 2); stored under
// "terrain". Threads: main thread.
#pragma once

#include "Engine/Terrain/TerrainGpuCaches.h"
#include "Engine/Terrain/TerrainRenderData.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Terrain/TerrainChunk.h"
#include "Foundation/Terrain/TerrainCulling.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
}

namespace engine::terrain {

using foundation::resource::Ref;
using foundation::terrain::TerrainResource;

// The data version of the component's record.
inline constexpr uint32_t kTerrainComponentDataVersion = 2;

struct TerrainComponent
{
    Ref<TerrainResource> terrain;
    // The terrain casts shadows when both this and its resource's flag are set.
    bool castShadows = true;
    bool visible = true; // only visible terrains are extracted
    float lodBias = 0.0f; // handed to SelectChunkLod: each positive unit draws a level coarser
};

// The record: "terrain" (the asset Guid), "castShadows", "visible", "lodBias". Reading a different
// Guid drops the reference's handle and direct product; the same Guid keeps them.
void Serialize(core::ISerializer& s, TerrainComponent& component);
// Binds the terrain reference.
void ResolveResources(foundation::resource::ResourceManager& resources, TerrainComponent& component);

// Builds the type record once and installs it as the type's record.
void RttiRegisterValue_TerrainComponent();

class TerrainComponentManager final : public foundation::scene::SerializableComponentManager<TerrainComponent>,
                                      public foundation::render::IRenderDataProvider,
                                      public foundation::scene::IStaticGeometrySource
{
public:
    // The thresholds every record carries (foundation::terrain::kChunkLodThresholds).
    static constexpr uint32_t kLodThresholdCount = 7;

    struct ChunkCache
    {
        core::Array<TerrainChunk> chunks;
        // Over `chunks`, whose storage moves with the entry.
        TerrainQuadtree quadtree;
        // Terrain-local union of the chunk bounds; AABB::Empty() without chunks.
        core::AABB bounds = core::AABB::Empty();
        uint64_t version = 0; // the heightfield's Version() it was built from
    };

    TerrainComponentManager();
    ~TerrainComponentManager() override;
    TerrainComponentManager(const TerrainComponentManager&) = delete;
    TerrainComponentManager& operator=(const TerrainComponentManager&) = delete;

    foundation::scene::IStaticGeometrySource* AsStaticGeometrySource() override { return this; }
    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    bool IsSimulationOnly() const override { return false; }

    // Reads over a copy of the entity's component, so an unchanged Guid keeps its binding; a failed
    // read leaves the component as it was.
    bool ReadComponentFields(core::ISerializer& serializer, foundation::scene::EntityHandle entity) override;

    // Stores the device and renderer id and hands the retire queue to all five caches.
    void SetRenderContext(rhi::Device* device, uint16_t rendererId, GpuRetireQueue* retire) noexcept;
    // Clears all five caches through the device when one is set, then forgets it (nothing is
    // extracted until the next SetRenderContext). The chunk caches stay. Idempotent.
    void ClearGpu();

    uint64_t HeightTextureCount() const noexcept { return m_heights.Size(); }
    uint64_t HoleTextureCount() const noexcept { return m_holes.Size(); }
    uint64_t SplatTextureCount() const noexcept { return m_splats.Size(); }
    uint64_t PaletteTextureCount() const noexcept { return m_palettes.Size(); }
    uint64_t HoledMeshCount(uint64_t heightfieldUid) const noexcept { return m_holedMeshes.MeshCount(heightfieldUid); }
    uint64_t ChunkCacheCount() const noexcept { return m_chunkCaches.Size(); }

    // The heightfield's chunk cache, rebuilt when its version differs from the heightfield's.
    // Null only when the map cannot take the entry.
    ChunkCache* GetOrBuildChunks(const Heightfield* heightfield);

    // One record per visible terrain of an effectively active entity (store order); nothing while
    // no device is set.
    void ExtractRenderData(foundation::render::ExtractedScene& scene) override;

    // Appends, for every terrain of an effectively active entity whose world bounds meet `bounds`
    // (touching counts), two triangles per block of samples `spacing` metres apart (at least one
    // cell) over the part of the grid the box covers, in world space, three vertices each, wound
    // so that their normals point up (+y) in terrain space. The box's height only decides whether
    // a terrain is met. A block touching a hole sample gives nothing; so does a terrain whose
    // asset is not loaded, whose grid has fewer than two samples a side or whose world matrix is
    // singular (|determinant| <= 1e-6), and everything for a box with a NaN corner. A spacing that
    // is not a positive finite number acts as one cell; steps are capped at the grid size. The
    // list grows once per contributing terrain, by its block count; `visible` plays no part.
    void CollectStaticGeometry(foundation::scene::Scene& scene, const core::AABB& bounds, float spacing,
                               core::Array<core::Float3>& triangles) override;

    foundation::scene::Scene* OwningScene() const noexcept { return m_scene; }
    rhi::Device* Device() const noexcept { return m_device; }
    uint16_t RendererId() const noexcept { return m_rendererId; }

private:
    foundation::scene::Scene* m_scene = nullptr;
    rhi::Device* m_device = nullptr;
    uint16_t m_rendererId = 0;
    TerrainHeightTextureCache m_heights;
    TerrainSplatTextureCache m_splats;
    TerrainPaletteTextureCache m_palettes;
    TerrainHoledMeshCache m_holedMeshes;
    TerrainHoleTextureCache m_holes;
    core::HashMap<uint64_t, ChunkCache> m_chunkCaches;
    // The palette layers' tile scales of the terrain being extracted, kept across terrains and
    // frames so a steady extraction allocates nothing for them.
    core::Array<float> m_tileScales;
};

} // namespace engine::terrain
