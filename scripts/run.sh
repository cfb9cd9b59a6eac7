#!/usr/bin/env bash
# Installs what is missing, builds what the station needs to run (the program, the sample code bank
# and Tethwind, not the tests), and starts the station on a writable copy of station/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build-station.sh
HOME_DIR=${GANGWRIGHT_HOME:-$PWD/.run-station}
mkdir -p "$HOME_DIR"
cp -rn station/. "$HOME_DIR"/
cp -rn build/station/. "$HOME_DIR"/ 2>/dev/null || true
export GANGWRIGHT_HOME="$HOME_DIR"
exec ./build/bin/gangwright "$@"
