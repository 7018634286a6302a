// The integration tests' way of running the real player binary as a user runs it: one process in a
// private working directory and user data directory, no sound device, the build's leak suppressions,
// a bound for a player that hangs, and its standard output and error collected together. Also the
// sample game's golden screenshots in Golden/, rewritten only by update-goldens.sh.
#pragma once

#include "Support/GoldenImage.h"

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace integration {

inline constexpr const char* kWriteGoldens = "ENGINE_WRITE_INTEGRATION_GOLDENS";
inline constexpr const char* kUpdateGoldens = "Tests/Integration/update-goldens.sh";

inline std::string GoldenPath(const std::string& file)
{
    return std::string(INTEGRATION_GOLDEN_DIR) + "/" + file;
}

struct Outcome
{
    int exitCode = -1;
    std::string output; // standard output and standard error, interleaved
    bool Logged(const std::string& text) const { return output.find(text) != std::string::npos; }
    bool NoDevice() const { return Logged("failed to create the graphics device"); }
};

// `text` as one word for the shell.
inline std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Exit code and output of the shell command `command`.
inline Outcome RunCommand(const std::string& command)
{
    Outcome run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// How one player process is started.
struct PlayerLaunch
{
    std::string workDir;     // its working directory
    std::string userDataDir; // XDG_DATA_HOME, where the per-user folder goes
    std::string environment; // more VAR=value words, or empty
    std::string launcher;    // a command the player is started through (ending in a space), or empty
    std::string player = PLAYER_EXE;
};

inline Outcome RunPlayer(const PlayerLaunch& launch, const std::vector<std::string>& args)
{
    std::string command = "cd " + Quoted(launch.workDir) + " && env XDG_DATA_HOME=" + Quoted(launch.userDataDir) +
                          " SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" + Quoted(LSAN_SUPPRESSIONS);
    if (!launch.environment.empty())
        command += " " + launch.environment;
    // A bound for a player that hangs, well above what a loaded machine needs.
    command += " timeout 120 " + launch.launcher + Quoted(launch.player);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    return RunCommand(command);
}

// The screenshot at `shot` against Golden/`file` within 2/255 per channel, except at most 0.2 % of
// the pixels (edges) by up to 16/255; empty when it matches. With ENGINE_WRITE_INTEGRATION_GOLDENS
// set (update-goldens.sh) and `writes`, the screenshot becomes the golden instead.
inline std::string CompareShotWithGolden(const test::Rgba8Image& shot, const std::string& file, bool writes = true)
{
    return test::CompareWithGolden(GoldenPath(file), shot.pixels.data(), shot.pixels.size(), shot.width, shot.height,
                                   writes ? kWriteGoldens : nullptr, kUpdateGoldens);
}

} // namespace integration
