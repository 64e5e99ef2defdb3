#!/usr/bin/env bash
# zentavo-cli start-up on a large project: time from launch to the status table and the peak
# resident memory, for 16 decks of 60 s files on the null output device.
# Usage: cli_bench.sh [BIN_DIR] [RUNS]   (BIN_DIR defaults to build/bin; prints "name: value unit")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${ZENTAVO_BIN_DIR:-$here/../../build/bin}}
runs=${2:-3}
cli="$bin/zentavo-cli"
[ -x "$cli" ] || { echo "no zentavo-cli in $bin" >&2; exit 1; }
work=$(mktemp -d /tmp/zentavo-cli-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.config/zentavo-audio-player" "$work/show/music"
printf '[Audio]\noutput_device = null\nbuffer_size = 2048\nsample_rate = 48000\n\n[Logging]\nfile_logging = False\n\n' \
  > "$HOME/.config/zentavo-audio-player/config.ini"

decks=16
project="$work/show/bench.ztvo"
printf '[General]\ndeck_count = %d\n\n[Mixer]\nmode = mixer\nmaster_volume = 0.8\n\n' "$decks" > "$project"
for i in $(seq 1 $decks); do
  sox -n -r 48000 -c 2 -b 16 "$work/show/music/deck$i.wav" synth 60 sine $((200 + 37 * i)) gain -20
  printf '[Deck%d]\nname = Deck %d\nfile = music/deck%d.wav\nvolume = 1.0\nloop = False\n\n' "$i" "$i" "$i" >> "$project"
done

/usr/bin/python3 - "$cli" "$project" "$runs" <<'PY'
import os, signal, statistics, subprocess, sys, time
cli, project, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times, peaks = [], []
for _ in range(runs):
    start = time.monotonic()
    child = subprocess.Popen([cli, project], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    reached = None
    for line in child.stdout:
        if line.strip() == "Press Ctrl+C to stop":
            reached = time.monotonic() - start
            break
    child.send_signal(signal.SIGINT)
    child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    if reached is None:
        sys.exit("the player ended without a status table (status %d)" % status)
    times.append(reached * 1000.0)
    peaks.append(usage.ru_maxrss / 1024.0)  # kilobytes on Linux
print("cli_time_to_status_16x60s_median: %.1f ms" % statistics.median(times))
print("cli_time_to_status_16x60s_min: %.1f ms" % min(times))
print("cli_peak_rss_16x60s: %.1f MiB" % max(peaks))
PY
