// Image-based lighting and the sky pass on the counting null device with the real shaders
// compiled: contexts per scene key, what reprocesses a sky and what does not, warm-up and
// eviction, the textured sources and their size checks, the face pipeline a mode falls back to,
// the push records, and the sky pass's slots, pipeline replacement and refusals.
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/SkyPass.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "CompiledShadersTest.h"
#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
namespace shaders = foundation::shaders;
namespace vfs = foundation::vfs;
using render::test::CountingDevice;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// The parameter list arrives in its own parentheses, so its commas do not split the macro
// argument. The parameters keep their names and stay unused, hence the silenced warning around the
// class.
#define IBL_TEST_IGNORE(name, params) \
    void name params override {}

// Keeps the pipeline, group and push record a full-screen draw records.
class IblCapturePass final : public render::test::QuietRenderCommands<rhi::RenderPassEncoder>
{
public:
    void SetPipeline(rhi::RenderPipeline* p) override { pipeline = p; }
    void SetBindGroup(uint32_t, rhi::BindGroup* g, core::Span<const uint32_t>) override { group = g; }
    // Copies the bytes, since the caller's record may be gone once the callback returns. A later
    // push replaces the earlier one, so the block holds the last record; stage and offset are
    // ignored.
    void SetPushConstants(rhi::ShaderStage, uint32_t, uint32_t size, const void* data) override
    {
        block.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    // Adds 1 only for a draw of three vertices, the full-screen triangle; a draw of another size
    // leaves the count as it is.
    void Draw(uint32_t vertexCount, uint32_t, uint32_t, uint32_t) override { draws += vertexCount == 3; }
    IBL_TEST_IGNORE(SetViewport, (float x, float y, float width, float height, float minDepth, float maxDepth))
    IBL_TEST_IGNORE(SetScissor, (int32_t x, int32_t y, uint32_t width, uint32_t height))
    IBL_TEST_IGNORE(SetBlendConstant, (float r, float g, float b, float a))
    IBL_TEST_IGNORE(SetStencilReference, (uint32_t reference))
    IBL_TEST_IGNORE(ExecuteBundles, (core::Span<rhi::RenderBundle* const> bundles))
    IBL_TEST_IGNORE(WriteTimestamp, (rhi::QuerySet * set, uint32_t index))
    IBL_TEST_IGNORE(BeginOcclusionQuery, (rhi::QuerySet * set, uint32_t index))
    IBL_TEST_IGNORE(EndOcclusionQuery, (rhi::QuerySet * set, uint32_t index))
    IBL_TEST_IGNORE(End, ())

    rhi::RenderPipeline* pipeline = nullptr;
    rhi::BindGroup* group = nullptr;
    std::vector<uint8_t> block;
    int draws = 0;
};
#undef IBL_TEST_IGNORE
#pragma GCC diagnostic pop

// Holds the image-based lighting system under test, on top of the device, shader host and retire
// queue of the base fixture. Its helpers build a fresh graph per call and never execute it: the
// tests count the declared passes, or call a pass callback directly with a capturing encoder.
class IblSkyTest : public render::test::CompiledShadersTest<CountingDevice>
{
protected:
    void SetUp() override
    {
        CompiledShadersTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // code below could use a host that was never made.
        if (HasFatalFailure())
            return;
        ibl = std::make_unique<render::IBLSystem>(device, *host->System());
        // With a queue set, the objects of an evicted context wait there instead of being
        // destroyed at once; the eviction test relies on it.
        ibl->SetRetireQueue(&queue);
        ASSERT_EQ(ibl->Initialize(), 0);
        ASSERT_TRUE(ibl->Ready());
    }
    void TearDown() override
    {
        // Both objects were built on the device and the host's shader system, so they go before
        // the base fixture takes those down.
        ibl.reset();
        sky.reset();
        CompiledShadersTest::TearDown();
        // Checked last, after the base teardown, so that every test in this file also fails on an
        // object it leaves behind.
        EXPECT_EQ(device.Live(), 0);
    }

    // One frame of the system: the passes Prepare declared for `key` (beyond its three imports).
    uint32_t Frame(const void* key, const render::SkySnapshot& snapshot, core::Float3 sun = {0.0f, -1.0f, 0.0f},
                   render::IBLSystem::Context** out = nullptr)
    {
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        ibl->BeginFrame(graph);
        // Taken after BeginFrame, which may add the BRDF table pass of its own; the difference
        // returned below is what Prepare added alone.
        const uint32_t before = graph.PassCount();
        render::IBLSystem::Context* context = ibl->Prepare(key, snapshot, sun, graph);
        if (out)
            *out = context;
        // Zero when the context is up to date, kProcessingPasses when its chain runs. The context
        // handed out belongs to the system, so it may be read after this graph is gone.
        return graph.PassCount() - before;
    }
    // Frames until the context is past its warm-up.
    void WarmUp(const void* key, const render::SkySnapshot& snapshot)
    {
        // Each round is a full system frame with one preparation, so the context has used up its
        // warm-up when the loop ends, provided the key was new.
        for (uint32_t i = 0; i < render::IBLSystem::kWarmupFrames; ++i)
            Frame(key, snapshot);
    }
    // The first face pass's draw for `key` this frame.
    IblCapturePass FirstFace(const void* key, const render::SkySnapshot& snapshot)
    {
        // This is a system frame like any other: it uses up one of the context's warm-up
        // preparations.
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        ibl->BeginFrame(graph);
        const uint32_t before = graph.PassCount();
        ibl->Prepare(key, snapshot, {0.0f, -1.0f, 0.0f}, graph);
        // Stays empty, with null pointers and no draws, if Prepare declares no pass.
        IblCapturePass capture;
        if (graph.PassCount() > before)
            graph.Passes()[before]->renderCallback(capture);
        return capture;
    }

    std::unique_ptr<render::IBLSystem> ibl;
    // Created by the derived sky fixture only; null in the tests that use this fixture directly.
    std::unique_ptr<render::SkyPass> sky;
    // Only the addresses matter: each element is a distinct scene key, and the values are never
    // read.
    int keys[4] = {};
};

TEST_F(IblSkyTest, ContextsAreSharedPerKeyAndANewOneTakesTheNextUid)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    ibl->BeginFrame(graph);
    ASSERT_EQ(graph.PassCount(), 1u) << "the BRDF table once";
    EXPECT_STREQ(reinterpret_cast<const char*>(graph.Passes()[0]->name.CStr()), "ibl.brdf");
    const render::SkySnapshot snapshot;
    render::IBLSystem::Context* first = ibl->Prepare(&keys[0], snapshot, {0.0f, -1.0f, 0.0f}, graph);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(graph.PassCount(), 1u + render::IBLSystem::kProcessingPasses);
    // Asking twice within one frame must give the same context, so views that share a scene share
    // its environment.
    EXPECT_EQ(ibl->Prepare(&keys[0], snapshot, {0.0f, -1.0f, 0.0f}, graph), first);
    render::IBLSystem::Context* second = ibl->Prepare(&keys[1], snapshot, {0.0f, -1.0f, 0.0f}, graph);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // Uids are handed out in order of creation, so the second key gets the one right after the
    // first.
    EXPECT_EQ(second->Uid(), first->Uid() + 1);
    EXPECT_EQ(ibl->ContextCount(), 2u);
    EXPECT_TRUE(first->EnvHandle().IsValid() && first->PrefilterHandle().IsValid() && first->ShHandle().IsValid());
    EXPECT_TRUE(ibl->BrdfHandle().IsValid());

    // The BRDF table is declared once; later frames only import it.
    rg::RenderGraph next(core::DefaultAllocator(), &device);
    ibl->BeginFrame(next);
    EXPECT_EQ(next.PassCount(), 0u);
}

TEST_F(IblSkyTest, OnlyTheFieldsThatShapeTheEnvironmentReprocessIt)
{
    // One edit of the snapshot or the sun direction, and whether it must run the processing chain
    // again.
    struct Case
    {
        const char* what;
        void (*edit)(render::SkySnapshot&, core::Float3&);
        bool reprocesses;
    };
    // The background intensity, the sun's angular size and the two IBL intensities must not cost a
    // new environment; each of the other edits must.
    const Case cases[] = {
        {"backgroundIntensity", [](render::SkySnapshot& s, core::Float3&) { s.backgroundIntensity = 0.25f; }, false},
        {"sunAngularSize", [](render::SkySnapshot& s, core::Float3&) { s.sunAngularSize = 3.0f; }, false},
        {"iblDiffuseIntensity", [](render::SkySnapshot& s, core::Float3&) { s.iblDiffuseIntensity = 0.5f; }, false},
        {"iblSpecularIntensity", [](render::SkySnapshot& s, core::Float3&) { s.iblSpecularIntensity = 0.5f; }, false},
        {"rotation", [](render::SkySnapshot& s, core::Float3&) { s.rotation = 1.0f; }, true},
        {"horizon", [](render::SkySnapshot& s, core::Float3&) { s.horizon.y = 0.1f; }, true},
        {"zenith", [](render::SkySnapshot& s, core::Float3&) { s.zenith.x = 0.9f; }, true},
        {"ground", [](render::SkySnapshot& s, core::Float3&) { s.ground.z = 0.0f; }, true},
        {"turbidity", [](render::SkySnapshot& s, core::Float3&) { s.turbidity = 7.0f; }, true},
        {"intensity", [](render::SkySnapshot& s, core::Float3&) { s.intensity = 2.0f; }, true},
        {"mode", [](render::SkySnapshot& s, core::Float3&) { s.mode = render::SkyMode::Analytic; }, true},
        {"sunIntensity", [](render::SkySnapshot& s, core::Float3&) { s.sunIntensity = 0.0f; }, true},
        {"sun direction", [](render::SkySnapshot&, core::Float3& sun) { sun = {0.0f, -0.8f, 0.6f}; }, true},
    };
    for (const Case& c : cases)
    {
        // The address of the table row serves as the key, so each case gets a new context and no
        // state carries over from the case before.
        const void* key = &c;
        const render::SkySnapshot base;
        // During warm-up the chain runs whatever the input, which would hide whether the edit
        // caused it.
        WarmUp(key, base);
        ASSERT_EQ(Frame(key, base), 0u) << c.what << ": warmed up and unchanged";
        render::SkySnapshot changed = base;
        core::Float3 sun{0.0f, -1.0f, 0.0f};
        // The sun edit keeps unit length, since 0.8 x 0.8 + 0.6 x 0.6 = 1, so the direction alone
        // differs.
        c.edit(changed, sun);
        render::IBLSystem::Context* context = nullptr;
        // Runs one more unchanged frame just to get hold of the context, and reads its generation
        // before the edit is applied.
        const uint64_t generation = [&] {
            Frame(key, base, {0.0f, -1.0f, 0.0f}, &context);
            return context->Generation();
        }();
        const uint32_t passes = Frame(key, changed, sun, &context);
        EXPECT_EQ(passes, c.reprocesses ? render::IBLSystem::kProcessingPasses : 0u) << c.what;
        // The generation must move exactly when the chain runs: bind groups keyed on it would
        // otherwise go stale or be rebuilt for nothing.
        EXPECT_EQ(context->Generation() != generation, c.reprocesses) << c.what;
        // The context has to remember the edited values; if it kept comparing with the old ones,
        // it would process again in each frame.
        EXPECT_EQ(Frame(key, changed, sun), 0u) << c.what << ": once only";
    }
}

TEST_F(IblSkyTest, ANewContextRunsTheChainInEachOfItsFirstTwentyPreparations)
{
    const render::SkySnapshot snapshot;
    for (uint32_t i = 0; i < render::IBLSystem::kWarmupFrames; ++i)
        EXPECT_EQ(Frame(&keys[0], snapshot), render::IBLSystem::kProcessingPasses) << "preparation " << i;
    // The first preparation after the warm-up, with the same snapshot, is the first to declare
    // nothing.
    EXPECT_EQ(Frame(&keys[0], snapshot), 0u);
}

TEST_F(IblSkyTest, AContextUnusedForSixHundredFramesSurvivesAndTheNextFrameEvictsIt)
{
    const render::SkySnapshot snapshot;
    Frame(&keys[0], snapshot);
    // Taken with the context alive, as the reference for both checks below: unchanged at eviction,
    // lower after the flush.
    const int32_t liveWithContext = device.Live();
    // These frames begin without a Prepare for the key, so the context only ages. Exactly
    // kEvictAfterFrames of them must still keep it, and one more evicts it.
    for (uint64_t i = 0; i < render::IBLSystem::kEvictAfterFrames; ++i)
    {
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        ibl->BeginFrame(graph);
    }
    EXPECT_EQ(ibl->ContextCount(), 1u);
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    ibl->BeginFrame(graph);
    EXPECT_EQ(ibl->ContextCount(), 0u);
    // Its objects wait in the retire queue for the frames in flight.
    EXPECT_EQ(device.Live(), liveWithContext);
    EXPECT_GT(queue.PendingCount(), 0u);
    // Flush does not wait for the delay, so the drop in live objects can be seen without ticking
    // the queue.
    queue.Flush();
    EXPECT_LT(device.Live(), liveWithContext);
}

TEST_F(IblSkyTest, TexturedSourcesCheckTheirSizeAndReprocessOnlyTexturedSkies)
{
    render::SkySnapshot procedural;
    render::SkySnapshot cube;
    cube.mode = render::SkyMode::Cubemap;
    render::SkySnapshot equirect;
    equirect.mode = render::SkyMode::HDREquirect;
    // All three contexts are taken past their warm-up first, so a later pass count above zero can
    // only come from a new source.
    WarmUp(&keys[0], procedural);
    WarmUp(&keys[1], cube);
    WarmUp(&keys[2], equirect);

    const uint64_t generation = ibl->SourceGeneration();
    // Six faces of 4 x 4 texels with 4 bytes each: 6 x 16 x 4 = 384.
    std::vector<uint8_t> bytes(384, 200);
    ibl->SetCubemap(4, {bytes.data(), 383});
    EXPECT_EQ(ibl->SourceGeneration(), generation) << "one byte short";
    // A face size of zero is refused even though bytes are supplied.
    ibl->SetCubemap(0, {bytes.data(), bytes.size()});
    EXPECT_EQ(ibl->SourceGeneration(), generation);
    // 65536 x 65537 texels wrap to 65536 in 32 bits: as many floats must not pass for the image.
    std::vector<float> wrapped(65536u * 4u, 1.0f);
    ibl->SetEquirect(65536, 65537, {wrapped.data(), wrapped.size()});
    EXPECT_EQ(ibl->SourceGeneration(), generation);

    ibl->SetCubemap(4, {bytes.data(), bytes.size()});
    EXPECT_EQ(ibl->SourceGeneration(), generation + 1);
    // A procedural sky does not read the sources, so an upload must leave it alone.
    EXPECT_EQ(Frame(&keys[0], procedural), 0u);
    EXPECT_EQ(Frame(&keys[1], cube), render::IBLSystem::kProcessingPasses);
    // The equirect sky runs again although only the cubemap changed: both kinds of source share
    // one generation.
    EXPECT_EQ(Frame(&keys[2], equirect), render::IBLSystem::kProcessingPasses);

    // The cube source now feeds the cube sky; the equirect sky without a source falls back.
    const IblCapturePass cubeFace = FirstFace(&keys[1], cube);
    const IblCapturePass proceduralFace = FirstFace(&keys[3], procedural);
    const IblCapturePass equirectFace = FirstFace(&keys[2], equirect);
    EXPECT_NE(cubeFace.pipeline, proceduralFace.pipeline);
    EXPECT_NE(cubeFace.group, proceduralFace.group);

    // 8 x 4 texels with 4 floats each, 128 in all, which is exactly what SetEquirect expects.
    std::vector<float> pixels(8u * 4u * 4u, 0.5f);
    ibl->SetEquirect(8, 4, {pixels.data(), pixels.size()});
    // One step per accepted upload; the refused ones earlier left no gap in the numbering.
    EXPECT_EQ(ibl->SourceGeneration(), generation + 2);
    EXPECT_EQ(Frame(&keys[2], equirect), render::IBLSystem::kProcessingPasses);
    const IblCapturePass withSource = FirstFace(&keys[2], equirect);
    (void)equirectFace;
    EXPECT_NE(withSource.pipeline, proceduralFace.pipeline);
}

TEST_F(IblSkyTest, ModesPickTheirFacePipelineAndATexturedModeWithoutASourceDrawsTheProceduralSky)
{
    render::SkySnapshot procedural;
    render::SkySnapshot analytic;
    analytic.mode = render::SkyMode::Analytic;
    render::SkySnapshot color;
    color.mode = render::SkyMode::Color;
    render::SkySnapshot equirect;
    equirect.mode = render::SkyMode::HDREquirect;
    // Each mode gets a key of its own, so all four contexts are new and sure to declare a face
    // pass to capture.
    const IblCapturePass p = FirstFace(&keys[0], procedural);
    const IblCapturePass a = FirstFace(&keys[1], analytic);
    const IblCapturePass c = FirstFace(&keys[2], color);
    const IblCapturePass e = FirstFace(&keys[3], equirect);
    // Without these two checks, the equalities below would also hold between empty captures.
    ASSERT_NE(p.pipeline, nullptr);
    ASSERT_NE(p.group, nullptr);
    EXPECT_NE(a.pipeline, p.pipeline);
    // The plain colour mode has no pipeline of its own and draws with the procedural one.
    EXPECT_EQ(c.pipeline, p.pipeline);
    EXPECT_EQ(e.pipeline, p.pipeline);
    EXPECT_EQ(e.group, p.group) << "the dummy group";
    EXPECT_EQ(p.draws, 1);

    // The face record carries the whole sky; face 0 first.
    ASSERT_EQ(a.block.size(), 80u);
    render::IblPushBlock block;
    // Copied out instead of cast, because the byte vector does not promise the alignment or type
    // of the record.
    std::memcpy(&block, a.block.data(), sizeof(block));
    EXPECT_EQ(block.face, 0);
    EXPECT_EQ(block.mode, 1u);
    EXPECT_EQ(block.intensity, analytic.intensity);
    EXPECT_EQ(block.turbidity, analytic.turbidity);
    EXPECT_EQ(block.zenith.y, analytic.zenith.y);
    // The direction FirstFace passes to Prepare, carried through unchanged.
    EXPECT_EQ(block.sunDirection.y, -1.0f);
}

TEST_F(IblSkyTest, MipAndPrefilterPassesPushOnlyFaceAndRoughness)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    ibl->BeginFrame(graph);
    const uint32_t before = graph.PassCount();
    ASSERT_NE(ibl->Prepare(&keys[0], render::SkySnapshot{}, {0.0f, -1.0f, 0.0f}, graph), nullptr);
    ASSERT_EQ(graph.PassCount(), before + render::IBLSystem::kProcessingPasses);
    // Pass offsets are relative to the first pass Prepare declared; `before` skips the BRDF table
    // pass.
    struct Expect
    {
        uint32_t pass;
        const char* name;
        int32_t face;
        float roughness;
    };
    // The passes go face by face, six to a level. The mips take offsets 6 to 29, four levels; 30
    // is the SH pass; the prefilter starts at 31. Offset 37 is 31 + 6, so level 1, face 0,
    // roughness 0.25; offset 60 is 31 + 4 x 6 + 5, so level 4, face 5, roughness 1.
    const Expect expects[] = {
        {6, "ibl.env.mip", 0, 0.0f},      {29, "ibl.env.mip", 5, 0.0f},     {31, "ibl.prefilter", 0, 0.0f},
        {37, "ibl.prefilter", 0, 0.25f},  {60, "ibl.prefilter", 5, 1.0f},
    };
    EXPECT_STREQ(reinterpret_cast<const char*>(graph.Passes()[before + 30]->name.CStr()), "ibl.sh");
    for (const Expect& e : expects)
    {
        const rg::RenderGraphPass& pass = *graph.Passes()[before + e.pass];
        EXPECT_STREQ(reinterpret_cast<const char*>(pass.name.CStr()), e.name) << e.pass;
        IblCapturePass capture;
        pass.renderCallback(capture);
        ASSERT_EQ(capture.block.size(), 80u) << e.pass;
        render::IblPushBlock block;
        std::memcpy(&block, capture.block.data(), sizeof(block));
        EXPECT_EQ(block.face, e.face) << e.pass;
        EXPECT_EQ(block.roughness, e.roughness) << e.pass;
        EXPECT_EQ(block.intensity, 1.0f) << e.pass;
        // Face, roughness and intensity sit in the first 16 bytes of the 80. The other 64 must be
        // zero, so no sky colour or sun value reaches these passes.
        const uint8_t zeros[64] = {};
        EXPECT_EQ(std::memcmp(capture.block.data() + 16, zeros, 64), 0) << e.pass;
    }
}

TEST_F(IblSkyTest, WithoutInitializeNothingIsPreparedOrUploaded)
{
    // A second system on the same device, left without Initialize; the one in the fixture is
    // already set up.
    render::IBLSystem idle(device, *host->System());
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    idle.BeginFrame(graph);
    EXPECT_EQ(idle.Prepare(&keys[0], render::SkySnapshot{}, {0.0f, -1.0f, 0.0f}, graph), nullptr);
    // The right size for faces of one texel, 6 x 4 = 24 bytes, so the upload can only be refused
    // for the missing Initialize.
    std::vector<uint8_t> bytes(24, 1);
    idle.SetCubemap(1, {bytes.data(), bytes.size()});
    // The generation starts at 1, so this value means nothing was accepted.
    EXPECT_EQ(idle.SourceGeneration(), 1u);
    // Not even the BRDF table pass, which an initialized system declares in its first frame.
    EXPECT_EQ(graph.PassCount(), 0u);
}

// Adds a sky pass and an environment texture with its view, made straight on the device so that
// these tests do not depend on a prepared context.
class SkyPassTest : public IblSkyTest
{
protected:
    void SetUp() override
    {
        IblSkyTest::SetUp();
        sky = std::make_unique<render::SkyPass>(device, *host->System(), 2);
        ASSERT_EQ(sky->Initialize(), 0);
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::RGBA16Float;
        // One layer for each cube face.
        desc.arrayLayers = 6;
        ASSERT_EQ(device.CreateTexture(desc, envTexture), rhi::kStatusOk);
        ASSERT_EQ(device.CreateTextureView(envTexture, {}, envView), rhi::kStatusOk);
    }
    void TearDown() override
    {
        // The view goes before its texture, and both before the base teardown, which expects no
        // live object at the end.
        device.DestroyTextureView(envView);
        device.DestroyTexture(envTexture);
        IblSkyTest::TearDown();
    }
    // Declares one sky pass with fixed values for whatever a test does not vary. A null view
    // selects the fixture's environment view, so the refusal of a null view cannot be tested
    // through this helper.
    bool Declare(rg::RenderGraph& graph, uint32_t frameIndex, uint32_t viewSlot,
                 rhi::TextureFormat format = rhi::TextureFormat::RGBA16Float, rhi::TextureView* view = nullptr,
                 float sunIntensity = 1.0f)
    {
        // The same default handle serves as all four graph inputs, since the graph is only
        // declared here and never executed.
        const rg::RGHandle handle;
        return sky->DeclareSky(graph, handle, handle, handle, handle, view ? view : envView, format,
                               rhi::TextureFormat::Depth32Float, core::Float4x4::Identity(),
                               core::Float4x4::Identity(), {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f,
                               {0.0f, -1.0f, 0.0f}, 0.5f, {1.0f, 0.98f, 0.92f}, sunIntensity, 0, 0, 8, 8, frameIndex,
                               viewSlot, 7, 1);
    }

    // Owned by the fixture and destroyed by hand in TearDown.
    rhi::Texture* envTexture = nullptr;
    rhi::TextureView* envView = nullptr;
};

TEST_F(SkyPassTest, SlotsFollowTheFormulaAndTwoPassesOfOneFrameNeverShareOne)
{
    // The slot is the view slot modulo 16, times 2, plus the frame index modulo 2: view 3 in frame
    // 5 gives 3 x 2 + 1 = 7, and view 12 gives 12 x 2 + 1 = 25.
    EXPECT_EQ(sky->FormulaSlot(5, 3), 7u);
    EXPECT_EQ(sky->FormulaSlot(5, 12), 25u);
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    sky->BeginFrame(1);
    ASSERT_TRUE(Declare(graph, 5, 3));
    EXPECT_EQ(sky->LastSlot(), 7u);
    ASSERT_TRUE(Declare(graph, 5, 12));
    EXPECT_EQ(sky->LastSlot(), 25u);
    // View 19 and view 3 agree modulo 16: the second gets another slot of the same frame residue.
    ASSERT_TRUE(Declare(graph, 5, 19));
    EXPECT_NE(sky->LastSlot(), 7u);
    // Frame 5 leaves remainder 1 when divided by 2. The replacement slot must keep that remainder,
    // or it could overwrite data that the other frame in flight still reads.
    EXPECT_EQ(sky->LastSlot() % 2, 1u);
    // 32 slots per residue: passes past them declare but draw nothing.
    for (uint32_t v = 0; v < 40; ++v)
        Declare(graph, 5, v);
    // With the three passes above, 43 have asked for a slot and only 32 exist for this residue.
    // kSlots itself, one past the last valid slot, marks a pass that got none.
    EXPECT_EQ(sky->LastSlot(), render::SkyPass::kSlots);
    IblCapturePass capture;
    graph.Passes()[graph.PassCount() - 1]->renderCallback(capture);
    EXPECT_EQ(capture.draws, 0);
    IblCapturePass first;
    // Running out must not disturb earlier passes: the first one still has its slot and draws.
    graph.Passes()[0]->renderCallback(first);
    EXPECT_EQ(first.draws, 1);
    EXPECT_NE(first.group, nullptr);

    // The next frame starts over.
    sky->BeginFrame(2);
    // BeginFrame released the slots, so the same view and frame index get the formula slot again
    // instead of a substitute.
    ASSERT_TRUE(Declare(graph, 5, 3));
    EXPECT_EQ(sky->LastSlot(), 7u);
}

TEST_F(SkyPassTest, AColourFormatChangeBuildsANewPipelineAndTheOldOneLivesThreeFrames)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    sky->BeginFrame(1);
    ASSERT_TRUE(Declare(graph, 0, 0));
    rhi::RenderPipeline* first = sky->CurrentPipeline();
    // Another view slot with the same format must reuse the pipeline instead of building one per
    // view.
    ASSERT_TRUE(Declare(graph, 0, 1));
    EXPECT_EQ(sky->CurrentPipeline(), first);
    sky->BeginFrame(2);
    ASSERT_TRUE(Declare(graph, 0, 0, rhi::TextureFormat::RGBA8Unorm));
    EXPECT_NE(sky->CurrentPipeline(), first);
    // The old pipeline is set aside and not destroyed, since frames already recorded may still use
    // it.
    EXPECT_EQ(sky->RetiredCount(), 1u);
    // One frame in flight: the frame index never changes, the frames still count.
    sky->BeginFrame(3);
    sky->BeginFrame(4);
    EXPECT_EQ(sky->RetiredCount(), 1u);
    // Retired in frame 2, the pipeline is still held at frames 3 and 4 and goes when frame 5
    // begins, three frames later.
    sky->BeginFrame(5);
    EXPECT_EQ(sky->RetiredCount(), 0u);
}

TEST_F(SkyPassTest, ANullEnvironmentViewDeclaresNothing)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    sky->BeginFrame(1);
    // Calls DeclareSky directly, because the helper would replace a null view with the fixture's
    // own.
    rhi::TextureView* none = nullptr;
    EXPECT_FALSE(sky->DeclareSky(graph, {}, {}, {}, {}, none, rhi::TextureFormat::RGBA16Float,
                                 rhi::TextureFormat::Depth32Float, core::Float4x4::Identity(),
                                 core::Float4x4::Identity(), {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f,
                                 {0.0f, -1.0f, 0.0f}, 0.5f, {1.0f, 1.0f, 1.0f}, 1.0f, 0, 0, 8, 8, 0, 0, 0, 1));
    // The refusal has to come before anything is added, or the graph would keep a pass with no
    // environment to sample.
    EXPECT_EQ(graph.PassCount(), 0u);
}

} // namespace
