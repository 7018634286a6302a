/*
 * Opens one X connection per window and closes both together, so each successful open needs its
 * own close.
 */
#include "TestWindow.h"

#include <X11/Xlib.h>

namespace foundation::rhi::webgpu_dawn {

bool OpenTestWindow(TestWindow& out, uint32_t width, uint32_t height)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, window);
    // Waits until the server has handled the requests above.
    XSync(display, False);
    out.display = display;
    out.window = window;
    return true;
}

void CloseTestWindow(TestWindow& window)
{
    if (window.display == nullptr)
        return;
    Display* display = static_cast<Display*>(window.display);
    XDestroyWindow(display, static_cast<Window>(window.window));
    XCloseDisplay(display);
    // Clears the pointer, so a second close returns early.
    window = TestWindow{};
}

} // namespace foundation::rhi::webgpu_dawn
