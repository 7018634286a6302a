// Test support: lets a freshly opened shell's real window-system events (mapping, exposure, the
// pointer entering, focus) pass before a test pushes events of its own.
#pragma once

#include "Foundation/Shell/Shell.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>

namespace test {

// Pumps until the shell has seen no event for a while. Quiet is measured in time, longer than SDL
// holds back a focus change on X (about 200 ms), not in a number of pumps.
inline ::testing::AssertionResult SettleShell(foundation::shell::IShell& shell)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastEvent = Clock::now();
    return WaitUntil(
        [&] {
            shell.ProcessEvents();
            if (!shell.Input()->Events().IsEmpty() || !shell.WindowManager()->Events().IsEmpty())
                lastEvent = Clock::now();
            return Clock::now() - lastEvent >= std::chrono::milliseconds(300);
        },
        kEventSeconds, "the window system's start-up events to end", std::chrono::milliseconds(10));
}

} // namespace test
