// The decal pass on a null device with its shaders compiled from the data root: which decals take
// a uniform slot and a draw (textureless ones none, none past the 256th of a frame), the block a
// decal's slot holds, each view drawing with the pipeline of its own sample count, the replaced
// pipelines and groups that wait for the frames in flight (own queue or the shared one) and then
// leave no live object behind, and the per-frame ageing with one frame index.
#include "Foundation/Render/DecalPass.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/SpirvBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

namespace rg = foundation::rendergraph;
using namespace foundation::rhi;

// Counts the groups and pipelines alive and the sample count each pipeline was made with.
class DecalCountingDevice final : public null::NullDevice
{
public:
    // Vulkan is reported as the API; TheUniformBlockMatchesTheByteTableAndThePixelStage later
    // parses the recorded module code as SPIR-V.
    DecalCountingDevice() : NullDevice(core::DefaultAllocator()) { api = GraphicsApi::Vulkan; }
    bool NeedsClipSpaceYFlip() const override { return flips; }
    int CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule*& out) override
    {
        const int status = NullDevice::CreateShaderModule(desc, out);
        // Only code whose size is a whole number of 32-bit words is kept. The words are copied, so
        // they can be read after the caller's buffer is gone, and assign() replaces an older entry
        // if a module address comes back.
        if (status == kStatusOk && desc.code && desc.size % 4 == 0)
        {
            const auto* words = static_cast<const uint32_t*>(desc.code);
            moduleCode[out].assign(words, words + desc.size / 4);
        }
        return status;
    }
    int CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out) override
    {
        // A refusal returns before the base device is called, so no pipeline is made and neither
        // the count nor the sample map changes.
        if (refusePipelines)
            return kStatusInvalidArgument;
        const int status = NullDevice::CreateRenderPipeline(desc, out);
        if (status == kStatusOk)
        {
            ++livePipelines;
            pipelineSamples[out] = desc.multisample.sampleCount;
        }
        return status;
    }
    void DestroyRenderPipeline(RenderPipeline*& pipeline) override
    {
        // Counted before the base call, which takes the pointer by reference and could change it.
        // A null pointer takes nothing off the count.
        if (pipeline)
            --livePipelines;
        NullDevice::DestroyRenderPipeline(pipeline);
    }
    int CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out) override
    {
        const int status = NullDevice::CreateBindGroup(desc, out);
        if (status == kStatusOk)
            ++liveGroups;
        return status;
    }
    void DestroyBindGroup(BindGroup*& group) override
    {
        if (group)
            --liveGroups;
        NullDevice::DestroyBindGroup(group);
    }

    bool flips = false;
    bool refusePipelines = false;
    int livePipelines = 0;
    int liveGroups = 0;
    // Keyed by address and not erased on destruction: an entry describes the last pipeline made at
    // that address, so look it up only while that pipeline is alive.
    std::map<const RenderPipeline*, uint32_t> pipelineSamples;
    std::map<const ShaderModule*, std::vector<uint32_t>> moduleCode;
};

#define DECAL_TEST_IGNORE(name, params, args) \
    void name params override {}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Stands in for a real encoder when the declared passes execute. It keeps pipelines and uniform
// offsets in call order, so entries of several views in one log follow each other in the order the
// passes ran.
class DecalDrawLog final : public RenderPassEncoder
{
public:
    RHI_RENDER_PASS_RECORDING(DECAL_TEST_IGNORE)
    void SetPipeline(RenderPipeline* pipeline) override { pipelines.push_back(pipeline); }
    void SetBindGroup(uint32_t index, BindGroup*, Span<const uint32_t> offsets) override
    {
        // A bind to group 1 with exactly one dynamic offset is taken as a decal selecting its
        // uniform slot; other binds leave no trace in the log.
        if (index == 1 && offsets.Size() == 1)
            uniformOffsets.push_back(offsets[0]);
    }
    void SetPushConstants(ShaderStage, uint32_t, uint32_t, const void*) override {}
    void SetVertexBuffer(uint32_t, Buffer*, uint64_t) override {}
    void SetIndexBuffer(Buffer*, IndexFormat, uint64_t) override {}
    void Draw(uint32_t vertices, uint32_t instances, uint32_t, uint32_t) override
    {
        // A decal must be one instance of three vertices. Any other draw adds 1000, so it can't
        // pass as a correct one: two good draws and one bad give 1002, not 3.
        draws += vertices == 3 && instances == 1 ? 1 : 1000;
    }
    void DrawIndexed(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {}
    void DrawIndirect(Buffer*, uint64_t, uint32_t, uint32_t) override {}
    void DrawIndexedIndirect(Buffer*, uint64_t, uint32_t, uint32_t) override {}
    std::vector<RenderPipeline*> pipelines;
    std::vector<uint32_t> uniformOffsets;
    int draws = 0;
};
#pragma GCC diagnostic pop

// A test calls MakePass, begins frame 0 on both the graph and the pass, then uses Declare and
// Execute, and moves on with NextFrame. Declaring fills the uniform slots and picks the pipeline;
// executing only replays the recorded callbacks into a log.
class DecalPassTest : public testing::Test
{
protected:
    void SetUp() override
    {
        host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
        ASSERT_TRUE(host.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        MakeTexture(16, 16, decalTexture, decalView);
        MakeTexture(16, 16, depthTexture, depthView);
    }
    void TearDown() override
    {
        // The pass goes before the graph, and views go before the textures they look at.
        // otherTexture is still null here except after the test that swaps the decal's texture.
        pass.reset();
        graph.Reset();
        for (TextureView* view : {decalView, depthView})
            device.DestroyTextureView(view);
        for (Texture* texture : {decalTexture, depthTexture, otherTexture})
            device.DestroyTexture(texture);
    }
    void MakePass(uint32_t framesInFlight, GpuRetireQueue* shared = nullptr)
    {
        // Replaces the pass of an earlier loop round, so each case starts with new uniforms and
        // pipelines. The retire queue is set before Initialize; null leaves the pass with its own
        // queue.
        pass = std::make_unique<DecalPass>(device, *host.System(), framesInFlight);
        pass->SetRetireQueue(shared);
        ASSERT_EQ(pass->Initialize(), 0);
    }
    void MakeTexture(uint32_t width, uint32_t height, Texture*& texture, TextureView*& view)
    {
        TextureDesc desc;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = width;
        desc.height = height;
        desc.usage = TextureUsage::Sampled;
        ASSERT_EQ(device.CreateTexture(desc, texture), kStatusOk);
        ASSERT_EQ(device.CreateTextureView(texture, {}, view), kStatusOk);
    }
    std::vector<DecalInstance> Decals(uint32_t count, bool textured = true)
    {
        std::vector<DecalInstance> decals(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The translation is in row 3 of the matrix, so decal i sits at x = i and no two boxes
            // of a view are equal.
            decals[i].box.m[3][0] = float(i);
            decals[i].fadeEnd = 1.3f;
            decals[i].texture = textured ? decalView : nullptr;
        }
        return decals;
    }
    // One declaration into a fresh colour target over the imported depth view.
    void Declare(const std::vector<DecalInstance>& decals, uint32_t samples = 1)
    {
        const rg::RGHandle colour =
            graph.CreateTransient(u8"forward.hdr", rg::RGTextureDesc(TextureFormat::RGBA16Float, 32, 32));
        const rg::RGHandle depth = graph.RegisterPersistent(u8"forward.depth", depthTexture, depthView);
        pass->DeclareDecals(graph, colour, depth, {decals.data(), decals.size()}, core::Float4x4::Identity(), 32, 32,
                            0, 0, 32, 32, samples);
    }
    // Runs every declared pass's execute into one log.
    DecalDrawLog Execute()
    {
        // The callbacks are called directly on the log, without the graph compiling or allocating
        // anything, so the null device needs no command buffer.
        DecalDrawLog log;
        for (rg::RenderGraphPass* declared : graph.Passes())
            declared->renderCallback(log);
        return log;
    }
    void NextFrame(uint32_t frameIndex)
    {
        // The frame is ended before the next one begins. With one frame in flight the index stays
        // 0, and only the ended frame tells the pass that a new one has started.
        pass->EndFrame();
        graph.Reset();
        graph.BeginFrame(frameIndex);
        pass->BeginFrame(frameIndex);
    }

    // Declared first and so destroyed last: the shader host and the graph below both hold on to
    // this device.
    DecalCountingDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    std::unique_ptr<DecalPass> pass;
    rg::RenderGraph graph{core::DefaultAllocator(), &device, {2}};
    Texture* decalTexture = nullptr;
    TextureView* decalView = nullptr;
    Texture* depthTexture = nullptr;
    TextureView* depthView = nullptr;
    Texture* otherTexture = nullptr;
};

TEST_F(DecalPassTest, OnlyTexturedDecalsWithinTheFramesBudgetTakeASlotAndADraw)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> views;  // decals per view, declared in order in one frame
        uint32_t untexturedEvery;     // every n-th decal has no texture (0: none)
        uint32_t slots;               // uniform slots used by the frame
        int draws;
        uint32_t passes;
    };
    // In the first case decals 0, 2 and 4 lose their texture, leaving 1 and 3 with two slots. With
    // views of 200, 100 and 10, the first takes 200 slots, the second the remaining 56, and the
    // third gets none and declares no pass, hence two passes.
    const Case cases[] = {
        {"textureless decals are skipped", {5}, 2, 2, 2, 1},
        {"no textured decal declares no pass", {4}, 1, 0, 0, 0},
        {"the 257th decal of a frame is not drawn", {300}, 0, 256, 256, 1},
        {"two views share the frame's 256", {200, 100, 10}, 0, 256, 256, 2},
        {"no decals", {0}, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MakePass(2);
        graph.Reset();
        graph.BeginFrame(0);
        pass->BeginFrame(0);
        for (const uint32_t count : c.views)
        {
            std::vector<DecalInstance> decals = Decals(count);
            // Testing untexturedEvery in the loop condition also keeps a zero from reaching the
            // modulo below.
            for (uint32_t i = 0; c.untexturedEvery && i < count; ++i)
                if (i % c.untexturedEvery == 0)
                    decals[i].texture = nullptr;
            Declare(decals);
        }
        EXPECT_EQ(pass->Uniforms().FrameAllocatedSlots(), c.slots);
        EXPECT_EQ(graph.PassCount(), c.passes);
        const DecalDrawLog log = Execute();
        EXPECT_EQ(log.draws, c.draws);
        ASSERT_EQ(log.uniformOffsets.size(), size_t(c.draws));
        // Slots are handed out without gaps across the whole frame. In the 200 and 100 case, entry
        // 200 is the second view's first decal and must continue at 200 * kSlotSize, not restart
        // at 0.
        for (size_t i = 0; i < log.uniformOffsets.size(); ++i)
            EXPECT_EQ(log.uniformOffsets[i], uint32_t(i) * DecalPass::kSlotSize) << i;
        pass->EndFrame();
    }
}

TEST_F(DecalPassTest, ASlotHoldsTheDecalsBlockWithTheDevicesYFlip)
{
    for (const bool flips : {false, true})
    {
        SCOPED_TRACE(flips ? "flipping device" : "plain device");
        // Set before the pass is made, so the value holds whether the pass asks the device at
        // creation or when it writes a slot.
        device.flips = flips;
        MakePass(1);
        graph.Reset();
        graph.BeginFrame(0);
        pass->BeginFrame(0);
        std::vector<DecalInstance> decals = Decals(1);
        // With an x scale of 2 and a y translation of 5, the inverse box must have 0.5 on the x
        // diagonal and -5 as its y translation, as checked below.
        decals[0].box.m[0][0] = 2.0f;
        decals[0].box.m[3][1] = 5.0f;
        decals[0].color = {0.5f, 0.25f, 1.0f, 0.75f};
        decals[0].fadeStart = 0.0f;
        // The block stores cosines rather than angles: a start of 0 becomes 1 and an end of pi
        // becomes -1. The second is compared with a tolerance because pi is rounded to a float.
        decals[0].fadeEnd = 3.14159265f;
        Declare(decals);
        ASSERT_EQ(pass->Uniforms().FrameAllocatedSlots(), 1u);
        DecalUniformBlock block;
        // The frame's only decal has the first slot, at offset 0, so the block is read from the
        // start of the mapped buffer.
        std::memcpy(&block, pass->Uniforms().Buffer()->Map(), sizeof(block));
        EXPECT_EQ(block.yFlip, flips ? -1.0f : 1.0f);
        EXPECT_EQ(block.box.m[0][0], 2.0f);
        EXPECT_FLOAT_EQ(block.invBox.m[0][0], 0.5f);
        EXPECT_FLOAT_EQ(block.invBox.m[3][1], -5.0f);
        EXPECT_FLOAT_EQ(block.invRenderSize.x, 1.0f / 32.0f);
        EXPECT_FLOAT_EQ(block.cosFadeStart, 1.0f);
        EXPECT_NEAR(block.cosFadeEnd, -1.0f, 1e-6f);
        EXPECT_EQ(block.color.w, 0.75f);
        for (const float reserved : block.reserved)
            EXPECT_EQ(reserved, 0.0f);
        pass->EndFrame();
    }
}

TEST_F(DecalPassTest, EachViewDrawsWithThePipelineOfItsSampleCountAndTheOldOneWaits)
{
    MakePass(2);
    // Initialize has already made the one-sample pipeline, so it is part of this baseline: the
    // first Declare reuses it and just the four-sample one is added.
    const int startPipelines = device.livePipelines;
    graph.BeginFrame(0);
    pass->BeginFrame(0);
    Declare(Decals(1), 1);
    Declare(Decals(1), 4);
    EXPECT_EQ(device.livePipelines, startPipelines + 1) << "the one-sample pipeline waits, not destroyed";
    EXPECT_EQ(pass->RetiredCount(), 1u);
    // Executed after both views are declared, when the pass already holds the four-sample
    // pipeline. The first view must still draw with the one it was declared with, which is why the
    // replaced pipeline may not be destroyed at once.
    const DecalDrawLog log = Execute();
    ASSERT_EQ(log.pipelines.size(), 2u);
    EXPECT_EQ(device.pipelineSamples[log.pipelines[0]], 1u);
    EXPECT_EQ(device.pipelineSamples[log.pipelines[1]], 4u);
    EXPECT_EQ(pass->PipelineSamples(), 4u);

    // Two frames in flight: destroyed on the third frame after the replacement.
    NextFrame(1);
    NextFrame(0);
    EXPECT_EQ(device.livePipelines, startPipelines + 1);
    NextFrame(1);
    EXPECT_EQ(device.livePipelines, startPipelines);
}

TEST_F(DecalPassTest, ARepeatedFrameIndexCountsOnceUnlessAFrameEnded)
{
    MakePass(2);
    graph.BeginFrame(0);
    pass->BeginFrame(0);
    Declare(Decals(1), 1);
    Declare(Decals(1), 2); // retires the one-sample pipeline: three frames to go
    ASSERT_EQ(pass->RetiredCount(), 1u);
    // The first Tick(1) takes the wait from three to two and its repeats change nothing. Tick(0)
    // leaves one, and the Tick(0) after EndFrame takes the last. Were each call counted, the queue
    // would be empty after the third Tick(1).
    pass->Tick(1);
    pass->Tick(1);
    pass->Tick(1);
    EXPECT_EQ(pass->RetiredCount(), 1u) << "one index, one frame";
    pass->Tick(0);
    EXPECT_EQ(pass->RetiredCount(), 1u);
    // One frame in flight keeps the index at 0: an ended frame still counts.
    pass->EndFrame();
    pass->Tick(0);
    EXPECT_EQ(pass->RetiredCount(), 0u);
}

TEST_F(DecalPassTest, ReplacedObjectsLeaveNoLiveObjectAfterTheFramesInFlight)
{
    struct Case
    {
        uint32_t framesInFlight;
        bool shared;
    };
    for (const Case c : {Case{1, false}, Case{3, false}, Case{1, true}, Case{3, true}})
    {
        SCOPED_TRACE(testing::Message() << c.framesInFlight << " frames in flight, "
                                        << (c.shared ? "shared queue" : "own queue"));
        GpuRetireQueue shared;
        shared.Initialize(&device, int32_t(c.framesInFlight));
        MakePass(c.framesInFlight, c.shared ? &shared : nullptr);
        uint32_t frame = 0;
        // The shared queue is aged here by its owner, not by the pass. In the own-queue cases it
        // stays empty and its tick has no effect.
        auto next = [&] {
            ++frame;
            shared.Tick(); // what the render subsystem does once per frame
            NextFrame(frame % c.framesInFlight);
        };
        graph.Reset();
        graph.BeginFrame(0);
        pass->BeginFrame(0);
        Declare(Decals(1));
        Execute();
        next();
        Declare(Decals(1));
        Execute();
        // The baseline follows two frames drawn with the same inputs, so the objects of the steady
        // state are already counted.
        const int startGroups = device.liveGroups;
        const int startPipelines = device.livePipelines;

        // A new sample count and a recreated decal texture behind the same view: a pipeline and
        // a group replaced in one frame.
        TextureDesc bigger;
        bigger.format = TextureFormat::RGBA8Unorm;
        bigger.width = bigger.height = 64;
        bigger.usage = TextureUsage::Sampled;
        if (!otherTexture)
        {
            ASSERT_EQ(device.CreateTexture(bigger, otherTexture), kStatusOk);
        }
        // Swapping the texture inside the view keeps the view's address the same, so a group
        // cached by that address alone would go stale unnoticed. The original is put back after
        // Execute for the next case and for TearDown; the frames that follow declare no decals and
        // so replace nothing more.
        Texture* const original = decalView->texture;
        next();
        decalView->texture = otherTexture;
        Declare(Decals(1), 2);
        Execute();
        decalView->texture = original;
        EXPECT_GE(pass->RetiredCount(), 2u);
        EXPECT_GT(device.liveGroups + device.livePipelines, startGroups + startPipelines);

        // The pass's own queue waits one frame more than are in flight, but at least two: 1 gives
        // 2, 3 gives 4. The shared queue reports its own delay.
        const int32_t delay = c.shared ? shared.Delay() : int32_t(c.framesInFlight >= 2 ? c.framesInFlight + 1 : 2);
        for (int32_t i = 0; i < delay; ++i)
            next();
        EXPECT_EQ(pass->RetiredCount(), 0u);
        EXPECT_EQ(device.liveGroups, startGroups);
        EXPECT_EQ(device.livePipelines, startPipelines);
        pass->EndFrame();
        // The pass is destroyed while the shared queue it points to still exists, and Flush then
        // frees whatever is left waiting there. Both counts must reach zero, not merely the
        // baseline.
        pass.reset();
        shared.Flush();
        EXPECT_EQ(device.liveGroups, 0);
        EXPECT_EQ(device.livePipelines, 0);
    }
}

TEST_F(DecalPassTest, TheUniformBlockMatchesTheByteTableAndThePixelStage)
{
    // Each row ties three layouts together: the written offset, the C++ struct and the compiled
    // shader. Moving a member means changing all three, or the shader reads another field's bytes.
    struct Field
    {
        const char* name;
        uint32_t offset; // the byte table
        size_t cppOffset;
    };
#define DECAL_FIELD(shaderName, offset, member) {shaderName, offset, offsetof(DecalUniformBlock, member)}
    const Field fields[] = {
        DECAL_FIELD("box", 0, box),
        DECAL_FIELD("invBox", 64, invBox),
        DECAL_FIELD("invViewProj", 128, invViewProj),
        DECAL_FIELD("color", 192, color),
        DECAL_FIELD("invRenderSize", 208, invRenderSize),
        DECAL_FIELD("cosFadeStart", 216, cosFadeStart),
        DECAL_FIELD("cosFadeEnd", 220, cosFadeEnd),
        DECAL_FIELD("yFlip", 224, yFlip),
        DECAL_FIELD("reserved0", 228, reserved[0]),
        DECAL_FIELD("reserved1", 232, reserved[1]),
        DECAL_FIELD("reserved2", 236, reserved[2]),
    };
#undef DECAL_FIELD
    // The last float starts at 236 and ends at 240. A slot must hold the whole block, or one
    // decal's data would run into the next one's.
    EXPECT_EQ(sizeof(DecalUniformBlock), 240u);
    EXPECT_LE(sizeof(DecalUniformBlock), size_t(DecalPass::kSlotSize));
    ShaderModule* pixel = host.System()->GetVariant(u8"decal", shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
    ASSERT_NE(pixel, nullptr);
    // The module returned by the shader system is the key under which the device recorded its
    // code, so these are the offsets in the very code the pixel stage was created from.
    const auto offsets = test_support::SpirvMemberOffsets(device.moduleCode[pixel], "DecalBlock");
    // Equal counts catch a shader member the table lacks; the loop below catches one that is
    // missing or misplaced in the shader.
    ASSERT_EQ(offsets.size(), std::size(fields));
    for (const Field& field : fields)
    {
        EXPECT_EQ(field.cppOffset, field.offset) << field.name;
        const auto found = offsets.find(field.name);
        ASSERT_NE(found, offsets.end()) << field.name;
        EXPECT_EQ(found->second, field.offset) << field.name;
    }
}

TEST_F(DecalPassTest, InitializeFailsWithoutTheFirstPipeline)
{
    device.refusePipelines = true;
    // A local pass rather than MakePass, which asserts that Initialize returns 0. Shader modules
    // can still be made here; only pipeline creation is refused.
    DecalPass refused(device, *host.System(), 2);
    EXPECT_EQ(refused.Initialize(), 1);
}

} // namespace
} // namespace foundation::render
