// The chunk quadtree's shapes, culling against a brute-force walk of every chunk, level selection
// by its metric (bias, depth, projection kind, the world's scale), and visible draw lists.
#include "Foundation/Terrain/TerrainCulling.h"

#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

namespace core = foundation::core;
using foundation::terrain::ChunkDraw;
using foundation::terrain::ExtractVisibleChunkDraws;
using foundation::terrain::kChunkLodThresholds;
using foundation::terrain::SelectChunkLod;
using foundation::terrain::TerrainChunk;
using foundation::terrain::TerrainQuadtree;
using Node = TerrainQuadtree::Node;

constexpr float kPi = 3.14159265f;

// n x n chunks 10 units wide around the origin, heights varying from chunk to chunk.
core::Array<TerrainChunk> Grid(int32_t n)
{
    core::Array<TerrainChunk> chunks;
    for (int32_t row = 0; row < n; ++row)
        for (int32_t column = 0; column < n; ++column)
        {
            TerrainChunk& chunk = chunks.EmplaceBack();
            chunk.column = column;
            chunk.row = row;
            chunk.firstSampleX = 64 * column;
            chunk.firstSampleZ = 64 * row;
            const float x0 = float(column - n / 2) * 10.0f;
            const float z0 = float(row - n / 2) * 10.0f;
            const float low = float((column * 7 + row * 3) % 5);
            chunk.bounds = {{x0, low, z0}, {x0 + 10.0f, low + float((column + 2 * row) % 4) + 0.5f, z0 + 10.0f}};
        }
    return chunks;
}

std::vector<int32_t> ToVector(const core::Array<int32_t>& a)
{
    return std::vector<int32_t>(a.begin(), a.end());
}

// Chunk indices of the leaves in tree order: Build appends nodes depth first, so that is the
// order of the node list.
std::vector<int32_t> LeavesInOrder(core::Span<const Node> nodes)
{
    std::vector<int32_t> leaves;
    for (const Node& node : nodes)
        if (node.chunkIndex >= 0)
            leaves.push_back(node.chunkIndex);
    return leaves;
}

core::BoundingFrustum Everything()
{
    return core::BoundingFrustum(core::Float4x4::OrthographicRH(1e6f, 1e6f, -1e6f, 1e6f));
}

// An orthographic projection whose vertical focal scale is `focal`.
core::Float4x4 Ortho(float focal)
{
    core::Float4x4 p;
    p.m[1][1] = focal;
    return p;
}

// A perspective projection (m[3][3] = 0) with focal scale `focal`.
core::Float4x4 Perspective(float focal)
{
    core::Float4x4 p;
    p.m[1][1] = focal;
    p.m[2][3] = -1.0f;
    p.m[3][3] = 0.0f;
    return p;
}

core::Float4x4 Translation(float x, float y, float z)
{
    core::Float4x4 m;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

core::Float4x4 Scaling(float x, float y, float z)
{
    core::Float4x4 m;
    m.m[0][0] = x;
    m.m[1][1] = y;
    m.m[2][2] = z;
    return m;
}

// A chunk centred at `centre` whose half extents have length `radius` (all along x).
TerrainChunk Chunk(core::Float3 centre, float radius)
{
    TerrainChunk chunk;
    chunk.bounds = core::AABB::FromCenterExtents(centre, {radius, 0.0f, 0.0f});
    return chunk;
}

const core::Span<const float> kThresholds{kChunkLodThresholds, 7};

TEST(TerrainQuadtree, Shapes)
{
    core::Array<TerrainChunk> one = Grid(1);
    TerrainQuadtree tree;
    tree.Build(one, 1);
    ASSERT_EQ(tree.NodeCount(), 1u);
    EXPECT_EQ(tree.Nodes()[0].chunkIndex, 0);
    EXPECT_EQ(tree.Nodes()[0].childCount, 0);
    EXPECT_EQ(tree.Nodes()[0].bounds.min, one[0].bounds.min);
    EXPECT_EQ(tree.Nodes()[0].bounds.max, one[0].bounds.max);

    // 3 x 3: the root splits at column 1 and row 1 into ranges of widths 1 and 2.
    core::Array<TerrainChunk> nine = Grid(3);
    tree.Build(nine, 3);
    const core::Span<const Node> nodes = tree.Nodes();
    const Node& root = nodes[0];
    EXPECT_EQ(root.chunkIndex, -1);
    ASSERT_EQ(root.childCount, 4);
    struct Child
    {
        int32_t childCount;
        std::vector<int32_t> leaves; // of its subtree, in tree order
    };
    const Child expected[4] = {
        {0, {0}},          // columns 0..1, rows 0..1: a leaf
        {2, {1, 2}},       // two wide, one tall
        {2, {3, 6}},       // one wide, two tall
        {4, {4, 5, 7, 8}}, // two by two
    };
    for (int c = 0; c < 4; ++c)
    {
        SCOPED_TRACE(c);
        const int32_t index = root.children[c];
        ASSERT_GT(index, 0);
        const Node& child = nodes[uint64_t(index)];
        EXPECT_EQ(child.childCount, expected[c].childCount);
        const int32_t end = c < 3 ? root.children[c + 1] : int32_t(nodes.Size());
        EXPECT_EQ(LeavesInOrder({nodes.Data() + index, uint64_t(end - index)}), expected[c].leaves);
        for (int k = child.childCount; k < 4; ++k)
            EXPECT_EQ(child.children[k], -1);
    }
    EXPECT_EQ(nodes[uint64_t(root.children[0])].chunkIndex, 0);
    // The root's bounds are the union of all chunks.
    core::AABB all = core::AABB::Empty();
    for (const TerrainChunk& chunk : nine)
    {
        all.Expand(chunk.bounds.min);
        all.Expand(chunk.bounds.max);
    }
    EXPECT_EQ(root.bounds.min, all.min);
    EXPECT_EQ(root.bounds.max, all.max);

    core::Array<int32_t> visible;
    tree.Cull(Everything(), visible);
    EXPECT_EQ(ToVector(visible), (std::vector<int32_t>{0, 1, 2, 3, 6, 4, 5, 7, 8}));

    // Extra chunks beyond N^2 are not used.
    tree.Build(nine, 2);
    tree.Cull(Everything(), visible);
    EXPECT_EQ(ToVector(visible), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(TerrainQuadtree, EmptyTrees)
{
    core::Array<TerrainChunk> chunks = Grid(3);
    struct Case
    {
        uint64_t chunkCount;
        int32_t perSide;
    };
    const Case cases[] = {{9, 0}, {9, -1}, {8, 3}, {0, 1}, {9, INT32_MAX}, {9, 46341}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.perSide);
        TerrainQuadtree tree;
        tree.Build(chunks, 3);
        tree.Build({chunks.Data(), c.chunkCount}, c.perSide);
        EXPECT_TRUE(tree.IsEmpty());
        EXPECT_EQ(tree.NodeCount(), 0u);
        core::Array<int32_t> visible;
        visible.PushBack(42);
        tree.Cull(Everything(), visible);
        EXPECT_TRUE(visible.IsEmpty());
        visible.PushBack(42);
        TerrainQuadtree::CullNodes(tree.Nodes(), Everything(), visible);
        EXPECT_TRUE(visible.IsEmpty());
    }
}

// Frusta of a 16 x 16 grid under a terrain transform (moved, scaled, turned), each expressed in
// terrain-local space as the renderer builds them.
struct View
{
    const char* name;
    core::Float3 eye, target;
};

const View kViews[] = {
    {"from high above", {0.0f, 400.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
    {"grazing across", {-70.0f, 3.0f, -70.0f}, {100.0f, 0.0f, 60.0f}},
    {"into a corner", {10.0f, 20.0f, 10.0f}, {200.0f, 0.0f, 200.0f}},
    {"looking away", {0.0f, 5.0f, 200.0f}, {0.0f, 5.0f, 400.0f}},
    {"down at one chunk", {3.0f, 15.0f, 3.0f}, {3.0f, 0.0f, 3.1f}},
};

core::Float4x4 TerrainWorld()
{
    return Scaling(2.0f, 1.0f, 2.0f) * core::Float4x4::RotationY(0.3f) * Translation(5.0f, -2.0f, 7.0f);
}

TEST(TerrainQuadtree, CullMatchesEveryChunkTestedAlone)
{
    core::Array<TerrainChunk> chunks = Grid(16);
    TerrainQuadtree tree;
    tree.Build(chunks, 16);
    const std::vector<int32_t> order = LeavesInOrder(tree.Nodes());
    ASSERT_EQ(order.size(), 256u);
    const core::Float4x4 world = TerrainWorld();
    const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(kPi / 3.0f, 16.0f / 9.0f, 0.1f, 1000.0f);
    for (const View& v : kViews)
    {
        SCOPED_TRACE(v.name);
        const core::Float4x4 view = core::Float4x4::LookAtRH(v.eye, v.target, {0.0f, 1.0f, 0.0f});
        const core::BoundingFrustum frustum(world * view * projection);
        std::vector<int32_t> expected;
        for (int32_t index : order)
            if (core::Contains(frustum, chunks[uint64_t(index)].bounds) != core::Containment::Outside)
                expected.push_back(index);

        core::Array<int32_t> visible;
        visible.PushBack(-5);
        tree.Cull(frustum, visible);
        EXPECT_EQ(ToVector(visible), expected);
        // The static form over a copy of the nodes, and a subtree appended to what is there.
        std::vector<Node> copy(tree.Nodes().begin(), tree.Nodes().end());
        const core::Span<const Node> copied{copy.data(), copy.size()};
        TerrainQuadtree::CullNodes(copied, frustum, visible);
        EXPECT_EQ(ToVector(visible), expected);
        core::Array<int32_t> appended;
        appended.PushBack(-5);
        TerrainQuadtree::CullNodeIn(copied, 0, frustum, appended);
        ASSERT_EQ(appended.Size(), expected.size() + 1);
        EXPECT_EQ(appended[0], -5);

        // The draw list: the same chunks in the same order, each at its own level.
        core::Array<ChunkDraw> draws;
        draws.PushBack({77, 3});
        ExtractVisibleChunkDraws(copied, chunks, world, view, projection, frustum, kThresholds, 0.5f, draws);
        ASSERT_EQ(draws.Size(), expected.size());
        for (uint64_t i = 0; i < draws.Size(); ++i)
        {
            EXPECT_EQ(draws[i].chunkIndex, expected[i]);
            EXPECT_EQ(draws[i].lod, SelectChunkLod(chunks[uint64_t(expected[i])], world, view, projection,
                                                   kThresholds, 0.5f));
        }
    }
    // Orthographic views from above whose side planes fall on chunk edges: boxes that only touch a
    // plane from outside are seen, as Contains has it.
    for (float width : {40.0f, 60.0f, 30.0f})
    {
        SCOPED_TRACE(width);
        const core::Float4x4 view = core::Float4x4::LookAtRH({0.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0, 0, -1});
        const core::BoundingFrustum frustum(view * core::Float4x4::OrthographicRH(width, width, 1.0f, 200.0f));
        std::vector<int32_t> expected;
        for (int32_t index : order)
            if (core::Contains(frustum, chunks[uint64_t(index)].bounds) != core::Containment::Outside)
                expected.push_back(index);
        core::Array<int32_t> visible;
        tree.Cull(frustum, visible);
        EXPECT_EQ(ToVector(visible), expected);
        EXPECT_GE(expected.size(), uint64_t(width / 10.0f) * uint64_t(width / 10.0f));
    }
    // Most views see part of the grid: the walk did cull.
    const core::Float4x4 view = core::Float4x4::LookAtRH(kViews[1].eye, kViews[1].target, {0.0f, 1.0f, 0.0f});
    core::Array<int32_t> visible;
    tree.Cull(core::BoundingFrustum(world * view * projection), visible);
    EXPECT_LT(visible.Size(), 256u);
}

TEST(TerrainQuadtree, CallersScratchStopsAllocation)
{
    // Allocations counted through the arrays' own allocator.
    struct Counting final : core::IAllocator
    {
        void* Allocate(uint64_t size, uint64_t alignment) override
        {
            ++count;
            return core::DefaultAllocator().Allocate(size, alignment);
        }
        void Free(void* p) override { core::DefaultAllocator().Free(p); }
        int count = 0;
    } counting;
    core::Array<TerrainChunk> chunks = Grid(16);
    TerrainQuadtree tree;
    tree.Build(chunks, 16);
    core::Array<ChunkDraw> draws(counting);
    core::Array<int32_t> scratch(counting);
    const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.0f, 0.1f, 1000.0f);
    for (const View& v : kViews)
    {
        const core::Float4x4 view = core::Float4x4::LookAtRH(v.eye, v.target, {0.0f, 1.0f, 0.0f});
        const core::BoundingFrustum frustum(view * projection);
        ExtractVisibleChunkDraws(tree.Nodes(), chunks, core::Float4x4{}, view, projection, frustum, kThresholds, 0.0f,
                                 draws, scratch);
    }
    const int warmed = counting.count;
    EXPECT_GT(warmed, 0);
    for (const View& v : kViews)
    {
        const core::Float4x4 view = core::Float4x4::LookAtRH(v.eye, v.target, {0.0f, 1.0f, 0.0f});
        const core::BoundingFrustum frustum(view * projection);
        ExtractVisibleChunkDraws(tree.Nodes(), chunks, core::Float4x4{}, view, projection, frustum, kThresholds, 0.0f,
                                 draws, scratch);
        EXPECT_EQ(ToVector(scratch).size(), draws.Size());
    }
    EXPECT_EQ(counting.count, warmed);
}

TEST(TerrainQuadtree, BrokenNodeListsAreContractViolations)
{
    core::Array<TerrainChunk> chunks = Grid(2);
    TerrainQuadtree tree;
    tree.Build(chunks, 2);
    std::vector<Node> nodes(tree.Nodes().begin(), tree.Nodes().end());
    // A child pointing back at the root, and a leaf naming a chunk past the list.
    nodes[0].children[3] = 0;
    nodes[1].chunkIndex = 99;
    test::ScopedAssertCapture capture;
    core::Array<int32_t> visible;
    TerrainQuadtree::CullNodes({nodes.data(), nodes.size()}, Everything(), visible);
    EXPECT_EQ(capture.Count(), 1);
    EXPECT_EQ(ToVector(visible), (std::vector<int32_t>{99, 1, 2}));
    core::Array<ChunkDraw> draws;
    ExtractVisibleChunkDraws({nodes.data(), nodes.size()}, chunks, core::Float4x4{}, core::Float4x4{}, Ortho(1.0f),
                             Everything(), kThresholds, 0.0f, draws);
    EXPECT_EQ(capture.Count(), 3);
    ASSERT_EQ(draws.Size(), 2u);
    EXPECT_EQ(draws[0].chunkIndex, 1);
    TerrainQuadtree::CullNodeIn({nodes.data(), nodes.size()}, 7, Everything(), visible);
    EXPECT_EQ(capture.Count(), 4);
}

TEST(ChunkLod, ByMetric)
{
    struct Case
    {
        const char* name;
        float radius;
        float lodBias;
        uint32_t lod;
    };
    // Orthographic, focal scale 1: the metric is the radius times 2^-lodBias.
    const Case cases[] = {
        {"huge", 1e9f, 0.0f, 0},         {"0.3", 0.3f, 0.0f, 0},         {"0.3, bias 1", 0.3f, 1.0f, 1},
        {"0.3, bias -2", 0.02f, -2.0f, 1}, {"at 0.25", 0.25f, 0.0f, 0},    {"under 0.25", 0.2499f, 0.0f, 1},
        {"at 0.08", 0.08f, 0.0f, 1},     {"at 0.03", 0.03f, 0.0f, 2},    {"at 0.012", 0.012f, 0.0f, 3},
        {"at 0.005", 0.005f, 0.0f, 4},   {"at 0.002", 0.002f, 0.0f, 5},  {"under 0.002", 0.0019f, 0.0f, 6},
        {"nothing", 0.0f, 0.0f, 6},
    };
    const core::Float4x4 identity;
    for (const Case& c : cases)
        EXPECT_EQ(SelectChunkLod(Chunk({0.0f, 0.0f, 0.0f}, c.radius), identity, identity, Ortho(1.0f), kThresholds,
                                 c.lodBias),
                  c.lod)
            << c.name;

    // Under two thresholds every chunk is level 0.
    const float one[1] = {1.0f};
    for (core::Span<const float> thresholds : {core::Span<const float>{}, core::Span<const float>{one, 1}})
        EXPECT_EQ(SelectChunkLod(Chunk({0.0f, 0.0f, 0.0f}, 1e-6f), identity, identity, Ortho(1.0f), thresholds, 0.0f),
                  0u);
    // The radius is the length of the half extents, not one of them.
    TerrainChunk diagonal;
    diagonal.bounds = core::AABB::FromCenterExtents({0.0f, 0.0f, 0.0f}, {0.06f, 0.0f, 0.08f}); // radius 0.1
    EXPECT_EQ(SelectChunkLod(diagonal, identity, identity, Ortho(1.0f), kThresholds, 0.0f), 1u);
    EXPECT_EQ(SelectChunkLod(diagonal, identity, identity, Ortho(3.0f), kThresholds, 0.0f), 0u);
}

TEST(ChunkLod, ByDepth)
{
    struct Case
    {
        const char* name;
        core::Float4x4 projection;
        core::Float3 centre; // terrain-local
        core::Float4x4 world;
        core::Float4x4 view;
        uint32_t lod;
    };
    const core::Float4x4 identity;
    // Radius 0.5 and focal scale 2: the metric is 1 / depth under a perspective projection.
    const Case cases[] = {
        {"depth 4", Perspective(2.0f), {0.0f, 0.0f, -4.0f}, identity, identity, 0},
        {"depth 8", Perspective(2.0f), {0.0f, 0.0f, -8.0f}, identity, identity, 1},
        {"depth 8 by the world", Perspective(2.0f), {0.0f, 0.0f, 0.0f}, Translation(0.0f, 0.0f, -8.0f), identity, 1},
        {"depth 8 by the view", Perspective(2.0f), {0.0f, 0.0f, 0.0f}, identity, Translation(1.0f, 1.0f, -8.0f), 1},
        {"depth 100", Perspective(2.0f), {0.0f, 0.0f, -100.0f}, identity, identity, 4},
        {"on the camera plane", Perspective(2.0f), {0.0f, 0.0f, 0.0f}, identity, identity, 0},
        {"behind the camera", Perspective(2.0f), {0.0f, 0.0f, 50.0f}, identity, identity, 0},
        {"orthographic far away", Ortho(0.1f), {0.0f, 0.0f, -1000.0f}, identity, identity, 2},
        {"orthographic behind", Ortho(0.1f), {0.0f, 0.0f, 1000.0f}, identity, identity, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectChunkLod(Chunk(c.centre, 0.5f), c.world, c.view, c.projection, kThresholds, 0.0f), c.lod)
            << c.name;
}

TEST(ChunkLod, ScaledTerrainIsMeasuredAtItsDrawnSize)
{
    const core::Float4x4 view = core::Float4x4::LookAtRH({0.0f, 30.0f, 60.0f}, {0.0f, 0.0f, 0.0f}, {0, 1, 0});
    const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(kPi / 3.0f, 1.5f, 0.1f, 1000.0f);
    const TerrainChunk chunk = Chunk({10.0f, 1.0f, -5.0f}, 1.0f);
    for (float scale : {2.0f, 3.0f, 0.25f})
    {
        SCOPED_TRACE(scale);
        const TerrainChunk drawn = Chunk({10.0f * scale, 1.0f * scale, -5.0f * scale}, scale);
        const uint32_t expected = SelectChunkLod(drawn, core::Float4x4{}, view, projection, kThresholds, 0.0f);
        EXPECT_EQ(SelectChunkLod(chunk, Scaling(scale, scale, scale), view, projection, kThresholds, 0.0f), expected);
        // The unscaled chunk at the drawn chunk's place would be measured a level off.
        EXPECT_NE(SelectChunkLod(Chunk(drawn.bounds.Center(), 1.0f), core::Float4x4{}, view, projection, kThresholds,
                                 0.0f),
                  expected);
    }
    // A stretch along one axis counts in full.
    const core::Float4x4 identity;
    EXPECT_EQ(SelectChunkLod(Chunk({0.0f, 0.0f, 0.0f}, 0.1f), Scaling(1.0f, 3.0f, 1.0f), identity, Ortho(1.0f),
                             kThresholds, 0.0f),
              0u);
    EXPECT_EQ(SelectChunkLod(Chunk({0.0f, 0.0f, 0.0f}, 0.1f), identity, identity, Ortho(1.0f), kThresholds, 0.0f),
              1u);
}

} // namespace
