"""The master chain's effects dialog as a screen reader meets it, over AT-SPI:

    test_effects_dialog_demo.py DEMO [PLUGIN_BINARY]

Every slider of the built-in page is named "Master: ..." and every effect has its switch; Delay
Time set to 450 ms is stored as 0.45 s in the chain (the record the project saves, which
dialogs_demo prints when the dialog closes); unticking the compressor makes its sliders
insensitive and ticking it again gives them back at the same positions.

With a plug-in's binary: its bundle typed into Add VST Bundle's folder chooser loads, a control
of the dialog has the focus afterwards, and the plug-in's slider (Home, then five Page Down) and
a built-in slider are read with the text and unit of their value labels at every step."""
import json
import os
import sys
import subprocess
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


def value_text(obj):
    """The value as a screen reader reads it: the "valuetext" attribute (orca reads it in place
    of the number)."""
    return ui.wait_until(lambda: obj.get_attributes().get("valuetext"), timeout=10,
                         message="%r carries no value text" % ui.name(obj))


def focused_in(window):
    return next((o for o in ui.descendants(window) if ui.has_state_now(o, "focused")), None)


def tab_to(window, target, presses=20):
    for _ in range(presses):
        if ui.has_state_now(target, "focused"):
            return
        ui.press("Tab", delay=0.2)
    ui.check(ui.wait_until(lambda: ui.has_state(target, "focused"), timeout=5),
             "Tab never reached %r" % ui.name(target))


def bundle_of(binary):
    """The .vst3 folder that holds the plug-in's binary."""
    path = os.path.abspath(binary)
    while path != "/" and not path.endswith(".vst3"):
        path = os.path.dirname(path)
    ui.check(path.endswith(".vst3"), "no bundle around %s" % binary)
    return path


def test_plugin(bundle):
    """Add VST Bundle, the folder typed into the toolkit's chooser: the plug-in loads, a control
    of the dialog has the focus, and the plug-in's slider is read with its unit at every step;
    so is a built-in effect's slider."""
    argv = [DEMO, "effects"]
    with ui.Program(argv, name=os.path.basename(DEMO)) as program:
        dialog = ui.wait_for_object(program.root, name="Audio Effects: Master")
        ui.focus_window(program)
        delay = ui.wait_until(lambda: next((s for s in ui.find_objects(dialog, role="slider")
                                            if ui.name(s) == "Master: Delay Time"), None))
        delay.set_current_value(450)
        ui.wait_until(lambda: value_text(delay) == "450 ms", message=lambda: "Delay Time reads %r" % value_text(delay))

        chains = ui.wait_for_object(dialog, name="Effect Chains")
        ui.wait_until(lambda: focused_in(dialog) is not None, message="nothing in the dialog has the focus")
        ui.press("Down")
        add = ui.wait_until(lambda: next((b for b in ui.find_objects(dialog, role="push button")
                                          if ui.name(b).replace("&", "").startswith("Add VST Bundle")
                                          and ui.has_state_now(b, "showing")), None),
                            message="the plug-in page did not show (%r)" % ui.name(chains))
        tab_to(dialog, add)
        ui.press("space")
        chooser = ui.wait_until(lambda: next((w for w in ui.children(program.root)
                                              if ui.name(w) == "Load VST Plugin Bundle"), None),
                                message="the folder chooser did not open")
        ui.choose_path(chooser, bundle, location_field=True)
        slots = ui.wait_for_object(dialog, name="Master: VST Plugins")
        ui.wait_until(lambda: "[+] ZtGain" in [ui.name(c) for c in ui.descendants(slots)], timeout=60,
                      message="the plug-in did not load")
        ui.wait_until(lambda: ui.has_state(dialog, "active"), message="the dialog did not get the focus back")
        focused = ui.wait_until(lambda: focused_in(dialog), timeout=10,
                                message="after the plug-in load the focus is on nothing")
        ui.check(ui.has_state_now(focused, "sensitive"), "the focus is on a disabled %s" % ui.role(focused))
        print("focus after the load:", ui.role(focused), repr(ui.name(focused)))

        gain = ui.wait_for_object(dialog, role="slider", name="Master: ZtGain: Gain")
        tab_to(dialog, gain, 30)
        ui.press("Home")
        ui.wait_until(lambda: gain.get_current_value() == 0, message="Home did not move the slider")
        read = [value_text(gain)]
        for step in range(1, 6):
            ui.press("Page_Down")
            ui.wait_until(lambda: gain.get_current_value() == step * 100,
                          message=lambda: "Page Down left the slider at %r" % gain.get_current_value())
            read.append(value_text(gain))
        print("plug-in slider read:", read)
        ui.check(read == ["0 x", "0.1 x", "0.2 x", "0.3 x", "0.4 x", "0.5 x"], "the steps read %r" % read)


def test():
    if len(sys.argv) > 2:
        test_plugin(bundle_of(sys.argv[2]))
        return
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
