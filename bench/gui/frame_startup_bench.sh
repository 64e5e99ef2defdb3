#!/usr/bin/env bash
# Time from launching zentavo to its main window being shown (the frame on the accessibility bus,
# showing, with the status bar reading "Ready"), with 128 decks and with 10, in a private window
# session on the null output device. Beside it, launched alternately in the same run, a plain
# GTK 3 window with as many rows and a status bar (bench/gui/plain_window.c, built here with the
# system's compiler), timed alike; prints both and zentavo's ratio to it with its goal. The status
# bar is searched for breadth-first from the frame's children, past no menu or table, in both
# windows: a search through every menu item timed the walker, not the window.
# Prints "name: value unit" lines.
#   frame_startup_bench.sh BIN_DIR [RUNS]
set -euo pipefail
bin=${1:?program folder}/zentavo
runs=${2:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$bin" ] || { echo "zentavo not built" >&2; exit 1; }
work=$(mktemp -d /tmp/zentavo-plain-window.XXXXXX)
trap 'rm -rf "$work"' EXIT
plain=$work/plain_window
# shellcheck disable=SC2046  # pkg-config's flags are separate words
cc -O2 -o "$plain" "$root/bench/gui/plain_window.c" $(pkg-config --cflags --libs gtk+-3.0)
bash "$root/scripts/gui-session.sh" /usr/bin/python3 "$root/bench/gui/frame_startup_bench.py" "$bin" "$plain" "$runs"
