// The menu table and the shortcut table without a display: the shape of the six menus, the
// keys both tables share, the label rules and the escaping of names, and the step rules of the
// volume, balance and master keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/offline_mixer.h"
#include "gui/core/menu_table.h"
#include "gui/core/project_properties_model.h"
#include "gui/core/shortcut_table.h"

namespace zentavo::gui {
namespace {

// Compares the menu rows, the shortcut entries and the label and step functions with literal
// expected values, so an edit to either table has to be matched here. The two tables meet as text:
// shortcut_text() turns an entry into a string such as "Ctrl+Tab", which is compared with the
// accelerator strings of the menu rows. The tests fetch the tables for themselves and share no
// state, so their order does not matter. The last test leaves the tables and checks on a mixer
// when applying a record of values reports a change.
struct MenuShape {
    int rows = 0;
    int separators = 0;
};

TEST(MenuTable, SixMenusWithTheirRowsSeparatorsSuffixesAndKeys) {
    const auto menus = menu_bar_table();
    std::vector<std::string> titles;
    // The map sorts by title, so the order of the menus is checked through the titles vector
    // instead.
    std::map<std::string, MenuShape> shapes;
    int accelerators = 0, ellipses = 0;
    for (const MenuSpec& menu : menus) {
        titles.emplace_back(menu.title);
        // The first access creates a zeroed tally; two menus with the same title would add up in
        // one.
        MenuShape& shape = shapes[menu.title];
        for (const MenuRow& row : menu.rows) {
            if (row.kind == MenuRowKind::separator) {
                ++shape.separators;
                continue;
            }
            ++shape.rows;
            // A row without a key holds an empty string, not null, since this reads its first
            // character.
            if (*row.accelerator) ++accelerators;
            if (row.ellipsis) ++ellipses;
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Deck", "&Playback", "&View", "&Tools", "&Help"}));
    // The pairs are {rows, separators}. The rows add up to 9 + 14 + 7 + 3 + 5 + 3 = 41, so with 31
    // accelerators ten rows have no key.
    const std::map<std::string, std::pair<int, int>> expected{{"&File", {9, 3}}, {"&Deck", {14, 3}},
                                                              {"&Playback", {7, 1}}, {"&View", {3, 1}},
                                                              {"&Tools", {5, 2}}, {"&Help", {3, 1}}};
    for (const auto& [title, counts] : expected) {
        EXPECT_EQ(shapes[title].rows, counts.first) << title;
        EXPECT_EQ(shapes[title].separators, counts.second) << title;
    }
    EXPECT_EQ(accelerators, 31);
    EXPECT_EQ(ellipses, 17);

    // The Deck and Playback items carry no mnemonic; the two mode-like toggles keep theirs.
    for (const MenuSpec& menu : menus) {
        // The std::string makes this compare characters; two plain char pointers would compare
        // addresses.
        if (std::string(menu.title) != "&Deck" && std::string(menu.title) != "&Playback") continue;
        for (const MenuRow& row : menu.rows) EXPECT_EQ(std::string(row.text).find('&'), std::string::npos) << row.text;
    }
    // Created disabled: Unload Deck and Start Recording Deck; ticked: Status Bar.
    EXPECT_EQ(find_menu_row(MenuCommand::unload_deck)->initial, InitialState::disabled);
    EXPECT_EQ(find_menu_row(MenuCommand::record_deck)->initial, InitialState::disabled);
    EXPECT_EQ(find_menu_row(MenuCommand::toggle_statusbar)->kind, MenuRowKind::check);
    EXPECT_EQ(find_menu_row(MenuCommand::toggle_level_meter)->initial, InitialState::ticked_by_level_setting);
    EXPECT_EQ(find_menu_row(MenuCommand::options)->standard, StandardCommand::preferences);
    EXPECT_EQ(find_menu_row(MenuCommand::website)->standard, StandardCommand::none);
    // "Jump to time" opens a dialog without " …"; "New Deck" has one without a dialog.
    EXPECT_FALSE(find_menu_row(MenuCommand::jump_to_time)->ellipsis);
    EXPECT_TRUE(find_menu_row(MenuCommand::new_deck)->ellipsis);
}

TEST(MenuTable, LabelsJoinTheTranslationTheSuffixAndTheKeyAfterATab) {
    EXPECT_EQ(compose_menu_label("&New Project", true, "Ctrl+N"), "&New Project \u2026\tCtrl+N");
    EXPECT_EQ(compose_menu_label("&Neues Projekt", true, "Ctrl+N"), "&Neues Projekt \u2026\tCtrl+N");
    // An empty key drops the tab as well, so the label ends with the suffix.
    EXPECT_EQ(compose_menu_label("Project &Properties", true, ""), "Project &Properties \u2026");
    EXPECT_EQ(compose_menu_label("Toggle Mute", false, "Ctrl+M"), "Toggle Mute\tCtrl+M");
    EXPECT_EQ(menu_row_label(*find_menu_row(MenuCommand::stop_active)), "Stop active deck\tCtrl+Shift+.");
    EXPECT_EQ(menu_row_label(*find_menu_row(MenuCommand::exit)), "E&xit\tAlt+F4");

    // The state swaps the first word alone; the mnemonic letter and the key stay, so the same
    // keystrokes start and stop.
    EXPECT_EQ(record_menu_label(false), "Start &Recording\tCtrl+R");
    EXPECT_EQ(record_menu_label(true), "Stop &Recording\tCtrl+R");
    EXPECT_EQ(stream_menu_label(false), "Start &Livestream\tF8");
    EXPECT_EQ(stream_menu_label(true), "Stop &Livestream\tF8");
}

TEST(MenuTable, NamesFromDataNeverBecomeMnemonicsOrAccelerators) {
    // Pairs of name and expected label. An ampersand is doubled, and a tab, line feed or carriage
    // return becomes one space, as text after a tab would be read as a key. Nothing is trimmed:
    // "two\nlines\r" keeps the space its last character turned into.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Rock & Roll.mp3", "Rock && Roll.mp3"},
        {"&&", "&&&&"},
        {"Show\tCtrl+Q", "Show Ctrl+Q"},
        {"two\nlines\r", "two lines "},
        {"Caf\u00e9 \u2192 Bar", "Caf\u00e9 \u2192 Bar"},
        {"", ""},
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(escape_menu_name(name), label) << name;

    // The stop label's mnemonic goes to the same letter as the start label's, in any language.
    EXPECT_EQ(with_mnemonic("Stop Livestream", 'L'), "Stop &Livestream");
    // The first matching letter gets the mark whatever its case, and keeps its case: 'L' marks the
    // small l of "le". An ampersand already in the text is doubled first, and a text without the
    // letter comes back unmarked.
    EXPECT_EQ(with_mnemonic("Livestream stoppen", 'L'), "&Livestream stoppen");
    EXPECT_EQ(with_mnemonic("arr\u00eater le flux", 'L'), "arr\u00eater &le flux");
    EXPECT_EQ(with_mnemonic("Rock & live", 'L'), "Rock && &live");
    EXPECT_EQ(with_mnemonic("Stopp", 'L'), "Stopp");
}

TEST(ShortcutTable, FortyNineEntriesInOrderWithoutDuplicateKeys) {
    const auto table = window_shortcut_table();
    // Stops the test on a wrong size, because the code below indexes up to entry 43.
    ASSERT_EQ(table.size(), 49u);
    // Entries 0 to 9 are the plain digits and 10 to 19 the same digits with Shift. The digit 0
    // stands last in its row, so it selects index 9; entry 13 is Shift+4 with argument 13.
    for (int i = 0; i < 20; ++i) {
        const ShortcutEntry& e = table[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.command, ShortcutCommand::deck_by_index);
        EXPECT_EQ(e.argument, i);
        EXPECT_EQ(e.modifiers, i < 10 ? SHORTCUT_NONE : SHORTCUT_SHIFT);
        EXPECT_EQ(e.character, "1234567890"[i % 10]);
    }
    std::vector<std::string> keys;
    for (const ShortcutEntry& e : table) keys.push_back(shortcut_text(e));
    // The 29 entries after the digits, compared in table order.
    const std::vector<std::string> rest(keys.begin() + 20, keys.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "Ctrl+Tab", "Ctrl+Shift+Tab", "F3", "F4", "F5", "F7", "Ctrl+M", "Ctrl+L", "Ctrl+R",
                        "Ctrl+Shift+R", "F6", "Ctrl+F", "Ctrl+U", "Ctrl+D", "F2", "Del", "Ctrl+Shift+N", "Shift+Del",
                        "Ctrl+Up", "Ctrl+Down", "Ctrl+Left", "Ctrl+Right", "Ctrl+Shift+Up", "Ctrl+Shift+Down",
                        "Alt+Right", "Alt+Left", "Alt+Shift+Right", "Alt+Shift+Left", "Ctrl+J"}));
    // Entry 38 is number 18 of the list above, counted from 0: Ctrl+Up. In the same way 40 is
    // Ctrl+Left and 43 is Ctrl+Shift+Down.
    EXPECT_EQ(table[38].argument, +5);
    EXPECT_EQ(table[40].argument, -5);
    EXPECT_EQ(table[43].command, ShortcutCommand::master_volume);
    EXPECT_EQ(table[43].argument, -5);
    // A set drops repeats, so the sizes match only if the 49 window keys and the 2 fall-backs are
    // 51 different texts.
    std::set<std::string> unique(keys.begin(), keys.end());
    for (const ShortcutEntry& e : menu_fallback_shortcuts()) unique.insert(shortcut_text(e));
    EXPECT_EQ(unique.size(), keys.size() + menu_fallback_shortcuts().size());
}

TEST(ShortcutTable, SharedKeysAndTheMenuKeysTheToolkitMisses) {
    std::set<std::string> window_keys;
    for (const ShortcutEntry& e : window_shortcut_table()) window_keys.insert(shortcut_text(e));
    std::set<std::string> shared, menu_only;
    // The conditional picks one of the two sets by reference, so the insert lands in the set
    // itself.
    for (const MenuSpec& menu : menu_bar_table())
        for (const MenuRow& row : menu.rows)
            if (*row.accelerator) (window_keys.count(row.accelerator) ? shared : menu_only).insert(row.accelerator);
    EXPECT_EQ(shared, (std::set<std::string>{"Ctrl+Shift+N", "Shift+Del", "Ctrl+F", "Ctrl+U", "Ctrl+D", "F2", "Del",
                                             "Ctrl+Shift+R", "Ctrl+L", "Ctrl+M", "Ctrl+R", "Ctrl+J"}));
    // 12 shared and 19 menu-only keys make 31, the number of accelerators counted in the first
    // test, so no two menu rows have the same key.
    EXPECT_EQ(menu_only.size(), 19u);
    // The two fall-backs are menu keys, and their rows are the ones they act for.
    const auto fallbacks = menu_fallback_shortcuts();
    ASSERT_EQ(fallbacks.size(), 2u);
    EXPECT_EQ(shortcut_text(fallbacks[0]), find_menu_row(MenuCommand::stop_active)->accelerator);
    EXPECT_EQ(shortcut_text(fallbacks[1]), find_menu_row(MenuCommand::website)->accelerator);
    EXPECT_TRUE(menu_only.count(shortcut_text(fallbacks[0])) && menu_only.count(shortcut_text(fallbacks[1])));
}

TEST(ShortcutSteps, StepsStartFromTheWholePercentageShown) {
    // 0.29 * 100 comes out slightly below 29 in floating point. Cutting it off would give 28 and
    // then 33; rounding first gives 29 and then 34.
    EXPECT_EQ(stepped_percent(0.29, +5, 0, 100), 34);
    EXPECT_EQ(stepped_percent(1.0, +5, 0, 100), 100);
    EXPECT_EQ(stepped_percent(0.0, -5, 0, 100), 0);
    EXPECT_EQ(stepped_percent(-1.0, -5, -100, 100), -100);
    EXPECT_EQ(stepped_percent(0.804, +5, 0, 100), 85);
    // Repeated steps from 0 reach every multiple of 5 exactly, through the stored fraction.
    for (const int delta : {+5, -5}) {
        double stored = 0.0;
        // Twenty steps of 5 end exactly at the limit of 100 or -100, so clamping cannot hide a
        // step that went wrong.
        for (int step = 1; step <= 20; ++step) {
            const int value = stepped_percent(stored, delta, -100, 100);
            ASSERT_EQ(value, step * delta);
            // Stored as a fraction, as the next step will read it; an error here would carry over
            // into the following steps.
            stored = value / 100.0;
        }
    }
}

TEST(ShortcutSteps, SpokenTexts) {
    EXPECT_EQ(deck_volume_text("Deck 1", 100), "Deck 1: Volume 100%");
    // The sign chooses the side and the number is spoken without it; 0 has a text of its own with
    // no percentage.
    EXPECT_EQ(deck_balance_text("Deck 1", 5), "Deck 1: Balance Right 5%");
    EXPECT_EQ(deck_balance_text("Deck 1", 0), "Deck 1: Balance Center");
    EXPECT_EQ(deck_balance_text("Deck 1", -100), "Deck 1: Balance Left 100%");
    EXPECT_EQ(mute_toggle_text("Deck 1", true), "Mute Deck 1 on");
    EXPECT_EQ(loop_toggle_text("Deck 1", false), "Loop Deck 1 off");
    EXPECT_EQ(deck_not_available_text(), "Deck not available");
    EXPECT_EQ(no_decks_available_text(), "No decks available");
    // A deck name is a value, never a format.
    EXPECT_EQ(deck_volume_text("{0} {}", 5), "{0} {}: Volume 5%");
}

TEST(ProjectProperties, AnUnchangedRecordWritesNothingAndAChangedOneEveryValue) {
    test::OfflineMixer rig{2};
    audio::Mixer& mixer = *rig.mixer;
    // Starts from the mixer's own values, so the first apply finds no difference.
    ProjectAutomationValues values = automation_values_of(mixer);
    EXPECT_FALSE(apply_project_properties(mixer, values));
    values.crossfade_duration = 4.5;
    values.level_hold_time = 7.0;
    EXPECT_TRUE(apply_project_properties(mixer, values));
    EXPECT_EQ(automation_values_of(mixer), values);
    // The same record again: the mixer already holds it, so the result is false once more.
    EXPECT_FALSE(apply_project_properties(mixer, values));
}

}  // namespace
}  // namespace zentavo::gui
