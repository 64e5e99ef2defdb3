// The main window's accelerator table as data (its 49 entries in order, then the menu keys the
// toolkit does not deliver as menu accelerators), and the texts and steps of the handlers that
// exist only for it: deck selection by digit, mute and loop of the active deck, and the volume,
// balance and master-volume steps taken from the whole percentage shown.
// Threads: pure data and pure functions.
#pragma once

#include <span>
#include <string>

namespace zentavo::gui {

/// Modifier bits of an entry ("Ctrl" is the toolkit's primary modifier).
enum ShortcutModifier : unsigned { SHORTCUT_NONE = 0, SHORTCUT_CTRL = 1, SHORTCUT_SHIFT = 2, SHORTCUT_ALT = 4 };

/// A key of the table: a character (an upper-case letter or a digit) or a named key.
enum class ShortcutKey { character, tab, f1, f2, f3, f4, f5, f6, f7, del, up, down, left, right, period };

enum class ShortcutCommand {
    deck_by_index,        ///< argument: list index
    next_deck,
    previous_deck,
    set_mode,             ///< argument: index into MODE_CHOICES
    mute_active_deck,
    loop_active_deck,
    toggle_recording,
    toggle_deck_recording,
    jump_to_panel,
    load_file,
    load_url,
    load_input,
    rename,
    unload,
    new_deck,
    delete_deck,
    deck_volume,          ///< argument: signed step in percent
    deck_balance,         ///< argument: signed step in percent
    master_volume,        ///< argument: signed step in percent
    seek_forward,
    seek_backward,
    seek_forward_large,
    seek_backward_large,
    jump_to_time,
    // Menu items whose accelerator the toolkit does not deliver from the menu.
    stop_active_deck,
    open_website,
};

struct ShortcutEntry {
    unsigned modifiers;
    ShortcutKey key;
    char character;  ///< for ShortcutKey::character
    ShortcutCommand command;
    int argument;
};

/// The 49 entries of the window's own table, in their order.
std::span<const ShortcutEntry> window_shortcut_table();
/// The menu accelerators added to the table because the toolkit misses them as menu
/// accelerators (Ctrl+Shift+. and Ctrl+F1); their handlers act only while the item is enabled.
std::span<const ShortcutEntry> menu_fallback_shortcuts();

/// The key as a menu label writes it: "Ctrl+Shift+N", "Shift+Del", "F2", "1".
std::string shortcut_text(const ShortcutEntry& entry);

/// A step from the whole percentage shown: round(fraction x 100) + delta, limited to lo..hi.
int stepped_percent(double fraction, int delta, int lo, int hi);

/// "Deck not available", "No decks available".
std::string deck_not_available_text();
std::string no_decks_available_text();
/// "Mute Deck 1 on" / "Mute Deck 1 off"; "Loop Deck 1 on" / "Loop Deck 1 off".
std::string mute_toggle_text(const std::string& deck_name, bool muted);
std::string loop_toggle_text(const std::string& deck_name, bool looping);
/// "Deck 1: Volume 85%".
std::string deck_volume_text(const std::string& deck_name, int percent);
/// "Deck 1: Balance Center", "Deck 1: Balance Left 5%", "Deck 1: Balance Right 5%".
std::string deck_balance_text(const std::string& deck_name, int percent);

}  // namespace zentavo::gui
