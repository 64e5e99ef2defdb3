#!/usr/bin/env bash
# Time from launching zentavo to its main window being shown (the frame on the accessibility bus,
# showing, with the status bar reading "Ready"), with 128 decks and with 10, in a private window
# session on the null output device. Prints "name: value unit" lines.
#   frame_startup_bench.sh BIN_DIR [RUNS]
set -euo pipefail
bin=${1:?program folder}/zentavo
runs=${2:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$bin" ] || { echo "zentavo not built" >&2; exit 1; }
exec bash "$root/scripts/gui-session.sh" /usr/bin/python3 "$root/bench/gui/frame_startup_bench.py" "$bin" "$runs"
