// The main window's menu bar as data: six menus, each row with its catalogue text, the " …"
// suffix, the accelerator written after a TAB, its kind, the frame field or standard command it
// is stored under and its state at creation. The window builds the bar by walking this table;
// the label rules (and the escaping of names taken from data) live here too, free of the toolkit.
// Threads: pure data and pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zentavo::gui {

/// What a menu row chooses.
enum class MenuCommand {
    none,
    // File
    new_project,
    open_project,
    save_project,
    save_project_as,
    project_properties,
    import_m3u,
    export_m3u,
    recent_files,
    exit,
    // Deck
    new_deck,
    delete_deck,
    move_deck_up,
    move_deck_down,
    load_file,
    load_url,
    load_input,
    set_intro,
    clear_intro,
    output_device,
    rename_deck,
    unload_deck,
    deck_effects,
    record_deck,
    // Playback
    play_all,
    stop_all,
    play_active,
    stop_active,
    toggle_loop,
    toggle_mute,
    jump_to_time,
    // View
    toggle_statusbar,
    toggle_level_meter,
    toggle_theme,
    // Tools
    toggle_recording,
    toggle_livestream,
    audio_effects,
    sleep_timer,
    options,
    // Help
    documentation,
    website,
    about,
};

enum class MenuRowKind { item, check, submenu, separator };

/// The toolkit's standard command a row is stored under (none: a frame field).
enum class StandardCommand { none, new_file, open, save, save_as, exit, preferences, help, about };

enum class InitialState {
    enabled,
    disabled,
    ticked,                  ///< a ticked check item
    ticked_by_level_setting  ///< ticked when UI/show_level_meter is on (on when missing)
};

struct MenuRow {
    MenuRowKind kind = MenuRowKind::separator;
    const char* text = "";         ///< catalogue key with its "&" mnemonic
    bool ellipsis = false;         ///< followed by the untranslated " …"
    const char* accelerator = "";  ///< after a TAB, untranslated; empty for none
    MenuCommand command = MenuCommand::none;
    StandardCommand standard = StandardCommand::none;
    const char* stored_as = "";    ///< the frame field's name, or the standard command's
    InitialState initial = InitialState::enabled;
};

struct MenuSpec {
    const char* title;  ///< catalogue key
    std::span<const MenuRow> rows;
};

/// The six menus in bar order: File, Deck, Playback, View, Tools, Help.
std::span<const MenuSpec> menu_bar_table();
/// The row that chooses `command` (nullptr for none).
const MenuRow* find_menu_row(MenuCommand command);

/// " …": a blank and U+2026.
inline constexpr std::string_view MENU_ELLIPSIS = " \u2026";

/// A label: the translated text, the suffix when asked, then TAB and the accelerator when given.
std::string compose_menu_label(std::string_view translated, bool ellipsis, std::string_view accelerator);
/// A row's label in the current language.
std::string menu_row_label(const MenuRow& row);

/// A name from data made safe for a menu label: "&" doubled so it never marks a mnemonic, and
/// TAB (and any other control character) shown as a blank so nothing becomes an accelerator.
std::string escape_menu_name(std::string_view name);

/// `text` with "&" before the first `letter` (upper case first, then lower case); other "&"
/// doubled. Without the letter the text gets no mnemonic.
std::string with_mnemonic(std::string_view text, char letter);

/// The livestream item: "Start &Livestream" or, while streaming, the translated "Stop
/// Livestream" with its L marked, then TAB and "F8".
std::string stream_menu_label(bool streaming);
/// The master recording item: "Start &Recording" or "Stop &Recording", then TAB and "Ctrl+R".
std::string record_menu_label(bool recording);

}  // namespace zentavo::gui
