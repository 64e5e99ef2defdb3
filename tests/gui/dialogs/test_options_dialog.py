"""The options dialog as a screen reader sees and drives it.

    test_options_dialog.py DEMO CASE
    CASE: controls, stored_values, no_ffmpeg, probe_pending, theme_preview, test_voice, save_failure
"""
import os
import sys
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import zentavo_atspi as ui  # noqa: E402

DEMO = sys.argv[1]
CASE = sys.argv[2]
SETTINGS = os.path.join(os.environ["HOME"], ".config", "zentavo-audio-player", "config.ini")
ELLIPSIS = "\u2026"

# Every control of the six pages: (role, accessible name), page by page.
PAGES = [
    ("General", [("combo box", "Language"), ("spin button", "Initial number of decks"), ("combo box", "Theme"),
                 ("check box", "Reopen the last project on startup")]),
    ("Audio", [("combo box", "Output Device"), ("combo box", "Buffer size"), ("combo box", "Sample rate")]),
    ("Automation", [("spin button", "Switch Interval (seconds)"), ("check box", "Enable Crossfade"),
                    ("text", "Crossfade Duration (seconds):"), ("check box", "Enable level-based switching"),
                    ("spin button", "Threshold (dB)"), ("spin button", "Hysteresis (dB)"),
                    ("spin button", "Hold Time (seconds)")]),
    ("Recorder", [("combo box", "Format"), ("combo box", "Bitrate (compressed formats)"),
                  ("combo box", "Bit Depth (WAV only)"), ("spin button", "Pre-Roll (seconds)"),
                  ("text", "Output Directory"), ("push button", "Browse " + ELLIPSIS)]),
    ("Streaming", [("text", "Server"), ("spin button", "Port"), ("text", "Mountpoint"),
                   ("password text", "Username:Password"), ("combo box", "Codec"), ("combo box", "Bitrate"),
                   ("text", "Stream Name"), ("text", "Description"), ("text", "Genre"), ("text", "Website URL"),
                   ("check box", "List stream as public"), ("check box", "Connect livestream at startup"),
                   ("check box", "Auto-reconnect on connection loss"),
                   ("spin button", "Reconnect Wait (seconds)")]),
    ("Text-to-Speech", [("check box", "Enable text-to-speech announcements"), ("combo box", "Engine"),
                        ("combo box", "Voice"), ("spin button", "Rate (%, 0=default)"),
                        ("spin button", "Volume (%, -1=default)"), ("push button", "Test voice")]),
]


def write_settings(text):
    with open(SETTINGS, "w", encoding="utf-8") as out:
        out.write(text)


def read_settings():
    with open(SETTINGS, encoding="utf-8") as f:
        return f.read()


def Demo(mode, without_ffmpeg=False, path_first=None):
    """options_demo in one mode, its dialog found; `result()` waits for it to end and answers its
    JSON line (the program also prints its timings)."""
    # Without FFmpeg: the program's search path holds no folder at all.
    path = "PATH=/nonexistent " if without_ffmpeg else ""
    if path_first:
        path = 'PATH="%s:$PATH" ' % path_first
    # Generous: alone, the program lists the sound devices and probes FFmpeg before its dialog
    # shows, which takes seconds on a busy machine.
    return ui.Demo(DEMO, [mode], env_prefix=path, window=("frame", "Options"), other_output=True, timeout=90,
                   exit_timeout=60)


def click(button):
    button.get_action_iface().do_action(0)


def items(combo):
    return [ui.name(item) for item in ui.descendants(combo) if ui.role(item) == "menu item"]


def shown(combo):
    """The entry a combo box shows: its selected item."""
    selection = combo.get_selection_iface()
    if selection is not None and selection.get_n_selected_children() > 0:
        return ui.name(selection.get_selected_child(0))
    picked = [ui.name(i) for i in ui.descendants(combo) if ui.role(i) == "menu item" and ui.has_state(i, "selected")]
    return picked[0] if picked else None


def choose(combo, position):
    ui.check(combo.get_selection_iface().select_child(position), "could not choose entry %d" % position)


def value_of(obj):
    return obj.get_value_iface().get_current_value()


def show_page(demo, title):
    """Chooses a page with the keys in the category list, as a keyboard user does."""
    table = demo.find("table", "Categories")
    rows = [ui.table_cell(table, row, 0) for row in range(ui.table_size(table)[0])]
    titles = [ui.name(row) for row in rows]
    ui.check(titles == [p[0] for p in PAGES], "the categories are %r" % titles)
    Atspi.Component.grab_focus(table)
    ui.wait_until(lambda: ui.has_state(table, "focused"), message="the category list takes no focus")
    ui.press("Home", *(["Down"] * titles.index(title)))
    role, name = dict(PAGES)[title][0]
    ui.wait_until(lambda: any(ui.has_state(o, "showing") for o in ui.find_objects(demo.dialog, role=role, name=name)),
                  message="the %s page is not shown" % title)


FIELD_ROLES = ("combo box", "spin button", "text", "password text")


def check_layout(demo, title, controls, objects):
    """Every control of the shown page lies above the button row (none cut off at the bottom of
    the page), and the page's fields start in one column. `objects`: the dialog's objects, read
    once for the page."""
    ok_top = demo.find("push button", "OK").get_extents(Atspi.CoordType.SCREEN).y
    columns = {}
    for role, name in controls:
        shown_here = [o for o in objects if ui.role(o) == role and ui.name(o) == name and ui.has_state(o, "showing")]
        ui.check(shown_here, "%s page: %r is not shown" % (title, name))
        box = shown_here[0].get_extents(Atspi.CoordType.SCREEN)
        ui.check(box.y + box.height <= ok_top,
                 "%s page: %r is cut off (bottom %d, buttons at %d)" % (title, name, box.y + box.height, ok_top))
        # The crossfade-duration field carries its own label.
        if role in FIELD_ROLES and not name.endswith(":"):
            columns[name] = box.x
    if columns:
        ui.check(max(columns.values()) - min(columns.values()) <= 2, "%s page: ragged fields %r" % (title, columns))


def test_controls():
    with Demo("dialog") as demo:
        demo.find("table", "Categories")
        for role, name in (("push button", "OK"), ("push button", "Cancel"), ("push button", "Apply")):
            demo.find(role, name)
        ui.check(not ui.has_state(demo.find("push button", "Apply"), "sensitive"), "Apply is enabled at start")
        for title, controls in PAGES:
            show_page(demo, title)
            # One walk of the dialog's tree per page: a walk per control is slow on a busy machine.
            objects = ui.descendants(demo.dialog)
            for role, name in controls:
                found = [o for o in objects if ui.name(o) == name]
                ui.check(found, "%s page: no control named %r" % (title, name))
                ui.check(any(ui.role(o) == role for o in found),
                         "%s page: %r has the role %r" % (title, name, [ui.role(o) for o in found]))
            check_layout(demo, title, controls, objects)
        # A change on the shown page enables Apply; changing it back disables it again.
        show_page(demo, "Streaming")
        port = demo.find("spin button", "Port")
        port.get_value_iface().set_current_value(8001)
        apply = demo.find("push button", "Apply")
        ui.wait_until(lambda: ui.has_state(apply, "sensitive"), message="a changed port does not enable Apply")
        port.get_value_iface().set_current_value(8000)
        ui.wait_until(lambda: not ui.has_state(apply, "sensitive"), message="Apply stays enabled at the baseline")
        # Typing 0 as the crossfade duration counts as a change and is stored as 0.5.
        show_page(demo, "Automation")
        duration = demo.find("text", "Crossfade Duration (seconds):")
        duration.get_editable_text_iface().set_text_contents("0")
        ui.wait_until(lambda: ui.has_state(apply, "sensitive"), message="a typed duration does not enable Apply")
        click(demo.find("push button", "OK"))
        result = demo.result()
    ui.check(result["result"] == "ok" and result["saved"] == ["automation"] and result["calls"] == [],
             "OK gave %r" % result)
    ui.check("crossfade_duration = 0.5" in read_settings(), "typed 0 was stored as:\n%s" % read_settings())


def test_stored_values():
    write_settings("[Audio]\noutput_device = Speakers\nbuffer_size = 333\n\n"
                   "[Automation]\nlevel_threshold_db = -30.5\n\n[TTS]\ntts_rate = 150\n\n")
    before = read_settings()
    with Demo("dialog") as demo:
        show_page(demo, "Audio")
        device = demo.find("combo box", "Output Device")
        ui.wait_until(lambda: shown(device) == "Speakers (not available)",
                      message="the device shows %r" % shown(device))
        ui.check(items(device)[:2] == ["System Default", "No Output (Livestream Only)"],
                 "device entries %r" % items(device))
        rate = demo.find("combo box", "Sample rate")
        ui.check(shown(rate) == "44100", "the sample rate shows %r" % shown(rate))
        buffer = demo.find("combo box", "Buffer size")
        ui.check(shown(buffer) == "2048", "the buffer size shows %r" % shown(buffer))
        show_page(demo, "Automation")
        threshold = demo.find("spin button", "Threshold (dB)")
        ui.check(value_of(threshold) == -30, "a fraction falls back to -30, got %r" % value_of(threshold))
        show_page(demo, "Text-to-Speech")
        ui.check(value_of(demo.find("spin button", "Rate (%, 0=default)")) == 100, "tts_rate 150 is not shown as 100")
        # OK untouched: nothing written, nothing put into effect, the device name kept.
        click(demo.find("push button", "OK"))
        result = demo.result()
    ui.check(result["result"] == "ok" and result["saved"] == [] and result["calls"] == [], "OK gave %r" % result)
    ui.check(result["initial_device"] == "Speakers", "the device in effect is %r" % result["initial_device"])
    ui.check(read_settings() == before, "an untouched OK changed the file:\n%s" % read_settings())


def test_no_ffmpeg():
    with Demo("dialog", without_ffmpeg=True) as demo:
        show_page(demo, "Recorder")
        formats = demo.find("combo box", "Format")
        ui.check(items(formats) == ["WAV"], "the formats without FFmpeg are %r" % items(formats))
        demo.find("label", "Note: Install FFmpeg for MP3, OGG Vorbis, Opus, FLAC support.")
        click(demo.find("push button", "Cancel"))
        result = demo.result()
    ui.check(result["result"] == "cancel" and result["calls"] == [], "Cancel gave %r" % result)


def test_probe_pending():
    """The dialog opens while the FFmpeg probe started at the program's start is still running
    (a stand-in ffmpeg that waits for a file, then fails), offers every format meanwhile, and
    shows the note and WAV alone once the answer is in."""
    home = os.environ["HOME"]
    stand_in = os.path.join(home, "slow-ffmpeg")
    started, release = os.path.join(home, "ffmpeg-started"), os.path.join(home, "ffmpeg-release")
    os.makedirs(stand_in, exist_ok=True)
    with open(os.path.join(stand_in, "ffmpeg"), "w", encoding="utf-8") as script:
        script.write('#!/bin/sh\ntouch "%s"\nwhile [ ! -e "%s" ]; do sleep 0.1; done\nexit 1\n' % (started, release))
    os.chmod(os.path.join(stand_in, "ffmpeg"), 0o755)
    note = "Note: Install FFmpeg for MP3, OGG Vorbis, Opus, FLAC support."
    with Demo("frame", path_first=stand_in) as demo:
        show_page(demo, "Recorder")
        ui.check(os.path.exists(started) and not os.path.exists(release), "the probe is not running")
        formats = demo.find("combo box", "Format")
        ui.check(items(formats) == ["WAV", "MP3", "OGG Vorbis", "Opus", "FLAC"],
                 "the formats while the probe runs are %r" % items(formats))
        ui.check(not ui.find_objects(demo.dialog, role="label", name=note), "the note is shown before the answer")
        with open(release, "w"):
            pass
        label = demo.find("label", note)
        ui.wait_until(lambda: ui.has_state(label, "showing"), message="the note is not shown")
        ui.wait_until(lambda: items(formats) == ["WAV"], message="the formats without FFmpeg are %r" % items(formats))
        ui.check(shown(formats) == "WAV", "Format shows %r" % shown(formats))
        click(demo.find("push button", "Cancel"))
        ui.check(demo.printed_line() == {"closed": True}, "the dialog did not end")


def main_frame(demo):
    frames = [f for f in ui.find_objects(demo.root, role="frame") if ui.name(f).startswith("Zentavo")]
    ui.check(frames, "no main window")
    return frames[0]


def frame_pixel(demo, path):
    """A pixel of the main window's panel beside the dialog."""
    frame = main_frame(demo)
    box = frame.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    x = box.x + 8
    try:
        dialog = demo.dialog.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        if dialog.x <= x < dialog.x + dialog.width:
            x = box.x + box.width - 8
    except Exception:  # the dialog has closed
        pass
    y = box.y + box.height // 2
    ui.screenshot(path)
    return ui.pixel(path, x, y)


def is_dark(rgb):
    return sum(rgb) < 3 * 90


def test_theme_preview():
    write_settings("[Audio]\noutput_device = null\n\n[General]\ntheme = system\n\n"
                   "[UI]\nwindow_width = 1200\nwindow_height = 800\n\n")
    shot = os.path.join(tempfile.mkdtemp(prefix="options_theme_"), "screen.png")
    with Demo("frame") as demo:
        status = ui.wait_for_object(main_frame(demo), role="status bar")
        ui.wait_until(lambda: not is_dark(frame_pixel(demo, shot)), message="the main window does not start light")
        choose(demo.find("combo box", "Theme"), 2)  # Dark
        ui.wait_until(lambda: ui.name(status) == "Dark theme active", message="Dark is not announced")
        ui.wait_until(lambda: is_dark(frame_pixel(demo, shot)), message="Dark did not re-colour the main window")
        ui.check("theme = system" in read_settings(), "the preview wrote the file")
        ui.press("Escape")
        ui.check(demo.printed_line() == {"closed": True}, "the dialog did not end")
        ui.wait_until(lambda: ui.name(status) == "Light theme active", message="the light theme is not announced")
        ui.wait_until(lambda: not is_dark(frame_pixel(demo, shot)), message="Escape left the main window dark")
        ui.check("theme = system" in read_settings(), "Escape wrote the theme:\n%s" % read_settings())


def test_test_voice():
    write_settings("[Audio]\noutput_device = null\n\n[TTS]\ntts_enabled = False\n\n")
    with Demo("frame") as demo:
        show_page(demo, "Text-to-Speech")
        click(demo.find("push button", "Test voice"))
        ui.wait_for_speech("Test announcement: Deck 1", timeout=20)
        click(demo.find("push button", "Cancel"))
        ui.check(demo.printed_line() == {"closed": True}, "the dialog did not end")


def message_with(demo, words):
    """A label of the program's message box holding `words`."""
    def found():
        return [o for o in ui.descendants(demo.root) if ui.role(o) == "label" and words in ui.name(o)]
    return ui.wait_until(found, message="no message with %r" % words)[0]


def test_save_failure():
    write_settings("[Audio]\noutput_device = null\nbuffer_size = 2048\n\n[Streaming]\nserver = \n\n")
    before = read_settings()
    folder = os.path.dirname(SETTINGS)
    with Demo("dialog") as demo:
        show_page(demo, "Streaming")
        demo.find("text", "Server").get_editable_text_iface().set_text_contents("radio.example")
        apply = demo.find("push button", "Apply")
        ui.wait_until(lambda: ui.has_state(apply, "sensitive"), message="a changed server does not enable Apply")
        # The settings folder turns into a plain file: the write fails.
        os.rename(folder, folder + ".away")
        with open(folder, "w") as blocker:
            blocker.write("not a folder")
        try:
            ui.press("alt+a")
            message_with(demo, "could not be saved")
            ui.press("Return")
        finally:
            os.unlink(folder)
            os.rename(folder + ".away", folder)
        ui.wait_until(lambda: ui.has_state(apply, "sensitive"), message="the failed page no longer counts as changed")
        # The restart notice of a changed buffer size, then OK ends the dialog.
        show_page(demo, "Audio")
        choose(demo.find("combo box", "Buffer size"), 3)
        ui.press("alt+o")
        notice = message_with(demo, "require restarting")
        ui.check(ui.name(notice).endswith("\n\nBuffer size"), "the notice reads %r" % ui.name(notice))
        ui.press("Return")
        result = demo.result()
    ui.check(result["applied"] == [] and result["saved"] == ["audio", "streaming"] and result["calls"] == [],
             "after the failed Apply and OK: %r" % result)
    text = read_settings()
    ui.check("buffer_size = 4096" in text and "server = radio.example" in text, "OK did not store:\n%s" % text)
    ui.check(before != text, "nothing was written")


ui.run({"save_failure": test_save_failure, "controls": test_controls, "stored_values": test_stored_values, "no_ffmpeg": test_no_ffmpeg,
        "probe_pending": test_probe_pending,
        "theme_preview": test_theme_preview, "test_voice": test_test_voice}[CASE])
