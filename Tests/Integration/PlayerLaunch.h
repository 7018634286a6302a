// The integration tests' way of running the real player binary as a user runs it: one process in a
// private working directory and user data directory, no sound device, the build's leak suppressions,
// a bound for a player that hangs, and its standard output and error collected together. Also the
// sample game's golden screenshots in Golden/, rewritten only by update-goldens.sh.
#pragma once

#include "Support/GoldenImage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The head of a launcher script that drives the player in its window: it starts the player ("$@")
// with its output in "$log" and its process id in $pid, and defines `seen TEXT N`, which waits
// (bounded, about 30 s) until the log holds TEXT N times, false when the player ended first.
inline constexpr const char* kLauncherHead = "log=\"$(mktemp)\"\n"
                                             "\"$@\" >\"$log\" 2>&1 &\n"
                                             "pid=$!\n"
                                             "seen() {\n"
                                             "  for _ in $(seq 300); do\n"
                                             "    [ \"$(grep -c -- \"$1\" \"$log\")\" -ge \"$2\" ] && return 0\n"
                                             "    kill -0 $pid 2>/dev/null || return 1\n"
                                             "    sleep 0.1\n"
                                             "  done\n"
                                             "  return 1\n"
                                             "}\n";

// Its tail: ends the player on SIGTERM, as on a closed window (when it has not ended on its own),
// prints what it logged and exits with its exit code.
inline constexpr const char* kLauncherTail = "kill -TERM $pid 2>/dev/null\n"
                                             "wait $pid; status=$?\n"
                                             "cat \"$log\"; rm -f \"$log\"\n"
                                             "exit $status\n";

// `launcher` (a command ending in a space) run in a network namespace of its own, holding only a
// loopback interface, where the system lets an unprivileged user make one: the players it starts
// then have every port to themselves and meet no other suite's. Elsewhere `launcher` as it is.
inline std::string InOwnNetwork(const std::string& launcher)
{
    static const bool available = std::system("unshare -rn sh -c 'ip link set lo up' >/dev/null 2>&1") == 0;
    if (!available)
        return launcher;
    return "unshare -rn sh -c 'ip link set lo up && exec \"$0\" \"$@\"' " + launcher;
}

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

// A WebGPU frame against the Vulkan golden: within 2/255 per channel, except at most 1 % of the
// pixels within 32/255 (the sampler rules WebGPU lacks: anisotropy 1 with a nearest mip filter,
// clamp to border as clamp to edge, no level-of-detail bias).
inline test::GoldenTolerance WebGpuAgainstVulkan()
{
    test::GoldenTolerance tolerance;
    tolerance.close = 2;
    tolerance.edge = 32;
    tolerance.edgePerMille = 10;
    return tolerance;
}

struct PixelRect
{
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// `image` against `golden` (of the same size) over `regions`, all of the frame when there are none;
// empty when it matches, else how far, naming the frame and a difference image of all of it, kept
// past the test's own folder for a look (ENGINE_TEST_TMP) as `stem`.png and `stem`-difference.png.
inline std::string CompareKeepingTheDifference(const test::Rgba8Image& image, const test::Rgba8Image& golden,
                                               const std::string& stem, test::GoldenTolerance tolerance,
                                               const std::vector<PixelRect>& regions = {})
{
    if (image.width != golden.width || image.height != golden.height)
        return "the frame is " + std::to_string(image.width) + " x " + std::to_string(image.height) + ", the golden " +
               std::to_string(golden.width) + " x " + std::to_string(golden.height);
    std::vector<uint8_t> actual, expected;
    const std::vector<PixelRect> whole = {{0, 0, golden.width, golden.height}};
    for (const PixelRect& region : regions.empty() ? whole : regions)
        for (uint32_t y = region.y; y < region.y + region.height && y < golden.height; ++y)
        {
            const uint32_t end = std::min(region.x + region.width, golden.width);
            if (region.x >= end)
                continue;
            const size_t from = (size_t(y) * golden.width + region.x) * 4, to = (size_t(y) * golden.width + end) * 4;
            actual.insert(actual.end(), image.pixels.begin() + from, image.pixels.begin() + to);
            expected.insert(expected.end(), golden.pixels.begin() + from, golden.pixels.begin() + to);
        }
    const std::string problem = test::CompareWithTolerance(actual.data(), expected.data(), actual.size() / 4, tolerance);
    if (problem.empty())
        return problem;
    const char* tmp = std::getenv("ENGINE_TEST_TMP");
    const std::filesystem::path kept = tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(kept);
    const std::string frame = (kept / (stem + ".png")).string();
    const std::string difference = (kept / (stem + "-difference.png")).string();
    test::WritePng(frame, image.width, image.height, image.pixels.data());
    test::WriteDifferenceImage(difference, image.pixels.data(), golden.pixels.data(), golden.width, golden.height);
    return problem + "; the frame is " + frame + ", the difference " + difference;
}

} // namespace integration
