#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   0. the run command's build (scripts/build-station.sh, plain: one unit per source) in build-run/, so
#      that a source that compiles only inside a unity unit fails here as it fails for the run command,
#   1. the main build and its CTest suite (GUI tests offscreen, and the window tests once more on an X
#      server of their own: each CTest test labelled x11 starts an Xvfb, see cmake/xvfb-test.sh);
#      MAIN_BUILD=0 leaves it out (the CI does: the AddressSanitizer build of phase 2 compiles every
#      program and runs every test too),
#   2. every program and test executable under AddressSanitizer/UBSan and its CTest suite (the x11
#      runs included), and the test executables marked SANITIZE thread under ThreadSanitizer, each in a
#      build of its own (-O1); there each test executable runs whole, in a few shards, rather than one
#      process per test,
#   3. a short run of every libFuzzer target (FUZZ_SECONDS each, 60 by default), built in the
#      AddressSanitizer build of phase 2.
# Every build after the first is a unity build: a few large translation units parse the Qt and
# GoogleTest headers far fewer times than one unit per source file.
# JOBS sets the parallel jobs of every build and CTest run (every core by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export GTEST_COLOR=no
status=0
passed=0; failed=0
# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
  local dir=$1; shift
  local log; log=$(mktemp)
  (cd "$dir" && ctest -j"$JOBS" --output-on-failure "$@") 2>&1 | tee "$log" || true
  local line; line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    local total fail
    fail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fail)); failed=$((failed + fail))
    [ "$fail" -eq 0 ] || status=1
  elif ! grep -q 'No tests were found' "$log"; then
    status=1
  fi
  rm -f "$log"
}

# Each phase says when it starts, how long the run has taken so far and the processor time its
# children have used (user + system, all cores).
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%d", ($14 + $15) / hz }' "/proc/$$/stat"; }
phase() { echo "== $1 (at ${SECONDS}s, CPU $(cpu_seconds)s)"; }

phase "run command's build"
if ! BUILD_DIR=build-run bash scripts/build-station.sh; then
  echo "The run command's build failed."
  status=1; failed=$((failed + 1))
fi

if [ "${MAIN_BUILD:-1}" != 0 ]; then
  phase "main build"
  # Optimised as the station runs; line tables only, which keeps stack traces and halves the build.
  BUILD_DIR=build bash scripts/build.sh -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  phase "main tests"
  run_ctest build --timeout 600
fi

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
fuzz_built=0
for san in address thread; do
  phase "$san sanitizer build"
  dir=build-$san
  # Line tables are enough for the sanitizers' stack traces and build much faster than full debug info.
  flags="-O1 -g1 -DNDEBUG"
  # The AddressSanitizer build makes every program (station, editor, benchmarks) besides the tests, and
  # the libFuzzer targets: it is built with clang, which compiles faster than g++ and has libFuzzer.
  extra=(); target=gw_sanitized
  if [ $san = address ]; then
    extra=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGW_FUZZ=ON); target="all gw_fuzzers"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DGW_SANITIZE=$san "${extra[@]}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
  if cmake --build "$dir" -j"$JOBS" --target $target; then
    [ $san = address ] && fuzz_built=1
    phase "$san sanitizer tests"
    echo "Test executables under the $san sanitizer:" $(cd "$dir/bin" && ls test_* 2>/dev/null)
    run_ctest "$dir" --timeout 900
  else
    status=1
  fi
done

if [ $fuzz_built = 1 ]; then
  phase "fuzz runs"
  fz=build-address
  pids=()
  for f in $fz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus="$fz/corpus/$name"; mkdir -p "$corpus"
    seeds=""
    for d in "fuzz/seeds/${name#fuzz_}" "$fz/seeds/${name#fuzz_}"; do [ -d "$d" ] && seeds="$seeds $d"; done
    ( "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 "$corpus" $seeds \
        >"$fz/$name.log" 2>&1 && echo "$name: no crash in ${FUZZ_SECONDS}s" ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do
    if wait "$p"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
  done
  for l in $fz/fuzz_*.log; do
    [ -f "$l" ] || continue
    grep -qE 'ERROR: libFuzzer|SUMMARY: .*Sanitizer|==ERROR' "$l" && { echo "== $l"; tail -40 "$l"; }
  done
fi

echo
phase "done"
echo "Summary: $passed passed, $failed failed"
exit $status
