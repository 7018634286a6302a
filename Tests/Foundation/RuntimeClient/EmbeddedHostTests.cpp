/*
 * Checks the host handed to an application that runs inside another application host. It lends the
 * outer host's shell and device, works on a separate context, refuses to open windows, and passes
 * exit requests to a handler instead of the outer host. Refusals and unhandled requests are
 * observed as captured log lines.
 */
#include "Foundation/RuntimeClient/EmbeddedHost.h"

#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/RuntimeClient/ClientTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation;
using client_test::FakeShell;
using runtime::EmbeddedApplicationHost;
using runtime_test::Journal;
using runtime_test::ScopedLogCapture;

TEST(EmbeddedApplicationHost, LendsTheOuterShellAndDeviceButRefusesWindows)
{
    Journal journal;
    FakeShell shell(journal);
    auto device = graphics::CreateNullGraphicsDevice(2);
    ASSERT_TRUE(device.HasValue());
    runtime::ApplicationHost outer(core::DefaultAllocator());
    client_test::RecordingApp outerApp(journal);
    outer.Start(outerApp, &shell, device.Value().Get());

    runtime::Context inner(core::DefaultAllocator());
    EmbeddedApplicationHost host(outer, inner);
    EXPECT_EQ(&host.Ctx(), &inner);
    EXPECT_EQ(host.Shell(), &shell);
    EXPECT_EQ(host.Graphics(), device.Value().Get());
    EXPECT_EQ(host.MainRenderWindow(), nullptr);

    // Capturing starts after outer.Start, so the lines hold nothing the outer host may have logged
    // while starting.
    ScopedLogCapture log("Runtime");
    EXPECT_EQ(host.OpenWindow(shell::WindowSettings{}, graphics::RenderWindowDesc{}), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[Warning] embedded app requested an OS window - refused"}));
    EXPECT_TRUE(shell.windows.Windows().IsEmpty());
    host.CloseWindow(nullptr);
    outer.Stop();
}

TEST(EmbeddedApplicationHost, ExitRequestsGoToTheHandlerOrAreReported)
{
    Journal journal;
    FakeShell shell(journal);
    runtime::ApplicationHost outer(core::DefaultAllocator());
    runtime::Context inner(core::DefaultAllocator());
    EmbeddedApplicationHost host(outer, inner);

    ScopedLogCapture log("Runtime");
    host.RequestExit(4);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[Warning] embedded app requested exit(4) - no handler"}));

    std::vector<int> first;
    std::vector<int> second;
    host.SetExitHandler([&first](int code) { first.push_back(code); });
    host.RequestExit(2);
    // Replaces the first handler rather than adding to it: 2 stays with the first, -1 reaches just
    // the second.
    host.SetExitHandler([&second](int code) { second.push_back(code); });
    host.RequestExit(-1);
    EXPECT_EQ(first, (std::vector<int>{2}));
    EXPECT_EQ(second, (std::vector<int>{-1}));
    EXPECT_EQ(log.lines.size(), 1u);
    // The outer loop is not asked to end.
    EXPECT_EQ(outer.ExitCode(), 0);

    // An empty function takes the handler away, so the request for 9 is logged again and the count
    // goes from 1 to 2.
    host.SetExitHandler({});
    host.RequestExit(9);
    EXPECT_EQ(log.lines.size(), 2u);
}
