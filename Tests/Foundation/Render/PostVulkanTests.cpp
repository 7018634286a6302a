// Bloom, automatic exposure and FXAA through the frame renderer on the machine's Vulkan device
// (lavapipe in CI) with the validation layer and its synchronization checks on: a bright emissive
// quad with bloom against its golden, the adapted exposure of a dark then bright scene read back
// frame by frame (it must converge without overshooting), and a thin high-contrast diagonal with
// FXAA against its golden.
#include "Foundation/Render/BloomPass.h"
#include "Foundation/Render/ExposurePass.h"
#include "Foundation/Render/FxaaPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

// Target, camera and read-back buffer all use this size. A picture is 128 * 128 * 4 = 65536 bytes,
// with rows of 512 bytes read as tightly packed.
constexpr uint32_t kPostSize = 128;

// Renders through the real frame chain and waits for each frame to finish before returning its
// pixels, so a test can look at one frame before it sets up the next. State that spans frames,
// above all the exposure history, lives in the passes and carries over between calls within a
// test.
class PostVulkanTest : public VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        // Without a device nothing below is created. The tests return early for the same reason,
        // and TearDown checks the device before it touches these objects.
        if (!device)
            return;
        // The rig owns the shader host, the renderer registry and the retire queue that everything
        // below refers to, so it is made first and released last.
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
        shaders::ShaderSystem& system = *rig->host->System();
        tonemap = std::make_unique<TonemapPass>(*device, system, 2);
        bloom = std::make_unique<BloomPass>(*device, system);
        exposure = std::make_unique<ExposurePass>(*device, system, 2);
        fxaa = std::make_unique<FxaaPass>(*device, system, 2);
        tonemap->SetRetireQueue(&rig->retire);
        bloom->SetRetireQueue(&rig->retire);
        exposure->SetRetireQueue(&rig->retire);
        fxaa->SetRetireQueue(&rig->retire);
        ASSERT_EQ(tonemap->Initialize(), 0);
        ASSERT_EQ(bloom->Initialize(), 0);
        ASSERT_EQ(exposure->Initialize(), 0);
        ASSERT_EQ(fxaa->Initialize(), 0);

        rhi::TextureDesc targetDesc;
        targetDesc.format = rhi::TextureFormat::RGBA8Unorm;
        targetDesc.width = targetDesc.height = kPostSize;
        targetDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        ASSERT_EQ(device->CreateTexture(targetDesc, target), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(target, {}, targetView), rhi::kStatusOk);
        // The probe is used as a single texel. Its format is 32-bit float so that an exposure of 2
        // is neither clamped nor rounded to 8 bits, and it fills the 16 bytes of its read-back
        // buffer.
        rhi::TextureDesc probeDesc;
        probeDesc.format = rhi::TextureFormat::RGBA32Float;
        probeDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        ASSERT_EQ(device->CreateTexture(probeDesc, probe), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(probe, {}, probeView), rhi::kStatusOk);
        rhi::BufferDesc readDesc;
        readDesc.size = uint64_t(kPostSize) * kPostSize * 4;
        readDesc.usage = rhi::BufferUsage::CopyDst;
        readDesc.memory = rhi::MemoryLocation::GpuToCpu;
        ASSERT_EQ(device->CreateBuffer(readDesc, readBack), rhi::kStatusOk);
        readDesc.size = 16;
        ASSERT_EQ(device->CreateBuffer(readDesc, probeBack), rhi::kStatusOk);
        ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
        // The fence starts at 0 and frameNumber is raised before each submit, so the first frame
        // signals 1 and no wait is met by the starting value.
        ASSERT_EQ(device->CreateFence(0, fence), rhi::kStatusOk);
        probeGraph = std::make_unique<rendergraph::RenderGraph>(core::DefaultAllocator(), device);
        // The frame keeps plain pointers to the passes, so TearDown has to release it before them.
        frame = std::make_unique<RenderFrame>(core::DefaultAllocator(), *device, rig->registry, 2, nullptr,
                                              tonemap.get(), nullptr, nullptr, nullptr, bloom.get(), nullptr, nullptr,
                                              fxaa.get(), exposure.get());
    }
    void TearDown() override
    {
        if (device)
        {
            // The GPU must be finished before anything is destroyed. After that the order runs
            // from user to used: the frame and graph, the encoder before the pool it came from,
            // views before their textures, then the passes, and the rig at the end.
            device->WaitIdle();
            frame.reset();
            probeGraph.reset();
            if (pool)
                pool->DestroyEncoder(encoder);
            device->DestroyCommandPool(pool);
            device->DestroyFence(fence);
            device->DestroyBuffer(readBack);
            device->DestroyBuffer(probeBack);
            device->DestroyTextureView(targetView);
            device->DestroyTexture(target);
            device->DestroyTextureView(probeView);
            device->DestroyTexture(probe);
            fxaa.reset();
            exposure.reset();
            bloom.reset();
            tonemap.reset();
            rig.reset();
        }
        VulkanTest::TearDown();
    }

    // One rendered frame of `scene` into the RGBA8 target, its pixels returned; with `adapted`,
    // also the value the exposure pass wrote for history slot 0, copied out through the tonemap's
    // pass-through into a float texel.
    std::vector<uint8_t> RenderFrameOnce(const ExtractedScene& scene, ViewSettings settings, float* adapted = nullptr)
    {
        std::vector<uint8_t> pixels;
        // The last frame's encoder can go now because the previous call waited on the fence after
        // submitting it.
        if (encoder)
            pool->DestroyEncoder(encoder);
        EXPECT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
        if (!encoder)
            return pixels;
        // The frame index alternates between 0 and 1. DeclareProbe uses the same expression and
        // runs before frameNumber is raised, so both graphs work with the same index.
        frame->Begin(*encoder, frameNumber % 2);
        settings.target.texture = target;
        // The target enters as Undefined, since nothing of the last picture is needed, and leaves
        // the graph as CopySource, the state the copy below expects.
        settings.target.initialState = rhi::ResourceState::Undefined;
        settings.target.finalState = rhi::ResourceState::CopySource;
        const ViewCamera camera = lit_cube::CameraAt({0.0f, 0.0f, 3.0f}, {0, 0, 0}, kPostSize, kPostSize);
        frame->AddView(scene, camera, settings, targetView, rhi::TextureFormat::RGBA8Unorm, kPostSize, kPostSize);
        frame->End();
        // This has to follow End, when the exposure texture has been written and the pass has
        // moved on to its other texture. It records into the same encoder, ahead of the probe
        // copy.
        if (adapted)
            DeclareProbe();
        rhi::BufferTextureCopyRegion region;
        region.width = region.height = kPostSize;
        region.depth = 1;
        encoder->CopyTextureToBuffer(target, readBack, region);
        // Moves the buffer out of the copy state on the GPU before the CPU maps it.
        encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
        if (adapted)
        {
            rhi::BufferTextureCopyRegion one;
            one.width = one.height = one.depth = 1;
            encoder->CopyTextureToBuffer(probe, probeBack, one);
            encoder->TransitionBuffer(probeBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
        }
        rhi::CommandBuffer* commands = encoder->Finish();
        EXPECT_NE(commands, nullptr);
        rhi::CommandBuffer* const list[] = {commands};
        ++frameNumber;
        // The buffers are mapped after the submit and the wait have both succeeded. On a failure
        // the pixels stay empty and the caller's adapted value is left as it was, which the size
        // and value checks in the tests then catch.
        if (commands &&
            device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, frameNumber) == rhi::kStatusOk &&
            fence->Wait(frameNumber, rhi::kNoTimeout))
        {
            if (const auto* mapped = static_cast<const uint8_t*>(readBack->Map()))
                pixels.assign(mapped, mapped + uint64_t(kPostSize) * kPostSize * 4);
            if (adapted)
                if (const auto* value = static_cast<const float*>(probeBack->Map()))
                    *adapted = value[0];
        }
        // Ticked once per frame, so what the passes replaced ages by rendered frames.
        rig->retire.Tick();
        return pixels;
    }

    // Copies the texture the exposure pass wrote this frame into the float probe texel.
    void DeclareProbe()
    {
        const ExposurePass::ViewState& state = exposure->State(0);
        // The exposure pass flips current when it is declared, so the texture written this frame
        // is the other one of the pair.
        const uint32_t written = state.current ^ 1u;
        rendergraph::RenderGraph& graph = *probeGraph;
        graph.BeginFrame(int(frameNumber % 2));
        TonemapRequest request;
        // The tonemap request takes three inputs, and one texture fills them all for the
        // pass-through. It is imported and handed back as ShaderRead, so the exposure pass finds
        // it next frame in the state it left it.
        request.scene = request.bloom = request.ao =
            graph.ImportTarget(u8"probe.exposure", state.textures[written], state.views[written],
                                    rhi::ResourceState::ShaderRead, rhi::ResourceState::ShaderRead);
        // The final state comes before the initial one here: the probe starts as Undefined and
        // ends as CopySource for the one-texel copy.
        request.target = graph.ImportTarget(u8"probe.texel", probe, probeView, rhi::ResourceState::CopySource,
                                                 rhi::ResourceState::Undefined);
        request.targetFormat = rhi::TextureFormat::RGBA32Float;
        request.viewportWidth = request.viewportHeight = 1;
        // This is the second tonemap declaration of the frame, and a view index of its own keeps
        // it apart from the main view's.
        request.viewIndex = 7;
        request.passThrough = true;
        tonemap->Declare(graph, request);
        graph.Execute(encoder);
        graph.EndFrame();
    }

    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<TonemapPass> tonemap;
    std::unique_ptr<BloomPass> bloom;
    std::unique_ptr<ExposurePass> exposure;
    std::unique_ptr<FxaaPass> fxaa;
    std::unique_ptr<RenderFrame> frame;
    std::unique_ptr<rendergraph::RenderGraph> probeGraph;
    rhi::Texture* target = nullptr;
    rhi::TextureView* targetView = nullptr;
    rhi::Texture* probe = nullptr;
    rhi::TextureView* probeView = nullptr;
    rhi::Buffer* readBack = nullptr;
    rhi::Buffer* probeBack = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::CommandEncoder* encoder = nullptr;
    rhi::Fence* fence = nullptr;
    // Serves both as the fence value, which must grow with every submit, and through its lowest
    // bit as the frame index.
    uint64_t frameNumber = 0;
};

// An unlit-looking surface: black base colour, its light all emitted.
core::RefPtr<materials::Material> EmissiveMaterial(core::Float4 emissive)
{
    // With a black base colour and no metalness the surface adds next to nothing from lights, so
    // the picture follows the emissive value.
    core::RefPtr<materials::Material> material =
        materials::CreatePBR(u8"emissive", core::Float4(0.0f, 0.0f, 0.0f, 1.0f), 0.0f, 1.0f, u8"forward");
    material->SetDefaultColor(u8"EmissiveColor", emissive);
    return material;
}

int Brightness(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
{
    // The sum of red, green and blue, from 0 to 765. The coordinates are not checked, so callers
    // assert the size of the pixel array first. Texel (90, 64) starts at byte (64 * 128 + 90) * 4
    // = 33128.
    const uint8_t* p = pixels.data() + (uint64_t(y) * kPostSize + x) * 4;
    return int(p[0]) + p[1] + p[2];
}

TEST_F(PostVulkanTest, ABrightEmissiveQuadWithBloomMatchesItsGolden)
{
    if (!device)
        return;
    geometry::StaticMesh quad;
    const float h = 0.25f;
    lit_cube::AddQuad(quad, {-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}, {0, 0, 1});
    quad.CalculateBounds();
    // The colour lies well above 1, so it stands out from the near-black background as a source
    // for the bloom.
    const core::RefPtr<materials::Material> material = EmissiveMaterial({8.0f, 5.0f, 2.5f, 1.0f});
    ExtractedScene scene(core::DefaultAllocator());
    lit_cube::AddMeshRecord(scene, rig->renderer->RendererId(), quad, material.Get(), core::Float4x4::Identity(), 1);
    ViewSettings settings;
    settings.clearColor = core::Color(0.01f, 0.01f, 0.02f, 1.0f);
    settings.bloomIntensity = 0.1f;
    const std::vector<uint8_t> withBloom = RenderFrameOnce(scene, settings);
    ASSERT_EQ(withBloom.size(), size_t(kPostSize) * kPostSize * 4);
    // An empty string means the picture matches; otherwise the text tells what differs.
    EXPECT_EQ(golden::CompareWithGolden("bloom-quad", withBloom, kPostSize, kPostSize), "");

    // The same scene without bloom is the reference, so the checks below measure the glow and not
    // the background.
    settings.bloomIntensity = 0.0f;
    const std::vector<uint8_t> without = RenderFrameOnce(scene, settings);
    ASSERT_EQ(without.size(), withBloom.size());
    // The glow reaches past the quad's edge (about 21 texels from the centre) and fades outwards.
    const uint32_t c = kPostSize / 2;
    // 26 texels from the centre is about 5 past the quad's edge, where the picture without bloom
    // shows the clear colour. The margin of 20 is on the summed channels. At 50 texels the glow
    // has to be weaker but still present.
    EXPECT_GT(Brightness(withBloom, c + 26, c), Brightness(without, c + 26, c) + 20);
    EXPECT_GT(Brightness(withBloom, c + 26, c), Brightness(withBloom, c + 50, c));
    EXPECT_GT(Brightness(withBloom, c + 50, c), Brightness(without, c + 50, c));
}

TEST_F(PostVulkanTest, AutoExposureOfADarkThenBrightSceneConvergesMonotonically)
{
    if (!device)
        return;
    ExtractedScene empty(core::DefaultAllocator());
    ViewSettings settings;
    settings.autoExposure = 1;
    settings.autoExposureSpeed = 10.0f;
    settings.bloomEnabled = 0;
    // Time 0.05 times speed 10 gives the rate 0.5, and 1 - exp(-0.5) is about 0.39. The delta is
    // fixed so the result does not depend on how fast the machine renders.
    frame->SetDeltaSeconds(0.05f); // a rate of 0.5: 39 % of the way each frame
    std::vector<float> values;
    for (int i = 0; i < 16; ++i)
    {
        // The scene is its clear colour: a grey of that luminance.
        const float grey = i < 4 ? 0.02f : 2.0f;
        settings.clearColor = core::Color(grey, grey, grey, 1.0f);
        // Stays at -1 if the frame fails or cannot be read back, a value that the checks on the
        // dark frames and on the first bright one reject.
        float adapted = -1.0f;
        RenderFrameOnce(empty, settings, &adapted);
        values.push_back(adapted);
    }
    // The first frame takes the measurement as it is; the dark frames stay there.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(values[i], 0.02f, 0.001f) << i;
    // The bright frames climb towards 2 every frame without passing it.
    EXPECT_GT(values[4], 0.5f);
    // One step from 0.02 covers 39 % of the way to 2: 0.02 + 0.39 * 1.98 is about 0.8. The lower
    // bound rules out a history that barely moves, the upper one a jump straight to the
    // measurement.
    EXPECT_LT(values[4], 1.2f);
    for (int i = 5; i < 16; ++i)
    {
        EXPECT_GT(values[i], values[i - 1]) << i;
        EXPECT_LE(values[i], 2.0f + 0.01f) << i;
    }
    // Twelve bright frames leave exp(-6), about 0.25 %, of the gap of 1.98, or roughly 0.005, well
    // within the tolerance.
    EXPECT_NEAR(values[15], 2.0f, 0.02f);
}

TEST_F(PostVulkanTest, AThinHighContrastDiagonalWithFxaaMatchesItsGolden)
{
    if (!device)
        return;
    // A long strip a third of a texel wide from corner to corner.
    geometry::StaticMesh strip;
    const float l = 1.6f;
    const float w = 0.004f;
    // u is half the strip's length along the 45 degree diagonal and n half its width at right
    // angles to it, 0.7071 being 1 / sqrt(2). The corners are the centre plus and minus both, in
    // counter-clockwise order to suit the normal towards the camera.
    const core::Float3 u{0.7071f * l, 0.7071f * l, 0};
    const core::Float3 n{-0.7071f * w, 0.7071f * w, 0};
    lit_cube::AddQuad(strip, {-u.x - n.x, -u.y - n.y, 0}, {u.x - n.x, u.y - n.y, 0}, {u.x + n.x, u.y + n.y, 0},
                      {-u.x + n.x, -u.y + n.y, 0}, {0, 0, 1});
    // And a wide bar at a shallow angle, whose long stair-stepped edges FXAA smooths.
    const core::Float3 v{0.9f, 0.12f, 0};
    // m is perpendicular to v, as 0.9 * -0.012 + 0.12 * 0.09 = 0, so the bar is a true rectangle.
    // Its slope of 0.12 / 0.9 makes a stair step about every 7.5 texels.
    const core::Float3 m{-0.012f, 0.09f, 0};
    const core::Float3 o{0.0f, -0.6f, 0};
    lit_cube::AddQuad(strip, {o.x - v.x - m.x, o.y - v.y - m.y, 0}, {o.x + v.x - m.x, o.y + v.y - m.y, 0},
                      {o.x + v.x + m.x, o.y + v.y + m.y, 0}, {o.x - v.x + m.x, o.y - v.y + m.y, 0}, {0, 0, 1});
    strip.CalculateBounds();
    const core::RefPtr<materials::Material> material = EmissiveMaterial({1.0f, 1.0f, 1.0f, 1.0f});
    ExtractedScene scene(core::DefaultAllocator());
    lit_cube::AddMeshRecord(scene, rig->renderer->RendererId(), strip, material.Get(), core::Float4x4::Identity(), 1);
    ViewSettings settings;
    settings.clearColor = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
    // Bloom is off because its glow would add in-between values of its own, which the count below
    // is meant to credit to FXAA.
    settings.bloomEnabled = 0;
    settings.tonemapAgx = 0;
    settings.fxaaEnabled = 1;
    const std::vector<uint8_t> smoothed = RenderFrameOnce(scene, settings);
    ASSERT_EQ(smoothed.size(), size_t(kPostSize) * kPostSize * 4);
    EXPECT_EQ(golden::CompareWithGolden("fxaa-diagonal", smoothed, kPostSize, kPostSize), "");

    settings.fxaaEnabled = 0;
    const std::vector<uint8_t> aliased = RenderFrameOnce(scene, settings);
    ASSERT_EQ(aliased.size(), smoothed.size());
    // Without FXAA the picture is nearly two-toned; with it the edges gain in-between values.
    auto intermediate = [](const std::vector<uint8_t>& pixels) {
        // Looks at the red byte of each texel, which is enough for white on black, and counts
        // values from 25 to 231.
        int count = 0;
        for (size_t p = 0; p < pixels.size(); p += 4)
            count += pixels[p] > 24 && pixels[p] < 232;
        return count;
    };
    // The margin of 40 texels asks for a clear effect along the edges, not a few stray differences
    // between two renders.
    EXPECT_GT(intermediate(smoothed), intermediate(aliased) + 40);
}

} // namespace
} // namespace foundation::render
