#!/usr/bin/env bash
# Start-up of the sample game, over 10 runs, medians of each figure:
#   - start to first presented frame: from process start (the fork that runs the player) to the
#     return of the player's first vkQueuePresentKHR, stamped by a small preloaded probe that only
#     reads the monotonic clock there and passes the call on;
#   - whole run: process start to exit; each run asks the player to exit in its first frame, so this
#     adds the first frame's end and the shutdown (settings written, device and window closed);
#   - peak resident memory of the process.
# Beside it, in the same runs (alternating, so all see the same machine load), the floor:
# Bench/startup_floor.c, the least any Vulkan game on SDL2 does before its first frame (window,
# instance, surface, device, swap chain, one cleared image presented), stamped by the same probe, in
# two orders: serial (each step after the other), and overlapped (instance and device on a second
# thread while the window opens, as the player does), the least the driver's start-up allows here.
# The ratios player / floor tell how much of the start-up is the engine's own.
#
# On Vulkan (lavapipe) under Xvfb when a window surface can be made there, else on the null graphics
# device, which presents nothing (then only the whole run is timed); the output says which.
# Goal: <= 120 ms to the first presented frame and <= 100 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
player=${PLAYER:-build/release/bin/player}
game=Samples/Courtyard
runs=${RUNS:-10}
[ -x "$player" ] || { echo "startup: build the player first (cmake --build --preset default --target player)" >&2; exit 1; }

source Scripts/test-env.sh

backend=(--vulkan)
device="Vulkan under Xvfb ($DISPLAY)"
probe=$("$player" "$game" --vulkan --exit-after 0.000000001 2>&1 || true)
if ! grep -q "running scene" <<<"$probe" || grep -q "failed to create the main render window" <<<"$probe" \
   || grep -q "failed to create the graphics device" <<<"$probe"; then
  backend=(--null-gpu)
  device="null graphics device (no Vulkan window surface here)"
fi

# The present probe: built here so that it matches this machine's Vulkan headers and libc.
present_probe=""
if [ "${backend[0]}" = --vulkan ] && command -v cc >/dev/null 2>&1; then
  cat >"$ENGINE_TEST_HOME/present_probe.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <vulkan/vulkan.h>

VkResult vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info)
{
    static PFN_vkQueuePresentKHR next;
    static int stamped;
    if (!next)
        next = (PFN_vkQueuePresentKHR)dlsym(RTLD_NEXT, "vkQueuePresentKHR");
    const VkResult result = next(queue, info);
    const char* path = getenv("STARTUP_PRESENT_STAMP");
    if (!stamped && path)
    {
        stamped = 1;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        FILE* out = fopen(path, "w");
        if (out)
        {
            fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            fclose(out);
        }
    }
    return result;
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

python3 - "$runs" "$present_probe" "$ENGINE_TEST_HOME/present.stamp" "$floor" "$player" "$game" "${backend[@]}" <<'PY'
import os, statistics, subprocess, sys, time
runs, probe, stamp, floor, player, game, *backend = sys.argv[1:]
env = dict(os.environ)
if probe:
    env["LD_PRELOAD"] = probe + (" " + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    env["STARTUP_PRESENT_STAMP"] = stamp

def run(argv, what):
    """One start: (ms to the first present or None, ms whole run, peak RSS in MiB)."""
    if os.path.exists(stamp):
        os.remove(stamp)
    start = time.monotonic_ns()  # the clock the probe reads
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    whole = (time.monotonic_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup: {what} exited with {os.waitstatus_to_exitcode(status)}")
    present = None
    if probe:
        try:
            with open(stamp) as f:
                present = (int(f.read()) - start) / 1e6
        except (OSError, ValueError):
            sys.exit(f"startup: {what} presented no frame")
    return present, whole, usage.ru_maxrss / 1024.0  # KiB -> MiB

presents, wholes, peaks = [], [], []
floors = {"serial": ([], []), "overlapped": ([], [])}
for _ in range(int(runs)):
    if floor:
        for order, argv in (("serial", [floor]), ("overlapped", [floor, "--overlap"])):
            present, whole, _ = run(argv, f"the {order} floor")
            floors[order][0].append(present)
            floors[order][1].append(whole)
    present, whole, peak = run([player, game, *backend, "--exit-after", "0.000000001"], "the player")
    if present is not None:
        presents.append(present)
    wholes.append(whole)
    peaks.append(peak)
print(f"runs: {runs}")
if presents:
    print(f"per run, ms to first presented frame: {' '.join(f'{t:.1f}' for t in presents)}")
print(f"per run, ms whole run: {' '.join(f'{t:.1f}' for t in wholes)}")
if presents:
    print(f"median start to first presented frame: {statistics.median(presents):.1f} ms (goal <= 120 ms)")
else:
    print("median start to first presented frame: not measured (no Vulkan present on this device)")
print(f"median whole run (start to exit): {statistics.median(wholes):.1f} ms")
print(f"median peak RSS: {statistics.median(peaks):.1f} MiB (goal <= 100 MiB)")
if floor:
    player_present, player_whole = statistics.median(presents), statistics.median(wholes)
    for order, (floor_presents, floor_wholes) in floors.items():
        floor_present, floor_whole = statistics.median(floor_presents), statistics.median(floor_wholes)
        print(f"per run, {order} floor ms to first presented frame: {' '.join(f'{t:.1f}' for t in floor_presents)}")
        print(f"median {order} floor start to first presented frame: {floor_present:.1f} ms "
              f"(player / floor: {player_present / floor_present:.2f}, player - floor: {player_present - floor_present:+.1f} ms)")
        print(f"median {order} floor whole run: {floor_whole:.1f} ms (player / floor: {player_whole / floor_whole:.2f})")
else:
    print("floor: not measured (needs the present probe, a C compiler and the SDL2 and Vulkan development files)")
PY
echo "device: $device"
