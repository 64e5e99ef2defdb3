"""Accessibility audit of the windowed program over AT-SPI: the main window and every dialog the
keyboard opens. For each window it prints one line of figures: how many focusable controls,
how many have a name and a role, how many names tell the control apart (unique in the window, or
unique together with the group the control sits in), and how many enabled controls the keyboard
reaches (on the Tab cycle, by an accelerator, or as a menu row). The main window's status bar must
be readable. Any figure below 100 % fails the test, and every control behind it is listed.

Every dialog of the list must be audited: a command that is not in the menus, is disabled, opens
no window or opens another window (Jump to time without a seekable deck) fails the test, since
the set-up (a selected deck with a decoded file) enables every one of them. The options dialog
is audited page by page.

    accessibility_audit_test.py path/to/zentavo
"""
import os
import subprocess
import sys

import zentavo_atspi as ui

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y_audit as audit  # noqa: E402


def select_first_deck(app, table):
    """Selects the first deck's row, so the active-deck controls and the deck commands are enabled."""
    ui.focus_window(app)
    ui.press("Down", "Up", delay=0.3)
    ui.wait_until(lambda: any(ui.name(b) == "Stop" and "sensitive" in ui.states(b)
                              for b in ui.find_objects(app.root, role="push button")), timeout=10,
                  message="selecting the first deck did not enable its controls")


def load_seekable_wav(app, frame, table):
    """Loads a generated WAV into the selected first deck with Ctrl+F, typed into the file
    dialog's location field; the background decode then makes the deck seekable."""
    wav = os.path.join(os.environ.get("HOME", "/tmp"), "seekable.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "30", "sine", "660"], check=True)
    before = audit.top_windows(app)
    ui.focus_window(app)
    ui.press("ctrl+f")
    chooser = ui.wait_until(lambda: next((w for w in audit.top_windows(app) if w not in before), None), timeout=10,
                            message="Ctrl+F opened no file dialog")
    ui.choose_path(chooser, wav, location_field=True, still_open=lambda: chooser in audit.top_windows(app))
    # A busy window can answer a read of the table with no rows yet: that is "not yet", not a failure.
    first_row = lambda: (ui.table_texts(table) or [[]])[0]
    ui.wait_until(lambda: first_row()[3:4] == ["seekable.wav"], timeout=10,
                  message=lambda: "the first deck reads %r" % (first_row(),))
    position = ui.wait_for_object(frame, role="slider", name="Playback position")
    ui.wait_until(lambda: "sensitive" in ui.states(position), timeout=20,
                  message="the loaded deck did not become seekable")


def test():
    program = sys.argv[1]
    project = audit.make_project()
    with ui.Program([program, project], name="zentavo") as app:
        frame = ui.wait_for_object(app.root, role="frame")
        bar = ui.wait_for_object(frame, role="status bar")
        ui.wait_until(lambda: ui.name(bar).startswith("Opened"), timeout=20,
                      message="the project did not open: %r" % ui.name(bar))
        table = ui.wait_for_object(frame, role="table", name="Deck Selection")
        select_first_deck(app, table)
        load_seekable_wav(app, frame, table)
        results, notes = [], []

        # The main window: Tab from the deck table round the whole window.
        reached = audit.tab_cycle(app, frame)
        results.append(audit.audit_window("main window", frame, reached, status_bar=True))
        results.append(audit.audit_menus(frame))

        for title, keys, row in audit.DIALOGS:
            ui.focus_window(app)
            figures, note = audit.audit_dialog(app, frame, title, keys, row)
            if note:
                notes.append(note)
            results.extend(figures or [])
            for extra in [w for w in audit.top_windows(app) if w != frame]:
                audit.close_window(app, extra)

        for figures in results:
            print(figures.line())
        for note in notes:
            print(note)
        problems, known = audit.split_known([p for f in results for p in f.problems])
        for problem in problems:
            print("  " + problem)
        for problem in known:
            print("  known, not counted: " + problem)
        failing = [f for f in results if (not f.ok() or f.problems) and f.title.split(" (")[0] not in audit.KNOWN_ISSUES]
        ui.check(not failing and not problems and not notes,
                 "%d windows below 100 %%, %d dialogs not audited" % (len(failing), len(notes)))


ui.run(test)
