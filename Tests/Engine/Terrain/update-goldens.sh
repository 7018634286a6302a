#!/bin/sh
# Rewrites the terrain renderer's golden images in Golden/ from the current code on lavapipe (the
# painted hills under a shadowing sun, a floor seen through a hole). Run it by hand after a
# deliberate change to what the renderer draws, look at the images, and commit them with it.
# Usage: Tests/Engine/Terrain/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Engine/Terrain/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_WRITE_TERRAIN_GOLDENS=1 "$build/Tests/Engine/Terrain/engine_terrain_tests" \
    --gtest_filter='TerrainFrameVulkanTest.*Golden*'
