#!/bin/sh
# Rewrites the seed corpora of the texture_asset and image_asset fuzz targets from the cooked
# fixtures of the texture resource tests. Usage: make_fuzz_seeds.sh [build directory]
set -e
build=${1:-build/release}
"$build/Tests/Foundation/TextureResource/foundation_texture_resource_tests" \
  --gtest_also_run_disabled_tests --gtest_filter='FuzzSeeds.*'
