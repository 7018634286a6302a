// Whole frames recorded by the graph on the machine's Vulkan device (lavapipe in CI) with the
// validation layer and its synchronization checks on: a triangle drawn into a half-size transient
// and sampled into an imported target, three frames in a row with two in flight, compared with a
// golden image and timed on the GPU.
#include <stb_image.h>
#include <stb_image_write.h>

#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GraphTestSupport.h"
#include "Support/GoldenImage.h"

#include "Shaders/colour.frag.h"
#include "Shaders/fullscreen.vert.h"
#include "Shaders/sample.frag.h"
#include "Shaders/triangle.vert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace foundation::rendergraph {
namespace {

using namespace foundation::rhi;

// Records three frames through a render graph, submits them to the graphics queue and compares
// what comes back with a stored image. The fixture picks the plain or the validating device and
// owns the pipelines, layouts and bind groups, so its teardown can release them once the device is
// idle. In each frame one pass draws into a half-size transient, a second samples that into an
// imported target, and a copy recorded after the graph moves the target into that frame's own
// buffer. One fence orders it all: frame n signals n + 1, and a slot's encoder is replaced only
// after its previous frame has signalled.
constexpr uint32_t kSize = 64;
constexpr int kFramesInFlight = 2;
constexpr int kFrames = 3;
const char* const kGolden = ENGINE_TEST_DATA_DIR "/Foundation/RenderGraph/Golden/two_pass_frame.png";

// Each test runs on the backend's device and again through the validating wrapper, where any
// "[Validation]" line fails it as a layer message does.
class GraphFrameTest : public vulkan::testing_support::VulkanTest, public ::testing::WithParamInterface<bool>
{
protected:
    // The test parameter selects the device: true puts the validating wrapper in front of the real
    // backend, false hands the real one back unchanged.
    Backend* WrapBackend(Backend* real) override
    {
        return GetParam() ? validation::CreateValidatedBackend(real, core::DefaultAllocator()) : real;
    }

    void TearDown() override
    {
        // Without a device there is nothing to release here, but the base teardown still has to
        // run.
        if (rhi)
        {
            // Submitted frames may still use these objects, for instance when a failed assertion
            // ends the test early, so the GPU has to finish first. Bind groups then go before the
            // layout they were made from.
            rhi->WaitIdle();
            for (BindGroup*& group : groups)
                rhi->DestroyBindGroup(group);
            for (RenderPipeline*& pipeline : pipelines)
                rhi->DestroyRenderPipeline(pipeline);
            for (PipelineLayout*& layout : layouts)
                rhi->DestroyPipelineLayout(layout);
            rhi->DestroyBindGroupLayout(sampledLayout);
            rhi->DestroySampler(sampler);
        }
        // Comes last because the calls above still need the device.
        VulkanTest::TearDown();
    }

    // Builds the pipeline layout, two temporary shader modules and the pipeline, and leaves the
    // layout and pipeline to the fixture's lists for teardown. Sizes are in bytes, not words. A
    // null group layout gives a pipeline without bind groups. Creation errors are only recorded,
    // so the caller has to check the result for null.
    RenderPipeline* Pipeline(const uint32_t* vertexWords, size_t vertexBytes, const uint32_t* fragmentWords,
                             size_t fragmentBytes, BindGroupLayout* groupLayout)
    {
        PipelineLayoutDesc layoutDesc;
        if (groupLayout)
            layoutDesc.bindGroupLayouts = {&groupLayout, 1};
        PipelineLayout* layout = nullptr;
        EXPECT_EQ(rhi->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
        layouts.push_back(layout);
        ShaderModule* vertex = Module(vertexWords, vertexBytes);
        ShaderModule* fragment = Module(fragmentWords, fragmentBytes);
        ColorTargetState target;
        // Has to match the format of both the transient and the imported target, since the two
        // pipelines share this code.
        target.format = TextureFormat::RGBA8Unorm;
        target.writeMask = ColorWriteMask::All;
        RenderPipelineDesc desc;
        desc.layout = layout;
        desc.vertex = {vertex, u8"main", ShaderStage::Vertex};
        desc.hasFragment = true;
        desc.fragment = {fragment, u8"main", ShaderStage::Fragment};
        desc.colorTargets = {&target, 1};
        desc.topology = PrimitiveTopology::TriangleList;
        desc.multisample = {1, 0xFFFFFFFFu, false};
        RenderPipeline* pipeline = nullptr;
        EXPECT_EQ(rhi->CreateRenderPipeline(desc, pipeline), kStatusOk);
        // A Vulkan pipeline no longer needs its shader modules once it has been created.
        rhi->DestroyShaderModule(vertex);
        rhi->DestroyShaderModule(fragment);
        pipelines.push_back(pipeline);
        return pipeline;
    }

    std::vector<BindGroup*> groups;
    std::vector<RenderPipeline*> pipelines;
    std::vector<PipelineLayout*> layouts;
    BindGroupLayout* sampledLayout = nullptr;
    Sampler* sampler = nullptr;
};

TEST_P(GraphFrameTest, ATriangleDrawnAtHalfSizeIsSampledIntoTheTargetInThreeFramesInFlight)
{
    const BindGroupLayoutEntry entries[] = {BindGroupLayoutEntry::SampledTexture(2, ShaderStage::Fragment),
                                            BindGroupLayoutEntry::Sampler(2, ShaderStage::Fragment)};
    ASSERT_EQ(rhi->CreateBindGroupLayout({Span<const BindGroupLayoutEntry>(entries, 2)}, sampledLayout), kStatusOk);
    SamplerDesc samplerDesc;
    // The 32-texel source covers 64 pixels, so each texel becomes a 2 by 2 block. Nearest
    // filtering copies its value unblended, which keeps the result comparable between devices.
    samplerDesc.minFilter = FilterMode::Nearest;
    samplerDesc.magFilter = FilterMode::Nearest;
    samplerDesc.addressModeU = AddressMode::ClampToEdge;
    samplerDesc.addressModeV = AddressMode::ClampToEdge;
    ASSERT_EQ(rhi->CreateSampler(samplerDesc, sampler), kStatusOk);
    RenderPipeline* triangle =
        Pipeline(k_triangle_vert, sizeof k_triangle_vert, k_colour_frag, sizeof k_colour_frag, nullptr);
    RenderPipeline* composite =
        Pipeline(k_fullscreen_vert, sizeof k_fullscreen_vert, k_sample_frag, sizeof k_sample_frag, sampledLayout);
    ASSERT_TRUE(triangle && composite);

    TextureDesc targetDesc;
    targetDesc.format = TextureFormat::RGBA8Unorm;
    targetDesc.width = targetDesc.height = kSize;
    targetDesc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
    Texture* target = nullptr;
    TextureView* targetView = nullptr;
    ASSERT_EQ(rhi->CreateTexture(targetDesc, target), kStatusOk);
    ASSERT_EQ(rhi->CreateTextureView(target, {}, targetView), kStatusOk);
    Queue* queue = rhi->GetQueue(QueueType::Graphics, 0);
    Fence* fence = nullptr;
    // Starts at 0, below every value the frames signal, so no wait can pass before its frame is
    // done.
    ASSERT_EQ(rhi->CreateFence(0, fence), kStatusOk);
    CommandPool* pools[kFramesInFlight] = {};
    CommandEncoder* encoders[kFramesInFlight] = {};
    // One buffer per frame rather than per slot, because all three pictures are compared after the
    // loop.
    Buffer* readBacks[kFrames] = {};
    for (CommandPool*& pool : pools)
        ASSERT_EQ(rhi->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    for (Buffer*& readBack : readBacks)
    {
        BufferDesc desc;
        desc.size = kSize * kSize * 4;
        desc.usage = BufferUsage::CopyDst;
        desc.memory = MemoryLocation::GpuToCpu;
        ASSERT_EQ(rhi->CreateBuffer(desc, readBack), kStatusOk);
    }

    // Declared outside the block so that the text outlives the graph, which is destroyed before
    // the target it imported.
    core::String report;
    {
        RenderGraph graph(core::DefaultAllocator(), rhi, {kFramesInFlight});
        graph.EnableGpuProfiling();
        ASSERT_NE(graph.GpuProfiler(), nullptr);
        for (int frame = 0; frame < kFrames; ++frame)
        {
            // Frames 0, 1 and 2 use slots 0, 1 and 0.
            const int slot = frame % kFramesInFlight;
            // What a renderer's frame loop does before BeginFrame: wait for the slot's last frame.
            if (frame >= kFramesInFlight)
            {
                // Frame 2 waits for 2 - 2 + 1 = 1, the value frame 0 signals, so slot 0's encoder
                // can be destroyed just below.
                ASSERT_TRUE(fence->Wait(uint64_t(frame - kFramesInFlight + 1), kNoTimeout));
            }
            if (encoders[slot])
                pools[slot]->DestroyEncoder(encoders[slot]);
            ASSERT_EQ(pools[slot]->CreateEncoder(encoders[slot]), kStatusOk);
            CommandEncoder& encoder = *encoders[slot];

            graph.BeginFrame(frame);
            graph.SetOutputSize(kSize, kSize);
            const RGHandle half = graph.CreateTransient(u8"half", {TextureFormat::RGBA8Unorm, SizeMode::Half});
            // The target ends every frame ready to be copied from, which the copy after Execute
            // relies on. That is also the state the next frame finds it in; only frame 0 starts
            // from undefined contents.
            const RGHandle output =
                graph.ImportTarget(u8"output", target, targetView, ResourceState::CopySource,
                                   frame == 0 ? ResourceState::Undefined : ResourceState::CopySource);
            graph.AddPass(u8"triangle", RGPassType::Render, [&](PassBuilder& pass) {
                pass.SetColorTarget(0, half).SetExecute([&](RenderPassEncoder& render) {
                    render.SetPipeline(triangle);
                    render.Draw(3, 1, 0, 0);
                });
            });
            graph.AddPass(u8"composite", RGPassType::Render, [&](PassBuilder& pass) {
                // Declaring the read ties this pass to the triangle pass and lets the graph put
                // the right barrier between them.
                pass.ReadTexture(half).SetColorTarget(0, output).SetExecute([&](RenderPassEncoder& render) {
                    const BindGroupEntry bound[] = {BindGroupEntry::TextureEntry(graph.GetTextureView(half)),
                                                    BindGroupEntry::SamplerEntry(sampler)};
                    // Made while the pass executes, when the transient's view is there to bind.
                    // Each frame gets a new group and keeps it until teardown, because the
                    // previous frame may still be using its own.
                    BindGroup* group = nullptr;
                    EXPECT_EQ(rhi->CreateBindGroup({sampledLayout, {bound, 2}}, group), kStatusOk);
                    groups.push_back(group);
                    render.SetPipeline(composite);
                    render.SetBindGroup(0, group, {});
                    render.Draw(3, 1, 0, 0);
                });
            });
            ASSERT_EQ(graph.Execute(&encoder), 0);
            EXPECT_EQ(graph.LastProfiledPassCount(), 2u);
            BufferTextureCopyRegion region;
            region.width = region.height = kSize;
            region.depth = 1;
            encoder.CopyTextureToBuffer(target, readBacks[frame], region);
            // Ends the buffer's use as a copy destination before the CPU maps it.
            encoder.TransitionBuffer(readBacks[frame], ResourceState::CopyDest, ResourceState::General);
            graph.EndFrame();
            CommandBuffer* commands = encoder.Finish();
            ASSERT_NE(commands, nullptr);
            CommandBuffer* const list[] = {commands};
            ASSERT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1), fence, uint64_t(frame + 1)), kStatusOk);
        }
        // The last frame signals 3, so by now the GPU has written the timestamps and all three
        // buffers.
        ASSERT_TRUE(fence->Wait(kFrames, kNoTimeout));
        graph.GpuProfiler()->ReadResults(int(graph.LastProfiledPassCount()), report);
        for (int i = 0; i < 2; ++i)
            EXPECT_GE(graph.GpuProfiler()->GetPassTimeMs(i), 0.0f);
        // The graph is destroyed at the end of this block, so nothing may still be running on its
        // resources.
        rhi->WaitIdle();
    }
    const std::string text = test::Std(report.GetView());
    EXPECT_NE(text.find(" ms  triangle\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ms  composite\n"), std::string::npos) << text;

    const std::vector<uint8_t> goldenImage =
        ::test::ReadGolden(kGolden, kSize, kSize, readBacks[0]->Map(), "ENGINE_WRITE_RENDERGRAPH_GOLDENS");
    // An empty result means there is no image to compare with, and the indexing below would read
    // out of bounds.
    ASSERT_FALSE(goldenImage.empty());
    const uint8_t* golden = goldenImage.data();
    for (int frame = 0; frame < kFrames; ++frame)
    {
        const auto* pixels = static_cast<const uint8_t*>(readBacks[frame]->Map());
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(::test::CountChannelsOff(pixels, golden, goldenImage.size(), 2), 0) << "frame " << frame;
    }
    // The picture is what a person would recognise: grey corners and the triangle's red apex.
    EXPECT_EQ(golden[0], 32);
    // Row 64 / 4 + 2 = 18, column 32, at four bytes a pixel: byte (18 * 64 + 32) * 4 = 4736, the
    // red channel.
    const uint8_t* apex = golden + ((kSize / 4 + 2) * kSize + kSize / 2) * 4;
    EXPECT_GT(apex[0], 128) << int(apex[0]) << "," << int(apex[1]) << "," << int(apex[2]);

    for (Buffer*& readBack : readBacks)
        rhi->DestroyBuffer(readBack);
    // Each encoder goes before the pool it came from. Both slots hold one because the loop runs at
    // least as many frames as there are slots.
    for (int slot = 0; slot < kFramesInFlight; ++slot)
    {
        pools[slot]->DestroyEncoder(encoders[slot]);
        rhi->DestroyCommandPool(pools[slot]);
    }
    rhi->DestroyFence(fence);
    rhi->DestroyTextureView(targetView);
    rhi->DestroyTexture(target);
}

INSTANTIATE_TEST_SUITE_P(Devices, GraphFrameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Validated" : "Direct"; });

} // namespace
} // namespace foundation::rendergraph
