// The terrain GPU caches on a recording null device: when they reuse, rebuild, retire and destroy,
// what each texture and buffer is made as and filled with, and what a device without transfer
// batches or one that refuses gets.
#include "TerrainRecordingDevice.h"

#include "Engine/Terrain/TerrainGpuCaches.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace terrain_test;
using engine::terrain::PaletteGpu;
using engine::terrain::SplatViews;
using engine::terrain::TerrainHeightTextureCache;
using engine::terrain::TerrainHoledMeshCache;
using engine::terrain::TerrainHoleTextureCache;
using engine::terrain::TerrainPaletteTextureCache;
using engine::terrain::TerrainSplatTextureCache;
using heightfield::Heightfield;
using terrain::SplatWeights;
using terrain::TerrainChunk;
using terrain::TerrainPaletteData;

// The span does not own its items, so the array or vector given to S must live until the call that
// reads the span is over.
template <typename T, size_t N>
core::Span<const T> S(const T (&items)[N])
{
    return core::Span<const T>(items, N);
}
template <typename T>
core::Span<const T> S(const std::vector<T>& items)
{
    return core::Span<const T>(items.data(), items.size());
}

// A 129 x 129 heightfield (2 x 2 chunks) whose samples count up.
core::RefPtr<Heightfield> CacheField(int32_t size = 129)
{
    // 129 samples per side are two chunks of 64 steps plus the closing sample; neighbouring chunks
    // share the samples on their common edge.
    auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{128, 128}, 0.0f, 10.0f);
    // The product wraps at 16 bits: sample 9362 holds 65534 and sample 9363 holds 65541 - 65536 =
    // 5. Neighbours still differ, so a shifted or cut upload does not compare equal.
    for (uint64_t i = 0; i < field->Samples().Size(); ++i)
        field->Samples()[i] = uint16_t(i * 7);
    return field;
}

// Copies the list into a vector that the test owns. The hole flags are those of the moment of the
// call, so a test that edits holes has to call this again.
std::vector<TerrainChunk> Chunks(const Heightfield& field)
{
    core::Array<TerrainChunk> chunks;
    terrain::BuildChunks(field, chunks);
    return std::vector<TerrainChunk>(chunks.begin(), chunks.end());
}

// A valid palette of `layers` layers of size x size with `mips` levels; every array present.
core::RefPtr<TerrainPaletteData> Palette(uint32_t size, uint32_t mips, uint32_t layers)
{
    auto palette = core::MakeRef<TerrainPaletteData>(core::DefaultAllocator());
    palette->size = size;
    palette->mipCount = mips;
    palette->layerCount = layers;
    // A slice is one layer with all its levels at four bytes per texel. For size 4 and 3 levels
    // that is 64 + 16 + 4 = 84 bytes, and two layers take 168.
    const uint64_t bytes = TerrainPaletteData::SliceBytes(size, mips) * layers;
    for (core::Array<uint8_t>* array : {&palette->albedo, &palette->normal, &palette->orm, &palette->height, &palette->mask})
    {
        array->Resize(bytes);
        // The pattern repeats after 256 bytes. The largest array whose content is compared has
        // 168, so each of its bytes is different and a wrong source offset shows.
        for (uint64_t i = 0; i < bytes; ++i)
            (*array)[i] = uint8_t(i);
    }
    return palette;
}

// One device with a cache of each kind and a retire queue that a test may attach. The device is
// declared first and so destroyed last, after the caches and the queue that made or hold its
// objects.
struct Caches
{
    // The caches are cleared before the flush, because a cache with a queue attached hands its
    // objects over instead of destroying them. Flushing first would leave those objects waiting in
    // the queue.
    ~Caches()
    {
        heights.Clear(device);
        holes.Clear(device);
        meshes.Clear(device);
        splats.Clear(device);
        palettes.Clear(device);
        retire.Flush();
    }
    RecordingDevice device;
    foundation::render::GpuRetireQueue retire;
    TerrainHeightTextureCache heights;
    TerrainHoleTextureCache holes;
    TerrainHoledMeshCache meshes;
    TerrainSplatTextureCache splats;
    TerrainPaletteTextureCache palettes;
};

// Runs the same steps with and without a retire queue. Reuse and rebuild must be alike in both;
// the runs differ in where the replaced objects are after the rebuild.
TEST(TerrainHeightTextureCache, KeepsTheViewUntilTheVersionChangesThenRetiresOrDestroysTheOldObjects)
{
    for (const bool withQueue : {true, false})
    {
        SCOPED_TRACE(withQueue ? "retire queue" : "no retire queue");
        Caches c;
        c.retire.Initialize(&c.device, 2);
        if (withQueue)
            c.heights.SetRetireQueue(&c.retire);
        auto field = CacheField();
        rhi::TextureView* first = c.heights.GetOrCreate(c.device, *field, field->Version());
        ASSERT_NE(first, nullptr);
        // An unchanged version must give the same pointer and ask nothing of the device, which the
        // texture count of 1 confirms.
        EXPECT_EQ(c.heights.GetOrCreate(c.device, *field, field->Version()), first);
        EXPECT_EQ(c.device.textureCalls, 1);
        EXPECT_EQ(c.heights.Size(), 1u);

        // The version is the cache's sign that the content changed. Raising it forces a rebuild
        // even though the samples are the same as before.
        field->BumpVersion();
        rhi::TextureView* second = c.heights.GetOrCreate(c.device, *field, field->Version());
        ASSERT_NE(second, nullptr);
        // The rebuild replaces the objects inside the existing entry, so the cache does not grow
        // with each edit of one heightfield.
        EXPECT_EQ(c.heights.Size(), 1u);
        EXPECT_EQ(c.device.textureCalls, 2);
        // The old view and texture wait in the queue, or are gone already.
        EXPECT_EQ(c.retire.PendingCount(), withQueue ? 2u : 0u);
        // With the queue the old texture is still alive next to the new one, which makes 2.
        // Without it the old one was destroyed during the rebuild, which leaves 1.
        EXPECT_EQ(c.device.live[RecordingDevice::kTexture], withQueue ? 2 : 1);
        EXPECT_EQ(c.device.live[RecordingDevice::kView], withQueue ? 2 : 1);
        // Clear may pass the current objects to the queue too, so the flush has to come before the
        // live count can be expected to reach 0.
        c.heights.Clear(c.device);
        c.retire.Flush();
        EXPECT_EQ(c.device.Live(), 0);
        EXPECT_EQ(c.heights.Size(), 0u);
    }
}

// Makes four textures through three caches and compares each with a row of expected values. The
// recorded writes are matched by position, so the rows must stand in the order of the GetOrCreate
// calls, with splat weights before splat indices.
TEST(TerrainHeightTextureCache, TexturesAreMadeAndFilledAsTheirTableSays)
{
    Caches c;
    auto field = CacheField();
    // The hole cache gives no texture for a field without holes, so one sample must be a hole for
    // the second row to exist.
    field->SetHole(3, 4, true);
    // The sides differ, so swapped width and height would be noticed. 6 x 5 texels of four bytes
    // are 120 bytes: the weights run from 0 to 119 and the indices from 255 down to 136, so the
    // two textures cannot be mistaken for each other.
    auto splat = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 6, 5);
    for (uint64_t i = 0; i < splat->Weights().Size(); ++i)
    {
        splat->Weights()[i] = uint8_t(i);
        splat->Indices()[i] = uint8_t(255 - i);
    }
    rhi::TextureView* height = c.heights.GetOrCreate(c.device, *field, field->Version());
    rhi::TextureView* hole = c.holes.GetOrCreate(c.device, *field, field->Version());
    const SplatViews pair = c.splats.GetOrCreate(c.device, *splat, splat->Version());
    ASSERT_TRUE(height && hole && pair.weights && pair.indices);

    struct Row
    {
        rhi::TextureView* view;
        const char* label;
        rhi::TextureFormat format;
        uint32_t width, height, bytesPerRow;
        std::vector<uint8_t> bytes;
    };
    // The 16-bit samples are compared as raw bytes in memory order. One row is 129 * 2 = 258 bytes
    // without padding, which is the row pitch expected below.
    const auto* samples = reinterpret_cast<const uint8_t*>(field->Samples().Data());
    const Row rows[] = {
        {height, "terrain.height", rhi::TextureFormat::R16Uint, 129, 129, 258,
         std::vector<uint8_t>(samples, samples + 129 * 129 * 2)},
        {hole, "terrain.holes", rhi::TextureFormat::R8Unorm, 129, 129, 129,
         std::vector<uint8_t>(field->Holes().begin(), field->Holes().end())},
        {pair.weights, "terrain.splat.weights", rhi::TextureFormat::RGBA8Unorm, 6, 5, 24,
         std::vector<uint8_t>(splat->Weights().begin(), splat->Weights().end())},
        {pair.indices, "terrain.splat.indices", rhi::TextureFormat::RGBA8Uint, 6, 5, 24,
         std::vector<uint8_t>(splat->Indices().begin(), splat->Indices().end())},
    };
    // One layer and one level each, so one write per texture. This is an ASSERT because the loop
    // indexes the writes by row.
    ASSERT_EQ(c.device.queue.batch.writes.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(row.label);
        const rhi::Texture* texture = row.view->texture;
        EXPECT_EQ(c.device.textures[texture], row.label);
        EXPECT_EQ(texture->desc.format, row.format);
        EXPECT_EQ(texture->desc.dimension, rhi::TextureDimension::D2);
        EXPECT_EQ(texture->desc.width, row.width);
        EXPECT_EQ(texture->desc.height, row.height);
        EXPECT_EQ(texture->desc.arrayLayers, 1u);
        EXPECT_EQ(texture->desc.mipLevels, 1u);
        EXPECT_EQ(texture->desc.sampleCount, 1u);
        EXPECT_EQ(texture->desc.usage, rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled);
        EXPECT_EQ(row.view->desc.dimension, rhi::TextureViewDimension::D2);
        EXPECT_EQ(row.view->desc.format, row.format);
        const RecordingBatch::Write& write = c.device.queue.batch.writes[i];
        EXPECT_EQ(write.texture, texture);
        EXPECT_EQ(write.bytes, row.bytes);
        EXPECT_EQ(write.layout.bytesPerRow, row.bytesPerRow);
        EXPECT_EQ(write.layout.rowsPerImage, row.height);
        EXPECT_EQ(write.extent.width, row.width);
        EXPECT_EQ(write.extent.height, row.height);
        EXPECT_EQ(write.extent.depth, 1u);
        EXPECT_EQ(write.mip, 0u);
        EXPECT_EQ(write.layer, 0u);
    }
    // Each texture is sent in a submit of its own, and as many transfer batches are destroyed as
    // were created.
    EXPECT_EQ(c.device.queue.batch.submits, 4);
    EXPECT_EQ(c.device.queue.created, c.device.queue.destroyed);
}

// Goes through the ways to get no product: an empty source, no transfer batch, a refused view and
// a refused second texture. After each, the entries and the live objects must show that nothing
// half-made was kept.
TEST(TerrainCaches, EmptySourcesAndDevicesWithoutUploadsGiveNothingAndKeepNoEntry)
{
    Caches c;
    Heightfield empty;
    // Zero in one direction is enough to count as empty, although the other side is 8.
    auto zeroWide = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 0, 8);
    EXPECT_EQ(c.heights.GetOrCreate(c.device, empty, 1), nullptr);
    EXPECT_EQ(c.holes.GetOrCreate(c.device, empty, 1), nullptr);
    const SplatViews none = c.splats.GetOrCreate(c.device, *zeroWide, 1);
    EXPECT_EQ(none.weights, nullptr);
    EXPECT_EQ(none.indices, nullptr);
    EXPECT_EQ(c.splats.Size(), 0u);
    EXPECT_EQ(c.device.textureCalls, 0);

    // Without a transfer batch the textures could not be filled: no product, no entry, nothing left.
    c.device.queue.batches = false;
    auto field = CacheField();
    // Without a hole the next null from the hole cache would come from the missing holes and say
    // nothing about the missing batch.
    field->SetHole(0, 0, true);
    auto splat = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 4, 4);
    EXPECT_EQ(c.heights.GetOrCreate(c.device, *field, 1), nullptr);
    EXPECT_EQ(c.holes.GetOrCreate(c.device, *field, 1), nullptr);
    EXPECT_EQ(c.splats.GetOrCreate(c.device, *splat, 1).weights, nullptr);
    EXPECT_EQ(c.palettes.GetOrCreate(c.device, *Palette(4, 1, 1), {}).albedo, nullptr);
    // The sizes are added up so that a single leftover entry in one of the four caches fails the
    // check.
    EXPECT_EQ(c.heights.Size() + c.holes.Size() + c.splats.Size() + c.palettes.Size(), 0u);
    EXPECT_EQ(c.device.Live(), 0);

    // A failed rebuild leaves the entry without objects and with its old stamp; the next call builds.
    c.device.queue.batches = true;
    ASSERT_NE(c.heights.GetOrCreate(c.device, *field, 1), nullptr);
    // The texture is still granted and the refusal comes at its view, so the rebuild has to undo a
    // texture it has already made.
    c.device.refuse = RecordingDevice::kView;
    EXPECT_EQ(c.heights.GetOrCreate(c.device, *field, 2), nullptr);
    ASSERT_EQ(c.heights.Size(), 1u);
    EXPECT_EQ(c.heights.Entries()[0].version, 1u);
    EXPECT_EQ(c.heights.Entries()[0].view, nullptr);
    // No queue is attached here, so both the replaced texture and the one made for the refused
    // view are gone at once.
    EXPECT_EQ(c.device.live[RecordingDevice::kTexture], 0);
    c.device.refuse = RecordingDevice::kKinds;
    // Version 1 is the stamp the entry still carries, yet the call builds. A matching stamp is not
    // enough for reuse: without a view the entry counts as unbuilt. kKinds refuses none of the
    // objects needed here.
    EXPECT_NE(c.heights.GetOrCreate(c.device, *field, 1), nullptr);

    // Splat indices refused: the weights just made go at once.
    const int64_t before = c.device.Live();
    auto other = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 2, 2);
    // One more texture is granted: the weights take it and the indices are refused. Setting -1
    // further down lifts the limit.
    c.device.texturesAllowed = 1;
    EXPECT_EQ(c.splats.GetOrCreate(c.device, *other, 1).weights, nullptr);
    EXPECT_EQ(c.splats.Size(), 0u);
    EXPECT_EQ(c.device.Live(), before);
    c.device.texturesAllowed = -1;
    EXPECT_NE(c.splats.GetOrCreate(c.device, *other, 1).indices, nullptr);
    // Weights and indices are a texture and a view each, which makes four new objects.
    EXPECT_EQ(c.device.Live(), before + 4);
}

// Follows the mesh cache through three states: a field that never had holes and gets no entry, a
// field with holes and its per-chunk lists, and the same field after its holes were filled.
TEST(TerrainHoledMeshCache, HoledChunksGetTheirOwnListsAndHeightfieldsWithoutHolesGetNone)
{
    Caches c;
    auto solid = CacheField();
    const std::vector<TerrainChunk> solidChunks = Chunks(*solid);
    EXPECT_TRUE(c.meshes.GetOrBuild(c.device, *solid, S(solidChunks), 1).IsEmpty());
    // Asking for a solid field must not leave an entry behind, neither here nor in the hole
    // texture cache.
    EXPECT_EQ(c.meshes.Size(), 0u);
    EXPECT_EQ(c.holes.GetOrCreate(c.device, *solid, 1), nullptr);
    EXPECT_EQ(c.holes.Size(), 0u);
    EXPECT_EQ(c.meshes.MeshCount(solid->Uid()), 0u);
    // An unknown id is answered with 0 and not treated as an error.
    EXPECT_EQ(c.meshes.MeshCount(0xdead), 0u);

    // A hole inside chunk 1 (x 64..128, z 0..64); chunk 3 all holes.
    auto field = CacheField();
    field->SetHole(70, 10, true);
    // Both ends are included, so the samples on x = 64 and z = 64 become holes too. Chunk 2 has
    // them on its x = 64 edge, chunk 1 on its z = 64 edge, and chunk 0 just at the corner (64,
    // 64).
    for (int32_t z = 64; z <= 128; ++z)
        for (int32_t x = 64; x <= 128; ++x)
            field->SetHole(x, z, true);
    // Taken after the edits, because BuildChunks records the hole state of each chunk, which the
    // next checks and the mesh cache depend on.
    std::vector<TerrainChunk> chunks = Chunks(*field);
    ASSERT_EQ(chunks.size(), 4u);
    ASSERT_TRUE(chunks[3].allHoles);
    const core::Span<const engine::terrain::HoledChunkMesh> meshes = c.meshes.GetOrBuild(c.device, *field, S(chunks), 1);
    // Chunks 0, 1 and 2 share edge samples with the all-holes chunk 3, which gets no mesh.
    ASSERT_EQ(meshes.Size(), 3u);
    // The list has no gaps for chunks without a mesh, so a mesh is tied to its chunk by chunkIndex
    // and not by its place in the list.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(meshes[i].chunkIndex, i);
    EXPECT_EQ(c.meshes.MeshCount(field->Uid()), 3u);
    core::Array<uint32_t> expected;
    uint32_t surface = 0;
    for (uint32_t lod = 0; lod < terrain::kChunkLodCount; ++lod)
    {
        terrain::BuildHoledChunkIndices(*field, chunks[1].firstSampleX, chunks[1].firstSampleZ, lod, expected, surface,
                                        false);
        EXPECT_EQ(meshes[0].indexCounts[lod], expected.Size()) << lod;
        EXPECT_EQ(meshes[0].surfaceCounts[lod], surface) << lod;
        rhi::Buffer* buffer = meshes[0].indexBuffers[lod];
        ASSERT_NE(buffer, nullptr) << lod;
        EXPECT_EQ(c.device.buffers[buffer], "terrain.holed.indices");
        EXPECT_EQ(buffer->desc.size, expected.Size() * 4);
        EXPECT_EQ(buffer->desc.usage, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index);
        EXPECT_EQ(buffer->desc.memory, rhi::MemoryLocation::CpuToGpu);
        EXPECT_EQ(std::memcmp(buffer->Map(), expected.Data(), expected.Size() * 4), 0) << lod;
    }

    // Same version: the same meshes. Holes all gone and the version raised: the entry stays, empty.
    EXPECT_EQ(c.meshes.GetOrBuild(c.device, *field, S(chunks), 1).Data(), meshes.Data());
    // A zero byte per sample means no hole, so this mask of 129 * 129 zeros fills the ground
    // again.
    std::vector<uint8_t> none(129 * 129, 0);
    ASSERT_TRUE(field->SetHoles(core::Span<const uint8_t>(none.data(), none.size())));
    // Editing holes does not raise the version by itself. Without this bump the cache would see
    // the stamp it already has and return the old meshes.
    field->BumpVersion();
    chunks = Chunks(*field);
    EXPECT_TRUE(c.meshes.GetOrBuild(c.device, *field, S(chunks), field->Version()).IsEmpty());
    // Unlike the solid field above, this one already had an entry. It is kept with no meshes, and
    // its index buffers are destroyed at once as no queue is attached.
    EXPECT_EQ(c.meshes.Size(), 1u);
    EXPECT_EQ(c.meshes.MeshCount(field->Uid()), 0u);
    EXPECT_EQ(c.device.live[RecordingDevice::kBuffer], 0);
}

// A palette is reused while both its version and the hash of its tile scales stay the same. The
// generation tells the holder of a PaletteGpu that the objects behind it were replaced.
TEST(TerrainPaletteTextureCache, ScalesDecideTheGenerationAndFillTheTileScaleBuffer)
{
    Caches c;
    c.palettes.SetRetireQueue(&c.retire);
    c.retire.Initialize(&c.device, 2);
    auto palette = Palette(4, 1, 2);
    const float scales[] = {1.0f, 2.0f};
    const PaletteGpu first = c.palettes.GetOrCreate(c.device, *palette, S(scales));
    ASSERT_NE(first.albedo, nullptr);
    EXPECT_EQ(first.generation, 1u);
    const PaletteGpu again = c.palettes.GetOrCreate(c.device, *palette, S(scales));
    EXPECT_EQ(again.generation, 1u);
    EXPECT_EQ(again.albedo, first.albedo);
    // One scale differs and the palette is untouched, so the rebuild can come from the changed
    // scales alone.
    const float changed[] = {1.0f, 2.5f};
    const PaletteGpu rebuilt = c.palettes.GetOrCreate(c.device, *palette, S(changed));
    ASSERT_NE(rebuilt.albedo, nullptr);
    EXPECT_EQ(rebuilt.generation, 2u);
    EXPECT_EQ(c.palettes.Size(), 1u);
    // Five arrays with a view each and the scale buffer went to the queue.
    EXPECT_EQ(c.retire.PendingCount(), 11u);

    // Three layers and one scale: the rest repeat once.
    auto three = Palette(2, 1, 3);
    // The scale list may be shorter than the palette: layer 0 takes 4.0 and layers 1 and 2 fall
    // back to 1.0.
    const float one[] = {4.0f};
    const PaletteGpu gpu = c.palettes.GetOrCreate(c.device, *three, S(one));
    ASSERT_NE(gpu.tileScales, nullptr);
    EXPECT_EQ(c.device.buffers[gpu.tileScales], "terrain.tileScales");
    EXPECT_EQ(gpu.tileScales->desc.usage, rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead);
    EXPECT_EQ(gpu.tileScales->desc.memory, rhi::MemoryLocation::CpuToGpu);
    // One float per layer, 3 * 4 = 12 bytes. It is an ASSERT because the copy below reads that
    // many bytes from the mapped buffer.
    ASSERT_EQ(gpu.tileScales->desc.size, 12u);
    float stored[3] = {};
    std::memcpy(stored, gpu.tileScales->Map(), 12);
    EXPECT_EQ(stored[0], 4.0f);
    EXPECT_EQ(stored[1], 1.0f);
    EXPECT_EQ(stored[2], 1.0f);

    // With no scales the loop takes no step, so the result is the start value of 64-bit FNV-1a.
    EXPECT_EQ(TerrainPaletteTextureCache::HashScales({}), 0xcbf29ce484222325ull);
    // One step per word: (basis ^ bits(1.0)) * prime.
    const float unit[] = {1.0f};
    // A step takes the whole 32-bit word of a float, not single bytes as the usual FNV-1a does, so
    // a ready-made bytewise hash would give other values.
    EXPECT_EQ(TerrainPaletteTextureCache::HashScales(S(unit)), (0xcbf29ce484222325ull ^ 0x3f800000ull) * 0x100000001b3ull);

    // A new palette version uploads again, as edited arrays must reach the GPU.
    palette->BumpVersion();
    // The scales are the same as in the last call for this palette, so the version alone causes
    // the rebuild. Building the three-layer palette in between did not advance the number, so
    // generations are counted per palette.
    EXPECT_EQ(c.palettes.GetOrCreate(c.device, *palette, S(changed)).generation, 3u);
}

// Compares each recorded write with the slice of source bytes it should carry. The order is fixed:
// array by array, then layer by layer, then from the largest level to the smallest.
TEST(TerrainPaletteTextureCache, ArraysAreMadeAndUploadedLayerByLayerAndLevelByLevel)
{
    struct Case
    {
        uint32_t size, mips;
        std::vector<uint32_t> edges;
    };
    // Level edges are halved and rounded down. From 4 come 2 and 1; the odd edge 3 goes straight
    // to 1, so its slice is 36 + 4 = 40 bytes.
    for (const Case& test : {Case{4, 3, {4, 2, 1}}, Case{3, 2, {3, 1}}})
    {
        SCOPED_TRACE(test.size);
        Caches c;
        auto palette = Palette(test.size, test.mips, 2);
        palette->normal.Clear(); // absent arrays are not made
        const PaletteGpu gpu = c.palettes.GetOrCreate(c.device, *palette, {});
        ASSERT_NE(gpu.albedo, nullptr);
        EXPECT_EQ(gpu.normal, nullptr);
        ASSERT_TRUE(gpu.orm && gpu.height && gpu.mask);
        struct Array
        {
            rhi::TextureView* view;
            const char* label;
            rhi::TextureFormat format;
            const core::Array<uint8_t>* bytes;
        };
        // Albedo is the one array in an sRGB format; the others hold plain data that sampling must
        // not convert. The order here must match the upload order, because the writes are read one
        // after another.
        const Array arrays[] = {
            {gpu.albedo, "terrain.palette", rhi::TextureFormat::RGBA8UnormSrgb, &palette->albedo},
            {gpu.orm, "terrain.palette.orm", rhi::TextureFormat::RGBA8Unorm, &palette->orm},
            {gpu.height, "terrain.palette.height", rhi::TextureFormat::RGBA8Unorm, &palette->height},
            {gpu.mask, "terrain.palette.mask", rhi::TextureFormat::RGBA8Unorm, &palette->mask},
        };
        const std::vector<RecordingBatch::Write>& writes = c.device.queue.batch.writes;
        // Four arrays of two layers each: 4 * 2 * 3 = 24 writes for edge 4 and 4 * 2 * 2 = 16 for
        // edge 3.
        ASSERT_EQ(writes.size(), 4 * 2 * test.edges.size());
        // Runs on across all arrays, while `offset` below starts again at 0 for each one.
        size_t at = 0;
        for (const Array& array : arrays)
        {
            SCOPED_TRACE(array.label);
            const rhi::Texture* texture = array.view->texture;
            EXPECT_EQ(c.device.textures[texture], array.label);
            EXPECT_EQ(texture->desc.format, array.format);
            EXPECT_EQ(texture->desc.width, test.size);
            EXPECT_EQ(texture->desc.arrayLayers, 2u);
            EXPECT_EQ(texture->desc.mipLevels, test.mips);
            EXPECT_EQ(array.view->desc.dimension, rhi::TextureViewDimension::D2Array);
            EXPECT_EQ(array.view->desc.arrayLayerCount, 2u);
            EXPECT_EQ(array.view->desc.mipLevelCount, test.mips);
            uint64_t offset = 0;
            for (uint32_t layer = 0; layer < 2; ++layer)
                for (uint32_t mip = 0; mip < test.mips; ++mip)
                {
                    const RecordingBatch::Write& write = writes[at++];
                    const uint32_t w = test.edges[mip];
                    EXPECT_EQ(write.texture, texture);
                    EXPECT_EQ(write.layer, layer);
                    EXPECT_EQ(write.mip, mip);
                    EXPECT_EQ(write.extent.width, w);
                    EXPECT_EQ(write.extent.height, w);
                    EXPECT_EQ(write.layout.bytesPerRow, 4 * w);
                    EXPECT_EQ(write.layout.rowsPerImage, w);
                    // Checked with ASSERT before the comparison, so that memcmp does not run past
                    // the source array when a write has the wrong size.
                    ASSERT_EQ(write.bytes.size(), 4u * w * w);
                    EXPECT_EQ(std::memcmp(write.bytes.data(), array.bytes->Data() + offset, write.bytes.size()), 0);
                    // The source is packed without gaps. With edge 4 the writes of layer 0 start
                    // at 0, 64 and 80, and layer 1 starts at 84.
                    offset += write.bytes.size();
                }
        }
    }
}

TEST(TerrainPaletteTextureCache, InvalidPalettesAndRefusedArraysGiveAZeroRecordWithoutLeftovers)
{
    Caches c;
    // Beyond the layers and edge every device takes: refused before any texture is asked for.
    for (const auto& [size, layers] : {std::pair<uint32_t, uint32_t>{4, 257}, {8192, 1}, {0, 1}})
    {
        auto palette = core::MakeRef<TerrainPaletteData>(core::DefaultAllocator());
        palette->size = size;
        palette->mipCount = 1;
        palette->layerCount = layers;
        palette->albedo.Resize(4);
        // The generation stays 0 in a refused record, while the first successful build gives 1.
        const PaletteGpu gpu = c.palettes.GetOrCreate(c.device, *palette, {});
        EXPECT_EQ(gpu.albedo, nullptr);
        EXPECT_EQ(gpu.generation, 0u);
    }
    EXPECT_EQ(c.device.textureCalls, 0);
    // A refused view strikes while an array is being made, a refused buffer strikes the tile
    // scales. Either one costs the whole palette: no partial record is returned and no texture
    // stays alive.
    for (const RecordingDevice::Kind refused : {RecordingDevice::kView, RecordingDevice::kBuffer})
    {
        c.device.refuse = refused;
        const PaletteGpu gpu = c.palettes.GetOrCreate(c.device, *Palette(4, 1, 1), {});
        EXPECT_EQ(gpu.albedo, nullptr);
        EXPECT_EQ(c.palettes.Size(), 0u);
        EXPECT_EQ(c.device.Live(), 0);
    }
}

} // namespace
