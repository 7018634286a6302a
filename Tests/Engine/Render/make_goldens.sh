#!/bin/sh
# Rewrites the render record goldens in Golden/ (component and settings records in both encodings,
# the reflection dump) from what the current code writes. Run it by hand after a deliberate format
# change, read the diff, and commit it.
# Usage: Tests/Engine/Render/make_goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Engine/Render/Golden" "$root/Fuzz/corpus/render_scene_records"
ENGINE_WRITE_RENDER_GOLDENS=1 "$build/Tests/Engine/Render/engine_render_tests" --gtest_filter='*Golden*'
