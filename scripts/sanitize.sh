#!/usr/bin/env bash
# Runs the engine and foundation tests once more under the address and undefined-behaviour
# sanitizers, and the threading tests under the thread sanitizer. Each sanitizer has its own
# build folder; only the test programs listed below are built there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

# Test programs per sanitizer (names of zentavo_add_test targets); missing ones are skipped.
ASAN_TESTS=(${ZENTAVO_ASAN_TESTS:-test_child_process test_config test_session test_settings_records test_logger test_utilities test_i18n test_project test_rt_primitives test_decoding test_engine_devices test_virtual_clock test_deck test_mixer test_mixer_render test_mixer_capture test_mixer_hooks test_mixer_realtime test_parallel_render test_mixer_automation test_multiroom recording_tests test_stream_handler test_soundcard_input effect_chain_tests test_gui_core k83wxcontrols_rules_test})
TSAN_TESTS=(${ZENTAVO_TSAN_TESTS:-test_rt_primitives test_virtual_clock test_engine_devices test_logger test_child_process test_mixer test_mixer_realtime test_parallel_render test_mixer_hooks test_mixer_automation test_multiroom recording_tests test_stream_handler test_soundcard_input})

run_suite() {
  local kind=$1 sanitize=$2; shift 2
  local build="build-$kind"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTAVO_SANITIZE="$sanitize" \
    -DZENTAVO_BUILD_BENCH=OFF >/dev/null || return 1
  local available=() t
  local known
  known=$(ninja -C "$build" -t targets all 2>/dev/null | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p' | sort -u)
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
