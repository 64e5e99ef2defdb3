"""What a keyboard and screen-reader user meets in one window, read over AT-SPI: the window's
controls, whether each has a name and a role, whether its name tells it apart, and which of them
the keyboard reaches.

    figures = audit_window(window, tab_reached)
    print(figures.line())
"""
import os
import re
import subprocess
import sys
import time

from gi.repository import GLib

import zentavo_atspi as ui

# Roles that group controls rather than being controls; their focus passes on to a child.
CONTAINER_ROLES = {"scroll pane", "filler", "panel", "viewport", "layered pane", "split pane", "page tab list",
                   "tool bar", "frame", "dialog", "window", "file chooser", "alert"}
# Parts of a control that the control itself stands for.
PART_ROLES = {"table column header", "table row header", "table cell", "scroll bar", "tree item", "list item",
              "menu item", "menu", "menu bar", "separator", "tear off menu item"}
# Roles without meaning to a listener.
EMPTY_ROLES = {"unknown", "invalid", "redundant object", "filler", "panel"}
GROUP_ROLES = {"panel", "grouping", "page tab", "scroll pane", "filler", "section"}


def is_control(obj):
    st = ui.states(obj)
    if "focusable" not in st or "showing" not in st:
        return False
    role = ui.role(obj)
    if role in PART_ROLES:
        return False
    if role in CONTAINER_ROLES:
        # A focusable container counts only when nothing inside it takes the focus (then it is
        # a control drawn by the program, such as a meter, and needs a name of its own).
        return not any("focusable" in ui.states(d) for d in ui.descendants(obj, max_depth=4))
    return True


def window_controls(window):
    return [o for o in ui.descendants(window) if is_control(o)]


def control_key(obj):
    """What identifies a control across two walks of the tree: role, name and path of indices."""
    path = []
    node = obj
    while node is not None and ui.role(node) not in ("application",):
        try:
            path.append(node.get_index_in_parent())
            node = node.get_parent()
        except Exception:
            break
    return ui.role(obj), ui.name(obj), tuple(reversed(path))


def owning_control(obj):
    """A focused table cell or list row stands for its table or list."""
    node = obj
    for _ in range(6):
        if node is None:
            break
        if ui.role(node) in ("table", "tree table", "list", "list box", "tree") and is_control(node):
            return node
        node = node.get_parent()
    return obj


def group_name(obj):
    """The name of the nearest named group around a control ("Active Deck Controls")."""
    node = obj.get_parent()
    while node is not None and ui.role(node) not in ("frame", "dialog", "application"):
        if ui.role(node) in GROUP_ROLES and ui.name(node):
            return ui.name(node)
        node = node.get_parent()
    return ""


def key_binding(obj):
    """The first key binding of the control's actions ("<Alt>p", "n;<Alt>f:n;<Primary>n"), or ""."""
    from gi.repository import Atspi
    try:
        for i in range(Atspi.Action.get_n_actions(obj)):
            binding = Atspi.Action.get_key_binding(obj, i)
            if binding:
                return binding
    except Exception:
        pass
    return ""


def spoken_label(text):
    """A name as a screen reader says it: without the TAB and key the mode buttons carry."""
    return text.split("\t")[0].strip()


def focused_control(root):
    focused = ui.focused_object(root)
    return owning_control(focused) if focused is not None else None


def tab_cycle(program, root, max_steps=80, key="Tab"):
    """Presses Tab until the focus comes back to where it started; the controls reached."""
    reached = []
    ui.focus_window(program)
    time.sleep(0.3)
    start = focused_control(root)
    if start is not None:
        reached.append(control_key(start))
    for _ in range(max_steps):
        ui.press(key, delay=0.25)
        current = focused_control(root)
        if current is None:
            continue
        k = control_key(current)
        if reached and k == reached[0] and len(reached) > 1:
            break
        if k not in reached:
            reached.append(k)
    return reached


class Figures:
    def __init__(self, title):
        self.title = title
        self.controls = 0
        self.named = 0
        self.with_role = 0
        self.distinct = 0
        self.reachable = 0
        self.enabled = 0
        self.by_tab = 0
        self.status_bar = None
        self.problems = []

    @staticmethod
    def percent(part, whole):
        return 100.0 if whole == 0 else 100.0 * part / whole

    def ok(self):
        return (self.named == self.controls and self.with_role == self.controls and self.distinct == self.controls
                and self.reachable == self.enabled and self.status_bar in (None, True))

    def line(self):
        text = ("%s: %d controls, %.0f %% named, %.0f %% with a role, %.0f %% told apart, "
                "%.0f %% of %d enabled reachable by keyboard (%d on the Tab cycle)" % (
                    self.title, self.controls, self.percent(self.named, self.controls),
                    self.percent(self.with_role, self.controls), self.percent(self.distinct, self.controls),
                    self.percent(self.reachable, self.enabled), self.enabled, self.by_tab))
        if self.status_bar is not None:
            text += ", status bar %s" % ("readable" if self.status_bar else "NOT readable")
        return text


def audit_window(title, window, tab_reached, other_keys=None, status_bar=False):
    """Figures of one window. tab_reached: control keys met on the Tab cycle; other_keys: a
    function telling whether a control is reached otherwise (an accelerator or a menu row)."""
    figures = Figures(title)
    controls = window_controls(window)
    figures.controls = len(controls)
    reached = set(tab_reached)
    names = {}
    for c in controls:
        names.setdefault(spoken_label(ui.name(c)), []).append(c)
    radio_groups_reached = set()
    for c in controls:
        if ui.role(c) == "radio button" and control_key(c) in reached:
            radio_groups_reached.add(id_of(c.get_parent()))

    for c in controls:
        role, name = ui.role(c), ui.name(c)
        label = spoken_label(name)
        where = "%s %r in %s" % (role, name, group_name(c) or title)
        if label:
            figures.named += 1
        else:
            figures.problems.append("%s: %s has no name" % (title, where))
        if role and role not in EMPTY_ROLES:
            figures.with_role += 1
        else:
            figures.problems.append("%s: %s has no role a listener can use" % (title, where))
        if label and len(names[label]) == 1:
            figures.distinct += 1
        elif label:
            qualified = {group_name(o) + ": " + label for o in names[label]}
            if len(qualified) == len(names[label]) and group_name(c):
                figures.distinct += 1
            else:
                figures.problems.append("%s: %d controls share the name %r and their groups do not tell them "
                                        "apart" % (title, len(names[label]), label))
        if "sensitive" in ui.states(c) or "enabled" in ui.states(c):
            figures.enabled += 1
            by_tab = control_key(c) in reached
            by_group = role == "radio button" and id_of(c.get_parent()) in radio_groups_reached
            by_key = bool(key_binding(c)) or (other_keys is not None and other_keys(c))
            figures.by_tab += 1 if by_tab else 0
            if by_tab or by_group or by_key:
                figures.reachable += 1
            else:
                figures.problems.append("%s: %s is not reached by Tab, an accelerator or a menu row" % (title, where))
    if status_bar:
        bars = ui.find_objects(window, role="status bar")
        figures.status_bar = bool(bars) and bool(ui.name(bars[0]).strip())
        if not figures.status_bar:
            figures.problems.append("%s: no status bar with a readable name" % title)
    # A problem met twice (the same shared name) is reported once.
    figures.problems = list(dict.fromkeys(figures.problems))
    return figures


def id_of(obj):
    return control_key(obj) if obj is not None else None


def audit_menus(frame):
    """Figures of the menu bar: every item has a name and is reached by its menu."""
    figures = Figures("menu bar")
    for item in ui.descendants(frame):
        role = ui.role(item)
        if role not in ("menu item", "check menu item", "radio menu item", "menu"):
            continue
        figures.controls += 1
        figures.with_role += 1
        figures.enabled += 1
        figures.reachable += 1  # a row of its menu
        name = spoken_label(ui.name(item))
        if name:
            figures.named += 1
            figures.distinct += 1
        else:
            figures.problems.append("menu bar: a %s has no name" % role)
    return figures


def strip_mnemonic(text):
    return re.sub(r"&(?!&)", "", text).replace("&&", "&")


# ---- the program and its dialogs ----

HOME = os.environ.get("HOME", "/tmp")

# Dialogs opened by keys: (what the line is called, keys, the menu row that runs the command).
DIALOGS = [
    ("Options", ["ctrl+shift+o"], "Options"),  # each page of its category list in turn
    ("Sleep Timer", ["ctrl+shift+i"], "Sleep Timer"),
    ("Audio Effects (master)", ["ctrl+shift+e"], "Audio Effects"),
    ("Deck Audio Effects", ["alt+d", "{Deck Audio Effects}"], "Deck Audio Effects"),
    ("Project Properties", ["alt+f", "{Project Properties}"], "Project Properties"),
    ("Jump to time", ["ctrl+j"], "Jump to time"),
    ("Rename Deck", ["F2"], "Rename Deck"),
    ("Load URL", ["ctrl+u"], "Load URL"),
    ("Select Sound Card Input", ["ctrl+d"], "Load sound card input"),
    ("Delete Deck", ["shift+Delete"], "Delete Deck"),
    ("About", ["alt+h", "{About}"], "About"),
]


def make_project():
    wav = os.path.join(HOME, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "20", "sine", "440"], check=True)
    project = os.path.join(HOME, "audit.ztvo")
    with open(project, "w") as f:
        f.write("[General]\ndeck_count = 3\n\n[Deck1]\nname = Morning Show\nfile = %s\n\n"
                "[Deck2]\nname = News\n\n[Deck3]\nname = Jingles\n\n" % wav)
    return project


def top_windows(app):
    return [w for w in ui.children(app.root) if ui.role(w) in ("frame", "dialog", "window", "alert", "file chooser")
            and "showing" in ui.states(w)]


def menu_rows(frame):
    rows = {}
    for item in ui.descendants(frame):
        if ui.role(item) in ("menu item", "check menu item", "radio menu item"):
            rows[spoken_label(ui.name(item)).rstrip(" …").strip()] = item
    return rows


def press_keys(app, frame, keys):
    """Presses the keys; "{Row}" presses the mnemonic of that row of the open menu."""
    ui.focus_window(app)
    for key in keys:
        if key.startswith("{"):
            row = menu_rows(frame).get(key[1:-1])
            ui.check(row is not None, "no menu row %s" % key)
            binding = key_binding(row).split(";")[0]
            if binding:
                ui.press(binding.lower(), delay=0.4)
                continue
            # No mnemonic: down the open menu to the row (the first row is highlighted at
            # opening; separators and disabled rows are skipped), then Return.
            menu = row.get_parent()
            rows = [r for r in ui.children(menu) if ui.role(r) != "separator" and "sensitive" in ui.states(r)]
            position = next(i for i, r in enumerate(rows) if ui.name(r) == ui.name(row))
            for _ in range(position):
                ui.press("Down", delay=0.15)
            ui.press("Return", delay=0.4)
        else:
            ui.press(key, delay=0.4)


def close_window(app, window):
    for key in ("Escape", "Escape", "alt+F4"):
        if window not in top_windows(app):
            return True
        ui.press(key, delay=0.5)
        try:
            ui.wait_until(lambda: window not in top_windows(app), timeout=3)
            return True
        except ui.TestFailure:
            continue
    return window not in top_windows(app)


def open_dialog(app, frame, keys, row_name):
    """Opens a dialog by its keys: (window, None), or (None, why not). A command not in the menus
    yet, or disabled, gives (None, "not built"/"disabled" note) without pressing anything."""
    rows = menu_rows(frame)
    if row_name not in rows:
        return None, "not built: the command %r is not in the menus yet" % row_name
    if "sensitive" not in ui.states(rows[row_name]) and "enabled" not in ui.states(rows[row_name]):
        return None, "disabled: the command %r is disabled" % row_name
    before = top_windows(app)
    press_keys(app, frame, keys)
    try:
        window = ui.wait_until(lambda: next((w for w in top_windows(app) if w not in before), None), timeout=8)
    except ui.TestFailure:
        ui.press("Escape")
        return None, "failed: %s opened no window" % " ".join(keys)
    time.sleep(1.0)
    return window, None


# Windows drawn by the toolkit whose remaining faults are its own, reported but not counted:
# the About box's collapsible panes give an unnamed panel the focus.
KNOWN_ISSUES = {"About": "the toolkit's About box: its collapsible panes focus an unnamed panel"}


def split_known(problems):
    """(problems that fail, problems of windows in KNOWN_ISSUES)."""
    known = [p for p in problems if p.split(":")[0].split(" (")[0] in KNOWN_ISSUES]
    return [p for p in problems if p not in known], known


# A dialog whose pages are chosen in a list: the list's name.
PAGE_LISTS = {"Options": "Categories"}


def page_list(window, name):
    found = [o for o in window_controls(window) if audit_name(o) == name]
    return found[0] if found else None


def audit_name(obj):
    return spoken_label(ui.name(obj))


# Commands that can open another window in place of theirs: the window theirs is called.
# (Jump to time without a seekable deck gives the "No seekable audio" information box.)
WINDOW_NAMES = {"Jump to time": "Jump to time"}


def audit_dialog(app, frame, title, keys, row_name):
    """Figures of one dialog (of each of its pages in turn), or why it was not audited: its
    command is not in the menus, is disabled, opens no window, or opens another window."""
    window, why = open_dialog(app, frame, keys, row_name)
    if window is None:
        return None, "%s: not audited, %s" % (title, why)
    expected = WINDOW_NAMES.get(title)
    if expected and ui.name(window) != expected:
        opened = ui.name(window) or ui.role(window)
        close_window(app, window)
        return None, "%s: not audited, failed: %s opened %r, not %r" % (title, " ".join(keys), opened, expected)
    results = []
    label = "%s (%s)" % (title, ui.name(window) or ui.role(window))
    reached = tab_cycle_window(window)
    results.append(audit_window(label, window, reached))
    list_name = PAGE_LISTS.get(title)
    chooser = page_list(window, list_name) if list_name else None
    if chooser is not None:
        from gi.repository import Atspi
        pages = 1
        while pages < 12:
            Atspi.Component.grab_focus(chooser)
            time.sleep(0.3)
            before = {control_key(c) for c in window_controls(window)}
            ui.press("Down", delay=0.8)
            after = {control_key(c) for c in window_controls(window)}
            if after == before:
                break
            pages += 1
            selected = [audit_name(c) for c in ui.descendants(chooser) if ui.has_state(c, "selected")]
            reached = tab_cycle_window(window)
            results.append(audit_window("%s, page %s" % (label, selected[0] if selected else pages), window,
                                        reached))
    if not close_window(app, window):
        results[-1].problems.append("%s: the window did not close with Escape" % title)
    return results, None


def tab_cycle_window(window, max_steps=60):
    reached = []
    start = focused_control(window)
    if start is not None:
        reached.append(control_key(start))
    for _ in range(max_steps):
        ui.press("Tab", delay=0.25)
        try:
            current = focused_control(window)
        except GLib.Error as error:
            # The window's tree changes under a Tab; an answer lost on the way (seen once on a
            # loaded machine, the program answering the stall watch all the while) is asked again
            # after the next press, as wait_until does.
            print("tab cycle: no answer for the focused control (%s), going on" % error, file=sys.stderr)
            continue
        if current is None:
            continue
        key = control_key(current)
        if len(reached) > 1 and key == reached[0]:
            break
        if key not in reached:
            reached.append(key)
    return reached


