// TerrainRenderData: what one visible terrain hands the terrain renderer for one frame. The terrain
// manager writes it into the extracted scene's frame arena; only the terrain renderer reads it.
//
// Lifetimes: the chunk, node and holed-mesh arrays are arena copies, valid for the frame; the views,
// buffers and palette objects belong to the manager's GPU caches, which keep them (or hand them to
// the retire queue) for as long as frames in flight may read them. A pure record; any thread may
// read it while the frame is drawn.
#pragma once

#include "Engine/Terrain/TerrainGpuCaches.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Terrain/TerrainCulling.h"

#include <cstdint>

namespace engine::terrain {

using foundation::terrain::TerrainQuadtree;

struct TerrainRenderData : foundation::render::RenderData
{
    // Level thresholds a record carries room for.
    static constexpr uint32_t kMaxLodThresholds = 7;

    const TerrainChunk* chunks = nullptr;
    const TerrainQuadtree::Node* nodes = nullptr;
    uint32_t chunkCount = 0;
    uint32_t nodeCount = 0;
    rhi::TextureView* heightView = nullptr;
    const HoledChunkMesh* holedMeshes = nullptr;
    uint32_t holedMeshCount = 0;
    rhi::TextureView* holeView = nullptr; // null when the heightfield has no holes
    core::Float4x4 world = core::Float4x4::Identity(); // row vectors
    int32_t size = 0;                                   // samples per side
    core::Float2 worldSize{0.0f, 0.0f};                 // extent along x and z
    float minY = 0.0f;                                  // height of sample value 0
    float maxY = 0.0f;                                  // height of sample value 65535
    float lodThresholds[kMaxLodThresholds] = {1.0f};
    uint32_t lodThresholdCount = 1;
    float lodBias = 0.0f;
    rhi::TextureView* splatWeightsView = nullptr;
    rhi::TextureView* splatIndicesView = nullptr;
    rhi::TextureView* baseAlbedoView = nullptr;
    rhi::TextureView* baseNormalView = nullptr;
    rhi::TextureView* baseOrmView = nullptr;
    rhi::TextureView* baseHeightView = nullptr;
    float baseTileScale = 1.0f;
    PaletteGpu palette;             // all zero without a palette
    uint32_t paletteLayerCount = 0; // 0 without a valid palette
    float heightBlendContrast = 0.25f;
};

} // namespace engine::terrain
