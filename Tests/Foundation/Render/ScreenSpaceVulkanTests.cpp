// Screen-space reflections and global illumination inside whole frames of the frame renderer on
// the machine's Vulkan device (lavapipe in CI) with the validation layer and its synchronization
// checks on, each against its golden once the history has settled over a fixed number of frames:
// a glossy floor reflecting a coloured box, and a white room whose floor and back wall pick up
// red light from the sunlit wall beside them (without image-based lighting, so the GI resolve
// binds its zeroed stand-in SH buffer).
#include "Foundation/Render/SsgiPass.h"
#include "Foundation/Render/SsrPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

constexpr uint32_t kScreenSpaceWidth = 128;
constexpr uint32_t kScreenSpaceHeight = 96;
constexpr uint32_t kSettleFrames = 4;

core::Float4x4 ScaledAt(core::Float3 scale, core::Float3 position)
{
    core::Float4x4 world = lit_cube::Translation(position);
    world.m[0][0] = scale.x;
    world.m[1][1] = scale.y;
    world.m[2][2] = scale.z;
    return world;
}

class ScreenSpaceVulkanTest : public VulkanTest
{
protected:
    void TearDown() override
    {
        if (device)
            device->WaitIdle();
        ssgi.reset();
        ssr.reset();
        tonemap.reset();
        scene.reset();
        rig.reset();
        VulkanTest::TearDown();
    }

    bool MakePasses()
    {
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        if (!rig->Initialize(2))
            return false;
        tonemap = std::make_unique<TonemapPass>(*device, *rig->host->System(), 2);
        tonemap->SetRetireQueue(&rig->retire);
        scene = std::make_unique<ExtractedScene>(core::DefaultAllocator());
        return tonemap->Initialize() == 0;
    }

    void Add(const materials::Material* material, core::Float3 scale, core::Float3 position, uint64_t entity)
    {
        MeshRenderData* data = lit_cube::AddMeshRecord(*scene, rig->renderer->RendererId(), assets.cube, material,
                                                       ScaledAt(scale, position), entity);
        data->boundsRadius = 0.9f * (scale.x + scale.y + scale.z);
    }

    void AddSun(core::Float3 direction)
    {
        GpuLight sun;
        sun.type = 0.0f;
        sun.direction = direction;
        sun.color = {1.0f, 1.0f, 1.0f};
        sun.intensity = 3.0f;
        scene->AddLight(sun);
        scene->SetAmbient({0.03f, 0.03f, 0.03f});
    }

    std::vector<uint8_t> Render(const ViewCamera& camera, ViewSettings settings)
    {
        settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
        return lit_cube::RenderFrames(
            *rig, *scene, camera, kScreenSpaceWidth, kScreenSpaceHeight, kSettleFrames, 2,
            [&] {
                auto* frame =
                    new RenderFrame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
                frame->SetSsr(ssr.get());
                frame->SetSsgi(ssgi.get());
                return frame;
            },
            settings);
    }

    lit_cube::LitCubeAssets assets;
    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<TonemapPass> tonemap;
    std::unique_ptr<SsrPass> ssr;
    std::unique_ptr<SsgiPass> ssgi;
    std::unique_ptr<ExtractedScene> scene;
};

TEST_F(ScreenSpaceVulkanTest, AGlossyFloorReflectingAColouredBoxMatchesItsGolden)
{
    if (!device)
        return;
    ASSERT_TRUE(MakePasses());
    ssr = std::make_unique<SsrPass>(*device, *rig->host->System());
    ASSERT_EQ(ssr->Initialize(), 0);
    const auto floor = materials::CreatePBR(u8"glossy", core::Float4(0.25f, 0.25f, 0.28f, 1.0f), 0.0f, 0.05f,
                                            u8"forward");
    const auto box = materials::CreatePBR(u8"box", core::Float4(0.1f, 0.7f, 0.3f, 1.0f), 0.0f, 0.6f, u8"forward");
    Add(floor.Get(), {8.0f, 0.1f, 8.0f}, {0.0f, -0.55f, 0.0f}, 1);
    Add(box.Get(), {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, -0.5f}, 2);
    AddSun({-0.3f, -0.8f, -0.5f});
    const ViewCamera camera =
        lit_cube::CameraAt({0.0f, 0.4f, 3.0f}, {0.0f, -0.3f, 0.0f}, kScreenSpaceWidth, kScreenSpaceHeight);
    ViewSettings settings;
    const std::vector<uint8_t> without = Render(camera, settings);
    settings.ssrEnabled = 1;
    settings.ssrIntensity = 1.0f;
    const std::vector<uint8_t> pixels = Render(camera, settings);
    ASSERT_EQ(pixels.size(), size_t(kScreenSpaceWidth) * kScreenSpaceHeight * 4);
    ASSERT_EQ(without.size(), pixels.size());
    // The box's green shows in the floor below it, in the lower half of the image.
    auto greenOverRed = [](const std::vector<uint8_t>& rgba) {
        double sum = 0.0;
        for (size_t i = rgba.size() / 2; i + 3 < rgba.size(); i += 4)
            sum += double(rgba[i + 1]) - double(rgba[i]);
        return sum / double(rgba.size() / 8);
    };
    EXPECT_GT(greenOverRed(pixels), greenOverRed(without) + 1.0)
        << "with " << greenOverRed(pixels) << ", without " << greenOverRed(without);
    EXPECT_TRUE(ssr->History(0).valid);
    const std::string problem =
        golden::CompareWithGolden("ssr-glossy-floor", pixels, kScreenSpaceWidth, kScreenSpaceHeight);
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST_F(ScreenSpaceVulkanTest, AWhiteRoomBesideARedWallMatchesItsGolden)
{
    if (!device)
        return;
    ASSERT_TRUE(MakePasses());
    ssgi = std::make_unique<SsgiPass>(*device, *rig->host->System());
    ASSERT_EQ(ssgi->Initialize(), 0);
    const auto white = materials::CreatePBR(u8"white", core::Float4(0.9f, 0.9f, 0.9f, 1.0f), 0.0f, 0.9f, u8"forward");
    const auto red = materials::CreatePBR(u8"red", core::Float4(0.9f, 0.05f, 0.05f, 1.0f), 0.0f, 0.9f, u8"forward");
    Add(white.Get(), {6.0f, 0.1f, 6.0f}, {0.0f, -0.55f, 0.0f}, 1);  // floor
    Add(white.Get(), {6.0f, 3.0f, 0.1f}, {0.0f, 1.0f, -1.5f}, 2);   // back wall
    Add(red.Get(), {0.1f, 3.0f, 4.0f}, {-1.2f, 1.0f, 0.0f}, 3);     // side wall
    Add(white.Get(), {0.6f, 0.6f, 0.6f}, {0.2f, -0.2f, -0.6f}, 4);  // a box in the room
    AddSun({-0.7f, -0.6f, -0.3f});
    const ViewCamera camera =
        lit_cube::CameraAt({1.0f, 0.8f, 2.6f}, {-0.5f, 0.1f, -0.8f}, kScreenSpaceWidth, kScreenSpaceHeight);
    ViewSettings settings;
    const std::vector<uint8_t> without = Render(camera, settings);
    settings.ssgiEnabled = 1;
    settings.ssgiIntensity = 1.0f;
    const std::vector<uint8_t> pixels = Render(camera, settings);
    ASSERT_EQ(pixels.size(), size_t(kScreenSpaceWidth) * kScreenSpaceHeight * 4);
    ASSERT_EQ(without.size(), pixels.size());
    // The bounce is red: over the white surfaces (green well above zero) red gains on green.
    auto redOverGreen = [](const std::vector<uint8_t>& rgba) {
        double sum = 0.0;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4)
            if (rgba[i + 1] > 60)
                sum += double(rgba[i]) - double(rgba[i + 1]);
        return sum / double(rgba.size() / 4);
    };
    EXPECT_GT(redOverGreen(pixels), redOverGreen(without) + 0.1)
        << "with " << redOverGreen(pixels) << ", without " << redOverGreen(without);
    EXPECT_TRUE(ssgi->History(0).valid);
    const std::string problem =
        golden::CompareWithGolden("ssgi-red-wall", pixels, kScreenSpaceWidth, kScreenSpaceHeight);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace foundation::render
