// The player asked for WebGPU on a machine where its library is missing: a copy of the player alone
// in a folder, with nothing installed in the install prefix either. And a copy with the library
// but without the run-time shader compiler, which WebGPU cannot do without.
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

// The cooked pack holds Vulkan variants only: a WebGPU player without the compiler library says
// why it cannot draw and ends with 1 before the first frame, instead of making invalid pipelines.
TEST(WebGpuRun, APlayerWithoutTheShaderCompilerEndsSayingWebGpuNeedsIt)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const std::string installed = std::string(ENGINE_INSTALL_LIBDIR) + "/libshadercompiler.so";
    if (fsys::exists(installed))
        GTEST_SKIP() << "the player would open the installed compiler " << installed;
    const fsys::path built = fsys::path(PLAYER_EXE).parent_path();
    if (!fsys::exists(built / "libwgpu_native.so"))
        GTEST_SKIP() << "no WebGPU library beside the built player";
    test::TempTree install;
    const std::string player = install.Path("player");
    fsys::copy_file(PLAYER_EXE, player);
    for (const char* library : {"libwgpu_native.so", "libwebgpu_wrapper.so"})
        fsys::create_symlink(fsys::canonical(built / library), install.Path(library));
    ASSERT_FALSE(fsys::exists(install.Path("libshadercompiler.so")));
    test::TempTree work;
    test::TempTree userData;
    const integration::Outcome run = integration::RunPlayer({work.Root(), userData.Root(), "", "", player},
        {SAMPLES_DIR "/Courtyard", "--webgpu", "--gpu-validation", "--data-root", ENGINE_DATA_DIR, "--exit-after",
         "100"});
    if (run.Logged("WebGPU CreateBackend failed"))
        GTEST_SKIP() << "no WebGPU device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.Logged("foundation.shaders: dlopen(libshadercompiler.so) failed")) << run.output;
    EXPECT_TRUE(run.Logged("ShaderSystem: the cooked shader pack has no WebGPU variants; WebGPU needs the run-time "
                           "shader compiler\n"))
        << run.output;
    EXPECT_TRUE(run.Logged("[Error] Player: WebGPU cannot draw without the run-time shader compiler "
                           "(libshadercompiler.so beside the player or in the install prefix's lib folder)\n"))
        << run.output;
    for (const char* failing : {"[webgpu] uncaptured error", "device LOST", "[Validation]", "running scene"})
        EXPECT_FALSE(run.Logged(failing)) << failing << "\n" << run.output;
}

} // namespace
