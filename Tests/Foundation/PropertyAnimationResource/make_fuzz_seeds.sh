#!/bin/sh
# Rewrites the seed corpus of the property_clip_asset fuzz target from the records of the
# property animation resource tests. Run from the source root: make_fuzz_seeds.sh [build dir]
set -e
build=${1:-build/release}
ANIMATION_FUZZ_CORPUS="$(pwd)/Fuzz/corpus" \
  "$build/Tests/Foundation/PropertyAnimationResource/foundation_propertyanimation_resource_tests" --gtest_filter='FuzzSeeds.*'
