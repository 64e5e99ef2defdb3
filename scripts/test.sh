#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. Exits non-zero when a test fails.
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

if [ -x scripts/sanitize.sh ] && [ "${ZENTAVO_SKIP_SANITIZE:-0}" != 1 ]; then
  bash scripts/sanitize.sh || status=$?
fi
exit $status
