#!/usr/bin/env bash
# A private speech-dispatcher for the tests: speechd.sh start|stop DIR.
# Own socket, configuration and log folder under DIR (never the user's or the system's server).
# Its default output module "capture" speaks nothing: it appends one line per utterance,
#   text=<text> rate=<rate> volume=<volume>      (rate and volume as the server's -1..1 values)
# to DIR/capture.log. The module "espeak-ng" speaks for real, into the PulseAudio null sink when
# the pulseaudio service runs, else to ALSA's null device.
# On start it writes DIR.env with SPEECHD_ADDRESS, ZENTAVO_TEST_SPEECH_CAPTURE and ZENTAVO_TEST_SPEECHD_DIR.
set -uo pipefail
action=${1:?start or stop}
dir=${2:?state folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pid_file=$dir/speechd.pid
socket=$dir/speechd.sock
capture=$dir/capture.log

stop() {
  if [ -f "$pid_file" ]; then
    pid=$(cat "$pid_file")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      # The server leads its own process group, with its output modules in it.
      kill -TERM -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL -- "-$pid" 2>/dev/null
    fi
    rm -f "$pid_file"
  fi
  rm -f "$socket" "$dir.env"
}

case "$action" in
  stop) stop; exit 0 ;;
  start) ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

command -v speech-dispatcher >/dev/null || { echo "speechd: speech-dispatcher is not installed" >&2; exit 1; }
stop
conf=$dir/conf
mkdir -p "$conf/modules" "$dir/log"
: > "$capture"

# The capture program gets the text, rate and volume as separate arguments. The generic module
# hands the text over in ISO-8859-1; the log is kept in UTF-8.
cat > "$dir/capture.sh" <<SH
#!/bin/sh
printf 'text=%s rate=%s volume=%s\n' "\$1" "\$2" "\$3" | iconv -f ISO-8859-1 -t UTF-8 >> '$capture'
SH
chmod 755 "$dir/capture.sh"

# Real audio goes to the test PulseAudio when there is one.
audio='AudioOutputMethod "alsa"
AudioALSADevice "null"'
pulse_env=$(dirname "$dir")/pulseaudio.env
if [ -f "$pulse_env" ]; then
  pulse_server=$(sed -n 's/^PULSE_SERVER=//p' "$pulse_env" | head -1)
  pulse_sink=$(sed -n -e 's/^ZENTAVO_TEST_PULSE_SINK=//p' -e 's/^PULSE_SINK=//p' "$pulse_env" | head -1)
  if [ -n "$pulse_server" ]; then
    audio="AudioOutputMethod \"pulse\"
AudioPulseServer \"$pulse_server\""
    [ -n "$pulse_sink" ] && audio="$audio
AudioPulseDevice \"$pulse_sink\""
  fi
fi

cat > "$conf/speechd.conf" <<CONF
LogLevel 3
LogDir "$dir/log"
DefaultVolume 100
DefaultRate 0
$audio
AddModule "capture" "sd_generic" "capture.conf"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule capture
DefaultLanguage "en"
CONF

cat > "$conf/modules/capture.conf" <<'CONF'
Debug 0
GenericExecuteSynth "DIR/capture.sh \'$DATA\' \'$RATE\' \'$VOLUME\'"
GenericRateAdd 0
GenericRateMultiply 1
GenericVolumeAdd 0
GenericVolumeMultiply 1
GenericDefaultCharset "utf-8"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "en"
CONF
sed -i "s|DIR/capture.sh|$dir/capture.sh|" "$conf/modules/capture.conf"
if [ -f /etc/speech-dispatcher/modules/espeak-ng.conf ]; then
  cp /etc/speech-dispatcher/modules/espeak-ng.conf "$conf/modules/espeak-ng.conf"
else
  : > "$conf/modules/espeak-ng.conf"
fi

# -t 0: stay up for the whole test run, however long; stop ends it.
XDG_RUNTIME_DIR=$dir PULSE_SERVER=${pulse_server:-} setsid speech-dispatcher -s -t 0 -C "$conf" -c unix_socket -S "$socket" -P "$pid_file" \
  -L "$dir/log" > "$dir/server.out" 2>&1 < /dev/null &
server=$!
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$socket" ]; then
  echo "speechd: the server did not start; see $dir/server.out" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
[ -s "$pid_file" ] || echo "$server" > "$pid_file"
cat > "$dir.env" <<ENV
SPEECHD_ADDRESS=unix_socket:$socket
ZENTAVO_TEST_SPEECH_CAPTURE=$capture
ZENTAVO_TEST_SPEECHD_DIR=$dir
ENV
exit 0
