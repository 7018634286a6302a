// The chunk grid: how many chunks a size gives and in which order, the hole flags of a chunk and of
// its neighbours across a shared edge, and bounds that span each chunk's samples and no others.
#include "Foundation/Terrain/TerrainChunk.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

namespace core = foundation::core;
using foundation::terrain::BuildChunks;
using foundation::terrain::ChunksPerSide;
using foundation::terrain::Heightfield;
using foundation::terrain::TerrainChunk;

TEST(TerrainChunks, CountsAndOrderBySize)
{
    struct Case
    {
        int32_t size;
        int32_t perSide;
    };
    // 128 samples leave samples 65 to 127 of each row outside every chunk.
    const Case cases[] = {{0, 0}, {2, 0}, {64, 0}, {65, 1}, {128, 1}, {129, 2}, {193, 3}, {257, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        Heightfield field(c.size, {100.0f, 100.0f}, 0.0f, 1.0f);
        core::Array<TerrainChunk> chunks;
        chunks.Resize(3); // cleared first
        BuildChunks(field, chunks);
        EXPECT_EQ(ChunksPerSide(c.size), c.perSide);
        ASSERT_EQ(chunks.Size(), uint64_t(c.perSide) * uint64_t(c.perSide));
        for (uint64_t i = 0; i < chunks.Size(); ++i)
        {
            const TerrainChunk& chunk = chunks[i];
            EXPECT_EQ(uint64_t(chunk.row) * uint64_t(c.perSide) + uint64_t(chunk.column), i);
            EXPECT_EQ(chunk.firstSampleX, 64 * chunk.column);
            EXPECT_EQ(chunk.firstSampleZ, 64 * chunk.row);
            EXPECT_FALSE(chunk.hasHoles);
            EXPECT_FALSE(chunk.allHoles);
        }
    }

    Heightfield field(193, {300.0f, 300.0f}, 0.0f, 1.0f);
    core::Array<TerrainChunk> chunks;
    BuildChunks(field, chunks);
    ASSERT_EQ(chunks.Size(), 9u);
    EXPECT_EQ(chunks[5].column, 2);
    EXPECT_EQ(chunks[5].row, 1);
    EXPECT_EQ(chunks[5].firstSampleX, 128);
    EXPECT_EQ(chunks[5].firstSampleZ, 64);
}

TEST(TerrainChunks, HoleFlags)
{
    struct Hole
    {
        int32_t x, z;
    };
    struct Case
    {
        const char* name;
        Hole from, to; // an inclusive block of hole samples
        bool hasHoles[4];
        bool allHoles[4];
    };
    // 2 x 2 chunks of 129 samples: chunk 0 covers samples 0..64, chunk 1 columns 64..128, chunk 2
    // rows 64..128, chunk 3 both.
    const Case cases[] = {
        {"one interior sample", {10, 20}, {10, 20}, {true, false, false, false}, {false, false, false, false}},
        {"on the edge of 0 and 1", {64, 10}, {64, 10}, {true, true, false, false}, {false, false, false, false}},
        {"on the shared corner", {64, 64}, {64, 64}, {true, true, true, true}, {false, false, false, false}},
        {"the whole of chunk 3", {64, 64}, {128, 128}, {true, true, true, true}, {false, false, false, true}},
        {"all of chunk 3 but one sample", {64, 64}, {128, 127}, {true, true, true, true},
         {false, false, false, false}},
        {"everything", {0, 0}, {128, 128}, {true, true, true, true}, {true, true, true, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Heightfield field(129, {128.0f, 128.0f}, 0.0f, 1.0f);
        for (int32_t z = c.from.z; z <= c.to.z; ++z)
            for (int32_t x = c.from.x; x <= c.to.x; ++x)
                field.SetHole(x, z, true);
        core::Array<TerrainChunk> chunks;
        BuildChunks(field, chunks);
        ASSERT_EQ(chunks.Size(), 4u);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(chunks[uint64_t(i)].hasHoles, c.hasHoles[i]) << "chunk " << i;
            EXPECT_EQ(chunks[uint64_t(i)].allHoles, c.allHoles[i]) << "chunk " << i;
        }
    }
}

TEST(TerrainChunks, BoundsSpanTheChunkAndItsSamples)
{
    // Heights 0..65535 map to -10..30; every sample sits at 0.5 (world 10) except the marks.
    Heightfield field(129, {256.0f, 128.0f}, -10.0f, 30.0f);
    for (uint16_t& sample : field.Samples())
        sample = 32768;
    field.SetSample(64, 20, 65535); // on the edge of chunks 0 and 1: both reach 30
    field.SetSample(100, 100, 0);   // inside chunk 3: it reaches -10
    core::Array<TerrainChunk> chunks;
    BuildChunks(field, chunks);
    ASSERT_EQ(chunks.Size(), 4u);

    const float mid = field.SampleToWorldY(32768.0f);
    struct Expected
    {
        float minX, maxX, minZ, maxZ, minY, maxY;
    };
    const Expected expected[4] = {
        {-128.0f, 0.0f, -64.0f, 0.0f, mid, 30.0f},
        {0.0f, 128.0f, -64.0f, 0.0f, mid, 30.0f},
        {-128.0f, 0.0f, 0.0f, 64.0f, mid, mid},
        {0.0f, 128.0f, 0.0f, 64.0f, -10.0f, mid},
    };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const core::AABB& b = chunks[uint64_t(i)].bounds;
        EXPECT_FLOAT_EQ(b.min.x, expected[i].minX);
        EXPECT_FLOAT_EQ(b.max.x, expected[i].maxX);
        EXPECT_FLOAT_EQ(b.min.z, expected[i].minZ);
        EXPECT_FLOAT_EQ(b.max.z, expected[i].maxZ);
        EXPECT_FLOAT_EQ(b.min.y, expected[i].minY);
        EXPECT_FLOAT_EQ(b.max.y, expected[i].maxY);
    }
    // Neighbours meet exactly: the shared edge samples give both the same coordinate.
    EXPECT_EQ(chunks[0].bounds.max.x, chunks[1].bounds.min.x);
    EXPECT_EQ(chunks[0].bounds.max.z, chunks[2].bounds.min.z);

    // With 128 samples the one chunk ends at sample 64: a mark past it changes nothing.
    Heightfield partial(128, {127.0f, 127.0f}, 0.0f, 100.0f);
    partial.SetSample(64, 64, 1000);
    partial.SetSample(100, 10, 65535);
    partial.SetHole(65, 3, true);
    BuildChunks(partial, chunks);
    ASSERT_EQ(chunks.Size(), 1u);
    EXPECT_EQ(chunks[0].bounds.min.x, -63.5f);
    EXPECT_EQ(chunks[0].bounds.max.x, partial.GridToWorld(64.0f, 64.0f).x);
    EXPECT_NEAR(chunks[0].bounds.max.z, 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(chunks[0].bounds.max.y, partial.SampleToWorldY(1000.0f));
    EXPECT_FALSE(chunks[0].hasHoles);
}

} // namespace
