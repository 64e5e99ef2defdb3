#!/usr/bin/env bash
# End-to-end cases for zentavo-cli against the test services (PulseAudio, icecast2,
# speech-dispatcher). Usage: cli_services_test.sh CASE
# Each case exits 77 (skipped) when the environment of its service is absent.
set -uo pipefail
case_name=${1:?case}
bin=${ZENTAVO_BIN_DIR:?}
cli="$bin/zentavo-cli"
work=$(mktemp -d /tmp/zentavo-e2e-svc.XXXXXX)
cli_pid=""
cleanup() {
  [ -n "$cli_pid" ] && kill -0 "$cli_pid" 2>/dev/null && { kill -KILL "$cli_pid" 2>/dev/null; wait "$cli_pid" 2>/dev/null; }
  [ -n "${sink_module:-}" ] && pactl unload-module "$sink_module" 2>/dev/null
  [ -n "${speechd_dir:-}" ] && bash "$speechd_script" stop "$speechd_dir"
  for pid in ${server_pids:-}; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
settings="$HOME/.config/zentavo-audio-player"
mkdir -p "$settings" "$work/show/music"
config="$settings/config.ini"

fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

# Starts the player on PROJECT in the background (output in $work/out.txt, $work/err.txt) and
# waits until the status table is out.
start_cli() {
  "$cli" "$1" > "$work/out.txt" 2> "$work/err.txt" &
  cli_pid=$!
  for _ in $(seq 1 300); do
    grep -q "Press Ctrl+C to stop" "$work/out.txt" 2>/dev/null && return 0
    kill -0 "$cli_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/out.txt" "$work/err.txt"
  fail "the player did not reach its status table"
}

# Ends the player with SIGINT and expects status 0.
stop_cli() {
  kill -INT "$cli_pid" 2>/dev/null
  local status=0
  for _ in $(seq 1 300); do kill -0 "$cli_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$cli_pid"; status=$?
  cli_pid=""
  [ $status -eq 0 ] || { cat "$work/err.txt"; fail "the player ended with status $status"; }
}

# write_deck FILE NUMBER NAME AUDIO LOOP: appends one deck section to a project file.
write_deck() {
  cat >> "$1" <<DECK
[Deck$2]
name = $3
intro_file = 
file = $4
output_device_id = None
output_device_name = default
volume = 1.0
balance = 0.0
mute = False
loop = $5

DECK
}

# write_project FILE MODE DECKS INTERVAL: the header and mixer section of a project.
write_project() {
  cat > "$1" <<PROJECT
[DEFAULT]
; zentavo audio player project = 

[General]
deck_count = $3

[Mixer]
mode = $2
master_volume = 0.8
auto_switch_interval = ${4:-10}
crossfade_enabled = False
crossfade_duration = 0.5
level_switch_enabled = False
level_threshold_db = -30.0
level_hysteresis_db = 3.0
level_hold_time = 3.0

PROJECT
}

project="$work/show/show.ztvo"

case "$case_name" in
pulse_capture)
  [ -n "${PULSE_SERVER:-}" ] || skip "no test PulseAudio (PULSE_SERVER unset)"
  command -v parec >/dev/null && command -v pactl >/dev/null || skip "parec or pactl missing"
  # A null sink of this case's own, so nothing else playing on the test server is captured.
  sink="zentavo_e2e_$$"
  sink_module=$(pactl load-module module-null-sink "sink_name=$sink" rate=48000 channels=2) || fail "could not add a null sink"
  printf 'pcm.e2e_room { type pulse device "%s" }\n' "$sink" > "$HOME/.asoundrc"
  printf '[Audio]\noutput_device = e2e_room\nbuffer_size = 2048\nsample_rate = 48000\n\n' > "$config"
  sox -n -r 48000 -c 2 -b 32 -e float "$work/show/music/sine.wav" synth 8 sine 1000 vol 0.5
  write_project "$project" mixer 1
  write_deck "$project" 1 "Sine" music/sine.wav True
  start_cli "$project"
  sleep 1  # past the start of the stream
  parec -d "$sink.monitor" --format=float32le --rate=48000 --channels=2 --raw > "$work/capture.raw" &
  parec_pid=$!
  sleep 3
  kill -TERM $parec_pid; wait $parec_pid 2>/dev/null
  stop_cli
  bytes=$(stat -c %s "$work/capture.raw")
  [ "$bytes" -ge $((48000 * 8)) ] || fail "captured only $bytes bytes"
  # Left channel, past the first 0.2 s of the capture.
  sox -t raw -r 48000 -e float -b 32 -c 2 "$work/capture.raw" -n trim 0.2 remix 1 stat 2> "$work/stat.txt"
  peak=$(awk -F: '/^Maximum amplitude/ { gsub(/ /, "", $2); print $2 }' "$work/stat.txt")
  freq=$(awk -F: '/^Rough   frequency/ { gsub(/ /, "", $2); print $2 }' "$work/stat.txt")
  # The mixer sums the decks and takes the tanh, then applies the master volume: a 0.5 sine at
  # deck volume 1.0 peaks at 0.8 * tanh(0.5). The 1 kHz sine at 48 kHz has a sample on each
  # crest, and the sink carries it at unity gain (16-bit rounding far below), so the peak is
  # exact but for +-0.1 dB; it is not lowered by an underrun and only another signal raises it.
  expected=$(awk 'BEGIN { x = exp(2 * 0.5); printf "%.5f", 0.8 * (x - 1) / (x + 1) }')
  low=$(awk -v e="$expected" 'BEGIN { printf "%.5f", e * 10 ^ (-0.1 / 20) }')
  high=$(awk -v e="$expected" 'BEGIN { printf "%.5f", e * 10 ^ (0.1 / 20) }')
  echo "peak $peak (expected $expected, allowed $low..$high), frequency $freq Hz (expected 1000)"
  awk -v p="$peak" -v l="$low" -v h="$high" 'BEGIN { exit !(p >= l && p <= h) }' ||
    { cat "$work/stat.txt"; fail "peak $peak, expected $expected (allowed $low..$high)"; }
  awk -v f="$freq" 'BEGIN { exit !(f > 950 && f < 1050) }' || { cat "$work/stat.txt"; fail "frequency $freq"; }
  ;;
icecast_refused)
  # A start the server refuses (a wrong password), then one that finds nothing listening: each
  # is printed with its reason, never as started, and the show plays on to its end.
  [ -n "${ZENTAVO_TEST_ICECAST_PORT:-}" ] || skip "no test icecast2"
  command -v ffmpeg >/dev/null || skip "ffmpeg missing"
  sox -n -r 48000 -c 2 -b 16 "$work/show/music/tone.wav" synth 2 sine 440 gain -6
  write_project "$project" mixer 1
  write_deck "$project" 1 "Live Tone" music/tone.wav False
  closed=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  for row in "$ZENTAVO_TEST_ICECAST_PORT|source:wrong-$$|wrong user name or password" \
             "$closed|source:pw|cannot connect to 127.0.0.1:$closed"; do
    IFS='|' read -r port credentials reason <<< "$row"
    printf '[Audio]\noutput_device = null\n\n[Streaming]\nserver = 127.0.0.1\nport = %s\nmountpoint = /zentavo-refused-%s\ncredentials = %s\nconnect_at_startup = True\nreconnect_wait = 1\n\n' \
      "$port" "$$" "$credentials" > "$config"
    timeout 60 "$cli" "$project" > "$work/out.txt" 2> "$work/err.txt"
    status=$?
    [ $status -eq 0 ] || { cat "$work/out.txt" "$work/err.txt"; fail "$reason: status $status"; }
    grep -q "^\[livestream\] Failed to start livestream: $reason" "$work/err.txt" ||
      { cat "$work/out.txt" "$work/err.txt"; fail "no line with '$reason'"; }
    [ "$(grep -c '^\[livestream\]' "$work/err.txt")" = 1 ] || { cat "$work/err.txt"; fail "$reason: told more than once, or tried again"; }
    grep -q "Livestream started" "$work/out.txt" && { cat "$work/out.txt"; fail "$reason: 'Livestream started' printed"; }
    grep -qx "Playback finished." "$work/out.txt" || { cat "$work/out.txt"; fail "$reason: the show did not play to its end"; }
    echo "ok: $reason"
  done
  ;;
icecast_stream)
  [ -n "${ZENTAVO_TEST_ICECAST_PORT:-}" ] && [ -n "${ZENTAVO_TEST_ICECAST_PASSWORD:-}" ] || skip "no test icecast2"
  command -v ffmpeg >/dev/null || skip "ffmpeg missing"
  password=$ZENTAVO_TEST_ICECAST_PASSWORD
  mount="/zentavo-e2e-$$"
  cat > "$config" <<CONFIG
[Audio]
output_device = null
buffer_size = 2048
sample_rate = 48000

[Streaming]
server = ${ZENTAVO_TEST_ICECAST_HOST:-127.0.0.1}
port = $ZENTAVO_TEST_ICECAST_PORT
mountpoint = $mount
credentials = ${ZENTAVO_TEST_ICECAST_USER:-source}:$password
codec = mp3
bitrate = 128
connect_at_startup = True
auto_reconnect = False

CONFIG
  sox -n -r 48000 -c 2 -b 16 "$work/show/music/tone.wav" synth 4 sine 440 gain -6
  write_project "$project" mixer 1
  write_deck "$project" 1 "Live Tone" music/tone.wav True
  start_cli "$project"
  for _ in $(seq 1 150); do grep -q "^Livestream started" "$work/out.txt" && break; sleep 0.1; done
  grep -q "^Livestream started" "$work/out.txt" || { cat "$work/out.txt" "$work/err.txt"; fail "no 'Livestream started' line"; }
  # The mount is served once the source has sent its first data (up to 30 s on a busy machine).
  mounted=""
  for _ in $(seq 1 300); do
    curl -sf --max-time 2 "http://127.0.0.1:$ZENTAVO_TEST_ICECAST_PORT/status-json.xsl" 2>/dev/null | grep -qF "$mount" &&
      { mounted=1; break; }
    sleep 0.1
  done
  [ -n "$mounted" ] || { cat "$work/out.txt" "$work/err.txt"; fail "the mount $mount did not appear on the server"; }
  [ -f "$settings/zentavo.log" ] || fail "no zentavo.log"
  ps -eo args > "$work/ps.txt"
  ps -o args= --ppid "$cli_pid" > "$work/children.txt"
  grep -q "^ffmpeg " "$work/children.txt" || { cat "$work/children.txt"; fail "no encoder child while streaming"; }
  timeout 60 ffmpeg -nostdin -loglevel error -i "http://127.0.0.1:$ZENTAVO_TEST_ICECAST_PORT$mount" -t 3 -f wav "$work/heard.wav" \
    2> "$work/ffmpeg.txt"
  ffmpeg_status=$?
  ps -eo args >> "$work/ps.txt"
  kill -0 "$cli_pid" 2>/dev/null || fail "the player ended while streaming"
  stop_cli
  [ $ffmpeg_status -eq 0 ] || { cat "$work/ffmpeg.txt" "$work/err.txt"; fail "the listener failed (status $ffmpeg_status)"; }
  # Plain, URL-encoded and base64 (as in a Basic authorisation of "user:password").
  encoded=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$password")
  basic=$(printf '%s' "${ZENTAVO_TEST_ICECAST_USER:-source}:$password" | base64 -w0)
  for secret in "$password" "$encoded" "$basic"; do
    grep -qF -- "$secret" "$work/ps.txt" && { grep -F -- "$secret" "$work/ps.txt"; fail "the password is on a command line"; }
    grep -qF -- "$secret" "$settings/zentavo.log" && fail "the password is in zentavo.log"
  done
  grep -qF -- "$password" "$work/out.txt" "$work/err.txt" && fail "the password was printed"
  duration=$(sox --i -D "$work/heard.wav" 2>/dev/null)
  awk -v d="$duration" 'BEGIN { exit !(d >= 2.5) }' || fail "the listener got ${duration:-no} seconds"
  sox "$work/heard.wav" -n remix 1 stat 2> "$work/stat.txt"
  rms=$(awk -F: '/^RMS     amplitude/ { gsub(/ /, "", $2); print $2 }' "$work/stat.txt")
  freq=$(awk -F: '/^Rough   frequency/ { gsub(/ /, "", $2); print $2 }' "$work/stat.txt")
  # What the mixer sends: 0.8 * tanh of the -6 dB sine (deck volume 1.0, master volume 0.8). MP3
  # at 128 kbit/s takes about 0.45 dB off this tone (an ffmpeg round trip of the file alone
  # loses 0.44 dB): allowed from -1.0 to +0.3 dB of the mixer's level.
  expected=$(awk 'BEGIN { a = 10 ^ (-6 / 20); n = 4096
    for (i = 0; i < n; i++) { x = exp(2 * a * sin(2 * 3.14159265358979 * (i + 0.5) / n)); t = (x - 1) / (x + 1); s += t * t }
    printf "%.5f", 0.8 * sqrt(s / n) }')
  low=$(awk -v e="$expected" 'BEGIN { printf "%.5f", e * 10 ^ (-1.0 / 20) }')
  high=$(awk -v e="$expected" 'BEGIN { printf "%.5f", e * 10 ^ (0.3 / 20) }')
  echo "listener: $duration s, RMS $rms (expected $expected, allowed $low..$high), frequency $freq Hz (sent 440)"
  awk -v r="$rms" -v l="$low" -v h="$high" 'BEGIN { exit !(r >= l && r <= h) }' ||
    fail "the listener heard RMS $rms, expected $expected (allowed $low..$high)"
  awk -v f="$freq" 'BEGIN { exit !(f > 420 && f < 460) }' || fail "the listener heard $freq Hz, not the 440 Hz tone"
  ;;
automatic_speech)
  [ -n "${SPEECHD_ADDRESS:-}" ] && [ -n "${ZENTAVO_TEST_SPEECH_CAPTURE:-}" ] || skip "no test speech-dispatcher"
  [ -x "$bin/vocel_tts_worker" ] || skip "no vocel_tts_worker beside zentavo-cli"
  # A speech server of this case's own, started by the same service script, with no PulseAudio
  # beside it: its capture module then reaches ALSA's null device (with the shared server's
  # PulseAudio output the capture module fails to open its audio and nothing is logged), and its
  # capture log holds only this run's lines.
  speechd_script="${ZENTAVO_SOURCE_DIR:?}/scripts/services/speechd.sh"
  speechd_dir="$work/svc/speechd"
  bash "$speechd_script" start "$speechd_dir" || fail "could not start a speech server"
  set -a; . "$work/svc/speechd.env"; set +a
  capture=$ZENTAVO_TEST_SPEECH_CAPTURE
  printf '[Audio]\noutput_device = null\nbuffer_size = 2048\nsample_rate = 48000\n\n[TTS]\ntts_enabled = True\n\n' > "$config"
  names=("Kestrel Morning" "Harbour Jazz" "Quiet Hours")
  write_project "$project" automatic 3 2
  for i in 1 2 3; do
    sox -n -r 48000 -c 2 -b 16 "$work/show/music/d$i.wav" synth 20 sine $((300 * i)) gain -12
    write_deck "$project" $i "${names[$((i - 1))]}" "music/d$i.wav" True
  done
  before=$(wc -l < "$capture")
  start_cli "$project"
  # Wait for at least four switches (about 2 s apart).
  for _ in $(seq 1 300); do
    [ "$(grep -c '^-> Deck ' "$work/out.txt")" -ge 4 ] && break
    sleep 0.1
  done
  sleep 2  # the last announcement reaches the log
  stop_cli
  grep '^-> Deck ' "$work/out.txt" > "$work/switches.txt"
  [ "$(wc -l < "$work/switches.txt")" -ge 4 ] || { cat "$work/out.txt"; fail "fewer than four switch lines"; }
  # Every switch line names the deck with its number, and automatic mode goes round in order.
  prev=""
  while read -r line; do
    number=$(sed -n 's/^-> Deck \([0-9]\) (.*)$/\1/p' <<<"$line")
    [ -n "$number" ] || fail "bad switch line: $line"
    [ "$line" = "-> Deck $number (${names[$((number - 1))]})" ] || fail "wrong name in: $line"
    if [ -n "$prev" ]; then [ "$number" -eq $((prev % 3 + 1)) ] || fail "switch order: $prev then $number"; fi
    prev=$number
  done < "$work/switches.txt"
  # The names spoken since the start, in order.
  tail -n +$((before + 1)) "$capture" | sed -n 's/^text=\(.*\) rate=.* volume=.*$/\1/p' > "$work/spoken.txt"
  [ -s "$work/spoken.txt" ] || { cat "$work/err.txt"; fail "nothing reached the speech log"; }
  sed 's/^-> Deck [0-9] (\(.*\))$/\1/' "$work/switches.txt" > "$work/switched.txt"
  echo "switched: $(paste -sd '|' "$work/switched.txt")"
  echo "spoken:   $(paste -sd '|' "$work/spoken.txt")"
  # The announcements follow the switches in order and name their decks. The newest announcement
  # ends one still being spoken, so on a loaded machine (a worker that takes longer to start than
  # the 2 s between switches) one may be cut off before it reaches the server: what is spoken is
  # the switch list with some left out, never another name or order, and at least two are heard.
  awk 'NR == FNR { want[++m] = $0; next }
       { spoken[++n] = $0 }
       END { if (n < 2) exit 1; i = 1; for (j = 1; j <= n; j++) { while (i <= m && want[i] != spoken[j]) i++; if (i > m) exit 1; i++ } }' \
    "$work/switched.txt" "$work/spoken.txt" || fail "the spoken names do not follow the switch order"
  ;;
stream_decks)
  # Two internet-stream decks on loopback web servers: an MP3 on a plain server (sent at once,
  # played at real time) that ends, and a station that goes away for good.
  command -v ffmpeg >/dev/null && command -v curl >/dev/null && [ -x /usr/bin/python3 ] || skip "ffmpeg, curl or python3 missing"
  printf '[Audio]\noutput_device = null\nbuffer_size = 2048\nsample_rate = 48000\n\n' > "$config"
  mkdir -p "$work/web/plain" "$work/web/paced"
  for made in "plain/take.mp3 4" "paced/live.mp3 60"; do
    set -- $made
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t "$2" \
      -c:a libmp3lame -b:a 128k "$work/web/$1" || fail "could not make $1"
  done
  plain_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/web/plain" "$plain_port" > /dev/null 2>&1 &
  server_pids="$!"
  /usr/bin/python3 "${ZENTAVO_SOURCE_DIR:?}/tests/audio/sources/paced_http_server.py" "$work/web/paced" 16000 \
    > "$work/paced_port.txt" 2> /dev/null &
  paced_pid=$!
  server_pids="$server_pids $paced_pid"
  for _ in $(seq 1 100); do
    [ -s "$work/paced_port.txt" ] && curl -sf -o /dev/null "http://127.0.0.1:$plain_port/" && break
    sleep 0.1
  done
  paced_port=$(head -n 1 "$work/paced_port.txt")
  [ -n "$paced_port" ] || fail "the paced server did not start"
  write_project "$project" mixer 2
  write_deck "$project" 1 "On Demand" "http://127.0.0.1:$plain_port/take.mp3" False
  write_deck "$project" 2 "Station" "http://127.0.0.1:$paced_port/live.mp3" False
  start_cli "$project"
  sleep 8  # the take has played through; the station goes on
  kill -0 "$cli_pid" 2>/dev/null || { cat "$work/out.txt" "$work/err.txt"; fail "the player ended while the station played"; }
  kill "$paced_pid"; wait "$paced_pid" 2>/dev/null
  # The station's reader runs out of attempts (5, 5 s apart); the player then ends by itself.
  for _ in $(seq 1 900); do kill -0 "$cli_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$cli_pid" 2>/dev/null && { cat "$work/out.txt" "$work/err.txt"; fail "the player did not end after the station had gone"; }
  wait "$cli_pid"; status=$?
  cli_pid=""
  cat "$work/err.txt"
  [ $status -eq 0 ] || fail "the player ended with status $status"
  grep -qx "Error: Deck 2 (Station): Max reconnect attempts reached" "$work/err.txt" || fail "the station's error was not printed"
  grep -q "Deck 1" "$work/err.txt" && fail "the take that played through was reported"
  grep -q "^Playback finished\.$" "$work/out.txt" || { cat "$work/out.txt"; fail "no 'Playback finished.'"; }
  grep -q "Stream file ended: http://127.0.0.1:$plain_port/take.mp3" "$settings/zentavo.log" || fail "the take did not end as a file"
  ;;
ondemand_pulse)
  # A 30 s MP3 on a plain web server (sent at once) plays onto a null sink at real time for its
  # whole length, then ends by itself without an error: no silent second on the sink.
  [ -n "${PULSE_SERVER:-}" ] || skip "no test PulseAudio (PULSE_SERVER unset)"
  command -v parec >/dev/null && command -v pactl >/dev/null && command -v ffmpeg >/dev/null && command -v curl >/dev/null ||
    skip "parec, pactl, ffmpeg or curl missing"
  sink="zentavo_e2e_$$"
  sink_module=$(pactl load-module module-null-sink "sink_name=$sink" rate=48000 channels=2) || fail "could not add a null sink"
  printf 'pcm.e2e_room { type pulse device "%s" }\n' "$sink" > "$HOME/.asoundrc"
  printf '[Audio]\noutput_device = e2e_room\nbuffer_size = 2048\nsample_rate = 48000\n\n' > "$config"
  mkdir -p "$work/web"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t 30 \
    -c:a libmp3lame -b:a 128k "$work/web/take.mp3" || fail "could not make the MP3"
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/web" "$port" > /dev/null 2>&1 &
  server_pids="$!"
  for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
  write_project "$project" mixer 1
  write_deck "$project" 1 "Take" "http://127.0.0.1:$port/take.mp3" False
  parec -d "$sink.monitor" --format=float32le --rate=48000 --channels=2 --raw > "$work/capture.raw" &
  parec_pid=$!
  start_cli "$project"
  for _ in $(seq 1 600); do kill -0 "$cli_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$cli_pid" 2>/dev/null && { cat "$work/out.txt" "$work/err.txt"; fail "the player did not end after the file"; }
  wait "$cli_pid"; status=$?
  cli_pid=""
  kill -TERM $parec_pid; wait $parec_pid 2>/dev/null
  [ $status -eq 0 ] || { cat "$work/err.txt"; fail "the player ended with status $status"; }
  grep -q "^Playback finished\.$" "$work/out.txt" || { cat "$work/out.txt"; fail "no 'Playback finished.'"; }
  grep -qi "error" "$work/err.txt" && { cat "$work/err.txt"; fail "an error was printed"; }
  # One RMS per second of the capture (left channel) from the start of the tone on.
  # On a failure the silent stretches (tenths of a second) and the player's warnings tell whether
  # audio was lost or only late, and on which side of the sound server.
  heard=1
  /usr/bin/python3 - "$work/capture.raw" > "$work/levels.txt" <<'PY' || heard=""
import array, math, sys
data = array.array("f")
with open(sys.argv[1], "rb") as f:
    raw = f.read()
data.frombytes(raw[: len(raw) // 8 * 8])
left = data[0::2]
rate = 48000
levels = [math.sqrt(sum(x * x for x in left[i:i + rate]) / rate) for i in range(0, len(left) - rate + 1, rate)]
onset = next((i for i, level in enumerate(levels) if level > 0.03), None)
print("levels:", " ".join("%.2f" % level for level in levels))
if onset is None:
    sys.exit(1)
held = levels[onset + 1:onset + 28]
print("onset second", onset, "; seconds 1-28 of the file:", len(held), "above 0.03:", sum(level > 0.03 for level in held))
ok = len(held) == 27 and all(level > 0.03 for level in held)
if not ok:
    tenth = rate // 10
    fine = [math.sqrt(sum(x * x for x in left[i:i + tenth]) / tenth) > 0.03 for i in range(0, len(left) - tenth + 1, tenth)]
    first = fine.index(True) if True in fine else 0
    last = len(fine) - 1 - fine[::-1].index(True) if True in fine else 0
    gaps, start = [], None
    for i in range(first, last + 1):
        if not fine[i] and start is None:
            start = i
        elif fine[i] and start is not None:
            gaps.append((start, i - start))
            start = None
    print("tone from %.1f s to %.1f s of the capture, %.1f s heard; silent stretches (start s, length s):" %
          (first / 10, (last + 1) / 10, sum(fine[first:last + 1]) / 10),
          " ".join("%.1f+%.1f" % (s / 10, n / 10) for s, n in gaps))
sys.exit(0 if ok else 1)
PY
  cat "$work/levels.txt"
  if [ -z "$heard" ]; then
    grep -E "WARNING|ERROR|status|underflow|Stream" "$settings/zentavo.log" | tail -n 40
    fail "the file was not heard for its whole length"
  fi
  ;;
*) fail "unknown case $case_name" ;;
esac
echo "PASS: $case_name"
