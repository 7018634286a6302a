#!/bin/sh
# Rewrites the SVG icon goldens in Golden/ from the CPU reference rasteriser. Run it by hand after a
# deliberate change to the icons, the loader, the renderer or what the vector context produces,
# look at the images, and commit them with it.
# Usage: Tests/Foundation/VgSvg/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/VgSvg/Golden"
ENGINE_WRITE_VGSVG_GOLDENS=1 "$build/Tests/Foundation/VgSvg/foundation_vg_svg_tests" --gtest_filter='*Golden*'
