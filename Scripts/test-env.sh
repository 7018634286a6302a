# Sourced by the test and play scripts: a private environment for tests, and an Xvfb display for
# the tests that open a real window. Never touches the real user's folders.
ENGINE_TEST_HOME=$(mktemp -d /tmp/engine-test.XXXXXX)
export XDG_RUNTIME_DIR="$ENGINE_TEST_HOME/runtime"
export XDG_DATA_HOME="$ENGINE_TEST_HOME/data"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# Without a session bus address, libdbus (probed by SDL at start) forks to autolaunch a bus. A fork
# while the graphics device comes up on another thread can leave the child stuck on a lock that
# thread held (the sanitizers' allocators do), so tests name the private runtime folder's bus, as a
# desktop session would; nothing listens there and the probe fails at once.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=$XDG_RUNTIME_DIR/bus}

# "-noreset": by default the server resets itself whenever its last client disconnects, and a
# window opened while it does so fails ("x11 not available"); tests that each open and close a
# window would then fail now and then, the more often the more loaded the machine.
# The server picks its own free display number and writes it back (-displayfd), taking the number
# by its lock file: two runs started at the same moment each get a display of their own. (Choosing a
# number that looks free and then starting a server on it let both runs export the one display
# only one of them had started, and their windows took each other's keys, clicks and focus.)
engine_xvfb_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  engine_display_file="$ENGINE_TEST_HOME/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$engine_display_file" >/dev/null 2>&1 &
  engine_xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$engine_display_file" ] && break
    kill -0 "$engine_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  engine_display=$(head -n 1 "$engine_display_file" 2>/dev/null || true)
  if [ -n "$engine_display" ]; then
    export DISPLAY=":$engine_display"
  else
    echo "test-env: Xvfb did not start; tests that need a window will skip" >&2
  fi
fi

engine_test_env_cleanup() {
  [ -n "$engine_xvfb_pid" ] && kill "$engine_xvfb_pid" 2>/dev/null || true
  rm -rf "$ENGINE_TEST_HOME"
}
trap engine_test_env_cleanup EXIT
