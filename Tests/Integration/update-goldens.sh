#!/bin/sh
# Rewrites the sample game's golden screenshots in Golden/ from the current code on lavapipe (the
# courtyard under its heads-up display, and with its pause menu open in courtyard-paused.png; the
# worked example game of Docs/GameFormat.md in worked-example.png), the
# game UI's frames in Tests/Engine/Ui/Golden/ (its screen overlay on its own, a texture asset in an
# image view, a scene's canvases and billboard, a billboard over the lit courtyard, a game script's
# image on a scene canvas, a world panel and a decal showing a canvas in it), the player's default
# loading screen in Tests/Engine/Player/Golden/, and the golden recording of its Main scene heard
# without a sound device
# (sample_tool render-audio). Run it by hand after a deliberate change to the sample or to what the
# renderer draws, look at the images, and commit them with the change. The courtyard's frames are taken in process at a fixed frame time
# of 1/60 s (courtyard_frame_tests), one test per process as ctest runs them; the tests that do
# not write a golden compare against the new ones.
# Usage: Tests/Integration/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Integration/Golden" "$root/Tests/Engine/Ui/Golden" "$root/Tests/Engine/Player/Golden"
. "$root/Scripts/test-env.sh"
export ENGINE_TEST_TMP=${ENGINE_TEST_TMP:-$build/test-tmp} ENGINE_WRITE_INTEGRATION_GOLDENS=1
frames="$build/Tests/Integration/courtyard_frame_tests"
for test in $("$frames" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'); do
    "$frames" --gtest_filter="$test"
done
"$build/Tests/Engine/Ui/engine_ui_tests" --gtest_filter='UIRenderVulkan.*Golden*:UIImageVulkan.*:UICanvasesVulkan.*Golden*'
"$build/Tests/Engine/Player/engine_player_tests" --gtest_filter='PlayerSplashVulkan.*Golden*'
ENGINE_WRITE_TERRAIN_GOLDENS=1 "$build/Tests/Engine/Terrain/engine_terrain_tests" --gtest_filter='TerrainFrameVulkanTest.*Golden*'
"$build/Tests/Integration/sample_tool" render-audio "$root/Samples/Courtyard" \
    "$root/Tests/Integration/Golden/courtyard-ambient.wav" 2
