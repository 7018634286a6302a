#!/bin/sh
# Rewrites the seed corpora of the skeleton_asset, animation_clip_asset and animation_graph_asset
# fuzz targets from the fixtures of the animation resource tests. Run from the source root:
# make_fuzz_seeds.sh [build dir]
set -e
build=${1:-build/release}
ENGINE_WRITE_ANIMATION_SEEDS=1 \
  "$build/Tests/Foundation/AnimationResource/foundation_animation_resource_tests" --gtest_filter='FuzzSeeds.*'
