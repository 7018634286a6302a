#!/bin/sh
# Rewrites the render graph's golden frame in Golden/ from the current code on this machine's
# Vulkan device. Run it by hand after a deliberate change, look at the image, and commit it.
# Usage: Tests/Foundation/RenderGraph/make_goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/RenderGraph/Golden"
. "$root/Scripts/test-env.sh"
ENGINE_WRITE_RENDERGRAPH_GOLDENS=1 "$build/Tests/Foundation/RenderGraph/foundation_rendergraph_tests" \
    --gtest_filter='GraphFrameTest.*'
