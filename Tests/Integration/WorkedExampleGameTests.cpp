// The worked example of Docs/GameFormat.md as a reader makes it: its files written out from the
// document's fenced blocks, its commands run as they stand there (the one that writes the sound's
// samples, then the project's pack command with `sample_tool` standing for the built tool), and
// the distribution that made played in the player in process at the fixed frame time on Vulkan
// (Xvfb and lavapipe in the test environment) under validation.
#include "DocumentedGame.h"
#include "FixedStepPlayer.h"
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

using integration::Outcome;
using integration::Quoted;

const char* const kHeading = "A worked example: a box, a light, a camera, a label and a sound";
const char* const kGolden = "worked-example.png";
// The game's window, as its manifest in the document asks.
constexpr uint32_t kShotWidth = 320;
constexpr uint32_t kShotHeight = 180;

// `command` with `sample_tool` at the start of a line standing for the built tool, as the document
// says it does.
std::string WithTheBuiltTool(const std::string& command)
{
    std::string out;
    size_t start = 0;
    while (start < command.size())
    {
        size_t end = command.find('\n', start);
        end = end == std::string::npos ? command.size() : end + 1;
        std::string line = command.substr(start, end - start);
        if (line.rfind("sample_tool ", 0) == 0)
            line = Quoted(SAMPLE_TOOL_EXE) + line.substr(std::string("sample_tool").size());
        out += line;
        start = end;
    }
    return out;
}

// Raises `heard` once a logged message holds `text`: the logger calls its sinks under its own lock,
// from whichever thread logs, so the test watches through an atomic flag while the player runs.
class LineWatch final : public foundation::core::ILogSink
{
public:
    explicit LineWatch(std::string text) : m_text(static_cast<std::string&&>(text))
    {
        foundation::core::GlobalLogger().AddSink(this);
    }
    ~LineWatch() override { foundation::core::GlobalLogger().RemoveSink(this); }
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    void Write(foundation::core::LogLevel, foundation::core::StringView,
               foundation::core::StringView message) override
    {
        if (test::Std(message).find(m_text) != std::string::npos)
            heard.store(true);
    }

    std::atomic<bool> heard{false};

private:
    std::string m_text;
};

// The frame of 0.5 s into the scene shows the box (slid and turned by its script) and the label as
// the golden does; the log shows the packed game running, the script starting and the sound
// playing, with no error and nothing from the validation layer.
TEST(WorkedExampleGame, TheDocumentsGamePacksAndPlaysWithItsBoxLabelSoundAndScript)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const integration::DocumentedGame game = integration::ReadDocumentedGame(GAME_FORMAT_DOC, kHeading);
    ASSERT_TRUE(game.found) << "no heading \"## " << kHeading << "\" in " << GAME_FORMAT_DOC;
    ASSERT_FALSE(game.unclosed);
    ASSERT_EQ(game.commands.size(), 2u) << "the sound's command and the pack command";
    test::TempTree games;
    for (const auto& [file, text] : game.files)
        games.Write("BoxGame/" + file, text);
    for (const std::string& command : game.commands)
    {
        games.Write("command.sh", WithTheBuiltTool(command));
        const Outcome ran = integration::RunCommand("cd " + Quoted(games.Root()) + " && sh command.sh");
        ASSERT_EQ(ran.exitCode, 0) << command << ran.output;
    }
    const std::string dist = games.Path("BoxGameDist");
    ASSERT_TRUE(std::filesystem::is_regular_file(dist + "/Content.pak"));
    ASSERT_TRUE(std::filesystem::is_regular_file(dist + "/player.xml"));

    const std::string shot = games.Path("frame.png");
    std::string output;
    bool shotTaken = false;
    LineWatch beep("mover: the beep is playing");
    {
        integration::FixedStepPlayer player(dist);
        if (!player.Ready())
            GTEST_SKIP() << "no Vulkan device here (or no window)";
        shotTaken = player.ShootSceneFrame(30, shot);
        // The clip loads on a worker: the script may hear its sound start a little after the shot.
        for (int frame = 0; frame < 600 && !beep.heard.load(); ++frame)
            if (!player.Frame())
                break;
        for (const std::string& line : player.log.lines)
            output += line;
        std::lock_guard<std::mutex> lock(player.validation.mutex);
        for (const std::string& message : player.validation.messages)
            ADD_FAILURE() << message;
    }
    EXPECT_NE(output.find("[Info] Player: dist mode"), std::string::npos) << output;
    EXPECT_NE(output.find("[Info] Player: running scene 'Box'"), std::string::npos) << output;
    EXPECT_NE(output.find("[Info] Script: mover: Box starts moving"), std::string::npos) << output;
    EXPECT_NE(output.find("[Info] Script: mover: the beep is playing"), std::string::npos) << output;
    EXPECT_EQ(output.find("[Error]"), std::string::npos) << output;
    ASSERT_TRUE(shotTaken) << output;
    test::Rgba8Image frame;
    ASSERT_TRUE(frame.Load(shot)) << output;
    ASSERT_EQ(frame.width, kShotWidth);
    ASSERT_EQ(frame.height, kShotHeight);
    // With ENGINE_WRITE_INTEGRATION_GOLDENS set (update-goldens.sh) the frame becomes the golden.
    EXPECT_EQ(integration::CompareShotWithGolden(frame, kGolden), "");
}

const char* const kSecondHeading = "A second worked example: hills, a walker, a flame, a kite and a networked lantern";

// A UDP port on loopback that nothing holds, whose next port (the host's browser gateway) is free
// for TCP too; 0 when none was found.
uint16_t FreeHostPort()
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        uint16_t port = 0;
        if (udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in next = address;
        next.sin_port = htons(uint16_t(port + 1));
        const bool gatewayFree = port != 0 && port < 65535 && tcp >= 0 &&
                                 ::bind(tcp, reinterpret_cast<sockaddr*>(&next), sizeof(next)) == 0;
        if (tcp >= 0)
            ::close(tcp);
        if (udp >= 0)
            ::close(udp);
        if (gatewayFree)
            return port;
    }
    return 0;
}

// Both players of the second example on the null device, started one after the other: the steps
// wait (bounded) for the host to host, for the joined player to see the host's lantern and for the
// host's walker to reach both of its points; the output is the host's log, a marker line and the
// joined player's log.
constexpr const char* kHostAndJoin =
    "host=\"$(mktemp)\"; joined=\"$(mktemp)\"\n"
    "\"$@\" >\"$host\" 2>&1 &\n"
    "hpid=$!\n"
    "seen() {\n"
    "  for _ in $(seq 600); do\n"
    "    grep -q -- \"$2\" \"$1\" && return 0\n"
    "    sleep 0.1\n"
    "  done\n"
    "  echo \"launcher: gave up waiting for '$2'\"; return 1\n"
    "}\n"
    "run_steps() {\n"
    "  seen \"$host\" 'hillgame: hosting on port' || return 1\n"
    "  \"$@\" >\"$joined\" 2>&1 &\n"
    "  jpid=$!\n"
    "  seen \"$joined\" \"hillgame: the host's lantern is at x=3\" || return 1\n"
    "  seen \"$host\" 'hillgame: a player joined' || return 1\n"
    "  seen \"$host\" 'walker: reached B' || return 1\n"
    "  seen \"$host\" 'kite:' || return 1\n"
    "}\n"
    "run_steps \"$@\"\n"
    "[ -n \"$jpid\" ] && kill -TERM $jpid 2>/dev/null\n"
    "kill -TERM $hpid 2>/dev/null\n"
    "[ -n \"$jpid\" ] && wait $jpid\n"
    "wait $hpid; status=$?\n"
    "cat \"$host\"; echo '=== joined player'; cat \"$joined\"; rm -f \"$host\" \"$joined\"\n"
    "exit $status\n";

// The second example as a reader makes it: its files from the page (the port the page's game
// script names replaced by a free one, so that the test never meets another run's players), its
// two commands as they stand, which write the terrain's side files and pack the game, baking its
// zone; then two players of the distribution at once, the first hosting and the second joining.
TEST(WorkedExampleGame, TheSecondGameBakesItsZoneAndItsWalkerKiteFlameAndSharedLanternPlay)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const integration::DocumentedGame game = integration::ReadDocumentedGame(GAME_FORMAT_DOC, kSecondHeading);
    ASSERT_TRUE(game.found) << "no heading \"## " << kSecondHeading << "\" in " << GAME_FORMAT_DOC;
    ASSERT_FALSE(game.unclosed);
    ASSERT_EQ(game.commands.size(), 2u) << "the side files' command and the pack command";
    const uint16_t port = FreeHostPort();
    ASSERT_NE(port, 0u) << "no free port on loopback";
    test::TempTree games;
    bool portReplaced = false;
    for (auto [file, text] : game.files)
    {
        const std::string named = "local PORT = 7777";
        if (const size_t at = text.find(named); at != std::string::npos)
        {
            text.replace(at, named.size(), "local PORT = " + std::to_string(port));
            portReplaced = true;
        }
        games.Write("HillGame/" + file, text);
    }
    ASSERT_TRUE(portReplaced) << "the game script names no port";
    for (const std::string& command : game.commands)
    {
        games.Write("command.sh", WithTheBuiltTool(command));
        const Outcome ran = integration::RunCommand("cd " + Quoted(games.Root()) + " && sh command.sh");
        ASSERT_EQ(ran.exitCode, 0) << command << ran.output;
        if (command.rfind("sample_tool pack", 0) == 0)
        {
            EXPECT_NE(ran.output.find("baked the navigation zone HillsZone"), std::string::npos) << ran.output;
        }
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(games.Path("HillGameDist/Content.pak")));

    games.Write("players.sh", kHostAndJoin);
    integration::PlayerLaunch launch;
    launch.workDir = games.Root();
    launch.userDataDir = games.Path("user");
    launch.launcher = "sh " + Quoted(games.Path("players.sh")) + " ";
    const Outcome ran = integration::RunPlayer(launch, {games.Path("HillGameDist"), "--null-gpu"});
    const size_t marker = ran.output.find("=== joined player");
    ASSERT_NE(marker, std::string::npos) << ran.output;
    const std::string host = ran.output.substr(0, marker), joined = ran.output.substr(marker);
    EXPECT_EQ(ran.output.find("launcher: gave up"), std::string::npos) << ran.output;
    const std::string hosting = "[Info] Script: hillgame: hosting on port " + std::to_string(port);
    for (const std::string& line : {hosting, std::string("[Info] Script: flame: burning"),
                                    std::string("[Info] Script: walker: reached A"),
                                    std::string("[Info] Script: walker: reached B"),
                                    std::string("[Info] Script: hillgame: a player joined")})
        EXPECT_NE(host.find(line), std::string::npos) << line << "\n" << host;
    EXPECT_EQ(host.find("[Error]"), std::string::npos) << host;
    EXPECT_NE(joined.find("[Info] Script: hillgame: joining 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << joined;
    EXPECT_NE(joined.find("[Info] Script: hillgame: the host's lantern is at x=3"), std::string::npos) << joined;
    // The kite flies its loop at 2 m a second: two seconds in it is well away from where it began.
    const std::string kite = "[Info] Script: kite: ";
    const size_t at = host.find(kite);
    ASSERT_NE(at, std::string::npos) << host;
    EXPECT_GT(std::strtod(host.c_str() + at + kite.size(), nullptr), 2.0) << host;
}

} // namespace
