/*
 * Drives the forward pass with a counting device and encoder and compares how many draws end up in
 * each render bundle. The fixture puts items in a scene, binds a view that sorts them into a draw
 * list, and lets the pass resolve the list through registered renderers. Below 256 draws the pass
 * records one bundle through the encoder; from there on it splits the draws over worker pools, if
 * it has them. Items must be added before Bind, because the draw list is built there.
 */
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/ForwardPass.h"
#include "Foundation/Render/Views.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
using render::test::CountedBundle;
using render::test::CountingDevice;
using render::test::FrameTestEncoder;
using render::test::TestRenderer;

// One scene, one view of it and one registered test renderer.
struct ForwardFixture
{
    // The parameters hide the members of the same name, hence the explicit this. The registry is
    // given the address of the fixture's own renderer, so a fixture must not be copied or moved.
    explicit ForwardFixture(uint32_t width = 64, uint32_t height = 64) : scene(core::DefaultAllocator())
    {
        registry.Register(&renderer);
        this->width = width;
        this->height = height;
    }

    // Renderer ids follow registration order: 0 is the fixture's own renderer, and a second one
    // registered by a test gets 1. The returned item belongs to the scene's arena.
    render::RenderData* Add(uint16_t category, uint16_t rendererId = 0)
    {
        auto* data = scene.Arena().New<render::RenderData>();
        data->category = category;
        data->rendererId = rendererId;
        scene.AddExternal(data);
        return data;
    }
    const render::RenderView& Bind()
    {
        render::ViewSettings settings;
        view.Bind(&scene, render::ViewCamera{}, settings, nullptr, rhi::TextureFormat::RGBA8Unorm, width, height);
        view.BuildDrawList(scratch, false);
        return view;
    }
    // Returns the draw count of each bundle in the order the pass hands them back. The cast
    // requires bundles of type CountedBundle, so tests that record through pools set countingPools
    // on the device. The frame index has to match the one given to BeginFrame.
    std::vector<uint32_t> Emit(render::ForwardPass& pass, FrameTestEncoder& encoder,
                               render::PassAffinity affinity = render::PassAffinity::Opaque, uint8_t samples = 1,
                               uint32_t frameIndex = 0)
    {
        core::Array<rhi::RenderBundle*> out;
        pass.ResolveAndEmit(view, registry, encoder, frameIndex, 0, rhi::TextureFormat::RGBA8Unorm, core::Float4x4::Identity(),
                            core::Float4x4::Identity(), {0, 0}, {0, 0}, affinity, {}, {}, {}, out, nullptr, true, 0, 0,
                            samples);
        std::vector<uint32_t> draws;
        // A null bundle becomes 0xFFFFFFFF, a count no test expects, so it fails the comparison
        // instead of crashing.
        for (rhi::RenderBundle* bundle : out)
            draws.push_back(bundle ? static_cast<CountedBundle*>(bundle)->draws : 0xFFFFFFFFu);
        return draws;
    }

    render::ExtractedScene scene;
    render::RenderView view;
    core::Array<render::DrawItem> scratch;
    render::RendererRegistry registry;
    TestRenderer renderer;
    uint32_t width, height;
};

// Covers both sides of the threshold and splits that leave a remainder.
TEST(ForwardPass, RecordsSeriallyBelow256DrawsAndInBalancedChunksFrom256)
{
    struct Case
    {
        uint32_t draws;
        uint32_t workers; // slots = workers + 1
        std::vector<uint32_t> bundles;
    };
    // The chunk size is the draw count divided by the slots, rounded up, and the last chunk takes
    // what is left. 1000 draws over 3 slots give 334, 334 and 332; 257 over 2 give 129 and 128.
    const Case cases[] = {
        {255, 3, {255}},
        {256, 3, {64, 64, 64, 64}},
        {1000, 2, {334, 334, 332}},
        {257, 1, {129, 128}},
    };
    for (const Case& c : cases)
    {
        // A new device for each case keeps the pool indices and bundle counts below starting from
        // zero.
        CountingDevice device;
        device.countingPools = true;
        core::JobSystem jobs(core::DefaultAllocator(), c.workers);
        render::ForwardPass pass(device, 2);
        pass.SetJobSystem(&jobs);
        ForwardFixture fixture;
        fixture.Add(render::category::kOpaque);
        fixture.renderer.drawsPerItem = c.draws;
        fixture.Bind();
        pass.BeginFrame(1);
        FrameTestEncoder encoder;
        EXPECT_EQ(fixture.Emit(pass, encoder, render::PassAffinity::Opaque, 1, 1), c.bundles) << c.draws << " draws";
        const bool parallel = c.draws >= 256;
        // Parallel chunks come from the pools, so the encoder itself must not have made a bundle.
        EXPECT_EQ(encoder.bundles.size(), parallel ? 0u : 1u) << c.draws;
        EXPECT_EQ(pass.WorkerSlots(), c.workers + 1);
        if (parallel)
        {
            // Frame slot 1's pools took the chunks.
            const uint32_t slots = c.workers + 1;
            for (uint32_t k = 0; k < c.bundles.size(); ++k)
            {
                // Pools are laid out frame by frame, one per slot. With 4 slots, frame 1 owns
                // pools 4 to 7 and frame 0 owns pools 0 to 3, which must stay untouched because
                // that frame may still be in flight.
                EXPECT_EQ(device.pools[slots + k]->bundles.size(), 1u) << k;
                EXPECT_EQ(device.pools[k]->bundles.size(), 0u) << k;
            }
        }
    }
}

// A pass over a job system of four slots and a view whose one item resolves to `draws` draws.
struct ParallelFixture
{
    // Three workers and the calling thread make the four slots. The job system is declared before
    // the pass and so outlives it. Settings that affect pool creation must be made on the device
    // before this constructor runs.
    ParallelFixture(CountingDevice& device, uint32_t draws, uint32_t framesInFlight)
        : jobs(core::DefaultAllocator(), 3), pass(device, framesInFlight)
    {
        pass.SetJobSystem(&jobs);
        fixture.Add(render::category::kOpaque);
        fixture.renderer.drawsPerItem = draws;
        fixture.Bind();
        pass.BeginFrame(0);
    }

    core::JobSystem jobs;
    render::ForwardPass pass;
    ForwardFixture fixture;
};

TEST(ForwardPass, FallsBackToOneBundleWithoutWorkerPools)
{
    CountingDevice device;
    device.poolsLeft = 1; // the second pool fails
    // 300 draws would normally be split, so a single bundle can only come from the fallback.
    ParallelFixture parallel(device, 300, 2);
    render::ForwardPass& pass = parallel.pass;
    ForwardFixture& fixture = parallel.fixture;
    // One missing pool turns parallel recording off entirely; the pass does not go on with fewer
    // slots.
    EXPECT_EQ(pass.WorkerSlots(), 0u);
    EXPECT_EQ(device.livePools, 0) << "the pools made before the failure are destroyed";
    FrameTestEncoder encoder;
    EXPECT_EQ(fixture.Emit(pass, encoder), std::vector<uint32_t>{300});
}

TEST(ForwardPass, SkipsChunksWithoutABundle)
{
    CountingDevice device;
    device.countingPools = true;
    ParallelFixture parallel(device, 256, 1);
    render::ForwardPass& pass = parallel.pass;
    ForwardFixture& fixture = parallel.fixture;
    // One frame in flight times four slots.
    ASSERT_EQ(device.pools.size(), 4u);
    device.pools[2]->refuseBundles = true;
    FrameTestEncoder encoder;
    // The 64 draws of chunk 2 are lost for this frame, while the other 192 are still handed back
    // without a gap in the list.
    EXPECT_EQ(fixture.Emit(pass, encoder), (std::vector<uint32_t>{64, 64, 64}));
    ASSERT_EQ(pass.LastBundles().Size(), 4u);
    // Unlike the output list, LastBundles keeps the null entry, so an index still names its chunk.
    EXPECT_EQ(pass.LastBundles()[2], nullptr);
}

TEST(ForwardPass, ResolvesRunsOfOneAffinity)
{
    // Static, so repeating the test in one process does not register the category twice. Being
    // registered after the built-in ones, it sorts behind transparent although its affinity is
    // opaque.
    static const uint16_t lateOpaque = render::Categories().Register(u8"test.lateOpaque", render::SortMode::FrontToBack,
                                                                     render::PassAffinity::Opaque);
    ForwardFixture fixture;
    TestRenderer second;
    fixture.registry.Register(&second);
    // Sorted by category: opaque (renderer 0, 0, 1), transparent (0), late opaque (0).
    fixture.Add(render::category::kOpaque, 0);
    fixture.Add(render::category::kOpaque, 0);
    fixture.Add(render::category::kMasked, 1);
    fixture.Add(render::category::kTransparent, 0);
    fixture.Add(lateOpaque, 0);
    fixture.Bind();
    render::ForwardPass pass(*std::make_unique<CountingDevice>(), 1);
    FrameTestEncoder encoder;
    // Runs of 2, 1 and 1 items still share one bundle, because splitting into runs affects the
    // Resolve calls and not the recording.
    EXPECT_EQ(fixture.Emit(pass, encoder, render::PassAffinity::Opaque, 4), std::vector<uint32_t>{4});
    EXPECT_EQ(fixture.renderer.Resolves(), (std::vector<std::string>{"Resolve:2", "Resolve:1"}))
        << "the transparent item splits renderer 0's opaque items";
    EXPECT_EQ(second.Resolves(), std::vector<std::string>{"Resolve:1"});
    ASSERT_EQ(encoder.bundles.size(), 1u);
    const rhi::RenderBundleDesc& desc = encoder.bundles[0]->desc;
    EXPECT_EQ(desc.colorFormatCount, 5u);
    EXPECT_EQ(desc.colorFormats[1], rhi::TextureFormat::RG16Float);
    EXPECT_EQ(desc.colorFormats[3], rhi::TextureFormat::RG8Unorm);
    EXPECT_EQ(desc.colorFormats[4], rhi::TextureFormat::RGBA8Unorm);
    EXPECT_FALSE(desc.depthReadOnly);
    EXPECT_EQ(desc.sampleCount, 4u) << "the opaque pass takes the caller's sample count";
    EXPECT_EQ(fixture.renderer.contexts.back().sampleCount, 4);

    // The log accumulates over calls, so the opaque entries have to go before the transparent ones
    // are compared.
    fixture.renderer.log.clear();
    EXPECT_EQ(fixture.Emit(pass, encoder, render::PassAffinity::Transparent, 4), std::vector<uint32_t>{1});
    EXPECT_EQ(fixture.renderer.Resolves(), std::vector<std::string>{"Resolve:1"});
    // Index 1, as the encoder still holds the opaque bundle. The transparent pass has a single
    // colour target and reads depth without writing it.
    EXPECT_EQ(encoder.bundles[1]->desc.colorFormatCount, 1u);
    EXPECT_TRUE(encoder.bundles[1]->desc.depthReadOnly);
    // The caller passed 4 samples, but only the opaque pass follows that value.
    EXPECT_EQ(encoder.bundles[1]->desc.sampleCount, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoder.bundles[1]->desc.label.Data()),
                          encoder.bundles[1]->desc.label.Size()),
              "forward.bundle");

    // A failed bundle encoder draws nothing and hands back nothing.
    encoder.refuseBundles = true;
    EXPECT_TRUE(fixture.Emit(pass, encoder).empty());
}

// The times passed in are a fallback for a scene that has none of its own.
TEST(ForwardPass, CameraRecordContextTakesTheScenesTime)
{
    ForwardFixture fixture;
    const render::RenderView& view = fixture.Bind();
    render::RenderRecordContext context = render::ForwardPass::CameraRecordContext(view, 3.0f, 2.0f);
    EXPECT_EQ(context.view, &view);
    EXPECT_EQ(context.time, 3.0f);
    EXPECT_EQ(context.prevTime, 2.0f);
    // The view is not bound again, so the scene's time is read when the context is built and not
    // when the view is bound.
    fixture.scene.SetTime(7.0f, 6.5f);
    context = render::ForwardPass::CameraRecordContext(view, 3.0f, 2.0f);
    EXPECT_EQ(context.time, 7.0f);
    EXPECT_EQ(context.prevTime, 6.5f);
}

} // namespace
