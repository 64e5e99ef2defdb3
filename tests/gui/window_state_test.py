#!/usr/bin/python3
"""The window shows what the program did, read over AT-SPI and from the speech capture log inside
scripts/gui-session.sh. Two cases, each one window session:

    window_state_test.py ZENTAVO start|project

start: a settings file whose Audio/buffer_size is "nan" still starts the window, which says
which setting it replaced and leaves the file as it is; the first row is selected and Ctrl+Down
speaks; a host name typed after the offered "http://" of Load URL loads as a stream; the six
buttons of the effects dialog's plug-in page have their full width at the opening size.

project: a solo project with master 0.37 shows the Solo radio, the slider at 37 and the first
row selected (the list's cursor on it: Down selects the second row), and says which deck beyond
the deck limit it did not load. With the deck list focused, Ctrl+P plays all decks: the panel
reads "Pause" and "Playing", the undecodable deck shows its error with the reason and the
operator hears which deck could not start; a deck that runs out leaves its row and the panel and
is spoken. Pause All and Stop All leave the panel matching the deck; Ctrl+N from the deck list
starts a new project whose mode radio and slider show the defaults.
"""
import os
import subprocess
import sys
import time

import zentavo_atspi as ui

HOME = os.environ["HOME"]
SETTINGS = os.path.join(HOME, ".config", "zentavo-audio-player", "config.ini")
PLUGIN_BUTTONS = ("Add VST File \u2026", "Add VST Bundle \u2026", "Remove", "Move Up", "Move Down", "Open Editor")


def write_settings(text):
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write(text)


def expect_speech(mark, text):
    """Waits until `text` was spoken after the first `mark` entries; answers the new mark."""
    ui.wait_until(lambda: text in ui.spoken_texts()[mark:], timeout=30,
                  message="%r was not spoken; spoken since: %r" % (text, ui.spoken_texts()[mark:]))
    return len(ui.spoken_texts())


def row_selected(table, row):
    return ui.Atspi.Table.is_row_selected(table, row) or ui.has_state(ui.table_cell(table, row, 2), "selected")


def playing(table, row):
    return ui.has_state(ui.table_cell(table, row, 0), "checked")


def cell(table, row, column):
    return ui.name(ui.table_cell(table, row, column))


def label_starting(root, text):
    return next((o for o in ui.find_objects(root, role="label") if ui.name(o).startswith(text)), None)


def panel_reads(root, play_label, status):
    """The active-deck panel's button is named `play_label` and its status text begins `status`."""
    return (ui.find_objects(root, role="push button", name=play_label) and label_starting(root, status)) or None


def extents(obj):
    rect = obj.get_component_iface().get_extents(ui.Atspi.CoordType.SCREEN)
    return rect.x, rect.y, rect.width, rect.height


def window_named(app, title):
    """The program's top-level window (frame, dialog) with that title."""
    return ui.wait_until(lambda: next((w for w in ui.children(app.root) if ui.name(w) == title), None), timeout=30,
                         message="no window %r; windows: %r" % (title, [(ui.role(w), ui.name(w)) for w in ui.children(app.root)]))


def exit_through_menu(program):
    item = ui.wait_for_object(program.root, role="menu item", name="Exit")
    item.get_action_iface().do_action(0)
    ui.check(program.exit_status(20) == 0, "the program did not end with status 0 after File > Exit")


def case_start(binary):
    write_settings("[Audio]\noutput_device = null\nbuffer_size = nan\n\n[General]\ndeck_count = 3\n\n"
                   "[TTS]\ntts_enabled = True\n")
    with ui.Program([binary], name="zentavo") as app:
        bar = ui.wait_for_object(app.root, role="status bar")
        ui.wait_until(lambda: "buffer_size" in ui.name(bar) and "replaced" in ui.name(bar),
                      message="the status bar does not name the replaced setting: %r" % ui.name(bar))
        said = [t for t in ui.spoken_texts() if "buffer_size" in t]
        ui.check(said or ui.wait_until(lambda: [t for t in ui.spoken_texts() if "buffer_size" in t], timeout=30),
                 "the replaced setting was not spoken")

        # The first deck is selected at start, so the active-deck keys act at once.
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.wait_until(lambda: row_selected(table, 0), message="no row is selected at start")
        ui.focus_window(app)
        mark = len(ui.spoken_texts())
        ui.press("ctrl+Down")
        mark = expect_speech(mark, "Deck 1: Volume 95%")

        # Load URL: typing goes after the offered scheme; the host name loads as a stream.
        ui.press("ctrl+u")
        dialog = window_named(app, "Load Stream")
        field = ui.wait_until(lambda: next((o for o in ui.find_objects(dialog, role="text")
                                            if ui.has_state(o, "focused")), None),
                              message="the URL field has no focus")
        time.sleep(0.5)  # the dialog's window takes key input a little after it is mapped
        subprocess.run(["xdotool", "type", "--delay", "30", "127.0.0.1:9/live"], check=True, timeout=30)
        text = field.get_text_iface()
        ui.wait_until(lambda: text.get_text(0, -1) == "http://127.0.0.1:9/live",
                      message="the URL field reads %r" % text.get_text(0, -1))
        ui.press("Return")
        ui.wait_until(lambda: ui.name(bar) == "Loaded stream: http://127.0.0.1:9/live",
                      message="after Load URL the status bar reads %r" % ui.name(bar))
        ui.wait_until(lambda: cell(table, 0, 3) == "http://127.0.0.1:9/live",
                      message="the first row reads %r" % [cell(table, 0, c) for c in range(5)])

        # The plug-in page at the effects dialog's opening size: six whole buttons.
        ui.press("ctrl+shift+e")
        effects = window_named(app, "Audio Effects: Master")
        ui.wait_until(lambda: [o for o in ui.find_objects(effects, name="Effect Chains") if ui.has_state(o, "focused")],
                      timeout=30, message="the chain list has no focus: %r"
                      % [(ui.role(o), sorted(ui.states(o))) for o in ui.find_objects(effects, name="Effect Chains")])
        ui.press("Down")
        buttons = {}

        def all_shown():
            for label in PLUGIN_BUTTONS:
                found = [b for b in ui.find_objects(effects, role="push button", name=label) if ui.has_state(b, "showing")]
                if not found:
                    return False
                buttons[label] = found[0]
            return True
        ui.wait_until(all_shown, message="the plug-in page does not show its six buttons")
        dx, dy, dw, dh = extents(effects)
        for label, button in buttons.items():
            x, y, w, h = extents(button)
            ui.check(w >= 70 and h >= 20, "%r is %dx%d pixels" % (label, w, h))
            ui.check(dx <= x and x + w <= dx + dw and dy <= y and y + h <= dy + dh,
                     "%r (%r) lies outside the dialog (%r)" % (label, (x, y, w, h), (dx, dy, dw, dh)))
        ui.press("Escape")
        ui.wait_until(lambda: not [w for w in ui.children(app.root) if ui.name(w) == "Audio Effects: Master"],
                      message="the effects dialog stayed open")
        app.stop()
    with open(SETTINGS, encoding="utf-8") as f:
        stored = f.read()
    ui.check("buffer_size = nan" in stored, "the settings file lost the stored value:\n" + stored)
    print("start: replaced setting told, row 0 selected, URL and plug-in page checked")


def case_project(binary):
    music = os.path.join(HOME, "music")
    os.makedirs(music, exist_ok=True)
    long_wav, short_wav, bad = (os.path.join(music, n) for n in ("a.wav", "b.wav", "bad.wav"))
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", long_wav, "synth", "60", "sine", "440"], check=True)
    # Long enough that the failure told at Play All reaches the speech server before the short
    # deck's end is told: a newer announcement stops the one still being started.
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", short_wav, "synth", "6", "sine", "660"], check=True)
    with open(bad, "wb") as f:  # no audio format's signature, nor an MPEG frame sync (no 0xFF)
        f.write(bytes((i * 7919 + 13) % 251 for i in range(64 * 1024)))
    project = os.path.join(HOME, "solo.ztvo")
    with open(project, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = 3\n\n[Mixer]\nmode = solo\nmaster_volume = 0.37\n\n"
                "[Deck1]\nname = Long\nfile = %s\n\n[Deck2]\nname = Short\nfile = %s\n\n"
                "[Deck3]\nname = Bad\nfile = %s\n\n[Deck10000]\nname = Far\nfile = %s\n\n"
                % (long_wav, short_wav, bad, long_wav))
    write_settings("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 3\n\n[TTS]\ntts_enabled = True\n")

    with ui.Program([binary, project], name="zentavo") as app:
        bar = ui.wait_for_object(app.root, role="status bar")
        # The open's words are told together: the status bar holds them all, and the notice
        # follows the mode's name in one announcement (neither cuts the other).
        beyond = "Decks beyond the limit of 128 not loaded: Deck 10000"
        ui.wait_until(lambda: ui.name(bar) == "Opened: solo.ztvo. " + beyond, timeout=30,
                      message="the status bar reads %r" % ui.name(bar))
        # (The speech server takes one announcement sentence by sentence.)
        ui.wait_until(lambda: beyond in [t.strip() for t in ui.spoken_texts()], timeout=30,
                      message=lambda: "%r was not spoken; spoken: %r" % (beyond, ui.spoken_texts()))

        # The mode radio, the master slider and the selection follow the project.
        solo = ui.wait_for_object(app.root, role="radio button", name="Solo Mode\tF4")
        mixer = ui.wait_for_object(app.root, role="radio button", name="Mixer Mode\tF3")
        ui.wait_until(lambda: ui.has_state(solo, "checked") and not ui.has_state(mixer, "checked"),
                      message="the radios read solo=%r mixer=%r" % (ui.states(solo), ui.states(mixer)))
        master = ui.wait_for_object(app.root, role="slider", name="Master Volume")
        ui.wait_until(lambda: master.get_value_iface().get_current_value() == 37,
                      message="the master slider shows %r" % master.get_value_iface().get_current_value())
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.wait_until(lambda: row_selected(table, 0), message="the active deck's row is not selected")

        # The deck list keeps the focus for everything below; its cursor is on the selected row.
        ui.focus_window(app)
        table.get_component_iface().grab_focus()
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the deck list did not take the focus")
        ui.press("Down")
        ui.wait_until(lambda: row_selected(table, 1), message="Down did not select the second row")
        ui.press("Up")
        ui.wait_until(lambda: row_selected(table, 0), message="Up did not select the first row")
        mark = len(ui.spoken_texts())
        ui.press("F3")
        mark = expect_speech(mark, "Mixer")

        # The list holds the 128 decks a project keeps: New Deck adds none and says so.
        limit = "No deck added: a project holds at most 128 decks"
        ui.press("ctrl+shift+n")
        ui.wait_until(lambda: ui.name(bar) == limit, timeout=30, message="the status bar reads %r" % ui.name(bar))
        mark = expect_speech(mark, limit)
        ui.check(ui.table_size(table)[0] == 128, "New Deck at the limit changed the list: %r" % (ui.table_size(table),))
        ui.wait_until(lambda: row_selected(table, 0), message="New Deck at the limit moved the selection")

        # Play All from the deck list: the panel follows; the undecodable deck is an error, told.
        before_play = mark
        ui.press("ctrl+p")
        ui.wait_until(timeout=30, condition=lambda: panel_reads(app.root, "Pause", "Playing - a.wav"),
                      message="after Play All the panel does not read Pause / Playing")
        ui.wait_until(lambda: playing(table, 0), message="the first deck does not play")
        # Its decode ends after Play All has answered: the failure is told then, in the words of
        # a single deck's.
        failed = "Cannot play 'Bad': audio could not be loaded"
        expect_speech(before_play, failed)
        ui.wait_until(lambda: ui.name(bar) in (failed, "Short finished"), message="the status bar reads %r" % ui.name(bar))
        ui.wait_until(lambda: cell(table, 2, 1) == "Error" and not playing(table, 2),
                      message="the undecodable deck's row reads %r" % [cell(table, 2, c) for c in range(5)])
        # The short deck runs out: its row and the speech say so.
        mark = expect_speech(before_play, "Short finished")
        ui.wait_until(lambda: not playing(table, 1) and cell(table, 1, 1) in ("\u23F9", "Loaded"),
                      message="the ended deck's row reads %r" % [cell(table, 1, c) for c in range(5)])

        # Pause All and Stop All.
        ui.press("ctrl+p")
        ui.wait_until(timeout=30, condition=lambda: panel_reads(app.root, "Play", "Paused - a.wav"),
                      message="after Pause All the panel does not read Play / Paused")
        ui.press("ctrl+period")
        ui.wait_until(timeout=30, condition=lambda: panel_reads(app.root, "Play", "Loaded - a.wav"),
                      message="after Stop All the panel does not read Play / Loaded")

        # The selected deck runs out while the panel shows it.
        ui.press("Down")
        ui.wait_until(lambda: row_selected(table, 1), message="Down did not select the second row")
        ui.press("ctrl+shift+p")
        mark = expect_speech(mark, "Short finished")
        ui.wait_until(timeout=30, condition=lambda: panel_reads(app.root, "Play", "Loaded - b.wav") and not playing(table, 1),
                      message="after its end the panel does not read Play / Loaded")

        # The undecodable deck's panel gives the reason.
        ui.press("Down")
        ui.wait_until(lambda: any(ui.name(o).startswith("Error - bad.wav") and "The audio could not be loaded" in ui.name(o)
                                  for o in ui.find_objects(app.root, role="label")),
                      message="the panel of the undecodable deck reads %r"
                      % [ui.name(o) for o in ui.find_objects(app.root, role="label") if "bad" in ui.name(o)])

        # Ctrl+N from the deck list: the unsaved-changes question (the mode changed), then the
        # defaults on the radio and the slider.
        ui.check(ui.has_state(table, "focused"), "the deck list lost the focus")
        ui.press("ctrl+n")
        ui.wait_until(lambda: ui.find_objects(app.root, role="alert") + ui.find_objects(app.root, role="dialog"),
                      message="Ctrl+N from the deck list asked nothing")
        ui.press("alt+n")
        ui.wait_until(lambda: ui.name(bar) == "New project created", message="the status bar reads %r" % ui.name(bar))
        ui.wait_until(lambda: ui.has_state(mixer, "checked") and master.get_value_iface().get_current_value() == 80,
                      message="after New the radio reads %r and the slider %r"
                      % (ui.states(mixer), master.get_value_iface().get_current_value()))
        app.stop()
    print("project: controls, play all, deck end and new project checked")


def main():
    binary, case = sys.argv[1], sys.argv[2]
    {"start": case_start, "project": case_project}[case](binary)


if __name__ == "__main__":
    ui.run(main)
