/*
 * Holds the window's shortcuts as compile-time tables and builds the texts and percentage steps
 * their handlers use. Each entry joins a modifier mask and a key to a command and an integer
 * argument, so one command can serve several keys. Callers read the tables through spans, and
 * shortcut_text turns an entry into its menu spelling. Nothing here changes after compilation, and
 * the functions keep no state.
 */
#include "gui/core/shortcut_table.h"

#include <algorithm>
#include <array>

#include "gui/core/deck_list_rules.h"
#include "gui/core/text_format.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

using Key = ShortcutKey;
using Cmd = ShortcutCommand;
constexpr unsigned NONE = SHORTCUT_NONE, CTRL = SHORTCUT_CTRL, SHIFT = SHORTCUT_SHIFT, ALT = SHORTCUT_ALT;

// A digit key's entry. The index is passed separately because it does not follow from the
// character: '1' selects index 0, '0' selects 9, and with Shift the same keys select 10 to 19.
constexpr ShortcutEntry digit(unsigned modifiers, char c, int index) {
    return {modifiers, Key::character, c, Cmd::deck_by_index, index};
}
constexpr ShortcutEntry letter(unsigned modifiers, char c, Cmd command, int argument = 0) {
    return {modifiers, Key::character, c, command, argument};
}
// An entry for a key that is not a character; the character field is left as '\0', and
// shortcut_text does not read it for such keys.
constexpr ShortcutEntry named(unsigned modifiers, Key key, Cmd command, int argument = 0) {
    return {modifiers, key, '\0', command, argument};
}

// The array size must match the list. An entry too many does not compile, but a missing one leaves
// a zeroed entry at the end, which reads as deck_by_index with index 0. F3, F4, F5 and F7 carry
// mode indexes 0 to 3; F6 is left out of that run because it jumps to a panel.
constexpr std::array<ShortcutEntry, 49> WINDOW_TABLE{{
    digit(NONE, '1', 0), digit(NONE, '2', 1), digit(NONE, '3', 2), digit(NONE, '4', 3), digit(NONE, '5', 4),
    digit(NONE, '6', 5), digit(NONE, '7', 6), digit(NONE, '8', 7), digit(NONE, '9', 8), digit(NONE, '0', 9),
    digit(SHIFT, '1', 10), digit(SHIFT, '2', 11), digit(SHIFT, '3', 12), digit(SHIFT, '4', 13), digit(SHIFT, '5', 14),
    digit(SHIFT, '6', 15), digit(SHIFT, '7', 16), digit(SHIFT, '8', 17), digit(SHIFT, '9', 18), digit(SHIFT, '0', 19),
    named(CTRL, Key::tab, Cmd::next_deck),
    named(CTRL | SHIFT, Key::tab, Cmd::previous_deck),
    named(NONE, Key::f3, Cmd::set_mode, 0),
    named(NONE, Key::f4, Cmd::set_mode, 1),
    named(NONE, Key::f5, Cmd::set_mode, 2),
    named(NONE, Key::f7, Cmd::set_mode, 3),
    letter(CTRL, 'M', Cmd::mute_active_deck),
    letter(CTRL, 'L', Cmd::loop_active_deck),
    letter(CTRL, 'R', Cmd::toggle_recording),
    letter(CTRL | SHIFT, 'R', Cmd::toggle_deck_recording),
    named(NONE, Key::f6, Cmd::jump_to_panel),
    letter(CTRL, 'F', Cmd::load_file),
    letter(CTRL, 'U', Cmd::load_url),
    letter(CTRL, 'D', Cmd::load_input),
    named(NONE, Key::f2, Cmd::rename),
    named(NONE, Key::del, Cmd::unload),
    letter(CTRL | SHIFT, 'N', Cmd::new_deck),
    named(SHIFT, Key::del, Cmd::delete_deck),
    named(CTRL, Key::up, Cmd::deck_volume, +5),
    named(CTRL, Key::down, Cmd::deck_volume, -5),
    named(CTRL, Key::left, Cmd::deck_balance, -5),
    named(CTRL, Key::right, Cmd::deck_balance, +5),
    named(CTRL | SHIFT, Key::up, Cmd::master_volume, +5),
    named(CTRL | SHIFT, Key::down, Cmd::master_volume, -5),
    named(ALT, Key::right, Cmd::seek_forward),
    named(ALT, Key::left, Cmd::seek_backward),
    named(ALT | SHIFT, Key::right, Cmd::seek_forward_large),
    named(ALT | SHIFT, Key::left, Cmd::seek_backward_large),
    letter(CTRL, 'J', Cmd::jump_to_time),
}};

// The period is a named key here, so its text comes from key_name: the first entry reads
// "Ctrl+Shift+.".
constexpr std::array<ShortcutEntry, 2> MENU_FALLBACKS{{
    named(CTRL | SHIFT, Key::period, Cmd::stop_active_deck),
    named(CTRL, Key::f1, Cmd::open_website),
}};

// Gives a character key an empty name, because shortcut_text writes the entry's own character
// instead.
const char* key_name(ShortcutKey key) {
    switch (key) {
        case Key::character: return "";
        case Key::tab: return "Tab";
        case Key::f1: return "F1";
        case Key::f2: return "F2";
        case Key::f3: return "F3";
        case Key::f4: return "F4";
        case Key::f5: return "F5";
        case Key::f6: return "F6";
        case Key::f7: return "F7";
        case Key::del: return "Del";
        case Key::up: return "Up";
        case Key::down: return "Down";
        case Key::left: return "Left";
        case Key::right: return "Right";
        case Key::period: return ".";
    }
    return "";
}

}  // namespace

// The tables have static storage, so the spans stay valid for the whole run.
std::span<const ShortcutEntry> window_shortcut_table() { return WINDOW_TABLE; }
std::span<const ShortcutEntry> menu_fallback_shortcuts() { return MENU_FALLBACKS; }

// Modifiers are written in the fixed order Ctrl, Alt, Shift, whatever their bit values: ALT |
// SHIFT with the right arrow gives "Alt+Shift+Right".
std::string shortcut_text(const ShortcutEntry& entry) {
    std::string text;
    if (entry.modifiers & SHORTCUT_CTRL) text += "Ctrl+";
    if (entry.modifiers & SHORTCUT_ALT) text += "Alt+";
    if (entry.modifiers & SHORTCUT_SHIFT) text += "Shift+";
    if (entry.key == Key::character)
        text += entry.character;
    else
        text += key_name(entry.key);
    return text;
}

// The step is added to the rounded percentage, not to the fraction, so it starts from the number
// the user sees. With limits 0 and 100, 0.98 and +5 make 103, which is cut to 100. lo must not
// exceed hi, as std::clamp requires.
int stepped_percent(double fraction, int delta, int lo, int hi) {
    return std::clamp(slider_percent(fraction) + delta, lo, hi);
}

std::string deck_not_available_text() { return utils::_("Deck not available"); }
std::string no_decks_available_text() { return utils::_("No decks available"); }

// Each state has a complete message of its own, so a translation can place the state wherever its
// grammar needs it.
std::string mute_toggle_text(const std::string& deck_name, bool muted) {
    return format_text(muted ? utils::_("Mute {} on") : utils::_("Mute {} off"), deck_name);
}

std::string loop_toggle_text(const std::string& deck_name, bool looping) {
    return format_text(looping ? utils::_("Loop {} on") : utils::_("Loop {} off"), deck_name);
}

// The placeholders are filled in order, the name first and then the percentage.
std::string deck_volume_text(const std::string& deck_name, int percent) {
    return format_text(utils::_("{}: Volume {}%"), deck_name, percent);
}

// The signed percentage goes to balance_value_label, which supplies the side or the centre as
// words.
std::string deck_balance_text(const std::string& deck_name, int percent) {
    return format_text(utils::_("{}: Balance {}"), deck_name, balance_value_label(percent));
}

}  // namespace zentavo::gui
