// The player asked for WebGPU on a machine where its library is missing: a copy of the player alone
// in a folder, with nothing installed in the install prefix either.
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fsys = std::filesystem;

TEST(WebGpuRun, APlayerWithoutTheWebGpuLibraryEndsWithTheDeviceError)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const std::string installed = std::string(ENGINE_INSTALL_LIBDIR) + "/libwgpu_native.so";
    if (fsys::exists(installed))
        GTEST_SKIP() << "the player would open the installed library " << installed;
    test::TempTree install;
    const std::string player = install.Path("player");
    fsys::copy_file(PLAYER_EXE, player);
    ASSERT_FALSE(fsys::exists(install.Path("libwgpu_native.so")));
    test::TempTree work;
    test::TempTree userData;
    const integration::Outcome run = integration::RunPlayer({work.Root(), userData.Root(), "", "", player},
        {SAMPLES_DIR "/Courtyard", "--webgpu", "--exit-after", "1"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.Logged("CreateGraphicsDevice: WebGPU CreateBackend failed\n")) << run.output;
    EXPECT_TRUE(run.Logged("Engine.Player: failed to create the graphics device\n")) << run.output;
}

} // namespace
