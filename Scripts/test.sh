#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build's full suite, the unit tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the core's tests under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
source Scripts/test-env.sh

# A clone's three builds and its tests take about 9 GB. A disk that fills midway fails tests and
# crashes compilers in ways that point elsewhere, so a short disk is said before anything starts.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt $(( 10 * 1024 * 1024 )) ]; then
  echo "== warning: only $(( ${free_kb:-0} / 1024 / 1024 )) GB free on this disk; the builds and tests take about 9 GB" >&2
fi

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
# Each shell writes a file of its own: the sanitizer builds' subshell below counts too.
cpu_now() {
  local file="$ENGINE_TEST_HOME/times.$BASHPID"
  times >"$file"
  cpu=$(awk 'END { split($1, u, "m"); split($2, s, "m"); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$file")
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
# The sanitizer builds that run beside the release tests (below): not a child of this shell, so
# that their CPU time never lands in whichever stage was running when they ended (each build gives
# its own); their process group is ended with the run.
builds_pid=""
builds_group=""
stop_background() {
  [ -n "$builds_group" ] || return 0
  kill -- -"$builds_group" 2>/dev/null || true
  builds_group=""
}
# The CPU seconds the sanitizer builds gave in their lines so far.
builds_cpu() {
  cat "$ENGINE_TEST_HOME"/*-built 2>/dev/null | awk '{ n += $3 } END { print n + 0 }'
}
summary() {
  local status=$?
  stop_background
  end_stage
  echo; echo "== stage times"
  [ ${#stage_times[@]} -eq 0 ] || printf '%s\n' "${stage_times[@]}"
  cpu_now
  printf '%6d s %7d CPU-s  total\n' "$(( $(date +%s) - start ))" "$(( cpu + $(builds_cpu) ))"
  engine_test_env_cleanup
  return $status
}
trap summary EXIT

# Tests run as many at a time as there are cores; each waits for its own events, so a loaded
# machine makes them slower, not red.
jobs=$(nproc)

# The release build includes the benchmarks: CI builds them, so each stays buildable.
# No build prints a compiler warning: a new one fails the run once that build ends, with every
# warning line. An object the compiler cache gives back prints its warnings again, so a warm build
# is checked as a cold one.
fail_on_warnings() { # LOG WHAT
  grep -q "warning:" "$1" || return 0
  echo "== $2 printed compiler warnings:" >&2
  grep "warning:" "$1" | sort | uniq -c >&2
  exit 1
}
step "release build"
cmake --preset default >/dev/null
release_log="$ENGINE_TEST_HOME/release-build.log"
cmake --build --preset default 2>&1 | tee "$release_log"
fail_on_warnings "$release_log" "the release build"

# While the release suite runs, the two sanitizer builds run beside it at the lowest priority the
# system has (SCHED_IDLE, and nice 19 where that is refused): they take only what the tests leave
# idle, which is much of a core while they wait on their windows, players and sockets, and so are
# done the sooner once the suite ends. The ThreadSanitizer build goes on in the same way beside the
# AddressSanitizer unit tests. Their output goes to a log, shown when each build has ended; each
# writes its line of the stage times when it ends, which also tells the main shell it is done.
builds_log="$ENGINE_TEST_HOME/sanitizer-builds.log"
# build_line NAME SECONDS CPU TEXT: the build's line of the stage times, written whole before the
# main shell can see it.
build_line() {
  printf '%6d s %7d CPU-s  %s\n' "$2" "$3" "$4" >"$ENGINE_TEST_HOME/$1-line"
  mv "$ENGINE_TEST_HOME/$1-line" "$ENGINE_TEST_HOME/$1-built"
}
sanitizer_builds() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
  local began=$(date +%s)
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  cmake --preset asan >/dev/null
  cmake --build --preset asan --target engine_unit_tests
  local asan_end=$(date +%s)
  cpu_now
  local asan_cpu=$cpu
  build_line asan "$(( asan_end - began ))" "$asan_cpu" \
    "(AddressSanitizer + UndefinedBehaviorSanitizer build, at idle priority from $(( began - start )) s)"
  echo "== ThreadSanitizer build ($tsan_suites)"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan --target $(printf '%s_tests ' $tsan_suites)
  local tsan_end=$(date +%s)
  cpu_now
  build_line tsan "$(( tsan_end - asan_end ))" "$(( cpu - asan_cpu ))" \
    "(ThreadSanitizer build, at idle priority from $(( asan_end - start )) s)"
}
# Waits until the sanitizer builds have written `marker` (or ended without it), shows their log so
# far, and fails the run, with the whole log, if they failed before it.
await_build() {
  local marker="$ENGINE_TEST_HOME/$1"
  while [ ! -e "$marker" ] && kill -0 "$builds_pid" 2>/dev/null; do sleep 1; done
  if [ ! -e "$marker" ]; then
    builds_group=""
    cat "$builds_log"
    echo "== the sanitizer builds failed" >&2
    exit 1
  fi
  tail -n 5 "$builds_log"
  stage_times+=("$(cat "$marker")")
  fail_on_warnings "$builds_log" "the sanitizer builds"
}

# The suites whose code runs on several threads.
tsan_suites="foundation_core foundation_profiler foundation_messaging foundation_resource foundation_rhi foundation_shell foundation_shell_desktop engine_composition foundation_graphics_gpu foundation_audio foundation_audio_resource"

step "release tests (the sanitizer builds beside them at idle priority)"
set -m # the builds' own process group, so that a failed run ends all of them
( echo "$BASHPID" >"$ENGINE_TEST_HOME/builds-group"
  sanitizer_builds >"$builds_log" 2>&1 </dev/null &
  echo "$!" >"$ENGINE_TEST_HOME/builds-pid" )
set +m
builds_group=$(cat "$ENGINE_TEST_HOME/builds-group")
builds_pid=$(cat "$ENGINE_TEST_HOME/builds-pid")
ctest --preset default -j "$jobs"

# The sanitizer stage runs the unit tests only, so it builds just those (engine_unit_tests). Its
# preset compiles without optimisation: measured, that takes 40% less CPU time than -O1 while
# the tests run only a few per cent longer. It compiles with clang (and libstdc++, like the fuzz
# preset), whose unoptimised code generation under the sanitizers costs about half of GCC's, with
# GCC's checks and two more (float-to-integer overflow, calls through a mistyped function
# pointer); the one it lacks at -O0, object-size, there sees only objects whose size is plain at
# the access, whose overruns AddressSanitizer catches anyway. ThreadSanitizer stays with GCC: at
# -O2 clang saved a fifth on engine units but took half again as long on test units.
step "the rest of the AddressSanitizer + UndefinedBehaviorSanitizer build"
await_build asan-built
step "AddressSanitizer + UndefinedBehaviorSanitizer unit tests (the ThreadSanitizer build beside them)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs"

# Its preset compiles at -Og rather than the release build's -O2: measured in a pair, cold, the
# build took 35% less CPU time, and the threaded suites still run in well under a minute.
step "the rest of the ThreadSanitizer build"
await_build tsan-built
builds_group=""
step "ThreadSanitizer tests ($tsan_suites)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan -R "^($(echo $tsan_suites | tr ' ' '|'))[.]" -E DeathTest \
  --output-on-failure -j "$jobs" --timeout 600

end_stage
echo; echo "== all tests passed"
