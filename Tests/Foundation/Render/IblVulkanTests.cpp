// Image-based lighting and the sky through whole frames on the machine's Vulkan device (lavapipe
// in CI) with the validation layer and its synchronization checks on: the procedural and the
// analytic sky behind a metallic and a rough sphere match their goldens, and the spherical-
// harmonic coefficients of a flat-colour sky are that colour's constant term.
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/SkyPass.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

// Every frame is 128 x 96 RGBA8, so a complete read-back holds 49152 bytes. The same size sets the
// camera's aspect ratio and goes to the golden comparison.
constexpr uint32_t kIblWidth = 128;
constexpr uint32_t kIblHeight = 96;

// Each test fills a fresh scene with FillSpheres, draws it once with Render and judges the
// returned bytes. The sky pass and the IBL system live for one test and borrow the shader system
// and retire queue of the base fixture's rig.
class IblVulkanTest : public lit_cube::TonemappedVulkanTest
{
protected:
    void SetUp() override
    {
        TonemappedVulkanTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested for here. Without a device the members below stay null, which is why each test
        // starts by returning when there is none.
        if (!device || HasFatalFailure())
            return;
        ibl = std::make_unique<IBLSystem>(*device, *rig->host->System());
        ibl->SetRetireQueue(&rig->retire);
        ASSERT_EQ(ibl->Initialize(), 0);
        sky = std::make_unique<SkyPass>(*device, *rig->host->System(), 2);
        sky->SetRetireQueue(&rig->retire);
        ASSERT_EQ(sky->Initialize(), 0);
        lit_cube::BuildSphere(sphere);
        metal = materials::CreatePBR(u8"metal", core::Float4(0.95f, 0.9f, 0.8f, 1.0f), 1.0f, 0.15f, u8"forward");
        rough = materials::CreatePBR(u8"rough", core::Float4(0.7f, 0.7f, 0.7f, 1.0f), 0.0f, 0.9f, u8"forward");
    }
    void TearDown() override
    {
        // The GPU has to be idle before the passes release their objects, and both passes must go
        // before the base fixture takes down the rig they borrow from.
        if (device)
            device->WaitIdle();
        sky.reset();
        ibl.reset();
        TonemappedVulkanTest::TearDown();
    }

    // With `spheres` false only the two mesh records are left out; sun and sky stay the same, so
    // such frames can be compared. The records keep plain pointers to the mesh and materials, so
    // these fixture members must outlive the scene.
    void FillSpheres(ExtractedScene& scene, const SkySnapshot& snapshot, bool spheres = true)
    {
        const uint16_t id = rig->renderer->RendererId();
        if (spheres)
        {
            // With radius 0.5 the spheres span x from -1.1 to -0.1 and from 0.1 to 1.1, leaving a
            // gap of 0.2 in the middle.
            lit_cube::AddMeshRecord(scene, id, sphere, metal.Get(), lit_cube::Translation({-0.6f, 0.0f, 0.0f}), 1);
            lit_cube::AddMeshRecord(scene, id, sphere, rough.Get(), lit_cube::Translation({0.6f, 0.0f, 0.0f}), 2);
        }
        DirectionalShadow sun;
        // The direction points away from the sun. Render's `copySh` repeats these numbers and the
        // sun disc test negates them for its view target, so all three must change together.
        sun.direction = {-0.3f, -0.35f, -0.88f};
        sun.enabled = 1;
        scene.SetDirectionalShadow(sun);
        scene.SetSky(snapshot);
    }

    // One frame of `scene`; the pixels and, when asked, the SH coefficients of its context.
    std::vector<uint8_t> Render(const ExtractedScene& scene, std::vector<float>* sh = nullptr,
                                core::Float3 target = {0.0f, 0.1f, 0.0f})
    {
        std::vector<uint8_t> pixels;
        lit_cube::ReadBackTarget image(*device, kIblWidth, kIblHeight);
        rhi::BufferDesc shDesc;
        shDesc.size = IBLSystem::ShBytes();
        shDesc.usage = rhi::BufferUsage::CopyDst;
        shDesc.memory = rhi::MemoryLocation::GpuToCpu;
        rhi::Buffer* shRead = nullptr;
        const bool ready = image.ready && device->CreateBuffer(shDesc, shRead) == rhi::kStatusOk;
        // Render returns a value, so gtest's ASSERT macros can't be used in it. Failures are
        // recorded with EXPECT, and the pixels stay empty for the caller's size check to stop on.
        EXPECT_TRUE(ready);
        if (ready)
        {
            // The frame is scoped to this block so that it is destroyed before `shRead` and
            // `image`.
            RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get(), nullptr,
                              ibl.get(), sky.get());
            ViewSettings settings;
            settings.clearColor = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
            settings.tonemapAgx = 1;
            // Draw calls this after the frame has ended and before the encoder is finished, so the
            // copy runs in the same submission, behind the frame's own work.
            const auto copySh = [&](rhi::CommandEncoder& encoder) {
                rg::RenderGraph probe(core::DefaultAllocator(), device);
                // The context of this scene, prepared again without declaring anything new.
                IBLSystem::Context* context = ibl->Prepare(&scene, scene.Sky(), {-0.3f, -0.35f, -0.88f}, probe);
                EXPECT_NE(context, nullptr);
                if (context)
                {
                    encoder.TransitionBuffer(context->ShBuffer(), rhi::ResourceState::ShaderRead,
                                             rhi::ResourceState::CopySource);
                    encoder.CopyBufferToBuffer(context->ShBuffer(), 0, shRead, 0, IBLSystem::ShBytes());
                    encoder.TransitionBuffer(shRead, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
                }
            };
            // Draw also returns true when finishing or submitting the commands failed, hence the
            // separate looks at `recorded` and `completed` below.
            EXPECT_TRUE(image.Draw(frame, scene, lit_cube::CameraAt({0.0f, 0.3f, 2.4f}, target, kIblWidth, kIblHeight),
                                   settings, 0, 1, true, pixels, sh ? copySh : std::function<void(rhi::CommandEncoder&)>()));
            EXPECT_TRUE(image.recorded);
            // The buffer is mapped only once the fence has confirmed that the copy ran.
            if (sh && image.completed)
                if (const auto* mapped = static_cast<const float*>(shRead->Map()))
                    sh->assign(mapped, mapped + IBLSystem::ShBytes() / 4);
        }
        device->DestroyBuffer(shRead);
        return pixels;
    }

    std::unique_ptr<IBLSystem> ibl;
    std::unique_ptr<SkyPass> sky;
    geometry::StaticMesh sphere;
    core::RefPtr<materials::Material> metal;
    core::RefPtr<materials::Material> rough;
};

TEST_F(IblVulkanTest, TheProceduralAndTheAnalyticSkyBehindTwoSpheresMatchTheirGoldens)
{
    if (!device)
        return;
    struct Case
    {
        const char* golden;
        SkyMode mode;
    };
    for (const Case& c : {Case{"ibl-procedural", SkyMode::Procedural}, Case{"ibl-analytic", SkyMode::Analytic}})
    {
        ExtractedScene scene{core::DefaultAllocator()};
        SkySnapshot snapshot;
        snapshot.mode = c.mode;
        snapshot.sunAngularSize = 4.0f;
        FillSpheres(scene, snapshot);
        const std::vector<uint8_t> pixels = Render(scene);
        // Stops on an empty read-back before the comparison, which reports a match as an empty
        // string.
        ASSERT_EQ(pixels.size(), size_t(kIblWidth) * kIblHeight * 4) << c.golden;
        EXPECT_EQ(golden::CompareWithGolden(c.golden, pixels, kIblWidth, kIblHeight), "") << c.golden;
    }
}

// A view with nothing but the sky has no depth target, so the sky pass draws over the whole
// viewport with a pipeline without depth state; above the spheres it is the same sky as behind them.
TEST_F(IblVulkanTest, TheSkyAloneWithoutADepthTargetIsTheSkyBehindTheSpheres)
{
    if (!device)
        return;
    std::vector<uint8_t> frames[2];
    for (int spheres = 0; spheres < 2; ++spheres)
    {
        ExtractedScene scene{core::DefaultAllocator()};
        SkySnapshot snapshot;
        snapshot.sunAngularSize = 4.0f;
        FillSpheres(scene, snapshot, spheres == 1);
        frames[spheres] = Render(scene);
        ASSERT_EQ(frames[spheres].size(), size_t(kIblWidth) * kIblHeight * 4);
    }
    int worst = 0;
    // Compares rows 0 to 11, 128 * 12 * 4 = 6144 bytes, alpha included.
    for (size_t i = 0; i < size_t(kIblWidth) * 12 * 4; ++i) // the top rows, sky in both frames
        worst = std::max(worst, std::abs(int(frames[0][i]) - int(frames[1][i])));
    EXPECT_LE(worst, 2);
    // The centre pixel is (64, 48), at byte (48 * 128 + 64) * 4 = 24832. The clear colour is
    // black, so a clearly brighter sum must come from the sky.
    const uint8_t* alone = &frames[0][(size_t(kIblHeight / 2) * kIblWidth + kIblWidth / 2) * 4];
    EXPECT_GT(int(alone[0]) + alone[1] + alone[2], 30) << "the sky, not the clear colour, fills the centre";
}

// The target is the eye (0, 0.3, 2.4) plus the negated sun direction. The camera thus faces +z,
// with the spheres behind it and out of the picture.
TEST_F(IblVulkanTest, ASunIntensityOfZeroDrawsTheSkyWithoutASunDisc)
{
    if (!device)
        return;
    // Looking straight at the sun: the centre pixel is the disc, or the sky without it.
    const core::Float3 target{0.3f, 0.3f + 0.35f, 2.4f + 0.88f};
    uint32_t centre[2] = {};
    for (int withSun = 0; withSun < 2; ++withSun)
    {
        ExtractedScene scene{core::DefaultAllocator()};
        SkySnapshot snapshot;
        snapshot.sunIntensity = withSun ? 1.0f : 0.0f;
        snapshot.sunAngularSize = 4.0f;
        FillSpheres(scene, snapshot);
        const std::vector<uint8_t> pixels = Render(scene, nullptr, target);
        ASSERT_EQ(pixels.size(), size_t(kIblWidth) * kIblHeight * 4);
        const uint8_t* p = &pixels[(size_t(kIblHeight / 2) * kIblWidth + kIblWidth / 2) * 4];
        centre[withSun] = uint32_t(p[0]) + p[1] + p[2];
    }
    // The sum of three channels reaches at most 765, so above 700 the pixel is nearly white.
    EXPECT_GT(centre[1], 700u) << "the disc";
    EXPECT_LT(centre[0] + 150, centre[1]) << "no disc: " << centre[0];
}

TEST_F(IblVulkanTest, TheShOfAFlatColourSkyIsThatColoursConstantTerm)
{
    if (!device)
        return;
    ExtractedScene scene{core::DefaultAllocator()};
    SkySnapshot snapshot;
    snapshot.mode = SkyMode::Color;
    snapshot.zenith = {0.25f, 0.5f, 0.75f};
    FillSpheres(scene, snapshot);
    std::vector<float> sh;
    Render(scene, &sh);
    // Nine coefficients of four floats each; the fourth float is not checked.
    ASSERT_EQ(sh.size(), 36u);
    // Y00 is 1 / (2 * sqrt(pi)), and over the sphere's 4 * pi it integrates to 2 * sqrt(pi), about
    // 3.545. Red 0.25 should therefore give about 0.886.
    const float constant = 2.0f * std::sqrt(3.14159265f); // the projection of 1 onto Y00
    for (int channel = 0; channel < 3; ++channel)
    {
        const float colour = channel == 0 ? 0.25f : channel == 1 ? 0.5f : 0.75f;
        EXPECT_NEAR(sh[channel], colour * constant, 1e-3) << channel;
        // The higher basis functions integrate to zero over the sphere, so a constant colour
        // leaves nothing in them.
        for (int c = 1; c < 9; ++c)
            EXPECT_NEAR(sh[c * 4 + channel], 0.0f, 1e-2) << "coefficient " << c;
    }
}

} // namespace
} // namespace foundation::render
