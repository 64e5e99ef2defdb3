#!/usr/bin/env bash
# zentavo-cli against decks that cannot load and settings it cannot use, on the null device.
# Each row: a settings tail, a project, the arguments; the expected status and lines. Every run
# ends by itself within a bound, never by a signal.
set -uo pipefail
bin=${ZENTAVO_BIN_DIR:?}
cli="$bin/zentavo-cli"
work=$(mktemp -d /tmp/zentavo-faults.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.config/zentavo-audio-player" "$work/show/music"
config="$HOME/.config/zentavo-audio-player/config.ini"
music="$work/show/music"

fail() { echo "FAIL: $*"; exit 1; }

sox -n -r 48000 -c 2 -b 16 "$music/good.wav" synth 1.0 sine 440 gain -6
sox -n -r 48000 -c 2 -b 16 "$music/empty.wav" trim 0 0
ln -s "$music/nowhere.wav" "$music/dangling.wav"

project() {  # project NAME MODE DECK1_LINES: a bad first deck beside a good one
  local name=$1 mode=$2 first=$3
  printf '[General]\ndeck_count = 2\n\n[Mixer]\nmode = %s\n\n[Deck1]\nname = Bad\n%b\n\n[Deck2]\nname = Good\nfile = music/good.wav\n\n' \
    "$mode" "$first" > "$work/show/$name.ztvo"
}
project missing mixer 'file = music/missing.wav'
project dangling mixer 'file = music/dangling.wav'
project empty mixer 'file = music/empty.wav'
project input mixer 'source_type = soundcard_input\nsoundcard_device_id = 7\nsoundcard_device_name = No Such Input'
project bogus bogus 'file = music/good.wav'
project Solo Solo 'file = music/good.wav'
project plain mixer 'file = music/good.wav'
project beyond mixer 'file = music/good.wav'
printf '[Deck10000]\nname = Far\nfile = music/good.wav\n\n' >> "$work/show/beyond.ztvo"

run_case() {  # run_case NAME SETTINGS_TAIL PROJECT WANT_STATUS WANT_LINE [ARGS...]
  local name=$1 tail=$2 proj=$3 want_status=$4 want_line=$5; shift 5
  printf '[Audio]\noutput_device = null\n%b\n' "$tail" > "$config"
  timeout 30 "$cli" "$@" "$work/show/$proj.ztvo" > "$work/out.txt" 2> "$work/err.txt"
  local status=$?
  [ $status -lt 124 ] || { cat "$work/err.txt"; fail "$name: ended by a signal or the time limit (status $status)"; }
  [ $status -eq "$want_status" ] || { cat "$work/out.txt" "$work/err.txt"; fail "$name: status $status, expected $want_status"; }
  if [ -n "$want_line" ]; then
    grep -qxF -- "$want_line" "$work/out.txt" "$work/err.txt" ||
      { cat "$work/out.txt" "$work/err.txt"; fail "$name: no line '$want_line'"; }
  fi
  echo "ok: $name"
}

finished="Playback finished."
run_case missing_file "" missing 0 "Warning: Failed to load Deck 1: $music/missing.wav: file not found"
grep -qx "$finished" "$work/out.txt" || fail "missing_file: not finished"
run_case dangling_link "" dangling 0 "$finished"
run_case empty_wav "" empty 0 "$finished"
run_case input_that_does_not_open "" input 0 "Warning: Failed to open soundcard input for Deck 1"
grep -qx "$finished" "$work/out.txt" || fail "input: not finished"
run_case mode_bogus "" bogus 0 "Mode: Mixer"
grep -q "^Warning: Unknown mixer mode 'bogus'" "$work/err.txt" || fail "no warning for mode bogus"
run_case mode_Solo "" Solo 0 "Mode: Mixer"
run_case rate_too_high "sample_rate = 2000000" plain 1 \
  "Error: Invalid audio setting in config.ini: sample_rate must be between 8000 and 192000 Hz: 2000000"
run_case rate_int_max "sample_rate = 2147483647" plain 1 \
  "Error: Invalid audio setting in config.ini: sample_rate must be between 8000 and 192000 Hz: 2147483647"
run_case block_zero "buffer_size = 0" plain 1 \
  "Error: Invalid audio setting in config.ini: buffer_size must be between 16 and 16384 frames: 0"
for key in port bitrate reconnect_wait queue_blocks writer_poll_ms ffmpeg_close_timeout; do
  for value in abc nan inf; do
    run_case "streaming_${key}_$value" "\n[Streaming]\n$key = $value" plain 0 "$finished"
    grep -q "^Warning: Streaming setting $key is not a usable number: '$value'" "$work/err.txt" ||
      { cat "$work/err.txt"; fail "no warning for $key = $value"; }
  done
done
run_case deck_beyond_limit "" beyond 0 "Warning: Deck(s) beyond the limit of 128 not loaded: 10000"
run_case deck_twice "" plain 0 "  2 (Good): * [Playing] good.wav - Vol: 100%" -d 1 -d 2
run_case silent_bad_level "\n[Logging]\nlevel = verbose\nconsole_logging = True" plain 0 "" --silent
[ -s "$work/out.txt" ] && { cat "$work/out.txt"; fail "--silent printed on standard output"; }
run_case silent_bad_mode "" bogus 0 "" -s
[ -s "$work/out.txt" ] && { cat "$work/out.txt"; fail "--silent printed on standard output"; }

# Files a project names that cannot be used are told at open, each with its reason: a missing
# deck file, an intro clip that is a named pipe (never opened: it would wait for a writer), one
# that is not audio, and decks whose file is a folder or a kernel file; the good deck plays.
mkfifo "$music/intro.fifo"
echo "not audio" > "$music/notes.txt"
mkdir -p "$music/folder.wav"
cat > "$work/show/told.ztvo" <<PROJECT
[General]
deck_count = 5

[Deck1]
name = Traffic
file = music/traffic.wav

[Deck2]
name = News
file = music/good.wav
intro_file = music/intro.fifo

[Deck3]
name = Folder
file = music/folder.wav
intro_file = music/notes.txt

[Deck4]
name = Kernel
file = /proc/kmsg

[Deck5]
name = Jingle
intro_file = music/missing-intro.wav

PROJECT
printf '[Audio]\noutput_device = null\n' > "$config"
timeout 30 "$cli" "$work/show/told.ztvo" > "$work/out.txt" 2> "$work/err.txt"
status=$?
[ $status -eq 0 ] || { cat "$work/out.txt" "$work/err.txt"; fail "told: status $status"; }
for line in "Warning: Failed to load Deck 1: $music/traffic.wav: file not found" \
  "Warning: Intro of Deck 2 cannot be played: $music/intro.fifo: a named pipe (FIFO), not an audio file" \
  "Warning: Failed to preload Deck 3: $music/folder.wav: a folder, not an audio file" \
  "Warning: Intro of Deck 3 cannot be played: $music/notes.txt: not an audio file that can be decoded" \
  "Warning: Failed to preload Deck 4: /proc/kmsg: an empty file, not an audio file" \
  "Warning: Intro of Deck 5 cannot be played: $music/missing-intro.wav: file not found" \
  "$finished"; do
  grep -qxF -- "$line" "$work/out.txt" "$work/err.txt" || { cat "$work/out.txt" "$work/err.txt"; fail "told: no line '$line'"; }
done
[ "$(grep -c "Deck 1" "$work/err.txt")" = 1 ] || { cat "$work/err.txt"; fail "told: the missing file is told more than once"; }
echo "ok: files_told_at_open"

# Stream decks whose URLs hold passwords, and a plug-in slot whose plug-in is gone: the player
# shows the decks with their user info hidden, and names the plug-in it keeps but does not use.
cat > "$work/show/secrets.ztvo" <<PROJECT
[General]
deck_count = 3

[Deck1]
name = Studio
file = http://dj:Zq9Top%40Sec/ret@127.0.0.1:9/a.wav

[Deck2]
name = Remote
file = https://relay:hunter2@127.0.0.1:9/live

[Deck3]
name = Good
file = music/good.wav

[MasterEffects]
enabled = True
vst_count = 1
vst_0_path = plugins/Gone.vst3
vst_0_plugin_name = 
vst_0_enabled = True
vst_0_name = Gone
vst_0_params = {}

PROJECT
printf '[Audio]\noutput_device = null\n' > "$config"
timeout --preserve-status -s INT 8 "$cli" "$work/show/secrets.ztvo" > "$work/out.txt" 2> "$work/err.txt"
status=$?
[ $status -eq 0 ] || { cat "$work/out.txt" "$work/err.txt"; fail "secrets: status $status"; }
for line in "  Deck 1 (Studio): http://***@127.0.0.1:9/a.wav" "  Deck 2 (Remote): https://***@127.0.0.1:9/live" \
  "Warning: Plug-in not found for the master effects: $work/show/plugins/Gone.vst3 (kept in the project, not used)"; do
  grep -qxF -- "$line" "$work/out.txt" "$work/err.txt" || { cat "$work/out.txt" "$work/err.txt"; fail "secrets: no line '$line'"; }
done
grep -qxE '  1 \(Studio\):   \[[A-Za-z]+\] http://\*\*\*@127\.0\.0\.1:9/a\.wav - Vol: 100%' "$work/out.txt" ||
  { cat "$work/out.txt"; fail "secrets: no status row for deck 1"; }
if grep -rlF -e Zq9Top -e hunter2 "$work/out.txt" "$work/err.txt" "$HOME"; then
  fail "secrets: a stream password was printed or logged"
fi
echo "ok: stream_passwords_hidden"

# A project too large for the memory the player may use: refused by its size, or by the memory
# it needs; either way the error says what was being read.
{ printf '[General]\n; '; head -c 200M /dev/zero | tr '\0' 'a'; printf '\n'; } > "$work/show/huge.ztvo"
printf '[Audio]\noutput_device = null\n' > "$config"
( ulimit -v 450000; timeout 60 "$cli" -s "$work/show/huge.ztvo" > "$work/out.txt" 2> "$work/err.txt" ); status=$?
rm -f "$work/show/huge.ztvo"
[ $status -eq 1 ] || { cat "$work/err.txt"; fail "huge project: status $status"; }
grep -qxE "Error: Failed to load project: (out of memory while reading $work/show/huge.ztvo|cannot read $work/show/huge.ztvo: the file is larger than [0-9]+ MiB)" "$work/err.txt" ||
  { cat "$work/err.txt"; fail "huge project: the error does not say what was being read"; }
echo "ok: out_of_memory"
echo "PASS: cli faults"
