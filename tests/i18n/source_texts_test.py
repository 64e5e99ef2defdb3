"""The catalogue check on a small source tree: which texts it finds, and which catalogue faults it
reports."""
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "i18n"))
import source_texts  # noqa: E402

SOURCE = r'''
#include "utils/i18n.h"
namespace {
wxString tr_wx(const char* message) { return to_wx(utils::tr(message)); }
wxString menu_label(const char* text, bool ellipsis, const char* accelerator) {
    return to_wx(utils::_(text)) + accelerator;
}
struct Choice { const char* value; const char* label; const char* key; };
constexpr std::array<Choice, 2> CHOICES{{{"mixer", "Mixer Mode", "F3"}, {"solo", "Solo Mode", "F4"}}};
struct Row { int kind; const char* text; };
constexpr std::array ROWS{Row{1, "&New Project"}, Row{2, "Save Project &As"}};
inline constexpr const char* FILTER = "Project (*.ztvo)|*.ztvo";
constexpr std::array<const char*, 2> TITLES{"General", "Audio"};
}
void f(int n, const Choice& choice, const Row& row, int i) {
    label->SetLabel(tr_wx("Deck volume"));  // a comment with _("Not a text")
    menu_label("&Open Project", true, "Ctrl+O");
    status(format_text(utils::_("Loaded: {}"), name));
    status(utils::tr(n == 1 ? "{n} channel" : "{n} channels"));
    status(utils::_("Line one "
                    "and two\n"));
    add(utils::_(choice.label));
    add(utils::_(row.text));
    add(utils::_(FILTER));
    add(tr_wx(TITLES[i]));
}
'''


class ExtractionTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.dir.name, "src", "gui"))
        self.write("src/gui/window.cpp", SOURCE)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.dir.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))
        return path

    def test_finds_every_kind_of_translated_text(self):
        extraction = source_texts.extract(os.path.join(self.dir.name, "src"))
        self.assertEqual(extraction.unresolved, [])
        self.assertEqual(sorted(extraction.texts), sorted([
            "Deck volume", "&Open Project", "Loaded: {}", "{n} channel", "{n} channels", "Line one and two\n",
            "Mixer Mode", "Solo Mode", "&New Project", "Save Project &As", "Project (*.ztvo)|*.ztvo",
            "General", "Audio"]))

    def test_reports_a_call_it_cannot_explain(self):
        self.write("src/gui/other.cpp", "void g(std::string s) { show(utils::_(s + \"x\")); }\n")
        extraction = source_texts.extract(os.path.join(self.dir.name, "src"))
        self.assertEqual([arg for _, arg in extraction.unresolved], ['s + "x"'])

    def test_catalogue_faults(self):
        texts = {"Loaded: {}": ["a"], "Save Project &As": ["b"], "Mute {} on": ["c"], "Deck volume": ["d"],
                 "Enter URL:": ["e"], "Missing": ["f"], "{n} channels": ["g"]}
        po = self.write("de.po", r'''
            msgid ""
            msgstr "Content-Type: text/plain; charset=UTF-8\n"

            msgid "Loaded: {}"
            msgstr "Geladen: {}"

            msgid "Save Project &As"
            msgstr "Projekt speichern unter"

            msgid "Mute {} on"
            msgstr "Stummschaltung an"

            #, fuzzy
            msgid "Deck volume"
            msgstr "Deck-Lautstärke"

            msgid "Enter URL:"
            msgstr "URL eingeben"

            msgid "{n} channels"
            msgstr ""
            ''')
        failures = source_texts.check_catalogue(texts, po)
        joined = "\n".join(failures)
        self.assertEqual(len(failures), 6, joined)
        for expected in ("missing 'Missing'", "empty translation of '{n} channels'", "fuzzy translation of 'Deck volume'",
                         "fields ['{}'] of 'Mute {} on' are []", "'Save Project &As' has 1 mnemonic",
                         "'Enter URL:' and 'URL eingeben' differ in the closing colon"):
            self.assertIn(expected, joined)


if __name__ == "__main__":
    unittest.main()
