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

} // namespace
