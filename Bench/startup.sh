#!/usr/bin/env bash
# Start-up of the sample game, over 10 runs, medians of each figure:
#   - start to the first presented frame of the running scene: from process start (the fork that
#     runs the player) to the return of the first vkQueuePresentKHR after the player has logged
#     "running scene" (its startup scene loads asynchronously; the frames before show no scene),
#     stamped by a small preloaded probe that only notes that log line as it is written, reads the
#     monotonic clock at that present and passes the calls on;
#   - whole run: process start to exit; the probe then asks the player to quit (SIGTERM, as a closed
#     window does), so this adds the frame's end and the shutdown (settings written, device and
#     window closed);
#   - peak resident memory of the process.
# Beside it, in the same runs (alternating, so all see the same machine load), the floor:
# Bench/startup_floor.c, the least any Vulkan game on SDL2 does before its first frame (window,
# instance, surface, device, swap chain, one cleared image presented), stamped by the same probe at
# its first present, in two orders: serial (each step after the other), and overlapped (instance and
# device on a second thread while the window opens, as the player does), the least the driver's
# start-up allows here. The ratios player / floor tell how much of the start-up is the engine's own.
#
# On Vulkan (lavapipe) under Xvfb when the player shows its running scene in a window there, else
# on the null graphics device, which presents nothing (then only the whole run, up to the running
# scene, is timed); the output says which.
# Goals: the first presented frame of the running scene <= 1.15 x the overlapped floor's, and
# <= 100 MiB.
#
# Beside Vulkan, in the same runs, the player with "--webgpu" when the WebGPU library beside it
# shows the running scene here: the same figures, its first present stamped at the return of the
# library's wgpuSurfacePresent (the library drives Vulkan through pointers of its own, so the probe
# wraps the entry point the engine looks up instead). Goals: <= 1.3 x Vulkan's time to the first
# presented frame and <= 1.5 x its peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."
player=${PLAYER:-build/release/bin/player}
game=Samples/Courtyard
runs=${RUNS:-10}
[ -x "$player" ] || { echo "startup: build the player first (cmake --build --preset default --target player)" >&2; exit 1; }

source Scripts/test-env.sh

# The present probe: built here so that it matches this machine's Vulkan headers and libc.
present_probe=""
if command -v cc >/dev/null 2>&1; then
  cat >"$ENGINE_TEST_HOME/present_probe.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

/* With STARTUP_PRESENT_AFTER set, only a present after a write of that text counts, and the
 * process is asked to quit once it is stamped. */
static volatile int g_seen;
static int g_stamped;

static void stamp_present(void)
{
    const char* path = getenv("STARTUP_PRESENT_STAMP");
    const char* after = getenv("STARTUP_PRESENT_AFTER");
    if (g_stamped || !path || (after && !g_seen))
        return;
    g_stamped = 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* out = fopen(path, "w");
    if (out)
    {
        fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        fclose(out);
    }
    if (after)
        raise(SIGTERM);
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*next)(int, const void*, size_t);
    if (!next)
        next = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* after = getenv("STARTUP_PRESENT_AFTER");
    if (!g_seen && after && (fd == 1 || fd == 2) && memmem(data, size, after, strlen(after)))
        g_seen = 1;
    return next(fd, data, size);
}

VkResult vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info)
{
    static PFN_vkQueuePresentKHR next;
    if (!next)
        next = (PFN_vkQueuePresentKHR)dlsym(RTLD_NEXT, "vkQueuePresentKHR");
    const VkResult result = next(queue, info);
    stamp_present();
    return result;
}

/* The engine looks the WebGPU library's entry points up by name: its present is wrapped there. Only
 * the lookup that finds it in libwgpu_native.so is wrapped, not the library's own lookups below. */
typedef int (*SurfacePresent)(void*);
static SurfacePresent g_surface_present;

static int probe_surface_present(void* surface)
{
    const int result = g_surface_present(surface);
    stamp_present();
    return result;
}

void* dlsym(void* handle, const char* name)
{
    static void* (*next)(void*, const char*);
    if (!next)
        next = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!next)
        next = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    void* found = next(handle, name);
    Dl_info from;
    if (found && name && strcmp(name, "wgpuSurfacePresent") == 0 && dladdr(found, &from) && from.dli_fname &&
        strstr(from.dli_fname, "libwgpu_native.so"))
    {
        g_surface_present = (SurfacePresent)found;
        return (void*)probe_surface_present;
    }
    return found;
}
C
  if cc -O2 -shared -fPIC -o "$ENGINE_TEST_HOME/present_probe.so" "$ENGINE_TEST_HOME/present_probe.c" -ldl 2>/dev/null; then
    present_probe="$ENGINE_TEST_HOME/present_probe.so"
  fi
fi

# The floor, built here for the same reason, at the optimisation any release game would ship with.
floor=""
if [ -n "$present_probe" ] && pkg-config --exists sdl2 vulkan 2>/dev/null; then
  # shellcheck disable=SC2046
  if cc -O2 -o "$ENGINE_TEST_HOME/startup_floor" Bench/startup_floor.c $(pkg-config --cflags --libs sdl2 vulkan) 2>/dev/null \
     && "$ENGINE_TEST_HOME/startup_floor" >/dev/null 2>&1 && "$ENGINE_TEST_HOME/startup_floor" --overlap >/dev/null 2>&1; then
    floor="$ENGINE_TEST_HOME/startup_floor"
  fi
fi

python3 - "$runs" "$present_probe" "$ENGINE_TEST_HOME/present.stamp" "$floor" "$player" "$game" <<'PY'
import os, signal, statistics, subprocess, sys, time
runs, probe, stamp, floor, player, game = sys.argv[1:]
running = "running scene '"  # the player's line once its startup scene runs
bound = ["--exit-after", "60"]  # a player that never shows its scene still ends
plain = dict(os.environ)
stamped = dict(plain)
if probe:
    stamped["LD_PRELOAD"] = probe + (" " + plain["LD_PRELOAD"] if plain.get("LD_PRELOAD") else "")
    stamped["STARTUP_PRESENT_STAMP"] = stamp
at_scene = dict(stamped, STARTUP_PRESENT_AFTER=running)

def start(argv, env, watch):
    """Starts `argv`; with `watch`, reads its output and asks it to quit once the scene runs."""
    if not watch:
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        return child, ""
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True,
                             errors="replace")
    lines, seen = [], False
    for line in child.stdout:
        lines.append(line)
        if not seen and running in line:
            seen = True
            child.send_signal(signal.SIGTERM)
    return child, "".join(lines)

# Vulkan when the player shows its running scene in a window here, else the null device.
child, output = start([player, game, "--vulkan", *bound], plain, True)
child.wait()
vulkan = running in output and not any(failure in output for failure in (
    "failed to create the main render window", "failed to create the graphics device"))
backend = ["--vulkan"] if vulkan else ["--null-gpu"]
device = f"Vulkan under Xvfb ({os.environ.get('DISPLAY')})" if vulkan else \
    "null graphics device (no Vulkan window surface here)"
probe = probe if vulkan else ""
floor = floor if vulkan else ""
# WebGPU beside it when its library shows the running scene here too.
webgpu = False
if vulkan and probe:
    child, output = start([player, game, "--webgpu", *bound], plain, True)
    child.wait()
    webgpu = running in output and not any(failure in output for failure in (
        "failed to create the main render window", "failed to create the graphics device",
        "WebGPU cannot draw without"))

def run(argv, what, env, watch=False):
    """One start: (ms to the stamped present or None, ms whole run, peak RSS in MiB)."""
    if os.path.exists(stamp):
        os.remove(stamp)
    begin = time.monotonic_ns()  # the clock the probe reads
    child, _ = start(argv, env, watch)
    _, status, usage = os.wait4(child.pid, 0)
    whole = (time.monotonic_ns() - begin) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup: {what} exited with {os.waitstatus_to_exitcode(status)}")
    present = None
    if probe:
        try:
            with open(stamp) as f:
                present = (int(f.read()) - begin) / 1e6
        except (OSError, ValueError):
            sys.exit(f"startup: {what} presented no frame" + (" of its running scene" if env is at_scene else ""))
    return present, whole, usage.ru_maxrss / 1024.0  # KiB -> MiB

presents, wholes, peaks = [], [], []
webgpu_presents, webgpu_wholes, webgpu_peaks = [], [], []
floors = {"serial": ([], []), "overlapped": ([], [])}
for _ in range(int(runs)):
    if floor:
        for order, argv in (("serial", [floor]), ("overlapped", [floor, "--overlap"])):
            present, whole, _ = run(argv, f"the {order} floor", stamped)
            floors[order][0].append(present)
            floors[order][1].append(whole)
    present, whole, peak = run([player, game, *backend, *bound], "the player", at_scene if probe else plain,
                               watch=not probe)
    if present is not None:
        presents.append(present)
    wholes.append(whole)
    peaks.append(peak)
    if webgpu:
        present, whole, peak = run([player, game, "--webgpu", *bound], "the player on WebGPU", at_scene)
        webgpu_presents.append(present)
        webgpu_wholes.append(whole)
        webgpu_peaks.append(peak)
print(f"device: {device}")
print(f"runs: {runs}")
if presents:
    print(f"per run, ms to the first presented frame of the running scene: {' '.join(f'{t:.1f}' for t in presents)}")
print(f"per run, ms whole run: {' '.join(f'{t:.1f}' for t in wholes)}")
if presents:
    print(f"median start to the first presented frame of the running scene: {statistics.median(presents):.1f} ms")
else:
    print("median start to the first presented frame of the running scene: not measured (no Vulkan present here)")
print(f"median whole run (start to exit after the first frame of the running scene): {statistics.median(wholes):.1f} ms")
peak = statistics.median(peaks)
print(f"median peak RSS: {peak:.1f} MiB (goal <= 100 MiB: {'met' if peak <= 100 else 'not met'})")
if floor:
    player_present, player_whole = statistics.median(presents), statistics.median(wholes)
    for order, (floor_presents, floor_wholes) in floors.items():
        floor_present, floor_whole = statistics.median(floor_presents), statistics.median(floor_wholes)
        ratio = player_present / floor_present
        goal = f" (goal <= 1.15: {'met' if ratio <= 1.15 else 'not met'})" if order == "overlapped" else ""
        print(f"per run, {order} floor ms to first presented frame: {' '.join(f'{t:.1f}' for t in floor_presents)}")
        print(f"median {order} floor start to first presented frame: {floor_present:.1f} ms "
              f"(player / floor: {ratio:.2f}{goal}, player - floor: {player_present - floor_present:+.1f} ms)")
        print(f"median {order} floor whole run: {floor_whole:.1f} ms (player / floor: {player_whole / floor_whole:.2f})")
else:
    print("floor: not measured (needs Vulkan here, the present probe, a C compiler and the SDL2 and Vulkan "
          "development files)")
if webgpu:
    present, whole, peak = (statistics.median(v) for v in (webgpu_presents, webgpu_wholes, webgpu_peaks))
    time_ratio, peak_ratio = present / statistics.median(presents), peak / statistics.median(peaks)
    print(f"per run, WebGPU ms to the first presented frame of the running scene: "
          f"{' '.join(f'{t:.1f}' for t in webgpu_presents)}")
    print(f"median WebGPU start to the first presented frame of the running scene: {present:.1f} ms "
          f"(WebGPU / Vulkan: {time_ratio:.2f}, goal <= 1.3: {'met' if time_ratio <= 1.3 else 'not met'})")
    print(f"median WebGPU whole run: {whole:.1f} ms (WebGPU / Vulkan: {whole / statistics.median(wholes):.2f})")
    print(f"median WebGPU peak RSS: {peak:.1f} MiB "
          f"(WebGPU / Vulkan: {peak_ratio:.2f}, goal <= 1.5: {'met' if peak_ratio <= 1.5 else 'not met'})")
else:
    print("WebGPU: not measured (needs Vulkan here, the present probe and the WebGPU library beside the "
          "player showing the running scene)")
PY
