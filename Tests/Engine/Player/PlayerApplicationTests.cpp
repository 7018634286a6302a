/*
 * Drives the player application through launch, boot, frames and shutdown without a device, and
 * judges it by its log lines, exit code, exposed objects and the files it leaves behind. The usual
 * path copies the sample game into a temporary tree, rewrites its manifest or cooked assets,
 * starts a Player on it, ticks until the startup scene runs and then checks. Launch happens inside
 * the fixture's constructor and shutdown at the latest in its destructor, so files and environment
 * must be ready before a Player is declared. The user data variable, the type registrations and
 * the memory counters belong to the process, so tests share them. A few tests call static
 * functions of the application and need no host.
 */
#include "Engine/Player/PlayerApplication.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/AnimationSubsystem.h"
#include "Engine/Animation/InstancedSkinning.h"
#include "Engine/Player/PlayerUserSettings.h"
#include "Engine/Render/Camera.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Audio/AudioUserSettings.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Settings/Settings.h"

#include "Engine/Ui/UISubsystem.h"
#include "Engine/UiScript/UiScreenBinding.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/Core/Memory/MemoryTag.h"
#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/FontsResource/Font.h"
#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/RuntimeClient/App.h"
#include "Foundation/RuntimeClient/ClientTestSupport.h"
#include "Foundation/ScriptResource/ScriptClass.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/VfsPak/PakFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"
#include "Support/FontCook.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace engine::player;
namespace core = foundation::core;

namespace {

// Both folders are found relative to the test data directory, which the build passes in as a
// string literal; that is what lets the literals join without an operator.
const std::string kSample = ENGINE_TEST_DATA_DIR "/../Samples/Courtyard";
const std::string kDataRoot = ENGINE_TEST_DATA_DIR "/../Data";

// A player application under a host without shell or device, as a headless run has it.
struct Player
{
    // Starts the application before returning, so a test can check the launch's log lines without
    // ticking once. An empty scene leaves the choice to the manifest, and an exitAfter of zero
    // sets no time limit.
    explicit Player(const std::string& gameDirectory, const std::string& scene = {}, float exitAfter = 0.0f,
                    bool withAudio = false, const std::string& dataRoot = kDataRoot,
                    foundation::shell::IShell* shell = nullptr)
        : app(Options(gameDirectory, scene, exitAfter))
    {
        // The data root has to be set before Start, because the launch steps run inside Start and
        // already depend on it: a folder that is no data root makes the launch fail.
        app.SetDataRoot(test::View(dataRoot));
        host.Start(app, shell, nullptr);
        // The default application adds the audio subsystem itself; the test reaches it through it.
        if (withAudio)
            audio = app.Audio();
    }
    // Stop runs while all members are still alive. The members then go in reverse order,
    // application first, host next and log last, so messages from the shutdown still have a
    // recorder to land in.
    ~Player() { host.Stop(); }

    // Static because it runs in the initializer list, where the application needs its finished
    // options at construction and no other member function should depend on a half-built fixture.
    static PlayerOptions Options(const std::string& dir, const std::string& scene, float exitAfter)
    {
        PlayerOptions options;
        options.gameDirectory = core::String(test::View(dir));
        options.sceneOverride = core::String(test::View(scene));
        options.exitAfterSeconds = exitAfter;
        return options;
    }
    // One frame, then more while the startup scene's assets are still loading, for at most ten
    // seconds: a scene with meshes and materials loads them before it runs.
    void TickUntilBooted()
    {
        // Simulated and real time are separate here: each frame advances the game by 0.01 seconds,
        // while the deadline is measured on the steady clock because loading takes real time. The
        // simulated frames do count towards exitAfter, so a run with a short limit can end while
        // it is still loading.
        host.Tick(0.01f);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A failed start has already stopped the host, so the loop body is skipped and the caller
        // sees the exit code at once. Reaching the deadline is not reported here; the caller's own
        // checks on the scene or the log then fail.
        while (app.Booting() && host.IsRunning() && std::chrono::steady_clock::now() < deadline)
        {
            // The pause gives background loading time to progress instead of spinning through
            // thousands of frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            host.Tick(0.01f);
        }
    }
    // Matches a fragment anywhere in a recorded line, so callers may leave out the level prefix or
    // the end of a message. It looks at the lines kept since the start or since a test last
    // cleared them, and the order of lines plays no part.
    bool Logged(const std::string& text) const
    {
        return std::any_of(log.lines.begin(), log.lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // Declared first so that it exists before the host and the application are built and is
    // destroyed after both.
    test::LogRecorder log;
    foundation::runtime::ApplicationHost host{core::DefaultAllocator()};
    PlayerApplication app;
    // Borrowed from the application, and null unless withAudio was asked for. Tests must not use
    // it after the player has stopped.
    engine::audio::AudioSubsystem* audio = nullptr;
};

// Points the user data directory at `dir` for its lifetime.
struct UserDataAt
{
    // Declare this before the Player it serves. Locals are destroyed in reverse order, so the
    // player shuts down and writes its user files while the variable still points at the temporary
    // folder. The variable belongs to the whole process, so two of these must nest and not
    // overlap.
    explicit UserDataAt(const std::string& dir)
    {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once setenv changes the variable. The comma expression keeps both assignments under the
        // one condition.
        if (const char* previous = std::getenv("XDG_DATA_HOME"))
            saved = previous, had = true;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    // A variable that was not set before is removed again instead of being set to an empty string,
    // which is a different state to a reader of the environment.
    ~UserDataAt() { had ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }
    std::string saved;
    // Tells a variable that was set to an empty value from one that was not set; saved is empty in
    // both cases.
    bool had = false;
};

// The sample with `key`'s string value in its manifest replaced.
std::string SampleWith(test::TempTree& tree, const std::vector<std::pair<std::string, std::string>>& keys)
{
    // The copy goes to the fixed name "game" and does not overwrite, so a tree can hold one such
    // copy: a second call on the same tree throws on the first file that already exists.
    const std::string dir = tree.Path("game");
    std::filesystem::copy(kSample, dir, std::filesystem::copy_options::recursive);
    std::string manifest = tree.Read("game/Project.xml");
    for (const auto& [key, value] : keys)
    {
        // The closing quote is part of the search text, so "defaultScene" does not match the entry
        // "defaultSceneId" that begins with the same letters.
        const std::string open = "<string name=\"" + key + "\"";
        const size_t at = manifest.find(open);
        // The element must stand on one line, since everything from its opening to the line break
        // is replaced. With key "name" and value "a/b" the line becomes <string
        // name="name">a/b</string>, whether the element had text before or was self-closing. A key
        // that is not in the manifest makes find return npos, and replace then throws
        // out_of_range, so a misspelt key cannot pass silently. The value is inserted without XML
        // escaping.
        const size_t end = manifest.find('\n', at);
        manifest.replace(at, end - at, open + ">" + value + "</string>");
    }
    tree.Write("game/Project.xml", manifest);
    return dir;
}

// Every file under `dir` with its content, to see that a run left a folder as it found it.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& dir)
{
    // Directories are listed too, with empty content, so a folder that a run merely created also
    // shows up as a difference. Paths and bytes are compared, not timestamps.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    {
        std::string content;
        if (entry.is_regular_file())
        {
            std::ifstream in(entry.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        files.emplace_back(entry.path().string(), content);
    }
    // The directory iterator gives no fixed order, so two snapshots of the same tree are
    // comparable only once sorted.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(PlayerPaths, JoinAddsOneSeparator)
{
    // The four cases are the rule: a slash is added between the parts, unless the base already
    // ends in a slash or a backslash, which is kept as it is, or the base is empty. An empty base
    // must not turn "Cooked" into the absolute path "/Cooked".
    EXPECT_EQ(test::Std(JoinPath(u8"game", u8"Content.pak").GetView()), "game/Content.pak");
    EXPECT_EQ(test::Std(JoinPath(u8"game/", u8"Content").GetView()), "game/Content");
    EXPECT_EQ(test::Std(JoinPath(u8"game\\", u8"Cooked").GetView()), "game\\Cooked");
    EXPECT_EQ(test::Std(JoinPath(u8"", u8"Cooked").GetView()), "Cooked");
}

TEST(PlayerStartup, GameFormsAndTheirFailures)
{
    test::TempTree tree;
    // Both markers: a distribution. An empty but valid archive with its manifest beside it.
    tree.Write("both/Project.xml", "not read");
    // The project manifest beside it holds text that is no XML, so the start can succeed only if
    // the archive decides the mode and player.xml is the manifest that is read.
    std::filesystem::copy_file(kSample + "/Project.xml", tree.Path("both/player.xml"),
                               std::filesystem::copy_options::overwrite_existing);
    // A builder with no files added writes an archive with zero entries, which is where the "0 pak
    // entries" in the expected line comes from.
    ASSERT_TRUE(foundation::vfs::PakBuilder().Write(test::View(tree.Path("both/Content.pak"))).IsOk());
    tree.Write("badpak/Content.pak", "RPAK but not really");
    // A readable manifest stands next to the damaged archive, so the archive alone is the reason
    // this start fails.
    std::filesystem::copy_file(kSample + "/Project.xml", tree.Path("badpak/player.xml"));
    tree.Write("nomanifest/Content.pak", "");
    tree.MakeDir("nothing");
    tree.Write("brokenproject/Project.xml", "<root>");
    tree.Write("truncated/Project.xml", "<?xml version=\"1.0\"?>\n<root>\n  <string name=\"name\">Cour");
    tree.Write("notxml/Project.xml", "name = Courtyard\n");
    // One byte more than the limit, the smallest size that must be refused. Spaces alone would
    // also be malformed XML, so the expected message shows that the size is checked before any
    // parsing.
    tree.Write("overlong/Project.xml", std::string(engine::project::kMaxManifestBytes + 1, ' '));
    // Terminal controls in the directory's name (ESC, CSI, BEL) reach the log only escaped.
    const std::string hostile = tree.Path("x\x1b[2J\xc2\x9b" "31m\x07");
    tree.Write("x\x1b[2J\xc2\x9b" "31m\x07/Project.xml", "<root>");

    struct Case
    {
        std::string dir;
        int exitCode;
        std::string line;
    };
    // Expected lines carry the level and the full path, so they pin the wording as well as the
    // outcome. The rows with a trailing slash expect the same result as the plain directory.
    const std::vector<Case> cases = {
        {tree.Path("both"), 0, "[Info] Player: dist mode (0 pak entries)"},
        {tree.Path("both") + "/", 0, "[Info] Player: dist mode (0 pak entries)"},
        {tree.Path("badpak"), 1, "[Error] Player: dist at '" + tree.Path("badpak") + "' is unreadable"},
        {tree.Path("nomanifest"), 1, "[Error] Player: dist at '" + tree.Path("nomanifest") + "' is unreadable"},
        {tree.Path("nothing"), 1,
         "[Error] Player: '" + tree.Path("nothing") + "' is neither a project (Project.xml) nor a dist (Content.pak)"},
        {tree.Path("brokenproject"), 1,
         "[Error] Player: project manifest at '" + tree.Path("brokenproject") + "' is unreadable"},
        {tree.Path("truncated"), 1,
         "[Error] Player: project manifest at '" + tree.Path("truncated") + "' is unreadable: not well-formed XML (status UNEF at line 3, column 27)"},
        {tree.Path("notxml"), 1,
         "[Error] Player: project manifest at '" + tree.Path("notxml") + "' is unreadable: not well-formed XML (status NORT at line 1, column 1)"},
        {tree.Path("overlong"), 1,
         "[Error] Player: project manifest at '" + tree.Path("overlong") + "' is unreadable: larger than " +
             std::to_string(engine::project::kMaxManifestBytes) + " bytes"},
        {hostile, 1,
         "[Error] Player: project manifest at '" + tree.Path("x\\x1b[2J\\u{9b}31m\\x07") + "' is unreadable: not well-formed XML (status UNEF at line 1, column 7)"},
        {kSample + "/", 0, "[Info] Player: running scene 'Main'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dir);
        // A new player for each row keeps the logs apart; a line from one case cannot satisfy the
        // next.
        Player player(c.dir);
        player.TickUntilBooted();
        EXPECT_EQ(player.host.ExitCode(), c.exitCode);
        // Exit code, running state and mounted content have to agree: a start that fails with code
        // 1 leaves the host stopped and no active content behind.
        EXPECT_EQ(player.host.IsRunning(), c.exitCode == 0);
        EXPECT_TRUE(player.Logged(c.line)) << c.line;
        EXPECT_EQ(player.app.ActiveContent() != nullptr, c.exitCode == 0);
        for (const std::string& line : player.log.lines)
            EXPECT_EQ(line.find_first_of("\x1b\x07\x9b"), std::string::npos) << line;
    }
}

TEST(PlayerLaunch, StartupSceneChoice)
{
    // A manifest entry listed here overrides the sample's, and anything not listed keeps the
    // sample's value. So "id wins" changes only the path to "Elsewhere" and leaves the sample's
    // scene id in place, and the id must still lead to 'Main'. The all-zero id stands for an unset
    // one.
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> manifest;
        std::string scene;
        bool runs;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"id wins", {{"defaultScene", "Elsewhere"}}, "", true, {"running scene 'Main'"}},
        {"unknown id falls back to the path",
         {{"defaultSceneId", "11111111-2222-3333-4444-555555555555"}},
         "",
         true,
         {"[Warning] Player: default scene id 11111111-2222-3333-4444-555555555555 did not resolve",
          "running scene 'Main'"}},
        {"neither set",
         {{"defaultSceneId", "00000000-0000-0000-0000-000000000000"}, {"defaultScene", ""}},
         "",
         false,
         {"[Info] Player: no startup scene - the game script owns boot"}},
        {"a path that names nothing is a Warning, then no startup scene",
         {{"defaultSceneId", "00000000-0000-0000-0000-000000000000"}, {"defaultScene", "Gone"}},
         "",
         false,
         {"[Warning] Player: default scene 'Gone' did not resolve",
          "[Info] Player: no startup scene - the game script owns boot"}},
        {"override by path", {{"defaultSceneId", "00000000-0000-0000-0000-000000000000"}, {"defaultScene", ""}},
         "Main", true, {"running scene 'Main'"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempTree tree;
        // The scene override is the player's own option and not part of the manifest, so the last
        // row can run 'Main' although both manifest entries are empty.
        Player player(SampleWith(tree, c.manifest), c.scene);
        player.TickUntilBooted();
        // A game without a startup scene is a valid launch, so the exit code is 0 in the rows
        // where no scene runs as well.
        EXPECT_EQ(player.host.ExitCode(), 0);
        EXPECT_EQ(player.app.RunningScene() != nullptr, c.runs);
        EXPECT_FALSE(player.app.Booting());
        for (const std::string& line : c.lines)
            EXPECT_TRUE(player.Logged(line)) << line;
        if (c.runs)
        {
            // The game runs in the application's primary instance, which the frame drives and renders.
            EXPECT_EQ(&player.app.Game(), &player.app.Instance());
            EXPECT_EQ(player.app.PrimaryScene(), player.app.RunningScene());
            EXPECT_EQ(player.app.PrimaryScenes().ActiveScenes().Size(), 1u);
            EXPECT_FLOAT_EQ(player.app.BootProgress(), 1.0f);
            EXPECT_TRUE(player.app.RunningScene()->SimulationEnabled());
        }
    }
}

TEST(PlayerLaunch, ExitAfterCountsUnscaledFrameTime)
{
    // Four frames of 0.25 seconds reach the limit of 1.0 exactly: after three frames 0.75 has
    // passed and the host still runs, and the fourth ends it. A quarter is exact in binary
    // floating point, so the sum has no rounding error that could move the end by a frame.
    Player player(kSample, "", 1.0f);
    for (int frame = 1; frame <= 3; ++frame)
    {
        player.host.Tick(0.25f);
        EXPECT_TRUE(player.host.IsRunning()) << frame;
    }
    player.host.Tick(0.25f);
    EXPECT_FALSE(player.host.IsRunning());
    EXPECT_EQ(player.host.ExitCode(), 0);
}

// Headless, as a --null-gpu run is, the application has no animation subsystem, yet every scene
// still gets the animation systems: the Courtyard's Walker moves from frame to frame, and the run
// ends with exit code 0.
TEST(PlayerLaunch, HeadlessRunsAnimateTheScenesWithoutTheAnimationSubsystem)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    // The limit of 1.5 simulated seconds covers the boot frames and the pose frames below, and it
    // is also what ends the loop at the bottom of the test.
    Player player(kSample, "", 1.5f);
    player.TickUntilBooted();
    EXPECT_EQ(player.host.Ctx().GetSubsystem<engine::animation::AnimationSubsystem>(), nullptr);
    fs::Scene* scene = player.app.RunningScene();
    ASSERT_NE(scene, nullptr);
    auto* graphs = scene->GetSystem<engine::animation::AnimationGraphComponentManager>();
    ASSERT_NE(graphs, nullptr);
    ASSERT_NE(scene->GetSystem<engine::animation::InstancedSkinningComponentManager>(), nullptr);
    ASSERT_NE(graphs->ComponentCount(), 0u) << "the Walker's animator";
    // Flattens the skinning matrices of the first animator into one list of floats, 16 for each
    // matrix. The component is looked up again on each call, so no reference is held across a
    // tick. The result is empty as long as the component has no player.
    auto pose = [&] {
        std::vector<float> values;
        const engine::animation::AnimationGraphComponent& walker = graphs->Components()[0];
        if (walker.player)
            for (const core::Float4x4& m : walker.player->GetSkinningMatrices())
                values.insert(values.end(), &m.m[0][0], &m.m[0][0] + 16);
        return values;
    };
    // This frame makes sure the component's player exists before the first pose is taken; the two
    // frames after it move the pose on by half a second of animation.
    player.host.Tick(0.25f);
    const std::vector<float> before = pose();
    ASSERT_FALSE(before.empty()) << "the player was built";
    player.host.Tick(0.25f);
    player.host.Tick(0.25f);
    EXPECT_NE(pose(), before) << "the idle moved the figure";
    while (player.host.IsRunning())
        player.host.Tick(0.25f);
    EXPECT_EQ(player.host.ExitCode(), 0);
}

TEST(PlayerUserFiles, SettingsFileNameFromTheProjectName)
{
    struct Case
    {
        std::string name;
        std::string file;
    };
    // The project name is used only if it can be a plain file name. An empty name, or one that
    // contains a path separator such as "../escape", is replaced by "project", so the settings
    // file cannot land outside the user folder.
    for (const Case& c : {Case{"Courtyard", "Courtyard.user.settings.xml"}, Case{"", "project.user.settings.xml"},
                          Case{"../escape", "project.user.settings.xml"}, Case{"a/b", "project.user.settings.xml"}})
    {
        test::TempTree tree;
        Player player(SampleWith(tree, {{"name", c.name}}));
        EXPECT_EQ(test::Std(player.app.UserSettingsFileName().GetView()), c.file) << c.name;
    }
}

// The user, not the game, allows native game code: the player's section of the user settings file.
TEST(PlayerNativeModule, AllowedByTheUserSettingsFile)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    // The module named in the manifest is a text file, so loading it has to fail. That makes the
    // load failure message proof that the player got as far as trying, and the exit code of 0
    // proof that the game goes on without its module.
    const std::string dir = SampleWith(tree, {{"nativeModule", "game.so"}});
    tree.Write("game/game.so", "not a library");
    {
        // No settings file has been written at this point, so this run shows the default: without
        // the user's word the module is skipped.
        Player player(dir);
        EXPECT_TRUE(player.Logged("[Info] Player: native game module 'game.so' skipped"));
    }
    // False is tested as well as a missing file, because a stored "no" takes a different way
    // through the settings than an absent section. Each pass overwrites the file before its player
    // starts, since the setting is consulted during launch.
    for (const bool allow : {false, true})
    {
        // Registered before the section is used. The loop runs this twice, so repeated
        // registration has to be harmless.
        RegisterPlayerUserSettings();
        foundation::settings::Settings user(core::DefaultAllocator());
        user.Section<PlayerUserSettings>().allowNativeModule = allow;
        const std::string folder = tree.Path("user/corvane");
        ASSERT_EQ(WriteUserSettings(test::View(folder), test::View(folder + "/Courtyard.user.settings.xml"), user),
                  core::ErrorCode::Ok);
        Player player(dir);
        EXPECT_EQ(player.Logged("native game module 'game.so' skipped"), !allow) << allow;
        // The expected path is canonical because the temporary folder may itself be reached
        // through symbolic links, and the log names the resolved file.
        EXPECT_EQ(player.Logged("native game module 'game.so' resolves to '" +
                                std::filesystem::canonical(tree.Path("game/game.so")).string() + "'"),
                  allow)
            << allow;
        EXPECT_EQ(player.Logged("failed to load - continuing without it"), allow) << allow;
        EXPECT_EQ(player.host.ExitCode(), 0);
    }
}

TEST(PlayerActivation, SceneWithoutACameraGetsPlayerCamera)
{
    using engine::render::CameraComponentManager;
    {
        // A scene without the camera system has nowhere to put a camera component, so the call
        // must leave it alone and not create an entity that cannot serve as a camera.
        foundation::scene::Scene bare(core::DefaultAllocator(), u8"bare");
        PlayerApplication::EnsureCameraOn(&bare);
        EXPECT_EQ(bare.EntityCount(), 0u);
    }
    // Recording starts after the first scene is done, so the single line counted below belongs to
    // the scene that did get a camera.
    test::LogRecorder log;
    foundation::scene::Scene empty(core::DefaultAllocator(), u8"empty");
    // The camera system is present but empty, which is the state in which the default camera is
    // added.
    auto* cameras = empty.AddSystem<CameraComponentManager>();
    PlayerApplication::EnsureCameraOn(&empty);
    ASSERT_EQ(cameras->ComponentCount(), 1u);
    const foundation::scene::EntityHandle camera = empty.FindEntityByName(u8"PlayerCamera");
    EXPECT_NE(cameras->Get(camera), nullptr);
    const core::Transform placed = empty.GetLocalTransform(camera);
    EXPECT_FLOAT_EQ(placed.position.x, 8.0f);
    EXPECT_FLOAT_EQ(placed.position.y, 6.0f);
    EXPECT_FLOAT_EQ(placed.position.z, 10.0f);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[Warning] Player: scene has no camera - adding a default one\n");
    // A second call finds the camera it added.
    PlayerApplication::EnsureCameraOn(&empty);
    EXPECT_EQ(cameras->ComponentCount(), 1u);
    // A null scene is accepted and ignored; returning without a crash is the whole check.
    PlayerApplication::EnsureCameraOn(nullptr);
}

// The user's bus settings: applied at launch, written back at exit with the other sections kept, and
// never written by a start that failed.
TEST(PlayerUserFiles, AudioSettingsRoundTripOnlyAfterASuccessfulLaunch)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    const std::string file = tree.Path("user/corvane/Courtyard.user.settings.xml");
    {
        // The named scene does not exist, so the launch fails after the audio side was requested.
        // The block ends the player here, because settings are written at shutdown and the absence
        // of the file means something only after that.
        Player failed(kSample, "nope", 0.0f, true);
        failed.host.Tick(0.01f);
        EXPECT_EQ(failed.host.ExitCode(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    engine::audio::RegisterAudioUserSettings();
    RegisterPlayerUserSettings();
    {
        foundation::settings::Settings user(core::DefaultAllocator());
        // The arrays in the settings are indexed by bus number, so volume[1] belongs to
        // AudioBus(1). Another section is filled in the same file, to show later that saving the
        // audio settings does not drop it.
        user.Section<engine::audio::AudioUserSettings>().volume[1] = 0.5f;
        user.Section<PlayerUserSettings>().allowNativeModule = true;
        const std::string folder = tree.Path("user/corvane");
        ASSERT_EQ(WriteUserSettings(test::View(folder), test::View(file), user), core::ErrorCode::Ok);
    }
    {
        Player player(kSample, "", 0.0f, true);
        ASSERT_NE(player.audio, nullptr);
        ASSERT_NE(player.audio->Engine(), nullptr);
        EXPECT_TRUE(player.Logged("[Info] Player: user audio settings applied"));
        EXPECT_FLOAT_EQ(player.audio->Engine()->BusVolume(engine::audio::AudioBus(1)), 0.5f);
        player.host.Tick(0.01f);
        // Buses 2 and 3 are changed in the engine itself and not in any settings object. They can
        // reach the file only if shutdown reads the live state back from the engine.
        player.audio->Engine()->SetBusVolume(engine::audio::AudioBus(2), 0.25f);
        player.audio->Engine()->SetBusMuted(engine::audio::AudioBus(3), true);
    }
    // Read into a fresh object after the player is gone. Bus 1 must still have the value applied
    // at launch, buses 2 and 3 those set while running, and the player's own section the flag it
    // was not asked to change.
    foundation::settings::Settings back(core::DefaultAllocator());
    ASSERT_EQ(ReadUserSettings(test::View(file), back), core::ErrorCode::Ok);
    const auto* audio = back.FindSection<engine::audio::AudioUserSettings>();
    ASSERT_NE(audio, nullptr);
    EXPECT_FLOAT_EQ(audio->volume[1], 0.5f);
    EXPECT_FLOAT_EQ(audio->volume[2], 0.25f);
    EXPECT_TRUE(audio->muted[3]);
    const auto* mine = back.FindSection<PlayerUserSettings>();
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->allowNativeModule);
}

TEST(PlayerLaunch, DefaultInputMapAndStartupScript)
{
    // The first two ids name assets of the sample, its input map and its startup script. Swapping
    // them in the table gives ids that exist but have the wrong type, which must be handled like
    // ids that name nothing.
    const std::string controls = "1a7c3e5f-6071-8293-a4b5-c6d7e8f90a1b";
    const std::string game = "6a3d9e0b-4c5f-4172-9b8c-7d6e5f4a3b2c";
    const std::string unset = "00000000-0000-0000-0000-000000000000";
    const std::string unknown = "11111111-2222-3333-4444-555555555555";
    // Both lists hold fragments of log lines: those in lines must appear, those in absent must
    // not. An unset id is silent, which is why the "no input map" row forbids the words "input
    // map" altogether, while an id that leads nowhere gets a message.
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> manifest;
        bool scriptRuns;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"the sample's own", {}, true,
         {"[Info] Player: input map bound (1 set(s))", "[Info] App: game script 'Game.luau' launched"}, {"[Error]"}},
        {"input map id that names nothing", {{"defaultInputMapId", unknown}}, true,
         {"[Warning] Player: default input map did not resolve"}, {"input map bound"}},
        {"input map id naming the script", {{"defaultInputMapId", game}}, true,
         {"[Warning] Player: default input map did not resolve"}, {"input map bound"}},
        {"no input map", {{"defaultInputMapId", unset}}, true, {}, {"input map"}},
        {"script id that names nothing", {{"startupScriptId", unknown}}, false,
         {"[Error] Player: startup script asset not found"}, {"game script"}},
        {"script id naming the input map", {{"startupScriptId", controls}}, false,
         {"[Error] Player: startup script asset not found"}, {"game script"}},
        {"no startup script", {{"startupScriptId", unset}}, false, {}, {"script asset", "game script"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempTree tree;
        UserDataAt userData(tree.Path("user"));
        Player player(SampleWith(tree, c.manifest));
        player.TickUntilBooted();
        // A missing script is logged as an error, yet neither it nor a missing input map ends the
        // run: the exit code stays 0 and the startup scene runs in all rows.
        EXPECT_EQ(player.host.ExitCode(), 0);
        EXPECT_NE(player.app.RunningScene(), nullptr);
        EXPECT_EQ(player.app.Game().ScriptRunning(), c.scriptRuns);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(player.Logged(line)) << line;
        for (const std::string& text : c.absent)
            EXPECT_FALSE(player.Logged(text)) << text;
        // The save belongs to the user, beside the settings, named after the project.
        if (c.scriptRuns)
        {
            EXPECT_EQ(test::Std(player.app.Game().Saves().Path()), tree.Path("user/corvane/Courtyard.save.xml"));
        }
    }
}

// A start that fails, whichever step fails, leaves the user folder exactly as it was, the file
// already there included.
TEST(PlayerUserFiles, AFailedStartLeavesTheUserFolderUnchanged)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    // The content is a marker and not real settings, so a start that rewrote the file with its own
    // values would change the bytes.
    tree.Write("user/corvane/Courtyard.user.settings.xml", "<settings>kept as written</settings>\n");
    tree.Write("broken/Project.xml", "<root>");
    tree.MakeDir("notaroot");
    const auto before = Snapshot(tree.Path("user"));

    struct Case
    {
        const char* what;
        std::string dir;
        std::string scene;
        std::string dataRoot;
    };
    // The three rows fail at different points: in the engine's data, in the choice of scene and in
    // the game's manifest. The broken game lies outside the user folder, so it is not part of the
    // snapshot.
    const std::vector<Case> cases = {
        {"no data root", kSample, "", tree.Path("notaroot")},
        {"no such scene", kSample, "nope", kDataRoot},
        {"unreadable manifest", tree.Path("broken"), "", kDataRoot},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            // Audio is on because the user's audio settings are part of what a successful run
            // writes at exit. The block closes before the comparison so that shutdown is covered
            // too.
            Player player(c.dir, c.scene, 0.0f, true, c.dataRoot);
            player.host.Tick(0.01f);
            EXPECT_EQ(player.host.ExitCode(), 1);
        }
        EXPECT_EQ(Snapshot(tree.Path("user")), before);
    }
}

namespace {

// The two 64-bit halves of the sample's startup script id, in the order in which the id is
// printed: 6a3d9e0b-4c5f-4172 and 9b8c-7d6e5f4a3b2c. It has to match the sample, because tests use
// it both to overwrite that script and as an id of a known wrong type.
const core::Guid kGameScriptId(0x6a3d9e0b4c5f4172ull, 0x9b8c7d6e5f4a3b2cull);

// The sample with its manifest rewritten after `edit`.
std::string SampleWithSettings(test::TempTree& tree, const std::function<void(engine::project::ProjectSettings&)>& edit)
{
    // Works on the loaded settings object instead of the manifest text, so an edit can reach lists
    // such as the extra fonts, which a replaced string line cannot express. As with SampleWith, a
    // tree can hold one such copy. An edit that does nothing still rewrites the manifest through
    // the serializer.
    const std::string dir = tree.Path("game");
    std::filesystem::copy(kSample, dir, std::filesystem::copy_options::recursive);
    foundation::vfs::NativeFileSystem files(test::View(dir), core::DefaultAllocator());
    engine::project::ProjectSettings settings;
    // EXPECT is used here because the ASSERT macros return without a value and would not compile
    // in a function that returns a string.
    EXPECT_EQ(engine::project::LoadProjectSettings(files, settings, u8"Project.xml"), core::ErrorCode::Ok);
    edit(settings);
    core::MemoryStream manifest(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context =
        foundation::xml::XmlSerializerFactory()(manifest, core::SerializeMode::Write);
    // Opens a version scope for the settings type that PopVersionScope has to close again, and
    // this must happen before the flush, which writes the finished document into the memory
    // stream.
    core::BeginVersionedPayload(*context->GetSerializer(), engine::project::ProjectSettings::StaticType());
    settings.Serialize(*context->GetSerializer());
    context->GetSerializer()->PopVersionScope();
    EXPECT_TRUE(context->Flush(manifest).IsOk());
    const auto bytes = manifest.Bytes();
    tree.Write("game/Project.xml", std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()));
    return dir;
}

// `record` as the cooked asset `id` of the game in `dir`, replacing one of that id.
void WriteCooked(const std::string& dir, const core::Guid& id, core::StringView name, core::ISerializable& record)
{
    // Call this before the Player is created, so that the launch finds the asset. Callers register
    // the record's resource types first, since the database works with the global type registries.
    // The file system is declared before the database that refers to it and therefore outlives it.
    foundation::vfs::NativeFileSystem files(test::View(dir + "/Cooked"), core::DefaultAllocator());
    foundation::content::ContentDatabase cooked(core::DefaultAllocator(), files, core::BinarySerializerFactory(),
                                                engine::project::kCookedAssetExtension, core::GlobalSerializableRegistry(),
                                                core::GlobalTypeRegistry());
    // An existing asset keeps its name and gets new content, so name matters only for an id that
    // is new. The record should then be of the type the asset already has. An ASSERT that fails
    // here leaves this function but not the calling test.
    foundation::content::Instance* asset = cooked.GetInstance(id);
    if (!asset)
        asset = cooked.RootGroup().CreateInstanceWithId(id, name, *record.GetType());
    ASSERT_NE(asset, nullptr);
    ASSERT_TRUE(asset->WriteObject(record).IsOk());
}

// Cooked fonts cannot be built yet: this factory makes a font named after any UI document asset.
class DocumentFontFactory final : public foundation::resource::IResourceFactory
{
public:
    // Links the two types: the product is a font, the cooked record a UI document. Until a factory
    // like this is added, a document asset is no font, and one test relies on seeing both states.
    core::TypeInfo const* ProductType() const override { return &foundation::fonts::Font::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &foundation::ui::UIDocumentSource::StaticType(); }
    core::RefPtr<core::Object> Create(foundation::resource::ResourceManager&, foundation::content::Instance& instance) override
    {
        // One baked size of Roboto: the UI counts a font only with one.
        static const font_cook::Cooked s_cooked = [] {
            std::ifstream in("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                             std::ios::binary);
            const std::vector<uint8_t> ttf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            return font_cook::CookCoverage(ttf, u8"Roboto", {16.0f}, 256);
        }();
        core::RefPtr<foundation::fonts::Font> font = foundation::fonts::FontFactory(core::DefaultAllocator())
            .BuildFont(s_cooked.record, core::Span<const uint8_t>(s_cooked.data.data(), s_cooked.data.size()));
        // The family is set to the asset's name, which is how a test can tell fonts made from the
        // same Roboto data apart, such as "FontA" and "FontB". A failed build is passed on as a
        // null reference.
        if (font)
            font->SetFamily(instance.Name());
        return core::RefPtr<core::Object>(font);
    }
};

} // namespace

TEST(PlayerStartup, TheMainWindowIsTheUIsTextInputTarget)
{
    runtime_test::Journal journal;
    client_test::FakeShell shell(journal);
    // The window has to exist before the player starts, because the text input target is chosen
    // during launch. Journal and shell are declared before the player and so outlive it.
    ASSERT_TRUE(shell.windows.CreateWindow(foundation::shell::WindowSettings{}).HasValue());
    Player player(kSample, "", 0.0f, false, kDataRoot, &shell);
    ASSERT_NE(player.app.UI(), nullptr);
    EXPECT_EQ(player.app.UI()->TextInputTarget(), shell.MainWindow());
    // Without this check the comparison above would also hold if both sides were null.
    EXPECT_NE(player.app.UI()->TextInputTarget(), nullptr);
}

// Closing the player runs the game script's "exit" and flushes its save before the scene goes.
TEST(PlayerExit, StopsTheGameScriptAndFlushesItsSave)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    const std::string dir = SampleWithSettings(tree, [](engine::project::ProjectSettings&) {});
    foundation::script::RegisterScriptResource();
    foundation::script::ScriptClassSource game;
    game.language = core::String(u8"luau");
    game.className = core::String(u8"Game");
    game.sourceName = core::String(u8"Game.luau");
    // The functions are what this test needs from a script: new creates the object, update has
    // nothing to do, and exit prints one line that shows up in the log under "Script".
    game.source = core::String(u8"Game = {}\nGame.__index = Game\nfunction Game.new() return setmetatable({}, Game) end\n"
                               u8"function Game:update(dt) end\nfunction Game:exit() print('exit handler ran') end\n");
    // Replaces the content of the sample's own startup script, so the manifest needs no change to
    // launch it.
    WriteCooked(dir, kGameScriptId, u8"Game", game);
    Player player(dir);
    player.TickUntilBooted();
    ASSERT_TRUE(player.app.GameScriptRunning()) << testing::PrintToString(player.log.lines);
    // The script stores nothing, so the save is marked as changed by hand; the file that appears
    // can then be credited to the flush at exit.
    player.app.Game().Saves().MarkChanged();
    // Stopped explicitly so that the application can be questioned while it still exists. The
    // destructor calls Stop once more, so a second call has to do no harm.
    player.host.Stop();
    EXPECT_FALSE(player.app.GameScriptRunning());
    EXPECT_TRUE(player.Logged("[Info] Script: exit handler ran"));
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.Path("user/corvane/Courtyard.save.xml")));
    EXPECT_EQ(player.app.PrimaryScene(), nullptr);
}

// What scripts instantiate by asset id through "ui.screen.runtime": a UI document's freshly built
// view tree, placed nowhere; an asset of another kind, an unknown id and the null id build nothing.
TEST(PlayerLaunch, ScriptsInstantiateUiDocumentsByAssetId)
{
    // Ids are built from two halves, and the second one numbers the assets within a test: 1 is the
    // document, 2 the theme, and 9 is used below for an asset that was never written.
    const core::Guid documentId(0x2222000000000000ull, 1), themeId(0x2222000000000000ull, 2);
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    const std::string dir = SampleWithSettings(tree, [](engine::project::ProjectSettings&) {});
    foundation::ui::RegisterUIResource();
    foundation::ui::UIDocumentSource document;
    document.markup = core::String(u8"<FrameLayout name=\"menu\"><Label name=\"title\"/></FrameLayout>");
    WriteCooked(dir, documentId, u8"Menu", document);
    foundation::ui::UIThemeSource theme;
    theme.stylesheet = core::String(u8"Label { color: white; }");
    WriteCooked(dir, themeId, u8"Theme", theme);

    Player player(dir);
    foundation::script::IScriptContext* context = player.app.Instance().RunHost().EnsureContext(u8"luau");
    ASSERT_NE(context, nullptr);
    // The service comes back as an untyped pointer looked up by name, so the cast is right only as
    // long as "ui.screen.runtime" is registered with exactly this type.
    const auto* binding =
        static_cast<const engine::uiscript::UiScreenScriptBinding*>(context->GetService(u8"ui.screen.runtime"));
    ASSERT_NE(binding, nullptr);
    ASSERT_TRUE(binding->instantiateDocument);
    // The loading screen is the one overlay while the scene boots.
    const uint64_t overlays = player.app.UI()->ScreenOverlayCount();
    // The view is held in a reference declared after the player, so it is released before the UI
    // it came from shuts down.
    const core::RefPtr<foundation::ui::View> menu = binding->instantiateDocument(documentId);
    ASSERT_NE(menu, nullptr) << testing::PrintToString(player.log.lines);
    EXPECT_EQ(test::Std(menu->Name()), "menu");
    EXPECT_EQ(menu->Parent(), nullptr);
    EXPECT_EQ(player.app.UI()->ScreenOverlayCount(), overlays);
    // The first tree is still held here, so the second cannot reuse its address and the comparison
    // really shows two separate trees.
    EXPECT_NE(binding->instantiateDocument(documentId), menu) << "a new tree each time";
    EXPECT_EQ(binding->instantiateDocument(themeId), nullptr);
    EXPECT_EQ(binding->instantiateDocument(core::Guid(0x2222000000000000ull, 9)), nullptr);
    EXPECT_EQ(binding->instantiateDocument(core::Guid()), nullptr);
}

TEST(PlayerLaunch, BusLayoutFontsAndThemeReachTheirSubsystems)
{
    const core::Guid layoutId(0x1111000000000000ull, 1), themeId(0x1111000000000000ull, 2),
        fontA(0x1111000000000000ull, 3), fontB(0x1111000000000000ull, 4), missing(0x1111000000000000ull, 5);
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    const std::string dir = SampleWithSettings(tree, [&](engine::project::ProjectSettings& settings) {
        settings.defaultBusLayoutId = layoutId;
        settings.defaultUiThemeId = themeId;
        settings.defaultUiFontId = fontA;
        // The id that names nothing comes first, to show that one unresolved font does not stop
        // the following ones from being bound.
        settings.uiFontIds.PushBack(missing);
        settings.uiFontIds.PushBack(fontB);
    });
    foundation::audio::RegisterAudioResource();
    foundation::ui::RegisterUIResource();
    foundation::audio::AudioBusLayoutSource layout;
    // Positions in the layout match the engine's bus numbers: entry 2 is read back below as Music
    // and entry 3 as UI. Master is left at its defaults, to show that muting one bus does not
    // spread.
    layout.buses[2].volume = 0.25f;
    layout.buses[3].muted = true;
    foundation::audio::AudioBusEffectDesc lowPass;
    lowPass.kind = 1;
    layout.buses[2].effects.PushBack(lowPass);
    foundation::audio::AudioNamedBus footsteps;
    footsteps.name = core::String(u8"Footsteps");
    footsteps.parent = core::String(u8"Effects");
    layout.customBuses.PushBack(footsteps);
    WriteCooked(dir, layoutId, u8"Buses", layout);
    foundation::ui::UIThemeSource theme;
    theme.stylesheet = core::String(u8"Label { color: white; }");
    WriteCooked(dir, themeId, u8"Theme", theme);
    foundation::ui::UIDocumentSource document;
    document.markup = core::String(u8"<Label/>");
    WriteCooked(dir, fontA, u8"FontA", document);
    WriteCooked(dir, fontB, u8"FontB", document);

    // The resource manager is given a pointer to this factory, so it is declared before the player
    // and outlives it. It is not added until later, which leaves the launch itself without a way
    // to turn documents into fonts.
    DocumentFontFactory fonts;
    Player player(dir, "", 0.0f, true);
    engine::ui::UISubsystem* ui = player.app.UI();
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(player.audio->Engine(), nullptr);
    EXPECT_TRUE(player.Logged("[Info] Player: audio bus layout applied"));
    EXPECT_FLOAT_EQ(player.audio->Engine()->BusVolume(engine::audio::AudioBus::Music), 0.25f);
    EXPECT_TRUE(player.audio->Engine()->BusMuted(engine::audio::AudioBus::UI));
    EXPECT_FALSE(player.audio->Engine()->BusMuted(engine::audio::AudioBus::Master));
    EXPECT_EQ(player.audio->Engine()->BusEffectCount(engine::audio::AudioBus::Music), 1u);
    EXPECT_TRUE(player.audio->Engine()->HasNamedBus(u8"Footsteps"));
    EXPECT_TRUE(player.Logged("[Info] Player: default UI theme bound"));
    ASSERT_NE(ui->DefaultTheme(), nullptr);
    EXPECT_EQ(test::Std(ui->DefaultTheme()->stylesheet.GetView()), "Label { color: white; }");
    // A record that is not a cooked font makes no font.
    EXPECT_TRUE(player.Logged("[Warning] Player: default UI font did not resolve"));
    EXPECT_TRUE(player.Logged("[Warning] Player: UI font 11110000-0000-0000-0000-000000000004 did not resolve"));
    EXPECT_EQ(ui->DefaultFont(), nullptr);
    EXPECT_TRUE(ui->ExtraFonts().IsEmpty());

    // With fonts that can be made: the default one, and the extra ones that bind, in order.
    player.app.Resources()->AddFactory(&fonts);
    // Cleared so that the checks below see only the second binding; the launch already logged
    // warnings for the same fonts.
    player.log.lines.clear();
    // Runs the launch step again by hand. Both fonts exist now and should bind, while the missing
    // id must still produce its warning and leave no gap in the list: of the two extra ids only
    // "FontB" remains.
    player.app.BindUiFontsAndTheme();
    EXPECT_TRUE(player.Logged("[Info] Player: default UI font bound"));
    ASSERT_NE(ui->DefaultFont(), nullptr);
    EXPECT_EQ(test::Std(ui->DefaultFont()->Family()), "FontA");
    EXPECT_TRUE(player.Logged("[Warning] Player: UI font 11110000-0000-0000-0000-000000000005 did not resolve"));
    EXPECT_FALSE(player.Logged("UI font 11110000-0000-0000-0000-000000000004"));
    ASSERT_EQ(ui->ExtraFonts().Size(), 1u);
    EXPECT_EQ(test::Std(ui->ExtraFonts()[0]->Family()), "FontB");
    player.host.Tick(0.01f);
    EXPECT_EQ(player.host.ExitCode(), 0);
}

TEST(PlayerLaunch, UnsetAndUnresolvedAssetsOfTheLaunchSteps)
{
    const core::Guid unknown(0x2222000000000000ull, 9);
    // The first entry of lines has a second job: the check after the loop compares it with the
    // "theme bound" message to decide whether a default theme is expected. A row that binds a
    // theme has to list that message first.
    struct Case
    {
        const char* what;
        std::function<void(engine::project::ProjectSettings&)> edit;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"nothing set",
         // The sample names its own bus layout, UI font and theme.
         [](engine::project::ProjectSettings& settings) {
             settings.defaultBusLayoutId = core::Guid();
             settings.defaultUiFontId = core::Guid();
             settings.defaultUiThemeId = core::Guid();
         },
         {"[Warning] Player: no default UI font set in project settings - game UI text uses the built-in face"},
         {"did not resolve", "layout applied", "theme bound"}},
        {"ids that name nothing",
         [&](engine::project::ProjectSettings& settings) {
             settings.defaultBusLayoutId = unknown;
             settings.defaultUiThemeId = unknown;
             settings.defaultUiFontId = unknown;
         },
         {"[Warning] Player: default bus layout did not resolve", "[Warning] Player: default UI theme did not resolve",
          "[Warning] Player: default UI font did not resolve"},
         {"no default UI font set", "layout applied", "font bound", "theme bound"}},
        {"ids naming an asset of another type",
         [&](engine::project::ProjectSettings& settings) {
             settings.defaultBusLayoutId = kGameScriptId;
             settings.defaultUiThemeId = kGameScriptId;
             settings.defaultUiFontId = kGameScriptId;
         },
         {"[Warning] Player: default bus layout did not resolve", "[Warning] Player: default UI theme did not resolve",
          "[Warning] Player: default UI font did not resolve"},
         {"layout applied", "theme bound", "font bound"}},
        {"the sample's own font",
         // Its bus layout would set the bus volumes this case checks are untouched; its theme is
         // the case below's.
         [](engine::project::ProjectSettings& settings) {
             settings.defaultBusLayoutId = core::Guid();
             settings.defaultUiThemeId = core::Guid();
         },
         {"[Info] Player: default UI font bound"},
         {"no default UI font set", "font did not resolve"}},
        {"the sample's own theme",
         [](engine::project::ProjectSettings& settings) { settings.defaultBusLayoutId = core::Guid(); },
         {"[Info] Player: default UI theme bound"},
         {"theme did not resolve", "failed to parse"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempTree tree;
        // A fresh user folder also matters for the volume check below, since stored audio settings
        // would change the buses at launch.
        UserDataAt userData(tree.Path("user"));
        Player player(SampleWithSettings(tree, c.edit), "", 0.0f, true);
        player.TickUntilBooted();
        EXPECT_EQ(player.host.ExitCode(), 0);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(player.Logged(line)) << line;
        for (const std::string& text : c.absent)
            EXPECT_FALSE(player.Logged(text)) << text;
        EXPECT_EQ(player.app.UI()->DefaultTheme() != nullptr, c.lines[0] == "[Info] Player: default UI theme bound");
        // In these rows the layout is unset or does not resolve, so the Music bus has to keep its
        // full volume of 1.0.
        EXPECT_FLOAT_EQ(player.audio->Engine()->BusVolume(engine::audio::AudioBus::Music), 1.0f);
    }
}

// A centred column that fits the window: the ids the loading screen drives stay the same.
TEST(PlayerSplash, TheDefaultLoadingDocumentIsACentredColumn)
{
    // A static function that needs no running player, so the document is checked as text. The ids
    // "status" and "progress" are the names under which the loading screen finds its label and its
    // bar.
    const core::RefPtr<foundation::ui::UIDocument> document = PlayerApplication::DefaultSplashDocument();
    ASSERT_NE(document, nullptr);
    const std::string markup = test::Std(document->markup.GetView());
    for (const char* part : {"<FlexLayout direction=\"vertical\" justify=\"center\" align=\"center\"",
                             "<Label id=\"status\" text=\"Loading...\"/>", "<ProgressBar id=\"progress\"",
                             "width=\"match\" height=\"match\""})
        EXPECT_NE(markup.find(part), std::string::npos) << part;
}

// The bar between loads: never back, on a little every frame while nothing finishes, below the
// hold until the scene runs.
TEST(PlayerSplash, LoadingProgressCreepsBetweenFinishedBuildsAndHoldsBelowOne)
{
    // Each row is one step: from the value shown, the share measured as finished and the frame
    // time to a result in the range from atLeast up to but not including below. With 0.1 shown,
    // 0.6 measured and no time passed, the result must be 0.6 at once, plus at most a rounding
    // error. With 0.5 shown and 0.2 measured it stays at 0.5 or above.
    const struct
    {
        float shown, measured, dt;
        float atLeast, below;
    } cases[] = {
        {0.0f, 0.0f, 0.1f, 0.01f, 0.1f},          // nothing finished yet: it still moves
        {0.22f, 0.22f, 0.1f, 0.2215f, 0.3f},      // the Courtyard's lump: on past 22 %
        {0.5f, 0.2f, 0.1f, 0.5f, 0.6f},           // never back
        {0.1f, 0.6f, 0.0f, 0.6f, 0.6001f},        // a finished share shows at once
        {0.98f, 1.0f, 10.0f, 0.98f, 0.99001f},    // all built: held until the scene runs
        {0.3f, std::nanf(""), 0.1f, 0.3f, 0.32f}, // nonsense measured as nothing
    };
    for (const auto& c : cases)
    {
        const float next = PlayerApplication::NextLoadingProgress(c.shown, c.measured, c.dt);
        EXPECT_GE(next, c.atLeast) << c.shown << " " << c.measured;
        EXPECT_LT(next, c.below) << c.shown << " " << c.measured;
        EXPECT_LE(next, PlayerApplication::kLoadingHold);
    }
    // Ten seconds of 100 ms frames with one lump at 22 %: every frame shows a larger value.
    float shown = 0.0f;
    int rises = 0;
    for (int frame = 0; frame < 100; ++frame)
    {
        // Nothing is finished for the first five frames, then 22 % arrives and stays. From there
        // on the value can rise only through elapsed time.
        const float next = PlayerApplication::NextLoadingProgress(shown, frame < 5 ? 0.0f : 0.22f, 0.1f);
        // Counts strict increases, so a single frame in which the value stood still, for instance
        // by rounding close to the hold, would leave the count below 100.
        rises += next > shown ? 1 : 0;
        shown = next;
    }
    EXPECT_EQ(rises, 100);
    EXPECT_LT(shown, PlayerApplication::kLoadingHold);
}

// The loading screen is a screen overlay while the startup scene loads and goes once it runs; only
// a progress bar named "progress" below a group root is driven, and an id that does not bind shows
// the default document without a message.
TEST(PlayerSplash, LoadingDocumentsShownWhileBootingAndDrivenOnlyThroughTheirProgressBar)
{
    const core::Guid documentId(0x3333000000000000ull, 1), themeId(0x3333000000000000ull, 2);
    // The setting is written to the manifest in each row, also when it is null. The theme asset is
    // written in each row too, so that its id can serve as one that exists but is no document.
    struct Case
    {
        const char* what;
        const char* markup; // null: no project document
        core::Guid setting;
        const char* status; // the "status" label's text, or null when there is none
        bool driven;
    };
    const std::vector<Case> cases = {
        {"no loading document set", nullptr, core::Guid(), "Loading...", true},
        {"the sample's own", nullptr, core::Guid(0x8a2c4e6f1b3d4a59ull, 0xb0d2f4a6c8e01357ull), "Loading the courtyard...",
         true},
        {"an id that does not resolve", nullptr, core::Guid(0x3333000000000000ull, 9), "Loading...", true},
        {"an id of another kind of asset", nullptr, themeId, "Loading...", true},
        {"the project's document", "<FrameLayout><Label id=\"status\" text=\"Please wait\"/><ProgressBar id=\"progress\"/></FrameLayout>",
         documentId, "Please wait", true},
        {"no bar named progress", "<FrameLayout><ProgressBar id=\"other\"/></FrameLayout>", documentId, nullptr, false},
        {"a root that is no group", "<ProgressBar id=\"progress\"/>", documentId, nullptr, false},
    };
    foundation::ui::RegisterUIResource();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempTree tree;
        UserDataAt userData(tree.Path("user"));
        const std::string dir = SampleWithSettings(
            tree, [&](engine::project::ProjectSettings& settings) { settings.loadingDocumentId = c.setting; });
        foundation::ui::UIThemeSource theme;
        theme.stylesheet = core::String(u8"Label { color: white; }");
        WriteCooked(dir, themeId, u8"Theme", theme);
        if (c.markup)
        {
            foundation::ui::UIDocumentSource document;
            document.markup = core::String(test::View(c.markup));
            WriteCooked(dir, documentId, u8"OwnLoading", document);
        }
        Player player(dir);
        engine::ui::UISubsystem* ui = player.app.UI();
        ASSERT_NE(ui, nullptr);
        ASSERT_TRUE(player.app.Booting());
        // Holding the root keeps the view tree alive after the player has let go of it, so its
        // parent and the bar's last value can still be read once the scene runs. It is declared
        // after the player and is therefore released first.
        const core::RefPtr<foundation::ui::View> splash(player.app.Splash());
        ASSERT_NE(splash, nullptr);
        EXPECT_EQ(ui->ScreenOverlayCount(), 1u);
        // Rows without a status text use a project document that has no such label. They show that
        // a document which binds is used as it is and is not swapped for the default one because
        // it lacks a bar.
        if (c.status)
        {
            auto* label = core::Cast<foundation::ui::Label>(foundation::ui::ViewGroup::FindInSubtree(splash.Get(), u8"status"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(test::Std(label->Text.Value().GetView()), c.status);
        }
        player.TickUntilBooted();
        ASSERT_TRUE(player.Logged("running scene 'Main'")) << testing::PrintToString(player.log.lines);
        EXPECT_EQ(ui->ScreenOverlayCount(), 0u);
        EXPECT_EQ(player.app.Splash(), nullptr);
        EXPECT_EQ(splash->Parent(), nullptr);
        // The last drive before the screen went was the finished load's.
        auto* bar = core::Cast<foundation::ui::ProgressBar>(foundation::ui::ViewGroup::FindInSubtree(splash.Get(), u8"progress"));
        auto* other = core::Cast<foundation::ui::ProgressBar>(foundation::ui::ViewGroup::FindInSubtree(splash.Get(), u8"other"));
        auto* shown = bar ? bar : other;
        ASSERT_NE(shown, nullptr);
        // 1.0 is above the value at which progress is held while loading, so a driven bar that
        // shows it was updated once more after the load had finished.
        EXPECT_FLOAT_EQ(shown->Value.Value(), c.driven ? 1.0f : 0.0f);
        // The resource manager reports an id that binds nothing; the player adds nothing of its own.
        for (const std::string& line : player.log.lines)
            EXPECT_TRUE(line.find("[Warning] Player") == std::string::npos && line.find("[Warning] UI") == std::string::npos &&
                        line.find("[Error]") == std::string::npos)
                << line;
    }
}

TEST(PlayerSplash, ALoadThatFailsToStartRemovesTheLoadingScreen)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    const std::string dir = SampleWithSettings(tree, [](engine::project::ProjectSettings&) {});
    // The scene can still be found by its id, but its data is cut off inside an element, so the
    // failure comes from loading and not from choosing the scene. The temporary stream closes at
    // the end of the statement, which puts the bytes on disk before the player reads them.
    std::ofstream(dir + "/Content/Main.scene.data", std::ios::trunc) << "<root><u32 name=\"magic\">";
    Player player(dir);
    EXPECT_TRUE(player.Logged("[Error] Player: scene 'Main' failed to load")) << testing::PrintToString(player.log.lines);
    EXPECT_FALSE(player.app.Booting());
    EXPECT_EQ(player.app.Splash(), nullptr);
    ASSERT_NE(player.app.UI(), nullptr);
    EXPECT_EQ(player.app.UI()->ScreenOverlayCount(), 0u);
    // The failure is already visible in the log and the loading state before any frame has run;
    // the exit code is checked after one more tick.
    player.host.Tick(0.01f);
    EXPECT_EQ(player.host.ExitCode(), 1);
}

// A released game run's screens go with it; the primary run's stay.
TEST(PlayerSplash, ReleasingARunEndsItsScreens)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    Player player(SampleWithSettings(tree, [](engine::project::ProjectSettings&) {}));
    engine::ui::UISubsystem* ui = player.app.UI();
    ASSERT_NE(ui, nullptr);
    // Screens are kept per game run only in this mode. ScreensFor is called once for each run, and
    // the two calls account for the two entries counted below.
    ui->SetRunScreens(true);
    engine::runtime::GameInstance* other = player.app.CreateInstance(true);
    ASSERT_NE(other, nullptr);
    ui->ScreensFor(other);
    ui->ScreensFor(&player.app.Instance());
    EXPECT_EQ(ui->RunScreenCount(), 2u);
    // The pointer to the second run must not be used after this call. Only the count is checked
    // afterwards, which has to drop by exactly the one run that was released.
    player.app.ReleaseInstance(other);
    EXPECT_EQ(ui->RunScreenCount(), 1u);
}

// Shutting down mid-boot: the loading screen's views are released while the UI's allocator lives.
TEST(PlayerSplash, ExitingWhileBootingReleasesTheLoadingScreenFirst)
{
    test::TempTree tree;
    UserDataAt userData(tree.Path("user"));
    {
        // Limit and frame are both 0.05 seconds, so the very first tick ends the run while the
        // startup scene is still loading.
        Player player(SampleWithSettings(tree, [](engine::project::ProjectSettings&) {}), "", 0.05f);
        ASSERT_TRUE(player.app.Booting());
        ASSERT_NE(player.app.Splash(), nullptr);
        player.host.Tick(0.05f);
        EXPECT_FALSE(player.host.IsRunning());
        // Stopped by hand so that the splash can be seen to be gone while the application object
        // still exists. The block then destroys everything before the memory is counted.
        player.host.Stop();
        EXPECT_EQ(player.app.Splash(), nullptr);
    }
    // Registering the name again is used to get at the UI's existing tag. The counters cover the
    // whole process, so UI memory that an earlier test left behind would show up here too. Bytes
    // and blocks must both be zero, as a view that outlived the shutdown would appear in both.
    const core::MemoryTagStats stats = core::GetMemoryTagStats(core::RegisterMemoryTag("GameUI"));
    EXPECT_EQ(stats.currentBytes, 0u);
    EXPECT_EQ(stats.liveBlocks, 0u);
}
