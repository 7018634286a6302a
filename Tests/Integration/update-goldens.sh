#!/bin/sh
# Rewrites the sample game's golden screenshot in Golden/ from the current code on lavapipe. Run it
# by hand after a deliberate change to the sample or to what the renderer draws, look at the image,
# and commit it with the change.
# Usage: Tests/Integration/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Integration/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_TEST_TMP=${ENGINE_TEST_TMP:-$build/test-tmp} ENGINE_WRITE_INTEGRATION_GOLDENS=1 \
    "$build/Tests/Integration/integration_tests" --gtest_filter='*Golden*'
