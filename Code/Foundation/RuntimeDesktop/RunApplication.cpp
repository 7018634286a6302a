/*
 * Feeds measured frame times to the host until the shell or the application ends the loop.
 */
#include "Foundation/RuntimeDesktop/RunApplication.h"

#include "Foundation/Core/Platform/System.h"

namespace foundation::runtime {

int RunApplication(IApplication& app, shell::IShell& shell, graphics::GraphicsDevice* device)
{
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, &shell, device);
    uint64_t last = core::sys::GetTicks();
    if (shell.IsRunning())
    {
        for (;;)
        {
            if (!host.IsRunning())
                break;
            shell.ProcessEvents();
            const uint64_t now = core::sys::GetTicks();
            // Ticks are nanoseconds: a difference of 16,000,000 gives 0.016 s.
            float dt = static_cast<float>(static_cast<double>(now - last) / 1e9);
            last = now;
            // With the default limit a stall of 2 s counts as 0.25 s; the rest is lost, as `last`
            // has already moved on.
            if (dt > host.Settings().maxFrameTime)
                dt = host.Settings().maxFrameTime;
            host.Tick(dt);
            if (!shell.IsRunning())
                break;
        }
    }
    host.Stop();
    return host.ExitCode();
}

} // namespace foundation::runtime
