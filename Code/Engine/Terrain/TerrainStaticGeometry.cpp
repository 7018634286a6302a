// The terrain manager as a static-geometry source: the heightfield's surface under a box, as
// world-space triangles.
//
// The box arrives from the caller and the world matrix from scene data, so every float that ends
// up as a grid index is tested and clamped as a float first: the box is carried into terrain space
// in double (a box of the whole float range neither overflows nor turns into NaN there), a NaN
// coordinate gives nothing, and only clamped values are converted.
#include "Engine/Terrain/TerrainComponents.h"

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Scene/Scene.h"

#include <cfloat>
#include <cmath>

namespace engine::terrain {

namespace fs = foundation::scene;

namespace {

// Below this |determinant| a world matrix is treated as singular: its inverse would be the core's
// identity, not the terrain's local space.
constexpr float kSingularDeterminant = 1e-6f;

// Blocks whose 6 vertices (72 bytes each) are appended at once: 9 KB, well inside a core's
// first-level cache.
constexpr uint64_t kSpanBlocks = 1024;

struct Box
{
    double min[3];
    double max[3];
};

bool IsNaN(double v) noexcept
{
    return v != v;
}

// A box transformed as a box: its centre as a point, its half extents through the absolute values
// of the matrix's first three rows (row vectors).
Box TransformBox(const core::Float4x4& m, const Box& box) noexcept
{
    double centre[3];
    double half[3];
    for (int i = 0; i < 3; ++i)
    {
        centre[i] = box.min[i] * 0.5 + box.max[i] * 0.5;
        half[i] = box.max[i] * 0.5 - box.min[i] * 0.5;
    }
    Box out{};
    for (int j = 0; j < 3; ++j)
    {
        const double c = centre[0] * double(m.m[0][j]) + centre[1] * double(m.m[1][j]) +
                         centre[2] * double(m.m[2][j]) + double(m.m[3][j]);
        const double e = std::fabs(double(m.m[0][j])) * half[0] + std::fabs(double(m.m[1][j])) * half[1] +
                         std::fabs(double(m.m[2][j])) * half[2];
        out.min[j] = c - e;
        out.max[j] = c + e;
    }
    return out;
}

bool Intersects(const Box& a, const Box& b) noexcept
{
    for (int i = 0; i < 3; ++i)
        if (!(a.max[i] >= b.min[i] && b.max[i] >= a.min[i]))
            return false;
    return true;
}

// The floor (or, with `up`, the ceiling) of a grid coordinate as an index clamped to 0 ... last;
// false for NaN.
bool GridIndex(double g, bool up, int32_t last, int32_t& index) noexcept
{
    if (IsNaN(g))
        return false;
    g = up ? std::ceil(g) : std::floor(g);
    index = g <= 0.0 ? 0 : (g >= double(last) ? last : int32_t(g));
    return true;
}

// Samples per block side: the spacing in cells, truncated; one cell for a spacing that is not a
// positive finite number or below two cells, and never more than the grid.
int32_t StepOf(float spacing, float width, int32_t last) noexcept
{
    if (!(spacing > 0.0f) || !std::isfinite(spacing))
        return 1;
    const float cell = width / float(last);
    const float q = spacing / (cell > 0.0001f ? cell : 0.0001f);
    if (!(q >= 2.0f))
        return 1;
    return q >= float(last) ? last : int32_t(q);
}

bool WorldMatrixUsable(const core::Float4x4& world) noexcept
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(world.Data()[i]))
            return false;
    const float det = core::Determinant(world);
    return std::fabs(det) > kSingularDeterminant;
}

// Row vectors: p' = x row0 + y row1 + z row2 + row3.
core::Float3 TransformPoint(const core::Float4x4& m, float x, float y, float z) noexcept
{
    return {x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
            x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
            x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]};
}

// One terrain's triangles over the sample rectangle x0 ... x1, z0 ... z1 (x0 < x1, z0 < z1, all
// inside the grid) in blocks of `step` samples. Each block's two left corners are the previous
// block's right ones, so a block reads and transforms two new samples. The matrix is taken by
// value: a copy nothing else can reach need not be read again after every vertex written.
// Flattened so that the appends are inlined: as calls, the six appends of a block cost twice what
// the rest of it does.
__attribute__((flatten)) void AppendBlocks(const Heightfield& field, const core::Float4x4 world, int32_t x0,
                                           int32_t z0, int32_t x1, int32_t z1, int32_t step,
                                           core::Array<core::Float3>& triangles)
{
    const uint64_t blocksX = (uint64_t(x1 - x0) + uint64_t(step) - 1) / uint64_t(step);
    const uint64_t blocksZ = (uint64_t(z1 - z0) + uint64_t(step) - 1) / uint64_t(step);
    const uint64_t rowVertices = blocksX * 6u;
    // The grid's N x N samples exist in memory, so this product of at most (N - 1)^2 cannot wrap.
    const uint64_t reserved = triangles.Size() + rowVertices * blocksZ;
    triangles.Reserve(reserved);
    if (triangles.Capacity() < reserved)
        return; // the allocation failed and was reported

    const int32_t size = field.Size();
    const float n1 = float(size - 1);
    const core::Float2 extent = field.WorldSize();
    const float minY = field.MinY();
    const float range = field.MaxY() - minY;
    const uint16_t* samples = field.Samples().Data();
    const bool holes = field.HasHoles();
    // The same arithmetic as GridToWorld and GetHeightAtGrid, on indices already inside the grid.
    const auto corner = [&](int32_t x, int32_t z, float localZ) noexcept {
        const float localX = (float(x) / n1 - 0.5f) * extent.x;
        const float height = minY + float(samples[uint64_t(z) * uint64_t(size) + uint64_t(x)]) / 65535.0f * range;
        return TransformPoint(world, localX, height, localZ);
    };

    for (int32_t za = z0; za < z1;)
    {
        const int32_t zb = z1 - za > step ? za + step : z1;
        const float localZa = (float(za) / n1 - 0.5f) * extent.y;
        const float localZb = (float(zb) / n1 - 0.5f) * extent.y;
        core::Float3 a0 = corner(x0, za, localZa);
        core::Float3 a1 = corner(x0, zb, localZb);
        for (int32_t xa = x0; xa < x1;)
        {
            const int32_t xb = x1 - xa > step ? xa + step : x1;
            const core::Float3 b0 = corner(xb, za, localZa);
            const core::Float3 b1 = corner(xb, zb, localZb);
            if (!holes || !field.BlockHasHole(xa, za, xb, zb))
            {
                // (xa, za), (xa, zb), (xb, zb) and (xa, za), (xb, zb), (xb, za): counter-clockwise
                // seen from above, so both normals point up in terrain space.
                triangles.PushBack(a0);
                triangles.PushBack(a1);
                triangles.PushBack(b1);
                triangles.PushBack(a0);
                triangles.PushBack(b1);
                triangles.PushBack(b0);
            }
            a0 = b0;
            a1 = b1;
            xa = xb;
        }
        za = zb;
    }
}

} // namespace

void TerrainComponentManager::CollectStaticGeometry(fs::Scene& scene, const core::AABB& bounds, float spacing,
                                                    core::Array<core::Float3>& triangles)
{
    Box query{};
    const float corners[6] = {bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z};
    for (int i = 0; i < 6; ++i)
    {
        double v = corners[i];
        if (IsNaN(v))
            return;
        // An infinite corner stands for "as far as there is": the largest float keeps the centre
        // and extents finite.
        v = v < -double(FLT_MAX) ? -double(FLT_MAX) : (v > double(FLT_MAX) ? double(FLT_MAX) : v);
        (i < 3 ? query.min[i] : query.max[i - 3]) = v;
    }

    for (uint64_t i = 0; i < m_components.Size(); ++i)
    {
        const TerrainComponent& component = m_components[i];
        const fs::EntityHandle owner = m_owners[i];
        const TerrainResource* terrain = component.terrain.Get();
        if (terrain == nullptr)
            continue;
        const Heightfield* field = terrain->heightfield.Get();
        if (field == nullptr || field->Size() < 2 || !scene.IsEffectivelyActive(owner))
            continue;
        const core::Float4x4 world = scene.GetWorldMatrix(owner);
        if (!WorldMatrixUsable(world))
            continue;

        const core::Float2 extent = field->WorldSize();
        const Box local{{-double(extent.x) * 0.5, double(field->MinY()), -double(extent.y) * 0.5},
                        {double(extent.x) * 0.5, double(field->MaxY()), double(extent.y) * 0.5}};
        if (!Intersects(TransformBox(world, local), query))
            continue;

        const Box inside = TransformBox(core::Inverse(world), query);
        const int32_t last = field->Size() - 1;
        const auto grid = [&](double coordinate, float worldSize) {
            return (coordinate / double(worldSize) + 0.5) * double(last);
        };
        int32_t x0 = 0;
        int32_t z0 = 0;
        int32_t x1 = 0;
        int32_t z1 = 0;
        if (!GridIndex(grid(inside.min[0], extent.x), false, last, x0) ||
            !GridIndex(grid(inside.min[2], extent.y), false, last, z0) ||
            !GridIndex(grid(inside.max[0], extent.x), true, last, x1) ||
            !GridIndex(grid(inside.max[2], extent.y), true, last, z1))
            continue;
        if (x1 <= x0 || z1 <= z0)
            continue;
        AppendBlocks(*field, world, x0, z0, x1, z1, StepOf(spacing, extent.x, last), triangles);
    }
}

} // namespace engine::terrain
