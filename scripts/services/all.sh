#!/usr/bin/env bash
# Starts or stops every test service: all.sh start|stop STATE_DIR.
# Each service script writes NAME=value lines for the tests into STATE_DIR/<service>.env.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?start or stop}
state=${2:?state folder}
mkdir -p "$state"
for script in "$here"/*.sh; do
  name=$(basename "$script" .sh)
  [ "$name" = all ] && continue
  if ! bash "$script" "$action" "$state/$name"; then
    echo "service $name: $action failed (tests that need it will skip)" >&2
  fi
done
exit 0
