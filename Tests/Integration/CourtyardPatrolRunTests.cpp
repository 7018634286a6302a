// The courtyard's patrol in the real player on the null device, started as a user starts it: the
// Gardener walks a whole lap round the bench and the crate. A launcher ends the player (SIGTERM, as
// on a closed window) once the lap is logged, waiting at most about 30 s of the player's run for it.
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using integration::Quoted;

TEST(CourtyardPatrolRun, TheGardenerEndsALapOnTheNullDevice)
{
    test::TempTree games, work, userData;
    games.Write("patrol.sh", std::string(integration::kLauncherHead) + "seen 'patrol: Gardener lap 1' 1\n" +
                                 integration::kLauncherTail);
    const integration::Outcome run = integration::RunPlayer(
        {work.Root(), userData.Root(), "SDL_VIDEODRIVER=offscreen", "sh " + Quoted(games.Path("patrol.sh")) + " "},
        {SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "100"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Script: patrol: Gardener lap 1")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    EXPECT_FALSE(run.Logged("[Warning] Navigation")) << run.output;
}

} // namespace
