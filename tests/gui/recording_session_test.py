#!/usr/bin/python3
"""Recording and Help in the windowed program, driven by their keys over AT-SPI inside
scripts/gui-session.sh, on the null device:

    recording_session_test.py ZENTAVO CASE

record     with Recorder/output_directory set, Ctrl+R, 3 s, Ctrl+R writes one WAV of at least
           2.5 s, and "Recording: ..." and "Recording stopped: ..." are spoken;
no_folder  without a folder, Ctrl+R opens "Choose recording output directory", Escape writes
           nothing and the Tools item stays "Start Recording";
deck       on a paused deck Ctrl+Shift+R asks "Deck Playback Not Started" and Return (No)
           records nothing;
close      with a master and a deck recording running, Alt+F4 ends the program with status 0,
           both WAVs are finished, and nothing of the close ("Recording stopped ...") is spoken;
full_disk  with the recording folder on a small disk (a tmpfs of 512 KiB) and no pre-roll, the
           master WAV recording that fills it is told once: "Recording stopped: the disk is full
           (...)" in status field 0 and in speech, the "Recording Error" box, one log line; the
           file opens with the length it holds, the Tools item reads "Start Recording" again, and
           with room again the next Ctrl+R records;
help       with a desktop-opener stub (xdg-open first on PATH) that sleeps 10 s, F1 leaves the
           window answering well before the stub ends (within 5 s: a window that waited for the
           opener would take 10 s), and the stub gets the English document when only that exists
           (interface in German).
"""
import glob
import os
import subprocess
import sys
import time

import zentavo_atspi as ui

HOME = os.environ["HOME"]
SETTINGS_DIR = os.path.join(HOME, ".config", "zentavo-audio-player")
SETTINGS = os.path.join(SETTINGS_DIR, "config.ini")
REC = os.path.join(HOME, "rec")


def write_settings(extra, general=""):
    os.makedirs(SETTINGS_DIR, exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 2\n%s\n[TTS]\ntts_enabled = True\n\n%s"
                % (general, extra))


def require_menus(app, label="Start Recording"):
    """Waits until the menu bar is built: its Tools menu holds the recording item."""
    ui.wait_for_object(app.root, role="menu item", name=label, timeout=30)


def window_titled(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True, timeout=10)
    return found.returncode == 0 and found.stdout.strip() != ""


def seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=30)
    ui.check(out.returncode == 0, "ffprobe cannot read %s: %s" % (path, out.stderr))
    return float(out.stdout)


def spoken_since(count):
    return ui.spoken_texts()[count:]


def case_record(binary):
    os.makedirs(REC, exist_ok=True)
    write_settings("[Recorder]\noutput_directory = %s\n\n" % REC)
    with ui.Program([binary], name="zentavo") as app:
        require_menus(app)
        before = len(ui.spoken_texts())
        ui.press("ctrl+r", window_of=app)
        ui.wait_until(lambda: any(t.startswith("Recording: recording_") for t in spoken_since(before)),
                      message="no 'Recording: ...' spoken: %r" % spoken_since(before))
        time.sleep(3)
        ui.press("ctrl+r", window_of=app)
        ui.wait_until(lambda: any(t.startswith("Recording stopped: recording_") for t in spoken_since(before)),
                      message="no 'Recording stopped: ...' spoken: %r" % spoken_since(before))
    files = glob.glob(os.path.join(REC, "recording_????????_??????.wav"))
    ui.check(len(files) == 1, "recordings: %r" % files)
    ui.check(seconds(files[0]) >= 2.5, "the recording lasts %.2f s" % seconds(files[0]))


def case_no_folder(binary):
    write_settings("")
    with ui.Program([binary], name="zentavo") as app:
        require_menus(app)
        ui.press("ctrl+r", window_of=app)
        ui.wait_until(lambda: [d for d in ui.find_objects(app.root) if ui.name(d) == "Choose recording output directory"
                               and ui.role(d) in ("dialog", "file chooser", "frame")],
                      message="no folder dialog")
        time.sleep(0.5)
        ui.press("Escape")
        ui.wait_until(lambda: not [d for d in ui.find_objects(app.root)
                                   if ui.name(d) == "Choose recording output directory"],
                      message="the folder dialog stays open")
        ui.wait_for_object(app.root, role="menu item", name="Start Recording")
        time.sleep(1)
    found = [p for p in glob.glob(os.path.join(HOME, "**", "recording_*"), recursive=True)]
    ui.check(not found, "a recording was written: %r" % found)


def deck_show(seconds):
    """A project whose first deck holds a tone of `seconds`, and settings that record into REC."""
    os.makedirs(REC, exist_ok=True)
    wav = os.path.join(HOME, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", str(seconds), "sine", "440"], check=True)
    show = os.path.join(HOME, "show.ztvo")
    with open(show, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = 2\n\n[Deck1]\nname = Deck 1\nfile = %s\n\n" % wav)
    write_settings("[Recorder]\noutput_directory = %s\n\n" % REC)
    return show


def case_deck(binary):
    show = deck_show(20)
    with ui.Program([binary, show], name="zentavo") as app:
        require_menus(app)
        play_all = ui.wait_for_object(app.root, role="push button", name="Play All")
        play_all.get_action_iface().do_action(0)
        pause_all = ui.wait_for_object(app.root, role="push button", name="Pause All")
        time.sleep(0.5)
        pause_all.get_action_iface().do_action(0)
        ui.wait_for_object(app.root, role="push button", name="Play All")
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.wait_until(lambda: ui.table_texts(table)[0][1] == "Paused",  # the paused mark, read as its word
                      message=lambda: "deck 1 is not paused: %r" % ui.table_texts(table))
        # The first row selected, as the operator would: into the list, down and back up.
        ui.focus_window(app)
        ui.press("Down", "Up")
        before = len(ui.spoken_texts())
        ui.press("ctrl+shift+r", window_of=app)
        # GTK names the alert after its kind ("Warning"); the caption is the window's title.
        ui.wait_until(lambda: ui.find_objects(app.root, role="alert") and window_titled("Deck Playback Not Started"),
                      message="no 'Deck Playback Not Started' question")
        time.sleep(0.5)
        ui.press("Return")
        ui.wait_until(lambda: not window_titled("Deck Playback Not Started"), message="the question stays open")
        time.sleep(1.5)
        ui.check(not any(t.startswith("Recording started") for t in spoken_since(before)),
                 "a deck recording started: %r" % spoken_since(before))
    ui.check(not os.listdir(REC), "files were recorded: %r" % os.listdir(REC))


def case_close(binary):
    show = deck_show(60)
    with ui.Program([binary, show], name="zentavo") as app:
        require_menus(app)
        ui.wait_for_object(app.root, role="push button", name="Play All").get_action_iface().do_action(0)
        ui.wait_for_object(app.root, role="push button", name="Pause All")
        ui.focus_window(app)
        ui.press("Down", "Up")  # the first row selected, for the deck recording key
        before = len(ui.spoken_texts())
        ui.press("ctrl+r", window_of=app)
        ui.wait_until(lambda: any(t.startswith("Recording: recording_") for t in spoken_since(before)),
                      message="no 'Recording: ...' spoken: %r" % spoken_since(before))
        ui.press("ctrl+shift+r", window_of=app)
        ui.wait_until(lambda: any(t.startswith("Recording started: Deck 1") for t in spoken_since(before)),
                      message="no deck recording announced: %r" % spoken_since(before))
        time.sleep(2.5)
        before = len(ui.spoken_texts())
        ui.press("alt+F4", window_of=app)
        ui.check(app.exit_status(30) == 0, "the program did not end with status 0 after Alt+F4")
    time.sleep(2)  # anything said at the close has reached the capture by now
    ui.check(not [t for t in spoken_since(before) if "Recording stopped" in t],
             "the close spoke: %r" % spoken_since(before))
    for pattern in ("recording_????????_??????.wav", "deck1_*.wav"):
        files = glob.glob(os.path.join(REC, pattern))
        ui.check(len(files) == 1 and seconds(files[0]) >= 1.5, "%s: %r" % (pattern, files))


def case_full_disk(binary):
    disk = os.path.join(HOME, "small_disk")
    os.makedirs(disk, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0755", "tmpfs", disk],
                             capture_output=True, text=True, timeout=30)
    if mounted.returncode != 0:
        print("SKIPPED: cannot mount a small tmpfs: %s" % mounted.stderr.strip(), file=sys.stderr)
        sys.exit(77)
    try:
        # Without a pre-roll the file holds only what follows Ctrl+R: the seconds the idle program
        # keeps for the next recording (as many as a slow start took, up to 30) would fill half a
        # megabyte by themselves and fail the start.
        write_settings("[Recorder]\noutput_directory = %s\nformat = wav\npre_roll_seconds = 0\n\n" % disk)
        with ui.Program([binary], name="zentavo") as app:
            require_menus(app)
            bar = ui.wait_for_object(app.root, role="status bar")
            before = len(ui.spoken_texts())
            ui.press("ctrl+r", window_of=app)
            ui.wait_until(lambda: any(t.startswith("Recording: recording_") for t in spoken_since(before)),
                          message="no 'Recording: ...' spoken: %r" % spoken_since(before))
            # Half a megabyte holds about three seconds of the master's WAV.
            told = lambda: [t for t in spoken_since(before) if t.startswith("Recording stopped")]
            ui.wait_until(lambda: told(), timeout=60, message="the full disk was not told: %r" % spoken_since(before))
            files = glob.glob(os.path.join(disk, "recording_????????_??????.wav"))
            ui.check(len(files) == 1, "recordings: %r" % files)
            expected = "Recording stopped: the disk is full (%s)" % os.path.basename(files[0])
            ui.check(told() == [expected], "spoken: %r" % told())
            ui.wait_until(lambda: ui.name(bar) == expected, message=lambda: "status bar reads %r" % ui.name(bar))
            ui.wait_until(lambda: ui.find_objects(app.root, role="alert") and window_titled("Recording Error"),
                          message="no 'Recording Error' box")
            time.sleep(0.5)
            ui.press("Return")
            ui.wait_until(lambda: not window_titled("Recording Error"), message="the box stays open")
            ui.wait_for_object(app.root, role="menu item", name="Start Recording")
            ui.check(told() == [expected], "told again: %r" % told())
            with open(os.path.join(SETTINGS_DIR, "zentavo.log"), encoding="utf-8") as f:
                lines = [line for line in f if "Recording stopped: the disk is full" in line]
            ui.check(len(lines) == 1, "log lines: %r" % lines)
            ui.check(not [line for line in open(os.path.join(SETTINGS_DIR, "zentavo.log"), encoding="utf-8")
                          if "Error writing frames" in line], "a log line per block")
            # The file opens with the length it holds: ffprobe's (the header's) is what decodes.
            decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", files[0], "-f", "s16le", "-"],
                                     capture_output=True, timeout=60).stdout
            held = len(decoded) / 4.0 / 44100.0
            ui.check(held > 1.5, "the file holds %.2f s" % held)
            ui.check(abs(seconds(files[0]) - held) < 0.01, "header %.3f s, decoded %.3f s" % (seconds(files[0]), held))
            # Room again, and the next Ctrl+R records: the full file goes and the disk grows, so that
            # the recording runs until its stop however long a busy machine takes to press it.
            os.remove(files[0])
            grown = subprocess.run(["mount", "-o", "remount,size=64m", disk], capture_output=True, text=True, timeout=30)
            ui.check(grown.returncode == 0, "cannot grow the small disk: %s" % grown.stderr.strip())
            before = len(ui.spoken_texts())
            ui.press("ctrl+r", window_of=app)
            ui.wait_until(lambda: any(t.startswith("Recording: recording_") for t in spoken_since(before)),
                          message="Ctrl+R did not start again: %r" % spoken_since(before))
            ui.press("ctrl+r", window_of=app)
            ui.wait_until(lambda: [t for t in spoken_since(before) if t.startswith("Recording stopped: recording_")],
                          message="no stop spoken: %r" % spoken_since(before))
    finally:
        subprocess.run(["umount", "-l", disk], capture_output=True, timeout=30)


def case_help(binary):
    write_settings("", general="language = de\n")
    docs = os.path.join(os.path.dirname(os.path.realpath(binary)), "docs")
    own_docs = not os.path.isdir(docs)
    english = os.path.join(docs, "documentation-en.html")
    made = not os.path.exists(english)
    german = os.path.join(docs, "documentation-de.html")
    # Once a German document ships, it is the one opened; until then the English fallback.
    expected = german if os.path.exists(german) else english
    stubs = os.path.join(HOME, "stubs")
    os.makedirs(stubs, exist_ok=True)
    opened = os.path.join(HOME, "opened.log")
    with open(os.path.join(stubs, "xdg-open"), "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\necho \"$1\" >> '%s'\nsleep 10\n" % opened)
    os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
    env = dict(os.environ, PATH=stubs + ":" + os.environ["PATH"], LANGUAGE="de")
    try:
        if made:
            os.makedirs(docs, exist_ok=True)
            with open(english, "w", encoding="utf-8") as f:
                f.write("<html><body>Zentavo</body></html>\n")
        with ui.Program([binary], name="zentavo", env=env) as app:
            require_menus(app, label="Aufnahme starten")
            ui.focus_window(app)
            ui.press("F1")
            start = time.monotonic()
            frame = ui.wait_for_object(app.root, role="frame")
            ui.check(ui.name(frame).startswith("Zentavo Audio Player"), "frame name %r" % ui.name(frame))
            status = ui.wait_for_object(app.root, role="status bar")
            ui.name(status)
            answered = time.monotonic() - start
            ui.check(answered < 5.0, "the window took %.2f s to answer after F1" % answered)
            ui.wait_until(lambda: os.path.exists(opened), timeout=10, message="the opener was not started")
            with open(opened, encoding="utf-8") as f:
                target = f.read().strip()
            ui.check(target in (os.path.realpath(expected), expected),
                     "the opener got %r, not %r" % (target, expected))
    finally:
        if made:
            os.remove(english)
        if own_docs:
            os.rmdir(docs)


def test():
    binary, case = sys.argv[1], sys.argv[2]
    {"record": case_record, "no_folder": case_no_folder, "deck": case_deck, "close": case_close,
     "full_disk": case_full_disk, "help": case_help}[case](binary)


if __name__ == "__main__":
    ui.run(test)
