#pragma once

// DefaultApplication: the standard engine application the host drives. It settles the engine data
// root, adds the engine subsystems to the runtime context in their fixed order, owns the resource
// manager it creates at start-up, and runs the frame: resource pumping, debug keys (F11 screenshot,
// P profiler report), the "--exit-after" timer, rendering with an optional fixed render resolution
// fitted into the window, and screenshots.
//
// The application owns the primary scene manager, the owned resource manager, the data file system,
// the fitted input source and the screenshot state; the subsystems belong to the runtime context and
// are only referenced. A derived application (the player) overrides the two virtual additions
// OnSystemsReady and ApplyLoadedSceneActivation and calls the base behaviour from its overrides.
// Main thread only.

#include "Engine/Audio/AudioEngine.h"
#include "Engine/DefaultApp/Screenshot.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/RuntimeClient/App.h"
#include "Foundation/Scene/Manager.h"

#include <cstdint>

namespace foundation::content {
class IContentDatabase;
}
namespace foundation::resource {
class ResourceManager;
}
namespace foundation::vfs {
class NativeFileSystem;
}
namespace foundation::input {
class IInputSourceProvider;
}
namespace engine::scene {
class SceneSubsystem;
}
namespace engine::input {
class InputSubsystem;
class FittedInputSource;
} // namespace engine::input
namespace engine::render {
class RenderSubsystem;
}
namespace engine::ui {
class UISubsystem;
}
namespace engine::audio {
class AudioSubsystem;
}

namespace engine::runtime {

namespace fr = foundation::runtime;
namespace fs = foundation::scene;
namespace graphics = foundation::graphics;

// The viewport a fixed render resolution is drawn into: the fit's destination rectangle, x and y
// truncated, width and height at least 1.
struct Viewport
{
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
Viewport ViewportOf(const core::ContentFit& fit) noexcept;

class DefaultApplication : public fr::IApplication, public fs::ISceneObserver
{
public:
    DefaultApplication();
    ~DefaultApplication() override;
    DefaultApplication(const DefaultApplication&) = delete;
    DefaultApplication& operator=(const DefaultApplication&) = delete;

    void OnCommandLine(int argc, char** argv) override;
    void Configure(fr::IApplicationHost& host) override;
    void OnStartup(fr::IApplicationHost& host) override;
    void OnUpdate(fr::IApplicationHost& host, float dt) override;
    void OnRenderWindow(fr::IApplicationHost& host, graphics::FrameContext& frame) override;
    void OnShutdown(fr::IApplicationHost& host) override;

    // Called for every scene once its modules are installed, and again for existing scenes when the
    // resource manager or content database changes.
    void OnSystemsReady(fs::Scene& scene) override;
    // Hands a scene loaded by a game script to the activation policy; null is ignored.
    virtual void ApplyLoadedSceneActivation(fs::Scene* scene);

    // Before Configure.
    void SetDataRoot(core::StringView directory);
    void SetExitAfterSeconds(float seconds) noexcept { m_exitAfterSeconds = seconds; }
    void SetAudioEngineSettings(const engine::audio::AudioEngineSettings& settings) { m_audioSettings = settings; }
    void SetScreenshotOptions(ScreenshotOptions options) { m_screenshotOptions = static_cast<ScreenshotOptions&&>(options); }

    // Content and resources.
    void SetContentDatabase(foundation::content::IContentDatabase* content);
    void SetResourceManager(foundation::resource::ResourceManager* manager) noexcept { m_attachedResources = manager; }
    foundation::resource::ResourceManager* Resources() const noexcept;

    // Fixed render resolution; either size 0 turns it off.
    void SetRenderResolution(uint32_t width, uint32_t height, core::FitMode mode);
    bool HasRenderResolution() const noexcept { return m_renderWidth != 0 && m_renderHeight != 0; }
    foundation::input::IInputSourceProvider* GameInputSource() noexcept;

    void CaptureScreenshot(core::StringView path) { m_capture.Request(path); }

    // Accessors.
    input::InputSubsystem* Input() const noexcept { return m_input; }
    engine::ui::UISubsystem* UI() const noexcept { return m_ui; }
    engine::audio::AudioSubsystem* Audio() const noexcept { return m_audio; }
    engine::render::RenderSubsystem* Render() const noexcept { return m_render; }
    scene::SceneSubsystem* Scenes() const noexcept { return m_scene; }
    fs::SceneManager& PrimaryScenes() noexcept { return m_primaryScenes; }
    core::StringView DataRoot() const noexcept { return core::StringView(m_dataRoot.Data(), m_dataRoot.Size()); }
    foundation::vfs::NativeFileSystem* DataFileSystem() const noexcept { return m_dataFiles.Get(); }
    const ScreenshotCapture& Capture() const noexcept { return m_capture; }

protected:
    // Clears the back buffer to the engine's clear colour while nothing renders scenes.
    void RenderFrame(fr::IApplicationHost& host, graphics::FrameContext& frame);
    // Screenshot scheduling and recording at the end of a rendered frame.
    void FinishFrame(fr::IApplicationHost& host, graphics::FrameContext& frame);

private:
    void SettleDataRoot(fr::IApplicationHost& host);
    void ForEachScene(void (*visit)(DefaultApplication&, fs::Scene&));

    engine::audio::AudioEngineSettings m_audioSettings;
    foundation::content::IContentDatabase* m_content = nullptr;
    foundation::resource::ResourceManager* m_attachedResources = nullptr;
    core::UniquePtr<foundation::resource::ResourceManager> m_ownedResources;
    input::InputSubsystem* m_input = nullptr;
    engine::ui::UISubsystem* m_ui = nullptr;
    uint32_t m_renderWidth = 0;
    uint32_t m_renderHeight = 0;
    core::FitMode m_fitMode = core::FitMode(1);
    core::UniquePtr<input::FittedInputSource> m_fittedInput;
    core::String m_dataRootOverride;
    core::String m_dataRoot;
    core::UniquePtr<foundation::vfs::NativeFileSystem> m_dataFiles;
    engine::audio::AudioSubsystem* m_audio = nullptr;
    engine::render::RenderSubsystem* m_render = nullptr;
    fr::IApplicationHost* m_host = nullptr;
    ScreenshotCapture m_capture;
    ScreenshotOptions m_screenshotOptions;
    uint64_t m_frameCount = 0;
    uint32_t m_shotsTaken = 0;
    bool m_exitAfterShots = false;
    float m_exitAfterSeconds = 0.0f;
    bool m_exitAfterRequested = false;
    float m_elapsed = 0.0f;
    scene::SceneSubsystem* m_scene = nullptr;
    // The primary scenes; the primary game instance takes them over when it lands.
    fs::SceneManager m_primaryScenes;
};

} // namespace engine::runtime
