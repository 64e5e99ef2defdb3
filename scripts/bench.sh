#!/usr/bin/env bash
# Configures and builds a Release build without tests in build-bench (or $ZENTAVO_BENCH_BUILD_DIR),
# then runs every benchmark program under bench/ and prints its figures, "name: value unit" lines,
# under a "# program" heading. Exits non-zero when a program fails (the others still run).
#   ZENTAVO_BENCH_DECODE_MINUTES  length of decoding_bench's files (default 10)
#   ZENTAVO_BENCH_SERVICES=1      start the test services first (the speech server for tts_bench)
#   bench.sh [name ...]           run only the named programs or scripts (e.g. render_bench cli_bench)
# foundation_bench prints the INI parse time of one section of 10,000 and of 100,000 keys and their
# ratio (ini_parse_ratio_100000_to_10000, about 10 for linear parsing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${ZENTAVO_BENCH_BUILD_DIR:-$root/build-bench}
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

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

if [ "${ZENTAVO_BENCH_SERVICES:-0}" = 1 ]; then
  state=$(mktemp -d /tmp/zentavo-bench-services.XXXXXX)
  cleanup() {
    bash scripts/services/all.sh stop "$state" || true
    rm -rf "$state"
  }
  trap cleanup EXIT
  bash scripts/services/all.sh start "$state" >/dev/null
  set -a
  for env_file in "$state"/*.env; do
    [ -e "$env_file" ] && . "$env_file"
  done
  set +a
fi

status=0
start_all=$(date +%s)
for program in "${programs[@]}"; do
  args=()
  case "$program" in
    decoding_bench) args=(--minutes "$decode_minutes") ;;
  esac
  echo "# $program"
  start=$(date +%s)
  if ! "$build/bench/$program" "${args[@]}"; then
    echo "# $program failed" >&2
    status=1
  fi
  echo "bench_time_$program: $(( $(date +%s) - start )) s"
done
for script in "${scripts[@]}"; do
  name=$(basename "$script" .sh)
  echo "# $name"
  start=$(date +%s)
  if ! bash "$script" "$build/bin"; then
    echo "# $name failed" >&2
    status=1
  fi
  echo "bench_time_$name: $(( $(date +%s) - start )) s"
done
echo "bench_time_total: $(( $(date +%s) - start_all )) s"
exit $status
