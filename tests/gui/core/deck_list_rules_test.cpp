// The deck list's row texts, the panel's status text, the value labels, the Deck menu's enable
// table and the context menu, as case tables.
#include "gui/core/deck_list_rules.h"

#include <gtest/gtest.h>

using namespace zentavo::gui;

namespace {

DeckView loaded(std::string path) {
    DeckView d;
    d.deck_id = 3;
    d.name = "Deck 3";
    d.state = "loaded";
    d.file_path = std::move(path);
    return d;
}

}  // namespace

// The last value of each row is the Status cell's accessible text: the state's word where the
// screen shows a symbol.
TEST(DeckListRowTest, CellTextsForEachKindOfDeck) {
    struct Case {
        const char* what;
        DeckView deck;
        DeckListRow row;
    };
    DeckView empty;
    empty.name = "Deck 1";
    DeckView missing = loaded("/shows/a b/Rock & Roll.wav");
    missing.state = "error";
    missing.file_missing = true;
    DeckView stream = loaded("http://dj:secret@radio.example:8000/live?x=1");
    stream.is_stream = true;
    DeckView input = loaded("soundcard:2");
    input.is_soundcard_input = true;
    input.soundcard_device_name = "USB Mic";
    input.output_device_id = 4;
    input.output_device_name = "Headphones";
    DeckView recording_playing = loaded("/x/show.mp3");
    recording_playing.state = "playing";
    recording_playing.is_playing = true;
    recording_playing.recording = true;
    DeckView playing = recording_playing;
    playing.recording = false;
    DeckView paused = loaded("/x/show.mp3");
    paused.state = "paused";
    paused.is_paused = true;
    DeckView error = loaded("/x/broken.mp3");
    error.state = "error";
    DeckView tricky = loaded("/x/t.wav");
    tricky.name = "A&B\t{}";

    const std::vector<Case> cases = {
        {"empty", empty, {false, "", "Deck 1", "", "Main device", "Empty"}},
        {"missing file", missing, {false, "missing", "Deck 3", "Rock & Roll.wav (File missing)", "Main device", "missing"}},
        {"stream, user info hidden", stream, {false, "\u23F9", "Deck 3", "http://***@radio.example:8000/live?x=1", "Main device", "Loaded"}},
        {"input on a chosen device", input, {false, "\u23F9", "Deck 3", "[Input] USB Mic", "Headphones", "Loaded"}},
        {"recorded while playing", recording_playing, {true, "\u25B6 \u23FA", "Deck 3", "show.mp3", "Main device", "Playing, Recording"}},
        {"playing", playing, {true, "\u25B6", "Deck 3", "show.mp3", "Main device", "Playing"}},
        {"paused", paused, {false, "\u23F8", "Deck 3", "show.mp3", "Main device", "Paused"}},
        {"error with file present", error, {false, "Error", "Deck 3", "broken.mp3", "Main device", "Error"}},
        {"name kept as data", tricky, {false, "\u23F9", "A&B\t{}", "t.wav", "Main device", "Loaded"}},
    };
    for (const auto& c : cases) EXPECT_EQ(make_deck_list_row(c.deck), c.row) << c.what;
}

TEST(DeckListRowTest, OnlyChangedCellsAreReported) {
    const std::vector<DeckListRow> before = {{false, "", "Deck 1", "", "Main device", ""}, {false, "\u23F9", "Deck 2", "a.wav", "Main device", ""}};
    auto after = before;
    after[1].playing = true;
    after[1].status = "\u25B6";
    const auto changes = changed_cells(before, after);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].row, 1);
    EXPECT_EQ(changes[0].column, 0);
    EXPECT_EQ(changes[1].column, 1);
    EXPECT_TRUE(changed_cells(before, before).empty());
}

TEST(DeckStatusTest, ComposerCases) {
    struct Case {
        const char* what;
        DeckView deck;
        std::string text;
    };
    DeckView empty;
    DeckView file = loaded("/music/song.wav");
    DeckView intro = file;
    intro.state = "playing";
    intro.intro_file = "/jingles/hello.mp3";
    DeckView missing = loaded("/music/gone.wav");
    missing.state = "error";
    missing.file_missing = true;
    missing.intro_file = "/jingles/hello.mp3";
    DeckView stream = loaded("https://u:p@host/stream");
    stream.is_stream = true;
    DeckView input = loaded("soundcard:1");
    input.is_soundcard_input = true;
    input.soundcard_device_name = "Line In";
    DeckView odd = loaded("/a.wav");
    odd.state = "buffering";
    DeckView undecodable = loaded("/music/noise.wav");
    undecodable.state = "error";
    DeckView failed_stream = stream;
    failed_stream.state = "error";
    const std::vector<Case> cases = {
        {"empty", empty, "Empty"},
        {"loaded file", file, "Loaded - song.wav"},
        {"intro line", intro, "Playing - song.wav\nIntro: hello.mp3"},
        {"missing file", missing, "Error - file not found: gone.wav\n/music/gone.wav\nIntro: hello.mp3"},
        {"stream", stream, "Loaded - https://***@host/stream"},
        {"input", input, "Loaded - [Input] Line In"},
        {"unknown state", odd, "buffering - a.wav"},
        {"undecodable file", undecodable, "Error - noise.wav\nThe audio could not be loaded"},
        {"stream in error", failed_stream, "Error - https://***@host/stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_deck_status(c.deck), c.text) << c.what;
}

TEST(DeckStatusTest, ValueLabelsAndRounding) {
    EXPECT_EQ(slider_percent(0.29), 29);
    EXPECT_EQ(slider_percent(-0.57), -57);
    EXPECT_EQ(slider_percent(0.125), 13);
    EXPECT_EQ(volume_value_label(slider_percent(0.29)), "29%");
    EXPECT_EQ(volume_value_label(100), "100%");
    EXPECT_EQ(balance_value_label(0), "Center");
    EXPECT_EQ(balance_value_label(0.7), "Center");
    EXPECT_EQ(balance_value_label(-57), "Left 57%");
    EXPECT_EQ(balance_value_label(100), "Right 100%");
}

TEST(DeckMenuTest, EnableTable) {
    struct Case {
        const char* what;
        std::optional<DeckView> deck;
        int position, count;
        DeckMenuEnables expected;
    };
    DeckView empty;
    DeckView file = loaded("/a.wav");
    file.intro_file = "/i.wav";
    DeckView missing = loaded("/gone.wav");
    missing.state = "error";
    missing.file_missing = true;
    DeckView recorded = loaded("/a.wav");
    recorded.recording = true;
    const std::string start = "Start Recording Deck\tCtrl+Shift+R";
    const std::string stop = "Stop Recording Deck\tCtrl+Shift+R";
    //                     file  url   input intro clear rename unload del   fx    up     down   rec    out
    const std::vector<Case> cases = {
        {"nothing selected", std::nullopt, -1, 0, {false, false, false, false, false, false, false, false, false, false, false, false, false, start}},
        {"empty first of three", empty, 0, 3, {true, true, true, true, false, true, false, true, true, false, true, false, true, start}},
        {"file with intro, middle", file, 1, 3, {true, true, true, true, true, true, true, true, true, true, true, true, true, start}},
        {"missing file, last", missing, 2, 3, {true, true, true, true, false, true, true, true, true, true, false, false, true, start}},
        {"recorded, only deck", recorded, 0, 1, {true, true, true, true, false, true, true, true, true, false, false, true, true, stop}},
    };
    for (const auto& c : cases) {
        const auto e = deck_menu_enables(c.deck, c.position, c.count);
        const auto& x = c.expected;
        EXPECT_EQ(std::vector<bool>({e.load_file, e.load_url, e.load_input, e.set_intro, e.clear_intro, e.rename, e.unload,
                                     e.delete_deck, e.deck_effects, e.move_up, e.move_down, e.record_deck, e.output_devices}),
                  std::vector<bool>({x.load_file, x.load_url, x.load_input, x.set_intro, x.clear_intro, x.rename, x.unload,
                                     x.delete_deck, x.deck_effects, x.move_up, x.move_down, x.record_deck, x.output_devices}))
            << c.what;
        EXPECT_EQ(e.record_label, x.record_label) << c.what;
    }
}

TEST(DeckMenuTest, ContextMenuEntries) {
    DeckView empty;
    const auto first = deck_context_menu(empty, 0, 10);
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(first[0].label, "New Deck \u2026\tCtrl+Shift+N");
    EXPECT_EQ(first[2].label, "Move Deck Up");
    EXPECT_FALSE(first[2].enabled);
    EXPECT_TRUE(first[3].enabled);
    EXPECT_FALSE(first[8].enabled);   // no intro
    EXPECT_FALSE(first[11].enabled);  // empty: nothing to unload
    EXPECT_FALSE(first[13].enabled);
    int separators = 0;
    for (const auto& e : first) separators += e.separator_before;
    EXPECT_EQ(separators, 4);
    EXPECT_TRUE(first[4].separator_before && first[7].separator_before && first[10].separator_before && first[13].separator_before);
    EXPECT_EQ(first[9].action, DeckAction::output_device);

    DeckView recorded = loaded("/a.wav");
    recorded.recording = true;
    const auto last = deck_context_menu(recorded, 9, 10);
    EXPECT_TRUE(last[2].enabled);
    EXPECT_FALSE(last[3].enabled);
    EXPECT_TRUE(last[11].enabled);
    EXPECT_EQ(last[13].label, "Stop Recording Deck\tCtrl+Shift+R");
    EXPECT_TRUE(last[13].enabled);
}

TEST(DeckEditingTest, SpokenTextsAndRules) {
    EXPECT_EQ(deck_added_text("Deck 11", -1), "Added Deck 11 at last position to deck list");
    EXPECT_EQ(deck_added_text("Deck 11", 0), "Added Deck 11 at first position to deck list");
    EXPECT_EQ(deck_added_text("Deck 11", 3), "Added Deck 11 at position 4 to deck list");
    EXPECT_EQ(deck_added_text("{position} & {}", 0), "Added {position} & {} at first position to deck list");
    EXPECT_EQ(deck_deleted_text("A{}B"), "Deleted A{}B");

    DeckView empty;
    empty.name = "Deck 11";
    EXPECT_FALSE(delete_question(empty));
    DeckView recorded_empty = empty;
    recorded_empty.recording = true;
    EXPECT_TRUE(delete_question(recorded_empty));
    EXPECT_EQ(delete_question(loaded("/a.wav")).value_or(""), "Delete deck 'Deck 3'? Its loaded source will be unloaded.");

    EXPECT_EQ(position_after_delete(2, 5), 2);
    EXPECT_EQ(position_after_delete(5, 5), 4);
    EXPECT_EQ(position_after_delete(0, 0), -1);

    EXPECT_EQ(renamed_deck_name("  Morning show \t").value_or("?"), "Morning show");
    EXPECT_FALSE(renamed_deck_name("   "));
    EXPECT_FALSE(renamed_deck_name(""));
}
