// Courtyard players on one machine, each in its own Vulkan window of the one Xvfb, driven with
// xdotool through their pause menus: the first hosts on port 7777, the second joins 127.0.0.1:7777.
// The host walks its lantern right for a second; the joined player shows the host's lantern where
// the host has it, its jump kicks the host's crate, and six seconds paused on the host keep the
// joined player (the transports keep their clocks while the game's time stands still). A joined
// player is told when nobody answers its join and when the host goes, and joins the next host from
// its menu.
//
// Every wait is bounded and waits for the log line that shows the game saw the step; each run is
// bounded at 90 s by ctest. The players run in a network namespace of their own where the system
// allows one (the suite's port 7777 is then theirs alone, beside any other suite); elsewhere ctest
// gives each run the port to itself.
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

// The head of every launcher: the host is started with the launcher's command ("$@"), each later
// player with `start LOG`; `seen LOG TEXT N` waits (about 30 s) for N lines holding TEXT. The
// steps (run_steps) run once the first window is up; every player still running ends on SIGTERM,
// and the output is the host's log, then each later player's after a "=== LOG" marker line.
constexpr const char* kPlayersHead =
    "host=\"$(mktemp)\"; joined=\"$(mktemp)\"; second=\"$(mktemp)\"\n"
    "pids=''\n"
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
    // A player started on LOG with its window focused; its pid in $started, its window in $win.
    "launch() {\n"
    "  log=$1; shift\n"
    "  \"$@\" >\"$log\" 2>&1 &\n"
    "  started=$!; pids=\"$pids $started\"\n"
    "  seen \"$log\" 'courtyard: found' 1 || return 1\n"
    "  win=$(window $started); [ -n \"$win\" ] || return 1\n"
    "  focus \"$win\" \"$log\"\n"
    "}\n"
    "now() { date +%s.%N; }\n"
    "since() { awk -v a=\"$1\" -v b=\"$(now)\" 'BEGIN { printf \"%.1f\", b - a }'; }\n";

// The tail: runs the steps, ends the players and prints their logs.
constexpr const char* kPlayersTail =
    "run_steps \"$@\"\n"
    "for p in $pids; do kill -TERM $p 2>/dev/null; done\n"
    "status=0\n"
    "for p in $pids; do wait $p; s=$?; [ $s -ne 0 ] && [ $s -ne 137 ] && status=$s; done\n"
    "cat \"$host\"; echo '=== joined player'; cat \"$joined\"; echo '=== second host'; cat \"$second\"\n"
    "rm -f \"$host\" \"$joined\" \"$second\"\n"
    "exit $status\n";

// Host, join, walk, jump, pause.
constexpr const char* kTwoPlayers =
    "run_steps() {\n"
    "  launch \"$host\" \"$@\" || return 1; hpid=$started; hwin=$win\n"
    "  pick \"$host\" 1 4 && seen \"$host\" 'courtyard: hosting on port 7777' 1 || return 1\n"
    "  launch \"$joined\" \"$@\" || return 1; jwin=$win\n"
    "  pick \"$joined\" 1 3 && seen \"$joined\" 'courtyard: joining 127.0.0.1:7777' 1 || return 1\n"
    "  seen \"$host\" 'courtyard: hosting: 1 joined' 1 || return 1\n"
    "  seen \"$joined\" 'courtyard: network label: joined 127.0.0.1:7777' 1 || return 1\n"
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
    "}\n";

// The host walks and jumps (its log says where) before anyone joins; the joined player sees the
// host's lantern there; the host is killed; a second host starts and the joined player joins it
// again from its menu.
constexpr const char* kHostGoes =
    "run_steps() {\n"
    "  launch \"$host\" \"$@\" || return 1; hpid=$started\n"
    "  pick \"$host\" 1 4 && seen \"$host\" 'courtyard: hosting on port 7777' 1 || return 1\n"
    "  xdotool keydown Right sleep 1 keyup Right\n"
    "  xdotool key space; seen \"$host\" 'courtyard: jump at x=' 1 || return 1\n"
    "  launch \"$joined\" \"$@\" || return 1; jwin=$win\n"
    "  pick \"$joined\" 1 3 && seen \"$joined\" 'courtyard: network label: joined 127.0.0.1:7777' 1 || return 1\n"
    "  seen \"$joined\" \"courtyard: the host's lantern shows at x=\" 1 || return 1\n"
    "  kill -KILL $hpid; killed=$(now)\n"
    "  seen \"$joined\" 'courtyard: network label: the host left' 1 || return 1\n"
    "  echo \"launcher: the host left after $(since $killed) s\"\n"
    "  launch \"$second\" \"$@\" || return 1\n"
    "  pick \"$second\" 1 4 && seen \"$second\" 'courtyard: hosting on port 7777' 1 || return 1\n"
    "  focus \"$jwin\" \"$joined\" || return 1\n"
    "  pick \"$joined\" 2 3 && seen \"$joined\" 'courtyard: network label: joined 127.0.0.1:7777' 2 || return 1\n"
    "  seen \"$second\" 'courtyard: hosting: 1 joined' 1 || return 1\n"
    "  echo 'launcher: all steps done'\n"
    "}\n";

// One player joins where nobody hosts.
constexpr const char* kNobodyHosts =
    "run_steps() {\n"
    "  launch \"$host\" \"$@\" || return 1\n"
    "  pick \"$host\" 1 3 && seen \"$host\" 'courtyard: joining 127.0.0.1:7777' 1 || return 1\n"
    "  joining=$(now)\n"
    "  seen \"$host\" 'courtyard: network label: could not reach the host' 1 || return 1\n"
    "  echo \"launcher: could not reach the host after $(since $joining) s\"\n"
    "  echo 'launcher: all steps done'\n"
    "}\n";

// What each player of one run logged.
struct Logs
{
    std::string host, joined, second;
};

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

    // Runs the launcher whose steps are `steps`; false (the output in `run`) when it did not get
    // through them.
    bool Play(const char* steps)
    {
        games.Write("players.sh", std::string(kPlayersHead) + steps + kPlayersTail);
        run = integration::RunPlayer(
            {work.Root(), userData.Root(), "", integration::InOwnNetwork("sh " + Quoted(games.Path("players.sh")) + " ")},
            {SAMPLES_DIR "/Courtyard", "--vulkan", "--exit-after", "80"});
        const size_t joined = run.output.find("=== joined player");
        const size_t second = run.output.find("=== second host");
        if (joined != std::string::npos && second != std::string::npos && joined < second)
        {
            logs.host = run.output.substr(0, joined);
            logs.joined = run.output.substr(joined, second - joined);
            logs.second = run.output.substr(second);
        }
        return run.Logged("launcher: all steps done");
    }

    test::TempTree games, work, userData;
    integration::Outcome run;
    Logs logs;
};

// The number after `key` in the first line of `log` holding it, or NaN.
double NumberAfter(const std::string& log, const std::string& key)
{
    const size_t at = log.find(key);
    return at == std::string::npos ? std::nan("") : std::strtod(log.c_str() + at + key.size(), nullptr);
}

} // namespace

TEST_F(CourtyardNet, AJoinedPlayerSeesTheHostsLanternAndItsJumpKicksTheHostsCrate)
{
    const bool done = Play(kTwoPlayers);
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    ASSERT_TRUE(done) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string& host = logs.host;
    const std::string& joined = logs.joined;
    EXPECT_EQ(host.find("[Error]"), std::string::npos) << host;
    EXPECT_EQ(joined.find("[Error]"), std::string::npos) << joined;

    // The joined player's HUD said it was joining until the host answered, then that it had joined.
    const size_t joining = joined.find("courtyard: network label: joining 127.0.0.1:7777... (0 peers)");
    const size_t joinedLine = joined.find("courtyard: network label: joined 127.0.0.1:7777 (1 peers)");
    EXPECT_NE(joining, std::string::npos) << joined;
    EXPECT_NE(joinedLine, std::string::npos) << joined;
    EXPECT_LT(joining, joinedLine) << joined;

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

TEST_F(CourtyardNet, AJoinedPlayerSeesTheHostGoAndJoinsTheNextFromItsMenu)
{
    const bool done = Play(kHostGoes);
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    ASSERT_TRUE(done) << run.output;
    const std::string& joined = logs.joined;

    // The host had walked before the join: the joined player's lantern went straight to the host's
    // x, never to a default one first.
    const double hostX = NumberAfter(logs.host, "courtyard: jump at x=");
    const double shownX = NumberAfter(joined, "courtyard: the host's lantern shows at x=");
    ASSERT_FALSE(std::isnan(hostX)) << logs.host;
    EXPECT_GT(hostX, 2.05) << logs.host;
    EXPECT_NEAR(shownX, hostX, 0.01) << logs.host << joined;

    // Killed, the host said nothing; the joined player said once that it lost the host, and its
    // HUD and menu said so.
    EXPECT_EQ(Count(joined, "lost the connection to 127.0.0.1:7777 (no answer for 5 s)"), 1u) << joined;
    EXPECT_EQ(Count(joined, "courtyard: network label: the host left (0 peers)"), 1u) << joined;
    EXPECT_EQ(Count(joined, "courtyard: the menu offers Join again"), 1u) << joined;
    EXPECT_EQ(joined.find("could not reach"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("[Error]"), std::string::npos) << joined;
    EXPECT_EQ(logs.second.find("[Error]"), std::string::npos) << logs.second;
    std::printf("[ timing ] %.1f s from the kill to the joined player's \"the host left\"\n",
                NumberAfter(run.output, "launcher: the host left after "));
}

TEST_F(CourtyardNet, AJoinWhereNobodyHostsSaysItCouldNotReachTheHost)
{
    const bool done = Play(kNobodyHosts);
    if (run.NoDevice())
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    ASSERT_TRUE(done) << run.output;
    const std::string& player = logs.host;
    EXPECT_EQ(Count(player, "could not reach 127.0.0.1:7777 (no answer for 5 s)"), 1u) << player;
    // The endpoint is gone: no client, no peers.
    EXPECT_EQ(Count(player, "courtyard: network label: could not reach the host (0 peers)"), 1u) << player;
    EXPECT_EQ(player.find("courtyard: network label: joined"), std::string::npos) << player;
    EXPECT_EQ(player.find("[Error]"), std::string::npos) << player;
    std::printf("[ timing ] %.1f s from the join to \"could not reach the host\"\n",
                NumberAfter(run.output, "launcher: could not reach the host after "));
}
