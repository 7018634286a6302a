#!/bin/sh
# Rewrites the generator goldens in Golden/ from the current code. Run it by hand after a
# deliberate change to a generator, look at the images, and commit them with the change.
# Usage: Tests/Foundation/Image/make_goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/Image/Golden"
ENGINE_WRITE_IMAGE_GOLDENS=1 "$build/Tests/Foundation/Image/foundation_image_tests" \
    --gtest_filter='Generators.MatchTheirGoldenImages'
