#!/usr/bin/env bash
# Builds what the run command needs (the station program, the sample code bank and Tethwind) as the
# run command builds it: plain, one unit per source, in build/ unless BUILD_DIR says otherwise. The
# test command builds it the same way, so a source that compiles only beside others in a unity unit
# fails there too.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS="gangwright gw_sample_bank tethwind" exec bash scripts/build.sh "$@"
