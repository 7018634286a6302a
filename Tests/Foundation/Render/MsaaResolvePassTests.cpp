// The MSAA resolve pass on a null device with its shader compiled from the data root: what a view
// of no size declares, the pipeline rebuilt once per depth-format change, the execute that draws
// nothing without every input view, and the replaced bind group that waits for the frames in
// flight. On lavapipe: multisampled targets cleared to known values resolve to those values.
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/Render/MsaaResolvePass.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

namespace rg = foundation::rendergraph;
using namespace foundation::rhi;

// Tests the multisample resolve pass at two levels. On the null device, a counter of pipeline
// creations and an encoder that counts draws show when the pass rebuilds its pipeline, skips its
// draw or replaces its bind group. On a real Vulkan device, a graph clears 4x targets, resolves
// them, blits the albedo into a plain texture and copies that to a buffer the test reads. In both
// cases the shader host must be initialised before the pass and must outlive it.
class ResolveCountingDevice final : public null::NullDevice
{
public:
    // Reports Vulkan as its API while still creating null objects, so code that chooses by API
    // takes its Vulkan path without a GPU.
    ResolveCountingDevice() : NullDevice(core::DefaultAllocator()) { api = GraphicsApi::Vulkan; }
    int CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out) override
    {
        // Counts requests before the backend answers, so a failed creation would count too.
        ++pipelines;
        lastDepthFormat = desc.depthStencil.format;
        return NullDevice::CreateRenderPipeline(desc, out);
    }
    int pipelines = 0;
    TextureFormat lastDepthFormat = TextureFormat::Undefined;
};

// Turns one entry of the recording list into an empty override. The parameters keep their names
// but go unused, which is why the warning is switched off around the class below.
#define RESOLVE_TEST_IGNORE(name, params, args) \
    void name params override {}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// An encoder that swallows all commands and counts only plain Draw calls; indexed and indirect
// draws leave the number unchanged.
class ResolveDrawLog final : public RenderPassEncoder
{
public:
    RHI_RENDER_PASS_RECORDING(RESOLVE_TEST_IGNORE)
    void SetPipeline(RenderPipeline*) override {}
    void SetBindGroup(uint32_t, BindGroup*, Span<const uint32_t>) override {}
    void SetPushConstants(ShaderStage, uint32_t, uint32_t, const void*) override {}
    void SetVertexBuffer(uint32_t, Buffer*, uint64_t) override {}
    void SetIndexBuffer(Buffer*, IndexFormat, uint64_t) override {}
    void Draw(uint32_t, uint32_t, uint32_t, uint32_t) override { ++draws; }
    void DrawIndexed(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {}
    void DrawIndirect(Buffer*, uint64_t, uint32_t, uint32_t) override {}
    void DrawIndexedIndirect(Buffer*, uint64_t, uint32_t, uint32_t) override {}
    int draws = 0;
};
#pragma GCC diagnostic pop

// Fixture for the null-device tests: each test starts with an initialised pass and a graph already
// inside frame 0, ready for declarations.
class MsaaResolvePassTest : public testing::Test
{
protected:
    void SetUp() override
    {
        host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // `pass` without checking it. TearDown still runs, and resetting an empty pointer is
        // harmless.
        ASSERT_TRUE(host.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        pass = std::make_unique<MsaaResolvePass>(device, *host.System(), 2);
        ASSERT_EQ(pass->Initialize(), 0);
        graph.BeginFrame(0);
        graph.SetOutputSize(32, 32);
    }
    void TearDown() override
    {
        // The pass is released while the host and the device it was built on still exist.
        pass.reset();
        graph.Reset();
    }
    // Declares the resolve over five fresh 4x transients of 32 by 32. Only the depth format and
    // the view width vary; a width of 0 makes the view empty while the textures keep their size.
    MsaaResolvePass::Result Declare(TextureFormat depthFormat, uint32_t width)
    {
        auto ms = [&](const char8_t* name, TextureFormat format) {
            rg::RGTextureDesc desc(format, 32, 32);
            desc.sampleCount = 4;
            return graph.CreateTransient(name, desc);
        };
        return pass->DeclareResolve(graph, ms(u8"forward.depth", depthFormat), ms(u8"forward.normal", TextureFormat::RG16Float),
                                    ms(u8"forward.velocity", TextureFormat::RG16Float),
                                    ms(u8"forward.material", TextureFormat::RG8Unorm),
                                    ms(u8"forward.albedo", TextureFormat::RGBA8Unorm), depthFormat, width, 32);
    }

    // The order matters: the host is initialised with the device and files, and the pass and graph
    // use the device, so reverse destruction takes the users down first.
    ResolveCountingDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    std::unique_ptr<MsaaResolvePass> pass;
    rg::RenderGraph graph{core::DefaultAllocator(), &device, {2}};
};

TEST_F(MsaaResolvePassTest, AViewOfNoSizeDeclaresNothing)
{
    const MsaaResolvePass::Result result = Declare(TextureFormat::Depth32Float, 0);
    for (const rg::RGHandle handle : {result.depth, result.normal, result.velocity, result.material, result.albedo})
        EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(graph.PassCount(), 0u);
    // Zero also shows that Initialize in SetUp builds no pipeline; the first real declaration
    // does, once the depth format is known.
    EXPECT_EQ(device.pipelines, 0);
}

TEST_F(MsaaResolvePassTest, ADepthFormatChangeRebuildsThePipelineOnce)
{
    const MsaaResolvePass::Result result = Declare(TextureFormat::Depth32Float, 32);
    EXPECT_TRUE(result.albedo.IsValid());
    EXPECT_EQ(graph.PassCount(), 1u);
    Declare(TextureFormat::Depth32Float, 32);
    // Two declarations with one format share a pipeline.
    EXPECT_EQ(device.pipelines, 1);
    Declare(TextureFormat::Depth24PlusStencil8, 32);
    Declare(TextureFormat::Depth24PlusStencil8, 32);
    // Four declarations, two formats, two pipelines: a rebuild on each call would give 4, and
    // ignoring the format would leave 1.
    EXPECT_EQ(device.pipelines, 2);
    EXPECT_EQ(device.lastDepthFormat, TextureFormat::Depth24PlusStencil8);
    EXPECT_EQ(pass->PipelineDepthFormat(), TextureFormat::Depth24PlusStencil8);
}

TEST_F(MsaaResolvePassTest, AMissingInputViewDrawsNothingAndAReplacedGroupWaits)
{
    Declare(TextureFormat::Depth32Float, 32);
    // Nothing is allocated outside execution: no input has a view, so there is no group.
    ResolveDrawLog log;
    // Calls the pass's callback directly instead of through Execute, so the transients have no
    // textures behind them.
    graph.Passes()[0]->renderCallback(log);
    EXPECT_EQ(log.draws, 0);

    // Made-up addresses that serve only as distinct non-null identities. No view lies behind them,
    // so they must not be dereferenced or passed to a real device.
    auto view = [](uintptr_t n) { return reinterpret_cast<TextureView*>(n); };
    MsaaResolvePass::Inputs inputs;
    for (uint32_t i = 0; i < 5; ++i)
        inputs.views[i] = view(0x1000 * (i + 1));
    // One missing view out of five is enough to get no group, even though the other four are set.
    inputs.views[4] = nullptr; // albedo
    EXPECT_EQ(pass->EnsureBindGroup(inputs), nullptr);
    inputs.views[4] = view(0x9000);
    BindGroup* first = pass->EnsureBindGroup(inputs);
    ASSERT_NE(first, nullptr);
    // Unchanged inputs return the cached group, so a steady frame creates nothing.
    EXPECT_EQ(pass->EnsureBindGroup(inputs), first);
    // The view pointers stay the same and only a generation changes. That must still give a new
    // group, since a recreated view can land on the old address.
    inputs.generations[0] = 7;
    BindGroup* second = pass->EnsureBindGroup(inputs);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(pass->Retired().PendingCount(), 1u) << "the old group may still be bound by a frame in flight";
    // Each BeginFrame ages the retired group by one frame. The loop takes its length from Delay,
    // so the test holds if the number of frames in flight changes.
    for (int32_t tick = 0; tick < pass->Retired().Delay(); ++tick)
        pass->BeginFrame();
    EXPECT_EQ(pass->Retired().PendingCount(), 0u);
}

// Adds nothing to the base fixture; it only gives the device test a suite name of its own.
class MsaaResolveVulkanTest : public vulkan::testing_support::VulkanTest
{
};

TEST_F(MsaaResolveVulkanTest, ClearedMultisampledTargetsResolveToTheirValues)
{
    // With no Vulkan device there is nothing to run on, and every step below dereferences the
    // pointer.
    if (!device)
        return;
    if (!device->SupportsSampleCount(4))
        GTEST_SKIP() << "no 4x multisampling";
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
    ASSERT_TRUE(host.Initialize(*device, files, shaders::ShaderPackPolicy::CompileOnly));
    constexpr uint32_t kSize = 16;
    std::vector<uint8_t> albedo;
    {
        // The enclosing block ends the life of both passes before host.Shutdown() below, because
        // they were built on the host's shader system.
        MsaaResolvePass pass(*device, *host.System(), 2);
        ASSERT_EQ(pass.Initialize(), 0);
        DebugBlitPass blit(*device, *host.System(), 2);
        ASSERT_EQ(blit.Initialize(), 0);
        Texture* target = nullptr;
        TextureView* targetView = nullptr;
        TextureDesc targetDesc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kSize, kSize);
        // CopySrc is needed on top of RenderTarget because the blit result is copied out into the
        // read-back buffer.
        targetDesc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
        ASSERT_EQ(device->CreateTexture(targetDesc, target), kStatusOk);
        ASSERT_EQ(device->CreateTextureView(target, {}, targetView), kStatusOk);
        BufferDesc readDesc;
        // Four bytes for each of 16 x 16 texels, 1024 in all, in memory the CPU can map.
        readDesc.size = kSize * kSize * 4;
        readDesc.usage = BufferUsage::CopyDst;
        readDesc.memory = MemoryLocation::GpuToCpu;
        Buffer* readBack = nullptr;
        ASSERT_EQ(device->CreateBuffer(readDesc, readBack), kStatusOk);
        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
        Fence* fence = nullptr;
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
        {
            // The graph has its own block, so it is destroyed before the target, view and pool it
            // worked with.
            rg::RenderGraph graph(core::DefaultAllocator(), device, {2});
            graph.BeginFrame(0);
            graph.SetOutputSize(kSize, kSize);
            auto ms = [&](const char8_t* name, TextureFormat format) {
                rg::RGTextureDesc desc(format, kSize, kSize);
                desc.sampleCount = 4;
                return graph.CreateTransient(name, desc);
            };
            const rg::RGHandle depth = ms(u8"forward.depth", TextureFormat::Depth32Float);
            const rg::RGHandle normal = ms(u8"forward.normal", TextureFormat::RG16Float);
            const rg::RGHandle velocity = ms(u8"forward.velocity", TextureFormat::RG16Float);
            const rg::RGHandle material = ms(u8"forward.material", TextureFormat::RG8Unorm);
            const rg::RGHandle msAlbedo = ms(u8"forward.albedo", TextureFormat::RGBA8Unorm);
            // The fill pass has no draws: its clears write the same value to all four samples of a
            // texel, so the resolve must give back exactly that value.
            graph.AddPass(u8"fill", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
                builder.SetColorTarget(0, normal, LoadOp::Clear, StoreOp::Store, ClearColor{0.5f, -0.5f, 0, 0});
                builder.SetColorTarget(1, velocity, LoadOp::Clear, StoreOp::Store, ClearColor{0.25f, 0, 0, 0});
                builder.SetColorTarget(2, material, LoadOp::Clear, StoreOp::Store, ClearColor{1, 0, 0, 0});
                builder.SetColorTarget(3, msAlbedo, LoadOp::Clear, StoreOp::Store,
                                       ClearColor{0.2f, 0.4f, 0.6f, 1.0f});
                // The stencil part is neither loaded nor stored, as Depth32Float has none.
                builder.SetDepthTarget(depth, LoadOp::Clear, StoreOp::Store, 0.75f, {}, LoadOp::DontCare,
                                       StoreOp::Discard, 0);
                // Keeps the pass in the graph even if culling would find its outputs unused.
                builder.NeverCull();
                builder.SetExecute([](RenderPassEncoder&) {});
            });
            const MsaaResolvePass::Result result =
                pass.DeclareResolve(graph, depth, normal, velocity, material, msAlbedo, TextureFormat::Depth32Float,
                                    kSize, kSize);
            ASSERT_TRUE(result.albedo.IsValid());
            // The debug blit copies the resolved albedo texel for texel into a readable target.
            const rg::RGHandle shown = graph.ImportTarget(u8"shown", target, targetView, ResourceState::CopySource,
                                                          ResourceState::Undefined);
            blit.DeclareDebugBlit(graph, result.albedo, shown, TextureFormat::RGBA8Unorm, 0, 0, kSize, kSize, 0, 0,
                                  float(kSize), float(kSize), false, ViewDebugView{});
            // Only records into the encoder; nothing runs on the GPU until the Submit below.
            EXPECT_EQ(graph.Execute(encoder), 0);
            BufferTextureCopyRegion region;
            region.width = region.height = kSize;
            region.depth = 1;
            // Recorded after Execute, so it follows the blit in the same command buffer and finds
            // the target in the CopySource state named at its import.
            encoder->CopyTextureToBuffer(target, readBack, region);
            // Orders the copy's write before later use of the buffer, which the CPU reads once the
            // fence has signalled.
            encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
            graph.EndFrame();
            CommandBuffer* commands = encoder->Finish();
            ASSERT_NE(commands, nullptr);
            CommandBuffer* const list[] = {commands};
            // The fence starts at 0 and the submit signals 1, so waiting for 1 returns when this
            // work is done.
            EXPECT_EQ(device->GetQueue(QueueType::Graphics, 0)->Submit({list, 1}, fence, 1), kStatusOk);
            EXPECT_TRUE(fence->Wait(1, kNoTimeout));
            device->WaitIdle();
            // If mapping fails, albedo stays empty and the size check below stops the test before
            // the loop indexes into it.
            if (const auto* mapped = static_cast<const uint8_t*>(readBack->Map()))
                albedo.assign(mapped, mapped + kSize * kSize * 4);
        }
        // Children go before their owners: the encoder before its pool, the view before its
        // texture. The GPU is idle by now, so none of them is in use.
        pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->DestroyFence(fence);
        device->DestroyBuffer(readBack);
        device->DestroyTextureView(targetView);
        device->DestroyTexture(target);
    }
    host.Shutdown();
    ASSERT_EQ(albedo.size(), size_t(kSize * kSize * 4));
    // A step of 37 is two rows and five columns, so the seven texels checked (0, 37, 74 up to 222)
    // lie in different rows and columns.
    for (uint32_t i = 0; i < kSize * kSize; i += 37)
    {
        // The clear colour as 8-bit values: 0.2 x 255 = 51, 0.4 x 255 = 102 and 0.6 x 255 = 153.
        // The tolerance of 1 allows for rounding in the resolve and the blit.
        EXPECT_NEAR(albedo[i * 4 + 0], 51, 1) << i;
        EXPECT_NEAR(albedo[i * 4 + 1], 102, 1) << i;
        EXPECT_NEAR(albedo[i * 4 + 2], 153, 1) << i;
    }
}

} // namespace
} // namespace foundation::render
