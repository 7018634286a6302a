// The shared chunk mesh: the grid vertices, the index list of each level with its exact skirt
// winding, and the holed lists of both modes against the shared ones and against hand-made holes.
#include "Foundation/Terrain/TerrainChunkMesh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

namespace core = foundation::core;
using foundation::terrain::BuildChunkGridIndices;
using foundation::terrain::BuildChunkGridVertices;
using foundation::terrain::BuildHoledChunkIndices;
using foundation::terrain::Heightfield;

std::vector<uint32_t> ToVector(const core::Array<uint32_t>& a)
{
    return std::vector<uint32_t>(a.begin(), a.end());
}

std::vector<uint32_t> GridIndices(uint32_t lod)
{
    core::Array<uint32_t> out;
    BuildChunkGridIndices(lod, out);
    return ToVector(out);
}

struct Holed
{
    std::vector<uint32_t> indices;
    uint32_t surfaceCount = 0;
};

Holed HoledIndices(const Heightfield& field, int32_t x0, int32_t z0, uint32_t lod, bool dropOnAnyHole)
{
    core::Array<uint32_t> out;
    out.PushBack(7); // cleared first
    Holed result;
    result.surfaceCount = 12345;
    BuildHoledChunkIndices(field, x0, z0, lod, out, result.surfaceCount, dropOnAnyHole);
    result.indices = ToVector(out);
    return result;
}

// 129 samples, 2 x 2 chunks; `hole` marks the hole samples.
Heightfield Field(const std::function<bool(int32_t, int32_t)>& hole)
{
    Heightfield field(129, {128.0f, 128.0f}, 0.0f, 1.0f);
    for (int32_t z = 0; z < 129; ++z)
        for (int32_t x = 0; x < 129; ++x)
            if (hole(x, z))
                field.SetHole(x, z, true);
    return field;
}

// Whether the surface part of a level list holds the quad whose top-left vertex is `tl`.
bool HasQuad(const std::vector<uint32_t>& indices, uint32_t surfaceCount, uint32_t tl)
{
    for (uint32_t i = 0; i + 5 < surfaceCount; i += 6)
        if (indices[i] == tl)
            return true;
    return false;
}

TEST(TerrainChunkMesh, GridVertices)
{
    core::Array<core::Float3> vertices;
    vertices.PushBack({9.0f, 9.0f, 9.0f});
    BuildChunkGridVertices(vertices);
    ASSERT_EQ(vertices.Size(), 8450u);
    for (uint32_t skirt = 0; skirt < 2; ++skirt)
        for (uint32_t r = 0; r < 65; ++r)
            for (uint32_t c = 0; c < 65; ++c)
            {
                const core::Float3 v = vertices[skirt * 4225 + r * 65 + c];
                ASSERT_EQ(v.x, float(c) * 0.015625f) << r << "," << c;
                ASSERT_EQ(v.y, float(r) * 0.015625f) << r << "," << c;
                ASSERT_EQ(v.z, float(skirt)) << r << "," << c;
            }
    EXPECT_EQ(vertices[4224].x, 1.0f);
    EXPECT_EQ(vertices[4224].y, 1.0f);
}

TEST(TerrainChunkMesh, IndexCountsPerLevel)
{
    const uint32_t counts[7] = {27648, 7680, 2304, 768, 288, 120, 54};
    const uint32_t surface[7] = {24576, 6144, 1536, 384, 96, 24, 6};
    for (uint32_t lod = 0; lod < 7; ++lod)
    {
        SCOPED_TRACE(lod);
        const std::vector<uint32_t> indices = GridIndices(lod);
        ASSERT_EQ(indices.size(), counts[lod]);
        const uint32_t s = 1u << lod;
        // Surface quads row-major, each TL, BL, BR, TL, BR, TR with a step of s vertices.
        const uint32_t n = 64 >> lod;
        EXPECT_EQ(surface[lod], 6 * n * n);
        for (uint32_t q = 0; q < n * n; ++q)
        {
            const uint32_t tl = (q / n) * s * 65 + (q % n) * s;
            const uint32_t expected[6] = {tl, tl + 65 * s, tl + 65 * s + s, tl, tl + 65 * s + s, tl + s};
            for (int k = 0; k < 6; ++k)
                ASSERT_EQ(indices[q * 6 + k], expected[k]) << "quad " << q;
        }
        // Skirts: every segment joins two surface edge vertices and their copies.
        for (uint32_t i = surface[lod]; i < indices.size(); i += 12)
        {
            const uint32_t p = indices[i], ps = indices[i + 1], qs = indices[i + 2], q = indices[i + 5];
            EXPECT_LT(p, 4225u);
            EXPECT_LT(q, 4225u);
            EXPECT_EQ(ps, p + 4225);
            EXPECT_EQ(qs, q + 4225);
        }
    }
    for (uint32_t lod : {7u, 8u, 31u, 1000u})
        EXPECT_TRUE(GridIndices(lod).empty()) << lod;
}

TEST(TerrainChunkMesh, CoarsestLevelExactly)
{
    // One quad, then top (0-64), bottom (4160-4224), left (0-4160) and right (64-4224) segments,
    // each P, P', Q', P, Q', Q, P, Q', P', P, Q, Q'.
    const std::vector<uint32_t> expected = {
        0,    4160, 4224, 0,    4224, 64,                                               // surface
        0,    4225, 4289, 0,    4289, 64,   0,    4289, 4225, 0,    64,   4289,         // top
        4160, 8385, 8449, 4160, 8449, 4224, 4160, 8449, 8385, 4160, 4224, 8449,         // bottom
        0,    4225, 8385, 0,    8385, 4160, 0,    8385, 4225, 0,    4160, 8385,         // left
        64,   4289, 8449, 64,   8449, 4224, 64,   8449, 4289, 64,   4224, 8449,         // right
    };
    EXPECT_EQ(GridIndices(6), expected);
}

TEST(TerrainChunkMesh, HoleFreeChunkMatchesTheSharedList)
{
    // Holes in chunk 3 only, beyond the edges chunk 0 shares with it.
    const Heightfield field = Field([](int32_t x, int32_t z) { return x > 70 && z > 70; });
    const Heightfield solid = Field([](int32_t, int32_t) { return false; });
    for (uint32_t lod = 0; lod < 7; ++lod)
        for (bool dropOnAnyHole : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "lod " << lod << " drop " << dropOnAnyHole);
            const uint32_t n = 64 >> lod;
            for (const Heightfield* f : {&field, &solid})
            {
                const Holed holed = HoledIndices(*f, 0, 0, lod, dropOnAnyHole);
                EXPECT_EQ(holed.indices, GridIndices(lod));
                EXPECT_EQ(holed.surfaceCount, 6 * n * n);
            }
        }
    for (uint32_t lod : {7u, 100u})
    {
        const Holed holed = HoledIndices(field, 64, 64, lod, false);
        EXPECT_TRUE(holed.indices.empty());
        EXPECT_EQ(holed.surfaceCount, 0u);
    }
}

TEST(TerrainChunkMesh, HoledChunks)
{
    // Chunk 3 (origin 64, 64) is all holes.
    const Heightfield allHoles = Field([](int32_t x, int32_t z) { return x >= 64 && z >= 64; });
    for (uint32_t lod = 0; lod < 7; ++lod)
        for (bool dropOnAnyHole : {false, true})
        {
            const Holed holed = HoledIndices(allHoles, 64, 64, lod, dropOnAnyHole);
            EXPECT_TRUE(holed.indices.empty()) << lod << " " << dropOnAnyHole;
            EXPECT_EQ(holed.surfaceCount, 0u) << lod << " " << dropOnAnyHole;
        }

    // The same with its first corner sample solid: a quad keeps it while any sample is solid.
    const Heightfield oneSolid =
        Field([](int32_t x, int32_t z) { return x >= 64 && z >= 64 && !(x == 64 && z == 64); });
    {
        const Holed coarse = HoledIndices(oneSolid, 64, 64, 6, false);
        EXPECT_EQ(coarse.indices, GridIndices(6));
        EXPECT_EQ(coarse.surfaceCount, 6u);
        EXPECT_TRUE(HoledIndices(oneSolid, 64, 64, 6, true).indices.empty());

        // At level 0 only quad (0, 0) touches it, with the first top and left skirt segments.
        const Holed fine = HoledIndices(oneSolid, 64, 64, 0, false);
        const std::vector<uint32_t> expected = {
            0, 65, 66, 0, 66, 1,                                         // quad (0, 0)
            0, 4225, 4226, 0, 4226, 1, 0, 4226, 4225, 0, 1, 4226,        // top, segment 0
            0, 4225, 4290, 0, 4290, 65, 0, 4290, 4225, 0, 65, 4290,      // left, segment 0
        };
        EXPECT_EQ(fine.indices, expected);
        EXPECT_EQ(fine.surfaceCount, 6u);
    }

    // One hole sample inside chunk 0 at (5, 7): dropOnAnyHole drops the four quads around it,
    // the other mode keeps everything.
    const Heightfield oneHole = Field([](int32_t x, int32_t z) { return x == 5 && z == 7; });
    {
        const Holed keep = HoledIndices(oneHole, 0, 0, 0, false);
        EXPECT_EQ(keep.indices, GridIndices(0));
        const Holed drop = HoledIndices(oneHole, 0, 0, 0, true);
        EXPECT_EQ(drop.surfaceCount, 6u * (4096 - 4));
        EXPECT_EQ(drop.indices.size(), 6u * (4096 - 4) + 48u * 64);
        for (uint32_t row : {6u, 7u})
            for (uint32_t column : {4u, 5u})
                EXPECT_FALSE(HasQuad(drop.indices, drop.surfaceCount, row * 65 + column));
        EXPECT_TRUE(HasQuad(drop.indices, drop.surfaceCount, 7 * 65 + 6));
        EXPECT_TRUE(HoledIndices(oneHole, 0, 0, 6, true).indices.empty());
        EXPECT_EQ(HoledIndices(oneHole, 0, 0, 6, false).indices, GridIndices(6));
    }

    // A hole on the chunk's corner sample drops quad (0, 0) and with it the top and left skirt
    // segments it borders; the neighbour across the corner sample loses its own corner quad.
    const Heightfield corner = Field([](int32_t x, int32_t z) { return x == 64 && z == 64; });
    {
        const Holed drop = HoledIndices(corner, 64, 64, 0, true);
        EXPECT_EQ(drop.surfaceCount, 6u * 4095);
        EXPECT_EQ(drop.indices.size(), 6u * 4095 + 48u * 64 - 24);
        EXPECT_FALSE(HasQuad(drop.indices, drop.surfaceCount, 0));
        const Holed neighbour = HoledIndices(corner, 0, 0, 0, true);
        EXPECT_EQ(neighbour.surfaceCount, 6u * 4095);
        EXPECT_FALSE(HasQuad(neighbour.indices, neighbour.surfaceCount, 63 * 65 + 63));
    }
}

} // namespace
