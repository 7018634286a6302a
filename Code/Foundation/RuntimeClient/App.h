// The two interfaces between an application and the loop that drives it, and the desktop host.
//
// IApplication is what an application implements: its settings, configuration (where it adds its
// subsystems to the context), start-up, launch, the per-frame and fixed updates, rendering into a
// window, exit and shutdown; every callback has a default that does nothing. IApplicationHost is
// what a host offers an application: the runtime context, the shell, the graphics device, render
// windows and the request to exit.
//
// ApplicationHost owns one runtime::Context, the render windows it creates (element 0 is the main
// one) and, between Start and Stop, the process-wide job system. It runs exactly one frame per
// Tick: subsystems' frame calls, fixed updates, the application's update and one render pass per
// drawable window. It does not own the application, the shell or the graphics device, and it
// does not measure time: RunApplication (foundation.runtime.desktop) does.
//
// Main thread only, RequestExit included.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Time/FixedStepper.h"
#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Shell/Shell.h"

#include <cstdint>

namespace foundation::runtime {

struct ApplicationSettings
{
    float fixedTimeStep = 1.0f / 60.0f; // seconds
    float maxFrameTime = 0.25f;         // seconds; longer measured frames are cut to this
    uint32_t maxFixedStepsPerFrame = 4; // further whole steps of a frame are dropped
};

class IApplicationHost;

class IApplication
{
public:
    virtual ~IApplication() = default;

    // Read once by the host's Start.
    virtual ApplicationSettings Settings() const;
    // The main render window's description: BGRA8 sRGB, FIFO presentation, 2 images.
    virtual graphics::RenderWindowDesc MainRenderWindow() const;
    // Called by the program's entry before the loop, never by the host.
    virtual void OnCommandLine(int argc, char** argv);
    // Adds the application's subsystems to host.Ctx(); they start right after.
    virtual void Configure(IApplicationHost& host);
    virtual void OnStartup(IApplicationHost& host);
    virtual void OnLaunch(IApplicationHost& host);
    // `dt`: the frame's unscaled time in seconds.
    virtual void OnUpdate(IApplicationHost& host, float dt);
    // `step`: the fixed time step in seconds; called up to the maximum number of times per frame.
    virtual void OnFixedUpdate(IApplicationHost& host, float step);
    // Records the frame of one render window; `frame` is valid.
    virtual void OnRenderWindow(IApplicationHost& host, graphics::FrameContext& frame);
    // Before the subsystems shut down.
    virtual void OnExit(IApplicationHost& host);
    // After the subsystems shut down.
    virtual void OnShutdown(IApplicationHost& host);
};

class IApplicationHost
{
public:
    virtual ~IApplicationHost() = default;

    virtual Context& Ctx() = 0;
    // May be null.
    virtual shell::IShell* Shell() = 0;
    // May be null.
    virtual graphics::GraphicsDevice* Graphics() = 0;
    // Null when there is none.
    virtual graphics::RenderWindow* MainRenderWindow() = 0;
    // A new shell window with a render window over it; null on failure.
    virtual graphics::RenderWindow* OpenWindow(const shell::WindowSettings& settings,
                                               const graphics::RenderWindowDesc& desc) = 0;
    // The window stays usable until the end of the current frame.
    virtual void CloseWindow(graphics::RenderWindow* window) = 0;
    // Ends the loop before the next frame with `code`; the last request wins.
    virtual void RequestExit(int code) = 0;
};

class ApplicationHost final : public IApplicationHost
{
public:
    // The context is built on `allocator`.
    explicit ApplicationHost(core::IAllocator& allocator) noexcept;
    // Destroys the remaining render windows first to last, then the context (which shuts its
    // subsystems down when Stop did not run).
    ~ApplicationHost() override;
    ApplicationHost(const ApplicationHost&) = delete;
    ApplicationHost& operator=(const ApplicationHost&) = delete;

    // Once: stores the three, takes the application's settings, installs the crash handlers,
    // starts the job system, lets the application configure, starts the context, creates the main
    // render window (only with a shell, a device and a main shell window), then OnStartup and
    // OnLaunch. A RequestExit made meanwhile lets start-up run to its end.
    void Start(IApplication& app, shell::IShell* shell, graphics::GraphicsDevice* device);
    // One frame; `dt` is the measured frame time in seconds.
    void Tick(float dt);
    // Only after Start: OnExit, context shutdown, OnShutdown, render windows destroyed, job system
    // stopped. The exit code stays.
    void Stop();

    const ApplicationSettings& Settings() const noexcept { return m_settings; }
    bool IsRunning() const noexcept { return m_running; }
    int ExitCode() const noexcept { return m_exitCode; }
    core::Span<const core::UniquePtr<graphics::RenderWindow>> Windows() const noexcept;

    // Destroys the render windows whose close was requested, and their shell windows, in the
    // order of the requests; the end of every Tick calls it.
    void FlushPendingCloses();

    Context& Ctx() override { return m_context; }
    shell::IShell* Shell() override { return m_shell; }
    graphics::GraphicsDevice* Graphics() override { return m_device; }
    graphics::RenderWindow* MainRenderWindow() override;
    graphics::RenderWindow* OpenWindow(const shell::WindowSettings& settings,
                                       const graphics::RenderWindowDesc& desc) override;
    // Ignores null and windows already pending.
    void CloseWindow(graphics::RenderWindow* window) override;
    void RequestExit(int code) override;

private:
    void RenderWindows();
    shell::IWindowManager* WindowManager() const;
    int64_t IndexOf(const graphics::RenderWindow* window) const;

    Context m_context;
    ApplicationSettings m_settings;
    IApplication* m_app = nullptr;
    shell::IShell* m_shell = nullptr;
    graphics::GraphicsDevice* m_device = nullptr;
    core::Array<core::UniquePtr<graphics::RenderWindow>> m_windows;
    core::Array<graphics::RenderWindow*> m_pendingCloses;
    bool m_started = false;
    bool m_running = false;
    int32_t m_exitCode = 0;
    core::FixedStepper m_stepper{ApplicationSettings{}.fixedTimeStep, ApplicationSettings{}.maxFixedStepsPerFrame};
};

} // namespace foundation::runtime
