// Game scripts reaching a scene canvas's views through UICanvasComponent.of(entity):root(), in a
// small game the test writes (UiScriptGame.h). On the null device (the real player binary) a Luau
// and an AngelScript game log the same lines: the root's child count as the document has it, the
// image view found, its source read and replaced by a cooked texture's id. On Vulkan (lavapipe
// under Xvfb in the test environment, the validation layer on, in process at the fixed frame time)
// the frame after the image view shows the texture matches Tests/Engine/Ui/Golden/ui-script-image.png
// within 2/255 per channel; both backends' frames are compared with it, and the Luau game's frame
// becomes it under Tests/Integration/update-goldens.sh.
#include "FixedStepPlayer.h"
#include "PlayerLaunch.h"
#include "UiScriptGame.h"

#include "Foundation/UiCore/Controls/ImageView.h"
#include "Support/FileTestSupport.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using integration::Outcome;

constexpr uint32_t kShotWidth = 160;
constexpr uint32_t kShotHeight = 96;
const std::string kGolden = std::string(UI_GOLDEN_DIR) + "/ui-script-image.png";

// Each game waits for its scene and the canvas's document (the script starts before the scene has
// loaded, and the canvas is built at a UI frame after that), then logs once and sets the source.
std::string LuauGame()
{
    return std::string(R"(Game = {}
Game.__index = Game
function Game.new() return setmetatable({ done = false, after = 0 }, Game) end
function Game:launch() end
function Game:update(dt: number)
	if self.done then
		self.after += 1
		if self.after == 30 then
			Log.info("ui script: frames go on")
			run.requestExit()
		end
		return
	end
	local hud = run.currentScene():find("Hud")
	if not hud:isValid() then return end
	local canvas = UICanvasComponent.of(hud)
	if canvas == nil then return end
	local root = canvas:root()
	if not root:isValid() then return end
	self.done = true
	Log.info(`ui script: root children {root.childCount}`)
	local logo = root:findImage("logo")
	Log.info(`ui script: logo {logo:isValid()}, no source {logo.source:IsNil()}, badge {root:findImage("badge"):isValid()}, text box {root:findTextBox("logo"):isValid()}`)
	local id = Guid.new(")") + integration::kUiGameTextureText + R"(")
	logo:setSource(id)
	Log.info(`ui script: source set {logo.source == id}`)
end
function Game:exit() end
)";
}

std::string AngelScriptGame()
{
    return std::string(R"(class Game
{
    bool done = false;
    int after = 0;
    void launch() {}
    void update(float dt)
    {
        if (done)
        {
            after++;
            if (after == 30)
            {
                Log::info("ui script: frames go on");
                run::requestExit();
            }
            return;
        }
        Entity@ hud = run::currentScene().find("Hud");
        if (hud is null || !hud.isValid())
            return;
        UICanvasComponent@ canvas = UICanvasComponent::of(hud);
        if (canvas is null)
            return;
        ViewGroup@ root = canvas.root();
        if (!root.isValid())
            return;
        done = true;
        Log::info("ui script: root children " + root.childCount);
        Image@ logo = root.findImage("logo");
        Log::info("ui script: logo " + logo.isValid() + ", no source " + logo.source.IsNil() + ", badge " +
                  root.findImage("badge").isValid() + ", text box " + root.findTextBox("logo").isValid());
        Guid id(")") + integration::kUiGameTextureText + R"(");
        logo.setSource(id);
        Log::info("ui script: source set " + (logo.source == id));
    }
    void exit() {}
}
)";
}

// The script's own lines, in order.
std::vector<std::string> ScriptLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find("ui script: ") != std::string::npos)
            lines.push_back(line.substr(line.find("ui script: ")));
    return lines;
}

const std::vector<std::string>& ExpectedLines()
{
    static const std::vector<std::string> lines = {
        "ui script: root children " + std::to_string(integration::kUiGameRootChildren),
        "ui script: logo true, no source true, badge true, text box false",
        "ui script: source set true",
        "ui script: frames go on",
    };
    return lines;
}

struct Backend
{
    const char* scriptName;
    std::string (*script)();
};
const Backend kBackends[] = {{"Game.luau", &LuauGame}, {"Game.as", &AngelScriptGame}};

class UiScriptGame : public ::testing::Test
{
protected:
    std::string Write(const Backend& backend)
    {
        const std::string dir = games.Path(std::string(backend.scriptName) + ".game");
        EXPECT_TRUE(integration::WriteUiScriptGame(dir, backend.scriptName, backend.script(), kShotWidth, kShotHeight));
        return dir;
    }

    test::TempTree games;
    test::TempTree work;
    test::TempTree userData;
};

TEST_F(UiScriptGame, LuauAndAngelScriptReachTheCanvasOnTheNullDeviceAndLogTheSameLines)
{
    for (const Backend& backend : kBackends)
    {
        SCOPED_TRACE(backend.scriptName);
        const std::string dir = Write(backend);
        // The game ends itself; the time is only a bound for one that does not.
        const Outcome run = integration::RunPlayer(
            {work.Root(), userData.Root(), "SDL_VIDEODRIVER=offscreen", "", PLAYER_EXE}, {dir, "--null-gpu", "--exit-after", "60"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Main'")) << run.output;
        EXPECT_FALSE(run.Logged("[Error]")) << run.output;
        EXPECT_EQ(ScriptLines(run.output), ExpectedLines()) << run.output;
    }
}

// The canvas's "logo" image view of the running scene; null before the canvas is built.
foundation::ui::ImageView* Logo(integration::FixedStepPlayer& player)
{
    foundation::scene::Scene* scene = player.App().RunningScene();
    if (!scene)
        return nullptr;
    auto* canvases = scene->GetSystem<engine::ui::UICanvasComponentManager>();
    const foundation::scene::EntityHandle hud = scene->FindEntityByName(u8"Hud");
    engine::ui::UICanvasComponent* canvas = canvases ? canvases->Get(hud) : nullptr;
    const auto* root = canvas ? foundation::core::Cast<foundation::ui::ViewGroup>(canvas->rootView.Get()) : nullptr;
    return root ? foundation::core::Cast<foundation::ui::ImageView>(root->FindByName(u8"logo")) : nullptr;
}

TEST_F(UiScriptGame, TheImageASetsSourceShowsTheCookedTextureAsTheGolden)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    for (const Backend& backend : kBackends)
    {
        SCOPED_TRACE(backend.scriptName);
        const std::string dir = Write(backend);
        integration::FixedStepPlayer player(dir);
        if (!player.Ready())
            GTEST_SKIP() << "no Vulkan device here";
        // The texture arrives when it has loaded: wait for the view to show it, bounded in frames
        // and in seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        foundation::ui::ImageView* logo = nullptr;
        while (player.SceneFrames() < 6000 && std::chrono::steady_clock::now() < deadline &&
               !((logo = Logo(player)) && logo->GetImage()))
            ASSERT_TRUE(player.Frame());
        ASSERT_TRUE(logo && logo->GetImage()) << "the image never showed";
        const std::string shot = dir + ".png";
        ASSERT_TRUE(player.ShootSceneFrame(player.SceneFrames() + 2, shot));
        std::string output;
        for (const std::string& line : player.log.lines)
            output += line;
        {
            std::lock_guard<std::mutex> lock(player.validation.mutex);
            for (const std::string& message : player.validation.messages)
                ADD_FAILURE() << message;
        }
        EXPECT_FALSE(output.find("[Error]") != std::string::npos) << output;
        const std::vector<std::string> lines = ScriptLines(output);
        const std::vector<std::string> expected(ExpectedLines().begin(), ExpectedLines().end() - 1);
        ASSERT_GE(lines.size(), expected.size()) << output;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected) << output;
        test::Rgba8Image frame;
        ASSERT_TRUE(frame.Load(shot));
        ASSERT_EQ(frame.width, kShotWidth);
        ASSERT_EQ(frame.height, kShotHeight);
        const bool makesTheGolden = backend.script == &LuauGame;
        test::GoldenTolerance everyPixel;
        everyPixel.edge = everyPixel.close;
        everyPixel.edgePerMille = 0;
        EXPECT_EQ(test::CompareWithGolden(kGolden, frame.pixels.data(), frame.pixels.size(), frame.width, frame.height,
                                          makesTheGolden ? integration::kWriteGoldens : nullptr,
                                          integration::kUpdateGoldens, everyPixel),
                  "");
    }
}

} // namespace
