#!/bin/sh
# Rewrites the particle renderer's golden images in Golden/ from the current code on lavapipe. Run it
# by hand after a deliberate change to what the renderer draws, look at the images, and commit them
# with it. Usage: Tests/Engine/Particles/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Engine/Particles/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_WRITE_PARTICLE_GOLDENS=1 "$build/Tests/Engine/Particles/engine_particles_tests" \
    --gtest_filter='*Golden*'
