#!/usr/bin/env bash
# Installs what is missing, builds what the station needs to run (the program, the sample code bank
# and Tethwind, not the tests), and starts the station on a writable copy of station/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The station's window needs a display (as the program checks it); say so before the long build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display: the station opens a window. Set DISPLAY or WAYLAND_DISPLAY; on a machine" \
    "without one, start a virtual X server first: Xvfb :99 & DISPLAY=:99 bash scripts/run.sh" >&2
  exit 2
fi
bash scripts/deps.sh
bash scripts/build-station.sh
BUILD_DIR=${BUILD_DIR:-build}
HOME_DIR=${GANGWRIGHT_HOME:-$PWD/.run-station}
mkdir -p "$HOME_DIR"
cp -rn station/. "$HOME_DIR"/
# The sample code bank that station/'s recipe names is not kept in the repository: the build generates
# it (target gw_sample_bank) into the build's station folder.
bank="$BUILD_DIR/station/Configuration Files/Cfile/74051C00_SIM.bin"
if [ ! -s "$bank" ]; then
  echo "run.sh: the build made no sample code bank ($bank), which the simulated station's recipe" \
    "needs; make it with: cmake --build $BUILD_DIR --target gw_sample_bank" >&2
  exit 1
fi
cp -rn "$BUILD_DIR"/station/. "$HOME_DIR"/
export GANGWRIGHT_HOME="$HOME_DIR"
exec "$BUILD_DIR/bin/gangwright" "$@"
