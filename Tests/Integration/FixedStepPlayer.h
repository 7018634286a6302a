// The player driven in process at a fixed frame time: the same shell window, device and
// application the player's main builds, but every host frame is handed exactly kFrameTime, so a
// frame counted from the running scene's start always shows the same moment of the game, however
// loaded the machine is. The player's own command line measures its frames; this is the seam the
// animated goldens use instead.
//
// Frames are counted from the first frame in which the scene runs: the scene loads asynchronously,
// and the frames it takes do not move any scene clock. Main thread only; one at a time (the shell
// owns SDL).
#pragma once

#include "Engine/Player/PlayerApplication.h"
#include "Engine/Player/PlayerOptions.h"
#include "Engine/Project/ProjectSettings.h"
#include "Foundation/Graphics/GraphicsDevice.h"
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RuntimeClient/App.h"
#include "Foundation/Shell/Shell.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/FileTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace integration {

inline constexpr float kFrameTime = 1.0f / 60.0f;

// A main window size in place of the manifest's; zero keeps the manifest's.
struct WindowSize
{
    uint32_t width = 0;
    uint32_t height = 0;
};

// For tests that check what the game does, not what it draws: the smallest window the sample
// supports. The software device's frame costs about its pixel count, so such a test's frames take
// a sixth of the time at the sample's own 960 x 540.
inline constexpr WindowSize kLogicWindow{320, 240};

// The device's reports while a fixed-step player runs: Vulkan validation messages, the WebGPU
// library's uncaptured errors and device loss, and the validating wrapper's lines.
struct FixedStepValidation
{
    std::mutex mutex;
    std::vector<std::string> messages;

    static bool Capture(void* self, bool, const char* text)
    {
        bool reported = false;
        for (const char* start : {"[Vulkan ERROR]", "[Vulkan WARN]", "[webgpu] uncaptured error", "[webgpu] device LOST",
                 "[Validation]"})
            reported = reported || std::strncmp(text, start, std::strlen(start)) == 0;
        if (reported)
        {
            auto* log = static_cast<FixedStepValidation*>(self);
            std::lock_guard<std::mutex> lock(log->mutex);
            log->messages.emplace_back(text);
        }
        return false;
    }
};

class FixedStepPlayer
{
public:
    // Opens the window the game's manifest (a project's or a distribution's) asks for and a device
    // of `backend` with validation on (Vulkan's layer; the validating wrapper on both) unless
    // benchmarks switch it off, then starts the player over `gameDir`. Ready() tells whether all of
    // it came up on that backend. A non-zero `window` opens the main window at that size instead.
    explicit FixedStepPlayer(const std::string& gameDir,
                             foundation::graphics::BackendType backend = foundation::graphics::BackendType::Vulkan,
                             bool validate = true, WindowSize window = {})
        : m_app([&] {
              engine::player::PlayerOptions options;
              options.gameDirectory = foundation::core::String(test::View(gameDir));
              return options;
          }())
    {
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        // The member, not the flag: a report captured into anything else locks a stray mutex.
        foundation::rhi::SetLogSink(FixedStepValidation::Capture, &this->validation);
        engine::project::ProjectSettings manifest;
        foundation::vfs::NativeFileSystem files(test::View(gameDir), foundation::core::DefaultAllocator());
        // A distribution's manifest is its player.xml, as the player reads it.
        const bool distribution = std::filesystem::exists(std::filesystem::path(gameDir) / "Content.pak");
        engine::project::LoadProjectSettings(files, manifest, distribution ? u8"player.xml" : u8"Project.xml");
        if (window.width != 0 && window.height != 0)
        {
            manifest.windowWidth = window.width;
            manifest.windowHeight = window.height;
        }
        m_shell = foundation::shell::CreateShell(foundation::core::DefaultAllocator(),
                                                 engine::player::MainWindowSettings(manifest));
        if (!m_shell || !m_shell->MainWindow())
            return;
        foundation::graphics::GraphicsDeviceDesc desc;
        desc.backend = backend;
        desc.validation = validate;
        desc.framesInFlight = 2;
        auto created = foundation::graphics::CreateGraphicsDevice(desc);
        const foundation::rhi::GraphicsApi api = backend == foundation::graphics::BackendType::WebGpu
                                                      ? foundation::rhi::GraphicsApi::WebGpu
                                                      : foundation::rhi::GraphicsApi::Vulkan;
        if (!created.HasValue() || created.Value()->Raw() == nullptr || created.Value()->Raw()->api != api)
            return;
        m_device = static_cast<foundation::core::UniquePtr<foundation::graphics::GraphicsDevice>&&>(created.Value());
        m_app.SetDataRoot(test::View(ENGINE_DATA_DIR));
        m_host.Start(m_app, m_shell.Get(), m_device.Get());
        m_started = true;
    }
    ~FixedStepPlayer()
    {
        if (m_started)
            m_host.Stop();
        foundation::rhi::SetLogSink(nullptr, nullptr);
    }
    FixedStepPlayer(const FixedStepPlayer&) = delete;
    FixedStepPlayer& operator=(const FixedStepPlayer&) = delete;

    bool Ready() const { return m_started; }
    engine::player::PlayerApplication& App() { return m_app; }
    foundation::runtime::ApplicationHost& Host() { return m_host; }
    // The runtime context, for the subsystems the player added.
    foundation::runtime::Context& Ctx() { return m_host.Ctx(); }

    // One frame of exactly kFrameTime; false once the player stopped running.
    bool Frame()
    {
        if (!m_host.IsRunning() || !m_shell->IsRunning())
            return false;
        m_shell->ProcessEvents();
        m_host.Tick(kFrameTime);
        if (m_app.RunningScene())
            ++m_sceneFrames;
        return true;
    }

    // Runs until the scene has run `frame` frames (bounded by `limit` frames in all), then writes
    // the image of that frame to `path`; false when the scene never ran or the shot was not written.
    bool ShootSceneFrame(uint32_t frame, const std::string& path, uint32_t limit = 6000)
    {
        uint32_t spent = 0;
        while (m_sceneFrames + 1 < frame && spent++ < limit)
            if (!Frame())
                return false;
        if (m_sceneFrames + 1 != frame)
            return false;
        std::filesystem::remove(path);
        m_app.CaptureScreenshot(test::View(path));
        // The shot is recorded at the end of the next frame and written in a later one.
        for (uint32_t i = 0; i < 10 && (i == 0 || m_app.Capture().Armed() || m_app.Capture().Recorded()); ++i)
            if (!Frame())
                return false;
        return std::filesystem::exists(path);
    }

    uint32_t SceneFrames() const { return m_sceneFrames; }

    test::LogRecorder log;
    FixedStepValidation validation;

private:
    foundation::core::UniquePtr<foundation::shell::IShell> m_shell;
    foundation::core::UniquePtr<foundation::graphics::GraphicsDevice> m_device;
    engine::player::PlayerApplication m_app;
    foundation::runtime::ApplicationHost m_host{foundation::core::DefaultAllocator()};
    bool m_started = false;
    uint32_t m_sceneFrames = 0;
};

} // namespace integration
