// The HDR chain through the tonemap pass on the machine's Vulkan device (lavapipe in CI) with the
// validation layer and its synchronization checks on: the lit cube through AgX against its golden,
// a view rendered at 64 x 36 shown scaled in a 256 x 144 target (pass-through), an sRGB target
// against a unorm one, five target formats in one frame (the pipeline cache evicts while the frame
// still draws with the evicted pipeline), and views 1 and 9 of one frame each showing their own
// scene although the slot formula gives them the same bind slot.
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kTonemapWidth = 256;
constexpr uint32_t kTonemapHeight = 144;

struct TargetSpec
{
    rhi::TextureFormat format = rhi::TextureFormat::RGBA8Unorm;
    uint32_t width = kTonemapWidth;
    uint32_t height = kTonemapHeight;
};

struct ViewSpec
{
    const ExtractedScene* scene = nullptr;
    ViewCamera camera;
    ViewSettings settings;
    uint32_t target = 0; // index into the targets
};

uint32_t BytesPerPixel(rhi::TextureFormat format)
{
    return format == rhi::TextureFormat::RGBA16Float ? 8 : 4;
}

class TonemapVulkanTest : public lit_cube::TonemappedCubeVulkanTest
{
protected:

    // Renders one frame of `views` into fresh `targets` and returns each target's pixels (RGBA8
    // order for 8-bit formats).
    std::vector<std::vector<uint8_t>> Render(const std::vector<ViewSpec>& views, const std::vector<TargetSpec>& targets)
    {
        std::vector<rhi::Texture*> textures(targets.size(), nullptr);
        std::vector<rhi::TextureView*> textureViews(targets.size(), nullptr);
        std::vector<rhi::Buffer*> readBacks(targets.size(), nullptr);
        std::vector<std::vector<uint8_t>> pixels(targets.size());
        rhi::CommandPool* pool = nullptr;
        rhi::CommandEncoder* encoder = nullptr;
        rhi::Fence* fence = nullptr;
        bool ready = device->CreateCommandPool(rhi::QueueType::Graphics, pool) == rhi::kStatusOk &&
                     device->CreateFence(0, fence) == rhi::kStatusOk && pool->CreateEncoder(encoder) == rhi::kStatusOk;
        for (size_t i = 0; ready && i < targets.size(); ++i)
        {
            rhi::TextureDesc desc;
            desc.format = targets[i].format;
            desc.width = targets[i].width;
            desc.height = targets[i].height;
            desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
            rhi::BufferDesc readDesc;
            readDesc.size = uint64_t(targets[i].width) * targets[i].height * BytesPerPixel(targets[i].format);
            readDesc.usage = rhi::BufferUsage::CopyDst;
            readDesc.memory = rhi::MemoryLocation::GpuToCpu;
            ready = device->CreateTexture(desc, textures[i]) == rhi::kStatusOk &&
                    device->CreateTextureView(textures[i], {}, textureViews[i]) == rhi::kStatusOk &&
                    device->CreateBuffer(readDesc, readBacks[i]) == rhi::kStatusOk;
        }
        EXPECT_TRUE(ready);
        if (ready)
        {
            RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
            frame.Begin(*encoder, 0);
            for (const ViewSpec& spec : views)
            {
                ViewSettings settings = spec.settings;
                const TargetSpec& target = targets[spec.target];
                settings.target.texture = textures[spec.target];
                settings.target.initialState = rhi::ResourceState::Undefined;
                settings.target.finalState = rhi::ResourceState::CopySource;
                frame.AddView(*spec.scene, spec.camera, settings, textureViews[spec.target], target.format,
                              target.width, target.height);
            }
            frame.End();
            for (size_t i = 0; i < targets.size(); ++i)
            {
                rhi::BufferTextureCopyRegion region;
                region.width = targets[i].width;
                region.height = targets[i].height;
                region.depth = 1;
                encoder->CopyTextureToBuffer(textures[i], readBacks[i], region);
                encoder->TransitionBuffer(readBacks[i], rhi::ResourceState::CopyDest, rhi::ResourceState::General);
            }
            rhi::CommandBuffer* commands = encoder->Finish();
            rhi::CommandBuffer* const list[] = {commands};
            EXPECT_NE(commands, nullptr);
            if (commands != nullptr &&
                device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, 1) == rhi::kStatusOk &&
                fence->Wait(1, rhi::kNoTimeout))
                for (size_t i = 0; i < targets.size(); ++i)
                {
                    const auto* mapped = static_cast<const uint8_t*>(readBacks[i]->Map());
                    const uint64_t size =
                        uint64_t(targets[i].width) * targets[i].height * BytesPerPixel(targets[i].format);
                    if (mapped)
                        pixels[i].assign(mapped, mapped + size);
                    const bool bgra = targets[i].format == rhi::TextureFormat::BGRA8Unorm ||
                                      targets[i].format == rhi::TextureFormat::BGRA8UnormSrgb;
                    for (uint64_t p = 0; bgra && p + 3 < pixels[i].size(); p += 4)
                        std::swap(pixels[i][p], pixels[i][p + 2]);
                }
            device->WaitIdle();
        }
        if (pool)
            pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->DestroyFence(fence);
        for (size_t i = 0; i < targets.size(); ++i)
        {
            device->DestroyBuffer(readBacks[i]);
            device->DestroyTextureView(textureViews[i]);
            device->DestroyTexture(textures[i]);
        }
        return pixels;
    }

    ViewSpec CubeView(uint32_t width = kTonemapWidth, uint32_t height = kTonemapHeight) const
    {
        ViewSpec spec;
        spec.scene = &cube;
        spec.camera = lit_cube::CameraAt({2.2f, 1.8f, 3.0f}, {0, 0, 0}, width, height);
        spec.settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
        spec.settings.tonemapAgx = 1;
        return spec;
    }
};

TEST_F(TonemapVulkanTest, TheLitCubeThroughAgxMatchesItsGolden)
{
    if (!device)
        return;
    const std::vector<std::vector<uint8_t>> pixels = Render({CubeView()}, {TargetSpec{}});
    EXPECT_EQ(golden::CompareWithGolden("cube-tonemap", pixels[0], kTonemapWidth, kTonemapHeight), "");
    // The cube is lit: its centre is neither the background nor black.
    const uint8_t* centre = pixels[0].data() + (size_t(kTonemapHeight / 2) * kTonemapWidth + kTonemapWidth / 2) * 4;
    const uint8_t* corner = pixels[0].data();
    EXPECT_NE(centre[0], corner[0]);
    EXPECT_GT(int(centre[0]) + centre[1] + centre[2], 30);
}

TEST_F(TonemapVulkanTest, AViewAtItsOwnSizeShownScaledByThePassThroughCopyMatchesItsGolden)
{
    if (!device)
        return;
    ViewSpec spec = CubeView(64, 36);
    spec.settings.sceneSize = SceneSize(64, 36);
    const std::vector<std::vector<uint8_t>> pixels = Render({spec}, {TargetSpec{}});
    EXPECT_EQ(golden::CompareWithGolden("cube-tonemap-scaled", pixels[0], kTonemapWidth, kTonemapHeight), "");
    // Scaled up four times with filtering: neighbouring rows inside one source texel agree closely.
    const std::vector<uint8_t>& p = pixels[0];
    const size_t a = (size_t(kTonemapHeight / 2) * kTonemapWidth + kTonemapWidth / 2) * 4;
    EXPECT_NEAR(int(p[a]), int(p[a + kTonemapWidth * 4]), 24);
}

TEST_F(TonemapVulkanTest, AnSrgbTargetAndAUnormTargetShowTheSameImage)
{
    if (!device)
        return;
    ViewSpec srgb = CubeView();
    srgb.target = 1;
    const std::vector<std::vector<uint8_t>> pixels =
        Render({CubeView(), srgb}, {TargetSpec{rhi::TextureFormat::RGBA8Unorm},
                                    TargetSpec{rhi::TextureFormat::RGBA8UnormSrgb}});
    ASSERT_EQ(pixels[0].size(), pixels[1].size());
    ASSERT_FALSE(pixels[0].empty());
    EXPECT_EQ(::test::CountChannelsOff(pixels[0].data(), pixels[1].data(), pixels[0].size(), 2), 0);
}

TEST_F(TonemapVulkanTest, FiveTargetFormatsInOneFrameAllDraw)
{
    if (!device)
        return;
    const rhi::TextureFormat formats[] = {rhi::TextureFormat::RGBA8Unorm, rhi::TextureFormat::BGRA8Unorm,
                                          rhi::TextureFormat::RGBA8UnormSrgb, rhi::TextureFormat::BGRA8UnormSrgb,
                                          rhi::TextureFormat::RGBA16Float};
    std::vector<ViewSpec> views;
    std::vector<TargetSpec> targets;
    for (uint32_t i = 0; i < 5; ++i)
    {
        ViewSpec spec = CubeView(64, 36);
        spec.target = i;
        views.push_back(spec);
        targets.push_back(TargetSpec{formats[i], 64, 36});
    }
    const std::vector<std::vector<uint8_t>> pixels = Render(views, targets);
    // The fifth format evicted the first one's pipeline while that view's pass was still to run.
    EXPECT_EQ(tonemap->CachedFormat(0), rhi::TextureFormat::RGBA16Float);
    for (uint32_t i = 0; i < 4; ++i)
    {
        ASSERT_EQ(pixels[i].size(), size_t(64) * 36 * 4) << i;
        // Every 8-bit target holds the same picture.
        EXPECT_EQ(::test::CountChannelsOff(pixels[i].data(), pixels[0].data(), pixels[i].size(), 2), 0) << i;
    }
    // Something was drawn into the half-float target too (not all zero).
    bool any = false;
    for (const uint8_t byte : pixels[4])
        any |= byte != 0;
    EXPECT_TRUE(any);
}

TEST_F(TonemapVulkanTest, ViewsOneAndNineOfOneFrameEachShowTheirOwnScene)
{
    if (!device)
        return;
    // Ten views; views 1 and 9 share the slot formula's bind slot but have different scenes.
    ExtractedScene empty(core::DefaultAllocator());
    std::vector<ViewSpec> views;
    std::vector<TargetSpec> targets;
    for (uint32_t i = 0; i < 10; ++i)
    {
        ViewSpec spec = CubeView(32, 18);
        spec.scene = i == 9 ? &empty : &cube;
        spec.settings.clearColor = i == 9 ? core::Color(0.0f, 0.0f, 0.8f, 1.0f) : core::Color(0.8f, 0.0f, 0.0f, 1.0f);
        spec.target = i;
        views.push_back(spec);
        targets.push_back(TargetSpec{rhi::TextureFormat::RGBA8Unorm, 32, 18});
    }
    const std::vector<std::vector<uint8_t>> pixels = Render(views, targets);
    ASSERT_EQ(pixels[1].size(), size_t(32) * 18 * 4);
    ASSERT_EQ(pixels[9].size(), pixels[1].size());
    const uint8_t* one = pixels[1].data();
    const uint8_t* nine = pixels[9].data();
    EXPECT_GT(one[0], one[2]);   // view 1: red background
    EXPECT_GT(nine[2], nine[0]); // view 9: blue background
    // View 9's picture is all background; view 1's has the cube in it.
    EXPECT_EQ(::test::CountChannelsOff(nine, nine + 4 * (32 * 9 + 16), 4, 2), 0);
    EXPECT_GT(::test::CountChannelsOff(one, one + 4 * (32 * 9 + 16), 4, 2), 0);
}

// This backend flips through its viewport and reports no clip-space flip, so the constant the
// tonemap pushes for flipY follows the device's answer.
TEST_F(TonemapVulkanTest, TheYFlipConstantFollowsTheDevice)
{
    if (!device)
        return;
    TonemapRequest request;
    request.flipY = true;
    EXPECT_EQ(tonemap->BuildPushBlock(request).yFlip, device->NeedsClipSpaceYFlip() ? 1.0f : 0.0f);
    request.flipY = false;
    EXPECT_EQ(tonemap->BuildPushBlock(request).yFlip, 0.0f);
}

} // namespace
} // namespace foundation::render
