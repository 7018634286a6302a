// The player's loading screen as a game script sees it, in the real player on the null device and
// on WebGPU: a game whose startup scene holds 20,000 entities drawing 1,000 meshes, each mesh a
// build of its own, so the scene loads over many frames behind the loading screen. The game script
// starts before the scene and reads the screen's bar through the ui object every frame.
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using integration::Outcome;
using integration::Quoted;

// Logs the bar's value each frame, or that there is no bar; ends the run three frames after the
// bar has gone.
const char* const kBarWatcher = R"(Game = {}
Game.__index = Game
function Game.new() return setmetatable({ gone = 0 }, Game) end
function Game:launch() end
function Game:update(dt: number)
	local bar = ui.findProgressBar("progress")
	if bar:isValid() then
		Log.info(`loading bar: {bar.value}`)
	else
		Log.info("loading bar: none")
		self.gone += 1
		if self.gone == 3 then run.requestExit() end
	end
end
)";

// Authors the crowd game with the bar watcher as its game script and plays it on `device` (a
// player option) with more words of `environment`.
Outcome PlayTheCrowd(const std::string& environment, const std::string& device)
{
    test::TempTree games, work, userData;
    games.Write("Game.luau", kBarWatcher);
    const std::string dir = games.Path("crowd");
    const Outcome authored = integration::RunCommand(Quoted(SAMPLE_TOOL_EXE) + " author-crowd " + Quoted(dir) +
                                                     " --script " + Quoted(games.Path("Game.luau")));
    if (authored.exitCode != 0)
    {
        ADD_FAILURE() << "the crowd game was not authored:\n" << authored.output;
        return authored;
    }
    // The time is only a bound for a game that never sees its bar go.
    return integration::RunPlayer({work.Root(), userData.Root(), environment, "", PLAYER_EXE},
                                  {dir, device, "--exit-after", "60"});
}

// While the scene loads the script finds the bar every frame, and its value only grows, rises at
// least three times (on every frame of a shorter load) and on at least half of the frames after the
// first (it moves while the builds complete instead of standing still for most of the load); once
// the scene runs the bar is not found.
void ExpectTheBarFillsWhileLoadingAndIsGoneOnceRunning(const Outcome& run)
{
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(run.Logged("[Info] Player: running scene 'Crowd'")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;

    std::vector<double> whileLoading;
    int goneBefore = 0, foundAfter = 0, goneAfter = 0;
    bool running = false;
    std::istringstream lines(run.output);
    const std::string marker = "loading bar: ";
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("running scene 'Crowd'") != std::string::npos)
            running = true;
        const size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        const std::string value = line.substr(at + marker.size());
        if (value == "none")
            ++(running ? goneAfter : goneBefore);
        else if (running)
            ++foundAfter;
        else
            whileLoading.push_back(std::stod(value));
    }
    EXPECT_EQ(goneBefore, 0) << run.output;
    EXPECT_EQ(foundAfter, 0) << run.output;
    EXPECT_EQ(goneAfter, 3) << run.output;
    ASSERT_FALSE(whileLoading.empty()) << run.output;
    EXPECT_EQ(whileLoading.front(), 0.0);
    for (size_t i = 1; i < whileLoading.size(); ++i)
        EXPECT_GE(whileLoading[i], whileLoading[i - 1]) << "frame " << i + 1;
    EXPECT_LE(whileLoading.back(), 1.0);
    size_t rises = 0;
    for (size_t i = 1; i < whileLoading.size(); ++i)
        rises += whileLoading[i] > whileLoading[i - 1] ? 1 : 0;
    // A load that its workers finish within a few of the main thread's frames (a busy machine's
    // slow frames) shows fewer frames than three rises need: then every shown frame must rise. A
    // frame may still find no build finished since the one before (the last build straddling two
    // frames while the workers are starved), so half of them may repeat their value, never most.
    const size_t steps = whileLoading.size() - 1;
    EXPECT_GE(rises, std::min<size_t>(3, steps)) << testing::PrintToString(whileLoading);
    EXPECT_GE(2 * rises, steps) << testing::PrintToString(whileLoading);
}

TEST(LoadingScreenRun, TheGameScriptSeesTheBarFillWhileTheSceneLoadsAndGoneOnceItRuns)
{
    ExpectTheBarFillsWhileLoadingAndIsGoneOnceRunning(PlayTheCrowd("SDL_VIDEODRIVER=offscreen", "--null-gpu"));
}

// The same game drawn on WebGPU in a real window, whose first frames (making the loading screen's
// pipelines) last far longer than the null device's: the bar reaches the script there as well.
TEST(LoadingScreenRun, OnWebGpuTheGameScriptSeesTheBarFillWhileTheSceneLoadsAndGoneOnceItRuns)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const Outcome run = PlayTheCrowd("", "--webgpu");
    if (run.Logged("WebGPU CreateBackend failed"))
        GTEST_SKIP() << "no WebGPU device here:\n" << run.output;
    ExpectTheBarFillsWhileLoadingAndIsGoneOnceRunning(run);
    for (const char* failing : {"[webgpu] uncaptured error", "device LOST"})
        EXPECT_FALSE(run.Logged(failing)) << failing << "\n" << run.output;
}

} // namespace
