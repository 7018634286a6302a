// The sprite renderer on the machine's Vulkan device (lavapipe in CI) with the validation layer and
// its synchronization checks on, against the real "sprite" shader: how draw lists split into
// instanced draws, what happens when the instance ring runs out, texture groups of resized views,
// and frames read back to see that every run reaches the target with the blending it asked for.
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

constexpr uint32_t kSpriteWidth = 40;
constexpr uint32_t kSpriteHeight = 32;

// Stands in for the mesh renderer in mixed draw lists: takes its runs and draws nothing.
class SilentRenderer final : public Renderer
{
public:
    core::Span<const uint16_t> SupportedCategories() const override { return core::Span<const uint16_t>(kCats, 1); }
    void Resolve(const RenderRecordContext&, core::Span<const DrawItem> items, core::Array<ResolvedDraw>&) override
    {
        ++calls;
        itemsSeen += static_cast<uint32_t>(items.Size());
    }
    static constexpr uint16_t kCats[] = {category::kTransparent};
    uint32_t calls = 0;
    uint32_t itemsSeen = 0;
};

class SpriteRendererVulkanTest : public VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(*device, files, shaders::ShaderPackPolicy::CompileOnly));
        retire.Initialize(device, 2);
        renderer = std::make_unique<SpriteRenderer>(*device, *host->System(), 2);
        renderer->SetRetireQueue(&retire);
        ASSERT_EQ(renderer->Initialize(), 0);
        MakeTexture(4, 4, textureA, viewA);
        MakeTexture(2, 2, textureB, viewB);
    }

    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            if (renderer)
                renderer->Shutdown();
            renderer.reset();
            retire.Flush();
            for (rhi::TextureView** view : {&viewA, &viewB})
                if (*view)
                    device->DestroyTextureView(*view);
            for (rhi::Texture** texture : {&textureA, &textureB})
                if (*texture)
                    device->DestroyTexture(*texture);
            host.reset();
        }
        VulkanTest::TearDown();
    }

    // An opaque white texture of the given size.
    void MakeTexture(uint32_t width, uint32_t height, rhi::Texture*& texture, rhi::TextureView*& view)
    {
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.width = width;
        desc.height = height;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        ASSERT_EQ(device->CreateTexture(desc, texture), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(texture, {}, view), rhi::kStatusOk);
        const std::vector<uint8_t> texels(width * height * 4, 255);
        rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->CreateTransferBatch(batch), rhi::kStatusOk);
        rhi::TextureDataLayout layout;
        layout.bytesPerRow = width * 4;
        layout.rowsPerImage = height;
        batch->WriteTexture(texture, core::Span<const uint8_t>(texels.data(), texels.size()), layout,
                            {width, height, 1}, 0, 0);
        EXPECT_EQ(batch->Submit(), 0);
        queue->DestroyTransferBatch(batch);
    }

    static SpriteRenderData Sprite(rhi::TextureView* texture, bool additive = false)
    {
        SpriteRenderData sprite;
        sprite.rendererId = 1;
        sprite.texture = texture;
        sprite.additive = additive ? 1 : 0;
        sprite.orientation = static_cast<uint32_t>(SpriteOrientation::WorldAligned);
        sprite.boundsCenter = {0.0f, 0.0f, 0.5f};
        return sprite;
    }

    // One frame's resolve of `sprites` (all of them one run of the dispatcher).
    std::vector<ResolvedDraw> ResolveOnce(const std::vector<SpriteRenderData>& sprites, uint32_t drawCount)
    {
        std::vector<DrawItem> items;
        for (const SpriteRenderData& sprite : sprites)
            items.push_back(DrawItem{0, &sprite});
        renderer->PrepareFrame(drawCount, 0);
        core::Array<ResolvedDraw> out;
        renderer->Resolve(RenderRecordContext{}, core::Span<const DrawItem>(items.data(), items.size()), out);
        renderer->FinishFrame();
        return std::vector<ResolvedDraw>(out.Data(), out.Data() + out.Size());
    }

    // Records `draws` into a cleared colour target (with a far depth buffer unless `withDepth` is
    // false) and reads it back.
    std::vector<uint8_t> Render(const core::Array<ResolvedDraw>& draws, const float (&clear)[4], bool withDepth = true)
    {
        rhi::TextureDesc targetDesc = rhi::TextureDesc::RenderTarget(rhi::TextureFormat::RGBA8Unorm, kSpriteWidth, kSpriteHeight);
        targetDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        rhi::Texture* target = nullptr;
        rhi::TextureView* targetView = nullptr;
        rhi::Texture* depth = nullptr;
        rhi::TextureView* depthView = nullptr;
        EXPECT_EQ(device->CreateTexture(targetDesc, target), rhi::kStatusOk);
        EXPECT_EQ(device->CreateTextureView(target, {}, targetView), rhi::kStatusOk);
        EXPECT_EQ(device->CreateTexture(rhi::TextureDesc::DepthBuffer(rhi::TextureFormat::Depth32Float, kSpriteWidth, kSpriteHeight),
                                        depth),
                  rhi::kStatusOk);
        rhi::TextureViewDesc depthViewDesc;
        depthViewDesc.aspect = rhi::TextureAspect::DepthOnly;
        EXPECT_EQ(device->CreateTextureView(depth, depthViewDesc, depthView), rhi::kStatusOk);
        rhi::BufferDesc readBackDesc;
        readBackDesc.size = kSpriteWidth * kSpriteHeight * 4;
        readBackDesc.usage = rhi::BufferUsage::CopyDst;
        readBackDesc.memory = rhi::MemoryLocation::GpuToCpu;
        rhi::Buffer* readBack = nullptr;
        EXPECT_EQ(device->CreateBuffer(readBackDesc, readBack), rhi::kStatusOk);
        rhi::CommandPool* pool = nullptr;
        EXPECT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
        rhi::CommandEncoder* encoder = nullptr;
        EXPECT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);

        std::vector<uint8_t> pixels;
        if (target && depth && readBack && encoder)
        {
            encoder->TransitionTexture(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            if (withDepth)
                encoder->TransitionTexture(depth, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
            rhi::RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = targetView;
            pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
            pass.colorAttachments[0].clearColor = {clear[0], clear[1], clear[2], clear[3]};
            pass.hasDepthStencil = withDepth;
            pass.depthStencilAttachment.view = depthView;
            pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
            pass.depthStencilAttachment.clearDepth = 0.0f;
            rhi::RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
            EXPECT_NE(passEncoder, nullptr);
            if (passEncoder)
            {
                passEncoder->SetViewport(0, 0, kSpriteWidth, kSpriteHeight, 0, 1);
                passEncoder->SetScissor(0, 0, kSpriteWidth, kSpriteHeight);
                for (const ResolvedDraw& draw : draws)
                    EmitDraw(*passEncoder, draw);
                passEncoder->End();
            }
            encoder->TransitionTexture(target, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySource);
            rhi::BufferTextureCopyRegion region;
            region.width = kSpriteWidth;
            region.height = kSpriteHeight;
            region.depth = 1;
            encoder->CopyTextureToBuffer(target, readBack, region);
            encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
            rhi::CommandBuffer* commands = encoder->Finish();
            EXPECT_NE(commands, nullptr);
            rhi::CommandBuffer* const list[] = {commands};
            rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
            EXPECT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1)), rhi::kStatusOk);
            queue->WaitIdle();
            if (const auto* mapped = static_cast<const uint8_t*>(readBack->Map()))
                pixels.assign(mapped, mapped + readBackDesc.size);
        }
        if (encoder)
            pool->DestroyEncoder(encoder);
        if (pool)
            device->DestroyCommandPool(pool);
        device->DestroyBuffer(readBack);
        device->DestroyTextureView(depthView);
        device->DestroyTexture(depth);
        device->DestroyTextureView(targetView);
        device->DestroyTexture(target);
        return pixels;
    }

    static const uint8_t* Pixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
    {
        return &pixels[(y * kSpriteWidth + x) * 4];
    }

    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    GpuRetireQueue retire;
    std::unique_ptr<SpriteRenderer> renderer;
    rhi::Texture* textureA = nullptr;
    rhi::TextureView* viewA = nullptr;
    rhi::Texture* textureB = nullptr;
    rhi::TextureView* viewB = nullptr;
};

TEST_F(SpriteRendererVulkanTest, RunsOfOneTextureAndBlendModeBecomeOneInstancedDraw)
{
    if (!device)
        return;
    struct Case
    {
        const char* name;
        std::vector<std::pair<char, bool>> sprites; // texture, additive
        std::vector<uint32_t> instances;
    };
    const Case cases[] = {
        {"A A B", {{'A', false}, {'A', false}, {'B', false}}, {2, 1}},
        {"A B A", {{'A', false}, {'B', false}, {'A', false}}, {1, 1, 1}},
        {"A A+", {{'A', false}, {'A', true}}, {1, 1}},
        {"A+ A+ A+", {{'A', true}, {'A', true}, {'A', true}}, {3}},
    };
    for (const Case& test : cases)
    {
        std::vector<SpriteRenderData> sprites;
        for (const auto& [texture, additive] : test.sprites)
            sprites.push_back(Sprite(texture == 'A' ? viewA : viewB, additive));
        const std::vector<ResolvedDraw> draws = ResolveOnce(sprites, static_cast<uint32_t>(sprites.size()));
        ASSERT_EQ(draws.size(), test.instances.size()) << test.name;
        uint64_t firstInstance = 0;
        for (size_t i = 0; i < draws.size(); ++i)
        {
            const ResolvedDraw& draw = draws[i];
            EXPECT_EQ(draw.instanceCount, test.instances[i]) << test.name;
            EXPECT_EQ(draw.indexCount, 6u);
            EXPECT_EQ(draw.indexBuffer, renderer->IndexBuffer());
            EXPECT_EQ(draw.indexFormat, rhi::IndexFormat::Uint16);
            EXPECT_EQ(draw.vertexBuffer0, renderer->InstanceRing().Buffer());
            EXPECT_EQ(draw.vertexOffset0 % SpriteRenderer::kInstanceBytes, 0u);
            EXPECT_EQ(draw.group0HasOffset, 1);
            EXPECT_NE(draw.group1, nullptr);
            if (i > 0)
            {
                EXPECT_EQ(draw.vertexOffset0, firstInstance + uint64_t(test.instances[i - 1]) * 96) << test.name;
            }
            firstInstance = draw.vertexOffset0;
        }
    }
    // The additive case drew with a second pipeline; the first case's two textures have groups.
    const std::vector<ResolvedDraw> mixed = ResolveOnce({Sprite(viewA), Sprite(viewA, true)}, 2);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_NE(mixed[0].pipeline, mixed[1].pipeline);
    EXPECT_EQ(mixed[0].group1, mixed[1].group1);
    EXPECT_EQ(renderer->Pipelines().Size(), 2u);
    EXPECT_EQ(renderer->TextureGroupCount(), 2u);
}

TEST_F(SpriteRendererVulkanTest, RunsThatDoNotFitTheReservedSlotsAreSkippedAndTheRestDraw)
{
    if (!device)
        return;
    // Three slots reserved: A takes one, the two B need two of the two left, C finds none.
    const std::vector<SpriteRenderData> sprites = {Sprite(viewA), Sprite(viewB), Sprite(viewB), Sprite(viewA),
                                                   Sprite(viewA)};
    const std::vector<ResolvedDraw> draws = ResolveOnce(sprites, 3);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].instanceCount, 1u);
    EXPECT_EQ(draws[1].instanceCount, 2u);
    // A run longer than the whole frame's room (the ring keeps its three slots) is skipped, and the
    // next single one still fits.
    const std::vector<ResolvedDraw> later =
        ResolveOnce({Sprite(viewA), Sprite(viewA), Sprite(viewA), Sprite(viewA), Sprite(viewB)}, 1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].instanceCount, 1u);
    EXPECT_EQ(later[0].group1, renderer->EnsureTextureBindGroup(viewB));
}

TEST_F(SpriteRendererVulkanTest, AResizedTextureViewGetsANewGroupAndTheOldOneIsRetired)
{
    if (!device)
        return;
    EXPECT_EQ(renderer->EnsureTextureBindGroup(nullptr), nullptr);
    rhi::BindGroup* first = renderer->EnsureTextureBindGroup(viewA);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(renderer->EnsureTextureBindGroup(viewA), first);
    const uint64_t pending = retire.PendingCount();

    // The view object now stands for a texture of another size, as when a texture is recreated.
    rhi::Texture* original = viewA->texture;
    rhi::Texture* resized = nullptr;
    rhi::TextureView* resizedView = nullptr;
    MakeTexture(8, 4, resized, resizedView);
    viewA->texture = resized;
    rhi::BindGroup* second = renderer->EnsureTextureBindGroup(viewA);
    viewA->texture = original;
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(renderer->TextureGroupCount(), 1u);
    // Frames in flight may still sample through the old group: it waits in the retire queue.
    EXPECT_EQ(retire.PendingCount(), pending + 1);
    device->WaitIdle();
    device->DestroyTextureView(resizedView);
    device->DestroyTexture(resized);
}

// Back-to-front lists interleave sprites with other renderers' items, so a pass calls Resolve once
// per sprite run; every one of twenty runs must draw, each with its own colour in its own cell.
TEST_F(SpriteRendererVulkanTest, TwentyRunsInterleavedWithOtherRenderersAllReachTheTarget)
{
    if (!device)
        return;
    RendererRegistry registry;
    SilentRenderer meshes;
    registry.Register(&meshes);
    registry.Register(renderer.get());
    ASSERT_EQ(renderer->RendererId(), 1u);

    constexpr uint32_t kRuns = 20;
    std::vector<SpriteRenderData> sprites(kRuns);
    std::vector<RenderData> others(kRuns);
    std::vector<DrawItem> items;
    for (uint32_t k = 0; k < kRuns; ++k)
    {
        SpriteRenderData& sprite = sprites[k];
        sprite = Sprite(k % 2 == 0 ? viewA : viewB, false);
        const uint32_t column = k % 5;
        const uint32_t row = k / 5;
        // Cells of 8 x 8 pixels: NDC steps of 0.4 across and 0.5 down.
        sprite.boundsCenter = {-0.8f + 0.4f * column, -0.75f + 0.5f * row, 0.5f};
        sprite.size = {0.2f, 0.25f};
        sprite.tint = {(k + 1) / 20.0f, 1.0f - (k + 1) / 40.0f, 0.25f, 1.0f};
        others[k].rendererId = 0;
        others[k].category = category::kTransparent;
        items.push_back(DrawItem{0, &others[k]});
        items.push_back(DrawItem{0, &sprite});
    }
    renderer->PrepareFrame(static_cast<uint32_t>(items.size()), 0);
    core::Array<ResolvedDraw> draws;
    RenderRecordContext context;
    context.colorFormat = rhi::TextureFormat::RGBA8Unorm;
    const uint32_t runs = ResolveRuns(registry, context, core::Span<const DrawItem>(items.data(), items.size()),
                                      ResolveKind::Draw, true, [](const RenderData&) { return true; }, draws);
    renderer->FinishFrame();
    EXPECT_EQ(runs, 2 * kRuns);
    EXPECT_EQ(meshes.calls, kRuns);
    ASSERT_EQ(draws.Size(), kRuns);
    // One pass, one camera: the runs share a single view block.
    for (const ResolvedDraw& draw : draws)
        EXPECT_EQ(draw.group0Offset, draws[0].group0Offset);

    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const std::vector<uint8_t> pixels = Render(draws, clear);
    ASSERT_EQ(pixels.size(), size_t(kSpriteWidth) * kSpriteHeight * 4);
    std::set<uint32_t> reds;
    for (uint32_t k = 0; k < kRuns; ++k)
    {
        const uint32_t x = (k % 5) * 8 + 4;
        const uint32_t y = (k / 5) * 8 + 4;
        // The rows may be flipped by the device's clip space; both layouts put each sprite in a cell.
        const uint8_t* pixel = Pixel(pixels, x, y);
        // An 8-bit unorm target stores display colours: the blue tint 0.25 comes out sRGB-encoded.
        EXPECT_NEAR(pixel[2], 137, 2) << "cell " << k;
        reds.insert(pixel[0]);
        // Between the cells the clear colour stays.
        EXPECT_EQ(Pixel(pixels, (k % 5) * 8, (k / 5) * 8)[2], 0) << "cell corner " << k;
    }
    EXPECT_EQ(reds.size(), kRuns);
}

TEST_F(SpriteRendererVulkanTest, AlphaSpritesBlendOverTheTargetAndAdditiveOnesAddToIt)
{
    if (!device)
        return;
    SpriteRenderData alpha = Sprite(viewA, false);
    alpha.boundsCenter = {-0.5f, 0.0f, 0.5f};
    alpha.tint = {1.0f, 0.0f, 0.0f, 0.5f};
    SpriteRenderData additive = Sprite(viewA, true);
    additive.boundsCenter = {0.5f, 0.0f, 0.5f};
    additive.tint = {0.0f, 1.0f, 0.0f, 0.5f};
    // Behind the far plane of reversed depth (depth below the cleared 0): tested away.
    SpriteRenderData hidden = Sprite(viewB, false);
    hidden.boundsCenter = {0.0f, 0.75f, -0.5f};
    hidden.tint = {1.0f, 1.0f, 1.0f, 1.0f};
    const SpriteRenderData* list[] = {&alpha, &additive, &hidden};
    std::vector<DrawItem> items;
    for (const SpriteRenderData* sprite : list)
        items.push_back(DrawItem{0, sprite});

    renderer->PrepareFrame(3, 0);
    RenderRecordContext context;
    context.colorFormat = rhi::TextureFormat::RGBA8Unorm;
    core::Array<ResolvedDraw> draws;
    renderer->Resolve(context, core::Span<const DrawItem>(items.data(), items.size()), draws);
    renderer->FinishFrame();
    ASSERT_EQ(draws.Size(), 3u);

    const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const std::vector<uint8_t> pixels = Render(draws, clear);
    ASSERT_FALSE(pixels.empty());
    const uint8_t* blended = Pixel(pixels, kSpriteWidth / 4, kSpriteHeight / 2);
    EXPECT_NEAR(blended[0], 128, 2); // 1 x 0.5 + 0 x 0.5
    EXPECT_NEAR(blended[1], 0, 2);
    EXPECT_NEAR(blended[2], 128, 2); // 0 + 1 x 0.5
    const uint8_t* added = Pixel(pixels, 3 * kSpriteWidth / 4, kSpriteHeight / 2);
    EXPECT_NEAR(added[0], 0, 2);
    EXPECT_NEAR(added[1], 128, 2); // 0.5 x 1 + 0
    EXPECT_NEAR(added[2], 255, 2); // the destination kept
    for (const uint32_t y : {kSpriteHeight / 8, 7 * kSpriteHeight / 8})
    {
        const uint8_t* untouched = Pixel(pixels, kSpriteWidth / 2, y);
        EXPECT_EQ(untouched[0], 0);
        EXPECT_EQ(untouched[2], 255);
    }
}

// A pass without a depth attachment (a 2D overlay) gets pipelines without depth state, kept apart
// from the depth pass's: the same renderer then draws into both (a pipeline of the other pass
// would not match its attachments), with nothing for the validation layer to report.
TEST_F(SpriteRendererVulkanTest, APassWithoutDepthGetsItsOwnPipelinesAndDrawsEverySprite)
{
    if (!device)
        return;
    SpriteRenderData left = Sprite(viewA, false);
    left.boundsCenter = {-0.5f, 0.0f, 0.5f};
    left.tint = {1.0f, 0.0f, 0.0f, 1.0f};
    SpriteRenderData right = Sprite(viewB, true);
    right.boundsCenter = {0.5f, 0.0f, 0.5f};
    right.tint = {0.0f, 1.0f, 0.0f, 1.0f};
    const DrawItem items[] = {DrawItem{0, &left}, DrawItem{0, &right}};
    const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};

    for (const rhi::TextureFormat depthFormat : {rhi::TextureFormat::Undefined, rhi::TextureFormat::Depth32Float})
    {
        SCOPED_TRACE(depthFormat == rhi::TextureFormat::Undefined ? "without depth" : "with depth");
        const bool withDepth = depthFormat != rhi::TextureFormat::Undefined;
        RenderRecordContext context;
        context.colorFormat = rhi::TextureFormat::RGBA8Unorm;
        context.depthFormat = depthFormat;
        renderer->PrepareFrame(2, 0);
        core::Array<ResolvedDraw> draws;
        renderer->Resolve(context, core::Span<const DrawItem>(items, 2), draws);
        renderer->FinishFrame();
        ASSERT_EQ(draws.Size(), 2u);
        EXPECT_EQ(renderer->DepthFormat(), depthFormat);

        const std::vector<uint8_t> pixels = Render(draws, clear, withDepth);
        ASSERT_FALSE(pixels.empty());
        const uint8_t* red = Pixel(pixels, kSpriteWidth / 4, kSpriteHeight / 2);
        EXPECT_EQ(red[0], 255);
        EXPECT_EQ(red[2], 0);
        const uint8_t* added = Pixel(pixels, 3 * kSpriteWidth / 4, kSpriteHeight / 2);
        EXPECT_EQ(added[0], 0);
        EXPECT_EQ(added[1], 255);
        EXPECT_EQ(added[2], 255); // additive: the cleared blue kept
    }
    // Alpha and additive, for each of the two depth formats.
    ASSERT_EQ(renderer->Pipelines().Size(), 4u);
    std::set<rhi::RenderPipeline*> distinct;
    for (const SpriteRenderer::PipelineEntry& entry : renderer->Pipelines())
        distinct.insert(entry.pipeline);
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(renderer->Pipelines()[0].depthFormat, rhi::TextureFormat::Undefined);
    EXPECT_EQ(renderer->Pipelines()[3].depthFormat, rhi::TextureFormat::Depth32Float);
}

// Seen from the side (the camera on +X looking at the origin), a world-aligned quad is edge-on and
// covers nothing; the camera-facing kinds and explicit axes across the view face the camera.
TEST_F(SpriteRendererVulkanTest, EachOrientationTurnsTheQuadAsItsKindSays)
{
    if (!device)
        return;
    RenderRecordContext context;
    context.colorFormat = rhi::TextureFormat::RGBA8Unorm;
    context.cameraView = core::Float4x4::LookAtRH({5.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    core::Float4x4 projection = core::Float4x4::Identity();
    projection.m[2][2] = 0.0f;
    projection.m[3][2] = 0.5f; // every point at depth 0.5
    context.viewProj = context.cameraView * projection;
    struct Case
    {
        SpriteOrientation orientation;
        core::Float3 right;
        bool covers;
    };
    const Case cases[] = {
        {SpriteOrientation::CameraFacing, {1, 0, 0}, true},
        {SpriteOrientation::CameraFacingY, {1, 0, 0}, true},
        {SpriteOrientation::WorldAligned, {1, 0, 0}, false},
        {SpriteOrientation::ExplicitAxes, {0, 0, 1}, true},
        {SpriteOrientation::ExplicitAxes, {1, 0, 0}, false},
    };
    for (const Case& test : cases)
    {
        SpriteRenderData sprite = Sprite(viewA, false);
        sprite.boundsCenter = {0.0f, 0.0f, 0.0f};
        sprite.orientation = static_cast<uint32_t>(test.orientation);
        sprite.rightAxis = test.right;
        sprite.tint = {0.0f, 1.0f, 0.0f, 1.0f};
        const DrawItem item{0, &sprite};
        renderer->PrepareFrame(1, 0);
        core::Array<ResolvedDraw> draws;
        renderer->Resolve(context, core::Span<const DrawItem>(&item, 1), draws);
        renderer->FinishFrame();
        ASSERT_EQ(draws.Size(), 1u);
        const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const std::vector<uint8_t> pixels = Render(draws, clear);
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(Pixel(pixels, kSpriteWidth / 2 + 3, kSpriteHeight / 2 + 3)[1], test.covers ? 255 : 0)
            << "orientation " << static_cast<uint32_t>(test.orientation);
    }
}

} // namespace
} // namespace foundation::render
