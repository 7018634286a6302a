/*
 * Checks when GameInstance drives its input actions and what its input trace logs. The trace
 * variable is read once per process, so TraceLines runs a game in a forked child, collects the log
 * there and sends it back through a pipe. The fake pad and source give fixed values, which makes
 * the expected lines exact.
 */
#include "Engine/GameInstance/GameInstance.h"
#include "Foundation/Shell/Shell.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace foundation;
using engine::runtime::GameInstance;

namespace {

// Button 0 is held, axis 0 reads 0.5 and the other axes read -1, which the trace prints as "left
// (0.5,-1) south true". The line break in the name is there to test the escaping.
class TracePad final : public shell::IGamepad
{
public:
    int32_t Index() const override { return 0; }
    core::StringView Name() const override { return u8"Pad\nTwo"; }
    bool Connected() const override { return true; }
    bool IsButtonDown(shell::GamepadButton b) const override { return uint32_t(b) == 0; }
    bool IsButtonPressed(shell::GamepadButton) const override { return false; }
    bool IsButtonReleased(shell::GamepadButton) const override { return false; }
    float Axis(shell::GamepadAxis a) const override { return uint32_t(a) == 0 ? 0.5f : -1.0f; }
    void SetRumble(float, float, uint32_t) override {}
};

class TraceSource final : public input::IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return nullptr; }
    shell::IMouse* Mouse() override { return nullptr; }
    int32_t GamepadCount() const override { return pads; }
    // Only index 0 has a pad, and only while the count is above zero.
    shell::IGamepad* Gamepad(int32_t i) override { return i == 0 && pads > 0 ? &pad : nullptr; }
    int32_t pads = 0;
    TracePad pad;
};

// Runs `frames` frames of DriveInput with ENV_INPUT_TRACE set to `value` (null: unset) in a child
// process, since the variable is read once per process; returns the Input lines it logged.
std::vector<std::string> TraceLines(const char* value, int frames, int pads, bool withSource = true)
{
    // A failed pipe gives back one line instead of none, so tests that expect no output fail too.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {"pipe failed"};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeEnds[0]);
        if (value)
            ::setenv("ENV_INPUT_TRACE", value, 1);
        else
            ::unsetenv("ENV_INPUT_TRACE");
        std::string out;
        {
            test::LogRecorder log;
            TraceSource source;
            source.pads = pads;
            GameInstance game;
            input::InputMap map;
            // One set with one action that has no bindings, so the trace shows it as "jump=(0,0)".
            input::ActionSet set;
            set.name = core::String(u8"play");
            input::Action jump;
            jump.name = core::String(u8"jump");
            set.actions.PushBack(jump);
            map.sets.PushBack(set);
            game.SetInputMap(map);
            if (withSource)
                game.SetInputSource(&source);
            for (int i = 0; i < frames; ++i)
                game.DriveInput(0.016f, 1.0f);
            ::unsetenv("ENV_INPUT_TRACE"); // too late: the first answer holds
            // These 30 extra frames run in every call, so a test that asks for 60 frames gets 90
            // in total.
            for (int i = 0; i < 30; ++i)
                game.DriveInput(0.016f, 1.0f);
            // Messages are joined with a separator byte that the parent splits on.
            for (const auto& e : log.entries)
                if (e.category == "Input" && e.level == core::LogLevel::Info)
                    out += e.message + "\x1e";
        }
        (void)!::write(pipeEnds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    // Reads until the child has exited. This ends only because the parent closed its own write end
    // above, and it comes before waitpid so that a child with a full pipe cannot block forever.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, size_t(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> lines;
    // An empty text yields no lines, and anything after the last separator is dropped.
    for (size_t start = 0, end; (end = text.find('\x1e', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST(InputTrace, LogsEveryThirtiethFrameWhileTheVariableIsSetAtAll)
{
    // The value "0" still turns the trace on, since any text that is not empty counts as set.
    const std::vector<std::string> lines = TraceLines("0", 60, 0);
    ASSERT_EQ(lines.size(), 3u); // frames 30, 60 and 90 (the last after unsetting)
    EXPECT_EQ(lines[0], "InputTrace: frame 30 pads 0 | jump=(0,0)");
    EXPECT_EQ(lines[1], "InputTrace: frame 60 pads 0 | jump=(0,0)");
    EXPECT_EQ(lines[2], "InputTrace: frame 90 pads 0 | jump=(0,0)");
}

TEST(InputTrace, DescribesEachPadWithItsNameEscaped)
{
    const std::vector<std::string> lines = TraceLines("yes", 30, 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "InputTrace: frame 30 pads 1 [0 'Pad\\nTwo' connected true left (0.5,-1) south true] | "
                        "jump=(0,0)");
}

TEST(InputTrace, StaysOffWhenUnsetEmptyOrWithoutAnInputSource)
{
    EXPECT_TRUE(TraceLines(nullptr, 60, 0).empty());
    EXPECT_TRUE(TraceLines("", 60, 0).empty());
    // The variable is set here, but without a source DriveInput does no input work, so there is
    // nothing to trace.
    EXPECT_TRUE(TraceLines("1", 60, 0, false).empty());
}

TEST(GameInput, DrivesTheActionRuntimeOnlyWithASource)
{
    GameInstance game;
    game.DriveInput(0.016f, 1.0f);
    // Without a source the call above leaves the frame counter at 0.
    EXPECT_EQ(game.InputRuntime().Frame(), 0u);
    TraceSource source;
    game.SetInputSource(&source);
    EXPECT_EQ(game.InputSource(), &source);
    game.DriveInput(0.016f, -2.0f);
    EXPECT_EQ(game.InputRuntime().Frame(), 1u);
    // The negative time scale of -2 is clamped to 0.
    EXPECT_EQ(game.InputRuntime().TimeScale(), 0.0f);
}
