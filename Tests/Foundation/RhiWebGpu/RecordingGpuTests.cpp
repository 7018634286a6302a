// WebGPU recording on the machine's device (lavapipe in CI) through the engine's shim: copies at
// tight row pitches, blits and mipmaps drawn by the blit helper, a resolve, and draws in a pass and
// through a bundle with emulated push constants. Work is submitted straight through the library's
// queue and waited for with a blocking poll. Any error line fails a test.
#include "Foundation/RhiVulkan/TrianglePipeline.h"
#include "Foundation/RhiWebGpu/Commands.h"
#include "StandInFixtures.h"

#include "Shaders/solid.frag.h"
#include "Shaders/triangle.vert.h"

#include <cstdlib>
#include <vector>

namespace foundation::rhi::webgpu {
namespace {

// Commands are recorded through the RHI's encoders, run on a real device and judged by reading
// pixels or query results back into memory. A test usually makes textures, fills them with Upload,
// records its own work on an Encoder, passes that to Submit and compares what ReadBack returns.
// Submit blocks until the GPU is done, which is why buffers can be destroyed or mapped straight
// after it. Textures and the solid triangle's objects belong to the fixture and live until
// TearDown, while buffers from MakeBuffer, views and query sets are destroyed by the code that
// asked for them.
class WebGpuRecordingOnTheMachine : public WebGpuOnTheMachine
{
protected:
    void SetUp() override
    {
        WebGpuOnTheMachine::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // about here before the device is used.
        if (!HasFatalFailure())
        {
            ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        }
    }
    void TearDown() override
    {
        // Everything made from the device goes before the base class tears the device down. The
        // list is empty when SetUp never got a device, so this loop needs no check of its own.
        for (Texture*& texture : textures)
            device->DestroyTexture(texture);
        if (pool != nullptr)
            device->DestroyCommandPool(pool);
        if (device != nullptr)
        {
            // The triangle's objects go users first: the pipeline before its layout, and the
            // shader modules after both. They stay null in tests that never call
            // MakeSolidTriangle.
            device->DestroyBuffer(vertices);
            device->DestroyRenderPipeline(pipeline);
            device->DestroyPipelineLayout(layout);
            device->DestroyShaderModule(fragment);
            device->DestroyShaderModule(vertex);
        }
        WebGpuOnTheMachine::TearDown();
    }

    CommandEncoder* Encoder()
    {
        CommandEncoder* encoder = nullptr;
        // A non-fatal check is used because GoogleTest's fatal ones can only appear in functions
        // that return nothing. MakeTexture and MakeBuffer check their results the same way.
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        return encoder;
    }
    // Finishes, submits and waits for the encoder's work, then destroys the encoder.
    void Submit(CommandEncoder*& encoder)
    {
        // Take hands over the raw library handle, so this function has to release it itself, which
        // it does right after the submit.
        WGPUCommandBuffer handle = static_cast<WebGpuCommandBuffer*>(encoder->Finish())->Take();
        ASSERT_NE(handle, nullptr);
        const WebGpuApi& api = Own()->Api();
        WGPUQueue queue = static_cast<WebGpuQueue*>(device->GetQueue(QueueType::Graphics, 0))->Handle();
        api.wgpuQueueSubmitForIndex(queue, 1, &handle);
        api.wgpuCommandBufferRelease(handle);
        // The 1 asks the poll to wait, and the null index means all work submitted so far rather
        // than one submission. Without this wait, reading a buffer back or destroying it
        // afterwards would race with the GPU.
        api.wgpuDevicePoll(Own()->Handle(), 1, nullptr);
        pool->DestroyEncoder(encoder);
    }
    Texture* MakeTexture(TextureFormat format, uint32_t width, uint32_t height, uint32_t mips = 1, uint32_t layers = 1,
        uint32_t samples = 1)
    {
        TextureDesc desc;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.mipLevels = mips;
        desc.arrayLayers = layers;
        desc.sampleCount = samples;
        // One set of usages serves all the tests: textures are filled by copies, sampled and drawn
        // to by blits and mipmaps, and copied out again by ReadBack.
        desc.usage = TextureUsage::RenderTarget | TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc;
        // The multisampled texture is only cleared in a pass and then resolved, so it asks for
        // nothing but rendering. WebGPU does not allow copies between buffers and multisampled
        // textures, so Upload and ReadBack are not for it.
        if (samples > 1)
            desc.usage = TextureUsage::RenderTarget;
        Texture* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(desc, texture), kStatusOk);
        // Storing the pointer here is what gets the texture destroyed in TearDown, so tests must
        // not destroy it themselves.
        textures.push_back(texture);
        return texture;
    }
    Buffer* MakeBuffer(uint64_t size, MemoryLocation memory, BufferUsage usage)
    {
        BufferDesc desc;
        desc.size = size;
        desc.memory = memory;
        desc.usage = usage;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        return buffer;
    }
    // Describes a whole level of one layer. The row pitch is passed as the tight size, width times
    // 4 for the four-byte formats used here, for example 64 for 16 texels.
    static BufferTextureCopyRegion Region(uint32_t width, uint32_t height, uint32_t bytesPerRow, uint32_t level = 0,
        uint32_t layer = 0)
    {
        BufferTextureCopyRegion region;
        region.bytesPerRow = bytesPerRow;
        region.mipLevel = level;
        region.arrayLayer = layer;
        region.width = width;
        region.height = height;
        region.depth = 1;
        return region;
    }
    void Upload(Texture* texture, const std::vector<uint8_t>& bytes, const BufferTextureCopyRegion& region)
    {
        Buffer* staging = MakeBuffer(bytes.size(), MemoryLocation::CpuToGpu, BufferUsage::CopySrc);
        std::memcpy(staging->Map(), bytes.data(), bytes.size());
        // WebGPU refuses a submission that uses a buffer which is still mapped, so the bytes are
        // written and the buffer unmapped before the copy is submitted.
        staging->Unmap();
        CommandEncoder* encoder = Encoder();
        encoder->CopyBufferToTexture(staging, texture, region);
        Submit(encoder);
        device->DestroyBuffer(staging);
    }
    std::vector<uint8_t> ReadBack(Texture* texture, const BufferTextureCopyRegion& region)
    {
        // No padding is counted, so a 16 by 16 region with a pitch of 64 gives 1024 bytes, and the
        // result can be compared directly with the vector that was uploaded.
        const uint64_t size = uint64_t(region.bytesPerRow) * region.height;
        Buffer* readBack = MakeBuffer(size, MemoryLocation::GpuToCpu, BufferUsage::CopyDst);
        CommandEncoder* encoder = Encoder();
        encoder->CopyTextureToBuffer(texture, readBack, region);
        Submit(encoder);
        std::vector<uint8_t> bytes = MappedBytes(readBack, size);
        device->DestroyBuffer(readBack);
        return bytes;
    }
    // Gives repeatable bytes in which neighbours, rows and seeds differ, so a shifted row or a
    // swapped layer shows up. With seed 1, byte 1 is 37 + 101 = 138, and byte 16 is 592 + 101 + 13
    // = 706, which wraps to 194.
    static std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>((i * 37 + seed * 101 + (i >> 4) * 13) & 0xFF);
        return bytes;
    }

    // The drawing tests' triangle over the whole target in the colour solid.frag takes from push
    // constants, with a vertex buffer of its three corners.
    bool MakeSolidTriangle()
    {
        // Sixteen bytes for the fragment stage are exactly the four floats of one colour, as the
        // tests pass them.
        const PushConstantRange range[] = {{ShaderStage::Fragment, 0, 16, 1}};
        if (device->CreateShaderModule(ShaderModuleDesc{k_triangle_vert, sizeof k_triangle_vert, {}}, vertex) != kStatusOk ||
            device->CreateShaderModule(ShaderModuleDesc{k_solid_frag, sizeof k_solid_frag, {}}, fragment) != kStatusOk ||
            device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(range, 1), {}}, layout) != kStatusOk)
            return false;
        testing_support::TrianglePipelineDesc triangle(layout, vertex, fragment);
        if (device->CreateRenderPipeline(triangle.desc, pipeline) != kStatusOk)
            return false;
        // Three x, y pairs in clip space. The long edge runs from (3, -1) to (-1, 3) and passes
        // through (1, 1), so one triangle covers the whole target without a seam.
        const float corners[] = {-1, -1, 3, -1, -1, 3};
        vertices = MakeBuffer(sizeof corners, MemoryLocation::CpuToGpu, BufferUsage::Vertex);
        if (vertices == nullptr)
            return false;
        std::memcpy(vertices->Map(), corners, sizeof corners);
        vertices->Unmap();
        return true;
    }

    CommandPool* pool = nullptr;
    std::vector<Texture*> textures;
    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    PipelineLayout* layout = nullptr;
    RenderPipeline* pipeline = nullptr;
    Buffer* vertices = nullptr;
};

TEST_F(WebGpuRecordingOnTheMachine, TightlyPitchedRowsCopyBothWays)
{
    Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, 16, 16);
    const std::vector<uint8_t> source = Pattern(16 * 16 * 4, 1);
    // WebGPU wants the row pitch of a buffer copy to be a multiple of 256, and 64 is not. Equal
    // bytes after the round trip show that both directions cope with the tight pitch.
    Upload(texture, source, Region(16, 16, 64));
    EXPECT_EQ(ReadBack(texture, Region(16, 16, 64)), source);

    // One face of a cube of 1 × 1 faces, in 4-byte rows.
    Texture* cube = MakeTexture(TextureFormat::RGBA8Unorm, 1, 1, 1, 6);
    const std::vector<uint8_t> texel = {10, 20, 30, 40};
    Upload(cube, texel, Region(1, 1, 4, 0, 2));
    EXPECT_EQ(ReadBack(cube, Region(1, 1, 4, 0, 2)), texel);
    // The neighbouring face was never written and WebGPU textures start out as zero, so zeros here
    // prove that the upload touched face 2 alone.
    EXPECT_EQ(ReadBack(cube, Region(1, 1, 4, 0, 3)), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(WebGpuRecordingOnTheMachine, BlitsCopyEqualTexturesAndDrawBetweenFormats)
{
    Texture* source = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
    const std::vector<uint8_t> pixels = Pattern(8 * 8 * 4, 2);
    Upload(source, pixels, Region(8, 8, 32));
    Texture* same = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
    Texture* swapped = MakeTexture(TextureFormat::BGRA8Unorm, 8, 8);
    CommandEncoder* encoder = Encoder();
    // Size and format match, so this blit must reproduce the bytes exactly. The next one changes
    // the format, which a plain copy cannot do, so it has to be drawn.
    encoder->Blit(source, same);
    encoder->Blit(source, swapped);
    Submit(encoder);
    EXPECT_EQ(ReadBack(same, Region(8, 8, 32)), pixels);
    const std::vector<uint8_t> drawn = ReadBack(swapped, Region(8, 8, 32));
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        const int order[4] = {2, 1, 0, 3}; // BGRA from RGBA
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(drawn[i + c]) - int(pixels[i + order[c]])));
    }
    // The drawn path goes through sampling and rounding back to eight bits, so one step of
    // difference is allowed.
    EXPECT_LE(worst, 1);
    // One pipeline after two blits shows that only the format-changing one was drawn; the equal
    // one went through as a copy.
    EXPECT_EQ(Own()->BlitHelper().PipelineCount(), 1u);
}

TEST_F(WebGpuRecordingOnTheMachine, EachMipLevelIsTheAverageOfTheLevelAbove)
{
    constexpr uint32_t kSize = 8;
    // Four levels take 8 texels down to 4, 2 and 1, and two layers with different seeds make sure
    // that each layer is reduced from its own contents.
    Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, kSize, kSize, 4, 2);
    for (uint32_t layer = 0; layer < 2; ++layer)
        Upload(texture, Pattern(kSize * kSize * 4, 3 + layer), Region(kSize, kSize, kSize * 4, 0, layer));
    CommandEncoder* encoder = Encoder();
    encoder->GenerateMipmaps(texture);
    Submit(encoder);
    for (uint32_t layer = 0; layer < 2; ++layer)
    {
        std::vector<uint8_t> above = ReadBack(texture, Region(kSize, kSize, kSize * 4, 0, layer));
        for (uint32_t level = 1; level < 4; ++level)
        {
            const uint32_t size = kSize >> level;
            const std::vector<uint8_t> here = ReadBack(texture, Region(size, size, size * 4, level, layer));
            int worst = 0;
            for (uint32_t y = 0; y < size; ++y)
            {
                for (uint32_t x = 0; x < size; ++x)
                {
                    for (uint32_t c = 0; c < 4; ++c)
                    {
                        // Reads channel c from the level above, which is twice as wide. For texel
                        // (1, 0) of a level, the four calls below read (2, 0), (3, 0), (2, 1) and
                        // (3, 1).
                        auto at = [&](uint32_t ax, uint32_t ay) { return int(above[(ay * size * 2 + ax) * 4 + c]); };
                        const double mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4.0;
                        // The difference is rounded to the nearest whole step, so the limit of 1
                        // below admits anything under 1.5.
                        worst = std::max(worst, int(std::abs(here[(y * size + x) * 4 + c] - mean) + 0.5));
                    }
                }
            }
            EXPECT_LE(worst, 1) << "layer " << layer << " level " << level;
            // The next level is measured against the texels read back here, not against ideal
            // averages, so rounding does not build up from level to level.
            above = here;
        }
    }
}

TEST_F(WebGpuRecordingOnTheMachine, IntegerTexturesGetNoMipmapsAndOneLine)
{
    Texture* texture = MakeTexture(TextureFormat::RGBA8Uint, 8, 8, 4);
    CommandEncoder* encoder = Encoder();
    encoder->GenerateMipmaps(texture);
    // The encoder must still finish and submit properly after the refused call, since nothing was
    // recorded for it.
    Submit(encoder);
    const std::vector<std::string> expected = {
        "[webgpu] blit: format RGBA8Uint cannot be sampled with filtering; nothing recorded"};
    // The whole list is compared, so the line must appear once for the texture and not once for
    // each of its three lower levels.
    EXPECT_EQ(g_log.errors, expected);
    // The expected line is removed because an error still in the log would fail the test.
    g_log.errors.clear();
}

TEST_F(WebGpuRecordingOnTheMachine, AMultisampledTargetResolvesToItsClearColour)
{
    Texture* multisampled = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8, 1, 1, 4);
    Texture* resolved = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(multisampled, TextureViewDesc{}, view), kStatusOk);
    CommandEncoder* encoder = Encoder();
    RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments[0].view = view;
    desc.colorAttachments[0].clearColor = ClearColor{0.25f, 0.5f, 0.75f, 1.0f};
    // The pass has no draws: its clear alone fills all the samples, so the resolved average must
    // be the clear colour itself.
    encoder->BeginRenderPass(desc)->End();
    encoder->ResolveTexture(multisampled, resolved);
    Submit(encoder);
    device->DestroyTextureView(view);
    const std::vector<uint8_t> pixels = ReadBack(resolved, Region(8, 8, 32));
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        // These are the clear values times 255: 0.25 gives 63.75, 0.5 gives 127.5 and 0.75 gives
        // 191.25. The tolerance of 1 covers either way of rounding, and alpha at 1.0 has to be
        // exact.
        ASSERT_NEAR(pixels[i], 64, 1) << i;
        ASSERT_NEAR(pixels[i + 1], 128, 1) << i;
        ASSERT_NEAR(pixels[i + 2], 191, 1) << i;
        ASSERT_EQ(pixels[i + 3], 255) << i;
    }
}

// solid.frag takes its colour from push constants, which this library (no immediates) gets as
// the emulated uniform block at group 1.
TEST_F(WebGpuRecordingOnTheMachine, PushConstantColoursDrawInAScissoredPassAndThroughABundle)
{
    ASSERT_TRUE(MakeSolidTriangle());

    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 1};
    RenderBundleDesc bundleDesc;
    bundleDesc.colorFormatCount = 1;
    // A bundle can only run in a pass whose attachment formats match the ones declared here, so
    // this must agree with bundleTarget.
    bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    RenderBundleEncoder* bundleEncoder = pool->CreateRenderBundleEncoder(bundleDesc);
    ASSERT_NE(bundleEncoder, nullptr);
    // WebGPU bundles inherit nothing from the pass that runs them, so the pipeline, the constants
    // and the vertex buffer are all set inside the bundle.
    bundleEncoder->SetPipeline(pipeline);
    bundleEncoder->SetPushConstants(ShaderStage::Fragment, 0, sizeof green, green);
    bundleEncoder->SetVertexBuffer(0, vertices, 0);
    bundleEncoder->Draw(3, 1, 0, 0);
    RenderBundle* bundle = bundleEncoder->Finish();
    ASSERT_NE(bundle, nullptr);

    Texture* passTarget = MakeTexture(TextureFormat::RGBA8Unorm, 16, 16);
    Texture* bundleTarget = MakeTexture(TextureFormat::RGBA8Unorm, 16, 16);
    TextureView* passView = nullptr;
    TextureView* bundleView = nullptr;
    ASSERT_EQ(device->CreateTextureView(passTarget, TextureViewDesc{}, passView), kStatusOk);
    ASSERT_EQ(device->CreateTextureView(bundleTarget, TextureViewDesc{}, bundleView), kStatusOk);
    CommandEncoder* encoder = Encoder();
    RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments[0].view = passView;
    // Clearing to transparent black, which neither drawing colour equals, makes untouched pixels
    // easy to tell from drawn ones.
    desc.colorAttachments[0].clearColor = ClearColor{0, 0, 0, 0};
    RenderPassEncoder* pass = encoder->BeginRenderPass(desc);
    pass->SetPipeline(pipeline);
    pass->SetVertexBuffer(0, vertices, 0);
    pass->SetScissor(-4, -4, 12, 12); // past the target: only (0, 0) to (8, 8) is drawn
    pass->SetPushConstants(ShaderStage::Fragment, 0, sizeof red, red);
    pass->Draw(3, 1, 0, 0);
    pass->End();
    // The same description is used again with only the view swapped. The earlier scissor ended
    // with its pass, so the bundle draws over the full target.
    desc.colorAttachments[0].view = bundleView;
    pass = encoder->BeginRenderPass(desc);
    RenderBundle* const bundles[] = {bundle};
    pass->ExecuteBundles(Span<RenderBundle* const>(bundles, 1));
    pass->End();
    // Both passes run in one submission, so the red and the green constants must be alive side by
    // side when the GPU reads them; one overwriting the other would change a colour below.
    Submit(encoder);

    const std::vector<uint8_t> passPixels = ReadBack(passTarget, Region(16, 16, 64));
    const std::vector<uint8_t> bundlePixels = ReadBack(bundleTarget, Region(16, 16, 64));
    auto pixel = [](const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
        return std::vector<uint8_t>(pixels.begin() + (y * 16 + x) * 4, pixels.begin() + (y * 16 + x) * 4 + 4);
    };
    EXPECT_EQ(pixel(passPixels, 3, 3), (std::vector<uint8_t>{255, 0, 0, 255}));
    // Pixel (12, 12) lies outside the scissored 8 by 8 corner and keeps the clear colour. The same
    // pixel in the bundle's target must be green, since no scissor applied there.
    EXPECT_EQ(pixel(passPixels, 12, 12), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(bundlePixels, 12, 12), (std::vector<uint8_t>{0, 255, 0, 255}));

    device->DestroyTextureView(bundleView);
    device->DestroyTextureView(passView);
}

TEST_F(WebGpuRecordingOnTheMachine, DepthPassesOcclusionQueriesAndIndirectDrawsRecordWithoutErrors)
{
    ASSERT_TRUE(MakeSolidTriangle());
    // Stencil operations are asked for on both; the library takes them only where there is stencil.
    for (TextureFormat format : {TextureFormat::Depth32Float, TextureFormat::Depth24PlusStencil8})
    {
        TextureDesc depthDesc;
        depthDesc.format = format;
        depthDesc.width = 16;
        depthDesc.height = 16;
        depthDesc.usage = TextureUsage::DepthStencil;
        Texture* depth = nullptr;
        ASSERT_EQ(device->CreateTexture(depthDesc, depth), kStatusOk);
        textures.push_back(depth);
        TextureView* view = nullptr;
        ASSERT_EQ(device->CreateTextureView(depth, TextureViewDesc{}, view), kStatusOk);
        RenderPassDesc desc;
        // The pass has a depth attachment and no colour at all, and draws nothing. What is tested
        // is that its load, store and scissor settings record without an error line.
        desc.hasDepthStencil = true;
        desc.depthStencilAttachment.view = view;
        desc.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
        desc.depthStencilAttachment.clearDepth = 1.0f;
        desc.depthStencilAttachment.stencilLoadOp = LoadOp::Clear;
        desc.depthStencilAttachment.stencilStoreOp = StoreOp::Store;
        CommandEncoder* encoder = Encoder();
        RenderPassEncoder* pass = encoder->BeginRenderPass(desc);
        // WebGPU requires the scissor to lie within the attachment, and this one does not. Cut to
        // the 16 by 16 target it covers x from 0 to 16 and y from 4 to 16.
        pass->SetScissor(-8, 4, 100, 100);
        pass->End();
        Submit(encoder);
        device->DestroyTextureView(view);
    }

    // Two indirect draws of the whole triangle, the second counted by an occlusion query.
    const uint32_t records[] = {3, 1, 0, 0, 3, 1, 0, 0};
    Buffer* args = MakeBuffer(sizeof records, MemoryLocation::CpuToGpu, BufferUsage::Indirect);
    std::memcpy(args->Map(), records, sizeof records);
    args->Unmap();
    QuerySet* queries = nullptr;
    ASSERT_EQ(device->CreateQuerySet(QuerySetDesc{QueryType::Occlusion, 8, {}}, queries), kStatusOk);
    // Room for all eight results at 8 bytes each.
    Buffer* results = MakeBuffer(64, MemoryLocation::GpuToCpu, BufferUsage::CopyDst);
    Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 16, 16);
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(target, TextureViewDesc{}, view), kStatusOk);
    CommandEncoder* encoder = Encoder();
    RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments[0].view = view;
    // WebGPU wants the query set named when the pass begins; a query begun later in the pass can
    // only write to that set.
    desc.occlusionQuerySet = queries;
    const float blue[4] = {0, 0, 1, 1};
    RenderPassEncoder* pass = encoder->BeginRenderPass(desc);
    pass->SetPipeline(pipeline);
    pass->SetVertexBuffer(0, vertices, 0);
    pass->SetPushConstants(ShaderStage::Fragment, 0, sizeof blue, blue);
    pass->DrawIndirect(args, 0, 1, 0);
    pass->BeginOcclusionQuery(queries, 0);
    // Draws from the second record. Only this draw sits between the begin and end calls, so it
    // alone feeds query 0.
    pass->DrawIndirect(args, 16, 1, 16);
    pass->EndOcclusionQuery(queries, 0);
    pass->End();
    // The scratch size is not part of the RHI's interface, so the test needs the WebGPU encoder's
    // own type to read it.
    WebGpuCommandEncoder* own = static_cast<WebGpuCommandEncoder*>(encoder);
    encoder->ResolveQuerySet(queries, 0, 4, results, 0);
    encoder->ResolveQuerySet(queries, 0, 2, results, 0);
    // Four results need 32 bytes and the following two only 16, so an unchanged 32 shows that the
    // smaller resolve reused the existing scratch space. Eight results then make it grow to 64.
    EXPECT_EQ(own->QueryScratchSize(), 32u);
    encoder->ResolveQuerySet(queries, 0, 8, results, 0);
    EXPECT_EQ(own->QueryScratchSize(), 64u);
    Submit(encoder);
    // Mapping is only valid here because Submit has waited. All three resolves start at query 0
    // and write to offset 0, so the first value is query 0's in each case.
    const uint64_t* counted = static_cast<const uint64_t*>(results->Map());
    ASSERT_NE(counted, nullptr);
    EXPECT_GT(counted[0], 0u) << "the triangle covers the target";
    results->Unmap();
    const std::vector<uint8_t> pixels = ReadBack(target, Region(16, 16, 64));
    // Pixel 100 is x 4, y 6 in a target 16 wide, and blue there shows that the push constants
    // reach indirect draws too.
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 4 * 100, pixels.begin() + 4 * 101), (std::vector<uint8_t>{0, 0, 255, 255}));

    device->DestroyTextureView(view);
    device->DestroyBuffer(results);
    device->DestroyQuerySet(queries);
    device->DestroyBuffer(args);
}

} // namespace
} // namespace foundation::rhi::webgpu
