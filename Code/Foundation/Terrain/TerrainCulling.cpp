#include "Foundation/Terrain/TerrainCulling.h"

#include <algorithm>
#include <cmath>

namespace foundation::terrain {

namespace {

// What SelectChunkLod takes from the matrices and the bias, worked out once per draw list. Each
// chunk's level comes from the same operations in the same order whether it is asked alone or in
// a list, so both give the same level.
struct LodContext
{
    const core::Float4x4* world = nullptr;
    const core::Float4x4* view = nullptr;
    float focal = 0.0f;
    float radiusScale = 1.0f;
    float biasFactor = 1.0f;
    bool perspective = false;
    core::Span<const float> thresholds;
};

// The length of the longest basis row: how far `world` stretches the chunk's radius at most.
float LargestAxisScale(const core::Float4x4& world) noexcept
{
    float largest = 0.0f;
    for (int r = 0; r < 3; ++r)
    {
        const core::Float3 axis{world.m[r][0], world.m[r][1], world.m[r][2]};
        largest = std::max(largest, LengthSquared(axis));
    }
    return std::sqrt(largest);
}

LodContext MakeLodContext(const core::Float4x4& world, const core::Float4x4& view, const core::Float4x4& projection,
                          core::Span<const float> thresholds, float lodBias) noexcept
{
    LodContext context;
    context.world = &world;
    context.view = &view;
    context.focal = projection.m[1][1];
    context.radiusScale = LargestAxisScale(world);
    context.biasFactor = lodBias != 0.0f ? std::exp2(-lodBias) : 1.0f;
    context.perspective = projection.m[3][3] == 0.0f;
    context.thresholds = thresholds;
    return context;
}

uint32_t ChunkLod(const LodContext& context, const TerrainChunk& chunk) noexcept
{
    const uint64_t count = context.thresholds.Size();
    if (count < 2)
        return 0;
    const core::Float3 c = chunk.bounds.Center();
    const float radius = Length(chunk.bounds.Extents()) * context.radiusScale;
    float metric = context.focal * radius;
    if (context.perspective)
    {
        const core::Float4x4& w = *context.world;
        const core::Float4x4& v = *context.view;
        const float wx = c.x * w.m[0][0] + c.y * w.m[1][0] + c.z * w.m[2][0] + w.m[3][0];
        const float wy = c.x * w.m[0][1] + c.y * w.m[1][1] + c.z * w.m[2][1] + w.m[3][1];
        const float wz = c.x * w.m[0][2] + c.y * w.m[1][2] + c.z * w.m[2][2] + w.m[3][2];
        const float z = wx * v.m[0][2] + wy * v.m[1][2] + wz * v.m[2][2] + v.m[3][2];
        const float depth = -z;
        // Written so that a depth that is not a number also falls back to the camera plane.
        metric = metric / (depth > 0.001f ? depth : 0.001f);
    }
    metric = metric * context.biasFactor;
    const float* t = context.thresholds.Data();
    for (uint64_t i = 0; i + 1 < count; ++i)
        if (t[i + 1] <= metric)
            return uint32_t(i);
    return uint32_t(count - 1);
}

} // namespace

void TerrainQuadtree::Build(core::Span<const TerrainChunk> chunks, int32_t chunksPerSide)
{
    m_nodes.Clear();
    m_chunks = chunks;
    m_chunksPerSide = chunksPerSide;
    if (chunksPerSide <= 0)
        return;
    const int64_t count = int64_t(chunksPerSide) * int64_t(chunksPerSide);
    if (count > INT32_MAX || uint64_t(count) > chunks.Size())
        return;
    // Every inner node has at least two children, so a tree of L leaves has fewer than 2L nodes.
    m_nodes.Reserve(uint64_t(2 * count - 1));
    BuildNode(0, chunksPerSide, 0, chunksPerSide);
}

int32_t TerrainQuadtree::BuildNode(int32_t x0, int32_t x1, int32_t z0, int32_t z1)
{
    const int32_t index = int32_t(m_nodes.Size());
    {
        Node& node = m_nodes.EmplaceBack();
        node.bounds = core::AABB::Empty();
    }
    if (x1 - x0 == 1 && z1 - z0 == 1)
    {
        Node& node = m_nodes[uint64_t(index)];
        node.chunkIndex = x0 + z0 * m_chunksPerSide;
        node.bounds = m_chunks[uint64_t(node.chunkIndex)].bounds;
        return index;
    }
    const int32_t xm = x1 - x0 > 1 ? (x0 + x1) / 2 : x1;
    const int32_t zm = (z0 + z1) / 2;
    const int32_t rowRanges[2][2] = {{z0, zm}, {zm, z1}};
    const int rangeCount = z1 - z0 >= 2 ? 2 : 1;
    int32_t children[4] = {-1, -1, -1, -1};
    int32_t childCount = 0;
    core::AABB bounds = core::AABB::Empty();
    const auto addChild = [&](int32_t cx0, int32_t cx1, int32_t cz0, int32_t cz1) {
        const int32_t child = BuildNode(cx0, cx1, cz0, cz1);
        // Built children may have moved the node array: read the child only after the call.
        const core::AABB& childBounds = m_nodes[uint64_t(child)].bounds;
        bounds.min = {std::min(bounds.min.x, childBounds.min.x), std::min(bounds.min.y, childBounds.min.y),
                      std::min(bounds.min.z, childBounds.min.z)};
        bounds.max = {std::max(bounds.max.x, childBounds.max.x), std::max(bounds.max.y, childBounds.max.y),
                      std::max(bounds.max.z, childBounds.max.z)};
        children[childCount++] = child;
    };
    for (int r = 0; r < rangeCount; ++r)
    {
        const int32_t cz0 = rangeCount == 2 ? rowRanges[r][0] : z0;
        const int32_t cz1 = rangeCount == 2 ? rowRanges[r][1] : z1;
        addChild(x0, xm, cz0, cz1);
        if (x1 - x0 >= 2)
            addChild(xm, x1, cz0, cz1);
    }
    Node& node = m_nodes[uint64_t(index)];
    node.bounds = bounds;
    node.childCount = childCount;
    for (int i = 0; i < 4; ++i)
        node.children[i] = children[i];
    return index;
}

void TerrainQuadtree::Cull(const core::BoundingFrustum& frustum, core::Array<int32_t>& out) const
{
    CullNodes(Nodes(), frustum, out);
}

void TerrainQuadtree::CullNodes(core::Span<const Node> nodes, const core::BoundingFrustum& frustum,
                                core::Array<int32_t>& out)
{
    out.Clear();
    if (!nodes.IsEmpty())
        CullNodeIn(nodes, 0, frustum, out);
}

namespace {

// The walk carries the planes a node still has to be tested against. A node whose box lies wholly
// on the inner side of a plane passes that plane on to no child: a child's box lies inside its
// parent's, and a plane's signed distance, rounded step by step, never grows as a corner moves
// towards its inner side, so the child's nearest corner could not lie outside it either. Each test
// is Contains(BoundingFrustum, AABB)'s own (outside when the nearest corner lies beyond a plane,
// wholly inside when even the farthest lies within), so the list is the one testing every node
// against all six planes gives, with far fewer tests where a grazing view crosses few planes.
void Walk(core::Span<const TerrainQuadtree::Node> nodes, int32_t index, const core::Plane* planes, uint32_t mask,
          core::Array<int32_t>& out)
{
    CORE_ASSERT(index >= 0 && uint64_t(index) < nodes.Size());
    if (index < 0 || uint64_t(index) >= nodes.Size())
        return;
    const TerrainQuadtree::Node& node = nodes.Data()[index];
    const core::AABB& box = node.bounds;
    for (uint32_t p = 0; p < 6; ++p)
    {
        if ((mask & (1u << p)) == 0)
            continue;
        const core::Float3 n = planes[p].normal;
        const core::Float3 nearest{n.x >= 0 ? box.min.x : box.max.x, n.y >= 0 ? box.min.y : box.max.y,
                                   n.z >= 0 ? box.min.z : box.max.z};
        if (planes[p].SignedDistance(nearest) > 0.0f)
            return;
        const core::Float3 farthest{n.x >= 0 ? box.max.x : box.min.x, n.y >= 0 ? box.max.y : box.min.y,
                                    n.z >= 0 ? box.max.z : box.min.z};
        if (!(planes[p].SignedDistance(farthest) >= 0.0f))
            mask &= ~(1u << p);
    }
    if (node.chunkIndex >= 0)
    {
        out.PushBack(node.chunkIndex);
        return;
    }
    const int32_t childCount = std::min(node.childCount, 4);
    for (int32_t i = 0; i < childCount; ++i)
    {
        const int32_t child = node.children[i];
        CORE_ASSERT(child > index);
        if (child > index)
            Walk(nodes, child, planes, mask, out);
    }
}

} // namespace

void TerrainQuadtree::CullNodeIn(core::Span<const Node> nodes, int32_t index, const core::BoundingFrustum& frustum,
                                 core::Array<int32_t>& out)
{
    Walk(nodes, index, frustum.Planes(), 0x3Fu, out);
}

uint32_t SelectChunkLod(const TerrainChunk& chunk, const core::Float4x4& world, const core::Float4x4& view,
                        const core::Float4x4& projection, core::Span<const float> thresholds, float lodBias) noexcept
{
    return ChunkLod(MakeLodContext(world, view, projection, thresholds, lodBias), chunk);
}

void ExtractVisibleChunkDraws(core::Span<const TerrainQuadtree::Node> nodes, core::Span<const TerrainChunk> chunks,
                              const core::Float4x4& world, const core::Float4x4& view,
                              const core::Float4x4& projection, const core::BoundingFrustum& frustum,
                              core::Span<const float> thresholds, float lodBias, core::Array<ChunkDraw>& out,
                              core::Array<int32_t>& scratch)
{
    out.Clear();
    TerrainQuadtree::CullNodes(nodes, frustum, scratch);
    out.Reserve(scratch.Size());
    const LodContext context = MakeLodContext(world, view, projection, thresholds, lodBias);
    for (int32_t index : scratch)
    {
        CORE_ASSERT(index >= 0 && uint64_t(index) < chunks.Size());
        if (index < 0 || uint64_t(index) >= chunks.Size())
            continue;
        out.PushBack({index, ChunkLod(context, chunks.Data()[index])});
    }
}

void ExtractVisibleChunkDraws(core::Span<const TerrainQuadtree::Node> nodes, core::Span<const TerrainChunk> chunks,
                              const core::Float4x4& world, const core::Float4x4& view,
                              const core::Float4x4& projection, const core::BoundingFrustum& frustum,
                              core::Span<const float> thresholds, float lodBias, core::Array<ChunkDraw>& out)
{
    core::Array<int32_t> scratch;
    ExtractVisibleChunkDraws(nodes, chunks, world, view, projection, frustum, thresholds, lodBias, out, scratch);
}

} // namespace foundation::terrain
