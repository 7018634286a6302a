#!/bin/sh
# Rewrites the cooked effect golden Golden/effect.bin (the binary effect record of the fixture's
# rich effect) from what the current code writes. Run it by hand after a deliberate format change,
# read the diff, and commit it.
# Usage: Tests/Foundation/ParticlesResource/make_goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/ParticlesResource/Golden"
ENGINE_WRITE_PARTICLE_GOLDENS=1 "$build/Tests/Foundation/ParticlesResource/foundation_particles_resource_tests" \
  --gtest_filter='EffectRecord.CookedBinaryOfTheXmlSourceReadsIntoAnEqualEffect'
