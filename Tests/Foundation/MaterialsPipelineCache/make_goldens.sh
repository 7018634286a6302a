#!/bin/sh
# Rewrites the material quads' golden images in Golden/ (the checkered quad, and the quad of a
# material drawn with its default texture and sampler) from the current shaders on this machine's
# Vulkan device. Run it by hand after a deliberate change, look at the image, and commit it.
# Usage: Tests/Foundation/MaterialsPipelineCache/make_goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/MaterialsPipelineCache/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_WRITE_SHADER_GOLDENS=1 "$build/Tests/Foundation/MaterialsPipelineCache/foundation_materials_pipelinecache_tests" \
    --gtest_filter='*UnlitQuadTest.*Golden*'
