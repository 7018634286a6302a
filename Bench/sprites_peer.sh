#!/usr/bin/env bash
# 10,000 moving sprites, the engine beside the 2D framework a 2D author would otherwise pick, in one
# run and one Xvfb: the same workload as Bench/bench_sprites.cpp (16 x 16 soft white discs sharing
# one texture, an 800 x 600 window, sprite i at ((bx + f) mod 784, (by + f) mod 584) in frame f from
# a 31-bit LCG seeded with 12345, tinted ((i mod 7)/6, (i mod 11)/10, (i mod 13)/12), every frame
# presented, no vsync), 300 frames a round.
#
# Rounds alternate between the two sides so both see the same machine load. Printed: each round's
# mean frame time, then a table of the medians: the peer (LOVE on the machine's GL software
# rasteriser), Engine/Sprites10kFullRoad2D (a 2D game's post settings: no HDR chain), the 3D road
# Engine/Sprites10kFullRoad and the floor RawVulkan/Sprites10kNoDepth, with the main thread's CPU
# time per frame, and for the engine's cases its share of that thread (the frame road, submission
# and presentation, not the moving of the sprites) and its allocations per steady frame.
# Goals: Engine/Sprites10kFullRoad2D ahead of the peer, and within 1.3 x the floor.
#
# LOVE is a benchmark peer only: Debian's "love" package, installed by Scripts/setup.sh.
# Usage: Bench/sprites_peer.sh [rounds, default 3]; CPUS=0,1 pins both sides to those cores.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${BENCH:-build/release/Bench/bench_sprites}
rounds=${1:-3}
[ -x "$bench" ] || { echo "sprites_peer: build the benchmark first (cmake --build build/release --target bench_sprites)" >&2; exit 1; }
command -v love >/dev/null || { echo "sprites_peer: the peer is missing: install Debian's love package (Scripts/setup.sh)" >&2; exit 1; }

source Scripts/test-env.sh
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")

# The peer's game: one image drawn 10,000 times a frame (the framework batches the draws itself).
game="$ENGINE_TEST_HOME/love-sprites"
mkdir -p "$game"
cat >"$game/conf.lua" <<'LUA'
function love.conf(t)
  t.window.width = 800
  t.window.height = 600
  t.window.vsync = 0
  t.window.title = "sprites"
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
end
LUA
cat >"$game/main.lua" <<'LUA'
local kSprites, kSide, kFrames, kWarm = 10000, 16, 300, 10
local image, bx, by, tints = nil, {}, {}, {}
local frame, started = 0, 0

function love.load()
  local data = love.image.newImageData(kSide, kSide)
  for y = 0, kSide - 1 do
    for x = 0, kSide - 1 do
      local dx, dy = x + 0.5 - kSide / 2, y + 0.5 - kSide / 2
      local edge = 1 - (dx * dx + dy * dy) / (kSide * kSide / 4)
      data:setPixel(x, y, 1, 1, 1, math.floor(math.max(0, math.min(1, edge)) * 255) / 255)
    end
  end
  image = love.graphics.newImage(data)
  local state = 12345
  local function nextValue()
    state = (1103515245 * state + 12345) % 2147483648
    return state
  end
  for i = 0, kSprites - 1 do
    bx[i] = nextValue() % 784
    by[i] = nextValue() % 584
    tints[i] = {(i % 7) / 6, (i % 11) / 10, (i % 13) / 12}
  end
end

function love.draw()
  love.graphics.clear(0.1, 0.1, 0.15, 1)
  for i = 0, kSprites - 1 do
    local t = tints[i]
    love.graphics.setColor(t[1], t[2], t[3], 1)
    love.graphics.draw(image, (bx[i] + frame) % 784, (by[i] + frame) % 584)
  end
end

function love.update()
  frame = frame + 1
  if frame == kWarm then
    started = love.timer.getTime()
  elseif frame == kWarm + kFrames then
    print(string.format("peer_ms %.3f", (love.timer.getTime() - started) * 1000 / kFrames))
    love.event.quit()
  end
end
LUA

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

peer_file="$ENGINE_TEST_HOME/peer"; : >"$peer_file"
cases='RawVulkan/Sprites10kNoDepth|Engine/Sprites10kFullRoad'
declare -A wall cpu engine alloc
for r in $(seq "$rounds"); do
  ms=$("${pin[@]}" love "$game" 2>/dev/null | awk '/^peer_ms/ {print $2}')
  echo "round $r: LOVE ${ms:-failed} ms"
  [ -n "$ms" ] && echo "$ms" >>"$peer_file"
  # Name, frame time, main-thread CPU time, and the full-road cases' engine share of that thread
  # and allocations per steady frame ("-" for the floor, which counts neither).
  out=$("${pin[@]}" "$bench" --benchmark_filter="$cases" 2>/dev/null | awk '$1 ~ /\/iterations:/ && $3 == "ms" {
    engine = "-"; allocs = "-"
    for (i = 6; i <= NF; ++i) {
      if ($i ~ /^engine_cpu_ms=/) { engine = substr($i, 15) }
      if ($i ~ /^allocs_per_frame=/) { allocs = substr($i, 18) }
    }
    print $1, $2, $4, engine, allocs
  }')
  while read -r name real_time cpu_time engine_ms allocs; do
    base=${name%/iterations:*}
    wall[$base]+="$real_time "
    cpu[$base]+="$cpu_time "
    engine[$base]+="$engine_ms "
    alloc[$base]+="$allocs "
    echo "round $r: $base $real_time ms (main thread $cpu_time ms, engine $engine_ms ms, $allocs allocations a frame)"
  done <<<"$out"
done

peer=$(median <"$peer_file")
floor=$(tr ' ' '\n' <<<"${wall[RawVulkan/Sprites10kNoDepth]:-}" | grep . | median)
echo
printf '%-30s %11s %14s %16s %13s %8s %8s\n' "case (medians of $rounds rounds)" "frame (ms)" "main CPU (ms)" "engine CPU (ms)" "allocs/frame" "/ LOVE" "/ floor"
printf '%-30s %11s %14s %16s %13s %8s %8s\n' "LOVE (peer)" "$peer" "-" "-" "-" "1.00" "-"
for base in Engine/Sprites10kFullRoad2D Engine/Sprites10kFullRoad RawVulkan/Sprites10kNoDepth; do
  w=$(tr ' ' '\n' <<<"${wall[$base]:-}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${cpu[$base]:-}" | grep . | median)
  e=$(tr ' ' '\n' <<<"${engine[$base]:-}" | grep -v '^-$' | grep . | median)
  a=$(tr ' ' '\n' <<<"${alloc[$base]:-}" | grep -v '^-$' | grep . | median)
  ratio_peer=$(awk -v a="$w" -v b="$peer" 'BEGIN {if (b + 0 > 0 && a + 0 > 0) printf "%.2f", a / b; else print "n/a"}')
  ratio_floor=$(awk -v a="$w" -v b="$floor" 'BEGIN {if (b + 0 > 0 && a + 0 > 0) printf "%.2f", a / b; else print "n/a"}')
  printf '%-30s %11s %14s %16s %13s %8s %8s\n' "$base" "$w" "$c" "$e" "$a" "$ratio_peer" "$ratio_floor"
done
