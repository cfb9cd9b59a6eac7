#!/usr/bin/env bash
# Configures and builds the main tree (build/ by default): everything, or only the targets named in
# TARGETS (blank-separated), on JOBS parallel jobs (every core by default). Plain (one unit per source)
# unless the arguments ask for a unity build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DCMAKE_UNITY_BUILD=OFF "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}" ${TARGETS:+--target $TARGETS}
