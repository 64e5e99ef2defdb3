"""The master chain's effects dialog as a screen reader meets it, over AT-SPI:

    test_effects_dialog_demo.py DEMO

Every slider of the built-in page is named "Master: ..." and every effect has its switch; Delay
Time set to 450 ms is stored as 0.45 s in the chain (the record the project saves, which
dialogs_demo prints when the dialog closes); unticking the compressor makes its sliders
insensitive and ticking it again gives them back at the same positions."""
import json
import os
import sys
import tempfile

import zentavo_atspi as ui

DEMO = sys.argv[1]
SECTIONS = ["Reverb", "Delay", "Equalizer", "Chorus", "Compressor", "Limiter", "Gain"]
SLIDERS = ["Room Size", "Damping", "Wet Level", "Dry Level", "Width", "Delay Time", "Feedback", "Mix",
           "Bass (200 Hz)", "Mid (1 kHz)", "Treble (8 kHz)", "Rate", "Depth", "Mix", "Threshold", "Ratio",
           "Attack", "Release", "Threshold", "Release", "Gain"]
COMPRESSOR = ["Master: Threshold", "Master: Ratio", "Master: Attack", "Master: Release"]


def value(slider):
    return slider.get_current_value()


def test():
    out = tempfile.NamedTemporaryFile(prefix="effects_demo_", suffix=".json", delete=False).name
    argv = ["sh", "-c", 'exec "$0" "$@" > "%s"' % out, DEMO, "effects"]
    with ui.Program(argv, name=os.path.basename(DEMO)) as program:
        dialog = ui.wait_for_object(program.root, name="Audio Effects: Master")
        sliders = ui.wait_until(lambda: [s for s in ui.find_objects(dialog, role="slider")
                                         if ui.has_state(s, "showing")] or None,
                                message="the built-in page shows no sliders")
        names = [ui.name(s) for s in sliders]
        ui.check(names == ["Master: " + label for label in SLIDERS], "slider names %r" % names)
        switches = [ui.name(c) for c in ui.find_objects(dialog, role="check box")]
        for section in SECTIONS:
            ui.check("Master: Enable " + section in switches, "no switch for %s: %r" % (section, switches))

        by_name = {}
        for s in sliders:
            by_name.setdefault(ui.name(s), s)
        delay = by_name["Master: Delay Time"]
        delay.set_current_value(450)
        ui.wait_until(lambda: value(delay) == 450, message="Delay Time reads %r" % value(delay))

        # The compressor's switch: off makes its sliders insensitive, on restores them as they were.
        compressor = next(c for c in ui.find_objects(dialog, role="check box")
                          if ui.name(c) == "Master: Enable Compressor")
        controls = sliders[14:18]  # the compressor's, in the page's order (the limiter repeats two names)
        ui.check([ui.name(s) for s in controls] == COMPRESSOR, "compressor sliders %r" % [ui.name(s) for s in controls])
        before = [value(s) for s in controls]
        was_on = ui.has_state(compressor, "checked")
        if not was_on:
            compressor.get_action_iface().do_action(0)
            ui.wait_until(lambda: ui.has_state(compressor, "checked"), message="the compressor did not switch on")
        compressor.get_action_iface().do_action(0)
        ui.wait_until(lambda: not ui.has_state(compressor, "checked"), message="the compressor did not switch off")
        ui.wait_until(lambda: all(not ui.has_state(s, "sensitive") for s in controls),
                      message="compressor sliders still sensitive while it is off")
        compressor.get_action_iface().do_action(0)
        ui.wait_until(lambda: all(ui.has_state(s, "sensitive") for s in controls),
                      message="compressor sliders stayed insensitive after it came back")
        after = [value(s) for s in controls]
        ui.check(after == before, "compressor sliders moved: %r, then %r" % (before, after))

        close = next(b for b in ui.find_objects(dialog, role="push button") if ui.name(b) == "Close")
        close.get_action_iface().do_action(0)
        status = program.exit_status(15)
        ui.check(status == 0, "dialogs_demo ended with status %r" % status)
    with open(out, encoding="utf-8") as f:
        lines = f.read().splitlines()
    os.unlink(out)
    ui.check(len(lines) == 1, "dialogs_demo printed %r" % lines)
    record = json.loads(lines[0])["master_effects"]
    delay_keys = [k for k in record if "delay" in k and ("seconds" in k or "time" in k)]
    ui.check(delay_keys, "no delay time in the chain's record: %r" % record)
    ui.check(any(abs(float(record[k]) - 0.45) < 1e-9 for k in delay_keys),
             "delay time stored as %r" % {k: record[k] for k in delay_keys})
    print("master chain:", {k: record[k] for k in delay_keys})


ui.run(test)
