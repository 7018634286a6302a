#!/bin/sh
# Rewrites the vector goldens in Golden/ from the CPU reference rasteriser. Run it by hand after a
# deliberate change to what the tessellators or the rasteriser produce, look at the images, and
# commit them with it.
# Usage: Tests/Foundation/Vg/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/Vg/Golden"
ENGINE_WRITE_VG_GOLDENS=1 "$build/Tests/Foundation/Vg/foundation_vg_tests" --gtest_filter='*Golden*'
