#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. Exits non-zero when a test fails.
# ZENTAVO_SERVICE_REPEAT=N repeats the service tests N times after that; ZENTAVO_SKIP_SANITIZE=1
# leaves out the sanitizer runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(nproc)
# Let the compiler cache share objects between this tree and the sanitizer trees.
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$root"
build=${ZENTAVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

# Test services (sound devices, streaming server, speech server) for the whole run.
state=$(mktemp -d /tmp/zentavo-services.XXXXXX)
cleanup() {
  bash scripts/services/all.sh stop "$state" || true
  rm -rf "$state"
}
trap cleanup EXIT
bash scripts/services/all.sh start "$state"
set -a
for env_file in "$state"/*.env; do
  [ -e "$env_file" ] && . "$env_file"
done
set +a

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?

# ZENTAVO_SERVICE_REPEAT=N runs the tests that use the shared services (label "service") N times
# more, stopping at the first failure, so that a test that fails only now and then shows up.
repeat=${ZENTAVO_SERVICE_REPEAT:-0}
if ! [[ "$repeat" =~ ^[0-9]+$ ]]; then
  echo "ZENTAVO_SERVICE_REPEAT must be a whole number, not '$repeat'" >&2
  status=2
elif [ "$repeat" -gt 0 ]; then
  echo "service tests, up to $repeat runs each:"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 -L '^service$' \
    --repeat until-fail:"$repeat" || status=$?
fi

if [ -x scripts/sanitize.sh ] && [ "${ZENTAVO_SKIP_SANITIZE:-0}" != 1 ]; then
  bash scripts/sanitize.sh || status=$?
fi
exit $status
