// What the terrain manager hands the renderer, made directly from a heightfield (and optionally
// splat weights and a palette) for the renderer's frame tests and benchmark: the GPU caches, the
// chunk list and quadtree, and one TerrainRenderData over them.
#pragma once

#include "Engine/Terrain/TerrainGpuCaches.h"
#include "Engine/Terrain/TerrainRenderData.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Terrain/TerrainChunk.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <cstdint>

namespace terrain_test {

// The record in `data` points into `chunks`, `tree` and the objects of the caches, so it can be
// used only while the fixture lives and until the next Build or Clear. The record of a copy would
// still point into the original, hence no copying.
struct TerrainFrameFixture
{
    // The device is kept by reference and must outlive the fixture, because the destructor hands
    // it to the caches to release what they made.
    explicit TerrainFrameFixture(foundation::rhi::Device& gpu) : device(gpu) {}
    ~TerrainFrameFixture() { Clear(); }
    TerrainFrameFixture(const TerrainFrameFixture&) = delete;
    TerrainFrameFixture& operator=(const TerrainFrameFixture&) = delete;

    // Leaves `data` as it was: its views must not be used after this call until Build has filled
    // the record again.
    void Clear()
    {
        heights.Clear(device);
        holes.Clear(device);
        holed.Clear(device);
        splats.Clear(device);
        palettes.Clear(device);
    }

    // Fills `data` for `field` (which must outlive the fixture's use of it).
    bool Build(const foundation::heightfield::Heightfield& field, uint16_t rendererId,
               const foundation::terrain::SplatWeights* weights = nullptr,
               const foundation::terrain::TerrainPaletteData* palette = nullptr,
               foundation::core::Span<const float> tileScales = {})
    {
        namespace terrain = foundation::terrain;
        // The chunk list comes first, as both the quadtree and the holed meshes are made from it.
        terrain::BuildChunks(field, chunks);
        tree.Build(foundation::core::Span<const terrain::TerrainChunk>(chunks.Data(), chunks.Size()),
                   terrain::ChunksPerSide(field.Size()));
        // Starting from a fresh record drops the splat and palette fields of an earlier Build,
        // which this call may leave unset.
        data = engine::terrain::TerrainRenderData();
        data.category = foundation::render::category::kOpaque;
        data.rendererId = rendererId;
        data.entity = (uint64_t(7) << 32) | 41u; // slot 41, generation 7
        data.chunks = chunks.Data();
        data.chunkCount = uint32_t(chunks.Size());
        data.nodes = tree.Nodes().Data();
        data.nodeCount = uint32_t(tree.NodeCount());
        data.heightView = heights.GetOrCreate(device, field, field.Version());
        // The span looks into a list the cache keeps, so the pointer stored below lasts until that
        // cache rebuilds or clears.
        const auto meshes = holed.GetOrBuild(
            device, field, foundation::core::Span<const terrain::TerrainChunk>(chunks.Data(), chunks.Size()),
            field.Version());
        data.holedMeshes = meshes.Data();
        data.holedMeshCount = uint32_t(meshes.Size());
        data.holeView = field.HasHoles() ? holes.GetOrCreate(device, field, field.Version()) : nullptr;
        data.size = field.Size();
        data.worldSize = field.WorldSize();
        data.minY = field.MinY();
        data.maxY = field.MaxY();
        for (uint32_t t = 0; t < 7; ++t)
            data.lodThresholds[t] = terrain::kChunkLodThresholds[t];
        data.lodThresholdCount = 7;
        if (weights != nullptr)
        {
            const engine::terrain::SplatViews views = splats.GetOrCreate(device, *weights, weights->Version());
            data.splatWeightsView = views.weights;
            data.splatIndicesView = views.indices;
        }
        if (palette != nullptr)
        {
            data.palette = palettes.GetOrCreate(device, *palette, tileScales);
            // Zero when the albedo array could not be made, so a layer count is not given without
            // textures to go with it.
            data.paletteLayerCount = data.palette.albedo != nullptr ? palette->layerCount : 0;
        }
        // A missing height texture or an empty chunk list is a failure. Refused holes, splats or
        // palettes leave null views in the record and the result stays true.
        return data.heightView != nullptr && !chunks.IsEmpty();
    }

    foundation::rhi::Device& device;
    engine::terrain::TerrainHeightTextureCache heights;
    engine::terrain::TerrainHoleTextureCache holes;
    engine::terrain::TerrainHoledMeshCache holed;
    engine::terrain::TerrainSplatTextureCache splats;
    engine::terrain::TerrainPaletteTextureCache palettes;
    foundation::core::Array<foundation::terrain::TerrainChunk> chunks;
    foundation::terrain::TerrainQuadtree tree;
    engine::terrain::TerrainRenderData data;
};

} // namespace terrain_test
