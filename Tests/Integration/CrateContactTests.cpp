// Physics contacts reaching a behaviour in the real player on the null device: the courtyard's crate,
// dropped from a height, hands its behaviour the speed at which it met the ground.
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using integration::Outcome;
using integration::Quoted;

// Logs the first contact with the ground and its approach speed, then ends the run.
const char* const kCrateProbe = R"(Crate = {}
Crate.__index = Crate
function Crate.new(entity) return setmetatable({ entity = entity }, Crate) end
function Crate:onContactBegin(other, point, normal, approachSpeed: number)
	if other:name() == "Ground" and not self.landed then
		self.landed = true
		Log.info(`crate probe: landed at {string.format("%.3f", approachSpeed)} m/s`)
		run.requestExit()
	end
end
)";

// The game only says when its scene is ready, so that a run that never lands is told apart.
const char* const kWaitingGame = R"(Game = {}
Game.__index = Game
function Game.new() return setmetatable({}, Game) end
function Game:launch() end
function Game:update(dt: number)
	if run.sceneReady() and not self.ready then
		self.ready = true
		Log.info("crate probe: scene ready")
	end
end
)";

TEST(CrateContact, ABoxDroppedFromOneAndAQuarterMetresMeetsTheGroundAtAboutFiveMetresPerSecond)
{
    test::TempTree games;
    test::TempTree work;
    test::TempTree userData;
    games.Write("Game.luau", kWaitingGame);
    games.Write("Crate.luau", kCrateProbe);
    const std::string dir = games.Path("drop");
    const Outcome authored =
        integration::RunCommand(Quoted(SAMPLE_TOOL_EXE) + " author " + Quoted(dir) + " --script " +
                                Quoted(games.Path("Game.luau")) + " --crate " + Quoted(games.Path("Crate.luau")) +
                                " 1.25");
    ASSERT_EQ(authored.exitCode, 0) << authored.output;
    // The exit is the script's, on landing; the time limit only bounds a run that never lands.
    const Outcome run = integration::RunPlayer(
        {work.Root(), userData.Root(), "SDL_VIDEODRIVER=offscreen", "", PLAYER_EXE}, {dir, "--null-gpu", "--exit-after", "20"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(run.Logged("crate probe: scene ready")) << run.output;
    const std::string marker = "crate probe: landed at ";
    const size_t at = run.output.find(marker);
    ASSERT_NE(at, std::string::npos) << run.output;
    // Free fall from 1.25 m under 9.81 m/s^2 arrives at sqrt(2 g h) = 4.95 m/s; the contact begins
    // within one fixed step (about 8 cm of fall here) before the faces touch, so a little slower.
    const float speed = std::strtof(run.output.c_str() + at + marker.size(), nullptr);
    EXPECT_NEAR(speed, 4.95f, 0.15f) << run.output;
}

} // namespace
