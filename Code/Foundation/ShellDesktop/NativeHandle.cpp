// Kept apart: SDL_syswm.h brings in the X11 headers, whose macros (None, Status, Bool, ...) would
// clash with engine names in any other file.
#include "Foundation/ShellDesktop/Private/DesktopShellImpl.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace foundation::shell {

NativeWindowHandle QueryNativeHandle(SDL_Window* window) noexcept
{
    NativeWindowHandle handle;
    if (!window)
        return handle;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info))
        return handle;
    switch (info.subsystem)
    {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
        handle.kind = WindowSystem::X11;
        handle.display = info.info.x11.display;
        handle.window = uint64_t(info.info.x11.window);
        break;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
        handle.kind = WindowSystem::Wayland;
        handle.display = info.info.wl.display;
        handle.window = uint64_t(reinterpret_cast<uintptr_t>(info.info.wl.surface));
        break;
#endif
    default: break;
    }
    return handle;
}

} // namespace foundation::shell
