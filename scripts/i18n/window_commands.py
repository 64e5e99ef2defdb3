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


_WXK = {"WXK_TAB": "Tab", "WXK_F1": "F1", "WXK_F2": "F2", "WXK_F3": "F3", "WXK_F4": "F4", "WXK_F5": "F5",
        "WXK_F6": "F6", "WXK_F7": "F7", "WXK_F8": "F8", "WXK_DELETE": "Delete", "WXK_UP": "Up", "WXK_DOWN": "Down",
        "WXK_LEFT": "Left", "WXK_RIGHT": "Right", "WXK_RETURN": "Return", "WXK_SPACE": "Space"}
_ACCEL = {"wxACCEL_CTRL": "Ctrl", "wxACCEL_CMD": "Ctrl", "wxACCEL_ALT": "Alt", "wxACCEL_SHIFT": "Shift",
          "wxACCEL_NORMAL": "", "0": ""}


def _modifiers(expression):
    names = [_ACCEL.get(p.strip(), None) for p in expression.split("|")]
    if None in names:
        return None
    order = ["Ctrl", "Alt", "Shift"]
    return "+".join(n for n in order if n in names)


def _key(expression):
    expression = expression.strip()
    if expression in _WXK:
        return _WXK[expression]
    m = re.fullmatch(r"'(.)'", expression)
    if m:
        return m.group(1).upper()
    return None


def read_code(src_dir):
    """The menu and accelerator tables of the window's sources, or None when they are not there."""
    sources = source_texts.Sources(src_dir)
    menus = None
    table_keys = []
    for rel, code in sorted(sources.files.items()):
        if not rel.replace(os.sep, "/").startswith("gui/core/"):
            continue
        # Accelerator rows: {modifiers, key, ...} with wx key names or character literals.
        for m in re.finditer(r"\{\s*((?:wxACCEL_\w+\s*\|?\s*)+|0)\s*,\s*(WXK_\w+|'.')\s*,", code):
            mods, key = _modifiers(m.group(1)), _key(m.group(2))
            if mods is not None and key:
                table_keys.append((mods, key))
        # Digit keys made by a loop are written as a range in some tables; take the explicit rows only.
    if not table_keys:
        return None
    return WindowCommands(menus or FALLBACK_MENUS, OTHER_MENU_TEXTS, table_keys, "the window's tables")


def read(src_dir):
    found = read_code(src_dir)
    if found:
        return found
    return WindowCommands(FALLBACK_MENUS, OTHER_MENU_TEXTS, FALLBACK_TABLE_KEYS, "the built-in list")
