// Picking through the whole frame renderer on the machine's Vulkan device with the validation
// layer and its synchronization checks on: three cubes of known entities, picked at each centre,
// by a rectangle over two of them and over empty space, with one, two and three frames in flight
// (each frame slot waited for by its own fence before reuse, as a frame loop does); and a view
// whose viewport starts inside its target, picked in target pixels.
#include "Foundation/Render/PickSystem.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

constexpr uint32_t kPickWidth = 128;
constexpr uint32_t kPickHeight = 96;

struct PickCube
{
    core::Float3 position;
    uint32_t slot;
    uint32_t generation;
};
// Above, below and above the middle: a picture flipped upside down would miss the outer two.
const PickCube kCubes[] = {{{-2.0f, 0.8f, 0.0f}, 4, 1}, {{0.0f, -0.8f, 0.0f}, 9, 2}, {{2.0f, 0.8f, 0.0f}, 41, 3}};

// Where a world point lands in a width x height view, origin top-left.
core::Float2 PixelOf(const ViewCamera& camera, core::Float3 p, uint32_t width, uint32_t height)
{
    const core::Float4x4 m = camera.ViewProjection();
    float clip[4];
    for (int c = 0; c < 4; ++c)
        clip[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    return {(clip[0] / clip[3] * 0.5f + 0.5f) * float(width), (0.5f - clip[1] / clip[3] * 0.5f) * float(height)};
}

PickRect AroundPixel(core::Float2 pixel, int32_t originX = 0, int32_t originY = 0)
{
    return PickRect{int32_t(pixel.x) - 1 + originX, int32_t(pixel.y) - 1 + originY, 3, 3};
}

class PickVulkanTest : public VulkanTest
{
protected:
    void TearDown() override
    {
        rig.reset();
        VulkanTest::TearDown();
    }

    // The frame loop: frame f records into slot f % framesInFlight after that slot's last
    // submission has finished; the view carries `key` as its pick key. `afterBegin(f)` runs
    // right after the frame opened (where the pick system has read back what completed).
    template <typename AfterBegin>
    void RunFrames(uint32_t frames, uint32_t framesInFlight, PickSystem& picks, const ExtractedScene& scene,
                   const ViewCamera& camera, const void* key, uint32_t targetWidth, uint32_t targetHeight,
                   ViewportRect viewport, AfterBegin&& afterBegin)
    {
        rhi::TextureDesc targetDesc;
        targetDesc.format = rhi::TextureFormat::RGBA8Unorm;
        targetDesc.width = targetWidth;
        targetDesc.height = targetHeight;
        targetDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        rhi::Texture* target = nullptr;
        rhi::TextureView* targetView = nullptr;
        ASSERT_EQ(device->CreateTexture(targetDesc, target), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(target, {}, targetView), rhi::kStatusOk);
        std::vector<rhi::CommandPool*> pools(framesInFlight, nullptr);
        std::vector<rhi::CommandEncoder*> encoders(framesInFlight, nullptr);
        std::vector<uint64_t> waitFor(framesInFlight, 0);
        rhi::Fence* fence = nullptr;
        ASSERT_EQ(device->CreateFence(0, fence), rhi::kStatusOk);
        for (rhi::CommandPool*& pool : pools)
            ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
        {
            RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, framesInFlight);
            frame.SetPick(&picks);
            uint64_t submitted = 0;
            for (uint32_t f = 0; f < frames; ++f)
            {
                const uint32_t slot = f % framesInFlight;
                ASSERT_TRUE(fence->Wait(waitFor[slot], rhi::kNoTimeout));
                if (encoders[slot])
                    pools[slot]->DestroyEncoder(encoders[slot]);
                ASSERT_EQ(pools[slot]->CreateEncoder(encoders[slot]), rhi::kStatusOk);
                rig->retire.Tick();
                frame.Begin(*encoders[slot], slot);
                afterBegin(f);
                ViewSettings settings;
                settings.pickKey = key;
                settings.viewport = viewport;
                settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
                settings.target.texture = target;
                settings.target.initialState = rhi::ResourceState::Undefined;
                settings.target.finalState = rhi::ResourceState::CopySource;
                frame.AddView(scene, camera, settings, targetView, rhi::TextureFormat::RGBA8Unorm, targetWidth,
                              targetHeight);
                frame.End();
                rhi::CommandBuffer* commands = encoders[slot]->Finish();
                ASSERT_NE(commands, nullptr);
                rhi::CommandBuffer* const list[] = {commands};
                ASSERT_EQ(device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, ++submitted),
                          rhi::kStatusOk);
                waitFor[slot] = submitted;
            }
            device->WaitIdle();
        }
        for (uint32_t s = 0; s < framesInFlight; ++s)
        {
            if (encoders[s])
                pools[s]->DestroyEncoder(encoders[s]);
            device->DestroyCommandPool(pools[s]);
        }
        device->DestroyFence(fence);
        device->DestroyTextureView(targetView);
        device->DestroyTexture(target);
    }

    // The three cubes, their entities' slots and generations packed as extraction does.
    void FillCubes(ExtractedScene& scene)
    {
        for (const PickCube& cube : kCubes)
            lit_cube::AddMeshRecord(scene, rig->renderer->RendererId(), assets.cube, assets.cubeMaterial.Get(),
                                    lit_cube::Translation(cube.position),
                                    (uint64_t(cube.generation) << 32) | cube.slot);
        lit_cube::AddLights(scene);
    }

    std::unique_ptr<lit_cube::MeshRig> rig;
    lit_cube::LitCubeAssets assets;
};

std::vector<std::pair<uint32_t, uint32_t>> Sorted(const PickResult& result)
{
    std::vector<std::pair<uint32_t, uint32_t>> hits;
    for (const PickHit& hit : result.hits)
        hits.emplace_back(hit.id, hit.sub);
    std::sort(hits.begin(), hits.end());
    return hits;
}

TEST_F(PickVulkanTest, CubesArePickedByTheirEntityAfterTheFramesInFlight)
{
    if (!device)
        return;
    for (const uint32_t framesInFlight : {1u, 2u, 3u})
    {
        SCOPED_TRACE(framesInFlight);
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize(framesInFlight));
        ExtractedScene scene(core::DefaultAllocator());
        FillCubes(scene);
        const ViewCamera camera = lit_cube::CameraAt({0.0f, 0.0f, 7.0f}, {0, 0, 0}, kPickWidth, kPickHeight);
        PickSystem picks(core::DefaultAllocator(), *device, framesInFlight);
        picks.SetRetireQueue(&rig->retire);
        int key = 0;

        struct Expect
        {
            uint32_t id;
            std::vector<std::pair<uint32_t, uint32_t>> hits;
        };
        std::vector<Expect> expects;
        for (const PickCube& cube : kCubes)
            expects.push_back({picks.Request(&key, AroundPixel(PixelOf(camera, cube.position, kPickWidth, kPickHeight))),
                               {{cube.slot, cube.generation}}});
        // From the first cube's centre to the second's: both, not the third.
        const core::Float2 a = PixelOf(camera, kCubes[0].position, kPickWidth, kPickHeight);
        const core::Float2 b = PixelOf(camera, kCubes[1].position, kPickWidth, kPickHeight);
        expects.push_back({picks.Request(&key, {int32_t(a.x), int32_t(a.y), uint32_t(b.x - a.x), uint32_t(b.y - a.y)}),
                           {{kCubes[0].slot, kCubes[0].generation}, {kCubes[1].slot, kCubes[1].generation}}});
        // Between the two upper cubes, above the lower one.
        expects.push_back(
            {picks.Request(&key, AroundPixel(PixelOf(camera, {0.0f, 1.0f, 0.0f}, kPickWidth, kPickHeight))), {}});

        uint32_t takenAt = 0;
        RunFrames(framesInFlight + 2, framesInFlight, picks, scene, camera, &key, kPickWidth, kPickHeight, {},
                  [&](uint32_t f) {
                      bool any = false;
                      for (Expect& expect : expects)
                      {
                          PickResult result;
                          if (!picks.TryTakeResult(expect.id, result))
                              continue;
                          any = true;
                          EXPECT_EQ(result.resolved, 1);
                          EXPECT_EQ(Sorted(result), expect.hits) << "request " << expect.id;
                          expect.id = 0;
                      }
                      if (any && takenAt == 0)
                          takenAt = f;
                  });
        EXPECT_EQ(takenAt, framesInFlight);
        for (const Expect& expect : expects)
            EXPECT_EQ(expect.id, 0u) << "never read back";
        rig.reset();
    }
}

TEST_F(PickVulkanTest, AViewInsideItsTargetIsPickedInTargetPixels)
{
    if (!device)
        return;
    rig = std::make_unique<lit_cube::MeshRig>(*device);
    ASSERT_TRUE(rig->Initialize(2));
    ExtractedScene scene(core::DefaultAllocator());
    FillCubes(scene);
    const ViewCamera camera = lit_cube::CameraAt({0.0f, 0.0f, 7.0f}, {0, 0, 0}, kPickWidth, kPickHeight);
    PickSystem picks(core::DefaultAllocator(), *device, 2);
    int key = 0;
    const ViewportRect viewport{100, 50, kPickWidth, kPickHeight};
    const uint32_t right =
        picks.Request(&key, AroundPixel(PixelOf(camera, kCubes[2].position, kPickWidth, kPickHeight), 100, 50));
    // The same pixel without the origin lies left of and above the viewport's cube.
    const uint32_t unmoved = picks.Request(&key, AroundPixel(PixelOf(camera, kCubes[2].position, kPickWidth, kPickHeight)));
    std::vector<std::pair<uint32_t, uint32_t>> rightHits;
    std::vector<std::pair<uint32_t, uint32_t>> unmovedHits;
    bool taken = false;
    RunFrames(4, 2, picks, scene, camera, &key, 256, 160, viewport, [&](uint32_t) {
        PickResult result;
        if (picks.TryTakeResult(right, result))
        {
            taken = true;
            rightHits = Sorted(result);
        }
        if (picks.TryTakeResult(unmoved, result))
            unmovedHits = Sorted(result);
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(rightHits, (std::vector<std::pair<uint32_t, uint32_t>>{{kCubes[2].slot, kCubes[2].generation}}));
    EXPECT_TRUE(unmovedHits.empty());
}

} // namespace
} // namespace foundation::render
