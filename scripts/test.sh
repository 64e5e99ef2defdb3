#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. Exits non-zero when a test fails.
# ZENTAVO_SERVICE_REPEAT=N repeats the service tests N times after that; ZENTAVO_SKIP_SANITIZE=1
# leaves out the sanitizer runs. At the end it prints what each step cost (wall and CPU time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/steps.sh

step "install packages" bash scripts/install-deps.sh

jobs=$(nproc)
# Let the compiler cache share objects between this tree and the sanitizer trees.
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=pch_defines,time_macros
build=${ZENTAVO_BUILD_DIR:-build}
step "configure" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "build" cmake --build "$build" -j "$jobs"

# Test services (sound devices, streaming server, speech server) for the whole run.
state=$(mktemp -d /tmp/zentavo-services.XXXXXX)
cleanup() {
  bash scripts/services/all.sh stop "$state" || true
  rm -rf "$state"
  print_steps
}
trap cleanup EXIT
step "start services" bash scripts/services/all.sh start "$state"
set -a
for env_file in "$state"/*.env; do
  [ -e "$env_file" ] && . "$env_file"
done
set +a

status=0
# Window and service tests spend much of their time waiting for a display, the accessibility bus,
# a speech or streaming server, so CTest runs two more tests than there are cores; the longest
# start first (their COST, cmake/zentavo_gui_tests.cmake) so that none is left for the end.
ctest_jobs=$(( jobs + 2 ))
step "ctest" ctest --test-dir "$build" --output-on-failure -j "$ctest_jobs" --timeout 300 || status=$?

# ZENTAVO_SERVICE_REPEAT=N runs the tests that use the shared services (label "service") N times
# more, stopping at the first failure, so that a test that fails only now and then shows up.
repeat=${ZENTAVO_SERVICE_REPEAT:-0}
if ! [[ "$repeat" =~ ^[0-9]+$ ]]; then
  echo "ZENTAVO_SERVICE_REPEAT must be a whole number, not '$repeat'" >&2
  status=2
elif [ "$repeat" -gt 0 ]; then
  echo "service tests, up to $repeat runs each:"
  step "service repeat" ctest --test-dir "$build" --output-on-failure -j "$ctest_jobs" --timeout 300 \
    -L '^service$' --repeat until-fail:"$repeat" || status=$?
fi

if [ "${ZENTAVO_SKIP_SANITIZE:-0}" != 1 ]; then
  ZENTAVO_MAIN_BUILD_DIR=$build bash scripts/sanitize.sh || status=$?
fi
exit $status
