// Frames of the lit cube through the whole frame renderer (clusters, tonemap, MSAA resolve, debug
// drawing) on the machine's Vulkan device (lavapipe in CI), recorded through the validating
// wrapper, which counts the device objects made: once the first frames have built the pipelines,
// rings, bind groups and transient targets, a frame makes none.
#include "Foundation/Render/ClusterSystem.h"
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/Render/DebugDrawPass.h"
#include "Foundation/Render/MsaaResolvePass.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <memory>

namespace foundation::render {
namespace {

// Seven frames are drawn at one sample per pixel and seven more at four, each submitted to the
// graphics queue and waited for. The fixture wraps the backend so that the device counts what it
// creates, and it builds the passes on the shader system and retire queue owned by the mesh rig.
// The test reads the running count after the warm-up frames and again after the last frame, and
// the two must be equal. Because creations are counted, an object made and destroyed within one
// frame would show up too.
constexpr uint32_t kSteadyWidth = 128;
constexpr uint32_t kSteadyHeight = 72;
// The same number sizes the passes, the command pools and the frame renderer, and it is the
// modulus for the frame slot, so a slot index stays within each of them.
constexpr uint32_t kSteadyFramesInFlight = 2;

class SteadyFrameVulkanTest : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    // Created depends on this wrapping: its static_cast is valid only for a device that comes from
    // the validated backend.
    rhi::Backend* WrapBackend(rhi::Backend* real) override
    {
        return rhi::validation::CreateValidatedBackend(real, core::DefaultAllocator());
    }

    void SetUp() override
    {
        VulkanTest::SetUp();
        // Without a device nothing below is built. TearDown copes with that, since resetting an
        // empty unique_ptr does nothing.
        if (!rhi)
            return;
        rig = std::make_unique<lit_cube::MeshRig>(*rhi);
        ASSERT_TRUE(rig->Initialize(kSteadyFramesInFlight));
        // A reference into the rig's host, handed to each pass, so the rig has to outlive them
        // all.
        shaders::ShaderSystem& shaders = *rig->host->System();
        clusters = std::make_unique<ClusterSystem>(*rhi, shaders, kSteadyFramesInFlight);
        tonemap = std::make_unique<TonemapPass>(*rhi, shaders, kSteadyFramesInFlight);
        resolve = std::make_unique<MsaaResolvePass>(*rhi, shaders, kSteadyFramesInFlight);
        debugDraw = std::make_unique<DebugDrawPass>(*rhi, shaders, kSteadyFramesInFlight);
        debugBlit = std::make_unique<DebugBlitPass>(*rhi, shaders, kSteadyFramesInFlight);
        ASSERT_EQ(clusters->Initialize(), 0);
        ASSERT_EQ(tonemap->Initialize(), 0);
        ASSERT_EQ(resolve->Initialize(), 0);
        ASSERT_EQ(debugDraw->Initialize(), 0);
        ASSERT_EQ(debugBlit->Initialize(), 0);
        clusters->SetRetireQueue(&rig->retire);
        tonemap->SetRetireQueue(&rig->retire);
        lit_cube::FillLitCube(cube, rig->renderer->RendererId(), assets);
        // Gives the debug drawing something to draw, so its buffers and pipelines take part in the
        // count.
        world.DrawLine({-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, core::Color(1.0f, 1.0f, 0.0f, 1.0f));
    }

    void TearDown() override
    {
        // A failed assertion can leave the test right after a submit, with the GPU still using
        // objects that are about to be destroyed.
        if (rhi)
            rhi->WaitIdle();
        // The passes go in reverse order of creation and the rig last, because it owns the shader
        // system they were built on and the retire queue that two of them point to.
        debugBlit.reset();
        debugDraw.reset();
        resolve.reset();
        tonemap.reset();
        clusters.reset();
        rig.reset();
        VulkanTest::TearDown();
    }

    // A running total, so one reading means little; the test compares two.
    uint64_t Created() const { return static_cast<rhi::validation::ValidatedDevice*>(rhi)->CreatedObjectCount(); }

    lit_cube::LitCubeAssets assets;
    ExtractedScene cube{core::DefaultAllocator()};
    debug::DebugDraw world;
    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<ClusterSystem> clusters;
    std::unique_ptr<TonemapPass> tonemap;
    std::unique_ptr<MsaaResolvePass> resolve;
    std::unique_ptr<DebugDrawPass> debugDraw;
    std::unique_ptr<DebugBlitPass> debugBlit;
};

TEST_F(SteadyFrameVulkanTest, AfterTheFirstFramesAFrameMakesNoDeviceObject)
{
    rhi::TextureDesc desc;
    desc.format = rhi::TextureFormat::RGBA8Unorm;
    desc.width = kSteadyWidth;
    desc.height = kSteadyHeight;
    desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
    rhi::Texture* texture = nullptr;
    rhi::TextureView* view = nullptr;
    // One pool per frame slot, so resetting a slot's pool leaves the other slot's commands alone.
    rhi::CommandPool* pools[kSteadyFramesInFlight] = {};
    rhi::Fence* fence = nullptr;
    ASSERT_EQ(rhi->CreateTexture(desc, texture), rhi::kStatusOk);
    ASSERT_EQ(rhi->CreateTextureView(texture, {}, view), rhi::kStatusOk);
    for (rhi::CommandPool*& pool : pools)
        ASSERT_EQ(rhi->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
    ASSERT_EQ(rhi->CreateFence(0, fence), rhi::kStatusOk);
    rhi::Queue* queue = rhi->GetQueue(rhi::QueueType::Graphics, 0);

    // Keeps rising across both sample counts, because the fence is shared and each submit must
    // signal a value higher than the last.
    uint64_t value = 0;
    const ViewCamera camera = lit_cube::CameraAt({3.0f, 2.5f, 4.0f}, {0, 0, 0}, kSteadyWidth, kSteadyHeight);
    // Each sample count gets its own RenderFrame, which has to warm up anew. Four samples bring in
    // the MSAA resolve.
    for (const uint8_t samples : {uint8_t(1), uint8_t(4)})
    {
        SCOPED_TRACE(int(samples));
        RenderFrame frame(core::DefaultAllocator(), *rhi, rig->registry, kSteadyFramesInFlight, clusters.get(),
                          tonemap.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          debugBlit.get());
        frame.SetMsaaResolve(resolve.get());
        frame.SetDebug(debugDraw.get(), &world, nullptr);
        ViewSettings settings;
        settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
        settings.msaaSamples = samples;
        settings.target.texture = texture;
        // The start and end states match, so each frame finds the texture as the previous one left
        // it.
        settings.target.initialState = rhi::ResourceState::ShaderRead;
        settings.target.finalState = rhi::ResourceState::ShaderRead;
        uint64_t before = 0;
        // Frames 0 to 2 use slots 0, 1, 0, so both slots have been filled before counting starts.
        // The counted frames 3 to 6 use slots 1, 0, 1, 0.
        constexpr int kWarmUp = 3;
        for (int f = 0; f < kWarmUp + 4; ++f)
        {
            // Read before the first steady frame touches its pool, so everything that frame does
            // falls inside the measured span.
            if (f == kWarmUp)
                before = Created();
            // The frame slots alternate as with two frames in flight; each frame is waited for.
            const uint32_t slot = uint32_t(f) % kSteadyFramesInFlight;
            // The commands last recorded from this pool have finished, because every frame ends
            // with a wait on the fence.
            pools[slot]->Reset();
            rhi::CommandEncoder* encoder = nullptr;
            ASSERT_EQ(pools[slot]->CreateEncoder(encoder), rhi::kStatusOk);
            frame.Begin(*encoder, slot);
            frame.AddView(cube, camera, settings, view, desc.format, kSteadyWidth, kSteadyHeight);
            frame.End();
            rhi::CommandBuffer* commands = encoder->Finish();
            ASSERT_NE(commands, nullptr);
            ASSERT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(&commands, 1), fence, ++value),
                      rhi::kStatusOk);
            ASSERT_TRUE(fence->Wait(value, rhi::kNoTimeout));
            pools[slot]->DestroyEncoder(encoder);
        }
        // If the renderer fell back to fewer samples, the four-sample round would only repeat the
        // first one and prove nothing about the resolve.
        EXPECT_EQ(frame.ViewSamples(0), samples);
        EXPECT_EQ(Created(), before) << "objects made by the steady frames";
        // The frame renderer is destroyed at the end of this scope, so the device must be done
        // with its objects.
        rhi->WaitIdle();
    }
    rhi->DestroyFence(fence);
    for (rhi::CommandPool*& pool : pools)
        rhi->DestroyCommandPool(pool);
    rhi->DestroyTextureView(view);
    rhi->DestroyTexture(texture);
}

} // namespace
} // namespace foundation::render
