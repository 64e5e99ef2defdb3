"""What a blind operator hears: the real screen reader (orca) runs in the window session and speaks
to the session's private speech server, whose capture log holds every utterance. The test tours
the main window by Tab and the deck table by its arrow keys, then every dialog the keyboard opens,
and checks each step's speech against the focused control read over AT-SPI:
- the control's name is spoken, before its role;
- a slider's value, a check box's state, a table's name and (moving in it) its current row;
- nothing is spoken as a bare role, a bare value or "?".
Each step waits for its own line in the capture log (the focused control's name), so a busy
machine makes it slower, not wrong. orca runs in a PID namespace of its own (screen_reader.py).
It prints one line per window and every step that failed, and fails on any.

    screen_reader_test.py path/to/zentavo
"""
import os
import re
import shutil
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import zentavo_atspi as ui  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y_audit as audit  # noqa: E402
import screen_reader as sr  # noqa: E402
from screen_reader import ScreenReader, normalise  # noqa: E402

# What orca calls the roles of our controls.
ROLE_WORDS = ["push button", "toggle button", "check box", "radio button", "slider", "table", "combo box",
              "spin button", "text", "list", "list box", "page tab", "menu", "menu item", "tree table",
              "scroll pane", "panel", "label", "tree", "dialog", "frame", "entry", "password text"]


def press_and_hear(keys, heard_enough, timeout=30.0):
    """Presses the keys and answers what orca said after them, once `heard_enough(lines)` holds
    (the line the step is about has arrived) and the speech has settled; a slow machine only
    makes the wait longer, never cuts it short."""
    start = len(ui.speech_log())
    for key in keys:
        ui.press(key, delay=0.1)
    return sr.wait_for_lines(start, heard_enough, timeout=timeout)


def heard_name(control):
    """A condition: the control's spoken name is among the lines heard."""
    wanted = normalise(audit.spoken_label(ui.name(control))).lower()
    if not wanted:
        # An unnamed control: whatever orca says for it (the step's check then fails on it).
        return lambda lines: bool(lines)
    return lambda lines: wanted in " ".join(lines).lower()


STATE_WORDS = re.compile(r"checked|pressed|collapsed|expanded")


def heard_control(control):
    """A condition: what a step checks for the control has arrived: its name and, for a slider,
    its value, for a check box or toggle button, its state, for a push button its role after
    the name. orca may say a group of the same name first ("Master Volume panel."), and on a
    busy machine pause between a name and the rest, so the name alone does not end the wait (nor
    does a rest left over for the next step)."""
    name_heard = heard_name(control)
    role = ui.role(control)
    values = [v.lower() for v in value_texts(control)] if role == "slider" else None
    wanted_name = normalise(audit.spoken_label(ui.name(control))).lower()

    def heard(lines):
        if not name_heard(lines):
            return False
        said = " ".join(lines).lower()
        if role == "push button" and wanted_name and "push button" not in said[said.find(wanted_name):]:
            return False
        if values is not None and not any(v in said for v in values):
            return False
        if role in ("check box", "toggle button") and not STATE_WORDS.search(said):
            return False
        return True
    return heard


def focus_moved(root, before):
    """The focused control once it differs from `before` (or what has the focus after a while:
    a window with one control keeps it)."""
    def moved():
        control = audit.focused_control(root)
        return control if control is not None and audit.control_key(control) != before else None
    try:
        return ui.wait_until(moved, timeout=10)
    except ui.TestFailure:
        return audit.focused_control(root)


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
        if role in ("check box", "toggle button") and not STATE_WORDS.search(low):
            self.problems.append("%s: the state was not spoken, heard %r" % (where, said))
        for utterance in self.spoken:
            # Inside the table orca may say its size again as context after the row; the table's
            # own name was heard on the way in (the tour's step), so only other steps count it.
            if is_bare(utterance) and not moved_in_table and not (wanted_name and wanted_name in low):
                self.problems.append("%s: spoken bare: %r" % (where, utterance))
            if utterance.strip() == "?" or " ? " in " %s " % utterance:
                self.problems.append("%s: spoken as '?': %r" % (where, utterance))
        return self


def tour(title, window, root, max_steps=60):
    """Tabs round a window; a Step per control reached. Each step waits for the focus to move
    and then for orca to say the new control's name."""
    steps = []
    seen = []
    for _ in range(max_steps):
        before = audit.focused_control(root)
        before_key = audit.control_key(before) if before is not None else None
        start = len(ui.speech_log())
        ui.press("Tab", delay=0.1)
        control = focus_moved(root, before_key)
        if control is None:
            continue
        spoken = sr.wait_for_lines(start, heard_control(control), timeout=30)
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
        texts = row_texts(table, row)
        name_column = headers.index("Deck") if "Deck" in headers else 0
        deck_name = normalise(texts[name_column]).lower() if name_column < len(texts) else ""
        spoken = press_and_hear([key], lambda lines: deck_name in " ".join(lines).lower())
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
    """Tabs to the deck table, each press waiting for the focus to land first: on a busy machine
    a Tab pressed sooner passes the table by while its focus event is still on the way."""
    target = audit.control_key(table)
    for _ in range(60):
        focused = audit.focused_control(frame)
        if focused is not None and audit.control_key(focused) == target:
            return True
        ui.press("Tab", delay=0.1)
        focus_moved(frame, audit.control_key(focused) if focused is not None else None)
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
            steps = tour("main window", frame, frame)
            if focus_table(app, frame, table):
                steps += table_moves("main window", table)
            else:
                problems.append("main window: Tab never reached the deck table")
            problems += report("main window", steps)

            for title, keys, row in audit.DIALOGS:
                ui.focus_window(app)
                opened_at = len(ui.speech_log())
                window, why = audit.open_dialog(app, frame, keys, row)
                if window is None:
                    print("%s: not toured, %s" % (title, why))
                    continue
                # orca reads a control only once it has taken the dialog for the active window,
                # which it tells by saying the window's name: the tour starts after that (on a
                # busy machine orca can be seconds behind the window).
                window_name = normalise(ui.name(window)).lower()
                heard = sr.wait_for_lines(opened_at, lambda lines: window_name in " ".join(lines).lower())
                if window_name not in " ".join(heard).lower():
                    print("%s: orca did not say the window's name %r on opening, heard %r" % (title, window_name, heard))
                steps = tour(title, window, window)
                chooser = audit.page_list(window, audit.PAGE_LISTS[title]) if title in audit.PAGE_LISTS else None
                for _ in range(11 if chooser is not None else 0):
                    # The next page of the dialog's category list, then its controls.
                    Atspi.Component.grab_focus(chooser)
                    ui.wait_until(lambda: audit.focused_control(window) is not None and
                                  audit.control_key(audit.focused_control(window)) == audit.control_key(chooser),
                                  timeout=10, message="%s: the category list did not take the focus" % title)
                    before = {audit.control_key(c) for c in audit.window_controls(window)}
                    press_and_hear(["Down"], lambda lines: bool(lines))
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
        if any("nothing was spoken" in p for p in problems):
            print("orca's output:\n" + reader.tail())
            print("last utterances: %r" % ui.spoken_texts()[-10:])
        ui.check(not problems, "%d controls were not spoken as a screen-reader user needs" % len(problems))


if __name__ == "__main__":
    ui.run(test)
