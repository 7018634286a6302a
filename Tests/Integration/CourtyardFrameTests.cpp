// The sample's golden frames, taken in process at a fixed frame time of 1/60 s (FixedStepPlayer.h)
// on Vulkan with the validation layer on: a validation message fails the test. Frame N of the
// running scene shows the game at N/60 s on any machine, so these goldens hold animated content.
// Tests/Integration/update-goldens.sh rewrites them from these runs. The same in-process player
// also drives the sample from a virtual gamepad: its pause and the lantern's walk.
#include "FixedStepPlayer.h"
#include "PlayerLaunch.h"
#include "Support/VirtualGamepad.h"

#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Spline/SplineComponents.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiResource/UIResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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

// The shot at `path` against Tests/Engine/Ui/Golden/`golden`, and no validation message so far.
void ExpectShotMatchesUiGolden(integration::FixedStepPlayer& player, const std::string& path, const std::string& golden)
{
    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(path));
    EXPECT_EQ(test::CompareWithGolden(std::string(UI_GOLDEN_DIR) + "/" + golden, image.pixels.data(),
                                      image.pixels.size(), image.width, image.height, integration::kWriteGoldens,
                                      integration::kUpdateGoldens),
              "");
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

// Frames until the startup scene runs (6000 at most); null when it never does.
foundation::scene::Scene* RunUntilTheSceneRuns(integration::FixedStepPlayer& player)
{
    for (uint32_t i = 0; i < 6000 && !player.App().RunningScene(); ++i)
        if (!player.Frame())
            return nullptr;
    return player.App().RunningScene();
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

// The sample asks for 4 samples per pixel (its golden is courtyard.png). Copies of it asking for
// other counts: 1 matches the single-sampled golden; 8, past the device's ceiling (4 on lavapipe),
// falls back to 4 and gives the sample's own image; 3, which no device supports, falls back to 1 and
// gives the single-sampled image.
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
    const std::string key = "<u32 name=\"renderMsaaSamples\">4</u32>";
    ASSERT_NE(manifest.find(key), std::string::npos);
    const std::vector<std::pair<int, std::string>> cases = {{1, "courtyard-msaa1.png"}, {8, "courtyard.png"},
                                                            {3, "courtyard-msaa1.png"}};
    for (const auto& [samples, golden] : cases)
    {
        if (writing && samples != 1)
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
        // One sample is no request at all.
        EXPECT_EQ(Logged(player, "[Info] Player: scene-pass MSAA requested: " + std::to_string(samples) + "x"),
                  samples > 1)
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

// A copy of the sample in `tree`, under `name`, whose game script pauses at once when
// `paused`, and whose window is `width` x `height`; empty when the tool failed.
std::string AuthorCourtyardCopy(test::TempTree& tree, const std::string& name, bool paused, uint32_t width,
                                uint32_t height)
{
    std::ifstream in(kCourtyard + "/Scripts/Game.luau", std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string launch = "function Game:launch() end";
    const size_t at = script.find(launch);
    if (at == std::string::npos)
        return {};
    if (paused)
        script.replace(at, launch.size(), "function Game:launch()\n\tself:pause()\nend");
    const std::string file = tree.Path(name + ".luau");
    std::ofstream(file, std::ios::binary) << script;
    const std::string dir = tree.Path(name);
    const std::string command = std::string("'") + SAMPLE_TOOL_EXE + "' author '" + dir + "' --script '" + file + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    const std::string manifestPath = dir + "/Project.xml";
    std::ifstream manifestIn(manifestPath, std::ios::binary);
    std::string manifest((std::istreambuf_iterator<char>(manifestIn)), std::istreambuf_iterator<char>());
    manifestIn.close();
    for (const auto& [key, value] : {std::pair<std::string, uint32_t>{"windowWidth", width}, {"windowHeight", height}})
    {
        const std::string from = "<u32 name=\"" + key + "\">";
        const size_t start = manifest.find(from);
        if (start == std::string::npos)
            return {};
        const size_t end = manifest.find("</u32>", start);
        manifest.replace(start + from.size(), end - start - from.size(), std::to_string(value));
    }
    std::ofstream(manifestPath, std::ios::binary | std::ios::trunc) << manifest;
    return dir;
}

// The first view named `name` under any of the UI's roots; null when there is none.
foundation::ui::View* FindUiView(engine::ui::UISubsystem& ui, foundation::core::StringView name)
{
    foundation::ui::UIContext& context = ui.Context();
    for (uint64_t i = 0; i < context.RootViewCount(); ++i)
        if (foundation::ui::View* found = context.GetRootView(i)->FindByName(name))
            return found;
    return nullptr;
}

// Every view of the subtree at `view` that lies, in window units, partly outside a window of
// `width` x `height`, by name and rectangle; empty when all lie inside.
std::string ViewsOutside(const foundation::ui::View& view, float width, float height)
{
    std::string out;
    if (view.IsEffectivelyVisible())
    {
        const foundation::core::Float2 from = view.LocalToScreen({0.0f, 0.0f});
        const foundation::core::Float2 to = view.LocalToScreen({view.Width(), view.Height()});
        constexpr float kSlack = 0.5f;
        if (from.x < -kSlack || from.y < -kSlack || to.x > width + kSlack || to.y > height + kSlack)
            out += "'" + std::string(reinterpret_cast<const char*>(view.Name().Data()), view.Name().Size()) + "' " +
                   std::to_string(from.x) + "," + std::to_string(from.y) + " to " + std::to_string(to.x) + "," +
                   std::to_string(to.y) + "\n";
        // A view laid out smaller than it asked to be is cut off: its text would not be whole.
        const foundation::core::Float2 wanted = view.MeasuredSize();
        if (wanted.x > view.Width() + kSlack || wanted.y > view.Height() + kSlack)
            out += "'" + std::string(reinterpret_cast<const char*>(view.Name().Data()), view.Name().Size()) +
                   "' squeezed from " + std::to_string(wanted.x) + " x " + std::to_string(wanted.y) + "\n";
    }
    if (const auto* group = dynamic_cast<const foundation::ui::ViewGroup*>(&view))
        for (uint64_t i = 0; i < group->ChildCount(); ++i)
            out += ViewsOutside(*group->GetChildAt(i), width, height);
    return out;
}

// A view's rectangle in window pixels, rounded outwards.
struct ScreenBox
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

ScreenBox BoxOf(const foundation::ui::View& view)
{
    const foundation::core::Float2 from = view.LocalToScreen({0.0f, 0.0f});
    const foundation::core::Float2 to = view.LocalToScreen({view.Width(), view.Height()});
    return {int(std::floor(from.x)), int(std::floor(from.y)), int(std::ceil(to.x)), int(std::ceil(to.y))};
}

bool Inside(const ScreenBox& box, int x, int y) { return x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1; }

// The pixels of the shot where a HUD label's rectangle lies on the pause menu's card, apart from
// the card's rounded corners and the title's and buttons' rectangles (a pixel of margin around
// each), that differ from the card's colour (#161a22) by more than 3/255; empty when none does,
// or when the card meets no label at all.
std::string HudShowingThroughCard(const test::Rgba8Image& image, engine::ui::UISubsystem& ui,
                                  const foundation::ui::View& card)
{
    const ScreenBox face = BoxOf(card);
    std::vector<ScreenBox> content;
    for (const char8_t* name : {u8"title", u8"Host", u8"Join", u8"Quit", u8"Reset", u8"Resume"})
        if (const foundation::ui::View* view = FindUiView(ui, name))
        {
            ScreenBox box = BoxOf(*view);
            content.push_back({box.x0 - 1, box.y0 - 1, box.x1 + 1, box.y1 + 1});
        }
    const std::array<int, 3> colour = {0x16, 0x1a, 0x22};
    constexpr int kCorner = 10;
    size_t differing = 0, looked = 0;
    for (const char8_t* name : {u8"hint", u8"position", u8"network"})
    {
        const foundation::ui::View* label = FindUiView(ui, name);
        if (!label || !label->IsEffectivelyVisible())
            continue;
        const ScreenBox line = BoxOf(*label);
        for (int y = std::max(line.y0, face.y0 + kCorner); y < std::min(line.y1, face.y1 - kCorner); ++y)
            for (int x = std::max(line.x0, face.x0 + kCorner); x < std::min(line.x1, face.x1 - kCorner); ++x)
            {
                if (x < 0 || y < 0 || uint32_t(x) >= image.width || uint32_t(y) >= image.height ||
                    std::any_of(content.begin(), content.end(), [&](const ScreenBox& b) { return Inside(b, x, y); }))
                    continue;
                ++looked;
                const uint8_t* p = image.At(uint32_t(x), uint32_t(y));
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(p[c]) - colour[size_t(c)]) > 3)
                    {
                        ++differing;
                        break;
                    }
            }
    }
    return differing == 0 ? std::string()
                          : std::to_string(differing) + " of " + std::to_string(looked) +
                                " pixels of the HUD's lines on the card are not the card's colour";
}

// The heads-up display and the pause menu whole in the smallest window the sample supports, a
// small one and a large one: in the running courtyard every view of the HUD lies inside the window
// and none is squeezed (the hint wraps in the narrow ones), and so does every view of the pause
// menu in a copy that pauses at once, whose card covers the HUD's lines where it meets them; the
// frames are compared with courtyard-hud-<size>.png and courtyard-paused-<size>.png.
TEST(CourtyardFrames, TheHudAndThePauseMenuFitSmallAndLargeWindows)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{320, 240}, {400, 300}, {1280, 720}})
        for (const bool paused : {false, true})
        {
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            const std::string name = std::string(paused ? "paused-" : "hud-") + size;
            SCOPED_TRACE(name);
            test::TempTree tree;
            const std::string dir = AuthorCourtyardCopy(tree, "Courtyard", paused, width, height);
            ASSERT_FALSE(dir.empty());
            integration::FixedStepPlayer player(dir);
            SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
            const std::string shot = tree.Path(name + ".png");
            ASSERT_TRUE(player.ShootSceneFrame(10, shot)) << testing::PrintToString(player.log.lines);
            EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
            test::Rgba8Image image;
            ASSERT_TRUE(image.Load(shot));
            ASSERT_EQ(image.width, width);
            ASSERT_EQ(image.height, height);
            engine::ui::UISubsystem* ui = player.App().UI();
            ASSERT_NE(ui, nullptr);
            const foundation::ui::View* hud = FindUiView(*ui, u8"band");
            ASSERT_NE(hud, nullptr) << "no HUD";
            EXPECT_EQ(ViewsOutside(*hud, float(width), float(height)), "");
            if (paused)
            {
                EXPECT_TRUE(Logged(player, "courtyard: paused")) << testing::PrintToString(player.log.lines);
                const foundation::ui::View* menu = FindUiView(*ui, u8"PauseMenu");
                ASSERT_NE(menu, nullptr) << "no pause menu";
                EXPECT_EQ(ViewsOutside(*menu, float(width), float(height)), "");
                // The title stands clear above the column of buttons.
                const foundation::ui::View* title = FindUiView(*ui, u8"title");
                const foundation::ui::View* quit = FindUiView(*ui, u8"Quit");
                ASSERT_TRUE(title && quit);
                EXPECT_LE(title->LocalToScreen({0.0f, title->Height()}).y, quit->LocalToScreen({0.0f, 0.0f}).y);
                // Where the menu's card meets a line of the HUD (small windows), the card covers it:
                // away from the title and the buttons it shows its own colour only.
                const foundation::ui::View* card = FindUiView(*ui, u8"card");
                ASSERT_NE(card, nullptr);
                EXPECT_EQ(HudShowingThroughCard(image, *ui, *card), "");
            }
            ExpectShotMatches(player, shot, "courtyard-" + name + ".png");
        }
}

// The mean colour of the shot over the rectangle from (x0, y0) to (x1, y1), in pixels.
std::array<double, 3> MeanColour(const test::Rgba8Image& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    std::array<double, 3> sum{};
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.At(x, y)[c];
    for (double& channel : sum)
        channel /= double(x1 - x0) * double(y1 - y0);
    return sum;
}

// The in-process player's window, found by the shell's id; null when there is none.
SDL_Window* PlayerWindow()
{
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 64 && !window; ++id)
        window = SDL_GetWindowFromID(id);
    return window;
}

// The pointer over Resume on the open pause menu brightens the button: the mean colour of a band
// inside it (clear of its label) rises by more than 20/255 in red, with the pointer moved there as
// the window's own motion event. The courtyard under the shade holds still while paused.
TEST(CourtyardFrames, HoveringResumeBrightensIt)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    test::TempTree tree;
    const std::string dir = AuthorCourtyardCopy(tree, "Paused", true, 960, 540);
    ASSERT_FALSE(dir.empty());
    integration::FixedStepPlayer player(dir);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    const std::string before = tree.Path("before.png");
    ASSERT_TRUE(player.ShootSceneFrame(10, before)) << testing::PrintToString(player.log.lines);
    ASSERT_TRUE(Logged(player, "courtyard: paused")) << testing::PrintToString(player.log.lines);
    engine::ui::UISubsystem* ui = player.App().UI();
    ASSERT_NE(ui, nullptr);
    foundation::ui::View* resume = FindUiView(*ui, u8"Resume");
    ASSERT_NE(resume, nullptr);
    const foundation::core::Float2 topLeft = resume->LocalToScreen({0.0f, 0.0f});
    const foundation::core::Float2 centre = resume->LocalToScreen({resume->Width() * 0.5f, resume->Height() * 0.5f});
    // A band along the button's top, inside its corners and its focus ring, above its text.
    const uint32_t x0 = uint32_t(topLeft.x + 12), x1 = uint32_t(topLeft.x + resume->Width() - 12);
    const uint32_t y0 = uint32_t(topLeft.y + 4), y1 = uint32_t(topLeft.y + 8);
    ASSERT_FALSE(resume->IsHovered());

    SDL_Window* window = PlayerWindow();
    ASSERT_NE(window, nullptr);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(window);
    motion.motion.x = int(centre.x);
    motion.motion.y = int(centre.y);
    // A move with no distance is no pointer activity: the menu stays in its keyboard mode.
    motion.motion.xrel = int(centre.x);
    motion.motion.yrel = int(centre.y);
    ASSERT_EQ(SDL_PushEvent(&motion), 1) << SDL_GetError();
    for (uint32_t i = 0; i < 600 && !resume->IsHovered(); ++i)
        ASSERT_TRUE(player.Frame());
    ASSERT_TRUE(resume->IsHovered()) << "the pointer never reached Resume";
    // Past any colour transition.
    const std::string after = tree.Path("after.png");
    ASSERT_TRUE(player.ShootSceneFrame(player.SceneFrames() + 30, after)) << testing::PrintToString(player.log.lines);

    test::Rgba8Image first, second;
    ASSERT_TRUE(first.Load(before) && second.Load(after));
    const std::array<double, 3> plain = MeanColour(first, x0, y0, x1, y1);
    const std::array<double, 3> hovered = MeanColour(second, x0, y0, x1, y1);
    EXPECT_GT(hovered[0] - plain[0], 20.0) << plain[0] << " then " << hovered[0];
    // Away from the button nothing changed.
    const std::array<double, 3> asideBefore = MeanColour(first, 20, 400, 200, 500);
    const std::array<double, 3> asideAfter = MeanColour(second, 20, 400, 200, 500);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(asideBefore[c], asideAfter[c], 2.0) << "channel " << c;
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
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
    foundation::scene::Scene* scene = RunUntilTheSceneRuns(player);
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);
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
    ExpectShotMatchesUiGolden(player, shot, "ui-scene-overlay.png");
}

core::RefPtr<fui::UIDocument> MarkupDocument(const char8_t* markup)
{
    const core::RefPtr<fui::UIDocument> document = core::MakeRef<fui::UIDocument>(core::DefaultAllocator());
    document->SetMarkup(markup);
    return document;
}

// A sign beside the lantern seen at an angle (a world panel), and the ground decal showing a
// render-texture canvas in place of its ring, drawn into the lit courtyard's frame 10 and compared
// with Tests/Engine/Ui/Golden/ui-world-panel.png. A hidden canvas on a sprite shows nothing, and
// sampling its never-drawn texture raises no validation message.
TEST(CourtyardFrames, AWorldPanelAndADecalCanvasMatchTheirGolden)
{
    test::TempTree tree;
    integration::FixedStepPlayer player(kCourtyard);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    foundation::scene::Scene* scene = RunUntilTheSceneRuns(player);
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);
    auto* panels = scene->GetSystem<engine::ui::UIWorldPanelComponentManager>();
    auto* canvases = scene->GetSystem<engine::ui::UICanvasComponentManager>();
    auto* sprites = scene->GetSystem<engine::render::SpriteComponentManager>();
    ASSERT_TRUE(panels && canvases && sprites);

    const foundation::scene::EntityHandle sign = scene->CreateEntity(u8"LanternSign");
    core::Transform place;
    place.position = core::Float3(0.6f, 1.5f, 0.6f);
    place.rotation = core::Quaternion::FromAxisAngle(core::Float3(0.0f, 1.0f, 0.0f), -0.25f);
    scene->SetLocalTransform(sign, place);
    engine::ui::UIWorldPanelComponent& panel = *panels->Add(sign);
    const core::RefPtr<fui::UIDocument> signText = MarkupDocument(
        u8"<Panel padding=\"8\" style=\"background: #6b2f1d; corner-radius: 8\"><Label font-size=\"24\" text=\"Lantern\"/></Panel>");
    panel.document.SetDirect(signText);
    panel.sizeMeters = core::Float2(1.0f, 0.3f);
    panel.pixelsPerMeter = 120.0f;

    const foundation::scene::EntityHandle mark = scene->FindEntityByName(u8"GroundDecal");
    ASSERT_TRUE(scene->IsValid(mark));
    engine::ui::UICanvasComponent& painted = *canvases->Add(mark);
    const core::RefPtr<fui::UIDocument> paint = MarkupDocument(
        u8"<Panel padding=\"16\" style=\"background: #2f6fb0; corner-radius: 24\"><Label font-size=\"24\" text=\"Start\"/></Panel>");
    painted.document.SetDirect(paint);
    painted.renderMode = engine::ui::CanvasRenderMode::RenderTexture;
    painted.renderTextureWidth = painted.renderTextureHeight = 128;

    const foundation::scene::EntityHandle hidden = scene->CreateEntity(u8"HiddenCanvas");
    scene->SetLocalPosition(hidden, core::Float3(-1.0f, 1.0f, 1.0f));
    sprites->Add(hidden)->size = core::Float2(1.0f, 1.0f);
    engine::ui::UICanvasComponent& unseen = *canvases->Add(hidden);
    unseen.document.SetDirect(paint);
    unseen.renderMode = engine::ui::CanvasRenderMode::RenderTexture;
    unseen.visible = false;

    const std::string shot = tree.Path("world-panel.png");
    ASSERT_TRUE(player.ShootSceneFrame(10, shot)) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
    engine::ui::UISubsystem* ui = player.App().UI();
    ASSERT_NE(ui, nullptr);
    EXPECT_NE(ui->CanvasRenderTextureView(*scene, mark), nullptr);
    ASSERT_NE(sprites->Get(sign), nullptr);
    EXPECT_TRUE(sprites->Get(sign)->uiOwned);
    ExpectShotMatchesUiGolden(player, shot, "ui-world-panel.png");
}

} // namespace

namespace {

size_t TimesLogged(const integration::FixedStepPlayer& player, const std::string& text)
{
    size_t found = 0;
    for (const std::string& line : player.log.lines)
        found += line.find(text) != std::string::npos ? 1 : 0;
    return found;
}

// Steps frames until `text` has been logged `times` times (600 frames at most, ten seconds of
// game time: the pad's events are read in the frame after they are set, whatever the machine's
// load).
bool StepUntilLogged(integration::FixedStepPlayer& player, const std::string& text, size_t times = 1)
{
    for (uint32_t i = 0; i < 600 && TimesLogged(player, text) < times; ++i)
        if (!player.Frame())
            return false;
    return TimesLogged(player, text) >= times;
}

// The running courtyard with a virtual pad on the shell's SDL, opened by the shell: attached once
// the shell has brought SDL up, detached (and its removal read) before the shell takes SDL down,
// also when an assertion ends the test early.
class CourtyardGamepad : public testing::Test
{
protected:
    // SDL drops pad input while none of the process's windows has keyboard focus, and the player's
    // window under Xvfb without a window manager may not have it.
    static void SetUpTestSuite() { SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1"); }

    void SetUp() override
    {
        SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
        scene = RunUntilTheSceneRuns(player);
        ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);
        ASSERT_TRUE(StepUntilLogged(player, "courtyard: found Lantern")) << testing::PrintToString(player.log.lines);
        lantern = scene->FindEntityByName(u8"Lantern");
        flame = scene->FindEntityByName(u8"Flame");
        ASSERT_TRUE(scene->IsValid(lantern) && scene->IsValid(flame));

        pad = test::AttachVirtualGamepad("courtyard pad");
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        // A button already down when the shell opens the pad reaches it as no press: the shell
        // opens it on the device-added event of a later frame.
        const SDL_JoystickID id = SDL_JoystickInstanceID(pad);
        for (uint32_t i = 0; i < 600 && !SDL_GameControllerFromInstanceID(id); ++i)
            ASSERT_TRUE(player.Frame());
        ASSERT_NE(SDL_GameControllerFromInstanceID(id), nullptr) << "the shell never opened the pad";
    }

    void TearDown() override
    {
        if (!pad)
            return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(pad);
        SDL_JoystickClose(pad);
        test::DetachVirtualGamepad(id);
        player.Frame();
    }

    float LanternX() const { return scene->GetWorldPosition(lantern).x; }

    integration::FixedStepPlayer player{kCourtyard, foundation::graphics::BackendType::Vulkan, true,
                                        integration::kLogicWindow};
    foundation::scene::Scene* scene = nullptr;
    foundation::scene::EntityHandle lantern;
    foundation::scene::EntityHandle flame;
    SDL_Joystick* pad = nullptr;
};

// Start pauses the courtyard, which then moves nothing (the lantern stays where it stood and its
// flame, which bobs with the game's clock, holds still), and Start pressed again resumes it, the
// flame bobbing again.
TEST_F(CourtyardGamepad, StartPausesAndPressedAgainResumes)
{
    // Each press is held until the game has seen it, then let go for a few frames.
    const auto press = [&](const std::string& seen) {
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, SDL_PRESSED);
        const bool logged = StepUntilLogged(player, seen);
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, SDL_RELEASED);
        for (int i = 0; i < 5; ++i)
            player.Frame();
        return logged;
    };
    const auto flameHeight = [&] { return scene->GetLocalTransform(flame).position.y; };
    ASSERT_TRUE(press("courtyard: paused")) << testing::PrintToString(player.log.lines);
    const float lanternAt = LanternX();
    const float flameAt = flameHeight();
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(player.Frame());
    EXPECT_EQ(LanternX(), lanternAt);
    EXPECT_EQ(flameHeight(), flameAt);
    EXPECT_FALSE(Logged(player, "courtyard: resumed")) << "the paused game resumed by itself";

    ASSERT_TRUE(press("courtyard: resumed")) << testing::PrintToString(player.log.lines);
    EXPECT_NE(flameHeight(), flameAt) << "the resumed game's clock stands still";
    EXPECT_EQ(LanternX(), lanternAt);
    EXPECT_EQ(TimesLogged(player, "courtyard: paused"), 1u) << testing::PrintToString(player.log.lines);
    EXPECT_EQ(TimesLogged(player, "courtyard: resumed"), 1u) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
}

// The left stick walks the lantern: held right its x rises, held left it falls, and centred it
// stays. The stick's x drives both MoveLeft and MoveRight, so pushed one way it also holds the
// other action down, with a negative value: a game that counted that as a move stood still.
TEST_F(CourtyardGamepad, LeftStickWalksTheLantern)
{
    // Holds the stick's x at `leftX` for `frames` frames (the first of them sees it set).
    const auto hold = [&](Sint16 leftX, int frames) {
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, leftX);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(player.Frame());
    };
    // Half a second each way at 2 units/s, well inside the lantern's +-8.
    const float start = LanternX();
    hold(32767, 30);
    const float right = LanternX();
    EXPECT_GT(right, start + 0.5f) << "the stick held right";
    hold(-32768, 60);
    const float left = LanternX();
    EXPECT_LT(left, right - 1.0f) << "the stick held left";
    hold(0, 5); // the release is read, the last step taken
    const float centred = LanternX();
    hold(0, 30);
    EXPECT_EQ(LanternX(), centred) << "the centred stick";
    EXPECT_TRUE(Logged(player, "courtyard: walker walking")) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
}

// The kite flies round its loop at 1.5 m/s from the loop's start: after 120 frames of 1/60 s it is
// 3 m along, and it sits on the curve, facing along it.
TEST(CourtyardKite, AfterTwoSecondsOfFixedFramesTheKiteIsThreeMetresRoundItsLoop)
{
    integration::FixedStepPlayer player(kCourtyard, foundation::graphics::BackendType::Vulkan, true,
                                        integration::kLogicWindow);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    foundation::scene::Scene* scene = RunUntilTheSceneRuns(player);
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);
    const foundation::scene::EntityHandle kite = scene->FindEntityByName(u8"Kite");
    const foundation::scene::EntityHandle loopEntity = scene->FindEntityByName(u8"KiteLoop");
    const auto* flight = scene->GetSystem<engine::spline::PathFollowComponentManager>()->Get(kite);
    const auto* loop = scene->GetSystem<engine::spline::SplineComponentManager>()->Get(loopEntity);
    ASSERT_NE(flight, nullptr);
    ASSERT_NE(loop, nullptr);
    // The frame in which the scene comes to run starts it; its updates follow, one per frame.
    EXPECT_EQ(flight->distance, 0.0f);
    const uint32_t start = player.SceneFrames();
    for (uint32_t i = 0; i < 200 && player.SceneFrames() < start + 120; ++i)
        ASSERT_TRUE(player.Frame());
    ASSERT_EQ(player.SceneFrames(), start + 120);
    ASSERT_EQ(player.App().RunningScene(), scene);
    EXPECT_NEAR(flight->distance, 3.0f, 1e-3f);
    EXPECT_TRUE(flight->playing);
    // The loop's entity is only moved, so its local curve point plus its position is the world point.
    const foundation::core::Float3 local = loop->EvaluateAtDistance(flight->distance);
    const foundation::core::Float3 at = scene->GetWorldPosition(kite);
    const foundation::core::Float3 centre = scene->GetWorldPosition(loopEntity);
    EXPECT_NEAR(at.x, centre.x + local.x, 1e-4f);
    EXPECT_NEAR(at.y, centre.y + local.y, 1e-4f);
    EXPECT_NEAR(at.z, centre.z + local.z, 1e-4f);
    const foundation::core::Float4x4 m = scene->GetWorldMatrix(kite);
    const foundation::core::Float3 tangent = loop->Tangent(loop->DistanceToT(flight->distance));
    EXPECT_NEAR(-m.m[2][0] * tangent.x - m.m[2][1] * tangent.y - m.m[2][2] * tangent.z, 1.0f, 1e-4f);
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
}

} // namespace

namespace {

// The mean colour of the shot over a band along the top edge of `view` (two pixels, clear of its
// rounded corners), where a focused button's ring lies.
std::array<double, 3> TopEdgeColour(const test::Rgba8Image& image, const foundation::ui::View& view)
{
    const foundation::core::Float2 at = view.LocalToScreen({0.0f, 0.0f});
    const uint32_t x0 = uint32_t(at.x + 10.0f), x1 = uint32_t(at.x + view.Width() - 10.0f);
    const uint32_t y = uint32_t(at.y + 0.5f);
    return MeanColour(image, x0, y, x1, y + 2);
}

// Once a key is pressed on the menu, the focused Resume wears its gold ring, and keeps it through
// resizes of the window, drawn at the button's place in each new size; the key is pushed as the
// window's own event.
TEST(CourtyardFrames, TheFocusOutlineSurvivesResizes)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    test::TempTree tree;
    const std::string dir = AuthorCourtyardCopy(tree, "Paused", true, 960, 540);
    ASSERT_FALSE(dir.empty());
    integration::FixedStepPlayer player(dir);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    const std::string plain = tree.Path("plain.png");
    test::Rgba8Image unfocused;
    ASSERT_TRUE(player.ShootSceneFrame(10, plain) && unfocused.Load(plain)) << testing::PrintToString(player.log.lines);
    foundation::ui::View* resume = player.App().UI() ? FindUiView(*player.App().UI(), u8"Resume") : nullptr;
    ASSERT_NE(resume, nullptr);
    const std::array<double, 3> edgeUnfocused = TopEdgeColour(unfocused, *resume);

    SDL_Window* window = PlayerWindow();
    ASSERT_NE(window, nullptr);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = SDL_GetWindowID(window);
    key.key.keysym.scancode = SDL_SCANCODE_DOWN;
    key.key.keysym.sym = SDLK_DOWN;
    ASSERT_EQ(SDL_PushEvent(&key), 1) << SDL_GetError();
    key.type = SDL_KEYUP;
    ASSERT_EQ(SDL_PushEvent(&key), 1) << SDL_GetError();
    for (uint32_t i = 0; i < 600 && !resume->IsFocusVisible(); ++i)
        ASSERT_TRUE(player.Frame());
    ASSERT_TRUE(resume->IsFocusVisible()) << "the key never showed the focus";

    const struct
    {
        int width, height;
    } sizes[] = {{960, 540}, {800, 450}, {640, 480}, {960, 540}};
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        SDL_SetWindowSize(window, size.width, size.height);
        const std::string path = tree.Path("focused-" + std::to_string(size.width) + ".png");
        // Past the new swapchain and any colour transition.
        ASSERT_TRUE(player.ShootSceneFrame(player.SceneFrames() + 30, path));
        test::Rgba8Image shot;
        ASSERT_TRUE(shot.Load(path));
        EXPECT_EQ(shot.width, uint32_t(size.width));
        EXPECT_TRUE(resume->IsFocusVisible());
        const std::array<double, 3> edge = TopEdgeColour(shot, *resume);
        // The ring (#f2c879) against the button's own brown (#7a4a26).
        EXPECT_GT(edge[0] - edgeUnfocused[0], 60.0) << edgeUnfocused[0] << " then " << edge[0];
        EXPECT_GT(edge[1] - edgeUnfocused[1], 60.0) << edgeUnfocused[1] << " then " << edge[1];
    }
    EXPECT_FALSE(Logged(player, "[Error]")) << testing::PrintToString(player.log.lines);
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

} // namespace
