#!/bin/sh
# Rewrites the seed corpora of the material_asset and model_manifest fuzz targets from the fixtures
# of the model resource tests. Run from the source root: make_fuzz_seeds.sh [build dir]
set -e
build=${1:-build/release}
ASSET_FUZZ_CORPUS="$(pwd)/Fuzz/corpus" "$build/Tests/Foundation/ModelResource/foundation_model_resource_tests" \
  --gtest_filter='FuzzSeeds.*'
