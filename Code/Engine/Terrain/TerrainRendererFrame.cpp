// The terrain renderer's frame work: ring sizing and counters, the bind groups and their caches,
// and the forward, depth and pick resolves.
#include "Engine/Terrain/TerrainRenderer.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/Render/Views.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine::terrain {

namespace {

// A terrain takes one view slot in each resolve call that draws it, so the draw item count alone
// can be too low: one terrain resolved in six passes needs six slots.
constexpr uint32_t kMinViewSlots = 48;
// The chunk ring is sized in whole steps of this many slots, so small changes in the peak demand
// don't change the size asked for.
constexpr uint32_t kChunkSlotStep = 4096;
constexpr uint32_t kCoarsestLod = foundation::terrain::kChunkLodCount - 1;

// The reference to an array keeps sizeof(out) at the full 64 bytes; a plain pointer parameter
// would shrink it to the size of a pointer. The matrix is copied in its stored order, with no
// transpose.
void CopyMatrix(float (&out)[16], const core::Float4x4& m) noexcept
{
    std::memcpy(out, &m.m[0][0], sizeof(out));
}


} // namespace

// Hashes the raw bytes of the key, so two equal keys must match byte for byte. A new field that is
// left unset, or one that brings padding, would make equal keys land in different places.
uint64_t TerrainRenderer::MaterialKeyHash::operator()(const MaterialKey& key) const noexcept
{
    return core::Fnv1a64(&key, sizeof(key));
}

// Lets go of a group that submitted commands may still use. It goes to the retire queue when there
// is one, otherwise to m_pendingGroups with the current finish count, and FinishFrame destroys it
// later. The caller's pointer is cleared through the reference, so a cache can't hand the group
// out again.
void TerrainRenderer::RetireGroup(rhi::BindGroup*& group)
{
    if (group == nullptr)
        return;
    if (m_retireQueue != nullptr)
        m_retireQueue->Retire(group);
    else
        m_pendingGroups.PushBack(PendingGroup{group, m_finishes});
    group = nullptr;
}

// Shared creation path for the group caches. A missing layout, a failed status and a null result
// all come back as nullptr, which callers take as "skip this draw and try again next time"; only
// successes are counted.
rhi::BindGroup* TerrainRenderer::MakeGroup(rhi::BindGroupLayout* layout, const rhi::BindGroupEntry* entries,
                                           uint32_t count, const char8_t* label)
{
    if (layout == nullptr)
        return nullptr;
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(entries, count);
    desc.label = label;
    rhi::BindGroup* group = nullptr;
    if (m_device.CreateBindGroup(desc, group) != rhi::kStatusOk || group == nullptr)
        return nullptr;
    ++m_bindGroupsMade;
    return group;
}

// Call before any resolve of the frame. Ring sizes are settled here, and the bind groups are
// checked against the ring generations afterwards, so a buffer replaced by Reserve is picked up
// when the groups are next ensured.
void TerrainRenderer::PrepareFrame(uint32_t drawItemCount, uint32_t frameIndex)
{
    m_viewRing.Reserve(std::max(drawItemCount, kMinViewSlots));
    // Rounds the peak up to whole steps: 4096 slots give 1 step, 4097 give 2 steps or 8192 slots.
    // The sum is done in 64 bits so that a large peak can't wrap. A peak of 0 gives 0 steps, which
    // the next line raises to 1.
    const uint64_t steps = (uint64_t(m_peakChunkSlots) + kChunkSlotStep - 1) / kChunkSlotStep;
    m_chunkRing.Reserve(uint32_t(std::max<uint64_t>(steps, 1) * kChunkSlotStep));
    m_viewRing.BeginFrame(frameIndex);
    m_chunkRing.BeginFrame(frameIndex);
    m_chunksDrawn = 0;
    m_chunkSlots = 0;
    m_chunkDrawsSkipped = 0;
}

// Closes the frame: folds its counters into the peaks, then ages the retired groups and the
// material cache by m_finishes, which is the clock for both.
void TerrainRenderer::FinishFrame()
{
    m_maxChunksDrawn = std::max(m_maxChunksDrawn, m_chunksDrawn);
    // The peak covers forward, depth and pick draws, including those that found no slot, and this
    // function only raises it. A frame that ran out therefore gets a larger ring at the next
    // PrepareFrame.
    m_peakChunkSlots = std::max(m_peakChunkSlots, m_chunkSlots);
    m_viewRing.EndFrame();
    m_chunkRing.EndFrame();
    ++m_finishes;

    // A group replaced in frame F was bound by F's commands: those are done once the frames in
    // flight after it have waited for F's slot.
    uint64_t kept = 0;
    // Compacts the array in place: survivors move down to index kept, which can't pass i, so no
    // unread entry is overwritten.
    for (uint64_t i = 0; i < m_pendingGroups.Size(); ++i)
    {
        PendingGroup pending = m_pendingGroups[i];
        // With 2 frames in flight, a group retired while m_finishes was 10 sees differences of 1
        // and 2 at the next two finishes and is destroyed at the third, when m_finishes is 13.
        if (m_finishes - pending.finishes > m_framesInFlight)
            m_device.DestroyBindGroup(pending.group);
        else
            m_pendingGroups[kept++] = pending;
    }
    m_pendingGroups.Resize(kept);

    m_expired.Clear();
    // Keys are gathered first and removed in a second loop, because removing from the map while
    // walking it would disturb the iteration. The groups retired here come after the pending pass
    // above, so they are first aged at the next FinishFrame.
    for (auto& entry : m_materialGroups)
        if (m_finishes - entry.value.lastUsed > kUnusedMaterialFrames)
        {
            RetireGroup(entry.value.group);
            m_expired.PushBack(entry.key);
        }
    for (const MaterialKey& key : m_expired)
        m_materialGroups.Remove(key);
}

// Chooses the shadow view that the forward view group binds. Passing null falls back to the dummy
// view with id 0, so the group still has a texture to bind. The id is compared along with the
// pointer, so a new map at a reused address still causes a rebuild.
void TerrainRenderer::SetShadowMap(rhi::TextureView* cascadeView, uint64_t shadowId)
{
    if (cascadeView == nullptr)
    {
        m_shadowView = m_dummyShadowView;
        m_shadowId = 0;
        return;
    }
    m_shadowView = cascadeView;
    m_shadowId = shadowId;
}

// Does no skinning work and ignores the scene; it uses the encoder to move the dummy shadow
// texture into a readable state. That happens once, guarded by m_shadowTransitioned, because a
// transition from Undefined lets the old contents be dropped and is meant for a texture not yet in
// use.
void TerrainRenderer::UploadSkinning(const render::ExtractedScene&, rhi::CommandEncoder& encoder)
{
    if (m_shadowTransitioned || m_dummyShadow == nullptr)
        return;
    // Depth-read alone would leave the layout change unseen by the fragment stage that samples it.
    encoder.TransitionTexture(m_dummyShadow, rhi::ResourceState::Undefined,
                              rhi::ResourceState::DepthRead | rhi::ResourceState::ShaderRead);
    m_shadowTransitioned = true;
}

// Returns the cached group while the ring buffer and the shadow view are the ones it was made
// with. The four reference parameters are the cache record of one group, which lets the forward
// and depth groups share this code without sharing state.
rhi::BindGroup* TerrainRenderer::BuildViewBindGroup(rhi::TextureView* shadowView, uint64_t shadowId,
                                                    rhi::BindGroup*& group, uint32_t& generation,
                                                    rhi::TextureView*& madeForView, uint64_t& madeForId)
{
    if (group != nullptr && generation == m_viewRing.Generation() && madeForView == shadowView &&
        madeForId == shadowId)
        return group;
    // Retired before the inputs are checked, so a stale group is not kept when a rebuild is
    // impossible; the null pointer makes the next call try again.
    RetireGroup(group);
    if (shadowView == nullptr || m_viewRing.Buffer() == nullptr || m_shadowSampler == nullptr)
        return nullptr;
    // The buffer range covers a single slot. Each draw selects its own slot through group0Offset,
    // so one group serves every terrain in the ring.
    const rhi::BindGroupEntry entries[3] = {rhi::BindGroupEntry::BufferEntry(m_viewRing.Buffer(), 0, kViewSlotBytes),
                                            rhi::BindGroupEntry::TextureEntry(shadowView),
                                            rhi::BindGroupEntry::SamplerEntry(m_shadowSampler)};
    group = MakeGroup(m_viewLayout, entries, 3, u8"terrain.view");
    if (group == nullptr)
        return nullptr;
    // Recorded only after the group exists, so the record describes a group that was really made.
    generation = m_viewRing.Generation();
    madeForView = shadowView;
    madeForId = shadowId;
    return group;
}

rhi::BindGroup* TerrainRenderer::EnsureViewBindGroup()
{
    return BuildViewBindGroup(m_shadowView, m_shadowId, m_viewGroup, m_viewGroupGeneration, m_viewGroupShadow,
                              m_viewGroupShadowId);
}

// Binds the dummy shadow whatever SetShadowMap chose. The depth path also draws shadow casters,
// and the cascade map must not be bound for sampling while it is being rendered to.
rhi::BindGroup* TerrainRenderer::EnsureDepthViewBindGroup()
{
    return BuildViewBindGroup(m_dummyShadowView, 0, m_depthViewGroup, m_depthViewGroupGeneration,
                              m_depthViewGroupShadow, m_depthViewGroupShadowId);
}

// One group for all chunks, rebuilt when the ring's generation changes; draws tell their slots
// apart by group1Offset. After a failed build the pointer is null, so the old generation number
// can't produce a false match.
rhi::BindGroup* TerrainRenderer::EnsureChunkBindGroup()
{
    if (m_chunkGroup != nullptr && m_chunkGroupGeneration == m_chunkRing.Generation())
        return m_chunkGroup;
    RetireGroup(m_chunkGroup);
    if (m_chunkRing.Buffer() == nullptr)
        return nullptr;
    const rhi::BindGroupEntry entry = rhi::BindGroupEntry::BufferEntry(m_chunkRing.Buffer(), 0, kChunkSlotBytes);
    m_chunkGroup = MakeGroup(m_chunkLayout, &entry, 1, u8"terrain.chunk");
    if (m_chunkGroup != nullptr)
        m_chunkGroupGeneration = m_chunkRing.Generation();
    return m_chunkGroup;
}

// Caches one group per height view, found by pointer and confirmed by uniqueId. Failures are not
// stored, so a later call tries again.
rhi::BindGroup* TerrainRenderer::EnsureHeightBindGroup(rhi::TextureView* height)
{
    if (height == nullptr)
        return nullptr;
    if (HeightBindGroup* found = m_heightGroups.Find(height))
    {
        if (found->group != nullptr && found->heightViewId == height->uniqueId)
            return found->group;
        // A new view at a freed one's address: frames in flight may still sample the old one.
        RetireGroup(found->group);
        m_heightGroups.Remove(height);
    }
    const rhi::BindGroupEntry entry = rhi::BindGroupEntry::TextureEntry(height);
    rhi::BindGroup* group = MakeGroup(m_heightLayout, &entry, 1, u8"terrain.height");
    if (group != nullptr)
        m_heightGroups.InsertOrAssign(height, HeightBindGroup{group, height->uniqueId});
    return group;
}

// The cache is keyed by the hole view, but the group also binds the height view, so both ids must
// match before it is reused.
rhi::BindGroup* TerrainRenderer::EnsureHeightHoleBindGroup(rhi::TextureView* height, rhi::TextureView* hole)
{
    if (height == nullptr || hole == nullptr || m_holeSampler == nullptr)
        return nullptr;
    if (HeightHoleBindGroup* found = m_heightHoleGroups.Find(hole))
    {
        if (found->group != nullptr && found->heightViewId == height->uniqueId && found->holeViewId == hole->uniqueId)
            return found->group;
        // Retire first: found points into the map, and Remove ends that entry's life.
        RetireGroup(found->group);
        m_heightHoleGroups.Remove(hole);
    }
    const rhi::BindGroupEntry entries[3] = {rhi::BindGroupEntry::TextureEntry(height),
                                            rhi::BindGroupEntry::TextureEntry(hole),
                                            rhi::BindGroupEntry::SamplerEntry(m_holeSampler)};
    rhi::BindGroup* group = MakeGroup(m_heightHoleLayout, entries, 3, u8"terrain.heightHole");
    if (group != nullptr)
        m_heightHoleGroups.InsertOrAssign(hole, HeightHoleBindGroup{group, height->uniqueId, hole->uniqueId});
    return group;
}

// Fills the views in a fixed order that both MaterialKey::viewIds and the bind group entries rely
// on. A missing texture gets its default view, which keeps one layout and one set of bindings
// valid for every terrain. A new view has to be added here and in EnsureMaterialBindGroup
// together.
void TerrainRenderer::MaterialViews(const TerrainRenderData& data,
                                    rhi::TextureView* (&views)[kMaterialViews]) const noexcept
{
    auto pick = [&](rhi::TextureView* view, DefaultTexture fallback) {
        return view != nullptr ? view : m_defaultViews[fallback];
    };
    views[0] = pick(data.splatIndicesView, kZeroIndices);
    views[1] = pick(data.splatWeightsView, kZeroWeights);
    views[2] = pick(data.baseAlbedoView, kWhite);
    views[3] = pick(data.palette.albedo, kWhiteArray);
    views[4] = pick(data.baseNormalView, kFlatNormal);
    views[5] = pick(data.palette.normal, kFlatNormalArray);
    views[6] = pick(data.baseOrmView, kDefaultOrm);
    views[7] = pick(data.palette.orm, kDefaultOrmArray);
    views[8] = pick(data.baseHeightView, kMidHeight);
    views[9] = pick(data.palette.height, kMidHeightArray);
    views[10] = pick(data.palette.mask, kOpaqueMaskArray);
}

rhi::BindGroup* TerrainRenderer::EnsureMaterialBindGroup(const TerrainRenderData& data)
{
    rhi::TextureView* views[kMaterialViews];
    MaterialViews(data, views);
    MaterialKey key;
    for (uint32_t i = 0; i < kMaterialViews; ++i)
    {
        // A slot is null only when the terrain's view and the default are both missing; the group
        // can't be complete then, so the terrain is not drawn.
        if (views[i] == nullptr)
            return nullptr;
        key.viewIds[i] = views[i]->uniqueId;
    }
    // The tile scale buffer has no id in the key. The palette generation stands in for it, so a
    // replaced buffer or a new layer count relies on that number, or on one of the view ids,
    // changing too.
    const bool palette = data.palette.tileScales != nullptr;
    key.paletteGeneration = palette ? data.palette.generation : 0;
    // Keyed by every id bound, so two terrains that share a view but differ in another keep a
    // group each instead of rebuilding one entry whenever they alternate.
    if (MaterialBindGroup* found = m_materialGroups.Find(key))
    {
        if (found->group != nullptr)
        {
            // Marks the entry as used at the current finish count, which keeps FinishFrame from
            // expiring it.
            found->lastUsed = m_finishes;
            return found->group;
        }
        m_materialGroups.Remove(key);
    }
    rhi::Buffer* scales = palette ? data.palette.tileScales : m_dummyTileScales;
    if (scales == nullptr || m_albedoSampler == nullptr)
        return nullptr;
    // One 4-byte scale per layer: 8 layers bind 32 bytes. A count of 0 still binds 4, since an
    // empty range is not a usable binding.
    const uint64_t scaleBytes = palette ? 4ull * std::max<uint32_t>(data.paletteLayerCount, 1) : 4;
    // The scale buffer sits after the fourth view, so later views are one place further on:
    // views[4] is entry 5 and views[10] is entry 11. The order has to agree with m_materialLayout.
    const rhi::BindGroupEntry entries[13] = {
        rhi::BindGroupEntry::TextureEntry(views[0]),
        rhi::BindGroupEntry::TextureEntry(views[1]),
        rhi::BindGroupEntry::TextureEntry(views[2]),
        rhi::BindGroupEntry::TextureEntry(views[3]),
        rhi::BindGroupEntry::BufferEntry(scales, 0, scaleBytes),
        rhi::BindGroupEntry::TextureEntry(views[4]),
        rhi::BindGroupEntry::TextureEntry(views[5]),
        rhi::BindGroupEntry::TextureEntry(views[6]),
        rhi::BindGroupEntry::TextureEntry(views[7]),
        rhi::BindGroupEntry::TextureEntry(views[8]),
        rhi::BindGroupEntry::TextureEntry(views[9]),
        rhi::BindGroupEntry::TextureEntry(views[10]),
        rhi::BindGroupEntry::SamplerEntry(m_albedoSampler),
    };
    rhi::BindGroup* group = MakeGroup(m_materialLayout, entries, 13, u8"terrain.material");
    if (group == nullptr)
        return nullptr;
    ++m_materialGroupsMade;
    MaterialBindGroup record;
    record.group = group;
    std::memcpy(record.viewIds, key.viewIds, sizeof(record.viewIds));
    record.paletteGeneration = key.paletteGeneration;
    record.lastUsed = m_finishes;
    m_materialGroups.InsertOrAssign(key, record);
    return group;
}

// Expects out to hold the shared mesh of this level already. A chunk without holes keeps it and
// returns true; a chunk with holes gets its own index buffer and counts. False means there is
// nothing to draw, either because the chunk is all holes or because no holed mesh is usable at
// this level.
bool TerrainRenderer::SelectChunkMesh(const TerrainRenderData& data, const TerrainChunk& chunk, uint32_t chunkIndex,
                                      uint32_t lod, LodMesh& out) noexcept
{
    if (chunk.allHoles)
        return false;
    if (!chunk.hasHoles)
        return true;
    if (data.holedMeshes == nullptr || lod >= kChunkLodCount)
        return false;
    // The holed meshes are in chunk order.
    const HoledChunkMesh* begin = data.holedMeshes;
    const HoledChunkMesh* end = data.holedMeshes + data.holedMeshCount;
    // Binary search, so the array must stay sorted by chunkIndex. With entries 3, 7 and 12, a
    // search for 7 finds it, while a search for 8 stops at 12 and is turned down by the equality
    // test below.
    const HoledChunkMesh* found = std::lower_bound(
        begin, end, chunkIndex, [](const HoledChunkMesh& mesh, uint32_t index) { return mesh.chunkIndex < index; });
    if (found == end || found->chunkIndex != chunkIndex)
        return false;
    out.indexBuffer = found->indexBuffers[lod];
    out.indexCount = found->indexCounts[lod];
    out.surfaceCount = found->surfaceCounts[lod];
    return out.indexBuffer != nullptr && out.indexCount != 0;
}

// Builds the per-chunk constants. The two-element fields hold x and z, as the terrain's ground
// plane is XZ, while minY and maxY are the range of the whole terrain rather than of this chunk.
TerrainChunkBlock TerrainRenderer::MakeChunkUBO(const TerrainRenderData& data, const TerrainChunk& chunk) noexcept
{
    TerrainChunkBlock block{};
    block.boundsMin[0] = chunk.bounds.min.x;
    block.boundsMin[1] = chunk.bounds.min.z;
    block.extent[0] = chunk.bounds.max.x - chunk.bounds.min.x;
    block.extent[1] = chunk.bounds.max.z - chunk.bounds.min.z;
    block.sampleOrigin[0] = float(chunk.firstSampleX);
    block.sampleOrigin[1] = float(chunk.firstSampleZ);
    block.cells[0] = float(foundation::terrain::kChunkCells);
    block.cells[1] = float(foundation::terrain::kChunkCells);
    block.minY = data.minY;
    block.maxY = data.maxY;
    block.size[0] = float(data.size);
    block.size[1] = float(data.size);
    // Half the chunk's height range, but at least 1: bounds from 10 to 16 give 3, and a flat chunk
    // gives 1, so its skirt doesn't vanish.
    block.skirt = std::max((chunk.bounds.max.y - chunk.bounds.min.y) * 0.5f, 1.0f);
    block.zero = 0.0f;
    return block;
}

// Takes the first light whose type is below 0.5 and returns its direction reversed and normalized:
// (0, -2, 0) becomes (0, 1, 0).
core::Float3 TerrainRenderer::MainLightDirection(core::Span<const render::GpuLight> lights) noexcept
{
    for (const render::GpuLight& light : lights)
    {
        if (!(light.type < 0.5f))
            continue;
        const core::Float3 d = light.direction;
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Guards the division against a near-zero direction. Such a light ends the search and the
        // default direction is used; later lights are not tried.
        if (length > 0.0001f)
            return {-d.x / length, -d.y / length, -d.z / length};
        break;
    }
    return {kDefaultLightDirection[0], kDefaultLightDirection[1], kDefaultLightDirection[2]};
}

// Builds the forward pass constants for one terrain. The block starts zeroed, so without valid
// cascades the cascade count and shadow strength stay 0.
TerrainViewBlock TerrainRenderer::MakeViewBlock(const render::RenderRecordContext& context,
                                                const TerrainRenderData& data, const core::Float3& light) const noexcept
{
    TerrainViewBlock block{};
    CopyMatrix(block.world, data.world);
    CopyMatrix(block.viewProj, context.viewProj);
    CopyMatrix(block.cameraView, context.cameraView);
    CopyMatrix(block.prevViewProj, context.prevViewProj);
    const render::CascadeSet& cascades = context.cascades;
    const bool shadows = cascades.valid == 1;
    if (shadows)
    {
        for (uint32_t i = 0; i < 4; ++i)
            CopyMatrix(block.cascadeViewProj[i], cascades.viewProj[i]);
        std::memcpy(block.cascadeSplitFar, cascades.splitFar, sizeof(block.cascadeSplitFar));
        std::memcpy(block.cascadeTexelWorldSize, cascades.texelWorldSize, sizeof(block.cascadeTexelWorldSize));
        block.cascadeCount = 4.0f;
        block.cascadeBaseLayer = float(context.cascadeBaseLayer);
        block.cascadeBias[0] = cascades.normalBias;
        block.cascadeBias[1] = cascades.depthBias;
        block.fadeDistance = cascades.fadeDistance;
        block.shadowStrength = cascades.strength;
    }
    block.lightDirection[0] = light.x;
    block.lightDirection[1] = light.y;
    block.lightDirection[2] = light.z;
    block.cameraPosition[0] = context.cameraPosition.x;
    block.cameraPosition[1] = context.cameraPosition.y;
    block.cameraPosition[2] = context.cameraPosition.z;
    block.jitter[0] = context.jitter.x;
    block.jitter[1] = context.jitter.y;
    block.jitter[2] = context.prevJitter.x;
    block.jitter[3] = context.prevJitter.y;
    block.clipYSign = m_device.NeedsClipSpaceYFlip() ? 1.0f : -1.0f;
    block.heightBlendContrast = data.heightBlendContrast;
    // This flag and the ones below tell the shader whether real textures are bound, since
    // MaterialViews puts defaults in the empty places and the bindings alone don't show it.
    block.hasHeightMaps = data.baseHeightView != nullptr || data.palette.height != nullptr ? 1.0f : 0.0f;
    block.paletteLayerCount = float(data.paletteLayerCount);
    // The palette needs both splat views, an albedo array and at least one layer; if one of them
    // is missing it is turned off as a whole.
    block.paletteEnabled = data.splatWeightsView != nullptr && data.splatIndicesView != nullptr &&
                                   data.palette.albedo != nullptr && data.paletteLayerCount != 0
                               ? 1.0f
                               : 0.0f;
    block.baseTileScale = data.baseTileScale;
    block.hasBaseAlbedo = data.baseAlbedoView != nullptr ? 1.0f : 0.0f;
    block.hasPaletteMask = data.palette.mask != nullptr ? 1.0f : 0.0f;
    return block;
}

// Gate for both resolve paths. The renderer id is compared before the static_cast, which has no
// runtime check of its own, and the pointers tested here are later used without further checks.
bool TerrainRenderer::Matches(const render::DrawItem& item) const noexcept
{
    const render::RenderData* base = item.data;
    if (base == nullptr || base->rendererId != RendererId())
        return false;
    const auto& data = static_cast<const TerrainRenderData&>(*base);
    return data.chunks != nullptr && data.nodes != nullptr && data.heightView != nullptr && data.chunkCount > 0;
}

// Fills m_chunkDraws with the visible chunks and their levels. The array is a member reused by
// each call, so a terrain's draws must be consumed before the next terrain is culled.
bool TerrainRenderer::CullChunks(const render::RenderRecordContext& context, const TerrainRenderData& data,
                                 const core::Float4x4& projection)
{
    // World comes first in the product, so the frustum planes are in the terrain's own space,
    // where the chunk bounds are.
    const core::BoundingFrustum frustum(data.world * context.viewProj);
    // Clamped to the size of the fixed threshold array, so the span below can't reach past its
    // end.
    const uint32_t thresholds = std::min(data.lodThresholdCount, TerrainRenderData::kMaxLodThresholds);
    foundation::terrain::ExtractVisibleChunkDraws(
        core::Span<const TerrainQuadtree::Node>(data.nodes, data.nodeCount),
        core::Span<const TerrainChunk>(data.chunks, data.chunkCount), data.world, context.cameraView, projection,
        frustum, core::Span<const float>(data.lodThresholds, thresholds), data.lodBias, m_chunkDraws, m_cullScratch);
    if (m_chunkDraws.IsEmpty())
        return false;
    // Without a view the callers pass an identity projection, which says nothing about size on
    // screen, so the level chosen from it is replaced by the coarsest.
    if (context.view == nullptr)
        for (foundation::terrain::ChunkDraw& draw : m_chunkDraws)
            draw.lod = kCoarsestLod;
    return true;
}

render::DynamicUniformRing::Allocation TerrainRenderer::ChunkSlot(const TerrainRenderData& data,
                                                                  const TerrainChunk& chunk)
{
    // Counted whether or not it fits, so the next frame's ring is sized for what was asked.
    ++m_chunkSlots;
    render::DynamicUniformRing::Allocation slot = m_chunkRing.Allocate();
    if (slot.ok == 0)
    {
        ++m_chunkDrawsSkipped;
        return slot;
    }
    const TerrainChunkBlock block = MakeChunkUBO(data, chunk);
    std::memcpy(slot.data, &block, sizeof(block));
    return slot;
}

// Turns one culled chunk into a mesh and a filled uniform slot. The slot is taken last, so a chunk
// with nothing to draw doesn't use one up.
bool TerrainRenderer::PrepareChunkDraw(const TerrainRenderData& data, const foundation::terrain::ChunkDraw& draw,
                                       LodMesh& mesh, render::DynamicUniformRing::Allocation& slot)
{
    // Keeps the index into m_lods in range: a level above the coarsest draws the coarsest.
    const uint32_t lod = std::min(draw.lod, kCoarsestLod);
    const TerrainChunk& chunk = data.chunks[draw.chunkIndex];
    mesh = m_lods[lod];
    if (!SelectChunkMesh(data, chunk, uint32_t(draw.chunkIndex), lod, mesh))
        return false;
    if (mesh.indexBuffer == nullptr || mesh.indexCount == 0)
        return false;
    slot = ChunkSlot(data, chunk);
    return slot.ok != 0;
}

// Forward path: appends one draw per visible chunk to out. Shared objects are fetched once up
// front, and a missing one ends the call with nothing added; later failures skip only the terrain
// or chunk concerned.
void TerrainRenderer::Resolve(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                              core::Array<render::ResolvedDraw>& out)
{
    // Stored before the pipelines are requested, because EnsurePipeline is passed the color format
    // and sample count but no depth format.
    m_depthFormat = context.depthFormat;
    rhi::RenderPipeline* main = EnsurePipeline(context.colorFormat, false, context.sampleCount);
    rhi::BindGroup* viewGroup = EnsureViewBindGroup();
    rhi::BindGroup* chunkGroup = EnsureChunkBindGroup();
    if (main == nullptr || viewGroup == nullptr || chunkGroup == nullptr)
        return;
    const core::Float4x4 projection =
        context.view != nullptr ? context.view->Camera().projection : core::Float4x4::Identity();
    const core::Float3 light = MainLightDirection(context.lights);

    for (const render::DrawItem& item : items)
    {
        if (!Matches(item))
            continue;
        const auto& data = static_cast<const TerrainRenderData&>(*item.data);
        // One view slot per terrain, shared by all its chunk draws through viewSlot.offset. It is
        // filled before culling, so a terrain that turns out to be invisible still uses a slot.
        const render::DynamicUniformRing::Allocation viewSlot = m_viewRing.Allocate();
        if (viewSlot.ok == 0)
            continue;
        const TerrainViewBlock block = MakeViewBlock(context, data, light);
        std::memcpy(viewSlot.data, &block, sizeof(block));
        if (!CullChunks(context, data, projection))
            continue;

        rhi::BindGroup* heightGroup = EnsureHeightBindGroup(data.heightView);
        rhi::BindGroup* materialGroup = EnsureMaterialBindGroup(data);
        rhi::RenderPipeline* holesPipeline = nullptr;
        rhi::BindGroup* heightHoleGroup = nullptr;
        if (data.holeView != nullptr)
        {
            holesPipeline = EnsurePipeline(context.colorFormat, true, context.sampleCount);
            heightHoleGroup = EnsureHeightHoleBindGroup(data.heightView, data.holeView);
        }
        if (heightGroup == nullptr || materialGroup == nullptr)
            continue;
        // If either hole object is missing, chunks with holes are still drawn, with the main
        // pipeline and their own index buffers.
        const bool holesUsable = holesPipeline != nullptr && heightHoleGroup != nullptr;

        for (const foundation::terrain::ChunkDraw& draw : m_chunkDraws)
        {
            const TerrainChunk& chunk = data.chunks[draw.chunkIndex];
            LodMesh mesh;
            render::DynamicUniformRing::Allocation chunkSlot;
            if (!PrepareChunkDraw(data, draw, mesh, chunkSlot))
                continue;
            ++m_chunksDrawn;
            const bool holed = holesUsable && chunk.hasHoles;
            render::ResolvedDraw& resolved = out.EmplaceBack();
            // The pipeline and group2 must switch on the same condition, because the height and
            // height-hole groups are made with different layouts.
            resolved.pipeline = holed ? holesPipeline : main;
            resolved.group0 = viewGroup;
            resolved.group0Offset = viewSlot.offset;
            resolved.group0HasOffset = 1;
            resolved.group1 = chunkGroup;
            resolved.group1Offset = chunkSlot.offset;
            resolved.group1HasOffset = 1;
            resolved.group2 = holed ? heightHoleGroup : heightGroup;
            resolved.group3 = materialGroup;
            resolved.vertexBuffer0 = m_gridVertices;
            resolved.indexBuffer = mesh.indexBuffer;
            resolved.indexFormat = rhi::IndexFormat::Uint32;
            // Without skirts the smaller count ends the draw early, which depends on the surface
            // triangles coming first in the index buffer.
            resolved.indexCount = m_skirts ? mesh.indexCount : mesh.surfaceCount;
            resolved.instanceCount = 1;
        }
    }
}

void TerrainRenderer::ResolveDepthOnly(const render::RenderRecordContext& context,
                                       core::Span<const render::DrawItem> items, core::Array<render::ResolvedDraw>& out)
{
    ResolveDepthLike(context, items, out, false);
}

void TerrainRenderer::ResolvePickIds(const render::RenderRecordContext& context,
                                     core::Span<const render::DrawItem> items, core::Array<render::ResolvedDraw>& out)
{
    ResolveDepthLike(context, items, out, true);
}

// Common path for depth prepass, shadow and pick draws. It follows Resolve but writes a shorter
// view block, binds the dummy shadow and needs no material group, so a terrain whose material
// can't be bound still appears here.
void TerrainRenderer::ResolveDepthLike(const render::RenderRecordContext& context,
                                       core::Span<const render::DrawItem> items, core::Array<render::ResolvedDraw>& out,
                                       bool pick)
{
    m_depthFormat = context.depthFormat;
    const bool shadowCaster = context.isDepthPrepass == 0;
    // A camera prepass shares the view's samples; shadow maps and pick targets have one.
    const uint32_t samples = shadowCaster ? 1 : context.sampleCount;
    rhi::RenderPipeline* pipeline = pick ? EnsurePickPipeline(context.colorFormat, context.depthFormat, false)
                                         : EnsureDepthPipeline(context.depthFormat, shadowCaster, false, samples);
    rhi::BindGroup* viewGroup = EnsureDepthViewBindGroup();
    rhi::BindGroup* chunkGroup = EnsureChunkBindGroup();
    if (pipeline == nullptr || viewGroup == nullptr || chunkGroup == nullptr)
        return;
    const core::Float4x4 projection =
        context.view != nullptr ? context.view->Camera().projection : core::Float4x4::Identity();

    for (const render::DrawItem& item : items)
    {
        if (!Matches(item))
            continue;
        const auto& data = static_cast<const TerrainRenderData&>(*item.data);
        const render::DynamicUniformRing::Allocation viewSlot = m_viewRing.Allocate();
        if (viewSlot.ok == 0)
            continue;
        TerrainViewBlock block{};
        CopyMatrix(block.world, data.world);
        CopyMatrix(block.viewProj, context.viewProj);
        if (pick)
        {
            // The mesh renderer's pick rule: the slot index + 1 and the generation, 0 for no entity.
            const uint32_t id = data.entity != 0 ? uint32_t(data.entity & 0xFFFFFFFFull) + 1u : 0u;
            // For entity 0x0000000200000005 the id is 6 and the generation is 2. Adding 1 keeps
            // slot index 0 distinct from "no entity".
            const uint32_t generation = data.entity != 0 ? uint32_t(data.entity >> 32) : 0u;
            // The pick values travel in the first two floats of cameraView, which this path
            // doesn't otherwise fill. They are copied as bits, since converting to float would
            // round integers above 2^24.
            std::memcpy(&block.cameraView[0], &id, 4);
            std::memcpy(&block.cameraView[1], &generation, 4);
        }
        std::memcpy(viewSlot.data, &block, sizeof(block));
        if (!CullChunks(context, data, projection))
            continue;

        rhi::BindGroup* heightGroup = EnsureHeightBindGroup(data.heightView);
        rhi::RenderPipeline* holesPipeline = nullptr;
        rhi::BindGroup* heightHoleGroup = nullptr;
        if (data.holeView != nullptr)
        {
            holesPipeline = pick ? EnsurePickPipeline(context.colorFormat, context.depthFormat, true)
                                 : EnsureDepthPipeline(context.depthFormat, shadowCaster, true, samples);
            heightHoleGroup = EnsureHeightHoleBindGroup(data.heightView, data.holeView);
        }
        if (heightGroup == nullptr)
            continue;
        const bool holesUsable = holesPipeline != nullptr && heightHoleGroup != nullptr;

        for (const foundation::terrain::ChunkDraw& draw : m_chunkDraws)
        {
            const TerrainChunk& chunk = data.chunks[draw.chunkIndex];
            LodMesh mesh;
            render::DynamicUniformRing::Allocation chunkSlot;
            if (!PrepareChunkDraw(data, draw, mesh, chunkSlot))
                continue;
            const bool holed = holesUsable && chunk.hasHoles;
            render::ResolvedDraw& resolved = out.EmplaceBack();
            resolved.pipeline = holed ? holesPipeline : pipeline;
            resolved.group0 = viewGroup;
            resolved.group0Offset = viewSlot.offset;
            resolved.group0HasOffset = 1;
            resolved.group1 = chunkGroup;
            resolved.group1Offset = chunkSlot.offset;
            resolved.group1HasOffset = 1;
            resolved.group2 = holed ? heightHoleGroup : heightGroup;
            resolved.vertexBuffer0 = m_gridVertices;
            resolved.indexBuffer = mesh.indexBuffer;
            resolved.indexFormat = rhi::IndexFormat::Uint32;
            // Skirts are left out of these passes whatever m_skirts says, so only the surface
            // itself is written.
            resolved.indexCount = mesh.surfaceCount;
            resolved.instanceCount = 1;
        }
    }
}

// Destroys the groups at once, with no waiting for frames in flight, so the GPU must be done with
// them before this is called. Groups already given to the retire queue are not touched, because
// RetireGroup cleared the pointers held here.
void TerrainRenderer::DestroyFrameObjects()
{
    auto destroy = [&](rhi::BindGroup*& group) {
        if (group != nullptr)
            m_device.DestroyBindGroup(group);
        group = nullptr;
    };
    // A null group alone forces a rebuild, so the stored generations need no reset.
    destroy(m_viewGroup);
    destroy(m_depthViewGroup);
    destroy(m_chunkGroup);
    m_viewGroupShadow = m_depthViewGroupShadow = nullptr;
    m_viewGroupShadowId = m_depthViewGroupShadowId = 0;
    for (auto& entry : m_heightGroups)
        destroy(entry.value.group);
    for (auto& entry : m_heightHoleGroups)
        destroy(entry.value.group);
    for (auto& entry : m_materialGroups)
        destroy(entry.value.group);
    m_heightGroups.Clear();
    m_heightHoleGroups.Clear();
    m_materialGroups.Clear();
    for (PendingGroup& pending : m_pendingGroups)
        destroy(pending.group);
    m_pendingGroups.Clear();
}

} // namespace engine::terrain
