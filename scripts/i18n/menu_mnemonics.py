"""Checks the mnemonics of the translated menus: in every catalogue, the letters marked with "&"
in the menu bar's titles, and in each menu's rows, are all different, so Alt and a letter (or a
letter in the open menu) always reaches one command.

    python3 scripts/i18n/menu_mnemonics.py SRC_DIR LOCALE_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_texts  # noqa: E402
import window_commands  # noqa: E402


def mnemonic(label):
    m = re.search(r"&([^&])", label.replace("&&", ""))
    return m.group(1).lower() if m else None


def clashes(group_name, labels):
    seen = {}
    found = []
    for label in labels:
        letter = mnemonic(label)
        if letter is None:
            continue
        if letter in seen:
            found.append("%s: %r and %r both use the letter %r" % (group_name, seen[letter], label, letter))
        else:
            seen[letter] = label
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    table = window_commands.read(argv[1])
    failures = []
    languages = ["en"] + [os.path.basename(os.path.dirname(os.path.dirname(po)))
                          for po in source_texts.catalogues(argv[2])]
    for lang in languages:
        entries = {}
        if lang != "en":
            po = os.path.join(argv[2], lang, "LC_MESSAGES", "zentavo.po")
            entries = {k: v for k, (v, fuzzy) in source_texts.read_po(po).items() if v and not fuzzy}

        def shown(text):
            return entries.get(text, text)
        failures += clashes("%s menu bar" % lang, [shown(title) for title, _ in table.menus])
        for title, items in table.menus:
            failures += clashes("%s %s" % (lang, shown(title)), [shown(text) for text, _, _ in items if text])
        print("%s: %d menus checked" % (lang, len(table.menus)))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
