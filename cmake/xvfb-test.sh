#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb) with Qt's xcb platform: some window faults
# (a window that hides when its title bar changes, a position the window system moves) show only on
# a real X server, not offscreen. Xvfb picks a free display itself (-displayfd), so parallel tests
# never race for one; -noreset, since the tests open and close one display connection after another.
# An X server that cannot start skips the test (exit 77), and fails it when CI=true.
#   xvfb-test.sh program [argument...]
set -u
give_up() {
  echo "xvfb-test: $*" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
}
command -v Xvfb >/dev/null 2>&1 || give_up "Xvfb is not installed (Debian package xvfb)"
work=$(mktemp -d "${TMPDIR:-/tmp}/gw_xvfb.XXXXXX") || give_up "no temporary folder"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
# Xvfb writes its display number once it accepts clients.
for _ in $(seq 600); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  tail -n 20 "$work/log" >&2
  give_up "Xvfb did not start"
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")" QT_QPA_PLATFORM=xcb
"$@"
status=$?
exit $status
