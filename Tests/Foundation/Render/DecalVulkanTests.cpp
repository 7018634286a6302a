// The decal pass inside whole frames of the frame renderer on the machine's Vulkan device
// (lavapipe in CI) with the validation layer and its synchronization checks on: a decal whose box
// takes in the lit cube's top edge and the floor beside it, against its golden (the cube's sides,
// steeper than the fade angle, stay clean), a decal seen from above reading as authored, and runs of frames with one and with three frames in
// flight whose replaced objects are all freed again. The same frames with screen-space reflections
// on run their trace and resolve passes without a validation message, and so do the decal, SSR and
// GTAO on the resolved targets of a 4x multisampled frame.
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/DecalPass.h"
#include "Foundation/Render/MsaaResolvePass.h"
#include "Foundation/Render/SsrPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

constexpr uint32_t kDecalWidth = 256;
constexpr uint32_t kDecalHeight = 192;
constexpr uint32_t kDecalTexels = 8;

class DecalVulkanTest : public VulkanTest
{
protected:
    void TearDown() override
    {
        if (device)
            device->WaitIdle();
        DestroyPasses();
        if (decalView)
            device->DestroyTextureView(decalView);
        if (decalTexture)
            device->DestroyTexture(decalTexture);
        VulkanTest::TearDown();
    }

    void MakePasses(uint32_t framesInFlight)
    {
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize(framesInFlight));
        tonemap = std::make_unique<TonemapPass>(*device, *rig->host->System(), framesInFlight);
        tonemap->SetRetireQueue(&rig->retire);
        ASSERT_EQ(tonemap->Initialize(), 0);
        decals = std::make_unique<DecalPass>(*device, *rig->host->System(), framesInFlight);
        decals->SetRetireQueue(&rig->retire);
        ASSERT_EQ(decals->Initialize(), 0);
        scene = std::make_unique<ExtractedScene>(core::DefaultAllocator());
        lit_cube::FillLitCube(*scene, rig->renderer->RendererId(), assets);
    }
    void DestroyPasses()
    {
        if (device)
            device->WaitIdle();
        ssr.reset();
        decals.reset();
        tonemap.reset();
        scene.reset();
        rig.reset();
    }

    // An 8 x 8 checker of opaque orange and half-covering white, inside a clear border texel; with
    // `marked`, opaque white with the top-left quarter (the first rows and columns) opaque red.
    void MakeDecalTexture(bool marked = false)
    {
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.width = desc.height = kDecalTexels;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        ASSERT_EQ(device->CreateTexture(desc, decalTexture), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(decalTexture, {}, decalView), rhi::kStatusOk);
        std::vector<uint8_t> texels(kDecalTexels * kDecalTexels * 4, 0);
        for (uint32_t y = 1; y + 1 < kDecalTexels; ++y)
            for (uint32_t x = 1; x + 1 < kDecalTexels; ++x)
            {
                uint8_t* texel = texels.data() + (y * kDecalTexels + x) * 4;
                const bool orange = ((x / 2) + (y / 2)) % 2 == 0;
                texel[0] = 255;
                texel[1] = orange ? 140 : 255;
                texel[2] = orange ? 0 : 255;
                texel[3] = orange ? 255 : 128;
                if (marked)
                {
                    const bool red = x < kDecalTexels / 2 && y < kDecalTexels / 2;
                    texel[1] = texel[2] = red ? 0 : 255;
                    texel[3] = 255;
                }
            }
        rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->CreateTransferBatch(batch), rhi::kStatusOk);
        rhi::TextureDataLayout layout;
        layout.bytesPerRow = kDecalTexels * 4;
        layout.rowsPerImage = kDecalTexels;
        batch->WriteTexture(decalTexture, core::Span<const uint8_t>(texels.data(), texels.size()), layout,
                            {kDecalTexels, kDecalTexels, 1}, 0, 0);
        EXPECT_EQ(batch->Submit(), 0);
        queue->DestroyTransferBatch(batch);
    }

    // A box of 1.6 x 1.8 x 1.6 around (0.7, -0.1, 0.7): part of the cube's top, its two front
    // sides and the floor in front of them.
    void AddDecal()
    {
        DecalInstance decal;
        decal.box = core::Float4x4::Identity();
        decal.box.m[0][0] = 1.6f;
        decal.box.m[1][1] = 1.8f;
        decal.box.m[2][2] = 1.6f;
        decal.box.m[3][0] = 0.7f;
        decal.box.m[3][1] = -0.1f;
        decal.box.m[3][2] = 0.7f;
        decal.color = {1.0f, 1.0f, 1.0f, 1.0f};
        decal.fadeStart = 0.0f;
        decal.fadeEnd = 1.0f;
        decal.texture = decalView;
        scene->AddDecal(decal);
    }

    // Renders `frames` frames of the cube (frame index = frame number modulo `framesInFlight`),
    // each waited for, and returns the last one's pixels.
    std::vector<uint8_t> RenderFrames(uint32_t frames, uint32_t framesInFlight, core::Float3 eye = {2.2f, 1.8f, 3.0f},
                                      core::Float3 target = {0, 0, 0})
    {
        ViewSettings settings;
        settings.ssrEnabled = ssr ? 1 : 0;
        settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
        const ViewCamera camera = lit_cube::CameraAt(eye, target, kDecalWidth, kDecalHeight);
        return lit_cube::RenderFrames(
            *rig, *scene, camera, kDecalWidth, kDecalHeight, frames, framesInFlight,
            [&] {
                auto* frame = new RenderFrame(core::DefaultAllocator(), *device, rig->registry, framesInFlight,
                                              nullptr, tonemap.get());
                frame->SetDecal(decals.get());
                frame->SetSsr(ssr.get());
                return frame;
            },
            settings);
    }

    lit_cube::LitCubeAssets assets;
    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<TonemapPass> tonemap;
    std::unique_ptr<DecalPass> decals;
    std::unique_ptr<SsrPass> ssr;
    std::unique_ptr<ExtractedScene> scene;
    rhi::Texture* decalTexture = nullptr;
    rhi::TextureView* decalView = nullptr;
};

TEST_F(DecalVulkanTest, ADecalAcrossTheCubesEdgeOntoTheFloorMatchesItsGolden)
{
    if (!device)
        return;
    MakePasses(2);
    MakeDecalTexture();
    AddDecal();
    const std::vector<uint8_t> pixels = RenderFrames(1, 2);
    ASSERT_EQ(pixels.size(), size_t(kDecalWidth) * kDecalHeight * 4);
    const std::string problem = golden::CompareWithGolden("decal-cube-edge", pixels, kDecalWidth, kDecalHeight);
    EXPECT_TRUE(problem.empty()) << problem;
}

// Seen from above along its projection (looking down its local y axis, screen up towards -z), a
// decal shows its texture as authored: the texture's top-left quarter lands top-left on screen.
TEST_F(DecalVulkanTest, ADecalSeenFromAboveShowsItsTextureAsAuthored)
{
    if (!device)
        return;
    MakePasses(2);
    MakeDecalTexture(true);
    DecalInstance decal;
    decal.box = core::Float4x4::Identity();
    decal.box.m[0][0] = 0.8f;
    decal.box.m[1][1] = 0.6f;
    decal.box.m[2][2] = 0.8f;
    decal.box.m[3][1] = 0.5f; // across the cube's top face
    decal.color = {1.0f, 1.0f, 1.0f, 1.0f};
    decal.fadeStart = 0.0f;
    decal.fadeEnd = 1.0f;
    decal.texture = decalView;
    scene->AddDecal(decal);
    const std::vector<uint8_t> pixels = RenderFrames(1, 2, {0.0f, 3.5f, 0.001f}, {0.0f, 0.5f, 0.0f});
    ASSERT_EQ(pixels.size(), size_t(kDecalWidth) * kDecalHeight * 4);
    double sumX = 0, sumY = 0, count = 0;
    for (uint32_t y = 0; y < kDecalHeight; ++y)
        for (uint32_t x = 0; x < kDecalWidth; ++x)
        {
            const uint8_t* p = pixels.data() + (size_t(y) * kDecalWidth + x) * 4;
            if (p[0] > 120 && p[1] < 60 && p[2] < 60)
                sumX += x, sumY += y, ++count;
        }
    ASSERT_GT(count, 100.0) << "the red quarter is on screen";
    EXPECT_LT(sumX / count, kDecalWidth / 2.0) << "left";
    EXPECT_LT(sumY / count, kDecalHeight / 2.0) << "top";
}

TEST_F(DecalVulkanTest, OneAndThreeFramesInFlightFreeWhatTheyReplace)
{
    if (!device)
        return;
    MakeDecalTexture();
    for (const uint32_t framesInFlight : {1u, 3u})
    {
        SCOPED_TRACE(testing::Message() << framesInFlight << " frames in flight");
        MakePasses(framesInFlight);
        AddDecal();
        // The frame renderer's transient depth comes back with a new generation each frame, so
        // the depth group is replaced every frame and must wait out the frames in flight.
        const std::vector<uint8_t> pixels = RenderFrames(framesInFlight + 3, framesInFlight);
        EXPECT_FALSE(pixels.empty());
        EXPECT_LE(rig->retire.PendingCount(), uint64_t(rig->retire.Delay()) * 4);
        DestroyPasses();
    }
}

TEST_F(DecalVulkanTest, ReflectionsRunInTheFrameWithoutAValidationMessage)
{
    if (!device)
        return;
    MakePasses(2);
    ssr = std::make_unique<SsrPass>(*device, *rig->host->System());
    ASSERT_EQ(ssr->Initialize(), 0);
    const std::vector<uint8_t> pixels = RenderFrames(3, 2);
    EXPECT_EQ(pixels.size(), size_t(kDecalWidth) * kDecalHeight * 4);
    EXPECT_TRUE(ssr->History(0).valid);
}

// With 4x multisampling the decal, SSR and GTAO read the resolved single-sample targets; three
// frames, so that SSR and AO also read their histories.
TEST_F(DecalVulkanTest, DecalsReflectionsAndAoRunOnTheResolvedTargetsOfAFourSampleFrame)
{
    if (!device)
        return;
    MakePasses(2);
    MakeDecalTexture();
    AddDecal();
    ssr = std::make_unique<SsrPass>(*device, *rig->host->System());
    ASSERT_EQ(ssr->Initialize(), 0);
    AoPass ao(*device, *rig->host->System());
    ASSERT_EQ(ao.Initialize(), 0);
    MsaaResolvePass resolve(*device, *rig->host->System(), 2);
    ASSERT_EQ(resolve.Initialize(), 0);
    constexpr uint32_t kSize = 96;
    ViewSettings settings;
    settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
    settings.msaaSamples = 4;
    settings.ssrEnabled = 1;
    settings.ssrIntensity = 1.0f;
    settings.aoMode = AoMode::Gtao;
    settings.aoStrength = 1.0f;
    settings.aoRadius = 0.6f;
    settings.aoIntensity = 1.5f;
    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get(), nullptr, nullptr,
                      nullptr, nullptr, nullptr, &ao);
    frame.SetMsaaResolve(&resolve);
    frame.SetDecal(decals.get());
    frame.SetSsr(ssr.get());
    frame.SetAo(settings.aoMode, settings.aoStrength, settings.aoRadius, settings.aoIntensity, 0);
    const ViewCamera camera = lit_cube::CameraAt({2.2f, 1.8f, 3.0f}, {0, 0, 0}, kSize, kSize);
    std::vector<uint8_t> pixels;
    for (uint32_t f = 0; f < 3; ++f)
        pixels = lit_cube::RenderSceneThrough(*rig, frame, *scene, camera, kSize, kSize, settings, f % 2);
    EXPECT_EQ(frame.ViewSamples(0), 4u);
    // The last frame's graph: the decal and the screen-space passes come after the resolve.
    const core::StringView names[] = {u8"msaa.resolve", u8"decal", u8"ssr.trace", u8"ao.gen"};
    size_t first[4] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
    const auto& passes = frame.Graph().Passes();
    for (size_t i = 0; i < passes.Size(); ++i)
        for (size_t n = 0; n < 4; ++n)
            if (first[n] == SIZE_MAX && passes[i]->name == names[n])
                first[n] = i;
    ASSERT_NE(first[0], SIZE_MAX) << "no resolve pass";
    for (size_t n = 1; n < 4; ++n)
    {
        ASSERT_NE(first[n], SIZE_MAX) << "pass " << n << " missing";
        EXPECT_GT(first[n], first[0]) << "pass " << n << " before the resolve";
    }
    ASSERT_EQ(pixels.size(), size_t(kSize) * kSize * 4);
    EXPECT_TRUE(ssr->History(0).valid);
    // The cube and the decal on it: the image is not just the clear colour.
    bool varied = false;
    for (size_t i = 4; i < pixels.size() && !varied; ++i)
        varied = pixels[i] != pixels[i % 4];
    EXPECT_TRUE(varied);
}

} // namespace
} // namespace foundation::render
