"""Checks the operator's guides docs/documentation-{lang}.html against the window's commands:
every menu command (in the guide's language, as the catalogue translates it) and every key of
the menus and of the window's accelerator table appear in each guide, keys written as
<kbd>...</kbd>. Also checks what a screen-reader user relies on: the page language, one h1,
headings without skipped levels, no tables used for layout, a text for every image.

    python3 scripts/i18n/guide_coverage.py SRC_DIR DOCS_DIR LOCALE_DIR
"""
import html
import html.parser
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_texts  # noqa: E402
import window_commands  # noqa: E402

LANGUAGES = ("en", "de", "fr")


class GuideReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []
        self.kbd = []
        self.headings = []
        self.tables = 0
        self.images_without_text = 0
        self.lang = None
        self._in_kbd = False
        self._heading = None
        self._skip = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "html":
            self.lang = attrs.get("lang")
        if tag in ("style", "script"):
            self._skip += 1
        if tag == "kbd":
            self._in_kbd = True
            self.kbd.append("")
        if re.fullmatch(r"h[1-6]", tag):
            self._heading = [int(tag[1]), ""]
        if tag == "table":
            self.tables += 1
        if tag == "img" and not attrs.get("alt"):
            self.images_without_text += 1
        if tag in ("li", "p", "br", "h1", "h2", "h3", "h4", "td", "th", "section", "div"):
            self.text.append(" ")

    def handle_endtag(self, tag):
        if tag in ("style", "script"):
            self._skip -= 1
        if tag == "kbd":
            self._in_kbd = False
        if re.fullmatch(r"h[1-6]", tag) and self._heading:
            self.headings.append(tuple(self._heading))
            self._heading = None

    def handle_data(self, data):
        if self._skip:
            return
        self.text.append(data)
        if self._in_kbd:
            self.kbd[-1] += data
        if self._heading:
            self._heading[1] += data

    def plain_text(self):
        return re.sub(r"\s+", " ", "".join(self.text))


_KEY_SPELLINGS = {"del": "delete", "return": "enter", "esc": "escape", "period": ".", "pgup": "pageup",
                  "pgdn": "pagedown", "strg": "ctrl", "umschalt": "shift", "maj": "shift"}
_MODIFIERS = ("ctrl", "alt", "shift")


def key_id(text):
    """A key text ("Ctrl+Shift+N", "Alt+Shift+Left", "Del") as (modifier set, key)."""
    parts = [p.strip().lower() for p in re.split(r"\+(?=.)", text.strip())]
    parts = [_KEY_SPELLINGS.get(p, p) for p in parts]
    modifiers = frozenset(p for p in parts[:-1] if p in _MODIFIERS)
    return modifiers, parts[-1]


def mnemonic_free(label):
    return label.replace("&&", "\0").replace("&", "").replace("\0", "&")


def check_guide(path, lang, commands, keys, translations):
    failures = []
    reader = GuideReader()
    with open(path, encoding="utf-8") as f:
        reader.feed(f.read())
    text = reader.plain_text()
    written_keys = {key_id(k) for k in reader.kbd}

    for command in commands:
        shown = translations.get(command, command) if lang != "en" else command
        label = mnemonic_free(shown)
        if label not in text:
            failures.append("%s: the menu command %r (%r) is not described" % (path, command, label))
    for key in keys:
        if key_id(key) not in written_keys:
            failures.append("%s: the key %s is not described (as <kbd>%s</kbd>)" % (path, key, key))

    if reader.lang != lang:
        failures.append("%s: <html lang=%r>, expected %r" % (path, reader.lang, lang))
    levels = [level for level, _ in reader.headings]
    if levels.count(1) != 1:
        failures.append("%s: %d level-1 headings, expected one" % (path, levels.count(1)))
    for before, after in zip(levels, levels[1:]):
        if after > before + 1:
            failures.append("%s: a level-%d heading follows a level-%d heading" % (path, after, before))
    if reader.tables:
        failures.append("%s: %d tables; the guide uses headings and lists" % (path, reader.tables))
    if reader.images_without_text:
        failures.append("%s: %d images without alt text" % (path, reader.images_without_text))
    return failures, len(commands), len(keys)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    src_dir, docs_dir, locale_dir = argv[1:]
    table = window_commands.read(src_dir)
    commands = table.menu_texts()
    keys = table.all_keys()
    failures = []
    for lang in LANGUAGES:
        path = os.path.join(docs_dir, "documentation-%s.html" % lang)
        if not os.path.isfile(path):
            failures.append("%s is missing" % path)
            continue
        translations = {}
        if lang != "en":
            po = os.path.join(locale_dir, lang, "LC_MESSAGES", "zentavo.po")
            translations = {k: v for k, (v, fuzzy) in source_texts.read_po(po).items() if v and not fuzzy}
        found, n_commands, n_keys = check_guide(path, lang, commands, keys, translations)
        failures.extend(found)
        print("%s: %d menu commands, %d keys, %d missing" % (os.path.basename(path), n_commands, n_keys,
                                                             len(found)))
    print("commands and keys read from %s" % table.origin)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
