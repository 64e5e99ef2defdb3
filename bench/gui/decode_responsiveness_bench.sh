#!/usr/bin/env bash
# How fast the main window answers AT-SPI while a 60-minute file decodes in the background
# (loaded from Recent Files), beside the same figure with nothing decoding. Runs in a private
# window session on the null output device. Prints "name: value unit" lines.
#   decode_responsiveness_bench.sh BIN_DIR [MINUTES]
set -euo pipefail
bin=${1:?program folder}/zentavo
minutes=${2:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$bin" ] || { echo "zentavo not built" >&2; exit 1; }
exec bash "$root/scripts/gui-session.sh" /usr/bin/python3 "$root/bench/gui/decode_responsiveness_bench.py" "$bin" "$minutes"
