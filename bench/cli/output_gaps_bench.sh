#!/usr/bin/env bash
# Gaps on a busy machine, beside the system's own player: zentavo-cli (1 deck, then 8 decks) and
# paplay play side by side for ZENTAVO_BENCH_GAP_SECONDS (default 180) into two null sinks of a
# private PulseAudio, all on the same two cores with `stress --cpu 2` and a real-time neighbour (a
# SCHED_FIFO 10 busy loop of 150 ms every 500 ms) beside them. Each sink's monitor is recorded and
# searched for gaps: 20 ms or more of digital silence or 20 dB under the median level.
#   output_gaps_bench.sh BIN_DIR
# Prints per run the gap count of each player and the longest gap of the program.
set -euo pipefail
bin=$(cd "${1:?the folder of zentavo-cli}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${ZENTAVO_BENCH_GAP_SECONDS:-180}
for tool in pulseaudio parec paplay sox stress chrt taskset; do
  command -v "$tool" >/dev/null || { echo "output_gaps_bench: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zentavo-gaps.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -P $$ stress 2>/dev/null || true
  bash "$root/scripts/services/pulseaudio.sh" stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/scripts/services/pulseaudio.sh" start "$work/pulse" >/dev/null
set -a; . "$work/pulse.env"; set +a
export HOME=$ZENTAVO_TEST_PULSE_HOME
mkdir -p "$HOME/.config/zentavo-audio-player"
printf '[Audio]\noutput_device = roomA\nsample_rate = 48000\n' > "$HOME/.config/zentavo-audio-player/config.ini"

# The same two cores for everything (the first two this process may use).
cores=$(/usr/bin/python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')
taskset -a -p -c "$cores" "$(cat "$work/pulse/pulseaudio.pid")" >/dev/null

# Eight tones; deck 1 alone is the 1-deck run. Each at -24 dBFS so that eight stay clear of the clip.
for i in 1 2 3 4 5 6 7 8; do
  sox -n -r 48000 -c 2 -b 16 "$work/tone$i.wav" synth "$seconds" sine $((200 + 110 * i)) gain -24
done
write_project() {  # decks
  {
    printf '[General]\ndeck_count = %d\n\n[Mixer]\nmode = mixer\nmaster_volume = 1.0\n\n' "$1"
    for i in $(seq "$1"); do printf '[Deck%d]\nname = Tone %d\nfile = tone%d.wav\nvolume = 1.0\n\n' "$i" "$i" "$i"; done
  } > "$work/decks$1.ztvo"
}
# paplay's share: the same mix the program makes.
sox -m -v 1 "$work"/tone{1..8}.wav "$work/mix8.wav" 2>/dev/null

cat > "$work/gaps.py" <<'PY'
import array, statistics, sys
data = array.array('h', open(sys.argv[1], 'rb').read())
win = 480  # 10 ms at 48 kHz
levels = [max(abs(x) for x in data[w * win * 2:(w + 1) * win * 2:2]) for w in range(len(data) // 2 // win)]
start = 0
while start < len(levels) and levels[start] == 0: start += 1
end = len(levels)
while end > start and levels[end - 1] == 0: end -= 1
levels = levels[start:end]
if not levels:
    print("0 0 0"); sys.exit()
threshold = statistics.median(levels) / 10  # 20 dB under the median
gaps, run = [], 0
for v in levels + [threshold + 1]:
    if v <= threshold: run += 1
    else:
        if run >= 2: gaps.append(run * 10)
        run = 0
print(len(gaps), max(gaps) if gaps else 0, f"{len(levels) / 100:.1f}")
PY

run_one() {  # decks
  local decks=$1
  write_project "$decks"
  local paplay_file=$work/tone1.wav
  [ "$decks" -gt 1 ] && paplay_file=$work/mix8.wav
  taskset -c "$cores" stress --cpu 2 -q & pids+=($!)
  taskset -c "$cores" chrt -f 10 /usr/bin/python3 -c '
import time
while True:
    end = time.monotonic() + 0.15
    while time.monotonic() < end: pass
    time.sleep(0.35)' & pids+=($!)
  parec --latency-msec=20 -d roomA.monitor --raw --format=s16le --rate=48000 --channels=2 > "$work/ours.raw" & local rec_ours=$!
  parec --latency-msec=20 -d roomB.monitor --raw --format=s16le --rate=48000 --channels=2 > "$work/paplay.raw" & local rec_pa=$!
  sleep 1
  (cd "$work" && taskset -c "$cores" paplay -d roomB "$paplay_file") & local player=$!
  (cd "$work" && taskset -c "$cores" timeout -s INT $((seconds + 30)) "$bin/zentavo-cli" -s "decks$decks.ztvo" >"$work/cli$decks.out" 2>&1) || true
  [ -n "${ZENTAVO_BENCH_VERBOSE:-}" ] && cat "$work/cli$decks.out" >&2
  wait "$player" || true
  sleep 1
  kill "$rec_ours" "$rec_pa" 2>/dev/null || true
  wait "$rec_ours" "$rec_pa" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -P $$ stress 2>/dev/null || true
  pids=()
  read -r ours longest heard < <(/usr/bin/python3 "$work/gaps.py" "$work/ours.raw")
  read -r theirs their_longest their_heard < <(/usr/bin/python3 "$work/gaps.py" "$work/paplay.raw")
  if [ "${heard%.*}" -lt $((seconds / 2)) ]; then
    echo "output_gaps_bench: the program played only $heard s of $seconds s with $decks deck(s):" >&2
    cat "$work/cli$decks.out" >&2
    return 1
  fi
  echo "output_gaps_${decks}_deck_program: $ours gaps in $heard s"
  echo "output_gaps_${decks}_deck_paplay: $theirs gaps in $their_heard s"
  echo "output_gap_longest_${decks}_deck_program_ms: $longest ms"
  echo "output_gaps_${decks}_deck_program_beyond_paplay: $(( ours > theirs ? ours - theirs : 0 )) gaps"
}
run_one 1
run_one 8
