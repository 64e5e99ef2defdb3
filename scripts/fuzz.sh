#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the address and undefined-behaviour sanitizers and
# runs each for a bounded time over a copy of its seed corpus. Usage: fuzz.sh [seconds-per-target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
build=${ZENTAVO_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENTAVO_FUZZ=ON -DZENTAVO_SANITIZE=address,undefined \
  -DZENTAVO_BUILD_TESTS=OFF -DZENTAVO_BUILD_BENCH=OFF >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
status=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  echo "fuzz: $target for ${seconds}s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$build/fuzz/$target" -max_total_time="$seconds" \
      -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/fuzz/$target-" "$work" \
      > "$build/fuzz/$target.log" 2>&1; then
    echo "fuzz: $target FAILED (see $build/fuzz/$target.log)"; tail -40 "$build/fuzz/$target.log"; status=1
  else
    echo "fuzz: $target passed ($(grep -o 'Done [0-9]* runs' "$build/fuzz/$target.log" | tail -1))"
  fi
  rm -rf "$work"
done
exit $status
