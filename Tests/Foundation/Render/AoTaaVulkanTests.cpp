// Ambient occlusion and TAA through the frame renderer on the machine's Vulkan device (lavapipe in
// CI) with the validation layer and its synchronization checks on: a cube in the corner of two
// walls and a floor with GTAO against its golden (SSAO and GTAO both darken the corner, the debug
// view shows the occlusion itself), and a still scene under TAA whose consecutive frames settle
// within 16 frames, the settled frame against its golden.
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/TaaPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "FrameDifference.h"
#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;
using test::MeanChannelDifference;

// A picture of 128 x 96 is 12288 pixels. The golden's size and the pixel counts the corner test
// accepts both follow from these two numbers.
constexpr uint32_t kCornerWidth = 128;
constexpr uint32_t kCornerHeight = 96;
constexpr uint32_t kTaaSize = 64;

// The brightness (sum of RGB) of the pixel at (x, y) of an RGBA8 image `width` wide.
int Brightness(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y)
{
    // Rows are packed without padding, four bytes a pixel: in an image 128 wide, pixel (2, 1)
    // starts at byte (128 + 2) * 4 = 520.
    const size_t at = (size_t(y) * width + x) * 4;
    // A real sum lies between 0 and 765, so -1 marks a pixel outside the data, and a lower-bound
    // check on it fails instead of reading past the end.
    return at + 2 < pixels.size() ? int(pixels[at]) + pixels[at + 1] + pixels[at + 2] : -1;
}

// Builds one rig with its three passes per test, plus two scenes, and draws them through Render.
// The passes are made from the rig's shader system, and two of them use its retire queue, so the
// rig has to come first and go last.
class AoTaaVulkanTest : public VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        // Without a device the rig and passes stay null; each test therefore checks the device
        // itself before it calls Render.
        if (!device)
            return;
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
        tonemap = std::make_unique<TonemapPass>(*device, *rig->host->System(), 2);
        tonemap->SetRetireQueue(&rig->retire);
        ASSERT_EQ(tonemap->Initialize(), 0);
        ao = std::make_unique<AoPass>(*device, *rig->host->System());
        ASSERT_EQ(ao->Initialize(), 0);
        taa = std::make_unique<TaaPass>(*device, *rig->host->System());
        taa->SetRetireQueue(&rig->retire);
        ASSERT_EQ(taa->Initialize(), 0);

        // Two walls meeting behind the cube, standing on the floor.
        lit_cube::AddQuad(backWall, {-2.0f, -0.5f, -1.2f}, {2.0f, -0.5f, -1.2f}, {2.0f, 2.0f, -1.2f},
                          {-2.0f, 2.0f, -1.2f}, {0, 0, 1});
        backWall.CalculateBounds();
        // The corners run counter-clockwise seen from +x, which agrees with the normal. This wall
        // crosses the back wall at x = -1.2, z = -1.2, and that edge is the corner the occlusion
        // should darken.
        lit_cube::AddQuad(sideWall, {-1.2f, -0.5f, 2.0f}, {-1.2f, -0.5f, -2.0f}, {-1.2f, 2.0f, -2.0f},
                          {-1.2f, 2.0f, 2.0f}, {1, 0, 0});
        sideWall.CalculateBounds();
        const uint16_t id = rig->renderer->RendererId();
        lit_cube::FillLitCube(corner, id, assets);
        // The wall corner farthest from the origin, (2, 2, -1.2), is about 3.07 away, and about
        // 2.36 from the wall's own centre, so a radius of 4 encloses the wall measured from either
        // point.
        lit_cube::AddMeshRecord(corner, id, backWall, assets.planeMaterial.Get(), core::Float4x4::Identity(), 3)
            ->boundsRadius = 4.0f;
        lit_cube::AddMeshRecord(corner, id, sideWall, assets.planeMaterial.Get(), core::Float4x4::Identity(), 4)
            ->boundsRadius = 4.0f;
        // The same cube scene without the walls, for the TAA test.
        lit_cube::FillLitCube(cube, id, assets);
    }
    void TearDown() override
    {
        // The GPU may still be using what the passes and the rig own, so it has to finish before
        // they are released.
        if (device)
            device->WaitIdle();
        // Passes go before the rig they were built on. This also runs after a failed assertion in
        // SetUp, when some pointers are still null; resetting a null unique_ptr does nothing.
        taa.reset();
        ao.reset();
        tonemap.reset();
        rig.reset();
        VulkanTest::TearDown();
    }

    // Renders `frames` frames of one view through one frame renderer into one RGBA8 target and
    // returns every frame's pixels.
    std::vector<std::vector<uint8_t>> Render(const ExtractedScene& scene, const ViewCamera& camera,
                                             const ViewSettings& base, uint32_t width, uint32_t height,
                                             uint32_t frames, int32_t aoDebugView = 0)
    {
        // Gains one entry per frame that was submitted, finished and mapped. After a failure it is
        // shorter than `frames`, so callers must check its size before indexing.
        std::vector<std::vector<uint8_t>> images;
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.width = width;
        desc.height = height;
        desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        rhi::BufferDesc readDesc;
        // Four bytes a pixel, tightly packed: the corner picture needs 128 * 96 * 4 = 49152 bytes.
        readDesc.size = uint64_t(width) * height * 4;
        readDesc.usage = rhi::BufferUsage::CopyDst;
        readDesc.memory = rhi::MemoryLocation::GpuToCpu;
        rhi::Texture* target = nullptr;
        rhi::TextureView* targetView = nullptr;
        rhi::Buffer* readBack = nullptr;
        // The chain stops at the first failure; no frame is then drawn and the result is empty.
        const bool ready = device->CreateTexture(desc, target) == rhi::kStatusOk &&
                           device->CreateTextureView(target, {}, targetView) == rhi::kStatusOk &&
                           device->CreateBuffer(readDesc, readBack) == rhi::kStatusOk;
        EXPECT_TRUE(ready);
        if (ready)
        {
            // One frame renderer serves the whole loop, because TAA needs what earlier frames left
            // behind. It lives in this block so that it is gone before the target it draws into is
            // destroyed.
            RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get(), nullptr,
                              nullptr, nullptr, nullptr, taa.get(), ao.get());
            frame.SetTaa(base.taaEnabled != 0, base.taaBlendFactor, base.taaVarianceGamma, 0.03125f);
            // The debug view reaches the frame through this call alone, while the other values are
            // also in the settings given to AddView.
            frame.SetAo(base.aoMode, base.aoStrength, base.aoRadius, base.aoIntensity, aoDebugView);
            for (uint32_t f = 0; f < frames; ++f)
            {
                rhi::CommandPool* pool = nullptr;
                rhi::CommandEncoder* encoder = nullptr;
                rhi::Fence* fence = nullptr;
                // The fence starts at 0 and this frame's submit raises it to 1, so a new one is
                // made for each frame.
                if (device->CreateCommandPool(rhi::QueueType::Graphics, pool) != rhi::kStatusOk ||
                    device->CreateFence(0, fence) != rhi::kStatusOk || pool->CreateEncoder(encoder) != rhi::kStatusOk)
                {
                    ADD_FAILURE() << "no command pool";
                    break;
                }
                // The index alternates 0, 1, 0, 1 to stay below the 2 given to the frame renderer.
                frame.Begin(*encoder, f % 2);
                ViewSettings settings = base;
                settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
                settings.target.texture = target;
                // Undefined lets the old contents be dropped, which is fine because each frame
                // redraws the target and the previous copy has already finished. The final state
                // is the one the copy below reads from.
                settings.target.initialState = rhi::ResourceState::Undefined;
                settings.target.finalState = rhi::ResourceState::CopySource;
                // Constant over the loop, so that successive frames count as the same view for the
                // temporal history.
                settings.historyKey = 7;
                frame.AddView(scene, camera, settings, targetView, rhi::TextureFormat::RGBA8Unorm, width, height);
                frame.End();
                rhi::BufferTextureCopyRegion region;
                region.width = width;
                region.height = height;
                region.depth = 1;
                // Recorded after End, so that the copy follows the frame's own commands in the
                // encoder.
                encoder->CopyTextureToBuffer(target, readBack, region);
                encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
                rhi::CommandBuffer* commands = encoder->Finish();
                rhi::CommandBuffer* const list[] = {commands};
                // The pixels may be read only once the fence has reached 1; before that the copy
                // may still be running. If a step fails, the frame adds no image.
                if (commands != nullptr &&
                    device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, 1) == rhi::kStatusOk &&
                    fence->Wait(1, rhi::kNoTimeout))
                {
                    const auto* mapped = static_cast<const uint8_t*>(readBack->Map());
                    // Copied out because the next frame overwrites the same buffer.
                    if (mapped)
                        images.emplace_back(mapped, mapped + readDesc.size);
                }
                // Covers the path where the submit or the wait failed as well: the pool and its
                // encoder must not be freed while commands are running.
                device->WaitIdle();
                pool->DestroyEncoder(encoder);
                device->DestroyCommandPool(pool);
                device->DestroyFence(fence);
            }
        }
        device->DestroyBuffer(readBack);
        // The view goes before the texture it looks at.
        device->DestroyTextureView(targetView);
        device->DestroyTexture(target);
        return images;
    }

    ViewCamera CornerCamera() const
    {
        // The eye is at x > -1.2 and z > -1.2, on the front side of both walls, looking down into
        // the corner.
        return lit_cube::CameraAt({1.6f, 1.3f, 2.4f}, {-0.6f, -0.1f, -0.6f}, kCornerWidth, kCornerHeight);
    }
    static ViewSettings AoSettings(AoMode mode)
    {
        // Only the mode differs between calls, so a difference between two pictures comes from the
        // occlusion.
        ViewSettings settings;
        settings.tonemapAgx = 1;
        settings.aoMode = mode;
        settings.aoStrength = 1.0f;
        settings.aoRadius = 0.6f;
        settings.aoIntensity = 1.5f;
        return settings;
    }

    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<TonemapPass> tonemap;
    std::unique_ptr<AoPass> ao;
    std::unique_ptr<TaaPass> taa;
    lit_cube::LitCubeAssets assets;
    geometry::StaticMesh backWall;
    geometry::StaticMesh sideWall;
    ExtractedScene corner{core::DefaultAllocator()};
    ExtractedScene cube{core::DefaultAllocator()};
};

TEST_F(AoTaaVulkanTest, TheCornerSceneWithGtaoMatchesItsGoldenAndBothModesDarkenTheCorner)
{
    if (!device)
        return;
    const std::vector<std::vector<uint8_t>> off =
        Render(corner, CornerCamera(), AoSettings(AoMode::Off), kCornerWidth, kCornerHeight, 1);
    const std::vector<std::vector<uint8_t>> gtao =
        Render(corner, CornerCamera(), AoSettings(AoMode::Gtao), kCornerWidth, kCornerHeight, 1);
    const std::vector<std::vector<uint8_t>> ssao =
        Render(corner, CornerCamera(), AoSettings(AoMode::Ssao), kCornerWidth, kCornerHeight, 1);
    ASSERT_EQ(off.size(), 1u);
    ASSERT_EQ(gtao.size(), 1u);
    ASSERT_EQ(ssao.size(), 1u);
    EXPECT_EQ(golden::CompareWithGolden("ao-corner-gtao", gtao[0], kCornerWidth, kCornerHeight), "");

    // Summed over the picture, occlusion only takes light away, and it takes some.
    int64_t darker[2] = {0, 0};
    int64_t brighter[2] = {0, 0};
    for (int m = 0; m < 2; ++m)
    {
        const std::vector<uint8_t>& with = m == 0 ? gtao[0] : ssao[0];
        for (uint32_t y = 0; y < kCornerHeight; ++y)
            for (uint32_t x = 0; x < kCornerWidth; ++x)
            {
                // Positive where occlusion made the pixel darker. Changes of up to 6 out of 765
                // count as neither: 300 against 290 is darker, 300 against 304 is ignored.
                const int d = Brightness(off[0], kCornerWidth, x, y) - Brightness(with, kCornerWidth, x, y);
                darker[m] += d > 6 ? 1 : 0;
                brighter[m] += d < -6 ? 1 : 0;
            }
        // 12288 / 50 = 245, so at least 246 pixels, about 2% of the picture, must be darker.
        EXPECT_GT(darker[m], int64_t(kCornerWidth * kCornerHeight / 50)) << m;
        // 12288 / 200 = 61, so at most 60 pixels may be brighter.
        EXPECT_LT(brighter[m], int64_t(kCornerWidth * kCornerHeight / 200)) << m;
    }
}

TEST_F(AoTaaVulkanTest, TheAoDebugViewShowsTheOcclusionInGrey)
{
    if (!device)
        return;
    // The mode is Off and the last argument turns the debug view on: occlusion has to be shown
    // even though it is not applied to the lighting.
    const std::vector<std::vector<uint8_t>> shown =
        Render(corner, CornerCamera(), AoSettings(AoMode::Off), kCornerWidth, kCornerHeight, 1, 1);
    ASSERT_EQ(shown.size(), 1u);
    // Every pixel is grey; the open floor in front is white and somewhere the corner is dark.
    int darkest = 255;
    int coloured = 0;
    for (uint32_t p = 0; p < kCornerWidth * kCornerHeight; ++p)
    {
        const uint8_t* px = shown[0].data() + p * 4;
        // Green and blue are each compared with red, with one level allowed for rounding; a pixel
        // counts once even if both differ.
        coloured += std::abs(int(px[0]) - int(px[1])) > 1 || std::abs(int(px[0]) - int(px[2])) > 1;
        darkest = std::min(darkest, int(px[0]));
    }
    EXPECT_EQ(coloured, 0);
    // Pixel (64, 94), close to the bottom edge, must average at least 250 of 255 per channel.
    EXPECT_GE(Brightness(shown[0], kCornerWidth, kCornerWidth / 2, kCornerHeight - 2), 3 * 250);
    EXPECT_LT(darkest, 200);
}

TEST_F(AoTaaVulkanTest, AStillSceneUnderTaaSettlesWithinSixteenFramesAndMatchesItsGolden)
{
    if (!device)
        return;
    ViewSettings settings;
    settings.tonemapAgx = 1;
    settings.taaEnabled = 1;
    settings.motionVectors = 1;
    settings.taaBlendFactor = 0.9f;
    const ViewCamera camera = lit_cube::CameraAt({2.2f, 1.8f, 3.0f}, {0, 0, 0}, kTaaSize, kTaaSize);
    const std::vector<std::vector<uint8_t>> frames = Render(cube, camera, settings, kTaaSize, kTaaSize, 16);
    ASSERT_EQ(frames.size(), 16u);
    // Settled: from some frame on, every frame's mean channel difference from the one before stays
    // below 1/255 (a jittered edge pixel may still flicker within the neighbourhood clamp).
    int settledAt = -1;
    // Holds the start of the current calm run, and a later jump clears it. Differences of 3, 1.2,
    // 0.6 and 0.4 give 3; a jump in the last frame leaves -1 and fails the test.
    for (size_t f = 1; f < frames.size(); ++f)
        if (MeanChannelDifference(frames[f], frames[f - 1]) >= 1.0)
            settledAt = -1;
        else if (settledAt < 0)
            settledAt = int(f);
    ASSERT_GE(settledAt, 1) << "consecutive frames did not stay within 1/255 of each other";
    EXPECT_EQ(golden::CompareWithGolden("taa-settled", frames.back(), kTaaSize, kTaaSize), "");
    // The resolve is the scene, not black: the cube is lit in the settled frame.
    EXPECT_GT(Brightness(frames.back(), kTaaSize, kTaaSize / 2, kTaaSize / 2), 30);
}

} // namespace
} // namespace foundation::render
