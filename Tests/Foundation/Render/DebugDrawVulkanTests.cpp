// The debug draw and debug blit passes in whole frames of the frame renderer on the machine's
// Vulkan device (lavapipe in CI) with the validation layer and its synchronization checks on: a
// grid, wire shapes, a 3D label and screen text over an empty scene match their golden image, and
// a named debug view of the depth or the normal target replaces the image with that texture.
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/Render/DebugDrawPass.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "FrameReadBackTest.h"
#include "GoldenImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
namespace shaders = foundation::shaders;
using namespace foundation::rhi;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 96;

class DebugDrawVulkanTest : public render::test::FrameReadBackTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
        ASSERT_TRUE(host.Initialize(*device, files, shaders::ShaderPackPolicy::CompileOnly));
        MakeReadBackTarget(kWidth, kHeight);
    }
    void TearDown() override
    {
        if (device)
        {
            DestroyReadBackTarget();
            host.Shutdown();
        }
        VulkanTest::TearDown();
    }

    static void FillScene(render::debug::DebugDraw& world, render::debug::DebugDraw& screen)
    {
        world.DrawGrid({0, 0, 0}, 8.0f, 8, core::Color(0.6f, 0.6f, 0.6f, 1.0f));
        world.DrawWireBox({-1.5f, 0.0f, -1.0f}, {-0.5f, 1.0f, 0.0f}, core::Color(1.0f, 0.2f, 0.2f, 1.0f));
        world.DrawWireSphere({1.2f, 0.8f, 0.0f}, 0.7f, core::Color(0.2f, 1.0f, 0.3f, 1.0f), 16);
        world.DrawTriangle({-0.4f, 0.1f, 1.0f}, {0.4f, 0.1f, 1.0f}, {0.0f, 0.9f, 1.0f}, core::Color(0.2f, 0.4f, 1.0f, 0.5f),
                           true);
        world.DrawText3D({-1.5f, 1.3f, -0.5f}, u8"box", core::Color(1.0f, 1.0f, 0.0f, 1.0f));
        screen.DrawScreenRect(4, 4, 60, 12, core::Color(0.0f, 0.0f, 0.0f, 0.5f));
        screen.DrawScreenText(6, 6, u8"Debug 42", core::Color(1.0f, 1.0f, 1.0f, 1.0f));
        screen.DrawScreenTextRight(2, 84, u8"fps", core::Color(0.0f, 1.0f, 1.0f, 1.0f));
    }

    // One frame of one view over an empty scene; the target's pixels.
    std::vector<uint8_t> RenderOnce(const render::debug::DebugDraw* world, const render::debug::DebugDraw* screen,
                                    const char8_t* debugTexture)
    {
        render::RendererRegistry registry;
        render::ExtractedScene scene(core::DefaultAllocator());
        render::DebugDrawPass debugPass(*device, *host.System(), 2);
        render::DebugBlitPass blitPass(*device, *host.System(), 2);
        EXPECT_EQ(debugPass.Initialize(), 0);
        EXPECT_EQ(blitPass.Initialize(), 0);
        std::vector<uint8_t> pixels;
        {
            render::RenderFrame frame(core::DefaultAllocator(), *device, registry, 2, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &blitPass);
            frame.SetDebug(&debugPass, world, screen);
            NextEncoder();
            frame.Begin(*encoder, 0);
            render::ViewSettings settings;
            settings.clearColor = core::Color(0.1f, 0.1f, 0.2f, 1.0f);
            if (debugTexture)
            {
                settings.debugView.name = debugTexture;
                settings.debugView.enabled = 1;
                settings.debugView.mode = 1;
            }
            render::ViewCamera camera;
            camera.position = {0.0f, 3.0f, 5.0f};
            camera.view = core::Float4x4::LookAtRH(camera.position, {0.0f, 0.3f, 0.0f}, {0.0f, 1.0f, 0.0f});
            camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, float(kWidth) / float(kHeight), 0.1f, 100.0f);
            AddTargetView(frame, scene, camera, settings);
            frame.End();
            SubmitAndReadBack(pixels);
            device->WaitIdle();
        }
        return pixels;
    }

    const uint8_t* Pixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) const
    {
        return pixels.data() + (y * kWidth + x) * 4;
    }

    foundation::vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
};

TEST_F(DebugDrawVulkanTest, GridWireShapesLabelAndScreenTextMatchTheirGolden)
{
    if (!device)
        return;
    render::debug::DebugDraw world, screen;
    FillScene(world, screen);
    const std::vector<uint8_t> pixels = RenderOnce(&world, &screen, nullptr);
    ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight * 4));
    EXPECT_EQ(render::golden::CompareWithGolden("debug-draw", pixels, kWidth, kHeight), "");

    // What a person sees: the clear colour in a corner, the screen rectangle's text in white, the
    // rectangle darkening the background at half opacity.
    EXPECT_NEAR(Pixel(pixels, kWidth - 1, 0)[2], 51, 2);
    uint32_t white = 0;
    for (uint32_t y = 6; y < 14; ++y)
        for (uint32_t x = 6; x < 70; ++x)
            white += Pixel(pixels, x, y)[0] > 240 && Pixel(pixels, x, y)[1] > 240;
    EXPECT_GT(white, 40u);
    EXPECT_NEAR(Pixel(pixels, 62, 15)[2], 26, 3);
}

TEST_F(DebugDrawVulkanTest, ANamedDebugViewShowsTheDepthOrTheNormalTarget)
{
    if (!device)
        return;
    const std::vector<uint8_t> normal = RenderOnce(nullptr, nullptr, nullptr);
    const std::vector<uint8_t> depth = RenderOnce(nullptr, nullptr, u8"forward.depth");
    const std::vector<uint8_t> normals = RenderOnce(nullptr, nullptr, u8"forward.normal");
    const std::vector<uint8_t> missing = RenderOnce(nullptr, nullptr, u8"forward.nothing");
    ASSERT_EQ(depth.size(), normal.size());
    ASSERT_EQ(normals.size(), normal.size());
    // The scene is empty: the depth is the cleared far plane (shown linearised as 1) and the
    // normals their cleared zero; an unknown name leaves the normal image.
    for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {kWidth / 2, kHeight / 2}, {kWidth - 1, kHeight - 1}})
    {
        EXPECT_NEAR(Pixel(normal, x, y)[2], 51, 2);
        EXPECT_EQ(Pixel(depth, x, y)[0], 255);
        EXPECT_EQ(Pixel(depth, x, y)[2], 255);
        EXPECT_EQ(Pixel(normals, x, y)[0], 0);
        EXPECT_EQ(Pixel(normals, x, y)[2], 0);
        EXPECT_EQ(Pixel(normals, x, y)[3], 255);
    }
    EXPECT_TRUE(missing == normal);
}

} // namespace
