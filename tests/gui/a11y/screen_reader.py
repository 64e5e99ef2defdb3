"""The real screen reader (orca) in a window session, and waits on what it says.

    with ScreenReader() as reader:
        heard = reader.after_keys(["Tab"], until=lambda lines: any("Play" in l for l in lines))

orca runs in a PID namespace of its own (unshare), so it sees only itself: it neither replaces
nor refuses to start beside an operator's own screen reader on the same machine, and it speaks
only to the session's private speech server (SPEECHD_ADDRESS of scripts/gui-session.sh).
"""
import json
import os
import re
import signal
import subprocess
import time

import zentavo_atspi as ui

KEY_ECHOES = {"tab", "shift tab", "down", "up", "left", "right", "space", "escape", "return", "enter",
              "left shift", "shift", "control", "alt", "f6", "left control", "left alt"}


def normalise(text):
    text = text.replace("\u2026", "...").replace("\t", " ").replace("\u2013", "-")
    return re.sub(r"\s+", " ", text).strip()


def heard_lines(start):
    """What was spoken since capture-log entry `start`, normalised, key echoes left out."""
    spoken = [normalise(e["text"]) for e in ui.speech_log()[start:]]
    # A single character is orca echoing a letter key.
    return [s for s in spoken if len(s) > 1 and s.lower().rstrip(".") not in KEY_ECHOES]


def wait_for_lines(start, until, timeout=30.0, settle=0.6):
    """Waits until `until(lines)` holds for the lines heard since `start`, then until the speech
    has been quiet for `settle` seconds (the role and state orca says after a name); answers the
    lines. On time-out answers what was heard (the caller's check then fails on it)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if until(heard_lines(start)):
            break
        time.sleep(0.05)
    else:
        return heard_lines(start)
    count, quiet_since = len(ui.speech_log()), time.monotonic()
    while time.monotonic() - quiet_since < settle and time.monotonic() < end + settle:
        now = len(ui.speech_log())
        if now != count:
            count, quiet_since = now, time.monotonic()
        time.sleep(0.05)
    return heard_lines(start)


class ScreenReader:
    """orca, started in this session; ended (by its own pid) when the block ends."""

    def __enter__(self):
        self._write_settings()
        self.log_path = os.path.join(os.environ.get("HOME", "/tmp"), "orca.log")
        self.log = open(self.log_path, "w")
        debug = ["--debug-file=" + os.environ["ZENTAVO_ORCA_DEBUG"]] if os.environ.get("ZENTAVO_ORCA_DEBUG") else []
        # --kill-child: should the namespace's parent be killed, orca goes with it.
        self.process = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "orca"] + debug,
                                        stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        ui.wait_until(lambda: "Screen reader on." in ui.spoken_texts(), timeout=60,
                      message="orca did not start: %s" % self.tail())
        return self

    @staticmethod
    def _write_settings():
        """Orca's settings in the session's HOME: its defaults, without echoing the keys pressed
        (the echo would only crowd the speech server between the key and what it does)."""
        folder = os.path.join(os.environ.get("HOME", "/tmp"), ".local", "share", "orca")
        os.makedirs(folder, exist_ok=True)
        settings = {"general": {"enableKeyEcho": False, "activeProfile": ["Default", "default"],
                                "startingProfile": ["Default", "default"]},
                    "profiles": {"default": {"profile": ["Default", "default"], "pronunciations": {},
                                             "keybindings": {}}},
                    "pronunciations": {}, "keybindings": {}}
        with open(os.path.join(folder, "user-settings.conf"), "w") as f:
            json.dump(settings, f, indent=4)

    def tail(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()[-2000:]

    def _orca_pids(self):
        """orca's pid as this (outer) namespace sees it: the child of unshare."""
        try:
            with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as f:
                return [int(p) for p in f.read().split()]
        except OSError:
            return []

    def __exit__(self, *exc):
        # unshare itself ignores SIGTERM while it waits: orca is ended by its own pid.
        children = self._orca_pids()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in children:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            try:
                self.process.wait(10)
                break
            except subprocess.TimeoutExpired:
                continue
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()
        return False
