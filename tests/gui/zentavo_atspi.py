"""Helpers for window tests that run inside scripts/gui-session.sh and read the program from
outside through AT-SPI: start a program, find its accessible objects, send keys, read states,
the speech capture log and screenshots.

    import zentavo_atspi as ui
    with ui.Program([path, "--flag"], name="list_demo") as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.press("Down", "space", window_of=app)
        ui.wait_until(lambda: ui.has_state(ui.table_cell(table, 1, 0), "checked"))
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from stall_watch import StallWatch  # noqa: E402

# Generous: a wait ends as soon as its condition holds, and a busy 2-core machine can take long.
DEFAULT_TIMEOUT = 30.0


class TestFailure(AssertionError):
    pass


def check(condition, message):
    """Raises TestFailure with `message` unless `condition` holds."""
    if not condition:
        raise TestFailure(message)


def wait_until(condition, timeout=DEFAULT_TIMEOUT, interval=0.05, message=None):
    """Calls `condition` until it answers something true; answers that, or raises TestFailure
    (with `message`, or what `message()` answers then) after `timeout` seconds. AT-SPI errors while
    the tree changes count as false. The pause between two calls starts at `interval` and grows
    to ten times that: a condition is often a walk of the whole accessible tree, which costs the
    program's GUI thread and the bus as much as the test, and a long wait asking at full speed
    would starve the other tests of a small machine."""
    end = time.monotonic() + timeout
    pause = interval
    while True:
        try:
            result = condition()
        except gi.repository.GLib.Error:
            result = None
        if result:
            return result
        if time.monotonic() >= end:
            if callable(message):
                message = message()
            raise TestFailure(message or "condition not met within %.1f s" % timeout)
        time.sleep(min(pause, max(0.0, end - time.monotonic())))
        pause = min(pause * 1.5, interval * 10)


# ---- the accessible tree ----

def role(obj):
    return obj.get_role_name()


def name(obj):
    return (obj.get_name() or "") if obj is not None else ""


def children(obj):
    return [c for c in (obj.get_child_at_index(i) for i in range(obj.get_child_count())) if c is not None]


def descendants(obj, max_depth=30):
    """Every object below `obj`, depth first."""
    found = []
    stack = [(obj, 0)]
    while stack:
        node, depth = stack.pop()
        if depth >= max_depth:
            continue
        kids = children(node)
        found.extend(kids)
        stack.extend((k, depth + 1) for k in reversed(kids))
    return found


def find_objects(root, role=None, name=None):
    """Objects below `root` with the given role name ("table", "status bar", "slider", ...) and
    accessible name (either may be None for any)."""
    return [o for o in descendants(root)
            if (role is None or o.get_role_name() == role) and (name is None or (o.get_name() or "") == name)]


def wait_for_object(root, role=None, name=None, timeout=DEFAULT_TIMEOUT):
    found = wait_until(lambda: find_objects(root, role, name), timeout,
                       message="no %s named %r appeared" % (role or "object", name))
    return found[0]


def find_application(app_name, timeout=DEFAULT_TIMEOUT):
    """The application object named `app_name` on the accessibility bus."""
    def lookup():
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if app.get_name() == app_name:
                return app
        return None
    return wait_until(lookup, timeout, message="application %r is not on the accessibility bus" % app_name)


def states(obj):
    """The object's states as lower-case names: {"checked", "focused", "enabled", ...}."""
    state_set = obj.get_state_set()
    return {s.value_nick for s in state_set.get_states()}


def has_state(obj, state):
    return obj is not None and state in states(obj)


def has_state_now(obj, state):
    """As has_state, but asks the program instead of the client's cache, which misses changes of
    objects the toolkit sends no events for (items of a closed menu)."""
    if obj is None:
        return False
    obj.clear_cache()
    return state in states(obj)


def relations(obj):
    """{relation name: [target objects]}, e.g. {"label-for": [entry]}."""
    found = {}
    for relation in obj.get_relation_set():
        targets = [relation.get_target(i) for i in range(relation.get_n_targets())]
        found.setdefault(relation.get_relation_type().value_nick, []).extend(targets)
    return found


def table_size(table):
    return Atspi.Table.get_n_rows(table), Atspi.Table.get_n_columns(table)


def table_cell(table, row, column):
    return Atspi.Table.get_accessible_at(table, row, column)


def table_texts(table):
    """The cell texts, row by row."""
    rows, columns = table_size(table)
    return [[name(table_cell(table, r, c)) for c in range(columns)] for r in range(rows)]


def column_headers(table):
    return [name(Atspi.Table.get_column_header(table, c)) for c in range(Atspi.Table.get_n_columns(table))]


def focused_object(root):
    found = [o for o in descendants(root) if has_state(o, "focused")]
    return found[-1] if found else None


# ---- programs and keys ----

class Program:
    """Starts a window program and stops it when the block ends; `root` is its application
    object. `name` is the name it carries on the bus (by default the file name)."""

    def __init__(self, argv, name=None, env=None, timeout=DEFAULT_TIMEOUT):
        self.argv = list(argv)
        self.app_name = name or os.path.basename(self.argv[0])
        self.env = env
        self.timeout = timeout
        self.process = None
        self.root = None
        self.watch = None

    def __enter__(self):
        self.process = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL)
        # Reports any stall of the program's answers over the accessibility bus (stall_watch.py).
        self.watch = StallWatch(self.process.pid, self.app_name)
        try:
            self.root = find_application(self.app_name, self.timeout)
            wait_until(lambda: find_objects(self.root, role="frame"), self.timeout,
                       message="%s showed no window" % self.app_name)
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def window_id(self):
        """The X window of the program's frame (for xdotool). A search that meets a window being
        destroyed (a dialog closing) ends with an X error and no answer, so it is asked again
        until the time limit."""
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.process.pid)],
                                     capture_output=True, text=True,
                                     timeout=max(1.0, deadline - time.monotonic())).stdout.split()
            except subprocess.TimeoutExpired:
                out = []
            if out or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        check(out, "no visible X window of %s" % self.app_name)
        return out[0]

    def exit_status(self, timeout=10):
        return self.process.wait(timeout)

    def stop(self):
        if self.watch:
            self.watch.stop()
            self.watch = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Demo:
    """A small demo program that reports by printing a JSON line on its standard output, which is
    kept in a file; started and stopped like Program. `env_prefix` is put before the program in
    the shell ("PATH=/nonexistent "). With `window` (role, name) the block starts once that window
    is up, and `find` searches it; otherwise the application. With `other_output` the program may
    print other lines beside its JSON line."""

    def __init__(self, program, args=(), env_prefix="", window=None, other_output=False, timeout=DEFAULT_TIMEOUT,
                 exit_timeout=15):
        label = os.path.basename(program)
        self.label = label
        self.out = tempfile.NamedTemporaryFile(prefix=label + "_", suffix=".json", delete=False).name
        argv = ["/bin/sh", "-c", '%sexec "$0" "$@" > "%s"' % (env_prefix, self.out), program] + list(args)
        self.program = Program(argv, name=label, timeout=timeout)
        self.window = window
        self.other_output = other_output
        self.exit_timeout = exit_timeout
        self.root = self.dialog = None

    def __enter__(self):
        self.program.__enter__()
        self.root = self.program.root
        if self.window:
            self.dialog = wait_for_object(self.root, role=self.window[0], name=self.window[1],
                                          timeout=self.program.timeout)
        return self

    def __exit__(self, *exc):
        self.program.__exit__(*exc)
        os.unlink(self.out)
        return False

    def find(self, role, name):
        return wait_for_object(self.dialog or self.root, role=role, name=name)

    def still_open(self):
        return self.program.process.poll() is None

    def _lines(self):
        with open(self.out, encoding="utf-8") as out:
            lines = out.read().splitlines()
        return [line for line in lines if line.startswith("{")] if self.other_output else lines

    def result(self):
        """Waits for the program to end with status 0 and answers its one JSON line."""
        status = self.program.exit_status(self.exit_timeout)
        check(status == 0, "%s ended with status %r" % (self.label, status))
        lines = self._lines()
        check(len(lines) == 1, "%s printed %r" % (self.label, lines))
        return json.loads(lines[0])

    def printed_line(self):
        """The first JSON line of a program that goes on running (waits for it)."""
        def line():
            lines = [text for text in self._lines() if text.startswith("{")]
            return json.loads(lines[0]) if lines else None
        return wait_until(line, message="%s printed nothing" % self.label)


def focus_window(program):
    """Gives the program's window the X input focus and waits until it has it (generously: the
    wait ends once it has)."""
    window = program.window_id()
    try:
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10, capture_output=True)
    except subprocess.TimeoutExpired:
        pass  # not activated (a modal window of it is up, or a slow window manager): the focus counts
    try:
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=DEFAULT_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise TestFailure("the window of %s did not take the focus within %.0f s" % (program.app_name,
                                                                                     DEFAULT_TIMEOUT))


def press(*keys, window_of=None, delay=0.15):
    """Presses each key (xdotool names: "space", "Down", "ctrl+Right", "shift+Tab", "F6") through
    the X server, as a keyboard would; first focuses the window of `window_of` when given."""
    if window_of is not None:
        focus_window(window_of)
    for key in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=10)
        time.sleep(delay)


def press_until(key, condition, message, tries=3, timeout_each=DEFAULT_TIMEOUT / 3):
    """Presses `key` and waits for `condition`; presses it again (at most `tries` times in all)
    when the program has not reacted, for keys whose second press changes nothing (Home, End).
    On a loaded machine the first press can reach the window before the widget that owns the
    keyboard focus is ready for it."""
    for attempt in range(tries):
        press(key)
        try:
            return wait_until(condition, timeout_each, message=message)
        except TestFailure:
            if attempt == tries - 1:
                raise


def _focused_text(chooser):
    found = [o for o in descendants(chooser) if role(o) == "text" and has_state(o, "focused")]
    return found[-1] if found else None


def _text_of(obj):
    try:
        return obj.get_text_iface().get_text(0, -1)
    except (gi.repository.GLib.Error, AttributeError):
        return None


def _has_state_safely(obj, state):
    """has_state_now for an object that may be gone (a closed dialog): gone counts as false."""
    try:
        return has_state_now(obj, state)
    except (gi.repository.GLib.Error, AttributeError):
        return False


def choose_path(chooser, path, location_field=False, still_open=None):
    """Types `path` into the toolkit's file dialog `chooser` (its accessible window) and accepts it
    with Return, as a keyboard user would, waiting at each step for what the next key needs: the
    dialog's window holding the X focus, a focused text field (Ctrl+L first opens the location
    field of an Open dialog when `location_field`), the whole path in that field and no completion
    left selected after it. `still_open()` tells whether the dialog is still up (by default: it
    is showing). Return is pressed again while the dialog stays up with the path in its field: a
    press can land while the field's completion popup holds the keyboard."""
    still_open = still_open or (lambda: _has_state_safely(chooser, "showing"))
    wait_until(lambda: has_state_now(chooser, "active"), message="the file dialog's window has no focus")
    if location_field:
        press_until("ctrl+l", lambda: _focused_text(chooser), "Ctrl+L showed no location field")
    field = wait_until(lambda: _focused_text(chooser), message="no text field of the file dialog has the focus")
    subprocess.run(["xdotool", "type", "--delay", "20", path], check=True, timeout=60)
    wait_until(lambda: (_text_of(field) or "").startswith(path),
               message=lambda: "the dialog's field reads %r, not %r" % (_text_of(field), path))
    # Inline completion adds the rest of a name (or a folder's "/") selected after the cursor.
    if _text_of(field) != path:
        press("Delete")
        wait_until(lambda: _text_of(field) == path,
                   message=lambda: "the dialog's field reads %r after Delete" % (_text_of(field),))
    for attempt in range(3):
        press("Return")
        try:
            wait_until(lambda: not still_open(), timeout=DEFAULT_TIMEOUT / 3, message="the file dialog stayed open")
            return
        except TestFailure:
            # Only into the dialog: its window still active, the field still focused and holding
            # the path (a Return that was taken while the dialog is slow to go would otherwise land
            # in the window below it).
            if (attempt == 2 or not _has_state_safely(chooser, "active") or not _has_state_safely(field, "focused")
                    or _text_of(field) != path):
                raise
            print("the file dialog stayed open after Return with %r in its field: pressed again" % path,
                  file=sys.stderr)


def press_keysym(keysym, delay=0.15):
    """Presses one key by its X keysym number through AT-SPI."""
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    time.sleep(delay)


# ---- speech and screenshots ----

def speech_log():
    """Every text spoken in this session so far (the private speech server's capture log), one
    entry per utterance: dicts with "text", "rate" and "volume"."""
    path = os.environ.get("ZENTAVO_TEST_SPEECH_CAPTURE")
    check(path, "not inside scripts/gui-session.sh (no speech capture log)")
    entries = []
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            text, _, rest = line.partition(" rate=")
            rate, _, volume = rest.partition(" volume=")
            entries.append({"text": text[len("text="):] if text.startswith("text=") else text,
                            "rate": rate, "volume": volume})
    return entries


def spoken_texts():
    return [entry["text"] for entry in speech_log()]


def wait_for_speech(text, timeout=DEFAULT_TIMEOUT):
    """Waits until `text` was spoken; answers the log entry."""
    def spoken():
        return next((e for e in speech_log() if e["text"] == text), None)
    return wait_until(spoken, timeout, message=lambda: "%r was not spoken; spoken: %r" % (text, spoken_texts()))


def screenshot(path):
    """Saves the whole screen as a PNG (ImageMagick's import)."""
    subprocess.run(["/usr/bin/import", "-window", "root", path], check=True, timeout=30)
    return path


def pixel(path, x, y):
    """The colour of one pixel of a screenshot as (red, green, blue), 0..255."""
    out = subprocess.run(["/usr/bin/convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    # "0,0: (r,g,b)  #RRGGBB  srgb(...)"
    colour = out.splitlines()[-1].split("#")[1][:6]
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))


def run(test):
    """Runs `test()` as a script's main: exit status 0 when it passes, 1 with the failure printed."""
    try:
        test()
    except TestFailure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
    print("test passed")
    sys.exit(0)
