#!/usr/bin/env bash
# The windowed program's command line, with no display at all: help ends 0 with the usage and
# the description, a second argument or an unknown option ends 2 before any window exists.
set -uo pipefail
bin=${ZENTAVO_BIN_DIR:?}/zentavo
[ -x "$bin" ] || { echo "zentavo not built"; exit 77; }
unset DISPLAY WAYLAND_DISPLAY
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
failed=0
check() {  # expected-status expected-text args...
  local want=$1 text=$2; shift 2
  local out status
  out=$("$bin" "$@" 2>&1); status=$?
  if [ "$status" != "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: zentavo $* -> status $status (want $want), output:"; echo "$out"; failed=1
  else
    echo "ok: zentavo $* -> $status"
  fi
}
check 0 "Zentavo Audio Player - Accessible cross-platform audio player" --help
check 0 "Path to a .ztvo project file to open on startup" -h
check 2 "usage: zentavo [-h] [project]" a b
check 2 "usage: zentavo [-h] [project]" --bogus
check 2 "usage: zentavo [-h] [project]" --bogus show.ztvo
# The command line was rejected before anything else: no settings file was made.
if [ -e "$home/.config/zentavo-audio-player/config.ini" ]; then echo "FAIL: settings written"; failed=1; fi
exit $failed
