#!/usr/bin/python3
"""The live stream of the windowed program against a private icecast2, over AT-SPI inside
scripts/gui-session.sh:

    livestream_session_test.py ZENTAVO ICECAST_SCRIPT

Without a server in the settings the "Enable Livestream" check box is disabled. With one, ticking
it speaks "Livestream started: http://127.0.0.1:PORT/MOUNT" and the mount appears in the server's
status; unticking it speaks "Livestream stopped"; with
connect_at_startup the stream starts with the program (and, without a server, fails silently). The source password (with "/", "@" and a space)
is in no process's command line, not in the log and not in the speech capture.

Then, in one table, what the operator is told when the stream does not go as asked: nothing
listening on the port, a mount held by another source and a wrong password each end the start
with the "Streaming Error" box and its reason (never "started", the check box and the menu item
back to off); a server killed while live is spoken as a loss with its reconnection, and, once the
server is up again, the return as a return; New Project leaves the stream on air.
"""
import base64
import json
import os
import socket
import shutil
import subprocess
import sys
import tempfile
import threading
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


def boxes(app):
    return ui.find_objects(app.root, role="alert") + ui.find_objects(app.root, role="dialog")


def box_text(box):
    return " ".join(ui.name(o) for o in ui.descendants(box) if ui.role(o) == "label")


def window_titled(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True, timeout=10)
    return found.returncode == 0 and found.stdout.strip() != ""


def close_box(app, box):
    ok = [b for b in ui.find_objects(box, role="push button") if ui.name(b) in ("OK", "_OK")]
    ui.check(ok, "the box has no OK button")
    ok[0].get_action_iface().do_action(0)
    ui.wait_until(lambda: not boxes(app), message="the box stays open")


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class MountHolder:
    """Another source on the mount: it keeps sending, so the server holds the mount for it."""

    def __init__(self, port, mount, password):
        self.sock = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        auth = base64.b64encode(("source:%s" % password).encode()).decode()
        self.sock.sendall(("SOURCE %s HTTP/1.0\r\nAuthorization: Basic %s\r\nContent-Type: audio/mpeg\r\n\r\n"
                           % (mount, auth)).encode())
        answer = self.sock.recv(4096)
        ui.check(b" 200 " in answer.split(b"\r\n")[0], "the other source was refused: %r" % answer)
        self.running = True
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def feed(self):
        while self.running:
            try:
                self.sock.sendall(b"\0" * 1024)
            except OSError:
                return
            time.sleep(0.2)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def streaming_settings(port, mount, credentials):
    return ("[Streaming]\nserver = 127.0.0.1\nport = %s\nmountpoint = %s\ncredentials = %s\nreconnect_wait = 1\n\n"
            % (port, mount, credentials))


def refused_start(binary, settings, expected):
    """Ticks the check box; the start fails with the box holding `expected`, nothing says started."""
    write_settings(settings)
    spoken_before = len(ui.spoken_texts())
    with ui.Program([binary], name="zentavo") as app:
        box = check_box(app)
        ui.wait_until(lambda: ui.has_state(box, "enabled"), message="the check box stays disabled")
        box.get_action_iface().do_action(0)
        ui.wait_until(lambda: boxes(app) and window_titled("Streaming Error"), timeout=30,
                      message="no 'Streaming Error' box; status: %r" % [ui.name(b) for b in ui.find_objects(
                          app.root, role="status bar")])
        shown = box_text(boxes(app)[0])
        ui.check(expected in shown and shown.startswith("Failed to start livestream: "),
                 "the box reads %r, not %r" % (shown, expected))
        ui.check(not ui.has_state(box, "checked"), "the check box stays ticked after the failed start")
        item = stream_item(app)
        ui.check(item is None or ui.name(item) == "Start Livestream",
                 "the menu item reads %r" % (item and ui.name(item)))
        close_box(app, boxes(app)[0])
        time.sleep(1.5)  # a retry, were there one, would speak by now (reconnect_wait is 1 s)
        spoken = ui.spoken_texts()[spoken_before:]
        ui.check(not [t for t in spoken if t.startswith("Livestream started")], "started was spoken: %r" % spoken)
        ui.check(not boxes(app), "a second box came")
        ui.check(not ui.has_state(box, "checked"), "the check box was ticked again")


def failures_table(binary, script, server, port, password):
    mount = "/zentavo-told"
    rows = [
        ("nothing listening", streaming_settings(closed_port(), mount, "source:" + password), "cannot connect to"),
        ("a taken mount", streaming_settings(port, "/zentavo-taken", "source:" + password), "mount point in use"),
        ("a wrong password", streaming_settings(port, mount, "source:wrong-" + str(os.getpid())),
         "wrong user name or password"),
    ]
    for name, settings, expected in rows:
        print("case:", name)
        holder = MountHolder(port, "/zentavo-taken", password) if name == "a taken mount" else None
        try:
            refused_start(binary, settings, expected)
        finally:
            if holder:
                holder.close()

    print("case: the server killed while live, then started again")
    write_settings(streaming_settings(port, mount, "source:" + password))
    with ui.Program([binary], name="zentavo") as app:
        box = check_box(app)
        ui.wait_until(lambda: ui.has_state(box, "enabled"), message="the check box stays disabled")
        before = len(ui.spoken_texts())
        box.get_action_iface().do_action(0)
        url = "http://127.0.0.1:%s%s" % (port, mount)
        ui.wait_until(lambda: "Livestream started: " + url in ui.spoken_texts()[before:], timeout=20,
                      message=lambda: "not started: %r" % ui.spoken_texts()[before:])
        ui.wait_until(lambda: any(u.endswith(mount) for u in mounts(port)), timeout=20, message="no mount")
        before = len(ui.spoken_texts())
        with open(os.path.join(server, "icecast.pid"), encoding="utf-8") as f:
            os.kill(int(f.read().strip()), 9)
        ui.wait_until(lambda: any(t.startswith("Livestream lost, reconnecting: ") for t in ui.spoken_texts()[before:]),
                      timeout=60, message=lambda: "the loss was not spoken: %r" % ui.spoken_texts()[before:])
        time.sleep(2.5)  # failed reconnections meanwhile are shown, not spoken
        lost = [t for t in ui.spoken_texts()[before:] if t.startswith("Livestream lost")]
        ui.check(len(lost) == 1, "the loss was spoken more than once: %r" % lost)
        ui.check(subprocess.run(["bash", script, "start", server], timeout=60).returncode == 0,
                 "the private icecast2 did not start again")
        ui.wait_until(lambda: "Livestream back on air: " + url in ui.spoken_texts()[before:], timeout=60,
                      message=lambda: "the return was not spoken: %r" % ui.spoken_texts()[before:])
        ui.check(not [t for t in ui.spoken_texts()[before:] if t.startswith("Livestream started")],
                 "the return was spoken as a start: %r" % ui.spoken_texts()[before:])
        ui.check(not boxes(app), "a box was shown for a loss")
        ui.wait_until(lambda: ui.has_state(box, "checked"), message="the check box is not ticked once back")

        # New Project leaves the live stream on air (it resets decks and mixer only): nothing
        # says it stopped, and it still is on the server.
        before = len(ui.spoken_texts())
        new = ui.wait_until(lambda: [i for i in ui.find_objects(app.root, role="menu item")
                                     if ui.name(i).startswith("New Project")], message="no New Project item")
        new[0].get_action_iface().do_action(0)
        bar = ui.wait_for_object(app.root, role="status bar")
        ui.wait_until(lambda: ui.name(bar) == "New project created", message=lambda: "status: %r" % ui.name(bar))
        time.sleep(1.5)
        ui.check(ui.has_state(box, "checked") and any(u.endswith(mount) for u in mounts(port)),
                 "the stream did not stay on air after New Project")
        ui.check(not [t for t in ui.spoken_texts()[before:] if t.startswith("Livestream")],
                 "New Project spoke of the stream: %r" % ui.spoken_texts()[before:])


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

        failures_table(binary, script, server, port, password)
    finally:
        subprocess.run(["bash", script, "stop", server], timeout=60)
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    ui.run(test)
