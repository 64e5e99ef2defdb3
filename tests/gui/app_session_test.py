#!/usr/bin/python3
"""The windowed program seen from outside, over AT-SPI, inside scripts/gui-session.sh.

    app_session_test.py ZENTAVO CASE

Cases: exit_keeps_size, missing_project. Exit status 0 when the case passes, 1 otherwise.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import zentavo_atspi as ui  # noqa: E402

from stall_watch import StallWatch  # noqa: E402

TITLE = "Zentavo Audio Player v0.9.1"
SETTINGS = os.path.join(os.environ["HOME"], ".config", "zentavo-audio-player", "config.ini")


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


# Generous: a wait ends as soon as what it waits for is there, and a busy 2-core machine can take
# long (the program starts 500 decks in exit_keeps_size).
WAIT = 60.0
START_WAIT = 120.0


def wait_for(predicate, timeout=WAIT, step=0.1):
    """What `predicate` answers once it is true, or None after `timeout` seconds (the shared wait:
    AT-SPI errors while the program starts or its tree changes count as false)."""
    try:
        return ui.wait_until(predicate, timeout, interval=step)
    except ui.TestFailure:
        return None


def application(name="zentavo"):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def find(root, role, name=None, contains=None):
    for node in walk(root):
        try:
            if node.get_role_name() != role:
                continue
            text = node.get_name() or ""
        except Exception:  # a node that went away meanwhile
            continue
        if name is not None and text != name:
            continue
        if contains is not None and contains not in text:
            continue
        return node
    return None


def click(node):
    action = node.get_action_iface() if not hasattr(node, "do_action") else node
    if action is None:
        fail(f"{node.get_role_name()} '{node.get_name()}' has no action")
    action.do_action(0)


def settings_value(key):
    with open(SETTINGS, encoding="utf-8") as f:
        for line in f:
            if line.startswith(key + " = "):
                return line.split(" = ", 1)[1].strip()
    return None


def start(binary, *args):
    proc = subprocess.Popen([binary, *args])
    # Reports any stall of the program's answers over the accessibility bus; ends with the script.
    StallWatch(proc.pid, os.path.basename(binary))
    return proc


def frame_of(proc):
    app = wait_for(lambda: application() if proc.poll() is None else None, START_WAIT)
    if app is None:
        fail(f"no application on the accessibility bus (exit status {proc.poll()})")
    frame = wait_for(lambda: find(app, "frame", TITLE), START_WAIT)
    if frame is None:
        fail(f"no frame named '{TITLE}'")
    return app, frame


def exit_through_menu(proc, app):
    exit_item = wait_for(lambda: find(app, "menu item", "Exit"))
    if exit_item is None:
        fail("no File > Exit item")
    click(exit_item)
    try:
        return proc.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("the program did not end after File > Exit")


def case_exit_keeps_size(binary):
    with open(SETTINGS, "a", encoding="utf-8") as f:
        f.write("[UI]\nwindow_width = 1000\nwindow_height = 700\n\n[General]\ndeck_count = 500\n\n")
    proc = start(binary)
    app, frame = frame_of(proc)
    # The window manager gives the frame its size a moment after it appears.
    def sized():
        extents = frame.get_extents(Atspi.CoordType.SCREEN)
        return extents.width >= 1000 and extents.height >= 700
    if not wait_for(sized):
        fail("the frame never reached its stored size")
    status = wait_for(lambda: find(app, "status bar"))
    if status is None or status.get_name() != "Ready":
        fail(f"status bar reads {status.get_name() if status else None!r}, not 'Ready'")
    status_code = exit_through_menu(proc, app)
    if status_code != 0:
        fail(f"exit status {status_code} after File > Exit")
    width, height = settings_value("window_width"), settings_value("window_height")
    if (width, height) != ("1000", "700"):
        fail(f"settings hold window_width={width} window_height={height}")
    print("frame:", TITLE, "| status: Ready | exit 0 | size", width, "x", height)


def case_missing_project(binary):
    path = "/nonexistent/missing-show.ztvo"
    proc = start(binary, path)
    app, _frame = frame_of(proc)
    expected = f"Project file not found: {path}"
    label = wait_for(lambda: find(app, "label", contains=expected) or find(app, "alert", contains=expected))
    if label is None:
        fail(f"no message '{expected}'")
    dialog = wait_for(lambda: find(app, "dialog") or find(app, "alert"))
    ok = find(dialog, "push button", "OK") if dialog else None
    if ok is None:
        fail("the message box has no OK button")
    click(ok)
    if wait_for(lambda: find(app, "frame", TITLE)) is None:
        fail("the main window did not stay open")
    status_code = exit_through_menu(proc, app)
    if status_code != 0:
        fail(f"exit status {status_code}")
    print("message:", expected, "| window stayed open | exit 0")


CASES = {
    "exit_keeps_size": case_exit_keeps_size,
    "missing_project": case_missing_project,
}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(__doc__)
        sys.exit(2)
    CASES[sys.argv[2]](sys.argv[1])
