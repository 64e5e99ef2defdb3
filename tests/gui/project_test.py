#!/usr/bin/python3
"""Projects in the windowed program, over AT-SPI inside scripts/gui-session.sh.

    project_test.py ZENTAVO

`zentavo show.ztvo` opens the project (title "... - show.ztvo") and tells once, shown and spoken,
the deck file it cannot find and the intro clip that is a named pipe; Ctrl+S saves it again with
both paths kept; a second start without an argument opens the remembered project; Save
As (Ctrl+Shift+S) with the name "copy" typed into the file dialog writes copy.ztvo and retitles
the window, which gains " [Unsaved]" after a volume change.
"""
import os
import subprocess
import sys
import time

import zentavo_atspi as z

HOME = os.environ["HOME"]
SETTINGS = os.path.join(HOME, ".config", "zentavo-audio-player", "config.ini")
TITLE = "Zentavo Audio Player - show.ztvo"
# What the project cannot use, told at open.
OPENED = ("Files not found: x.wav (Deck 2). Files not usable: intro.fifo (intro of Deck 3): "
          "a named pipe (FIFO), not an audio file")
# The status bar gives the open's own words first, then what it could not use.
STATUS_OPENED = "Opened: show.ztvo. " + OPENED


def status_bar(app):
    return z.wait_for_object(app, role="status bar")


def exit_through_menu(program):
    item = z.wait_for_object(program.root, role="menu item", name="Exit")
    item.get_action_iface().do_action(0)
    z.check(program.exit_status(20) == 0, "the program did not end with status 0 after File > Exit")


def focused_role(root):
    focused = z.focused_object(root)
    return z.role(focused) if focused else None


def test():
    binary = sys.argv[1]
    music = os.path.join(HOME, "music")
    os.makedirs(music, exist_ok=True)
    wav = os.path.join(music, "one.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "0.5", "sine", "440"], check=True)
    show = os.path.join(HOME, "show.ztvo")
    fifo = os.path.join(music, "intro.fifo")
    os.mkfifo(fifo)
    with open(show, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = 3\n\n[Deck1]\nname = Deck 1\nfile = %s\n\n"
                "[Deck2]\nname = Deck 2\nfile = /gone/x.wav\n\n[Deck3]\nname = Deck 3\nintro_file = %s\n\n"
                % (wav, fifo))
    with open(SETTINGS, "a", encoding="utf-8") as f:
        f.write("[General]\nremember_last_project = True\n\n[TTS]\ntts_enabled = True\n\n")

    # 1. Opened from the command line, what it cannot use told once; saved again with Ctrl+S.
    spoken_before = len(z.spoken_texts())
    with z.Program([binary, show]) as program:
        z.wait_for_object(program.root, role="frame", name=TITLE)
        bar = status_bar(program.root)
        z.wait_until(lambda: z.name(bar) == STATUS_OPENED, message=lambda: "status bar reads %r" % z.name(bar))
        # The speech server hands each sentence to the synthesiser on its own: read them joined.
        z.wait_until(lambda: OPENED in "".join(z.spoken_texts()[spoken_before:]),
                     message=lambda: "not spoken: %r" % z.spoken_texts()[spoken_before:])
        time.sleep(1.0)
        spoken = "".join(z.spoken_texts()[spoken_before:])
        z.check(spoken.count("x.wav") == 1 and spoken.count("intro.fifo") == 1, "told more than once: %r" % spoken)
        z.press("ctrl+s", window_of=program)
        z.wait_until(lambda: z.name(bar) == "Saved: show.ztvo",
                     message="after Ctrl+S the status bar reads %r" % z.name(bar))
        with open(show, encoding="utf-8") as f:
            text = f.read()
        z.check("file = /gone/x.wav\n" in text, "the missing deck's path was not saved:\n" + text)
        z.check("intro_file = %s\n" % fifo in text, "the intro's path was not saved:\n" + text)
        z.check("file = %s\n" % wav in text, "the loaded deck's path was not saved:\n" + text)
        exit_through_menu(program)
    with open(SETTINGS, encoding="utf-8") as f:
        z.check("last_project_file = %s\n" % show in f.read(), "the project was not remembered")

    # 2. Started without an argument: the remembered project opens.
    with z.Program([binary]) as program:
        z.wait_for_object(program.root, role="frame", name=TITLE)
        bar = status_bar(program.root)
        z.wait_until(lambda: z.name(bar) == STATUS_OPENED, message=lambda: "status bar reads %r" % z.name(bar))
        exit_through_menu(program)

    # 3. Save As: the extension is added, the title follows, and a change marks it unsaved.
    copy = os.path.join(HOME, "copy.ztvo")
    with z.Program([binary, show]) as program:
        z.wait_for_object(program.root, role="frame", name=TITLE)
        bar = status_bar(program.root)
        z.wait_until(lambda: z.name(bar) == STATUS_OPENED, message=lambda: "status bar reads %r" % z.name(bar))
        z.press("ctrl+shift+s", window_of=program)
        chooser = z.wait_until(lambda: next((o for o in z.find_objects(program.root, role="file chooser")
                                             + z.find_objects(program.root, role="dialog")
                                             if z.name(o) == "Save Project As"), None),
                               message="Ctrl+Shift+S opened no \"Save Project As\" dialog")
        # The dialog's name field takes the focus once it is shown: a whole path, no extension.
        z.choose_path(chooser, os.path.join(HOME, "copy"))
        copy_title = "Zentavo Audio Player - copy.ztvo"
        z.wait_for_object(program.root, role="frame", name=copy_title)
        z.wait_until(lambda: os.path.exists(copy), message="Save As wrote no copy.ztvo")
        z.wait_until(lambda: z.name(bar) == "Saved: copy.ztvo", message="status bar reads %r" % z.name(bar))
        with open(copy, encoding="utf-8") as f:
            z.check("file = %s\n" % wav in f.read(), "copy.ztvo lacks the loaded deck")
        volume = z.wait_for_object(program.root, role="slider", name="Master Volume")
        volume.set_current_value(37)
        z.wait_for_object(program.root, role="frame", name=copy_title + " [Unsaved]")
        program.stop()
    print("opened from the argument and remembered:", TITLE, "; saved as", copy)


if __name__ == "__main__":
    z.run(test)
