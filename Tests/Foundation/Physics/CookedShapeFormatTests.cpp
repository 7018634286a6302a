/*
 * Checks the cooked shape format from both ends: the bytes the writer makes, what the reader gets
 * back from them, and what each side refuses. The refusal test starts from one valid mesh blob and
 * spoils one property per case, so a wrong error code can be traced to that property. The last
 * test compares freshly written blobs with seed files on disk, after rewriting those files if an
 * environment variable is set.
 */
#include "Foundation/Physics/CookedShapeFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

using namespace foundation;
using core::Float3;
using physics::CookedShape;

namespace {

// Expects three indices and one user value per triangle. A failed write is reported with EXPECT,
// because ASSERT returns without a value and can't be used in a function that returns one.
core::Array<uint8_t> Mesh(std::vector<Float3> vertices, std::vector<uint32_t> indices, std::vector<uint32_t> data)
{
    core::Array<uint8_t> blob;
    EXPECT_TRUE(physics::WriteCookedMesh(core::Span<const Float3>(vertices.data(), vertices.size()),
                                         core::Span<const uint32_t>(indices.data(), indices.size()),
                                         core::Span<const uint32_t>(data.data(), data.size()), blob)
                    .IsOk());
    return blob;
}

core::Span<const uint8_t> View(const core::Array<uint8_t>& bytes) { return {bytes.Data(), bytes.Size()}; }

} // namespace

TEST(CookedShapeFormat, HullAndMeshBytesAndRoundTrip)
{
    const Float3 points[] = {{1, 2, 3}, {-4, 0.5f, 6}};
    core::Array<uint8_t> hull;
    ASSERT_TRUE(physics::WriteCookedHull(core::Span<const Float3>(points, 2), hull).IsOk());
    // Fifteen bytes: the kind, the four-letter tag, the version as a little-endian 16-bit 1, the
    // point count as a 32-bit 2, and the first coordinate, 1.0f, whose bits 0x3F800000 are stored
    // low byte first.
    const uint8_t header[] = {1, 'C', 'S', 'H', 'P', 1, 0, 2, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F};
    ASSERT_EQ(hull.Size(), 7u + 4u + 24u);
    EXPECT_EQ(std::memcmp(hull.Data(), header, sizeof header), 0);
    CookedShape shape;
    ASSERT_TRUE(physics::ReadCookedShape(View(hull), shape).IsOk());
    EXPECT_EQ(shape.kind, physics::CookedShapeKind::Hull);
    ASSERT_EQ(shape.points.Size(), 2u);
    EXPECT_EQ(shape.points[1], points[1]);

    const core::Array<uint8_t> mesh = Mesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, {0, 2, 1, 1, 2, 3}, {7, 9});
    // A mesh has two counts where a hull has one: 7 + 8 bytes, then 4 vertices of 12, 6 indices of
    // 4 and 2 user values of 4, which makes 95.
    ASSERT_EQ(mesh.Size(), 7u + 8u + 48u + 24u + 8u);
    ASSERT_TRUE(physics::ReadCookedShape(View(mesh), shape).IsOk());
    EXPECT_EQ(shape.kind, physics::CookedShapeKind::Mesh);
    EXPECT_EQ(shape.points.Size(), 4u);
    ASSERT_EQ(shape.indices.Size(), 6u);
    EXPECT_EQ(shape.indices[5], 3u);
    ASSERT_EQ(shape.triangleUserData.Size(), 2u);
    EXPECT_EQ(shape.triangleUserData[1], 9u);
}

TEST(CookedShapeFormat, RefusesWhatIsNotAWholeValidShape)
{
    // The offsets below follow from this one triangle: vertex count at 7, triangle count at 11,
    // first vertex at 15 and first index at 15 + 3 * 12 = 51.
    const core::Array<uint8_t> mesh = Mesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 2, 1}, {0});
    // Overwrites bytes in a copy and keeps its length, so the offset plus the number of bytes must
    // stay within the mesh's 67 bytes.
    auto changed = [&](uint64_t offset, std::vector<uint8_t> bytes) {
        core::Array<uint8_t> copy = mesh;
        for (uint64_t i = 0; i < bytes.size(); ++i)
            copy[offset + i] = bytes[i];
        return copy;
    };
    auto withFloat = [&](float value) {
        uint8_t b[4];
        std::memcpy(b, &value, 4);
        return changed(15, {b[0], b[1], b[2], b[3]});
    };
    core::Array<uint8_t> trailing = mesh;
    trailing.PushBack(0);
    core::Array<uint8_t> cut = mesh;
    cut.PopBack();
    struct Case
    {
        const char* name;
        core::Array<uint8_t> bytes;
        core::ErrorCode code;
    };
    // Only the version case expects NotSupported; the others expect InvalidArgument. The huge
    // counts claim far more data than the blob holds, and index 3 is the first value past the
    // vertices 0 to 2.
    const Case cases[] = {
        {"empty", core::Array<uint8_t>(), core::ErrorCode::InvalidArgument},
        {"kind 0", changed(0, {0}), core::ErrorCode::InvalidArgument},
        {"kind 3", changed(0, {3}), core::ErrorCode::InvalidArgument},
        {"kind 34", changed(0, {34}), core::ErrorCode::InvalidArgument},
        {"tag", changed(1, {'X'}), core::ErrorCode::InvalidArgument},
        {"version 2", changed(5, {2}), core::ErrorCode::NotSupported},
        {"huge vertex count", changed(7, {0xFF, 0xFF, 0xFF, 0xFF}), core::ErrorCode::InvalidArgument},
        {"huge triangle count", changed(11, {0xFF, 0xFF, 0xFF, 0x7F}), core::ErrorCode::InvalidArgument},
        {"no triangles", changed(11, {0, 0, 0, 0}), core::ErrorCode::InvalidArgument},
        {"index past the vertices", changed(15 + 36, {3}), core::ErrorCode::InvalidArgument},
        {"NaN", withFloat(NAN), core::ErrorCode::InvalidArgument},
        {"infinity", withFloat(INFINITY), core::ErrorCode::InvalidArgument},
        {"beyond 1e6", withFloat(1.5e6f), core::ErrorCode::InvalidArgument},
        {"trailing byte", std::move(trailing), core::ErrorCode::InvalidArgument},
        {"cut short", std::move(cut), core::ErrorCode::InvalidArgument},
    };
    for (const Case& c : cases)
    {
        // A fresh shape and a null reason for each case keep an earlier case's message from
        // satisfying the check.
        CookedShape shape;
        const char* reason = nullptr;
        EXPECT_EQ(physics::ReadCookedShape(View(c.bytes), shape, &reason).Code(), c.code) << c.name;
        EXPECT_NE(reason, nullptr) << c.name;
    }
    CookedShape edge;
    // The limit itself is allowed: minus one million still reads, while 1.5e6 above is refused.
    EXPECT_TRUE(physics::ReadCookedShape(View(withFloat(-1e6f)), edge).IsOk());

    // The writer refuses what the reader would.
    core::Array<uint8_t> out;
    const Float3 bad[] = {{0, NAN, 0}};
    EXPECT_EQ(physics::WriteCookedHull(core::Span<const Float3>(bad, 1), out).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(physics::WriteCookedHull(core::Span<const Float3>(), out).Code(), core::ErrorCode::InvalidArgument);
    const Float3 tri[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint32_t badIndex[] = {0, 1, 3};
    const uint32_t data[] = {0};
    EXPECT_EQ(physics::WriteCookedMesh(core::Span<const Float3>(tri, 3), core::Span<const uint32_t>(badIndex, 3),
                                       core::Span<const uint32_t>(data, 1), out)
                  .Code(),
              core::ErrorCode::InvalidArgument);
    // The same array went through the three refused writes, so a refusal must leave no partial
    // bytes behind.
    EXPECT_TRUE(out.IsEmpty());
}

// The fuzz target's seeds are the writer's bytes for a few shapes; ENGINE_WRITE_PHYSICS_SEEDS=1
// writes them after a format change.
TEST(CookedShapeFormat, FuzzSeedsAreTheWritersBytes)
{
    // Bits 0, 1 and 2 of i choose the signs of x, y and z: i = 5 gives (0.5, -0.5, 0.5).
    std::vector<Float3> cube;
    for (int i = 0; i < 8; ++i)
        cube.push_back(Float3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
    auto hull = [](std::vector<Float3> points) {
        core::Array<uint8_t> blob;
        EXPECT_TRUE(physics::WriteCookedHull(core::Span<const Float3>(points.data(), points.size()), blob).IsOk());
        return blob;
    };
    struct Seed
    {
        const char* file;
        core::Array<uint8_t> bytes;
    };
    // The format judges layout and values, not geometry. A flat hull and a triangle that uses one
    // vertex three times are valid here, though the cooking functions refuse the first and drop
    // the second.
    const Seed seeds[] = {
        {"hull_cube", hull(cube)},
        {"hull_tetrahedron", hull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})},
        {"hull_flat", hull({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}})},
        {"hull_point", hull({{0, 0, 0}})},
        {"mesh_quad", Mesh({{-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}, {1, 0, 1}}, {0, 2, 1, 1, 2, 3}, {5, 6})},
        {"mesh_degenerate", Mesh({{0, 0, 0}}, {0, 0, 0}, {0})},
    };
    const std::string dir = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/physics_shape_blob/";
    const bool write = std::getenv("ENGINE_WRITE_PHYSICS_SEEDS") != nullptr;
    for (const Seed& seed : seeds)
    {
        const std::string path = dir + seed.file;
        if (write)
        {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr) << path;
            std::fwrite(seed.bytes.Data(), 1, seed.bytes.Size(), file);
            std::fclose(file);
        }
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr) << path;
        // One spare byte exposes a stored file that is longer than the seed: the read then returns
        // one more than the expected size, where an exact buffer would just match the file's
        // beginning.
        std::vector<uint8_t> stored(seed.bytes.Size() + 1);
        const size_t read = std::fread(stored.data(), 1, stored.size(), file);
        std::fclose(file);
        ASSERT_EQ(read, seed.bytes.Size()) << seed.file;
        EXPECT_EQ(std::memcmp(stored.data(), seed.bytes.Data(), read), 0) << seed.file;
    }
}
