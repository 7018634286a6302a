# Sourced by the test environment and the play script. engine_start_xvfb FILE [ARGS...] starts an
# Xvfb that picks its own free display number and writes it back to FILE (-displayfd), taking the
# number by its lock file, so two runs started at the same moment each get a display of their own
# (choosing a number that looked free and then starting a server on it let both use the one server
# only one had started, their windows taking each other's keys, clicks and focus). On success it
# exports DISPLAY and sets engine_xvfb_pid; it returns 1 when no server came up.
engine_start_xvfb() {
  local file=$1
  shift
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "$@" 3>"$file" >/dev/null 2>&1 &
  engine_xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$file" ] && break
    kill -0 "$engine_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$file" ] || return 1
  export DISPLAY=":$(head -n 1 "$file")"
}
