#!/usr/bin/env bash
# End-to-end cases for zentavo-cli on the null output device. Usage: cli_test.sh CASE
set -uo pipefail
case_name=${1:?case}
here=$(cd "$(dirname "$0")" && pwd)
bin=${ZENTAVO_BIN_DIR:?}
cli="$bin/zentavo-cli"
work=$(mktemp -d /tmp/zentavo-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.config/zentavo-audio-player" "$work/show/music"
config="$HOME/.config/zentavo-audio-player/config.ini"
printf '[Audio]\noutput_device = null\nbuffer_size = 2048\nsample_rate = 48000\n\n' > "$config"

fail() { echo "FAIL: $*"; exit 1; }

# A 1.0 s, a 1.5 s and a 2.0 s file (the second mono at 44.1 kHz, the third FLAC).
sox -n -r 48000 -c 2 -b 16 "$work/show/music/one.wav" synth 1.0 sine 440 gain -6
sox -n -r 44100 -c 1 -b 16 "$work/show/music/two.wav" synth 1.5 sine 660 gain -6
sox -n -r 48000 -c 2 "$work/show/music/three.flac" synth 2.0 sine 880 gain -6

write_project() {  # write_project FILE MODE LOOP1
  local file=$1 mode=$2 loop1=${3:-False}
  cat > "$file" <<PROJECT
[DEFAULT]
; zentavo audio player project = 

[General]
deck_count = 3

[Mixer]
mode = $mode
master_volume = 0.8
auto_switch_interval = 10
crossfade_enabled = True
crossfade_duration = 2.0
level_switch_enabled = False
level_threshold_db = -30.0
level_hysteresis_db = 3.0
level_hold_time = 3.0

[Deck1]
name = Morning Show
intro_file = 
file = music/one.wav
output_device_id = None
output_device_name = default
volume = 1.0
balance = 0.0
mute = False
loop = $loop1

[Deck2]
name = 100% Hits
intro_file = 
file = music/two.wav
output_device_id = None
output_device_name = default
volume = 0.57
balance = -0.5
mute = True
loop = False

[Deck3]
name = Evening News
intro_file = 
file = music/three.flac
output_device_id = None
output_device_name = default
volume = 0.29
balance = 0.0
mute = False
loop = False

PROJECT
}

project="$work/show/show.ztvo"
write_project "$project" mixer

normalise() { sed -e "s#$work#WORK#g"; }

case "$case_name" in
basic_output)
  start=$(date +%s.%N)
  "$cli" "$project" > "$work/out.txt" 2> "$work/err.txt"; status=$?
  end=$(date +%s.%N)
  [ $status -eq 0 ] || { cat "$work/err.txt"; fail "exit status $status"; }
  normalise < "$work/out.txt" > "$work/out.norm"
  diff -u "$here/golden/basic_output.txt" "$work/out.norm" || fail "output differs from the golden file"
  # It ends after the longest file (2 s), not long after.
  awk -v s="$start" -v e="$end" 'BEGIN { d = e - s; exit !(d >= 1.9 && d < 15) }' || fail "ran for an unexpected time"
  ;;
deck_option)
  "$cli" -d 3 "$project" > "$work/out.txt" 2> "$work/err.txt"; status=$?
  [ $status -eq 0 ] || { cat "$work/err.txt"; fail "exit status $status"; }
  grep -qx "Mode set to Solo (--deck specified)" "$work/out.txt" || fail "no mode line"
  grep -qx "Mode: Solo" "$work/out.txt" || fail "mode not solo"
  grep -qx "  3 (Evening News): \* \[Playing\] three.flac - Vol: 29%" "$work/out.txt" || { cat "$work/out.txt"; fail "deck 3 not marked active"; }
  write_project "$project" automatic
  "$cli" -d 2 "$project" > "$work/out2.txt" 2>&1; status=$?
  [ $status -eq 0 ] || fail "automatic -d exit status $status"
  grep -q "Mode set to Solo" "$work/out2.txt" && fail "automatic mode was changed"
  grep -qx "Mode: Automatic" "$work/out2.txt" || fail "automatic mode not kept"
  grep -qx "Crossfade: On (2.0s)" "$work/out2.txt" || fail "no crossfade line"
  # An absolute path is played and shown as written: a link keeps its own name.
  ln -s "$work/show/music/one.wav" "$work/show/link.wav"
  printf '[General]\ndeck_count = 1\n\n[Deck1]\nname = Linked\nfile = %s\n\n' "$work/show/link.wav" > "$work/show/linked.ztvo"
  "$cli" -d 1 "$work/show/linked.ztvo" > "$work/out3.txt" 2>&1; status=$?
  [ $status -eq 0 ] || { cat "$work/out3.txt"; fail "linked project exit status $status"; }
  grep -qxF "  Deck 1 (Linked): link.wav" "$work/out3.txt" || { cat "$work/out3.txt"; fail "the link was not shown by its own name"; }
  ;;
silent)
  "$cli" -s "$project" > "$work/out.txt" 2> "$work/err.txt"; status=$?
  [ $status -eq 0 ] || fail "exit status $status"
  [ -s "$work/out.txt" ] && { cat "$work/out.txt"; fail "silent mode printed on standard output"; }
  # Console logging switched on in the settings stays off under --silent.
  printf '[Logging]\nconsole_logging = True\nlevel = DEBUG\n\n' >> "$config"
  "$cli" --silent "$project" > "$work/out2.txt" 2>/dev/null; status=$?
  [ $status -eq 0 ] || fail "exit status $status"
  [ -s "$work/out2.txt" ] && { head "$work/out2.txt"; fail "log lines reached standard output under --silent"; }
  ;;
errors)
  check() {  # check EXPECTED_STATUS EXPECTED_STDERR_LINE ARGS...
    local want_status=$1 want_line=$2; shift 2
    "$cli" "$@" > "$work/o.txt" 2> "$work/e.txt"; local got=$?
    [ $got -eq "$want_status" ] || { cat "$work/e.txt"; fail "status $got, expected $want_status for: $*"; }
    grep -qxF "$want_line" "$work/e.txt" || { cat "$work/e.txt"; fail "missing '$want_line' for: $*"; }
  }
  check 1 "Error: Project file not found: $work/none.ztvo" "$work/none.ztvo"
  cp "$project" "$work/show/show.ini"
  check 1 "Error: Invalid file format. Expected .ztvo file." "$work/show/show.ini"
  cp "$project" "$work/show/UPPER.ZTVO"
  "$cli" -s "$work/show/UPPER.ZTVO" >/dev/null 2>&1 || fail "upper-case extension refused"
  # Any whole number is a deck number, however many digits it has.
  for case in "0|0" "4|4" "99999999999999999999|99999999999999999999" "-99999999999999999999|-99999999999999999999" \
              "0004|4" "9223372036854775808|9223372036854775808" "-0|0"; do
    check 1 "Error: Deck ${case#*|} does not exist (1-3)." -d "${case%%|*}" "$project"
  done
  printf '[General]\ndeck_count = many\n' > "$work/show/bad.ztvo"
  check 1 "Error: No decks were loaded from the project." "$work/show/bad.ztvo"
  grep -q "^Error: Failed to load project: " "$work/e.txt" || fail "no load error line"
  grep -q "Failed to load project: Failed to load project" "$work/e.txt" && fail "load error repeated its prefix"
  printf '[General]\ndeck_count = 2\n\n[Deck1]\nfile = music/missing.wav\n\n' > "$work/show/missing.ztvo"
  check 1 "Error: No decks were loaded from the project." "$work/show/missing.ztvo"
  # A file that exists but does not decode is not started: the player still finishes.
  head -c 5000 /dev/urandom > "$work/show/music/noise.wav"
  printf '[General]\ndeck_count = 2\n\n[Deck1]\nfile = music/noise.wav\n\n[Deck2]\nfile = music/one.wav\n\n' > "$work/show/broken.ztvo"
  timeout 30 "$cli" "$work/show/broken.ztvo" > "$work/o.txt" 2>&1; status=$?
  [ $status -eq 0 ] || { cat "$work/o.txt"; fail "project with an undecodable file: status $status"; }
  grep -qx "Loaded 1 deck(s)" "$work/o.txt" || fail "undecodable deck was counted"
  # Bad settings text and a device that cannot open end with an error line, not a crash.
  printf '[Audio]\noutput_device = null\nbuffer_size = abc\n\n' > "$config"
  check 1 "Error: Invalid audio setting in config.ini: Not a whole number: 'abc'" "$project"
  printf '[Audio]\noutput_device = zentavo-no-such-device-xyz-%s\n\n' "$$" > "$config"
  "$cli" -s "$project" > /dev/null 2> "$work/e.txt"; status=$?
  [ $status -le 1 ] || fail "a missing output device crashed the player (status $status)"
  ;;
signals)
  write_project "$project" mixer True
  printf '[TTS]\ntts_enabled = True\n\n' >> "$config"
  for sig in INT TERM; do
    "$cli" "$project" > "$work/out.txt" 2> "$work/err.txt" &
    pid=$!
    for _ in $(seq 1 100); do grep -q "Press Ctrl+C to stop" "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
    sleep 2.5  # past the end of the longest file: only the looping deck keeps it running
    kill -0 $pid 2>/dev/null || fail "a looping project ended by itself"
    # The player speaks through the worker program only: the native speech core is never mapped.
    grep -q "libvocel" /proc/$pid/maps && fail "zentavo-cli mapped the native speech core"
    kill -$sig $pid
    wait $pid; status=$?
    [ $status -eq 0 ] || { cat "$work/err.txt"; fail "SIG$sig gave status $status"; }
    tail -3 "$work/out.txt" | tr '\n' '|' | grep -qF "|Shutdown signal received...|Stopped.|" || { tail -5 "$work/out.txt"; fail "SIG$sig lines"; }
  done
  ;;
usage)
  "$cli" > /dev/null 2> "$work/e.txt"; [ $? -eq 2 ] || fail "missing project: not status 2"
  grep -q "^usage: zentavo-cli" "$work/e.txt" || fail "no usage line"
  "$cli" --bogus "$project" > /dev/null 2>&1; [ $? -eq 2 ] || fail "unknown option: not status 2"
  for deck in x "" 1x 1.0 "9999999999999999999999x" "--"; do
    "$cli" -d "$deck" "$project" > /dev/null 2>&1; [ $? -eq 2 ] || fail "deck '$deck': not status 2"
  done
  out=$("$cli" -v); [ $? -eq 0 ] && [ "$out" = "Zentavo Audio Player v0.9.1" ] || fail "version: $out"
  "$cli" --help > "$work/help.txt"; [ $? -eq 0 ] || fail "help status"
  grep -qx "Zentavo Audio Player - Command Line Interface" "$work/help.txt" || fail "help description"
  grep -qx "  zentavo-cli -d 2 -s project.ztvo      Play deck 2 silently" "$work/help.txt" || fail "help examples"
  tail -1 "$work/help.txt" | grep -qx "Press Ctrl+C to stop playback." || fail "help ending"
  ;;
*) fail "unknown case $case_name" ;;
esac
echo "PASS: $case_name"
