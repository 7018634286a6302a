#!/bin/sh
# Rewrites the screen goldens in Golden/ from the CPU reference rasteriser. Run it by hand after a
# deliberate change to what the screens draw, look at the images, and commit them with it.
# Usage: Tests/Foundation/UiGamekit/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/UiGamekit/Golden"
ENGINE_WRITE_UI_GOLDENS=1 "$build/Tests/Foundation/UiGamekit/foundation_ui_gamekit_tests" --gtest_filter='UiScreenFrame.Golden*'
