/*
 * Turns one deck into the texts and enable flags the window shows. make_deck_view reads the deck
 * into a DeckView, and the text and menu rules work on that copy, so cells, panel and menus built
 * from one view agree. Cell texts are gathered into a DeckListRow, and two builds of the rows are
 * compared to find the cells that differ. A missing file outranks the deck's own state in the
 * status texts.
 */
#include "gui/core/deck_list_rules.h"

#include <cmath>
#include <filesystem>

#include "audio/mixer/deck.h"
#include "audio/sources/url_redaction.h"
#include "config/constants.h"
#include "gui/core/text_format.h"
#include "utils/i18n.h"
#include "utils/text_formats.h"

namespace zentavo::gui {

namespace {

const std::string ELLIPSIS = " \u2026";  // a blank and the ellipsis
const char* const RECORD_KEY = "\tCtrl+Shift+R";

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Cuts toward zero, so 29.9 gives 29 and -0.6 gives 0. NaN and the infinities have no whole number
// to convert to and count as 0.
long whole_part(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<long>(std::trunc(value));
}

// A deck in the error state counts as loaded here, so it can still be unloaded from the menus.
bool selected_and_loaded(const DeckView& deck) { return deck.state != "empty"; }

}  // namespace

// The handle must hold a deck, since it is dereferenced without a test.
DeckView make_deck_view(const DeckControls& deck, bool file_missing, bool recording) {
    return make_deck_view(*deck.handle(), file_missing, recording);
}

DeckView make_deck_view(const audio::Deck& deck, bool file_missing, bool recording) {
    DeckView view;
    view.deck_id = deck.deck_id();
    view.name = deck.name();
    view.state = std::string(deck.state());
    view.file_path = deck.file_path();
    view.is_stream = deck.is_stream();
    view.is_soundcard_input = deck.is_soundcard_input();
    view.soundcard_device_name = deck.soundcard_device_name().value_or("");
    view.output_device_id = deck.output_device_id();
    view.output_device_name = deck.output_device_name();
    view.intro_file = deck.intro_file();
    view.is_playing = deck.is_playing();
    view.is_paused = deck.is_paused();
    view.volume = deck.volume();
    view.balance = deck.balance();
    view.mute = deck.mute();
    view.loop = deck.loop();
    view.file_missing = file_missing;
    view.recording = recording;
    return view;
}

// Column 4 falls to the default, as does a number outside 1..4. The reference points into this row
// and lasts only as long as it does.
const std::string& DeckListRow::text(int column) const {
    switch (column) {
        case 1: return status;
        case 2: return name;
        case 3: return file;
        default: return output;
    }
}

// The order here must match the numbers in DeckListRow::text and changed_cells, where 0 is the
// check state.
std::array<DeckListColumn, DECK_LIST_COLUMNS> deck_list_columns() {
    return {{{utils::_("Play"), 80, true},
             {utils::_("Status"), 80, false},
             {utils::_("Deck"), -1, false},
             {utils::_("File"), -1, false},
             {utils::_("Output"), -1, false}}};
}

std::string shown_url(const std::string& url) { return audio::redact_url_userinfo(url); }

// The first match wins, so the order matters: a missing file hides the playing state, and the
// recorded case must come before plain playing. Recording shows only while the deck plays.
std::string deck_status_cell(const DeckView& deck) {
    if (deck.file_missing) return utils::_("missing");
    if (deck.state == "error") return utils::_("Error");
    if (deck.is_playing && deck.recording) return "\u25B6 \u23FA";
    if (deck.is_playing) return "\u25B6";
    if (deck.is_paused) return "\u23F8";
    if (deck.state != "empty") return "\u23F9";
    return {};
}

// The tests run in the order of deck_status_cell, so voice and symbol agree. The missing and error
// cells are words already and are reused.
std::string deck_status_spoken(const DeckView& deck) {
    if (deck.file_missing || deck.state == "error") return deck_status_cell(deck);
    if (deck.is_playing && deck.recording) return utils::_("Playing") + ", " + utils::_("Recording");
    if (deck.is_playing) return utils::_("Playing");
    if (deck.is_paused) return utils::_("Paused");
    return deck_state_word(deck.state);
}

// Without a path the cell stays blank, even for an input. The input and stream tests come before
// base_name, which would cut an address down to its last part.
std::string deck_file_cell(const DeckView& deck) {
    if (!deck.file_path || deck.file_path->empty()) return {};
    if (deck.is_soundcard_input) return format_text(utils::_("[Input] {}"), deck.soundcard_device_name);
    if (deck.is_stream) return shown_url(*deck.file_path);
    std::string text = base_name(*deck.file_path);
    if (deck.file_missing) text += " (" + utils::_("File missing") + ")";
    return text;
}

DeckListRow make_deck_list_row(const DeckView& deck) {
    DeckListRow row;
    row.playing = deck.is_playing;
    row.status = deck_status_cell(deck);
    row.status_spoken = deck_status_spoken(deck);
    row.name = deck.name;
    row.file = deck_file_cell(deck);
    row.output = deck.output_device_id ? deck.output_device_name : utils::_("Main device");
    return row;
}

// Rows past the end of the shorter list are not compared. If the deck in row 2 goes from loaded to
// playing, the result is {2, 0} for the check state and {2, 1} for the status symbol.
std::vector<CellChange> changed_cells(const std::vector<DeckListRow>& before, const std::vector<DeckListRow>& after) {
    std::vector<CellChange> changes;
    const std::size_t rows = std::min(before.size(), after.size());
    for (std::size_t r = 0; r < rows; ++r) {
        if (before[r] == after[r]) continue;
        const int row = static_cast<int>(r);
        if (before[r].playing != after[r].playing) changes.push_back({row, 0});
        for (int column = 1; column < DECK_LIST_COLUMNS; ++column)
            if (before[r].text(column) != after[r].text(column)) changes.push_back({row, column});
    }
    return changes;
}

std::string deck_state_word(const std::string& state) {
    if (state == "empty") return utils::_("Empty");
    if (state == "loaded") return utils::_("Loaded");
    if (state == "playing") return utils::_("Playing");
    if (state == "paused") return utils::_("Paused");
    if (state == "error") return utils::_("Error");
    return state;
}

// info is kept apart because the missing-file case replaces the whole first line but still needs
// the name. A playing /music/a.mp3 gives "Playing - a.mp3"; once missing, "Error - file not found:
// a.mp3" with the full path below.
std::string compose_deck_status(const DeckView& deck) {
    std::string text = deck_state_word(deck.state);
    std::string info;
    if (deck.file_path && !deck.file_path->empty()) {
        if (deck.is_soundcard_input)
            info = "[Input] " + deck.soundcard_device_name;
        else if (deck.is_stream)
            info = shown_url(*deck.file_path);
        else
            info = base_name(*deck.file_path);
        text += " - " + info;
    }
    if (deck.file_missing) {
        text = format_text(utils::_("Error - file not found: {}"), info.empty() ? utils::_("Unknown file") : info);
        text += "\n" + deck.file_path.value_or("");
    } else if (deck.state == "error" && !info.empty() && !deck.is_stream && !deck.is_soundcard_input) {
        // A local file in the error state is one whose audio did not decode.
        text += "\n" + utils::_("The audio could not be loaded");
    }
    if (deck.intro_file && !deck.intro_file->empty()) text += "\n" + utils::_("Intro") + ": " + base_name(*deck.intro_file);
    return text;
}

int slider_percent(double fraction) { return utils::fraction_to_percent(fraction); }

std::string volume_value_label(double value) { return std::to_string(whole_part(value)) + "%"; }

// The sign is judged after the cut, so -0.6 reads as centred rather than "Left 0%". A value of
// -29.8 becomes -29 and is shown as "Left 29%".
std::string balance_value_label(double value) {
    const long whole = whole_part(value);
    if (whole == 0) return utils::_("Center");
    if (whole < 0) return format_text(utils::_("Left {}%"), -whole);
    return format_text(utils::_("Right {}%"), whole);
}

std::string deck_record_label(bool recording) {
    return (recording ? utils::_("Stop Recording Deck") : utils::_("Start Recording Deck")) + RECORD_KEY;
}

DeckMenuEnables deck_menu_enables(const std::optional<DeckView>& deck, int position, int deck_count) {
    DeckMenuEnables e;
    const bool selected = deck.has_value();
    e.load_file = e.load_url = e.load_input = e.set_intro = selected;
    e.rename = e.delete_deck = e.deck_effects = e.output_devices = selected;
    e.clear_intro = selected && deck->intro_file && !deck->intro_file->empty();
    e.unload = selected && selected_and_loaded(*deck);
    e.move_up = selected && position > 0;
    // Position -1 would pass the upper bound alone, hence the lower one. With 3 decks, row 0 can
    // only move down and row 2 only up.
    e.move_down = selected && position >= 0 && position < deck_count - 1;
    e.record_deck = selected && selected_and_loaded(*deck) && !deck->file_missing;
    e.record_label = deck_record_label(selected && deck->recording);
    return e;
}

// The deck is given, so entries that need only a selection are enabled outright, and position must
// be a real row. The last flag puts a separator before its entry.
std::vector<DeckMenuEntry> deck_context_menu(const DeckView& deck, int position, int deck_count) {
    const bool loaded = selected_and_loaded(deck);
    const bool has_intro = deck.intro_file && !deck.intro_file->empty();
    return {
        {DeckAction::new_deck, utils::_("New Deck") + ELLIPSIS + "\tCtrl+Shift+N", true, false},
        {DeckAction::delete_deck, utils::_("Delete Deck") + "\tShift+Del", true, false},
        {DeckAction::move_up, utils::_("Move Deck Up"), position > 0, false},
        {DeckAction::move_down, utils::_("Move Deck Down"), position < deck_count - 1, false},
        {DeckAction::load_file, utils::_("Load File") + ELLIPSIS + "\tCtrl+F", true, true},
        {DeckAction::load_url, utils::_("Load URL") + ELLIPSIS + "\tCtrl+U", true, false},
        {DeckAction::load_input, utils::_("Load sound card input") + ELLIPSIS + "\tCtrl+D", true, false},
        {DeckAction::set_intro, utils::_("Set Intro File") + ELLIPSIS, true, true},
        {DeckAction::clear_intro, utils::_("Clear Intro File"), has_intro, false},
        {DeckAction::output_device, utils::_("Output Device"), true, false},
        {DeckAction::rename, utils::_("Rename Deck") + ELLIPSIS + "\tF2", true, true},
        {DeckAction::unload, utils::_("Unload Deck") + "\tDel", loaded, false},
        {DeckAction::effects, utils::_("Deck Audio Effects") + ELLIPSIS, true, false},
        {DeckAction::toggle_recording, deck_record_label(deck.recording), loaded && !deck.file_missing, true},
    };
}

std::string deck_added_text(const std::string& deck_name, int selected_row) {
    std::string position;
    if (selected_row < 0)
        position = utils::_("at last position");
    else if (selected_row == 0)
        position = utils::_("at first position");
    else
        position = format_text(utils::_("at position {}"), selected_row + 1);
    const std::string message = utils::_("Added {deck_name} {position} to deck list");
    // The pattern comes from the translation and is parsed at run time, so a damaged placeholder
    // throws; the parts are then joined plainly so the name and position are still in the text.
    try {
        return fmt::format(fmt::runtime(message), fmt::arg("deck_name", deck_name), fmt::arg("position", position));
    } catch (const fmt::format_error&) {
        return message + " " + deck_name + " " + position;
    }
}

std::string deck_limit_text() {
    return format_text(utils::_("No deck added: a project holds at most {} decks"), config::VALID_DECK_RANGE.max);
}

std::string deck_limit_entries_text(int count) {
    return format_text(utils::_("{} entries not added: a project holds at most {} decks"), count,
                       config::VALID_DECK_RANGE.max);
}

std::string deck_deleted_text(const std::string& deck_name) { return format_text(utils::_("Deleted {}"), deck_name); }

std::optional<std::string> delete_question(const DeckView& deck) {
    if (deck.state == "empty" && !deck.recording) return std::nullopt;
    return format_text(utils::_("Delete deck '{}'? Its loaded source will be unloaded."), deck.name);
}

// Selects the deck that moved up into the gap, or the new last one if the end was removed: with 2
// decks left, removing position 0 gives 0 and position 2 gives 1.
int position_after_delete(int removed_position, int remaining) {
    if (remaining <= 0) return -1;
    return std::min(std::max(removed_position, 0), remaining - 1);
}

// A text of blanks alone stops at the first search, so the second always finds a character. For "
// A B " first is 2 and last is 4, giving 3 characters with the inner blank kept.
std::optional<std::string> renamed_deck_name(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace zentavo::gui
