#!/usr/bin/env bash
# Wake-ups of an idle-ish zentavo-cli: 8 looping decks on the null output device (about 23 blocks a
# second at 2048 frames and 48 kHz), context switches of all its threads over 10 s, read from
# /proc/PID/task/*/status (voluntary + involuntary) at the start and at the end of the window.
# Usage: cli_wakeups_bench.sh [BIN_DIR] [SECONDS]   (prints "name: value unit")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${ZENTAVO_BIN_DIR:-$here/../../build/bin}}
seconds=${2:-10}
cli="$bin/zentavo-cli"
[ -x "$cli" ] || { echo "no zentavo-cli in $bin" >&2; exit 1; }
work=$(mktemp -d /tmp/zentavo-cli-wakeups.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.config/zentavo-audio-player" "$work/show/music"
printf '[Audio]\noutput_device = null\nbuffer_size = 2048\nsample_rate = 48000\n\n[Logging]\nfile_logging = False\n\n' \
  > "$HOME/.config/zentavo-audio-player/config.ini"

decks=8
project="$work/show/wakeups.ztvo"
printf '[General]\ndeck_count = %d\n\n[Mixer]\nmode = mixer\nmaster_volume = 0.8\n\n' "$decks" > "$project"
for i in $(seq 1 $decks); do
  sox -n -r 48000 -c 2 -b 16 "$work/show/music/deck$i.wav" synth 5 sine $((200 + 37 * i)) gain -20
  printf '[Deck%d]\nname = Deck %d\nfile = music/deck%d.wav\nvolume = 1.0\nloop = True\n\n' "$i" "$i" "$i" >> "$project"
done

/usr/bin/python3 - "$cli" "$project" "$seconds" <<'PY'
import glob, os, signal, subprocess, sys, time
cli, project, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])

def switches(pid):
    """Context switches per thread id, summed over voluntary and involuntary."""
    counts = {}
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        tid = status.split("/")[4]
        total = 0
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            continue
        counts[tid] = total
    return counts

child = subprocess.Popen([cli, project], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
for line in child.stdout:
    if line.strip() == "Press Ctrl+C to stop":
        break
else:
    sys.exit("the player ended without a status table")
time.sleep(1.0)  # past the start-up
before = switches(child.pid)
time.sleep(seconds)
after = switches(child.pid)
names = {}
for tid in after:
    try:
        with open("/proc/%d/task/%s/comm" % (child.pid, tid)) as f:
            names[tid] = f.read().strip()
    except OSError:
        names[tid] = "?"
child.send_signal(signal.SIGINT)
child.stdout.read()
child.wait()
total = sum(after.get(t, 0) - before.get(t, 0) for t in after)
busiest = sorted(((after[t] - before.get(t, 0)) / seconds, t) for t in after)[-int(os.environ.get("ZENTAVO_WAKEUP_THREADS", "3")):]
print("cli_wakeups_8_looping_decks: %.1f per s" % (total / seconds))
print("cli_threads_8_looping_decks: %d" % len(after))
for rank, (rate, tid) in enumerate(reversed(busiest), 1):
    print("cli_wakeups_busiest_thread_%d: %.1f per s (%s)" % (rank, rate, names.get(tid, "?")))
PY
