#!/usr/bin/env bash
# Start-up of games side by side, in the same runs (alternating, so all see the same machine load),
# RUNS (default 5) runs each, medians of each figure:
#   - start to the first presented frame of the running scene: from process start (the fork) to the
#     return of the first present after the game shows its scene, stamped by a small preloaded probe
#     that reads the monotonic clock at that present and passes the calls on. The player's scene
#     counts once it has logged "running scene" (its startup scene loads asynchronously; the frames
#     before show no scene); a peer's once its scene's start-up code has made a marker file;
#   - peak resident memory of the process.
# The rows:
#   - the player on the sample game (Samples/Courtyard), on Vulkan and with "--webgpu";
#   - the player on the three-file game of Docs/GameFormat.md (written out from that page);
#   - each of those twice: the first run of the game for this user (an empty user cache folder, so
#     no pipeline cache yet) and a second run (the cache the first one wrote). The driver's own
#     shader cache (Mesa's, MESA_SHADER_CACHE_DIR) is one folder for every program here, warmed by
#     one unmeasured start of each before the runs, as it is on any machine that ran them before;
#   - the floor, Bench/startup_floor.c: the least any Vulkan game on SDL2 does before its first
#     frame (window, instance, surface, device, swap chain, one cleared image presented), serial and
#     overlapped (instance and device on a second thread while the window opens, as the player does);
#   - peers a user would otherwise pick, run as Debian packages (never linked): LOVE ("love", a
#     trivial game drawing one text) and Godot 3 ("godot3", a one-scene project with a label), both
#     on OpenGL (llvmpipe), their presents being SDL_GL_SwapWindow and glXSwapBuffers.
# Goals (on the first runs):
#   - the three-file game: first frame <= 1.3 x LOVE's trivial game, peak <= LOVE's;
#   - the Courtyard on Vulkan: first frame <= 2 x LOVE's trivial game and ahead of Godot's scene,
#     peak <= 160 MiB;
#   - the Courtyard on WebGPU: <= 1.5 x the Courtyard on Vulkan, time and peak.
# Run it under `taskset -c 0,1` for two cores.
#
# On Vulkan (lavapipe) under Xvfb when the player shows its running scene in a window there, else
# on the null graphics device, which presents nothing (then only the whole run is timed and no peer
# or floor runs); the output says which.
set -euo pipefail
cd "$(dirname "$0")/.."
player=${PLAYER:-build/release/bin/player}
game=Samples/Courtyard
runs=${RUNS:-5}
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
    const char* after_file = getenv("STARTUP_PRESENT_AFTER_FILE");
    if (g_stamped || !path || (after && !g_seen))
        return;
    if (after_file)
    {
        if (access(after_file, F_OK) != 0)
            return;
        after = after_file;
    }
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

/* The peers present through OpenGL: LOVE through SDL2, Godot through GLX. */
typedef struct SDL_Window SDL_Window;
void SDL_GL_SwapWindow(SDL_Window* window)
{
    static void (*next)(SDL_Window*);
    if (!next)
        next = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    next(window);
    stamp_present();
}

typedef struct _XDisplay Display;
void glXSwapBuffers(Display* display, unsigned long drawable)
{
    static void (*next)(Display*, unsigned long);
    if (!next)
        next = (void (*)(Display*, unsigned long))dlsym(RTLD_NEXT, "glXSwapBuffers");
    next(display, drawable);
    stamp_present();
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

# The three-file game, written out from the page that shows it, so the bench runs what an author reads.
hello="$ENGINE_TEST_HOME/games/Hello"
python3 - "$hello" <<'PY'
import os, re, sys
text = open("Docs/GameFormat.md", encoding="utf-8").read()
section = text[text.index("## A minimal game"):text.index("## A worked example")]
for found in re.finditer(r"```xml file=(\S+)\n(.*?)```", section, re.S):
    path = os.path.join(sys.argv[1], found.group(1))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(found.group(2))
PY

# The peers' games: each makes the marker file in its scene's start-up code, so the next present is
# the first one of its running scene (Godot's first presents show its boot splash).
peers_dir="$ENGINE_TEST_HOME/peers"
mkdir -p "$peers_dir/love" "$peers_dir/godot"
cat >"$peers_dir/love/main.lua" <<'LUA'
function love.load()
  local marker = os.getenv("STARTUP_PRESENT_AFTER_FILE")
  if marker then
    local file = io.open(marker, "w")
    if file then file:close() end
  end
end
function love.draw()
  love.graphics.print("Hello", 8, 8)
end
LUA
cat >"$peers_dir/godot/project.godot" <<'GODOT'
config_version=4

[application]
config/name="Hello"
run/main_scene="res://Main.tscn"
GODOT
cat >"$peers_dir/godot/Main.gd" <<'GD'
extends Node2D
func _ready():
	var marker = OS.get_environment("STARTUP_PRESENT_AFTER_FILE")
	if marker != "":
		var file = File.new()
		if file.open(marker, File.WRITE) == OK:
			file.close()
GD
cat >"$peers_dir/godot/Main.tscn" <<'TSCN'
[gd_scene load_steps=2 format=2]

[ext_resource path="res://Main.gd" type="Script" id=1]

[node name="Main" type="Node2D"]
script = ExtResource( 1 )

[node name="Label" type="Label" parent="."]
margin_left = 8.0
margin_top = 8.0
text = "Hello"
TSCN
love_bin=$(command -v love || true)
godot_bin=$(command -v godot3 || true)

python3 - "$runs" "$present_probe" "$ENGINE_TEST_HOME" "$floor" "$player" "$game" "$hello" "$peers_dir" \
  "$love_bin" "$godot_bin" <<'PY'
import os, signal, statistics, subprocess, sys, time
runs, probe, home, floor, player, game, hello, peers, love, godot = sys.argv[1:]
runs = int(runs)
stamp = os.path.join(home, "present.stamp")
marker = os.path.join(home, "scene.marker")
running = "running scene '"  # the player's line once its startup scene runs
bound = ["--exit-after", "60"]  # a player that never shows its scene still ends
# The driver's shader cache stays apart from the games' cache folders, shared by every program.
plain = dict(os.environ, MESA_SHADER_CACHE_DIR=os.path.join(home, "driver-cache"))
stamped = dict(plain)
if probe:
    stamped["LD_PRELOAD"] = probe + (" " + plain["LD_PRELOAD"] if plain.get("LD_PRELOAD") else "")
    stamped["STARTUP_PRESENT_STAMP"] = stamp
at_scene = dict(stamped, STARTUP_PRESENT_AFTER=running)
# The peers' sound goes nowhere, as the player's does (SDL_AUDIODRIVER=dummy from test-env.sh).
at_marker = dict(stamped, STARTUP_PRESENT_AFTER_FILE=marker, ALSOFT_DRIVERS="null")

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

def shows_scene(argv, env):
    child, output = start(argv, env, True)
    child.wait()
    return running in output and not any(failure in output for failure in (
        "failed to create the main render window", "failed to create the graphics device",
        "WebGPU cannot draw without"))

# Each player row has its own user cache folder: the first run of a game empties it, the second keeps
# what the first wrote.
def cache_env(env, name):
    folder = os.path.join(home, "cache", name)
    os.makedirs(folder, exist_ok=True)
    return dict(env, XDG_CACHE_HOME=folder), folder

def empty(folder):
    subprocess.run(["rm", "-rf", folder], check=True)
    os.makedirs(folder)

vulkan = shows_scene([player, game, "--vulkan", *bound], cache_env(plain, "probe")[0])
backend = ["--vulkan"] if vulkan else ["--null-gpu"]
device = f"Vulkan (lavapipe) under Xvfb ({os.environ.get('DISPLAY')})" if vulkan else \
    "null graphics device (no Vulkan window surface here)"
probe = probe if vulkan else ""
floor = floor if vulkan else ""
webgpu = bool(vulkan and probe and shows_scene([player, game, "--webgpu", *bound], cache_env(plain, "probe")[0]))

def run(argv, what, env, watch=False, peer=False):
    """One start: (ms to the stamped present or None, ms whole run, peak RSS in MiB)."""
    for path in (stamp, marker):
        if os.path.exists(path):
            os.remove(path)
    begin = time.monotonic_ns()  # the clock the probe reads
    child, _ = start(argv, env, watch)
    _, status, usage = os.wait4(child.pid, 0)
    whole = (time.monotonic_ns() - begin) / 1e6
    # A peer asked to quit by the probe may end by the signal itself.
    ok = os.waitstatus_to_exitcode(status) == 0 or (peer and os.waitstatus_to_exitcode(status) == -signal.SIGTERM)
    if not ok:
        sys.exit(f"startup: {what} exited with {os.waitstatus_to_exitcode(status)}")
    present = None
    if probe:
        try:
            with open(stamp) as f:
                present = (int(f.read()) - begin) / 1e6
        except (OSError, ValueError):
            sys.exit(f"startup: {what} presented no frame of its running scene")
    return present, whole, usage.ru_maxrss / 1024.0  # KiB -> MiB

# label, argv, kind: "player" (first and second run), "floor", "peer"
rows = [("the player, Courtyard, Vulkan", [player, game, *backend, *bound], "player"),
        ("the player, three-file game, Vulkan", [player, hello, *backend, *bound], "player")]
if webgpu:
    rows.append(("the player, Courtyard, --webgpu", [player, game, "--webgpu", *bound], "player"))
if floor:
    rows += [("floor (SDL2 + Vulkan), serial", [floor], "floor"),
             ("floor (SDL2 + Vulkan), overlapped", [floor, "--overlap"], "floor")]
peer_rows = []
if probe and love:
    peer_rows.append(("LOVE (love), a trivial game", [love, os.path.join(peers, "love")], "peer"))
if probe and godot:
    peer_rows.append(("Godot 3 (godot3), one scene",
                      [godot, "--path", os.path.join(peers, "godot"), "--audio-driver", "Dummy"], "peer"))
rows += peer_rows

# One unmeasured start of each, so the driver's shader cache holds what each program compiles.
for label, argv, kind in rows:
    if kind == "player":
        run(argv, label, cache_env(at_scene if probe else plain, "warm-up")[0], watch=not probe)
    else:
        run(argv, label, stamped if kind == "floor" else at_marker, peer=kind == "peer")

results = {}  # label -> list of (present, whole, peak)
def note(label, figures):
    results.setdefault(label, []).append(figures)

for _ in range(runs):
    for label, argv, kind in rows:
        if kind == "player":
            env = at_scene if probe else plain
            first_env, folder = cache_env(env, label)
            empty(folder)
            note(label, run(argv, label, first_env, watch=not probe))
            note(label + ", second run", run(argv, label + " (second run)", first_env, watch=not probe))
        elif kind == "floor":
            note(label, run(argv, label, stamped))
        else:
            note(label, run(argv, label, at_marker, peer=True))

def median(label, index):
    values = [r[index] for r in results.get(label, []) if r[index] is not None]
    return statistics.median(values) if values else None

def fmt(value, unit):
    return "-" if value is None else (f"{value:,.0f} {unit}" if unit == "ms" else f"{value:.0f} {unit}")

load = os.getloadavg()
print(f"device: {device}")
print(f"cores: {len(os.sched_getaffinity(0))} of {os.cpu_count()}; load average at the end: "
      f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
print(f"runs: {runs} (medians)")
print()
print("| program | first frame | whole run | peak |")
print("|---|---|---|---|")
for label in results:
    print(f"| {label} | {fmt(median(label, 0), 'ms')} | {fmt(median(label, 1), 'ms')} | {fmt(median(label, 2), 'MiB')} |")
print()
for label in results:
    if probe:
        print(f"per run, ms to the first presented frame, {label}: "
              f"{' '.join(f'{r[0]:.0f}' for r in results[label])}")

def ratio(a, b, index):
    x, y = median(a, index), median(b, index)
    return None if x is None or y is None or y == 0 else x / y

def goal(text, value, limit):
    if value is None:
        print(f"{text}: not measured")
    else:
        print(f"{text}: {value:.2f} (goal <= {limit:g}: {'met' if value <= limit else 'not met'})")

courtyard, three, gpu = ("the player, Courtyard, Vulkan", "the player, three-file game, Vulkan",
                         "the player, Courtyard, --webgpu")
lv, gd = "LOVE (love), a trivial game", "Godot 3 (godot3), one scene"
print()
goal("three-file game / LOVE, first frame", ratio(three, lv, 0), 1.3)
goal("three-file game / LOVE, peak", ratio(three, lv, 2), 1.0)
goal("Courtyard Vulkan / LOVE, first frame", ratio(courtyard, lv, 0), 2.0)
goal("Courtyard Vulkan / Godot 3, first frame", ratio(courtyard, gd, 0), 1.0)
peak = median(courtyard, 2)
print(f"Courtyard Vulkan, peak: {peak:.0f} MiB (goal <= 160 MiB: {'met' if peak <= 160 else 'not met'})")
goal("Courtyard WebGPU / Vulkan, first frame", ratio(gpu, courtyard, 0), 1.5)
goal("Courtyard WebGPU / Vulkan, peak", ratio(gpu, courtyard, 2), 1.5)
for label in (courtyard, three, gpu):
    r = ratio(label + ", second run", label, 0)
    if r is not None:
        print(f"{label}, second run / first run, first frame: {r:.2f}")
for order in ("serial", "overlapped"):
    r = ratio(courtyard, f"floor (SDL2 + Vulkan), {order}", 0)
    if r is not None:
        print(f"Courtyard Vulkan / {order} floor, first frame: {r:.2f}")
if not peer_rows:
    print("peers: not measured (need the present probe, Vulkan here, and the Debian packages love and godot3)")
PY
