/*
 * Turns heightfields, splat weights and layer palettes into GPU textures and buffers and keeps
 * them until their source changes. Each cache is a list of entries searched by the source's uid; a
 * matching version returns the stored objects, and a different one drops them and builds new ones
 * into the same entry. A texture build creates the texture and view, uploads through one transfer
 * batch and undoes its work on failure, so callers see a complete texture or null. Replaced
 * objects go to the cache's retire queue if it has one, while those of a failed build are
 * destroyed at once.
 */
#include "Engine/Terrain/TerrainGpuCaches.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <cstring>

namespace engine::terrain {

namespace {

using foundation::terrain::BuildHoledChunkIndices;

// CopyDst lets the transfer batch fill the texture, and Sampled lets shaders read it through its
// view.
constexpr rhi::TextureUsage kCacheTextureUsage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;

// To the retire queue, or destroyed at once; the pointer ends null either way.
template <typename T>
void Drop(rhi::Device& device, GpuRetireQueue* queue, T*& object, void (rhi::Device::*destroy)(T*&))
{
    if (object == nullptr)
        return;
    // A frame already recorded may still use a replaced object, so with a queue its destruction is
    // left to the queue. A null queue fits only objects the GPU no longer needs.
    if (queue != nullptr)
        queue->Retire(object);
    else
        (device.*destroy)(object);
    object = nullptr;
}

// The view goes before the texture it refers to. Null pointers are skipped, so this also works on
// an entry that is half built or already dropped.
void DropTexture(rhi::Device& device, GpuRetireQueue* queue, rhi::Texture*& texture, rhi::TextureView*& view)
{
    Drop(device, queue, view, &rhi::Device::DestroyTextureView);
    Drop(device, queue, texture, &rhi::Device::DestroyTexture);
}

// Objects that no frame ever saw: destroyed at once.
void DestroyTexture(rhi::Device& device, rhi::Texture*& texture, rhi::TextureView*& view)
{
    DropTexture(device, nullptr, texture, view);
}

// One transfer batch of graphics queue 0 for a build's uploads.
class Upload
{
public:
    // Leaves the batch null when there is no queue or no batch can be made. Callers must check
    // Ready() before Write and Submit, which use the batch without testing it.
    explicit Upload(rhi::Device& device) : m_queue(device.GetQueue(rhi::QueueType::Graphics, 0))
    {
        if (m_queue != nullptr && (m_queue->CreateTransferBatch(m_batch) != rhi::kStatusOk || m_batch == nullptr))
            m_batch = nullptr;
    }
    // Runs on every way out of a build, after a failed submit too. A batch exists only if the
    // queue does, so the queue needs no test of its own.
    ~Upload()
    {
        if (m_batch != nullptr)
            m_queue->DestroyTransferBatch(m_batch);
    }
    // A copy would destroy the same batch a second time.
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    bool Ready() const noexcept { return m_batch != nullptr; }
    void Write(rhi::Texture* texture, const uint8_t* bytes, uint64_t size, uint32_t bytesPerRow, uint32_t width,
               uint32_t height, uint32_t mip, uint32_t layer)
    {
        // Rows are tightly packed: callers pass width times texel size, so a level 256 texels wide
        // with 4-byte texels has 1024 bytes per row. Each write covers one level of one layer.
        rhi::TextureDataLayout layout;
        layout.bytesPerRow = bytesPerRow;
        layout.rowsPerImage = height;
        m_batch->WriteTexture(texture, core::Span<const uint8_t>(bytes, size), layout, {width, height, 1}, mip, layer);
    }
    bool Submit() { return m_batch->Submit() == rhi::kStatusOk; }

private:
    rhi::Queue* m_queue;
    rhi::TransferBatch* m_batch = nullptr;
};

// A texture with its view over every level and layer; on failure nothing is left.
bool MakeTexture(rhi::Device& device, const rhi::TextureDesc& desc, rhi::TextureViewDimension dimension,
                 rhi::Texture*& texture, rhi::TextureView*& view)
{
    // Cleared first, so a failure returns null pointers whatever the caller passed in.
    texture = nullptr;
    view = nullptr;
    if (device.CreateTexture(desc, texture) != rhi::kStatusOk || texture == nullptr)
    {
        texture = nullptr;
        return false;
    }
    rhi::TextureViewDesc viewDesc;
    viewDesc.format = desc.format;
    viewDesc.dimension = dimension;
    viewDesc.mipLevelCount = desc.mipLevels;
    viewDesc.arrayLayerCount = desc.arrayLayers;
    viewDesc.label = desc.label;
    if (device.CreateTextureView(texture, viewDesc, view) != rhi::kStatusOk || view == nullptr)
    {
        view = nullptr;
        // A texture without its view is of no use to the caches, so it is not kept.
        device.DestroyTexture(texture);
        texture = nullptr;
        return false;
    }
    return true;
}

// A one-level, one-layer 2D texture holding `bytes` (width x height texels of `texelBytes`).
bool BuildPlane(rhi::Device& device, rhi::TextureFormat format, uint32_t width, uint32_t height, uint32_t texelBytes,
                const uint8_t* bytes, core::StringView label, rhi::Texture*& texture, rhi::TextureView*& view)
{
    // Widened before multiplying: 40000 x 40000 texels of 4 bytes are 6.4 billion bytes, more than
    // 32 bits can hold.
    const uint64_t size = uint64_t(width) * height * texelBytes;
    rhi::TextureDesc desc;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.usage = kCacheTextureUsage;
    desc.label = label;
    // Missing or empty data is rejected before MakeTexture runs, so this return has nothing to
    // release. From here on the texture exists, and each failure below has to destroy it.
    if (bytes == nullptr || size == 0 || !MakeTexture(device, desc, rhi::TextureViewDimension::D2, texture, view))
        return false;
    Upload upload(device);
    if (!upload.Ready())
    {
        DestroyTexture(device, texture, view);
        return false;
    }
    upload.Write(texture, bytes, size, width * texelBytes, width, height, 0, 0);
    if (!upload.Submit())
    {
        DestroyTexture(device, texture, view);
        return false;
    }
    return true;
}

// The lookup and rebuild rule of the two single-texture caches.
template <typename Build>
rhi::TextureView* GetOrBuildTexture(rhi::Device& device, GpuRetireQueue* queue, core::Array<TerrainTextureEntry>& entries,
                                    uint64_t uid, uint64_t version, bool makeNew, Build&& build)
{
    for (TerrainTextureEntry& entry : entries)
    {
        if (entry.uid != uid)
            continue;
        // The view is tested as well because a failed rebuild leaves the entry with its former
        // version and null objects; the version alone could match and return null as a hit.
        if (entry.version == version && entry.view != nullptr)
            return entry.view;
        DropTexture(device, queue, entry.texture, entry.view);
        // On failure the entry stays in the list without objects and with its old version, so the
        // next lookup tries the build again.
        if (!build(entry.texture, entry.view))
            return nullptr;
        entry.version = version;
        return entry.view;
    }
    // Governs only a uid that has no entry; an existing entry was already refreshed above. The
    // height cache passes true, the hole cache whether the heightfield has holes.
    if (!makeNew)
        return nullptr;
    TerrainTextureEntry fresh{uid, version, nullptr, nullptr};
    if (!build(fresh.texture, fresh.view))
        return nullptr;
    // Stored only after a successful build, so a failed first build leaves no entry behind.
    entries.PushBack(fresh);
    return fresh.view;
}

void ClearTextures(rhi::Device& device, GpuRetireQueue* queue, core::Array<TerrainTextureEntry>& entries)
{
    for (TerrainTextureEntry& entry : entries)
        DropTexture(device, queue, entry.texture, entry.view);
    entries.Clear();
}

// A mappable buffer holding `bytes`; null when it cannot be made. A buffer that cannot be mapped
// is kept without data when `keepUnmapped`.
rhi::Buffer* MakeFilledBuffer(rhi::Device& device, const void* bytes, uint64_t size, rhi::BufferUsage usage,
                              core::StringView label, bool keepUnmapped)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    // CPU-visible memory can be written through Map, so these small buffers need no transfer
    // batch.
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = label;
    rhi::Buffer* buffer = nullptr;
    if (device.CreateBuffer(desc, buffer) != rhi::kStatusOk || buffer == nullptr)
        return nullptr;
    void* mapped = buffer->Map();
    if (mapped == nullptr)
    {
        // Holed index buffers ask to keep such a buffer; the tile scales do not, and their palette
        // build then fails.
        if (!keepUnmapped)
            device.DestroyBuffer(buffer);
        return keepUnmapped ? buffer : nullptr;
    }
    std::memcpy(mapped, bytes, size);
    // Flushed while still mapped, so the written bytes reach the GPU even where the memory is not
    // coherent.
    buffer->FlushRange(0, size);
    buffer->Unmap();
    return buffer;
}

} // namespace

// ---- height and hole textures ----

void TerrainHeightTextureCache::Clear(rhi::Device& device)
{
    ClearTextures(device, m_retire, m_entries);
}

// Uploads the samples as raw 16-bit integers, one texel per sample. A side of 257 gives rows of
// 514 bytes and 132098 bytes in all.
rhi::TextureView* TerrainHeightTextureCache::GetOrCreate(rhi::Device& device, const Heightfield& heightfield,
                                                         uint64_t version)
{
    if (heightfield.IsEmpty())
        return nullptr;
    const uint32_t n = uint32_t(heightfield.Size());
    const auto samples = heightfield.Samples();
    return GetOrBuildTexture(device, m_retire, m_entries, heightfield.Uid(), version, true,
                             [&](rhi::Texture*& texture, rhi::TextureView*& view) {
                                 // The upload size is computed from n, so a sample array of
                                 // another length could be read past its end.
                                 if (samples.Size() != uint64_t(n) * n)
                                     return false;
                                 return BuildPlane(device, rhi::TextureFormat::R16Uint, n, n, 2,
                                                   reinterpret_cast<const uint8_t*>(samples.Data()), u8"terrain.height",
                                                   texture, view);
                             });
}

void TerrainHoleTextureCache::Clear(rhi::Device& device)
{
    ClearTextures(device, m_retire, m_entries);
}

// Holds one byte per sample, which shaders read as 0 to 1. The texture shares the heightfield's
// uid and version with the height texture but lives in a separate list, so terrains without holes
// cost nothing here.
rhi::TextureView* TerrainHoleTextureCache::GetOrCreate(rhi::Device& device, const Heightfield& heightfield,
                                                       uint64_t version)
{
    if (heightfield.IsEmpty())
        return nullptr;
    const uint32_t n = uint32_t(heightfield.Size());
    const auto holes = heightfield.Holes();
    return GetOrBuildTexture(device, m_retire, m_entries, heightfield.Uid(), version, heightfield.HasHoles(),
                             [&](rhi::Texture*& texture, rhi::TextureView*& view) {
                                 if (holes.Size() != uint64_t(n) * n)
                                     return false;
                                 return BuildPlane(device, rhi::TextureFormat::R8Unorm, n, n, 1, holes.Data(),
                                                   u8"terrain.holes", texture, view);
                             });
}

// ---- holed chunk meshes ----

void TerrainHoledMeshCache::Release(rhi::Device& device, Entry& entry)
{
    for (HoledChunkMesh& mesh : entry.meshes)
        for (rhi::Buffer*& buffer : mesh.indexBuffers)
            Drop(device, m_retire, buffer, &rhi::Device::DestroyBuffer);
    entry.meshes.Clear();
}

void TerrainHoledMeshCache::Clear(rhi::Device& device)
{
    for (Entry& entry : m_entries)
        Release(device, entry);
    m_entries.Clear();
    // The scratch indices are given back too; the next Build allocates them anew.
    m_scratch.Destroy();
}

void TerrainHoledMeshCache::Build(rhi::Device& device, const Heightfield& heightfield,
                                  core::Span<const TerrainChunk> chunks, Entry& entry)
{
    // Only empties the list and does not drop index buffers, so a caller that reuses an entry must
    // call Release first.
    entry.meshes.Clear();
    for (uint64_t c = 0; c < chunks.Size(); ++c)
    {
        const TerrainChunk& chunk = chunks[c];
        // Only partly holed chunks need index lists of their own: a chunk without holes has
        // nothing to cut out, and one that is all holes has nothing to draw.
        if (!chunk.hasHoles || chunk.allHoles)
            continue;
        HoledChunkMesh mesh;
        // The list is shorter than the chunk list, so each mesh records its chunk. If only chunk 2
        // of four is partly holed, there is one mesh with chunkIndex 2.
        mesh.chunkIndex = uint32_t(c);
        for (uint32_t lod = 0; lod < kChunkLodCount; ++lod)
        {
            uint32_t surface = 0;
            BuildHoledChunkIndices(heightfield, chunk.firstSampleX, chunk.firstSampleZ, lod, m_scratch, surface, false);
            // The scratch array is reused for every level, and its size after the call is this
            // level's index count.
            mesh.indexCounts[lod] = uint32_t(m_scratch.Size());
            mesh.surfaceCounts[lod] = surface;
            if (m_scratch.IsEmpty())
                continue;
            // Each index takes 4 bytes, so 384 indices need a buffer of 1536 bytes.
            mesh.indexBuffers[lod] =
                MakeFilledBuffer(device, m_scratch.Data(), m_scratch.Size() * 4,
                                 rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index, u8"terrain.holed.indices", true);
            if (mesh.indexBuffers[lod] == nullptr)
            {
                // Both counts are zeroed so that a level without a buffer never claims indices to
                // draw.
                mesh.indexCounts[lod] = 0;
                mesh.surfaceCounts[lod] = 0;
            }
        }
        entry.meshes.PushBack(mesh);
    }
}

// The returned span views the entry's own list, so it holds only until that entry is rebuilt or
// cleared. ExtractRenderData copies it into the frame arena straight away.
core::Span<const HoledChunkMesh> TerrainHoledMeshCache::GetOrBuild(rhi::Device& device, const Heightfield& heightfield,
                                                                   core::Span<const TerrainChunk> chunks,
                                                                   uint64_t version)
{
    for (Entry& entry : m_entries)
    {
        if (entry.heightfieldUid != heightfield.Uid())
            continue;
        // Only the version decides. An empty list is a valid result, for instance after all holes
        // were filled, and does not cause a rebuild.
        if (entry.version != version)
        {
            Release(device, entry);
            Build(device, heightfield, chunks, entry);
            entry.version = version;
        }
        return entry.meshes;
    }
    // A heightfield that never had holes gets no entry, so this search is all it costs per frame.
    if (!heightfield.HasHoles())
        return {};
    Entry& entry = m_entries.EmplaceBack();
    entry.heightfieldUid = heightfield.Uid();
    entry.version = version;
    Build(device, heightfield, chunks, entry);
    return entry.meshes;
}

// Returns 0 both for an unknown heightfield and for one whose entry holds no meshes.
uint64_t TerrainHoledMeshCache::MeshCount(uint64_t heightfieldUid) const noexcept
{
    for (const Entry& entry : m_entries)
        if (entry.heightfieldUid == heightfieldUid)
            return entry.meshes.Size();
    return 0;
}

// ---- splat textures ----

namespace {

// Builds two textures of equal size, four weight bytes and four index bytes per texel. Weights are
// normalised to 0 to 1, while indices stay whole numbers. At 512 x 512 each takes 1048576 bytes.
bool BuildSplat(rhi::Device& device, const SplatWeights& weights, TerrainSplatTextureCache::Entry& entry)
{
    const uint32_t width = uint32_t(weights.Width());
    const uint32_t height = uint32_t(weights.Height());
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (weights.Weights().Size() != bytes || weights.Indices().Size() != bytes)
        return false;
    if (!BuildPlane(device, rhi::TextureFormat::RGBA8Unorm, width, height, 4, weights.Weights().Data(),
                    u8"terrain.splat.weights", entry.weights, entry.weightsView))
        return false;
    if (!BuildPlane(device, rhi::TextureFormat::RGBA8Uint, width, height, 4, weights.Indices().Data(),
                    u8"terrain.splat.indices", entry.indices, entry.indicesView))
    {
        // The weights are useless without their indices, so the pair exists completely or not at
        // all.
        DestroyTexture(device, entry.weights, entry.weightsView);
        return false;
    }
    return true;
}

void DropSplat(rhi::Device& device, GpuRetireQueue* queue, TerrainSplatTextureCache::Entry& entry)
{
    DropTexture(device, queue, entry.weights, entry.weightsView);
    DropTexture(device, queue, entry.indices, entry.indicesView);
}

} // namespace

void TerrainSplatTextureCache::Clear(rhi::Device& device)
{
    for (Entry& entry : m_entries)
        DropSplat(device, m_retire, entry);
    m_entries.Clear();
}

SplatViews TerrainSplatTextureCache::GetOrCreate(rhi::Device& device, const SplatWeights& weights, uint64_t version)
{
    if (weights.IsEmpty())
        return {};
    for (Entry& entry : m_entries)
    {
        if (entry.splatUid != weights.Uid())
            continue;
        // Testing one view is enough, because BuildSplat leaves both or neither.
        if (entry.version == version && entry.weightsView != nullptr)
            return {entry.weightsView, entry.indicesView};
        DropSplat(device, m_retire, entry);
        if (!BuildSplat(device, weights, entry))
            return {};
        entry.version = version;
        return {entry.weightsView, entry.indicesView};
    }
    Entry fresh;
    fresh.splatUid = weights.Uid();
    fresh.version = version;
    if (!BuildSplat(device, weights, fresh))
        return {};
    // The list copies the entry's pointers, so the views in the local one remain usable for the
    // return below.
    m_entries.PushBack(fresh);
    return {fresh.weightsView, fresh.indicesView};
}

// ---- palette arrays ----

namespace {

using PaletteEntry = TerrainPaletteTextureCache::Entry;

// The array of `bytes` (layer by layer, each with its levels from 0): its texture, its 2D-array
// view over every level and layer, and one write per level of each layer.
bool BuildArray(rhi::Device& device, rhi::TextureFormat format, const core::Array<uint8_t>& bytes, uint32_t size,
                uint32_t mipCount, uint32_t layerCount, core::StringView label, rhi::Texture*& texture,
                rhi::TextureView*& view)
{
    // The size of one layer with all its levels. The data must be exactly that times the layer
    // count, or the offsets below would run past the end or miss data.
    const uint64_t slice = TerrainPaletteData::SliceBytes(size, mipCount);
    if (slice == 0 || bytes.Size() != slice * layerCount)
        return false;
    rhi::TextureDesc desc;
    desc.format = format;
    desc.width = size;
    desc.height = size;
    desc.arrayLayers = layerCount;
    desc.mipLevels = mipCount;
    desc.usage = kCacheTextureUsage;
    desc.label = label;
    if (!MakeTexture(device, desc, rhi::TextureViewDimension::D2Array, texture, view))
        return false;
    Upload upload(device);
    if (!upload.Ready())
    {
        DestroyTexture(device, texture, view);
        return false;
    }
    for (uint32_t layer = 0; layer < layerCount; ++layer)
    {
        // For size 4 with 3 levels the levels take 64, 16 and 4 bytes, so a slice is 84 bytes and
        // layer 2 starts at 168.
        uint64_t offset = uint64_t(layer) * slice;
        uint32_t w = size;
        for (uint32_t mip = 0; mip < mipCount; ++mip)
        {
            const uint64_t levelBytes = uint64_t(w) * w * 4;
            upload.Write(texture, bytes.Data() + offset, levelBytes, w * 4, w, w, mip, layer);
            offset += levelBytes;
            // Each level halves the side and stops at 1, so 4 goes to 2, then 1, and stays there.
            w = w / 2 > 0 ? w / 2 : 1;
        }
    }
    if (!upload.Submit())
    {
        DestroyTexture(device, texture, view);
        return false;
    }
    return true;
}

void DropPalette(rhi::Device& device, GpuRetireQueue* queue, PaletteEntry& entry)
{
    for (uint32_t i = 0; i < TerrainPaletteTextureCache::kArrays; ++i)
        DropTexture(device, queue, entry.textures[i], entry.views[i]);
    Drop(device, queue, entry.tileScales, &rhi::Device::DestroyBuffer);
}

bool BuildPalette(rhi::Device& device, const TerrainPaletteData& palette, core::Span<const float> tileScales,
                  PaletteEntry& entry)
{
    struct Array
    {
        const core::Array<uint8_t>* bytes;
        bool present;
        rhi::TextureFormat format;
        const char8_t* label;
    };
    // The order fixes the slot of each array, and MakeGpu reads the views back in this order.
    // Albedo is the one array always built and the only one in an sRGB format; the others hold
    // linear data.
    const Array arrays[TerrainPaletteTextureCache::kArrays] = {
        {&palette.albedo, true, rhi::TextureFormat::RGBA8UnormSrgb, u8"terrain.palette"},
        {&palette.normal, palette.HasNormal(), rhi::TextureFormat::RGBA8Unorm, u8"terrain.palette.normal"},
        {&palette.orm, palette.HasOrm(), rhi::TextureFormat::RGBA8Unorm, u8"terrain.palette.orm"},
        {&palette.height, palette.HasHeight(), rhi::TextureFormat::RGBA8Unorm, u8"terrain.palette.height"},
        {&palette.mask, palette.HasMask(), rhi::TextureFormat::RGBA8Unorm, u8"terrain.palette.mask"},
    };
    for (uint32_t i = 0; i < TerrainPaletteTextureCache::kArrays; ++i)
    {
        // An absent array keeps its null view, which is how the renderer's record shows that the
        // palette lacks it.
        if (!arrays[i].present)
            continue;
        if (!BuildArray(device, arrays[i].format, *arrays[i].bytes, palette.size, palette.mipCount, palette.layerCount,
                        arrays[i].label, entry.textures[i], entry.views[i]))
        {
            // No frame has used these objects yet, so they bypass the retire queue. Arrays
            // finished earlier in the loop are dropped as well.
            DropPalette(device, nullptr, entry);
            return false;
        }
    }
    core::Array<float> scales;
    scales.Resize(palette.layerCount);
    // Every layer gets a scale: missing ones become 1 and surplus ones are ignored. Four layers
    // with scales 2 and 8 store 2, 8, 1, 1.
    for (uint32_t i = 0; i < palette.layerCount; ++i)
        scales[i] = i < tileScales.Size() ? tileScales[i] : 1.0f;
    // Read-only storage: a read-write storage buffer cannot live in mappable upload memory.
    entry.tileScales = MakeFilledBuffer(device, scales.Data(), uint64_t(palette.layerCount) * 4,
                                        rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead, u8"terrain.tileScales",
                                        false);
    if (entry.tileScales == nullptr)
    {
        DropPalette(device, nullptr, entry);
        return false;
    }
    return true;
}

} // namespace

void TerrainPaletteTextureCache::Clear(rhi::Device& device)
{
    for (Entry& entry : m_entries)
        DropPalette(device, m_retire, entry);
    m_entries.Clear();
}

// Runs the FNV-1a steps over whole 32-bit words instead of bytes. It hashes bit patterns and
// depends on order, so swapping two different scales changes the result; an empty list gives the
// offset basis.
uint64_t TerrainPaletteTextureCache::HashScales(core::Span<const float> tileScales) noexcept
{
    uint64_t h = core::kFnv1a64OffsetBasis;
    for (const float scale : tileScales)
    {
        uint32_t word = 0;
        std::memcpy(&word, &scale, 4);
        h = (h ^ word) * core::kFnv1a64Prime;
    }
    return h;
}

PaletteGpu TerrainPaletteTextureCache::MakeGpu(const Entry& entry) noexcept
{
    return PaletteGpu{entry.views[0], entry.views[1], entry.views[2], entry.views[3],
                      entry.views[4], entry.tileScales, entry.generation};
}

PaletteGpu TerrainPaletteTextureCache::GetOrCreate(rhi::Device& device, const TerrainPaletteData& palette,
                                                   core::Span<const float> tileScales)
{
    if (!palette.IsValid())
        return {};
    const uint64_t hash = HashScales(tileScales);
    for (Entry& entry : m_entries)
    {
        if (entry.paletteUid != palette.Uid())
            continue;
        // The scales belong to the terrain, so editing one does not move the palette's version;
        // the hash catches that case. Albedo is always built, so a null first view means that an
        // earlier rebuild failed.
        if (entry.scaleHash == hash && entry.version == palette.Version() && entry.views[0] != nullptr)
            return MakeGpu(entry);
        DropPalette(device, m_retire, entry);
        if (!BuildPalette(device, palette, tileScales, entry))
            return {};
        entry.scaleHash = hash;
        entry.version = palette.Version();
        // Moves only after a successful rebuild, from 1 to 2 the first time, so a holder that
        // compares it can notice new objects even if an address is reused.
        ++entry.generation;
        return MakeGpu(entry);
    }
    Entry fresh;
    fresh.paletteUid = palette.Uid();
    fresh.scaleHash = hash;
    fresh.version = palette.Version();
    fresh.generation = 1;
    if (!BuildPalette(device, palette, tileScales, fresh))
        return {};
    m_entries.PushBack(fresh);
    return MakeGpu(fresh);
}

} // namespace engine::terrain
