// Reflection probes through a whole frame on the machine's Vulkan device (lavapipe in CI) with the
// validation layer and its synchronization checks on: a mirror sphere in a box room whose six
// walls have six colours, lit by one probe captured in the same frame, matches its golden, and
// each wall's colour shows on the side of the sphere that faces it.
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/ReflectionProbeSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/SkyPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kProbeImageSize = 96;
constexpr float kRoomHalf = 2.0f;

struct Wall
{
    core::Float3 inward; // the wall's normal, into the room
    core::Float4 colour;
};
// +X red, -X green, +Y blue, -Y yellow, +Z magenta, -Z cyan.
const Wall kWalls[6] = {
    {{-1, 0, 0}, {0.9f, 0.05f, 0.05f, 1.0f}}, {{1, 0, 0}, {0.05f, 0.9f, 0.05f, 1.0f}},
    {{0, -1, 0}, {0.05f, 0.05f, 0.9f, 1.0f}}, {{0, 1, 0}, {0.9f, 0.9f, 0.05f, 1.0f}},
    {{0, 0, -1}, {0.9f, 0.05f, 0.9f, 1.0f}}, {{0, 0, 1}, {0.05f, 0.9f, 0.9f, 1.0f}},
};

// The wall at -inward * kRoomHalf, facing into the room (counter-clockwise seen from inside).
void BuildWall(geometry::StaticMesh& mesh, core::Float3 inward)
{
    const core::Float3 n = inward;
    // Two axes across the wall, so that (u, v, n) is right-handed.
    const core::Float3 u = n.x != 0.0f ? core::Float3{0, 0, n.x} : n.y != 0.0f ? core::Float3{n.y, 0, 0}
                                                                              : core::Float3{-n.z, 0, 0};
    const core::Float3 v{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
    const float h = kRoomHalf;
    auto corner = [&](float a, float b) {
        return core::Float3{-n.x * h + (u.x * a + v.x * b) * h, -n.y * h + (u.y * a + v.y * b) * h,
                            -n.z * h + (u.z * a + v.z * b) * h};
    };
    mesh.name = u8"wall";
    lit_cube::AddQuad(mesh, corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, 1), n);
    mesh.CalculateBounds();
}

class ProbeVulkanTest : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
        shaders::ShaderSystem& shaderSystem = *rig->host->System();
        tonemap = std::make_unique<TonemapPass>(*device, shaderSystem, 2);
        tonemap->SetRetireQueue(&rig->retire);
        ASSERT_EQ(tonemap->Initialize(), 0);
        ibl = std::make_unique<IBLSystem>(*device, shaderSystem);
        ibl->SetRetireQueue(&rig->retire);
        ASSERT_EQ(ibl->Initialize(), 0);
        sky = std::make_unique<SkyPass>(*device, shaderSystem, 2);
        sky->SetRetireQueue(&rig->retire);
        ASSERT_EQ(sky->Initialize(), 0);
        probes = std::make_unique<ReflectionProbeSystem>(*device, shaderSystem, 2);
        probes->SetRetireQueue(&rig->retire);
        ASSERT_EQ(probes->Initialize(), 0);
        lit_cube::BuildSphere(sphere);
        mirror = materials::CreatePBR(u8"mirror", core::Float4(0.95f, 0.95f, 0.95f, 1.0f), 1.0f, 0.0f, u8"forward");
        for (uint32_t w = 0; w < 6; ++w)
        {
            BuildWall(walls[w], kWalls[w].inward);
            wallMaterials[w] = materials::CreatePBR(u8"wall", kWalls[w].colour, 0.0f, 1.0f, u8"forward");
        }
    }
    void TearDown() override
    {
        if (device)
            device->WaitIdle();
        probes.reset();
        sky.reset();
        ibl.reset();
        tonemap.reset();
        rig.reset();
        VulkanTest::TearDown();
    }

    void FillRoom(ExtractedScene& scene)
    {
        const uint16_t id = rig->renderer->RendererId();
        for (uint32_t w = 0; w < 6; ++w)
            lit_cube::AddMeshRecord(scene, id, walls[w], wallMaterials[w].Get(), core::Float4x4::Identity(), 10 + w)
                ->boundsRadius = kRoomHalf * 1.75f;
        lit_cube::AddMeshRecord(scene, id, sphere, mirror.Get(), core::Float4x4::Identity(), 1);
        // A flat grey sky lights the walls evenly through its spherical harmonics.
        SkySnapshot sky;
        sky.mode = SkyMode::Color;
        sky.zenith = {0.8f, 0.8f, 0.8f};
        scene.SetSky(sky);
        scene.SetAmbient({0.1f, 0.1f, 0.1f});
        ReflectionProbe probe;
        probe.entity = 20;
        probe.halfExtents = {kRoomHalf, kRoomHalf, kRoomHalf};
        probe.resolution = 128;
        probe.parallax = 1;
        scene.AddReflectionProbe(probe);
        scene.SetSceneSerial(1);
    }

    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<TonemapPass> tonemap;
    std::unique_ptr<IBLSystem> ibl;
    std::unique_ptr<SkyPass> sky;
    std::unique_ptr<ReflectionProbeSystem> probes;
    geometry::StaticMesh sphere;
    geometry::StaticMesh walls[6];
    core::RefPtr<materials::Material> mirror;
    core::RefPtr<materials::Material> wallMaterials[6];
};

TEST_F(ProbeVulkanTest, AMirrorSphereInAColouredRoomMatchesItsGoldenAndFacesTheRightWalls)
{
    if (!device)
        return;
    ExtractedScene scene{core::DefaultAllocator()};
    FillRoom(scene);
    probes->BeginFrame();
    ASSERT_EQ(probes->Assign(&scene, scene.ReflectionProbes()), 1u);
    ASSERT_EQ(probes->Captures().Size(), 1u);

    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get(), nullptr, ibl.get(),
                      sky.get());
    frame.SetProbes(probes.get());
    ViewSettings settings;
    settings.clearColor = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
    settings.tonemapAgx = 1;
    const ViewCamera camera =
        lit_cube::CameraAt({0.0f, 0.0f, 1.4f}, {0.0f, 0.0f, 0.0f}, kProbeImageSize, kProbeImageSize);
    const std::vector<uint8_t> pixels =
        lit_cube::RenderSceneThrough(*rig, frame, scene, camera, kProbeImageSize, kProbeImageSize, settings);
    ASSERT_EQ(pixels.size(), size_t(kProbeImageSize) * kProbeImageSize * 4);
    EXPECT_EQ(probes->SlotState(0).captured, 1u);
    EXPECT_EQ(golden::CompareWithGolden("probe-mirror-room", pixels, kProbeImageSize, kProbeImageSize), "");

    // The sphere covers the middle of the image; near its rim each side reflects the wall it faces,
    // and its centre the wall behind the camera.
    struct Spot
    {
        const char* wall;
        int x;
        int y;
        int wallIndex;
    };
    const int c = int(kProbeImageSize / 2);
    const int r = 22;
    const Spot spots[] = {
        {"+X (right)", c + r, c, 0}, {"-X (left)", c - r, c, 1}, {"+Y (top)", c, c - r, 2},
        {"-Y (bottom)", c, c + r, 3}, {"+Z (behind the camera)", c, c, 4},
    };
    for (const Spot& spot : spots)
    {
        const uint8_t* p = &pixels[(size_t(spot.y) * kProbeImageSize + size_t(spot.x)) * 4];
        const core::Float4 want = kWalls[spot.wallIndex].colour;
        // The tonemap desaturates, so the wall's strong channels only stand clear of its weak ones.
        int strongest = 255;
        int weakest = 0;
        for (int channel = 0; channel < 3; ++channel)
        {
            const float wanted = channel == 0 ? want.x : channel == 1 ? want.y : want.z;
            if (wanted > 0.5f)
                strongest = std::min(strongest, int(p[channel]));
            else
                weakest = std::max(weakest, int(p[channel]));
        }
        EXPECT_GT(strongest, weakest + 15) << spot.wall << ": " << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]);
    }
}

} // namespace
} // namespace foundation::render
