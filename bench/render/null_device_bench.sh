#!/usr/bin/env bash
# zentavo-cli plays a project of 128 looping decks, every deck and the master with every built-in
# effect on, on the null output device for 60 s (ZENTAVO_NULL_DEVICE_SECONDS), then stops on
# SIGINT. Prints the late blocks the virtual clock reported in zentavo.log, the callback errors,
# and the player's processor time per second of audio; exits 1 when a late block was reported.
# Usage: null_device_bench.sh [BIN_DIR]   (BIN_DIR defaults to build/bin; prints "name: value unit")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${ZENTAVO_BIN_DIR:-$here/../../build/bin}}
seconds=${ZENTAVO_NULL_DEVICE_SECONDS:-60}
cli="$bin/zentavo-cli"
[ -x "$cli" ] || { echo "no zentavo-cli in $bin" >&2; exit 1; }
work=$(mktemp -d /tmp/zentavo-null-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
config="$HOME/.config/zentavo-audio-player"
mkdir -p "$config" "$work/show/music"
printf '[Audio]\noutput_device = null\nbuffer_size = 2048\nsample_rate = 48000\n\n[Logging]\nlevel = INFO\nfile_logging = True\nconsole_logging = False\n\n' \
  > "$config/config.ini"

decks=128
effects='enabled = True
reverb_enabled = True
delay_enabled = True
eq_enabled = True
chorus_enabled = True
compressor_enabled = True
limiter_enabled = True
gain_enabled = True
'
for i in $(seq 1 8); do
  sox -n -r 48000 -c 2 -b 16 "$work/show/music/loop$i.wav" synth 3 sine $((150 + 90 * i))-$((900 + 200 * i)) \
    pinknoise vol 0.3
done
project="$work/show/big.ztvo"
{
  printf '[General]\ndeck_count = %d\n\n[Mixer]\nmode = mixer\nmaster_volume = 0.5\n\n' "$decks"
  printf '[MasterEffects]\n%s\n' "$effects"
  for i in $(seq 1 $decks); do
    printf '[Deck%d]\nname = Deck %d\nfile = music/loop%d.wav\nvolume = 0.2\nloop = True\n\n' "$i" "$i" $(( (i - 1) % 8 + 1 ))
    printf '[Deck%dEffects]\n%s\n' "$i" "$effects"
  done
} > "$project"

/usr/bin/python3 - "$cli" "$project" "$seconds" "$config/zentavo.log" <<'PY'
import os, re, signal, subprocess, sys, time
cli, project, seconds, log_path = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
child = subprocess.Popen([cli, project], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
started = False
for line in child.stdout:
    if line.strip() == "Press Ctrl+C to stop":
        started = True
        break
if not started:
    child.wait()
    sys.exit("the player ended before playing (status %d)" % child.returncode)
start = time.monotonic()
# The processor time of the start-up (decoding) is left out of the per-second figure.
def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
cpu_start = cpu_seconds(child.pid)
time.sleep(seconds)
cpu_played = cpu_seconds(child.pid) - cpu_start
played = time.monotonic() - start
child.send_signal(signal.SIGINT)
child.stdout.read()
status = child.wait()
with open(log_path, errors="replace") as f:
    log = f.read()
late = re.findall(r"Virtual audio clock: late block \(([0-9.]+) ms past its deadline(?:; (\d+) late blocks)?\)", log)
late_blocks = sum(int(n) if n else 1 for _, n in late)
errors = log.count("Error in audio callback") + log.count("Error in virtual audio callback")
threads = re.findall(r"Render threads: (.*)", log)
print("null_device_128_decks_all_effects_played: %.1f s" % played)
print("null_device_128_decks_render_threads: %s" % (threads[-1] if threads else "not logged"))
print("null_device_128_decks_late_block_reports: %d (%d late blocks)" % (len(late), late_blocks))
print("null_device_128_decks_worst_late_block: %.1f ms" % max([float(ms) for ms, _ in late] or [0.0]))
print("null_device_128_decks_callback_errors: %d" % errors)
print("null_device_128_decks_cpu_per_audio_second: %.2f s" % (cpu_played / played))
print("null_device_128_decks_exit_status: %d" % status)
sys.exit(1 if late or errors or status != 0 else 0)
PY
