#!/usr/bin/python3
"""The deck list of the windowed program as a screen reader meets it, over AT-SPI:

    deck_list_session_test.py ZENTAVO

Ten decks: one row per deck with its cell texts; Space on an empty deck's row ticks its Play box,
which goes off again while "Deck is empty" is spoken; Enter opens the 14-entry deck menu with
"Move Deck Up" disabled on the first row; its "New Deck" puts "Deck 11" first and says so; its
"Delete Deck" deletes that empty deck without a question and says so."""
import os
import sys
import time

import zentavo_atspi as ui

BINARY = sys.argv[1]
SETTINGS = os.path.join(os.environ["HOME"], ".config", "zentavo-audio-player", "config.ini")
HEADERS = ["Play", "Status", "Deck", "File", "Output"]


def checked_rows(table):
    return [r for r in range(ui.table_size(table)[0]) if ui.has_state(ui.table_cell(table, r, 0), "checked")]


def row_selected(table, row):
    return ui.Atspi.Table.is_row_selected(table, row) or ui.has_state(ui.table_cell(table, row, 2), "selected")


def deck_names(table):
    return [row[2] for row in ui.table_texts(table)]


def open_menu(app):
    ui.press("Return", window_of=app)
    # The context menu, not the menu bar's Deck menu, which holds the same entries.
    return ui.wait_until(lambda: next((m for m in ui.find_objects(app.root, role="menu")
                                       if ui.role(m.get_parent()) != "menu bar"
                                       and any(ui.name(i) == "Move Deck Up" for i in ui.children(m))), None),
                         message="Enter opened no deck menu")


def choose(menu, label):
    item = next((i for i in ui.children(menu) if ui.name(i) == label), None)
    ui.check(item is not None, "no %r in the deck menu: %r" % (label, [ui.name(i) for i in ui.children(menu)]))
    item.get_action_iface().do_action(0)


def test():
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w", encoding="utf-8") as f:
        f.write("[Audio]\noutput_device = null\n\n[General]\ndeck_count = 10\n\n[TTS]\ntts_enabled = True\n")
    with ui.Program([BINARY], name="zentavo") as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.wait_until(lambda: ui.table_size(table) == (10, 5), message="table size %r" % (ui.table_size(table),))
        ui.check(ui.column_headers(table) == HEADERS, "headers %r" % ui.column_headers(table))
        expected = [["Empty", "Deck %d" % i, "", "Main device"] for i in range(1, 11)]
        texts = [row[1:] for row in ui.table_texts(table)]
        ui.check(texts == expected, "cell texts %r" % texts)
        ui.check(checked_rows(table) == [], "checked rows %r" % checked_rows(table))

        # The list has the focus; the first row is the selected (and active) deck.
        ui.focus_window(app)
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the deck list does not have the focus")
        ui.press_until("Home", lambda: row_selected(table, 0), message="the first row is not selected")
        ui.press("space")
        ui.wait_for_speech("Deck is empty")
        time.sleep(0.3)
        ui.check(checked_rows(table) == [], "an empty deck stayed ticked: %r" % checked_rows(table))

        # Enter: the deck menu of the first row.
        menu = open_menu(app)
        entries = [i for i in ui.children(menu) if ui.role(i) != "separator"]
        labels = [ui.name(i) for i in entries]
        ui.check(len(entries) == 14, "%d entries: %r" % (len(entries), labels))
        ui.check(len(ui.children(menu)) - len(entries) == 4, "separators: %d" % (len(ui.children(menu)) - len(entries)))
        up = next(i for i in entries if ui.name(i) == "Move Deck Up")
        down = next(i for i in entries if ui.name(i) == "Move Deck Down")
        ui.check(not ui.has_state(up, "sensitive"), "Move Deck Up is enabled on the first row")
        ui.check(ui.has_state(down, "sensitive"), "Move Deck Down is disabled on the first row")
        choose(menu, "New Deck \u2026")
        ui.wait_until(lambda: ui.table_size(table)[0] == 11, message="no new row")
        ui.check(deck_names(table)[:2] == ["Deck 11", "Deck 1"], "rows %r" % deck_names(table))
        ui.wait_for_speech("Added Deck 11 at first position to deck list")
        ui.check(row_selected(table, 0), "the new deck is not selected")

        # Delete the new (empty) deck: no question, and it is said.
        menu = open_menu(app)
        choose(menu, "Delete Deck")
        ui.wait_for_speech("Deleted Deck 11")
        ui.wait_until(lambda: ui.table_size(table)[0] == 10, message="the deck was not deleted")
        ui.check(not ui.find_objects(app.root, role="alert") and not ui.find_objects(app.root, role="dialog"),
                 "a question was asked for an empty deck")
        ui.check(deck_names(table)[0] == "Deck 1", "rows %r" % deck_names(table))
        ui.check(row_selected(table, 0), "the following deck is not selected")


ui.run(test)
