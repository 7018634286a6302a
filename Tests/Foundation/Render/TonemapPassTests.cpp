// The tonemap pass on the counting null device with the real "tonemap" shader compiled: the push
// block's table cases, the reads it declares, the bind slots of one frame, the per-format
// pipeline cache and its eviction through the retire queue.
#include "Foundation/Render/ExtractCtx.h"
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
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
namespace shaders = foundation::shaders;
namespace vfs = foundation::vfs;
using render::test::CountingDevice;

using render::test::CapturePass;

// Most tests build a request over small imported targets, declare it into a render graph and call
// the recorded callback by hand with a capturing encoder, which exposes the push block, the draws
// and the bind groups. Others call the pipeline cache, the bind group cache or the push block
// builder directly, and the last drives a whole RenderFrame and looks at the passes it declared.
// The pass and the fixture share one retire queue, so a replaced pipeline stays alive until the
// queue has ticked through its delay. After each test the counting device must have no live object
// left.
class TonemapPassTest : public render::test::CompiledShadersTest<CountingDevice>
{
protected:
    void SetUp() override
    {
        CompiledShadersTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only, so without this
        // check the code below would use a host that may not exist.
        if (HasFatalFailure())
            return;
        pass = std::make_unique<render::TonemapPass>(device, *host->System(), 2);
        pass->SetRetireQueue(&queue);
        ASSERT_EQ(pass->Initialize(), 0);
        // Four targets: 0 to 2 serve as inputs and 3 is the one that requests draw into.
        MakeTargets(4, rhi::TextureFormat::RGBA16Float, 8);
    }
    void TearDown() override
    {
        // The pass releases its objects while the base fixture still stands. The live count is
        // read after the base teardown, so a leak by either one fails the test.
        pass.reset();
        CompiledShadersTest::TearDown();
        EXPECT_EQ(device.Live(), 0);
    }

    rg::RGHandle Import(rg::RenderGraph& graph, int i)
    {
        return graph.ImportTarget(u8"tonemap.test", targets[i], targetViews[i]);
    }

    // Declares one tonemap of texture `scene` into texture 3 and runs its callback.
    render::TonemapRequest Request(rg::RenderGraph& graph, int scene = 0)
    {
        render::TonemapRequest request;
        // Bloom and AO reuse the scene's handle, so one source texture is enough to fill in a
        // request.
        request.scene = request.bloom = request.ao = Import(graph, scene);
        request.target = Import(graph, 3);
        request.targetFormat = rhi::TextureFormat::RGBA8Unorm;
        request.viewportWidth = request.viewportHeight = 8;
        return request;
    }
    // Calls the new pass's callback directly and does not execute the graph, so a test can run
    // several requests on one graph and find them in order in Passes().
    CapturePass Run(rg::RenderGraph& graph, const render::TonemapRequest& request)
    {
        const uint32_t before = graph.PassCount();
        pass->Declare(graph, request);
        CapturePass capture;
        EXPECT_EQ(graph.PassCount(), before + 1);
        // EXPECT does not stop the function, so the index is guarded again; a declaration that
        // added nothing returns an empty capture.
        if (graph.PassCount() == before + 1)
            graph.Passes()[before]->renderCallback(capture);
        return capture;
    }
    static uint32_t Reads(const rg::RenderGraphPass& graphPass)
    {
        uint32_t reads = 0;
        // The comparison yields a bool, which adds 1 for each matching access.
        for (const rg::RGResourceAccess& access : graphPass.accesses)
            reads += access.kind == rg::RGAccessKind::ReadTexture;
        return reads;
    }

    std::unique_ptr<render::TonemapPass> pass;
};

TEST_F(TonemapPassTest, PushBlockTableCases)
{
    EXPECT_EQ(render::TonemapPass::HdrFormat(), static_cast<rhi::TextureFormat>(34));
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    // Each row edits an otherwise default request and names one float of the push block by its
    // byte offset. Lambdas without captures convert to the plain function pointer, so the view
    // they need comes in as an argument.
    struct Case
    {
        const char* what;
        void (*edit)(render::TonemapRequest&, rhi::TextureView* lut);
        uint32_t offset;
        float expected;
    };
    // The two strip sizes show the rule for grading: size 1 with intensity 0.8 pushes 0 for both
    // values, while size 16 pushes 0.8 at offset 56 and 16 at offset 60.
    const Case cases[] = {
        {"a one-entry grading strip is ignored: intensity",
         [](render::TonemapRequest& r, rhi::TextureView* lut) { r.grading = {lut, 7, 1.0f, 0.8f}; }, 56, 0.0f},
        {"a one-entry grading strip is ignored: size",
         [](render::TonemapRequest& r, rhi::TextureView* lut) { r.grading = {lut, 7, 1.0f, 0.8f}; }, 60, 0.0f},
        {"a usable strip pushes its intensity",
         [](render::TonemapRequest& r, rhi::TextureView* lut) { r.grading = {lut, 7, 16.0f, 0.8f}; }, 56, 0.8f},
        {"a usable strip pushes its size",
         [](render::TonemapRequest& r, rhi::TextureView* lut) { r.grading = {lut, 7, 16.0f, 0.8f}; }, 60, 16.0f},
        {"auto exposure without a view is off",
         [](render::TonemapRequest& r, rhi::TextureView*) { r.autoExposure.enabled = true; }, 40, 0.0f},
        {"auto exposure with a view is on",
         [](render::TonemapRequest& r, rhi::TextureView* view) {
             // Exposure needs the flag and a view; the row above sets the flag alone and expects
             // 0.
             r.autoExposure.enabled = true;
             r.autoExposure.view = view;
         },
         40, 1.0f},
        {"BGRA unorm is encoded by the shader",
         [](render::TonemapRequest& r, rhi::TextureView*) { r.targetFormat = rhi::TextureFormat::BGRA8Unorm; }, 64,
         1.0f},
        {"BGRA sRGB is encoded by the hardware",
         [](render::TonemapRequest& r, rhi::TextureView*) { r.targetFormat = rhi::TextureFormat::BGRA8UnormSrgb; },
         64, 0.0f},
        {"half float stores linear",
         [](render::TonemapRequest& r, rhi::TextureView*) { r.targetFormat = rhi::TextureFormat::RGBA16Float; }, 64,
         0.0f},
        {"pass-through wins over AgX",
         [](render::TonemapRequest& r, rhi::TextureView*) {
             // Both flags feed the one value at offset 32: AgX alone gives 1, and pass-through
             // gives 2 whether or not AgX is set.
             r.agx = true;
             r.passThrough = true;
         },
         32, 2.0f},
        {"AgX", [](render::TonemapRequest& r, rhi::TextureView*) { r.agx = true; }, 32, 1.0f},
        {"the null device needs no Y flip", [](render::TonemapRequest& r, rhi::TextureView*) { r.flipY = true; }, 36,
         0.0f},
        {"AO display", [](render::TonemapRequest& r, rhi::TextureView*) { r.showAo = true; }, 28, 1.0f},
        {"the tail is zero", [](render::TonemapRequest&, rhi::TextureView*) {}, 76, 0.0f},
    };
    for (const Case& c : cases)
    {
        render::TonemapRequest request = Request(graph);
        // Texture 2's view stands in for the grading strip or the exposure, whichever the row
        // uses.
        c.edit(request, targetViews[2]);
        const CapturePass capture = Run(graph, request);
        EXPECT_EQ(capture.draws, 1) << c.what;
        // Has to hold before the read below: the largest offset in the table, 76, is the last
        // float of an 80-byte block.
        ASSERT_EQ(capture.block.size(), 80u) << c.what;
        EXPECT_EQ(capture.At(c.offset), c.expected) << c.what;
    }
}

TEST_F(TonemapPassTest, AutoExposureWithoutAViewDeclaresNoExposureRead)
{
    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    render::TonemapRequest request = Request(graph);
    request.autoExposure.enabled = true;
    // The exposure handle is valid and differs from the scene's. The count of 1 therefore shows
    // that the missing view, not a missing handle, suppresses the read.
    request.autoExposure.exposure = Import(graph, 1);
    Run(graph, request);
    EXPECT_EQ(Reads(*graph.Passes()[0]), 1u); // the scene only
    // With the view present the same request reads two textures, the scene and the exposure. Its
    // pass is the second in the graph, hence index 1 below.
    request.autoExposure.view = targetViews[1];
    Run(graph, request);
    EXPECT_EQ(Reads(*graph.Passes()[1]), 2u);
}

TEST_F(TonemapPassTest, SlotsFollowTheFormulaAndNeverRepeatWithinAFrame)
{
    // The results fit (view % 8) * 2 + frame % 2, with 16 added when the flag is set. For view 9
    // and frame 4 that is 1 * 2 + 0 = 2, and 2 + 16 = 18.
    EXPECT_EQ(pass->FormulaSlot(9, 4, false), 2u);
    EXPECT_EQ(pass->FormulaSlot(9, 4, true), 18u);

    rg::RenderGraph graph(core::DefaultAllocator(), &device);
    // Starts a new round of slot use. Its argument is separate from the request's frameIndex,
    // which picks the slot's residue.
    pass->BeginFrame(1);
    render::TonemapRequest request = Request(graph, 0);
    request.frameIndex = 4;
    request.viewIndex = 1;
    const CapturePass first = Run(graph, request);
    EXPECT_EQ(pass->LastSlot(), 2u);
    // View 9 of the same frame would share view 1's slot; it gets one of its own, still of frame
    // index 4's residue, and draws its own scene.
    request = Request(graph, 1);
    request.frameIndex = 4;
    request.viewIndex = 9;
    const CapturePass second = Run(graph, request);
    EXPECT_NE(pass->LastSlot(), 2u);
    // Frame index 4 has residue 0 with two frames in flight. An odd slot would belong to the other
    // frame, whose commands might still be using it.
    EXPECT_EQ(pass->LastSlot() % 2, 0u);
    ASSERT_EQ(first.groups.size(), 1u);
    ASSERT_EQ(second.groups.size(), 1u);
    // If both draws shared a group, rewriting it for the second view would also change what the
    // first one samples.
    EXPECT_NE(first.groups[0], second.groups[0]);

    // The next frame starts afresh: view 9 alone takes its formula slot again.
    pass->BeginFrame(2);
    // Frame 6 has residue 0 again, so the formula gives slot 2 as before. It is free now because
    // BeginFrame forgot the slots taken in the previous frame.
    request.frameIndex = 6;
    Run(graph, request);
    EXPECT_EQ(pass->LastSlot(), 2u);
}

TEST_F(TonemapPassTest, AFifthFormatEvictsEntryZeroThroughTheRetireQueue)
{
    // The cache holds four formats, so the first four fill entries 0 to 3 and the fifth has to
    // replace one.
    const rhi::TextureFormat formats[] = {rhi::TextureFormat::RGBA8Unorm, rhi::TextureFormat::BGRA8Unorm,
                                          rhi::TextureFormat::RGBA8UnormSrgb, rhi::TextureFormat::BGRA8UnormSrgb,
                                          rhi::TextureFormat::RGBA16Float};
    rhi::RenderPipeline* firsts[5] = {};
    for (int i = 0; i < 5; ++i)
    {
        firsts[i] = pass->EnsurePipeline(formats[i]);
        ASSERT_NE(firsts[i], nullptr);
    }
    EXPECT_EQ(pass->CachedFormat(0), formats[4]);
    EXPECT_EQ(pass->CachedFormat(1), formats[1]);
    // Asking for a format that is still cached returns the same pipeline, so the eviction
    // disturbed entry 0 only.
    EXPECT_EQ(pass->EnsurePipeline(formats[1]), firsts[1]);
    // The evicted pipeline waits in the queue: a pass declared this frame may still draw with it.
    EXPECT_EQ(device.livePipelines, 5);
    EXPECT_EQ(queue.PendingCount(), 1u);
    // Once the queue has ticked through its full delay, the evicted pipeline is destroyed and just
    // the four cached ones remain.
    for (int32_t i = 0; i < queue.Delay(); ++i)
        queue.Tick();
    EXPECT_EQ(device.livePipelines, 4);
}

TEST_F(TonemapPassTest, AShaderReloadRebuildsOnlyWhenNextAskedFor)
{
    rhi::RenderPipeline* before = pass->EnsurePipeline(rhi::TextureFormat::RGBA8Unorm);
    ASSERT_NE(before, nullptr);
    // Marks the shader as changed. The pipeline is replaced when EnsurePipeline next asks for this
    // format.
    host->System()->InvalidateShader(u8"tonemap");
    rhi::RenderPipeline* after = pass->EnsurePipeline(rhi::TextureFormat::RGBA8Unorm);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(pass->CachedFormat(0), rhi::TextureFormat::RGBA8Unorm);
    // The new pipeline took over entry 0. A second entry for the same format would use up room in
    // the cache and leave the stale one to be found first.
    EXPECT_EQ(pass->CachedPipeline(1), nullptr);
    // The one pending item is the old pipeline, which frames already recorded may still use.
    EXPECT_EQ(queue.PendingCount(), 1u);
}

TEST_F(TonemapPassTest, BindGroupsAreRefusedPastTheLastSlotOrWithAMissingView)
{
    rhi::TextureView* const view = targetViews[0];
    rhi::TextureView* const other = targetViews[1];
    // Valid slots run from 0 to 127, so 128 is the first one refused.
    EXPECT_EQ(pass->EnsureBindGroup(128, view, view, view, view, view, 1), nullptr);
    EXPECT_EQ(pass->EnsureBindGroup(3, view, nullptr, view, view, view, 1), nullptr);
    rhi::BindGroup* group = pass->EnsureBindGroup(127, view, view, view, view, view, 1);
    ASSERT_NE(group, nullptr);
    // The slot, the first three views and the final number are unchanged, so the cached group
    // comes back even though the last two views differ.
    EXPECT_EQ(pass->EnsureBindGroup(127, view, view, view, other, other, 1), group);
    // A new final number is accepted for the same slot and views.
    EXPECT_NE(pass->EnsureBindGroup(127, view, view, view, view, view, 2), nullptr);
    // Slot 127 still accounts for a single live group after the change of number, and the refused
    // calls left none behind.
    EXPECT_EQ(device.liveGroups, 1);
}

// A device whose clip space needs the Y flip.
class FlippingDevice final : public foundation::rhi::null::NullDevice
{
public:
    FlippingDevice() : NullDevice(core::DefaultAllocator()) {}
    bool NeedsClipSpaceYFlip() const override { return true; }
};

TEST_F(TonemapPassTest, TheYFlipConstantIsOneOnlyWhenAskedForAndTheDeviceFlips)
{
    FlippingDevice flipping;
    // Not initialized, since BuildPushBlock needs only the device and the request. Being declared
    // after the device, it is also destroyed before it.
    render::TonemapPass onFlipping(flipping, *host->System(), 2);
    render::TonemapRequest request;
    request.flipY = true;
    EXPECT_EQ(onFlipping.BuildPushBlock(request).yFlip, 1.0f);
    EXPECT_EQ(pass->BuildPushBlock(request).yFlip, 0.0f); // the null device does not flip
    request.flipY = false;
    EXPECT_EQ(onFlipping.BuildPushBlock(request).yFlip, 0.0f);
}

// Passes the size explicitly, so the result does not depend on a terminator, and converts the text
// so that it compares with ordinary literals.
std::string NameOf(const core::String& name)
{
    return std::string(reinterpret_cast<const char*>(name.Data()), name.Size());
}

TEST_F(TonemapPassTest, TheFrameRendererLightsIntoHalfFloatAndTonemapsIntoTheTarget)
{
    // With an empty registry and an empty scene there is nothing to draw; the test looks only at
    // which passes the frame declares.
    render::RendererRegistry registry;
    render::test::FrameTestEncoder encoder;
    render::ExtractedScene scene(core::DefaultAllocator());
    rhi::Texture* target = nullptr;
    rhi::TextureView* targetView = nullptr;
    ASSERT_EQ(device.CreateTexture(rhi::TextureDesc::RenderTarget(rhi::TextureFormat::RGBA8Unorm, 64, 64), target),
              rhi::kStatusOk);
    ASSERT_EQ(device.CreateTextureView(target, {}, targetView), rhi::kStatusOk);
    {
        // The inner scope destroys the frame renderer before the target it was given is released
        // below.
        render::RenderFrame frame(core::DefaultAllocator(), device, registry, 2, nullptr, pass.get());
        struct Case
        {
            const char* what;
            render::SceneSize size;
            int tonemaps;
        };
        // The default scene size means the 64x64 of the target, which takes one tonemap. At 32x16
        // the scene is tonemapped small and a second pass of the same name copies it to the full
        // target.
        for (const Case& c : {Case{"a view at its target's size", {}, 1},
                              Case{"a scaled view adds the pass-through copy", render::SceneSize(32, 16), 2}})
        {
            frame.Begin(encoder, 0);
            render::ViewSettings settings;
            settings.sceneSize = c.size;
            settings.target.texture = target;
            frame.AddView(scene, render::ViewCamera{}, settings, targetView, rhi::TextureFormat::RGBA8Unorm, 64, 64);
            frame.End();
            int tonemaps = 0;
            for (const rg::RenderGraphPass* graphPass : frame.Graph().Passes())
            {
                tonemaps += NameOf(graphPass->name) == "tonemap";
                if (NameOf(graphPass->name) == "forward")
                {
                    // The pass holds only a handle, so the graph has to resolve it before the name
                    // and format of the colour target can be checked.
                    const rg::RenderGraphResource* colour =
                        frame.Graph().Resolve(graphPass->colorTargets[0].handle);
                    ASSERT_NE(colour, nullptr);
                    EXPECT_EQ(NameOf(colour->name), "forward.hdr") << c.what;
                    EXPECT_EQ(colour->textureDesc.format, render::TonemapPass::HdrFormat()) << c.what;
                }
            }
            EXPECT_EQ(tonemaps, c.tonemaps) << c.what;
        }
    }
    // The test made these itself, and the live count in TearDown would fail if they were left. The
    // view goes before the texture it refers to.
    device.DestroyTextureView(targetView);
    device.DestroyTexture(target);
}

} // namespace
