/*
 * Checks the normals and tangents that a mesh computes from its triangles against values worked
 * out by hand. Most tests fill a small mesh, run GenerateNormals or GenerateTangents on it and
 * read the vertices back. Tangents depend on the positions, uvs and normals already stored, so
 * these are set first. The static span form runs the same computation on vertices and indices held
 * outside a mesh.
 */
#include "Foundation/Geometry/Mesh.h"

#include <gtest/gtest.h>

#include <vector>

using namespace foundation;
using core::Float2;
using core::Float3;
using core::Float4;
using geometry::StaticMesh;
using geometry::StaticMeshVertex;

namespace {

// The tolerance is absolute and applies to each component, which suits the unit vectors compared
// here.
void ExpectNear(Float3 actual, Float3 expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-6f) << what;
}

// One unindexed triangle at (0,0,0), (1,0,0), (0,1,0) facing +z, with these uvs.
void Triangle(StaticMesh& mesh, Float2 uv0, Float2 uv1, Float2 uv2)
{
    const Float3 positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Float2 uvs[] = {uv0, uv1, uv2};
    mesh.vertices.Resize(3);
    for (int i = 0; i < 3; ++i)
    {
        mesh.vertices[i].position = positions[i];
        mesh.vertices[i].normal = {0, 0, 1};
        mesh.vertices[i].uv = uvs[i];
    }
}

} // namespace

TEST(MeshNormals, ASingleTriangleFacesItsWindingAndADegenerateOneKeepsUp)
{
    StaticMesh mesh;
    Triangle(mesh, {0, 0}, {1, 0}, {0, 1});
    mesh.GenerateNormals();
    for (const StaticMeshVertex& v : mesh.vertices)
        ExpectNear(v.normal, {0, 0, 1}, "triangle");

    StaticMesh degenerate;
    degenerate.vertices.Resize(3);
    for (StaticMeshVertex& v : degenerate.vertices)
    {
        // Three equal corners give edges of zero length and a zero cross product, so the triangle
        // has no direction.
        v.position = {2, 2, 2};
        // Differs from the expected (0, 1, 0), so a pass proves that the old normal was replaced
        // and not just left alone.
        v.normal = {1, 0, 0};
    }
    degenerate.GenerateNormals();
    for (const StaticMeshVertex& v : degenerate.vertices)
        EXPECT_EQ(v.normal, Float3(0, 1, 0));
}

TEST(MeshNormals, TrianglesSharingAnEdgeAverageByArea)
{
    // Vertices 0 and 1 are the shared edge along x; triangle A (area 1) lies in the xy plane and
    // faces +z, triangle B (area 2) lies in the xz plane and faces +y.
    StaticMesh mesh;
    const Float3 positions[] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 2}};
    mesh.vertices.Resize(4);
    for (int i = 0; i < 4; ++i)
        mesh.vertices[i].position = positions[i];
    mesh.indices.Resize(6);
    mesh.indices.AddTriangle(0, 1, 2); // cross((2,0,0), (0,1,0)) = (0, 0, 2)
    mesh.indices.AddTriangle(0, 3, 1); // cross((0,0,2), (2,0,0)) = (0, 4, 0)
    mesh.GenerateNormals();
    // The cross products are summed before normalizing, and their lengths are twice the areas,
    // which gives the weighting. The shared vertices get (0, 4, 2) / sqrt(20), about (0, 0.894,
    // 0.447). Without weights, y and z would both be 0.707.
    const float l = std::sqrt(2.0f * 2.0f + 4.0f * 4.0f);
    ExpectNear(mesh.vertices[0].normal, {0, 4 / l, 2 / l}, "shared 0");
    ExpectNear(mesh.vertices[1].normal, {0, 4 / l, 2 / l}, "shared 1");
    ExpectNear(mesh.vertices[2].normal, {0, 0, 1}, "only A");
    ExpectNear(mesh.vertices[3].normal, {0, 1, 0}, "only B");
}

TEST(MeshTangents, FollowTheUDirectionWithHandednessAndFallBackWithoutOne)
{
    struct Case
    {
        const char* name;
        Float2 uv[3];
        Float4 tangent;
    };
    // The tangent points where u grows, and w is the sign that makes cross(normal, tangent) * w
    // point where v grows. In the mirrored case u grows towards -x, and cross(+z, -x) is -y while
    // v grows towards +y, so w is -1. Equal uvs give no direction, so the result is DefaultTangent
    // of the +z normal with w = 1.
    const Case cases[] = {
        {"plain", {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0, 1}},
        {"mirrored along u", {{0, 0}, {-1, 0}, {0, 1}}, {-1, 0, 0, -1}},
        {"no uv direction", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, {-1, 0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        StaticMesh mesh;
        Triangle(mesh, c.uv[0], c.uv[1], c.uv[2]);
        mesh.GenerateTangents();
        for (const StaticMeshVertex& v : mesh.vertices)
        {
            ExpectNear(v.tangent.XYZ(), c.tangent.XYZ(), c.name);
            // w is a pure sign, so it is compared exactly.
            EXPECT_EQ(v.tangent.w, c.tangent.w) << c.name;
        }
    }
}

TEST(MeshTangents, DefaultTangentIsPerpendicularWhateverTheNormal)
{
    // For both axis normals the answer is another axis, so exact comparison works. The slanted
    // normal below needs a tolerance.
    EXPECT_EQ(StaticMesh::DefaultTangent({0, 0, 1}), Float3(-1, 0, 0));
    EXPECT_EQ(StaticMesh::DefaultTangent({0, 1, 0}), Float3(0, 0, -1));
    // A zero normal has no perpendicular: the fixed fallback.
    EXPECT_EQ(StaticMesh::DefaultTangent({0, 0, 0}), Float3(1, 0, 0));
    // No component is zero and y dominates, so this is not one of the axis cases above.
    const Float3 n = core::Normalized(Float3(0.3f, -0.95f, 0.1f));
    const Float3 t = StaticMesh::DefaultTangent(n);
    EXPECT_NEAR(core::Dot(n, t), 0.0f, 1e-6f);
    EXPECT_NEAR(core::Length(t), 1.0f, 1e-6f);
}

TEST(MeshTangents, TooFewCornersChangeNothing)
{
    StaticMesh mesh;
    // Two vertices cannot form a triangle. The zeros set below differ from the defaults of a new
    // vertex, so any write by the generators would show.
    mesh.vertices.Resize(2);
    mesh.vertices[0].normal = {0, 0, 0};
    mesh.vertices[1].tangent = {0, 0, 0, 0};
    mesh.GenerateNormals();
    mesh.GenerateTangents();
    EXPECT_EQ(mesh.vertices[0].normal, Float3(0, 0, 0));
    EXPECT_EQ(mesh.vertices[1].tangent, Float4(0, 0, 0, 0));
    // With an empty index span the vertices themselves are the corners, and two are still too few.
    StaticMesh::GenerateTangents(core::Span<StaticMeshVertex>(mesh.vertices.Data(), 2), {});
    EXPECT_EQ(mesh.vertices[1].tangent, Float4(0, 0, 0, 0));
}

TEST(MeshTangents, TheSpanFormMatchesTheMemberFormAndSkipsCornersOutsideTheVertices)
{
    StaticMesh mesh;
    Triangle(mesh, {0, 0}, {-1, 0}, {0, 1});
    mesh.vertices.Resize(4);
    mesh.vertices[3].position = {1, 1, 0};
    mesh.vertices[3].normal = {0, 0, 1};
    // Continues the mapping u = -x, v = y of the first three vertices, so both triangles of the
    // quad agree on a tangent along -x.
    mesh.vertices[3].uv = {-1, 1};
    const std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3};
    // Resize makes the room and sets the cursor to the start. Add alone would not grow the buffer.
    mesh.indices.Resize(6);
    for (uint32_t i : indices)
        mesh.indices.Add(i);
    // Copied before the member form runs, so both forms start from the same untouched tangents.
    std::vector<StaticMeshVertex> copy(mesh.vertices.begin(), mesh.vertices.end());
    mesh.GenerateTangents();
    StaticMesh::GenerateTangents(core::Span<StaticMeshVertex>(copy.data(), copy.size()),
                                 core::Span<const uint32_t>(indices.data(), indices.size()));
    for (size_t i = 0; i < copy.size(); ++i)
        EXPECT_EQ(copy[i].tangent, mesh.vertices[i].tangent) << i;

    // A corner at 99 drops its triangle; the other still sets the tangents.
    const std::vector<uint32_t> bad = {0, 1, 99, 0, 1, 2};
    StaticMesh::GenerateTangents(core::Span<StaticMeshVertex>(copy.data(), copy.size()),
                                 core::Span<const uint32_t>(bad.data(), bad.size()));
    ExpectNear(copy[0].tangent.XYZ(), {-1, 0, 0}, "after a bad corner");
}
