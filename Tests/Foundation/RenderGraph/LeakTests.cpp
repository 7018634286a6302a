// Destroying a graph gives back everything it took: passes, resources with their persistent
// records, trackers, the pool with its textures, and every transient's GPU objects.
#include "Foundation/Core/Memory/MemoryTag.h"

#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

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
    run(); // first uses of process-wide state (the log, type information) happen outside the count
    // What the graph takes from the default allocator directly (large callables, buffer memory of
    // the null device) shows on the C heap.
    const size_t heapBefore = mallinfo2().uordblks;
    run();
    EXPECT_EQ(mallinfo2().uordblks, heapBefore);
}

} // namespace
} // namespace foundation::rendergraph
