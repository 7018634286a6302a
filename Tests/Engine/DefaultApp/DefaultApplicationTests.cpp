/*
 * Exercises the default application class from configuration to shutdown, mostly against a stub
 * host and, for the screenshot runs, through the desktop main loop with a null graphics device.
 * The stub host collects exit codes and owns the context in which the application registers its
 * subsystems, so a test reads the outcome from the host, the application's accessors and the log.
 * Order matters: the data root and start-up options are set before Configure, the context is
 * started after it, and shutdown runs the application's hook before the context's. Each test works
 * in a data root of its own below a temporary directory, which is wiped when the test begins. The
 * later tests build on that setup for game instances, prefab spawning, networking over loopback
 * and Luau scripts.
 */
#include "Engine/DefaultApp/DefaultApplication.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Navigation/NavigationSubsystem.h"
#include "Engine/Net/NetworkSubsystem.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Engine/Physics/PhysicsSubsystem.h"
#include "Engine/Script/ScriptSubsystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Engine/Input/InputSubsystem.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Core/Log.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/RuntimeDesktop/RunApplication.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace er = engine::runtime;
namespace fr = foundation::runtime;
namespace core = foundation::core;

namespace {

// Collects error messages as "category: message" for as long as the object lives. Its scope
// therefore decides what a test sees: anything logged before construction is missing from lines.
class LogLines final : public core::ILogSink
{
public:
    // The logger is global and holds this object's address from here until the destructor removes
    // it, so an instance has to stay where it was constructed.
    LogLines() { core::GlobalLogger().AddSink(this); }
    ~LogLines() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // Warnings and lower levels are dropped, so tests can compare the exact number of lines
        // without being disturbed by ordinary messages. A test that needs other levels uses
        // test::LogRecorder instead.
        if (level != core::LogLevel::Error)
            return;
        // Both views are copied by pointer and size, with no reliance on a terminating zero, and
        // the strings stay readable after the logging call has returned.
        lines.push_back(std::string(reinterpret_cast<const char*>(category.Data()), category.Size()) + ": " +
                        std::string(reinterpret_cast<const char*>(message.Data()), message.Size()));
    }
    std::vector<std::string> lines;
};

// A host without shell or device that records exit requests.
class BareHost final : public fr::IApplicationHost
{
public:
    fr::Context& Ctx() override { return context; }
    foundation::shell::IShell* Shell() override { return nullptr; }
    foundation::graphics::GraphicsDevice* Graphics() override { return nullptr; }
    foundation::graphics::RenderWindow* MainRenderWindow() override { return nullptr; }
    foundation::graphics::RenderWindow* OpenWindow(const foundation::shell::WindowSettings&,
                                                   const foundation::graphics::RenderWindowDesc&) override
    {
        return nullptr;
    }
    void CloseWindow(foundation::graphics::RenderWindow*) override {}
    void RequestExit(int code) override { exits.push_back(code); }

    fr::Context context{core::DefaultAllocator()};
    // One entry per request in order of arrival, which lets a test tell a single exit from a
    // repeated one and see which code came first.
    std::vector<int> exits;
};

// Creates <base>/<name>/Data holding an empty .dataroot marker and returns the Data path. For
// example, "app_fit" gives /tmp/app_fit/Data when ENGINE_TEST_TMP is unset. Two tests running at
// the same time must not share a name, because each call deletes the whole <name> directory first.
std::filesystem::path MakeDataRoot(const char* name)
{
    const char* base = std::getenv("ENGINE_TEST_TMP");
    auto dir = std::filesystem::path(base ? base : "/tmp") / name / "Data";
    // The parent goes too, not just Data: tests place screenshots and other directories beside
    // Data, and a leftover from an earlier run could satisfy an existence check.
    std::filesystem::remove_all(dir.parent_path());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ".dataroot") << "";
    return dir;
}

// Borrows the string's bytes without copying them, so the result is valid only while the string is
// alive and unchanged.
core::StringView View(const std::string& s) { return core::StringView(reinterpret_cast<const char8_t*>(s.data()), s.size()); }

} // namespace

// Configures with neither shell nor device and checks which subsystems exist, in which order they
// update, and that the accessors return the same objects as the context.
TEST(DefaultApplicationConfigure, WithoutDeviceOrShellAddsSceneAndInput)
{
    const std::string root = MakeDataRoot("app_configure").string();
    BareHost host;
    er::DefaultApplication app;
    app.SetDataRoot(View(root));
    app.Configure(host);
    // An empty list means Configure accepted the data root; a rejected one produces an exit
    // request with code 1, as the next test shows.
    EXPECT_TRUE(host.exits.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(app.DataRoot().Data()), app.DataRoot().Size()), root);
    ASSERT_NE(app.DataFileSystem(), nullptr);
    EXPECT_EQ(host.context.GetSubsystem<engine::scene::SceneSubsystem>(), app.Scenes());
    EXPECT_NE(app.Scenes(), nullptr);
    ASSERT_NE(app.Input(), nullptr);
    EXPECT_EQ(host.context.GetSubsystem<engine::input::InputSubsystem>(), app.Input());
    // Without a shell the input subsystem still serves game input, over no devices.
    EXPECT_EQ(app.GameInputSource(), &app.Input()->ShellSource());
    EXPECT_EQ(app.Input()->ShellSource().Keyboard(), nullptr);
    // Without a graphics device there is no renderer; audio and UI are still there.
    EXPECT_EQ(app.Render(), nullptr);
    EXPECT_EQ(host.context.GetSubsystem<engine::render::RenderSubsystem>(), nullptr);
    ASSERT_NE(app.Audio(), nullptr);
    ASSERT_NE(app.UI(), nullptr);
    EXPECT_EQ(host.context.GetSubsystem<engine::ui::UISubsystem>(), app.UI());

    // Update order: by each subsystem's order, ties in the order added; nothing that needs a device.
    const fr::Context& c = host.context;
    const std::vector<const fr::Subsystem*> expected = {
        c.GetSubsystem<engine::ui::UISubsystem>(),        c.GetSubsystem<engine::physics::PhysicsSubsystem>(),
        c.GetSubsystem<engine::scene::SceneSubsystem>(),  c.GetSubsystem<engine::audio::AudioSubsystem>(),
        c.GetSubsystem<engine::navigation::NavigationSubsystem>(), c.GetSubsystem<engine::net::NetworkSubsystem>(),
        c.GetSubsystem<engine::input::InputSubsystem>(),  c.GetSubsystem<engine::script::ScriptSubsystem>()};
    // A subsystem that was not added appears as null in expected. Checking that first separates
    // "missing" from "in the wrong order" when the comparison below fails.
    for (const fr::Subsystem* subsystem : expected)
        EXPECT_NE(subsystem, nullptr);
    const auto list = c.UpdateList();
    // Comparing whole vectors checks the count as well as the order, so adding a subsystem to the
    // default set means extending expected at the right place.
    EXPECT_EQ(std::vector<const fr::Subsystem*>(list.begin(), list.end()), expected);
    EXPECT_EQ(app.Physics(), c.GetSubsystem<engine::physics::PhysicsSubsystem>());
    EXPECT_EQ(app.Scripts(), c.GetSubsystem<engine::script::ScriptSubsystem>());
    EXPECT_EQ(app.Instance().InputSource(), &app.Input()->ShellSource());
    // The context starts its subsystems before the application's own hook runs, and the end of the
    // test undoes this in reverse: OnShutdown first, then the context's Shutdown.
    host.context.Startup();
    EXPECT_NE(app.Audio()->Engine(), nullptr);
    app.OnStartup(host);
    EXPECT_EQ(app.Resources(), nullptr); // no content database
    app.OnShutdown(host);
    host.context.Shutdown();
}

// A directory that exists but lacks the marker has to be refused with two errors and one exit
// request, while the file system and scenes are still created.
TEST(DefaultApplicationConfigure, BadDataRootLogsBothErrorsAndRequestsExit1)
{
    // MakeDataRoot puts the marker in app_badroot/Data; the sibling NotData made here has none.
    const auto dir = MakeDataRoot("app_badroot").parent_path() / "NotData";
    std::filesystem::create_directories(dir);
    BareHost host;
    er::DefaultApplication app;
    app.SetDataRoot(View(dir.string()));
    // Installed directly before Configure, so the count of two covers what is logged from that
    // call on.
    LogLines log;
    app.Configure(host);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "VFS: --data-root '" + dir.string() + "' is not a data root (no .dataroot marker inside it)");
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test; the rest of the message may change freely. The full line is printed on failure.
    EXPECT_EQ(log.lines[1].rfind("App: no data root - cannot start (expected Data/.dataroot", 0), 0u) << log.lines[1];
    EXPECT_EQ(host.exits, std::vector<int>{1});
    EXPECT_TRUE(app.DataRoot().IsEmpty());
    EXPECT_NE(app.DataFileSystem(), nullptr); // start-up goes on over "Data" beside the executable
    EXPECT_NE(app.Scenes(), nullptr);
}

// Checks that the exit timer asks the host to exit once, with code 0, and that zero or negative
// limits switch it off.
TEST(DefaultApplicationFrame, ExitAfterRequestsOnceAndLeavesLaterRequestsStanding)
{
    const std::string root = MakeDataRoot("app_exitafter").string();
    struct Case
    {
        float exitAfter;
        std::vector<int> expected;
    };
    for (const Case& c : {Case{0.0f, {}}, Case{-1.0f, {}}, Case{2.0f, {0}}})
    {
        BareHost host;
        er::DefaultApplication app;
        app.SetDataRoot(View(root));
        app.SetExitAfterSeconds(c.exitAfter);
        app.Configure(host);
        // Ten frames of 0.5 s add up to 5 s. With a limit of 2 s the fourth frame reaches it (4 x
        // 0.5), and the six frames after that must not add another request, hence the single 0
        // expected.
        for (int frame = 0; frame < 10; ++frame)
            app.OnUpdate(host, 0.5f);
        EXPECT_EQ(host.exits, c.expected) << c.exitAfter;
    }
    // The request comes in the first frame whose accumulated time reaches the limit.
    BareHost host;
    er::DefaultApplication app;
    app.SetDataRoot(View(root));
    app.SetExitAfterSeconds(1.0f);
    app.Configure(host);
    // The sum is 0.5 after this frame, below the limit of 1.0. The second frame brings it to
    // exactly 1.0, which already counts as reached and records 0. The third frame runs past the
    // limit and must add nothing after the 7.
    app.OnUpdate(host, 0.5f);
    EXPECT_TRUE(host.exits.empty());
    app.OnUpdate(host, 0.5f);
    host.RequestExit(7); // a script asking later in the same frame keeps its code
    app.OnUpdate(host, 0.5f);
    EXPECT_EQ(host.exits, (std::vector<int>{0, 7}));
}

// Checks how a content fit turns into a viewport, with no application or device involved.
TEST(DefaultApplicationFrame, LetterboxViewportIsCentred)
{
    struct Case
    {
        float w, h, cw, ch;
        core::FitMode mode;
        er::Viewport expected;
    };
    // First case: the scale is the smaller of 1280/640 = 2 and 1024/360 = 2.84, so the content
    // becomes 1280x720 and the remaining 304 rows split into 152 above and 152 below. The second
    // case scales by 2 on both axes and leaves no bars. In the third, FitMode(0) covers the whole
    // destination whatever the content's proportions.
    const Case cases[] = {
        {1280, 1024, 640, 360, core::FitMode(1), {0, 152, 1280, 720}},
        {1280, 720, 640, 360, core::FitMode(1), {0, 0, 1280, 720}},
        {1280, 1024, 640, 360, core::FitMode(0), {0, 0, 1280, 1024}},
    };
    for (const Case& c : cases)
    {
        core::ContentFit fit;
        fit.destination = core::Rectangle{0, 0, c.w, c.h};
        fit.contentSize = core::Float2{c.cw, c.ch};
        fit.mode = c.mode;
        const er::Viewport v = er::ViewportOf(fit);
        EXPECT_EQ(v.x, c.expected.x);
        EXPECT_EQ(v.y, c.expected.y);
        EXPECT_EQ(v.width, c.expected.width);
        EXPECT_EQ(v.height, c.expected.height);
    }
}

// Setting a render resolution replaces the source that game input is read from, and clearing it
// must bring back the very same shell source, so the test compares addresses.
TEST(DefaultApplicationFrame, RenderResolutionSwitchesGameInputToTheFittedSource)
{
    const std::string root = MakeDataRoot("app_fit").string();
    BareHost host;
    er::DefaultApplication app;
    app.SetDataRoot(View(root));
    app.Configure(host);
    foundation::input::IInputSourceProvider* shellSource = &app.Input()->ShellSource();
    app.SetRenderResolution(640, 360, core::FitMode(1));
    EXPECT_TRUE(app.HasRenderResolution());
    EXPECT_NE(app.GameInputSource(), shellSource);
    // A width of 0 is enough to switch the render resolution off, even though the height and mode
    // are still valid.
    app.SetRenderResolution(0, 720, core::FitMode(1));
    EXPECT_FALSE(app.HasRenderResolution());
    EXPECT_EQ(app.GameInputSource(), shellSource);
}

// The application driven by the desktop main loop over a real shell and the null device.
class DefaultApplicationRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a display SDL could not open a window, so its dummy video driver is selected.
        // This must happen before CreateShell, since SDL reads the variable when its video part
        // starts; an empty DISPLAY is treated like an unset one.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            setenv("SDL_VIDEODRIVER", "dummy", 1);
        foundation::shell::WindowSettings settings;
        settings.title = u8"default app test";
        settings.width = 320;
        settings.height = 240;
        ::testing::internal::CaptureStdout();
        shell = foundation::shell::CreateShell(core::DefaultAllocator(), settings);
        // Whatever shell creation prints to standard output is taken and thrown away, which keeps
        // it out of the test's own output.
        static_cast<void>(::testing::internal::GetCapturedStdout());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference shell and device without checking them again.
        ASSERT_TRUE(shell);
        auto created = foundation::graphics::CreateNullGraphicsDevice(2);
        ASSERT_TRUE(created.HasValue());
        device = std::move(created.Value());
        // One directory per test: ctest runs them side by side.
        const std::string name =
            std::string("app_run_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = MakeDataRoot(name.c_str());
    }
    // Runs the application as a program start would: command line first, then the main loop on the
    // fixture's shell and device. The returned value is the loop's exit code, which the tests
    // compare with 0 or 1.
    int Run(er::DefaultApplication& app, std::vector<std::string> args)
    {
        // The program name takes the place of argv[0]. It has to be inserted before the pointers
        // are collected below, because inserting moves the strings and would leave earlier data()
        // pointers invalid.
        args.insert(args.begin(), "player");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        app.OnCommandLine(static_cast<int>(argv.size()), argv.data());
        // Kept in a named local so that the bytes behind the view live until RunApplication has
        // returned.
        const std::string r = root.string();
        app.SetDataRoot(View(r));
        return fr::RunApplication(app, *shell, device.Get());
    }

    // Members are destroyed in reverse order of declaration, so the device goes away while the
    // shell still exists.
    core::UniquePtr<foundation::shell::IShell> shell;
    core::UniquePtr<foundation::graphics::GraphicsDevice> device;
    std::filesystem::path root;
};

TEST_F(DefaultApplicationRun, ScreenshotExitWritesAPngAndExits0)
{
    const auto shot = root.parent_path() / "shot.png";
    er::DefaultApplication app;
    // LogLines would drop the warning this test is looking for, so the recorder that keeps level,
    // category and message is used.
    test::LogRecorder log;
    EXPECT_EQ(Run(app, {"--screenshot", shot.string(), "--screenshot-exit", "--screenshot-frame", "2"}), 0);
    // The null device has no pixels: the shot is written but said to be blank, never just "wrote".
    std::vector<std::pair<core::LogLevel, std::string>> shots;
    for (const auto& e : log.entries)
        if (e.category == "Screenshot")
            shots.emplace_back(e.level, e.message);
    // Exactly one entry from this category: the warning stands in place of a plain success message
    // and does not come in addition to it.
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].first, core::LogLevel::Warning);
    EXPECT_EQ(shots[0].second,
              "wrote '" + shot.string() + "' (320x240), which is blank: the null graphics device renders no image");
    ASSERT_TRUE(std::filesystem::exists(shot));
    std::ifstream file(shot, std::ios::binary);
    char magic[8] = {};
    file.read(magic, 8);
    // A PNG file starts with one non-text byte followed by the letters P, N and G, so the
    // comparison skips the first byte and takes the next three.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// Shows that frames are really rendered on the null device, by sampling the renderer from inside
// the application's own hooks while the main loop is running.
TEST_F(DefaultApplicationRun, TheNullDeviceGetsARendererThatIsReady)
{
    const auto shot = root.parent_path() / "ready.png";
    // Both overrides sample first and then forward to the base class, which still has to do its
    // normal work for the screenshot and the exit to happen.
    struct Probe final : er::DefaultApplication
    {
        void OnUpdate(fr::IApplicationHost& host, float dt) override
        {
            // Latches: one ready frame is enough, and a later frame cannot reset it. Render() is
            // tested first because it may be null.
            ready = ready || (Render() && Render()->IsReady());
            er::DefaultApplication::OnUpdate(host, dt);
        }
        void OnShutdown(fr::IApplicationHost& host) override
        {
            // Read before the base shutdown runs, while the renderer can still be asked.
            frames = Render() ? Render()->FrameCounter() : 0;
            er::DefaultApplication::OnShutdown(host);
        }
        bool ready = false;
        uint64_t frames = 0;
    } app;
    EXPECT_EQ(Run(app, {"--screenshot", shot.string(), "--screenshot-exit", "--screenshot-frame", "2"}), 0);
    EXPECT_TRUE(app.ready);
    EXPECT_GE(app.frames, 2u); // every frame went through the render road
    EXPECT_TRUE(std::filesystem::exists(shot));
}

// With a count above one, the index goes between the file's stem and its extension: many.png with
// a count of 3 becomes many-0.png, many-1.png and many-2.png. The exit has to wait until all three
// are written.
TEST_F(DefaultApplicationRun, SeveralShotsEachGetTheirOwnFile)
{
    const auto shot = root.parent_path() / "many.png";
    er::DefaultApplication app;
    EXPECT_EQ(Run(app, {"--screenshot", shot.string(), "--screenshot-exit", "--screenshot-frame", "1",
                        "--screenshot-count", "3"}),
              0);
    for (const char* name : {"many-0.png", "many-1.png", "many-2.png"})
        EXPECT_TRUE(std::filesystem::exists(root.parent_path() / name)) << name;
}

// A screenshot that cannot be written must show in the process exit code, so that a calling script
// notices, and not only in the log.
TEST_F(DefaultApplicationRun, AFailedWriteOfTheLastShotExits1)
{
    // Neither "missing" nor "dir" is created here, and MakeDataRoot has just emptied the
    // surrounding directory, so opening the file for writing has to fail.
    const auto shot = root.parent_path() / "missing" / "dir" / "shot.png";
    er::DefaultApplication app;
    LogLines log;
    EXPECT_EQ(Run(app, {"--screenshot", shot.string(), "--screenshot-exit", "--screenshot-frame", "1"}), 1);
    bool logged = false;
    for (const auto& line : log.lines)
        logged = logged || line == "Screenshot: could not write '" + shot.string() + "'";
    EXPECT_TRUE(logged);
}

namespace {

// A content database without assets: enough for the spawners to see which database they read from.
class EmptyContent final : public foundation::content::IContentDatabase
{
public:
    // The signature demands a reference and there is no group to return, so a call ends the
    // process instead of handing out something invalid.
    foundation::content::Group& RootGroup() override { std::abort(); } // never browsed here
    foundation::content::Instance* GetInstance(const core::Guid&) override { return nullptr; }
    foundation::content::Instance* GetInstance(core::StringView) override { return nullptr; }
    core::RefPtr<core::ISerializable> ReadObject(const core::Guid&) override { return {}; }
};

// Brings an application up in the constructor and takes it down in the destructor, so a test that
// returns early from an ASSERT still shuts down. OnStartup is left to the tests, because its
// effect depends on whether a content database has been set by then.
struct ConfiguredApp
{
    ConfiguredApp()
    {
        // One directory per test: ctest runs the tests of this suite side by side.
        const std::string name =
            std::string("app_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = MakeDataRoot(name.c_str()).string();
        app.SetDataRoot(View(root));
        app.Configure(host);
        host.context.Startup();
    }
    // Runs OnShutdown also for tests that did not call OnStartup, so that hook must cope with an
    // application that was only configured.
    ~ConfiguredApp()
    {
        app.OnShutdown(host);
        host.context.Shutdown();
    }
    std::string root;
    // Declared before app so that app is destroyed first, while the host and the context it was
    // configured with still exist.
    BareHost host;
    er::DefaultApplication app;
};

} // namespace

// Checks the callables that a run script receives: they must act on the primary instance's scenes
// and on the host.
TEST(DefaultApplicationInstances, RunBindingClampsTimeScaleAndForwardsExitCodes)
{
    ConfiguredApp fixture;
    er::RunScriptBinding& run = fixture.app.Instance().RunBinding();
    // Each callable is tested for being set before any of them is invoked.
    ASSERT_TRUE(run.setTimeScale && run.timeScale && run.requestExit && run.loadScene && run.loadSceneAsync);
    // Negative scales are clamped, so -2 reads back as 0. The 0.5 set next passes unchanged and is
    // read from the scene side, which shows that the binding does not merely remember its own
    // value.
    run.setTimeScale(-2.0f);
    EXPECT_EQ(run.timeScale(), 0.0f);
    run.setTimeScale(0.5f);
    EXPECT_EQ(fixture.app.PrimaryScenes().TimeScale(), 0.5f);
    run.requestExit(3);
    EXPECT_EQ(fixture.host.exits, std::vector<int>{3});
    // Without content and resources nothing loads, and nothing is tracked.
    EXPECT_EQ(run.loadSceneAsync(core::Guid()), 0);
    EXPECT_FALSE(run.loadScene(core::Guid()));
    EXPECT_FALSE(run.sceneReady());
    EXPECT_EQ(fixture.app.Instance().TrackedLoadCount(), 0u);
}

// Covers the lifetime of further game instances: when they can be created, which release calls are
// ignored, and what they share with the primary.
TEST(DefaultApplicationInstances, FurtherInstancesAreCreatedAfterConfigureAndThePrimaryIsNeverReleased)
{
    {
        er::DefaultApplication unconfigured;
        EXPECT_EQ(unconfigured.CreateInstance(false), nullptr);
    }
    ConfiguredApp fixture;
    er::DefaultApplication& app = fixture.app;
    // This call and the next two must change nothing: the primary, null and an instance the
    // application did not create are all ignored. The lines below go on using the application to
    // show it.
    app.ReleaseInstance(&app.Instance());
    app.ReleaseInstance(nullptr);
    er::GameInstance other;
    app.ReleaseInstance(&other); // not one of the application's
    er::GameInstance* first = app.CreateInstance(true);
    er::GameInstance* second = app.CreateInstance(false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The count covers the further instances only; the primary is not included, so two creations
    // give 2.
    EXPECT_EQ(app.InstanceCount(), 2u);
    EXPECT_TRUE(first->IsHeadless());
    EXPECT_EQ(second->InputSource(), app.GameInputSource());
    ASSERT_TRUE(second->RunBinding().requestExit);
    // The request made through the second instance arrives at the same host that the primary
    // reports to.
    second->RunBinding().requestExit(4);
    EXPECT_EQ(fixture.host.exits, std::vector<int>{4});
    // A further instance's scenes get the composition like the primary's.
    foundation::scene::Scene* scene = second->CreateScene(u8"other", true);
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(scene->GetSystem<foundation::scene::PrefabSpawnSystem>(), nullptr);
    app.OnUpdate(fixture.host, 0.016f); // every instance is driven
    app.ReleaseInstance(first);
    EXPECT_EQ(app.InstanceCount(), 1u);
    app.ReleaseInstance(first); // already gone
    EXPECT_EQ(app.InstanceCount(), 1u);
}

// Setting the content database has to reach scenes that already exist as well as those created
// later, so the order of the two must not matter.
TEST(DefaultApplicationInstances, ExistingScenesReadFromTheContentDatabaseOnceItIsSet)
{
    ConfiguredApp fixture;
    er::DefaultApplication& app = fixture.app;
    foundation::scene::Scene* scene = app.Instance().CreateScene(u8"early", true);
    ASSERT_NE(scene, nullptr);
    auto* spawner = scene->GetSystem<foundation::scene::PrefabSpawnSystem>();
    ASSERT_NE(spawner, nullptr);
    EXPECT_FALSE(spawner->HasSource());
    EmptyContent content;
    app.SetContentDatabase(&content);
    EXPECT_TRUE(spawner->HasSource());
    // OnStartup creates the resource manager over it and registers the composition's factories.
    app.OnStartup(fixture.host);
    ASSERT_NE(app.Resources(), nullptr);
    EXPECT_GT(app.Factories().Count(), 0u);
    // A scene made afterwards is pointed at the same sources as it becomes ready.
    foundation::scene::Scene* late = app.Instance().CreateScene(u8"late", true);
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->GetSystem<foundation::scene::PrefabSpawnSystem>()->HasSource());
    // The replicated-prefab resolver spawns nothing for an unknown asset.
    const foundation::net::SpawnHandler resolve = app.MakeSpawnResolver();
    EXPECT_TRUE(resolve(*late, core::Guid(), foundation::net::NetworkId()).IsNull());
    // content is declared after the fixture and so is destroyed before it. The application must
    // let go of the pointer here, ahead of the shutdown in the fixture's destructor.
    app.SetContentDatabase(nullptr);
}

// A replicated prefab is spawned at the scene's root from the sources named, and through the
// application's resolver from the content database current when it runs.
TEST(DefaultApplicationInstances, NetworkPrefabsSpawnAtTheRootFromTheirSources)
{
    namespace fs = foundation::scene;
    // Comes first because the database built below is handed the global registries, and the asset
    // record written here names a type from this set.
    fs::RegisterSceneResourceTypes();
    // The same text goes into the asset record and into the id that is looked up, so the two
    // cannot drift apart.
    const std::string prefabText = "00000000-0000-4000-8000-00000000c0de";
    const core::Guid prefab(test::View(prefabText));
    test::TempTree tree;
    {
        // The source scene lives only in this block. Once it is gone, a crate in the target scene
        // can come only from the files written here.
        fs::Scene source(core::DefaultAllocator(), u8"source");
        const fs::EntityHandle crate = source.CreateEntity(core::Guid(0xC1, 1), u8"crate");
        // The first argument is the child: the lid is created and hung below the crate, giving the
        // two-entity tree that the checks further down look for.
        source.SetParent(source.CreateEntity(core::Guid(0xC2, 2), u8"lid"), crate);
        core::MemoryStream body(core::DefaultAllocator());
        ASSERT_EQ(fs::CapturePrefab(source, crate, body, fs::detail::SceneStreamEncoding::Xml), 0u);
        tree.Write("Content/Crate.scene.data",
                   std::string(reinterpret_cast<const char*>(body.Bytes().Data()), body.Bytes().Size()));
        // The record ties the guid to its type. The type id is taken from PrefabDocument at run
        // time and joined into the text, so it agrees with the registered type without a
        // hard-coded number.
        tree.Write("Content/Crate.xasset",
                   "<root><string name=\"guid\">" + prefabText +
                       "</string><string name=\"typeNamespace\">rtti::scene</string><string name=\"typeName\">"
                       "PrefabDocument</string><array name=\"dataVersions\" count=\"1\"><u64 name=\"type\">" +
                       std::to_string(fs::PrefabDocument::StaticType().id) +
                       "</u64><u32 name=\"version\">0</u32></array><object name=\"payload\"><string "
                       "name=\"name\">Crate</string></object></root>");
    }
    // Rooted at Content, so the database sees the record and its data file at the top level. It is
    // declared before the database that is built on it and therefore outlives it.
    foundation::vfs::NativeFileSystem files(test::View(tree.Path("Content")), core::DefaultAllocator());
    foundation::content::ContentDatabase database(core::DefaultAllocator(), files, foundation::xml::XmlSerializerFactory(),
                                                  u8".xasset", core::GlobalSerializableRegistry(),
                                                  core::GlobalTypeRegistry());

    fs::Scene scene(core::DefaultAllocator(), u8"target");
    // This scene is made by hand and not by a game instance, so the managers that spawning needs
    // have to be added explicitly.
    fs::AddPrefabSpawnSceneManagers(scene);
    const fs::EntityHandle root = er::ResolveNetworkPrefab(&database, nullptr, scene, prefab);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(test::Std(scene.GetEntityName(root)), "crate");
    EXPECT_TRUE(scene.GetParent(root).IsNull());
    EXPECT_EQ(test::Std(scene.GetEntityName(scene.GetFirstChild(root))), "lid");
    EXPECT_EQ(scene.EntityCount(), 2u);

    const core::Guid unknown(test::View("00000000-0000-4000-8000-0000000000ff"));
    EXPECT_TRUE(er::ResolveNetworkPrefab(&database, nullptr, scene, unknown).IsNull());
    EXPECT_TRUE(er::ResolveNetworkPrefab(nullptr, nullptr, scene, prefab).IsNull());
    // Still two: an unknown id or a missing database yields a null handle and leaves no half-made
    // entities in the scene.
    EXPECT_EQ(scene.EntityCount(), 2u);

    ConfiguredApp fixture;
    // Taken before a database is set. The same resolver fails first and succeeds later, which
    // proves that it looks up the database on each call and not when it is made.
    const foundation::net::SpawnHandler resolve = fixture.app.MakeSpawnResolver();
    EXPECT_TRUE(resolve(scene, prefab, foundation::net::NetworkId()).IsNull()); // no database yet
    fixture.app.SetContentDatabase(&database);
    const fs::EntityHandle second = resolve(scene, prefab, foundation::net::NetworkId());
    ASSERT_FALSE(second.IsNull());
    EXPECT_NE(second, root);
    EXPECT_TRUE(scene.GetParent(second).IsNull());
    // Two entities from the first spawn and two from the second: every spawn makes a separate
    // copy, even for the same prefab.
    EXPECT_EQ(scene.EntityCount(), 4u);
    fixture.app.SetContentDatabase(nullptr);
}

// Mode 1 must have its endpoint open as soon as Configure returns, before the context starts. Mode
// 0 opens none, and neither does 7, which stands for a value the application has no case for.
TEST(DefaultApplicationInstances, NetworkStartupOpensTheServerBeforeTheFirstFrame)
{
    struct Case
    {
        uint32_t mode;
        bool endpoint;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{7, false}})
    {
        // Adds the mode to failure messages, since the same assertions run once per case.
        SCOPED_TRACE(c.mode);
        const std::string root = MakeDataRoot("app_netstartup").string();
        BareHost host;
        er::DefaultApplication app;
        app.SetDataRoot(View(root));
        foundation::net::NetworkStartup startup;
        startup.mode = c.mode;
        // Has to come before Configure, because that is the call expected to open the endpoint.
        app.SetNetworkStartup(startup);
        app.Configure(host);
        EXPECT_EQ(app.Net() != nullptr, c.endpoint);
        app.OnShutdown(host);
        EXPECT_EQ(app.Net(), nullptr);
    }
}

// Follows which resource manager the application and its UI use: first the one the application
// made, then an attached one, then the first again.
TEST(DefaultApplicationInstances, DetachingAResourceManagerGivesTheUiTheOwnedOneBack)
{
    ConfiguredApp fixture;
    er::DefaultApplication& app = fixture.app;
    EmptyContent content;
    app.SetContentDatabase(&content);
    app.OnStartup(fixture.host);
    foundation::resource::ResourceManager* owned = app.Resources();
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(app.UI()->ResourceManager(), owned);
    foundation::resource::ResourceManager attached(core::DefaultAllocator(), content, nullptr);
    app.AttachResourceManager(&attached, fixture.host);
    EXPECT_EQ(app.Resources(), &attached);
    EXPECT_EQ(app.UI()->ResourceManager(), &attached);
    // Null here means "return to the owned manager" and not "have none". The UI must be switched
    // along with the application, or it would keep pointing at a manager that is destroyed at the
    // end of this test.
    app.SetResourceManager(nullptr);
    EXPECT_EQ(app.Resources(), owned);
    EXPECT_EQ(app.UI()->ResourceManager(), owned);
    app.SetContentDatabase(nullptr);
}

// Scripts reach the screens through "ui.screen.runtime": the UI's shared stack, which every run
// gets while run screens are off, and a document lookup that builds nothing for the null id or an
// id that names no document.
TEST(DefaultApplicationScripts, ScriptsReachTheSharedScreenStack)
{
    ConfiguredApp fixture;
    er::DefaultApplication& app = fixture.app;
    EmptyContent content;
    app.SetContentDatabase(&content);
    app.OnStartup(fixture.host);
    foundation::script::IScriptContext* context = app.Instance().RunHost().EnsureContext(u8"luau");
    ASSERT_NE(context, nullptr);
    const auto* binding =
        static_cast<const engine::uiscript::UiScreenScriptBinding*>(context->GetService(u8"ui.screen.runtime"));
    ASSERT_NE(binding, nullptr);
    ASSERT_NE(app.UI(), nullptr);
    EXPECT_EQ(binding->shared, &app.UI()->Screens());
    // Only the address matters: it serves as a run the UI knows nothing about, and must receive
    // the same shared stack as null does.
    int run = 0;
    EXPECT_EQ(binding->StackFor(&run), &app.UI()->Screens());
    EXPECT_EQ(binding->StackFor(nullptr), &app.UI()->Screens());
    ASSERT_TRUE(binding->instantiateDocument);
    EXPECT_EQ(binding->instantiateDocument(core::Guid()), nullptr);
    EXPECT_EQ(binding->instantiateDocument(core::Guid(1, 2)), nullptr);
    app.SetContentDatabase(nullptr);
}

// Runs a small Luau script through start, one tick and stop, and checks both its state and what is
// logged on the way.
TEST(DefaultApplicationScripts, ALuauGameScriptRunsInALuauContext)
{
    const std::string root = MakeDataRoot("app_luau").string();
    BareHost host;
    er::DefaultApplication app;
    app.SetDataRoot(View(root));
    app.Configure(host);
    host.context.Startup();

    // Lowers the global log level for this test. The previous level is read by the member
    // initializer before the constructor body changes it, and the destructor restores it even when
    // an ASSERT leaves the test early.
    struct DebugLevel
    {
        core::LogLevel previous = core::GlobalLogger().MinLevel();
        DebugLevel() { core::GlobalLogger().SetMinLevel(core::LogLevel::Debug); }
        ~DebugLevel() { core::GlobalLogger().SetMinLevel(previous); }
    } debug;
    test::LogRecorder log;
    // A minimal game table: new returns the object with its counter at 0, launch prints one line,
    // and update counts its calls.
    const std::string source = "Game = {}\nGame.__index = Game\n"
                               "function Game.new() return setmetatable({ frames = 0 }, Game) end\n"
                               "function Game:launch() print('launched') end\n"
                               "function Game:update(dt) self.frames = self.frames + 1 end\n";
    ASSERT_TRUE(app.Instance().StartScript(View(source), u8"scripts/game.luau"));
    app.Instance().TickScript(0.1f, 1.0f);
    const auto frames = app.Instance().GetScriptProperty(u8"frames");
    ASSERT_TRUE(frames.HasValue());
    // Script numbers arrive as double, hence the cast. One tick has run, so the counter has gone
    // from 0 to 1, a value that double holds exactly.
    EXPECT_EQ(*static_cast<const double*>(frames.Value().Data()), 1.0);
    app.Instance().StopScript();

    auto logged = [&](core::LogLevel level, const char* category, const char* message) {
        for (const auto& entry : log.entries)
            if (entry.level == level && entry.category == category && entry.message == message)
                return true;
        return false;
    };
    // The context message is a debug entry and needs the lowered level above. The script's print
    // arrives as an info entry under "Script", while the launch itself is reported under "App".
    EXPECT_TRUE(logged(core::LogLevel::Debug, "Script", "run script context created (luau)"));
    EXPECT_TRUE(logged(core::LogLevel::Info, "Script", "launched"));
    EXPECT_TRUE(logged(core::LogLevel::Info, "App", "game script 'scripts/game.luau' launched"));
    app.OnShutdown(host);
    host.context.Shutdown();
}

// The server the start-up opens before the first script must outlive that script's launch: the
// courtyard's game script starts, and a client still joins the server.
TEST(DefaultApplicationInstances, AStartupServerOutlivesTheLaunchOfTheFirstGameScript)
{
    const std::string root = MakeDataRoot("app_netscript").string();
    BareHost host;
    er::DefaultApplication app;
    app.SetDataRoot(View(root));
    foundation::net::NetworkStartup startup;
    startup.mode = 1;
    app.SetNetworkStartup(startup);
    app.Configure(host);
    host.context.Startup();
    ASSERT_NE(app.Net(), nullptr);
    // The address is kept so that the check after the script's start can tell the original server
    // from one that was closed and opened again.
    engine::net::NetworkManager* server = app.Net();

    std::ifstream file(std::filesystem::path(ENGINE_TEST_DATA_DIR) / "../Samples/Courtyard/Scripts/Game.luau");
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of reading the file.
    const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(app.Instance().StartScript(View(source), u8"Scripts/Game.luau"));
    ASSERT_EQ(app.Net(), server);

    // Port 0 lets the system choose a free port, so the test does not collide with others running
    // at the same time.
    foundation::net::UdpSocket peer(0, foundation::net::BindScope::Loopback);
    const uint8_t connectRequest[] = {0xE7, 0xDC, 0x00};
    // The port is asked from the running server, since the start-up settings above do not name
    // one.
    const auto to = foundation::net::DatagramEndpoint::Udp(foundation::net::kLoopbackAddress, server->BoundPort());
    peer.Send(to, core::Span<const uint8_t>(connectRequest, 3));
    bool echoed = false; // the challenge goes back as it came: the request with the cookie
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            host.context.BeginFrame(1.0f / 60.0f);
            host.context.PostUpdate(1.0f / 60.0f);
            foundation::net::DatagramEndpoint from;
            core::Array<uint8_t> challenge;
            // The client's side of the handshake is played by hand: the first reply is sent back
            // byte for byte, once, and later datagrams are left unread. After that only the
            // server's peer count is watched.
            if (!echoed && peer.Receive(from, challenge))
            {
                peer.Send(to, core::Span<const uint8_t>(challenge.Data(), challenge.Size()));
                echoed = true;
            }
            return server->Session().PeerCount() == 1;
        },
        8.0, "the client to join the start-up server"));

    // A script that ran takes its networking with it when it stops.
    app.Instance().StopScript();
    EXPECT_EQ(app.Net(), nullptr);
    app.OnShutdown(host);
    host.context.Shutdown();
}

// One application with two game instances (no device, frames of 1/60 s): the primary hosts, the
// second joins it over 127.0.0.1, both pumped by the network subsystem, and the host's lantern
// reaches the joined instance's scene through replication.
TEST(DefaultApplicationInstances, TwoInstancesHostAndJoinOverLoopbackInOneApplication)
{
    ConfiguredApp fixture;
    er::DefaultApplication& app = fixture.app;
    er::GameInstance& host = app.Instance();
    er::GameInstance* joined = app.CreateInstance(true);
    ASSERT_NE(joined, nullptr);
    // Both scenes create their lantern under this one id, giving replication a common identity for
    // the two separate entities.
    const core::Guid lanternId(0x1234u, 0x5678u);
    for (er::GameInstance* game : {&host, joined})
    {
        foundation::scene::Scene* level = game->CreateScene(u8"courtyard", true);
        ASSERT_NE(level, nullptr);
        ASSERT_NE(level->GetSystem<engine::net::NetworkSceneSystem>(), nullptr);
        const foundation::scene::EntityHandle lantern = level->CreateEntity(lanternId, u8"Lantern");
        level->GetSystem<foundation::net::NetworkComponentManager>()->Add(lantern);
        level->GetSystem<foundation::net::NetworkedTransformComponentManager>()->Add(lantern);
        level->Start();
        // Each instance is told which scene to replicate before the server starts and the client
        // connects, so both ends are prepared when the first data arrives.
        game->Network().SetReplicatedScene(level);
    }
    ASSERT_TRUE(host.StartServer(0, false));
    // The client uses the port the server actually bound, because StartServer was given 0.
    ASSERT_TRUE(joined->Connect(u8"127.0.0.1", host.NetEndpoint()->BoundPort()));
    foundation::scene::Scene* hostScene = host.Network().ReplicatedScene();
    foundation::scene::Scene* joinedScene = joined->Network().ReplicatedScene();
    const foundation::scene::EntityHandle hostLantern = hostScene->FindEntityByName(u8"Lantern");
    const foundation::scene::EntityHandle joinedLantern = joinedScene->FindEntityByName(u8"Lantern");
    // The whole transform is read, changed in x and written back, so the other values stay as they
    // were. Only the host's lantern is moved; the test never writes to the joined scene, so 3.5
    // can reach it through replication alone.
    core::Transform moved = hostScene->GetLocalTransform(hostLantern);
    moved.position.x = 3.5f;
    hostScene->SetLocalTransform(hostLantern, moved);
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            fixture.host.context.BeginFrame(1.0f / 60.0f);
            // Nothing else steps these scenes in the loop, so each gets its fixed step by hand
            // between the start of the frame and PostUpdate.
            for (er::GameInstance* game : {&host, joined})
                game->Network().ReplicatedScene()->FixedUpdate(1.0f / 60.0f);
            fixture.host.context.PostUpdate(1.0f / 60.0f);
            // Both conditions must hold in the same pass. The position is compared with a small
            // tolerance, because a replicated value need not arrive bit for bit.
            return host.NetEndpoint()->Session().PeerCount() == 1 &&
                   std::abs(joinedScene->GetLocalTransform(joinedLantern).position.x - 3.5f) < 1e-4f;
        },
        10.0, "the joined instance to show the host's lantern"));
    EXPECT_EQ(joined->NetEndpoint()->Session().PeerCount(), 1u);
    // Both ends are closed while both instances still exist; the joined one is released only
    // afterwards.
    for (er::GameInstance* game : {&host, joined})
        game->StopNetworking();
    app.ReleaseInstance(joined);
}
