// The terrain's GPU caches: the height texture (R16_UINT samples), the hole texture (R8 hole
// bytes), the index lists of chunks with holes, the splat weight and index textures, and the
// palette texture arrays with their tile-scale buffer. Each turns a CPU terrain object into GPU
// objects once and rebuilds them only when the object's stamp changes: its version, or for a
// palette the hash of the tile scales it is drawn with.
//
// Every cache is a plain array of entries searched by the source object's uid; entries live until
// Clear. A replaced GPU object goes to the retire queue when one is set (frames in flight may
// still read it), otherwise it is destroyed at once. A build that fails returns null, an empty
// span or a zero PaletteGpu and keeps nothing it made; a failed rebuild leaves its entry without
// objects and with its old stamp, so the next call tries again. Uploads go through one transfer
// batch of graphics queue 0: a device without one cannot fill the textures, so a texture build
// fails there rather than hand out undefined texels. Nothing is logged.
//
// Ownership: the caches own what they created until Clear, which their owner calls with the same
// device before it goes (the destructor frees only the entry storage). Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Terrain/TerrainChunk.h"
#include "Foundation/Terrain/TerrainChunkMesh.h"

#include <cstdint>

namespace foundation::rhi {
class Buffer;
class Device;
class Texture;
class TextureView;
} // namespace foundation::rhi

namespace foundation::render {
class GpuRetireQueue;
}

namespace foundation::terrain {
class SplatWeights;
class TerrainPaletteData;
} // namespace foundation::terrain

namespace engine::terrain {

namespace core = foundation::core;
namespace rhi = foundation::rhi;
using foundation::heightfield::Heightfield;
using foundation::render::GpuRetireQueue;
using foundation::terrain::kChunkLodCount;
using foundation::terrain::SplatWeights;
using foundation::terrain::TerrainChunk;
using foundation::terrain::TerrainPaletteData;

// The index lists of one chunk with holes, one per level of detail: surface indices first, then
// skirts. A level without indices, or whose buffer could not be made, has no buffer and count 0.
struct HoledChunkMesh
{
    uint32_t chunkIndex = 0;
    rhi::Buffer* indexBuffers[kChunkLodCount] = {};
    uint32_t indexCounts[kChunkLodCount] = {};
    uint32_t surfaceCounts[kChunkLodCount] = {};
};

// What a palette is drawn with: five 2D-array views (null where the palette has no such array),
// the tile-scale buffer and the generation of the entry. All zero: no palette.
struct PaletteGpu
{
    rhi::TextureView* albedo = nullptr;
    rhi::TextureView* normal = nullptr;
    rhi::TextureView* orm = nullptr;
    rhi::TextureView* height = nullptr;
    rhi::TextureView* mask = nullptr;
    rhi::Buffer* tileScales = nullptr;
    uint64_t generation = 0;
};

struct SplatViews
{
    rhi::TextureView* weights = nullptr;
    rhi::TextureView* indices = nullptr;
};

// A texture with its one plain 2D view, the product of the height and hole caches.
struct TerrainTextureEntry
{
    uint64_t uid = 0;
    uint64_t version = 0;
    rhi::Texture* texture = nullptr;
    rhi::TextureView* view = nullptr;
};

class TerrainHeightTextureCache
{
public:
    using Entry = TerrainTextureEntry;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retire = queue; }
    uint64_t Size() const noexcept { return m_entries.Size(); }
    core::Span<const Entry> Entries() const noexcept { return m_entries; }
    void Clear(rhi::Device& device);

    // "terrain.height": N x N R16_UINT, the raw samples. Null for an empty heightfield or a
    // failed build.
    rhi::TextureView* GetOrCreate(rhi::Device& device, const Heightfield& heightfield, uint64_t version);

private:
    core::Array<Entry> m_entries;
    GpuRetireQueue* m_retire = nullptr;
};

class TerrainHoleTextureCache
{
public:
    using Entry = TerrainTextureEntry;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retire = queue; }
    uint64_t Size() const noexcept { return m_entries.Size(); }
    core::Span<const Entry> Entries() const noexcept { return m_entries; }
    void Clear(rhi::Device& device);

    // "terrain.holes": N x N R8_UNORM, the hole bytes. Null for an empty heightfield, and for one
    // without holes that has no entry yet (nothing would sample it); an entry whose heightfield
    // lost its holes is rebuilt all solid.
    rhi::TextureView* GetOrCreate(rhi::Device& device, const Heightfield& heightfield, uint64_t version);

private:
    core::Array<Entry> m_entries;
    GpuRetireQueue* m_retire = nullptr;
};

class TerrainHoledMeshCache
{
public:
    struct Entry
    {
        uint64_t heightfieldUid = 0;
        uint64_t version = 0;
        core::Array<HoledChunkMesh> meshes;
    };

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retire = queue; }
    uint64_t Size() const noexcept { return m_entries.Size(); }
    void Clear(rhi::Device& device);

    // The meshes of the chunks (in chunk order) that have holes without being all holes; empty for
    // a heightfield that never had holes (no entry is made for it).
    core::Span<const HoledChunkMesh> GetOrBuild(rhi::Device& device, const Heightfield& heightfield,
                                                core::Span<const TerrainChunk> chunks, uint64_t version);
    // 0 for a uid without an entry.
    uint64_t MeshCount(uint64_t heightfieldUid) const noexcept;

private:
    void Release(rhi::Device& device, Entry& entry);
    void Build(rhi::Device& device, const Heightfield& heightfield, core::Span<const TerrainChunk> chunks, Entry& entry);

    core::Array<Entry> m_entries;
    GpuRetireQueue* m_retire = nullptr;
    core::Array<uint32_t> m_scratch;
};

class TerrainSplatTextureCache
{
public:
    struct Entry
    {
        uint64_t splatUid = 0;
        uint64_t version = 0;
        rhi::Texture* weights = nullptr;
        rhi::TextureView* weightsView = nullptr;
        rhi::Texture* indices = nullptr;
        rhi::TextureView* indicesView = nullptr;
    };

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retire = queue; }
    uint64_t Size() const noexcept { return m_entries.Size(); }
    core::Span<const Entry> Entries() const noexcept { return m_entries; }
    void Clear(rhi::Device& device);

    // "terrain.splat.weights" (RGBA8_UNORM) and "terrain.splat.indices" (RGBA8_UINT), width x
    // height of the splat map. A null pair for empty weights or a failed build.
    SplatViews GetOrCreate(rhi::Device& device, const SplatWeights& weights, uint64_t version);

private:
    core::Array<Entry> m_entries;
    GpuRetireQueue* m_retire = nullptr;
};

class TerrainPaletteTextureCache
{
public:
    // The five arrays in order albedo, normal, ORM, height, mask.
    static constexpr uint32_t kArrays = 5;

    struct Entry
    {
        uint64_t paletteUid = 0;
        uint64_t scaleHash = 0;
        uint64_t generation = 0;
        // The palette's Version() when built: edited arrays are uploaded again, as a change of
        // tile scales is.
        uint64_t version = 0;
        rhi::Texture* textures[kArrays] = {};
        rhi::TextureView* views[kArrays] = {};
        rhi::Buffer* tileScales = nullptr;
    };

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retire = queue; }
    uint64_t Size() const noexcept { return m_entries.Size(); }
    core::Span<const Entry> Entries() const noexcept { return m_entries; }
    void Clear(rhi::Device& device);

    // The arrays of a valid palette (TerrainPaletteData::IsValid, whose limits every Vulkan and
    // WebGPU device takes, so no texture is asked for beyond a device's limits) and the tile
    // scales of its layers (1.0 past the span's end), rebuilt when the scales' hash or the
    // palette's version changes. A zero record for an invalid palette or a failed build.
    PaletteGpu GetOrCreate(rhi::Device& device, const TerrainPaletteData& palette, core::Span<const float> tileScales);

    // FNV-1a 64 over whole 32-bit words: h = (h ^ bits(scale)) * prime, from the offset basis.
    static uint64_t HashScales(core::Span<const float> tileScales) noexcept;
    static PaletteGpu MakeGpu(const Entry& entry) noexcept;

private:
    core::Array<Entry> m_entries;
    GpuRetireQueue* m_retire = nullptr;
};

} // namespace engine::terrain
