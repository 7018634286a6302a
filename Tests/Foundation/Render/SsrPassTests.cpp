// The screen-space reflection pass on a null device with its shaders compiled from the data root:
// what a view of no size or an out-of-range history slot declares, the history-valid value over
// frames and after an invalidation, the clamps of the trace block, the Y-flip sign, and both push
// blocks against their byte tables and the compiled pixel stages.
#include "Foundation/Render/SsrPass.h"
#include "ScreenSpaceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace foundation::render {
namespace {

namespace rg = foundation::rendergraph;
using namespace foundation::rhi;

// The tests declare the reflection pass into a graph through Declare and then look at the returned
// handle, the number of passes, or the push block that the pass kept from its latest declaration.
// The graph is reset on each call while the pass object lives for the whole test, so per-slot
// history carries from one declaration to the next. No test runs a render callback, since the
// blocks can be read as soon as the declaration returns. The final test leaves the graph alone and
// checks struct layout against compiled shader code.
class SsrPassTest : public test::ScreenSpacePassTest<SsrPass>
{
protected:
    // One frame's declaration for `slot`; the returned handle is the scene colour after it.
    rg::RGHandle Declare(uint32_t frame, uint32_t width, uint32_t slot, rg::RGHandle& colour,
                         const SsrPass::Params& params = {})
    {
        graph.Reset();
        // The graph sees the frame number folded to 0 or 1, while the pass gets the full number as
        // its last argument.
        graph.BeginFrame(frame % 2);
        graph.SetOutputSize(32, 32);
        auto make = [&](const char8_t* name, TextureFormat format) {
            return graph.CreateTransient(name, rg::RGTextureDesc(format, 32, 32));
        };
        // Stored in the out parameter before the declaration, so a caller can tell a result that
        // is merely the input from a new handle.
        colour = make(u8"forward.hdr", TextureFormat::RGBA16Float);
        const core::Float4x4 projection = core::Float4x4::PerspectiveFovRH(0.9f, 1.0f, 0.1f, 100.0f);
        // Width alone varies in the view's size. The transients stay 32x32, so width 0 means an
        // empty view over textures that are themselves valid.
        return pass->DeclareSsr(graph, colour, make(u8"forward.depth", TextureFormat::Depth32Float),
                                make(u8"forward.normal", TextureFormat::RG16Float),
                                make(u8"forward.material", TextureFormat::RG8Unorm),
                                make(u8"forward.velocity", TextureFormat::RG16Float), width, 32, 0, 0, width, 32,
                                core::Inverse(projection), projection, params, slot, frame);
    }
};

TEST_F(SsrPassTest, AViewOfNoSizeOrHistorySlotEightReturnsTheInputWithoutDeclaring)
{
    struct Case
    {
        uint32_t width;
        uint32_t slot;
    };
    // Slot 8 is the first one past the end and 200 is far beyond it. The zero width is paired with
    // slot 0, so that row can only be turned away for its size.
    for (const Case c : {Case{0, 0}, Case{32, 8}, Case{32, 200}})
    {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " slot " << c.slot);
        rg::RGHandle colour;
        const rg::RGHandle result = Declare(0, c.width, c.slot, colour);
        EXPECT_EQ(result, colour);
        EXPECT_EQ(graph.PassCount(), 0u);
    }
    // Slot 7 is the last accepted one. The same set-up now yields a new handle and two passes, so
    // the refusals above come from the arguments and not from the fixture.
    rg::RGHandle colour;
    const rg::RGHandle result = Declare(0, 32, 7, colour);
    EXPECT_NE(result, colour);
    EXPECT_EQ(graph.PassCount(), 2u);
}

TEST_F(SsrPassTest, HistoryIsValidFromTheSecondFrameAndDropsForOneFrameAfterAnInvalidation)
{
    // Frame 0 has no earlier result to read. Frame 3 is declared just after the invalidation and
    // so reads 0, yet it refills the history, which makes frame 4 valid again.
    const float expected[] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    for (uint32_t frame = 0; frame < 5; ++frame)
    {
        if (frame == 3)
            pass->InvalidateHistory(2);
        rg::RGHandle colour;
        Declare(frame, 32, 2, colour);
        EXPECT_EQ(pass->LastResolveBlock().historyValid, expected[frame]) << "frame " << frame;
    }
    // Another slot has its own history.
    rg::RGHandle colour;
    // Frame 5 follows frame 4 directly, so a gap in frame numbers cannot explain the 0: slot 3 has
    // simply not been declared before.
    Declare(5, 32, 3, colour);
    EXPECT_EQ(pass->LastResolveBlock().historyValid, 0.0f);
}

TEST_F(SsrPassTest, TheTraceBlockClampsItsParametersAndFollowsTheDevicesYFlip)
{
    struct Case
    {
        const char* name;
        int32_t maxSteps;
        float traceParamB;
        float traceParamD;
        int32_t pushedSteps;
        float pushedB;
        float pushedD;
    };
    // Every ordered comparison with NaN is false, so a clamp written with the wrong comparison
    // would let it through to the shader.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"defaults pass through", 96, 0.1f, 1.0f, 96, 0.1f, 1.0f},
        {"no steps becomes one", 0, 0.1f, 1.0f, 1, 0.1f, 1.0f},
        {"negative steps become one", -5, 0.1f, 1.0f, 1, 0.1f, 1.0f},
        {"no thickness becomes the floor", 96, 0.0f, 1.0f, 96, 0.0001f, 1.0f},
        {"negative fade end becomes zero", 96, 0.1f, -2.0f, 96, 0.1f, 0.0f},
        {"a NaN fade end becomes zero", 96, 0.1f, nan, 96, 0.1f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SsrPass::Params params;
        params.maxSteps = c.maxSteps;
        params.traceParamB = c.traceParamB;
        params.traceParamD = c.traceParamD;
        // Set apart from the default so that the check below proves the value is forwarded. 0.25
        // is exact in binary, which allows a plain equality test.
        params.intensity = 0.25f;
        rg::RGHandle colour;
        // Each row reuses slot 0 and frame 0. That changes the history state only, which the trace
        // block checks do not look at.
        Declare(0, 32, 0, colour, params);
        const SsrTracePushBlock& block = pass->LastTraceBlock();
        EXPECT_EQ(block.maxSteps, c.pushedSteps);
        EXPECT_FLOAT_EQ(block.traceParamB, c.pushedB);
        EXPECT_EQ(block.traceParamD, c.pushedD);
        EXPECT_EQ(block.intensity, 0.25f);
        // Here yFlip is a sign, -1 or 1, and not an off/on value of 0 or 1.
        EXPECT_EQ(block.yFlip, -1.0f);
    }
    // The pass was built before this change, so a sign of 1 shows that the device is asked again
    // at declaration.
    device.flips = true;
    rg::RGHandle colour;
    Declare(1, 32, 0, colour);
    EXPECT_EQ(pass->LastTraceBlock().yFlip, 1.0f);
    // The static builder takes the flip as its last argument and needs neither a graph nor a
    // device.
    const SsrTracePushBlock flipped = SsrPass::MakeTraceBlock({}, core::Float4x4::Identity(),
                                                              core::Float4x4::Identity(), {0, 0, 1, 1}, true);
    EXPECT_EQ(flipped.yFlip, 1.0f);
}

TEST_F(SsrPassTest, BothPushBlocksMatchTheirByteTablesAndThePixelStages)
{
// The offset is typed by hand and sits beside the offsetof of the C++ member, so the table is a
// third statement that both the struct and the shader must agree with.
#define TRACE_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(SsrTracePushBlock, member)}
    // The offsets leave no gaps: the matrix fills 0 to 63, the rectangle 64 to 79, projectionRow2
    // takes 8 bytes up to 88, and the 4-byte members then run on to 124, ending the block at 128.
    const test::BlockField trace[] = {
        TRACE_FIELD("inverseProjection", 0, inverseProjection), TRACE_FIELD("viewportRect", 64, viewportRect),
        TRACE_FIELD("projectionRow2", 80, projectionRow2),       TRACE_FIELD("projection00", 88, projection00),
        TRACE_FIELD("projection11", 92, projection11),           TRACE_FIELD("traceParamA", 96, traceParamA),
        TRACE_FIELD("intensity", 100, intensity),                TRACE_FIELD("traceParamB", 104, traceParamB),
        TRACE_FIELD("traceParamC", 108, traceParamC),            TRACE_FIELD("maxSteps", 112, maxSteps),
        TRACE_FIELD("yFlip", 116, yFlip),                        TRACE_FIELD("mode", 120, mode),
        TRACE_FIELD("traceParamD", 124, traceParamD),
    };
#undef TRACE_FIELD
#define RESOLVE_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(SsrResolvePushBlock, member)}
    // The rectangle takes 16 bytes and invSize 8, so the 4-byte members start at 24 and the last
    // one begins at 48.
    const test::BlockField resolve[] = {
        RESOLVE_FIELD("viewportRect", 0, viewportRect),     RESOLVE_FIELD("invSize", 16, invSize),
        RESOLVE_FIELD("historyWeight", 24, historyWeight),   RESOLVE_FIELD("historyValid", 28, historyValid),
        RESOLVE_FIELD("resolveParamA", 32, resolveParamA),   RESOLVE_FIELD("resolveParamB", 36, resolveParamB),
        RESOLVE_FIELD("temporal", 40, temporal),             RESOLVE_FIELD("mode", 44, mode),
        RESOLVE_FIELD("resolveParamC", 48, resolveParamC),
    };
#undef RESOLVE_FIELD
    // Offsets alone would miss a member or padding added after the last table entry; the total
    // size catches that.
    EXPECT_EQ(sizeof(SsrTracePushBlock), size_t(SsrPass::kTracePushSize));
    EXPECT_EQ(sizeof(SsrResolvePushBlock), size_t(SsrPass::kResolvePushSize));
    // Each table is checked against the compiled pixel stage of its own shader, so reordering a
    // member on one side only fails here.
    for (const test::PushBlockTable& table :
         {test::PushBlockTable{u8"ssr", "SsrTracePush", trace, std::size(trace)},
          test::PushBlockTable{u8"ssr_resolve", "SsrResolvePush", resolve, std::size(resolve)}})
        test::ExpectPushBlockTable(PixelCode(table.shader), table);
}

} // namespace
} // namespace foundation::render
