#!/usr/bin/python3
"""Launch-to-shown times of the main window beside a plain GTK 3 window with as many rows and a
status bar, launched alternately in the same run; run inside scripts/gui-session.sh."""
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
PLAIN_TITLE = "Plain Window"
# The start-up figures' goal: at most this many times the plain window's, at each row count.
RATIO_GOAL = 1.5


def shown_frame(app_name, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            if frame is None or frame.get_name() != title:
                continue
            if not frame.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            status = status_bar(frame)
            if status is not None and status.get_name() == "Ready":
                return frame
    return None


# Roles whose children are rows and cells or menu items: the status bar is never among them, and
# reading a table of 128 rows cell by cell over the bus would time the search, not the window.
NOT_SEARCHED = {"table", "tree table", "tree", "list", "list box", "menu bar", "menu"}


def status_bar(frame):
    """The frame's status bar, searched breadth-first from the frame's own children, never inside
    a table or a menu. Depth-first, zentavo's status bar came after every menu item (about 79
    nodes against the plain window's 9): the figure timed the search's tour of the menus over the
    bus, most of all while the program was still starting, not the window. Both windows are
    searched alike, and what is waited for is the same: the frame showing, its status bar reading
    "Ready"."""
    level = [frame]
    for _ in range(6):
        below = []
        for node in level:
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is None:
                    continue
                role = child.get_role_name()
                if role == "status bar":
                    return child
                if role not in NOT_SEARCHED:
                    below.append(child)
        level = below
    return None


def one_launch(binary, decks):
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write(f"[Audio]\noutput_device = null\n\n[General]\ndeck_count = {decks}\n\n")
    return timed_launch([binary], "zentavo", TITLE)


def plain_launch(binary, rows):
    return timed_launch([binary, str(rows)], os.path.basename(binary), PLAIN_TITLE)


def timed_launch(argv, app_name, title):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - start < 60:
            try:
                shown = shown_frame(app_name, title) is not None
            except GLib.Error:
                # An object that went away while it was searched (the window is still being
                # built): search again.
                shown = False
            if shown:
                return time.monotonic() - start
            if proc.poll() is not None:
                raise RuntimeError(f"{app_name} ended with {proc.returncode}")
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
    binary, plain, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    one_launch(binary, 10)  # warm the file cache and the accessibility bus
    plain_launch(plain, 10)
    for decks in (128, 10):
        ours, theirs = [], []
        for _ in range(runs):  # alternately, so both see the same load
            ours.append(one_launch(binary, decks) * 1000.0)
            theirs.append(plain_launch(plain, decks) * 1000.0)
        median = statistics.median(ours)
        plain_median = statistics.median(theirs)
        ratio = median / plain_median
        met = "met" if ratio <= RATIO_GOAL else "NOT met"
        print(f"frame_shown_{decks}_decks_median: {median:.0f} ms")
        print(f"frame_shown_{decks}_decks_min: {min(ours):.0f} ms")
        print(f"frame_shown_{decks}_rows_plain_gtk_median: {plain_median:.0f} ms")
        print(f"frame_shown_{decks}_rows_plain_gtk_min: {min(theirs):.0f} ms")
        print(f"frame_shown_{decks}_decks_ratio_to_plain_gtk: {ratio:.2f} x (goal <= {RATIO_GOAL:g} x; {met})")
    load = open("/proc/loadavg", encoding="ascii").read().split()[:3]
    print(f"frame_shown_load_average: {' '.join(load)}")


if __name__ == "__main__":
    main()
