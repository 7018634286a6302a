#!/bin/sh
# Rewrites the seed corpus of the UI component record fuzz target (Fuzz/corpus/ui_component_records)
# from what the current code writes: each record's defaults and a filled fixture in both
# encodings. Run it by hand after a deliberate format change, read the diff, and commit it.
# Usage: Tests/Engine/Ui/make_goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Fuzz/corpus/ui_component_records"
ENGINE_WRITE_UI_GOLDENS=1 "$build/Tests/Engine/Ui/engine_ui_tests" --gtest_filter='UIComponentGoldens*'
