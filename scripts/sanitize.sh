#!/usr/bin/env bash
# Runs the engine and foundation tests once more under the address and undefined-behaviour
# sanitizers, and the threading tests under the thread sanitizer. Each sanitizer has its own
# build folder; only the test programs labelled for it (`sanitize_address`, `sanitize_thread`,
# given by folder in cmake/zentavo_helpers.cmake) and what they link are built there.
# ZENTAVO_MAIN_BUILD_DIR names a plain build tree whose JUCE wrapper library and test plug-ins
# (uninstrumented in every tree) are used as they are instead of being compiled again.
# ZENTAVO_SANITIZE_ONLY=address|thread runs one of the two; ZENTAVO_SANITIZE_REGEX=... passes a
# test-name filter to CTest (-R).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/steps.sh
jobs=$(nproc)
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=pch_defines,time_macros

juce_args=()
main_build=${ZENTAVO_MAIN_BUILD_DIR:-}
if [ -n "$main_build" ] && [ -f "$main_build/lib/libzentavo_juce.a" ]; then
  juce_args=(-DZENTAVO_JUCE_PREBUILT="$(cd "$main_build" && pwd)/lib/libzentavo_juce.a")
  if [ -f "$main_build/test_plugins.cmake" ]; then
    juce_args+=(-DZENTAVO_TEST_PLUGINS_PREBUILT="$(cd "$main_build" && pwd)/test_plugins.cmake")
  fi
fi

run_suite() {
  local kind=$1 sanitize=$2
  local build="build-$kind"
  step "sanitize $kind: configure" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENTAVO_SANITIZE="$sanitize" -DZENTAVO_BUILD_BENCH=OFF "${juce_args[@]}" >/dev/null || return 1
  step "sanitize $kind: build" cmake --build "$build" -j "$jobs" --target "sanitize_${kind}_tests" || return 1
  local filter=()
  [ -n "${ZENTAVO_SANITIZE_REGEX:-}" ] && filter=(-R "$ZENTAVO_SANITIZE_REGEX")
  # Tests of the shared services (streaming server, sound server) run one at a time: slowed by
  # the sanitizer, several at once can starve a live stream into a reconnection.
  local failed=0
  step "sanitize $kind: ctest" ctest --test-dir "$build" -L "^sanitize_${kind}\$" -LE '^service$' "${filter[@]}" \
    --output-on-failure -j "$jobs" --timeout 600 || failed=1
  step "sanitize $kind: ctest, services" ctest --test-dir "$build" -L "^sanitize_${kind}\$" -L '^service$' \
    "${filter[@]}" --output-on-failure -j 1 --timeout 600 || failed=1
  [ $failed -eq 0 ] || { echo "sanitize $kind: FAILED"; return 1; }
}

status=0
only=${ZENTAVO_SANITIZE_ONLY:-}
if [ -z "$only" ] || [ "$only" = address ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$root/tests/support/lsan_suppressions.txt" \
    run_suite address address,undefined || status=1
fi
if [ -z "$only" ] || [ "$only" = thread ]; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_suite thread thread || status=1
fi
[ $status -eq 0 ] && echo "sanitize: all passed"
print_steps
exit $status
