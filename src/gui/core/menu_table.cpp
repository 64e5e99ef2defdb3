/*
 * Holds the menu bar as constant tables and builds the label strings for it. Each row array feeds
 * one MenuSpec, and MENU_BAR gathers these for menu_bar_table and find_menu_row. Table texts are
 * untranslated keys; menu_row_label translates them and passes them to compose_menu_label, which
 * adds the suffix and accelerator. The recording and livestream items also have label functions of
 * their own, because their text changes with state. Names that come from data go through
 * escape_menu_name instead of the catalogue.
 */
#include "gui/core/menu_table.h"

#include <array>

#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

using K = MenuRowKind;
using C = MenuCommand;
using S = StandardCommand;
using I = InitialState;

// The defaults of MenuRow already describe a separator: that kind, no text and the command none.
constexpr MenuRow separator() { return MenuRow{}; }

/// Marks a catalogue key for extraction (xgettext --keyword=N_); it is looked up through
/// utils::_ when the label is built.
constexpr const char* N_(const char* text) { return text; }

// Columns follow the member order of MenuRow: kind, key, ellipsis, accelerator, command, standard
// command, stored name and, where it differs from enabled, the initial state. The array's length
// is deduced, so rows can be added without changing a count. Recent Files is a submenu row without
// children here; the table has no place for them.
constexpr std::array FILE_MENU{
    MenuRow{K::item, N_("&New Project"), true, "Ctrl+N", C::new_project, S::new_file, "wxID_NEW"},
    MenuRow{K::item, N_("&Open Project"), true, "Ctrl+O", C::open_project, S::open, "wxID_OPEN"},
    MenuRow{K::item, N_("&Save Project"), false, "Ctrl+S", C::save_project, S::save, "wxID_SAVE"},
    MenuRow{K::item, N_("Save Project &As"), true, "Ctrl+Shift+S", C::save_project_as, S::save_as, "wxID_SAVEAS"},
    MenuRow{K::item, N_("Project &Properties"), true, "", C::project_properties, S::none, "project_properties_item"},
    separator(),
    MenuRow{K::item, N_("&Import M3U Playlist"), true, "Ctrl+I", C::import_m3u, S::none, "import_m3u_item"},
    MenuRow{K::item, N_("&Export M3U Playlist"), true, "Ctrl+E", C::export_m3u, S::none, "export_m3u_item"},
    separator(),
    MenuRow{K::submenu, N_("&Recent Files"), false, "", C::recent_files, S::none, "recent_menu"},
    separator(),
    MenuRow{K::item, N_("E&xit"), false, "Alt+F4", C::exit, S::exit, "wxID_EXIT"},
};

// These keys carry no "&", unlike those of the File menu, so a mnemonic can come only from a
// translation. Unload Deck and Start Recording Deck begin disabled; the other rows begin enabled.
constexpr std::array DECK_MENU{
    MenuRow{K::item, N_("New Deck"), true, "Ctrl+Shift+N", C::new_deck, S::none, "new_deck_item"},
    MenuRow{K::item, N_("Delete Deck"), false, "Shift+Del", C::delete_deck, S::none, "delete_deck_item"},
    MenuRow{K::item, N_("Move Deck Up"), false, "", C::move_deck_up, S::none, "move_deck_up_item"},
    MenuRow{K::item, N_("Move Deck Down"), false, "", C::move_deck_down, S::none, "move_deck_down_item"},
    separator(),
    MenuRow{K::item, N_("Load File"), true, "Ctrl+F", C::load_file, S::none, "load_file_item"},
    MenuRow{K::item, N_("Load URL"), true, "Ctrl+U", C::load_url, S::none, "load_url_item"},
    MenuRow{K::item, N_("Load sound card input"), true, "Ctrl+D", C::load_input, S::none, "load_input_item"},
    separator(),
    MenuRow{K::item, N_("Set Intro File"), true, "", C::set_intro, S::none, "set_intro_item"},
    MenuRow{K::item, N_("Clear Intro File"), false, "", C::clear_intro, S::none, "clear_intro_item"},
    MenuRow{K::submenu, N_("Output Device"), false, "", C::output_device, S::none, "deck_output_device_menu"},
    separator(),
    MenuRow{K::item, N_("Rename Deck"), true, "F2", C::rename_deck, S::none, "rename_item"},
    MenuRow{K::item, N_("Unload Deck"), false, "Del", C::unload_deck, S::none, "unload_item", I::disabled},
    MenuRow{K::item, N_("Deck Audio Effects"), true, "", C::deck_effects, S::none, "deck_effects_item"},
    MenuRow{K::item, N_("Start Recording Deck"), false, "Ctrl+Shift+R", C::record_deck, S::none, "record_deck_menu_item",
            I::disabled},
};

// Shift narrows a shortcut from all decks to the active one: Ctrl+P against Ctrl+Shift+P, and
// "Ctrl+." against "Ctrl+Shift+.".
constexpr std::array PLAYBACK_MENU{
    MenuRow{K::item, N_("Play/Pause all decks"), false, "Ctrl+P", C::play_all, S::none, "play_all_item"},
    MenuRow{K::item, N_("Stop all decks"), false, "Ctrl+.", C::stop_all, S::none, "stop_all_item"},
    separator(),
    MenuRow{K::item, N_("Play active deck"), false, "Ctrl+Shift+P", C::play_active, S::none, "play_active_item"},
    MenuRow{K::item, N_("Stop active deck"), false, "Ctrl+Shift+.", C::stop_active, S::none, "stop_active_item"},
    MenuRow{K::item, N_("Toggle Loop"), false, "Ctrl+L", C::toggle_loop, S::none, "toggle_loop_item"},
    MenuRow{K::item, N_("Toggle Mute"), false, "Ctrl+M", C::toggle_mute, S::none, "toggle_mute_item"},
    MenuRow{K::item, N_("Jump to time"), false, "Ctrl+J", C::jump_to_time, S::none, "jump_to_item"},
};

// The level meter's tick depends on a user setting, which a compile-time table cannot hold, so the
// row names the rule and leaves its evaluation to whoever builds the menu.
constexpr std::array VIEW_MENU{
    MenuRow{K::check, N_("&Status Bar"), false, "Ctrl+T", C::toggle_statusbar, S::none, "statusbar_item", I::ticked},
    MenuRow{K::check, N_("&Level Meter"), false, "", C::toggle_level_meter, S::none, "level_meter_item",
            I::ticked_by_level_setting},
    separator(),
    MenuRow{K::item, N_("Toggle &Theme"), false, "Ctrl+Shift+T", C::toggle_theme, S::none, "theme_item"},
};

// The recording and livestream rows give the idle labels. Their keys and accelerators are repeated
// in record_menu_label and stream_menu_label, so a change here must be made there too, or the
// shortcut would differ once the label is rebuilt.
constexpr std::array TOOLS_MENU{
    MenuRow{K::item, N_("Start &Recording"), false, "Ctrl+R", C::toggle_recording, S::none, "record_menu_item"},
    MenuRow{K::item, N_("Start &Livestream"), false, "F8", C::toggle_livestream, S::none, "stream_menu_item"},
    separator(),
    MenuRow{K::item, N_("Audio &Effects"), true, "Ctrl+Shift+E", C::audio_effects, S::none, "effects_menu_item"},
    MenuRow{K::item, N_("Sleep &Timer"), true, "Ctrl+Shift+I", C::sleep_timer, S::none, "sleep_timer_menu_item"},
    separator(),
    MenuRow{K::item, N_("&Options"), true, "Ctrl+Shift+O", C::options, S::preferences, "wxID_PREFERENCES"},
};

constexpr std::array HELP_MENU{
    MenuRow{K::item, N_("&Documentation"), false, "F1", C::documentation, S::help, "wxID_HELP"},
    MenuRow{K::item, N_("Open &Website"), false, "Ctrl+F1", C::website, S::none, "website_item"},
    separator(),
    MenuRow{K::item, N_("&About"), true, "", C::about, S::about, "wxID_ABOUT"},
};

// Each MenuSpec views its row array instead of copying it. The arrays have static storage, so the
// spans and the pointers from find_menu_row stay valid for the whole run.
constexpr std::array MENU_BAR{
    MenuSpec{N_("&File"), FILE_MENU},   MenuSpec{N_("&Deck"), DECK_MENU},   MenuSpec{N_("&Playback"), PLAYBACK_MENU},
    MenuSpec{N_("&View"), VIEW_MENU},   MenuSpec{N_("&Tools"), TOOLS_MENU}, MenuSpec{N_("&Help"), HELP_MENU},
};

}  // namespace

std::span<const MenuSpec> menu_bar_table() { return MENU_BAR; }

const MenuRow* find_menu_row(MenuCommand command) {
    // Separators carry the command none, so without this test the search would return the first
    // separator.
    if (command == MenuCommand::none) return nullptr;
    for (const MenuSpec& menu : MENU_BAR)
        for (const MenuRow& row : menu.rows)
            if (row.command == command) return &row;
    // Reached for a command that has no row. The search takes the first match, so a command placed
    // on two rows would be found on the earlier one alone.
    return nullptr;
}

// The suffix must come before the TAB, because what follows the TAB is read as the accelerator:
// "Load File", true and "Ctrl+F" give "Load File …", TAB, "Ctrl+F". An empty accelerator adds no
// TAB.
std::string compose_menu_label(std::string_view translated, bool ellipsis, std::string_view accelerator) {
    std::string label(translated);
    if (ellipsis) label += MENU_ELLIPSIS;
    if (!accelerator.empty()) {
        label += '\t';
        label += accelerator;
    }
    return label;
}

std::string menu_row_label(const MenuRow& row) {
    return compose_menu_label(utils::_(row.text), row.ellipsis, row.accelerator);
}

std::string escape_menu_name(std::string_view name) {
    std::string label;
    label.reserve(name.size());
    for (const char c : name) {
        if (c == '&') label += '&';
        // The cast matters where char is signed: UTF-8 bytes from 80 up would be negative, pass
        // the < 0x20 test and turn into blanks. "R&B", TAB, "x" comes out as "R&&B x".
        label += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return label;
}

// Letter case is converted for ASCII only, whatever the locale. "Stop Livestream" with 'L' finds
// position 5 and gives "Stop &Livestream"; a text without a capital L falls back to its first
// small l.
std::string with_mnemonic(std::string_view text, char letter) {
    const auto upper = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    const auto lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    std::size_t at = text.find(upper);
    if (at == std::string_view::npos) at = text.find(lower);
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Compares positions in the source text, so markers already added do not shift the target:
        // "A & B" with 'B' gives "A && &B". When the letter is missing, at is npos, which i never
        // reaches.
        if (i == at) label += '&';
        if (text[i] == '&') label += '&';
        label += text[i];
    }
    return label;
}

std::string stream_menu_label(bool streaming) {
    // The start text has its mnemonic in the catalogue key and must not go through with_mnemonic,
    // which would double that "&" into a visible one. The stop text has none, so it is marked
    // after translation.
    if (!streaming) return compose_menu_label(utils::_("Start &Livestream"), false, "F8");
    return compose_menu_label(with_mnemonic(utils::_("Stop Livestream"), 'L'), false, "F8");
}

std::string record_menu_label(bool recording) {
    // Both keys bring their own "&", so the translated text is used as it is and the mnemonic is
    // the translator's choice.
    return compose_menu_label(recording ? utils::_("Stop &Recording") : utils::_("Start &Recording"), false, "Ctrl+R");
}

}  // namespace zentavo::gui
