"""The list control as a screen reader sees it: a named table with one row per deck and the
check state per row; Space flips the focused row's check; the status bar reads field 0; the
value label beside a slider labels nothing."""
import os
import sys

import zentavo_atspi as ui

DEMO = sys.argv[1]
HEADERS = ["Play", "Status", "Deck", "File", "Output"]
TEXTS = [
    ["\u25B6", "Deck 1", "intro.wav", "Main device"],
    ["\u23F9", "Deck 2", "caf\u00e9.mp3", "Main device"],
    ["\u25B6", "Deck 3", "news.flac", "Main device"],
    ["", "Deck 4", "", "Main device"],
]


def checked_rows(table):
    return [r for r in range(ui.table_size(table)[0]) if ui.has_state(ui.table_cell(table, r, 0), "checked")]


def test():
    with ui.Program([DEMO]) as app:
        table = ui.wait_for_object(app.root, role="table", name="Deck Selection")
        ui.check(ui.table_size(table) == (4, 5), "table size %r" % (ui.table_size(table),))
        ui.check(ui.column_headers(table) == HEADERS, "headers %r" % ui.column_headers(table))
        texts = [row[1:] for row in ui.table_texts(table)]
        ui.check(texts == TEXTS, "cell texts %r" % texts)
        ui.check(checked_rows(table) == [0, 2], "checked rows %r" % checked_rows(table))

        # What a sighted operator sees: the screen can be captured and read pixel by pixel.
        shot = ui.screenshot(os.path.join(os.environ["ZENTAVO_GUI_SESSION_DIR"], "list_demo.png"))
        if os.environ.get("ZENTAVO_GUI_SCREENSHOT"):
            import shutil
            shutil.copy(shot, os.environ["ZENTAVO_GUI_SCREENSHOT"])
        colour = ui.pixel(shot, 5, 5)
        ui.check(len(colour) == 3 and all(0 <= c <= 255 for c in colour), "pixel %r" % (colour,))

        status = ui.wait_for_object(app.root, role="status bar")
        ui.check(ui.name(status) == "Ready", "status bar reads %r" % ui.name(status))

        # The list has the focus and its first row; Down then Space ticks the second deck.
        ui.wait_until(lambda: ui.has_state(table, "focused"), message="the list does not have the focus")
        ui.press("Down", "space", window_of=app)
        ui.wait_until(lambda: checked_rows(table) == [0, 1, 2],
                      message="Space did not tick row 2: checked %r" % checked_rows(table))
        ui.wait_until(lambda: ui.name(status) == "Deck 2 playing",
                      message="status bar reads %r" % ui.name(status))
        ui.press("space")
        ui.wait_until(lambda: checked_rows(table) == [0, 2],
                      message="Space did not untick row 2: checked %r" % checked_rows(table))
        ui.wait_until(lambda: ui.name(status) == "Deck 2 stopped", message="status bar reads %r" % ui.name(status))

        # A value label beside the slider labels nothing; an ordinary label still does.
        slider = ui.wait_for_object(app.root, role="slider", name="Volume")
        value_label = ui.wait_for_object(app.root, role="label", name="75%")
        ui.check("label-for" not in ui.relations(value_label), "the value label labels %r" % ui.relations(value_label))
        name_label = ui.wait_for_object(app.root, role="label", name="Name")
        ui.check("label-for" in ui.relations(name_label), "the toolkit no longer labels the next control")
        texts = ui.find_objects(app.root, role="text")
        ui.check(all(ui.name(ui.relations(t).get("labelled-by", [None])[0]) != "75%" for t in texts),
                 "a text field is labelled by the value label")

        # The slider moves: its value label and the first row's Output cell follow, also over AT-SPI.
        ui.press("Tab")
        ui.wait_until(lambda: ui.has_state(slider, "focused"), message="Tab did not reach the slider")
        ui.press("Right")
        ui.wait_until(lambda: ui.find_objects(app.root, role="label", name="76%"), message="the value label did not follow")
        ui.wait_until(lambda: ui.name(ui.table_cell(table, 0, 4)) == "Volume 76%",
                      message="row 1's Output cell reads %r" % ui.name(ui.table_cell(table, 0, 4)))
        ui.check("label-for" not in ui.relations(ui.wait_for_object(app.root, role="label", name="76%")),
                 "the relabelled value label labels something")


ui.run(test)
