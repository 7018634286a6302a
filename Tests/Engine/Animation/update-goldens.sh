#!/bin/sh
# Rewrites the animation goldens in Golden/ from the current code on lavapipe. Run it by hand after a
# deliberate change to what animated meshes look like, look at the images, and commit them with it.
# Usage: Tests/Engine/Animation/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Engine/Animation/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_WRITE_ANIMATION_GOLDENS=1 "$build/Tests/Engine/Animation/engine_animation_tests" --gtest_filter='*Golden*'
