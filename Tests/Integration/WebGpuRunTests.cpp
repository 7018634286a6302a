// The player asked for WebGPU on a machine where its library is missing: a copy of the player alone
// in a folder, with nothing installed in the install prefix either. And a copy with the library
// but without the run-time shader compiler: it draws from WebGPU's cooked pack, and without that
// pack it cannot draw at all.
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

// A copy of the player in `install` with the WebGPU library beside it; false when a compiler ended
// up there too.
bool PlayerWithoutTheCompiler(const test::TempTree& install, std::string& player)
{
    const fsys::path built = fsys::path(PLAYER_EXE).parent_path();
    player = install.Path("player");
    fsys::copy_file(PLAYER_EXE, player);
    for (const char* library : {"libwgpu_native.so", "libwebgpu_wrapper.so"})
        fsys::create_symlink(fsys::canonical(built / library), install.Path(library));
    return !fsys::exists(install.Path("libshadercompiler.so"));
}

// Why the player cannot be run without a compiler here, if it cannot.
bool CannotRunWithoutTheCompiler(std::string& why)
{
    if (!std::getenv("DISPLAY"))
        why = "no X display (source Scripts/test-env.sh)";
    else if (const std::string installed = std::string(ENGINE_INSTALL_LIBDIR) + "/libshadercompiler.so";
             fsys::exists(installed))
        why = "the player would open the installed compiler " + installed;
    else if (!fsys::exists(fsys::path(PLAYER_EXE).parent_path() / "libwgpu_native.so"))
        why = "no WebGPU library beside the built player";
    return !why.empty();
}

// Without WebGPU's cooked pack (a data root that lacks it) the main pack's Vulkan variants cannot
// serve: the player says why it cannot draw and ends with 1 before the first frame, instead of
// making invalid pipelines.
TEST(WebGpuRun, APlayerWithoutTheShaderCompilerEndsSayingWebGpuNeedsIt)
{
    if (std::string why; CannotRunWithoutTheCompiler(why))
        GTEST_SKIP() << why;
    test::TempTree install;
    std::string player;
    ASSERT_TRUE(PlayerWithoutTheCompiler(install, player));
    test::TempTree data;
    fsys::copy(ENGINE_DATA_DIR, data.Root(), fsys::copy_options::recursive | fsys::copy_options::overwrite_existing);
    fsys::remove(data.Path("Shaders/shaders.webgpu.dpak"));
    ASSERT_TRUE(fsys::exists(data.Path("Shaders/shaders.dpak")));
    test::TempTree work;
    test::TempTree userData;
    const integration::Outcome run = integration::RunPlayer({work.Root(), userData.Root(), "", "", player},
        {SAMPLES_DIR "/Courtyard", "--webgpu", "--gpu-validation", "--data-root", data.Root(), "--exit-after",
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

// With WebGPU's cooked pack in the data root the compiler is not needed: the scene runs from the
// pack's variants, which the library accepts.
TEST(WebGpuRun, APlayerWithoutTheShaderCompilerDrawsFromWebGpusPack)
{
    if (std::string why; CannotRunWithoutTheCompiler(why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(fsys::exists(ENGINE_DATA_DIR "/Shaders/shaders.webgpu.dpak")) << "the build cooks it";
    test::TempTree install;
    std::string player;
    ASSERT_TRUE(PlayerWithoutTheCompiler(install, player));
    test::TempTree work;
    test::TempTree userData;
    const integration::Outcome run = integration::RunPlayer({work.Root(), userData.Root(), "", "", player},
        {SAMPLES_DIR "/Courtyard", "--webgpu", "--gpu-validation", "--data-root", ENGINE_DATA_DIR, "--exit-after",
         "3"});
    if (run.Logged("WebGPU CreateBackend failed"))
        GTEST_SKIP() << "no WebGPU device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("foundation.shaders: dlopen(libshadercompiler.so) failed")) << run.output;
    EXPECT_TRUE(run.Logged("ShaderSystemHost: cooked shader pack (")) << run.output;
    EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
    for (const char* failing : {"[webgpu] uncaptured error", "device LOST", "[Validation]", "WebGPU cannot draw",
                                "has no WebGPU variants", "[Error]"})
        EXPECT_FALSE(run.Logged(failing)) << failing << "\n" << run.output;
}

} // namespace
