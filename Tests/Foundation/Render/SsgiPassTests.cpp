// The screen-space GI pass on a null device with its shaders compiled from the data root: what a
// view of no size or an out-of-range history slot declares, the quarter sizes, the history-valid
// value over frames, the clamps of the pushed blocks, the SH buffer or its zeroed stand-in, the
// four push blocks against their byte tables and the compiled pixel stages, the warning after a
// failed rebuild, and a resolve that cannot get its bind group keeping the history (both the GI
// and the reflection pass).
#include "Foundation/Render/SsgiPass.h"
#include "Foundation/Render/SsrPass.h"
#include "Foundation/Shaders/Flags.h"
#include "FullscreenCapture.h"
#include "ScreenSpaceTestSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

namespace rg = foundation::rendergraph;
using namespace foundation::rhi;

using SsgiTestDevice = test::ScreenSpaceTestDevice;

// The tests here mostly declare passes and then read what the declaration left behind: the graph's
// pass list, the pushed blocks and the per-slot history. No test compiles the graph, so declared
// textures are only descriptions and the passes have no views to draw with.
class SsgiPassTest : public test::ScreenSpacePassTest<SsgiPass>
{
protected:
    // The size defaults to 32 x 32 and Declare never overrides it, so the inputs keep their size
    // even when a test asks for a smaller or an empty view.
    rg::RGHandle Make(const char8_t* name, TextureFormat format, uint32_t width = 32, uint32_t height = 32)
    {
        return graph.CreateTransient(name, rg::RGTextureDesc(format, width, height));
    }
    // One frame's declaration for `slot`; the returned handle is the scene colour after it.
    rg::RGHandle Declare(uint32_t frame, uint32_t width, uint32_t height, uint32_t slot, rg::RGHandle& colour,
                         const SsgiPass::Params& params = {}, const SsgiPass::Sky& sky = {})
    {
        // Starting from an empty graph keeps pass counts and lookups by name about this
        // declaration alone. A caller that has to import a resource first cannot use this helper,
        // because the reset comes after the import.
        graph.Reset();
        // The graph sees only 0 or 1, while DeclareSsgi below gets the full frame number. Frame 7
        // is therefore 1 here and still arrives as 7 in the trace block's frameCounter.
        graph.BeginFrame(frame % 2);
        graph.SetOutputSize(32, 32);
        colour = Make(u8"forward.hdr", TextureFormat::RGBA16Float);
        const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(0.9f, 1.0f, 0.1f, 100.0f);
        return pass->DeclareSsgi(graph, colour, Make(u8"forward.depth", TextureFormat::Depth32Float),
                                 Make(u8"forward.normal", TextureFormat::RG16Float),
                                 Make(u8"forward.velocity", TextureFormat::RG16Float),
                                 Make(u8"forward.albedo", TextureFormat::RGBA8Unorm), sky, width, height, 0, 0, width,
                                 height, core::Inverse(projection), projection, params, slot, frame);
    }
    // Linear search that returns the first match, or null when no pass has that name. The cast is
    // needed because the graph names are char8_t and the tests use plain literals; the result
    // points into the graph, so use it before the next Reset.
    const rg::RenderGraphPass* PassNamed(const char* name) const
    {
        for (const rg::RenderGraphPass* p : graph.Passes())
            if (p && p->name == core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)))
                return p;
        return nullptr;
    }
};

TEST_F(SsgiPassTest, AViewOfNoSizeOrHistorySlotEightReturnsTheInputWithoutDeclaring)
{
    struct Case
    {
        uint32_t width;
        uint32_t height;
        uint32_t slot;
    };
    // One case for each zero side, then slot 8 as the first one past the end and 200 as one far
    // beyond it. Slot 7 is accepted further down, which pins the limit from both sides.
    for (const Case c : {Case{0, 32, 0}, Case{32, 0, 0}, Case{32, 32, 8}, Case{32, 32, 200}})
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " slot " << c.slot);
        rg::RGHandle colour;
        // The macro binds both arguments by reference and compares them afterwards, so the second
        // one is read after Declare has filled it in. Equal handles mean the scene colour came
        // back untouched.
        EXPECT_EQ(Declare(0, c.width, c.height, c.slot, colour), colour);
        EXPECT_EQ(graph.PassCount(), 0u);
    }
    rg::RGHandle colour;
    EXPECT_NE(Declare(0, 32, 32, 7, colour), colour);
    // A count of exactly four, together with the four names found below, rules out a pass declared
    // twice or an extra one under another name.
    EXPECT_EQ(graph.PassCount(), 4u);
    for (const char* name : {"ssgi.down", "ssgi.trace", "ssgi.blur", "ssgi.resolve"})
        EXPECT_NE(PassNamed(name), nullptr) << name;
}

TEST_F(SsgiPassTest, TheQuarterTextureIsAQuarterOfTheViewAndAtLeastOneTexel)
{
    struct Case
    {
        uint32_t width, height, quarterWidth, quarterHeight;
    };
    // The size is the view divided by 4 and rounded down: 17 x 9 gives 4 x 2, and 4 x 5 gives 1 x
    // 1. For 3 x 3 the division gives 0, which has to be raised to 1 because a texture cannot have
    // an empty side.
    for (const Case c : {Case{3, 3, 1, 1}, Case{17, 9, 4, 2}, Case{4, 5, 1, 1}, Case{32, 32, 8, 8}})
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        rg::RGHandle colour;
        Declare(0, c.width, c.height, 0, colour);
        const rg::RGHandle quarter = graph.GetResource(u8"ssgi.scene.quarter");
        // Stops here when the name is unknown, since the next line uses the handle's index to look
        // into the resource array.
        ASSERT_TRUE(quarter.IsValid());
        const rg::RGTextureDesc& desc = graph.Resources()[quarter.Index()]->textureDesc;
        EXPECT_EQ(desc.width, c.quarterWidth);
        EXPECT_EQ(desc.height, c.quarterHeight);
    }
}

TEST_F(SsgiPassTest, HistoryIsValidFromTheSecondFrameAndDropsForOneFrameAfterAnInvalidation)
{
    // Indexed by frame: nothing to blend with on frame 0, history on 1 and 2, none on 3 because of
    // the invalidation just before it, and history again on 4.
    const float expected[] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    for (uint32_t frame = 0; frame < 5; ++frame)
    {
        // This has to come before Declare, which fills the resolve block; a later call would only
        // show up in the following frame.
        if (frame == 3)
            pass->InvalidateHistory(2);
        rg::RGHandle colour;
        Declare(frame, 32, 32, 2, colour);
        // No render callback runs in this loop, so it is the declaration itself that marks the
        // slot as valid for the next frame.
        EXPECT_EQ(pass->LastResolveBlock().historyValid, expected[frame]) << "frame " << frame;
    }
    // Slot 3 has not been used yet, so it starts without history although slot 2 has been running
    // for five frames. Validity belongs to the slot, not to the pass.
    rg::RGHandle colour;
    Declare(5, 32, 32, 3, colour);
    EXPECT_EQ(pass->LastResolveBlock().historyValid, 0.0f);
}

TEST_F(SsgiPassTest, TheBlocksClampTheirParametersAndFollowTheDevicesYFlip)
{
    // The first five values go into Params, and the last five are what the blocks must hold
    // afterwards, in the same order.
    struct Case
    {
        const char* name;
        int32_t traceSamples, maxSteps;
        float traceParamA, intensity, blurParam;
        int32_t pushedSamples, pushedSteps;
        float pushedA, pushedIntensity, pushedBlur;
    };
    // Comparisons with NaN are false, so whether a clamp removes it depends on the order of its
    // operands. The expected 0 guards against a rewrite that would let NaN reach the shader.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row after the first moves one or more values out of range. Samples are held to 1
    // through 4 and steps to at least 1, so 9 samples become 4 and -3 steps become 1, while the
    // ray length stops at 0.1 and the blur at 0.001.
    const Case cases[] = {
        {"defaults pass through", 2, 24, 4.0f, 0.5f, 0.05f, 2, 24, 4.0f, 0.5f, 0.05f},
        {"no samples become one", 0, 24, 4.0f, 0.5f, 0.05f, 1, 24, 4.0f, 0.5f, 0.05f},
        {"nine samples become four", 9, 24, 4.0f, 0.5f, 0.05f, 4, 24, 4.0f, 0.5f, 0.05f},
        {"no steps become one", 2, 0, 4.0f, 0.5f, 0.05f, 2, 1, 4.0f, 0.5f, 0.05f},
        {"floors of the ray length and blur", 2, -3, 0.0f, 0.5f, 0.0f, 2, 1, 0.1f, 0.5f, 0.001f},
        {"a negative intensity becomes zero", 2, 24, 4.0f, -1.0f, 0.05f, 2, 24, 4.0f, 0.0f, 0.05f},
        {"a NaN intensity becomes zero", 2, 24, 4.0f, nan, 0.05f, 2, 24, 4.0f, 0.0f, 0.05f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SsgiPass::Params params;
        params.traceSamples = c.traceSamples;
        params.maxSteps = c.maxSteps;
        params.traceParamA = c.traceParamA;
        params.intensity = c.intensity;
        params.blurParam = c.blurParam;
        // These two are zero in every row, including the first, so their floors of 0.01 and 0.001
        // are checked each time and need no columns in the table.
        params.traceParamB = 0.0f;
        params.traceParamC = 0.0f;
        rg::RGHandle colour;
        Declare(7, 32, 32, 0, colour, params);
        const SsgiTracePushBlock& trace = pass->LastTraceBlock();
        EXPECT_EQ(trace.traceSamples, c.pushedSamples);
        EXPECT_EQ(trace.maxSteps, c.pushedSteps);
        EXPECT_FLOAT_EQ(trace.traceParamA, c.pushedA);
        EXPECT_FLOAT_EQ(trace.traceParamB, 0.01f);
        EXPECT_FLOAT_EQ(trace.traceParamC, 0.001f);
        EXPECT_EQ(trace.frameCounter, 7u);
        EXPECT_EQ(trace.yFlip, -1.0f);
        // An exact comparison also catches NaN, which is equal to nothing, not even itself.
        EXPECT_EQ(pass->LastResolveBlock().intensity, c.pushedIntensity);
        EXPECT_FLOAT_EQ(pass->LastBlurBlock().blurParam, c.pushedBlur);
        EXPECT_EQ(pass->LastBlurBlock().yFlip, -1.0f);
    }
    // The pass already exists at this point, so the new sign shows that the flip is read from the
    // device at each declaration and not kept from creation.
    device.flips = true;
    rg::RGHandle colour;
    Declare(8, 32, 32, 0, colour);
    EXPECT_EQ(pass->LastTraceBlock().yFlip, 1.0f);
    EXPECT_EQ(pass->LastBlurBlock().yFlip, 1.0f);
}

TEST_F(SsgiPassTest, WithoutAnShBufferTheZeroedDummyIsBoundAndTheShWeightIsZero)
{
    // The dummy is never written, so it must start as zeros rather than whatever memory held.
    ASSERT_NE(pass->DummyShBuffer(), nullptr);
    const auto* bytes = static_cast<const uint8_t*>(pass->DummyShBuffer()->Map());
    ASSERT_NE(bytes, nullptr);
    // ASSERT leaves the test at the first byte that is not zero, which avoids one failure message
    // for each byte of the buffer.
    for (uint64_t i = 0; i < SsgiPass::kShBufferSize; ++i)
        ASSERT_EQ(bytes[i], 0u) << "byte " << i;

    // Only buffers declared to the graph appear among a pass's accesses. The dummy is bound
    // without being a graph resource, so a false result here means the resolve does not depend on
    // a frame's SH buffer.
    auto readsBuffer = [](const rg::RenderGraphPass* resolve) {
        for (const rg::RGResourceAccess& access : resolve->accesses)
            if (access.kind == rg::RGAccessKind::ReadBuffer)
                return true;
        return false;
    };
    SsgiPass::Sky sky;
    // An intensity other than zero shows that the zero weight below comes from the absent buffer
    // and not from a dark sky. The ambient colour must still pass through.
    sky.skyIntensity = 3.0f;
    sky.ambient = {0.1f, 0.2f, 0.3f};
    rg::RGHandle colour;
    Declare(0, 32, 32, 0, colour, {}, sky);
    ASSERT_NE(PassNamed("ssgi.resolve"), nullptr);
    EXPECT_FALSE(readsBuffer(PassNamed("ssgi.resolve")));
    EXPECT_EQ(pass->LastResolveBlock().ambient.w, 0.0f);
    EXPECT_FLOAT_EQ(pass->LastResolveBlock().ambient.y, 0.2f);
    // The same rule checked on the block builder alone, without a graph or a history slot.
    const SsgiResolvePushBlock none = SsgiPass::MakeResolveBlock({}, sky, {0, 0, 1, 1}, 4, 4, 1.0f);
    EXPECT_EQ(none.ambient.w, 0.0f);

    // With the frame's SH buffer the resolve reads it and weights it by the sky's intensity.
    Buffer* sh = nullptr;
    BufferDesc desc;
    desc.size = SsgiPass::kShBufferSize;
    desc.usage = BufferUsage::Storage;
    ASSERT_EQ(device.CreateBuffer(desc, sh), kStatusOk);
    // Declare cannot be used here: it resets the graph itself and would drop the buffer imported
    // below, so the declaration is written out by hand.
    graph.Reset();
    graph.BeginFrame(1);
    // The sky carries both the buffer and its graph handle. The import follows the reset, so the
    // handle belongs to the graph state that the declaration uses.
    sky.shBuffer = sh;
    sky.shHandle = graph.ImportBuffer(u8"ibl.sh", sh);
    colour = Make(u8"forward.hdr", TextureFormat::RGBA16Float);
    const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(0.9f, 1.0f, 0.1f, 100.0f);
    pass->DeclareSsgi(graph, colour, Make(u8"forward.depth", TextureFormat::Depth32Float),
                      Make(u8"forward.normal", TextureFormat::RG16Float),
                      Make(u8"forward.velocity", TextureFormat::RG16Float),
                      Make(u8"forward.albedo", TextureFormat::RGBA8Unorm), sky, 32, 32, 0, 0, 32, 32,
                      core::Inverse(projection), projection, {}, 1, 1);
    ASSERT_NE(PassNamed("ssgi.resolve"), nullptr);
    EXPECT_TRUE(readsBuffer(PassNamed("ssgi.resolve")));
    // The weight is now the sky's intensity of 3 unchanged, where the same sky gave 0 without a
    // buffer.
    EXPECT_EQ(pass->LastResolveBlock().ambient.w, 3.0f);
    // The graph still refers to the imported buffer, so it is emptied before the buffer is
    // destroyed.
    graph.Reset();
    device.DestroyBuffer(sh);
}

TEST_F(SsgiPassTest, AllFourPushBlocksMatchTheirByteTablesAndThePixelStages)
{
    using Field = test::BlockField;
// Puts the shader's field name and hand-written byte offset next to the offset the C++ compiler
// chose. The two names are separate arguments because they can differ, as with the shader's pad
// and the member pad0.
#define F(type, shaderName, offset, member) {shaderName, offset, offsetof(type, member)}
    const Field downFields[] = {F(SsgiDownPushBlock, "invSize", 0, invSize), F(SsgiDownPushBlock, "pad", 8, pad0)};
    // The matrix fills bytes 0 to 63 and the rectangle 64 to 79. projectionRow2 has only 8 bytes,
    // from 80 to 87, and then come 4-byte scalars up to pad at 124. A new member has to be added
    // to the struct, the shader and this table together.
    const Field traceFields[] = {
        F(SsgiTracePushBlock, "inverseProjection", 0, inverseProjection),
        F(SsgiTracePushBlock, "viewportRect", 64, viewportRect),
        F(SsgiTracePushBlock, "projectionRow2", 80, projectionRow2),
        F(SsgiTracePushBlock, "projection00", 88, projection00),
        F(SsgiTracePushBlock, "projection11", 92, projection11),
        F(SsgiTracePushBlock, "traceParamC", 96, traceParamC),
        F(SsgiTracePushBlock, "traceParamB", 100, traceParamB),
        F(SsgiTracePushBlock, "maxSteps", 104, maxSteps),
        F(SsgiTracePushBlock, "traceSamples", 108, traceSamples),
        F(SsgiTracePushBlock, "yFlip", 112, yFlip),
        F(SsgiTracePushBlock, "frameCounter", 116, frameCounter),
        F(SsgiTracePushBlock, "traceParamA", 120, traceParamA),
        F(SsgiTracePushBlock, "pad", 124, pad),
    };
    // pad0 at 12 fills the gap after blurParam so that the matrix starts at 16 in both languages;
    // without it the C++ member could move to 12.
    const Field blurFields[] = {
        F(SsgiBlurPushBlock, "invSize", 0, invSize),
        F(SsgiBlurPushBlock, "blurParam", 8, blurParam),
        F(SsgiBlurPushBlock, "pad0", 12, pad0),
        F(SsgiBlurPushBlock, "inverseProjection", 16, inverseProjection),
        F(SsgiBlurPushBlock, "viewportRect", 80, viewportRect),
        F(SsgiBlurPushBlock, "yFlip", 96, yFlip),
        F(SsgiBlurPushBlock, "pad1", 100, pad1),
    };
    // The scalars run from 24 to 55, and the padding at 56 moves the first row to 64. The three
    // rows and the ambient value then follow in steps of 16 bytes: 64, 80, 96 and 112.
    const Field resolveFields[] = {
        F(SsgiResolvePushBlock, "viewportRect", 0, viewportRect),
        F(SsgiResolvePushBlock, "invSize", 16, invSize),
        F(SsgiResolvePushBlock, "historyWeight", 24, historyWeight),
        F(SsgiResolvePushBlock, "historyValid", 28, historyValid),
        F(SsgiResolvePushBlock, "resolveParamA", 32, resolveParamA),
        F(SsgiResolvePushBlock, "resolveParamB", 36, resolveParamB),
        F(SsgiResolvePushBlock, "temporal", 40, temporal),
        F(SsgiResolvePushBlock, "mode", 44, mode),
        F(SsgiResolvePushBlock, "resolveParamC", 48, resolveParamC),
        F(SsgiResolvePushBlock, "intensity", 52, intensity),
        F(SsgiResolvePushBlock, "pad", 56, pad0),
        F(SsgiResolvePushBlock, "invViewRow0", 64, invViewRow0),
        F(SsgiResolvePushBlock, "invViewRow1", 80, invViewRow1),
        F(SsgiResolvePushBlock, "invViewRow2", 96, invViewRow2),
        F(SsgiResolvePushBlock, "ambient", 112, ambient),
    };
#undef F
    // Offsets say nothing about bytes after the last member, so the whole size is compared with
    // the size the pass declares for each block.
    EXPECT_EQ(sizeof(SsgiDownPushBlock), size_t(SsgiPass::kDownPushSize));
    EXPECT_EQ(sizeof(SsgiTracePushBlock), size_t(SsgiPass::kTracePushSize));
    EXPECT_EQ(sizeof(SsgiBlurPushBlock), size_t(SsgiPass::kBlurPushSize));
    EXPECT_EQ(sizeof(SsgiResolvePushBlock), size_t(SsgiPass::kResolvePushSize));
    for (const test::PushBlockTable& table :
         {test::PushBlockTable{u8"ssgi_down", "SsgiDownPush", downFields, std::size(downFields)},
          test::PushBlockTable{u8"ssgi", "SsgiTracePush", traceFields, std::size(traceFields)},
          test::PushBlockTable{u8"ssgi_blur", "SsgiBlurPush", blurFields, std::size(blurFields)},
          test::PushBlockTable{u8"ssgi_resolve", "SsgiResolvePush", resolveFields, std::size(resolveFields)}})
        test::ExpectPushBlockTable(PixelCode(table.shader), table);
}

// The warning of a pass whose pipelines a reload could not rebuild: once per version change, and
// the pass stays off (returns its input) until the shaders change again.
template <typename DeclareFn>
void ExpectRebuildWarningOncePerVersion(SsgiTestDevice& device, shaders::ShaderSystem& system,
                                        const char8_t* shaderName, const std::string& text, DeclareFn declare)
{
    ::test::LogRecorder log;
    // Counts over everything recorded since the start, so the totals below add up: 1, then 2. The
    // whole text must match, so rewording the message in the pass brings the count to 0 until the
    // test is changed too.
    auto warnings = [&] {
        int count = 0;
        for (const auto& entry : log.entries)
            if (entry.level == core::LogLevel::Warning && entry.category == "Render" && entry.message == text)
                ++count;
        return count;
    };
    // Set before the version changes, so that the rebuild the change sets off is the one that
    // fails.
    device.refusePipelines = true;
    system.BumpVersion(shaders::ShaderNameHash(shaderName));
    // Three frames under the same version: a pass that retried and warned on each frame would give
    // 3 warnings instead of 1.
    for (uint32_t frame = 1; frame <= 3; ++frame)
        EXPECT_TRUE(declare(frame)) << "frame " << frame << " returns its input";
    EXPECT_EQ(warnings(), 1);
    system.BumpVersion(shaders::ShaderNameHash(shaderName));
    EXPECT_TRUE(declare(4));
    EXPECT_EQ(warnings(), 2);
    device.refusePipelines = false;
    // The pass counts as off until a version changes, so this change is what lets it try again now
    // that the device accepts pipelines.
    system.BumpVersion(shaders::ShaderNameHash(shaderName));
    EXPECT_FALSE(declare(5)) << "rebuilt after the next change";
    // A rebuild that works must not add a warning, so the total stays at 2.
    EXPECT_EQ(warnings(), 2);
}

TEST_F(SsgiPassTest, AFailedRebuildAfterAReloadWarnsOncePerVersionChangeForBothPasses)
{
    // Only one of the pass's shaders changes version, which must be enough to rebuild its
    // pipelines.
    ExpectRebuildWarningOncePerVersion(
        device, *host.System(), u8"ssgi_blur",
        "SSGI pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary mismatch? restart "
        "with a rebuilt editor)",
        [&](uint32_t frame) {
            rg::RGHandle colour;
            return Declare(frame, 32, 32, 0, colour) == colour;
        });

    // Created only now because the run above ended with pipelines allowed again, which Initialize
    // needs in order to succeed.
    SsrPass ssr(device, *host.System());
    ASSERT_EQ(ssr.Initialize(), 0);
    ExpectRebuildWarningOncePerVersion(
        device, *host.System(), u8"ssr_resolve",
        "SSR pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary mismatch? restart "
        "with a rebuilt editor)",
        [&](uint32_t frame) {
            graph.Reset();
            graph.BeginFrame(frame % 2);
            const rg::RGHandle colour = Make(u8"forward.hdr", TextureFormat::RGBA16Float);
            const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(0.9f, 1.0f, 0.1f, 100.0f);
            return ssr.DeclareSsr(graph, colour, Make(u8"forward.depth", TextureFormat::Depth32Float),
                                  Make(u8"forward.normal", TextureFormat::RG16Float),
                                  Make(u8"forward.material", TextureFormat::RG8Unorm),
                                  Make(u8"forward.velocity", TextureFormat::RG16Float), 32, 32, 0, 0, 32, 32,
                                  core::Inverse(projection), projection, {}, 0, frame) == colour;
        });
    // The local SSR pass is destroyed at the end of the test while the graph lives on in the
    // fixture, so its declared passes are removed first.
    graph.Reset();
}

// A resolve whose bind group cannot be made (here: the graph was never compiled, so its
// transients have no views) draws nothing and leaves the slot as it was before the frame.
TEST_F(SsgiPassTest, AResolveWithoutItsBindGroupKeepsTheHistoryForBothPasses)
{
    // Runs the callback directly, without the graph executing. The ASSERTs leave only this lambda,
    // so the history checks after a call still run when the pass was not found.
    auto runResolve = [&](const char* name) {
        const rg::RenderGraphPass* resolve = PassNamed(name);
        ASSERT_NE(resolve, nullptr);
        ASSERT_TRUE(resolve->renderCallback);
        test::CapturePass capture;
        resolve->renderCallback(capture);
        EXPECT_EQ(capture.draws, 0);
    };
    rg::RGHandle colour;
    Declare(0, 32, 32, 4, colour);
    Declare(1, 32, 32, 4, colour);
    // A copy, since the next declaration changes the state of the slot. Two declared frames are
    // enough to make it valid.
    const SsgiPass::ViewHistory before = pass->History(4);
    ASSERT_TRUE(before.valid);
    Declare(2, 32, 32, 4, colour);
    // Declaring frame 2 has already updated the slot, so the failing callback has to put the
    // earlier state back. Otherwise the next frame would blend with a texture that was never
    // drawn.
    runResolve("ssgi.resolve");
    EXPECT_EQ(pass->History(4).current, before.current);
    EXPECT_TRUE(pass->History(4).valid);
    Declare(3, 32, 32, 4, colour);
    EXPECT_EQ(pass->LastResolveBlock().historyValid, 1.0f) << "the next frame still blends with its history";

    // A first frame that fails leaves the slot without history, as it was.
    pass->InvalidateHistory(5);
    // The declaration alone would mark slot 5 as valid, as the frame-by-frame test shows, so the
    // false below proves that the callback took it back.
    Declare(4, 32, 32, 5, colour);
    runResolve("ssgi.resolve");
    EXPECT_FALSE(pass->History(5).valid);

    SsrPass ssr(device, *host.System());
    ASSERT_EQ(ssr.Initialize(), 0);
    const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(0.9f, 1.0f, 0.1f, 100.0f);
    auto declareSsr = [&](uint32_t frame) {
        graph.Reset();
        graph.BeginFrame(frame % 2);
        const rg::RGHandle c = Make(u8"forward.hdr", TextureFormat::RGBA16Float);
        ssr.DeclareSsr(graph, c, Make(u8"forward.depth", TextureFormat::Depth32Float),
                       Make(u8"forward.normal", TextureFormat::RG16Float),
                       Make(u8"forward.material", TextureFormat::RG8Unorm),
                       Make(u8"forward.velocity", TextureFormat::RG16Float), 32, 32, 0, 0, 32, 32,
                       core::Inverse(projection), projection, {}, 1, frame);
    };
    declareSsr(0);
    declareSsr(1);
    // Read after two frames and before the failing one, as for the GI pass above; this index must
    // survive the failed resolve.
    const uint32_t current = ssr.History(1).current;
    declareSsr(2);
    runResolve("ssr.resolve");
    EXPECT_EQ(ssr.History(1).current, current);
    EXPECT_TRUE(ssr.History(1).valid);
    declareSsr(3);
    EXPECT_EQ(ssr.LastResolveBlock().historyValid, 1.0f);
    // As in the reload test, the graph must let go of the local SSR pass before that is destroyed.
    graph.Reset();
}

} // namespace
} // namespace foundation::render
