#!/usr/bin/python3
"""The menu bar of the windowed program read over AT-SPI inside scripts/gui-session.sh, compared
with a golden file: every row of the six menus in order with its label, enabled state (and tick)
and key binding; submenus indented below their row.

    menu_bar_dump_test.py ZENTAVO GOLDEN [LANGUAGE]
    ZENTAVO_WRITE_GOLDEN=1 ... writes GOLDEN instead of comparing

The window opens a project of 8 decks whose first holds a file, without recent files, and the
first row is selected, so the Deck menu's items are enabled but for Move Deck Up and Clear Intro
File (a disabled item shows no key binding). The Output Device submenu lists the machine's
devices, so only its first row ("Use Global Default") is part of the dump.
"""
import difflib
import os
import subprocess
import sys
import time

import zentavo_atspi as ui

SETTINGS = os.path.join(os.environ["HOME"], ".config", "zentavo-audio-player", "config.ini")


def row_text(item):
    if ui.role(item) == "separator":
        return "---"
    state = "enabled" if ui.has_state_now(item, "sensitive") else "disabled"
    if ui.role(item) in ("check menu item", "radio menu item"):
        state += ", checked" if ui.has_state(item, "checked") else ", unchecked"
    binding = ""
    action = item.get_action_iface()
    if action is not None and action.get_n_actions() > 0:
        binding = action.get_key_binding(0) or ""
    return "%s | %s | %s" % (ui.name(item), state, binding)


def dump_menu(menu, depth, lines):
    for item in ui.children(menu):
        lines.append("  " * depth + row_text(item))
        if ui.role(item) == "menu":
            entries = ui.children(item)
            if ui.name(item).startswith("Output Device") or depth > 1:
                entries = entries[:1]
            for entry in entries:
                lines.append("  " * (depth + 1) + row_text(entry))


def dump(app):
    bar = ui.wait_for_object(app.root, role="menu bar")
    lines = []
    for menu in ui.children(bar):
        lines.append("[%s] %s" % (ui.name(menu), row_text(menu).split(" | ", 1)[1]))
        dump_menu(menu, 1, lines)
    return lines


def main():
    binary, golden = sys.argv[1], sys.argv[2]
    language = sys.argv[3] if len(sys.argv) > 3 else None
    home = os.environ["HOME"]
    wav = os.path.join(home, "tone.wav")
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", wav, "synth", "1", "sine", "440"], check=True)
    project = os.path.join(home, "menus.ztvo")
    with open(project, "w", encoding="utf-8") as f:
        f.write("[General]\ndeck_count = 8\n\n[Deck1]\nname = Deck 1\nfile = %s\n\n" % wav)
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 8\n")
        if language:
            f.write("language = %s\n" % language)
        f.write("\n")
    with ui.Program([binary, project], name="zentavo") as app:
        table = ui.wait_for_object(app.root, role="table")
        ui.wait_until(lambda: ui.table_size(table)[0] == 8 and ui.table_texts(table)[0][3] == "tone.wav",
                      message="the project did not open")
        ui.focus_window(app)
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the deck list does not have the focus")
        unload = ui.wait_for_object(app.root, role="menu item", name="Unload Deck")
        ui.press_until("Home", lambda: ui.has_state_now(unload, "sensitive"), message="the first deck was not selected")
        time.sleep(0.5)
        lines = dump(app)
    text = "\n".join(lines) + "\n"
    if os.environ.get("ZENTAVO_WRITE_GOLDEN"):
        with open(golden, "w", encoding="utf-8") as f:
            f.write(text)
        print("wrote", golden)
        return
    with open(golden, encoding="utf-8") as f:
        expected = f.read()
    diff = list(difflib.unified_diff(expected.splitlines(), text.splitlines(), golden, "window", lineterm=""))
    ui.check(not diff, "the menu bar differs from the golden file:\n" + "\n".join(diff))
    print("%d rows as in %s" % (len(lines), os.path.basename(golden)))


if __name__ == "__main__":
    ui.run(main)
