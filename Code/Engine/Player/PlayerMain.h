// The player executable's entry: answers "--version" and runs the game named on the command line.
#pragma once

namespace foundation::runtime {
class IRuntimePlugin;
}

namespace engine::player {

// Returns the process exit code. `plugin` is an optional statically linked game module.
int PlayerMain(int argc, char** argv, foundation::runtime::IRuntimePlugin* plugin);

} // namespace engine::player
