#!/bin/sh
# Rewrites the seed corpus of the ui_resource fuzz target from the assets of the UI resource
# tests. Run from the source root: make_fuzz_seeds.sh [build dir]
set -e
build=${1:-build/release}
UI_FUZZ_CORPUS="$(pwd)/Fuzz/corpus" \
  "$build/Tests/Foundation/UiResource/foundation_ui_resource_tests" --gtest_filter='FuzzSeeds.*'
