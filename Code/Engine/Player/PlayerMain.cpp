#include "Engine/Player/PlayerMain.h"

#include "Engine/Player/Version.h"

#include <cstdio>
#include <cstring>

namespace engine::player {

int PlayerMain(int argc, char** argv, foundation::runtime::IRuntimePlugin* /*plugin*/)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--version") == 0)
        {
            std::printf("Player %.*s (build %s)\n", 5, kEngineVersionString, BuildStamp());
            return 0;
        }
    }
    std::fprintf(stderr, "Player %s: running a game is not available in this build yet; try --version\n",
                 kEngineVersionString);
    return 1;
}

} // namespace engine::player
