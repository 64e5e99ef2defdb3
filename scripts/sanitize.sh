#!/usr/bin/env bash
# Runs the engine and foundation tests once more under the address and undefined-behaviour
# sanitizers, and the threading tests under the thread sanitizer. Each sanitizer has its own
# build folder; only the test programs listed below are built there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

# Test programs per sanitizer (names of zentavo_add_test targets); missing ones are skipped.
ASAN_TESTS=(${ZENTAVO_ASAN_TESTS:-test_child_process test_config test_utils test_audio_engine test_audio_mixer test_audio_recording test_audio_sources test_audio_effects test_vocel})
TSAN_TESTS=(${ZENTAVO_TSAN_TESTS:-test_audio_mixer test_audio_engine test_child_process})

run_suite() {
  local kind=$1 sanitize=$2; shift 2
  local build="build-$kind"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTAVO_SANITIZE="$sanitize" \
    -DZENTAVO_BUILD_BENCH=OFF >/dev/null || return 1
  local available=() t
  local known
  known=$(ninja -C "$build" -t targets all 2>/dev/null | sed -n 's/^\(test_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
  for t in "$@"; do
    grep -qx "$t" <<<"$known" && available+=("$t")
  done
  if [ ${#available[@]} -eq 0 ]; then echo "sanitize $kind: no test programs"; return 0; fi
  cmake --build "$build" -j "$jobs" --target "${available[@]}" || return 1
  local failed=0
  for t in "${available[@]}"; do
    echo "sanitize $kind: $t"
    if ! "$build/tests/$t" --gtest_brief=1 > "$build/$t.log" 2>&1; then
      echo "sanitize $kind: $t FAILED"; tail -60 "$build/$t.log"; failed=1
    else
      tail -1 "$build/$t.log"
    fi
  done
  return $failed
}

status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite asan address,undefined "${ASAN_TESTS[@]}" || status=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite tsan thread "${TSAN_TESTS[@]}" || status=1
[ $status -eq 0 ] && echo "sanitize: all passed"
exit $status
