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

namespace engine::player {

using String = foundation::core::String;

struct PlayerOptions
{
    String gameDirectory;
    String sceneOverride;         // empty without "--scene"
    float exitAfterSeconds = 0.0f; // 0: no automatic exit
    foundation::runtime::IRuntimePlugin* plugin = nullptr;
    // "--allow-native-module": the game's native module may be loaded (off by default).
    bool allowNativeModule = false;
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
// `settings` or static text), its size with 0 raised to 1, Fullscreen and Borderless window modes
// as the shell's exclusive and desktop fullscreen and any other value as a plain window.
foundation::shell::WindowSettings MainWindowSettings(const engine::project::ProjectSettings& settings);

} // namespace engine::player
