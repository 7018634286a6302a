/*
 * Checks the functions that cook points and triangles into blobs, and those that turn blobs and
 * bodies back into triangle lists. Blobs are read back with ReadCookedShape, and some are also put
 * into a world as Cooked shapes to see what a ray meets. Output arrays are appended to, so the
 * tests reuse them on purpose: refused input must add nothing, and earlier content must stay in
 * front.
 */
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsCooking.h"
#include "Foundation/Physics/PhysicsWorld.h"

#include "Foundation/Physics/PhysicsTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using namespace foundation;
using namespace test::physics;
using ph::BodyId;
using ph::MotionKind;

namespace {

template <typename T>
core::Span<const T> View(const std::vector<T>& v)
{
    return core::Span<const T>(v.data(), v.size());
}

// Bits 0, 1 and 2 of i choose the signs of x, y and z, so corner 3 is (h, h, -h) and corner 7 is
// (h, h, h).
std::vector<Float3> CubeCorners(float h)
{
    std::vector<Float3> points;
    for (int i = 0; i < 8; ++i)
        points.push_back(Float3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
    return points;
}

// A 2 x 2 grid of quads on y = 0 from (0, 0) to (2, 2): 8 triangles, triangle t over quad t / 2.
void Grid(std::vector<Float3>& vertices, std::vector<uint32_t>& indices)
{
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 3; ++x)
            vertices.push_back(Float3(float(x), 0, float(z)));
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t x = 0; x < 2; ++x)
        {
            // The quad's corner nearest the origin; i + 1 is the next along x and i + 3 the next
            // along z. Quad (1, 0) has i = 1 and gives (1, 4, 5) and (1, 5, 2), which both face
            // up.
            const uint32_t i = z * 3 + x;
            for (uint32_t v : {i, i + 3, i + 4, i, i + 4, i + 1})
                indices.push_back(v);
        }
}

} // namespace

TEST(PhysicsCooking, ConvexHullsAndTheirBodies)
{
    core::Array<uint8_t> out;
    // A hull needs volume, so three points are refused, and so are four points in one plane.
    const std::vector<Float3> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_FALSE(ph::CookConvexHull(View(three), out, 0.0f));
    const std::vector<Float3> flat = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    EXPECT_FALSE(ph::CookConvexHull(View(flat), out, 0.0f));
    std::vector<Float3> bad = CubeCorners(0.5f);
    bad[3].y = NAN;
    EXPECT_FALSE(ph::CookConvexHull(View(bad), out, 0.0f));
    EXPECT_TRUE(out.IsEmpty());

    // Points closer than the tolerance merge; cooking appends after what the array holds.
    std::vector<Float3> cube = CubeCorners(0.5f);
    // This point is 0.001 from the corner (0.5, 0.5, 0.5), within the tolerance of 0.01, and the
    // next one is inside the cube, so the 10 points cook to 8.
    cube.push_back({0.5f, 0.5f, 0.499f});
    cube.push_back({0, 0, 0});
    out.PushBack(0xAB);
    ASSERT_TRUE(ph::CookConvexHull(View(cube), out, 0.01f));
    EXPECT_EQ(out[0], 0xAB);
    // Skips the marker byte. The span points into out, so out must not grow while blob is in use.
    const core::Span<const uint8_t> blob(out.Data() + 1, out.Size() - 1);
    ph::CookedShape shape;
    ASSERT_TRUE(ph::ReadCookedShape(blob, shape).IsOk());
    EXPECT_EQ(shape.points.Size(), 8u);

    core::Array<Float3> triangles;
    ASSERT_TRUE(ph::ExtractShapeTriangles(blob, triangles));
    EXPECT_EQ(triangles.Size(), 12u * 3u);

    // As a body: a ray meets its face.
    ph::PhysicsWorld world(core::DefaultAllocator(), {});
    ph::ShapeDesc cooked;
    cooked.kind = ph::ShapeKind::Cooked;
    cooked.cookedBlob = blob;
    world.CreateBody(Body(MotionKind::Static, {cooked}, {0, 0, 0}));
    ph::RayHit hit;
    ASSERT_TRUE(world.RayCast({0, 0, -5}, {0, 0, 1}, 10, hit, 0xFFFFFFFFu, true));
    // The ray starts at z = -5 and meets the face at z = -0.5 after 4.5 of its 10 units, a
    // fraction of 0.45.
    EXPECT_NEAR(hit.fraction * 10.0f, 4.5f, 1e-4f);
}

TEST(PhysicsCooking, TriangleMeshesChecksCleaningAndUserData)
{
    std::vector<Float3> vertices;
    std::vector<uint32_t> indices;
    Grid(vertices, indices);
    core::Array<uint8_t> out;
    const std::vector<uint32_t> none;
    const std::vector<uint32_t> three = {1, 2, 3};
    // Refused in turn: seven indices, which is no multiple of three; three user values for two
    // triangles; index 9, where the nine vertices end at 8; and an infinite coordinate.
    const std::vector<uint32_t> seven(indices.begin(), indices.begin() + 7);
    EXPECT_FALSE(ph::CookTriangleMesh(View(vertices), View(seven), View(none), out));
    const std::vector<uint32_t> two(indices.begin(), indices.begin() + 6);
    EXPECT_FALSE(ph::CookTriangleMesh(View(vertices), View(two), View(three), out));
    std::vector<uint32_t> past = indices;
    past[4] = 9;
    EXPECT_FALSE(ph::CookTriangleMesh(View(vertices), View(past), View(none), out));
    std::vector<Float3> infinite = vertices;
    infinite[2].x = INFINITY;
    EXPECT_FALSE(ph::CookTriangleMesh(View(infinite), View(indices), View(none), out));
    EXPECT_TRUE(out.IsEmpty());

    ASSERT_TRUE(ph::CookTriangleMesh(View(vertices), View(indices), View(none), out));
    ph::CookedShape shape;
    ASSERT_TRUE(ph::ReadCookedShape(out, shape).IsOk());
    EXPECT_EQ(shape.triangleUserData.Size(), 8u);
    for (uint32_t data : shape.triangleUserData)
        EXPECT_EQ(data, 0u);

    // A repeated index and a zero-area triangle go; the others keep their user data.
    std::vector<uint32_t> dirty = indices;
    // Triangle (0, 0, 1) repeats an index, and (0, 1, 2) names three vertices in one row, which
    // span no area. Their values 98 and 99 must go with them, leaving 17 as the last.
    dirty.insert(dirty.end(), {0, 0, 1, 0, 1, 2});
    std::vector<uint32_t> data = {10, 11, 12, 7, 14, 15, 16, 17, 98, 99};
    core::Array<uint8_t> cleaned;
    ASSERT_TRUE(ph::CookTriangleMesh(View(vertices), View(dirty), View(data), cleaned));
    ASSERT_TRUE(ph::ReadCookedShape(cleaned, shape).IsOk());
    ASSERT_EQ(shape.triangleUserData.Size(), 8u);
    EXPECT_EQ(shape.triangleUserData[7], 17u);

    // A ray through triangle 3 (the second of quad (1, 0)) reports its user data.
    ph::PhysicsWorld world(core::DefaultAllocator(), {});
    ph::ShapeDesc cooked;
    cooked.kind = ph::ShapeKind::Cooked;
    cooked.cookedBlob = cleaned;
    world.CreateBody(Body(MotionKind::Static, {cooked}));
    ph::RayHit hit;
    // Within quad (1, 0) the ray passes 0.8 along x and 0.2 along z, on the x side of the
    // diagonal, which belongs to the second triangle. Its value is the 7 at position 3 of data.
    ASSERT_TRUE(world.RayCast({1.8f, 1, 0.2f}, {0, -1, 0}, 2, hit, 0xFFFFFFFFu, true));
    EXPECT_EQ(hit.triangleUserData, 7u);
}

TEST(PhysicsCooking, ExtractionRefusesBadBlobsAndAppends)
{
    std::vector<Float3> vertices;
    std::vector<uint32_t> indices;
    Grid(vertices, indices);
    core::Array<uint8_t> mesh;
    ASSERT_TRUE(ph::CookTriangleMesh(View(vertices), View(indices), View(std::vector<uint32_t>()), mesh));
    core::Array<Float3> out;
    ASSERT_TRUE(ph::ExtractShapeTriangles(mesh, out));
    ASSERT_EQ(out.Size(), 24u);
    EXPECT_EQ(out[0], Float3(0, 0, 0));

    core::Array<uint8_t> kind34 = mesh;
    kind34[0] = 34;
    core::Array<uint8_t> cut = mesh;
    cut.PopBack();
    core::Array<Float3> none;
    EXPECT_FALSE(ph::ExtractShapeTriangles(kind34, none));
    EXPECT_FALSE(ph::ExtractShapeTriangles(cut, none));
    EXPECT_FALSE(ph::ExtractShapeTriangles(core::Span<const uint8_t>(), none));

    // A hull of one point has no triangles: true only when the array already held some.
    core::Array<uint8_t> point;
    const Float3 one[] = {{1, 2, 3}};
    ASSERT_TRUE(ph::WriteCookedHull(core::Span<const Float3>(one, 1), point).IsOk());
    EXPECT_FALSE(ph::ExtractShapeTriangles(point, none));
    EXPECT_TRUE(ph::ExtractShapeTriangles(point, out));
    EXPECT_EQ(out.Size(), 24u);
}

TEST(PhysicsCooking, BodyTrianglesInsideABox)
{
    const core::AABB everything{Float3(-100, -100, -100), Float3(100, 100, 100)};
    ph::ShapeDesc capsule;
    capsule.kind = ph::ShapeKind::Capsule;
    capsule.radius = 0.5f;
    capsule.halfHeight = 1.0f;
    std::vector<float> heights(16, 0.0f);
    // The 4 by 4 samples make 9 cells of two triangles, 18 in all. FLT_MAX at sample 5, an inner
    // one, marks a hole and takes away the six triangles that meet there.
    heights[5] = FLT_MAX;
    struct Case
    {
        const char* name;
        ph::ShapeDesc shape;
        uint64_t triangles;
    };
    const Case cases[] = {
        {"box", Box({1, 2, 3}), 12},
        {"sphere", Sphere(1), 224},
        {"capsule", capsule, 256},
        {"plane", Plane({0, 1, 0}, 0, 5), 2},
        {"height field with a hole", Heightfield(heights, 4, {3, 3}), 18 - 6},
    };
    for (const Case& c : cases)
    {
        core::Array<Float3> out;
        const ph::BodyDesc body = Body(MotionKind::Static, {c.shape}, {10, 0, 0});
        // The return value counts the bodies whose shape didn't build, so 0 means that this one
        // was turned into triangles.
        EXPECT_EQ(ph::AppendBodyTriangles(core::Span<const ph::BodyDesc>(&body, 1), everything, out), 0u) << c.name;
        EXPECT_EQ(out.Size(), c.triangles * 3) << c.name;
    }

    // A box's triangles lie where the body is; one touching the bounds at a corner counts; a body
    // whose shape does not build is counted and skipped.
    std::vector<ph::BodyDesc> bodies = {Body(MotionKind::Static, {Box({1, 1, 1})}, {0, 0, 0}),
                                        Body(MotionKind::Static, {Box({1, 0, 1})}, {0, 0, 0})};
    // The second body is the one that doesn't build: its box has a half extent of 0 along y.
    core::Array<Float3> out;
    out.PushBack(Float3(9, 9, 9));
    EXPECT_EQ(ph::AppendBodyTriangles(View(bodies), core::AABB{Float3(1, 1, 1), Float3(2, 2, 2)}, out), 1u);
    EXPECT_EQ(out[0], Float3(9, 9, 9));
    // The bounds meet the box only at (1, 1, 1). How many triangles share that corner depends on
    // how the faces are split, so the checks ask for at least one, and for whole triangles, after
    // the marker point.
    EXPECT_GE(out.Size(), 1u + 3u);
    EXPECT_EQ((out.Size() - 1) % 3, 0u);
    core::Array<Float3> outside;
    // Bounds 0.01 clear of the box take no triangles, but the body that doesn't build is still
    // counted.
    EXPECT_EQ(ph::AppendBodyTriangles(View(bodies), core::AABB{Float3(1.01f, 1.01f, 1.01f), Float3(2, 2, 2)}, outside), 1u);
    EXPECT_TRUE(outside.IsEmpty());
}
