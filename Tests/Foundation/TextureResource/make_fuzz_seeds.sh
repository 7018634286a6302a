#!/bin/sh
# Rewrites the seed corpora of the texture_asset and image_asset fuzz targets from the cooked
# fixtures of the texture resource tests. Run from the source root: make_fuzz_seeds.sh [build dir]
set -e
build=${1:-build/release}
ASSET_FUZZ_CORPUS="$(pwd)/Fuzz/corpus" "$build/Tests/Foundation/TextureResource/foundation_texture_resource_tests" \
  --gtest_filter='FuzzSeeds.*'
