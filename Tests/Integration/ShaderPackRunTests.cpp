// The real player over the sample game with its shaders from the cooked pack: asked for by
// "OPTION_USE_SHADER_PACK", and taken by a copy of the player that has no compiler library beside
// it (a shipped game without the compiler).
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

namespace fsys = std::filesystem;

struct PlayerOutcome
{
    int exitCode = -1;
    std::string output; // standard output and standard error, interleaved
};

std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One player process in a private working and user data directory, in the test display (Xvfb).
PlayerOutcome Play(const std::string& player, const std::string& environment, const std::string& arguments)
{
    test::TempTree work;
    test::TempTree userData;
    const std::string command = "cd " + Quoted(work.Root()) + " && env XDG_DATA_HOME=" + Quoted(userData.Root()) +
                                " SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" + Quoted(LSAN_SUPPRESSIONS) + " " +
                                environment + " timeout 120 " + Quoted(player) + " " + arguments + " 2>&1";
    PlayerOutcome run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string kSample = Quoted(SAMPLES_DIR "/Courtyard") + " --vulkan --exit-after 1";
const std::regex kPackLine(R"(ShaderSystemHost: cooked shader pack \(([0-9]+) variants\)(.*)\n)");

} // namespace

TEST(ShaderPackRun, TheShaderPackOptionMakesThePlayerDrawFromTheCookedPack)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const PlayerOutcome run = Play(PLAYER_EXE, "OPTION_USE_SHADER_PACK=1", kSample);
    if (run.output.find("failed to create the graphics device") != std::string::npos)
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(run.output, line, kPackLine)) << run.output;
    EXPECT_GT(std::stoi(line[1]), 0);
    EXPECT_EQ(line[2], " - registered sources still compile") << run.output;
    EXPECT_NE(run.output.find("running scene 'Main'"), std::string::npos) << run.output;

    // Without the option the same player compiles from the data root's sources.
    const PlayerOutcome compiled = Play(PLAYER_EXE, "", kSample);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
    EXPECT_FALSE(std::regex_search(compiled.output, line, kPackLine)) << compiled.output;
}

TEST(ShaderPackRun, APlayerWithoutTheCompilerLibraryRunsFromThePack)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    test::TempTree install;
    const std::string player = install.Path("player");
    fsys::copy_file(PLAYER_EXE, player);
    ASSERT_FALSE(fsys::exists(install.Path("libshadercompiler.so")));
    const PlayerOutcome run = Play(player, "", kSample + " --data-root " + Quoted(ENGINE_DATA_DIR));
    if (run.output.find("failed to create the graphics device") != std::string::npos)
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("foundation.shaders: dlopen(libshadercompiler.so) failed"), std::string::npos)
        << run.output;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(run.output, line, kPackLine)) << run.output;
    EXPECT_GT(std::stoi(line[1]), 0);
    EXPECT_EQ(line[2], "") << run.output;
    EXPECT_NE(run.output.find("running scene 'Main'"), std::string::npos) << run.output;
}
