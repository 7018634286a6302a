// Game scripts that draw through the render facades, in the player on Vulkan (Xvfb and lavapipe in
// the test environment, the validation layer on), run in process at the fixed frame time so that
// the courtyard's animated figure stands in the same pose in every run. Each game is the sample's courtyard in a small
// window with its own game script: every update turns the ground metallic through
// SceneRender.setMaterialFloat and queues a red wire sphere over the ground's ring through
// DebugDraw.sphere. The Luau and the AngelScript game draw the same frame, compared with one golden;
// a facade call with wrong arguments is the script's error, caught by the script or reported by the
// runtime, and the scene keeps rendering.
#include "FixedStepPlayer.h"
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using integration::Outcome;
using integration::Quoted;

// Small enough for a cheap lavapipe frame, wide enough to show the ground, the props and the sphere.
constexpr int kShotWidth = 256;
constexpr int kShotHeight = 144;
const char* const kGolden = "render-facades.png";

// Each game script is a head that waits for the courtyard's ground (the script starts before the
// scene has loaded), the update's body, and a tail.
const char* const kLuauHead = R"(Game = {}
Game.__index = Game
function Game.new() return setmetatable({ frames = 0 }, Game) end
function Game:launch() end
function Game:update(dt: number)
	local scene = run.currentScene()
	local ground = scene:find("Ground")
	if not ground:isValid() then return end
	local render = SceneRender.of(scene)
)";
const char* const kLuauTail = "end\nfunction Game:exit() end\n";

const char* const kAngelScriptHead = R"(class Game
{
    int frames = 0;
    void launch() {}
    void update(float dt)
    {
        Scene@ scene = run::currentScene();
        Entity@ ground = scene.find("Ground");
        if (ground is null || !ground.isValid())
            return;
)";
const char* const kAngelScriptTail = "    }\n    void exit() {}\n}\n";

// Every update sets the override and draws the sphere. The second makes a call that lacks the value
// argument and catches the error; the updates after it draw on.
const char* const kLuauDraws = R"(	render:setMaterialFloat(ground, 0, "Metallic", 1.0)
	DebugDraw.of(scene):sphere(0.5, 1.0, 1.5, 0.8, 1, 0, 0)
	self.frames += 1
	if self.frames == 2 then
		local ok, why = pcall(function() return render:setMaterialFloat(ground, 0, "Metallic") end)
		Log.info(`render facades: caught {why}`)
	elseif self.frames == 3 then
		Log.info("render facades: updating after the fault")
	end
)";

// The same in AngelScript, where a call with too few arguments does not compile: the faulty call
// passes a null entity instead, which the binding refuses at run time.
const char* const kAngelScriptDraws = R"(        SceneRender::of(scene).setMaterialFloat(ground, 0, "Metallic", 1.0f);
        DebugDraw::of(scene).sphere(0.5f, 1.0f, 1.5f, 0.8f, 1, 0, 0);
        frames++;
        if (frames == 2)
        {
            try
            {
                SceneRender::of(scene).setMaterialFloat(null, 0, "Metallic", 1.0f);
            }
            catch
            {
                Log::info("render facades: caught the faulty call");
            }
        }
        else if (frames == 3)
            Log::info("render facades: updating after the fault");
)";

// The faulty call uncaught, before anything is set or drawn: the frames after it show the courtyard
// as authored. The Luau call stands on line 10, the AngelScript call on line 11.
const char* const kLuauFaults = R"(	render:setMaterialFloat(ground, 0, "Metallic")
	DebugDraw.of(scene):sphere(0.5, 1.0, 1.5, 0.8, 1, 0, 0)
)";
const char* const kAngelScriptFaults = R"(        SceneRender::of(scene).setMaterialFloat(null, 0, "Metallic", 1.0f);
        DebugDraw::of(scene).sphere(0.5f, 1.0f, 1.5f, 0.8f, 1, 0, 0);
)";

std::string LuauGame(const char* body) { return std::string(kLuauHead) + body + kLuauTail; }
std::string AngelScriptGame(const char* body) { return std::string(kAngelScriptHead) + body + kAngelScriptTail; }

class RenderFacadeGame : public ::testing::Test
{
protected:
    // A copy of the sample authored with `script` (AngelScript for an ".as" `file`, else Luau) as its
    // game script, its window shrunk to the shot's size.
    std::string Author(const std::string& file, const std::string& script)
    {
        games.Write(file, script);
        const std::string dir = games.Path(std::filesystem::path(file).replace_extension().string());
        const Outcome authored = integration::RunCommand(Quoted(SAMPLE_TOOL_EXE) + " author " + Quoted(dir) +
                                                         " --script " + Quoted(games.Path(file)));
        EXPECT_EQ(authored.exitCode, 0) << authored.output;
        const std::string manifestPath = dir + "/Project.xml";
        std::ifstream in(manifestPath, std::ios::binary);
        std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        for (const auto& [key, value] : {std::pair<std::string, int>{"windowWidth", kShotWidth},
                                         std::pair<std::string, int>{"windowHeight", kShotHeight}})
        {
            const std::regex field("<u32 name=\"" + key + "\">[0-9]+</u32>");
            EXPECT_TRUE(std::regex_search(manifest, field)) << key;
            const std::string sized = "<u32 name=\"" + key + "\">" + std::to_string(value) + "</u32>";
            manifest = std::regex_replace(manifest, field, sized);
        }
        std::ofstream(manifestPath, std::ios::binary | std::ios::trunc) << manifest;
        return dir;
    }

    struct Played : Outcome
    {
        test::Rgba8Image frame; // frame 10, empty when the run wrote none
    };

    // Authors the game of `script` and plays it in process at the fixed frame time, on Vulkan under
    // validation, to the scene's frame 10; the output is the run's log.
    Played Play(const std::string& file, const std::string& script)
    {
        const std::string game = Author(file, script);
        const std::string shot = game + ".png";
        Played run;
        integration::FixedStepPlayer player(game);
        if (!player.Ready())
        {
            run.output = "failed to create the graphics device (or its window)";
            return run;
        }
        const bool shotTaken = player.ShootSceneFrame(10, shot);
        for (const std::string& line : player.log.lines)
            run.output += line;
        run.exitCode = 0;
        // The layer finds nothing, and the frame was written.
        {
            std::lock_guard<std::mutex> lock(player.validation.mutex);
            for (const std::string& message : player.validation.messages)
                ADD_FAILURE() << message;
        }
        EXPECT_TRUE(shotTaken) << run.output;
        EXPECT_TRUE(run.frame.Load(shot)) << run.output;
        return run;
    }

    test::TempTree games;
};

// The override and the sphere of both games, in frame 10, against Golden/render-facades.png (the Luau
// game's frame): within 2/255 per channel except at most 0.2 % of the pixels (edges) by up to 16/255.
TEST_F(RenderFacadeGame, LuauAndAngelScriptGamesDrawTheirOverrideAndSphereAsTheGolden)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    struct Case
    {
        const char* file;
        std::string script;
        const char* caught; // the script's line for the fault it caught
        bool makesTheGolden;
    };
    const Case cases[] = {
        {"luau/Game.luau", LuauGame(kLuauDraws),
         "[Info] Script: render facades: caught Game.luau:14: reflected method invocation failed\n", true},
        {"angel/Game.as", AngelScriptGame(kAngelScriptDraws), "[Info] Script: render facades: caught the faulty call\n",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Played run = Play(c.file, c.script);
        if (run.NoDevice())
            GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
        const std::string& output = run.output;
        EXPECT_FALSE(run.Logged("[Error]")) << output;
        // The caught fault is the runtime's own text, and the script's later updates run.
        const size_t caught = output.find(c.caught);
        EXPECT_NE(caught, std::string::npos) << output;
        EXPECT_NE(output.find("[Info] Script: render facades: updating after the fault\n", caught), std::string::npos)
            << output;
        ASSERT_EQ(run.frame.width, uint32_t(kShotWidth));
        ASSERT_EQ(run.frame.height, uint32_t(kShotHeight));
        // With ENGINE_WRITE_INTEGRATION_GOLDENS set (update-goldens.sh) the Luau game's frame becomes the
        // golden.
        EXPECT_EQ(integration::CompareShotWithGolden(run.frame, kGolden, c.makesTheGolden), "");
    }
}

// An uncaught fault in a facade call: the runtime reports it as it reports any script error, stops
// the game script as it stops any faulting one, and the scene keeps rendering: frame 10 is the
// courtyard without the override and the sphere, far from the golden, which shows that both reach
// the frame.
TEST_F(RenderFacadeGame, AnUncaughtFacadeFaultIsReportedAndTheSceneRendersOn)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    struct Case
    {
        const char* file;
        std::string script;
        std::regex report;
    };
    const Case cases[] = {
        {"luau/Game.luau", LuauGame(kLuauFaults),
         std::regex(R"(\[Error\] Script: update \(line 10\): Game\.luau:10: reflected method invocation failed\n)")},
        {"angel/Game.as", AngelScriptGame(kAngelScriptFaults),
         std::regex(R"(\[Error\] Script: Game\.as \(line 11\): reflected method invocation failed\n)")},
    };
    test::Rgba8Image golden;
    ASSERT_TRUE(golden.Load(integration::GoldenPath(kGolden)))
        << kGolden << " is missing; run " << integration::kUpdateGoldens;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Played run = Play(c.file, c.script);
        if (run.NoDevice())
            GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
        const std::string& output = run.output;
        std::smatch report;
        ASSERT_TRUE(std::regex_search(output, report, c.report)) << output;
        const std::string after = report.suffix().str();
        EXPECT_EQ(after.rfind("[Error] App: game script update() faulted - stopping script\n", 0), 0u) << output;
        EXPECT_NE(after.find("[Info] Screenshot: wrote"), std::string::npos) << output;
        const test::Rgba8Image& shot = run.frame;
        ASSERT_EQ(shot.PixelCount(), golden.PixelCount());
        const uint64_t far = test::CountPixelsOff(shot.pixels.data(), golden.pixels.data(), shot.PixelCount(), 24);
        EXPECT_GT(far * 5, shot.PixelCount()) << "only " << far << " pixels differ from the golden";
    }
}

} // namespace
