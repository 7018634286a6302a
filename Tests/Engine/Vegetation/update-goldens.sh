#!/bin/sh
# Rewrites the vegetation golden image in Golden/ from the current code on lavapipe (grass thinning
# with distance and shadow-casting rocks on terrain hills). Run it by hand after a deliberate change
# to what vegetation or the terrain looks like, look at the image, and commit it with the change.
# Usage: Tests/Engine/Vegetation/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Engine/Vegetation/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_WRITE_VEGETATION_GOLDENS=1 "$build/Tests/Engine/Vegetation/engine_vegetation_tests" \
    --gtest_filter='VegetationFrameVulkanTest.*Golden*'
