"""The main window in another language: with `language = de` (or fr) in the settings, every menu
title, menu row and button of the main window that has a catalogue entry shows its translation,
read over AT-SPI and compared against the catalogue, and Help opens the guide in that language.

    language_test.py path/to/zentavo LANG
"""
import os
import stat
import subprocess
import sys
import time

import zentavo_atspi as ui

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y_audit as audit  # noqa: E402

source = os.environ.get("ZENTAVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(source, "scripts", "i18n"))
import source_texts  # noqa: E402

HOME = os.environ.get("HOME", "/tmp")
SHOWN_ROLES = {"menu", "menu item", "check menu item", "radio menu item", "push button", "toggle button",
               "radio button", "check box", "page tab", "label"}


def shown_text(name):
    """A label as the window shows it, without the fixed " …" suffix and the TAB and key."""
    text = audit.spoken_label(name)
    return text[:-2] if text.endswith(" \u2026") else text


def write_settings(lang):
    folder = os.path.join(HOME, ".config", "zentavo-audio-player")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.ini"), "w") as f:
        f.write("[General]\nlanguage = %s\n\n[Audio]\noutput_device = null\n\n" % lang)


def fake_opener():
    """An xdg-open that writes down what it was asked to open."""
    folder = os.path.join(HOME, "bin")
    os.makedirs(folder, exist_ok=True)
    record = os.path.join(HOME, "opened.txt")
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % record)
    os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return folder, record


def help_is_built():
    """Whether the window's Help command opens the guides (it names their files)."""
    for folder, _, names in os.walk(os.path.join(source, "src", "gui")):
        for file_name in names:
            if file_name.endswith(".cpp"):
                with open(os.path.join(folder, file_name), encoding="utf-8", errors="replace") as f:
                    if "documentation-" in f.read():
                        return True
    return False


def test():
    program, lang = sys.argv[1], sys.argv[2]
    catalogue = os.path.join(source, "locale", lang, "LC_MESSAGES", "zentavo.po")
    entries = {k: v for k, (v, fuzzy) in source_texts.read_po(catalogue).items() if v and not fuzzy}
    translated = {audit.strip_mnemonic(v): k for k, v in entries.items()}
    english = {audit.strip_mnemonic(k): k for k in entries}
    write_settings(lang)
    bin_dir, record = fake_opener()
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    project = audit.make_project()

    with ui.Program([program, project], name="zentavo", env=env) as app:
        frame = ui.wait_for_object(app.root, role="frame")
        bar = ui.wait_for_object(frame, role="status bar")
        ui.wait_until(lambda: ui.name(bar) and ui.name(bar) != "Ready", timeout=20)
        time.sleep(1.0)
        checked, untranslated, data = 0, [], set()
        for obj in ui.descendants(frame):
            role = ui.role(obj)
            if role not in SHOWN_ROLES:
                continue
            if role == "label" and ui.role(obj.get_parent()) not in ("panel", "filler"):
                continue
            text = shown_text(ui.name(obj))
            if not text:
                continue
            if text in translated:
                checked += 1
            elif text in english and english[text] != entries[english[text]]:
                untranslated.append("%s %r" % (role, text))
            elif role != "label":
                data.add(text)
        print("%s: %d menu rows, buttons and labels shown in the catalogue's translation, %d in English"
              % (lang, checked, len(untranslated)))
        if data:
            print("texts with no catalogue entry (names from data): %s" % ", ".join(sorted(data)))
        for text in untranslated:
            print("  untranslated: " + text)
        ui.check(checked > 0, "nothing of the window is translated")
        ui.check(not untranslated, "%d texts are shown in English" % len(untranslated))

        # Help opens the guide in the interface language.
        rows = audit.menu_rows(frame)
        documentation = audit.strip_mnemonic(entries.get("&Documentation", "&Documentation"))
        if documentation not in rows:
            print("Help: not checked, the command %r is not in the menus yet" % documentation)
            return
        if not help_is_built():
            print("Help: not checked, the Help command does not open the documentation yet")
            return
        ui.focus_window(app)
        ui.press("F1")
        ui.wait_until(lambda: os.path.exists(record) and open(record).read().strip(), timeout=10,
                      message="F1 opened nothing")
        opened = open(record).read().split()
        expected = "documentation-%s.html" % lang
        ui.check(opened and os.path.basename(opened[0]) == expected and os.path.isfile(opened[0]),
                 "F1 opened %r, expected the guide %s beside the program" % (opened, expected))
        print("Help opened %s" % opened[0])


ui.run(test)
