"""What a blind operator hears on a short tour of the keys, with the real screen reader (orca)
running: for each key, the program's announcement is heard exactly once and none is lost (the
theme's also when toggled from the View menu, with orca reading around it), and
nothing the program says is read a second time by orca; each step of an effect slider is heard
once, with its value label's text and unit. Then, in the same session: every modal window carries
the dialog role (a message box the alert role) and its title as name ("Jump to time" is its time
entry, a dialog), every group box is labelled by its own title only, and a button that disables
itself while focused (Options' Apply, pressed with Space) leaves the focus on a control that orca
reads.

    spoken_tour_test.py path/to/zentavo
"""
import os
import shutil
import subprocess
import sys

import zentavo_atspi as ui

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y_audit as audit  # noqa: E402
import screen_reader as sr  # noqa: E402

HOME = os.environ.get("HOME", "/tmp")

# The tour: (what, keys, the lines the program says, each heard exactly once).
TOUR = [
    ("deck key", ["2"], ["Active deck: News"]),
    ("mute", ["ctrl+m"], ["Mute News on"]),
    ("unmute", ["ctrl+m"], ["Mute News off"]),
    ("solo mode", ["F4"], ["Solo"]),
    ("mixer mode", ["F3"], ["Mixer"]),
    ("theme toggle", ["ctrl+shift+t"], ["Dark theme active"]),
    ("theme toggle back", ["ctrl+shift+t"], ["Light theme active"]),
]
DECKS = ["Morning Show", "News"]


def make_setup():
    """Speech on in the settings, and a project of two loaded decks switching every 6 s without crossfades
    (each switch is then announced by itself). Each announcement starts a speech worker, and the
    program speaks only the latest of those that wait: on a busy machine a worker can take
    seconds to start, and switches 2 s apart lost a name to the next one."""
    settings = os.path.join(HOME, ".config", "zentavo-audio-player", "config.ini")
    with open(settings, "a") as f:
        f.write("\n[TTS]\ntts_enabled = True\n")
    wav = os.path.join(HOME, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "60", "sine", "440"], check=True)
    project = os.path.join(HOME, "tour.ztvo")
    with open(project, "w") as f:
        f.write("[General]\ndeck_count = 2\n\n[Mixer]\nauto_switch_interval = 6\ncrossfade_enabled = False\n\n"
                "[Deck1]\nname = %s\nfile = %s\n\n[Deck2]\nname = %s\nfile = %s\n\n" % (DECKS[0], wav, DECKS[1], wav))
    return project


def exact_count(lines, text):
    """How often the program said `text` (orca's own lines end in a full stop)."""
    return sum(1 for line in lines if line == text)


def tour_keys(problems):
    for what, keys, wanted in TOUR:
        heard = sr.wait_for_lines(press(keys), lambda lines: all(exact_count(lines, w) for w in wanted), settle=1.0)
        for text in wanted:
            count = exact_count(heard, text)
            if count != 1:
                problems.append("%s (%s): %r heard %d times; heard %r" % (what, "+".join(keys), text, count, heard))
        print("%-18s %-14s heard %r" % (what, "+".join(keys), heard))


def theme_from_menu(problems):
    """The theme toggled from the View menu: orca reads the menu, and the focus coming back to the
    deck table around the announcement (a repaint of the whole window); "Dark theme active" and
    "Light theme active" are each heard once all the same."""
    for wanted in ("Dark theme active", "Light theme active"):
        start = press(["alt+v"])
        sr.wait_for_lines(start, lambda lines: any("view menu" in line.lower() for line in lines))
        ui.press("t", delay=0.1)
        heard = sr.wait_for_lines(start, lambda lines: exact_count(lines, wanted), settle=1.5)
        print("%-18s %-14s heard %r" % ("theme from menu", "alt+v, t", heard))
        if exact_count(heard, wanted) != 1:
            problems.append("theme from the View menu: %r heard %d times; heard %r" % (wanted, exact_count(heard, wanted),
                                                                                     heard))


def press(keys):
    start = len(ui.speech_log())
    for key in keys:
        ui.press(key, delay=0.1)
    return start


def automatic_mode(problems, table):
    """Automatic mode with both decks playing: each switch names the new deck once."""
    start = press(["F5"])
    sr.wait_for_lines(start, lambda lines: exact_count(lines, "Automatic"))
    press(["ctrl+p"])
    # The switches are counted once both decks play: as they start, orca reads the focused row
    # again for its Play box and its status (on a busy machine as events of their own, the deck's
    # name each time), which is no switch.
    ui.wait_until(lambda: [ui.name(ui.table_cell(table, row, 1)) for row in range(len(DECKS))]
                  == ["Playing"] * len(DECKS), message="the decks did not both start playing")
    sr.wait_for_lines(len(ui.speech_log()), lambda lines: True, settle=1.0)
    start = len(ui.speech_log())
    # Three switches at least: the names alternate, each heard once per switch, whether the
    # program says it or orca reads it again with the moved row (its lines end in a full stop).
    heard = sr.wait_for_lines(start, lambda lines: sum(exact_count(lines, d) for d in DECKS) >= 3, timeout=90,
                              settle=1.0)
    names = [line.rstrip(".") for line in heard if line.rstrip(".") in DECKS]
    print("%-18s %-14s heard %r" % ("automatic mode", "F5, ctrl+p", heard))
    if len(names) < 3:
        problems.append("automatic mode: fewer than three switches were heard: %r" % heard)
    for first, second in zip(names, names[1:]):
        if first == second:
            problems.append("automatic mode: %r heard twice for one switch: %r" % (first, heard))
            break
    start = press(["ctrl+p", "F3"])
    sr.wait_for_lines(start, lambda lines: exact_count(lines, "Mixer"))


def effect_slider_step(app, frame, problems):
    """One step of an effect slider is read once: its value, not also its label text."""
    window, why = audit.open_dialog(app, frame, ["ctrl+shift+e"], "Audio Effects")
    ui.check(window is not None, "the effects dialog did not open: %s" % why)
    reverb = ui.wait_for_object(window, role="check box", name="Master: Enable Reverb")
    room = ui.wait_for_object(window, role="slider", name="Master: Room Size")
    tab_until(window, lambda: ui.has_state(reverb, "focused"), "Tab never reached Master: Enable Reverb", 12)
    if not ui.has_state(reverb, "checked"):
        ui.press("space")
        ui.wait_until(lambda: ui.has_state(room, "sensitive") or ui.has_state(room, "enabled"),
                      message="Room Size stayed disabled")
    sr.wait_for_lines(press(["Tab"]), lambda lines: "room size" in " ".join(lines).lower())
    ui.check(ui.has_state(room, "focused"), "Tab from Enable Reverb did not reach Room Size")
    # Each step is heard once, with the value label's text and unit ("51%", not "51").
    for _ in range(3):
        before = room.get_current_value()
        start = press(["Right"])
        ui.wait_until(lambda: room.get_current_value() != before, message="Right did not move Room Size")
        shown = ui.wait_until(lambda: room.get_attributes().get("valuetext"), timeout=10,
                              message="Room Size carries no value text")
        heard = sr.wait_for_lines(start, lambda lines: any(shown in line for line in lines), settle=1.5)
        print("%-18s %-14s heard %r" % ("effect slider step", "Right", heard))
        if sum(1 for line in heard if line.rstrip(".") == shown) != 1:
            problems.append("effect slider step: %r was not heard exactly once: %r" % (shown, heard))
    audit.close_window(app, window)


def tab_until(window, reached, message, presses):
    """Presses Tab until `reached()` holds, at most `presses` times. Each press waits for the
    focus to land before the next: on a busy machine a Tab pressed sooner passes the target by
    before its focus event arrives."""
    for _ in range(presses):
        if reached():
            return
        before = audit.focused_control(window)
        ui.press("Tab", delay=0.1)
        try:
            ui.wait_until(lambda: reached() or audit.focused_control(window) not in (None, before), timeout=10)
        except ui.TestFailure:
            pass  # a window whose focus stays put: the next press or the check below tells
    ui.check(ui.wait_until(reached, timeout=5, message=message), message)


def group_label_problems(title, window):
    """A group box's title labels the box alone, never the control or group after it."""
    problems = []
    for label in ui.find_objects(window, role="label"):
        parent = label.get_parent()
        if parent is None or ui.role(parent) != "panel" or ui.name(parent) != ui.name(label) or not ui.name(label):
            continue
        for target in ui.relations(label).get("label-for", []):
            if target != parent:
                problems.append("%s: the group title %r labels %s %r" % (title, ui.name(label), ui.role(target),
                                                                            ui.name(target)))
    return problems


def modal_windows(app, frame, problems):
    """Each modal window: the dialog role (alert for a message box) and its title as name,
    heard so when it opens; its groups labelled by their own titles."""
    problems += group_label_problems("main window", frame)
    cases = [("Options", ["ctrl+shift+o"], "Options", "dialog", "Options"),
             ("Project Properties", ["alt+f", "{Project Properties}"], "Project Properties", "dialog",
              "Project Properties"),
             ("Audio Effects", ["ctrl+shift+e"], "Audio Effects", "dialog", "Audio Effects: Master"),
             # The selected deck has played, so its audio is there to jump in: the time entry.
             ("Jump to time", ["ctrl+j"], "Jump to time", "dialog", "Jump to time"),
             ("Unsaved changes", ["alt+f", "{New Project}"], "New Project", "alert", "Unsaved Changes")]
    position = ui.wait_for_object(frame, role="slider", name="Playback position")
    for what, keys, row, role, title in cases:
        if what == "Jump to time":
            ui.check(ui.wait_until(lambda: ui.has_state(position, "sensitive"), timeout=30),
                     "the selected deck cannot seek")
        ui.focus_window(app)
        start = len(ui.speech_log())
        window, why = audit.open_dialog(app, frame, keys, row)
        if window is None:
            problems.append("%s: did not open: %s" % (what, why))
            continue
        heard = sr.wait_for_lines(start, lambda lines: title.lower() in " ".join(lines).lower())
        print("%-18s role %-7s name %-24r heard %r" % (what, ui.role(window), ui.name(window), heard[:3]))
        if ui.role(window) not in (role if isinstance(role, tuple) else (role,)) or ui.name(window) != title:
            problems.append("%s: a %s named %r, not a %s named %r" % (what, ui.role(window), ui.name(window), role,
                                                                     title))
        if title.lower() not in " ".join(heard).lower():
            problems.append("%s: its title was not heard: %r" % (what, heard))
        problems += group_label_problems(what, window)
        if what == "Options":
            apply_with_space(window, problems)
        if not audit.close_window(app, window):
            problems.append("%s: did not close" % what)


def apply_with_space(window, problems):
    """Options: change a check box, then Apply with Space; Apply disables itself and the focus
    goes on to a control that orca names."""
    apply = ui.wait_until(lambda: next((b for b in ui.find_objects(window, role="push button")
                                         if audit.strip_mnemonic(ui.name(b)) == "Apply"), None),
                          message="Options has no Apply button")
    def on_check_box():
        focused = audit.focused_control(window)
        return focused if focused is not None and ui.role(focused) == "check box" else None
    try:
        tab_until(window, on_check_box, "Tab reached no check box on the first page", 40)
    except ui.TestFailure:
        problems.append("Options: Tab reached no check box on the first page")
        return
    ui.press("space")
    ui.wait_until(lambda: ui.has_state(apply, "sensitive"), message="Apply stayed disabled after a change")
    tab_until(window, lambda: ui.has_state(apply, "focused"), "Tab never reached Apply", 40)
    start = press(["space"])
    ui.wait_until(lambda: not ui.has_state(apply, "sensitive"), message="Apply did not disable itself")
    focused = ui.wait_until(lambda: audit.focused_control(window), timeout=10,
                            message="Options: after Apply the focus is on nothing")
    heard = sr.wait_for_lines(start, lambda lines: audit.spoken_label(ui.name(focused)).lower()
                              in " ".join(lines).lower())
    print("%-18s focus on %s %r, heard %r" % ("Options Apply", ui.role(focused), ui.name(focused), heard))
    if "sensitive" not in ui.states(focused):
        problems.append("Options: after Apply the focus is on a disabled %s" % ui.role(focused))
    if audit.spoken_label(ui.name(focused)).lower() not in " ".join(heard).lower():
        problems.append("Options: after Apply orca did not name the focused control: %r" % heard)


def test():
    if not shutil.which("orca"):
        print("orca is not installed (scripts/install-deps.sh installs it)")
        sys.exit(77)
    program = sys.argv[1]
    project = make_setup()
    with ui.Program([program, project], name="zentavo") as app:
        frame = ui.wait_for_object(app.root, role="frame")
        bar = ui.wait_for_object(frame, role="status bar")
        ui.wait_until(lambda: ui.name(bar).startswith("Opened"), timeout=30,
                      message="the project did not open: %r" % ui.name(bar))
        table = ui.wait_for_object(frame, role="table", name="Deck Selection")
        problems = []
        with sr.ScreenReader():
            ui.focus_window(app)
            # The tour runs with the focus on the deck table, where an operator sits.
            for _ in range(20):
                focused = audit.focused_control(frame)
                if focused is not None and audit.control_key(focused) == audit.control_key(table):
                    break
                ui.press("Tab", delay=0.3)
            tour_keys(problems)
            theme_from_menu(problems)
            automatic_mode(problems, table)
            ui.check(ui.name(ui.table_cell(table, 0, 1)) in ("Loaded", "Paused"),
                     "the Status cell is read as %r" % ui.name(ui.table_cell(table, 0, 1)))
            effect_slider_step(app, frame, problems)
            modal_windows(app, frame, problems)
        for problem in problems:
            print("  " + problem)
        ui.check(not problems, "%d problems in what a screen-reader user hears" % len(problems))


if __name__ == "__main__":
    ui.run(test)
