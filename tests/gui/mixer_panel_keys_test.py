#!/usr/bin/python3
"""The mixer panel of the windowed program seen from outside over AT-SPI, inside
scripts/gui-session.sh: the mode keys select the radio button and the new mode is spoken; the
key of the current mode changes nothing; the master slider's value label follows the slider.

    mixer_panel_keys_test.py ZENTAVO
"""
import os
import sys
import time

import zentavo_atspi as ui

SETTINGS = os.path.join(os.environ["HOME"], ".config", "zentavo-audio-player", "config.ini")


def radio(app, label):
    return ui.wait_for_object(app.root, role="radio button", name=label)


def main():
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 2\n\n[TTS]\ntts_enabled = True\n")
    with ui.Program([sys.argv[1]], name="zentavo") as app:
        multiroom = radio(app, "Multiroom Mode\tF7")
        solo = radio(app, "Solo Mode\tF4")
        ui.check(ui.has_state(radio(app, "Mixer Mode\tF3"), "checked"), "the mixer radio starts selected")

        ui.press("F7", window_of=app)
        ui.wait_until(lambda: ui.has_state(multiroom, "checked"), message="F7 did not select the multiroom radio")
        ui.wait_for_speech("Multiroom")

        ui.press("F4")
        ui.wait_until(lambda: ui.has_state(solo, "checked"), message="F4 did not select the solo radio")
        ui.wait_for_speech("Solo")
        spoken = len(ui.spoken_texts())
        ui.press("F4")  # already solo: nothing is spoken
        time.sleep(1.5)
        ui.check(ui.has_state(solo, "checked"), "solo is no longer selected")
        ui.check(ui.spoken_texts()[spoken:].count("Solo") == 0,
                 "the current mode's key spoke again: %r" % ui.spoken_texts()[spoken:])

        slider = ui.wait_for_object(app.root, role="slider", name="Master Volume")
        ui.wait_for_object(app.root, role="label", name="80%")
        slider.get_value_iface().set_current_value(37)
        ui.wait_for_object(app.root, role="label", name="37%")
        ui.check(slider.get_value_iface().get_current_value() == 37, "the slider did not keep 37")
    print("PASS")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except ui.TestFailure as failure:
        print("FAIL:", failure)
        sys.exit(1)
