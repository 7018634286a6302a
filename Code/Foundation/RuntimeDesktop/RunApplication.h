// RunApplication: the desktop main loop. It starts an ApplicationHost for the application over
// the shell and the graphics device (which may be null), then, while the shell runs and nobody
// asked to exit, pumps the shell's events, measures the frame on the monotonic clock (cut to the
// application's maximum frame time) and runs one frame; finally it stops the host and returns
// the exit code.
//
// The host's exit request is tested before every frame, the shell's state after every frame: a
// quit from the shell ends the loop after the current frame and leaves the exit code as it was.
// Time spent in configuration, start-up and launch is not counted in the first frame.
//
// Main thread only.
#pragma once

#include "Foundation/RuntimeClient/App.h"

namespace foundation::runtime {

int RunApplication(IApplication& app, shell::IShell& shell, graphics::GraphicsDevice* device);

} // namespace foundation::runtime
