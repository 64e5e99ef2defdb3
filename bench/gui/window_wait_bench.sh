#!/usr/bin/env bash
# The main window's worst AT-SPI answer time while it starts a live stream to a server that never
# answers (F8), beside the idle figure. Runs the window test's case in a private window session on the null output
# device and prints "name: value unit" lines.
#   window_wait_bench.sh BIN_DIR
set -euo pipefail
bin=${1:?program folder}/zentavo
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$bin" ] || { echo "zentavo not built" >&2; exit 1; }
exec bash "$root/scripts/gui-session.sh" /usr/bin/python3 "$root/tests/gui/window_wait_session_test.py" "$bin" --report
