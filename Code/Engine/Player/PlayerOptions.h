// What the player's command line and game directory decide before the application exists: the
// game directory (named or discovered), the startup scene override, the automatic exit time, GPU
// validation, and the main window's settings from the manifest.
//
// Every scan is exact and case-sensitive over argv[1] … argv[argc − 1]; arguments that match
// nothing are ignored. Main thread.
#pragma once

#include "Engine/Project/ProjectSettings.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Shell/ShellTypes.h"

namespace foundation::runtime {
class IRuntimePlugin;
}
namespace foundation::vfs {
class IFileSystem;
}

namespace engine::player {

using String = foundation::core::String;

// One manifest file of the game directory as it was read: the load's result, why it failed (fit to
// quote), and the record (the defaults unless the load succeeded).
struct ManifestRead
{
    foundation::core::ErrorCode status = foundation::core::ErrorCode::NotFound;
    String reason;
    engine::project::ProjectSettings settings;
};

// The game directory's two manifests, "player.xml" and "Project.xml", each read at most once in a
// run: the entry reads them to size the window and hands them to the application, which takes the
// same records, so a manifest's own warnings show once. Any other name is read at every call.
class ManifestReads
{
public:
    // The read of `name` in `files` (the game directory), made at the first call for that name.
    const ManifestRead& Load(foundation::vfs::IFileSystem& files, foundation::core::StringView name);

private:
    bool m_playerRead = false;
    bool m_projectRead = false;
    ManifestRead m_player;
    ManifestRead m_project;
    ManifestRead m_other;
};

struct PlayerOptions
{
    String gameDirectory;
    String sceneOverride;         // empty without "--scene"
    float exitAfterSeconds = 0.0f; // 0: no automatic exit
    foundation::runtime::IRuntimePlugin* plugin = nullptr;
    // "--allow-native-module": the game's native module may be loaded (off by default).
    bool allowNativeModule = false;
    // The manifests the entry has read already.
    ManifestReads manifests;
};

// Whether "--version" stands anywhere from argv[1] on.
bool HasVersionArgument(int argc, char** argv);

// argv[1] when there is one and it does not begin with '-'; otherwise the first of ".", the
// executable's directory, that holds an entry "Content.pak" or "Project.xml"; otherwise
// "EditorProject", unchecked.
String FindGameDirectory(int argc, char** argv);

// "--scene" and "--exit-after" at positions 1 … argc − 2 (only with at least three arguments); the
// last occurrence wins and a value is examined as an option name too. "--exit-after" reads its
// value like C strtod: a text that is no number gives 0.
void ReadSceneAndExitAfter(int argc, char** argv, PlayerOptions& options);

// Whether "--allow-native-module" stands anywhere from argv[1] on.
bool NativeModulesAllowedByArguments(int argc, char** argv);

// The last of "--gpu-validation" (true) and "--no-gpu-validation" (false); false without either.
bool GpuValidationFromArguments(int argc, char** argv);

// The main window for a manifest: its name as the title ("Player" when empty; the view points into
// `settings` or static text), its size (a size with a zero side is unusable: the default
// 1280 x 720 instead, with a Warning), Fullscreen and Borderless window modes as the shell's
// exclusive and desktop fullscreen and any other value as a plain window.
foundation::shell::WindowSettings MainWindowSettings(const engine::project::ProjectSettings& settings);

} // namespace engine::player
