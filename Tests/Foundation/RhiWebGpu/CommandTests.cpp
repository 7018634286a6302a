// WebGPU recording on the stand-in library, which logs every recording call: what reaches the
// library from pools, command encoders, passes and bundle encoders.
#include "Foundation/RhiWebGpu/Commands.h"
#include "StandInFixtures.h"
#include "Support/AllocationCount.h"

#include <vector>

namespace foundation::rhi::webgpu {
namespace {

class StandInRecording : public StandInDevice
{
protected:
    void SetUp() override
    {
        StandInDevice::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so this has to
        // be checked before anything is built on the device.
        if (!HasFatalFailure())
            Open();
    }
    void Open()
    {
        ASSERT_EQ(Create(), kStatusOk);
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        // Drops the calls made while setting up, so that counts start from the encoder's first
        // recording.
        control->callCount = 0;
    }
    void TearDown() override
    {
        // Views go before the textures they look at, and all of this happens before the base
        // TearDown, since it goes through `device`.
        for (TextureView*& view : views)
            device->DestroyTextureView(view);
        for (Texture*& texture : textures)
            device->DestroyTexture(texture);
        for (Buffer*& buffer : buffers)
            device->DestroyBuffer(buffer);
        // The pool is null when Open() stopped early. Destroying it also frees the encoder, which
        // therefore needs no call of its own.
        if (pool != nullptr)
            device->DestroyCommandPool(pool);
        StandInDevice::TearDown();
    }

    // For a 3D texture `layers` is used as the depth and the array keeps a single layer, so one
    // parameter serves both dimensions.
    Texture* MakeTexture(TextureFormat format, uint32_t width, uint32_t height, uint32_t mips = 1, uint32_t layers = 1,
        TextureDimension dimension = TextureDimension::D2)
    {
        TextureDesc desc;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.mipLevels = mips;
        desc.arrayLayers = dimension == TextureDimension::D3 ? 1 : layers;
        desc.depth = dimension == TextureDimension::D3 ? layers : 1;
        desc.dimension = dimension;
        desc.usage = TextureUsage::Sampled | TextureUsage::RenderTarget | TextureUsage::CopySrc | TextureUsage::CopyDst;
        Texture* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(desc, texture), kStatusOk);
        textures.push_back(texture);
        return texture;
    }
    TextureView* MakeView(Texture* texture)
    {
        TextureView* view = nullptr;
        EXPECT_EQ(device->CreateTextureView(texture, TextureViewDesc{}, view), kStatusOk);
        views.push_back(view);
        return view;
    }
    Buffer* MakeBuffer(uint64_t size)
    {
        BufferDesc desc;
        desc.size = size;
        desc.usage = BufferUsage::CopySrc | BufferUsage::CopyDst | BufferUsage::Indirect;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        buffers.push_back(buffer);
        return buffer;
    }

    // Returns the calls of that name logged since callCount was last set to 0, in the order they
    // were made.
    std::vector<StandInControl::Call> Calls(const char* name) const { return CallsNamed(*control, name); }
    size_t Count(const char* name) const { return Calls(name).size(); }
    // A module the stand-in takes and a layout with 16 bytes of push constants for `stages`.
    bool ModuleAndLayout(ShaderStage stages, uint32_t group, ShaderModule*& module, PipelineLayout*& layout)
    {
        static const char kWgsl[] = "fn main() {}";
        // The caller picks the group. On a device without immediates the emulated block is placed
        // there; with immediates the group has no effect.
        const PushConstantRange range[] = {{stages, 0, 16, group}};
        return device->CreateShaderModule(ShaderModuleDesc{kWgsl, sizeof kWgsl - 1, {}}, module) == kStatusOk &&
            device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(range, 1), {}}, layout) == kStatusOk;
    }
    // The render pass encoder of a pass over one colour target of the given size (none: no attachments).
    RenderPassEncoder* BeginOver(TextureView* target)
    {
        RenderPassDesc desc;
        if (target != nullptr)
        {
            // The other fields of the attachment keep their defaults, since the tests that use
            // this helper look at other things.
            desc.colorAttachmentCount = 1;
            desc.colorAttachments[0].view = target;
        }
        return encoder->BeginRenderPass(desc);
    }

    CommandPool* pool = nullptr;
    CommandEncoder* encoder = nullptr;
    std::vector<Texture*> textures;
    std::vector<TextureView*> views;
    std::vector<Buffer*> buffers;
};

// Equal size and format allow a plain texture copy. A difference in either one needs a render pass
// that samples the source, which the two rounds below check separately.
TEST_F(StandInRecording, BlitCopiesBetweenEqualTexturesAndDrawsBetweenFormats)
{
    Texture* source = MakeTexture(TextureFormat::RGBA8Unorm, 16, 16);
    encoder->Blit(source, MakeTexture(TextureFormat::RGBA8Unorm, 16, 16));
    const auto copies = Calls("wgpuCommandEncoderCopyTextureToTexture");
    ASSERT_EQ(copies.size(), 1u);
    // The last three values are the extent: 16 by 16 by 1.
    EXPECT_EQ(std::vector<uint64_t>(copies[0].args, copies[0].args + 7), (std::vector<uint64_t>{0, 0, 0, 0, 16, 16, 1}));
    EXPECT_EQ(Count("wgpuCommandEncoderBeginRenderPass"), 0u);

    // Round 0 changes size and format, round 1 just the size. Both must draw and must not copy.
    for (int round = 0; round < 2; ++round)
    {
        control->callCount = 0;
        encoder->Blit(source, MakeTexture(round == 0 ? TextureFormat::BGRA8Unorm : TextureFormat::RGBA8Unorm, 8, 8));
        EXPECT_EQ(Count("wgpuCommandEncoderCopyTextureToTexture"), 0u) << round;
        EXPECT_EQ(Count("wgpuCommandEncoderBeginRenderPass"), 1u) << round;
        const auto draws = Calls("wgpuRenderPassEncoderDraw");
        ASSERT_EQ(draws.size(), 1u) << round;
        // One instance of three vertices, so a single triangle does the whole blit.
        EXPECT_EQ(std::vector<uint64_t>(draws[0].args, draws[0].args + 4), (std::vector<uint64_t>{3, 1, 0, 0}));
        // The blit makes a view of the source, a view of the destination and a group for each
        // call, and releases them itself once they are recorded.
        EXPECT_EQ(Count("wgpuTextureViewRelease"), 2u) << round;
        EXPECT_EQ(Count("wgpuBindGroupRelease"), 1u) << round;
        EXPECT_EQ(control->passColour.loadOp, WGPULoadOp_Clear);
        EXPECT_EQ(control->passColour.storeOp, WGPUStoreOp_Store);
    }
    // One pipeline per destination format, kept for the device's life.
    EXPECT_EQ(Own()->BlitHelper().PipelineCount(), 2u);
    EXPECT_EQ(control->renderPipelines, 2);
}

// Each level is drawn from the one above it, once per layer. What cannot be drawn falls into two
// groups: 3D and depth textures are skipped silently, while formats that cannot be filtered log a
// line.
TEST_F(StandInRecording, MipmapsAreDrawnLevelByLevelOnlyForFilterableTwoDimensionalTextures)
{
    const struct
    {
        TextureFormat format;
        TextureDimension dimension;
        uint32_t layers;
        // Layers times the levels below the first: two layers with four levels give 2 × 3 = 6.
        size_t blits;
        bool told;
    } rows[] = {
        {TextureFormat::RGBA8Unorm, TextureDimension::D2, 2, 6, false},
        {TextureFormat::RGBA16Float, TextureDimension::D2, 1, 3, false},
        {TextureFormat::RGBA8Unorm, TextureDimension::D3, 2, 0, false},
        {TextureFormat::Depth32Float, TextureDimension::D2, 1, 0, false},
        {TextureFormat::RGBA8Uint, TextureDimension::D2, 1, 0, true},
        {TextureFormat::RGBA32Float, TextureDimension::D2, 1, 0, true}, // float32-filterable not granted here
    };
    for (const auto& row : rows)
    {
        // Four levels are the full chain of an 8 by 8 texture: 8, 4, 2, 1.
        Texture* texture = MakeTexture(row.format, 8, 8, 4, row.layers, row.dimension);
        control->callCount = 0;
        g_log.errors.clear();
        encoder->GenerateMipmaps(texture);
        const int format = static_cast<int>(row.format);
        EXPECT_EQ(Count("wgpuCommandEncoderBeginRenderPass"), row.blits) << format;
        EXPECT_EQ(Count("wgpuRenderPassEncoderDraw"), row.blits) << format;
        // Each level's blit releases one view of the level it reads and one of the level it
        // writes.
        EXPECT_EQ(Count("wgpuTextureViewRelease"), 2 * row.blits) << format;
        if (row.told)
        {
            const std::string line = std::string("[webgpu] blit: format ") +
                (row.format == TextureFormat::RGBA8Uint ? "RGBA8Uint" : "RGBA32Float") +
                " cannot be sampled with filtering; nothing recorded";
            EXPECT_EQ(g_log.errors, std::vector<std::string>{line});
        }
        else
            EXPECT_TRUE(g_log.errors.empty()) << format;
    }
    // A scaled blit from an integer format draws nothing either, and says so once.
    control->callCount = 0;
    g_log.errors.clear();
    encoder->Blit(MakeTexture(TextureFormat::RGBA8Uint, 8, 8), MakeTexture(TextureFormat::RGBA8Unorm, 4, 4));
    EXPECT_EQ(Count("wgpuCommandEncoderBeginRenderPass"), 0u);
    EXPECT_EQ(g_log.errors.size(), 1u);
}

// WebGPU resolves queries only into a buffer with the QueryResolve usage and at an offset that is
// a multiple of 256. A caller's buffer at offset 16 meets neither, so the encoder resolves into
// its own scratch buffer and then copies.
TEST_F(StandInRecording, QueryResultsGoThroughAScratchBufferThatOnlyGrows)
{
    QuerySet* set = nullptr;
    ASSERT_EQ(device->CreateQuerySet(QuerySetDesc{QueryType::Occlusion, 8, {}}, set), kStatusOk);
    Buffer* results = MakeBuffer(256);
    const struct
    {
        uint32_t count;
        uint64_t scratch;
        // Whether this row makes a new scratch buffer. A result takes 8 bytes, so 4 need 32; 2 fit
        // into that; 8 need 64 and replace it.
        bool created;
    } rows[] = {{4, 32, true}, {2, 32, false}, {8, 64, true}};
    for (const auto& row : rows)
    {
        control->callCount = 0;
        encoder->ResolveQuerySet(set, 0, row.count, results, 16);
        const auto creations = Calls("wgpuDeviceCreateBuffer");
        ASSERT_EQ(creations.size(), row.created ? 1u : 0u) << row.count;
        if (row.created)
        {
            EXPECT_EQ(creations[0].args[0], row.scratch);
            EXPECT_EQ(creations[0].args[1], WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
        }
        EXPECT_EQ(Count("wgpuBufferRelease"), row.count == 8 ? 1u : 0u) << "the smaller scratch buffer goes";
        EXPECT_EQ(static_cast<WebGpuCommandEncoder*>(encoder)->QueryScratchSize(), row.scratch);
        const auto copies = Calls("wgpuCommandEncoderCopyBufferToBuffer");
        ASSERT_EQ(copies.size(), 1u);
        // The copy reads from the start of the scratch buffer and writes to the caller's offset of
        // 16. It covers just the results asked for, 16 bytes in the second row, even though the
        // scratch buffer is larger.
        EXPECT_EQ(copies[0].args[1], 0u);
        EXPECT_EQ(copies[0].args[3], 16u);
        EXPECT_EQ(copies[0].args[4], row.count * 8u);
    }
    device->DestroyQuerySet(set);
}

// The library's encoder is opened when it is first needed, so Finish on an empty recording has to
// open one to get a command buffer. The wrapper object returned is the encoder's own and is used
// again by the next Finish.
TEST_F(StandInRecording, FinishOpensAnEncoderWhenNothingWasRecordedAndReleasesAnUnsubmittedBuffer)
{
    CommandBuffer* first = encoder->Finish();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(static_cast<WebGpuCommandBuffer*>(first)->Handle(), nullptr);
    EXPECT_EQ(Count("wgpuDeviceCreateCommandEncoder"), 1u);
    EXPECT_EQ(Count("wgpuCommandEncoderRelease"), 1u);
    EXPECT_EQ(Count("wgpuCommandBufferRelease"), 0u);
    // The same wrapper comes back with a new library buffer inside. The previous one was not
    // submitted, so the encoder releases it now.
    EXPECT_EQ(encoder->Finish(), first);
    EXPECT_EQ(Count("wgpuDeviceCreateCommandEncoder"), 2u);
    EXPECT_EQ(Count("wgpuCommandBufferRelease"), 1u);
    // A buffer the queue took is not the encoder's to release.
    EXPECT_NE(static_cast<WebGpuCommandBuffer*>(first)->Take(), nullptr);
    EXPECT_EQ(static_cast<WebGpuCommandBuffer*>(first)->Handle(), nullptr);
    pool->DestroyEncoder(encoder);
    EXPECT_EQ(encoder, nullptr);
    // Still 1: destroying the encoder after Take() releases no further buffer.
    EXPECT_EQ(Count("wgpuCommandBufferRelease"), 1u);
}

// WebGPU refuses stencil operations on a format without stencil, so the backend must leave them
// undefined there, even though the caller filled them in. The clear value stays at 0 in that case
// too.
TEST_F(StandInRecording, StencilOperationsReachTheLibraryOnlyForFormatsWithStencil)
{
    const struct
    {
        TextureFormat format;
        bool stencil;
    } rows[] = {{TextureFormat::Depth32Float, false}, {TextureFormat::Depth24PlusStencil8, true}};
    for (const auto& row : rows)
    {
        Texture* depth = MakeTexture(row.format, 32, 32);
        RenderPassDesc desc;
        desc.hasDepthStencil = true;
        desc.depthStencilAttachment.view = MakeView(depth);
        desc.depthStencilAttachment.depthLoadOp = LoadOp::DontCare;
        desc.depthStencilAttachment.clearDepth = 1.0f;
        desc.depthStencilAttachment.stencilLoadOp = LoadOp::Clear;
        desc.depthStencilAttachment.stencilStoreOp = StoreOp::Discard;
        desc.depthStencilAttachment.clearStencil = 7;
        RenderPassEncoder* pass = encoder->BeginRenderPass(desc);
        ASSERT_TRUE(control->passHadDepth);
        EXPECT_EQ(control->passDepth.depthLoadOp, WGPULoadOp_Clear) << "DontCare clears";
        EXPECT_EQ(control->passDepth.depthStoreOp, WGPUStoreOp_Store);
        EXPECT_EQ(control->passDepth.depthClearValue, 1.0f);
        EXPECT_EQ(control->passDepth.stencilLoadOp, row.stencil ? WGPULoadOp_Clear : WGPULoadOp_Undefined);
        EXPECT_EQ(control->passDepth.stencilStoreOp, row.stencil ? WGPUStoreOp_Discard : WGPUStoreOp_Undefined);
        EXPECT_EQ(control->passDepth.stencilClearValue, row.stencil ? 7u : 0u);
        // Without colour attachments the depth view gives the size scissors are clamped to.
        EXPECT_EQ(static_cast<WebGpuRenderPassEncoder*>(pass)->TargetWidth(), 32u);
        pass->End();
    }
}

// WebGPU rejects a scissor that reaches outside the target, so the backend cuts the rectangle to
// it. From -10 with width 50 the right edge is 40, which leaves 0 to 40; from 90 with width 50,
// just 10 of 100 remain.
TEST_F(StandInRecording, ScissorsAreClampedToTheTargetWhenItsSizeIsKnown)
{
    // A rectangle wholly outside becomes empty, with zeros throughout. The row with the largest
    // 32-bit sizes checks that they are cut to 100. With no target the size is unknown and the
    // values pass through as they are.
    const struct
    {
        bool target;
        int32_t x, y;
        uint32_t width, height;
        uint64_t expected[4];
    } rows[] = {
        {true, -10, -10, 50, 50, {0, 0, 40, 40}},
        {true, 120, 0, 10, 10, {0, 0, 0, 0}},
        {true, 90, 95, 50, 50, {90, 95, 10, 5}},
        {true, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, {0, 0, 100, 100}},
        {false, 90, 95, 50, 50, {90, 95, 50, 50}},
    };
    Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, 100, 100);
    TextureView* view = MakeView(texture);
    for (const auto& row : rows)
    {
        control->callCount = 0;
        RenderPassEncoder* pass = BeginOver(row.target ? view : nullptr);
        pass->SetScissor(row.x, row.y, row.width, row.height);
        pass->End();
        const auto scissors = Calls("wgpuRenderPassEncoderSetScissorRect");
        ASSERT_EQ(scissors.size(), 1u);
        EXPECT_EQ(std::vector<uint64_t>(scissors[0].args, scissors[0].args + 4),
            std::vector<uint64_t>(row.expected, row.expected + 4))
            << row.x << "," << row.y;
    }
}

// Each record becomes a library call of its own at offset + i × stride. Starting at 8 with a
// stride of 20, three records lie at 8, 28 and 48, and a count of 0 records nothing.
TEST_F(StandInRecording, MultiDrawIndirectBecomesOneIndirectDrawPerRecord)
{
    Buffer* args = MakeBuffer(256);
    const struct
    {
        bool indexed;
        uint32_t count;
        // Zero means packed records: five 32-bit values, 20 bytes, when indexed and four, 16
        // bytes, when not. The non-indexed row therefore reads at 8, 24 and 40.
        uint32_t stride;
        std::vector<uint64_t> offsets;
    } rows[] = {
        {true, 3, 20, {8, 28, 48}},
        {true, 0, 20, {}},
        {true, 2, 0, {8, 28}}, // stride 0: packed records of five values
        {false, 3, 0, {8, 24, 40}},
        {false, 2, 32, {8, 40}},
    };
    Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, 4, 4);
    for (const auto& row : rows)
    {
        control->callCount = 0;
        RenderPassEncoder* pass = BeginOver(MakeView(texture));
        if (row.indexed)
            pass->DrawIndexedIndirect(args, 8, row.count, row.stride);
        else
            pass->DrawIndirect(args, 8, row.count, row.stride);
        pass->End();
        std::vector<uint64_t> offsets;
        for (const auto& call : Calls(row.indexed ? "wgpuRenderPassEncoderDrawIndexedIndirect" : "wgpuRenderPassEncoderDrawIndirect"))
            offsets.push_back(call.args[0]);
        EXPECT_EQ(offsets, row.offsets) << row.count << " " << row.stride;
    }
}

// Bundles are passed to the library through a fixed group of 16 handles, which avoids a heap
// allocation. Seventeen is the smallest count that needs a second call.
TEST_F(StandInRecording, BundlesRunInGroupsOfSixteenWithoutAllocating)
{
    RenderBundleDesc desc;
    desc.colorFormatCount = 1;
    desc.colorFormats[0] = TextureFormat::BGRA8Unorm;
    desc.depthStencilFormat = TextureFormat::Depth32Float;
    std::vector<RenderBundle*> bundles;
    for (int i = 0; i < 17; ++i)
    {
        // Pools and command encoders both make bundle encoders, so the loop alternates between
        // them and runs bundles from both in one pass.
        RenderBundleEncoder* bundleEncoder = i % 2 == 0 ? pool->CreateRenderBundleEncoder(desc) : encoder->CreateRenderBundleEncoder(desc);
        ASSERT_NE(bundleEncoder, nullptr);
        bundleEncoder->Draw(3, 1, 0, 0);
        bundles.push_back(bundleEncoder->Finish());
        ASSERT_NE(bundles.back(), nullptr);
        // The encoder records nothing more, and hands out the same bundle again.
        EXPECT_EQ(bundleEncoder->Finish(), bundles.back());
    }
    EXPECT_EQ(control->bundleEncoder.colorFormatCount, 1u);
    EXPECT_EQ(control->bundleEncoder.depthStencilFormat, WGPUTextureFormat_Depth32Float);
    // The description leaves the sample count unset, and its default has to reach the library as
    // 1.
    EXPECT_EQ(control->bundleEncoder.sampleCount, 1u);
    EXPECT_EQ(Count("wgpuRenderBundleEncoderFinish"), 17u);

    Texture* texture = MakeTexture(TextureFormat::BGRA8Unorm, 4, 4);
    RenderPassEncoder* pass = BeginOver(MakeView(texture));
    control->callCount = 0;
    // Read right before the call and compared right after it, so that allocations by the test
    // itself do not enter the count.
    const uint64_t before = test::ThreadAllocations();
    pass->ExecuteBundles(Span<RenderBundle* const>(bundles.data(), bundles.size()));
    EXPECT_EQ(test::ThreadAllocations(), before);
    pass->End();
    std::vector<uint64_t> groups;
    for (const auto& call : Calls("wgpuRenderPassEncoderExecuteBundles"))
        groups.push_back(call.args[0]);
    EXPECT_EQ(groups, (std::vector<uint64_t>{16, 1}));
}

// After a failed Finish the encoder has to remember that it is done. The second Finish returns
// null without asking the library again, and the library's encoder is released just once.
TEST_F(StandInRecording, ABundleEncoderWhoseLibraryMakesNoBundleFinishesWithNone)
{
    control->nullBundles = true;
    RenderBundleDesc desc;
    desc.colorFormatCount = 1;
    desc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    RenderBundleEncoder* bundleEncoder = encoder->CreateRenderBundleEncoder(desc);
    ASSERT_NE(bundleEncoder, nullptr);
    EXPECT_EQ(bundleEncoder->Finish(), nullptr);
    EXPECT_EQ(bundleEncoder->Finish(), nullptr);
    EXPECT_EQ(static_cast<WebGpuRenderBundleEncoder*>(bundleEncoder)->BundleCount(), 0u);
    EXPECT_EQ(Count("wgpuRenderBundleEncoderFinish"), 1u);
    EXPECT_EQ(Count("wgpuRenderBundleEncoderRelease"), 1u);
}

// The renderer sets the pipeline and its groups for every draw: the same ones again reach the
// library only when a group's offsets change, and again once the pass has run bundles (after which
// the library holds none); a bundle starts with none either.
TEST_F(StandInRecording, ThePipelineAndGroupsSetAgainReachTheLibraryOnlyWhenTheyChange)
{
    static const char kWgsl[] = "fn main() {}";
    ShaderModule* module = nullptr;
    ASSERT_EQ(device->CreateShaderModule(ShaderModuleDesc{kWgsl, sizeof kWgsl - 1, {}}, module), kStatusOk);
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{}, layout), kStatusOk);
    RenderPipelineDesc desc;
    desc.layout = layout;
    desc.vertex = {module, u8"main", ShaderStage::Vertex};
    RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateRenderPipeline(desc, pipeline), kStatusOk);
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(BindGroupLayoutDesc{}, groupLayout), kStatusOk);
    BindGroup* group = nullptr;
    // A group without entries is enough here. The test binds the same one at index 0 with a
    // dynamic offset and at index 1 without any.
    ASSERT_EQ(device->CreateBindGroup(BindGroupDesc{groupLayout, {}, {}}, group), kStatusOk);

    const uint32_t offsets[2] = {0, 256};
    // Takes the base class of pass and bundle encoders, so both run the same sequence. `offset` is
    // an index into `offsets`: 1 selects the dynamic offset 256.
    const auto draw = [&](RenderCommandEncoder& commands, uint32_t offset) {
        commands.SetPipeline(pipeline);
        commands.SetBindGroup(0, group, Span<const uint32_t>(&offsets[offset], 1));
        commands.SetBindGroup(1, group, {});
        commands.Draw(3, 1, 0, 0);
    };
    Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, 4, 4);
    RenderPassEncoder* pass = BeginOver(MakeView(texture));
    RenderBundleDesc bundleDesc;
    bundleDesc.colorFormatCount = 1;
    bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    // Opened before the log is cleared, because the pass and the bundle are recorded side by side
    // below and each must keep a memory of its own.
    RenderBundleEncoder* bundleEncoder = encoder->CreateRenderBundleEncoder(bundleDesc);
    ASSERT_NE(bundleEncoder, nullptr);
    control->callCount = 0;
    draw(*pass, 0);
    draw(*pass, 0);
    draw(*pass, 1);
    draw(*bundleEncoder, 1);
    draw(*bundleEncoder, 1);
    RenderBundle* bundle = bundleEncoder->Finish();
    ASSERT_NE(bundle, nullptr);
    // Running bundles clears the pipeline and groups of a pass in WebGPU. The pass encoder has to
    // forget what it remembered, or the next draw would go out with nothing bound.
    pass->ExecuteBundles(Span<RenderBundle* const>(&bundle, 1));
    draw(*pass, 1);
    pass->End();

    EXPECT_EQ(Count("wgpuRenderPassEncoderSetPipeline"), 2u) << "first, after the bundles";
    EXPECT_EQ(Count("wgpuRenderPassEncoderDraw"), 4u);
    std::vector<std::pair<uint64_t, uint64_t>> binds; // group index, offset count
    for (const auto& bind : Calls("wgpuRenderPassEncoderSetBindGroup"))
        binds.emplace_back(bind.args[0], bind.args[1]);
    // The first draw binds both groups, the second none, the third group 0 for its new offset, and
    // the draw after the bundle both again: 2 + 0 + 1 + 2 = 5.
    EXPECT_EQ(binds, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 0}, {0, 1}, {0, 1}, {1, 0}}))
        << "first, the offset changed, after the bundles";
    // The pass had already set the same pipeline and groups, yet the bundle sets them once for
    // itself; its second draw adds nothing but the draw.
    EXPECT_EQ(Count("wgpuRenderBundleEncoderSetPipeline"), 1u);
    EXPECT_EQ(Count("wgpuRenderBundleEncoderSetBindGroup"), 2u);
    EXPECT_EQ(Count("wgpuRenderBundleEncoderDraw"), 2u);

    device->DestroyBindGroup(group);
    device->DestroyBindGroupLayout(groupLayout);
    device->DestroyRenderPipeline(pipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(module);
}

// An emulating pipeline on a device without immediates (the stand-in grants none).
TEST_F(StandInRecording, EmulatedPushConstantsBindANewGroupOnlyAfterAChangeAndGoAtTheEndOfThePass)
{
    ShaderModule* module = nullptr;
    PipelineLayout* layout = nullptr;
    // The range names group 1 and no layouts are given, so the block is expected at index 1 in the
    // binds below.
    ASSERT_TRUE(ModuleAndLayout(ShaderStage::Vertex, 1, module, layout));
    RenderPipelineDesc desc;
    desc.layout = layout;
    desc.vertex = {module, u8"main", ShaderStage::Vertex};
    RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateRenderPipeline(desc, pipeline), kStatusOk);

    Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, 4, 4);
    RenderPassEncoder* pass = BeginOver(MakeView(texture));
    control->callCount = 0;
    const float colour[4] = {1, 0, 0, 1};
    pass->SetPipeline(pipeline);
    pass->SetPushConstants(ShaderStage::Vertex, 0, sizeof colour, colour);
    pass->Draw(3, 1, 0, 0);
    pass->Draw(3, 1, 0, 0);
    // The same bytes again still count as a change and lead to a second block.
    pass->SetPushConstants(ShaderStage::Vertex, 0, sizeof colour, colour);
    pass->DrawIndexed(3, 1, 0, 0, 0);
    std::vector<std::string> order;
    for (int i = 0; i < control->callCount; ++i)
        order.emplace_back(control->calls[i].name);
    // The block is made at the draw and not when the constants are set, and the second Draw goes
    // straight through. A new buffer is needed for each change: queue writes land before the pass
    // is submitted, so rewriting one buffer would show the last values to both draws.
    const std::vector<std::string> expected = {"wgpuRenderPassEncoderSetPipeline", "wgpuDeviceCreateBuffer",
        "wgpuQueueWriteBuffer", "wgpuRenderPassEncoderSetBindGroup", "wgpuRenderPassEncoderDraw", "wgpuRenderPassEncoderDraw",
        "wgpuDeviceCreateBuffer", "wgpuQueueWriteBuffer", "wgpuRenderPassEncoderSetBindGroup", "wgpuRenderPassEncoderDrawIndexed"};
    EXPECT_EQ(order, expected);
    for (const auto& bind : Calls("wgpuRenderPassEncoderSetBindGroup"))
        EXPECT_EQ(bind.args[0], 1u) << "the layout's emulation group";
    EXPECT_EQ(Count("wgpuRenderPassEncoderSetImmediates"), 0u);
    EXPECT_EQ(static_cast<WebGpuRenderPassEncoder*>(pass)->Emulator().UsedSize(), 16u);

    control->callCount = 0;
    // The two blocks and their groups are in use by the recorded pass, so they are held until it
    // ends and released there together with the pass encoder.
    pass->End();
    EXPECT_EQ(Count("wgpuBufferRelease"), 2u);
    EXPECT_EQ(Count("wgpuBindGroupRelease"), 2u);
    EXPECT_EQ(Count("wgpuRenderPassEncoderRelease"), 1u);

    device->DestroyRenderPipeline(pipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(module);
}

// The recording fixture with immediates granted, so layouts with push constants do not emulate
// them.
class StandInRecordingWithImmediates : public StandInRecording
{
protected:
    void SetUp() override
    {
        // Calls the base of StandInRecording directly. StandInRecording::SetUp would already
        // create the device, and the grant set on the next line would come too late for it.
        StandInDevice::SetUp();
        control->pushConstants = true;
        if (!HasFatalFailure())
            Open();
    }
};

TEST_F(StandInRecordingWithImmediates, PushConstantsOfANonEmulatingLayoutAreImmediateData)
{
    ShaderModule* module = nullptr;
    PipelineLayout* layout = nullptr;
    ASSERT_TRUE(ModuleAndLayout(ShaderStage::Compute, 0, module, layout));
    ComputePipelineDesc desc;
    desc.layout = layout;
    desc.module = module;
    desc.entryPoint = u8"main";
    ComputePipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateComputePipeline(desc, pipeline), kStatusOk);

    ComputePassEncoder* pass = encoder->BeginComputePass({});
    const uint32_t values[2] = {1, 2};
    pass->SetPipeline(pipeline);
    // Bytes 8 to 16 of the 16-byte range, so offset and size are both 8 and reach the library
    // unchanged.
    pass->SetPushConstants(ShaderStage::Compute, 8, sizeof values, values);
    pass->Dispatch(4, 2, 1);
    pass->End();
    const auto immediates = Calls("wgpuComputePassEncoderSetImmediates");
    ASSERT_EQ(immediates.size(), 1u);
    EXPECT_EQ(immediates[0].args[0], 8u);
    EXPECT_EQ(immediates[0].args[1], 8u);
    // No group is bound: the values travel as immediate data, and the layout has no emulation
    // group.
    EXPECT_EQ(Count("wgpuComputePassEncoderSetBindGroup"), 0u);
    EXPECT_EQ(Count("wgpuComputePassEncoderDispatchWorkgroups"), 1u);
    EXPECT_EQ(Count("wgpuComputePassEncoderRelease"), 1u);

    device->DestroyComputePipeline(pipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(module);
}

// WebGPU wants bytesPerRow to be a multiple of 256. The pitches 256 and 512 go out as one copy;
// other pitches are split into one copy per row, because a copy of a single row needs no pitch.
TEST_F(StandInRecording, RowsOfAPitchTheLibraryRefusesAreCopiedOneByOne)
{
    Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, 16, 4, 1, 2);
    Buffer* buffer = MakeBuffer(4096);
    const struct
    {
        // Zero means tightly packed: 16 texels of 4 bytes give 64, which is not a multiple of 256
        // either and is therefore split.
        uint32_t bytesPerRow;
        uint32_t rowsPerImage;
        uint32_t layers;
        // One, or rows times layers when split: 4 rows in 2 layers give 8.
        size_t copies;
    } rows[] = {{256, 4, 1, 1}, {512, 0, 2, 1}, {64, 4, 1, 4}, {64, 0, 2, 8}, {0, 0, 1, 4}, {100, 6, 2, 8}};
    for (const auto& row : rows)
    {
        BufferTextureCopyRegion region;
        region.bufferOffset = 12;
        region.bytesPerRow = row.bytesPerRow;
        region.rowsPerImage = row.rowsPerImage;
        region.width = 16;
        region.height = 4;
        region.depth = row.layers;
        // Both directions share the layout rules and log their arguments in the same order, so one
        // set of expectations serves for both.
        for (bool upload : {true, false})
        {
            control->callCount = 0;
            if (upload)
                encoder->CopyBufferToTexture(buffer, texture, region);
            else
                encoder->CopyTextureToBuffer(texture, buffer, region);
            const auto copies =
                Calls(upload ? "wgpuCommandEncoderCopyBufferToTexture" : "wgpuCommandEncoderCopyTextureToBuffer");
            ASSERT_EQ(copies.size(), row.copies) << row.bytesPerRow;
            if (row.copies == 1)
            {
                // A height of 0 is the RHI's tightly packed images.
                const uint64_t expected[] = {12, row.bytesPerRow, row.rowsPerImage != 0 ? row.rowsPerImage : 4u, 0, 0, 0, 0, 16, 4,
                    row.layers};
                EXPECT_EQ(std::vector<uint64_t>(copies[0].args, copies[0].args + 10), std::vector<uint64_t>(expected, expected + 10));
                continue;
            }
            const uint64_t pitch = row.bytesPerRow != 0 ? row.bytesPerRow : 64;
            const uint64_t image = row.rowsPerImage != 0 ? row.rowsPerImage : 4;
            for (size_t i = 0; i < copies.size(); ++i)
            {
                const uint64_t slice = i / 4;
                const uint64_t line = i % 4;
                const uint64_t expected[] = {12 + (slice * image + line) * pitch, WGPU_COPY_STRIDE_UNDEFINED,
                    WGPU_COPY_STRIDE_UNDEFINED, 0, 0, line, slice, 16, 1, 1};
                EXPECT_EQ(std::vector<uint64_t>(copies[i].args, copies[i].args + 10), std::vector<uint64_t>(expected, expected + 10))
                    << row.bytesPerRow << " copy " << i;
            }
        }
    }
    // Compressed rows are rows of blocks.
    Texture* compressed = MakeTexture(TextureFormat::BC1RGBAUnorm, 8, 8);
    // BC1 stores 4 by 4 texels in 8 bytes, so an 8 by 8 image is two rows of two blocks, 16 bytes
    // each. The second copy starts at byte 16 and at texel row 4, and is 4 texels high.
    BufferTextureCopyRegion region;
    region.bytesPerRow = 16;
    region.width = 8;
    region.height = 8;
    region.depth = 1;
    control->callCount = 0;
    encoder->CopyBufferToTexture(buffer, compressed, region);
    const auto copies = Calls("wgpuCommandEncoderCopyBufferToTexture");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1].args[0], 16u);
    EXPECT_EQ(copies[1].args[5], 4u);
    EXPECT_EQ(copies[1].args[8], 4u);
}

// Fills a pool with encoders in different states and then destroys just the pool. It has to free
// its command encoders, the bundle encoders they own and the bundle encoders made from the pool
// itself, and release the library objects each one still holds.
TEST_F(StandInRecording, APoolDestroyedWithEncodersStillAliveFreesThemAll)
{
    // Taken before the pool exists, so that the pool's own memory has to come back as well.
    const uint64_t before = allocator.live;
    CommandPool* second = nullptr;
    ASSERT_EQ(device->CreateCommandPool(QueueType::Compute, second), kStatusOk);
    RenderBundleDesc desc;
    desc.colorFormatCount = 1;
    desc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    for (int i = 0; i < 3; ++i)
    {
        CommandEncoder* live = nullptr;
        ASSERT_EQ(second->CreateEncoder(live), kStatusOk);
        // Recording something makes the encoder open the library's encoder, which gives the pool
        // something to release for it later.
        live->BeginDebugLabel(u8"frame", 1, 1, 1, 1);
        RenderBundleEncoder* owned = live->CreateRenderBundleEncoder(desc);
        ASSERT_NE(owned, nullptr);
        ASSERT_NE(owned->Finish(), nullptr);
        ASSERT_NE(second->CreateRenderBundleEncoder(desc), nullptr);
        if (i == 0)
            live->Finish();
    }
    CommandEncoder* destroyed = nullptr;
    ASSERT_EQ(second->CreateEncoder(destroyed), kStatusOk);
    second->DestroyEncoder(destroyed);
    // The encoder destroyed one by one has left the list, so the three from the loop remain.
    EXPECT_EQ(static_cast<WebGpuCommandPool*>(second)->EncoderCount(), 3u);
    // Counts the ones made from the pool; those made through a command encoder belong to that
    // encoder.
    EXPECT_EQ(static_cast<WebGpuCommandPool*>(second)->BundleEncoderCount(), 3u);
    EXPECT_GT(allocator.live, before);
    // Clears the log after the setup, so that the counts below are the releases done by
    // DestroyCommandPool alone. The three bundle encoders that were finished are not among them.
    control->callCount = 0;
    device->DestroyCommandPool(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(allocator.live, before);
    EXPECT_EQ(Count("wgpuCommandEncoderRelease"), 2u) << "the two encoders never finished";
    EXPECT_EQ(Count("wgpuCommandBufferRelease"), 1u) << "the one finished and never submitted";
    // One bundle from each command encoder's finished bundle encoder; the pool's own were not
    // finished and have none.
    EXPECT_EQ(Count("wgpuRenderBundleRelease"), 3u);
    EXPECT_EQ(Count("wgpuRenderBundleEncoderRelease"), 3u) << "the pool's, never finished";
}

} // namespace
} // namespace foundation::rhi::webgpu
