#!/usr/bin/python3
"""Projects in the windowed program, over AT-SPI inside scripts/gui-session.sh.

    project_test.py ZENTAVO

`zentavo show.ztvo` opens the project (title "... - show.ztvo"); Ctrl+S saves it again with the
missing deck's path kept; a second start without an argument opens the remembered project.
"""
import os
import subprocess
import sys

import zentavo_atspi as z

HOME = os.environ["HOME"]
SETTINGS = os.path.join(HOME, ".config", "zentavo-audio-player", "config.ini")
TITLE = "Zentavo Audio Player - show.ztvo"


def status_bar(app):
    return z.wait_for_object(app, role="status bar")


def exit_through_menu(program):
    item = z.wait_for_object(program.root, role="menu item", name="Exit")
    item.get_action_iface().do_action(0)
    z.check(program.exit_status(20) == 0, "the program did not end with status 0 after File > Exit")


def test():
    binary = sys.argv[1]
    music = os.path.join(HOME, "music")
    os.makedirs(music, exist_ok=True)
    wav = os.path.join(music, "one.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "0.5", "sine", "440"], check=True)
    show = os.path.join(HOME, "show.ztvo")
    with open(show, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = 3\n\n[Deck1]\nname = Deck 1\nfile = %s\n\n"
                "[Deck2]\nname = Deck 2\nfile = /gone/x.wav\n\n" % wav)
    with open(SETTINGS, "a", encoding="utf-8") as f:
        f.write("[General]\nremember_last_project = True\n\n")

    # 1. Opened from the command line; saved again with Ctrl+S.
    with z.Program([binary, show]) as program:
        z.wait_for_object(program.root, role="frame", name=TITLE)
        bar = status_bar(program.root)
        z.wait_until(lambda: z.name(bar) == "Opened: show.ztvo",
                     message="status bar reads %r" % z.name(bar))
        z.press("ctrl+s", window_of=program)
        z.wait_until(lambda: z.name(bar) == "Saved: show.ztvo",
                     message="after Ctrl+S the status bar reads %r" % z.name(bar))
        with open(show, encoding="utf-8") as f:
            text = f.read()
        z.check("file = /gone/x.wav\n" in text, "the missing deck's path was not saved:\n" + text)
        z.check("file = %s\n" % wav in text, "the loaded deck's path was not saved:\n" + text)
        exit_through_menu(program)
    with open(SETTINGS, encoding="utf-8") as f:
        z.check("last_project_file = %s\n" % show in f.read(), "the project was not remembered")

    # 2. Started without an argument: the remembered project opens.
    with z.Program([binary]) as program:
        z.wait_for_object(program.root, role="frame", name=TITLE)
        bar = status_bar(program.root)
        z.wait_until(lambda: z.name(bar) == "Opened: show.ztvo",
                     message="status bar reads %r" % z.name(bar))
        exit_through_menu(program)
    print("opened from the argument and remembered:", TITLE)


if __name__ == "__main__":
    z.run(test)
