#!/usr/bin/env bash
# Runs a command in a private window session and cleans up after it:
#   scripts/gui-session.sh CMD [ARGS...]
# The session: a virtual X display of its own (scripts/with-xvfb.sh: the server takes a free
# number itself, so sessions run side by side without racing for one), a D-Bus session
# bus with the accessibility bus, openbox with no key bindings (its defaults take keys such as
# Shift+Alt+arrows from the program), a private HOME whose settings use the null output device,
# and the private speech server of scripts/services/speechd.sh, whose capture log holds every
# text spoken in the session.
# CMD sees DISPLAY, HOME, SPEECHD_ADDRESS, ZENTAVO_TEST_SPEECH_CAPTURE (the capture log),
# ZENTAVO_GUI_SESSION_DIR (the session's folder) and ZENTAVO_GUI_SESSION_PIDS (a file listing
# the session's servers: "name pid" lines).
# Settings: ZENTAVO_GUI_SETTINGS may name an INI file to use in place of the default settings.
# ZENTAVO_GUI_KEEP=1 keeps the session folder (its path is printed on standard error).
# Exit status: CMD's; 125 when the session could not be set up.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--inside" ]; then
  shift
  session=$ZENTAVO_GUI_SESSION_DIR
  pids=$ZENTAVO_GUI_SESSION_PIDS
  : > "$session/started"
  # The accessibility bus, started now so the first program finds it at once.
  /usr/libexec/at-spi-bus-launcher --launch-immediately > "$session/at-spi.log" 2>&1 &
  echo "at-spi-bus-launcher $!" >> "$pids"
  # Wait until the window manager has taken the screen, so windows are mapped and focused as
  # usual. On a loaded machine openbox can give up while the display is still busy; it is
  # started again (at most three times) rather than leaving the session without one.
  wm_up=0
  for attempt in 1 2 3; do
    openbox --config-file "$session/openbox-rc.xml" --sm-disable >> "$session/openbox.log" 2>&1 &
    wm=$!
    echo "openbox $wm" >> "$pids"
    for _ in $(seq 150); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        wm_up=1
        break
      fi
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.1
    done
    [ "$wm_up" = 1 ] && break
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    echo "gui-session: openbox did not take the screen (attempt $attempt):" >&2
    tail -n 5 "$session/openbox.log" >&2
  done
  status=0
  "$@" || status=$?
  while read -r name pid; do
    [ "$name" = speech-dispatcher ] && continue
    kill "$pid" 2>/dev/null
  done < "$pids"
  exit $status
fi

# A watchdog in a session of its own: when the session script is killed outright (a test
# timeout sends SIGKILL, which no trap sees), it ends what the session left running.
if [ "${1:-}" = "--watch" ]; then
  rig=$2
  session=$ZENTAVO_GUI_SESSION_DIR
  while kill -0 "$rig" 2>/dev/null; do sleep 1; done
  [ -d "$session" ] || exit 0
  bash "$here/services/speechd.sh" stop "$session/speechd" > /dev/null 2>&1
  for environ in $(grep -l -s -z -x "ZENTAVO_GUI_SESSION_DIR=$session" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}; pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || kill -KILL "$pid" 2>/dev/null
  done
  [ "${ZENTAVO_GUI_KEEP:-0}" = 1 ] || rm -rf "$session"
  exit 0
fi

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi
for tool in Xvfb xauth dbus-run-session openbox /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" > /dev/null || { echo "gui-session: $tool is not installed (scripts/install-deps.sh)" >&2; exit 125; }
done

# Window tests also run in German; Debian generates no German locale by default.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  if [ "$(id -u)" -eq 0 ] && command -v localedef > /dev/null; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 \
      || echo "gui-session: could not generate de_DE.UTF-8; German window tests will fail" >&2
  else
    echo "gui-session: de_DE.UTF-8 is missing (scripts/install-deps.sh generates it)" >&2
  fi
fi

session=$(mktemp -d /tmp/zentavo-gui.XXXXXX)
export ZENTAVO_GUI_SESSION_DIR=$session
export ZENTAVO_GUI_SESSION_PIDS=$session/pids
: > "$ZENTAVO_GUI_SESSION_PIDS"

# Ends the speech server and anything else of this session still running (every process of it
# carries the session folder in its environment), so no server outlives the session.
end_session_processes() {
  bash "$here/services/speechd.sh" stop "$session/speechd" > /dev/null 2>&1
  local left=()
  local environ pid
  for environ in $(grep -l -s -z -x "ZENTAVO_GUI_SESSION_DIR=$session" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}; pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || left+=("$pid")
  done
  if [ ${#left[@]} -gt 0 ]; then
    kill -TERM "${left[@]}" 2>/dev/null
    sleep 0.5
    kill -KILL "${left[@]}" 2>/dev/null
  fi
}

finish() {
  local status=$1
  end_session_processes
  if [ "${ZENTAVO_GUI_KEEP:-0}" = 1 ]; then
    echo "gui-session: kept $session" >&2
  else
    rm -rf "$session"
  fi
  exit "$status"
}
trap 'finish 130' INT TERM
# Started from a subshell that ends at once, so that the watchdog is no child of this script:
# CTest's timeout kills the test's whole tree of child processes, and would take it too.
( setsid bash "$0" --watch $$ < /dev/null > /dev/null 2>&1 & )

# Private HOME with settings on the null device.
export HOME=$session/home
settings_dir=$HOME/.config/zentavo-audio-player
mkdir -p "$settings_dir"
if [ -n "${ZENTAVO_GUI_SETTINGS:-}" ]; then
  cp "$ZENTAVO_GUI_SETTINGS" "$settings_dir/config.ini"
else
  printf '[Audio]\noutput_device = null\n\n' > "$settings_dir/config.ini"
fi
chmod 600 "$settings_dir/config.ini"
export XDG_RUNTIME_DIR=$session/runtime XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The tests' own temporary folders (their private homes among them) go in the session's folder:
# they go with it, and the toolkit's file dialog, which completes names in the folder above the
# one it shows, reads a few entries there instead of all of /tmp (thousands on a machine that has
# run many tests, which kept the dialog's thread sorting them for a minute).
export TMPDIR=$session/tmp
mkdir -p "$TMPDIR"

# openbox without key bindings.
cat > "$session/openbox-rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
XML

# The private speech server.
if ! bash "$here/services/speechd.sh" start "$session/speechd" > "$session/speechd.out" 2>&1; then
  echo "gui-session: the speech server did not start:" >&2
  cat "$session/speechd.out" >&2
  finish 125
fi
set -a
. "$session/speechd.env"
set +a
echo "speech-dispatcher $(cat "$session/speechd/speechd.pid")" >> "$ZENTAVO_GUI_SESSION_PIDS"

# GTK reaches the accessibility bus through the session bus; nothing may switch it off.
unset NO_AT_BRIDGE GTK_MODULES
export GTK_A11Y=atspi
status=0
bash "$here/with-xvfb.sh" dbus-run-session -- bash "$0" --inside "$@" || status=$?
finish "$status"
