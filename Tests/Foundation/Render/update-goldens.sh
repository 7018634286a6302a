#!/bin/sh
# Rewrites the render goldens in Golden/ from the current code on lavapipe. Run it by hand after a
# deliberate change to what the renderer draws, look at the images, and commit them with it.
# Usage: Tests/Foundation/Render/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/Render/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_WRITE_RENDER_GOLDENS=1 "$build/Tests/Foundation/Render/foundation_render_tests" \
    --gtest_filter='*Golden*'
