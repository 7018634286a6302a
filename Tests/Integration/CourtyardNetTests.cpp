// Two courtyard players on one machine, each in its own Vulkan window of the one Xvfb, driven with
// xdotool through their pause menus: the first hosts on port 7777, the second joins 127.0.0.1:7777.
// The host walks its lantern right for a second; the joined player shows the host's lantern where
// the host has it, its jump kicks the host's crate, and six seconds paused on the host keep the
// joined player (the transports keep their clocks while the game's time stands still).
//
// Every wait is bounded and waits for the log line that shows the game saw the step; the whole run
// is bounded at 90 s by ctest, which also gives it the port to itself.
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using integration::Quoted;

size_t Count(const std::string& text, const std::string& line)
{
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

// The x of the first "courtyard: lantern at x=" line in `log`, or NaN.
double ExitX(const std::string& log)
{
    const std::string key = "courtyard: lantern at x=";
    const size_t at = log.find(key);
    return at == std::string::npos ? std::nan("") : std::strtod(log.c_str() + at + key.size(), nullptr);
}

// The launcher: both players started with the same command, each with its own log; `seen` takes
// the log to look in. The steps run once both windows are up; both players end on SIGTERM, and
// the output is the host's log, a marker line, then the joined player's log.
constexpr const char* kTwoPlayers =
    "host=\"$(mktemp)\"; joined=\"$(mktemp)\"\n"
    "\"$@\" >\"$host\" 2>&1 &\n"
    "hpid=$!\n"
    "seen() {\n"
    "  for _ in $(seq 300); do\n"
    "    [ \"$(grep -c -- \"$2\" \"$1\")\" -ge \"$3\" ] && return 0\n"
    "    sleep 0.1\n"
    "  done\n"
    "  echo \"launcher: gave up waiting for '$2' x$3\"; return 1\n"
    "}\n"
    "window() { timeout 20 xdotool search --sync --pid \"$1\" 2>/dev/null | head -n1; }\n"
    // Keys count once the player says its window has the keyboard focus (SDL settles a change a
    // little after the display reports it).
    "focus() {\n"
    "  [ \"$(xdotool getwindowfocus 2>/dev/null)\" = \"$1\" ] && return 0\n"
    "  n=$(grep -c 'has the keyboard focus' \"$2\")\n"
    "  xdotool windowfocus --sync \"$1\" && seen \"$2\" 'has the keyboard focus' $((n + 1))\n"
    "}\n"
    // From Resume: Up four times reaches Host, three times Join.
    "pick() { xdotool key Escape; seen \"$1\" 'courtyard: paused' \"$2\" || return 1; "
    "for _ in $(seq \"$3\"); do xdotool key Up sleep 0.2; done; xdotool key Return; }\n"
    "run_steps() {\n"
    "  seen \"$host\" 'courtyard: found' 1 || return 1\n"
    "  hwin=$(window $hpid); [ -n \"$hwin\" ] || return 1\n"
    "  focus \"$hwin\" \"$host\" || return 1\n"
    "  pick \"$host\" 1 4 && seen \"$host\" 'courtyard: hosting on port 7777' 1 || return 1\n"
    "  \"$@\" >\"$joined\" 2>&1 &\n"
    "  jpid=$!\n"
    "  seen \"$joined\" 'courtyard: found' 1 || return 1\n"
    "  jwin=$(window $jpid); [ -n \"$jwin\" ] || return 1\n"
    "  focus \"$jwin\" \"$joined\" || return 1\n"
    "  pick \"$joined\" 1 3 && seen \"$joined\" 'courtyard: joining 127.0.0.1:7777' 1 || return 1\n"
    "  seen \"$host\" 'courtyard: hosting: 1 joined' 1 || return 1\n"
    "  focus \"$hwin\" \"$host\" || return 1\n"
    "  xdotool keydown Right sleep 1 keyup Right\n"
    "  focus \"$jwin\" \"$joined\" || return 1\n"
    "  landed=$(grep -c 'crate: contact with' \"$host\")\n"
    "  xdotool key space\n"
    "  seen \"$host\" 'courtyard: jump from peer' 1 || return 1\n"
    // The kicked crate comes down again.
    "  seen \"$host\" 'crate: contact with' $((landed + 1)) || return 1\n"
    "  focus \"$hwin\" \"$host\" || return 1\n"
    "  xdotool key Escape; seen \"$host\" 'courtyard: paused' 2 || return 1\n"
    "  sleep 6\n"
    "  xdotool key Escape; seen \"$host\" 'courtyard: resumed' 2 || return 1\n"
    "  focus \"$jwin\" \"$joined\" || return 1\n"
    "  xdotool key space\n"
    "  seen \"$host\" 'courtyard: jump from peer' 2 || return 1\n"
    "  echo 'launcher: all steps done'\n"
    "}\n"
    "run_steps \"$@\"\n"
    "[ -n \"$jpid\" ] && kill -TERM $jpid 2>/dev/null\n"
    "kill -TERM $hpid 2>/dev/null\n"
    "[ -n \"$jpid\" ] && { wait $jpid; jstatus=$?; }\n"
    "wait $hpid; status=$?\n"
    "cat \"$host\"; echo '=== joined player'; cat \"$joined\"; rm -f \"$host\" \"$joined\"\n"
    "[ \"${jstatus:-0}\" -ne 0 ] && exit $jstatus\n"
    "exit $status\n";

class CourtyardNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no xdotool (Scripts/setup.sh installs it)";
    }
    test::TempTree games, work, userData;
};

} // namespace

TEST_F(CourtyardNet, AJoinedPlayerSeesTheHostsLanternAndItsJumpKicksTheHostsCrate)
{
    games.Write("two.sh", kTwoPlayers);
    const integration::Outcome run =
        integration::RunPlayer({work.Root(), userData.Root(), "", "sh " + Quoted(games.Path("two.sh")) + " "},
                               {SAMPLES_DIR "/Courtyard", "--vulkan", "--exit-after", "80"});
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    ASSERT_TRUE(run.Logged("launcher: all steps done")) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const size_t marker = run.output.find("=== joined player");
    ASSERT_NE(marker, std::string::npos) << run.output;
    const std::string host = run.output.substr(0, marker);
    const std::string joined = run.output.substr(marker);
    EXPECT_EQ(host.find("[Error]"), std::string::npos) << host;
    EXPECT_EQ(joined.find("[Error]"), std::string::npos) << joined;

    // The host walked: its lantern left x = 2.
    const double hostX = ExitX(host), joinedX = ExitX(joined);
    ASSERT_FALSE(std::isnan(hostX)) << host;
    ASSERT_FALSE(std::isnan(joinedX)) << joined;
    EXPECT_GT(hostX, 2.05) << host;
    EXPECT_NEAR(joinedX, hostX, 0.01) << host << joined;

    // The joined player's jumps reached the host from its one peer, before and after the pause.
    EXPECT_EQ(Count(host, "courtyard: jump from peer 1"), 2u) << host;
    EXPECT_EQ(Count(joined, "courtyard: jump sent to the host"), 2u) << joined;
    // The joined player's own crate was never kicked: only the host's landed again.
    EXPECT_EQ(joined.find("courtyard: jump at x="), std::string::npos) << joined;
    // Nobody left the host while it was paused.
    EXPECT_EQ(host.find("courtyard: hosting: 0 joined"), std::string::npos) << host;
}
