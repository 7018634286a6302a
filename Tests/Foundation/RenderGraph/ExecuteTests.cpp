// Recording a frame: what Execute asks of the encoder for each kind of pass, the frame slots that
// decide when GPU objects die or are handed out again, and the CPU report.
#include "Foundation/Core/Platform/System.h"
#include "Support/AssertCapture.h"

#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <functional>

namespace foundation::rendergraph {
namespace {

using test::RecordingEncoder;
using Calls = std::vector<std::string>;

// A 16x16 colour target, cleared, for the render-pass cases.
RGHandle Target(RenderGraph& graph)
{
    return graph.CreateTransient(u8"target", {rhi::TextureFormat::RGBA8Unorm, 16, 16});
}

// Each case declares one small frame on a fresh graph and device and compares the complete call
// log, so an extra or missing call fails it as well as a wrong order. The passes call NeverCull so
// that culling can't be the reason why a call is absent.
TEST(GraphExecuteTest, EachPassRecordsItsLabelBarriersAndBody)
{
    struct Case
    {
        const char* what;
        std::function<void(RenderGraph&, Calls& ran)> declare;
        Calls expected; // the encoder's calls, then what the callbacks logged after "|"
        rhi::GraphicsApi api = rhi::GraphicsApi::Null;
    };
    const Case cases[] = {
        {"render pass with a target",
         [](RenderGraph& g, Calls& ran) {
             const RGHandle t = Target(g);
             // The execute callback runs later, inside Execute, after declare has returned. It
             // therefore holds a reference to the log owned by the loop below and none to locals
             // of this lambda.
             g.AddPass(u8"draw", RGPassType::Render, [&, t](PassBuilder& p) {
                 p.SetColorTarget(0, t).NeverCull().SetExecute([&ran](rhi::RenderPassEncoder&) { ran.push_back("draw"); });
             });
         },
         {"Label:draw", "Barrier", "BeginRenderPass:draw", "SetViewport", "SetScissor", "End", "EndLabel", "|", "draw"}},
        {"without callbacks no render pass begins, but label and barriers stay",
         [](RenderGraph& g, Calls&) {
             const RGHandle t = Target(g);
             g.AddPass(u8"empty", RGPassType::Render, [t](PassBuilder& p) { p.SetColorTarget(0, t).NeverCull(); });
         },
         {"Label:empty", "Barrier", "EndLabel", "|"}},
        {"a bundle callback wins over the render callback and the pass sets no viewport around its bundles",
         [](RenderGraph& g, Calls& ran) {
             const RGHandle t = Target(g);
             g.AddPass(u8"bundled", RGPassType::Render, [&, t](PassBuilder& p) {
                 p.SetColorTarget(0, t).NeverCull();
                 p.SetExecute([&ran](rhi::RenderPassEncoder&) { ran.push_back("render"); });
                 p.SetBundleExecute([&ran](rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>& out) {
                     ran.push_back("bundle");
                     // A null entry is enough, because it makes the list non-empty and the
                     // recording encoder logs ExecuteBundles without looking at the bundles.
                     out.PushBack(nullptr);
                 });
             });
         },
         {"Label:bundled", "Barrier", "BeginRenderPass:bundled", "ExecuteBundles", "End",
          "EndLabel", "|", "bundle"}},
        {"on WebGPU, whose bundles inherit them, the pass sets its viewport and scissor around its bundles",
         [](RenderGraph& g, Calls& ran) {
             const RGHandle t = Target(g);
             g.AddPass(u8"bundled", RGPassType::Render, [&, t](PassBuilder& p) {
                 p.SetColorTarget(0, t).NeverCull();
                 p.SetBundleExecute([&ran](rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>& out) {
                     ran.push_back("bundle");
                     out.PushBack(nullptr);
                 });
             });
         },
         {"Label:bundled", "Barrier", "BeginRenderPass:bundled", "SetViewport", "SetScissor", "ExecuteBundles", "End",
          "EndLabel", "|", "bundle"},
         rhi::GraphicsApi::WebGpu},
        {"an empty bundle list executes no bundles",
         [](RenderGraph& g, Calls& ran) {
             const RGHandle t = Target(g);
             g.AddPass(u8"nobundles", RGPassType::Render, [&, t](PassBuilder& p) {
                 // The callback is asked for bundles and adds none. The render pass still begins
                 // and ends, so the clear of its target isn't lost.
                 p.SetColorTarget(0, t).NeverCull().SetBundleExecute(
                     [&ran](rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&) { ran.push_back("bundle"); });
             });
         },
         {"Label:nobundles", "Barrier", "BeginRenderPass:nobundles", "End", "EndLabel",
          "|", "bundle"}},
        {"a fixed 0x0 viewport sets no viewport or scissor",
         [](RenderGraph& g, Calls& ran) {
             const RGHandle t = Target(g);
             g.AddPass(u8"flat", RGPassType::Render, [&, t](PassBuilder& p) {
                 p.SetColorTarget(0, t).SetViewport(3, 4, 0, 0).NeverCull().SetExecute(
                     [&ran](rhi::RenderPassEncoder&) { ran.push_back("flat"); });
             });
         },
         {"Label:flat", "Barrier", "BeginRenderPass:flat", "End", "EndLabel", "|", "flat"}},
        {"a target that does not resolve skips the body",
         [](RenderGraph& g, Calls& ran) {
             const RGHandle t = Target(g);
             g.AddPass(u8"gap", RGPassType::Render, [&, t](PassBuilder& p) {
                 // Using slot 1 alone leaves slot 0 as a default gap with an invalid handle. That
                 // gap is what fails to resolve, although t itself is valid, and the whole body is
                 // skipped.
                 p.SetColorTarget(1, t).NeverCull().SetExecute([&ran](rhi::RenderPassEncoder&) { ran.push_back("gap"); });
             });
         },
         {"Label:gap", "Barrier", "EndLabel", "|"}},
        {"a disabled pass records nothing at all",
         [](RenderGraph& g, Calls& ran) {
             const RGHandle t = Target(g);
             g.AddPass(u8"off", RGPassType::Render, [&, t](PassBuilder& p) {
                 // The condition outranks NeverCull, which only protects from culling. A disabled
                 // pass leaves no label or barrier, in contrast to a pass that merely has no
                 // callback.
                 p.SetColorTarget(0, t).NeverCull().EnableIf([] { return false; }).SetExecute(
                     [&ran](rhi::RenderPassEncoder&) { ran.push_back("off"); });
             });
         },
         {"|"}},
        {"compute and copy bodies",
         [](RenderGraph& g, Calls& ran) {
             // One buffer goes through WriteStorage, CopySrc and ReadBuffer, three different
             // states, so each pass needs a barrier. The copy callback gets the command encoder
             // itself, so no begin or end surrounds it, and idle shows that a compute pass without
             // a callback begins nothing.
             const RGHandle b = g.CreateTransientBuffer(u8"b", {64, rhi::BufferUsage::Storage});
             g.AddComputePass(u8"sim", [&, b](PassBuilder& p) {
                 p.WriteStorage(b).NeverCull().SetComputeExecute([&ran](rhi::ComputePassEncoder&) { ran.push_back("sim"); });
             });
             g.AddPass(u8"copy", RGPassType::Copy, [&, b](PassBuilder& p) {
                 p.CopySrc(b).NeverCull().SetCopyExecute([&ran](rhi::CommandEncoder&) { ran.push_back("copy"); });
             });
             g.AddComputePass(u8"idle", [b](PassBuilder& p) { p.ReadBuffer(b).NeverCull(); });
         },
         {"Label:sim", "Barrier", "BeginComputePass:sim", "End", "EndLabel", "Label:copy", "Barrier", "EndLabel", "Label:idle",
          "Barrier", "EndLabel", "|", "sim", "copy"}},
    };
    for (const Case& c : cases)
    {
        test::LoggingDevice device;
        device.api = c.api;
        RenderGraph graph(core::DefaultAllocator(), &device);
        graph.BeginFrame(0);
        Calls ran;
        c.declare(graph, ran);
        RecordingEncoder encoder;
        ASSERT_EQ(graph.Execute(&encoder), 0) << c.what;
        Calls got = encoder.calls;
        got.push_back("|");
        got.insert(got.end(), ran.begin(), ran.end());
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(GraphExecuteTest, RenderPassDescriptionAndArea)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device);
    graph.BeginFrame(0);
    RGTextureDesc mips(rhi::TextureFormat::RGBA8Unorm, 32, 8);
    mips.mipLevels = 3;
    const RGHandle colour = graph.CreateTransient(u8"colour", mips);
    const RGHandle depth = graph.CreateTransient(u8"depth", {rhi::TextureFormat::Depth32Float, 32, 8});
    graph.AddPass(u8"scene", RGPassType::Render, [&](PassBuilder& p) {
        // The target is level 1 alone of a texture with three levels, so a view of the whole
        // texture would not do and the graph has to create one for this pass.
        p.SetColorTarget(0, colour, LoadOp::Clear, StoreOp::Store, {0.25f, 0.5f, 0.75f, 1.0f}, RGSubresourceRange::Mip(1))
            .SetDepthTarget(depth, LoadOp::Clear, StoreOp::Discard, 1.0f)
            .NeverCull()
            .SetExecute([](rhi::RenderPassEncoder&) {});
    });
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(graph.PassRenderArea(*graph.Passes()[0], width, height));
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(height, 8u);
    RecordingEncoder encoder;
    ASSERT_EQ(graph.Execute(&encoder), 0);
    ASSERT_EQ(encoder.renderPasses.size(), 1u);
    const rhi::RenderPassDesc& desc = encoder.renderPasses[0];
    EXPECT_EQ(desc.colorAttachmentCount, 1u);
    ASSERT_NE(desc.colorAttachments[0].view, nullptr);
    EXPECT_EQ(desc.colorAttachments[0].view->desc.baseMipLevel, 1u) << "a mip target gets a view of its own";
    EXPECT_EQ(desc.colorAttachments[0].view->desc.mipLevelCount, 1u);
    EXPECT_EQ(desc.colorAttachments[0].clearColor.b, 0.75f);
    EXPECT_EQ(desc.colorAttachments[0].resolveTarget, nullptr);
    EXPECT_TRUE(desc.hasDepthStencil);
    EXPECT_EQ(desc.depthStencilAttachment.depthStoreOp, StoreOp::Discard);
    EXPECT_EQ(desc.depthStencilAttachment.clearDepth, 1.0f);
    EXPECT_FALSE(desc.bundleContents);
    EXPECT_EQ(test::Std(desc.label), "scene");

    // The subresource view waits in the frame's slot and dies when that slot comes round.
    ASSERT_EQ(graph.DeferredDeletions(0).Size(), 1u);
    // With two frame slots, frames 0 and 2 share slot 0. The view queued by frame 0 survives
    // BeginFrame(1), which turns to slot 1, and is destroyed by BeginFrame(2).
    graph.EndFrame();
    graph.BeginFrame(1);
    EXPECT_EQ(graph.DeferredDeletions(0).Size(), 1u);
    // The log is cleared here so that the final comparison sees just what BeginFrame(2) destroys:
    // the view, and not the two transient textures, which are kept for reuse.
    device.destroyed.clear();
    graph.BeginFrame(2);
    EXPECT_TRUE(graph.DeferredDeletions(0).IsEmpty());
    EXPECT_EQ(device.destroyed, Calls{"view"});
}

TEST(GraphExecuteTest, NineColourTargetsAreAContractViolation)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    graph.BeginFrame(0);
    rhi::null::NullTexture textures[9];
    rhi::null::NullTextureView views[9];
    graph.AddPass(u8"wide", RGPassType::Render, [&](PassBuilder& p) {
        for (int i = 0; i < 9; ++i)
        {
            textures[i].desc.width = textures[i].desc.height = 4;
            views[i].texture = &textures[i];
            // Slots 0 to 8 are filled without gaps, since a gap would skip the body and no render
            // pass would begin.
            p.SetColorTarget(i, graph.ImportTarget(u8"t", &textures[i], &views[i], {}, ResourceState::RenderTarget));
        }
        p.NeverCull().SetExecute([](rhi::RenderPassEncoder&) {});
    });
    ::test::ScopedAssertCapture capture;
    RecordingEncoder encoder;
    // Execute still returns 0: the capture lets the failed capacity assertion return, the
    // attachment beyond the limit is left out and the pass begins with eight.
    EXPECT_EQ(graph.Execute(&encoder), 0);
    EXPECT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "count < Capacity");
    ASSERT_EQ(encoder.renderPasses.size(), 1u);
    EXPECT_EQ(encoder.renderPasses[0].colorAttachmentCount, 8u);
}

TEST(GraphExecuteTest, ACompileFailureRecordsNothingAndANullEncoderOnlyCompiles)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device);
    graph.BeginFrame(0);
    // DependsOn takes a pass index, so pass 0 waits for pass 1 and pass 1 for pass 0. The cycle
    // can't be ordered, and Execute returns 1 without recording a call.
    graph.AddPass(u8"a", RGPassType::Render, [](PassBuilder& p) { p.NeverCull().DependsOn(1); });
    graph.AddPass(u8"b", RGPassType::Render, [](PassBuilder& p) { p.NeverCull().DependsOn(0); });
    RecordingEncoder encoder;
    EXPECT_EQ(graph.Execute(&encoder), 1);
    EXPECT_TRUE(encoder.calls.empty());
    EXPECT_FALSE(graph.IsCompiled());

    graph.BeginFrame(1);
    const RGHandle t = Target(graph);
    graph.AddPass(u8"draw", RGPassType::Render, [t](PassBuilder& p) { p.SetColorTarget(0, t).NeverCull(); });
    EXPECT_EQ(graph.Execute(nullptr), 0);
    EXPECT_TRUE(graph.IsCompiled());
    rhi::Texture* made = graph.GetTexture(t);
    ASSERT_NE(made, nullptr);
    // Never recorded, so nothing on the GPU uses it: it is in the pool at the next BeginFrame and
    // may be handed out at once.
    graph.BeginFrame(2);
    ASSERT_EQ(graph.Pool()->Entries().Size(), 1u);
    EXPECT_EQ(graph.Pool()->Entries()[0].texture, made);
    // -1 marks an entry that waits for no frame slot, so the next matching request can take it.
    EXPECT_EQ(graph.Pool()->Entries()[0].pendingSlot, -1);
}

// One frame with a 16x16 transient and a transient buffer drawn and copied.
void DeclareFrame(RenderGraph& graph, int frame, RGHandle* texture = nullptr, RGHandle* buffer = nullptr)
{
    // This begins the frame and leaves Execute and EndFrame to the caller, because some tests read
    // GetTexture or GetBuffer between a compile and the recording. The handles belong to this
    // frame, so those callers fetch new ones each time.
    graph.BeginFrame(frame);
    const RGHandle t = Target(graph);
    const RGHandle b = graph.CreateTransientBuffer(u8"b", {64, rhi::BufferUsage::Storage});
    graph.AddPass(u8"draw", RGPassType::Render, [&](PassBuilder& p) { p.SetColorTarget(0, t).NeverCull(); });
    graph.AddPass(u8"fill", RGPassType::Copy, [&](PassBuilder& p) { p.CopyDst(b).NeverCull(); });
    if (texture)
        *texture = t;
    if (buffer)
        *buffer = b;
}

TEST(GraphExecuteTest, FrameSlotsDecideWhenBuffersDie)
{
    struct Case
    {
        uint32_t slots;
        int destroyedAt; // the BeginFrame that destroys frame 5's buffer
    };
    // With one slot, frame 5's buffer dies at the next BeginFrame, 6. With two slots frame 5 uses
    // slot 5 % 2 = 1, frame 6 uses slot 0, and frame 7 comes back to slot 1 and destroys it. A
    // slot count of 0 acts as 1.
    for (const Case c : {Case{0, 6}, Case{1, 6}, Case{2, 7}})
    {
        test::LoggingDevice device;
        RenderGraph graph(core::DefaultAllocator(), &device, {c.slots});
        EXPECT_EQ(graph.FrameSlotCount(), c.slots < 2 ? 1 : int(c.slots));
        RecordingEncoder encoder;
        for (int frame = 0; frame < 5; ++frame)
        {
            DeclareFrame(graph, frame);
            ASSERT_EQ(graph.Execute(&encoder), 0);
            graph.EndFrame();
        }
        RGHandle handle;
        DeclareFrame(graph, 5, nullptr, &handle);
        // A call with a null encoder only compiles, which creates the buffer so that its pointer
        // can be read. The second Execute then records the same frame with that buffer.
        ASSERT_EQ(graph.Execute(nullptr), 0);
        rhi::Buffer* const buffer = graph.GetBuffer(handle);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(graph.Execute(&encoder), 0);
        graph.EndFrame();
        // The search compares pointers and doesn't follow them, as the buffer may already be
        // destroyed. The frames in the loop below declare nothing, so no new buffer can turn up at
        // the same address.
        const auto queued = [&] {
            for (int slot = 0; slot < graph.FrameSlotCount(); ++slot)
                for (const RenderGraph::DeferredDeletion& deletion : graph.DeferredDeletions(slot))
                    if (deletion.buffer == buffer)
                        return true;
            return false;
        };
        EXPECT_TRUE(queued());
        for (int frame = 6; frame <= c.destroyedAt; ++frame)
        {
            graph.BeginFrame(frame);
            EXPECT_EQ(queued(), frame < c.destroyedAt) << "slots " << c.slots << ", frame " << frame;
            graph.EndFrame();
        }
    }
}

TEST(GraphExecuteTest, AReturnedTextureWaitsUntilItsFrameSlotComesRound)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device, {2});
    RecordingEncoder encoder;
    RGHandle texture;
    rhi::Texture* made[3] = {};
    // Frame 0 creates a texture in slot 0. Frame 1 finds it still waiting and creates a second
    // one. Frame 2 returns to slot 0, which releases the first texture, so three frames need two
    // textures.
    for (int frame = 0; frame < 3; ++frame)
    {
        DeclareFrame(graph, frame, &texture);
        ASSERT_EQ(graph.Execute(nullptr), 0);
        made[frame] = graph.GetTexture(texture);
        ASSERT_EQ(graph.Execute(&encoder), 0);
        graph.EndFrame();
    }
    EXPECT_NE(made[1], made[0]) << "frame 0 may still be reading its texture while frame 1 records";
    EXPECT_EQ(made[2], made[0]) << "frame 2 waited on frame 0's fence";
    EXPECT_EQ(device.texturesCreated, 2);
}

// With a probe of the frames in flight, frame 1 takes frame 0's texture when frame 0 is done on the
// GPU, and only then; the probe is asked only about another slot holding a matching texture, and
// only when no free one matches.
TEST(GraphExecuteTest, AFinishedFrameOfAnotherSlotLendsItsTexturesAtOnce)
{
    struct Probe
    {
        bool finished[2] = {false, false};
        std::vector<int> asked;
    };
    for (const bool done : {false, true})
    {
        test::LoggingDevice device;
        RenderGraph graph(core::DefaultAllocator(), &device, {2});
        Probe probe;
        probe.finished[0] = probe.finished[1] = done;
        // The lambda captures nothing and gets its state through the user pointer, so the Probe
        // has to stay alive while the graph may ask.
        graph.SetSlotFinishedProbe(
            [](void* user, int slot) {
                Probe& p = *static_cast<Probe*>(user);
                p.asked.push_back(slot);
                return p.finished[slot];
            },
            &probe);
        RecordingEncoder encoder;
        RGHandle texture;
        rhi::Texture* made[3] = {};
        // With finished frames, frame 1 asks about slot 0 and takes its texture, and frame 2, with
        // nothing left in slot 0, asks about slot 1 and takes it again: one texture in all. With
        // unfinished frames, frame 1 is refused and creates a second texture, and frame 2 gets the
        // first one back through its own slot without asking.
        for (int frame = 0; frame < 3; ++frame)
        {
            DeclareFrame(graph, frame, &texture);
            ASSERT_EQ(graph.Execute(nullptr), 0);
            made[frame] = graph.GetTexture(texture);
            ASSERT_EQ(graph.Execute(&encoder), 0);
            graph.EndFrame();
        }
        EXPECT_EQ(made[1] == made[0], done) << "frame 0 finished: " << done;
        EXPECT_EQ(device.texturesCreated, done ? 1 : 2) << done;
        // Frame 0 has nothing pending to ask about; frame 2 finds its own slot's texture unless
        // frame 1 took it, and then asks about frame 1's slot.
        EXPECT_EQ(probe.asked, done ? std::vector<int>({0, 1}) : std::vector<int>({0})) << done;
        EXPECT_EQ(made[2], made[0]) << done;
    }
}

TEST(GraphExecuteTest, APooledTextureIsDestroyedAtTheFifthFrameEndAfterItsReturn)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device, {2});
    RecordingEncoder encoder;
    DeclareFrame(graph, 0);
    ASSERT_EQ(graph.Execute(&encoder), 0);
    // The texture is in the pool as soon as frame 0 is recorded, so the EndFrame of frame 0 is
    // already the first of the five. The frames begun in the loop declare nothing, so none of them
    // takes the texture out again. The size check stands before each EndFrame and therefore still
    // finds the entry ahead of the fifth.
    for (int end = 1; end <= 5; ++end)
    {
        EXPECT_EQ(graph.Pool()->Entries().Size(), 1u) << "before frame end " << end;
        graph.EndFrame();
        graph.BeginFrame(end);
    }
    EXPECT_TRUE(graph.Pool()->Entries().IsEmpty());
}

TEST(GraphExecuteTest, TheCpuReportRanksPassNamesByTotalTime)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    // Records count ticks, so the times are built from the platform's tick frequency to make the
    // printed milliseconds predictable.
    const uint64_t ms = core::sys::GetTickFrequency() / 1000;
    core::Array<RenderGraph::PassCpu>& records = graph.CpuPassRecords();
    // The records are written by hand, as no pass runs here. The two A records merge into 3 + 2 =
    // 5 ms with a count of 2, which ranks A ahead of B with 1 ms, and the total is 6 ms.
    records.PushBack({u8"A", 3 * ms});
    records.PushBack({u8"B", 1 * ms});
    records.PushBack({u8"A", 2 * ms});
    core::String out;
    graph.AppendCpuPassReport(out);
    EXPECT_EQ(test::Std(out.GetView()), "=== CPU by pass name (record cost, expensive first) ===\n"
                                         "  5 ms  (x2)  A\n"
                                         "  1 ms  (x1)  B\n"
                                         "  --------\n"
                                         "  6 ms  TOTAL (pass record)\n");
    records.Clear();
    // The report appends to the string, so the earlier text has to go before the second
    // comparison. Without records the heading, the rule and a zero total still appear.
    out.Clear();
    graph.AppendCpuPassReport(out);
    EXPECT_EQ(test::Std(out.GetView()),
              "=== CPU by pass name (record cost, expensive first) ===\n  --------\n  0 ms  TOTAL (pass record)\n");
}

} // namespace
} // namespace foundation::rendergraph
