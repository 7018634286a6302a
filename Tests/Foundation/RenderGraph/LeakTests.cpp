// Destroying a graph gives back everything it took: passes, resources with their persistent
// records, trackers, the pool with its textures, and every transient's GPU objects.
#include "Foundation/Core/Memory/MemoryTag.h"

#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <vector>

namespace foundation::rendergraph {
namespace {

TEST(GraphMemoryTest, ADestroyedGraphLeavesNoLiveBytes)
{
    static core::TaggedAllocator tagged(core::DefaultAllocator(), core::RegisterMemoryTag("RenderGraphLeakTest"));
    const auto run = [] {
        test::LoggingDevice device(tagged);
        rhi::null::NullTexture history[2], backBuffer;
        rhi::null::NullBuffer imported;
        {
            RenderGraph graph(tagged, &device);
            const RGHandle pair = graph.RegisterPersistentPingPong(u8"history", &history[0], &history[1], nullptr, nullptr);
            test::RecordingEncoder encoder;
            for (int frame = 0; frame < 3; ++frame)
            {
                graph.BeginFrame(frame);
                const RGHandle back = graph.ImportTarget(u8"back", &backBuffer, nullptr, rhi::ResourceState::Present, {});
                const RGHandle buffer = graph.ImportBuffer(u8"imported", &imported);
                RGTextureDesc depthDesc(rhi::TextureFormat::Depth24PlusStencil8, SizeMode::Half);
                const RGHandle depth = graph.CreateTransient(u8"depth", depthDesc);
                const RGHandle colour = graph.CreateTransient(u8"colour", {rhi::TextureFormat::RGBA8Unorm, SizeMode::Full});
                RGTextureDesc mipped(rhi::TextureFormat::RGBA8Unorm, 64, 64);
                mipped.mipLevels = 4;
                const RGHandle chain = graph.CreateTransient(u8"chain", mipped);
                const RGHandle scratch = graph.CreateTransientBuffer(u8"scratch", {1024, rhi::BufferUsage::Storage});
                // A callable too large to live inline in its Function, so it takes a heap block.
                const uint64_t big[6] = {1, 2, 3, 4, 5, 6};
                graph.AddPass(u8"scene", RGPassType::Render, [&](PassBuilder& p) {
                    p.SetColorTarget(0, colour).SetDepthTarget(depth).ReadTexture(pair).ReadBuffer(buffer);
                    p.SetExecute([big](rhi::RenderPassEncoder&) { (void)big; });
                });
                graph.AddComputePass(u8"mips", [&](PassBuilder& p) {
                    p.ReadTexture(colour).WriteStorage(chain, RGSubresourceRange::Mip(2)).ReadWriteStorage(scratch);
                });
                graph.AddPass(u8"present", RGPassType::Render, [&](PassBuilder& p) {
                    p.ReadTexture(chain).SetColorTarget(0, back, LoadOp::Load, StoreOp::Store);
                });
                ASSERT_FALSE(graph.Compile());
                ASSERT_NE(graph.GetDepthOnlyTextureView(depth), nullptr);
                test::RecordFrame(graph, encoder);
                graph.SwapPingPong(pair);
                graph.EndFrame();
            }
            // The last frame is left compiled and recorded, with its transients still held.
            EXPECT_NE(graph.Pool(), nullptr);
        }
        EXPECT_EQ(core::GetMemoryTagStats(tagged.Tag()).currentBytes, 0u);
        EXPECT_EQ(core::GetMemoryTagStats(tagged.Tag()).liveBlocks, 0u);
    };
    // First uses of process-wide state (the log, type information, the C heap's own caches, which
    // can take a second round to settle) happen outside the count; a graph that leaks shows on
    // every round after them.
    run();
    run();
    // What the graph takes from the default allocator directly (large callables, buffer memory of
    // the null device) shows on the C heap. The heap's own bookkeeping can still move by a block
    // in some later round; a leaking graph grows it in every round, so one round of the four must
    // leave it exactly as it was.
    std::vector<int64_t> growth;
    for (int round = 0; round < 4; ++round)
    {
        const size_t heapBefore = mallinfo2().uordblks;
        run();
        growth.push_back(int64_t(mallinfo2().uordblks) - int64_t(heapBefore));
        if (growth.back() == 0)
            break;
    }
    EXPECT_EQ(growth.back(), 0) << "the C heap grew in every round: " << testing::PrintToString(growth);
}

// Recorded frames with timing and subresource views, then frames compiled but never recorded:
// their transients go back to the pool at the next BeginFrame, and nothing outlives the graph.
TEST(GraphMemoryTest, UnrecordedCompilesAndDeferredDeletionsLeaveNoLiveBytes)
{
    static core::TaggedAllocator tagged(core::DefaultAllocator(), core::RegisterMemoryTag("RenderGraphExecuteLeakTest"));
    {
        test::LoggingDevice device(tagged);
        RenderGraph graph(tagged, &device, {2});
        graph.EnableGpuProfiling();
        ASSERT_NE(graph.GpuProfiler(), nullptr);
        test::RecordingEncoder encoder;
        rhi::Texture* compiledOnly = nullptr;
        for (int frame = 0; frame < 5; ++frame)
        {
            graph.BeginFrame(frame);
            if (frame == 4)
            {
                ASSERT_EQ(graph.Pool()->Entries().Size(), 4u) << "two slots of returned textures, one of them made now";
                bool found = false;
                for (const TransientTexturePool::PooledTexture& entry : graph.Pool()->Entries())
                    found = found || entry.texture == compiledOnly;
                EXPECT_TRUE(found) << "the compiled-only frame's texture is back in the pool";
            }
            RGTextureDesc mipped(rhi::TextureFormat::RGBA8Unorm, 32, 32);
            mipped.mipLevels = 3;
            const RGHandle chain = graph.CreateTransient(u8"chain", mipped);
            const RGHandle depth = graph.CreateTransient(u8"depth", {rhi::TextureFormat::Depth24PlusStencil8, 32, 32});
            const RGHandle scratch = graph.CreateTransientBuffer(u8"scratch", {256, rhi::BufferUsage::Storage});
            graph.AddPass(u8"mip1", RGPassType::Render, [&](PassBuilder& p) {
                p.SetColorTarget(0, chain, LoadOp::Clear, StoreOp::Store, {}, RGSubresourceRange::Mip(1))
                    .SetDepthTarget(depth)
                    .NeverCull()
                    .SetExecute([](rhi::RenderPassEncoder&) {});
            });
            graph.AddComputePass(u8"sum", [&](PassBuilder& p) {
                p.ReadTexture(chain).ReadWriteStorage(scratch).NeverCull().SetComputeExecute([](rhi::ComputePassEncoder&) {});
            });
            if (frame == 3)
            {
                ASSERT_FALSE(graph.Compile()); // compiled, never recorded
                compiledOnly = graph.GetTexture(chain);
            }
            else
                ASSERT_EQ(graph.Execute(&encoder), 0);
            graph.EndFrame();
        }
        core::String report;
        graph.GpuProfiler()->ReadResults(int(graph.LastProfiledPassCount()), report);
        graph.AppendCpuPassReport(report);
        EXPECT_FALSE(report.IsEmpty());
    }
    EXPECT_EQ(core::GetMemoryTagStats(tagged.Tag()).currentBytes, 0u);
    EXPECT_EQ(core::GetMemoryTagStats(tagged.Tag()).liveBlocks, 0u);
}

} // namespace
} // namespace foundation::rendergraph
