// TerrainRenderer: the renderer plug-in that draws heightfield terrain, chunk by chunk, over one
// shared unit grid whose vertices the vertex stage lifts from the height texture. This part holds
// what the renderer creates and owns: its bind-group and pipeline layouts (the terrain shaders'
// interface), the grid's vertex buffer and one index buffer per level of detail, its samplers, the
// 1 x 1 textures that stand in for missing terrain textures, the default shadow map, and the
// pipelines it builds on demand for forward, depth-only and pick passes.
//
// Each frame: PrepareFrame sizes the view and chunk rings, then every forward, depth and pick pass
// resolves its terrain items into one draw per visible chunk (one view block per terrain and pass,
// one chunk block per chunk, all chunks over the shared grid and level index buffers), and
// FinishFrame folds the frame's counts into the peaks the rings are sized from. The chunk ring
// grows one frame after a frame asked for more than it held; the draws beyond it are skipped and
// counted (ChunkDrawsSkipped). Bind groups are cached per texture view (checked by the views'
// unique ids), the material group per set of bound views and palette generation; a replaced
// group may still be named by draws resolved earlier in the frame or by frames in flight, so it
// goes to the retire queue, or without one waits framesInFlight + 1 FinishFrames here.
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
#include "Engine/Terrain/TerrainRenderData.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Terrain/TerrainChunkMesh.h"

#include <cstddef>
#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::rhi {
class BindGroup;
class BindGroupLayout;
class CommandEncoder;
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

    // Bind-group cache records: what each group was made from, by unique view id.
    struct HeightBindGroup
    {
        rhi::BindGroup* group = nullptr;
        uint64_t heightViewId = 0;
    };
    struct HeightHoleBindGroup
    {
        rhi::BindGroup* group = nullptr;
        uint64_t heightViewId = 0;
        uint64_t holeViewId = 0;
    };
    // The eleven material views in the order of MaterialViews (defaults applied).
    static constexpr uint32_t kMaterialViews = 11;
    struct MaterialKey
    {
        uint64_t viewIds[kMaterialViews] = {};
        uint64_t paletteGeneration = 0; // 0 without a tile-scale buffer
        bool operator==(const MaterialKey&) const noexcept = default;
    };
    struct MaterialKeyHash
    {
        uint64_t operator()(const MaterialKey& key) const noexcept;
    };
    struct MaterialBindGroup
    {
        rhi::BindGroup* group = nullptr;
        uint64_t viewIds[kMaterialViews] = {};
        uint64_t paletteGeneration = 0;
        uint32_t lastUsed = 0; // the FinishFrame count when it was last bound
    };
    // An entry no frame bound for this many frames is retired, so edited palettes and replaced
    // views do not pile up groups for the renderer's whole life.
    static constexpr uint32_t kUnusedMaterialFrames = 240;

    // The default light direction, towards the light, when a pass has no usable directional light.
    static constexpr float kDefaultLightDirection[3] = {0.3504559f, 0.8210681f, 0.4505861f};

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
    // made for.
    core::Span<const uint16_t> SupportedCategories() const override;
    // `drawItemCount`: the draw-list lengths of all the frame's views together.
    void PrepareFrame(uint32_t drawItemCount, uint32_t frameIndex) override;
    void Resolve(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                 core::Array<render::ResolvedDraw>& out) override;
    void ResolveDepthOnly(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                          core::Array<render::ResolvedDraw>& out) override;
    void ResolvePickIds(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                        core::Array<render::ResolvedDraw>& out) override;
    // A null view selects the default shadow view, with id 0.
    void SetShadowMap(rhi::TextureView* cascadeView, uint64_t shadowId) override;
    // Once in the renderer's life: moves the default shadow texture into the depth-read and
    // shader-read state its sampling needs.
    void UploadSkinning(const render::ExtractedScene& scene, rhi::CommandEncoder& encoder) override;
    void FinishFrame() override;

    // Frame counters. Chunks drawn count forward passes only; chunk slots count every pass and
    // every slot asked for, the skipped ones too, so that the next frame's ring holds them.
    uint32_t MaxChunksDrawn() const noexcept { return m_maxChunksDrawn; }
    uint32_t ChunksDrawnThisFrame() const noexcept { return m_chunksDrawn; }
    uint32_t ChunkSlotsThisFrame() const noexcept { return m_chunkSlots; }
    uint32_t PeakChunkSlots() const noexcept { return m_peakChunkSlots; }
    // Chunk draws skipped since PrepareFrame because the chunk ring was full.
    uint32_t ChunkDrawsSkipped() const noexcept { return m_chunkDrawsSkipped; }
    // Bind groups made since construction, and those of the material cache alone.
    uint64_t BindGroupsMade() const noexcept { return m_bindGroupsMade; }
    uint64_t MaterialGroupsMade() const noexcept { return m_materialGroupsMade; }
    uint64_t MaterialGroupCount() const noexcept { return m_materialGroups.Size(); }
    uint64_t HeightGroupCount() const noexcept { return m_heightGroups.Size(); }
    uint64_t HeightHoleGroupCount() const noexcept { return m_heightHoleGroups.Size(); }
    // Replaced bind groups waiting for their frames (only while no retire queue is set).
    uint64_t PendingGroupCount() const noexcept { return m_pendingGroups.Size(); }
    uint64_t ShadowId() const noexcept { return m_shadowId; }
    rhi::TextureView* DummyShadowView() const noexcept { return m_dummyShadowView; }

    // The steps of the resolves. Each gives null when it cannot make its group.
    rhi::BindGroup* EnsureViewBindGroup();
    rhi::BindGroup* EnsureDepthViewBindGroup();
    // One cache slot: `group`, `generation`, `madeForView` and `madeForId`, compared and updated.
    rhi::BindGroup* BuildViewBindGroup(rhi::TextureView* shadowView, uint64_t shadowId, rhi::BindGroup*& group,
                                       uint32_t& generation, rhi::TextureView*& madeForView, uint64_t& madeForId);
    rhi::BindGroup* EnsureChunkBindGroup();
    rhi::BindGroup* EnsureHeightBindGroup(rhi::TextureView* height);
    rhi::BindGroup* EnsureHeightHoleBindGroup(rhi::TextureView* height, rhi::TextureView* hole);
    rhi::BindGroup* EnsureMaterialBindGroup(const TerrainRenderData& data);
    // The eleven views the material group binds for `data`, defaults applied, in layout order:
    // splat indices, splat weights, base albedo, palette albedo, base normal, palette normal, base
    // ORM, palette ORM, base height, palette height, palette mask.
    void MaterialViews(const TerrainRenderData& data, rhi::TextureView* (&views)[kMaterialViews]) const noexcept;

    // False for an all-holes chunk. For a chunk without holes true, with `out` untouched (the
    // caller passes the shared level). For a chunk with holes `out` gets its holed mesh at `lod`,
    // true when that has a buffer and indices, false also when the chunk has no holed mesh.
    static bool SelectChunkMesh(const TerrainRenderData& data, const TerrainChunk& chunk, uint32_t chunkIndex,
                                uint32_t lod, LodMesh& out) noexcept;
    static TerrainChunkBlock MakeChunkUBO(const TerrainRenderData& data, const TerrainChunk& chunk) noexcept;
    // Towards the first directional light of `lights` when its direction has a length, else the
    // default.
    static core::Float3 MainLightDirection(core::Span<const render::GpuLight> lights) noexcept;
    // The forward form of the view block.
    TerrainViewBlock MakeViewBlock(const render::RenderRecordContext& context, const TerrainRenderData& data,
                                   const core::Float3& light) const noexcept;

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
    struct PendingGroup
    {
        rhi::BindGroup* group = nullptr;
        uint32_t finishes = 0; // the FinishFrame count when it was replaced
    };
    void RetireGroup(rhi::BindGroup*& group);
    rhi::BindGroup* MakeGroup(rhi::BindGroupLayout* layout, const rhi::BindGroupEntry* entries, uint32_t count,
                              const char8_t* label);
    void ResolveDepthLike(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                          core::Array<render::ResolvedDraw>& out, bool pick);
    bool Matches(const render::DrawItem& item) const noexcept;
    // Culls `data` for the pass into m_chunkDraws (levels 6 without a view); false when none is seen.
    bool CullChunks(const render::RenderRecordContext& context, const TerrainRenderData& data,
                    const core::Float4x4& projection);
    // A chunk-ring slot with the chunk's block written; counts the slot, skipped or not.
    render::DynamicUniformRing::Allocation ChunkSlot(const TerrainRenderData& data, const TerrainChunk& chunk);
    // The mesh and ring slot of one culled chunk, for every pass alike; false when it draws
    // nothing (no mesh at its level, or no slot left in the ring).
    bool PrepareChunkDraw(const TerrainRenderData& data, const foundation::terrain::ChunkDraw& draw, LodMesh& mesh,
                          render::DynamicUniformRing::Allocation& slot);
    void DestroyFrameObjects();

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
    uint32_t m_framesInFlight = 1;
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

    uint32_t m_finishes = 0;
    uint32_t m_chunksDrawn = 0;
    uint32_t m_maxChunksDrawn = 0;
    uint32_t m_chunkSlots = 0;
    uint32_t m_peakChunkSlots = 0;
    uint32_t m_chunkDrawsSkipped = 0;
    uint64_t m_bindGroupsMade = 0;
    uint64_t m_materialGroupsMade = 0;
    bool m_shadowTransitioned = false;

    rhi::BindGroup* m_viewGroup = nullptr;
    uint32_t m_viewGroupGeneration = 0;
    rhi::TextureView* m_viewGroupShadow = nullptr;
    uint64_t m_viewGroupShadowId = 0;
    rhi::BindGroup* m_depthViewGroup = nullptr;
    uint32_t m_depthViewGroupGeneration = 0;
    rhi::TextureView* m_depthViewGroupShadow = nullptr;
    uint64_t m_depthViewGroupShadowId = 0;
    rhi::BindGroup* m_chunkGroup = nullptr;
    uint32_t m_chunkGroupGeneration = 0;
    core::HashMap<rhi::TextureView*, HeightBindGroup> m_heightGroups;
    core::HashMap<rhi::TextureView*, HeightHoleBindGroup> m_heightHoleGroups;
    core::HashMap<MaterialKey, MaterialBindGroup, MaterialKeyHash> m_materialGroups;
    core::Array<PendingGroup> m_pendingGroups;
    core::Array<MaterialKey> m_expired;
    core::Array<foundation::terrain::ChunkDraw> m_chunkDraws;
    core::Array<int32_t> m_cullScratch;
};

} // namespace engine::terrain
