#!/usr/bin/python3
"""The window never waits on the network, over AT-SPI inside scripts/gui-session.sh:

    window_wait_session_test.py ZENTAVO [--report]

- F8 with a server that takes the connection and never answers: the window goes on answering,
  the check box shows the stream as starting, and the missing answer arrives soon after as the
  start's failure ("Failed to start livestream: no answer from the server ..." in the status bar
  and the "Streaming Error" box).
- Play pressed at once on a long file that is still decoding in the background: the window goes
  on answering, the deck starts once the decode is done, and the file is read once (the
  program's read bytes grow by about the file's size, not twice it).
- A project of long files just opened, its decks played at once by each Play path (the row's Play
  check, the Play button, Ctrl+Shift+P, then Play All in a fresh start): each start is pending
  ("Loading Deck N" spoken) and the deck starts when its decode is done.

The window's answer times are measured throughout; with --report the worst one of each case is
printed (the benchmark's figures; the test itself asserts no time).
"""
import os
import socket
import subprocess
import sys
import time

import zentavo_atspi as ui

HOME = os.environ["HOME"]
SETTINGS_DIR = os.path.join(HOME, ".config", "zentavo-audio-player")
SETTINGS = os.path.join(SETTINGS_DIR, "config.ini")
REPORT = "--report" in sys.argv[2:]


def answer_ms(obj):
    """One round trip to the program: the object's name is read from it each time."""
    start = time.monotonic()
    obj.get_name()
    return (time.monotonic() - start) * 1000.0


def probe_until(obj, until, limit_s, message):
    """Answer times while waiting for `until`; fails when it does not come within limit_s."""
    times = []
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        times.append(answer_ms(obj))
        if until():
            return times
        time.sleep(0.02)
    ui.check(False, message)
    return times


def report(label, times):
    if REPORT:
        times = sorted(times)
        print(f"atspi_answer_{label}_max: {times[-1]:.1f} ms")
        print(f"atspi_answer_{label}_median: {times[len(times) // 2]:.1f} ms")
        print(f"atspi_answer_{label}_samples: {len(times)}")


def status_text(app):
    bars = ui.find_objects(app.root, role="status bar")
    return ui.name(bars[0]) if bars else ""


def write_settings(text):
    os.makedirs(SETTINGS_DIR, exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 2\n\n[TTS]\ntts_enabled = True\n\n")
        f.write(text)


def silent_server():
    """A loopback port whose connections the kernel completes and nobody ever answers."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    return server


def test_livestream(binary):
    server = silent_server()
    try:
        port = server.getsockname()[1]
        write_settings("[Streaming]\nserver = 127.0.0.1\nport = %d\nmountpoint = /quiet\ncredentials = source:pw\n"
                       "reconnect_wait = 60\n\n" % port)
        with ui.Program([binary], name="zentavo") as app:
            box = ui.wait_for_object(app.root, role="check box", name="Enable Livestream")
            ui.wait_until(lambda: ui.has_state(box, "enabled"), message="the check box stays disabled")
            ui.focus_window(app)
            report("idle", [answer_ms(box) for _ in range(50)])
            ui.press("F8", window_of=app)
            started = probe_until(box, lambda: ui.has_state(box, "checked"), 30,
                                  "F8 did not start the stream")
            failed = probe_until(box, lambda: status_text(app).startswith(
                "Failed to start livestream: no answer from the server"), 60,
                "the missing answer was not reported: %r" % status_text(app))
            ui.check(not ui.has_state(box, "checked"), "the check box stays ticked after the failed start")
            dialogs = ui.wait_until(lambda: ui.find_objects(app.root, role="dialog") +
                                    ui.find_objects(app.root, role="alert"), message="no 'Streaming Error' box")
            ok = [b for b in ui.find_objects(dialogs[0], role="push button") if ui.name(b) in ("OK", "_OK")]
            ui.check(ok, "the box has no OK button")
            ok[0].get_action_iface().do_action(0)
            report("f8_never_answering_server", started + failed)
    finally:
        server.close()


def bytes_read(pid):
    with open("/proc/%d/io" % pid, encoding="ascii") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def test_play_while_decoding(binary, minutes):
    long_file = os.path.join(HOME, "long.flac")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", long_file, "synth", str(minutes * 60),
                    "sine", "440", "vol", "-12dB"], check=True, timeout=600)
    size = os.path.getsize(long_file)
    write_settings("[RecentFiles]\nfile_1 = %s\n\n" % long_file)
    with ui.Program([binary], name="zentavo") as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        slider = ui.wait_for_object(app.root, role="slider", name="Playback position")
        ui.focus_window(app)
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the deck list does not have the focus")
        ui.press_until("Home", lambda: ui.Atspi.Table.is_row_selected(table, 0)
                       or ui.has_state(ui.table_cell(table, 0, 2), "selected"), message="row 1 not selected")
        item = ui.wait_for_object(app.root, role="menu item", name="1. long.flac")
        play = [b for b in ui.find_objects(app.root, role="push button") if ui.name(b) == "Play"]
        ui.check(play, "no Play button")
        pid = app.process.pid
        before = bytes_read(pid)
        item.get_action_iface().do_action(0)  # the toolkit runs a menu item's action when idle
        ui.wait_until(lambda: "long.flac" in " ".join(ui.table_texts(table)[0]),
                      message=lambda: "the file did not load: %r" % ui.table_texts(table)[:1])
        play[0].get_action_iface().do_action(0)
        playing = probe_until(slider, lambda: any(ui.name(b) == "Pause" for b in ui.find_objects(
            app.root, role="push button")), 300, "the deck did not start once its file was decoded")
        ui.wait_until(lambda: ui.has_state(slider, "sensitive"), message="the playing deck cannot seek")
        read = bytes_read(pid) - before
        ui.check(read < size * 1.6, "the file was read %.1f times (%d bytes of %d)" % (read / size, read, size))
        report("play_while_%d_min_decode" % minutes, playing)


def row_selected(table, row):
    return ui.Atspi.Table.is_row_selected(table, row) or ui.has_state(ui.table_cell(table, row, 2), "selected")


def deck_status(table, row):
    return ui.name(ui.table_cell(table, row, 1))


def probe_for_speech(obj, mark, text):
    """Answer times until `text` is spoken after the first `mark` utterances of the session."""
    times = probe_until(obj, lambda: text in ui.spoken_texts()[mark:], 60, "%r was not spoken" % text)
    return times


def write_project(path, decks, audio):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = %d\n\n" % decks)
        for n in range(1, decks + 1):
            f.write("[Deck%d]\nname = Deck %d\nfile = %s\n\n" % (n, n, audio))


def test_play_opened_project(binary, minutes):
    """Every Play path on the decks of a project just opened (which decodes nothing): each start
    is pending ("Loading Deck N" spoken) while its decode runs, and the deck starts when it is done."""
    long_file = os.path.join(HOME, "long.flac")
    if not os.path.exists(long_file):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", long_file, "synth", str(minutes * 60),
                        "sine", "440", "vol", "-12dB"], check=True, timeout=600)
    project = os.path.join(HOME, "long.ztvo")
    write_project(project, 3, long_file)
    write_settings("")
    with ui.Program([binary, project], name="zentavo") as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.wait_until(lambda: status_text(app) == "Opened: long.ztvo", timeout=60,
                      message=lambda: "the project did not open: %r" % status_text(app))
        ui.focus_window(app)
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the deck list does not have the focus")
        ui.press_until("Home", lambda: row_selected(table, 0), message="row 1 not selected")
        times = []

        def started(row, path, mark):
            times.extend(probe_for_speech(table, mark, "Loading Deck %d" % (row + 1)))
            times.extend(probe_until(table, lambda: deck_status(table, row) == "Playing", 300,
                                     "Deck %d did not start after its decode (%s)" % (row + 1, path)))

        # The Play check of the deck's row.
        mark = len(ui.speech_log())
        ui.press("space")
        started(0, "the Play check", mark)
        # The transport's Play button of the selected deck.
        ui.press_until("Down", lambda: row_selected(table, 1), message="row 2 not selected")
        play = [b for b in ui.find_objects(app.root, role="push button") if ui.name(b) == "Play"]
        ui.check(play, "no Play button for Deck 2")
        mark = len(ui.speech_log())
        play[0].get_action_iface().do_action(0)
        started(1, "the Play button", mark)
        # The key of the active deck.
        ui.press_until("Down", lambda: row_selected(table, 2), message="row 3 not selected")
        mark = len(ui.speech_log())
        ui.press("ctrl+shift+p")
        started(2, "Ctrl+Shift+P", mark)
        report("play_opened_project_each_path", times)

    # Play All on a project just opened: every deck pending, each starting when its decode is done.
    with ui.Program([binary, project], name="zentavo") as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.wait_until(lambda: status_text(app) == "Opened: long.ztvo", timeout=60,
                      message=lambda: "the project did not open: %r" % status_text(app))
        ui.focus_window(app)
        mark = len(ui.speech_log())
        ui.press("ctrl+p", window_of=app)
        times = probe_for_speech(table, mark, "Loading Deck 1, Deck 2, Deck 3")
        times += probe_until(table, lambda: all(deck_status(table, row) == "Playing" for row in range(3)), 300,
                            "the decks did not all start after their decodes: %r"
                            % [deck_status(table, row) for row in range(3)])
        report("play_all_opened_project", times)


def test():
    binary = sys.argv[1]
    test_livestream(binary)
    test_play_while_decoding(binary, 10)
    test_play_opened_project(binary, 10)


if __name__ == "__main__":
    ui.run(test)
