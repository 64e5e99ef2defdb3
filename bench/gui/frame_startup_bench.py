#!/usr/bin/python3
"""Launch-to-shown times of the main window; run inside scripts/gui-session.sh."""
import os
import statistics
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

SETTINGS = os.path.join(os.environ["HOME"], ".config", "zentavo-audio-player", "config.ini")
TITLE = "Zentavo Audio Player v0.9.1"


def shown_frame():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != "zentavo":
            continue
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            if frame is None or frame.get_name() != TITLE:
                continue
            if not frame.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            for node in walk(frame):
                if node.get_role_name() == "status bar" and node.get_name() == "Ready":
                    return frame
    return None


def walk(node, depth=0):
    if node is None or depth > 6:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def one_launch(binary, decks):
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write(f"[Audio]\noutput_device = null\n\n[General]\ndeck_count = {decks}\n\n")
    start = time.monotonic()
    proc = subprocess.Popen([binary], stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - start < 60:
            try:
                shown = shown_frame() is not None
            except GLib.Error:
                # An object that went away while it was searched (the window is still being
                # built): search again.
                shown = False
            if shown:
                return time.monotonic() - start
            if proc.poll() is not None:
                raise RuntimeError(f"zentavo ended with {proc.returncode}")
            time.sleep(0.005)
        raise RuntimeError("the window was not shown within 60 s")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    binary, runs = sys.argv[1], int(sys.argv[2])
    one_launch(binary, 10)  # warm the file cache and the accessibility bus
    for decks in (128, 10):
        times = [one_launch(binary, decks) * 1000.0 for _ in range(runs)]
        print(f"frame_shown_{decks}_decks_median: {statistics.median(times):.0f} ms")
        print(f"frame_shown_{decks}_decks_min: {min(times):.0f} ms")


if __name__ == "__main__":
    main()
