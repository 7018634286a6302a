/*
 * Checks the renderer registry, the recording of a resolved draw, the splitting of draw items into
 * runs and the defaults of the record context, all on the CPU with no device created. The registry
 * hands each renderer an id, and draw items carry that id in their RenderData. ResolveRuns looks
 * renderers up by it and collects ResolvedDraw records, which EmitDraw turns into encoder calls.
 * Test renderers and a logging encoder note what reaches them as strings, so the tests compare
 * whole call sequences, including their order.
 */
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Renderer.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace rhi = foundation::rhi;
using render::test::LoggingRenderEncoder;
using render::test::Ptr;
using render::test::TestRenderer;

// The result points at no object, so it may only be compared or printed, never dereferenced.
// Distinct addresses let the logged calls show which field a pointer came from.
template <typename T>
T* Fake(uintptr_t address)
{
    return reinterpret_cast<T*>(address);
}

TEST(RendererRegistry, AssignsIdsInRegistrationOrderAndIgnoresNull)
{
    render::RendererRegistry registry;
    TestRenderer a, b;
    registry.Register(&a);
    // A null takes up no id: the next renderer still gets 1 and the count ends at 2.
    registry.Register(nullptr);
    registry.Register(&b);
    EXPECT_EQ(registry.Count(), 2u);
    EXPECT_EQ(a.RendererId(), 0);
    EXPECT_EQ(b.RendererId(), 1);
    EXPECT_EQ(registry.ById(0), &a);
    EXPECT_EQ(registry.ById(1), &b);
    EXPECT_EQ(registry.ById(2), nullptr); // equal to the count
    EXPECT_EQ(registry.ById(0xFFFF), nullptr);
    ASSERT_EQ(registry.Unique().Size(), 2u);
    EXPECT_EQ(registry.Unique()[1], &b);
}

TEST(RendererRegistry, UnregisterEmptiesTheSlotWithoutReusingTheId)
{
    render::RendererRegistry registry;
    TestRenderer a, b, c;
    registry.Register(&a);
    registry.Register(&b);
    registry.Unregister(1);
    registry.Unregister(1);      // already empty
    registry.Unregister(7);      // never given out
    registry.Unregister(0xFFFF); // never given out
    EXPECT_EQ(registry.ById(0), &a);
    EXPECT_EQ(registry.ById(1), nullptr);
    ASSERT_EQ(registry.Unique().Size(), 1u);
    EXPECT_EQ(registry.Unique()[0], &a);

    // A later renderer takes a fresh id, so items still carrying the emptied one reach nothing.
    registry.Register(&c);
    EXPECT_EQ(c.RendererId(), 2);
    // Count covers the ids handed out, the emptied slot included: three here, while Unique holds
    // two renderers.
    EXPECT_EQ(registry.Count(), 3u);
    EXPECT_EQ(registry.ById(1), nullptr);
    EXPECT_EQ(registry.ById(2), &c);
    ASSERT_EQ(registry.Unique().Size(), 2u);
    EXPECT_EQ(registry.Unique()[0], &a);
    // Unique closes the gap but keeps registration order, so its index is not an id: c sits at
    // index 1 with id 2.
    EXPECT_EQ(registry.Unique()[1], &c);

    registry.Unregister(0);
    ASSERT_EQ(registry.Unique().Size(), 1u);
    EXPECT_EQ(registry.Unique()[0], &c);
}

TEST(EmitDraw, RecordsTheCallSequence)
{
    struct Case
    {
        const char* what;
        render::ResolvedDraw draw;
        std::vector<std::string> calls;
    };
    // Each offset and count has its own value, so two swapped fields would change the expected
    // strings. Groups 2 and 3 are given no offset and are expected with an empty offset list.
    render::ResolvedDraw full;
    full.pipeline = Fake<rhi::RenderPipeline>(0x10);
    full.group0 = Fake<rhi::BindGroup>(0x20);
    full.group0Offset = 256;
    full.group0HasOffset = 1;
    full.group1 = Fake<rhi::BindGroup>(0x30);
    full.group1Offset = 512;
    full.group1HasOffset = 1;
    full.group2 = Fake<rhi::BindGroup>(0x40);
    full.group3 = Fake<rhi::BindGroup>(0x50);
    full.vertexBuffer0 = Fake<rhi::Buffer>(0x60);
    full.vertexOffset0 = 8;
    full.vertexBuffer1 = Fake<rhi::Buffer>(0x70);
    full.vertexOffset1 = 16;
    full.vertexBuffer2 = Fake<rhi::Buffer>(0x80);
    full.vertexOffset2 = 24;
    full.indexBuffer = Fake<rhi::Buffer>(0x90);
    full.indexOffset = 32;
    full.indexFormat = rhi::IndexFormat::Uint32;
    full.indexCount = 36;
    full.instanceCount = 2;

    render::ResolvedDraw noIndex = full;
    // The pipeline is still set in this copy, yet no call at all is expected, so the index buffer
    // has to be checked before the first encoder call.
    noIndex.indexBuffer = nullptr;
    render::ResolvedDraw noPipeline = full;
    noPipeline.pipeline = nullptr;
    render::ResolvedDraw unflagged = full;
    unflagged.group0HasOffset = 0; // the offset stays non-zero but is not bound
    unflagged.group1 = nullptr;
    unflagged.group2 = nullptr;
    unflagged.group3 = nullptr;
    // Only slot 1 keeps its buffer. It must still be bound as slot 1, since bindings are not
    // renumbered to fill gaps.
    unflagged.vertexBuffer0 = nullptr;
    unflagged.vertexBuffer2 = nullptr;

    const Case cases[] = {
        {"every field set",
         full,
         {"SetPipeline(" + Ptr(full.pipeline) + ")", "SetBindGroup(0," + Ptr(full.group0) + ",[256])",
          "SetBindGroup(1," + Ptr(full.group1) + ",[512])", "SetBindGroup(2," + Ptr(full.group2) + ",[])",
          "SetBindGroup(3," + Ptr(full.group3) + ",[])", "SetVertexBuffer(0," + Ptr(full.vertexBuffer0) + ",8)",
          "SetVertexBuffer(1," + Ptr(full.vertexBuffer1) + ",16)",
          "SetVertexBuffer(2," + Ptr(full.vertexBuffer2) + ",24)", "SetIndexBuffer(" + Ptr(full.indexBuffer) + ",1,32)",
          "DrawIndexed(36,2,0,0,0)"}},
        {"no index buffer: not even the pipeline", noIndex, {}},
        {"no pipeline", noPipeline, {}},
        {"group 0 without its offset flag, gaps in groups and slots",
         unflagged,
         {"SetPipeline(" + Ptr(full.pipeline) + ")", "SetBindGroup(0," + Ptr(full.group0) + ",[])",
          "SetVertexBuffer(1," + Ptr(full.vertexBuffer1) + ",16)", "SetIndexBuffer(" + Ptr(full.indexBuffer) + ",1,32)",
          "DrawIndexed(36,2,0,0,0)"}},
    };
    for (const Case& c : cases)
    {
        // A new encoder for each case keeps the calls of one draw out of the next comparison.
        LoggingRenderEncoder encoder;
        render::EmitDraw(encoder, c.draw);
        EXPECT_EQ(encoder.calls, c.calls) << c.what;
    }
}

TEST(ResolveRuns, SplitsRunsByRendererAndCategory)
{
    render::ExtractedScene scene(core::DefaultAllocator());
    // Sized up front because the items keep pointers into this vector; growing it later could move
    // the records and leave those pointers dangling.
    std::vector<render::RenderData> data(6);
    // renderer ids and categories of six consecutive items
    const uint16_t renderers[] = {0, 1, 1, 0, 0, 5};
    const uint16_t categories[] = {0, 0, 0, 0, 1, 0};
    std::vector<render::DrawItem> items(6);
    for (size_t i = 0; i < 6; ++i)
    {
        data[i].rendererId = renderers[i];
        data[i].category = categories[i];
        items[i].data = &data[i];
    }
    render::RendererRegistry registry;
    TestRenderer a, b;
    registry.Register(&a);
    registry.Register(&b);
    const core::Span<const render::DrawItem> span(items.data(), items.size());
    render::RenderRecordContext context;
    core::Array<render::ResolvedDraw> out;

    // Adjacent items of different renderers in one category are two runs; the unregistered
    // renderer 5 is skipped.
    const auto all = [](const render::RenderData&) { return true; };
    // With the category split off, the runs are item 0, items 1-2 and items 3-4, although 3 and 4
    // differ in category. That gives three runs and 1 + 2 + 2 = 5 draws. The number in each log
    // entry is the length of the run.
    EXPECT_EQ(render::ResolveRuns(registry, context, span, render::ResolveKind::Draw, false, all, out), 3u);
    EXPECT_EQ(a.Resolves(), (std::vector<std::string>{"Resolve:1", "Resolve:2"}));
    EXPECT_EQ(b.Resolves(), (std::vector<std::string>{"Resolve:2"}));
    EXPECT_EQ(out.Size(), 5u);

    // Split by category too, opaque only: renderer 0's items 3 and 4 differ in category.
    a.log.clear();
    // Both logs must be emptied, or the entries of the first call would still stand ahead of those
    // compared below.
    b.log.clear();
    out.Clear();
    const auto opaque = [](const render::RenderData& d) { return d.category == 0; };
    // The runs are now item 0, items 1-2 and item 3. Item 4 has category 1 and fails the filter,
    // and item 5 has no registered renderer, so the result is again three, with renderer 0 seeing
    // two runs of one item.
    EXPECT_EQ(render::ResolveRuns(registry, context, span, render::ResolveKind::DepthOnly, true, opaque, out), 3u);
    EXPECT_EQ(a.Resolves(), (std::vector<std::string>{"ResolveDepthOnly:1", "ResolveDepthOnly:1"}));
    EXPECT_EQ(b.Resolves(), (std::vector<std::string>{"ResolveDepthOnly:2"}));
}

TEST(RenderRecordContext, Defaults)
{
    const render::RenderRecordContext context;
    EXPECT_EQ(context.view, nullptr);
    EXPECT_EQ(context.ambient.x, 0.03f);
    EXPECT_EQ(context.cascades.fadeDistance, 40.0f);
    EXPECT_EQ(context.cascades.valid, 0);
    // The formats are compared as raw numbers, so renumbering the enum fails here as well as
    // changing the default.
    EXPECT_EQ(uint32_t(context.colorFormat), 23u);
    EXPECT_EQ(uint32_t(context.depthFormat), 43u);
    EXPECT_EQ(context.sampleCount, 1);
    EXPECT_EQ(context.probesBound, 1);
    EXPECT_EQ(context.motionVectors, 1);
    EXPECT_EQ(context.instanceSharing, 0);
    EXPECT_FALSE(context.clusters.Valid());
    EXPECT_FALSE(context.ibl.Valid());
    EXPECT_EQ(context.iblSpecularIntensity, 1.0f);
}

} // namespace
