// The sample's golden frames, taken in process at a fixed frame time of 1/60 s (FixedStepPlayer.h)
// on Vulkan with the validation layer on: a validation message fails the test. Frame N of the
// running scene shows the game at N/60 s on any machine, so these goldens hold animated content.
// Tests/Integration/update-goldens.sh rewrites them from these runs.
#include "FixedStepPlayer.h"
#include "PlayerLaunch.h"

#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiResource/UIResource.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fsys = std::filesystem;

const std::string kCourtyard = SAMPLES_DIR "/Courtyard";

// The shot at `path` against Golden/`golden`, and no validation message so far.
void ExpectShotMatches(integration::FixedStepPlayer& player, const std::string& path, const std::string& golden)
{
    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(path)) << testing::PrintToString(player.log.lines);
    EXPECT_EQ(integration::CompareShotWithGolden(image, golden), "");
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

bool Logged(const integration::FixedStepPlayer& player, const std::string& text)
{
    for (const std::string& line : player.log.lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

#define SKIP_WITHOUT_A_WINDOWED_DEVICE(player)                                                                         \
    if (!std::getenv("DISPLAY"))                                                                                       \
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";                                                  \
    if (!(player).Ready())                                                                                             \
    GTEST_SKIP() << "no window or Vulkan device here"

// The lit courtyard (its camera, ground, bench and lantern under the sun and the lantern's light,
// both casting shadows, the sky, the decal on the ground, the lantern's flame and smoke sprites) in
// the scene's frame 10, compared with Golden/courtyard.png.
TEST(CourtyardFrames, LitCourtyardMatchesItsGolden)
{
    test::TempTree tree;
    integration::FixedStepPlayer player(kCourtyard);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    const std::string shot = tree.Path("lit.png");
    ASSERT_TRUE(player.ShootSceneFrame(10, shot)) << testing::PrintToString(player.log.lines);
    ExpectShotMatches(player, shot, "courtyard.png");
}

// The same frame on WebGPU (the library beside this program, under the validating wrapper), against
// the Vulkan golden: within 2/255 per channel but for at most 1 % of the pixels, within 32/255 (the
// sampler rules WebGPU lacks: anisotropy 1 with a nearest mip filter, clamp to border as clamp to
// edge, no level-of-detail bias), with none of the library's errors. A difference image is kept on
// failure.
TEST(CourtyardFrames, LitCourtyardOnWebGpuMatchesTheVulkanGolden)
{
    if (test::WritingGoldens(integration::kWriteGoldens))
        GTEST_SKIP() << "the goldens are Vulkan's";
    test::TempTree tree;
    integration::FixedStepPlayer player(kCourtyard, foundation::graphics::BackendType::WebGpu);
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    if (!player.Ready())
        GTEST_SKIP() << "no window or WebGPU device here";
    const std::string shot = tree.Path("webgpu.png");
    ASSERT_TRUE(player.ShootSceneFrame(10, shot)) << testing::PrintToString(player.log.lines);
    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(shot));
    test::Rgba8Image golden;
    ASSERT_TRUE(golden.Load(integration::GoldenPath("courtyard.png")));
    ASSERT_EQ(image.width, golden.width);
    ASSERT_EQ(image.height, golden.height);
    EXPECT_EQ(integration::CompareKeepingTheDifference(image, golden, "courtyard-webgpu", integration::WebGpuAgainstVulkan()),
              "")
        << "courtyard.png";
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

// Copies of the courtyard asking for multisampled scene views: 4 samples match their own golden; 8,
// past the device's ceiling (4 on lavapipe), fall back to 4 and give the same image; 3, which no
// device supports, falls back to 1 and gives the single-sampled courtyard's image.
TEST(CourtyardFrames, MultisampledCourtyardCopiesMatchTheirGoldens)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const bool writing = test::WritingGoldens(integration::kWriteGoldens);
    test::TempTree tree;
    const std::string dir = tree.Path("Courtyard");
    fsys::copy(kCourtyard, dir, fsys::copy_options::recursive);
    const std::string manifestPath = dir + "/Project.xml";
    std::ifstream in(manifestPath, std::ios::binary);
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string key = "<u32 name=\"renderMsaaSamples\">1</u32>";
    ASSERT_NE(manifest.find(key), std::string::npos);
    const std::vector<std::pair<int, std::string>> cases = {{4, "courtyard-msaa4.png"}, {8, "courtyard-msaa4.png"},
                                                            {3, "courtyard.png"}};
    for (const auto& [samples, golden] : cases)
    {
        if (writing && samples != 4)
            continue;
        SCOPED_TRACE(std::to_string(samples) + " samples");
        std::string edited = manifest;
        edited.replace(edited.find(key), key.size(),
                       "<u32 name=\"renderMsaaSamples\">" + std::to_string(samples) + "</u32>");
        std::ofstream(manifestPath, std::ios::binary | std::ios::trunc) << edited;
        integration::FixedStepPlayer player(dir);
        SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
        const std::string shot = tree.Path("msaa" + std::to_string(samples) + ".png");
        ASSERT_TRUE(player.ShootSceneFrame(10, shot)) << testing::PrintToString(player.log.lines);
        EXPECT_TRUE(Logged(player, "[Info] Player: scene-pass MSAA requested: " + std::to_string(samples) + "x"))
            << testing::PrintToString(player.log.lines);
        EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
        ExpectShotMatches(player, shot, golden);
    }
}

} // namespace

namespace {

// The Walker idling beside the lantern in the scene's frames 30 and 60 (0.5 s and 1 s into its
// idle), compared with Golden/courtyard-walker-0.5.png and courtyard-walker-1.0.png; the two
// frames differ where the figure stands, as its arms and head sway, and where the flickering lamp
// lights the ground.
TEST(CourtyardFrames, TheWalkerIdlesInFrames30And60AsItsGoldens)
{
    test::TempTree tree;
    integration::FixedStepPlayer player(kCourtyard);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    const std::string half = tree.Path("walker-0.5.png");
    const std::string whole = tree.Path("walker-1.0.png");
    ASSERT_TRUE(player.ShootSceneFrame(30, half)) << testing::PrintToString(player.log.lines);
    ASSERT_TRUE(player.ShootSceneFrame(60, whole)) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Warning] Animation")) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Warning] PropertyAnimation")) << testing::PrintToString(player.log.lines);
    ExpectShotMatches(player, half, "courtyard-walker-0.5.png");
    ExpectShotMatches(player, whole, "courtyard-walker-1.0.png");

    test::Rgba8Image first, second;
    ASSERT_TRUE(first.Load(half) && second.Load(whole));
    ASSERT_EQ(first.width, second.width);
    ASSERT_EQ(first.height, second.height);
    // Where the figure stands in the 960 x 540 frame, right of the lantern.
    const uint32_t left = first.width * 680 / 960, right = first.width * 800 / 960;
    const uint32_t top = first.height * 200 / 540, bottom = first.height * 370 / 540;
    int moved = 0;
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x)
        {
            const unsigned char* a = first.At(x, y);
            const unsigned char* b = second.At(x, y);
            moved += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 48 ? 1 : 0;
        }
    EXPECT_GT(moved, 150);

    // The lamp flickers ("LanternFlicker"): at 0.5 s it is at its dimmest (intensity 11, its
    // colour's green lowered), at 1 s close to its brightest (about 15, green raised), so the pool
    // it lights on the ground below the lantern gains red and green, while ground the lamp
    // does not reach, in the frame's lower left, stays as it was.
    const auto meanColour = [](const test::Rgba8Image& image, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
        std::array<double, 3> sum{};
        for (uint32_t y = image.height * y0 / 540; y < image.height * y1 / 540; ++y)
            for (uint32_t x = image.width * x0 / 960; x < image.width * x1 / 960; ++x)
                for (int c = 0; c < 3; ++c)
                    sum[c] += image.At(x, y)[c];
        const double count = double(image.height * (y1 - y0) / 540) * double(image.width * (x1 - x0) / 960);
        for (double& channel : sum)
            channel /= count;
        return sum;
    };
    const std::array<double, 3> dim = meanColour(first, 600, 680, 380, 460);
    const std::array<double, 3> bright = meanColour(second, 600, 680, 380, 460);
    EXPECT_GT(bright[0] - dim[0], 3.0) << dim[0] << " then " << bright[0];
    EXPECT_GT(bright[1] - dim[1], 4.0) << dim[1] << " then " << bright[1];
    const std::array<double, 3> farBefore = meanColour(first, 100, 200, 450, 520);
    const std::array<double, 3> farAfter = meanColour(second, 100, 200, 450, 520);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(farBefore[c], farAfter[c], 1.0) << "channel " << c;
}

// The courtyard with its pause menu stacked from the game script's launch (a copy of the sample
// whose script pauses at once): the menu's title and buttons over the shaded courtyard under the
// heads-up display, in the scene's frame 10, compared with Golden/courtyard-paused.png.
TEST(CourtyardFrames, PausedCourtyardShowsTheMenuAsItsGolden)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    test::TempTree tree;
    std::ifstream in(kCourtyard + "/Scripts/Game.luau", std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string launch = "function Game:launch() end";
    const size_t at = script.find(launch);
    ASSERT_NE(at, std::string::npos);
    script.replace(at, launch.size(), "function Game:launch()\n\tself:pause()\nend");
    const std::string file = tree.Path("Paused.luau");
    std::ofstream(file, std::ios::binary) << script;
    const std::string dir = tree.Path("Paused");
    const std::string command = std::string("'") + SAMPLE_TOOL_EXE + "' author '" + dir + "' --script '" + file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    integration::FixedStepPlayer player(dir);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    const std::string shot = tree.Path("paused.png");
    ASSERT_TRUE(player.ShootSceneFrame(10, shot)) << testing::PrintToString(player.log.lines);
    EXPECT_TRUE(Logged(player, "courtyard: paused")) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
    ExpectShotMatches(player, shot, "courtyard-paused.png");
}

} // namespace

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;

// A name tag above the bench, drawn by the game UI's scene overlay into the lit courtyard's view,
// compared with Tests/Engine/Ui/Golden/ui-scene-overlay.png.
TEST(CourtyardFrames, ABillboardOverTheLitCourtyardMatchesItsGolden)
{
    test::TempTree tree;
    integration::FixedStepPlayer player(kCourtyard);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    for (uint32_t i = 0; i < 6000 && !player.App().RunningScene(); ++i)
        ASSERT_TRUE(player.Frame());
    foundation::scene::Scene* scene = player.App().RunningScene();
    ASSERT_NE(scene, nullptr);
    engine::ui::UISubsystem* ui = player.App().UI();
    ASSERT_NE(ui, nullptr);
    // The tag is the bench's billboard component: the UI builds its view and places it in every
    // scene view.
    const core::RefPtr<fui::UIDocument> tag = core::MakeRef<fui::UIDocument>(core::DefaultAllocator());
    tag->SetMarkup(u8"<Panel padding=\"6\" style=\"background: #1d2733; corner-radius: 6\">"
                   u8"<Label font-size=\"18\" text=\"Bench\"/></Panel>");
    const foundation::scene::EntityHandle bench = scene->FindEntityByName(u8"Bench");
    ASSERT_TRUE(scene->IsValid(bench));
    auto* billboards = scene->GetSystem<engine::ui::UIBillboardComponentManager>();
    ASSERT_NE(billboards, nullptr);
    engine::ui::UIBillboardComponent& billboard = *billboards->Add(bench);
    billboard.document.SetDirect(tag);
    billboard.orientation = engine::ui::BillboardOrientation::Cylindrical;
    billboard.offset = core::Float3(0.0f, 1.1f, 0.0f);

    const std::string shot = tree.Path("billboard.png");
    const bool shotTaken = player.ShootSceneFrame(10, shot);
    ASSERT_TRUE(shotTaken) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(shot));
    EXPECT_EQ(test::CompareWithGolden(std::string(UI_GOLDEN_DIR) + "/ui-scene-overlay.png", image.pixels.data(),
                                      image.pixels.size(), image.width, image.height, integration::kWriteGoldens,
                                      integration::kUpdateGoldens),
              "");
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

} // namespace
