// Whole frames of a sprite scene on the machine's Vulkan device (lavapipe in CI) with the validation
// layer and its synchronization checks on: the same scene through the 3D road (the HDR chain and the
// AgX tonemap) and through the 2D composition (a view clamped at exposure 1 with no effect, lit and
// blended straight into its 8-bit target), each against its golden. The scene: overlapping soft
// discs at three depths, added out of order so only the back-to-front sort draws them right, one
// additive, one from an sRGB texture, and one in the world-UI category, drawn after all of them.
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/SpriteRenderer.h"

#include "GoldenImage.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kFrameWidth = 64;
constexpr uint32_t kFrameHeight = 48;
constexpr uint32_t kDisc = 16;

class SpriteFrameVulkanTest : public lit_cube::TonemappedVulkanTest
{
protected:
    void SetUp() override
    {
        TonemappedVulkanTest::SetUp();
        if (!device || HasFatalFailure())
            return;
        sprites = std::make_unique<SpriteRenderer>(*device, *rig->host->System(), 2);
        sprites->SetRetireQueue(&rig->retire);
        ASSERT_EQ(sprites->Initialize(), 0);
        rig->registry.Register(sprites.get());
        MakeDisc(rhi::TextureFormat::RGBA8Unorm, {255, 255, 255}, disc, discView);
        MakeDisc(rhi::TextureFormat::RGBA8UnormSrgb, {255, 188, 64}, amber, amberView);
        FillScene();
    }

    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            sprites.reset();
            for (rhi::TextureView* view : {discView, amberView})
                if (view)
                    device->DestroyTextureView(view);
            for (rhi::Texture* texture : {disc, amber})
                if (texture)
                    device->DestroyTexture(texture);
        }
        TonemappedVulkanTest::TearDown();
    }

    // A disc of `colour` whose alpha falls off towards its rim.
    void MakeDisc(rhi::TextureFormat format, const uint8_t (&colour)[3], rhi::Texture*& texture,
                  rhi::TextureView*& view)
    {
        rhi::TextureDesc desc;
        desc.format = format;
        desc.width = desc.height = kDisc;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        ASSERT_EQ(device->CreateTexture(desc, texture), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(texture, {}, view), rhi::kStatusOk);
        std::vector<uint8_t> texels(kDisc * kDisc * 4);
        for (uint32_t y = 0; y < kDisc; ++y)
            for (uint32_t x = 0; x < kDisc; ++x)
            {
                const float dx = x + 0.5f - kDisc / 2.0f;
                const float dy = y + 0.5f - kDisc / 2.0f;
                const float edge = 1.5f * (1.0f - (dx * dx + dy * dy) / (kDisc * kDisc / 4.0f));
                uint8_t* texel = &texels[(y * kDisc + x) * 4];
                texel[0] = colour[0];
                texel[1] = colour[1];
                texel[2] = colour[2];
                texel[3] = uint8_t(std::clamp(edge, 0.0f, 1.0f) * 255.0f);
            }
        rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->CreateTransferBatch(batch), rhi::kStatusOk);
        rhi::TextureDataLayout layout;
        layout.bytesPerRow = kDisc * 4;
        layout.rowsPerImage = kDisc;
        batch->WriteTexture(texture, core::Span<const uint8_t>(texels.data(), texels.size()), layout,
                            {kDisc, kDisc, 1}, 0, 0);
        EXPECT_EQ(batch->Submit(), 0);
        queue->DestroyTransferBatch(batch);
    }

    void AddSprite(rhi::TextureView* texture, core::Float3 centre, float side, core::Float4 tint,
                   uint16_t category = category::kTransparent, bool additive = false)
    {
        auto* sprite = scene.Arena().New<SpriteRenderData>();
        sprite->category = category;
        sprite->rendererId = sprites->RendererId();
        sprite->texture = texture;
        sprite->boundsCenter = centre;
        sprite->boundsRadius = side * 0.71f;
        sprite->size = {side, side};
        sprite->tint = tint;
        sprite->additive = additive ? 1 : 0;
        sprite->worldUi = category == category::kWorldUi ? 1 : 0;
        sprite->orientation = static_cast<uint32_t>(SpriteOrientation::WorldAligned);
        scene.AddExternal(sprite);
    }

    // Pixels of the frame are world units; the camera looks down -Z from z = 10.
    void FillScene()
    {
        AddSprite(discView, {-8.0f, 2.0f, 2.0f}, 28.0f, {0.9f, 0.1f, 0.1f, 1.0f});       // near: red over both
        AddSprite(discView, {6.0f, -3.0f, -2.0f}, 30.0f, {0.1f, 0.2f, 0.9f, 1.0f});      // far: blue under both
        AddSprite(discView, {-1.0f, 6.0f, 0.0f}, 24.0f, {0.2f, 0.8f, 0.2f, 0.8f});       // middle: green
        AddSprite(discView, {14.0f, 10.0f, 1.0f}, 20.0f, {0.5f, 0.4f, 0.1f, 1.0f}, category::kTransparent, true);
        AddSprite(amberView, {-18.0f, -12.0f, 0.5f}, 18.0f, {1.0f, 1.0f, 1.0f, 1.0f});  // an sRGB texture
        // World UI comes after every transparent sprite, nearer or not.
        AddSprite(discView, {4.0f, 4.0f, -5.0f}, 12.0f, {1.0f, 1.0f, 1.0f, 1.0f}, category::kWorldUi);
    }

    ViewCamera Camera() const
    {
        ViewCamera camera;
        const core::Float3 eye{0.0f, 0.0f, 10.0f};
        camera.view = core::Float4x4::LookAtRH(eye, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        camera.projection = core::Float4x4::OrthographicRH(float(kFrameWidth), float(kFrameHeight), 0.1f, 100.0f);
        camera.position = eye;
        camera.far = 100.0f;
        return camera;
    }

    std::vector<uint8_t> Draw(RenderFrame& frame, const ViewSettings& settings)
    {
        return lit_cube::RenderSceneThrough(*rig, frame, scene, Camera(), kFrameWidth, kFrameHeight, settings);
    }

    static std::vector<std::string> PassNames(RenderFrame& frame)
    {
        std::vector<std::string> names;
        for (const rendergraph::RenderGraphPass* pass : frame.Graph().Passes())
            if (pass)
                names.emplace_back(reinterpret_cast<const char*>(pass->name.Data()), pass->name.Size());
        return names;
    }

    static bool MadeHalfFloatTexture(RenderFrame& frame)
    {
        for (const rendergraph::RenderGraphResource* resource : frame.Graph().Resources())
            if (resource && resource->type == rendergraph::RGResourceType::Texture &&
                (resource->textureDesc.format == rhi::TextureFormat::RGBA16Float ||
                 resource->textureDesc.format == rhi::TextureFormat::RG16Float))
                return true;
        return false;
    }

    // The pixel at world (x, y); rows may run either way with the device's clip space, so of the
    // two candidate rows the one whose red is higher.
    static const uint8_t* RedderPixel(const std::vector<uint8_t>& pixels, float worldX, float worldY)
    {
        const uint32_t x = uint32_t(worldX + kFrameWidth / 2.0f);
        const uint32_t y = uint32_t(kFrameHeight / 2.0f - worldY);
        const uint8_t* a = &pixels[(size_t(y) * kFrameWidth + x) * 4];
        const uint8_t* b = &pixels[(size_t(kFrameHeight - 1 - y) * kFrameWidth + x) * 4];
        return a[0] >= b[0] ? a : b;
    }

    static ViewSettings TwoDimensional()
    {
        ViewSettings settings;
        settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
        settings.tonemapAgx = 0;
        settings.bloomEnabled = 0;
        return settings;
    }

    std::unique_ptr<SpriteRenderer> sprites;
    rhi::Texture* disc = nullptr;
    rhi::TextureView* discView = nullptr;
    rhi::Texture* amber = nullptr;
    rhi::TextureView* amberView = nullptr;
    ExtractedScene scene{core::DefaultAllocator()};
};

TEST_F(SpriteFrameVulkanTest, TheSpriteSceneThroughTheHdrChainMatchesItsGolden)
{
    if (!device)
        return;
    ViewSettings settings;
    settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
    const std::vector<uint8_t> pixels = Draw(frame, settings);
    ASSERT_EQ(pixels.size(), size_t(kFrameWidth) * kFrameHeight * 4);
    const std::vector<std::string> passes = PassNames(frame);
    EXPECT_NE(std::find(passes.begin(), passes.end(), "tonemap"), passes.end());
    EXPECT_EQ(golden::CompareWithGolden("sprites-hdr", pixels, kFrameWidth, kFrameHeight), "");
}

// The 2D composition: no tonemap and no half-float texture, and the picture of a 2D framework:
// the sprites blended back to front in the target's own encoding, the world UI last.
TEST_F(SpriteFrameVulkanTest, TheSpriteSceneThroughThe2DCompositionMatchesItsGolden)
{
    if (!device)
        return;
    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
    const std::vector<uint8_t> pixels = Draw(frame, TwoDimensional());
    ASSERT_EQ(pixels.size(), size_t(kFrameWidth) * kFrameHeight * 4);
    EXPECT_EQ(PassNames(frame), (std::vector<std::string>{"forward", "transparent", "worldui"}));
    EXPECT_FALSE(MadeHalfFloatTexture(frame));
    EXPECT_EQ(golden::CompareWithGolden("sprites-2d", pixels, kFrameWidth, kFrameHeight), "");

    // Where red (nearest) covers blue (farthest), red wins whichever was added first.
    const uint8_t* shown = RedderPixel(pixels, -1.0f, -1.0f);
    EXPECT_GT(int(shown[0]), int(shown[2]) + 60);
}

// Anything the tonemap would change keeps the HDR chain: an exposure, the AgX curve, bloom.
TEST_F(SpriteFrameVulkanTest, ATonemapWithSomethingToDoKeepsTheHdrChain)
{
    if (!device)
        return;
    const struct
    {
        const char* name;
        void (*change)(ViewSettings&);
    } kCases[] = {
        {"AgX", [](ViewSettings& s) { s.tonemapAgx = 1; }},
        {"exposure", [](ViewSettings& s) { s.exposure = 2.0f; }},
        {"bloom", [](ViewSettings& s) { s.bloomEnabled = 1; }},
        {"FXAA", [](ViewSettings& s) { s.fxaaEnabled = 1; }},
    };
    for (const auto& c : kCases)
    {
        ViewSettings settings = TwoDimensional();
        c.change(settings);
        RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
        ASSERT_FALSE(Draw(frame, settings).empty()) << c.name;
        const std::vector<std::string> passes = PassNames(frame);
        EXPECT_NE(std::find(passes.begin(), passes.end(), "tonemap"), passes.end()) << c.name;
    }
}

} // namespace
} // namespace foundation::render
