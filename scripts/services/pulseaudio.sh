#!/usr/bin/env bash
# A private PulseAudio for the tests: pulseaudio.sh start|stop DIR.
# Runtime folder, socket, logs and pid file under DIR; null sinks roomA and roomB at 48000 Hz, and
# "unrouted" as the default sink (for clients that name none); a test HOME (DIR/home) whose
# .asoundrc names one ALSA PCM per room sink (so PortAudio lists "roomA" and "roomB" beside "pulse"
# and "default"). Only a unix socket, no network module.
# On start it writes DIR.env with PULSE_SERVER, ZENTAVO_TEST_PULSE_RUNTIME, ZENTAVO_TEST_PULSE_HOME,
# ZENTAVO_TEST_PULSE_SINK (roomA) and ZENTAVO_TEST_PULSE_SINKS ("roomA roomB"), once both sinks
# are listed.
set -uo pipefail
action=${1:?start or stop}
dir=${2:?state folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pid_file=$dir/pulseaudio.pid
runtime=$dir/runtime
home=$dir/home
socket=$runtime/native

stop() {
  if [ -f "$pid_file" ]; then
    pid=$(cat "$pid_file")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$pid_file"
  fi
  rm -f "$dir.env" "$socket"
}

case "$action" in
  stop) stop; exit 0 ;;
  start) ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

command -v pulseaudio >/dev/null || { echo "pulseaudio: pulseaudio is not installed" >&2; exit 1; }
command -v pactl >/dev/null || { echo "pulseaudio: pactl is not installed" >&2; exit 1; }
stop

mkdir -p "$runtime" "$home"
chmod 700 "$runtime"
cat > "$home/.asoundrc" <<ASOUND
pcm.roomA { type pulse device "roomA" }
pcm.roomB { type pulse device "roomB" }
ASOUND

# The daemon's own HOME and runtime folder are private to DIR, so it reads no user configuration.
HOME=$home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$home/.config \
  nohup pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=file:"$dir/pulseaudio.log" --log-level=notice \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  --load="module-null-sink sink_name=roomA rate=48000 channels=2" \
  --load="module-null-sink sink_name=roomB rate=48000 channels=2" \
  --load="module-null-sink sink_name=unrouted rate=48000 channels=2" \
  > "$dir/pulseaudio.out" 2>&1 < /dev/null &
echo $! > "$pid_file"

ok=""
for _ in $(seq 100); do
  if ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then break; fi
  sinks=$(PULSE_SERVER=unix:$socket pactl list short sinks 2>/dev/null)
  if grep -q roomA <<<"$sinks" && grep -q roomB <<<"$sinks"; then ok=1; break; fi
  sleep 0.1
done
# A client that names no sink or source (ALSA's "default" and "pulse" PCMs, paplay without -d)
# reaches the "unrouted" sink and its monitor, never roomA or roomB, whose tests lock them.
if [ -n "$ok" ]; then
  PULSE_SERVER=unix:$socket pactl set-default-sink unrouted && \
    PULSE_SERVER=unix:$socket pactl set-default-source unrouted.monitor || ok=""
fi
if [ -z "$ok" ]; then
  echo "pulseaudio: did not come up (see $dir/pulseaudio.log)" >&2
  stop
  exit 1
fi

cat > "$dir.env" <<ENV
PULSE_SERVER=unix:$socket
ZENTAVO_TEST_PULSE_RUNTIME=$runtime
ZENTAVO_TEST_PULSE_HOME=$home
ZENTAVO_TEST_PULSE_SINK=roomA
ZENTAVO_TEST_PULSE_SINKS="roomA roomB"
ENV
exit 0
