/*
 * Checks the mesh containers themselves: their defaults, level-of-detail lookup, corner and
 * triangle counting, bounds, color packing and reuse after a reload. The tests fill the public
 * arrays directly and then ask the methods that derive answers from them. Such answers are not all
 * kept up to date: bounds and the highest joint change only when CalculateBounds or
 * RecordHighestJoint is called, and ClearForReload puts both back to their empty state.
 */
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Geometry/Mesh.h"

#include <gtest/gtest.h>

using namespace foundation;
using core::Float3;
using core::Float4;
using geometry::SkinnedMesh;
using geometry::StaticMesh;
using geometry::StaticMeshVertex;
using geometry::SubMesh;

namespace {

// Appends one entry of three indices for each start. The start also serves as a label by which the
// level tests recognize an entry in the answer.
void AddSubMeshes(StaticMesh& mesh, std::initializer_list<int32_t> starts, core::Array<SubMesh>& list)
{
    for (int32_t start : starts)
        list.PushBack(SubMesh{start, 3, start, 0});
    (void)mesh;
}

} // namespace

TEST(StaticMesh, NewMeshesAndResizedVerticesTakeTheDefaults)
{
    StaticMesh mesh;
    EXPECT_FALSE(mesh.IsSkinned());
    EXPECT_TRUE(mesh.SkinningStream().IsEmpty());
    EXPECT_EQ(mesh.indices.GetFormat(), geometry::IndexBuffer::Format::Uint32);
    EXPECT_EQ(mesh.lodCount, 1u);
    EXPECT_FALSE(mesh.bounds.IsValid());
    EXPECT_EQ(mesh.VertexData(), nullptr);
    mesh.vertices.Resize(2);
    const StaticMeshVertex& v = mesh.vertices[1];
    EXPECT_EQ(v.position, Float3(0, 0, 0));
    EXPECT_EQ(v.normal, Float3(0, 1, 0));
    EXPECT_EQ(v.color, 0xffffffffu);
    EXPECT_EQ(v.tangent, Float4(1, 0, 0, 1));
    // Two vertices of 52 bytes: position 12, normal 12, uv 8, color 4 and tangent 16.
    EXPECT_EQ(mesh.VertexDataSize(), 104u);
    EXPECT_EQ(static_cast<const void*>(mesh.VertexData()), static_cast<const void*>(mesh.vertices.Data()));

    StaticMesh second;
    // Uids grow in the order of construction.
    EXPECT_GT(second.Uid(), mesh.Uid());
    EXPECT_EQ(StaticMesh::StaticType().name, std::string_view("StaticMesh"));
    EXPECT_EQ(StaticMesh::StaticType().ns, std::string_view("rtti::geometry"));
    EXPECT_EQ(SkinnedMesh::StaticType().base, &StaticMesh::StaticType());
}

TEST(StaticMesh, SubMeshesForLodPicksTheLevelOrFallsBackToLevelZero)
{
    StaticMesh mesh;
    AddSubMeshes(mesh, {0, 3}, mesh.subMeshes);
    mesh.lodCount = 3;
    // Level 0 lives in subMeshes. The other levels follow one another here, each with as many
    // entries as level 0: level 1 is 10 and 11, level 2 is 20 and 21.
    AddSubMeshes(mesh, {10, 11, 20, 21}, mesh.lodSubMeshes);
    struct Case
    {
        uint32_t level;
        uint64_t lodEntries;
        int32_t firstStart; // start of the first sub-mesh answered
    };
    // Level n needs 2 * n entries. With four, level 9 is first clamped to lodCount - 1 = 2 and
    // reads from entry 2. With three, level 1 is complete, but level 2 would need a fourth entry
    // and falls back. The cases with four entries come first because the shrinking drops the last
    // one.
    const Case cases[] = {
        {0, 4, 0}, {1, 4, 10}, {2, 4, 20}, {9, 4, 20}, // past the last level: the last
        {1, 3, 10}, {2, 3, 0},                        // too short for level 2: level 0
    };
    for (const Case& c : cases)
    {
        mesh.lodSubMeshes.Resize(c.lodEntries);
        const core::Span<const SubMesh> answer = mesh.SubMeshesForLod(c.level);
        ASSERT_EQ(answer.Size(), 2u) << "level " << c.level << ", entries " << c.lodEntries;
        EXPECT_EQ(answer[0].start, c.firstStart) << "level " << c.level << ", entries " << c.lodEntries;
        // The starts of level 0 are 3 apart, those of the other levels 1 apart.
        EXPECT_EQ(answer[1].start, c.firstStart + (c.firstStart == 0 ? 3 : 1));
    }
    // With a single level every request is clamped to level 0, even though lodSubMeshes still has
    // entries.
    mesh.lodCount = 1;
    EXPECT_EQ(mesh.SubMeshesForLod(2)[0].start, 0);
    StaticMesh empty;
    empty.lodCount = 3;
    // The number of entries per level comes from subMeshes. That is empty here, so level 1 has
    // none, whatever this list holds.
    AddSubMeshes(empty, {10}, empty.lodSubMeshes);
    EXPECT_TRUE(empty.SubMeshesForLod(1).IsEmpty());
}

TEST(StaticMesh, TrianglesAndCornersFollowTheIndicesWhenThereAreAny)
{
    StaticMesh mesh;
    // 7 / 3 gives two whole triangles, and the seventh vertex belongs to none.
    mesh.vertices.Resize(7);
    EXPECT_EQ(mesh.TriangleCount(), 2u);
    // Without indices a corner is its own position, 1 * 3 + 2 = 5. With the indices below,
    // position 5 holds vertex 1.
    EXPECT_EQ(mesh.Corner(1, 2), 5u);
    mesh.indices.Resize(6);
    mesh.indices.AddTriangle(6, 5, 4);
    mesh.indices.AddTriangle(3, 2, 1);
    EXPECT_EQ(mesh.TriangleCount(), 2u);
    EXPECT_EQ(mesh.Corner(1, 2), 1u);
    EXPECT_EQ(mesh.Corner(0, 0), 6u);
}

TEST(StaticMesh, BoundsAreTheZeroBoxWithoutVerticesAndEmptyAfterClearForReload)
{
    StaticMesh mesh;
    // No vertices give a valid-looking box at the origin, unlike the inverted or empty box a new
    // mesh starts with.
    mesh.CalculateBounds();
    EXPECT_EQ(mesh.bounds.min, Float3(0, 0, 0));
    EXPECT_EQ(mesh.bounds.max, Float3(0, 0, 0));

    mesh.name = core::String(u8"rock");
    mesh.vertices.Resize(3);
    mesh.vertices[0].position = {1, -2, 3};
    mesh.vertices[1].position = {-4, 5, 0.5f};
    mesh.vertices[2].position = {2, 2, 2};
    mesh.CalculateBounds();
    // Each axis is taken on its own, so the corners of the box mix values of different vertices.
    EXPECT_EQ(mesh.bounds.min, Float3(-4, -2, 0.5f));
    EXPECT_EQ(mesh.bounds.max, Float3(2, 5, 3));

    mesh.indices.Resize(3);
    mesh.subMeshes.PushBack(SubMesh{0, 3, 0, 0});
    mesh.lodCount = 2;
    mesh.lodSubMeshes.PushBack(SubMesh{});
    mesh.lodCoverage.PushBack(1.0f);
    const uint64_t uid = mesh.Uid();
    // Kept to show that clearing leaves the vertex allocation in place, so a reload of the same
    // size can reuse it.
    const StaticMeshVertex* storage = mesh.vertices.Data();
    mesh.ClearForReload();
    EXPECT_TRUE(mesh.name.IsEmpty());
    EXPECT_EQ(mesh.VertexCount(), 0u);
    EXPECT_EQ(mesh.IndexCount(), 0u);
    EXPECT_TRUE(mesh.subMeshes.IsEmpty());
    EXPECT_TRUE(mesh.lodSubMeshes.IsEmpty());
    EXPECT_TRUE(mesh.lodCoverage.IsEmpty());
    EXPECT_EQ(mesh.lodCount, 1u);
    EXPECT_EQ(mesh.bounds.min, core::AABB::Empty().min);
    EXPECT_EQ(mesh.bounds.max, core::AABB::Empty().max);
    // The mesh is still the same object after a reload, so its uid stays.
    EXPECT_EQ(mesh.Uid(), uid);
    mesh.vertices.Resize(3);
    EXPECT_EQ(mesh.vertices.Data(), storage);
}

TEST(StaticMesh, PackColorClampsAndTruncatesEachChannel)
{
    struct Case
    {
        Float4 color;
        uint8_t r, g, b, a;
    };
    // Each channel is clamped to 0..1, multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and
    // so 127, 0.999 gives 254.7 and so 254. NaN becomes 0.
    const Case cases[] = {
        {{1.0f, 0.5f, -1.0f, 2.0f}, 255, 127, 0, 255},
        {{0.0f, 0.999f, 0.25f, 1.0f}, 0, 254, 63, 255},
        {{std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.2f, 0.3f}, 0, 25, 51, 76},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StaticMesh::PackColor(c.color), core::Color32(c.r, c.g, c.b, c.a).ToU32());
    // Red is in the lowest byte and alpha in the highest.
    EXPECT_EQ(StaticMesh::PackColor(core::Color32(1, 2, 3, 4)), 0x04030201u);
}

TEST(SkinnedMesh, StartsWithoutSkeletonOrStreamAndResetsToThat)
{
    SkinnedMesh mesh;
    EXPECT_TRUE(mesh.IsSkinned());
    EXPECT_EQ(mesh.skeletonIndex, -1);
    EXPECT_EQ(mesh.SkinningData(), nullptr);
    EXPECT_EQ(mesh.SkinningDataSize(), 0u);
    mesh.skinning.Resize(2);
    EXPECT_EQ(mesh.skinning[1].joints[0], 0);
    EXPECT_EQ(mesh.skinning[1].weights[0], 1.0f);
    EXPECT_EQ(mesh.skinning[1].weights[3], 0.0f);
    // Two entries of 24 bytes each.
    EXPECT_EQ(mesh.SkinningDataSize(), 48u);
    EXPECT_EQ(mesh.SkinningStream().Size(), 2u);
    EXPECT_EQ(mesh.highestJoint, -1) << "until recorded";
    // Slot 3 has weight 0 by default. Its joint counts all the same, because the highest joint is
    // taken without regard to weights.
    mesh.skinning[0].joints[3] = 9;
    mesh.RecordHighestJoint();
    EXPECT_EQ(mesh.highestJoint, 9);
    mesh.skeletonIndex = 4;
    mesh.vertices.Resize(2);
    static_cast<StaticMesh&>(mesh).ClearForReload(); // through the virtual slot
    EXPECT_EQ(mesh.skeletonIndex, -1);
    EXPECT_EQ(mesh.highestJoint, -1);
    EXPECT_EQ(mesh.SkinningData(), nullptr);
    EXPECT_EQ(mesh.VertexCount(), 0u);
}

TEST(GeometryTypes, RegisterBothMeshTypesByName)
{
    geometry::RegisterGeometryTypes();
    // A second registration must be harmless, since the lookups below still have to find the same
    // types.
    geometry::RegisterGeometryTypes();
    EXPECT_EQ(core::GlobalTypeRegistry().FindByName("rtti::geometry", "StaticMesh"), &StaticMesh::StaticType());
    EXPECT_EQ(core::GlobalTypeRegistry().FindByName("rtti::geometry", "SkinnedMesh"), &SkinnedMesh::StaticType());
}
