// TerrainRenderer: the renderer plug-in that draws heightfield terrain, chunk by chunk, over one
// shared unit grid whose vertices the vertex stage lifts from the height texture. This part holds
// what the renderer creates and owns: its bind-group and pipeline layouts (the terrain shaders'
// interface), the grid's vertex buffer and one index buffer per level of detail, its samplers, the
// 1 x 1 textures that stand in for missing terrain textures, the default shadow map, and the
// pipelines it builds on demand for forward, depth-only and pick passes. It draws nothing yet.
//
// Pipelines are keyed by their attachment formats, their sample count (a pipeline is only valid in
// a pass with its sample count) and the shader version of their vertex stage, one record per key of
// the table below; a pipeline a new key replaces may still be used by draws resolved earlier or by
// frames in flight, so it goes to the retire queue when one is set and is otherwise kept until
// Shutdown. A missing shader variant or a refused creation gives null and caches nothing.
//
// Ownership: the device and shader system are borrowed and outlive the renderer; it owns every GPU
// object it made and destroys them in Shutdown (after the device went idle), which the destructor
// calls. Render thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/Rhi/Types.h"
#include "Foundation/Terrain/TerrainChunkMesh.h"

#include <cstddef>
#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::rhi {
class BindGroup;
class BindGroupLayout;
class Buffer;
class PipelineLayout;
class RenderPipeline;
class Sampler;
class Texture;
class TextureView;
} // namespace foundation::rhi

namespace engine::terrain {

namespace core = foundation::core;
namespace rhi = foundation::rhi;
namespace render = foundation::render;

// The view block of the terrain shaders, one per terrain and resolve call (the first 672 bytes of a
// 768-byte ring slot). Matrices are row vectors, stored row by row. Depth passes fill world and
// viewProj only; pick passes put the pick id and the entity's generation where cameraView starts.
struct TerrainViewBlock
{
    float world[16];
    float viewProj[16];
    float cameraView[16];
    float prevViewProj[16];
    float cascadeViewProj[4][16];
    float lightDirection[4]; // towards the main light, w 0
    float cameraPosition[4]; // w 0
    float jitter[4];         // current, previous
    float cascadeSplitFar[4];
    float cascadeTexelWorldSize[4];
    float cascadeCount; // 4 with shadows, else 0
    float cascadeBaseLayer;
    float cascadeBias[2]; // normal bias, depth bias
    float fadeDistance;
    float clipYSign;
    float heightBlendContrast;
    float hasHeightMaps;
    float paletteLayerCount;
    float paletteEnabled;
    float baseTileScale;
    float hasBaseAlbedo;
    float hasPaletteMask;
    float zero0[3];
    float shadowStrength;
    float zero1[3];
};
static_assert(sizeof(TerrainViewBlock) == 672);
static_assert(offsetof(TerrainViewBlock, lightDirection) == 512 && offsetof(TerrainViewBlock, cascadeCount) == 592);
static_assert(offsetof(TerrainViewBlock, hasPaletteMask) == 640 && offsetof(TerrainViewBlock, shadowStrength) == 656);

// The chunk block, one per drawn chunk (the first 56 bytes of a 256-byte ring slot).
struct TerrainChunkBlock
{
    float boundsMin[2]; // x, z
    float extent[2];    // max - min in x and z
    float sampleOrigin[2];
    float cells[2]; // 64, 64
    float minY;
    float maxY;
    float size[2]; // N, N
    float skirt;   // max((max y - min y) / 2, 1)
    float zero;
};
static_assert(sizeof(TerrainChunkBlock) == 56);

class TerrainRenderer : public render::Renderer
{
public:
    static constexpr uint64_t kViewSlotBytes = 768;
    static constexpr uint64_t kChunkSlotBytes = 256;
    static constexpr uint32_t kGridVertexBytes = 12;
    static constexpr uint16_t kCats[] = {render::category::kOpaque};

    // One level of the shared grid: surface indices first, then skirts.
    struct LodMesh
    {
        rhi::Buffer* indexBuffer = nullptr;
        uint32_t indexCount = 0;
        uint32_t surfaceCount = 0;
    };

    // A pipeline with what it was made for. Main records keep the colour format, depth records the
    // depth format, pick records both; every record also keeps the pass depth format it was made
    // with and its sample count.
    struct PipelineRecord
    {
        rhi::RenderPipeline* pipeline = nullptr;
        rhi::TextureFormat colorFormat = rhi::TextureFormat::Undefined;
        rhi::TextureFormat depthFormat = rhi::TextureFormat::Undefined;
        uint32_t sampleCount = 0;
        uint64_t shaderVersion = 0;
    };

    enum PipelineSlot : uint32_t
    {
        kMain = 0,
        kMainHoles,
        kDepth,
        kDepthShadow,
        kDepthHoles,
        kDepthHolesShadow,
        kPick,
        kPickHoles,
        kPipelineSlots
    };

    // The stand-ins for missing terrain textures, in the order of their table.
    enum DefaultTexture : uint32_t
    {
        kWhite = 0,
        kZeroWeights,
        kZeroIndices,
        kWhiteArray,
        kFlatNormal,
        kFlatNormalArray,
        kDefaultOrm,
        kDefaultOrmArray,
        kMidHeight,
        kMidHeightArray,
        kOpaqueMaskArray,
        kDefaultTextureCount
    };
    struct DefaultTextureInfo
    {
        const char8_t* label;
        rhi::TextureFormat format;
        bool array;
        uint8_t texel[4];
    };
    static const DefaultTextureInfo kDefaultTextures[kDefaultTextureCount];

    // `framesInFlight` 0 counts as 1. Creates no GPU object.
    TerrainRenderer(rhi::Device& device, foundation::shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~TerrainRenderer() override;
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    // 0 on success. 1 when a creation fails, or when the device has no graphics queue or transfer
    // batch to fill the default textures with (their texels would stay undefined); what was made
    // stays until Shutdown.
    int32_t Initialize();
    void SetRetireQueue(render::GpuRetireQueue* queue) noexcept;
    void SetSkirtsEnabled(bool enabled) noexcept { m_skirts = enabled; }
    bool SkirtsEnabled() const noexcept { return m_skirts; }
    // Idempotent; destroys everything at once, after the device went idle.
    void Shutdown();

    // Renderer operations. Resolving records the pass's depth format, which the pipelines are then
    // made for; the draws themselves are not built yet.
    core::Span<const uint16_t> SupportedCategories() const override;
    void Resolve(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                 core::Array<render::ResolvedDraw>& out) override;
    void ResolveDepthOnly(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                          core::Array<render::ResolvedDraw>& out) override;
    void ResolvePickIds(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                        core::Array<render::ResolvedDraw>& out) override;

    // The forward pipeline for the colour format, the depth format of the last record context and
    // `sampleCount` (the record context's).
    rhi::RenderPipeline* EnsurePipeline(rhi::TextureFormat colorFormat, bool holes, uint32_t sampleCount = 1);
    // Depth only: shadow casters ("terrain_depth" without holes, biased) or camera prepasses.
    rhi::RenderPipeline* EnsureDepthPipeline(rhi::TextureFormat depthFormat, bool shadowCaster, bool holes,
                                             uint32_t sampleCount = 1);
    // Pick ids into a single-sampled pick target.
    rhi::RenderPipeline* EnsurePickPipeline(rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat, bool holes);

    // What Initialize made, for the renderer's frame work and for tests.
    rhi::BindGroupLayout* ViewLayout() const noexcept { return m_viewLayout; }
    rhi::BindGroupLayout* ChunkLayout() const noexcept { return m_chunkLayout; }
    rhi::BindGroupLayout* HeightLayout() const noexcept { return m_heightLayout; }
    rhi::BindGroupLayout* HeightHoleLayout() const noexcept { return m_heightHoleLayout; }
    rhi::BindGroupLayout* MaterialLayout() const noexcept { return m_materialLayout; }
    rhi::Buffer* GridVertices() const noexcept { return m_gridVertices; }
    uint32_t GridVertexCount() const noexcept { return m_gridVertexCount; }
    const LodMesh& Level(uint32_t lod) const noexcept { return m_lods[lod < foundation::terrain::kChunkLodCount ? lod : 0]; }
    rhi::Sampler* ShadowSampler() const noexcept { return m_shadowSampler; }
    rhi::Sampler* HoleSampler() const noexcept { return m_holeSampler; }
    rhi::Sampler* AlbedoSampler() const noexcept { return m_albedoSampler; }
    rhi::Texture* DefaultTextureObject(DefaultTexture which) const noexcept { return m_defaults[which]; }
    rhi::TextureView* DefaultView(DefaultTexture which) const noexcept { return m_defaultViews[which]; }
    rhi::Buffer* DummyTileScales() const noexcept { return m_dummyTileScales; }
    rhi::Texture* DummyShadow() const noexcept { return m_dummyShadow; }
    rhi::TextureView* ShadowView() const noexcept { return m_shadowView; }
    const PipelineRecord& Pipeline(PipelineSlot slot) const noexcept { return m_pipelines[slot]; }
    // Replaced pipelines waiting for Shutdown (only while no retire queue is set).
    uint64_t SetAsideCount() const noexcept { return m_setAside.Size(); }
    rhi::TextureFormat DepthFormat() const noexcept { return m_depthFormat; }
    render::DynamicUniformRing& ViewRing() noexcept { return m_viewRing; }
    render::DynamicUniformRing& ChunkRing() noexcept { return m_chunkRing; }

private:
    struct PipelineKey
    {
        PipelineSlot slot;
        const char8_t* vertexShader;
        const char8_t* fragmentShader; // null: no fragment stage
        bool holes;
        rhi::PipelineLayout* layout;
        uint32_t colorTargets; // 0, 1 (the colour format) or 5 (the forward set)
        int32_t depthBias;
        float slopeBias;
        rhi::CompareFunction compare;
        const char8_t* label;
    };
    rhi::RenderPipeline* Ensure(const PipelineKey& key, rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat,
                                uint32_t sampleCount);
    void SetAside(rhi::RenderPipeline*& pipeline);
    bool FillDefaultTextures();

    rhi::Device& m_device;
    foundation::shaders::ShaderSystem& m_shaders;
    render::DynamicUniformRing m_viewRing;
    render::DynamicUniformRing m_chunkRing;
    rhi::BindGroupLayout* m_viewLayout = nullptr;
    rhi::BindGroupLayout* m_chunkLayout = nullptr;
    rhi::BindGroupLayout* m_heightLayout = nullptr;
    rhi::BindGroupLayout* m_heightHoleLayout = nullptr;
    rhi::BindGroupLayout* m_materialLayout = nullptr;
    rhi::PipelineLayout* m_mainLayout = nullptr;
    rhi::PipelineLayout* m_depthLayout = nullptr;
    rhi::PipelineLayout* m_mainHolesLayout = nullptr;
    rhi::PipelineLayout* m_depthHolesLayout = nullptr;
    rhi::Sampler* m_holeSampler = nullptr;
    rhi::Buffer* m_gridVertices = nullptr;
    uint32_t m_gridVertexCount = 0;
    LodMesh m_lods[foundation::terrain::kChunkLodCount];
    rhi::Sampler* m_albedoSampler = nullptr;
    rhi::Texture* m_defaults[kDefaultTextureCount] = {};
    rhi::TextureView* m_defaultViews[kDefaultTextureCount] = {};
    rhi::Buffer* m_dummyTileScales = nullptr;
    render::GpuRetireQueue* m_retireQueue = nullptr;
    rhi::Sampler* m_shadowSampler = nullptr;
    rhi::Texture* m_dummyShadow = nullptr;
    rhi::TextureView* m_dummyShadowView = nullptr;
    rhi::TextureView* m_shadowView = nullptr;
    uint64_t m_shadowId = 0;
    PipelineRecord m_pipelines[kPipelineSlots];
    core::Array<rhi::RenderPipeline*> m_setAside;
    rhi::TextureFormat m_depthFormat = rhi::TextureFormat::Depth32Float;
    bool m_skirts = true;
};

} // namespace engine::terrain
