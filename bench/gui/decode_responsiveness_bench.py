#!/usr/bin/python3
"""AT-SPI answer times of the main window while a long file decodes; run inside
scripts/gui-session.sh:  decode_responsiveness_bench.py ZENTAVO MINUTES"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "gui"))
import zentavo_atspi as ui  # noqa: E402

HOME = os.environ["HOME"]
SETTINGS = os.path.join(HOME, ".config", "zentavo-audio-player", "config.ini")


def answer_ms(slider):
    """One round trip to the program: the slider's value is read from it each time."""
    start = time.monotonic()
    slider.get_value_iface().get_current_value()
    return (time.monotonic() - start) * 1000.0


def probe(slider, until, limit_s):
    times = []
    end = time.monotonic() + limit_s
    while time.monotonic() < end and not until():
        times.append(answer_ms(slider))
        time.sleep(0.02)
    return times


def report(label, times):
    times = sorted(times)
    print(f"atspi_answer_{label}_median: {statistics.median(times):.1f} ms")
    print(f"atspi_answer_{label}_p99: {times[len(times) * 99 // 100]:.1f} ms")
    print(f"atspi_answer_{label}_max: {times[-1]:.1f} ms")
    print(f"atspi_answer_{label}_samples: {len(times)}")


def main():
    binary, minutes = sys.argv[1], int(sys.argv[2])
    long_file = os.path.join(HOME, "long.flac")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", long_file, "synth", str(minutes * 60), "sine", "440"],
                   check=True, timeout=600)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 3\n\n"
                f"[RecentFiles]\nfile_1 = {long_file}\n\n")
    with ui.Program([binary], name="zentavo") as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        slider = ui.wait_for_object(app.root, role="slider", name="Playback position")
        ui.focus_window(app)
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the deck list does not have the focus")
        ui.press("Home")
        report("idle", probe(slider, lambda: False, 3.0))
        item = ui.wait_for_object(app.root, role="menu item", name="1. long.flac")
        start = time.monotonic()
        item.get_action_iface().do_action(0)
        during = probe(slider, lambda: ui.has_state(slider, "sensitive"), 600.0)
        decoded_s = time.monotonic() - start
        ui.check(ui.has_state(slider, "sensitive"), "the file was not decoded within 600 s")
        report(f"during_{minutes}_min_decode", during)
        print(f"background_decode_{minutes}_min: {decoded_s:.1f} s")


if __name__ == "__main__":
    main()
