"""The main window's menu commands and keys, for the checks of the guides, the catalogues and the
accessibility audit. Read from the window's own tables in src/gui/core/ when they are there;
otherwise from the list below, which holds the same commands.
"""
import os
import re

import source_texts

# (menu title, [(text, suffix, accelerator)]); a text of None is a separator.
FALLBACK_MENUS = [
    ("&File", [
        ("&New Project", True, "Ctrl+N"), ("&Open Project", True, "Ctrl+O"), ("&Save Project", False, "Ctrl+S"),
        ("Save Project &As", True, "Ctrl+Shift+S"), ("Project &Properties", True, ""),
        ("&Import M3U Playlist", True, "Ctrl+I"), ("&Export M3U Playlist", True, "Ctrl+E"),
        ("&Recent Files", False, ""), ("E&xit", False, "Alt+F4")]),
    ("&Deck", [
        ("New Deck", True, "Ctrl+Shift+N"), ("Delete Deck", False, "Shift+Del"), ("Move Deck Up", False, ""),
        ("Move Deck Down", False, ""), ("Load File", True, "Ctrl+F"), ("Load URL", True, "Ctrl+U"),
        ("Load sound card input", True, "Ctrl+D"), ("Set Intro File", True, ""), ("Clear Intro File", False, ""),
        ("Output Device", False, ""), ("Rename Deck", True, "F2"), ("Unload Deck", False, "Del"),
        ("Deck Audio Effects", True, ""), ("Start Recording Deck", False, "Ctrl+Shift+R")]),
    ("&Playback", [
        ("Play/Pause all decks", False, "Ctrl+P"), ("Stop all decks", False, "Ctrl+."),
        ("Play active deck", False, "Ctrl+Shift+P"), ("Stop active deck", False, "Ctrl+Shift+."),
        ("Toggle Loop", False, "Ctrl+L"), ("Toggle Mute", False, "Ctrl+M"), ("Jump to time", False, "Ctrl+J")]),
    ("&View", [
        ("&Status Bar", False, "Ctrl+T"), ("&Level Meter", False, ""), ("Toggle &Theme", False, "Ctrl+Shift+T")]),
    ("&Tools", [
        ("Start &Recording", False, "Ctrl+R"), ("Start &Livestream", False, "F8"),
        ("Audio &Effects", True, "Ctrl+Shift+E"), ("Sleep &Timer", True, "Ctrl+Shift+I"),
        ("&Options", True, "Ctrl+Shift+O")]),
    ("&Help", [
        ("&Documentation", False, "F1"), ("Open &Website", False, "Ctrl+F1"), ("&About", True, "")]),
]

# Labels the commands take later, and the fixed items of the two submenus.
OTHER_MENU_TEXTS = ["Stop &Recording", "Stop Livestream", "Stop Recording Deck", "&Clear Recent Files",
                    "Use Global Default"]

# The window's accelerator table: (modifiers, key) in table order.
FALLBACK_TABLE_KEYS = (
    [("", str(d)) for d in list(range(1, 10)) + [0]]
    + [("Shift", str(d)) for d in list(range(1, 10)) + [0]]
    + [("Ctrl", "Tab"), ("Ctrl+Shift", "Tab"), ("", "F3"), ("", "F4"), ("", "F5"), ("", "F7"),
       ("Ctrl", "M"), ("Ctrl", "L"), ("Ctrl", "R"), ("Ctrl+Shift", "R"), ("", "F6"), ("Ctrl", "F"),
       ("Ctrl", "U"), ("Ctrl", "D"), ("", "F2"), ("", "Delete"), ("Ctrl+Shift", "N"), ("Shift", "Delete"),
       ("Ctrl", "Up"), ("Ctrl", "Down"), ("Ctrl", "Left"), ("Ctrl", "Right"), ("Ctrl+Shift", "Up"),
       ("Ctrl+Shift", "Down"), ("Alt", "Right"), ("Alt", "Left"), ("Alt+Shift", "Right"), ("Alt+Shift", "Left"),
       ("Ctrl", "J")])


class WindowCommands:
    def __init__(self, menus, other_texts, table_keys, origin):
        self.menus = menus
        self.other_texts = other_texts
        self.table_keys = table_keys
        self.origin = origin

    def menu_items(self):
        """(menu title, text, suffix, accelerator) of every item."""
        return [(title, text, suffix, accel) for title, items in self.menus for text, suffix, accel in items
                if text]

    def menu_texts(self):
        """The catalogue texts of every menu command and submenu (titles left out)."""
        texts = [text for _, text, _, _ in self.menu_items()] + list(self.other_texts)
        return list(dict.fromkeys(texts))

    def all_keys(self):
        keys = [accel for _, _, _, accel in self.menu_items() if accel]
        keys += [(mods + "+" + key) if mods else key for mods, key in self.table_keys]
        return list(dict.fromkeys(keys))


_KEY_NAMES = {"tab": "Tab", "del": "Delete", "delete": "Delete", "up": "Up", "down": "Down", "left": "Left",
              "right": "Right", "period": ".", "return": "Return", "space": "Space"}
_KEY_NAMES.update({"f%d" % i: "F%d" % i for i in range(1, 13)})


def _modifiers(expression):
    """"CTRL | SHIFT" (or wxACCEL_CTRL | wxACCEL_SHIFT) as "Ctrl+Shift"."""
    names = set()
    for part in expression.split("|"):
        part = part.strip().upper().replace("WXACCEL_", "").replace("SHORTCUT_", "")
        if part in ("CTRL", "CMD"):
            names.add("Ctrl")
        elif part == "SHIFT":
            names.add("Shift")
        elif part == "ALT":
            names.add("Alt")
        elif part not in ("NONE", "NORMAL", "0"):
            return None
    return "+".join(n for n in ("Ctrl", "Alt", "Shift") if n in names)


def _key(expression):
    expression = expression.strip()
    m = re.fullmatch(r"'(.)'", expression)
    if m:
        return m.group(1).upper()
    name = expression.split("::")[-1].lower().replace("wxk_", "")
    return _KEY_NAMES.get(name)


def _table_keys(code):
    """The entries of the largest accelerator table in a file: calls or braces whose first two
    arguments are modifiers and a key."""
    best = []
    for m in re.finditer(r"std::array\s*<[^>]*>\s*(\w+)\s*\{", code):
        close = source_texts.matching_close(code, m.end() - 1)
        body = code[m.end():close]
        keys = []
        for entry in re.finditer(r"(?:\w+\s*\(|\{)([^(){}]*)[)}]", body):
            args = source_texts.split_top(entry.group(1))
            if len(args) < 2:
                continue
            mods, key = _modifiers(args[0]), _key(args[1])
            if mods is not None and key:
                keys.append((mods, key))
        if len(keys) > len(best):
            best = keys
    return best


def _menus(code):
    """[(title, [(text, ellipsis, accelerator)])] from a menu table: a bar of {title, rows}
    entries naming arrays of rows whose first two texts are the catalogue text and the key."""
    arrays = {}
    for m in re.finditer(r"std::array(?:\s*<[^>]*>)?\s+(\w+)\s*\{", code):
        close = source_texts.matching_close(code, m.end() - 1)
        arrays[m.group(1)] = code[m.end():close]
    for name, body in arrays.items():
        bar = re.findall(r"\w*\{\s*(?:\w+\(\s*)?(\"[^\"]*\")\s*\)?\s*,\s*(\w+)\s*\}", body)
        if len(bar) < 3 or not all(rows in arrays for _, rows in bar):
            continue
        menus = []
        for title, rows in bar:
            items = []
            for row in re.finditer(r"\w+\{([^{}]*)\}", arrays[rows]):
                cells = [c.strip() for c in source_texts.split_top(row.group(1))]
                texts = [source_texts.literal_runs(c)[0] for c in cells if source_texts.literal_runs(c)]
                if not texts:
                    continue
                flags = [c for c in cells if c in ("true", "false")]
                items.append((texts[0], bool(flags) and flags[0] == "true", texts[1] if len(texts) > 1 else ""))
            menus.append((source_texts.literal_runs(title)[0], items))
        return menus
    return None


def read_code(src_dir):
    """The menu and accelerator tables of the window's sources, or None when they are not there."""
    sources = source_texts.Sources(src_dir)
    menus, table_keys = None, []
    for rel, code in sorted(sources.files.items()):
        if not rel.replace(os.sep, "/").startswith("gui/core/") or not rel.endswith(".cpp"):
            continue
        keys = _table_keys(code)
        if len(keys) > len(table_keys):
            table_keys = keys
        found = _menus(code)
        if found:
            menus = found
    if not menus or len(table_keys) < 20:
        return None
    return WindowCommands(menus, OTHER_MENU_TEXTS, table_keys, "the window's tables in src/gui/core/")


def read(src_dir):
    found = read_code(src_dir)
    if found:
        return found
    return WindowCommands(FALLBACK_MENUS, OTHER_MENU_TEXTS, FALLBACK_TABLE_KEYS, "the built-in list")
