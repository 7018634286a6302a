// Normal and tangent generation. Both walk the triangles once and the vertices once; the tangent
// pass allocates only its two scratch arrays of one Float3 per vertex on the default allocator.
#include "Foundation/Geometry/Mesh.h"

namespace foundation::geometry {

using namespace core;

namespace {

constexpr float kMinLengthSquared = 1e-4f;
constexpr float kMinDeterminant = 1e-4f;

// `corner(k)` gives the vertex of corner k (triangle k / 3). A triangle with a corner outside the
// vertices is skipped: the indices are the caller's, and a wrong one must not write elsewhere.
template <typename CornerFn>
void Tangents(Span<StaticMeshVertex> vertices, uint64_t triangles, CornerFn&& corner)
{
    const uint64_t n = vertices.Size();
    Array<Float3> sDirs;
    Array<Float3> tDirs;
    sDirs.Resize(n);
    tDirs.Resize(n);
    if (sDirs.Size() != n || tDirs.Size() != n)
        return; // the allocation failed and was reported
    // Raw pointers: every index is checked once below, not again by each element access.
    StaticMeshVertex* v = vertices.Data();
    Float3* sAcc = sDirs.Data();
    Float3* tAcc = tDirs.Data();
    for (uint64_t t = 0; t < triangles; ++t)
    {
        const uint32_t i0 = corner(3 * t), i1 = corner(3 * t + 1), i2 = corner(3 * t + 2);
        if (i0 >= n || i1 >= n || i2 >= n)
            continue;
        const Float3 e1 = v[i1].position - v[i0].position;
        const Float3 e2 = v[i2].position - v[i0].position;
        const Float2 d1{v[i1].uv.x - v[i0].uv.x, v[i1].uv.y - v[i0].uv.y};
        const Float2 d2{v[i2].uv.x - v[i0].uv.x, v[i2].uv.y - v[i0].uv.y};
        const float det = d1.x * d2.y - d2.x * d1.y;
        Float3 sdir{};
        Float3 tdir{};
        if (std::fabs(det) > kMinDeterminant)
        {
            const float r = 1.0f / det;
            sdir = (e1 * d2.y - e2 * d1.y) * r;
            tdir = (e2 * d1.x - e1 * d2.x) * r;
        }
        sAcc[i0] = sAcc[i0] + sdir;
        sAcc[i1] = sAcc[i1] + sdir;
        sAcc[i2] = sAcc[i2] + sdir;
        tAcc[i0] = tAcc[i0] + tdir;
        tAcc[i1] = tAcc[i1] + tdir;
        tAcc[i2] = tAcc[i2] + tdir;
    }
    for (uint64_t i = 0; i < n; ++i)
    {
        const Float3 normal = v[i].normal;
        const Float3 s = sAcc[i];
        Float3 tangent{};
        bool found = false;
        if (LengthSquared(s) > kMinLengthSquared)
        {
            const Float3 t = s - normal * Dot(normal, s);
            if (LengthSquared(t) > kMinLengthSquared)
            {
                tangent = Normalized(t);
                found = true;
            }
        }
        if (!found)
            tangent = StaticMesh::DefaultTangent(normal);
        const float w = Dot(Cross(normal, tangent), tAcc[i]) < 0.0f ? -1.0f : 1.0f;
        v[i].tangent = Float4(tangent.x, tangent.y, tangent.z, w);
    }
}

} // namespace

Float3 StaticMesh::DefaultTangent(Float3 normal) noexcept
{
    const Float3 axis = std::fabs(normal.y) < 0.9f ? Float3::UnitY : Float3::UnitX;
    const Float3 t = Cross(normal, axis);
    if (LengthSquared(t) > kMinLengthSquared)
        return Normalized(t);
    return Float3::UnitX;
}

void StaticMesh::GenerateNormals()
{
    const uint64_t n = vertices.Size();
    const uint32_t corners = IndexCount() != 0 ? IndexCount() : VertexCount();
    if (corners < 3)
        return;
    for (StaticMeshVertex& v : vertices)
        v.normal = Float3::Zero;
    StaticMeshVertex* v = vertices.Data();
    const uint32_t triangles = TriangleCount();
    for (uint32_t t = 0; t < triangles; ++t)
    {
        const uint32_t i0 = Corner(t, 0), i1 = Corner(t, 1), i2 = Corner(t, 2);
        if (i0 >= n || i1 >= n || i2 >= n)
            continue;
        // Not normalised: a larger triangle weighs more in the vertex's average.
        const Float3 face = Cross(v[i1].position - v[i0].position, v[i2].position - v[i0].position);
        v[i0].normal = v[i0].normal + face;
        v[i1].normal = v[i1].normal + face;
        v[i2].normal = v[i2].normal + face;
    }
    for (StaticMeshVertex& vertex : vertices)
        vertex.normal = LengthSquared(vertex.normal) > kMinLengthSquared ? Normalized(vertex.normal) : Float3::UnitY;
}

void StaticMesh::GenerateTangents()
{
    const uint32_t corners = IndexCount() != 0 ? IndexCount() : VertexCount();
    if (corners < 3)
        return;
    const Span<StaticMeshVertex> span(vertices.Data(), vertices.Size());
    if (IndexCount() != 0)
        Tangents(span, TriangleCount(), [this](uint64_t k) { return indices.Get(uint32_t(k)); });
    else
        Tangents(span, TriangleCount(), [](uint64_t k) { return uint32_t(k); });
}

void StaticMesh::GenerateTangents(Span<StaticMeshVertex> vertices, Span<const uint32_t> indices)
{
    const uint64_t triangles = indices.Size() / 3;
    if (triangles == 0)
        return;
    const uint32_t* data = indices.Data();
    Tangents(vertices, triangles, [data](uint64_t k) { return data[k]; });
}

} // namespace foundation::geometry
