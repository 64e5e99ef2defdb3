#!/usr/bin/env bash
# Configures and builds a Release build without tests in build-bench (or $ZENTAVO_BENCH_BUILD_DIR),
# then runs every benchmark program under bench/ and prints its figures, "name: value unit" lines,
# under a "# program" heading. Exits non-zero when a program fails (the others still run).
#   ZENTAVO_BENCH_DECODE_MINUTES  length of decoding_bench's files (default 10)
#   ZENTAVO_BENCH_SERVICES=1      start the test services first (the speech server for tts_bench)
#   ZENTAVO_BENCH_GAP_SECONDS     length of each output_gaps_bench run beside paplay (default 180)
#   ZENTAVO_BENCH_EXISTING_TREE=DIR  (or --tree DIR) use the build tree DIR as it is configured:
#                                 no reconfiguration, only the programs asked for are brought up to
#                                 date in it (a RelWithDebInfo tree gives other figures than Release;
#                                 the build type is printed first)
#   ZENTAVO_BENCH_NO_BUILD=1      with an existing tree, run the programs as they are built
#   bench.sh [--tree DIR] [name ...]  run only the named programs or scripts (e.g. render_bench cli_bench)
# foundation_bench prints the INI parse time of one section of 10,000 and of 100,000 keys and their
# ratio (ini_parse_ratio_100000_to_10000, about 10 for linear parsing).
# At the end a "goal_<figure>: value (goal <= limit; met)" line for each figure that has a goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

existing=${ZENTAVO_BENCH_EXISTING_TREE:-}
if [ "${1:-}" = "--tree" ]; then
  [ $# -ge 2 ] || { echo "--tree needs a build folder" >&2; exit 2; }
  existing=$2
  shift 2
fi
if [ -n "$existing" ]; then
  if [ ! -f "$existing/CMakeCache.txt" ]; then
    echo "not a configured build tree: $existing" >&2
    exit 2
  fi
  build=$(cd "$existing" && pwd)
else
  build=${ZENTAVO_BENCH_BUILD_DIR:-$root/build-bench}
fi
jobs=${ZENTAVO_BENCH_JOBS:-4}
decode_minutes=${ZENTAVO_BENCH_DECODE_MINUTES:-10}

# Every program that a bench/<dir>/CMakeLists.txt declares, in folder order.
mapfile -t all_programs < <(sed -n 's/^[[:space:]]*add_executable(\([A-Za-z0-9_]*\).*/\1/p' bench/*/CMakeLists.txt)
programs=("${all_programs[@]}")

# Benchmark scripts (bench/<dir>/*_bench.sh) take the program folder as their first argument; the
# CLI one times zentavo-cli, the gui one the window's start-up.
mapfile -t all_scripts < <(ls bench/*/*_bench.sh 2>/dev/null || true)
if [ $# -gt 0 ]; then
  scripts=()
  for s in "${all_scripts[@]}"; do
    for p in "$@"; do [ "$(basename "$s" .sh)" = "$p" ] && scripts+=("$s"); done
  done
  programs=()
  for p in "$@"; do
    for a in "${all_programs[@]}"; do [ "$a" = "$p" ] && programs+=("$p"); done
  done
else
  scripts=("${all_scripts[@]}")
fi
if [ ${#programs[@]} -eq 0 ] && [ ${#scripts[@]} -eq 0 ]; then
  echo "no such benchmark: $*" >&2
  exit 2
fi
targets=("${programs[@]}")
[ ${#scripts[@]} -gt 0 ] && targets+=(zentavo-cli)
for s in "${scripts[@]}"; do
  case "$s" in bench/gui/*) targets+=(zentavo); break ;; esac
done

if [ -z "$existing" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAVO_BUILD_TESTS=OFF >/dev/null
fi
if [ -z "$existing" ] || [ "${ZENTAVO_BENCH_NO_BUILD:-0}" != 1 ]; then
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "bench_build_tree: $build (${build_type:-no build type})"
for program in "${programs[@]}"; do
  if [ ! -x "$build/bench/$program" ]; then
    echo "$program is not built in $build" >&2
    exit 2
  fi
done

cleanup() { :; }
if [ "${ZENTAVO_BENCH_SERVICES:-0}" = 1 ]; then
  state=$(mktemp -d /tmp/zentavo-bench-services.XXXXXX)
  cleanup() {
    bash scripts/services/all.sh stop "$state" || true
    rm -rf "$state"
  }
  bash scripts/services/all.sh start "$state" >/dev/null
  set -a
  for env_file in "$state"/*.env; do
    [ -e "$env_file" ] && . "$env_file"
  done
  set +a
fi

# Every figure line also goes to this file, for the table of goals at the end.
figures=$(mktemp /tmp/zentavo-bench-figures.XXXXXX)
trap 'rm -f "$figures"; cleanup' EXIT

status=0
start_all=$(date +%s)
for program in "${programs[@]}"; do
  args=()
  case "$program" in
    decoding_bench) args=(--minutes "$decode_minutes") ;;
  esac
  echo "# $program"
  start=$(date +%s)
  if ! "$build/bench/$program" "${args[@]}" | tee -a "$figures"; then
    echo "# $program failed" >&2
    status=1
  fi
  echo "bench_time_$program: $(( $(date +%s) - start )) s"
done
for script in "${scripts[@]}"; do
  name=$(basename "$script" .sh)
  echo "# $name"
  start=$(date +%s)
  if ! bash "$script" "$build/bin" | tee -a "$figures"; then
    echo "# $name failed" >&2
    status=1
  fi
  echo "bench_time_$name: $(( $(date +%s) - start )) s"
done
echo "bench_time_total: $(( $(date +%s) - start_all )) s"

# The figures that have a goal, each with its goal beside it (a figure whose program did not run
# is left out). Columns: figure, the largest value that meets the goal, unit, what it measures.
echo "# goals (load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
/usr/bin/python3 - "$figures" <<'PY'
import re, sys
goals = [
    ("frame_shown_128_decks_median", 1000, "ms", "window: start to frame shown, 128 decks (median)"),
    ("frame_shown_10_decks_median", 500, "ms", "window: start to frame shown, 10 decks (median)"),
    ("frame_shown_128_decks_ratio_to_plain_gtk", 1.5, "x plain GTK 3", "window: start to frame shown, 128 decks, vs a plain GTK 3 window with 128 rows launched alternately"),
    ("frame_shown_10_decks_ratio_to_plain_gtk", 1.5, "x plain GTK 3", "window: start to frame shown, 10 decks, vs a plain GTK 3 window with 10 rows launched alternately"),
    ("render_128_decks_all_effects_cpu_ms_per_block", 8, "ms", "128 decks, every effect on: CPU of every render thread per 42.7 ms block"),
    ("render_128_decks_all_effects_share_of_block", 0.15, "of the block period", "128 decks, every effect on: wall time of a block"),
    ("render_128_decks_no_effects_share_of_block", 0.01, "of the block period", "128 decks, no effects: wall time of a block"),
    ("decoding_48k_wav_cpu_ratio_ours_one_thread_to_ffmpeg", 1.0, "x ffmpeg", "decode a 48 kHz WAV on one thread: CPU vs ffmpeg -threads 1"),
    ("decoding_48k_flac_cpu_ratio_ours_one_thread_to_ffmpeg", 1.0, "x ffmpeg", "decode a 48 kHz FLAC on one thread: CPU vs ffmpeg -threads 1"),
    ("decoding_48k_mp3_cpu_ratio_ours_one_thread_to_ffmpeg", 1.0, "x ffmpeg", "decode a 48 kHz MP3 on one thread: CPU vs ffmpeg -threads 1"),
    ("decoding_48k_wav_max_sample_difference_to_ffmpeg", 1e-4, "", "decoded 48 kHz WAV samples against ffmpeg's"),
    ("decoding_48k_flac_max_sample_difference_to_ffmpeg", 1e-4, "", "decoded 48 kHz FLAC samples against ffmpeg's"),
    ("decoding_48k_mp3_max_sample_difference_to_ffmpeg", 1e-4, "", "decoded 48 kHz MP3 samples against ffmpeg's"),
    ("offline_mix_fresh_wall_ratio_mixer_to_sox", 0.25, "x sox -m", "offline mix of 10 x 60 s in a fresh process vs sox -m: wall time"),
    ("offline_mix_fresh_cpu_ratio_mixer_to_sox", 0.6, "x sox -m", "offline mix of 10 x 60 s in a fresh process vs sox -m: CPU"),
    ("offline_mix_max_difference_to_sox_sum", 1e-4, "", "offline mix against sox's sum at the same gains"),
    ("deck_memory_held_to_one_copy", 1.0, "x one copy per file", "decoded audio of 64 decks playing 8 files"),
    ("cli_wakeups_8_looping_decks", 30, "per s", "wake-ups over all threads, zentavo-cli with 8 looping decks"),
    ("null_device_128_decks_late_block_reports", 0, "late-block reports", "null device, 128 decks every effect"),
    ("output_gaps_1_deck_program_beyond_paplay", 0, "gaps", "PulseAudio, 1 deck, busy cores: gaps beyond paplay's"),
    ("output_gaps_8_deck_program_beyond_paplay", 0, "gaps", "PulseAudio, 8 decks, busy cores: gaps beyond paplay's"),
    ("output_gap_longest_1_deck_program_ms", 199, "ms", "PulseAudio, 1 deck, busy cores: longest gap"),
    ("output_gap_longest_8_deck_program_ms", 199, "ms", "PulseAudio, 8 decks, busy cores: longest gap"),
]
values = {}
with open(sys.argv[1], errors="replace") as f:
    for line in f:
        m = re.match(r"([A-Za-z0-9_]+): (-?[0-9.]+(?:e[-+]?[0-9]+)?)", line)
        if m:
            values[m.group(1)] = float(m.group(2))
for name, limit, unit, what in goals:
    if name not in values:
        continue
    value = values[name]
    met = "met" if value <= limit else "NOT met"
    shown = f"{value * 100:.2f} %" if unit == "of the block period" else f"{value:g} {unit}".rstrip()
    goal = f"{limit * 100:g} %" if unit == "of the block period" else f"{limit:g} {unit}".rstrip()
    print(f"goal_{name}: {shown} (goal <= {goal}; {met}) - {what}")
PY
exit $status
