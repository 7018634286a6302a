#pragma once

// DefaultApplication: the standard engine application the host drives. It settles the engine data
// root, adds the engine subsystems to the runtime context in their fixed order, owns the resource
// manager it creates at start-up, and runs the frame: resource pumping, debug keys (F11 screenshot,
// P profiler report), the "--exit-after" timer, rendering with an optional fixed render resolution
// fitted into the window, and screenshots.
//
// The application owns the game instances (the primary one and any further ones), the owned resource
// manager, the resource factories, the data file system, the fitted input source and the screenshot
// state; the subsystems belong to the runtime context and
// are only referenced. A derived application (the player) overrides the two virtual additions
// OnSystemsReady and ApplyLoadedSceneActivation and calls the base behaviour from its overrides.
// Main thread only.

#include "Foundation/Audio/AudioEngine.h"
#include "Engine/DefaultApp/Screenshot.h"
#include "Engine/GameInstance/GameInstance.h"
#include "Engine/Integration/ScriptPhysicsContactBridge.h"
#include "Engine/UiScript/UiScreenBinding.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/NetManager/NetworkManager.h"
#include "Foundation/NetReplication/StateReplication.h"
#include "Foundation/Resource/ResourceFactory.h"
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
namespace engine::physics {
class PhysicsSubsystem;
}
namespace engine::script {
class ScriptSubsystem;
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

// Spawns the prefab asset `guid` of `database` into `scene` at its root, binding its resources
// through `resources` when set: the new root, or the null handle (no database, an unknown asset, an
// asset without a scene). The spawn behind a replicated prefab, with its sources named.
fs::EntityHandle ResolveNetworkPrefab(foundation::content::IContentDatabase* database,
                                      foundation::resource::ResourceManager* resources, fs::Scene& scene,
                                      const core::Guid& guid);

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
    void SetAudioEngineSettings(const foundation::audio::AudioEngineSettings& settings) { m_audioSettings = settings; }
    const foundation::audio::AudioEngineSettings& AudioEngineSettings() const noexcept { return m_audioSettings; }
    void SetScreenshotOptions(ScreenshotOptions options) { m_screenshotOptions = static_cast<ScreenshotOptions&&>(options); }
    void SetNetworkStartup(const foundation::net::NetworkStartup& startup) { m_networkStartup = startup; }

    // Content and resources.
    void SetContentDatabase(foundation::content::IContentDatabase* content);
    // Attaches a manager owned elsewhere (null detaches it); the UI follows the manager in use.
    void SetResourceManager(foundation::resource::ResourceManager* manager);
    // SetResourceManager, and the engine's factories registered on a manager that is not null.
    void AttachResourceManager(foundation::resource::ResourceManager* manager, fr::IApplicationHost& host);
    foundation::resource::ResourceManager* Resources() const noexcept;
    // Creates the factories of the full engine composition and adds them to `manager`.
    void RegisterStandardFactories(foundation::resource::ResourceManager& manager, fr::IApplicationHost& host);
    const foundation::resource::ResourceFactorySet& Factories() const noexcept { return m_factories; }

    // Game instances. The primary one exists from construction; further ones are created once
    // Configure has run (null before) and are driven and rendered after it, in creation order.
    GameInstance* CreateInstance(bool headless);
    // Null, the primary instance and unknown instances are ignored.
    void ReleaseInstance(GameInstance* instance);
    uint64_t InstanceCount() const noexcept { return m_instances.Size(); }
    // Fills the instance's run binding and its scene-activation policy, replacing what was there.
    void InstallInstanceLoadFacade(GameInstance& instance, fr::IApplicationHost& host);
    // Starts the instance's networking as the network start-up says.
    void ApplyNetworkStartup(GameInstance& instance);
    // Spawns a replicated prefab at the scene's root (ResolveNetworkPrefab) from the content and
    // resources current when it runs; the network id is not used.
    foundation::net::SpawnHandler MakeSpawnResolver();
    // OnSystemsReady for every scene of every instance, the primary first.
    void PointSpawnersAtContent();

    // The primary game instance.
    void SetPrimaryScene(fs::Scene* scene) { m_instance.SetScene(scene); }
    fs::Scene* PrimaryScene() const noexcept { return m_instance.GetScene(); }
    void SetGameScriptErrorHandler(foundation::script::IScriptErrorHandler* handler) noexcept
    {
        m_instance.SetScriptErrorHandler(handler);
    }
    bool StartGameScript(const foundation::script::ScriptClass& scriptClass) { return m_instance.StartScript(scriptClass); }
    void StopGameScript() { m_instance.StopScript(); }
    bool GameScriptRunning() const noexcept { return m_instance.ScriptRunning(); }
    void TickGameScript(fr::IApplicationHost& host, float dt) { m_instance.TickScript(dt, host.Ctx().TimeScale()); }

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
    engine::physics::PhysicsSubsystem* Physics() const noexcept { return m_physics; }
    engine::script::ScriptSubsystem* Scripts() const noexcept { return m_scripts; }
    engine::scene::SceneSubsystem* Scenes() const noexcept { return m_scene; }
    GameInstance& Instance() noexcept { return m_instance; }
    fs::SceneManager& PrimaryScenes() noexcept { return m_instance.Scenes(); }
    engine::net::NetworkManager* Net() const { return m_instance.NetEndpoint(); }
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
    template <typename Visit>
    void ForEachInstance(Visit&& visit);

    foundation::resource::ResourceFactorySet m_factories;
    foundation::audio::AudioEngineSettings m_audioSettings;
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
    engine::uiscript::UiScreenScriptBinding m_screenBinding;
    engine::physics::PhysicsSubsystem* m_physics = nullptr;
    // Installed while both the physics and the script subsystem exist.
    engine::integration::ScriptPhysicsContactBridge m_contactBridge;
    engine::audio::AudioSubsystem* m_audio = nullptr;
    engine::render::RenderSubsystem* m_render = nullptr;
    foundation::net::NetworkStartup m_networkStartup;
    engine::script::ScriptSubsystem* m_scripts = nullptr;
    fr::IApplicationHost* m_host = nullptr;
    ScreenshotCapture m_capture;
    ScreenshotOptions m_screenshotOptions;
    uint64_t m_frameCount = 0;
    uint32_t m_shotsTaken = 0;
    bool m_exitAfterShots = false;
    float m_exitAfterSeconds = 0.0f;
    bool m_exitAfterRequested = false;
    float m_elapsed = 0.0f;
    engine::scene::SceneSubsystem* m_scene = nullptr;
    // Declared last: the instances (further ones first) go before everything their functions use.
    GameInstance m_instance;
    foundation::core::Array<core::UniquePtr<GameInstance>> m_instances;
};

} // namespace engine::runtime
