/*
 * Checks how the player turns its command line and the project's manifest settings into start-up
 * choices: version request, scene, exit time, validation, native code, game directory and main
 * window. Command lines are built through Args, which owns the strings and hands out an argc/argv
 * pair like the one main receives. Tables of inputs and expected results drive the option and
 * window checks, while the directory search runs against a temporary tree with the working
 * directory switched per block.
 */
#include "Engine/Player/PlayerOptions.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine::player;
using foundation::shell::FullscreenMode;

namespace {

// argv as the process gets it; the first entry is the executable.
struct Args
{
    explicit Args(std::vector<std::string> items) : storage(std::move(items))
    {
        // The pointers are taken after the strings have reached their final place in storage.
        // Adding to storage later could move the strings and leave these pointers dangling, and a
        // copied Args would still point into the original's strings.
        for (std::string& s : storage)
            pointers.push_back(s.data());
        // argv[argc] is a null pointer by the C and C++ standards, so code that walks to the
        // terminator works too. argc() counts storage and therefore leaves this entry out.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

} // namespace

TEST(PlayerOptions, CommandLineTable)
{
    struct Case
    {
        std::vector<std::string> args;
        bool version;
        std::string scene;
        // Zero is expected both when the option is absent and when its value is no number, as with
        // "soon".
        float exitAfter;
        bool validation;
    };
    // Repeated options let the last one win: "--scene a --scene b" gives "b", and the validation
    // pair follows whichever comes later. An option without a value leaves the default, and names
    // match by exact case, so "--SCENE x" sets nothing.
    const Case cases[] = {
        {{"player", "--version", "--scene", "Main"}, true, "Main", 0.0f, false},
        {{"player", "game", "--scene", "a", "--scene", "b"}, false, "b", 0.0f, false},
        {{"player", "game", "--scene"}, false, "", 0.0f, false},
        {{"player", "--scene", "x"}, false, "x", 0.0f, false},
        {{"player", "--scene"}, false, "", 0.0f, false},
        {{"player", "game", "--exit-after", "soon"}, false, "", 0.0f, false},
        {{"player", "game", "--exit-after", "2.5"}, false, "", 2.5f, false},
        {{"player", "game", "--exit-after", "1", "--exit-after", "3"}, false, "", 3.0f, false},
        // A value is looked at as an option name too.
        {{"player", "game", "--scene", "--exit-after", "4"}, false, "--exit-after", 4.0f, false},
        {{"player", "game", "--gpu-validation", "--no-gpu-validation"}, false, "", 0.0f, false},
        {{"player", "game", "--no-gpu-validation", "--gpu-validation"}, false, "", 0.0f, true},
        {{"player", "game", "--Version", "--SCENE", "x"}, false, "", 0.0f, false},
    };
    for (const Case& c : cases)
    {
        Args args(c.args);
        // The rows share the same assertion lines, so the printed arguments tell which row failed.
        std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(HasVersionArgument(args.argc(), args.argv()), c.version) << where;
        // A new object per row keeps a scene or time from an earlier row out of this one, and lets
        // rows without an option check the defaults.
        PlayerOptions options;
        ReadSceneAndExitAfter(args.argc(), args.argv(), options);
        EXPECT_EQ(test::Std(options.sceneOverride), c.scene) << where;
        EXPECT_FLOAT_EQ(options.exitAfterSeconds, c.exitAfter) << where;
        EXPECT_EQ(GpuValidationFromArguments(args.argc(), args.argv()), c.validation) << where;
        EXPECT_FALSE(NativeModulesAllowedByArguments(args.argc(), args.argv())) << where;
    }
    // Native game code only when asked for by name, anywhere after the executable.
    Args allowed({"player", "game", "--null-gpu", "--allow-native-module"});
    EXPECT_TRUE(NativeModulesAllowedByArguments(allowed.argc(), allowed.argv()));
    // The option sits at index 0, the executable's place, so it must not count.
    Args first({"--allow-native-module"});
    EXPECT_FALSE(NativeModulesAllowedByArguments(first.argc(), first.argv()));
}

TEST(PlayerOptions, GameDirectoryNamedOrDiscovered)
{
    {
        // A first argument that is not an option is the game directory and comes back as written.
        Args args({"player", "Samples/Game", "--scene", "x"});
        EXPECT_EQ(test::Std(FindGameDirectory(args.argc(), args.argv())), "Samples/Game");
    }

    test::TempTree tree;
    tree.MakeDir("empty");
    tree.Write("bin/player", "");
    tree.Write("bin/Content.pak", "");
    tree.Write("work/Project.xml", "");
    {
        // The working directory wins when it holds a project.
        test::ScopedWorkingDirectory cwd(tree.Path("work"));
        // Both candidates qualify here, since bin holds Content.pak and work holds Project.xml, so
        // "." proves the precedence. "--scene" in the directory's position must not be taken for a
        // path.
        Args args({tree.Path("bin/player"), "--scene", "x"});
        EXPECT_EQ(test::Std(FindGameDirectory(args.argc(), args.argv())), ".");
    }
    {
        // Otherwise the executable's directory, when it holds a distribution.
        test::ScopedWorkingDirectory cwd(tree.Path("empty"));
        Args args({tree.Path("bin/player")});
        // The expected path is canonicalised because a temporary directory may be reached through
        // a symbolic link.
        EXPECT_EQ(test::Std(FindGameDirectory(args.argc(), args.argv())),
                  std::filesystem::weakly_canonical(tree.Path("bin")).string());
    }
    {
        // Neither the working directory nor the executable's directory holds a project or
        // distribution, which leaves the fixed fallback name.
        test::ScopedWorkingDirectory cwd(tree.Path("empty"));
        Args args({tree.Path("empty/player"), "--null-gpu"});
        EXPECT_EQ(test::Std(FindGameDirectory(args.argc(), args.argv())), "EditorProject");
    }
}

TEST(PlayerOptions, MainWindowFromManifest)
{
    engine::project::ProjectSettings settings;
    foundation::shell::WindowSettings window = MainWindowSettings(settings);
    EXPECT_EQ(test::Std(window.title), "Player");
    EXPECT_EQ(window.width, 1280u);
    EXPECT_EQ(window.height, 720u);
    EXPECT_TRUE(window.resizable);
    EXPECT_FALSE(window.borderless);
    EXPECT_FALSE(window.positioned);
    EXPECT_EQ(window.fullscreen, FullscreenMode::Windowed);

    settings.name = u8"Sample";
    settings.windowWidth = 0;
    settings.windowHeight = 0;
    settings.windowResizable = false;
    struct Mode
    {
        // Kept as a raw number so that the table can feed in 3 and 255, which must open a window
        // just as 0 does.
        uint8_t manifest;
        FullscreenMode shell;
    };
    for (Mode m : {Mode{0, FullscreenMode::Windowed}, Mode{1, FullscreenMode::Exclusive},
                   Mode{2, FullscreenMode::Desktop}, Mode{3, FullscreenMode::Windowed},
                   Mode{255, FullscreenMode::Windowed}})
    {
        settings.windowMode = static_cast<engine::project::WindowMode>(m.manifest);
        window = MainWindowSettings(settings);
        // The cast to int prints a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(window.fullscreen, m.shell) << int(m.manifest);
    }
    EXPECT_EQ(test::Std(window.title), "Sample");
    EXPECT_FALSE(window.resizable);

    // A size with a zero side opens the default window, and says so; any other size is kept.
    struct Size
    {
        // One zero side replaces both: 0 x 540 must give 1280 x 720, not 1280 x 540. The 1 x 1 row
        // shows that small non-zero sizes pass unchanged.
        uint32_t width, height, shellWidth, shellHeight;
        // Null means that nothing may be logged.
        const char* warning;
    };
    for (Size size : {Size{0, 0, 1280, 720,
                           "the manifest's window size 0 x 0 has a zero side - the main window opens at the default "
                           "1280 x 720"},
                      Size{0, 540, 1280, 720,
                           "the manifest's window size 0 x 540 has a zero side - the main window opens at the default "
                           "1280 x 720"},
                      Size{960, 0, 1280, 720,
                           "the manifest's window size 960 x 0 has a zero side - the main window opens at the default "
                           "1280 x 720"},
                      Size{960, 540, 960, 540, nullptr}, Size{1, 1, 1, 1, nullptr}})
    {
        settings.windowWidth = size.width;
        settings.windowHeight = size.height;
        // Created inside the loop and before the call, so messages from earlier sizes do not mix
        // with this one's.
        test::LogRecorder log;
        window = MainWindowSettings(settings);
        EXPECT_EQ(window.width, size.shellWidth) << size.width << " x " << size.height;
        EXPECT_EQ(window.height, size.shellHeight) << size.width << " x " << size.height;
        std::vector<std::string> expected, logged;
        if (size.warning)
            expected.push_back(std::string("Warning Player: ") + size.warning);
        for (const test::LogRecorder::Entry& entry : log.entries)
            logged.push_back((entry.level == foundation::core::LogLevel::Warning ? "Warning " : "other ") +
                             entry.category + ": " + entry.message);
        // Comparing whole lists catches a missing, repeated or additional message, as well as a
        // wrong level, category or text.
        EXPECT_EQ(logged, expected);
    }
}
