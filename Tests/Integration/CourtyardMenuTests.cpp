// The sample's pause menu in the real player's Vulkan window (Xvfb in the test environment), keys
// and the pointer pressed into it with xdotool: Escape pauses (the held arrows then walk nothing),
// the keyboard resumes from the menu, a click on Reset puts the lantern back at x = 0, a quick
// click on Resume resumes every time, Quit, reached with the arrows, ends the game, and a tap of
// Space jumps.
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using integration::Quoted;

size_t Count(const std::string& output, const std::string& line)
{
    size_t count = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + line.size()))
        ++count;
    return count;
}

// The player in its window, driven by a launcher script: `Play` waits (bounded) until the game
// script has found the lantern, focuses the window and runs `steps`, then ends the player on
// SIGTERM, as on a closed window, unless it ended on its own. Every wait in the steps is bounded and
// waits for the log line that shows the game saw the input. Keys are tapped and the pointer clicked
// once, as a player does: a press that begins and ends within one frame still counts, for the
// game's actions and for the menu alike, however slow the frames.
class CourtyardMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no xdotool (Scripts/setup.sh installs it)";
    }

    integration::Outcome Play(const std::string& steps, const std::string& environment = "")
    {
        games.Write("menu.sh",
                    std::string(integration::kLauncherHead) +
                        "tap() { xdotool key \"$1\"; seen \"$2\" \"$3\"; }\n"
                        // A click held for 10 ms, at (x, y) in the window.
                        "click() { xdotool mousemove --window \"$win\" \"$1\" \"$2\" mousedown 1 sleep 0.01 mouseup 1; }\n"
                        "if seen 'courtyard: found' 1; then\n"
                        "  win=$(timeout 10 xdotool search --sync --pid $pid 2>/dev/null | head -n1)\n"
                        "  if [ -n \"$win\" ]; then\n"
                        "    xdotool windowfocus --sync \"$win\"\n"
                        "    sleep 0.5\n" +
                        steps +
                        "  fi\n"
                        "fi\n" +
                        integration::kLauncherTail);
        return integration::RunPlayer({work.Root(), userData.Root(), environment,
                                       "sh " + Quoted(games.Path("menu.sh")) + " "},
                                      {SAMPLES_DIR "/Courtyard", "--vulkan", "--exit-after", "100"});
    }

    test::TempTree games, work, userData;
};

TEST_F(CourtyardMenu, EscapePausesTheKeyboardResumesAndAClickOnResetPutsTheLanternBack)
{
    const integration::Outcome run =
        Play("    if tap Escape 'courtyard: paused' 1; then\n"
             "      xdotool keydown Right sleep 0.5 keyup Right\n"
             "      xdotool keydown Down sleep 0.3 keyup Down\n"
             "      tap Return 'courtyard: resumed' 1 && tap Escape 'courtyard: paused' 2 && {\n"
             "        eval \"$(xdotool getwindowgeometry --shell \"$win\")\"\n"
             "        click $((WIDTH / 2)) $((HEIGHT / 2 + 17 + 28 + 6))\n"
             "        seen 'courtyard: lantern reset' 1 && seen 'courtyard: resumed' 2\n"
             "      }\n"
             "    fi\n");
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    const size_t paused = run.output.find("courtyard: paused");
    const size_t resumed = run.output.find("courtyard: resumed");
    ASSERT_NE(paused, std::string::npos) << run.output;
    // Return on the focused default, Resume.
    ASSERT_NE(resumed, std::string::npos) << run.output;
    ASSERT_LT(paused, resumed) << run.output;
    // Right held on the menu walked nothing: the Walker, which walks as soon as the lantern does,
    // never started.
    const std::string menu = run.output.substr(paused, resumed - paused);
    EXPECT_EQ(menu.find("walker walking"), std::string::npos) << run.output;
    EXPECT_EQ(menu.find("lantern reset"), std::string::npos) << "Return activated another button:\n" << run.output;
    // The click one button below Quit's centre (17 below the window's), on Reset, then the game's
    // exit line.
    const size_t reset = run.output.find("courtyard: lantern reset");
    ASSERT_NE(reset, std::string::npos) << run.output;
    EXPECT_EQ(Count(run.output, "courtyard: paused"), 2u) << run.output;
    EXPECT_GT(reset, run.output.find("courtyard: paused", paused + 1)) << run.output;
    const size_t exitLine = run.output.find("courtyard: lantern at x=");
    ASSERT_NE(exitLine, std::string::npos) << run.output;
    EXPECT_GT(exitLine, reset) << run.output;
    EXPECT_EQ(run.output.substr(exitLine, std::string("courtyard: lantern at x=0.00,").size()),
              "courtyard: lantern at x=0.00,")
        << run.output;
    // The Walker came back with it, to its place a unit right of the lantern.
    EXPECT_TRUE(run.Logged("courtyard: walker at x=1.00,")) << run.output;
}

// From Resume, Up twice reaches Quit (Reset lies between them); Return on it ends the player on
// its own, with exit code 0, before the launcher would end it.
TEST_F(CourtyardMenu, QuitReachedWithTheArrowsEndsTheGame)
{
    const integration::Outcome run =
        Play("    tap Escape 'courtyard: paused' 1\n"
             "    xdotool key Up sleep 0.2 key Up sleep 0.2 key Return\n"
             "    for _ in $(seq 300); do\n"
             "      kill -0 $pid 2>/dev/null || { echo 'launcher: the player ended by itself'; break; }\n"
             "      sleep 0.1\n"
             "    done\n");
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    ASSERT_TRUE(run.Logged("courtyard: paused")) << run.output;
    EXPECT_TRUE(run.Logged("launcher: the player ended by itself")) << run.output;
    EXPECT_FALSE(run.Logged("courtyard: resumed")) << run.output;
    EXPECT_FALSE(run.Logged("courtyard: lantern reset")) << run.output;
}

// Three quick clicks on Resume (a 10 ms hold, shorter than a frame on the software device), each
// after Escape paused the game: every one resumes it. Resume is the column's bottom button, its
// centre two buttons' heights and gaps below Quit's, the middle of five, which stands half the
// title's line and a gap (17) below the window's centre.
TEST_F(CourtyardMenu, AQuickClickOnResumeResumesEveryTime)
{
    const integration::Outcome run =
        Play("    eval \"$(xdotool getwindowgeometry --shell \"$win\")\"\n"
             "    for n in 1 2 3; do\n"
             "      tap Escape 'courtyard: paused' $n || break\n"
             "      click $((WIDTH / 2)) $((HEIGHT / 2 + 17 + 2 * (28 + 6)))\n"
             "      seen 'courtyard: resumed' $n || break\n"
             "    done\n");
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    EXPECT_EQ(Count(run.output, "courtyard: paused"), 3u) << run.output;
    EXPECT_EQ(Count(run.output, "courtyard: resumed"), 3u) << run.output;
    EXPECT_FALSE(run.Logged("courtyard: lantern reset")) << run.output;
}

// The pointer moved from outside the window straight onto Resume of the open menu, once, and left
// there: the move that brings it back into the window reports no distance, and it still hovers
// Resume, as the UI's trace (a line every 30th frame) shows within a minute, however slow the frames.
// The pointer is first put in the window, wherever an earlier test left it, until the trace shows it
// there: the window's very first motion event cannot be told from the window appearing under a
// resting pointer (the desktop position SDL reports is refreshed only when a device moves, so a jump
// like xdotool's does not show there), and it leaves the keyboard's mode.
TEST_F(CourtyardMenu, TheFirstMoveIntoTheWindowHoversTheButtonUnderThePointer)
{
    const integration::Outcome run =
        Play("    eval \"$(xdotool getwindowgeometry --shell \"$win\")\"\n"
             "    xdotool mousemove --window \"$win\" 5 5\n"
             "    seen '| pointer (5,5)' 1 || seen '| pointer (5,5)' 1\n"
             "    xdotool mousemove $((X + WIDTH + 20)) $((Y + HEIGHT + 20))\n"
             "    if tap Escape 'courtyard: paused' 1; then\n"
             "      xdotool mousemove --window \"$win\" $((WIDTH / 2)) $((HEIGHT / 2 + 17 + 2 * (28 + 6)))\n"
             "      seen \"hovered 'Resume'\" 1 || seen \"hovered 'Resume'\" 1\n"
             "    fi\n",
             "ENV_INPUT_TRACE=1");
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    const size_t paused = run.output.find("courtyard: paused");
    ASSERT_NE(paused, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("hovered 'Resume' Button", paused), std::string::npos) << run.output;
    EXPECT_FALSE(run.Logged("courtyard: resumed")) << run.output;
}

// A tap of Space, pressed and let go at once, jumps: the game hears the press although the key is
// up again before the next frame polls it.
TEST_F(CourtyardMenu, ATapOfSpaceJumps)
{
    const integration::Outcome run = Play("    tap space 'courtyard: jump at x=' 1\n");
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    EXPECT_EQ(Count(run.output, "courtyard: jump at x="), 1u) << run.output;
    EXPECT_TRUE(run.Logged("level: jumped at x=")) << run.output;
}

} // namespace
