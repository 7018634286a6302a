// The terrain renderer's frame work on a recording null device: what the forward, depth and pick
// resolves draw (levels, index counts, pipelines, groups), the bytes of the view, chunk and pick
// blocks, the frame counters and the growth of the chunk ring, the main light, the shadow view,
// and when bind groups are made, kept and retired.
#include "TerrainFrameFixture.h"
#include "TerrainRecordingDevice.h"

#include "Engine/Terrain/TerrainRenderer.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace terrain_test;
using engine::terrain::TerrainRenderData;
using engine::terrain::TerrainRenderer;
using foundation::terrain::TerrainChunk;
using heightfield::Heightfield;

// Drives the renderer through whole frames without a GPU and checks the draws and bytes that come
// out. A generated height field is built into chunks and render data, wrapped as draw items and
// passed to a resolve call, whose draws carry offsets into the view and chunk rings; the tests
// read those rings back through their mapped memory. Each frame runs PrepareFrame with a frame
// index, then the resolves, then FinishFrame, and the indices 0 and 1 alternate where frames in
// flight matter. The recording device supplies the contents of bind groups and the count of live
// objects.
constexpr uint16_t kId = 3;

// Gentle rolling heights over `size` samples, `world` metres wide, from 0 to 20 m.
core::RefPtr<Heightfield> FrameField(int32_t size, float world)
{
    auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{world, world}, 0.0f, 20.0f);
    // The product of sine and cosine stays within 1, so samples lie between 12000 and 28000 and
    // the cast to 16 bits cannot wrap.
    for (int32_t z = 0; z < size; ++z)
        for (int32_t x = 0; x < size; ++x)
            field->SetSample(x, z, uint16_t(20000 + 8000 * std::sin(x * 0.05) * std::cos(z * 0.04)));
    return field;
}

// Builds a fresh device, shader host, renderer and terrain builder for each test, so counters and
// peaks start from zero, and checks at the end that nothing made on the device is still alive.
class TerrainFrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The host must be initialised before the renderer is made, because the renderer takes a
        // reference to the host's shader system.
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        renderer = std::make_unique<TerrainRenderer>(device, *host->System(), 2);
        // The last argument matches the two frame indices, 0 and 1, that the tests pass to
        // PrepareFrame.
        renderer->SetRendererId(kId);
        ASSERT_EQ(renderer->Initialize(), 0);
        fixture = std::make_unique<TerrainFrameFixture>(device);
    }
    void TearDown() override
    {
        // The order matters: the renderer goes first, since it may still hand objects to the
        // retire queue, and the flush comes before the count, since queued objects are still
        // alive. The host outlives the renderer that refers to its shader system.
        renderer.reset();
        fixture.reset();
        retire.Flush();
        EXPECT_EQ(device.Live(), 0) << "objects were left behind";
        host.reset();
    }

    // A camera 40 m up before the near edge of a 128 m terrain (centred on the origin), looking
    // down across all of it.
    void CameraOver(render::RenderRecordContext& context, render::RenderView& view)
    {
        camera.position = {0.0f, 40.0f, -84.0f};
        camera.view = core::Float4x4::LookAtRH(camera.position, {0.0f, 0.0f, -14.0f}, {0.0f, 1.0f, 0.0f});
        camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, 16.0f / 9.0f, 0.1f, 1000.0f);
        // 640 by 360 has the same 16:9 shape as the projection above. The context keeps a pointer
        // to the view, so the caller's view must outlive its use of the context.
        view.Bind(nullptr, camera, render::ViewSettings{}, nullptr, rhi::TextureFormat::RGBA16Float, 640, 360);
        context.view = &view;
        context.viewProj = camera.ViewProjection();
        context.cameraView = camera.view;
        context.cameraPosition = camera.position;
        context.colorFormat = rhi::TextureFormat::RGBA16Float;
    }
    // A view-less pass that sees the whole terrain from high above.
    static void Overhead(render::RenderRecordContext& context, float world)
    {
        // The eye is moved 1 cm along z because a view straight down would be parallel to the up
        // vector, and the look-at basis could not be formed from their cross product.
        const core::Float4x4 view =
            core::Float4x4::LookAtRH({0.0f, 500.0f, 0.01f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        context.view = nullptr;
        // The box is one and a half times the terrain's width, 192 m for a 128 m terrain, so no
        // chunk is culled at the sides. The heights of 0 to 20 m lie 480 to 500 m below the eye,
        // inside the depth range.
        context.viewProj = view * core::Float4x4::OrthographicRH(world * 1.5f, world * 1.5f, 1.0f, 1000.0f);
        context.cameraView = view;
    }
    // The span points into the items member, so it holds until the next call; pass it straight to
    // a resolve and do not keep two of them.
    core::Span<const render::DrawItem> Items(std::initializer_list<const TerrainRenderData*> data)
    {
        items.clear();
        for (const TerrainRenderData* d : data)
            items.push_back({0, d});
        return core::Span<const render::DrawItem>(items.data(), items.size());
    }
    // Offsets are in bytes from the start of the whole ring buffer, not from the current frame's
    // part, which is also how the group offsets of a draw are used here.
    const uint8_t* ViewSlot(uint32_t offset) const
    {
        return static_cast<const uint8_t*>(renderer->ViewRing().Buffer()->Map()) + offset;
    }
    const uint8_t* ChunkSlot(uint32_t offset) const
    {
        return static_cast<const uint8_t*>(renderer->ChunkRing().Buffer()->Map()) + offset;
    }

    // The device and the file system come before the host that refers to them, and the retire
    // queue before the renderer, because members are destroyed in reverse order.
    RecordingDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    render::GpuRetireQueue retire;
    std::unique_ptr<TerrainRenderer> renderer;
    std::unique_ptr<TerrainFrameFixture> fixture;
    render::ViewCamera camera;
    std::vector<render::DrawItem> items;
};

// Runs one terrain of 2 x 2 chunks through the four kinds of pass and checks the mesh level, index
// range, pipeline and groups each one picks.
TEST_F(TerrainFrameTest, ResolvesDrawOneChunkEachAtTheLevelsTheirPassesAskFor)
{
    auto field = FrameField(129, 128.0f);
    ASSERT_TRUE(fixture->Build(*field, kId));
    render::RenderRecordContext context;
    render::RenderView view;
    CameraOver(context, view);
    const uint32_t level0 = renderer->Level(0).indexCount;
    const uint32_t surface0 = renderer->Level(0).surfaceCount;
    // A chunk has 64 x 64 quads of 6 indices, which gives the 24576 of the surface. The other 3072
    // are the skirts: 12 indices for each of the 4 x 64 edge segments. Surface indices are a
    // smaller count on the same index buffer.
    ASSERT_EQ(level0, 27648u);
    ASSERT_EQ(surface0, 24576u);

    // One pass set-up with the level and index range expected from it. A count of 4 groups means
    // that the material group is bound as well, which the forward pass alone needs.
    struct Case
    {
        const char* name;
        bool skirts;
        int pass; // 0 forward, 1 shadow depth, 2 camera prepass, 3 pick
        bool withView;
        uint32_t lod;
        bool surfaceOnly;
        uint32_t groups;
    };
    // Skirts are drawn in the forward pass and then only when enabled; the depth and pick rows
    // expect the surface count even with skirts on. Without a view the expected level is 6 instead
    // of 0.
    const Case cases[] = {
        {"forward, skirts", true, 0, true, 0, false, 4},
        {"forward, no skirts", false, 0, true, 0, true, 4},
        {"shadow depth, skirts", true, 1, true, 0, true, 3},
        {"camera prepass, skirts", true, 2, true, 0, true, 3},
        {"pick, skirts", true, 3, true, 0, true, 3},
        {"forward without a view", true, 0, false, 6, false, 4},
        {"depth without a view", true, 1, false, 6, true, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        renderer->SetSkirtsEnabled(c.skirts);
        // A copy, so that one case's overhead camera, prepass flag or pick format does not leak
        // into the next.
        render::RenderRecordContext pass = context;
        if (!c.withView)
            Overhead(pass, 128.0f);
        // This flag is what separates the camera prepass from a shadow pass: both go through
        // ResolveDepthOnly but expect different pipelines.
        pass.isDepthPrepass = c.pass == 2 ? 1 : 0;
        if (c.pass == 3)
            pass.colorFormat = rhi::TextureFormat::RG32Uint;
        core::Array<render::ResolvedDraw> draws;
        renderer->PrepareFrame(4, 0);
        if (c.pass == 0)
            renderer->Resolve(pass, Items({&fixture->data}), draws);
        else if (c.pass == 3)
            renderer->ResolvePickIds(pass, Items({&fixture->data}), draws);
        else
            renderer->ResolveDepthOnly(pass, Items({&fixture->data}), draws);
        renderer->FinishFrame();
        ASSERT_EQ(draws.Size(), 4u) << "every chunk of the 2 x 2 grid is in view";
        const TerrainRenderer::LodMesh& level = renderer->Level(c.lod);
        // Maps the pass number to the pipeline slot it must use: 0 to main, 1 to shadow depth, 2
        // to depth and 3 to pick.
        const TerrainRenderer::PipelineSlot slot =
            c.pass == 0 ? TerrainRenderer::kMain
                        : (c.pass == 1 ? TerrainRenderer::kDepthShadow
                                       : (c.pass == 2 ? TerrainRenderer::kDepth : TerrainRenderer::kPick));
        for (const render::ResolvedDraw& draw : draws)
        {
            EXPECT_EQ(draw.indexBuffer, level.indexBuffer);
            EXPECT_EQ(draw.indexCount, c.surfaceOnly ? level.surfaceCount : level.indexCount);
            EXPECT_EQ(draw.indexFormat, rhi::IndexFormat::Uint32);
            EXPECT_EQ(draw.instanceCount, 1u);
            EXPECT_EQ(draw.vertexBuffer0, renderer->GridVertices());
            EXPECT_EQ(draw.pipeline, renderer->Pipeline(slot).pipeline);
            EXPECT_EQ(draw.group0HasOffset, 1);
            EXPECT_EQ(draw.group1HasOffset, 1);
            EXPECT_NE(draw.group2, nullptr);
            // Both sides are booleans, so this fails when a forward draw lacks its material group
            // and also when another pass binds one it does not need.
            EXPECT_EQ(draw.group3 != nullptr, c.groups == 4);
            EXPECT_EQ(draw.group0Offset, draws[0].group0Offset) << "one view block per terrain";
            // Dynamic uniform offsets have to be multiples of the device's alignment, and 256 is
            // the step the chunk ring keeps.
            EXPECT_EQ(draw.group1Offset % 256, 0u);
        }
        EXPECT_NE(draws[0].group1Offset, draws[1].group1Offset) << "one chunk block per chunk";
    }
}

// Draws the same holed terrain twice, first with the holes pipeline available and then with the
// device refusing it, and expects the same chunks with the fallback pipeline and group in the
// second round.
TEST_F(TerrainFrameTest, HoledChunksUseTheirOwnMeshesWithOrWithoutTheHolesPipeline)
{
    auto field = FrameField(129, 128.0f);
    // Chunk 0 is all holes (and its neighbours get holes along the shared edges); chunk 3 one hole.
    for (int32_t z = 0; z <= 64; ++z)
        for (int32_t x = 0; x <= 64; ++x)
            field->SetHole(x, z, true);
    // Sample 100 lies in the second chunk along both axes, so this is chunk 1 * 2 + 1 = 3.
    field->SetHole(100, 100, true);
    for (const bool refuse : {false, true})
    {
        SCOPED_TRACE(refuse ? "holes pipeline refused" : "holes pipeline");
        // Set before the resolve below, so that a request for the holes pipeline in this round
        // meets the refusal.
        device.refusedPipeline = refuse ? "terrain.holes" : "";
        // Shares the device but not the member fixture, so its textures and meshes can be cleared
        // within the round.
        TerrainFrameFixture terrain(device);
        ASSERT_TRUE(terrain.Build(*field, kId));
        ASSERT_NE(terrain.data.holeView, nullptr);
        ASSERT_TRUE(terrain.chunks[0].allHoles);
        render::RenderRecordContext context;
        render::RenderView view;
        CameraOver(context, view);
        core::Array<render::ResolvedDraw> draws;
        renderer->PrepareFrame(4, 0);
        renderer->Resolve(context, Items({&terrain.data}), draws);
        renderer->FinishFrame();
        ASSERT_EQ(draws.Size(), 3u) << "the all-holes chunk is not drawn";
        for (const render::ResolvedDraw& draw : draws)
        {
            // Level 0 is compared because this camera is close enough for the finest mesh. Chunks
            // 1 and 2 have holes because they share the samples at 64 with chunk 0, so no drawn
            // chunk may use the shared level's buffer.
            const bool found = std::any_of(terrain.data.holedMeshes, terrain.data.holedMeshes + terrain.data.holedMeshCount,
                                           [&](const engine::terrain::HoledChunkMesh& mesh) {
                                               return mesh.indexBuffers[0] == draw.indexBuffer;
                                           });
            EXPECT_TRUE(found) << "every drawn chunk has holes here and draws its own indices";
            EXPECT_EQ(draw.pipeline, refuse ? renderer->Pipeline(TerrainRenderer::kMain).pipeline
                                             : renderer->Pipeline(TerrainRenderer::kMainHoles).pipeline);
            EXPECT_EQ(renderer->HeightHoleGroupCount() != 0, true);
        }
        // Without the holes pipeline the height group is bound, which the main layout takes.
        EXPECT_EQ(device.groups[draws[0].group2].size(), refuse ? 1u : 3u);

        // SelectChunkMesh on its own: false for the all-holes chunk, the shared level untouched
        // for a chunk without holes, false for a holed chunk without its mesh.
        TerrainRenderer::LodMesh mesh;
        EXPECT_FALSE(TerrainRenderer::SelectChunkMesh(terrain.data, terrain.chunks[0], 0, 0, mesh));
        // A copy of the render data that claims to have no holed meshes while chunk 1 is still
        // marked as having holes: the chunk has to be skipped, not drawn with the closed surface.
        TerrainRenderData noMeshes = terrain.data;
        noMeshes.holedMeshCount = 0;
        EXPECT_FALSE(TerrainRenderer::SelectChunkMesh(noMeshes, terrain.chunks[1], 1, 0, mesh));
        TerrainChunk solid = terrain.chunks[1];
        solid.hasHoles = false;
        // Filled with recognisable counts, because for a chunk without holes the call must return
        // true and leave the caller's shared mesh as it was.
        TerrainRenderer::LodMesh untouched{nullptr, 123, 45};
        EXPECT_TRUE(TerrainRenderer::SelectChunkMesh(terrain.data, solid, 1, 2, untouched));
        EXPECT_EQ(untouched.indexCount, 123u);
        terrain.Clear();
        // Drops this round's pipelines, so the next round has to ask the device again and can be
        // refused.
        renderer->Shutdown();
        ASSERT_EQ(renderer->Initialize(), 0);
    }
}

// Fills each input with distinct values, builds the expected bytes by hand and compares them with
// what four resolves of one frame wrote: forward with shadows, forward without, depth and pick.
TEST_F(TerrainFrameTest, TheViewBlockHoldsEveryFieldAtItsOffset)
{
    auto field = FrameField(129, 128.0f);
    ASSERT_TRUE(fixture->Build(*field, kId));
    TerrainRenderData& data = fixture->data;
    data.world = core::Float4x4::Identity();
    data.world.m[3][0] = 1.0f, data.world.m[3][1] = 2.0f, data.world.m[3][2] = 3.0f;
    data.heightBlendContrast = 0.75f;
    data.baseTileScale = 3.5f;
    data.baseAlbedoView = renderer->DefaultView(TerrainRenderer::kWhite);
    render::RenderRecordContext context;
    render::RenderView view;
    CameraOver(context, view);
    // Gives each cell its own value, so a transposed or swapped matrix shows up: with a base of
    // 100, row 2 column 3 holds 111.
    auto filled = [](float base) {
        core::Float4x4 m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = base + float(r * 4 + c);
        return m;
    };
    context.viewProj = filled(100.0f);
    context.cameraView = filled(200.0f);
    context.prevViewProj = filled(300.0f);
    context.jitter = {0.25f, -0.5f};
    context.prevJitter = {0.125f, 0.75f};
    context.cameraPosition = {7.0f, 8.0f, 9.0f};
    context.cascades.valid = 1;
    // The matrices start at 400, 416, 432 and 448, so no value is shared between cascades and a
    // wrong cascade order is caught.
    for (int i = 0; i < 4; ++i)
    {
        context.cascades.viewProj[i] = filled(400.0f + 16.0f * float(i));
        context.cascades.splitFar[i] = 10.0f * float(i + 1);
        context.cascades.texelWorldSize[i] = 0.5f * float(i + 1);
    }
    context.cascades.fadeDistance = 55.0f;
    context.cascades.normalBias = 0.03f;
    context.cascades.depthBias = 0.002f;
    context.cascades.strength = 0.8f;
    context.cascadeBaseLayer = 8;
    render::GpuLight lights[2];
    lights[0].type = 1.0f; // a point light comes first and is passed over
    lights[0].direction = {0.0f, 1.0f, 0.0f};
    lights[1].type = 0.0f;
    // Twice unit length, so the test also covers normalising: the direction towards the light must
    // come out as (0, 1, 0).
    lights[1].direction = {0.0f, -2.0f, 0.0f};
    context.lights = core::Span<const render::GpuLight>(lights, 2);

    // The expected image, built from the table's offsets.
    std::vector<uint8_t> expected(672, 0);
    // Copies the bits of the float, which keeps the sign of a negative zero for the byte
    // comparison.
    auto put = [&](uint32_t offset, float value) { std::memcpy(&expected[offset], &value, 4); };
    // Rows are stored one after the other at 16 bytes each; row 1 column 2 lands at offset + 24.
    auto putMatrix = [&](uint32_t offset, const core::Float4x4& m) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                put(offset + uint32_t(r * 16 + c * 4), m.m[r][c]);
    };
    putMatrix(0, data.world);
    putMatrix(64, context.viewProj);
    putMatrix(128, context.cameraView);
    putMatrix(192, context.prevViewProj);
    for (uint32_t i = 0; i < 4; ++i)
        putMatrix(256 + 64 * i, context.cascades.viewProj[i]);
    // -direction / length: the zero components come out negative.
    put(512, -0.0f);
    put(516, 1.0f);
    put(520, -0.0f);
    put(528, 7.0f), put(532, 8.0f), put(536, 9.0f);
    put(544, 0.25f), put(548, -0.5f), put(552, 0.125f), put(556, 0.75f);
    // Split distances 10, 20, 30 and 40 fill bytes 560 to 575, and texel sizes 0.5, 1, 1.5 and 2
    // fill 576 to 591.
    for (uint32_t i = 0; i < 4; ++i)
    {
        put(560 + 4 * i, 10.0f * float(i + 1));
        put(576 + 4 * i, 0.5f * float(i + 1));
    }
    put(592, 4.0f);
    put(596, 8.0f);
    put(600, 0.03f), put(604, 0.002f);
    put(608, 55.0f);
    // The sign depends on the device, so it is asked instead of being written as a constant.
    put(612, device.NeedsClipSpaceYFlip() ? 1.0f : -1.0f);
    put(616, 0.75f);
    put(620, 0.0f);
    put(624, 0.0f);
    put(628, 0.0f);
    put(632, 3.5f);
    put(636, 1.0f);
    put(640, 0.0f);
    put(656, 0.8f);

    core::Array<render::ResolvedDraw> draws;
    renderer->PrepareFrame(4, 0);
    renderer->Resolve(context, Items({&fixture->data}), draws);
    // The matrices are not a camera's, so nothing may be seen: the blocks are read by slot, one per
    // resolve.
    const uint8_t* forward = ViewSlot(0);
    // Compared four bytes at a time so that a failure names the offset of the wrong field. The
    // comparison is of bits, so 0 and -0 differ.
    for (uint32_t offset = 0; offset < 672; offset += 4)
        EXPECT_EQ(std::memcmp(forward + offset, &expected[offset], 4), 0) << "offset " << offset;

    // Without shadows every shadow field is zero.
    context.cascades.valid = 0;
    draws.Clear();
    // A second resolve in the same frame takes the next view slot. Slots are 768 bytes apart,
    // which is 672 rounded up to a multiple of 256.
    renderer->Resolve(context, Items({&fixture->data}), draws);
    std::vector<uint8_t> unshadowed = expected;
    // Clears the four cascade matrices at 256, the run from 560 up to but not including 612, and
    // the strength at 656. The clip-space sign at 612 is not a shadow field and must survive.
    for (uint32_t offset : {256u, 560u, 656u})
        std::memset(&unshadowed[offset], 0, offset == 256 ? 256 : (offset == 560 ? 52 : 4));
    EXPECT_EQ(std::memcmp(ViewSlot(768), unshadowed.data(), 672), 0);

    // Depth passes: world and view-projection, the rest zero. Pick passes add the pick id and
    // the entity's generation at 128.
    std::vector<uint8_t> depth(672, 0);
    // The first 128 bytes are the two matrices, world at 0 and view-projection at 64, and they are
    // the same as in the forward block.
    std::memcpy(depth.data(), expected.data(), 128);
    draws.Clear();
    renderer->ResolveDepthOnly(context, Items({&fixture->data}), draws);
    EXPECT_EQ(std::memcmp(ViewSlot(2 * 768), depth.data(), 672), 0);
    std::vector<uint8_t> pick = depth;
    // Nothing in this test sets these two values; they have to match what the built terrain data
    // carries.
    const uint32_t id = 42, generation = 7;
    std::memcpy(&pick[128], &id, 4);
    std::memcpy(&pick[132], &generation, 4);
    context.colorFormat = rhi::TextureFormat::RG32Uint;
    draws.Clear();
    renderer->ResolvePickIds(context, Items({&fixture->data}), draws);
    // Compares the first 144 bytes: the two matrices, the id and generation, and the 8 bytes after
    // them, which must be zero.
    EXPECT_EQ(std::memcmp(ViewSlot(3 * 768), pick.data(), 144), 0);
    renderer->FinishFrame();

    // The palette flags: enabled only with weights, indices, an albedo array and layers.
    TerrainRenderData painted = fixture->data;
    // One default view serves as both weights and indices, since these checks look at the
    // resulting flags and never sample the textures.
    painted.splatWeightsView = painted.splatIndicesView = renderer->DefaultView(TerrainRenderer::kZeroWeights);
    painted.palette.albedo = painted.palette.mask = renderer->DefaultView(TerrainRenderer::kWhiteArray);
    painted.paletteLayerCount = 2;
    painted.baseHeightView = renderer->DefaultView(TerrainRenderer::kMidHeight);
    const engine::terrain::TerrainViewBlock block = renderer->MakeViewBlock(context, painted, {0, 1, 0});
    EXPECT_EQ(block.paletteEnabled, 1.0f);
    EXPECT_EQ(block.paletteLayerCount, 2.0f);
    EXPECT_EQ(block.hasPaletteMask, 1.0f);
    EXPECT_EQ(block.hasHeightMaps, 1.0f);
    // The views are all still set here, so a layer count of zero must be enough by itself to turn
    // the palette off.
    painted.paletteLayerCount = 0;
    EXPECT_EQ(renderer->MakeViewBlock(context, painted, {0, 1, 0}).paletteEnabled, 0.0f);
}

// Compares the uniform block of each drawn chunk with its bounds and sample range, then checks how
// the main light direction is chosen from a light list and that a resolve writes it.
TEST_F(TerrainFrameTest, TheChunkBlockAndTheMainLight)
{
    auto field = FrameField(129, 128.0f);
    ASSERT_TRUE(fixture->Build(*field, kId));
    render::RenderRecordContext context;
    render::RenderView view;
    CameraOver(context, view);
    core::Array<render::ResolvedDraw> draws;
    renderer->PrepareFrame(4, 0);
    renderer->Resolve(context, Items({&fixture->data}), draws);
    renderer->FinishFrame();
    ASSERT_EQ(draws.Size(), 4u);
    for (const render::ResolvedDraw& draw : draws)
    {
        // Which chunk: the block's sample origin tells.
        float origin[2];
        // The first sample's x and z sit at byte 16, after the origin and extent. Samples (64, 64)
        // give 1 * 2 + 1 = chunk 3, so the test does not depend on the order of the draws.
        std::memcpy(origin, ChunkSlot(draw.group1Offset) + 16, 8);
        const uint32_t index = uint32_t(origin[1] / 64.0f) * 2 + uint32_t(origin[0] / 64.0f);
        const TerrainChunk& chunk = fixture->chunks[index];
        // In order: the corner and size on the ground, the first sample, the quads per side, the
        // height range, the samples per side, the skirt depth and a zero. Fourteen floats make the
        // 56 bytes compared below. The skirt is half the chunk's own height range, but not less
        // than 1 m.
        const float expected[14] = {chunk.bounds.min.x, chunk.bounds.min.z, chunk.bounds.max.x - chunk.bounds.min.x,
                                    chunk.bounds.max.z - chunk.bounds.min.z, float(chunk.firstSampleX),
                                    float(chunk.firstSampleZ), 64.0f, 64.0f, 0.0f, 20.0f, 129.0f, 129.0f,
                                    std::max((chunk.bounds.max.y - chunk.bounds.min.y) * 0.5f, 1.0f), 0.0f};
        EXPECT_EQ(std::memcmp(ChunkSlot(draw.group1Offset), expected, 56), 0) << "chunk " << index;
    }
    // A flat chunk's skirt is at least 1 m.
    TerrainChunk flat = fixture->chunks[0];
    // A range of 0.5 m would give a skirt of 0.25 m, so the lower limit applies.
    flat.bounds.max.y = flat.bounds.min.y + 0.5f;
    EXPECT_EQ(TerrainRenderer::MakeChunkUBO(fixture->data, flat).skirt, 1.0f);

    // The fallback direction, already of unit length, expected whenever the first directional
    // light is missing or has no usable direction.
    const float d[3] = {0.3504559f, 0.8210681f, 0.4505861f};
    render::GpuLight light;
    struct Case
    {
        const char* name;
        std::vector<render::GpuLight> lights;
        core::Float3 expected;
    };
    render::GpuLight zero = light;
    zero.type = 0.0f;
    zero.direction = {0.0f, 0.0f, 0.0f};
    render::GpuLight down = zero;
    // Type 0 is directional, so (0, 0, -3) turned round and normalised gives (0, 0, 1).
    down.direction = {0.0f, 0.0f, -3.0f};
    render::GpuLight spot = down;
    spot.type = 2.0f;
    spot.direction = {1.0f, 0.0f, 0.0f};
    // The third case fixes a rule that is easy to break: a zero-length directional light ends the
    // search, so the usable one behind it is not taken. Lights of another type are passed over, as
    // in the fourth case.
    const Case cases[] = {
        {"no light", {}, {d[0], d[1], d[2]}},
        {"a zero-length directional light", {zero}, {d[0], d[1], d[2]}},
        {"only the first directional light counts", {zero, down}, {d[0], d[1], d[2]}},
        {"a spot light, then a directional one", {spot, down}, {0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const core::Float3 got =
            TerrainRenderer::MainLightDirection(core::Span<const render::GpuLight>(c.lights.data(), c.lights.size()));
        // Compared as float values, so a component of -0 passes as 0 here, unlike in the byte
        // comparisons.
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.z, c.expected.z);
    }
    // And through a resolve.
    context.lights = core::Span<const render::GpuLight>(&zero, 1);
    draws.Clear();
    // Frame index 1 writes to another part of the ring, which is why the block is found below
    // through the draw's own offset and not at slot 0.
    renderer->PrepareFrame(4, 1);
    renderer->Resolve(context, Items({&fixture->data}), draws);
    renderer->FinishFrame();
    // The 12 bytes at 512 are the light direction in the view block, so the fallback must arrive
    // there bit for bit.
    EXPECT_EQ(std::memcmp(ViewSlot(draws[0].group0Offset) + 512, d, 12), 0);
}

// Separates two counters: chunks drawn by forward passes, whose peak is MaxChunksDrawn, and chunk
// ring slots, which the depth passes use up as well.
TEST_F(TerrainFrameTest, MaxChunksDrawnCountsForwardPassesAndNeverFalls)
{
    auto field = FrameField(129, 128.0f);
    ASSERT_TRUE(fixture->Build(*field, kId));
    render::RenderRecordContext context;
    render::RenderView view;
    CameraOver(context, view);
    core::Array<render::ResolvedDraw> draws;
    // Runs one frame with the given number of forward and depth resolves and returns chunks drawn
    // and slots used. Both are read before FinishFrame, while they still describe this frame.
    auto frame = [&](int forward, int depth, uint32_t index) {
        renderer->PrepareFrame(8, index);
        for (int i = 0; i < forward; ++i)
            renderer->Resolve(context, Items({&fixture->data}), draws);
        for (int i = 0; i < depth; ++i)
            renderer->ResolveDepthOnly(context, Items({&fixture->data}), draws);
        const uint32_t drawn = renderer->ChunksDrawnThisFrame(), slots = renderer->ChunkSlotsThisFrame();
        renderer->FinishFrame();
        return std::pair<uint32_t, uint32_t>(drawn, slots);
    };
    // Four chunks per resolve: one forward pass draws 4, and the four passes together take 16
    // slots.
    EXPECT_EQ(frame(1, 3, 0), std::make_pair(4u, 16u));
    EXPECT_EQ(renderer->MaxChunksDrawn(), 4u);
    EXPECT_EQ(frame(0, 4, 1), std::make_pair(0u, 16u));
    EXPECT_EQ(renderer->MaxChunksDrawn(), 4u) << "depth passes do not count";
    // Two forward passes draw the same 4 chunks each and count 8, so the counter is of draws, not
    // of distinct chunks.
    EXPECT_EQ(frame(2, 0, 0), std::make_pair(8u, 8u));
    EXPECT_EQ(renderer->MaxChunksDrawn(), 8u);
    EXPECT_EQ(frame(1, 0, 1), std::make_pair(4u, 4u));
    EXPECT_EQ(renderer->MaxChunksDrawn(), 8u) << "the peak stays";
    // The slot peak comes from the first two frames; the later ones used 8 and 4 and must not
    // lower it.
    EXPECT_EQ(renderer->PeakChunkSlots(), 16u);
}

// Asks for more chunk slots than the ring has, and checks that the excess is skipped but counted
// in that frame and that the next PrepareFrame makes room for it.
TEST_F(TerrainFrameTest, AFrameBeyondTheChunkRingGrowsItForTheNextFrame)
{
    // 641 samples: 10 x 10 chunks; fifty of them make 5000 chunk draws, all at level 6.
    auto field = FrameField(641, 640.0f);
    ASSERT_TRUE(fixture->Build(*field, kId));
    // 640 quads per side at 64 per chunk give 10 chunks, so 10 x 10.
    ASSERT_EQ(fixture->data.chunkCount, 100u);
    render::RenderRecordContext context;
    Overhead(context, 640.0f);
    // Fifty items may share one set of render data, as each item still takes chunk slots of its
    // own.
    std::vector<render::DrawItem> many(50, render::DrawItem{0, &fixture->data});
    const core::Span<const render::DrawItem> span(many.data(), many.size());
    core::Array<render::ResolvedDraw> draws;

    renderer->PrepareFrame(50, 0);
    renderer->Resolve(context, span, draws);
    // The ring starts with 4096 slots per frame, so 5000 - 4096 = 904 draws are left out.
    EXPECT_EQ(draws.Size(), 4096u);
    EXPECT_EQ(renderer->ChunkSlotsThisFrame(), 5000u) << "the skipped slots are counted too";
    EXPECT_EQ(renderer->ChunkDrawsSkipped(), 904u);
    renderer->FinishFrame();
    EXPECT_EQ(renderer->PeakChunkSlots(), 5000u);

    draws.Clear();
    renderer->PrepareFrame(50, 1);
    // Growth happens in PrepareFrame, before any draw of the new frame holds an offset into the
    // ring. Twice 4096 is enough for the 5000 slots counted in the frame before.
    EXPECT_EQ(renderer->ChunkRing().SlotsPerFrame(), 8192u);
    renderer->Resolve(context, span, draws);
    EXPECT_EQ(draws.Size(), 5000u);
    EXPECT_EQ(renderer->ChunkDrawsSkipped(), 0u);
    renderer->FinishFrame();
    EXPECT_EQ(renderer->MaxChunksDrawn(), 5000u);
    // An assertion that stops at the first mismatch, so a failure does not print thousands of
    // lines.
    for (const render::ResolvedDraw& draw : draws)
        ASSERT_EQ(draw.indexBuffer, renderer->Level(6).indexBuffer);
}

// Two terrains that differ in a single texture view must each keep a cached material group. A
// cache with one shared place would make a new group at each switch between them.
TEST_F(TerrainFrameTest, TerrainsThatDifferInOneViewKeepAMaterialGroupEach)
{
    auto field = FrameField(129, 128.0f);
    ASSERT_TRUE(fixture->Build(*field, kId));
    // Copies of the same data, so the albedo views set next are the sole difference between the
    // two.
    TerrainRenderData a = fixture->data, b = fixture->data;
    a.baseAlbedoView = renderer->DefaultView(TerrainRenderer::kFlatNormal);
    b.baseAlbedoView = renderer->DefaultView(TerrainRenderer::kMidHeight);
    render::RenderRecordContext context;
    render::RenderView view;
    CameraOver(context, view);
    core::Array<render::ResolvedDraw> draws;
    // With a queue attached, a replaced group would be counted as pending there; the zero expected
    // after the loop shows that none was replaced.
    renderer->SetRetireQueue(&retire);
    for (uint32_t frame = 0; frame < 6; ++frame)
    {
        renderer->PrepareFrame(8, frame % 2);
        // Alternating between the two within a frame and across frames.
        renderer->Resolve(context, Items({&a}), draws);
        renderer->Resolve(context, Items({&b}), draws);
        renderer->Resolve(context, Items({&a}), draws);
        renderer->FinishFrame();
        // Both groups must exist after the first frame, including its return to the first terrain.
        // The same count after six frames shows that neither frame index makes its own set.
        if (frame == 0)
        {
            EXPECT_EQ(renderer->MaterialGroupsMade(), 2u);
        }
    }
    EXPECT_EQ(renderer->MaterialGroupsMade(), 2u) << "no material group after frame 1";
    EXPECT_EQ(renderer->MaterialGroupCount(), 2u);
    EXPECT_EQ(retire.PendingCount(), 0u);

    // What the group binds: the terrain's albedo, the defaults elsewhere, the dummy tile scales.
    const std::vector<rhi::BindGroupEntry>& entries = device.groups[draws[0].group3];
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0].textureView, renderer->DefaultView(TerrainRenderer::kZeroIndices));
    EXPECT_EQ(entries[1].textureView, renderer->DefaultView(TerrainRenderer::kZeroWeights));
    EXPECT_EQ(entries[2].textureView, a.baseAlbedoView);
    EXPECT_EQ(entries[4].buffer, renderer->DummyTileScales());
    EXPECT_EQ(entries[4].size, 4u);
    EXPECT_EQ(entries[12].sampler, renderer->AlbedoSampler());
    // Counts groups of each sort, not just material groups, so the steady frame below also covers
    // the view, chunk and height groups.
    const uint64_t made = renderer->BindGroupsMade();
    renderer->PrepareFrame(8, 0);
    renderer->Resolve(context, Items({&a}), draws);
    renderer->FinishFrame();
    EXPECT_EQ(renderer->BindGroupsMade(), made) << "a steady frame makes no group";
}

// Without a retire queue the renderer itself has to hold a replaced group until the frames that
// may use it are done. The test swaps the shadow map in the middle of a frame and follows the old
// view group until it is destroyed.
TEST_F(TerrainFrameTest, ReplacedGroupsWaitForTheFramesInFlightWithoutARetireQueue)
{
    auto field = FrameField(129, 128.0f);
    ASSERT_TRUE(fixture->Build(*field, kId));
    render::RenderRecordContext context;
    render::RenderView view;
    CameraOver(context, view);
    core::Array<render::ResolvedDraw> draws;
    rhi::Texture* shadow = nullptr;
    rhi::TextureView* shadowView = nullptr;
    rhi::TextureDesc desc;
    desc.format = rhi::TextureFormat::Depth32Float;
    // Made directly on the recording device, so these two objects count as live and the test has
    // to destroy them itself.
    ASSERT_EQ(device.CreateTexture(desc, shadow), rhi::kStatusOk);
    ASSERT_EQ(device.CreateTextureView(shadow, rhi::TextureViewDesc{}, shadowView), rhi::kStatusOk);

    renderer->PrepareFrame(8, 0);
    renderer->Resolve(context, Items({&fixture->data}), draws);
    rhi::BindGroup* first = draws[0].group0;
    // Entry 1 of the view group is the shadow map; before one is set, the renderer's own dummy
    // view is bound.
    EXPECT_EQ(device.groups[first][1].textureView, renderer->DummyShadowView());
    // A new shadow map within the frame: the old group is still named by the draws above.
    renderer->SetShadowMap(shadowView, 9);
    draws.Clear();
    renderer->Resolve(context, Items({&fixture->data}), draws);
    // The old group is still alive, so its address cannot have been reused, and a different
    // pointer proves that a new group was made.
    EXPECT_NE(draws[0].group0, first);
    EXPECT_EQ(device.groups[draws[0].group0][1].textureView, shadowView);
    EXPECT_EQ(renderer->PendingGroupCount(), 1u);
    // Uses count and not the index operator, which would insert an empty entry for a missing group
    // and hide its destruction.
    EXPECT_EQ(device.groups.count(first), 1u) << "not destroyed while the frame may use it";
    renderer->FinishFrame();
    // Frame 1 may still run while frame 2 records; frame 2 reuses frame 0's slot, so frame 0 is done.
    renderer->PrepareFrame(8, 1);
    renderer->FinishFrame();
    // Index 1 is the other frame slot, so coming to it says nothing about frame 0 and the group
    // must still wait.
    EXPECT_EQ(renderer->PendingGroupCount(), 1u);
    renderer->PrepareFrame(8, 0);
    renderer->FinishFrame();
    // Returning to index 0 releases the group, and the device drops its entry when the group is
    // destroyed.
    EXPECT_EQ(renderer->PendingGroupCount(), 0u);
    EXPECT_EQ(device.groups.count(first), 0u);

    // A null view selects the default shadow view with id 0.
    renderer->SetShadowMap(nullptr, 5);
    EXPECT_EQ(renderer->ShadowView(), renderer->DummyShadowView());
    // The id 5 passed with the null view is ignored, so the default view goes by one id whatever
    // the caller sends.
    EXPECT_EQ(renderer->ShadowId(), 0u);
    draws.Clear();
    renderer->PrepareFrame(8, 0);
    renderer->Resolve(context, Items({&fixture->data}), draws);
    renderer->FinishFrame();
    EXPECT_EQ(device.groups[draws[0].group0][1].textureView, renderer->DummyShadowView());
    // Shut down first because the renderer may still hold groups that name the shadow view. The
    // view then goes before its texture, and TearDown finds no live object.
    renderer->Shutdown();
    device.DestroyTextureView(shadowView);
    device.DestroyTexture(shadow);
}

} // namespace
