/*
 * Pins down the INI dialect on strings in memory, without touching a file. Text goes through parse
 * into a document, is looked up by section and key, and comes out again through serialize;
 * malformed text ends in an IniError that carries the line number. What serialize writes must
 * parse back to the same values, including those with line breaks.
 */
#include "config/ini_document.h"

#include <gtest/gtest.h>

using zentavo::config::IniDocument;
using zentavo::config::IniError;

// Comment signs count only at the start of a line, so "; x # y" stays in the value. Indented lines
// continue the value above without their indent, and the blank line between is kept, giving
// "a\n\nb\nc". A header runs to its last bracket, what follows is ignored, and LF, CRLF and a lone
// CR each end a line.
TEST(IniDocument, ReadsTheDialect) {
    const std::string text =
        "# comment\n"
        "; another\n"
        "[General]\n"
        "Theme = dark\n"
        "  # indented comment\n"
        "name = Deck ; x # y\n"
        "file: C:\\a.wav\n"
        "url = http://a/%20b %(x)s\n"
        "quoted = \"x\"\n"
        "empty =\n"
        "multi = a\n"
        "\n"
        "\tb\n"
        "   c\n"
        "[a]b]\n"
        "k=v\r\n"
        "[Deck1] junk\r"
        "x = 1\n";
    const IniDocument doc = IniDocument::parse(text);
    EXPECT_EQ(doc.section_names(), (std::vector<std::string>{"General", "a]b", "Deck1"}));
    EXPECT_EQ(doc.get("General", "theme"), "dark");
    EXPECT_EQ(doc.get("General", "THEME"), "dark");
    EXPECT_EQ(doc.get("General", "name"), "Deck ; x # y");
    EXPECT_EQ(doc.get("General", "file"), "C:\\a.wav");
    EXPECT_EQ(doc.get("General", "url"), "http://a/%20b %(x)s");
    EXPECT_EQ(doc.get("General", "quoted"), "\"x\"");
    EXPECT_EQ(doc.get("General", "empty"), "");
    EXPECT_EQ(doc.get("General", "multi"), "a\n\nb\nc");
    EXPECT_EQ(doc.get("a]b", "k"), "v");
    EXPECT_EQ(doc.get("Deck1", "x"), "1");
    EXPECT_EQ(doc.get("general", "theme"), std::nullopt);  // section names are case-sensitive
    EXPECT_EQ(doc.get("General", "missing"), std::nullopt);
}

// DEFAULT applies although it stands after A: one own key and two inherited make three items.
// Writing puts DEFAULT first and does not copy its keys into A.
TEST(IniDocument, DefaultSectionIsInheritedByExistingSections) {
    const IniDocument doc = IniDocument::parse("[A]\nown = 2\n[DEFAULT]\nshared = 1\nmore = 3\n");
    EXPECT_EQ(doc.get("A", "shared"), "1");
    EXPECT_EQ(doc.get("A", "more"), "3");
    EXPECT_EQ(doc.get("Missing", "shared"), std::nullopt);
    EXPECT_EQ(doc.items("A").size(), 3u);
    EXPECT_EQ(doc.serialize(), "[DEFAULT]\nshared = 1\nmore = 3\n\n[A]\nown = 2\n\n");
}

// Messages may end up in a log, so they name the fault and the line but must not quote the line;
// the word "secret" stands for such content.
TEST(IniDocument, ReportsFaultsWithTheirLineButNotTheLineText) {
    struct Case {
        const char* text;
        int line;
        const char* fragment;
    };
    // "[]" has no name and is no header, so it is reported as text before the first section.
    const Case cases[] = {
        {"[G]\nTheme = a\ntheme = b\n", 3, "key 'theme' occurs twice in section 'G'"},
        {"[G]\na = 1\n[G]\n", 3, "section 'G' occurs twice"},
        {"[DEFAULT]\na = 1\n[G]\n[DEFAULT]\nb = 2\n", 4, "section 'DEFAULT' occurs twice"},
        {"[DEFAULT]\n[DEFAULT]\n", 2, "section 'DEFAULT' occurs twice"},
        {"credentials = user:secret\n[G]\n", 1, "before the first section header"},
        {"[G]\njust words secret\n", 2, "not a section, key or comment"},
        {"[G]\n = value\n", 2, "empty key"},
        {"[]\n", 1, "before the first section header"},
    };
    for (const auto& c : cases) {
        try {
            IniDocument::parse(c.text);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const IniError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(IniDocument::parse("[G]\na = \xC3\x28\n"), IniError);      // broken UTF-8
    EXPECT_THROW(IniDocument::parse("[G]\na = \xED\xA0\x80\n"), IniError);  // surrogate
    // A byte order mark at the start is skipped.
    EXPECT_NO_THROW(IniDocument::parse("\xEF\xBB\xBF[G]\na = Fran\xC3\xA7" "ais\n"));
}

TEST(IniDocument, WritesLayoutAndSurvivesLineBreaksInValues) {
    IniDocument doc;
    doc.set("General", "Theme", "dark");
    doc.set("General", "empty", "");
    doc.set("Recorder", "format", "wav");
    doc.set("General", "theme", "light");  // keeps its place
    // CRLF, CR and LF each become one break. Continuation lines get a tab, and an empty line is
    // written as a lone tab so that it stays part of the value.
    doc.set("Notes", "text", "one\r\ntwo\rthree\n\nfive");
    EXPECT_EQ(doc.serialize(),
              "[General]\ntheme = light\nempty = \n\n"
              "[Recorder]\nformat = wav\n\n"
              "[Notes]\ntext = one\n\ttwo\n\tthree\n\t\n\tfive\n\n");
    // A CR inside a value used to make the next load fail; now it reads back as a line break.
    const IniDocument again = IniDocument::parse(doc.serialize());
    EXPECT_EQ(again.get("Notes", "text"), "one\ntwo\nthree\n\nfive");
    // Writing the parsed text again changes nothing, so repeated saves do not drift.
    EXPECT_EQ(again.serialize(), doc.serialize());
}

TEST(IniDocument, LongValuesRoundTrip) {
    IniDocument doc;
    const std::string long_value(100000, 'v');
    doc.set("Deck1Effects", "vst_1_params", long_value);
    EXPECT_EQ(IniDocument::parse(doc.serialize()).get("Deck1Effects", "vst_1_params"), long_value);
}
