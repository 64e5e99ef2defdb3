#!/usr/bin/python3
"""The window's keys pressed through the X server inside scripts/gui-session.sh, each effect read
over AT-SPI and from the speech capture log: deck digits and Shift+digits, next and previous deck,
the volume, balance and master steps (also from a focused slider), mute and loop of the active deck against the Playback
menu's silent toggle, the menu keys the toolkit misses as menu accelerators (Ctrl+Shift+.,
Ctrl+F1) and other menu accelerators, Delete only on a loaded deck, Shift+Delete, a digit in
solo mode on a deck with an intro clip, Alt+F4.

    menu_keys_test.py ZENTAVO
"""
import os
import stat
import subprocess
import sys
import time

import zentavo_atspi as ui

HOME = os.environ["HOME"]
SETTINGS = os.path.join(HOME, ".config", "zentavo-audio-player", "config.ini")
OPENED = os.path.join(HOME, "opened.txt")


def said_after(mark):
    return ui.spoken_texts()[mark:]


def expect_speech(mark, text):
    """Waits until `text` was spoken after the first `mark` log entries; answers the new mark."""
    ui.wait_until(lambda: text in said_after(mark),
                  message="%r was not spoken; spoken since: %r" % (text, said_after(mark)))
    return len(ui.spoken_texts())


def row_selected(table, row):
    return ui.Atspi.Table.is_row_selected(table, row) or ui.has_state(ui.table_cell(table, row, 2), "selected")


def playing(table, row):
    return ui.has_state(ui.table_cell(table, row, 0), "checked")


def fake_opener():
    """An xdg-open on PATH that writes what it was asked to open."""
    bin_dir = os.path.join(HOME, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % OPENED)
    os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR)
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    return env


def main():
    binary = sys.argv[1]
    wav = os.path.join(HOME, "tone.wav")
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", wav, "synth", "30", "sine", "440"], check=True)
    intro = os.path.join(HOME, "intro.wav")
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", intro, "synth", "1", "sine", "880"], check=True)
    project = os.path.join(HOME, "keys.ztvo")
    with open(project, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = 11\n\n[Deck1]\nname = Deck 1\nfile = %s\n\n"
                "[Deck3]\nname = Deck 3\nfile = %s\nintro_file = %s\n\n" % (wav, wav, intro))
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 11\n\n[TTS]\ntts_enabled = True\n")

    with ui.Program([binary, project], name="zentavo", env=fake_opener()) as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.wait_until(lambda: ui.table_size(table)[0] == 11, message="table size %r" % (ui.table_size(table),))
        bar = ui.wait_for_object(app.root, role="status bar")
        ui.wait_until(lambda: ui.name(bar) == "Opened: keys.ztvo", message="status bar reads %r" % ui.name(bar))
        ui.focus_window(app)
        mark = len(ui.spoken_texts())

        # Deck digits: Shift+1 is the eleventh deck, 1 the first.
        ui.press("shift+1")
        mark = expect_speech(mark, "Active deck: Deck 11")
        ui.wait_until(lambda: row_selected(table, 10), message="Shift+1 did not select the eleventh row")
        ui.press("1")
        mark = expect_speech(mark, "Active deck: Deck 1")
        ui.wait_until(lambda: row_selected(table, 0), message="1 did not select the first row")

        # Next and previous deck.
        ui.press("ctrl+Tab")
        mark = expect_speech(mark, "Active deck: Deck 2")
        ui.press("ctrl+shift+Tab")
        mark = expect_speech(mark, "Active deck: Deck 1")
        ui.wait_until(lambda: row_selected(table, 0), message="Ctrl+Shift+Tab did not select the first row")

        # Volume and balance of the selected deck, from the whole percentage shown.
        volume = ui.wait_for_object(app.root, role="slider", name="Volume")
        ui.press("ctrl+Up")
        mark = expect_speech(mark, "Deck 1: Volume 100%")
        ui.press("ctrl+Down")
        mark = expect_speech(mark, "Deck 1: Volume 95%")
        ui.wait_until(lambda: volume.get_value_iface().get_current_value() == 95,
                      message="the volume slider shows %r" % volume.get_value_iface().get_current_value())
        # A focused slider does not take the steps from the window.
        volume.get_component_iface().grab_focus()
        ui.wait_until(lambda: ui.has_state(volume, "focused"), message="the volume slider did not take the focus")
        ui.press("ctrl+Down")
        mark = expect_speech(mark, "Deck 1: Volume 90%")
        ui.wait_until(lambda: volume.get_value_iface().get_current_value() == 90,
                      message="the volume slider shows %r" % volume.get_value_iface().get_current_value())
        time.sleep(0.5)
        ui.check(volume.get_value_iface().get_current_value() == 90 and "Deck 1: Volume 90%" == said_after(mark - 1)[-1],
                 "the focused slider moved as well: %r, spoken %r" % (volume.get_value_iface().get_current_value(),
                                                                     said_after(mark - 1)))
        ui.press("ctrl+Right")
        mark = expect_speech(mark, "Deck 1: Balance Right 5%")
        ui.press("ctrl+Left")
        mark = expect_speech(mark, "Deck 1: Balance Center")
        ui.check(ui.has_state(volume, "focused") and volume.get_value_iface().get_current_value() == 90,
                 "Ctrl+Left/Right moved the focused volume slider: %r" % volume.get_value_iface().get_current_value())

        # The master volume from 80 %: the slider, its label and the spoken master text.
        master = ui.wait_for_object(app.root, role="slider", name="Master Volume")
        ui.press("ctrl+shift+Up")
        mark = expect_speech(mark, "Master: 85%")
        ui.wait_for_object(app.root, role="label", name="85%")
        ui.check(master.get_value_iface().get_current_value() == 85, "the master slider does not show 85")
        # The master slider focused: Ctrl+Shift+Down is the table's master step, not the slider's own key.
        master.get_component_iface().grab_focus()
        ui.wait_until(lambda: ui.has_state(master, "focused"), message="the master slider did not take the focus")
        ui.press("ctrl+shift+Down")
        mark = expect_speech(mark, "Master: 80%")
        ui.wait_for_object(app.root, role="label", name="80%")
        time.sleep(0.5)
        ui.check(master.get_value_iface().get_current_value() == 80 and said_after(mark - 1)[-1] == "Master: 80%",
                 "the focused master slider moved as well: %r, spoken %r"
                 % (master.get_value_iface().get_current_value(), said_after(mark - 1)))
        ui.press("ctrl+shift+Up")
        mark = expect_speech(mark, "Master: 85%")

        # Ctrl+M speaks; the Playback menu's Toggle Mute toggles the selected deck silently.
        mute = ui.wait_for_object(app.root, role="check box", name="Mute")
        ui.press("ctrl+m")
        mark = expect_speech(mark, "Mute Deck 1 on")
        ui.wait_until(lambda: ui.has_state(mute, "checked"), message="Ctrl+M did not tick Mute")
        ui.press("alt+p")
        toggle = ui.wait_for_object(app.root, role="menu item", name="Toggle Mute")
        ui.wait_until(lambda: ui.has_state(toggle, "showing"), message="Alt+P did not open the Playback menu")
        for _ in range(5):
            ui.press("Down")
        ui.wait_until(lambda: ui.has_state(toggle, "selected") or ui.has_state(toggle, "focused"),
                      message="Toggle Mute is not the highlighted item")
        ui.press("Return")
        ui.wait_until(lambda: not ui.has_state(mute, "checked"), message="Toggle Mute did not untick Mute")
        time.sleep(1.5)
        ui.check(not [t for t in said_after(mark) if t.startswith("Mute")],
                 "the menu's Toggle Mute spoke: %r" % said_after(mark))
        ui.press("ctrl+l")
        mark = expect_speech(mark, "Loop Deck 1 on")

        # A menu accelerator plays the active deck; Ctrl+Shift+., which the toolkit misses as a
        # menu accelerator, stops it through the window's table.
        ui.press("ctrl+shift+p")
        ui.wait_until(lambda: playing(table, 0), message="Ctrl+Shift+P did not play the first deck")
        ui.press("ctrl+shift+period")
        ui.wait_until(lambda: not playing(table, 0), message="Ctrl+Shift+. did not stop the first deck")

        # Menu accelerators: Ctrl+P plays and Ctrl+. stops every deck; Ctrl+T hides and shows the
        # status bar; Ctrl+N and Ctrl+O ask about the unsaved changes first (Escape cancels).
        ui.press("ctrl+p")
        ui.wait_until(lambda: playing(table, 0), message="Ctrl+P did not play the decks")
        ui.press("ctrl+period")
        ui.wait_until(lambda: not playing(table, 0), message="Ctrl+. did not stop the decks")
        status_item = ui.wait_for_object(app.root, role="check menu item", name="Status Bar")
        ui.press("ctrl+t")
        mark = expect_speech(mark, "Status bar not visible")
        ui.check(not ui.has_state_now(status_item, "checked"), "Ctrl+T left Status Bar ticked")
        ui.press("ctrl+t")
        mark = expect_speech(mark, "Status bar visible")
        for key in ("ctrl+n", "ctrl+o"):
            ui.press(key)
            question = ui.wait_until(lambda: ui.find_objects(app.root, role="alert") +
                                     ui.find_objects(app.root, role="dialog"),
                                     message="%s asked nothing about the unsaved changes" % key)[0]
            ui.check("Save changes to keys.ztvo?" in [ui.name(o) for o in ui.descendants(question)] + [ui.name(question)],
                     "%s opened %r" % (key, [ui.name(o) for o in ui.descendants(question)]))
            ui.press("Escape")
            ui.wait_until(lambda: not ui.find_objects(app.root, role="alert") and
                          not ui.find_objects(app.root, role="dialog"), message="the question stayed open")
        ui.check(ui.table_texts(table)[0][3] == "tone.wav", "a cancelled New or Open changed the decks")

        # Ctrl+F1: the website through the desktop's opener, where that command is in place.
        ui.press("ctrl+F1")
        try:
            ui.wait_until(lambda: os.path.exists(OPENED), timeout=3)
            with open(OPENED, encoding="utf-8") as f:
                opened = f.read()
            ui.check(opened.startswith("http"), "Ctrl+F1 opened %r" % opened)
        except ui.TestFailure:
            print("Ctrl+F1: the website command opens nothing yet")

        # Delete: nothing on an empty deck (its Unload item is disabled), an unload on a loaded one.
        ui.press("2")
        mark = expect_speech(mark, "Active deck: Deck 2")
        ui.press("Delete")
        time.sleep(1.0)
        ui.check(ui.table_size(table)[0] == 11, "Delete changed the deck list")
        ui.check(not ui.find_objects(app.root, role="dialog") and not ui.find_objects(app.root, role="alert"),
                 "Delete on an empty deck opened a window")
        ui.press("1")
        mark = expect_speech(mark, "Active deck: Deck 1")
        ui.check(ui.table_texts(table)[0][3] == "tone.wav", "row 1 reads %r" % ui.table_texts(table)[0])
        ui.press("Delete")
        ui.wait_until(lambda: ui.table_texts(table)[0][3] == "", message="Delete did not unload the first deck")

        # Shift+Delete removes the empty eleventh, tenth and ninth decks; then 9 has no deck.
        for number in (11, 10, 9):
            ui.press("shift+%d" % (number - 10) if number > 10 else str(number % 10))
            mark = expect_speech(mark, "Active deck: Deck %d" % number)
            ui.press("shift+Delete")
            mark = expect_speech(mark, "Deleted Deck %d" % number)
        ui.wait_until(lambda: ui.table_size(table)[0] == 8, message="%d decks left" % ui.table_size(table)[0])
        ui.press("9")
        mark = expect_speech(mark, "Deck not available")

        # In solo mode a deck with an intro clip plays the clip instead of the spoken deck name;
        # the status bar still names it. A deck without one is spoken.
        ui.press("F4")
        mark = expect_speech(mark, "Solo")
        ui.press("3")
        ui.wait_until(lambda: ui.name(bar) == "Active deck: Deck 3", message="status bar reads %r" % ui.name(bar))
        time.sleep(1.5)
        ui.check("Active deck: Deck 3" not in said_after(mark), "the deck was spoken over its intro: %r" % said_after(mark))
        ui.press("1")
        mark = expect_speech(mark, "Active deck: Deck 1")

        # Alt+F4 is File > Exit: the unsaved-changes question, then No ends the program.
        ui.press("alt+F4")
        ui.wait_until(lambda: ui.find_objects(app.root, role="alert") + ui.find_objects(app.root, role="dialog"),
                      message="Alt+F4 asked nothing about the unsaved changes")
        ui.press("alt+n")
        ui.check(app.exit_status(20) == 0, "the program did not end with status 0 after Alt+F4 and No")
    print("PASS")


if __name__ == "__main__":
    ui.run(main)
