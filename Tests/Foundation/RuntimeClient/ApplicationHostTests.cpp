/*
 * Drives an application host through start, ticks, exit requests, stop and destruction, with no
 * graphics device in any test. The recording application and two probe subsystems append to one
 * journal, so a comparison checks the calls of both sides as a single sequence. Several tests
 * clear the journal between phases to compare just the calls of the next one. The journal is
 * declared before the application and the host, because application and subsystems keep a pointer
 * to it and subsystems still write while the host is destroyed.
 */
#include "Foundation/RuntimeClient/App.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/RuntimeClient/ClientTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation;
using client_test::FakeShell;
using client_test::RecordingApp;
using runtime::ApplicationHost;
using runtime_test::Calls;
using runtime_test::Journal;
using runtime_test::Probe;

namespace {

// Adds two subsystems during configuration, so that the journal shows where the context's calls
// fall among the application's.
void AddSubsystems(RecordingApp& app, Journal& journal)
{
    // The order values 10 and -10 oppose the order of registration, so a context that ran
    // subsystems as registered would put "late" first and fail the comparisons. The lambda runs
    // inside Start and holds the journal by reference.
    app.onConfigure = [&journal](runtime::IApplicationHost& host) {
        host.Ctx().AddSubsystem<Probe<1>>(journal, "late", 10);
        host.Ctx().AddSubsystem<Probe<2>>(journal, "early", -10);
    };
}

} // namespace

TEST(ApplicationHost, StartTickAndStopCallTheApplicationAndTheSubsystemsInOrder)
{
    Journal journal;
    RecordingApp app(journal);
    AddSubsystems(app, journal);
    ApplicationHost host(core::DefaultAllocator());
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.ExitCode(), 0);

    host.Start(app, nullptr, nullptr);
    EXPECT_TRUE(host.IsRunning());
    EXPECT_TRUE(core::HasGlobalJobSystem());
    // Without a shell and a device no render window is asked for.
    EXPECT_EQ(journal, (Journal{"app:settings", "app:configure", "late:register", "early:register", "early:init",
                                "late:init", "early:ready", "late:ready", "app:startup", "app:launch"}));
    EXPECT_EQ(host.MainRenderWindow(), nullptr);
    EXPECT_TRUE(host.Windows().IsEmpty());

    journal.clear();
    // One default step is 1/60 s; the extra millisecond keeps float rounding from leaving the
    // frame just short of it, so exactly one "app:fixed" is due.
    host.Tick(1.0f / 60.0f + 0.001f);
    EXPECT_EQ(journal, (Journal{"early:begin", "late:begin", "app:fixed", "early:update", "late:update", "app:update",
                                "early:post", "late:post", "early:end", "late:end"}));

    // A second Start changes nothing.
    journal.clear();
    host.Start(app, nullptr, nullptr);
    EXPECT_TRUE(journal.empty());

    host.Stop();
    // Teardown runs against update order, 10 before -10, with the whole prepare pass ahead of the
    // first shutdown. No destroy entries appear, since the subsystems live on until the host
    // itself goes.
    EXPECT_EQ(journal, (Journal{"app:exit", "late:prepare", "early:prepare", "late:shutdown", "early:shutdown",
                                "app:shutdown"}));
    EXPECT_FALSE(host.IsRunning());
    EXPECT_FALSE(core::HasGlobalJobSystem());

    journal.clear();
    host.Stop();
    EXPECT_TRUE(journal.empty());
}

TEST(ApplicationHost, TimeScaleAppliesToTheSubsystemsUpdatesOnlyAndTheStepIsSetEveryFrame)
{
    Journal journal;
    RecordingApp app(journal);
    app.settings.fixedTimeStep = 0.1f;
    AddSubsystems(app, journal);
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, nullptr, nullptr);
    EXPECT_EQ(host.Settings().fixedTimeStep, 0.1f);

    runtime::Context& context = host.Ctx();
    context.SetTimeScale(0.5f);
    // A step set directly on the context lasts until the next tick, which writes the 0.1 from the
    // settings over it.
    context.SetFixedTimeStep(7.0f);
    host.Tick(0.4f);
    EXPECT_EQ(context.FixedTimeStep(), 0.1f);
    // Multiplying by 0.5 is exact in binary floating point, so 0.4f scaled equals 0.2f without a
    // tolerance, while the application below still gets the raw 0.4.
    EXPECT_EQ(context.GetSubsystem<Probe<1>>()->lastUpdateDt, 0.2f);
    EXPECT_EQ(app.updateTimes, (std::vector<float>{0.4f}));
    // 0.2 s of scaled time: two steps of 0.1 s.
    EXPECT_EQ(app.fixedUpdates, 2);
    EXPECT_EQ(app.lastFixedStep, 0.1f);
    host.Stop();
}

TEST(ApplicationHost, FixedStepsCarryTheRemainderAndDropWhatExceedsTheCap)
{
    const struct
    {
        std::vector<float> frames;
        // Running totals, not steps per frame: {4, 5, 5} means 4, then 1, then 0.
        std::vector<int> stepsAfterEach;
    } cases[] = {
        // Below one step alone, over it together.
        {{0.01f, 0.01f}, {0, 1}},
        {{0.06f}, {3}},
        // A frame cut to 0.25 s holds 15 whole steps: 4 run and the other 11 are dropped, so a short
        // frame after it runs at most the one step its own time (and the float remainder) makes up,
        // never the dropped ones.
        {{0.25f, 0.001f, 0.001f}, {4, 5, 5}},
    };
    for (const auto& c : cases)
    {
        // A fresh host per case, so that no remainder of time carries into the next one.
        Journal journal;
        RecordingApp app(journal);
        ApplicationHost host(core::DefaultAllocator());
        host.Start(app, nullptr, nullptr);
        std::vector<int> steps;
        for (float frame : c.frames)
        {
            host.Tick(frame);
            steps.push_back(app.fixedUpdates);
        }
        EXPECT_EQ(steps, c.stepsAfterEach) << c.frames[0];
        host.Stop();
    }
}

TEST(ApplicationHost, LastExitRequestWinsAndSurvivesStop)
{
    Journal journal;
    RecordingApp app(journal);
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, nullptr, nullptr);
    host.RequestExit(3);
    host.RequestExit(0);
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.ExitCode(), 0);
    // A request made after the host has ceased to run still replaces the code, and neither Stop
    // resets it.
    host.RequestExit(5);
    host.Stop();
    EXPECT_EQ(host.ExitCode(), 5);
    host.Stop();
    EXPECT_EQ(host.ExitCode(), 5);
}

TEST(ApplicationHost, ExitRequestedDuringConfigurationLetsStartUpRunToItsEnd)
{
    Journal journal;
    RecordingApp app(journal);
    app.onConfigure = [](runtime::IApplicationHost& host) { host.RequestExit(1); };
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, nullptr, nullptr);
    EXPECT_EQ(Calls(journal, "startup"), (std::vector<std::string>{"app"}));
    EXPECT_EQ(Calls(journal, "launch"), (std::vector<std::string>{"app"}));
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.ExitCode(), 1);
    host.Stop();
}

TEST(ApplicationHost, DestructionWithoutStopShutsTheSubsystemsDown)
{
    Journal journal;
    RecordingApp app(journal);
    AddSubsystems(app, journal);
    {
        ApplicationHost host(core::DefaultAllocator());
        host.Start(app, nullptr, nullptr);
        journal.clear();
    }
    core::ShutdownGlobalJobSystem(); // Stop did not run
    // No "app:" entries: the destructor takes the subsystems down without calling the
    // application's exit and shutdown callbacks.
    EXPECT_EQ(journal, (Journal{"late:prepare", "early:prepare", "late:shutdown", "early:shutdown", "late:destroy",
                                "early:destroy"}));
}

TEST(ApplicationHost, WithoutDeviceOrWindowManagerNoWindowOpensAndNothingIsAsked)
{
    Journal journal;
    RecordingApp app(journal);
    FakeShell shell(journal);
    ASSERT_TRUE(shell.windows.CreateWindow(shell::WindowSettings{}).HasValue());
    FakeShell bare(journal, /*withWindowManager=*/false);
    // The first shell offers a window manager with one window, the second returns null for it. The
    // casts give both pointers one type, as the initializer list needs.
    for (shell::IShell* s : {static_cast<shell::IShell*>(&shell), static_cast<shell::IShell*>(&bare)})
    {
        journal.clear();
        runtime_test::ScopedLogCapture log("Runtime");
        ApplicationHost host(core::DefaultAllocator());
        host.Start(app, s, nullptr);
        EXPECT_EQ(Calls(journal, "main-render-window").size(), 0u);
        EXPECT_EQ(host.OpenWindow(shell::WindowSettings{}, graphics::RenderWindowDesc{}), nullptr);
        host.CloseWindow(nullptr);
        host.Tick(0.016f);
        host.Stop();
        EXPECT_TRUE(log.lines.empty());
        // Checked on the first shell in both rounds: the window made above is still the single
        // one, so none was added or removed.
        EXPECT_EQ(shell.windows.Windows().Size(), 1u);
    }
}
