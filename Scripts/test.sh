#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build's full suite, the unit tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the core's tests under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
source Scripts/test-env.sh

start=$(date +%s)
step() { echo; echo "== $* ($(( $(date +%s) - start )) s)"; }

step "release build"
cmake --preset default >/dev/null
cmake --build --preset default
step "release tests"
ctest --preset default

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan
step "AddressSanitizer + UndefinedBehaviorSanitizer unit tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan

# The suites whose code runs on several threads.
tsan_suites="foundation_core foundation_profiler foundation_messaging foundation_resource foundation_rhi foundation_shell foundation_shell_desktop engine_composition foundation_graphics_gpu"
step "ThreadSanitizer build ($tsan_suites)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target $(printf '%s_tests ' $tsan_suites)
step "ThreadSanitizer tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -R "^($(echo $tsan_suites | tr ' ' '|'))[.]" -E DeathTest \
  --output-on-failure -j "$(nproc)" --timeout 600

step "all tests passed"
