/*
 * Drives one application through start-up, frames and shutdown, weaving its callbacks between the
 * calls to the context that runs its subsystems. Start stores the application, shell and device
 * that Tick and Stop then work with, so it has to come first. Tick runs the updates, then draws
 * the windows if there is a device, and destroys windows queued for closing as its last step.
 * CloseWindow only queues and RequestExit only sets a flag and a code, so a callback can use
 * either without cutting short the frame it runs in.
 */
#include "Foundation/RuntimeClient/App.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/Crash.h"
#include "Foundation/Core/Threading/JobSystem.h"

namespace foundation::runtime {

// ---- IApplication defaults ---------------------------------------------------------------------

ApplicationSettings IApplication::Settings() const
{
    return ApplicationSettings{};
}

graphics::RenderWindowDesc IApplication::MainRenderWindow() const
{
    return graphics::RenderWindowDesc{};
}

void IApplication::OnCommandLine(int, char**) {}
void IApplication::Configure(IApplicationHost&) {}
void IApplication::OnStartup(IApplicationHost&) {}
void IApplication::OnLaunch(IApplicationHost&) {}
void IApplication::OnUpdate(IApplicationHost&, float) {}
void IApplication::OnFixedUpdate(IApplicationHost&, float) {}
void IApplication::OnRenderWindow(IApplicationHost&, graphics::FrameContext&) {}
void IApplication::OnExit(IApplicationHost&) {}
void IApplication::OnShutdown(IApplicationHost&) {}

// ---- ApplicationHost ---------------------------------------------------------------------------

ApplicationHost::ApplicationHost(core::IAllocator& allocator) noexcept : m_context(allocator) {}

ApplicationHost::~ApplicationHost()
{
    m_pendingCloses.Destroy();
    for (uint64_t i = 0; i < m_windows.Size(); ++i)
        m_windows[i].Reset();
    m_windows.Destroy();
    // The context goes last, as a member, shutting down and destroying its subsystems if needed.
}

void ApplicationHost::Start(IApplication& app, shell::IShell* shell, graphics::GraphicsDevice* device)
{
    if (m_started)
        return;
    m_app = &app;
    m_shell = shell;
    m_device = device;
    m_settings = app.Settings();
    // The settings change only here, so the stepper is built once with them.
    m_stepper = core::FixedStepper(m_settings.fixedTimeStep, m_settings.maxFixedStepsPerFrame);
    // Set before any callback except Settings, so a RequestExit made in Configure, OnStartup or
    // OnLaunch is not overwritten and the loop ends before its first frame.
    m_running = true;

    core::sys::InstallCrashBacktrace();
    core::InitGlobalJobSystem(0);

    // Configure comes before the context's start-up so that the subsystems it adds are there to be
    // started.
    app.Configure(*this);
    m_context.Startup();

    // Without a device the window manager is not even asked, so the host then runs with no render
    // window.
    shell::IWindowManager* windows = m_device != nullptr ? WindowManager() : nullptr;
    if (shell::IWindow* mainWindow = windows != nullptr ? windows->MainWindow() : nullptr)
    {
        const graphics::RenderWindowDesc desc = app.MainRenderWindow();
        auto created = m_device->CreateRenderWindow(*mainWindow, desc);
        if (created.HasValue())
            m_windows.PushBack(std::move(created.Value()));
        else
            core::Logf(core::LogLevel::Error, u8"Runtime",
                       u8"failed to create the main render window (surface/swap chain) - the application runs but "
                       u8"renders NOTHING");
    }

    app.OnStartup(*this);
    app.OnLaunch(*this);
    m_started = true;
}

void ApplicationHost::Tick(float dt)
{
    if (m_app == nullptr)
        return; // never started: there is nobody to drive
    m_context.BeginFrame(dt);
    const float scaled = m_context.TimeScale() * dt;
    m_context.SetFixedTimeStep(m_settings.fixedTimeStep);
    // Scaled time feeds the stepper, so a time scale of 0.5 halves the rate of fixed steps but not
    // their length. With the default settings and a scale of 1, a frame of 0.11 s holds six whole
    // steps of 1/60 s, of which four run.
    const uint32_t steps = m_stepper.Advance(scaled);
    for (uint32_t i = 0; i < steps; ++i)
        m_app->OnFixedUpdate(*this, m_settings.fixedTimeStep);
    m_context.Update(scaled);
    // The application gets the unscaled time, while the subsystems on either side get the scaled
    // one.
    m_app->OnUpdate(*this, dt);
    m_context.PostUpdate(scaled);
    if (m_device != nullptr)
        RenderWindows();
    m_context.EndFrame();
    // Comes after rendering and EndFrame, so a window closed during this frame stays valid for all
    // of its callbacks.
    FlushPendingCloses();
}

void ApplicationHost::RenderWindows()
{
    // By index: the application may open windows while it renders.
    for (uint64_t i = 0; i < m_windows.Size(); ++i)
    {
        // The raw pointer stays good if OnRenderWindow opens a window and the array grows; a
        // reference to the array element would not.
        graphics::RenderWindow* window = m_windows[i].Get();
        shell::IWindow* shellWindow = window->Window();
        const uint32_t width = shellWindow->Width();
        const uint32_t height = shellWindow->Height();
        // A window with a zero side, such as a minimised one, keeps its old size here, and coming
        // back at that same size causes no resize.
        if (width != 0 && height != 0 && (width != window->width || height != window->height))
        {
            window->width = width;
            window->height = height;
            // Frames still in flight may use the old swap chain images, so the GPU has to finish
            // before they are replaced.
            if (rhi::Device* device = m_device->Raw())
                device->WaitIdle();
            static_cast<void>(window->Swap()->Resize(width, height)); // a failure is retried by acquisition
        }
        graphics::FrameContext frame = window->BeginFrame();
        // A frame that could not begin is skipped whole: no callback and no EndFrame for this
        // window, while the other windows still draw.
        if (!frame.valid)
            continue;
        m_app->OnRenderWindow(*this, frame);
        window->EndFrame(frame);
    }
    // Once per pass, not per window, and also when no window could draw.
    m_device->AdvanceFrame();
}

void ApplicationHost::Stop()
{
    if (!m_started)
        return;
    m_app->OnExit(*this);
    m_context.Shutdown();
    m_app->OnShutdown(*this);
    // The queued pointers would dangle once the windows below are gone. OnShutdown may still have
    // queued some, so this follows it.
    m_pendingCloses.Clear();
    for (uint64_t i = 0; i < m_windows.Size(); ++i)
        m_windows[i].Reset();
    m_windows.Clear();
    core::ShutdownGlobalJobSystem();
    m_started = false;
    m_running = false;
}

core::Span<const core::UniquePtr<graphics::RenderWindow>> ApplicationHost::Windows() const noexcept
{
    // Looks straight into the array, so opening or closing a window can invalidate the span.
    return core::Span<const core::UniquePtr<graphics::RenderWindow>>(m_windows.Data(), m_windows.Size());
}

graphics::RenderWindow* ApplicationHost::MainRenderWindow()
{
    return m_windows.Size() != 0 ? m_windows[0].Get() : nullptr;
}

shell::IWindowManager* ApplicationHost::WindowManager() const
{
    return m_shell != nullptr ? m_shell->WindowManager() : nullptr;
}

int64_t ApplicationHost::IndexOf(const graphics::RenderWindow* window) const
{
    for (uint64_t i = 0; i < m_windows.Size(); ++i)
    {
        if (m_windows[i].Get() == window)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// Works in two steps, the shell window first and the render window over it second; if the second
// fails, the first is undone.
graphics::RenderWindow* ApplicationHost::OpenWindow(const shell::WindowSettings& settings,
                                                    const graphics::RenderWindowDesc& desc)
{
    shell::IWindowManager* windows = WindowManager();
    if (windows == nullptr || m_device == nullptr)
        return nullptr;
    auto shellWindow = windows->CreateWindow(settings);
    if (!shellWindow.HasValue() || shellWindow.Value() == nullptr)
        return nullptr;
    auto created = m_device->CreateRenderWindow(*shellWindow.Value(), desc);
    if (!created.HasValue())
    {
        windows->DestroyWindow(shellWindow.Value());
        // Flushed at once, since no render window was made that could still need the shell window.
        windows->FlushDestroyed();
        return nullptr;
    }
    m_windows.PushBack(std::move(created.Value()));
    return m_windows.Back().Get();
}

void ApplicationHost::CloseWindow(graphics::RenderWindow* window)
{
    if (window == nullptr)
        return;
    for (graphics::RenderWindow* pending : m_pendingCloses)
    {
        if (pending == window)
            return;
    }
    m_pendingCloses.PushBack(window);
}

void ApplicationHost::FlushPendingCloses()
{
    if (m_pendingCloses.IsEmpty())
        return;
    shell::IWindowManager* windows = WindowManager();
    for (graphics::RenderWindow* window : m_pendingCloses)
    {
        // Only the host's own render windows are touched: a pointer it does not hold (one closed
        // in an earlier frame, or never opened here) may dangle and is never read.
        const int64_t index = IndexOf(window);
        if (index < 0)
            continue;
        // Read now, because the render window that holds this pointer is destroyed before the
        // shell window is.
        shell::IWindow* shellWindow = window->Window();
        core::UniquePtr<graphics::RenderWindow> doomed = std::move(m_windows[static_cast<uint64_t>(index)]);
        m_windows.RemoveAt(static_cast<uint64_t>(index));
        // The render window presents to the shell window, so it has to go first.
        doomed.Reset();
        if (windows != nullptr)
            windows->DestroyWindow(shellWindow);
    }
    m_pendingCloses.Clear();
    if (windows != nullptr)
        windows->FlushDestroyed();
}

void ApplicationHost::RequestExit(int code)
{
    // Nothing stops here: the current frame runs to its end, and the loop sees the flag through
    // IsRunning before the next one.
    m_running = false;
    m_exitCode = code;
}

} // namespace foundation::runtime
