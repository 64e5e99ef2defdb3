#!/usr/bin/python3
"""The transport as a screen reader meets it, over AT-SPI:

    transport_session_test.py ZENTAVO

A project with a 200-second tone at -12 dBFS (made here with sox) on deck 1 and an internet
stream on deck 2. Alt+Right on the playing deck speaks
"Deck 1: 0:05 / 3:20" (or a few seconds more on a busy machine); the level bar is the meter's green; on the stream
deck Alt+Right speaks nothing; Ctrl+J, "1:30", Enter moves the slider's value to 450; "a:b" shows
a box named "Error"; F6 three times from the mode radio button returns to it; a mouse drag of
the slider seeks once, at the release."""
import os
import re
import subprocess
import sys
import time

import zentavo_atspi as ui

ZENTAVO = sys.argv[1]
SETTINGS = os.path.join(os.environ["HOME"], ".config", "zentavo-audio-player", "config.ini")
GREEN = (50, 180, 50)


def slider_value(slider):
    return slider.get_value_iface().get_current_value()


def deck_texts():
    return [t for t in ui.spoken_texts() if t.startswith("Deck ")]


def button(app, label):
    found = [b for b in ui.find_objects(app.root, role="push button") if ui.name(b) == label]
    ui.check(found, "no %r button" % label)
    return found[0]


def green_pixels(path, extents):
    """How many pixels of the meter's green lie inside the rectangle."""
    crop = "%dx%d+%d+%d" % (extents.width, extents.height, extents.x, extents.y)
    out = subprocess.run(["/usr/bin/convert", path, "-crop", crop, "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return out.count("#32B432")


def window_named(app, title):
    """The program's top-level windows (frames, dialogs, alerts) with that title."""
    return [w for w in ui.children(app.root) if ui.name(w) == title]


def focused(app):
    return ui.focused_object(app.root)


def focused_role(app):
    obj = focused(app)
    return ui.role(obj) if obj is not None else ""


def test():
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 3\n\n[TTS]\ntts_enabled = True\n")
    work = os.path.join(os.environ["HOME"], "transport")  # the session's private HOME, removed with it
    os.makedirs(work, exist_ok=True)
    tone = os.path.join(work, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", tone, "synth", "200", "sine", "440", "vol", "-12dB"],
                   check=True, timeout=60)
    project = os.path.join(work, "transport.ztvo")
    with open(project, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = 3\n\n[Deck1]\nname = Deck 1\nfile = %s\n\n"
                "[Deck2]\nname = Deck 2\nfile = http://127.0.0.1:9/live\n\n" % tone)
    with ui.Program([ZENTAVO, project], name="zentavo") as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        bar = ui.wait_for_object(app.root, role="status bar")
        ui.wait_until(lambda: ui.name(bar) == "Opened: transport.ztvo", message="status bar reads %r" % ui.name(bar))
        ui.focus_window(app)
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the deck list does not have the focus")
        ui.press_until("Home", lambda: ui.Atspi.Table.is_row_selected(table, 0)
                       or ui.has_state(ui.table_cell(table, 0, 2), "selected"), message="row 1 not selected")
        slider = ui.wait_for_object(app.root, role="slider", name="Playback position")

        # Alt+Right while the tone plays (a project's files are decoded when they first play).
        started = time.monotonic()
        button(app, "Play").get_action_iface().do_action(0)
        ui.wait_until(lambda: any(ui.name(b) == "Pause" for b in ui.find_objects(app.root, role="push button")),
                      timeout=30, message="the deck did not start")
        ui.wait_until(lambda: ui.has_state(slider, "sensitive"), message="the playing deck cannot seek")
        ui.focus_window(app)
        ui.press("alt+Right")
        # Five seconds past where the deck was when the key arrived: at least 0:05, and no more than
        # five past the time since Play. Each announcement starts a speech child, which can take a
        # while there, so the wait is long.
        def seek_spoken():
            late = int(time.monotonic() - started) + 6
            seconds = [int(m.group(1)) for m in map(re.compile(r"Deck 1: 0:(\d\d) / 3:20").fullmatch, deck_texts()) if m]
            return any(5 <= second <= late for second in seconds)
        ui.wait_until(seek_spoken, timeout=60, message=lambda: "spoken: %r" % deck_texts())

        # The level bar, while the tone plays, is the meter's green.
        level = ui.wait_for_object(app.root, name="Level")
        extents = level.get_component_iface().get_extents(ui.Atspi.CoordType.SCREEN)
        shot = os.path.join(work, "level.png")
        time.sleep(1.0)
        ui.screenshot(shot)
        count = green_pixels(shot, extents)
        ui.check(count > 200, "the level bar shows %d green pixels" % count)

        # The stream deck: Alt+Right does nothing.
        button(app, "Pause").get_action_iface().do_action(0)
        ui.focus_window(app)
        for _ in range(3):  # F6 until the deck list has the focus
            if ui.has_state(table, "focused"):
                break
            ui.press("F6")
            time.sleep(0.3)
        ui.check(ui.has_state(table, "focused"), "F6 never reached the deck list")
        ui.press("Down")
        ui.wait_until(lambda: ui.Atspi.Table.is_row_selected(table, 1)
                      or ui.has_state(ui.table_cell(table, 1, 2), "selected"), message="row 2 not selected")
        ui.wait_until(lambda: not ui.has_state(slider, "sensitive"), message="the stream deck's slider is enabled")
        spoken = len(ui.spoken_texts())
        ui.press("alt+Right")
        time.sleep(1.0)
        ui.check(not [t for t in ui.spoken_texts()[spoken:] if t.startswith("Deck 2")],
                 "the stream deck spoke %r" % ui.spoken_texts()[spoken:])
        ui.press("Up")
        ui.wait_until(lambda: ui.has_state(slider, "sensitive"), message="deck 1 not selected again")

        # Jump to time.
        ui.press("ctrl+j")
        ui.wait_until(lambda: window_named(app, "Jump to time"), message="no jump dialog")
        ui.press("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "50", "1:30"], check=True, timeout=10)
        ui.press("Return")
        ui.wait_until(lambda: slider_value(slider) == 450, message="slider value %r" % slider_value(slider))

        ui.press("ctrl+j")
        ui.wait_until(lambda: window_named(app, "Jump to time"), message="no jump dialog")
        ui.press("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "50", "a:b"], check=True, timeout=10)
        ui.press("Return")
        box = ui.wait_until(lambda: window_named(app, "Error"), message="no box named Error")
        ui.check(ui.role(box[0]) in ("alert", "dialog", "frame"), "the Error box is a %r" % ui.role(box[0]))
        ui.press("Return")
        ui.wait_until(lambda: not window_named(app, "Error"), message="the Error box stayed open")
        ui.check(slider_value(slider) == 450, "the position moved: %r" % slider_value(slider))

        # F6: from the mode radio button round the three areas and back.
        ui.focus_window(app)
        for _ in range(3):
            ui.press("F6")
            time.sleep(0.3)
            if focused_role(app) == "radio button":
                break
        start = focused(app)
        ui.check(focused_role(app) == "radio button", "F6 never reached the mode radio button: %s %r"
                 % (focused_role(app), ui.name(start)))
        start_name = ui.name(start)
        ui.press("F6")
        ui.wait_until(lambda: focused(app) is not None and ui.role(focused(app)) in ("table", "tree table", "table cell"),
                      message="F6 did not reach the deck list: %r" % focused_role(app))
        ui.press("F6")
        ui.wait_until(lambda: focused(app) is not None and ui.role(focused(app)) == "push button"
                      and ui.name(focused(app)).startswith("Menu"), message="F6 did not reach the menu button")
        ui.press("F6")
        ui.wait_until(lambda: focused(app) is not None and ui.role(focused(app)) == "radio button"
                      and ui.name(focused(app)) == start_name, message="F6 did not return to the radio button")

        # A drag with the mouse while the deck plays: the thumb stays where it is held, and the
        # release seeks there once.
        button(app, "Play").get_action_iface().do_action(0)
        ui.wait_until(lambda: any(ui.name(b) == "Pause" for b in ui.find_objects(app.root, role="push button")),
                      message="the deck did not start again")
        box = slider.get_component_iface().get_extents(ui.Atspi.CoordType.SCREEN)
        middle = box.y + box.height // 2
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(middle)], check=True, timeout=10)
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=10)
        try:
            subprocess.run(["xdotool", "mousemove", str(box.x + box.width * 3 // 4), str(middle)], check=True, timeout=10)
            time.sleep(0.5)
            held = slider_value(slider)
            time.sleep(1.0)
            ui.check(slider_value(slider) == held, "the thumb moved while held: %r, %r" % (held, slider_value(slider)))
        finally:
            subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)
        ui.check(held > 600, "the thumb did not follow the mouse: %r" % held)
        ui.wait_until(lambda: slider_value(slider) > held, message="the deck did not play on from the release")
        ui.check(slider_value(slider) < held + 30, "the release did not seek to the thumb: %r" % slider_value(slider))


ui.run(test)
