// Test support: the desktop shell on the X display of Scripts/test-env.sh, with a small window.
#pragma once

#include "Foundation/ShellDesktop/DesktopShell.h"

#include <cstdlib>

namespace uishelltest {

inline bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

inline constexpr const char* kNoDisplay = "DISPLAY is unset: this test needs an X display (source Scripts/test-env.sh)";

// A 160 x 120 window on SDL's X11 driver.
inline foundation::core::UniquePtr<foundation::shell::IShell> OpenX11Shell(const char8_t* title)
{
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    foundation::shell::WindowSettings settings;
    settings.title = title;
    settings.width = 160;
    settings.height = 120;
    foundation::core::UniquePtr<foundation::shell::IShell> shell =
        foundation::shell::CreateShell(foundation::core::DefaultAllocator(), settings);
    ::unsetenv("SDL_VIDEODRIVER");
    return shell;
}

} // namespace uishelltest
