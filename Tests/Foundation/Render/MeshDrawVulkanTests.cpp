// Mesh draws through the whole frame renderer on the machine's Vulkan device (lavapipe in CI)
// with the validation layer and its synchronization checks on: a hand-built lit cube on a plane
// through the straight path, and a grid of 100 equal cubes through the instanced path, read back
// and checked where the cube, the floor and the background must land.
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "LitCubeScene.h"

#include <gtest/gtest.h>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 144;

class MeshDrawVulkanTest : public VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
    }
    void TearDown() override
    {
        rig.reset();
        VulkanTest::TearDown();
    }

    static const uint8_t* At(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
    {
        return pixels.data() + (uint64_t(y) * kWidth + x) * 4;
    }
    static bool IsClear(const uint8_t* p) { return p[0] == 26 && p[1] == 26 && p[2] == 38; }

    std::unique_ptr<lit_cube::MeshRig> rig;
};

TEST_F(MeshDrawVulkanTest, ALitCubeOnAPlaneDrawsThroughTheStraightPath)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    ExtractedScene scene(core::DefaultAllocator());
    lit_cube::FillLitCube(scene, rig->renderer->RendererId(), assets);
    const std::vector<uint8_t> pixels =
        lit_cube::RenderScene(*rig, scene, lit_cube::CameraAt({2.2f, 1.8f, 3.0f}, {0, 0, 0}, kWidth, kHeight), kWidth,
                              kHeight);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    // The sky above the floor's far edge stays the clear colour; the centre is the red cube, the
    // bottom corner the grey floor.
    EXPECT_TRUE(IsClear(At(pixels, 2, 2)));
    const uint8_t* cube = At(pixels, kWidth / 2, kHeight / 2);
    EXPECT_FALSE(IsClear(cube));
    EXPECT_GT(cube[0], cube[1] + 20) << int(cube[0]) << " " << int(cube[1]) << " " << int(cube[2]);
    const uint8_t* floor = At(pixels, 10, kHeight - 4);
    EXPECT_FALSE(IsClear(floor));
    EXPECT_NEAR(floor[0], floor[1], 40);
}

TEST_F(MeshDrawVulkanTest, AGridOfEqualCubesDrawsAsOneInstancedRun)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    ExtractedScene scene(core::DefaultAllocator());
    lit_cube::FillCubeGrid(scene, rig->renderer->RendererId(), assets);
    const std::vector<uint8_t> pixels = lit_cube::RenderScene(
        *rig, scene, lit_cube::CameraAt({0.0f, 14.0f, 16.0f}, {0, 0, 0}, kWidth, kHeight), kWidth, kHeight);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    uint32_t red = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
        {
            const uint8_t* p = At(pixels, x, y);
            red += p[0] > p[1] + 20 ? 1 : 0;
        }
    // A hundred cubes cover a good part of the view; far fewer would mean instances went missing.
    EXPECT_GT(red, kWidth * kHeight / 8);
    EXPECT_GT(rig->renderer->SharedInstanceCount(), 0u);
}

} // namespace
} // namespace foundation::render
