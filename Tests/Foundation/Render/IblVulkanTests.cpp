// Image-based lighting and the sky through whole frames on the machine's Vulkan device (lavapipe
// in CI) with the validation layer and its synchronization checks on: the procedural and the
// analytic sky behind a metallic and a rough sphere match their goldens, and the spherical-
// harmonic coefficients of a flat-colour sky are that colour's constant term.
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/SkyPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kIblWidth = 128;
constexpr uint32_t kIblHeight = 96;

class IblVulkanTest : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
        tonemap = std::make_unique<TonemapPass>(*device, *rig->host->System(), 2);
        tonemap->SetRetireQueue(&rig->retire);
        ASSERT_EQ(tonemap->Initialize(), 0);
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
        if (device)
            device->WaitIdle();
        sky.reset();
        ibl.reset();
        tonemap.reset();
        rig.reset();
        VulkanTest::TearDown();
    }

    void FillSpheres(ExtractedScene& scene, const SkySnapshot& snapshot)
    {
        const uint16_t id = rig->renderer->RendererId();
        lit_cube::AddMeshRecord(scene, id, sphere, metal.Get(), lit_cube::Translation({-0.6f, 0.0f, 0.0f}), 1);
        lit_cube::AddMeshRecord(scene, id, sphere, rough.Get(), lit_cube::Translation({0.6f, 0.0f, 0.0f}), 2);
        DirectionalShadow sun;
        sun.direction = {-0.3f, -0.35f, -0.88f};
        sun.enabled = 1;
        scene.SetDirectionalShadow(sun);
        scene.SetSky(snapshot);
    }

    // One frame of `scene`; the pixels and, when asked, the SH coefficients of its context.
    std::vector<uint8_t> Render(const ExtractedScene& scene, std::vector<float>* sh = nullptr,
                                core::Float3 target = {0.0f, 0.1f, 0.0f})
    {
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.width = kIblWidth;
        desc.height = kIblHeight;
        desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        rhi::BufferDesc readDesc;
        readDesc.size = uint64_t(kIblWidth) * kIblHeight * 4;
        readDesc.usage = rhi::BufferUsage::CopyDst;
        readDesc.memory = rhi::MemoryLocation::GpuToCpu;
        rhi::BufferDesc shDesc = readDesc;
        shDesc.size = IBLSystem::ShBytes();
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        rhi::Buffer* readBack = nullptr;
        rhi::Buffer* shRead = nullptr;
        rhi::CommandPool* pool = nullptr;
        rhi::CommandEncoder* encoder = nullptr;
        rhi::Fence* fence = nullptr;
        std::vector<uint8_t> pixels;
        const bool ready = device->CreateTexture(desc, texture) == rhi::kStatusOk &&
                           device->CreateTextureView(texture, {}, view) == rhi::kStatusOk &&
                           device->CreateBuffer(readDesc, readBack) == rhi::kStatusOk &&
                           device->CreateBuffer(shDesc, shRead) == rhi::kStatusOk &&
                           device->CreateCommandPool(rhi::QueueType::Graphics, pool) == rhi::kStatusOk &&
                           pool->CreateEncoder(encoder) == rhi::kStatusOk &&
                           device->CreateFence(0, fence) == rhi::kStatusOk;
        EXPECT_TRUE(ready);
        if (ready)
        {
            RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get(), nullptr,
                              ibl.get(), sky.get());
            frame.Begin(*encoder, 0);
            ViewSettings settings;
            settings.clearColor = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
            settings.tonemapAgx = 1;
            settings.target.texture = texture;
            settings.target.initialState = rhi::ResourceState::Undefined;
            settings.target.finalState = rhi::ResourceState::CopySource;
            frame.AddView(scene, lit_cube::CameraAt({0.0f, 0.3f, 2.4f}, target, kIblWidth, kIblHeight),
                          settings, view, desc.format, kIblWidth, kIblHeight);
            frame.End();
            rhi::BufferTextureCopyRegion region;
            region.width = kIblWidth;
            region.height = kIblHeight;
            region.depth = 1;
            encoder->CopyTextureToBuffer(texture, readBack, region);
            encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
            if (sh)
            {
                rg::RenderGraph probe(core::DefaultAllocator(), device);
                // The context of this scene, prepared again without declaring anything new.
                IBLSystem::Context* context = ibl->Prepare(&scene, scene.Sky(), {-0.3f, -0.35f, -0.88f}, probe);
                EXPECT_NE(context, nullptr);
                if (context)
                {
                    encoder->TransitionBuffer(context->ShBuffer(), rhi::ResourceState::ShaderRead,
                                              rhi::ResourceState::CopySource);
                    encoder->CopyBufferToBuffer(context->ShBuffer(), 0, shRead, 0, IBLSystem::ShBytes());
                    encoder->TransitionBuffer(shRead, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
                }
            }
            rhi::CommandBuffer* commands = encoder->Finish();
            rhi::CommandBuffer* const list[] = {commands};
            EXPECT_NE(commands, nullptr);
            if (commands && device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, 1) == rhi::kStatusOk &&
                fence->Wait(1, rhi::kNoTimeout))
            {
                if (const auto* mapped = static_cast<const uint8_t*>(readBack->Map()))
                    pixels.assign(mapped, mapped + readDesc.size);
                if (sh)
                    if (const auto* mapped = static_cast<const float*>(shRead->Map()))
                        sh->assign(mapped, mapped + IBLSystem::ShBytes() / 4);
            }
            device->WaitIdle();
        }
        if (pool)
            pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->DestroyFence(fence);
        device->DestroyBuffer(shRead);
        device->DestroyBuffer(readBack);
        device->DestroyTextureView(view);
        device->DestroyTexture(texture);
        return pixels;
    }

    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<TonemapPass> tonemap;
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
        ASSERT_EQ(pixels.size(), size_t(kIblWidth) * kIblHeight * 4) << c.golden;
        EXPECT_EQ(golden::CompareWithGolden(c.golden, pixels, kIblWidth, kIblHeight), "") << c.golden;
    }
}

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
    ASSERT_EQ(sh.size(), 36u);
    const float constant = 2.0f * std::sqrt(3.14159265f); // the projection of 1 onto Y00
    for (int channel = 0; channel < 3; ++channel)
    {
        const float colour = channel == 0 ? 0.25f : channel == 1 ? 0.5f : 0.75f;
        EXPECT_NEAR(sh[channel], colour * constant, 1e-3) << channel;
        for (int c = 1; c < 9; ++c)
            EXPECT_NEAR(sh[c * 4 + channel], 0.0f, 1e-2) << "coefficient " << c;
    }
}

} // namespace
} // namespace foundation::render
