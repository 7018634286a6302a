// Screen-space reflections and global illumination inside whole frames of the frame renderer on
// the machine's Vulkan device (lavapipe in CI) with the validation layer and its synchronization
// checks on, each against its golden once the history has settled over a fixed number of frames:
// a glossy floor reflecting a coloured box, and a white room whose floor and back wall pick up
// red light from the sunlit wall beside them (without image-based lighting, so the GI resolve
// binds its zeroed stand-in SH buffer).
//
// Also the full-screen passes whose bind groups cannot be made: ambient occlusion, TAA,
// reflections and GI each run a short sequence of frames over one scene (a glossy floor, a green
// box, a red wall) in which the groups are refused on the first frame and again once the history
// has settled. A refused frame equals the frame without the effect, the slot's history is as it
// was before that frame, and the next good frame blends with that history, so it matches the
// uninterrupted sequence.
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/SsgiPass.h"
#include "Foundation/Render/SsrPass.h"
#include "Foundation/Render/TaaPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "FrameDifference.h"
#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;
using test::MaxChannelDifference;
using test::MeanChannelDifference;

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

    // A floor slab with a box on it under the sun, seen low over the floor, drawn once without and
    // once with SSR: `without` and `with` hold the two pictures.
    void FloorAndBoxWithoutAndWithSsr(const materials::Material& floor, const materials::Material& box)
    {
        ASSERT_TRUE(MakePasses());
        ssr = std::make_unique<SsrPass>(*device, *rig->host->System());
        ASSERT_EQ(ssr->Initialize(), 0);
        Add(&floor, {8.0f, 0.1f, 8.0f}, {0.0f, -0.55f, 0.0f}, 1);
        Add(&box, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, -0.5f}, 2);
        AddSun({-0.3f, -0.8f, -0.5f});
        const ViewCamera camera =
            lit_cube::CameraAt({0.0f, 0.4f, 3.0f}, {0.0f, -0.3f, 0.0f}, kScreenSpaceWidth, kScreenSpaceHeight);
        ViewSettings settings;
        without = Render(camera, settings);
        settings.ssrEnabled = 1;
        settings.ssrIntensity = 1.0f;
        with = Render(camera, settings);
        ASSERT_EQ(with.size(), size_t(kScreenSpaceWidth) * kScreenSpaceHeight * 4);
        ASSERT_EQ(without.size(), with.size());
    }

    lit_cube::LitCubeAssets assets;
    std::vector<uint8_t> without;
    std::vector<uint8_t> with;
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
    const auto floor = materials::CreatePBR(u8"glossy", core::Float4(0.25f, 0.25f, 0.28f, 1.0f), 0.0f, 0.05f,
                                            u8"forward");
    const auto box = materials::CreatePBR(u8"box", core::Float4(0.1f, 0.7f, 0.3f, 1.0f), 0.0f, 0.6f, u8"forward");
    FloorAndBoxWithoutAndWithSsr(*floor, *box);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t>& pixels = with;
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

// A rough dielectric returns only a few per cent of the light mirrored towards it, and that
// spread wide: SSR must not turn it into a mirror of the bright box above it.
TEST_F(ScreenSpaceVulkanTest, ARoughDielectricKeepsItsColourWithReflectionsOn)
{
    if (!device)
        return;
    const auto bench = materials::CreatePBR(u8"bench", core::Float4(0.45f, 0.3f, 0.2f, 1.0f), 0.0f, 0.5f,
                                            u8"forward");
    const auto box = materials::CreatePBR(u8"box", core::Float4(1.0f, 1.0f, 1.0f, 1.0f), 0.0f, 0.3f, u8"forward");
    FloorAndBoxWithoutAndWithSsr(*bench, *box);
    ASSERT_FALSE(HasFatalFailure());
    // The bench fills the lower rows; its mean colour per channel moves by at most 4/255.
    const size_t lower = size_t(kScreenSpaceWidth) * (kScreenSpaceHeight * 3 / 4) * 4;
    double sum[3] = {};
    for (size_t i = lower; i + 3 < with.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            sum[c] += double(with[i + c]) - double(without[i + c]);
    const double pixels = double(with.size() - lower) / 4.0;
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(sum[c] / pixels), 4.0) << "channel " << c;
}

// A smooth dielectric ground seen at a low angle mirrors what stands on it: the bright box shows
// in the ground right below it.
TEST_F(ScreenSpaceVulkanTest, ASmoothGroundShowsTheBrightBoxAboveIt)
{
    if (!device)
        return;
    const auto ground = materials::CreatePBR(u8"ground", core::Float4(0.2f, 0.2f, 0.2f, 1.0f), 0.0f, 0.05f,
                                             u8"forward");
    const auto box = materials::CreatePBR(u8"box", core::Float4(1.0f, 1.0f, 1.0f, 1.0f), 0.0f, 0.3f, u8"forward");
    FloorAndBoxWithoutAndWithSsr(*ground, *box);
    ASSERT_FALSE(HasFatalFailure());
    // The middle columns of the lower rows, where the box's mirror image falls.
    double gain = 0.0;
    int counted = 0;
    for (uint32_t y = kScreenSpaceHeight * 3 / 4; y < kScreenSpaceHeight; ++y)
        for (uint32_t x = kScreenSpaceWidth * 3 / 8; x < kScreenSpaceWidth * 5 / 8; ++x)
        {
            const size_t i = (size_t(y) * kScreenSpaceWidth + x) * 4;
            gain += double(with[i]) + with[i + 1] + with[i + 2] - without[i] - without[i + 1] - without[i + 2];
            ++counted;
        }
    EXPECT_GT(gain / (3.0 * counted), 5.0) << "mean gain " << gain / (3.0 * counted);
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

constexpr uint32_t kFallbackWidth = 96;
constexpr uint32_t kFallbackHeight = 64;
constexpr uint32_t kFallbackFrames = 5;
// The refused frames: the first (no history yet) and one after the history settled.
constexpr uint32_t kRefusedFirst = 0;
constexpr uint32_t kRefusedLater = 3;
constexpr uint32_t kFallbackSlot = 0;

enum class Effect
{
    Ao,
    Taa,
    Ssr,
    Ssgi,
};

// A jittered frame against an unjittered one: within 1/255 wherever the reference is flat over the
// pixel's 3 x 3 neighbourhood (a sub-pixel shift changes nothing there), which must be most of it.
void ExpectEqualAwayFromEdges(const std::vector<uint8_t>& image, const std::vector<uint8_t>& reference, uint32_t frame)
{
    ASSERT_EQ(image.size(), reference.size());
    ASSERT_EQ(image.size(), size_t(kFallbackWidth) * kFallbackHeight * 4);
    uint32_t compared = 0;
    int most = 0;
    for (uint32_t y = 1; y + 1 < kFallbackHeight; ++y)
        for (uint32_t x = 1; x + 1 < kFallbackWidth; ++x)
        {
            const size_t at = (size_t(y) * kFallbackWidth + x) * 4;
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; ++dy)
                for (int dx = -1; dx <= 1 && flat; ++dx)
                {
                    const size_t near = (size_t(int(y) + dy) * kFallbackWidth + size_t(int(x) + dx)) * 4;
                    for (size_t ch = 0; ch < 3; ++ch)
                        flat = flat && std::abs(int(reference[near + ch]) - int(reference[at + ch])) <= 2;
                }
            if (!flat)
                continue;
            ++compared;
            for (size_t ch = 0; ch < 4; ++ch)
                most = std::max(most, std::abs(int(image[at + ch]) - int(reference[at + ch])));
        }
    EXPECT_GT(compared, kFallbackWidth * kFallbackHeight / 2) << "frame " << frame;
    EXPECT_LE(most, 1) << "frame " << frame;
}

class PassFallbackVulkanTest : public ScreenSpaceVulkanTest
{
protected:
    void SetUp() override
    {
        ScreenSpaceVulkanTest::SetUp();
        if (!device)
            return;
        ASSERT_TRUE(MakePasses());
        shaders::ShaderSystem& system = *rig->host->System();
        ao = std::make_unique<AoPass>(*device, system);
        ASSERT_EQ(ao->Initialize(), 0);
        taa = std::make_unique<TaaPass>(*device, system);
        taa->SetRetireQueue(&rig->retire);
        ASSERT_EQ(taa->Initialize(), 0);
        ssr = std::make_unique<SsrPass>(*device, system);
        ssr->SetRetireQueue(&rig->retire);
        ASSERT_EQ(ssr->Initialize(), 0);
        ssgi = std::make_unique<SsgiPass>(*device, system);
        ssgi->SetRetireQueue(&rig->retire);
        ASSERT_EQ(ssgi->Initialize(), 0);

        floor = materials::CreatePBR(u8"glossy", core::Float4(0.3f, 0.3f, 0.32f, 1.0f), 0.0f, 0.05f, u8"forward");
        box = materials::CreatePBR(u8"box", core::Float4(0.1f, 0.7f, 0.3f, 1.0f), 0.0f, 0.6f, u8"forward");
        wall = materials::CreatePBR(u8"red", core::Float4(0.9f, 0.05f, 0.05f, 1.0f), 0.0f, 0.9f, u8"forward");
        Add(floor.Get(), {8.0f, 0.1f, 8.0f}, {0.0f, -0.55f, 0.0f}, 1);
        Add(box.Get(), {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, -0.5f}, 2);
        Add(wall.Get(), {0.1f, 3.0f, 4.0f}, {-1.2f, 1.0f, -0.5f}, 3);
        AddSun({-0.5f, -0.7f, -0.4f});
    }
    void TearDown() override
    {
        if (device)
            device->WaitIdle();
        taa.reset();
        ao.reset();
        ScreenSpaceVulkanTest::TearDown();
    }

    static ViewSettings Settings(Effect effect, bool on)
    {
        ViewSettings settings;
        settings.tonemapAgx = 1;
        settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
        settings.historyKey = 7;
        switch (effect)
        {
        case Effect::Ao:
            settings.aoMode = on ? AoMode::Gtao : AoMode::Off;
            settings.aoStrength = 1.0f;
            settings.aoRadius = 0.6f;
            settings.aoIntensity = 1.5f;
            break;
        case Effect::Taa:
            settings.taaEnabled = on ? 1 : 0;
            settings.motionVectors = 1;
            settings.taaBlendFactor = 0.9f;
            break;
        case Effect::Ssr:
            settings.ssrEnabled = on ? 1 : 0;
            settings.ssrIntensity = 1.0f;
            break;
        case Effect::Ssgi:
            settings.ssgiEnabled = on ? 1 : 0;
            settings.ssgiIntensity = 1.0f;
            break;
        }
        return settings;
    }

    void Refuse(Effect effect, const char* prefix)
    {
        const core::StringView view = prefix ? core::StringView(reinterpret_cast<const char8_t*>(prefix))
                                             : core::StringView();
        switch (effect)
        {
        case Effect::Ao: ao->RefuseGroups(view); break;
        case Effect::Taa: taa->RefuseGroups(view); break;
        case Effect::Ssr: ssr->RefuseGroups(view); break;
        case Effect::Ssgi: ssgi->RefuseGroups(view); break;
        }
    }

    const fullscreen::ViewHistory* History(Effect effect) const
    {
        switch (effect)
        {
        case Effect::Taa: return &taa->History(kFallbackSlot);
        case Effect::Ssr: return &ssr->History(kFallbackSlot);
        case Effect::Ssgi: return &ssgi->History(kFallbackSlot);
        case Effect::Ao: break;
        }
        return nullptr;
    }

    struct Run
    {
        std::vector<std::vector<uint8_t>> frames;
        // Per refused frame: the slot's history before it and after it.
        std::vector<fullscreen::ViewHistory> before;
        std::vector<fullscreen::ViewHistory> after;
    };

    // kFallbackFrames frames through one frame renderer with every pass. `refused` names the groups
    // refused on the refused frames (null: none).
    Run Render(Effect effect, bool on, const char* refused)
    {
        Run run;
        RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get(), nullptr,
                          nullptr, nullptr, nullptr, taa.get(), ao.get());
        frame.SetTaa(effect == Effect::Taa && on, 0.9f, 1.25f, 0.03125f);
        frame.SetSsr(ssr.get());
        frame.SetSsgi(ssgi.get());
        const ViewCamera camera =
            lit_cube::CameraAt({0.6f, 0.5f, 3.0f}, {-0.2f, -0.2f, -0.4f}, kFallbackWidth, kFallbackHeight);
        for (uint32_t f = 0; f < kFallbackFrames; ++f)
        {
            const bool refuse = refused && (f == kRefusedFirst || f == kRefusedLater);
            if (refuse && History(effect))
                run.before.push_back(*History(effect));
            Refuse(effect, refuse ? refused : nullptr);
            rig->retire.Tick();
            run.frames.push_back(lit_cube::RenderSceneThrough(*rig, frame, *scene, camera, kFallbackWidth,
                                                              kFallbackHeight, Settings(effect, on), f % 2));
            Refuse(effect, nullptr);
            if (refuse && History(effect))
                run.after.push_back(*History(effect));
        }
        return run;
    }

    std::unique_ptr<AoPass> ao;
    std::unique_ptr<TaaPass> taa;
    core::RefPtr<materials::Material> floor;
    core::RefPtr<materials::Material> box;
    core::RefPtr<materials::Material> wall;
};

TEST_F(PassFallbackVulkanTest, ARefusedBindGroupShowsTheFrameWithoutTheEffectAndKeepsTheHistory)
{
    if (!device)
        return;
    struct Case
    {
        const char* name;
        Effect effect;
        const char* refused; // the label prefix of the refused groups
        // What the next good frame may differ by from the uninterrupted sequence's (mean over the
        // channels, in 1/255): a frame blending with a cleared history would be far off.
        double settledMean;
    };
    const Case cases[] = {
        {"AO, only the apply group", Effect::Ao, "ao.apply", 0.0},
        {"AO, the occlusion groups (white, no occlusion)", Effect::Ao, "ao.gen", 0.0},
        {"TAA", Effect::Taa, "taa", 1.0},
        {"SSR, the trace group", Effect::Ssr, "ssr.trace", 0.5},
        {"SSR, the resolve group", Effect::Ssr, "ssr.resolve", 0.5},
        {"SSGI, every group", Effect::Ssgi, "ssgi.", 0.5},
        {"SSGI, the quarter-size group", Effect::Ssgi, "ssgi.down", 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Run without = Render(c.effect, false, nullptr);
        const Run with = Render(c.effect, true, nullptr);
        const Run refused = Render(c.effect, true, c.refused);
        ASSERT_EQ(without.frames.size(), size_t(kFallbackFrames));
        ASSERT_EQ(with.frames.size(), size_t(kFallbackFrames));
        ASSERT_EQ(refused.frames.size(), size_t(kFallbackFrames));
        const size_t last = kFallbackFrames - 1;
        // The effect shows, so a refused frame equal to the frame without it is the fallback at work.
        EXPECT_GT(MaxChannelDifference(with.frames[last], without.frames[last]), 8);
        for (const uint32_t f : {kRefusedFirst, kRefusedLater})
            if (c.effect == Effect::Taa)
                ExpectEqualAwayFromEdges(refused.frames[f], without.frames[f], f);
            else
                EXPECT_LE(MaxChannelDifference(refused.frames[f], without.frames[f]), 1) << "refused frame " << f;
        if (History(c.effect))
        {
            ASSERT_EQ(refused.before.size(), 2u);
            ASSERT_EQ(refused.after.size(), 2u);
            for (size_t i = 0; i < 2; ++i)
            {
                SCOPED_TRACE(i == 0 ? "first refusal" : "later refusal");
                EXPECT_EQ(refused.after[i].textures[0], refused.before[i].textures[0]);
                EXPECT_EQ(refused.after[i].current, refused.before[i].current);
                // The first refusal comes on the slot's first frame in this renderer, without history.
                EXPECT_EQ(refused.after[i].valid, i == 0 ? false : refused.before[i].valid);
            }
            EXPECT_TRUE(refused.after[1].valid) << "the settled history stays valid";
        }
        // The frame after the later refusal blends with the history of the frame before it.
        EXPECT_LE(MeanChannelDifference(refused.frames[kRefusedLater + 1], with.frames[kRefusedLater + 1]),
                  c.settledMean);
        if (c.effect == Effect::Ssr)
        {
            EXPECT_EQ(ssr->LastResolveBlock().historyValid, 1.0f);
        }
        else if (c.effect == Effect::Ssgi)
        {
            EXPECT_EQ(ssgi->LastResolveBlock().historyValid, 1.0f);
        }
    }
}

} // namespace
} // namespace foundation::render
