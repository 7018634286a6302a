// PlayerApplication: the application the player runs. A default application that first opens one
// game - a project directory ("Project.xml", source content under "Content", cooked under
// "Cooked") or a packed distribution ("Content.pak" with "player.xml" beside it) - and then
// launches it: finds the startup scene, binds the default input map, asks for the scene pass's
// multisampling, applies the bus layout and the user's audio settings, hands the UI fonts and theme
// to the UI, starts the game script, loads the startup scene behind the loading screen, and
// activates it under the player's policy (a scene without a camera gets "PlayerCamera"; the startup
// scene is started with its simulation and becomes the primary scene). The main window takes the
// UI's text input; at exit the game script stops first, so its "exit" runs and its save is written.
//
// Per-user files live in the folder "corvane" under the user data directory, named after the
// project's name when that is a safe file-name token (UserFiles.h), else "project". The user
// settings file is read at launch and written atomically at exit, and only after a launch that
// succeeded, so a failed start never replaces it with defaults.
//
// Native game code: a game's "nativeModule" is loaded only when the command line
// ("--allow-native-module") or the user settings (PlayerUserSettings) allow it, only from a relative path that, links
// resolved, stays inside the game directory.
//
// Owns its file systems, content databases and plug-in host; the subsystems belong to the host's
// context. Main thread only.
#pragma once

#include "Engine/DefaultApp/DefaultApplication.h"
#include "Engine/GameInstance/GameInstance.h"
#include "Engine/Player/PlayerOptions.h"
#include "Engine/Project/ProjectSettings.h"
#include "Foundation/Core/Containers/UniquePtr.h"

namespace foundation::content {
class ContentDatabase;
}
namespace foundation::vfs {
class NativeFileSystem;
class PakFileSystem;
} // namespace foundation::vfs
namespace foundation::runtime {
class PluginHost;
}
namespace foundation::ui {
class View;
class UIDocument;
} // namespace foundation::ui

namespace engine::player {

namespace fr = foundation::runtime;
namespace fs = foundation::scene;

// The default camera a scene without one gets.
inline constexpr foundation::core::StringView kPlayerCameraName = u8"PlayerCamera";
foundation::core::Transform PlayerCameraTransform() noexcept;

// `directory` and `name` with one "/" between them, none added when `directory` is empty or already
// ends in "/" or "\".
String JoinPath(foundation::core::StringView directory, foundation::core::StringView name);

class PlayerApplication final : public engine::runtime::DefaultApplication
{
public:
    explicit PlayerApplication(PlayerOptions options);
    ~PlayerApplication() override;

    void OnStartup(fr::IApplicationHost& host) override;
    void OnLaunch(fr::IApplicationHost& host) override;
    void OnUpdate(fr::IApplicationHost& host, float dt) override;
    void OnExit(fr::IApplicationHost& host) override;
    void OnShutdown(fr::IApplicationHost& host) override;
    void ApplyLoadedSceneActivation(fs::Scene* scene) override;

    // "<name or 'project'>.user.settings.xml".
    String UserSettingsFileName() const;
    // The user folder: "<user data directory>/corvane", or "corvane" when there is none.
    static String UserFolderPath();
    // The user folder joined with UserSettingsFileName().
    String UserSettingsPath() const;

    // The launch's UI step: the project's default and extra UI fonts and its UI theme bound and
    // handed to the UI subsystem, each with its line; nothing without a UI subsystem.
    void BindUiFontsAndTheme();

    // Adds "PlayerCamera" to a scene that has a camera component manager without any camera.
    static void EnsureCameraOn(fs::Scene* scene);

    float ExitAfterSeconds() const noexcept { return m_exitAfterSeconds; }
    const project::ProjectSettings& Project() const noexcept { return m_settings; }
    foundation::content::ContentDatabase* ActiveContent() const noexcept { return m_activeContent; }
    fs::Scene* RunningScene() const noexcept { return m_runningScene; }
    bool Booting() const noexcept { return m_booting; }
    float BootProgress() const noexcept { return m_bootProgress; }
    // The loading screen's root view while it is shown, else null.
    foundation::ui::View* Splash() const noexcept { return m_splash.Get(); }
    // A flex layout with the label "status" ("Loading...") and the progress bar "progress".
    static foundation::core::RefPtr<foundation::ui::UIDocument> DefaultSplashDocument();
    // Sets the progress bar named "progress" below the loading screen's root `root`, when `root` is
    // a group holding one; any other document is shown as it is and never driven.
    static void DriveLoadingProgress(foundation::ui::View* root, float progress);
    // The loading bar's next value, `dt` seconds after it showed `shown`, while the load reports
    // `measured` (its finished share, 0 to 1). Builds finish in lumps, so between them the bar
    // creeps on through the unfinished share, a little every frame; it never goes back and stays
    // below kLoadingHold until the scene runs, when the player shows 1.
    static float NextLoadingProgress(float shown, float measured, float dt) noexcept;
    static constexpr float kLoadingHold = 0.99f;
    // Seconds over which the creep covers about 63 % of the share still unfinished.
    static constexpr float kLoadingCreepSeconds = 4.0f;
    // The game instance the player loads its scenes into.
    // The game runs in the default application's primary instance.
    engine::runtime::GameInstance& Game() noexcept { return Instance(); }

private:
    // Start-up of each form; false (exit code 1 requested) when the game cannot be opened.
    bool OpenDistribution(fr::IApplicationHost& host);
    bool OpenProject(fr::IApplicationHost& host);
    void LoadNativeModule();
    bool NativeModulesAllowed() const;
    // The startup scene asset, or null; `failed` when a "--scene" override did not resolve.
    foundation::content::Instance* FindStartupScene(bool& failed) const;
    void DriveBoot(fr::IApplicationHost& host, float dt);
    // The project's default input map handed to the game instance.
    void BindDefaultInputMap();
    // The manifest's sample count handed to the renderer (2 or more only).
    void RequestMsaa(fr::IApplicationHost& host);
    // The project's bus layout applied to the audio engine.
    void ApplyDefaultBusLayout();
    // The project's startup script class started as the game script, its save file in the user
    // folder.
    void LoadAndStartGameScript();
    // The project's loading document, or the default one when its id is unset or does not bind, as
    // a screen overlay; null without a UI subsystem.
    foundation::core::RefPtr<foundation::ui::View> PushSplash();
    void PopSplash();
    // The loading screen's progress: remembered, and shown through DriveLoadingProgress.
    void DriveSplash(float progress);
    // The audio engine's bus volumes and mutes: read from the user settings at launch, written back
    // at exit; both only when an audio engine exists.
    void ApplyUserAudioSettings(fr::IApplicationHost& host);
    void SaveUserSettings(fr::IApplicationHost& host) const;
    // Whether the user folder takes files, asked before the first file goes there: the folder is
    // made when missing, then a file is created in it and removed. When it does not, one Warning
    // names the folder and the system's reason, and the run keeps no save and writes no user
    // settings. The answer holds for the run.
    bool UserFolderWritable() const;

    String m_gameDirectory;
    String m_sceneOverride;
    float m_exitAfterSeconds = 0.0f;
    fr::IRuntimePlugin* m_plugin = nullptr;
    bool m_allowNativeModule = false;
    // The manifests the entry read (or none), so that no manifest is read twice.
    ManifestReads m_manifests;
    float m_exitElapsed = 0.0f;
    project::ProjectSettings m_settings;
    foundation::core::UniquePtr<fr::PluginHost> m_plugins;
    foundation::core::UniquePtr<foundation::vfs::NativeFileSystem> m_projectFiles;
    foundation::core::UniquePtr<foundation::vfs::PakFileSystem> m_pakFiles;
    foundation::core::UniquePtr<foundation::vfs::NativeFileSystem> m_contentFiles;
    foundation::core::UniquePtr<foundation::vfs::NativeFileSystem> m_cookedFiles;
    foundation::core::UniquePtr<foundation::content::ContentDatabase> m_sourceContent;
    foundation::core::UniquePtr<foundation::content::ContentDatabase> m_cookedContent;
    foundation::content::ContentDatabase* m_activeContent = nullptr;
    fs::Scene* m_runningScene = nullptr;
    engine::runtime::SceneLoadHandle m_load;
    String m_startupScenePath;
    bool m_booting = false;
    float m_bootProgress = 0.0f;
    // Built on the UI subsystem's allocator: dropped before the subsystems shut down.
    foundation::core::RefPtr<foundation::ui::View> m_splash;
    // Set once a launch got its game running (or loading); the user settings are written only then.
    bool m_launched = false;
    // The user folder's answer: 0 not asked yet, 1 writable, -1 not.
    mutable int8_t m_userFolderState = 0;
    fr::IApplicationHost* m_host = nullptr;
};

} // namespace engine::player
