#!/usr/bin/env bash
# scripts/gui-session.sh sets up its session (display, D-Bus with the accessibility bus, openbox,
# private HOME on the null device, speech server with its capture log) and leaves no process of
# it behind.
set -uo pipefail
root=${ZENTAVO_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
record=$(mktemp -d /tmp/zentavo-gui-check.XXXXXX)
trap 'rm -rf "$record"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Inside: note what runs, check the environment, speak once.
ZENTAVO_RECORD=$record "$root/scripts/gui-session.sh" bash -c '
  set -u
  grep -l -s -z -x "ZENTAVO_GUI_SESSION_DIR=$ZENTAVO_GUI_SESSION_DIR" /proc/[0-9]*/environ 2>/dev/null |
    while read -r environ; do
      pid=${environ#/proc/}; pid=${pid%/environ}
      echo "$pid $(cat /proc/$pid/comm 2>/dev/null)"
    done > "$ZENTAVO_RECORD/processes"
  echo "$HOME" > "$ZENTAVO_RECORD/home"
  cat "$HOME/.config/zentavo-audio-player/config.ini" > "$ZENTAVO_RECORD/config.ini"
  echo "${DISPLAY:-}" > "$ZENTAVO_RECORD/display"
  xprop -root _NET_SUPPORTING_WM_CHECK > "$ZENTAVO_RECORD/wm" 2>&1
  /usr/bin/python3 -c "
import gi; gi.require_version(\"Atspi\", \"2.0\"); from gi.repository import Atspi
print(Atspi.get_desktop(0).get_name())" > "$ZENTAVO_RECORD/atspi" 2>&1
  spd-say -- "session check" && sleep 2
  cp "$ZENTAVO_TEST_SPEECH_CAPTURE" "$ZENTAVO_RECORD/speech"
  exit 3
' > "$record/out" 2>&1
status=$?
[ "$status" = 3 ] || { cat "$record/out" >&2; fail "the session did not hand back the command's exit status (got $status)"; }

for name in Xvfb dbus-daemon openbox speech-dispatch at-spi-bus-laun; do
  grep -q " $name" "$record/processes" || fail "no $name ran in the session: $(cat "$record/processes")"
done
grep -qx 'output_device = null' "$record/config.ini" || fail "the settings do not use the null device"
case "$(cat "$record/home")" in /tmp/zentavo-gui.*) ;; *) fail "HOME was not private: $(cat "$record/home")" ;; esac
[ -n "$(cat "$record/display")" ] || fail "no DISPLAY"
grep -q 'window id' "$record/wm" || fail "no window manager on the display"
grep -qx 'main' "$record/atspi" || fail "the accessibility bus did not answer: $(cat "$record/atspi")"
grep -q '^text=session check ' "$record/speech" || fail "the spoken text is not in the capture log"

# After: none of them is left (give the kernel a moment to reap).
for _ in $(seq 20); do
  left=""
  while read -r pid comm; do
    if [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$comm" ] &&
       ! grep -q ' (Z) \| Z ' "/proc/$pid/stat" 2>/dev/null; then
      left="$left $pid:$comm"
    fi
  done < "$record/processes"
  [ -z "$left" ] && break
  sleep 0.25
done
[ -z "$left" ] || fail "left running after the session:$left"
[ ! -e "$(cat "$record/home")" ] || fail "the session folder was not removed"
echo "gui session: set up and cleaned up"
