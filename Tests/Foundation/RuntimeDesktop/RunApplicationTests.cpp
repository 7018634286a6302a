/*
 * Drives the main loop with a fake shell and a recording application, without a graphics device,
 * to pin down when it stops, which exit code it returns and how it measures frame time. Each test
 * runs the loop to its end and then reads the counters or the journal. The journal is built first
 * because both fakes are constructed on it. Callbacks must be set before the run, and while the
 * shell keeps running one of them has to request an exit, or the loop would not return.
 */
#include "Foundation/RuntimeDesktop/RunApplication.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/RuntimeClient/ClientTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation;
using client_test::FakeShell;
using client_test::RecordingApp;
using runtime::RunApplication;
using runtime_test::Calls;
using runtime_test::Journal;

TEST(RunApplication, ExitRequestsEndTheLoopBeforeTheNextFrameWithTheLastCode)
{
    // Codes requested within a single update, with the code expected back. The last request wins
    // even when it is zero: {3, 0} returns 0, not 3.
    const struct
    {
        std::vector<int> requests;
        int code;
    } cases[] = {{{3, 0}, 0}, {{0, 3}, 3}, {{7}, 7}};
    for (const auto& c : cases)
    {
        Journal journal;
        RecordingApp app(journal);
        FakeShell shell(journal);
        app.onUpdate = [&c](runtime::IApplicationHost& host) {
            for (int code : c.requests)
                host.RequestExit(code);
        };
        EXPECT_EQ(RunApplication(app, shell, nullptr), c.code);
        EXPECT_EQ(app.updates, 1);
        EXPECT_EQ(shell.processed, 1);
        EXPECT_EQ(journal.back(), "app:shutdown");
    }
}

TEST(RunApplication, ShellQuitEndsTheLoopAfterTheCurrentFrameWithoutTouchingTheCode)
{
    Journal journal;
    RecordingApp app(journal);
    FakeShell shell(journal);
    app.onUpdate = [&app, &shell](runtime::IApplicationHost&) {
        if (app.updates == 3)
            shell.RequestExit();
    };
    EXPECT_EQ(RunApplication(app, shell, nullptr), 0);
    EXPECT_EQ(app.updates, 3);
    EXPECT_EQ(shell.processed, 3);
}

TEST(RunApplication, ExitRequestedDuringConfigurationEndsBeforeTheFirstFrame)
{
    Journal journal;
    RecordingApp app(journal);
    FakeShell shell(journal);
    app.onConfigure = [](runtime::IApplicationHost& host) { host.RequestExit(1); };
    EXPECT_EQ(RunApplication(app, shell, nullptr), 1);
    // An early request does not cut the start short: startup and launch still run, and exit and
    // shutdown follow in order.
    EXPECT_EQ(journal, (Journal{"app:settings", "app:configure", "app:startup", "app:launch", "app:exit",
                                "app:shutdown"}));
    EXPECT_EQ(shell.processed, 0);
}

TEST(RunApplication, ShellNotRunningAtStartRunsNoFrame)
{
    Journal journal;
    RecordingApp app(journal);
    FakeShell shell(journal);
    shell.running = false;
    EXPECT_EQ(RunApplication(app, shell, nullptr), 0);
    EXPECT_EQ(app.updates, 0);
    EXPECT_EQ(Calls(journal, "shutdown"), (std::vector<std::string>{"app"}));
}

TEST(RunApplication, LongMeasuredFrameIsCutToTheMaximumAndRunsAtMostTheCappedFixedSteps)
{
    Journal journal;
    RecordingApp app(journal);
    FakeShell shell(journal);
    // The first frame's time covers its ProcessEvents: 0.4 s of real time.
    shell.onProcessEvents = [] { core::sys::SleepMilliseconds(400); };
    app.onUpdate = [](runtime::IApplicationHost& host) { host.RequestExit(0); };
    EXPECT_EQ(RunApplication(app, shell, nullptr), 0);
    ASSERT_EQ(app.updateTimes.size(), 1u);
    // The sleep of 0.4 s is cut to 0.25 s before the application sees it, and the fixed updates
    // stop at four.
    EXPECT_EQ(app.updateTimes[0], 0.25f);
    EXPECT_EQ(app.fixedUpdates, 4);
}

TEST(RunApplication, FrameTimesAreMeasuredFromTheMonotonicClock)
{
    Journal journal;
    RecordingApp app(journal);
    FakeShell shell(journal);
    shell.onProcessEvents = [] { core::sys::SleepMilliseconds(20); };
    app.onUpdate = [&app](runtime::IApplicationHost& host) {
        if (app.updates == 3)
            host.RequestExit(0);
    };
    EXPECT_EQ(RunApplication(app, shell, nullptr), 0);
    ASSERT_EQ(app.updateTimes.size(), 3u);
    for (float dt : app.updateTimes)
    {
        // The lower bound sits 1 ms under the 20 ms sleep to tolerate timing error; staying below
        // 0.25 shows that the value was measured and not cut to the maximum.
        EXPECT_GE(dt, 0.019f);
        EXPECT_LT(dt, 0.25f);
    }
}
