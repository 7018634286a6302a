// Bloom, exposure and FXAA on the counting null device with their real shaders compiled: the
// bloom mip chain's table cases and push blocks, the exposure history's slots and resets, the FXAA
// constants, the bind slots two views of one frame get, what the retire queue holds when a cached
// group or pipeline is replaced, and the frame renderer's post chain around the tonemap.
#include "Foundation/Render/BloomPass.h"
#include "Foundation/Render/ExposurePass.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/FxaaPass.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "CompiledShadersTest.h"
#include "FrameTestSupport.h"
#include "FullscreenCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
namespace shaders = foundation::shaders;
namespace vfs = foundation::vfs;
using render::test::CapturePass;
using render::test::CountingDevice;

std::string PostNameOf(const core::String& name)
{
    // Copies by explicit length, so the name needs no terminator. The cast to char lets the tests
    // compare names with plain literals.
    return std::string(reinterpret_cast<const char*>(name.Data()), name.Size());
}

uint32_t PostU32At(const CapturePass& capture, uint32_t offset)
{
    // A read past the end of the pushed block returns this value, which matches neither the 0 nor
    // the 1 the tests look for, so a block that is too short fails the check instead of reading
    // stray memory.
    uint32_t value = 0xFFFFFFFFu;
    if (offset + 4 <= capture.block.size())
        std::memcpy(&value, capture.block.data() + offset, 4);
    return value;
}

// Holds the three passes under test on one counting device, with one retire queue shared between
// them. Tests declare passes into a graph of their own and then call the recorded callbacks
// through RunPass, so pushed blocks and bind groups can be read without executing the graph.
class PostPassTest : public render::test::CompiledShadersTest<CountingDevice>
{
protected:
    void SetUp() override
    {
        CompiledShadersTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below would go on to use a host that may not exist.
        if (HasFatalFailure())
            return;
        bloom = std::make_unique<render::BloomPass>(device, *host->System());
        bloom->SetRetireQueue(&queue);
        ASSERT_EQ(bloom->Initialize(), 0);
        // The 2 is the number of frames in flight. The bind slot formulas checked further down use
        // it as their stride.
        exposure = std::make_unique<render::ExposurePass>(device, *host->System(), 2);
        exposure->SetRetireQueue(&queue);
        ASSERT_EQ(exposure->Initialize(), 0);
        fxaa = std::make_unique<render::FxaaPass>(device, *host->System(), 2);
        fxaa->SetRetireQueue(&queue);
        ASSERT_EQ(fxaa->Initialize(), 0);
        MakeTargets(2, rhi::TextureFormat::RGBA16Float, 8);
    }
    void TearDown() override
    {
        // The passes hold references to the device and the shader system, so they go before the
        // base class takes those down. The live count is read last, once the base has released its
        // own objects and whatever the queue still held.
        bloom.reset();
        exposure.reset();
        fxaa.reset();
        CompiledShadersTest::TearDown();
        EXPECT_EQ(device.Live(), 0);
    }

    rg::RGHandle Import(rg::RenderGraph& graph, int i)
    {
        return graph.ImportTarget(u8"post.test", targets[i], targetViews[i]);
    }

    // Runs the callback of pass `index` of `graph`.
    static CapturePass RunPass(rg::RenderGraph& graph, uint32_t index)
    {
        CapturePass capture;
        // An index out of range, or a pass without a callback, gives an empty capture with no
        // draws and no block, which the callers' checks then report. That also covers PassCount()
        // - 1 on an empty graph, which wraps to the largest index.
        if (index < graph.PassCount() && graph.Passes()[index]->renderCallback)
            graph.Passes()[index]->renderCallback(capture);
        return capture;
    }

    std::unique_ptr<render::BloomPass> bloom;
    std::unique_ptr<render::ExposurePass> exposure;
    std::unique_ptr<render::FxaaPass> fxaa;
};

TEST_F(PostPassTest, BloomMipChainTableCases)
{
    // The number is spelled out so that a renumbered enum shows up here; the mips below are
    // compared with the same format by name.
    EXPECT_EQ(render::BloomPass::Format(), static_cast<rhi::TextureFormat>(34));
    struct Case
    {
        uint32_t width, height;
        std::vector<std::pair<uint32_t, uint32_t>> mips;
        uint32_t downs, ups;
    };
    // The first mip is half the source, rounded down, and another follows while the last one's
    // smaller side is above 8. So 17 gives 8 and stops, while 18 gives 9 and then 4; likewise 575
    // ends at 8 after six mips and 576 passes through 9 to reach a seventh. A source with a side
    // of 3 gets no bloom. Each mip is the target of one down pass, and the up passes number one
    // fewer.
    const Case cases[] = {
        {3, 1000, {}, 0, 0},
        {4, 4, {{2, 2}}, 1, 0},
        {1920, 1080, {{960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}, {15, 8}}, 7, 6},
        {35, 600, {{17, 300}, {8, 150}}, 2, 1},
        {17, 17, {{8, 8}}, 1, 0},
        {18, 40, {{9, 20}, {4, 10}}, 2, 1},
        {576, 576, {{288, 288}, {144, 144}, {72, 72}, {36, 36}, {18, 18}, {9, 9}, {4, 4}}, 7, 6},
        {575, 4000, {{287, 2000}, {143, 1000}, {71, 500}, {35, 250}, {17, 125}, {8, 62}}, 6, 5},
    };
    for (const Case& c : cases)
    {
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        const rg::RGHandle source = Import(graph, 0);
        // Taken after the source import, so the loop below sees the resources that DeclareBloom
        // added and not the source. The graph is new for each case, which keeps mips of earlier
        // rows out of the count.
        const uint64_t before = graph.Resources().Size();
        const rg::RGHandle first = bloom->DeclareBloom(graph, source, c.width, c.height, 1.0f, 0.6f);
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(first.IsValid(), !c.mips.empty()) << what;
        if (c.mips.empty())
        {
            EXPECT_EQ(first.Index(), 0xFFFFFFFFu) << what;
        }
        // The sizes are gathered in the order the graph lists its resources, so the comparison
        // checks the order from large to small as well as the sizes.
        std::vector<std::pair<uint32_t, uint32_t>> mips;
        for (uint64_t i = before; i < graph.Resources().Size(); ++i)
        {
            const rg::RenderGraphResource* resource = graph.Resources()[i];
            EXPECT_EQ(PostNameOf(resource->name), "bloom.mip") << what;
            EXPECT_EQ(resource->textureDesc.format, rhi::TextureFormat::RGBA16Float) << what;
            mips.emplace_back(resource->textureDesc.width, resource->textureDesc.height);
        }
        EXPECT_EQ(mips, c.mips) << what;
        uint32_t downs = 0, ups = 0;
        for (const rg::RenderGraphPass* pass : graph.Passes())
        {
            downs += PostNameOf(pass->name) == "bloom.down";
            ups += PostNameOf(pass->name) == "bloom.up";
        }
        EXPECT_EQ(downs, c.downs) << what;
        EXPECT_EQ(ups, c.ups) << what;
        // MipCount answers 1 for a source too small for bloom, although DeclareBloom adds no mip
        // for it. The validity of the returned handle, not this count, tells whether there is
        // bloom.
        EXPECT_EQ(render::BloomPass::MipCount(c.width, c.height), c.mips.empty() ? 1u : uint32_t(c.mips.size()))
            << what;
    }
}

TEST_F(PostPassTest, BloomPassesPushThresholdKneeAndTheFirstPassFlag)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    const rg::RGHandle source = Import(graph, 0);
    ASSERT_TRUE(bloom->DeclareBloom(graph, source, 40, 20, 1.5f, 0.25f).IsValid()); // 20 x 10, 10 x 5
    // 40 x 20 halves to 20 x 10, whose smaller side is above 8, then to 10 x 5, where the chain
    // ends: two down passes and one up pass.
    ASSERT_EQ(graph.PassCount(), 3u);
    ASSERT_FALSE(graph.Compile()); // the mips get their textures (false: no cycle)
    struct Expected
    {
        const char* name;
        float texelX, texelY, third, fourth;
        uint32_t first;
        rhi::LoadOp load;
    };
    // The texel size belongs to the texture being read, not the one written: the source at 40 x
    // 20, the first mip at 20 x 10, and for the up pass the second mip at 10 x 5. Both down passes
    // carry the threshold and knee, and the flag marks the one that reads the scene. The up pass
    // loads its target because the first mip already holds its down result, which a clear would
    // throw away.
    const Expected expected[] = {
        {"bloom.down", 1.0f / 40, 1.0f / 20, 1.5f, 0.25f, 1, rhi::LoadOp::Clear},
        {"bloom.down", 1.0f / 20, 1.0f / 10, 1.5f, 0.25f, 0, rhi::LoadOp::Clear},
        {"bloom.up", 1.0f / 10, 1.0f / 5, 1.0f, 0.5f, 0, rhi::LoadOp::Load},
    };
    for (uint32_t i = 0; i < 3; ++i)
    {
        const rg::RenderGraphPass& pass = *graph.Passes()[i];
        EXPECT_EQ(PostNameOf(pass.name), expected[i].name) << i;
        EXPECT_EQ(pass.colorTargets[0].loadOp, expected[i].load) << i;
        const CapturePass capture = RunPass(graph, i);
        EXPECT_EQ(capture.draws, 1) << i;
        // Four floats and one flag fill 20 bytes, and three zero words pad the block to 32. The
        // padding is checked so that no uninitialised bytes are pushed.
        ASSERT_EQ(capture.block.size(), 32u) << i;
        // The texel sizes are quotients, so they are compared with a rounding tolerance; the other
        // values are passed through and must match exactly.
        EXPECT_FLOAT_EQ(capture.At(0), expected[i].texelX) << i;
        EXPECT_FLOAT_EQ(capture.At(4), expected[i].texelY) << i;
        EXPECT_EQ(capture.At(8), expected[i].third) << i;
        EXPECT_EQ(capture.At(12), expected[i].fourth) << i;
        EXPECT_EQ(PostU32At(capture, 16), expected[i].first) << i;
        for (uint32_t offset = 20; offset < 32; offset += 4)
            EXPECT_EQ(PostU32At(capture, offset), 0u) << i;
    }
}

TEST_F(PostPassTest, AReplacedBloomGroupWaitsInTheRetireQueue)
{
    rhi::BindGroup* group = bloom->EnsureBindGroup(targetViews[0], 5);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(bloom->EnsureBindGroup(targetViews[0], 5), group);
    // A null view gets no group and leaves no cache entry behind, as the count of one further down
    // confirms.
    EXPECT_EQ(bloom->EnsureBindGroup(nullptr, 5), nullptr);
    const int live = device.liveGroups;
    // A new generation of the same view: the old group may still be read by this frame's passes.
    ASSERT_NE(bloom->EnsureBindGroup(targetViews[0], 6), nullptr);
    // The cache replaces the entry for the view instead of adding a second one, so it still holds
    // one group, while the device has one more alive until the queue's delay has passed.
    EXPECT_EQ(device.liveGroups, live + 1);
    EXPECT_EQ(queue.PendingCount(), 1u);
    EXPECT_EQ(bloom->CachedGroups(), 1u);
    for (int32_t i = 0; i < queue.Delay(); ++i)
        queue.Tick();
    EXPECT_EQ(device.liveGroups, live);
}

TEST_F(PostPassTest, ExposureHistorySlotsSnapsAndResets)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    const rg::RGHandle scene = Import(graph, 0);
    // Time 0.5 and speed 2 multiply to the rate of 1 that each step expects, including the steps
    // that snap.
    auto declare = [&](uint32_t slot, uint64_t sceneKey) {
        return exposure->DeclareExposure(graph, scene, slot, 0, {1.0f, 1.0f}, {0.0f, 0.0f}, 0.5f, 2.0f, sceneKey);
    };
    struct Step
    {
        const char* what;
        void (*before)(render::ExposurePass&);
        uint32_t slot;
        uint64_t sceneKey;
        float historyValid;
        bool snapped;
    };
    // The steps share one pass and build on each other, so their order matters. Declaring with
    // slot 9 uses the state of slot 1, but invalidating slot 9 does nothing: the declaration wraps
    // the slot and the invalidation rejects it. History is invalid, and the value snaps to the
    // measurement, on first use, after an invalidation and when the scene key changes; the step
    // after each of these adapts again.
    const Step steps[] = {
        {"the first frame of slot 9 (state 1)", nullptr, 9, 7, 0.0f, true},
        {"the next frame of the same scene", nullptr, 1, 7, 1.0f, false},
        {"slot 9 is no history slot to invalidate", [](render::ExposurePass& p) { p.InvalidateHistory(9); }, 1, 7,
         1.0f, false},
        {"invalidated slot 1 starts afresh", [](render::ExposurePass& p) { p.InvalidateHistory(1); }, 1, 7, 0.0f,
         true},
        {"then adapts again", nullptr, 9, 7, 1.0f, false},
        {"a scene change resets the adaptation", nullptr, 1, 8, 0.0f, true},
        {"and the new scene adapts", nullptr, 1, 8, 1.0f, false},
    };
    for (const Step& step : steps)
    {
        if (step.before)
            step.before(*exposure);
        const render::ExposureResult result = declare(step.slot, step.sceneKey);
        ASSERT_TRUE(result.exposure.IsValid()) << step.what;
        EXPECT_EQ(exposure->LastBlock().historyValid, step.historyValid) << step.what;
        EXPECT_EQ(exposure->Snapped(step.slot), step.snapped) << step.what;
        EXPECT_EQ(exposure->LastBlock().rate, 1.0f) << step.what;
        // The texture written is the one the next frame reads.
        EXPECT_EQ(result.view, exposure->State(1).views[exposure->State(1).current ^ 1u]) << step.what;
    }
    // Slots 9 and 1 share the same textures, and slot 0 has none because textures are made when a
    // slot is first declared.
    EXPECT_EQ(exposure->State(9).textures[0], exposure->State(1).textures[0]);
    EXPECT_EQ(exposure->State(0).textures[0], nullptr);
    EXPECT_EQ(exposure->State(1).generation, 2u);

    // The callback pushes the block it was declared with.
    const CapturePass capture = RunPass(graph, graph.PassCount() - 1);
    EXPECT_EQ(capture.draws, 1);
    // The last step was declared with a rate of 1 and a valid history, so both values reach the
    // shader as 1.
    ASSERT_EQ(capture.block.size(), 32u);
    EXPECT_EQ(capture.At(16), 1.0f);
    EXPECT_EQ(capture.At(20), 1.0f);
    EXPECT_EQ(capture.At(24), 0.0f);

    // Negative time or speed never adapts backwards.
    exposure->DeclareExposure(graph, scene, 2, 0, {1.0f, 1.0f}, {}, -1.0f, 2.0f, 0);
    // The product would be -2 and is held at 0. A rate of 0 moves the value no part of the way
    // towards the measurement.
    EXPECT_EQ(exposure->LastBlock().rate, 0.0f);
}

// The slot formulas, and two declarations of one frame whose formula slots agree: each gets a
// slot and a group of its own, still of its frame index's residue.
TEST_F(PostPassTest, BindSlotsFollowTheFormulaAndNeverRepeatWithinAFrame)
{
    // The formula is view * 2 + frame index % 2, with the view first: 3 * 2 + 7 % 2 = 7, and 3 * 2
    // + 5 % 2 = 7 for FXAA.
    EXPECT_EQ(exposure->FormulaSlot(3, 7), 7u);
    EXPECT_EQ(fxaa->FormulaSlot(3, 5), 7u);
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    const rg::RGHandle scene = Import(graph, 0);
    const rg::RGHandle other = Import(graph, 1);

    exposure->BeginFrame(1);
    exposure->DeclareExposure(graph, scene, 3, 7, {1.0f, 1.0f}, {}, 0.1f, 1.0f, 0);
    EXPECT_EQ(exposure->LastSlot(), 7u);
    // The number given here starts a new frame and frees the slots taken in the last one. It is
    // separate from the frame index passed to the declaration, 4 here, which picks the slot: 1 * 2
    // + 4 % 2 = 2.
    exposure->BeginFrame(2);
    exposure->DeclareExposure(graph, scene, 1, 4, {1.0f, 1.0f}, {}, 0.1f, 1.0f, 0);
    EXPECT_EQ(exposure->LastSlot(), 2u);
    const CapturePass first = RunPass(graph, graph.PassCount() - 1);
    exposure->DeclareExposure(graph, other, 9, 4, {1.0f, 1.0f}, {}, 0.1f, 1.0f, 0);
    // View 9 shares its formula slot with view 1 and finds 2 already taken in this frame. It moves
    // to another even slot, because the odd ones belong to the other frame in flight, whose groups
    // may still be in use.
    EXPECT_NE(exposure->LastSlot(), 2u);
    EXPECT_EQ(exposure->LastSlot() % 2, 0u);
    const CapturePass second = RunPass(graph, graph.PassCount() - 1);
    ASSERT_EQ(first.groups.size(), 1u);
    ASSERT_EQ(second.groups.size(), 1u);
    // Had both declarations shared a slot, the second would have replaced the first one's group
    // before the first callback was recorded, and both would have read the same scene.
    EXPECT_NE(first.groups[0], second.groups[0]);
    // Running the first again finds its group still in place.
    EXPECT_EQ(RunPass(graph, graph.PassCount() - 2).groups, first.groups);

    fxaa->BeginFrame(1);
    // DeclareFxaa takes the frame index before the view, here 5 and 3, the reverse of FormulaSlot.
    // Swapping them would give 5 * 2 + 3 % 2 = 11 instead of 7.
    fxaa->DeclareFxaa(graph, scene, other, true, {}, rhi::TextureFormat::RGBA8Unorm, 0, 0, 8, 8, 5, 3, {}, {1, 1},
                      {}, 0.75f);
    EXPECT_EQ(fxaa->LastSlot(), 7u);
    fxaa->BeginFrame(2);
    fxaa->DeclareFxaa(graph, scene, other, true, {}, rhi::TextureFormat::RGBA8Unorm, 0, 0, 8, 8, 4, 1, {}, {1, 1},
                      {}, 0.75f);
    const uint32_t fxaaFirst = fxaa->LastSlot();
    const CapturePass fxaaOne = RunPass(graph, graph.PassCount() - 1);
    fxaa->DeclareFxaa(graph, other, scene, true, {}, rhi::TextureFormat::RGBA8Unorm, 0, 0, 8, 8, 4, 9, {}, {1, 1},
                      {}, 0.75f);
    EXPECT_EQ(fxaaFirst, 2u);
    EXPECT_NE(fxaa->LastSlot(), 2u);
    const CapturePass fxaaNine = RunPass(graph, graph.PassCount() - 1);
    ASSERT_EQ(fxaaOne.groups.size(), 1u);
    ASSERT_EQ(fxaaNine.groups.size(), 1u);
    EXPECT_NE(fxaaOne.groups[0], fxaaNine.groups[0]);
}

TEST_F(PostPassTest, FxaaPushesItsThresholdsAndTheLinearTargetFlag)
{
    struct Case
    {
        uint32_t format;
        float linear;
    };
    // Formats 19 and 34 are in the table of linear storage formats and 18 and 23 are not, so the
    // flag at the end of the block has to differ between them.
    for (const Case c : {Case{19, 1.0f}, Case{18, 0.0f}, Case{34, 1.0f}, Case{23, 0.0f}})
    {
        rg::RenderGraph graph(core::DefaultAllocator(), &device);
        fxaa->DeclareFxaa(graph, Import(graph, 0), Import(graph, 1), false, {}, static_cast<rhi::TextureFormat>(c.format),
                          2, 3, 4, 5, 0, 0, {0.125f, 0.25f}, {0.5f, 0.625f}, {0.25f, 0.375f}, 0.6f);
        ASSERT_EQ(graph.PassCount(), 1u) << c.format;
        EXPECT_EQ(PostNameOf(graph.Passes()[0]->name), "fxaa");
        // The pass draws a rectangle at 2, 3 of size 4 x 5, so the target is loaded; a clear would
        // wipe what lies outside it.
        EXPECT_EQ(graph.Passes()[0]->colorTargets[0].loadOp, rhi::LoadOp::Load);
        const CapturePass capture = RunPass(graph, 0);
        ASSERT_EQ(capture.block.size(), 40u) << c.format;
        // The first seven floats come from the arguments in order. The pass adds the two
        // thresholds 0.166 and 0.0312 itself, and the linear flag closes the block at offset 36.
        const float expected[] = {0.125f, 0.25f, 0.5f, 0.625f, 0.25f, 0.375f, 0.6f, 0.166f, 0.0312f, c.linear};
        for (uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(capture.At(i * 4), expected[i]) << c.format << " offset " << i * 4;
    }
}

TEST_F(PostPassTest, AFifthFxaaFormatEvictsEntryZeroThroughTheRetireQueue)
{
    const rhi::TextureFormat formats[] = {rhi::TextureFormat::RGBA8Unorm, rhi::TextureFormat::BGRA8Unorm,
                                          rhi::TextureFormat::RGBA8UnormSrgb, rhi::TextureFormat::BGRA8UnormSrgb,
                                          rhi::TextureFormat::RGBA16Float};
    const int before = device.livePipelines;
    for (const rhi::TextureFormat format : formats)
        ASSERT_NE(fxaa->EnsurePipeline(format), nullptr);
    // The cache has four entries. The fifth format takes entry 0 and the last entry keeps its
    // format, while the evicted pipeline stays live, and counted, until the queue's delay has run
    // out.
    EXPECT_EQ(fxaa->CachedFormat(0), formats[4]);
    EXPECT_EQ(fxaa->CachedFormat(3), formats[3]);
    EXPECT_EQ(device.livePipelines, before + 5);
    EXPECT_EQ(queue.PendingCount(), 1u);
    for (int32_t i = 0; i < queue.Delay(); ++i)
        queue.Tick();
    EXPECT_EQ(device.livePipelines, before + 4);
}

TEST_F(PostPassTest, ABloomShaderReloadRetiresBothPipelines)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    const int before = device.livePipelines;
    host->System()->InvalidateShader(u8"bloom_us");
    // The replacement happens at this declaration: it builds new pipelines for the down and up
    // passes and hands both old ones to the queue. Passes of earlier frames may still use those,
    // so for a while there are two more alive than before.
    ASSERT_TRUE(bloom->DeclareBloom(graph, Import(graph, 0), 64, 64, 1.0f, 0.5f).IsValid());
    EXPECT_EQ(queue.PendingCount(), 2u);
    EXPECT_EQ(device.livePipelines, before + 2);
}

// The frame renderer's chain from the lit HDR scene to the view's target.
class PostFrameTest : public PostPassTest
{
protected:
    // What one rendered frame left in the graph: how often the named passes occur, whether
    // post.ldr exists and receives the tonemap, and the tonemap's captured push block.
    struct Shape
    {
        int bloomDowns = 0;
        int exposures = 0;
        int fxaas = 0;
        bool ldr = false;
        bool tonemapIntoLdr = false;
        CapturePass tonemap;
    };

    Shape RenderOnce(const render::ViewSettings& base)
    {
        // The checks in here are EXPECT and not ASSERT, because a failed ASSERT returns without a
        // value and cannot be used in a function that returns one.
        Shape shape;
        render::RendererRegistry registry;
        render::test::FrameTestEncoder encoder;
        render::ExtractedScene scene(core::DefaultAllocator());
        render::TonemapPass tonemap(device, *host->System(), 2);
        EXPECT_EQ(tonemap.Initialize(), 0);
        rhi::Texture* target = nullptr;
        rhi::TextureView* targetView = nullptr;
        EXPECT_EQ(device.CreateTexture(rhi::TextureDesc::RenderTarget(rhi::TextureFormat::RGBA8Unorm, 64, 64), target),
                  rhi::kStatusOk);
        EXPECT_EQ(device.CreateTextureView(target, {}, targetView), rhi::kStatusOk);
        {
            // The frame lives in an inner scope so that it and its graph are gone before the view
            // and texture it draws into are destroyed. The null arguments are passes this chain
            // runs without.
            render::RenderFrame frame(core::DefaultAllocator(), device, registry, 2, nullptr, &tonemap, nullptr, nullptr,
                                      nullptr, bloom.get(), nullptr, nullptr, fxaa.get(), exposure.get());
            frame.Begin(encoder, 0);
            render::ViewSettings settings = base;
            settings.target.texture = target;
            frame.AddView(scene, render::ViewCamera{}, settings, targetView, rhi::TextureFormat::RGBA8Unorm, 64, 64);
            frame.End();
            rg::RenderGraph& graph = frame.Graph();
            EXPECT_FALSE(graph.Compile()); // realises the transients again (false: no cycle)
            for (uint32_t i = 0; i < graph.PassCount(); ++i)
            {
                const rg::RenderGraphPass& pass = *graph.Passes()[i];
                const std::string name = PostNameOf(pass.name);
                shape.bloomDowns += name == "bloom.down";
                shape.exposures += name == "exposure.measure";
                shape.fxaas += name == "fxaa";
                if (name == "tonemap")
                {
                    // Whether the tonemap feeds FXAA or the view cannot be told from its own name,
                    // so its colour target is resolved and the resource's name compared.
                    const rg::RenderGraphResource* out = graph.Resolve(pass.colorTargets[0].handle);
                    shape.tonemapIntoLdr = out && PostNameOf(out->name) == "post.ldr";
                    shape.tonemap = RunPass(graph, i);
                }
            }
            for (const rg::RenderGraphResource* resource : graph.Resources())
                shape.ldr |= resource && PostNameOf(resource->name) == "post.ldr";
        }
        device.DestroyTextureView(targetView);
        device.DestroyTexture(target);
        return shape;
    }
};

TEST_F(PostFrameTest, TheViewSettingsShapeThePostChain)
{
    struct Case
    {
        const char* what;
        void (*edit)(render::ViewSettings&);
        int bloomDowns;
        float bloomIntensity;
        int exposures;
        float autoExposure;
        bool ldr;
        int fxaas;
    };
    // The target is 64 x 64, so bloom makes 32, 16 and 8 and the default row expects three down
    // passes. Without bloom the tonemap must be pushed an intensity of 0, whether the switch or
    // the intensity turned it off. post.ldr appears when FXAA runs, since FXAA has to read the
    // tonemapped picture while writing the target.
    const Case cases[] = {
        {"bloom at its defaults", [](render::ViewSettings&) {}, 3, 0.05f, 0, 0.0f, false, 0},
        {"intensity 0 declares no bloom and tonemaps with 0",
         [](render::ViewSettings& s) { s.bloomIntensity = 0.0f; }, 0, 0.0f, 0, 0.0f, false, 0},
        {"bloom switched off", [](render::ViewSettings& s) { s.bloomEnabled = 0; }, 0, 0.0f, 0, 0.0f, false, 0},
        {"auto exposure", [](render::ViewSettings& s) { s.autoExposure = 1; }, 3, 0.05f, 1, 1.0f, false, 0},
        {"FXAA writes the target from post.ldr", [](render::ViewSettings& s) { s.fxaaEnabled = 1; }, 3, 0.05f, 0,
         0.0f, true, 1},
        {"TAA and FXAA both on: no post.ldr and no FXAA",
         [](render::ViewSettings& s) { s.fxaaEnabled = 1, s.taaEnabled = 1; }, 3, 0.05f, 0, 0.0f, false, 0},
    };
    for (const Case& c : cases)
    {
        // The settings start from their defaults for each row, so an edit does not carry over into
        // the next one.
        render::ViewSettings settings;
        c.edit(settings);
        const Shape shape = RenderOnce(settings);
        EXPECT_EQ(shape.bloomDowns, c.bloomDowns) << c.what;
        EXPECT_EQ(shape.exposures, c.exposures) << c.what;
        EXPECT_EQ(shape.ldr, c.ldr) << c.what;
        // When post.ldr exists the tonemap has to write it, and otherwise it writes the view's
        // target directly, so the two flags agree in each row.
        EXPECT_EQ(shape.tonemapIntoLdr, c.ldr) << c.what;
        EXPECT_EQ(shape.fxaas, c.fxaas) << c.what;
        ASSERT_EQ(shape.tonemap.block.size(), 80u) << c.what;
        EXPECT_EQ(shape.tonemap.At(4), c.bloomIntensity) << c.what;
        EXPECT_EQ(shape.tonemap.At(40), c.autoExposure) << c.what;
    }
}

} // namespace
