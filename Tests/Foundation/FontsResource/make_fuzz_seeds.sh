#!/bin/sh
# Rewrites the seed corpus of the font_asset fuzz target with the test cooker. Run from the source
# root: make_fuzz_seeds.sh [build dir]
set -e
build=${1:-build/release}
ASSET_FUZZ_CORPUS="$(pwd)/Fuzz/corpus" "$build/Tests/Foundation/FontsResource/foundation_fonts_resource_tests" \
  --gtest_filter='FuzzSeeds.*'
