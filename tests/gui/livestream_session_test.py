#!/usr/bin/python3
"""The live stream of the windowed program against a private icecast2, over AT-SPI inside
scripts/gui-session.sh:

    livestream_session_test.py ZENTAVO ICECAST_SCRIPT

Without a server in the settings the "Enable Livestream" check box is disabled. With one, ticking
it speaks "Livestream started: http://127.0.0.1:PORT/MOUNT" and the mount appears in the server's
status; unticking it speaks "Livestream stopped"; with
connect_at_startup the stream starts with the program (and, without a server, fails silently). The source password (with "/", "@" and a space)
is in no process's command line, not in the log and not in the speech capture.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import zentavo_atspi as ui

HOME = os.environ["HOME"]
SETTINGS_DIR = os.path.join(HOME, ".config", "zentavo-audio-player")
SETTINGS = os.path.join(SETTINGS_DIR, "config.ini")
LOG = os.path.join(SETTINGS_DIR, "zentavo.log")
MOUNT = "/zentavo-window"


def write_settings(streaming):
    os.makedirs(SETTINGS_DIR, exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 2\n\n[TTS]\ntts_enabled = True\n\n")
        f.write(streaming)


def check_box(app):
    return ui.wait_for_object(app.root, role="check box", name="Enable Livestream")


def stream_item(app):
    """The Tools menu's livestream item, or None while the menu bar has none."""
    items = [i for i in ui.find_objects(app.root, role="menu item")
             if ui.name(i) in ("Start Livestream", "Stop Livestream")]
    return items[0] if items else None


def mounts(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%s/status-json.xsl" % port, timeout=2) as answer:
            stats = json.loads(answer.read().decode("utf-8", "replace")).get("icestats", {})
    except (OSError, ValueError):
        return []
    sources = stats.get("source", [])
    if isinstance(sources, dict):
        sources = [sources]
    return [s.get("listenurl", "") for s in sources]


def command_lines():
    lines = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                lines.append(f.read().replace(b"\0", b" ").decode("utf-8", "replace"))
        except OSError:
            pass
    return lines


def test():
    binary, script = sys.argv[1], sys.argv[2]

    # Incomplete settings: the check box cannot be used, and the connection at start-up fails
    # without a message box.
    write_settings("[Streaming]\nconnect_at_startup = True\n\n")
    with ui.Program([binary], name="zentavo") as app:
        box = check_box(app)
        ui.check(not ui.has_state(box, "enabled") and not ui.has_state(box, "sensitive"),
                 "the livestream check box is enabled without a server: %r" % ui.states(box))
        item = stream_item(app)
        if item is not None:
            ui.check(not ui.has_state(item, "enabled") and not ui.has_state(item, "sensitive"),
                     "the livestream menu item is enabled without a server: %r" % ui.states(item))
        time.sleep(1.5)
        boxes = [ui.name(d) for d in ui.find_objects(app.root, role="dialog")] + \
                [ui.name(d) for d in ui.find_objects(app.root, role="alert")]
        ui.check(not boxes, "the start-up connection showed a box: %r" % boxes)

    state = tempfile.mkdtemp(prefix="zentavo-window-icecast-")
    os.chmod(state, 0o711)
    server = os.path.join(state, "icecast")
    os.makedirs(server)
    password = "s3cr/t@pa ss%d" % os.getpid()
    with open(os.path.join(server, "password"), "w", encoding="utf-8") as f:
        f.write(password)
    try:
        ui.check(subprocess.run(["bash", script, "start", server], timeout=60).returncode == 0,
                 "the private icecast2 did not start")
        with open(os.path.join(server, "port"), encoding="utf-8") as f:
            port = f.read().strip()
        write_settings("[Streaming]\nserver = 127.0.0.1\nport = %s\nmountpoint = %s\ncredentials = source:%s\n\n"
                       % (port, MOUNT, password))
        with ui.Program([binary], name="zentavo") as app:
            box = check_box(app)
            ui.wait_until(lambda: ui.has_state(box, "enabled"), message="the check box stays disabled")
            box.get_action_iface().do_action(0)
            started_text = "Livestream started: http://127.0.0.1:%s%s" % (port, MOUNT)
            ui.wait_for_speech(started_text, timeout=20)
            ui.wait_until(lambda: ui.has_state(box, "checked"), message="the check box is not ticked while live")
            ui.wait_until(lambda: any(url.endswith(MOUNT) for url in mounts(port)), timeout=20,
                          message="the mount is not in the server's status: %r" % mounts(port))
            leaking = [line for line in command_lines() if password in line]
            ui.check(not leaking, "the password is on a command line: %r" % leaking)

            box.get_action_iface().do_action(0)
            ui.wait_for_speech("Livestream stopped", timeout=20)
            ui.wait_until(lambda: not ui.has_state(box, "checked"), message="the check box stays ticked")

            # F8, once the menu bar holds the livestream item: start, then stop again.
            if stream_item(app) is not None:
                count = len(ui.spoken_texts())
                ui.press("F8", window_of=app)
                ui.wait_until(lambda: started_text in ui.spoken_texts()[count:], timeout=20,
                              message="F8 did not start the stream: %r" % ui.spoken_texts()[count:])
                ui.wait_for_object(app.root, role="menu item", name="Stop Livestream")
                count = len(ui.spoken_texts())
                ui.press("F8", window_of=app)
                ui.wait_until(lambda: "Livestream stopped" in ui.spoken_texts()[count:], timeout=20,
                              message="F8 did not stop the stream: %r" % ui.spoken_texts()[count:])
            else:
                print("note: no livestream menu item yet; F8 not pressed")
        # Connected at start-up when the settings ask for it.
        spoken_before = len(ui.spoken_texts())
        write_settings("[Streaming]\nserver = 127.0.0.1\nport = %s\nmountpoint = %s\ncredentials = source:%s\n"
                       "connect_at_startup = True\n\n" % (port, MOUNT, password))
        with ui.Program([binary], name="zentavo") as app:
            started = "Livestream started: http://127.0.0.1:%s%s" % (port, MOUNT)
            ui.wait_until(lambda: started in ui.spoken_texts()[spoken_before:], timeout=20,
                          message="the stream did not start with the program: %r" % ui.spoken_texts()[spoken_before:])
            ui.wait_until(lambda: ui.has_state(check_box(app), "checked"), message="the check box is not ticked")
        with open(LOG, encoding="utf-8", errors="replace") as f:
            ui.check(password not in f.read(), "the password is in the log")
        spoken = " ".join(ui.spoken_texts())
        ui.check("pa ss" not in spoken and "s3cr" not in spoken, "the password was spoken: %r" % spoken)
    finally:
        subprocess.run(["bash", script, "stop", server], timeout=60)
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    ui.run(test)
