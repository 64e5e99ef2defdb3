"""The project properties, sleep timer and sound-card input dialogs as a screen reader sees and
drives them: every control named, and what the main window would read afterwards (the line that
dialogs_demo prints when the dialog has ended).

    test_dialogs_demo.py DEMO CASE    CASE: props, sleep, soundcard_twins, soundcard_none, soundcard_pulse
"""
import os
import re
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import zentavo_atspi as ui  # noqa: E402

DEMO = sys.argv[1]
CASE = sys.argv[2]
EN_DASH = "\u2013"


def Dialog(*args):
    """dialogs_demo showing one dialog; `result()` waits for it to end and answers its JSON line."""
    return ui.Demo(DEMO, args)


def click(button):
    button.get_action_iface().do_action(0)


def value_of(obj):
    return obj.get_value_iface().get_current_value()


def text_of(obj):
    return Atspi.Text.get_text(obj, 0, -1)


def test_props():
    args = ["--interval", "45", "--duration", "2.25", "--threshold", "-30.5", "--hysteresis", "2.5", "--hold", "4"]
    with Dialog("props", *args) as dialog:
        dialog.find("frame", "Project Properties")
        for name, value in [("Switch Interval (seconds)", 45), ("Threshold (dB)", -30), ("Hysteresis (dB)", 2),
                            ("Hold Time (seconds)", 4)]:
            spin = dialog.find("spin button", name)
            ui.check(value_of(spin) == value, "%s shows %r" % (name, value_of(spin)))
        crossfade = dialog.find("check box", "Enable Crossfade")
        ui.check(ui.has_state(crossfade, "checked"), "crossfade is not ticked")
        level = dialog.find("check box", "Enable level-based switching")
        ui.check(not ui.has_state(level, "checked"), "level-based switching is ticked")
        duration = dialog.find("text", "Crossfade Duration (seconds):")
        ui.check(text_of(duration) in ("2.2", "2.3"), "the duration reads %r" % text_of(duration))
        dialog.find("push button", "Cancel")
        # OK untouched: every value comes back as it went in, so nothing counts as modified.
        click(dialog.find("push button", "OK"))
        result = dialog.result()
        ui.check(result["result"] == "ok", "result %r" % result)
        values = result["values"]
        ui.check(values["level_threshold_db"] == -30.5 and values["crossfade_duration"] == 2.25
                 and values["level_hysteresis_db"] == 2.5 and values["level_hold_time"] == 4.0
                 and values["auto_switch_interval"] == 45, "untouched values came back as %r" % values)
        ui.check(result["modified"] is False, "an untouched OK counts as a change: %r" % result)

    with Dialog("props", *args) as dialog:
        duration = dialog.find("text", "Crossfade Duration (seconds):")
        duration.get_editable_text_iface().set_text_contents("0")
        ui.wait_until(lambda: text_of(duration) == "0", message="the duration field reads %r" % text_of(duration))
        click(dialog.find("push button", "OK"))
        result = dialog.result()
        values = result["values"]
        ui.check(values["crossfade_duration"] == 0.5, "typed 0 came back as %r" % values["crossfade_duration"])
        ui.check(values["level_threshold_db"] == -30.5, "the untouched threshold became %r" % values)
        ui.check(result["modified"] is True, "a changed duration does not count: %r" % result)


def test_sleep():
    with Dialog("sleep", "--remaining", "150", "--minutes", "5", "--action", "shutdown") as dialog:
        dialog.find("frame", "Sleep Timer")
        dialog.find("label", "A sleep timer is running. Remaining time: 2 min")
        minutes = dialog.find("spin button", "Time until action (minutes)")
        ui.check(value_of(minutes) == 2, "the minutes start at %r" % value_of(minutes))
        dialog.find("combo box", "Action after timer expires")
        for button in ("OK", "Cancel"):
            dialog.find("push button", button)
        click(dialog.find("push button", "Cancel Timer"))
        result = dialog.result()
        ui.check(result["result"] == "cancel" and result["timer_cancelled"] is True, "Cancel Timer gave %r" % result)
        ui.check(result["action"] == "shutdown", "the running timer's action was not preselected: %r" % result)

    with Dialog("sleep") as dialog:
        minutes = dialog.find("spin button", "Time until action (minutes)")
        ui.check(value_of(minutes) == 30, "the minutes start at %r" % value_of(minutes))
        ui.check(not ui.find_objects(dialog.root, role="push button", name="Cancel Timer"),
                 "Cancel Timer is offered with no timer running")
        ui.check(not [o for o in ui.find_objects(dialog.root, role="label") if ui.name(o).startswith("A sleep timer")],
                 "a running-timer line is shown with no timer running")
        click(dialog.find("push button", "OK"))
        result = dialog.result()
        ui.check(result == {"result": "ok", "timer_cancelled": False, "minutes": 30, "action": "stop_all",
                            "seconds": 1800}, "OK gave %r" % result)


def test_soundcard_twins():
    rows = [["Twin Mic  [ALSA]  %s  2 channels" % EN_DASH], ["Twin Mic  [ALSA]  %s  1 channel" % EN_DASH]]
    with Dialog("soundcard", "--fake-inputs", "twins") as dialog:
        dialog.find("frame", "Select Sound Card Input")
        dialog.find("label", "Available input devices:")
        table = dialog.find("table", "Input device list")
        ui.check(ui.table_texts(table) == rows, "rows %r" % ui.table_texts(table))
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the list does not have the focus")
        # The second row, of the same name, stands for its own device.
        ui.press("Down", window_of=dialog.program)
        ui.wait_until(lambda: ui.has_state(ui.table_cell(table, 1, 0), "selected"),
                      message="Down did not select the second row")
        click(dialog.find("push button", "OK"))
        result = dialog.result()
        ui.check(result == {"result": "ok", "device": {"id": 2, "name": "Twin Mic", "channels": 1,
                                                       "hostapi_name": "ALSA"}}, "OK gave %r" % result)

    with Dialog("soundcard", "--fake-inputs", "twins") as dialog:
        click(dialog.find("push button", "OK"))
        result = dialog.result()
        ui.check(result["device"] and result["device"]["id"] == 0, "the preselected first row gave %r" % result)


def test_soundcard_none():
    with Dialog("soundcard", "--fake-inputs", "none") as dialog:
        table = dialog.find("table", "Input device list")
        ui.check(ui.table_texts(table) == [["No input devices found"]], "rows %r" % ui.table_texts(table))
        ok = dialog.find("push button", "OK")
        ui.check(not ui.has_state(ok, "sensitive") and not ui.has_state(ok, "enabled"),
                 "OK is enabled with no device: %r" % ui.states(ok))
        ui.check(not ui.has_state(ui.table_cell(table, 0, 0), "selected"), "the placeholder row is selected")
        cancel = dialog.find("push button", "Cancel")
        ui.wait_until(lambda: ui.has_state(cancel, "focused"), message="Cancel, the one way out, lacks the focus")
        # In the list the placeholder row stays unselected, and Enter confirms nothing.
        ui.press("shift+Tab", window_of=dialog.program)
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="shift+Tab did not reach the list")
        time.sleep(0.5)
        ui.check(not ui.has_state(ui.table_cell(table, 0, 0), "selected"), "the focused placeholder row is selected")
        ui.press("Return")
        time.sleep(1.0)
        ui.check(dialog.still_open(), "Enter confirmed the dialog with no device")
        ui.press("Escape")
        result = dialog.result()
        ui.check(result == {"result": "cancel", "device": None}, "Escape gave %r" % result)


def test_soundcard_pulse():
    if not os.environ.get("PULSE_SERVER"):
        print("skipped: no test PulseAudio (PULSE_SERVER unset)")
        sys.exit(77)
    sinks = os.environ.get("ZENTAVO_TEST_PULSE_SINKS", "roomA roomB").split()
    # One ALSA capture device per null sink's monitor, in the session's private HOME.
    with open(os.path.join(os.environ["HOME"], ".asoundrc"), "w", encoding="utf-8") as asoundrc:
        for sink in sinks:
            asoundrc.write('pcm.%s_monitor { type pulse device "%s.monitor" }\n' % (sink, sink))
    with Dialog("soundcard") as dialog:
        table = dialog.find("table", "Input device list")
        texts = [row[0] for row in ui.table_texts(table)]
        for sink in sinks:
            pattern = r"^%s_monitor  \[ALSA\]  %s  (\d+) channels?$" % (re.escape(sink), EN_DASH)
            found = [m for m in (re.match(pattern, t) for t in texts) if m]
            ui.check(found, "no row for the monitor of %s among %r" % (sink, texts))
            count = int(found[0].group(1))
            ui.check(count >= 2 and found[0].group(0).endswith("channels"),
                     "the monitor of %s lists %r" % (sink, found[0].group(0)))
            print("listed: %s" % found[0].group(0))
        ui.press("Escape", window_of=dialog.program)
        result = dialog.result()
        ui.check(result == {"result": "cancel", "device": None}, "Escape gave %r" % result)


ui.run(globals()["test_" + CASE])
