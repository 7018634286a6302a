// The debug draw pass on a null device with the engine's own debug shaders compiled: the font
// atlas, the screen quads of text, rectangles and labels, which passes a view declares, the slots
// that keep each declaration's vertices apart, the pipeline cache with its eviction and reload
// rules, and the atlas upload that must succeed before the screen pass draws; the debug blit
// pass's push block, slots, pipeline cache and bind groups.
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/Render/DebugDrawPass.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace foundation::render {
namespace {

namespace rg = foundation::rendergraph;
using namespace foundation::rhi;
using rhi::TextureFormat;

// Counts pipelines made and destroyed and can take the graphics queue away.
class DebugPassDevice final : public rhi::null::NullDevice
{
public:
    DebugPassDevice() : NullDevice(core::DefaultAllocator()) { api = rhi::GraphicsApi::Vulkan; }
    rhi::Queue* GetQueue(rhi::QueueType type, uint32_t index) override
    {
        // While noQueue is set nothing can be submitted, which makes the font atlas upload fail.
        return noQueue ? nullptr : NullDevice::GetQueue(type, index);
    }
    int CreateRenderPipeline(const rhi::RenderPipelineDesc& desc, rhi::RenderPipeline*& out) override
    {
        // Only a pipeline that was really created is counted; the comma keeps both updates under
        // the one condition.
        const int status = NullDevice::CreateRenderPipeline(desc, out);
        if (status == rhi::kStatusOk && out)
            live.insert(out), ++made;
        return status;
    }
    void DestroyRenderPipeline(rhi::RenderPipeline*& pipeline) override
    {
        // The erase comes before the base call, which takes the pointer by reference and may clear
        // it.
        if (pipeline)
            live.erase(pipeline);
        NullDevice::DestroyRenderPipeline(pipeline);
    }

    // The live set holds the addresses of pipelines not yet destroyed, so a test can tell a
    // retired pipeline from a destroyed one. The made counter only grows, which lets a test see a
    // rebuild even when the number of live pipelines is unchanged.
    std::set<const void*> live;
    int made = 0;
    bool noQueue = false;
};

// Turns one entry of the encoder's method list into an empty override. The parameters keep their
// names but go unused, hence the warning switched off below.
#define DEBUG_PASS_TEST_IGNORE(name, params, args) \
    void name params override {}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Records the draw calls of an execute callback.
class DrawLog final : public rhi::RenderPassEncoder
{
public:
    // Methods from this list leave no trace in the log; the calls the tests look at are overridden
    // by hand below.
    RHI_RENDER_PASS_RECORDING(DEBUG_PASS_TEST_IGNORE)
    void SetPipeline(rhi::RenderPipeline* pipeline) override { pipelines.push_back(pipeline); }
    void SetBindGroup(uint32_t, rhi::BindGroup* group, rhi::Span<const uint32_t>) override { groups.push_back(group); }
    void SetPushConstants(rhi::ShaderStage, uint32_t offset, uint32_t size, const void* data) override
    {
        // The bytes are copied, since the caller's block may be gone once the callback returns.
        pushes.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        (void)offset;
    }
    void SetVertexBuffer(uint32_t, rhi::Buffer* buffer, uint64_t) override { buffers.push_back(buffer); }
    void SetIndexBuffer(rhi::Buffer*, rhi::IndexFormat, uint64_t) override {}
    // Keeps the vertex count and the first vertex of each draw, in that order; the instance
    // arguments are dropped.
    void Draw(uint32_t count, uint32_t, uint32_t first, uint32_t) override { draws.push_back({count, first}); }
    void DrawIndexed(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {}
    void DrawIndirect(rhi::Buffer*, uint64_t, uint32_t, uint32_t) override {}
    void DrawIndexedIndirect(rhi::Buffer*, uint64_t, uint32_t, uint32_t) override {}

    std::vector<rhi::RenderPipeline*> pipelines;
    std::vector<rhi::BindGroup*> groups;
    std::vector<std::vector<uint8_t>> pushes;
    std::vector<rhi::Buffer*> buffers;
    std::vector<std::pair<uint32_t, uint32_t>> draws;
};
#pragma GCC diagnostic pop

// Holds a debug draw pass and a render graph with two 64 x 64 transients. Tests declare passes
// through Geometry and Screen, then call Run to play one pass's callback into a DrawLog. The
// device, files and host are declared before the pass, which refers to the device and to the
// host's shader system.
class DebugDrawPassTest : public testing::Test
{
protected:
    void SetUp() override
    {
        host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
        ASSERT_TRUE(host.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        // Two frames in flight. Initialize is left to each test, so that one of them can take the
        // queue away first.
        pass = std::make_unique<DebugDrawPass>(device, *host.System(), 2);
        graph.BeginFrame(0);
        graph.SetOutputSize(64, 64);
        colour = graph.CreateTransient(u8"colour", rg::RGTextureDesc(TextureFormat::RGBA8Unorm, 64, 64));
        depth = graph.CreateTransient(u8"depth", rg::RGTextureDesc(TextureFormat::Depth32Float, 64, 64));
    }
    void TearDown() override
    {
        // The pass goes first, while the device and the shader system it was built on still exist.
        pass.reset();
        graph.Reset();
    }

    // The frame and view index are passed through because together they choose the vertex buffer
    // the declaration writes to. A null buffer is allowed for any of the three sources.
    void Geometry(const debug::DebugDraw* world, const debug::DebugDraw* scene, const debug::DebugDraw* view,
                  uint32_t frame, uint32_t viewIndex, TextureFormat format = TextureFormat::RGBA8Unorm)
    {
        pass->DeclareGeometry(graph, colour, depth, core::Float4x4::Identity(), world, scene, view, format,
                              TextureFormat::Depth32Float, 0, 0, 64, 64, frame, viewIndex);
    }
    // Fills only the first of the three buffer arguments, and always draws to the whole RGBA8Unorm
    // target.
    void Screen(const debug::DebugDraw* buffer, uint32_t frame, uint32_t viewIndex)
    {
        pass->DeclareScreen(graph, colour, core::Float4x4::Identity(), buffer, nullptr, nullptr,
                            TextureFormat::RGBA8Unorm, 0, 0, 64, 64, frame, viewIndex);
    }
    std::vector<std::string> PassNames() const
    {
        std::vector<std::string> names;
        // The name is built from pointer and size, so it does not rely on a terminating zero.
        for (const rg::RenderGraphPass* p : graph.Passes())
            names.emplace_back(reinterpret_cast<const char*>(p->name.Data()), p->name.Size());
        return names;
    }
    // Calls the callback directly, without compiling or executing the graph. The index is the
    // order of declaration since the last graph reset, and it must belong to a declared pass.
    DrawLog Run(uint32_t passIndex)
    {
        DrawLog log;
        graph.Passes()[passIndex]->renderCallback(log);
        return log;
    }

    DebugPassDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    std::unique_ptr<DebugDrawPass> pass;
    rg::RenderGraph graph{core::DefaultAllocator(), &device, {2}};
    rg::RGHandle colour;
    rg::RGHandle depth;
};

// 64-bit FNV-1a: xor the byte in, then multiply. The result depends on the order of the bytes, so
// moved texels show as well as changed ones.
uint64_t Fnv1a(const uint8_t* bytes, uint64_t size)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint64_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

TEST(DebugFontAtlasTest, CellsKeepTheirMarginsTheRectangleCellIsSolidAndTheBytesAreFixed)
{
    const core::Array<uint8_t> atlas = debug::GenerateTextureData();
    // 128 x 48 texels of one byte: 16 columns and 6 rows of 8 x 8 cells, which is 95 glyphs plus
    // one cell for rectangles.
    ASSERT_EQ(atlas.Size(), 6144u);
    auto texel = [&](uint32_t x, uint32_t y) { return atlas[uint64_t(y) * 128 + x]; };
    // This is cell 95, column 15 of row 5. Rectangles sample it, so one hole here would show in
    // each filled rectangle.
    for (uint32_t y = 40; y < 48; ++y)
        for (uint32_t x = 120; x < 128; ++x)
            EXPECT_EQ(texel(x, y), 255) << x << "," << y;
    // The last column and last row of each glyph cell stay empty, which keeps neighbouring glyphs
    // apart both on screen and in the atlas.
    for (uint32_t k = 0; k < 95; ++k)
    {
        const uint32_t x0 = 8 * (k % 16), y0 = 8 * (k / 16);
        for (uint32_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ(texel(x0 + 7, y0 + i), 0) << "glyph " << k;
            EXPECT_EQ(texel(x0 + i, y0 + 7), 0) << "glyph " << k;
        }
    }
    // Cell 0 is the space, because a glyph's cell is its character code minus 32.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(texel(x, y), 0) << "the space glyph is empty";
    // 'A' (cell 33: column 1, row 2) has ink; every texel is 0 or 255.
    uint32_t ink = 0;
    for (uint32_t y = 16; y < 24; ++y)
        for (uint32_t x = 8; x < 16; ++x)
            ink += texel(x, y) == 255;
    EXPECT_GT(ink, 10u);
    for (const uint8_t value : atlas)
        ASSERT_TRUE(value == 0 || value == 255);
    // The glyph table is part of the format of what the pass draws: a changed byte shows here.
    EXPECT_EQ(Fnv1a(atlas.Data(), atlas.Size()), 0x7FF28ACD65892E6Aull);
}

// One call on a DebugDraw and the quads it must produce. The entries of quads and maxUv belong
// together by index, and the colour is the one expected at the first vertex of each quad.
struct QuadCase
{
    const char* name;
    void (*fill)(debug::DebugDraw&);
    uint32_t width, height;
    std::vector<std::array<float, 6>> quads; // x0, y0, x1, y1 and minU, minV of each quad
    std::vector<std::array<float, 2>> maxUv;
    // Red sits in the lowest byte and alpha in the highest: half-transparent green is 0x8000FF00,
    // with alpha 0.5 * 255 rounded up to 128.
    uint32_t color;
};

TEST(DebugScreenQuadsTest, TextRectanglesAndLabelsGiveTheirQuads)
{
    // 'A' is cell 33, so it starts at u = 8 / 128 and v = 16 / 48; 'b' is cell 66, at 16 / 128 and
    // 32 / 48. In the right-aligned row four bytes at scale 2 take 64 pixels, so the text starts
    // at 800 - 5 - 64 = 731. The newline draws nothing but still advances 16 pixels, which puts
    // 'b' at 763. The label's origin projects to the middle of the 800 x 600 view, and its glyph's
    // top left corner goes there.
    const QuadCase cases[] = {
        {"text", [](debug::DebugDraw& d) { d.DrawScreenText(10, 20, u8"Ab", core::Color(1, 1, 1, 1)); }, 800, 600,
         {{10, 20, 18, 28, 0.0625f, 0.3333333f}, {18, 20, 26, 28, 0.125f, 0.6666667f}},
         {{0.125f, 0.5f}, {0.1875f, 0.8333333f}}, 0xFFFFFFFFu},
        {"right-aligned, skipped bytes advance",
         [](debug::DebugDraw& d) { d.DrawScreenTextRight(5, 0, u8"A\nb\xC3", core::Color(1, 1, 1, 1), 2.0f); }, 800,
         600, {{731, 0, 747, 16, 0.0625f, 0.3333333f}, {763, 0, 779, 16, 0.125f, 0.6666667f}},
         {{0.125f, 0.5f}, {0.1875f, 0.8333333f}}, 0xFFFFFFFFu},
        {"rectangle", [](debug::DebugDraw& d) { d.DrawScreenRect(5, 6, 30, 40, core::Color(0, 1, 0, 0.5f)); }, 800,
         600, {{5, 6, 35, 46, 0.9375f, 0.8333333f}}, {{1.0f, 1.0f}}, 0x8000FF00u},
        {"label at the origin", [](debug::DebugDraw& d) { d.DrawText3D({0, 0, 0}, u8"A", core::Color(1, 0, 0, 1)); },
         800, 600, {{400, 300, 408, 308, 0.0625f, 0.3333333f}}, {{0.125f, 0.5f}}, 0xFF0000FFu},
    };
    for (const QuadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        debug::DebugDraw draw;
        c.fill(draw);
        core::Array<DebugTextVertex> out;
        DebugDrawPass::BuildScreenQuads(out, &draw, core::Float4x4::Identity(), c.width, c.height);
        // Two triangles for each quad, six vertices without an index buffer. Skipped characters
        // must add none.
        ASSERT_EQ(out.Size(), c.quads.size() * 6);
        for (size_t q = 0; q < c.quads.size(); ++q)
        {
            const DebugTextVertex& first = out[q * 6];
            // Vertex 2 is the corner diagonal to vertex 0, so these two give the whole rectangle.
            // Vertex 5, checked below, is the corner with the x of the first and the y of the
            // opposite one.
            const DebugTextVertex& opposite = out[q * 6 + 2];
            EXPECT_FLOAT_EQ(first.x, c.quads[q][0]);
            EXPECT_FLOAT_EQ(first.y, c.quads[q][1]);
            EXPECT_FLOAT_EQ(opposite.x, c.quads[q][2]);
            EXPECT_FLOAT_EQ(opposite.y, c.quads[q][3]);
            EXPECT_NEAR(first.u, c.quads[q][4], 1e-5f);
            EXPECT_NEAR(first.v, c.quads[q][5], 1e-5f);
            EXPECT_NEAR(opposite.u, c.maxUv[q][0], 1e-5f);
            EXPECT_NEAR(opposite.v, c.maxUv[q][1], 1e-5f);
            EXPECT_EQ(first.color, c.color);
            EXPECT_EQ(out[q * 6 + 5].x, first.x);
            EXPECT_EQ(out[q * 6 + 5].y, opposite.y);
            EXPECT_EQ(first.z, 0.0f);
        }
    }
}

TEST(DebugScreenQuadsTest, LabelsWithClipWAtOrBelowZeroAreDropped)
{
    core::Float4x4 m; // w = 1 - z
    // The third row feeds z into w. The labels below get w = 0, -1 and 0.5, so only the last lies
    // in front of the viewer; dividing by the others would be undefined or mirror the label.
    m.m[2][3] = -1.0f;
    debug::DebugDraw draw;
    draw.DrawText3D({0, 0, 1}, u8"A", core::Color(1, 1, 1, 1));
    draw.DrawText3D({0, 0, 2}, u8"B", core::Color(1, 1, 1, 1));
    draw.DrawText3D({0, 0, 0.5f}, u8"C", core::Color(1, 1, 1, 1));
    core::Array<DebugTextVertex> out;
    DebugDrawPass::BuildScreenQuads(out, &draw, m, 800, 600);
    ASSERT_EQ(out.Size(), 6u);
    // The column of a glyph is its code modulo 16, since the offset of 32 is a multiple of 16. 'C'
    // gives column 3 and u = 0.1875, which tells it from 'A' and 'B'.
    EXPECT_NEAR(out[0].u, float('C' % 16) * 8.0f / 128.0f, 1e-6f);
    // A null buffer adds nothing and does not clear the output, so the six vertices of the call
    // before remain.
    DebugDrawPass::BuildScreenQuads(out, nullptr, m, 800, 600);
    EXPECT_EQ(out.Size(), 6u);
}

TEST_F(DebugDrawPassTest, AViewWithNullOrEmptyBuffersDeclaresNeitherPass)
{
    ASSERT_EQ(pass->Initialize(), 0);
    debug::DebugDraw empty;
    debug::DebugDraw textOnly; // bytes without a command draw nothing
    textOnly.AppendChars(u8"stray");
    const debug::DebugDraw* const buffers[] = {nullptr, &empty, &textOnly};
    for (const debug::DebugDraw* buffer : buffers)
    {
        // The same buffer goes in as world and scene, so both sources are covered. The graph is
        // not reset between rounds, and one check at the end covers all three buffers.
        Geometry(buffer, buffer, nullptr, 0, 0);
        Screen(buffer, 0, 0);
    }
    EXPECT_TRUE(PassNames().empty());
}

TEST_F(DebugDrawPassTest, GeometryDrawsEachRangeWithItsPipelineAndTheMatrixPushedEachTime)
{
    ASSERT_EQ(pass->Initialize(), 0);
    // The trailing true on the view's shapes selects the overlay pipelines; the world line keeps
    // the depth test.
    debug::DebugDraw world, view;
    world.DrawLine({0, 0, 0}, {1, 0, 0}, core::Color(1, 0, 0, 1));
    view.DrawLine({0, 1, 0}, {1, 1, 0}, core::Color(0, 1, 0, 1), true);
    view.DrawTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, core::Color(0, 0, 1, 1), true);
    Geometry(&world, nullptr, &view, 0, 0);
    ASSERT_EQ(PassNames(), std::vector<std::string>{"debug.geom"});
    const DebugDrawPass::Pipelines& cached = pass->GeomPipelines(0);
    const DrawLog log = Run(0);
    // No depth-tested triangle was drawn, so that range sets no pipeline at all.
    EXPECT_EQ(log.pipelines, (std::vector<rhi::RenderPipeline*>{cached.linesDepth, cached.linesOverlay,
                                                                 cached.trisOverlay}));
    // The ranges lie one after another in a single vertex buffer: two vertices from 0, two from 2
    // and three from 4. The buffer is therefore bound once.
    EXPECT_EQ(log.draws, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {2, 2}, {3, 4}}));
    ASSERT_EQ(log.pushes.size(), 3u);
    for (const auto& push : log.pushes)
        EXPECT_EQ(push.size(), 64u);
    EXPECT_EQ(log.buffers, std::vector<rhi::Buffer*>{pass->GeomBuffer(0)});
}

TEST_F(DebugDrawPassTest, TenViewsAndAScreenPassOfOneFrameKeepTheirOwnVertices)
{
    ASSERT_EQ(pass->Initialize(), 0);
    std::vector<debug::DebugDraw> views(10);
    // Each view's line carries its own index as x, which marks whose vertices a buffer holds. The
    // callbacks run only after all ten declarations, so a view that reused an earlier one's buffer
    // would have overwritten it by then.
    for (uint32_t v = 0; v < 10; ++v)
    {
        views[v].DrawLine({float(v), 0, 0}, {float(v), 1, 0}, core::Color(1, 1, 1, 1));
        Geometry(nullptr, nullptr, &views[v], 1, v);
    }
    ASSERT_EQ(graph.PassCount(), 10u);
    std::set<rhi::Buffer*> distinct;
    for (uint32_t v = 0; v < 10; ++v)
    {
        const DrawLog log = Run(v);
        ASSERT_EQ(log.buffers.size(), 1u);
        distinct.insert(log.buffers[0]);
        // What the GPU will read for view v is view v's line, not view v + 8's.
        const auto* vertex = static_cast<const debug::DebugVertex*>(log.buffers[0]->Map());
        ASSERT_NE(vertex, nullptr);
        EXPECT_EQ(vertex->position.x, float(v)) << "view " << v;
    }
    EXPECT_EQ(distinct.size(), 10u);

    debug::DebugDraw screenA, screenB;
    screenA.DrawScreenRect(0, 0, 4, 4, core::Color(1, 0, 0, 1));
    screenB.DrawScreenRect(9, 9, 4, 4, core::Color(0, 1, 0, 1));
    Screen(&screenA, 1, 1);
    Screen(&screenB, 1, 1); // an index colliding with the first screen pass's
    // The ten geometry passes hold indices 0 to 9, so the two screen passes are 10 and 11.
    const DrawLog a = Run(10), b = Run(11);
    ASSERT_EQ(a.buffers.size(), 1u);
    ASSERT_EQ(b.buffers.size(), 1u);
    EXPECT_NE(a.buffers[0], b.buffers[0]);
    // x = 9 is the second rectangle's left edge, so the second buffer holds the second
    // declaration's data.
    EXPECT_EQ(static_cast<const DebugTextVertex*>(b.buffers[0]->Map())->x, 9.0f);

    // The next frame of the same frame index starts over at the same slots.
    graph.Reset();
    // The reset dropped the old passes and transients, so both handles are made again before
    // anything is declared.
    graph.BeginFrame(1);
    colour = graph.CreateTransient(u8"colour", rg::RGTextureDesc(TextureFormat::RGBA8Unorm, 64, 64));
    depth = graph.CreateTransient(u8"depth", rg::RGTextureDesc(TextureFormat::Depth32Float, 64, 64));
    // Frame 3 with two frames in flight has the same frame index as frame 1, 3 % 2 = 1. BeginFrame
    // gives the slots of that index back, so view 0 lands in slot 1 and no new slot is taken.
    pass->BeginFrame(3);
    Geometry(nullptr, nullptr, &views[0], 3, 0);
    EXPECT_EQ(Run(0).buffers[0], pass->GeomBuffer(1));
}

TEST_F(DebugDrawPassTest, AFifthFormatEvictsSlotZeroAndItsPipelinesWaitForTheFramesInFlight)
{
    ASSERT_EQ(pass->Initialize(), 0);
    const TextureFormat formats[] = {TextureFormat::RGBA8Unorm, TextureFormat::BGRA8Unorm,
                                     TextureFormat::RGBA16Float, TextureFormat::RGBA8UnormSrgb,
                                     TextureFormat::BGRA8UnormSrgb};
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(pass->EnsurePipelines(formats[i], TextureFormat::Depth32Float), nullptr);
    // Four pipelines for each format pair, lines and triangles with and without the depth test, so
    // four pairs make 16.
    EXPECT_EQ(device.made, 16);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pass->EnsurePipelines(formats[i], TextureFormat::Depth32Float), &pass->GeomPipelines(uint32_t(i)));
    EXPECT_EQ(device.made, 16) << "cached pairs are not rebuilt";

    // Read before the fifth request, because that request overwrites slot 0.
    rhi::RenderPipeline* evicted = pass->GeomPipelines(0).linesDepth;
    DebugDrawPass::Pipelines* fifth = pass->EnsurePipelines(formats[4], TextureFormat::Depth32Float);
    ASSERT_EQ(fifth, &pass->GeomPipelines(0));
    EXPECT_EQ(fifth->colorFormat, formats[4]);
    EXPECT_EQ(device.made, 20);
    // A pass of this frame or a frame in flight may still draw with the evicted pipelines.
    EXPECT_TRUE(device.live.count(evicted));
    EXPECT_EQ(pass->Retired().PendingCount(), 4u);
    // The pipeline must survive until the last of the delay's ticks and be gone right after it.
    // Destroying it sooner would pull it from under a frame the GPU is still working on.
    for (int32_t tick = 0; tick < pass->Retired().Delay(); ++tick)
    {
        EXPECT_TRUE(device.live.count(evicted)) << "tick " << tick;
        pass->BeginFrame(uint32_t(tick));
    }
    EXPECT_FALSE(device.live.count(evicted));
    // The evicted pair comes back into slot 0 again.
    EXPECT_EQ(pass->EnsurePipelines(formats[0], TextureFormat::Depth32Float), &pass->GeomPipelines(0));
}

TEST_F(DebugDrawPassTest, AReloadOfTheGeometryShaderRebuildsOnlyTheAskedPair)
{
    ASSERT_EQ(pass->Initialize(), 0);
    ASSERT_NE(pass->EnsurePipelines(TextureFormat::RGBA8Unorm, TextureFormat::Depth32Float), nullptr);
    ASSERT_NE(pass->EnsurePipelines(TextureFormat::BGRA8Unorm, TextureFormat::Depth32Float), nullptr);
    rhi::RenderPipeline* other = pass->GeomPipelines(1).trisDepth;
    EXPECT_EQ(device.made, 8);
    // Invalidating builds nothing by itself. A cached pair is found out of date when it is next
    // asked for.
    host.System()->InvalidateShader(u8"debug_geom");
    ASSERT_EQ(pass->EnsurePipelines(TextureFormat::RGBA8Unorm, TextureFormat::Depth32Float), &pass->GeomPipelines(0));
    EXPECT_EQ(device.made, 12);
    // The second pair keeps its old pipelines because nobody has asked for it since the reload.
    EXPECT_EQ(pass->GeomPipelines(1).trisDepth, other);
    // The slot stores the shader version it was built from, and a later request can tell from it
    // whether the slot is still current.
    EXPECT_EQ(pass->GeomPipelines(0).version, host.System()->Version(u8"debug_geom"));
}

TEST_F(DebugDrawPassTest, WithoutAnUploadTheScreenPassStaysOffAndTriesAgainNextFrame)
{
    device.noQueue = true;
    ASSERT_EQ(pass->Initialize(), 0) << "the atlas objects exist; only their contents are missing";
    EXPECT_FALSE(pass->FontReady());
    // Asking again while the queue is still missing reports failure, and the font stays not ready.
    EXPECT_EQ(pass->CreateFontAtlas(), 1);
    debug::DebugDraw screen;
    screen.DrawScreenText(1, 1, u8"hi", core::Color(1, 1, 1, 1));
    Screen(&screen, 0, 0);
    EXPECT_TRUE(PassNames().empty());

    device.noQueue = false;
    // The test does not call CreateFontAtlas again. Starting the next frame and declaring the
    // screen pass is enough to repeat the upload once a queue is there.
    pass->BeginFrame(1);
    Screen(&screen, 1, 0);
    ASSERT_EQ(PassNames(), std::vector<std::string>{"debug.screen"});
    EXPECT_TRUE(pass->FontReady());
    const DrawLog log = Run(0);
    EXPECT_EQ(log.groups, std::vector<rhi::BindGroup*>{pass->FontBindGroup()});
    // Two glyphs of six vertices each, in a single draw.
    EXPECT_EQ(log.draws, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 0}}));
    ASSERT_EQ(log.pushes.size(), 1u);
    ASSERT_EQ(log.pushes[0].size(), 16u);
    float inverse[2];
    std::memcpy(inverse, log.pushes[0].data(), 8);
    // The push block starts with the reciprocal of the target size, 1 / 64 here, which the shader
    // needs to bring pixel positions into clip space.
    EXPECT_FLOAT_EQ(inverse[0], 1.0f / 64.0f);
}

// The pipelines read these records by byte offset, so padding or a reordered member would feed the
// shader wrong values without a compile error. The colour is one packed 32-bit word at the end of
// both records.
TEST(DebugVertexLayoutTest, VertexRecordsMatchTheirTables)
{
    EXPECT_EQ(sizeof(debug::DebugVertex), 16u);
    EXPECT_EQ(offsetof(debug::DebugVertex, color), 12u);
    EXPECT_EQ(sizeof(DebugTextVertex), 24u);
    EXPECT_EQ(offsetof(DebugTextVertex, z), 8u);
    EXPECT_EQ(offsetof(DebugTextVertex, u), 12u);
    EXPECT_EQ(offsetof(DebugTextVertex, v), 16u);
    EXPECT_EQ(offsetof(DebugTextVertex, color), 20u);
}

TEST(DebugBlitBlockTest, ModeBitsSlotsAndTheFixedWords)
{
    struct Case
    {
        const char* name;
        uint8_t mode;
        uint8_t depthFlag;
        bool depthSource;
        uint32_t bits;
    };
    // The low three bits carry the mode, so 13 becomes 5 and 255 becomes 7. Bit 16 is added only
    // when the flag is on and the source is a depth format; either one alone leaves it clear.
    const Case cases[] = {
        {"depth source, flag on", 2, 1, true, 2 | 16},
        {"colour source, flag on", 2, 1, false, 2},
        {"depth source, flag off", 3, 0, true, 3},
        {"mode above 7 keeps its low bits", 13, 1, false, 5},
        {"mode 255 on depth", 255, 1, true, 7 | 16},
    };
    for (const Case& c : cases)
    {
        ViewDebugView view;
        view.mode = c.mode;
        view.depthFlag = c.depthFlag;
        view.rangeMin = 0.25f;
        view.rangeMax = 0.75f;
        view.nearZ = 0.5f;
        view.farZ = 50.0f;
        const DebugBlitPushBlock block = DebugBlitPass::MakePushBlock(320, 200, c.depthSource, view);
        EXPECT_EQ(block.modeBits, c.bits) << c.name;
        EXPECT_EQ(block.reserved, 0u);
        EXPECT_EQ(block.fixedScale[0], 1.0f);
        EXPECT_EQ(block.fixedScale[1], 1.0f);
        EXPECT_EQ(block.fixedScale[2], 0.0f);
        EXPECT_EQ(block.sourceWidth, 320.0f);
        EXPECT_EQ(block.farZ, 50.0f);
    }
    // 11 is 3 * 3 + 5 % 3. First arguments 9 and 1, which are eight apart, share a slot.
    EXPECT_EQ(DebugBlitPass::SlotOf(3, 5, 3), 11u);
    EXPECT_EQ(DebugBlitPass::SlotOf(9, 0, 2), DebugBlitPass::SlotOf(1, 0, 2));
    EXPECT_TRUE(DebugBlitPass::IsDepthFormat(TextureFormat::Depth32Float));
    EXPECT_FALSE(DebugBlitPass::IsDepthFormat(TextureFormat::RGBA8Unorm));
    // These offsets are the contract with the shader's push block, which reads the 48 bytes by
    // position.
    EXPECT_EQ(offsetof(DebugBlitPushBlock, sourceWidth), 16u);
    EXPECT_EQ(offsetof(DebugBlitPushBlock, rangeMin), 24u);
    EXPECT_EQ(offsetof(DebugBlitPushBlock, nearZ), 32u);
    EXPECT_EQ(offsetof(DebugBlitPushBlock, modeBits), 40u);
    EXPECT_EQ(sizeof(DebugBlitPushBlock), 48u);
}

// Adds an initialized blit pass to the debug draw fixture and reuses its device, graph and
// helpers. The inherited debug draw pass is constructed but not initialized, so the pipelines
// counted in these tests are the blit pass's own.
class DebugBlitPassTest : public DebugDrawPassTest
{
protected:
    void SetUp() override
    {
        DebugDrawPassTest::SetUp();
        blit = std::make_unique<DebugBlitPass>(device, *host.System(), 2);
        ASSERT_EQ(blit->Initialize(), 0);
    }
    void TearDown() override
    {
        // The blit pass must go before the base fixture is torn down, as it uses the same device
        // and shader system.
        blit.reset();
        DebugDrawPassTest::TearDown();
    }
    std::unique_ptr<DebugBlitPass> blit;
};

TEST_F(DebugBlitPassTest, AFifthTargetFormatEvictsSlotZeroThroughTheRetireQueue)
{
    const TextureFormat formats[] = {TextureFormat::RGBA8Unorm, TextureFormat::BGRA8Unorm,
                                     TextureFormat::RGBA16Float, TextureFormat::RGBA8UnormSrgb,
                                     TextureFormat::BGRA8UnormSrgb};
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(blit->EnsurePipeline(formats[i]), nullptr);
    // EnsurePipeline returns the pipeline itself, not its slot, and a cached format comes back
    // without a new one being made.
    EXPECT_EQ(blit->EnsurePipeline(formats[2]), blit->Pipeline(2).pipeline);
    EXPECT_EQ(device.made, 4);
    rhi::RenderPipeline* evicted = blit->Pipeline(0).pipeline;
    ASSERT_NE(blit->EnsurePipeline(formats[4]), nullptr);
    EXPECT_EQ(blit->Pipeline(0).format, formats[4]);
    EXPECT_TRUE(device.live.count(evicted)) << "a frame in flight may still blit with it";
    // Each BeginFrame is one tick of the retire queue; after the full delay the evicted pipeline
    // is destroyed.
    for (int32_t tick = 0; tick < blit->Retired().Delay(); ++tick)
        blit->BeginFrame(uint32_t(tick));
    EXPECT_FALSE(device.live.count(evicted));

    host.System()->InvalidateShader(u8"debug_blit");
    rhi::RenderPipeline* before = blit->Pipeline(1).pipeline;
    ASSERT_NE(blit->EnsurePipeline(formats[1]), nullptr);
    // Four formats, the fifth that evicted slot 0 and this one rebuild make six.
    EXPECT_EQ(device.made, 6) << "a reload rebuilds the asked format only";
    // The replaced pipeline is retired in the same way as an evicted one, so it is still alive
    // here.
    EXPECT_TRUE(device.live.count(before));
}

TEST_F(DebugBlitPassTest, TheBindGroupFollowsTheSourceViewAndItsGeneration)
{
    ViewDebugView view;
    view.name = u8"depth";
    blit->DeclareDebugBlit(graph, depth, colour, TextureFormat::RGBA8Unorm, 0, 0, 64, 64, 1, 0, 64, 64, true, view);
    ASSERT_EQ(PassNames(), std::vector<std::string>{"debug.blit"});
    // Two made-up addresses serve as distinct views. Only their identity counts, so nothing may
    // read through them or destroy them.
    rhi::TextureView* a = reinterpret_cast<rhi::TextureView*>(uintptr_t(0x1000));
    rhi::TextureView* b = reinterpret_cast<rhi::TextureView*>(uintptr_t(0x2000));
    rhi::BindGroup* first = blit->EnsureBindGroup(1, a, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(blit->EnsureBindGroup(1, a, 1), first) << "a stable source costs no descriptor work";
    // The same address with a new generation must give a new group: a recreated view can land at
    // the old address, and the address alone would then keep a stale group.
    rhi::BindGroup* second = blit->EnsureBindGroup(1, a, 2);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(blit->BindGroup(1), second);
    EXPECT_EQ(blit->Retired().PendingCount(), 1u) << "the old group waits for the frames in flight";
    // A different view with an unchanged generation replaces the group too, so both values are
    // part of the comparison.
    EXPECT_NE(blit->EnsureBindGroup(1, b, 2), second);
    // A null view and a slot number of 64 are both refused with null instead of a group.
    EXPECT_EQ(blit->EnsureBindGroup(1, nullptr, 2), nullptr);
    EXPECT_EQ(blit->EnsureBindGroup(64, a, 2), nullptr);
}

TEST_F(DebugBlitPassTest, WithoutTheShaderNothingIsDeclared)
{
    // SetUp initialized the pass with the shader present, so the source, the compiled result and
    // the provider that could supply it again are all taken away. No pipeline has been built yet
    // either, which leaves the pass nothing older to draw with.
    host.System()->RemoveSource(u8"debug_blit");
    host.System()->InvalidateShader(u8"debug_blit");
    host.System()->SetSourceProvider(nullptr);
    blit->DeclareDebugBlit(graph, colour, colour, TextureFormat::RGBA8Unorm, 0, 0, 64, 64, 0, 0, 64, 64, false, {});
    EXPECT_TRUE(PassNames().empty());
}

} // namespace
} // namespace foundation::render
