#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build's full suite, the unit tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the core's tests under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
source Scripts/test-env.sh

# Each stage's own duration is printed when it ends, and all of them again at the end (also when
# a stage fails), so a slow stage is plain to see. Beside the wall time each stage shows the CPU
# seconds (user + system) its commands took: that figure hardly moves with the machine's other
# load, and halved it is roughly what the stage's build takes on two cores.
start=$(date +%s)
stage=""
stage_start=$start
stage_cpu=0
stage_times=()
# Sets cpu to the CPU seconds of every finished child of this shell so far. `times` must run in
# this shell, not in a command substitution's subshell, which would count only its own children.
cpu=0
cpu_now() {
  times >"$ENGINE_TEST_HOME/times"
  cpu=$(awk 'END { split($1, u, "m"); split($2, s, "m"); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$ENGINE_TEST_HOME/times")
}
end_stage() {
  [ -n "$stage" ] || return 0
  local took=$(( $(date +%s) - stage_start ))
  cpu_now
  local used=$(( cpu - stage_cpu ))
  echo "== $stage: ${took} s (${used} CPU-s)"
  stage_times+=("$(printf '%6d s %7d CPU-s  %s' "$took" "$used" "$stage")")
  stage=""
}
step() {
  end_stage
  stage="$*"
  stage_start=$(date +%s)
  cpu_now
  stage_cpu=$cpu
  echo; echo "== $stage (started at $(( stage_start - start )) s)"
}
summary() {
  local status=$?
  end_stage
  echo; echo "== stage times"
  [ ${#stage_times[@]} -eq 0 ] || printf '%s\n' "${stage_times[@]}"
  cpu_now
  printf '%6d s %7d CPU-s  total\n' "$(( $(date +%s) - start ))" "$cpu"
  engine_test_env_cleanup
  return $status
}
trap summary EXIT

# Tests run as many at a time as there are cores; each waits for its own events, so a loaded
# machine makes them slower, not red.
jobs=$(nproc)

# The release build includes the benchmarks: CI builds them, so each stays buildable.
step "release build"
cmake --preset default >/dev/null
cmake --build --preset default
step "release tests"
ctest --preset default -j "$jobs"

# The sanitizer stage runs the unit tests only, so it builds just those (engine_unit_tests). Its
# preset compiles without optimisation: measured, that takes 40% less CPU time than -O1 while
# the tests run only a few per cent longer. It compiles with clang (and libstdc++, like the fuzz
# preset), whose unoptimised code generation under the sanitizers costs about half of GCC's, with
# GCC's checks and two more (float-to-integer overflow, calls through a mistyped function
# pointer); the one it lacks at -O0, object-size, there sees only objects whose size is plain at
# the access, whose overruns AddressSanitizer catches anyway. ThreadSanitizer stays with GCC: at
# -O2 clang saved a fifth on engine units but took half again as long on test units.
step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan --target engine_unit_tests
step "AddressSanitizer + UndefinedBehaviorSanitizer unit tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs"

# The suites whose code runs on several threads.
tsan_suites="foundation_core foundation_profiler foundation_messaging foundation_resource foundation_rhi foundation_shell foundation_shell_desktop engine_composition foundation_graphics_gpu foundation_audio foundation_audio_resource"
step "ThreadSanitizer build ($tsan_suites)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target $(printf '%s_tests ' $tsan_suites)
step "ThreadSanitizer tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -R "^($(echo $tsan_suites | tr ' ' '|'))[.]" -E DeathTest \
  --output-on-failure -j "$jobs" --timeout 600

end_stage
echo; echo "== all tests passed"
