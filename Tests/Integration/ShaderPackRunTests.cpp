// The real player over the sample game with its shaders from the cooked pack: asked for by
// "OPTION_USE_SHADER_PACK", taken by the build's player without it, and by a copy of the player
// that has no compiler library beside it (a shipped game without the compiler).
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;
using integration::Outcome;

// One player process in a private working and user data directory, in the test display (Xvfb),
// over the sample on Vulkan for a second.
Outcome Play(const std::string& player, const std::string& environment, std::vector<std::string> more = {})
{
    test::TempTree work;
    test::TempTree userData;
    std::vector<std::string> args = {SAMPLES_DIR "/Courtyard", "--vulkan", "--exit-after", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return integration::RunPlayer({work.Root(), userData.Root(), environment, "", player}, args);
}

const std::regex kPackLine(R"(ShaderSystemHost: cooked shader pack \(([0-9]+) variants\)(.*)\n)");

} // namespace

TEST(ShaderPackRun, TheShaderPackOptionMakesThePlayerDrawFromTheCookedPack)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const Outcome run = Play(PLAYER_EXE, "OPTION_USE_SHADER_PACK=1");
    if (run.output.find("failed to create the graphics device") != std::string::npos)
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(run.output, line, kPackLine)) << run.output;
    EXPECT_GT(std::stoi(line[1]), 0);
    EXPECT_EQ(line[2], " - registered sources still compile") << run.output;
    EXPECT_NE(run.output.find("running scene 'Main'"), std::string::npos) << run.output;

    // Without the option the same player still takes the pack the build cooked beside the data
    // root's sources (compiling them all is most of a start), with the sources behind it.
    const Outcome plain = Play(PLAYER_EXE, "");
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    ASSERT_TRUE(std::regex_search(plain.output, line, kPackLine)) << plain.output;
    EXPECT_EQ(line[2], " - registered sources still compile") << plain.output;
    EXPECT_EQ(plain.output.find("falling back to dev compilation"), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("running scene 'Main'"), std::string::npos) << plain.output;
}

TEST(ShaderPackRun, APlayerWithoutTheCompilerLibraryRunsFromThePack)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    test::TempTree install;
    const std::string player = install.Path("player");
    fsys::copy_file(PLAYER_EXE, player);
    ASSERT_FALSE(fsys::exists(install.Path("libshadercompiler.so")));
    const Outcome run = Play(player, "", {"--data-root", ENGINE_DATA_DIR});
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
