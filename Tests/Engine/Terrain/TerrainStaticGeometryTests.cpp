// The terrain manager as a static-geometry source: which samples the triangles use at a spacing,
// how holes, the box and its height, the entity's state and transform decide what is handed out,
// that a terrain costs one allocation, and that Recast reads the triangles as upward-facing ground.
#include "Support/AllocationCount.h"

#include "Engine/Terrain/TerrainComponents.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <gtest/gtest.h>

#include <recastnavigation/Recast.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace et = engine::terrain;
using foundation::heightfield::Heightfield;
using foundation::terrain::TerrainResource;

// Feeds small generated heightfields through the terrain component manager and checks the
// world-space triangle list it returns. Terrains owns a scene with a manager, its Add places a
// terrain and its Collect returns the vertices, three to a triangle and six to a block of cells.
// Most tests compare counts or map vertices back to the sample grid; others rebuild the expected
// vertices, count allocations or run Recast on the result. Each case makes its own scene, so no
// state passes from one to the next.
static_assert(sizeof(core::Float3) == 3 * sizeof(float), "Recast reads the vertices as a float array");

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// `size` samples a side over width x width metres, heights minY ... maxY, every sample `sample(x, z)`.
core::RefPtr<Heightfield> StaticField(int32_t size, float width, float minY = 0.0f, float maxY = 10.0f,
                                const std::function<uint16_t(int32_t, int32_t)>& sample = {})
{
    auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{width, width}, minY, maxY);
    // Without a sample function the heights are scrambled so that neighbours differ: sample (1, 0)
    // is 7919 and (0, 1) is 104729 - 65536 = 39193. A vertex taken from the wrong sample then
    // shows up in its height.
    for (int32_t z = 0; z < size; ++z)
        for (int32_t x = 0; x < size; ++x)
            field->SetSample(x, z, sample ? sample(x, z) : uint16_t((x * 7919 + z * 104729) & 0xffff));
    return field;
}

// A box without bounds. It also checks that infinities survive the change into the terrain's own
// space, where they could turn into NaN.
core::AABB Everything()
{
    return {{-kInf, -kInf, -kInf}, {kInf, kInf, kInf}};
}

// Treats the point as a row vector, with the translation in the matrix's fourth row. It is spelled
// out so that the expected positions rest on the matrix elements alone.
core::Float3 Apply(const core::Float4x4& m, core::Float3 p)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// A scene with a terrain manager, plus helpers to fill and query it. The scene is a member
// declared before the manager pointer, so it is complete when the constructor body adds the
// system.
struct Terrains
{
    Terrains() { manager = scene.AddSystem<et::TerrainComponentManager>(); }

    // Creates an active entity with the given local transform and hands it the heightfield
    // directly, so no asset has to be loaded. The field pointer is moved on; a test that needs the
    // field later passes a copy of its reference.
    fs::EntityHandle Add(core::RefPtr<Heightfield> field, const core::Transform& transform = {})
    {
        const fs::EntityHandle entity = scene.CreateEntity(u8"terrain");
        scene.SetLocalTransform(entity, transform);
        auto terrain = core::MakeRef<TerrainResource>(core::DefaultAllocator());
        terrain->heightfield.SetDirect(std::move(field));
        manager->Add(entity)->terrain.SetDirect(std::move(terrain));
        return entity;
    }

    std::vector<core::Float3> Collect(const core::AABB& box, float spacing)
    {
        core::Array<core::Float3> out;
        // Goes through the source interface, as a user of static geometry would, and copies the
        // result into a standard vector for the checks.
        manager->AsStaticGeometrySource()->CollectStaticGeometry(scene, box, spacing, out);
        return std::vector<core::Float3>(out.begin(), out.end());
    }

    fs::Scene scene{core::DefaultAllocator(), u8"geometry"};
    et::TerrainComponentManager* manager = nullptr;
};

// The sample columns (along x) and rows (along z) the vertices of an untransformed terrain sit on.
struct Grid
{
    std::set<int> columns;
    std::set<int> rows;
};

// Maps the vertices back to sample indices. It is valid only for a terrain with no transform,
// since world and local positions must be the same.
Grid GridOf(const std::vector<core::Float3>& vertices, const Heightfield& field)
{
    Grid grid;
    for (const core::Float3& v : vertices)
    {
        const core::Float2 g = field.WorldToGrid(v.x, v.z);
        // Rounds to the nearest sample, because the way back through floats may land slightly
        // beside a whole number. The y of the grid position is the row along z.
        grid.columns.insert(int(std::lround(g.x)));
        grid.rows.insert(int(std::lround(g.y)));
    }
    return grid;
}

// The indices from, from + step and so on, and the last index whatever the step. Steps(0, 256, 7)
// ends with 252 and 256, so the last block is only 4 cells wide.
std::set<int> Steps(int from, int to, int step)
{
    std::set<int> out;
    for (int i = from; i < to; i += step)
        out.insert(i);
    // The loop stops before the last index, so this line adds it. For Steps(0, 8, 2) the loop
    // gives 0, 2, 4, 6 and this adds 8.
    out.insert(to);
    return out;
}

// The normal of triangle t by the right-hand rule on its vertex order (unnormalised).
core::Float3 NormalOf(const std::vector<core::Float3>& v, size_t t)
{
    const core::Float3 a = v[3 * t], b = v[3 * t + 1], c = v[3 * t + 2];
    const core::Float3 e0{b.x - a.x, b.y - a.y, b.z - a.z};
    const core::Float3 e1{c.x - a.x, c.y - a.y, c.z - a.z};
    // For the corners (0, 0), (0, 1), (1, 1) in x and z, e0 is (0, ., 1) and e1 is (1, ., 1), so y
    // is 1 * 1 - 0 * 1 = 1 and the triangle faces up.
    return {e0.y * e1.z - e0.z * e1.y, e0.z * e1.x - e0.x * e1.z, e0.x * e1.y - e0.y * e1.x};
}

} // namespace

// The step is the spacing in whole cells, cut down to an integer and kept between one and the size
// of the grid. The cases cover both limits, the values that are no usable number, and a box that
// selects only a part.
TEST(TerrainStaticGeometry, SpacingPicksTheSampleColumnsAndRowsPlusTheLastOfTheRange)
{
    struct Case
    {
        const char* name;
        int32_t size;
        float width;
        core::AABB box;
        float spacing;
        // The sample indices expected to appear, and no others, since the sets are compared for
        // equality.
        std::set<int> columns;
        std::set<int> rows;
    };
    const core::AABB all{{-1000, -1000, -1000}, {1000, 1000, 1000}};
    const Case cases[] = {
        {"below two cells: every sample", 9, 8, all, 1.5f, Steps(0, 8, 1), Steps(0, 8, 1)},
        {"exactly two cells", 9, 8, all, 2.0f, Steps(0, 8, 2), Steps(0, 8, 2)},
        {"257 samples over 256 m at 4 m", 257, 256, all, 4.0f, Steps(0, 256, 4), Steps(0, 256, 4)},
        // Grid x 128.5 ... 138.5 covers samples 128 ... 139, grid z 0 ... 8.
        {"a part of the grid at 4 m", 257, 256, {{0.5f, 0, -128}, {10.5f, 10, -120}}, 4.0f, {128, 132, 136, 139},
         {0, 4, 8}},
        {"a truncated step that does not divide the range", 257, 256, all, 7.9f, Steps(0, 256, 7), Steps(0, 256, 7)},
        {"NaN spacing acts as one cell", 9, 8, all, kNaN, Steps(0, 8, 1), Steps(0, 8, 1)},
        {"infinite spacing acts as one cell", 9, 8, all, kInf, Steps(0, 8, 1), Steps(0, 8, 1)},
        {"negative spacing acts as one cell", 9, 8, all, -3.0f, Steps(0, 8, 1), Steps(0, 8, 1)},
        {"zero spacing acts as one cell", 9, 8, all, 0.0f, Steps(0, 8, 1), Steps(0, 8, 1)},
        {"a huge spacing is capped at the grid", 9, 8, all, 1e30f, {0, 8}, {0, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Terrains world;
        core::RefPtr<Heightfield> field = StaticField(c.size, c.width);
        // Passes a copy of the reference, so the test can still ask the field for heights and grid
        // positions.
        world.Add(field);
        const std::vector<core::Float3> vertices = world.Collect(c.box, c.spacing);
        const Grid grid = GridOf(vertices, *field);
        EXPECT_EQ(grid.columns, c.columns);
        EXPECT_EQ(grid.rows, c.rows);
        // Between neighbouring columns and rows lies one block of two triangles. The part of the
        // grid has 4 columns and 3 rows, which gives 3 * 2 * 6 = 36 vertices. The sets above would
        // not notice a missing or doubled block.
        ASSERT_EQ(vertices.size(), (c.columns.size() - 1) * (c.rows.size() - 1) * 6);
        // Every vertex is a sample of the grid at its stored height, and every triangle faces up.
        for (size_t i = 0; i < vertices.size(); ++i)
        {
            const core::Float2 g = field->WorldToGrid(vertices[i].x, vertices[i].z);
            // The height can be compared exactly because the terrain has no transform to round it.
            ASSERT_EQ(vertices[i].y, field->GetHeightAtGrid(int32_t(std::lround(g.x)), int32_t(std::lround(g.y))));
            // Once per triangle, at its first vertex.
            if (i % 3 == 0)
            {
                ASSERT_GT(NormalOf(vertices, i / 3).y, 0.0f) << i;
            }
        }
    }
}

// Fixes the exact vertex order as well as the positions, so a change to the order of blocks, the
// choice of diagonal or the winding fails here.
TEST(TerrainStaticGeometry, TrianglesFollowTheBlockOrderAndTheEntitysWorldMatrix)
{
    Terrains world;
    core::RefPtr<Heightfield> field = StaticField(9, 8);
    core::Transform placed;
    // The move, quarter turn and scale swap the x and z axes and double the size, so mixing up
    // axes or applying the matrix in the wrong order gives other positions.
    placed.position = {100, 5, -20};
    placed.rotation = core::Quaternion::FromAxisAngle({0, 1, 0}, std::numbers::pi_v<float> / 2);
    placed.scale = {2, 2, 2};
    world.Add(field, placed);
    const core::Float4x4 m = placed.ToMatrix();
    // The blocks of samples x0 ... x1, z0 ... z1 at spacing one, as a reference builds them.
    const auto expected = [&](int x0, int z0, int x1, int z1) {
        std::vector<core::Float3> out;
        const auto corner = [&](int x, int z) {
            const core::Float2 l = field->GridToWorld(float(x), float(z));
            // The grid position's second component is the local z, while the height comes from the
            // stored sample. The matrix is applied to all three together.
            return Apply(m, {l.x, field->GetHeightAtGrid(x, z), l.y});
        };
        // Rows along z are the outer loop and cells along x the inner one. Each cell gives two
        // triangles that share the diagonal from (x, z) to (x + 1, z + 1).
        for (int z = z0; z < z1; ++z)
            for (int x = x0; x < x1; ++x)
                for (const auto& [gx, gz] : {std::pair{x, z}, {x, z + 1}, {x + 1, z + 1}, {x, z}, {x + 1, z + 1}, {x + 1, z}})
                    out.push_back(corner(gx, gz));
        return out;
    };
    const auto expectNear = [](const std::vector<core::Float3>& got, const std::vector<core::Float3>& want) {
        // A fatal assertion leaves only this lambda, which keeps the loop from indexing past the
        // shorter list.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-4f) << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-4f) << i;
            EXPECT_NEAR(got[i].z, want[i].z, 1e-4f) << i;
        }
    };
    {
        SCOPED_TRACE("the whole terrain");
        expectNear(world.Collect(Everything(), 1.0f), expected(0, 0, 8, 8));
    }
    {
        // World x = 2 local z + 100 and world z = -2 local x - 20: x 101 ... 103 is local z 0.5 ... 1.5
        // (grid 4.5 ... 5.5), z -21.5 ... -20.5 is local x 0.25 ... 0.75 (grid 4.25 ... 4.75).
        SCOPED_TRACE("a box in world space");
        // Local x selects one column of cells, 4 to 5, and local z two rows, 4 to 6, so two cells
        // or twelve vertices are expected.
        expectNear(world.Collect({{101, -1000, -21.5f}, {103, 1000, -20.5f}}, 1.0f), expected(4, 4, 5, 6));
    }
}

// A block is dropped when a hole lies anywhere in its range of samples, borders included, and not
// just at its corners.
TEST(TerrainStaticGeometry, ABlockTouchingAHoleSampleGivesNoTriangles)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> holes;
        float spacing;
        // The blocks left of the (8 / spacing) squared that a field of nine samples has: 64 at
        // spacing 1, 16 at 2 and 4 at 4.
        size_t blocks;
    };
    const Case cases[] = {
        {"an inner sample at full resolution takes its four cells", {{3, 3}}, 1.0f, 64 - 4},
        {"a corner sample takes one cell", {{0, 0}}, 1.0f, 63},
        {"inside a block of two cells the hole takes the whole block", {{3, 3}}, 2.0f, 16 - 1},
        {"on a shared block corner it takes all four blocks", {{4, 4}}, 2.0f, 16 - 4},
        {"a hole in every block leaves nothing", {{1, 1}, {1, 5}, {5, 1}, {5, 5}}, 4.0f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Terrains world;
        core::RefPtr<Heightfield> field = StaticField(9, 8);
        for (const auto& [x, z] : c.holes)
            field->SetHole(x, z, true);
        world.Add(field);
        const std::vector<core::Float3> vertices = world.Collect(Everything(), c.spacing);
        // The count is needed beside the corner check below: at spacing 2 the sample (3, 3) is no
        // block corner, so a block wrongly kept around it would pass that check.
        ASSERT_EQ(vertices.size(), c.blocks * 6);
        // No triangle has a holed sample for a corner.
        for (const core::Float3& v : vertices)
        {
            const core::Float2 g = field->WorldToGrid(v.x, v.z);
            EXPECT_FALSE(field->IsHole(int32_t(std::lround(g.x)), int32_t(std::lround(g.y))));
        }
    }
}

// The box's y range is tested against the height range of the whole terrain, and x and z alone
// choose the cells. A met terrain therefore gives cells whose own heights lie outside the box.
TEST(TerrainStaticGeometry, TheBoxsHeightOnlyDecidesWhetherTheTerrainIsMet)
{
    struct Case
    {
        const char* name;
        core::AABB box;
        // The slab at 7 ... 8 over the low half lies within the range 0 ... 10, so all 4 * 8 = 32
        // cells there are returned although most of that ground is at 0. The box at 1.5 ... 1.6
        // maps to grid 5.5 ... 5.6 and gives the single cell from 5 to 6.
        size_t blocks;
    };
    // Heights 0 ... 10 over x, z -4 ... 4; the samples of the left half at 0, of the right at 10.
    const Case cases[] = {
        {"touching the top of the height range", {{-10, 10, -10}, {10, 20, 10}}, 64},
        {"touching the bottom", {{-10, -5, -10}, {10, 0, 10}}, 64},
        {"a slab inside the range, over the low half only", {{-4, 7, -4}, {0, 8, 4}}, 32},
        {"a slab inside the range, over one cell of the high half", {{1.5f, 0.2f, 1.5f}, {1.6f, 0.3f, 1.6f}}, 1},
        {"above the range", {{-10, 10.01f, -10}, {10, 20, 10}}, 0},
        {"beside the terrain", {{4.5f, -100, -100}, {100, 100, 100}}, 0},
        {"touching its edge: no cell lies inside", {{4, -100, -100}, {100, 100, 100}}, 0},
        {"the whole float range", Everything(), 64},
        {"a NaN corner", {{kNaN, -100, -100}, {100, 100, 100}}, 0},
        {"a NaN height", {{-100, -100, -100}, {100, kNaN, 100}}, 0},
        {"an inverted box", {{10, 10, 10}, {-10, -10, -10}}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Terrains world;
        // The stored value 0 is the lowest height and 65535 the highest, so samples up to the
        // middle column sit at 0 and the rest at 10.
        world.Add(StaticField(9, 8, 0.0f, 10.0f, [](int32_t x, int32_t) { return uint16_t(x <= 4 ? 0 : 65535); }));
        EXPECT_EQ(world.Collect(c.box, 1.0f).size(), c.blocks * 6);
    }
}

// Changes one terrain between two unchanged ones and counts what comes out. A NaN position leaves
// the rotation and scale part of the matrix intact, so that case is not caught by looking at the
// determinant alone.
TEST(TerrainStaticGeometry, OnlyLoadedTerrainsOfActiveEntitiesWithAUsableMatrixContribute)
{
    struct Case
    {
        const char* name;
        // Receives the world, the middle entity and its component, so that a case can change the
        // component, the entity or the hierarchy.
        std::function<void(Terrains&, fs::EntityHandle, et::TerrainComponent&)> change;
        bool contributes;
    };
    const Case cases[] = {
        {"as added", [](Terrains&, fs::EntityHandle, et::TerrainComponent&) {}, true},
        {"invisible", [](Terrains&, fs::EntityHandle, et::TerrainComponent& c) { c.visible = false; }, true},
        {"an asset that is not loaded",
         [](Terrains&, fs::EntityHandle, et::TerrainComponent& c) {
             // Refers to a guid for which the test loads nothing, so the reference is set but has
             // no resource.
             c.terrain = et::Ref<TerrainResource>(core::Guid(0x7e2, 0x33));
         },
         false},
        {"a terrain without a heightfield",
         [](Terrains&, fs::EntityHandle, et::TerrainComponent& c) {
             c.terrain.SetDirect(core::MakeRef<TerrainResource>(core::DefaultAllocator()));
         },
         false},
        {"a heightfield of one sample",
         [](Terrains&, fs::EntityHandle, et::TerrainComponent& c) {
             auto terrain = core::MakeRef<TerrainResource>(core::DefaultAllocator());
             // One sample a side leaves no cell between samples, so there is nothing to build a
             // triangle from.
             terrain->heightfield.SetDirect(StaticField(1, 8));
             c.terrain.SetDirect(terrain);
         },
         false},
        {"an inactive entity", [](Terrains& w, fs::EntityHandle e, et::TerrainComponent&) { w.scene.SetActive(e, false); },
         false},
        {"an entity under an inactive parent",
         [](Terrains& w, fs::EntityHandle e, et::TerrainComponent&) {
             const fs::EntityHandle parent = w.scene.CreateEntity(u8"parent");
             // The child itself stays active; it is left out because of its parent's state.
             w.scene.SetParent(e, parent);
             w.scene.SetActive(parent, false);
         },
         false},
        {"a scale of zero",
         [](Terrains& w, fs::EntityHandle e, et::TerrainComponent&) {
             core::Transform flat;
             // A single zero axis is enough to make the determinant 1 * 0 * 1 = 0.
             flat.scale = {1, 0, 1};
             w.scene.SetLocalTransform(e, flat);
         },
         false},
        {"a uniform scale of 0.005 (determinant 1.25e-7)",
         [](Terrains& w, fs::EntityHandle e, et::TerrainComponent&) {
             core::Transform small;
             small.scale = {0.005f, 0.005f, 0.005f};
             w.scene.SetLocalTransform(e, small);
         },
         false},
        {"a uniform scale of 0.02 (determinant 8e-6)",
         [](Terrains& w, fs::EntityHandle e, et::TerrainComponent&) {
             // 0.02 cubed is 8e-6, which is accepted, while 0.005 cubed is 1.25e-7, which is not.
             // The two cases bracket the smallest usable determinant without fixing its exact
             // value.
             core::Transform small;
             small.scale = {0.02f, 0.02f, 0.02f};
             w.scene.SetLocalTransform(e, small);
         },
         true},
        {"a position that is not a number",
         [](Terrains& w, fs::EntityHandle e, et::TerrainComponent&) { w.scene.SetLocalPosition(e, {kNaN, 0, 0}); },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Terrains world;
        // A terrain before and after the changed one: a component that is skipped holds nothing back.
        world.Add(StaticField(5, 4));
        const fs::EntityHandle changed = world.Add(StaticField(9, 8));
        world.Add(StaticField(3, 2));
        // The component is looked up after the last Add, so the reference does not depend on
        // whether adding moves the stored components.
        c.change(world, changed, *world.manager->Get(changed));
        // The cells are 4 * 4 = 16 for the first terrain, 8 * 8 = 64 for the changed one and 2 * 2
        // = 4 for the last: 504 vertices when it contributes and 120 when it does not. The spacing
        // of zero acts as one cell.
        EXPECT_EQ(world.Collect(Everything(), 0.0f).size(), (16 + (c.contributes ? 64 : 0) + 4) * 6u);
    }
}

// The list's memory is reserved once for each terrain from its number of blocks, before the
// vertices are added.
TEST(TerrainStaticGeometry, EachTerrainGrowsTheListOnce)
{
    if (!ENGINE_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    Terrains world;
    world.Add(StaticField(65, 64));
    core::RefPtr<Heightfield> holed = StaticField(129, 128);
    holed->SetHole(10, 10, true);
    world.Add(holed);
    (void)world.Collect(Everything(), 1.0f); // the world matrices are composed before counting
    core::Array<core::Float3> out;
    // The count is read just around the call, and the manager is called directly because the
    // Collect helper would add the allocation of its own vector.
    const uint64_t before = test::ThreadAllocations();
    world.manager->CollectStaticGeometry(world.scene, Everything(), 1.0f, out);
    // One allocation for each of the two terrains; growing while appending would need more.
    EXPECT_EQ(test::ThreadAllocations() - before, 2u);
    // The hole at an inner sample removes four cells, so the size is (4096 + 16384 - 4) * 6 =
    // 122856, which is 24 less than the capacity checked below.
    EXPECT_EQ(out.Size(), (64u * 64u + 128u * 128u - 4u) * 6u);
    // Reserved from the block counts: exactly, less only the holed blocks.
    EXPECT_EQ(out.Capacity(), (64u * 64u + 128u * 128u) * 6u);
}

// The limit given to Recast is 45 degrees, between the two slopes tested. Recast compares the y of
// the triangle's normal with the cosine of the limit, about 0.707: 30 degrees gives 0.866 and 60
// degrees 0.5. Triangles wound the other way would have a negative y and fail even when flat.
TEST(TerrainStaticGeometry, RecastFindsFlatAndThirtyDegreeGroundWalkableAndSixtyDegreesNot)
{
    struct Case
    {
        const char* name;
        float degrees;
        float yaw; // turning the terrain about y keeps its slope
        int walkable; // of the triangles
    };
    const Case cases[] = {{"flat", 0, 0, 2 * 16 * 16},
                          {"30 degrees", 30, 0, 2 * 16 * 16},
                          {"30 degrees, turned and moved", 30, 0.7f, 2 * 16 * 16},
                          {"60 degrees", 60, 0, 0},
                          {"60 degrees, turned and moved", 60, 2.1f, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 17 samples over 16 m: one metre a cell, rising along x at the angle.
        const float rise = 16.0f * std::tan(c.degrees * std::numbers::pi_v<float> / 180.0f);
        Terrains world;
        core::Transform placed;
        placed.rotation = core::Quaternion::FromAxisAngle({0, 1, 0}, c.yaw);
        // The offset in x and z is derived from the yaw, so the cases without a turn are only
        // lifted by 3.
        placed.position = {c.yaw * 10, 3, -c.yaw * 5};
        // The samples rise evenly from 0 at the first column to 65535 at the last, so the slope is
        // the same in each cell up to the rounding of the stored value. For the flat case the rise
        // is 0 and all heights are equal.
        world.Add(StaticField(17, 16, 0.0f, rise, [](int32_t x, int32_t) { return uint16_t(std::lround(65535.0 * x / 16)); }),
                  placed);
        const std::vector<core::Float3> vertices = world.Collect(Everything(), 1.0f);
        ASSERT_EQ(vertices.size(), 16u * 16u * 6u);
        const int count = int(vertices.size() / 3);
        std::vector<int> indices(vertices.size());
        // The list repeats shared corners instead of indexing them, so the indices simply count up
        // and each run of three is a triangle.
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = int(i);
        // Starts at zero, because Recast writes only the entries of walkable triangles and leaves
        // the others as they are.
        std::vector<unsigned char> areas(size_t(count), 0);
        rcContext context(false);
        // Passes the vertices as a flat run of floats, which the size check at the top of the file
        // allows.
        rcMarkWalkableTriangles(&context, 45.0f, &vertices[0].x, int(vertices.size()), indices.data(), count,
                                areas.data());
        int walkable = 0;
        for (unsigned char area : areas)
            walkable += area == RC_WALKABLE_AREA ? 1 : 0;
        // The slope is uniform, so either all 512 triangles count as walkable or none does.
        EXPECT_EQ(walkable, c.walkable);
    }
}
