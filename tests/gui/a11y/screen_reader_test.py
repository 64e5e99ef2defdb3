"""What a blind operator hears: the real screen reader (orca) runs in the window session and speaks
to the session's private speech server, whose capture log holds every utterance. The test tours
the main window by Tab and the deck table by its arrow keys, then every dialog the keyboard opens,
and checks each step's speech against the focused control read over AT-SPI:
- the control's name is spoken, before its role;
- a slider's value, a check box's state, a table's name and (moving in it) its current row;
- nothing is spoken as a bare role, a bare value or "?".
It prints one line per window and every step that failed, and fails on any.

    screen_reader_test.py path/to/zentavo
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import zentavo_atspi as ui  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y_audit as audit  # noqa: E402

# What orca calls the roles of our controls.
ROLE_WORDS = ["push button", "toggle button", "check box", "radio button", "slider", "table", "combo box",
              "spin button", "text", "list", "list box", "page tab", "menu", "menu item", "tree table",
              "scroll pane", "panel", "label", "tree", "dialog", "frame", "entry", "password text"]
KEY_ECHOES = {"tab", "shift tab", "down", "up", "left", "right", "space", "escape", "return", "enter",
              "left shift", "shift", "control", "alt", "f6"}


def normalise(text):
    text = text.replace("\u2026", "...").replace("\t", " ").replace("\u2013", "-")
    return re.sub(r"\s+", " ", text).strip()


class ScreenReader:
    """orca, started in this session; stopped (by its pid) when the block ends."""

    def __enter__(self):
        self._write_settings()
        self.log_path = os.path.join(os.environ.get("HOME", "/tmp"), "orca.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(["orca", "--replace"] + (["--debug-file=" + os.environ["ZENTAVO_ORCA_DEBUG"]] if os.environ.get("ZENTAVO_ORCA_DEBUG") else []), stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        ui.wait_until(lambda: "Screen reader on." in ui.spoken_texts(), timeout=30,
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

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        return False


def speak_after(keys, settle=1.2, timeout=10.0):
    """Presses the keys and answers what was spoken after them (key echoes left out), once the
    speech has been quiet for `settle` seconds."""
    start = len(ui.speech_log())
    for key in keys:
        ui.press(key, delay=0.1)
    end = time.monotonic() + timeout
    last_count, quiet_since = start, time.monotonic()
    while time.monotonic() < end:
        count = len(ui.speech_log())
        if count != last_count:
            last_count, quiet_since = count, time.monotonic()
        elif count > start and time.monotonic() - quiet_since >= settle:
            break
        time.sleep(0.05)
    spoken = [normalise(e["text"]) for e in ui.speech_log()[start:]]
    return [s for s in spoken if s and s.lower().rstrip(".") not in KEY_ECHOES]


def value_texts(obj):
    """The ways a slider's value may be spoken: its value text and its number."""
    texts = []
    try:
        text = Atspi.Value.get_text(obj)
        if text:
            texts.append(normalise(text))
    except Exception:
        pass
    try:
        value = Atspi.Value.get_current_value(obj)
        texts.append("%d" % round(value))
        texts.append(("%.2f" % value).rstrip("0").rstrip("."))
    except Exception:
        pass
    return texts


def is_bare(utterance):
    """A role, a value or "?" with nothing that names the control."""
    text = utterance.lower().strip(" .")
    if not text or text == "?" or text.startswith("? "):
        return True
    if re.fullmatch(r"[-+]?\d+(?:[.,]\d+)?\s*(?:%|db|ms|hz|s)?", text):
        return True
    words = text
    for role in sorted(ROLE_WORDS, key=len, reverse=True):
        words = words.replace(role, "")
    words = re.sub(r"\b(selected|not selected|checked|not checked|focused|horizontal|vertical|unavailable|"
                   r"grayed|dimmed|with|rows?|columns?|\d+)\b", "", words)
    return not words.strip(" .,")


class Step:
    def __init__(self, window_title, control, spoken):
        self.window_title = window_title
        self.control = control
        self.spoken = spoken
        self.problems = []

    def check(self, moved_in_table=False, row_texts=None):
        role, name = ui.role(self.control), audit.spoken_label(ui.name(self.control))
        said = " ".join(self.spoken)
        low = said.lower()
        where = "%s: %s %r" % (self.window_title, role, name)
        if not self.spoken:
            self.problems.append("%s: nothing was spoken" % where)
            return self
        wanted_name = normalise(name).lower()
        if moved_in_table:
            # Moving inside a table reads the row it lands on.
            if row_texts and not any(normalise(t).lower() in low for t in row_texts if t):
                self.problems.append("%s: the current row %r was not read, heard %r" % (where, row_texts, said))
        else:
            if not wanted_name or wanted_name not in low:
                self.problems.append("%s: the name was not spoken, heard %r" % (where, said))
            else:
                role_word = role.lower()
                at_name = low.find(wanted_name)
                at_role = low.find(role_word, 0)
                if at_role >= 0 and at_role < at_name and role_word not in wanted_name:
                    self.problems.append("%s: the role was spoken before the name: %r" % (where, said))
        if role == "slider" and not any(v.lower() in low for v in value_texts(self.control)):
            self.problems.append("%s: the value %r was not spoken, heard %r" % (where, value_texts(self.control),
                                                                                   said))
        if role in ("check box", "toggle button") and not re.search(r"checked|pressed|collapsed|expanded", low):
            self.problems.append("%s: the state was not spoken, heard %r" % (where, said))
        for utterance in self.spoken:
            if is_bare(utterance) and not (wanted_name and wanted_name in low):
                self.problems.append("%s: spoken bare: %r" % (where, utterance))
            if utterance.strip() == "?" or " ? " in " %s " % utterance:
                self.problems.append("%s: spoken as '?': %r" % (where, utterance))
        return self


def tour(title, window, root, max_steps=60):
    """Tabs round a window; a Step per control reached."""
    steps = []
    seen = []
    for _ in range(max_steps):
        spoken = speak_after(["Tab"])
        control = audit.focused_control(root)
        if control is None:
            continue
        key = audit.control_key(control)
        if key in seen:
            if key == seen[0]:
                break
            continue
        seen.append(key)
        steps.append(Step(title, control, spoken).check())
    return steps


def row_texts(table, row):
    try:
        return [ui.name(ui.table_cell(table, row, c)) for c in range(Atspi.Table.get_n_columns(table))]
    except Exception:
        return []


def table_moves(title, table):
    """Down and Up in the deck table read the row they land on: the deck's name and its status."""
    headers = ui.column_headers(table)
    wanted = [headers.index(h) for h in ("Deck", "Status") if h in headers] or list(range(len(headers)))
    steps = []
    for key, row in (("Down", 1), ("Up", 0)):
        spoken = speak_after([key])
        texts = row_texts(table, row)
        step = Step(title, table, spoken).check(moved_in_table=True,
                                                row_texts=[t for t in texts if t])
        said = " ".join(spoken).lower()
        for column in wanted:
            # A status shown only as a symbol is spoken by the speech server's own symbol name.
            if column < len(texts) and re.search(r"\w", texts[column]) and normalise(texts[column]).lower() not in said:
                step.problems.append("%s: moving to row %d did not read its %s %r, heard %r" % (
                    title, row + 1, headers[column], texts[column], " ".join(spoken)))
        steps.append(step)
    return steps


def focus_table(app, frame, table):
    for _ in range(60):
        focused = audit.focused_control(frame)
        if focused is not None and audit.control_key(focused) == audit.control_key(table):
            return True
        ui.press("Tab", delay=0.3)
    return False


def report(title, steps):
    failed = [s for s in steps if s.problems]
    print("%s: %d controls toured, %d spoken with their name, role order, value and state, %d not" % (
        title, len(steps), len(steps) - len(failed), len(failed)))
    return [p for s in failed for p in s.problems]


def test():
    if not shutil.which("orca"):
        print("orca is not installed (scripts/install-deps.sh installs it)")
        sys.exit(77)
    program = sys.argv[1]
    project = audit.make_project()
    with ui.Program([program, project], name="zentavo") as app:
        frame = ui.wait_for_object(app.root, role="frame")
        bar = ui.wait_for_object(frame, role="status bar")
        ui.wait_until(lambda: ui.name(bar).startswith("Opened"), timeout=20,
                      message="the project did not open: %r" % ui.name(bar))
        table = ui.wait_for_object(frame, role="table", name="Deck Selection")
        ui.focus_window(app)
        ui.press("Down", "Up", delay=0.3)
        problems = []
        with ScreenReader() as reader:
            ui.focus_window(app)
            time.sleep(1.0)
            steps = tour("main window", frame, frame)
            if focus_table(app, frame, table):
                steps += table_moves("main window", table)
            else:
                problems.append("main window: Tab never reached the deck table")
            problems += report("main window", steps)

            for title, keys, row in audit.DIALOGS:
                ui.focus_window(app)
                window, why = audit.open_dialog(app, frame, keys, row)
                if window is None:
                    print("%s: not toured, %s" % (title, why))
                    continue
                steps = tour(title, window, window)
                chooser = audit.page_list(window, audit.PAGE_LISTS[title]) if title in audit.PAGE_LISTS else None
                for _ in range(11 if chooser is not None else 0):
                    # The next page of the dialog's category list, then its controls.
                    Atspi.Component.grab_focus(chooser)
                    time.sleep(0.5)
                    before = {audit.control_key(c) for c in audit.window_controls(window)}
                    speak_after(["Down"])
                    if {audit.control_key(c) for c in audit.window_controls(window)} == before:
                        break
                    steps += tour(title, window, window)
                problems += report("%s (%s)" % (title, ui.name(window)), steps)
                if not audit.close_window(app, window):
                    problems.append("%s: did not close" % title)
                for extra in [w for w in audit.top_windows(app) if w != frame]:
                    audit.close_window(app, extra)
        problems, known = audit.split_known(problems)
        for problem in problems:
            print("  " + problem)
        for problem in known:
            print("  known, not counted: " + problem)
        if sum("nothing was spoken" in p for p in problems) > 2:
            print("orca's output:\n" + reader.tail())
            print("last utterances: %r" % ui.spoken_texts()[-10:])
        ui.check(not problems, "%d controls were not spoken as a screen-reader user needs" % len(problems))


if __name__ == "__main__":
    ui.run(test)
