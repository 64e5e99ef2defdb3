#!/usr/bin/env bash
# Bad inputs beside a deck that plays. zentavo-cli runs on a null sink of the test PulseAudio with
# one good deck (a 3 s, 1000 Hz tone at half scale, not looping) and one bad input per case. Every
# case must end by itself within $bound s with the status of the table (never by a signal), print
# a line naming the fault, and where it plays (status 0) the good deck must be heard on the sink
# with no full-scale burst.
# Usage: bad_input_test.sh CASE      run one case (exit 0 pass, 1 fail, 77 skipped)
#        bad_input_test.sh --list    print the case names
# ZENTAVO_E2E_RUN_PENDING=1 runs the cases marked pending too; ZENTAVO_E2E_KEEP=1 keeps the
# case's folder (output, capture, log) and prints its path.
set -uo pipefail

# The table, one case a line:
#   case | status | pending: empty, or the change the case waits for (skipped until it has
#   landed) | the line that must appear: an extended regex, any letter case, in standard output
#   or standard error (the rest of the line, "|" included)
# Bad decks hold at most a quiet tone (-40 dB), so the good deck's level is what the sink shows.
# --- table ---
#  missing_file            | 0 |                                               | deck 2.*(fail|error|cannot|not found|missing)
#  dangling_link           | 0 |                                               | (fail|error|cannot).*deck 2|deck 2.*(fail|error|cannot|not found|missing)
#  zero_frame_wav          | 0 |                                               |
#  folder_named_wav        | 0 |                                               | deck 2.*(fail|error|cannot|folder)
#  fifo_named_wav          | 0 |                                               | deck 2.*(fail|error|cannot|pipe)
#  truncated_mp3           | 0 |                                               |
#  nan_float_wav           | 0 |                                               |
#  mode_bogus              | 0 |                                               | bogus.*mixer|mixer.*bogus
#  binary_settings         | 0 |                                               | ^Error: .*settings file.*config\.ini
#  fifo_settings           | 0 |                                               | ^Error: .*settings file.*named pipe
#  fifo_project            | 1 |                                               | ^Error: Failed to load project: .*named pipe
#  sample_rate_2000000     | 1 |                                               | ^Error: .*sample.rate.*2000000
#  streaming_port          | 0 |                                               | port.*eight_k
#  streaming_bitrate       | 0 |                                               | bitrate.*high_rate
#  streaming_reconnect_wait | 0 |                                              | reconnect_wait.*a_while
#  streaming_queue_blocks  | 0 |                                               | queue_blocks.*plenty
#  streaming_writer_poll_ms | 0 |                                              | writer_poll_ms.*often
#  streaming_ffmpeg_close_timeout | 0 |                                        | ffmpeg_close_timeout.*soon
#  streaming_nan           | 0 |                                               | ffmpeg_close_timeout.*nan
#  streaming_inf           | 0 |                                               | reconnect_wait.*inf
# --- end of table ---

here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
table() { sed -n '/^# --- table ---$/,/^# --- end of table ---$/p' "$self" | sed -n 's/^#  //p'; }
# row CASE: the case's line of the table, fields trimmed and joined by the unit separator (the regex keeps its "|").
row() {
  table | awk -v c="$1" '{
    line = $0; out = ""
    for (i = 1; i <= 3; i++) {
      p = index(line, "|"); f = substr(line, 1, p - 1); line = substr(line, p + 1)
      gsub(/^ +| +$/, "", f); out = out f "\037"
    }
    gsub(/^ +| +$/, "", line)
    split(out, parts, "\037"); if (parts[1] == c) print out line }'
}

if [ "${1:-}" = "--list" ]; then
  table | awk -F'|' '{ gsub(/ /, "", $1); print $1 }'
  exit 0
fi
case_name=${1:?case}
line=$(row "$case_name")
[ -n "$line" ] || { echo "FAIL: unknown case $case_name"; exit 1; }
IFS=$'\037' read -r _ want_status pending want_line <<<"$line"

fail() { echo "FAIL: $case_name: $*"; exit 1; }
skip() { echo "SKIP: $case_name: $*"; exit 77; }
if [ -n "$pending" ] && [ "${ZENTAVO_E2E_RUN_PENDING:-0}" != 1 ]; then
  skip "expected to fail until this lands: $pending"
fi

bin=${ZENTAVO_BIN_DIR:?}
cli="$bin/zentavo-cli"
[ -n "${PULSE_SERVER:-}" ] || skip "no test PulseAudio (PULSE_SERVER unset)"
for tool in parec pactl sox ffmpeg /usr/bin/python3; do command -v "$tool" >/dev/null || skip "$tool missing"; done

bound=30  # seconds for a case to end by itself: the good deck plays 3 s
work=$(mktemp -d /tmp/zentavo-e2e-bad.XXXXXX)
cli_pid="" parec_pid="" sink_module=""
cleanup() {
  [ -n "$cli_pid" ] && kill -0 "$cli_pid" 2>/dev/null && { kill -KILL "$cli_pid" 2>/dev/null; wait "$cli_pid" 2>/dev/null; }
  [ -n "$parec_pid" ] && kill -0 "$parec_pid" 2>/dev/null && { kill -TERM "$parec_pid" 2>/dev/null; wait "$parec_pid" 2>/dev/null; }
  [ -n "$sink_module" ] && pactl unload-module "$sink_module" 2>/dev/null
  [ -n "${ZENTAVO_E2E_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
settings="$HOME/.config/zentavo-audio-player"
config="$settings/config.ini"
music="$work/show/music"
project="$work/show/show.ztvo"
mkdir -p "$settings" "$music"

# A null sink of this case's own. The ALSA PCM e2e_room plays into it, and so does the default
# device (PULSE_SINK), so a case that falls back to the default settings is heard there too.
sink="zentavo_bad_input_$$"
sink_module=$(pactl load-module module-null-sink "sink_name=$sink" rate=48000 channels=2) || fail "could not add a null sink"
printf 'pcm.e2e_room { type pulse device "%s" }\n' "$sink" > "$HOME/.asoundrc"
export PULSE_SINK=$sink
audio_settings='[Audio]
output_device = e2e_room
buffer_size = 2048
sample_rate = 48000
'
printf '%s\n' "$audio_settings" > "$config"

sox -n -r 48000 -c 2 -b 16 "$music/good.wav" synth 3 sine 1000 vol 0.5 || fail "sox could not make the good deck"

# write_deck NUMBER NAME FILE: appends one deck section to the project.
write_deck() {
  cat >> "$project" <<DECK
[Deck$1]
name = $2
intro_file = 
file = $3
output_device_id = None
output_device_name = default
volume = 1.0
balance = 0.0
mute = False
loop = False

DECK
}

# write_project MODE DECKS [BAD_FILE]: the good deck first, then the bad one when given.
write_project() {
  cat > "$project" <<PROJECT
[DEFAULT]
; zentavo audio player project = 

[General]
deck_count = $2

[Mixer]
mode = $1
master_volume = 0.8
auto_switch_interval = 10
crossfade_enabled = False
crossfade_duration = 0.5
level_switch_enabled = False
level_threshold_db = -30.0
level_hysteresis_db = 3.0
level_hold_time = 3.0

PROJECT
  write_deck 1 "Good Tone" music/good.wav
  [ -n "${3:-}" ] && write_deck 2 "Bad Input" "$3"
  return 0
}

# A quiet tone as a float WAV whose first second is NaN, +Inf and -Inf.
make_nan_wav() {
  sox -n -r 48000 -c 2 -b 32 -e float "$1" synth 2 sine 500 vol 0.01 || return 1
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
pos = 12
while pos + 8 <= len(data):
    chunk, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if chunk == b'data':
        start = pos + 8
        break
    pos += 8 + size + (size & 1)
else:
    sys.exit('no data chunk')
bad = [float('nan'), float('inf'), float('-inf')]
for i in range(48000 * 2):
    struct.pack_into('<f', data, start + 4 * i, bad[i % 3])
open(path, 'wb').write(data)
PY
}

streaming_case() {  # streaming_case KEY VALUE
  printf '%s\n[Streaming]\nserver = \nconnect_at_startup = False\n%s = %s\n\n' "$audio_settings" "$1" "$2" > "$config"
  write_project mixer 1
}

case "$case_name" in
missing_file) write_project mixer 2 music/missing.wav ;;
dangling_link)
  ln -s "$music/gone.wav" "$music/dangling.wav"
  write_project mixer 2 music/dangling.wav ;;
zero_frame_wav)
  sox -n -r 48000 -c 2 -b 16 "$music/empty.wav" trim 0 0 2>/dev/null ||
    ffmpeg -nostdin -loglevel error -f lavfi -i anullsrc=r=48000:cl=stereo -frames:a 0 -y "$music/empty.wav"
  [ "$(sox --i -s "$music/empty.wav" 2>/dev/null)" = 0 ] || fail "could not make a 0-frame WAV"
  write_project mixer 2 music/empty.wav ;;
folder_named_wav)
  mkdir -p "$music/folder.wav"
  write_project mixer 2 music/folder.wav ;;
fifo_named_wav)
  mkfifo "$music/pipe.wav"
  write_project mixer 2 music/pipe.wav ;;
truncated_mp3)
  sox -n -r 48000 -c 2 -t wav - synth 4 sine 1000 vol 0.01 | ffmpeg -nostdin -loglevel error -i - -c:a libmp3lame -b:a 128k -y "$work/whole.mp3" ||
    fail "could not make an MP3"
  head -c $(( $(stat -c %s "$work/whole.mp3") / 2 + 77 )) "$work/whole.mp3" > "$music/truncated.mp3"
  write_project mixer 2 music/truncated.mp3 ;;
nan_float_wav)
  make_nan_wav "$music/nan.wav" || fail "could not make the NaN WAV"
  write_project mixer 2 music/nan.wav ;;
mode_bogus) write_project bogus 1 ;;
binary_settings)
  head -c 4096 /dev/urandom > "$config"
  printf '\xff\xfe\x00' >> "$config"  # never valid UTF-8
  cp "$config" "$work/config.before"
  write_project mixer 1 ;;
fifo_settings)
  rm -f "$config" && mkfifo "$config"
  write_project mixer 1 ;;
fifo_project)
  write_project mixer 1
  play="$work/show/pipe.ztvo"
  mkfifo "$play" ;;
sample_rate_2000000)
  printf '[Audio]\noutput_device = e2e_room\nbuffer_size = 2048\nsample_rate = 2000000\n\n' > "$config"
  write_project mixer 1 ;;
streaming_port) streaming_case port eight_k ;;
streaming_bitrate) streaming_case bitrate high_rate ;;
streaming_reconnect_wait) streaming_case reconnect_wait a_while ;;
streaming_queue_blocks) streaming_case queue_blocks plenty ;;
streaming_writer_poll_ms) streaming_case writer_poll_ms often ;;
streaming_ffmpeg_close_timeout) streaming_case ffmpeg_close_timeout soon ;;
streaming_nan) streaming_case ffmpeg_close_timeout nan ;;
streaming_inf) streaming_case reconnect_wait inf ;;
*) fail "no set-up for this case" ;;
esac

# Capture the sink from before the start to after the end.
parec -d "$sink.monitor" --latency-msec=20 --format=float32le --rate=48000 --channels=2 --raw > "$work/capture.raw" &
parec_pid=$!
sleep 0.3
"$cli" "${play:-$project}" > "$work/out.txt" 2> "$work/err.txt" < /dev/null &
cli_pid=$!
ended=""
for _ in $(seq 1 $((bound * 10))); do
  kill -0 "$cli_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.1
done
show_output() { echo "--- standard output"; cat "$work/out.txt"; echo "--- standard error"; cat "$work/err.txt"; }
[ -n "$ended" ] || { show_output; fail "the player did not end within $bound s"; }
wait "$cli_pid"; status=$?
cli_pid=""
sleep 0.3
kill -TERM "$parec_pid" 2>/dev/null; wait "$parec_pid" 2>/dev/null; parec_pid=""

[ "$status" -lt 128 ] || { show_output; fail "the player ended by signal $((status - 128))"; }
[ "$status" -eq "$want_status" ] || { show_output; fail "status $status, expected $want_status"; }
if [ -n "$want_line" ]; then
  cat "$work/out.txt" "$work/err.txt" | grep -qiE -- "$want_line" || { show_output; fail "no line matching /$want_line/"; }
fi

case "$case_name" in
mode_bogus) grep -q '^Mode: Mixer$' "$work/out.txt" || { show_output; fail "the mode is not shown as Mixer"; } ;;
binary_settings) cmp -s "$config" "$work/config.before" || fail "the unreadable settings file was changed" ;;
fifo_settings) [ -p "$config" ] || fail "the settings pipe was replaced" ;;
esac

if [ "$want_status" -eq 0 ]; then
  grep -q "Playback finished." "$work/out.txt" || { show_output; fail "no 'Playback finished.' line"; }
  bytes=$(stat -c %s "$work/capture.raw")
  [ "$bytes" -ge $((48000 * 8 * 2)) ] || { show_output; fail "captured only $bytes bytes"; }
  # The whole capture: no full-scale burst. The tone: past the leading silence, skip 0.2 s and take 2 s.
  sox -t raw -r 48000 -e float -b 32 -c 2 "$work/capture.raw" -n stat 2> "$work/all.txt"
  sox -t raw -r 48000 -e float -b 32 -c 2 "$work/capture.raw" -n silence 1 0.01 1% trim 0.2 2 remix 1 stat 2> "$work/tone.txt"
  value() { awk -F: -v k="$1" '$1 ~ k { gsub(/ /, "", $2); print $2 }' "$2"; }
  peak=$(value '^Maximum amplitude' "$work/all.txt")
  low=$(value '^Minimum amplitude' "$work/all.txt")
  tone_rms=$(value '^RMS     amplitude' "$work/tone.txt")
  freq=$(value '^Rough   frequency' "$work/tone.txt")
  echo "capture: peak $peak / $low, tone RMS $tone_rms (expected about 0.26), frequency $freq Hz (expected 1000)"
  awk -v p="$peak" -v l="$low" 'BEGIN { exit !(p < 0.9 && l > -0.9) }' || fail "full-scale samples on the output (peak $peak, $low)"
  awk -v r="$tone_rms" 'BEGIN { exit !(r > 0.2 && r < 0.32) }' || { cat "$work/tone.txt"; fail "the good deck was not heard (RMS $tone_rms)"; }
  awk -v f="$freq" 'BEGIN { exit !(f > 950 && f < 1050) }' || { cat "$work/tone.txt"; fail "heard $freq Hz, not the good deck's 1000 Hz"; }
fi
echo "PASS: $case_name (status $status)"
