#!/usr/bin/python3
"""Drives controls_demo over AT-SPI, as a screen reader and its user would.

usage: controls_demo_test.py DEMO [--language de]
Runs inside scripts/gui-session.sh. Exits 0 when every check passes.
"""
import os
import queue
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

KEY_UP, KEY_DOWN, KEY_TAB, KEY_RETURN, KEY_ESCAPE, KEY_SPACE = 0xFF52, 0xFF54, 0xFF09, 0xFF0D, 0xFF1B, 0x20

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


class Demo:
    """The demo program with its standard output read line by line."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_line(self, prefix, timeout=30.0):
        """The next line that starts with prefix (earlier lines are dropped), or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if line.startswith(prefix):
                return line
        return None

    def drain(self):
        while not self.lines.empty():
            self.lines.get_nowait()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def role(node):
    return node.get_role_name()


def states(node):
    return node.get_state_set()


def has_state(node, state):
    return states(node).contains(state)


def find(root, predicate):
    for node in walk(root):
        try:
            if predicate(node):
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def find_named(root, role_name, name):
    return find(root, lambda n: role(n) == role_name and n.get_name() == name)


def wait_for(function, timeout=20.0, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        value = function()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)


def app_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def key(keysym):
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    time.sleep(0.15)


def focused(app):
    return find(app, lambda n: has_state(n, Atspi.StateType.FOCUSED))


def showing(node):
    return node is not None and has_state(node, Atspi.StateType.SHOWING)


def click_at(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "click", "1"], check=True)


def check_spin(demo, frame):
    field = wait_for(lambda: find_named(frame, "text", "Crossfade Duration (seconds):"))
    if not check(field is not None, "spin field is a text named 'Crossfade Duration (seconds):'"):
        return
    check(text_of(field) == "2.0", "spin field reads '2.0' (read '%s')" % text_of(field))

    Atspi.Component.grab_focus(field)
    wait_for(lambda: has_state(field, Atspi.StateType.FOCUSED))
    demo.drain()
    key(KEY_UP)
    check(wait_for(lambda: text_of(field) == "2.1"), "one Up key: spin field reads '2.1' (read '%s')" % text_of(field))
    check(demo.wait_line("value ") == "value 2.1 2.1", "a handler on the step reads 2.1")
    check(demo.wait_line("value ") == "value 2.1 2.1", "... and is called twice for the step")
    key(KEY_DOWN)
    check(wait_for(lambda: text_of(field) == "2.0"), "one Down key: spin field reads '2.0' again")

    # Tab goes from the field to the next control, never to the spin button.
    key(KEY_TAB)
    after_tab = wait_for(lambda: focused(frame))
    check(after_tab is not None and role(after_tab) == "push button" and after_tab.get_name() == "Apply",
          "Tab from the spin field lands on 'Apply' (landed on %s '%s')"
          % (role(after_tab) if after_tab else None, after_tab.get_name() if after_tab else ""))
    landed = set()
    for _ in range(12):
        key(KEY_TAB)
        now = focused(frame)
        if now is not None:
            landed.add(role(now))
    check("spin button" not in landed, "Tab never lands on the spin button (roles reached: %s)" % sorted(landed))

    # The mouse: 0.7 typed, one click on the spin button's upper arrow.
    button = find(frame, lambda n: role(n) == "spin button")
    if not check(button is not None, "the spin button is in the tree"):
        return
    Atspi.EditableText.set_text_contents(field, "0.7")
    check(wait_for(lambda: text_of(field) == "0.7"), "typed 0.7 into the spin field")
    # The typed text's own handler line comes first: on a busy machine it can still be on its way
    # from the demo when the field already reads 0.7, so it is waited for, not drained.
    check(demo.wait_line("value 0.7 ") == "value 0.7 0.7", "a handler on the typed text reads 0.7")
    box = Atspi.Component.get_extents(button, Atspi.CoordType.SCREEN)
    click_at(box.x + box.width // 2, box.y + box.height // 4)
    check(wait_for(lambda: text_of(field) == "0.8"), "one click on the spin button's up arrow: '0.8' (read '%s')"
          % text_of(field))
    check(demo.wait_line("value ") == "value 0.8 0.8", "a handler on the click already reads 0.8")


def selected_entry(table):
    if Atspi.Selection.get_n_selected_children(table) < 1:
        return None
    return Atspi.Selection.get_selected_child(table, 0).get_name()


def check_listbook(demo, frame):
    table = find_named(frame, "table", "Options categories")
    if not check(table is not None, "the list-book's page list is a table named 'Options categories'"):
        return
    entries = [n.get_name() for n in walk(table) if role(n) in ("table cell", "list item")]
    check(entries == ["General", "Audio", "Locked"], "the page list holds General, Audio, Locked (%s)" % entries)
    pages = {name: find_named(frame, "push button", name + " settings") for name in ("General", "Audio", "Locked")}
    check(showing(pages["General"]) and not showing(pages["Audio"]) and not showing(pages["Locked"]),
          "only the first page is shown at the start")
    check(selected_entry(table) == "General", "the page list selects 'General'")

    Atspi.Component.grab_focus(table)
    wait_for(lambda: has_state(table, Atspi.StateType.FOCUSED) or focused(frame) is not None)
    demo.drain()
    key(KEY_DOWN)
    check(demo.wait_line("changed") == "changed 0->1", "choosing 'Audio' sends the page-changed event")
    check(wait_for(lambda: showing(pages["Audio"]) and not showing(pages["General"])),
          "choosing 'Audio' shows the Audio page only")
    check(selected_entry(table) == "Audio", "the page list selects 'Audio'")

    demo.drain()
    key(KEY_DOWN)
    check(demo.wait_line("changing") == "changing 1->2 vetoed", "moving to 'Locked' is vetoed")
    time.sleep(0.3)
    check(wait_for(lambda: selected_entry(table) == "Audio"),
          "after the veto the page list is back on 'Audio' (on %s)" % selected_entry(table))
    check(showing(pages["Audio"]) and not showing(pages["Locked"]), "after the veto the Audio page is still shown")
    check(demo.wait_line("changed", timeout=0.5) is None, "a vetoed change sends no page-changed event")


def find_window(app, title):
    """A top-level window of the program (GTK shows a dialog with the frame role)."""
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is not None and role(window) in ("dialog", "frame") and window.get_name() == title:
            return window
    return None


def check_dialog(demo, app, frame):
    rename = find_named(frame, "push button", "Rename deck")
    if not check(rename is not None, "the demo's 'Rename deck' button"):
        return
    for ending, keysym, typed, expected in (("Enter", KEY_RETURN, "Morning show", "dialog ok Morning show"),
                                            ("Escape", KEY_ESCAPE, "Evening show", "dialog cancel")):
        demo.drain()
        # A key, not the button's AT-SPI action: a modal dialog opened from inside an AT-SPI
        # call would hold the program's accessibility connection until it ends.
        Atspi.Component.grab_focus(rename)
        wait_for(lambda: has_state(rename, Atspi.StateType.FOCUSED))
        key(KEY_SPACE)
        dialog = wait_for(lambda: find_window(app, "Rename deck"))
        if not check(dialog is not None, "the text-entry dialog 'Rename deck' opens"):
            return
        field = wait_for(lambda: find(dialog, lambda n: role(n) == "text" and has_state(n, Atspi.StateType.FOCUSED)))
        if not check(field is not None, "its text field has keyboard focus"):
            return
        check(field.get_name() == "New name of the deck:", "its text field is named by the message ('%s')"
              % field.get_name())
        check(text_of(field) == "Deck 1", "its text field holds the default 'Deck 1'")
        ok = find_named(dialog, "push button", "Rename")
        cancel = find_named(dialog, "push button", "Keep")
        check(ok is not None and cancel is not None, "its buttons carry the caller's labels 'Rename' and 'Keep'")
        Atspi.EditableText.set_text_contents(field, typed)
        wait_for(lambda: text_of(field) == typed)
        key(keysym)
        check(demo.wait_line("dialog") == expected, "%s ends the dialog: '%s'" % (ending, expected))
        check(wait_for(lambda: find_window(app, "Rename deck") is None), "the dialog is gone")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    german = "--language" in sys.argv
    env = dict(os.environ)
    if german:
        env.update(LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8")
    demo = Demo(sys.argv[1:], env)
    try:
        if german:
            check(demo.wait_line("locale", timeout=20) == "locale 2,0", "the demo runs under a German locale")
        if not check(demo.wait_line("ready", timeout=20) is not None, "the demo window is up"):
            return 1
        app = wait_for(lambda: app_of(demo.proc.pid), timeout=20)
        if not check(app is not None, "the demo is on the accessibility bus"):
            return 1
        frame = wait_for(lambda: find_named(app, "frame", "Controls demo"), timeout=10)
        if not check(frame is not None, "the frame 'Controls demo'"):
            return 1
        check_spin(demo, frame)
        check_listbook(demo, frame)
        check_dialog(demo, app, frame)
    finally:
        demo.stop()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
