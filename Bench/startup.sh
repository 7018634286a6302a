#!/usr/bin/env bash
# Start-up of the sample game, over 10 runs, medians of each figure:
#   - start to first presented frame: from process start (the fork that runs the player) to the
#     return of the player's first vkQueuePresentKHR, stamped by a small preloaded probe that only
#     reads the monotonic clock there and passes the call on;
#   - whole run: process start to exit; each run asks the player to exit in its first frame, so this
#     adds the first frame's end and the shutdown (settings written, device and window closed);
#   - peak resident memory of the process.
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

python3 - "$runs" "$present_probe" "$ENGINE_TEST_HOME/present.stamp" "$player" "$game" "${backend[@]}" <<'PY'
import os, statistics, subprocess, sys, time
runs, probe, stamp, player, game, *backend = sys.argv[1:]
env = dict(os.environ)
if probe:
    env["LD_PRELOAD"] = probe + (" " + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    env["STARTUP_PRESENT_STAMP"] = stamp
presents, wholes, peaks = [], [], []
for _ in range(int(runs)):
    if os.path.exists(stamp):
        os.remove(stamp)
    start = time.monotonic_ns()  # the clock the probe reads
    child = subprocess.Popen([player, game, *backend, "--exit-after", "0.000000001"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wholes.append((time.monotonic_ns() - start) / 1e6)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup: the player exited with {os.waitstatus_to_exitcode(status)}")
    if probe:
        try:
            with open(stamp) as f:
                presents.append((int(f.read()) - start) / 1e6)
        except (OSError, ValueError):
            sys.exit("startup: the player presented no frame")
    peaks.append(usage.ru_maxrss / 1024.0)  # KiB -> MiB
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
PY
echo "device: $device"
