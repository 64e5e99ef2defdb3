#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own: with-xvfb.sh COMMAND [ARGS...]; exits with its status.
# The server takes the first free display number itself (-displayfd), so runs started side by side
# (parallel tests, other build trees on the machine) never race for one number as `xvfb-run -a`
# can. Access needs a fresh cookie (XAUTHORITY in a private folder); the server and the folder
# are gone when the command ends.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
for program in Xvfb xauth mcookie; do
  command -v "$program" >/dev/null || { echo "with-xvfb: $program is not installed" >&2; exit 1; }
done
dir=$(mktemp -d /tmp/zentavo-xvfb.XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -TERM "$server" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# The server loads every cookie of its -auth file whatever display the entry names; a client
# needs an entry for the display it opens, written once the number is known.
cookie=$(mcookie)
(umask 077; : > "$dir/server.auth"; : > "$dir/client.auth")
xauth -q -f "$dir/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
Xvfb -displayfd 3 -auth "$dir/server.auth" -nolisten tcp -screen 0 1280x1024x24 \
  3> "$dir/display" > "$dir/xvfb.log" 2>&1 < /dev/null &
server=$!
number=""
for _ in $(seq 100); do
  number=$(tr -dc 0-9 < "$dir/display")
  [ -n "$number" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$dir/client.auth" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
export DISPLAY=":$number" XAUTHORITY="$dir/client.auth"
"$@"
exit $?
