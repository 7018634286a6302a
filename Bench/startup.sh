#!/usr/bin/env bash
# Start-up of the sample game: from process start to the first presented frame, and the process's
# peak resident memory, over 10 runs; prints the median of each. Each run asks the player to exit in
# its first frame, so the time covers start-up, the first frame with its present, and the exit.
#
# On Vulkan (lavapipe) under Xvfb when a window surface can be made there, else on the null graphics
# device; the output says which. Goal: <= 120 ms and <= 100 MiB.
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

python3 - "$runs" "$player" "$game" "${backend[@]}" <<'PY'
import os, statistics, subprocess, sys, time
runs, player, game, *backend = sys.argv[1:]
times, peaks = [], []
for _ in range(int(runs)):
    start = time.perf_counter_ns()
    child = subprocess.Popen([player, game, *backend, "--exit-after", "0.000000001"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup: the player exited with {os.waitstatus_to_exitcode(status)}")
    times.append(elapsed)
    peaks.append(usage.ru_maxrss / 1024.0)  # KiB -> MiB
print(f"runs: {runs}; per run ms: {' '.join(f'{t:.1f}' for t in times)}")
print(f"median start to first presented frame: {statistics.median(times):.1f} ms (goal <= 120 ms)")
print(f"median peak RSS: {statistics.median(peaks):.1f} MiB (goal <= 100 MiB)")
PY
echo "device: $device"
