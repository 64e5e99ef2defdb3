// The deck list's and the active-deck panel's texts and enable rules, free of the toolkit: the
// five cells of a deck's row, the panel's status text, the value labels, the Deck menu's enable
// table, the deck context menu's entries and the spoken texts of the deck-list edits.
// Every text taken from a deck (its name, a stream URL) is data: a URL's user info is hidden
// before it is shown or spoken, and names are passed as values, never as formats.
// Threads: pure functions over a snapshot of one deck (DeckView).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/deck_controls.h"

namespace zentavo::audio {
class Deck;
}

namespace zentavo::gui {

/// What the list and the panel show of one deck, read once on the GUI thread.
struct DeckView {
    int deck_id = -1;
    std::string name;
    std::string state = "empty";  ///< "empty", "loaded", "playing", "paused", "error"
    std::optional<std::string> file_path;
    bool is_stream = false;
    bool is_soundcard_input = false;
    std::string soundcard_device_name;
    std::optional<int> output_device_id;
    std::string output_device_name;
    std::optional<std::string> intro_file;
    bool is_playing = false;
    bool is_paused = false;
    double volume = 1.0;
    double balance = 0.0;
    bool mute = false;
    bool loop = false;
    bool file_missing = false;  ///< the deck's local file is gone
    bool recording = false;     ///< the mixer records this deck
};

/// Reads a deck; the missing-file and recording facts come from the caller.
DeckView make_deck_view(const audio::Deck& deck, bool file_missing, bool recording);
DeckView make_deck_view(const DeckControls& deck, bool file_missing, bool recording);

/// The five cells of a deck's row, in column order: Play, Status, Deck, File, Output.
struct DeckListRow {
    bool playing = false;
    std::string status;
    std::string name;
    std::string file;
    std::string output;
    std::string status_spoken;  ///< what a screen reader reads for the Status cell (not shown)
    bool operator==(const DeckListRow&) const = default;
    /// The text of column 1..4 (column 0 is the check state).
    const std::string& text(int column) const;
};

inline constexpr int DECK_LIST_COLUMNS = 5;
/// Column headings (translated) and widths; -1 means automatic.
struct DeckListColumn {
    std::string heading;
    int width;
    bool checkbox;
};
std::array<DeckListColumn, DECK_LIST_COLUMNS> deck_list_columns();

/// A stream URL as it may be shown, logged or spoken: its user info hidden.
std::string shown_url(const std::string& url);
/// The Status cell: "missing", "Error", the play/record symbols, or empty for an empty deck.
std::string deck_status_cell(const DeckView& deck);
/// The Status cell as a screen reader reads it: the state's word in place of a symbol
/// ("Playing", "Paused", "Loaded", "Empty"; "Playing, Recording" while recorded).
std::string deck_status_spoken(const DeckView& deck);
/// The File cell: empty, "[Input] {}", the (shown) URL, or the base name with " (File missing)".
std::string deck_file_cell(const DeckView& deck);
DeckListRow make_deck_list_row(const DeckView& deck);

/// One cell whose text (or check state, column 0) differs between two builds of the list.
struct CellChange {
    int row;
    int column;
};
/// The cells that changed between two lists of rows of the same length.
std::vector<CellChange> changed_cells(const std::vector<DeckListRow>& before, const std::vector<DeckListRow>& after);

/// The translated state word: "Empty", "Loaded", "Playing", "Paused", "Error"; others unchanged.
std::string deck_state_word(const std::string& state);
/// The panel's status text: "State - info", the missing-file error with the path on its own
/// line, then "Intro: {}" on a line of its own when the deck has an intro clip.
std::string compose_deck_status(const DeckView& deck);

/// Sliders and labels share one rounding: the nearest whole percent.
int slider_percent(double fraction);
/// "29%" for 29 (the whole-number part of the value).
std::string volume_value_label(double value);
/// "Center", "Left {}%" or "Right {}%" (the whole-number part of the value).
std::string balance_value_label(double value);

/// The Deck menu's enable table for the selected deck (none: nothing selected).
struct DeckMenuEnables {
    bool load_file = false;
    bool load_url = false;
    bool load_input = false;
    bool set_intro = false;
    bool clear_intro = false;
    bool rename = false;
    bool unload = false;
    bool delete_deck = false;
    bool deck_effects = false;
    bool move_up = false;
    bool move_down = false;
    bool record_deck = false;
    bool output_devices = false;
    /// "Start Recording Deck\tCtrl+Shift+R" or "Stop Recording Deck\tCtrl+Shift+R".
    std::string record_label;
};
DeckMenuEnables deck_menu_enables(const std::optional<DeckView>& deck, int position, int deck_count);
/// "Start Recording Deck" or "Stop Recording Deck", TAB, "Ctrl+Shift+R".
std::string deck_record_label(bool recording);

/// What choosing a context-menu entry does.
enum class DeckAction {
    new_deck,
    delete_deck,
    move_up,
    move_down,
    load_file,
    load_url,
    load_input,
    set_intro,
    clear_intro,
    output_device,  ///< the entry is the output-device submenu
    rename,
    unload,
    effects,
    toggle_recording,
};
struct DeckMenuEntry {
    DeckAction action;
    std::string label;
    bool enabled;
    bool separator_before;
};
/// The 14 entries of the deck context menu for the captured deck at `position` of `deck_count`.
std::vector<DeckMenuEntry> deck_context_menu(const DeckView& deck, int position, int deck_count);

/// "Added {deck_name} {position} to deck list" for a deck created at the selected row
/// (-1: appended).
std::string deck_added_text(const std::string& deck_name, int selected_row);
/// What New Deck says when the list already holds the most decks a project keeps (128).
std::string deck_limit_text();
/// The same word for `count` playlist entries that found no deck within the limit.
std::string deck_limit_entries_text(int count);
/// "Deleted {}".
std::string deck_deleted_text(const std::string& deck_name);
/// The delete question, or none when an empty deck that is not recorded goes without asking.
std::optional<std::string> delete_question(const DeckView& deck);
/// The position selected after the deck at `removed_position` was deleted, or -1 when none is left.
int position_after_delete(int removed_position, int remaining);
/// A rename's new name: the text trimmed of blanks at both ends; none when nothing is left.
std::optional<std::string> renamed_deck_name(const std::string& text);

}  // namespace zentavo::gui
