#!/bin/sh
# Rewrites the particle value golden Golden/values.bin (the binary form of a module-like record
# holding ranges, a curve and an emission shape) from what the current code writes. Run it by hand
# after a deliberate format change, read the diff, and commit it.
# Usage: Tests/Foundation/Particles/make_goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/Particles/Golden"
ENGINE_WRITE_PARTICLE_GOLDENS=1 "$build/Tests/Foundation/Particles/foundation_particles_tests" \
  --gtest_filter='ParticleValueForms.BinaryFormMatchesTheGolden*'
