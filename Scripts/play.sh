#!/usr/bin/env bash
# Sets up, builds and plays the sample game. On a desktop it opens the game's window (close it to
# stop) and its sound plays aloud. Without a display it starts an Xvfb of its own, plays for a few
# seconds, writes a screenshot of the game and says where it is (the courtyard, its Walker idling
# beside the lantern whose lamp flickers, the crate beside the bench that a jump knocks up, a red
# kite circling overhead on its spline loop), and writes what the game sounded like with SDL's
# disk driver (raw 32-bit float samples, 48 kHz, two channels) and says where that is.
# Usage: bash Scripts/play.sh [game directory] [player arguments...]. The game is the courtyard
# (Samples/Courtyard) unless a game directory comes first, such as Samples/Sprites, the small 2D
# game of 10,000 bouncing sprites with its frame time top left. The other arguments go to the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target player
game=Samples/Courtyard
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ] && [ -d "$1" ]; then
  game=$1
  shift
fi
player=build/release/bin/player

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$player" "$game" "$@"
fi

# The server picks a free display number itself and writes it back, so two plays started at once
# get a display each.
display_file=$(mktemp)
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$display_file" ] || { echo "play: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
sound="$PWD/build/release/play-audio.raw"
rm -f "$sound"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE=${SDL_DISKAUDIOFILE:-$sound}

# The backend the player is asked for, named by the fallback message below.
backend=Vulkan
for arg in "$@"; do
  case "$arg" in --webgpu|--wgpu) backend=WebGPU ;; --vulkan|--vk) backend=Vulkan ;; esac
done

shot="$PWD/build/release/play-screenshot.png"
rm -f "$shot"
echo "play: no display - playing under Xvfb on $DISPLAY for a few seconds"
status=0
"$player" "$game" --screenshot "$shot" --screenshot-after 2 --screenshot-exit --exit-after 5 "$@" || status=$?
if [ ! -f "$shot" ]; then
  # Without a GPU device or window surface the null device still plays the game.
  echo "play: the $backend run gave no screenshot (exit code $status) - playing again on the null graphics device"
  status=0
  "$player" "$game" --null-gpu --screenshot "$shot" --screenshot-after 2 --screenshot-exit --exit-after 5 "$@" || status=$?
fi
if [ -f "$shot" ]; then
  echo "play: screenshot written to $shot"
else
  echo "play: no screenshot was written (exit code $status)" >&2
fi
if [ -s "$SDL_DISKAUDIOFILE" ]; then
  echo "play: sound written to $SDL_DISKAUDIOFILE (raw 32-bit float, 48 kHz, 2 channels)"
fi
exit "$status"
